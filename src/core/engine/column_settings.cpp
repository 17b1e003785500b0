/*
 * Turns the names table and the table choices into one JSON document and back, and lays what was
 * read over the tables in use. Writing runs from write_column_settings through
 * column_settings_bytes, which joins the two halves. Reading runs from read_column_settings
 * through parse_column_settings, which checks the outline and leaves each half to its own
 * converter. Reading changes no current table: the result has to go through the update functions,
 * which match rows by table address and return changed copies.
 */
#include "core/engine/column_settings.h"

#include "core/engine/column_catalogue.h"
#include "core/error_info.h"
#include "core/json/json_reader.h"
#include "core/json/json_writer.h"

#include <QFile>
#include <QHash>
#include <QSaveFile>

#include <algorithm>
#include <utility>
#include <vector>

namespace sheetfold
{

namespace
{
// The rows of a table as (label, row) sorted by label, each label once (its first row).
std::vector<std::pair<QString, qsizetype>> sorted_rows(const DataTable &table)
{
    std::vector<std::pair<QString, qsizetype>> rows;
    QHash<QString, bool> seen;
    for (qsizetype r = 0; r < table.rows(); ++r)
    {
        const QString label = table.row_labels().text(r);
        if (seen.contains(label))
            continue;
        seen.insert(label, true);
        rows.emplace_back(label, r);
    }
    // QString's own order compares UTF-16 units and would put characters beyond U+FFFF before
    // U+E000, hence code_point_less. Labels are unique by now, so it does not matter that
    // std::sort may reorder equals.
    std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return code_point_less(a.first, b.first); });
    return rows;
}
} // namespace

// Goes column by column, so the outer members are positions from "0" and the inner ones addresses.
// Tables A and B with two columns give {"0": {"A": .., "B": ..}, "1": {"A": .., "B": ..}}. The
// sorted rows are worked out once, so all positions list the same tables, as
// column_names_from_json demands.
JsonObject column_names_json(const DataTable &names)
{
    // The positions stand in numeric order ("2" before "10"), the addresses in code-point order.
    const auto rows = sorted_rows(names);
    JsonObject out;
    for (qsizetype c = 0; c < names.cols(); ++c)
    {
        JsonObject column;
        for (const auto &[label, row] : rows)
            column.append(label, name_at(names, row, c));
        out.append(QString::number(c), std::move(column));
    }
    return out;
}

JsonObject table_choices_json(const DataTable &df_mask_toggle)
{
    JsonObject include;
    for (const auto &[label, row] : sorted_rows(df_mask_toggle))
    {
        const CellValue &v = df_mask_toggle.at(row, 0);
        // A choice that is not a boolean is written as true, so the file holds true or false for
        // each table, as table_choices_from_json requires.
        include.append(label, v.kind() == CellValue::Kind::Bool ? v.bool_value() : true);
    }
    return include;
}

QByteArray column_settings_bytes(const DataTable &df_mask, const DataTable &df_mask_toggle)
{
    JsonObject choices;
    choices.insert(QStringLiteral("include"), table_choices_json(df_mask_toggle));
    return write_json(JsonArray{column_names_json(df_mask), std::move(choices)}, JsonFormat::indented());
}

void write_column_settings(const QString &path, const DataTable &df_mask, const DataTable &df_mask_toggle)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw SheetfoldError(ErrorKind::OSError,
                             QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + file.errorString());
    // The result of write needs no check here: QSaveFile remembers a failed write and makes commit
    // return false. Until commit succeeds the data sits in a temporary file, which is dropped if
    // an exception leaves this function.
    file.write(column_settings_bytes(df_mask, df_mask_toggle));
    if (!file.commit())
        throw SheetfoldError(ErrorKind::OSError,
                             QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + file.errorString());
}

namespace
{
// One way out for malformed content, with the kind ValueError by which parse_column_settings knows
// it and puts its prefix before the message.
[[noreturn]] void bad_settings(const QString &what)
{
    throw SheetfoldError(ErrorKind::ValueError, what);
}
} // namespace

// Two passes: the first checks the shape and gives each address a row, the second fills the cells.
// Later positions may list the tables in another order: if "0" lists A, B and "1" lists B, A, both
// fill row 0 for A and row 1 for B.
DataTable column_names_from_json(const JsonObject &names)
{
    // One column per member in file order; the tables listed by the first.
    QStringList positions;
    QStringList addresses;
    QHash<QString, qsizetype> row_of;
    for (const auto &[position, column] : names)
    {
        if (!column.is_object())
            bad_settings(QStringLiteral("the names of position \"%1\" are not an object.").arg(position));
        if (positions.isEmpty())
            for (const auto &member : column.object())
            {
                // The size before the append is the row the address is about to take: 0 for the
                // first, 1 for the second.
                row_of.insert(member.key, addresses.size());
                addresses.append(member.key);
            }
        else if (column.object().size() != addresses.size())
            bad_settings(QStringLiteral("position \"%1\" lists other tables than position \"%2\".")
                             .arg(position, positions.first()));
        positions.append(position);
    }
    const qsizetype cols = positions.size();
    const qsizetype rows = addresses.size();
    std::vector<CellValue> cells(static_cast<size_t>(rows * cols));
    qsizetype c = 0;
    for (const auto &[position, column] : names)
    {
        for (const auto &[address, name] : column.object())
        {
            const auto row = row_of.constFind(address);
            // Equal counts alone would let A, C pass against A, B; this lookup catches C.
            if (row == row_of.constEnd())
                bad_settings(QStringLiteral("position \"%1\" lists the table %2 that position \"%3\" lacks.")
                                 .arg(position, address, positions.first()));
            if (!name.is_string())
                bad_settings(QStringLiteral("the name of %1 at position \"%2\" is not text.").arg(address, position));
            // Cells are row-major: with 3 positions, row 2 at column 1 is cell 2 * 3 + 1 = 7.
            cells[static_cast<size_t>(*row * cols + c)] = CellValue::text(name.to_string());
        }
        ++c;
    }
    DataTable out = DataTable::from_cells(std::move(cells), rows, cols);
    out.set_row_labels(Labels::texts(addresses));
    out.set_col_labels(Labels::texts(positions));
    return out;
}

DataTable table_choices_from_json(const JsonObject &include)
{
    std::vector<CellValue> flags;
    QStringList toggled;
    for (const auto &[address, flag] : include)
    {
        if (!flag.is_bool())
            bad_settings(QStringLiteral("the choice of %1 is neither true nor false.").arg(address));
        flags.push_back(CellValue::boolean(flag.to_bool()));
        toggled.append(address);
    }
    DataTable out = DataTable::from_cells(std::move(flags), toggled.size(), 1);
    out.set_row_labels(Labels::texts(toggled));
    out.set_col_labels(Labels::texts({QStringLiteral("include")}));
    return out;
}

ColumnSettings parse_column_settings(const QByteArray &bytes)
{
    try
    {
        const JsonValue doc = parse_json(bytes);
        const JsonArray &parts = doc.array();
        if (!doc.is_array() || parts.size() != 2 || !parts[0].is_object() || !parts[1].is_object())
            bad_settings(QStringLiteral("it is not an array of two objects."));
        ColumnSettings out;
        out.names = column_names_from_json(parts[0].object());
        const JsonValue *include = parts[1].object().find(QStringLiteral("include"));
        if (!include)
            bad_settings(QStringLiteral("the table choices have no \"include\"."));
        if (!include->is_object())
            bad_settings(QStringLiteral("\"include\" is not an object."));
        out.toggle = table_choices_from_json(include->object());
        return out;
    }
    catch (const SheetfoldError &e)
    {
        // Errors of another kind pass on unchanged; a ValueError, from here or from the
        // converters, is thrown again with the prefix that says what was being read.
        if (e.info().kind != ErrorKind::ValueError)
            throw;
        throw SheetfoldError(ErrorKind::ValueError, QStringLiteral("Not a column settings file: ") + e.info().message);
    }
}

ColumnSettings read_column_settings(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SheetfoldError(ErrorKind::OSError,
                             QStringLiteral("Cannot read ") + path + QStringLiteral(": ") + file.errorString());
    return parse_column_settings(file.readAll());
}

// Columns pair up by index, rows by address. A table the file does not list keeps its names, and a
// file row with an unknown address has no effect.
DataTable update_df_mask(const DataTable &df_mask, const DataTable &file_names)
{
    if (file_names.cols() != df_mask.cols())
        return df_mask;
    QHash<QString, qsizetype> file_row;
    for (qsizetype r = 0; r < file_names.rows(); ++r)
        file_row.insert(file_names.row_labels().text(r), r);
    DataTable out = df_mask;
    for (qsizetype r = 0; r < df_mask.rows(); ++r)
    {
        const auto found = file_row.constFind(df_mask.row_labels().text(r));
        if (found == file_row.constEnd())
            continue;
        for (qsizetype c = 0; c < df_mask.cols(); ++c)
            out.set(r, c, file_names.at(*found, c));
    }
    return out;
}

DataTable update_df_mask_toggle(const DataTable &df_mask_toggle, const DataTable &file_toggle)
{
    QHash<QString, qsizetype> file_row;
    for (qsizetype r = 0; r < file_toggle.rows(); ++r)
        file_row.insert(file_toggle.row_labels().text(r), r);
    DataTable out = df_mask_toggle;
    // Column 0 is read and written below, so both tables must have one.
    if (file_toggle.cols() == 0 || df_mask_toggle.cols() == 0)
        return out;
    for (qsizetype r = 0; r < df_mask_toggle.rows(); ++r)
    {
        const auto found = file_row.constFind(df_mask_toggle.row_labels().text(r));
        if (found != file_row.constEnd())
            out.set(r, 0, file_toggle.at(*found, 0));
    }
    return out;
}

QString default_settings_file_name(const QDateTime &now)
{
    return QStringLiteral("Settings_") + now.toString(QStringLiteral("yy-MM-dd-HH-mm-ss")) + QStringLiteral(".json");
}

} // namespace sheetfold
