#include "core/engine/table_append.h"

#include "core/engine/column_text.h"
#include "core/error_info.h"
#include "core/parallel_run.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <mutex>

namespace sheetfold
{

QString free_front_name(const QString &base, const QStringList &taken)
{
    if (!taken.contains(base))
        return base;
    for (int i = 1; i <= 99; ++i)
    {
        QString name = base + QLatin1Char('_') + QString::number(i);
        if (!taken.contains(name))
            return name;
    }
    return {};
}

namespace
{
enum class Source
{
    File,
    Sheet,
    Row,
    Table,
    Data,
};

struct Slot
{
    Source source;
    qsizetype data_col = -1; // column of the table's data, for Source::Data
    qsizetype dest = -1;     // column of the combined table
};

struct Layout
{
    const DataTable *data = nullptr;
    qsizetype file_index = 0;
    QString file_key;
    QString sheet;
    int number = 0;
    std::vector<Slot> slots;
};
} // namespace

DataTable append_tables(const DatasetNew &dataset_new, const DataTable &df_mask, const HeadMap &shared_head,
                        const HeadMap &other_head, int level, const FileProgress &progress, int threads)
{
    QHash<QString, qsizetype> mask_row;
    for (qsizetype r = 0; r < df_mask.rows(); ++r)
    {
        const QString label = df_mask.row_labels().text(r);
        if (!mask_row.contains(label))
            mask_row.insert(label, r);
    }

    // First pass: the columns of every appended table and the union of all of them.
    std::vector<Layout> layouts;
    QStringList union_names;
    QHash<QString, std::vector<qsizetype>> union_index; // name -> its columns, by occurrence
    QSet<qsizetype> front_columns; // columns of the combined table that hold File, Sheet, Row or Table
    qsizetype total_rows = 0;
    qsizetype file_index = 0;
    for (const auto &[file_key, sheets] : dataset_new)
    {
        for (const auto &[sheet, tables] : sheets)
            for (const auto &[number_text, data] : tables)
            {
                const auto found =
                    mask_row.constFind(file_key + QLatin1Char('|') + sheet + QLatin1Char('|') + number_text);
                if (found == mask_row.constEnd())
                    continue;
                const QString address = found.key();
                const QStringList names = row_names(df_mask, *found);
                if (names.size() != data.cols())
                    throw SheetfoldError(ErrorKind::ValueError,
                                         QStringLiteral("The table %1 has %2 columns but %3 column names.")
                                             .arg(address)
                                             .arg(data.cols())
                                             .arg(names.size()));
                const QStringList drop = generate_drop_list(names, shared_head, other_head, level);
                const QSet<QString> dropped(drop.begin(), drop.end());

                Layout layout;
                layout.data = &data;
                layout.file_index = file_index;
                layout.file_key = file_key;
                layout.sheet = sheet;
                bool number_ok = false;
                layout.number = number_text.toInt(&number_ok);
                if (!number_ok)
                    throw SheetfoldError(ErrorKind::ValueError,
                                         QStringLiteral("The table %1 has no table number.").arg(address));
                QStringList out_names;
                for (qsizetype j = 0; j < names.size(); ++j)
                    if (!dropped.contains(names.at(j)))
                    {
                        layout.slots.push_back({Source::Data, j, -1});
                        out_names.append(names.at(j));
                    }
                static const QString bases[4] = {QStringLiteral("File"), QStringLiteral("Sheet"), QStringLiteral("Row"),
                                                 QStringLiteral("Table")};
                static const Source sources[4] = {Source::File, Source::Sheet, Source::Row, Source::Table};
                for (int f = 0; f < 4; ++f)
                {
                    const QString name = free_front_name(bases[f], out_names);
                    if (name.isEmpty())
                        continue;
                    const qsizetype at = std::min<qsizetype>(f, out_names.size());
                    out_names.insert(at, name);
                    layout.slots.insert(layout.slots.begin() + at, Slot{sources[f], -1, -1});
                }
                // Place each column in the union: the n-th column of a name goes to the
                // union's n-th column of that name, added at the end when new.
                QHash<QString, qsizetype> seen;
                for (qsizetype j = 0; j < out_names.size(); ++j)
                {
                    const QString &n = out_names.at(j);
                    const auto occurrence = static_cast<size_t>(seen[n]++);
                    auto &columns = union_index[n];
                    if (occurrence == columns.size())
                    {
                        columns.push_back(union_names.size());
                        union_names.append(n);
                    }
                    layout.slots[static_cast<size_t>(j)].dest = columns[occurrence];
                }
                for (const Slot &slot : layout.slots)
                    if (slot.source != Source::Data)
                        front_columns.insert(slot.dest);
                total_rows += data.rows();
                layouts.push_back(std::move(layout));
            }
        ++file_index;
    }
    if (layouts.empty())
        throw SheetfoldError(ErrorKind::ValueError, QStringLiteral("No table to combine: every table is left out."));

    // Second pass: copy the rows, table after table, each row written once from left to right.
    // The files are copied on several threads into their own rows of the combined table;
    // progress is reported as each file starts, in file order.
    const qsizetype cols = union_names.size();
    // The combined table is one large block that freed memory seldom fits in one piece: what
    // is free goes back to the system first, which then hands the same pages back (already
    // in use by this machine, so cheap to touch) rather than growing the process.
    release_free_memory();
    std::vector<CellValue> cells;
    cells.reserve(static_cast<size_t>(total_rows * cols));
    touch_pages(cells.data(), cells.capacity() * sizeof(CellValue), threads);
    cells.resize(static_cast<size_t>(total_rows * cols));
    std::vector<qsizetype> first_row(layouts.size());
    std::vector<size_t> first_layout(static_cast<size_t>(dataset_new.size()) + 1, layouts.size());
    {
        qsizetype row = 0;
        for (size_t l = layouts.size(); l-- > 0;)
            first_layout[static_cast<size_t>(layouts[l].file_index)] = l;
        for (size_t f = first_layout.size() - 1; f-- > 0;)
            first_layout[f] = std::min(first_layout[f], first_layout[f + 1]);
        for (size_t l = 0; l < layouts.size(); ++l)
        {
            first_row[l] = row;
            row += layouts[l].data->rows();
        }
    }
    const int file_total = static_cast<int>(dataset_new.size());
    // What each column's data cells look like, gathered per file while copying and merged.
    std::vector<ColumnTextCheck> checks(static_cast<size_t>(cols));
    std::mutex checks_mutex;
    run_in_order(
        dataset_new.size(), threads,
        [&](qsizetype f) {
            if (progress)
                progress((dataset_new.begin() + f)->first, static_cast<int>(f) + 1, file_total);
        },
        [&](qsizetype f) {
            // Where each column of the combined table takes its value from, for one table:
            // a column of the table's data (>= 0) or one of these.
            constexpr qsizetype MISSING = -1, FILE = -2, SHEET = -3, ROW = -4, TABLE = -5;
            std::vector<qsizetype> pick(static_cast<size_t>(cols));
            std::vector<ColumnTextCheck> file_checks(static_cast<size_t>(cols));
            for (size_t l = first_layout[static_cast<size_t>(f)]; l < first_layout[static_cast<size_t>(f) + 1]; ++l)
            {
                const Layout &layout = layouts[l];
                const DataTable &data = *layout.data;
                std::fill(pick.begin(), pick.end(), MISSING);
                for (const Slot &slot : layout.slots)
                {
                    qsizetype from = slot.data_col;
                    switch (slot.source)
                    {
                    case Source::File:
                        from = FILE;
                        break;
                    case Source::Sheet:
                        from = SHEET;
                        break;
                    case Source::Row:
                        from = ROW;
                        break;
                    case Source::Table:
                        from = TABLE;
                        break;
                    case Source::Data:
                        break;
                    }
                    pick[static_cast<size_t>(slot.dest)] = from;
                }
                const CellValue file_cell = CellValue::text(layout.file_key);
                const CellValue sheet_cell = CellValue::text(layout.sheet);
                const CellValue table_cell = CellValue::integer(layout.number);
                const qsizetype rows = data.rows();
                CellValue *dest = cells.data() + first_row[l] * cols;
                for (qsizetype r = 0; r < rows; ++r)
                {
                    const CellValue *src = data.cols() ? data.row_data(r) : nullptr;
                    for (size_t c = 0; c < pick.size(); ++c)
                    {
                        const qsizetype from = pick[c];
                        if (from >= 0)
                        {
                            *dest = src[from];
                            file_checks[c].see(*dest);
                        }
                        else if (from == MISSING)
                            *dest = CellValue::missing();
                        else if (from == FILE)
                            *dest = file_cell;
                        else if (from == SHEET)
                            *dest = sheet_cell;
                        else if (from == ROW)
                            *dest = CellValue::integer(data.row_labels().number(r) + 1);
                        else
                            *dest = table_cell;
                        ++dest;
                    }
                }
            }
            const std::lock_guard lock(checks_mutex);
            for (size_t c = 0; c < checks.size(); ++c)
                checks[c].merge(file_checks[c]);
        });

    DataTable out = DataTable::from_cells(std::move(cells), total_rows, cols);
    out.set_col_labels(Labels::texts(std::move(union_names)));
    std::vector<ColumnText> column_text(static_cast<size_t>(cols), ColumnText::Keep);
    for (qsizetype c = 0; c < cols; ++c)
        if (!front_columns.contains(c))
            column_text[static_cast<size_t>(c)] = checks[static_cast<size_t>(c)].verdict();
    out.set_column_text(std::move(column_text));
    return out;
}

} // namespace sheetfold
