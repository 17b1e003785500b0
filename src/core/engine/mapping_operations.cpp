/*
 * Carries out the edits of the mapping step on a MappingState. A name sits in df_left until
 * peg_cells moves it to a mapping column of df_right and notes its old position in df_address;
 * restore_cell takes it back for unpeg_cells and remove_mapping_columns. The three tables share
 * their rows, and df_right and df_address their columns too, so they must change together.
 * mapped_table reads the state and gives the names that result. The rule functions judge a
 * selection, and raw_sheet_view leads from a table address back to the rows of its sheet.
 */
#include "core/engine/mapping_operations.h"

#include "core/engine/column_catalogue.h"
#include "core/error_info.h"
#include "core/engine/table_detection.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <utility>

namespace sheetfold
{

namespace
{
// Callers look up with a default of -1, so an address that is not in the table is skipped. If a
// label repeats, its last row stays in the hash.
QHash<QString, qsizetype> row_index(const DataTable &table)
{
    QHash<QString, qsizetype> out;
    out.reserve(table.rows());
    for (qsizetype r = 0; r < table.rows(); ++r)
        out.insert(table.row_labels().text(r), r);
    return out;
}

// The kind is tested, not the number, because 0 is a valid origin: the first column.
bool filled(const DataTable &df_address, qsizetype row, qsizetype col)
{
    return df_address.at(row, col).kind() == CellValue::Kind::Int;
}

qsizetype origin_position(const DataTable &df_address, qsizetype row, qsizetype col)
{
    return static_cast<qsizetype>(df_address.at(row, col).int_value());
}

// A copy of `table` with one more column, labelled `label`, empty in every row.
DataTable with_column(const DataTable &table, const QString &label)
{
    const qsizetype rows = table.rows();
    const qsizetype cols = table.cols();
    std::vector<CellValue> cells;
    cells.reserve(static_cast<size_t>(rows * (cols + 1)));
    for (qsizetype r = 0; r < rows; ++r)
    {
        const CellValue *row = table.row_data(r);
        cells.insert(cells.end(), row, row + cols);
        cells.emplace_back();
    }
    QStringList labels;
    for (qsizetype c = 0; c < cols; ++c)
        labels.append(table.col_labels().text(c));
    labels.append(label);
    DataTable out = DataTable::from_cells(std::move(cells), rows, cols + 1);
    out.set_row_labels(table.row_labels());
    out.set_col_labels(Labels::texts(labels));
    return out;
}

// A copy of `table` without the columns in `drop`.
DataTable without_columns(const DataTable &table, const QSet<qsizetype> &drop)
{
    std::vector<qsizetype> keep;
    for (qsizetype c = 0; c < table.cols(); ++c)
        if (!drop.contains(c))
            keep.push_back(c);
    const qsizetype rows = table.rows();
    const qsizetype cols = static_cast<qsizetype>(keep.size());
    std::vector<CellValue> cells;
    cells.reserve(static_cast<size_t>(rows * cols));
    for (qsizetype r = 0; r < rows; ++r)
        for (const qsizetype c : keep)
            cells.push_back(table.at(r, c));
    DataTable out = DataTable::from_cells(std::move(cells), rows, cols);
    out.set_row_labels(table.row_labels());
    out.set_col_labels(table.col_labels().take(keep));
    return out;
}

// Whether `name` is already a name of row `row` apart from the column-dataset position
// `position` and the mapping column `own_column` (both -1 for none).
bool row_holds(const MappingState &state, qsizetype row, const QString &name, qsizetype position, qsizetype own_column)
{
    for (qsizetype c = 0; c < state.df_left.cols(); ++c)
        if (c != position && name_at(state.df_left, row, c) == name)
            return true;
    // A pegged cell counts by the label of its mapping column, not by its old name, because the
    // label is what mapped_table puts in the row.
    for (qsizetype m = 0; m < state.df_address.cols(); ++m)
        if (m != own_column && filled(state.df_address, row, m) && state.df_right.col_labels().text(m) == name)
            return true;
    return false;
}

// Gives one pegged cell back unless that would repeat a name of its row.
bool restore_cell(MappingState &state, qsizetype row, qsizetype col, QList<RefusedCell> &refused)
{
    // The checks come before the first write, so a refusal leaves the state as it was. Say "Amt"
    // was pegged under "Amount" and another cell of the row was then renamed to "Amt": giving the
    // first back would repeat the name, so it is refused. An origin outside df_left returns false
    // without an entry in `refused`.
    const QString value = name_at(state.df_right, row, col);
    const qsizetype position = origin_position(state.df_address, row, col);
    if (position < 0 || position >= state.df_left.cols())
        return false;
    if (row_holds(state, row, value, position, col))
    {
        refused.append({value, state.df_left.row_labels().text(row)});
        return false;
    }
    state.df_left.set(row, position, CellValue::text(value));
    state.df_right.set(row, col, CellValue());
    state.df_address.set(row, col, CellValue());
    return true;
}

QString joined_tables(const QStringList &tables)
{
    return tables.join(QLatin1Char(','));
}
} // namespace

// df_right and df_address start with the rows of df_mask and no columns; the row labels are set
// now because with_column copies them on.
MappingState make_mapping_state(const DataTable &df_mask, const DataTable &df_toggle_tables)
{
    MappingState s;
    s.df_left = df_mask;
    s.df_right = DataTable(df_mask.rows(), 0);
    s.df_right.set_row_labels(df_mask.row_labels());
    s.df_right.set_col_labels(Labels::texts({}));
    s.df_address = s.df_right;
    s.df_toggle_tables = df_toggle_tables;
    return s;
}

bool is_included(const DataTable &toggle, qsizetype row)
{
    if (toggle.cols() == 0)
        return true;
    const CellValue &v = toggle.at(row, 0);
    return v.kind() == CellValue::Kind::Bool ? v.bool_value() : true;
}

// Matches by address, so the two tables may differ in row order; an address without a choice is
// shown.
std::vector<qsizetype> shown_rows(const MappingState &state)
{
    QHash<QString, bool> include;
    for (qsizetype r = 0; r < state.df_toggle_tables.rows(); ++r)
    {
        const QString label = state.df_toggle_tables.row_labels().text(r);
        if (!include.contains(label))
            include.insert(label, is_included(state.df_toggle_tables, r));
    }
    std::vector<qsizetype> out;
    for (qsizetype r = 0; r < state.df_left.rows(); ++r)
        if (include.value(state.df_left.row_labels().text(r), true))
            out.push_back(r);
    return out;
}

DataTable take_rows(const DataTable &table, const std::vector<qsizetype> &rows)
{
    const qsizetype cols = table.cols();
    std::vector<CellValue> cells;
    cells.reserve(rows.size() * static_cast<size_t>(cols));
    for (const qsizetype r : rows)
    {
        const CellValue *row = table.row_data(r);
        cells.insert(cells.end(), row, row + cols);
    }
    DataTable out = DataTable::from_cells(std::move(cells), static_cast<qsizetype>(rows.size()), cols);
    out.set_row_labels(table.row_labels().take(rows));
    out.set_col_labels(table.col_labels());
    return out;
}

QStringList mapping_column_names(const MappingState &state)
{
    QStringList out;
    for (qsizetype m = 0; m < state.df_right.cols(); ++m)
        out.append(state.df_right.col_labels().text(m));
    return out;
}

// Works on a copy of df_left, where pegged positions are empty. If "Amt" was pegged from position
// 2 under "Amount", df_address holds 2 and the copy gets "Amount" at position 2.
DataTable mapped_table(const MappingState &state)
{
    DataTable out = state.df_left;
    for (qsizetype r = 0; r < state.df_address.rows(); ++r)
        for (qsizetype m = 0; m < state.df_address.cols(); ++m)
        {
            if (!filled(state.df_address, r, m))
                continue;
            const qsizetype position = origin_position(state.df_address, r, m);
            if (position >= 0 && position < out.cols())
                out.set(r, position, CellValue::text(state.df_right.col_labels().text(m)));
        }
    return out;
}

QStringList rename_cells(MappingState &state, const QList<LeftCell> &selected, const QString &new_name)
{
    QStringList noted;
    if (new_name.isEmpty())
        return noted;
    const auto rows = row_index(state.df_left);
    for (const LeftCell &cell : selected)
    {
        const qsizetype row = rows.value(cell.table, -1);
        if (row < 0 || cell.position < 0 || cell.position >= state.df_left.cols())
            continue;
        if (name_at(state.df_left, row, cell.position).isEmpty())
            continue;
        // No cell is exempt (-1, -1), so a cell that already has the new name is noted too. The
        // check sees earlier renames of this loop: of two cells chosen in one table, the first
        // takes the name and the second is noted.
        if (row_holds(state, row, new_name, -1, -1))
            noted.append(cell.table);
        else
            state.df_left.set(row, cell.position, CellValue::text(new_name));
    }
    return noted;
}

QStringList peg_cells(MappingState &state, const QList<LeftCell> &selected, const QString &mapping_name)
{
    QStringList noted;
    if (mapping_name.isEmpty())
        return noted;
    qsizetype col = mapping_column_names(state).indexOf(mapping_name);
    // Both tables get the column, so `col` is the same index in each. This happens before the
    // cells are tried, so the column exists even if none is pegged.
    if (col < 0)
    {
        state.df_right = with_column(state.df_right, mapping_name);
        state.df_address = with_column(state.df_address, mapping_name);
        col = state.df_right.cols() - 1;
    }
    const auto rows = row_index(state.df_left);
    for (const LeftCell &cell : selected)
    {
        const qsizetype row = rows.value(cell.table, -1);
        if (row < 0 || cell.position < 0 || cell.position >= state.df_left.cols())
            continue;
        const QString current = name_at(state.df_left, row, cell.position);
        bool refused = current.isEmpty();
        // In the result the cell will carry the mapping name, so another cell of the row must not
        // have it. The cell itself may: "Amount" can be pegged under "Amount".
        for (qsizetype c = 0; !refused && c < state.df_left.cols(); ++c)
            refused = c != cell.position && name_at(state.df_left, row, c) == mapping_name;
        if (refused)
        {
            noted.append(cell.table);
            continue;
        }
        // A mapping column takes one cell per table. A second one is left where it is and not
        // noted.
        if (filled(state.df_address, row, col))
            continue;
        state.df_right.set(row, col, CellValue::text(current));
        state.df_address.set(row, col, CellValue::integer(cell.position));
        state.df_left.set(row, cell.position, CellValue());
    }
    return noted;
}

// Leaves the mapping columns in place even when they end up empty; remove_mapping_columns deletes
// them. Cells that would repeat a name stay pegged and are returned.
QList<RefusedCell> unpeg_cells(MappingState &state, const QList<RightCell> &selected)
{
    QList<RefusedCell> refused;
    const auto rows = row_index(state.df_right);
    for (const RightCell &cell : selected)
    {
        const qsizetype row = rows.value(cell.table, -1);
        if (row < 0 || cell.column < 0 || cell.column >= state.df_right.cols())
            continue;
        if (filled(state.df_address, row, cell.column))
            restore_cell(state, row, cell.column, refused);
    }
    return refused;
}

QList<RefusedCell> remove_mapping_columns(MappingState &state, const QList<RightCell> &selected)
{
    QList<RefusedCell> refused;
    QList<qsizetype> columns;
    // The table of a selected cell plays no part: one cell selects its whole column, and several
    // in a column count once.
    for (const RightCell &cell : selected)
        if (cell.column >= 0 && cell.column < state.df_right.cols() && !columns.contains(cell.column))
            columns.append(cell.column);
    // From left to right, so the outcome does not hang on the order of the selection.
    std::sort(columns.begin(), columns.end());
    QSet<qsizetype> drop;
    for (const qsizetype m : columns)
    {
        bool emptied = true;
        // The loop goes on after a refusal, so the other rows still get their names back; the
        // column then stays for the cells that are left.
        for (qsizetype r = 0; r < state.df_right.rows(); ++r)
            if (filled(state.df_address, r, m) && !restore_cell(state, r, m, refused))
                emptied = false;
        if (emptied)
            drop.insert(m);
    }
    // Dropped after the last restore, since removing a column earlier would shift the indexes in
    // `columns`.
    if (!drop.isEmpty())
    {
        state.df_right = without_columns(state.df_right, drop);
        state.df_address = without_columns(state.df_address, drop);
    }
    return refused;
}

QList<LeftCell> expand_selection(const MappingState &state, const QList<LeftCell> &selected)
{
    QList<LeftCell> out;
    if (selected.isEmpty())
        return out;
    const auto rows = row_index(state.df_left);
    QSet<QString> names;
    for (const LeftCell &cell : selected)
    {
        const qsizetype row = rows.value(cell.table, -1);
        if (row < 0 || cell.position < 0 || cell.position >= state.df_left.cols())
            continue;
        const QString name = name_at(state.df_left, row, cell.position);
        // An empty name would match the pegged and blank positions in the search below.
        if (!name.isEmpty())
            names.insert(name);
    }
    if (names.isEmpty())
        return out;
    // A selected cell of a hidden table lends its name to the search but is not in the result.
    for (const qsizetype row : shown_rows(state))
        for (qsizetype c = 0; c < state.df_left.cols(); ++c)
            if (names.contains(name_at(state.df_left, row, c)))
                out.append({state.df_left.row_labels().text(row), c});
    return out;
}

bool toggle_tables(MappingState &state, const DataTable &toggle)
{
    if (toggle == state.df_toggle_tables)
        return false;
    state.df_toggle_tables = toggle;
    return true;
}

// False as soon as a table appears twice, even through an empty cell, since a mapping column takes
// one cell per table. Empty cells alone do not pass either.
bool peg_rule(const QList<ChosenCell> &cells)
{
    QSet<QString> tables;
    bool any_name = false;
    for (const ChosenCell &c : cells)
    {
        if (tables.contains(c.table))
            return false;
        tables.insert(c.table);
        any_name = any_name || !c.value.isEmpty();
    }
    return any_name;
}

// Counts distinct names: "Amt" chosen in three tables passes, "Amt" with "Qty" does not.
bool rename_rule(const QList<ChosenCell> &cells)
{
    QSet<QString> names;
    for (const ChosenCell &c : cells)
        if (!c.value.isEmpty())
            names.insert(c.value);
    return names.size() == 1;
}

// Counts cells, not names: "Amt" chosen twice fails here although it passes rename_rule.
bool origin_rule(const QList<ChosenCell> &cells)
{
    return std::count_if(cells.begin(), cells.end(), [](const ChosenCell &c) { return !c.value.isEmpty(); }) == 1;
}

bool raw_rule(const QList<ChosenCell> &cells)
{
    // std::all_of is true for an empty list, so that case is settled first.
    if (cells.isEmpty())
        return false;
    return std::all_of(cells.begin(), cells.end(), [&](const ChosenCell &c) { return c.table == cells.first().table; });
}

QString duplicate_warning_title()
{
    return QCoreApplication::translate("main", "Duplicated Cells are not allowed in the same row!");
}

QString rename_warning_text(const QString &new_name, const QStringList &tables)
{
    return new_name + QCoreApplication::translate("main", " has already existed on \n ") + joined_tables(tables);
}

QString peg_warning_text(const QString &mapping_name, const QStringList &tables)
{
    return mapping_name + QCoreApplication::translate("main", " is not assigned on \n ") + joined_tables(tables);
}

QString restore_warning_text(const QList<RefusedCell> &refused)
{
    QStringList names;
    QHash<QString, QStringList> tables;
    for (const RefusedCell &r : refused)
    {
        // Tested before the append, because operator[] creates the entry. Refusals (Amt, t1),
        // (Qty, t2), (Amt, t3) give one entry for Amt with t1,t3, then one for Qty with t2.
        if (!tables.contains(r.name))
            names.append(r.name);
        tables[r.name].append(r.table);
    }
    QStringList lines;
    for (const QString &name : names)
        lines.append(rename_warning_text(name, tables.value(name)));
    return lines.join(QLatin1Char('\n'));
}

DataTable raw_sheet_head(const DataTable &sheet, qsizetype count, bool missing_as_empty)
{
    const qsizetype rows = std::min(count, sheet.rows());
    const qsizetype cols = sheet.cols();
    std::vector<CellValue> cells;
    cells.reserve(static_cast<size_t>(rows * cols));
    std::vector<qsizetype> positions;
    positions.reserve(static_cast<size_t>(rows));
    for (qsizetype r = 0; r < rows; ++r)
    {
        const CellValue *row = sheet.row_data(r);
        for (qsizetype c = 0; c < cols; ++c)
            cells.push_back(missing_as_empty && row[c].is_missing() ? CellValue() : row[c]);
        positions.push_back(r);
    }
    DataTable out = DataTable::from_cells(std::move(cells), rows, cols);
    out.set_row_labels(sheet.row_labels().take(positions));
    out.set_col_labels(sheet.col_labels());
    return out;
}

// File keys and sheet names may hold "|" themselves, so the number is cut off at the last bar and
// the other bars are tried from the left until a loaded file and sheet fit. For "a|b|c|2" the
// tries are file "a" with sheet "b|c", then "a|b" with "c". The outputs are set only on success.
bool split_table_address(const Dataset &dataset_all, const QString &address, QString &file_key, QString &sheet,
                         int &number)
{
    const qsizetype last = address.lastIndexOf(QLatin1Char('|'));
    if (last <= 0)
        return false;
    bool ok = false;
    const int n = address.mid(last + 1).toInt(&ok);
    if (!ok)
        return false;
    const QString head = address.left(last);
    for (qsizetype bar = head.indexOf(QLatin1Char('|')); bar >= 0; bar = head.indexOf(QLatin1Char('|'), bar + 1))
    {
        const QString file = head.left(bar);
        const QString name = head.mid(bar + 1);
        const SheetMap *sheets = dataset_all.find(file);
        if (sheets && sheets->contains(name))
        {
            file_key = file;
            sheet = name;
            number = n;
            return true;
        }
    }
    return false;
}

RawSheetView raw_sheet_view(const Dataset &dataset_all, const QString &address, const QString &key, int key_upper_limit,
                            int key_lower_limit)
{
    RawSheetView view;
    int number = 0;
    if (!split_table_address(dataset_all, address, view.file_key, view.sheet, number))
        throw SheetfoldError(ErrorKind::KeyError, QStringLiteral("No loaded sheet for the table ") + address);
    // Both lookups succeed because split_table_address found the pair. The key search below gets
    // this copy, not the loaded sheet.
    view.rows = raw_sheet_head(*dataset_all.find(view.file_key)->find(view.sheet));
    const std::vector<qsizetype> key_rows = trim_and_find_key_rows(view.rows, split_key_texts(key));
    // Table numbers count from 1: number 2 takes key_rows[1]. With r = 10, an upper limit of 1 and
    // a lower limit of 2, the header runs from 9 to 12. A number beyond the key rows found leaves
    // the header fields at their initial values.
    if (number >= 1 && static_cast<size_t>(number) <= key_rows.size())
    {
        const qsizetype r = key_rows[static_cast<size_t>(number - 1)];
        view.header_start = static_cast<int>(r) - key_upper_limit;
        view.header_end = static_cast<int>(r) + key_lower_limit;
    }
    return view;
}

} // namespace sheetfold
