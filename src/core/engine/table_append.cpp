/*
 * Combines tables from many sheets into one wide table. A layout pass first gives each included
 * table its first row and a `pick` list, which says for every combined column where that table's
 * value comes from; no cell is copied before this is complete. Two paths then use the layout:
 * append_tables copies the cells into a new table, while point_block hands out pointers to cells
 * that stay where they are. The text verdicts are gathered during the copy in append_tables, but a
 * plan has them only once check_column_text has run.
 */
#include "core/engine/table_append.h"

#include "core/allocator_tuning.h"
#include "core/engine/column_text.h"
#include "core/error_info.h"
#include "core/parallel_run.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <mutex>

namespace sheetfold
{

// The comparison is case-sensitive, so a column "file" leaves "File" free, while "File" and
// "File_1" together lead to "File_2". The layout takes the empty result to mean that this front
// column is left out of the table.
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
// One column of one table while the layout is worked out. Slots run parallel to the table's output
// names; once all tables are known they are turned round into `pick`, which is indexed by
// destination.
struct Slot
{
    // Where the column's values come from: a column of the table's data, or one of
    // AppendPlan's FILE, SHEET, ROW and TABLE for the front columns.
    qsizetype from = -1;
    // Stays -1 until the column has been placed in the union.
    qsizetype dest = -1; // column of the combined table
};
} // namespace

// Both constructors run the same template; only the kind of source that set_source stores differs.
// Errors are thrown from here, so a plan that exists has at least one table.
AppendPlan::AppendPlan(const DatasetNew &dataset_new, const DataTable &df_mask, const HeadMap &shared_head,
                       const HeadMap &other_head, int level)
{
    lay_out(dataset_new, df_mask, shared_head, other_head, level);
}

AppendPlan::AppendPlan(const TableSlices &table_slices, const DataTable &df_mask, const HeadMap &shared_head,
                       const HeadMap &other_head, int level)
{
    lay_out(table_slices, df_mask, shared_head, other_head, level);
}

// Keeps the address of the table inside the caller's data set, not a copy, so adding to or
// changing that data set would leave the layout pointing at the wrong thing.
void AppendPlan::set_source(Layout &layout, const DataTable &table)
{
    layout.data = &table;
}

// A layout has either `slice` or `data` set. The readers test `slice` first and use `data` only
// when it is null.
void AppendPlan::set_source(Layout &layout, const TableSlice &slice)
{
    layout.slice = &slice;
}

template <class Tables>
void AppendPlan::lay_out(const Tables &dataset_new, const DataTable &df_mask, const HeadMap &shared_head,
                         const HeadMap &other_head, int level)
{
    // Address to mask row. When a label occurs twice, the first row wins.
    QHash<QString, qsizetype> mask_row;
    for (qsizetype r = 0; r < df_mask.rows(); ++r)
    {
        const QString label = df_mask.row_labels().text(r);
        if (!mask_row.contains(label))
            mask_row.insert(label, r);
    }

    // The columns of every appended table and the union of all of them.
    QHash<QString, std::vector<qsizetype>> union_index; // name -> its columns, by occurrence
    // Collected as a set because a front column can land in different union columns from table to
    // table.
    QSet<qsizetype> front_columns; // columns of the combined table that hold File, Sheet, Row or Table
    std::vector<std::vector<Slot>> table_slots;
    qsizetype file_index = 0;
    for (const auto &[file_key, sheets] : dataset_new)
    {
        for (const auto &[sheet, tables] : sheets)
            for (const auto &[number_text, data] : tables)
            {
                // The address must be built exactly as table_address builds it, since the two are
                // compared as text. A table whose address is not in the mask is left out, but its
                // file still counts in `file_index`.
                const auto found =
                    mask_row.constFind(file_key + QLatin1Char('|') + sheet + QLatin1Char('|') + number_text);
                if (found == mask_row.constEnd())
                    continue;
                const QString address = found.key();
                const QStringList names = row_names(df_mask, *found);
                // Names and data columns are paired by position below, so the counts must agree
                // first. A name emptied in the mask makes the list shorter and ends up here too.
                if (names.size() != data.cols())
                    throw SheetfoldError(ErrorKind::ValueError,
                                         QStringLiteral("The table %1 has %2 columns but %3 column names.")
                                             .arg(address)
                                             .arg(data.cols())
                                             .arg(names.size()));
                // Columns are dropped by name, so if a dropped name occurs twice in the table,
                // both columns go.
                const QStringList drop = generate_drop_list(names, shared_head, other_head, level);
                const QSet<QString> dropped(drop.begin(), drop.end());

                Layout layout;
                set_source(layout, data);
                layout.file_index = file_index;
                layout.file_cell = CellValue::text(file_key);
                layout.sheet_cell = CellValue::text(sheet);
                bool number_ok = false;
                const int number = number_text.toInt(&number_ok);
                if (!number_ok)
                    throw SheetfoldError(ErrorKind::ValueError,
                                         QStringLiteral("The table %1 has no table number.").arg(address));
                layout.table_cell = CellValue::integer(number);
                std::vector<Slot> slots;
                QStringList out_names;
                for (qsizetype j = 0; j < names.size(); ++j)
                    if (!dropped.contains(names.at(j)))
                    {
                        slots.push_back({j, -1});
                        out_names.append(names.at(j));
                    }
                static const QString bases[4] = {QStringLiteral("File"), QStringLiteral("Sheet"), QStringLiteral("Row"),
                                                 QStringLiteral("Table")};
                static const qsizetype sources[4] = {AppendPlan::FILE, AppendPlan::SHEET, AppendPlan::ROW,
                                                     AppendPlan::TABLE};
                // The front names are picked after the drop, so a dropped data column called
                // "File" does not block the name. If such a column is kept, the front column
                // becomes "File_1". Each name inserted here counts as taken for the next one.
                for (int f = 0; f < 4; ++f)
                {
                    const QString name = free_front_name(bases[f], out_names);
                    if (name.isEmpty())
                        continue;
                    // Puts File, Sheet, Row and Table at places 0 to 3, ahead of the data. The
                    // limit keeps the insertion inside the list when an earlier front name was
                    // skipped and few columns are left.
                    const qsizetype at = std::min<qsizetype>(f, out_names.size());
                    out_names.insert(at, name);
                    slots.insert(slots.begin() + at, Slot{sources[f], -1});
                }
                // Place each column in the union: the n-th column of a name goes to the
                // union's n-th column of that name, added at the end when new.
                QHash<QString, qsizetype> seen;
                // If the union holds A, B and a table brings A, A, C, the first A goes to column
                // 0, the second A is new and becomes column 2, and C becomes column 3. A later
                // table with two A columns then uses 0 and 2.
                for (qsizetype j = 0; j < out_names.size(); ++j)
                {
                    const QString &n = out_names.at(j);
                    const auto occurrence = static_cast<size_t>(seen[n]++);
                    auto &columns = union_index[n];
                    // Occurrences are counted up from 0 within a table, so a new one is always
                    // exactly one past the columns known so far.
                    if (occurrence == columns.size())
                    {
                        columns.push_back(names_.size());
                        names_.append(n);
                    }
                    slots[static_cast<size_t>(j)].dest = columns[occurrence];
                }
                for (const Slot &slot : slots)
                    if (slot.from < 0)
                        front_columns.insert(slot.dest);
                // The running row total makes `first_row` ascend over the layouts, which the
                // binary search in point_block relies on. A table without rows shares its
                // `first_row` with the table after it.
                layout.first_row = rows_;
                rows_ += data.rows();
                layouts_.push_back(std::move(layout));
                table_slots.push_back(std::move(slots));
            }
        ++file_index;
    }
    if (layouts_.empty())
        throw SheetfoldError(ErrorKind::ValueError, QStringLiteral("No table to combine: every table is left out."));

    // Where each column of the combined table takes its value from, table by table.
    const qsizetype cols = names_.size();
    // This has to wait until every table has been seen, because later tables can still widen the
    // union. Columns that a table lacks keep MISSING.
    for (size_t l = 0; l < layouts_.size(); ++l)
    {
        Layout &layout = layouts_[l];
        layout.pick.assign(static_cast<size_t>(cols), MISSING);
        for (const Slot &slot : table_slots[l])
            layout.pick[static_cast<size_t>(slot.dest)] = slot.from;
    }
    front_.assign(static_cast<size_t>(cols), false);
    for (const qsizetype c : front_columns)
        front_[static_cast<size_t>(c)] = true;

    // The tables of each file key of the data set: [file_first_[f], file_first_[f + 1]).
    file_first_.assign(static_cast<size_t>(dataset_new.size()) + 1, layouts_.size());
    // Going backwards leaves the lowest table index of each file. With two tables in file 0, none
    // in file 1 and one in file 2, this gives 0, 3, 2, 3.
    for (size_t l = layouts_.size(); l-- > 0;)
        file_first_[static_cast<size_t>(layouts_[l].file_index)] = l;
    // Files without tables take over the start of the next file, which makes their range empty: 0,
    // 3, 2, 3 becomes 0, 2, 2, 3.
    for (size_t f = file_first_.size() - 1; f-- > 0;)
        file_first_[f] = std::min(file_first_[f], file_first_[f + 1]);
}

// The plan is built from the member, not from the parameter, which has been moved from by then.
// This depends on `table_slices_` being declared before `plan_`.
CombinedPlan::CombinedPlan(TableSlices table_slices, const DataTable &df_mask, const HeadMap &shared_head,
                           const HeadMap &other_head, int level)
    : table_slices_(std::move(table_slices)), plan_(table_slices_, df_mask, shared_head, other_head, level)
{
}

// A block of one row over all columns, so `row` needs room for cols() pointers, and the Row
// pointer refers to `row_number` and lasts only as long as it does.
void AppendPlan::point_row(qsizetype r, const CellValue **row, CellValue &row_number) const
{
    point_block(r, 1, 0, cols(), row, &row_number);
}

// Fills `out` column by column: the cell of row r0 + i and column c is at (c - c0) * n + i. `made`
// needs room for n cells when the Row column is in range and must outlive the pointers. The rows
// r0 to r0 + n - 1 must exist in the combined table.
void AppendPlan::point_block(qsizetype r0, qsizetype n, qsizetype c0, qsizetype c1, const CellValue **out,
                             CellValue *made) const
{
    if (n <= 0 || c0 >= c1)
        return;
    const CellValue &missing = TableSlice::missing_cell();
    // The tables the rows come from, in order: each gives a run of rows.
    auto layout = std::upper_bound(layouts_.begin(), layouts_.end(), r0,
                                   [](qsizetype v, const Layout &l) { return v < l.first_row; }) -
                  1;
    // A block can span several tables. With tables starting at rows 0 and 5, r0 = 3 and n = 4 give
    // a run of 2 rows from the first and 2 from the second. A table without rows gives a run of 0
    // and is passed over.
    for (qsizetype i = 0; i < n; ++layout)
    {
        const qsizetype layout_end = layout + 1 == layouts_.end() ? rows_ : (layout + 1)->first_row;
        const qsizetype run = std::min(n - i, layout_end - (r0 + i));
        const qsizetype at = r0 + i - layout->first_row;
        const TableSlice *slice = layout->slice;
        for (qsizetype c = c0; c < c1; ++c)
        {
            const CellValue **o = out + (c - c0) * n + i;
            const qsizetype from = layout->pick[static_cast<size_t>(c)];
            if (from >= 0 && slice)
            {
                // The data cells from the sheet, through the slice's columns, empty text as missing.
                const qsizetype sheet_col = slice->sheet_cols()[static_cast<size_t>(from)];
                for (qsizetype k = 0; k < run; ++k)
                {
                    const CellValue *cell = slice->sheet_row(at + k) + sheet_col;
                    o[k] = cell->is_empty_text() ? &missing : cell;
                }
            }
            else if (from >= 0)
                for (qsizetype k = 0; k < run; ++k)
                    o[k] = layout->data->row_data(at + k) + from;
            else if (from == ROW)
                for (qsizetype k = 0; k < run; ++k)
                {
                    // A table has at most one Row column, so one made cell per row is enough. The
                    // label is the one taken from the sheet, and label 7 is shown as 8.
                    made[i + k] = CellValue::integer(
                        (slice ? slice->row_label(at + k) : layout->data->row_labels().number(at + k)) + 1);
                    o[k] = &made[i + k];
                }
            else
            {
                const CellValue *same = from == FILE    ? &layout->file_cell
                                        : from == SHEET ? &layout->sheet_cell
                                        : from == TABLE ? &layout->table_cell
                                                        : &missing;
                // The whole run points at one cell kept in the layout, so these pointers are good
                // only while the plan exists.
                std::fill(o, o + run, same);
            }
        }
        i += run;
    }
}

// Call this before a reader asks for column_text(). The result is stored without a lock after all
// files are done, so the plan should not be read from another thread meanwhile.
void AppendPlan::check_column_text(int threads)
{
    const qsizetype cols = names_.size();
    std::vector<ColumnTextCheck> checks(static_cast<size_t>(cols));
    std::mutex checks_mutex;
    run_in_order(static_cast<qsizetype>(file_first_.size()) - 1, threads, {}, [&](qsizetype f) {
        // Each file gathers into its own checks, so the lock is needed only once per file, for the
        // merge. Files merge in whatever order they finish.
        std::vector<ColumnTextCheck> file_checks(static_cast<size_t>(cols));
        for (size_t l = file_first_[static_cast<size_t>(f)]; l < file_first_[static_cast<size_t>(f) + 1]; ++l)
        {
            const Layout &layout = layouts_[l];
            if (const TableSlice *slice = layout.slice)
            {
                for (qsizetype r = 0; r < slice->rows(); ++r)
                    for (size_t c = 0; c < layout.pick.size(); ++c)
                        if (layout.pick[c] >= 0)
                            file_checks[c].see(slice->at(r, layout.pick[c]));
                continue;
            }
            const DataTable &data = *layout.data;
            for (qsizetype r = 0; r < data.rows(); ++r)
            {
                // A table without columns has no row data to point at; its `pick` then holds no
                // data column, so `src` is not read.
                const CellValue *src = data.cols() ? data.row_data(r) : nullptr;
                for (size_t c = 0; c < layout.pick.size(); ++c)
                    if (layout.pick[c] >= 0)
                        file_checks[c].see(src[layout.pick[c]]);
            }
        }
        const std::lock_guard lock(checks_mutex);
        for (size_t c = 0; c < checks.size(); ++c)
            checks[c].merge(file_checks[c]);
    });
    std::vector<ColumnText> column_text(static_cast<size_t>(cols), ColumnText::Keep);
    // A column is kept as text if it is a front column in even one table. Example: one table has
    // no "File" of its own and puts the front column there, while another puts its data column
    // "File" in the same place.
    for (qsizetype c = 0; c < cols; ++c)
        if (!front_[static_cast<size_t>(c)])
            column_text[static_cast<size_t>(c)] = checks[static_cast<size_t>(c)].verdict();
    column_text_ = std::move(column_text);
}

DataTable append_tables(const DatasetNew &dataset_new, const DataTable &df_mask, const HeadMap &shared_head,
                        const HeadMap &other_head, int level, const FileProgress &progress, int threads)
{
    const AppendPlan plan(dataset_new, df_mask, shared_head, other_head, level);
    const auto &layouts = plan.layouts_;
    const auto &first_layout = plan.file_first_;

    // Copy the rows, table after table, each row written once from left to right. The files
    // are copied on several threads into their own rows of the combined table; progress is
    // reported as each file starts, in file order.
    const qsizetype total_rows = plan.rows();
    const qsizetype cols = plan.cols();
    // The combined table is one large block that freed memory seldom fits in one piece: what
    // is free goes back to the system first, which then hands the same pages back (already
    // in use by this machine, so cheap to touch) rather than growing the process.
    release_free_memory();
    // Reserving first gives touch_pages the block at its full size, and the resize then constructs
    // the cells inside it without moving them.
    std::vector<CellValue> cells;
    cells.reserve(static_cast<size_t>(total_rows * cols));
    touch_pages(cells.data(), cells.capacity() * sizeof(CellValue), threads);
    cells.resize(static_cast<size_t>(total_rows * cols));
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
            std::vector<ColumnTextCheck> file_checks(static_cast<size_t>(cols));
            for (size_t l = first_layout[static_cast<size_t>(f)]; l < first_layout[static_cast<size_t>(f) + 1]; ++l)
            {
                const AppendPlan::Layout &layout = layouts[l];
                const DataTable &data = *layout.data;
                const auto &pick = layout.pick;
                const qsizetype rows = data.rows();
                // Every table has its own range of rows, so the threads write to separate cells
                // and need no lock. With `first_row` 10 and 6 columns, writing starts at cell 60.
                CellValue *dest = cells.data() + layout.first_row * cols;
                for (qsizetype r = 0; r < rows; ++r)
                {
                    const CellValue *src = data.cols() ? data.row_data(r) : nullptr;
                    for (size_t c = 0; c < pick.size(); ++c)
                    {
                        const qsizetype from = pick[c];
                        if (from >= 0)
                        {
                            *dest = src[from];
                            // Only cells that come from table data are checked; gaps and front
                            // values have no say in the verdict.
                            file_checks[c].see(*dest);
                        }
                        else if (from == AppendPlan::MISSING)
                            *dest = CellValue::missing();
                        else if (from == AppendPlan::FILE)
                            *dest = layout.file_cell;
                        else if (from == AppendPlan::SHEET)
                            *dest = layout.sheet_cell;
                        else if (from == AppendPlan::ROW)
                            *dest = CellValue::integer(data.row_labels().number(r) + 1);
                        else
                            *dest = layout.table_cell;
                        ++dest;
                    }
                }
            }
            const std::lock_guard lock(checks_mutex);
            for (size_t c = 0; c < checks.size(); ++c)
                checks[c].merge(file_checks[c]);
        });

    // The verdicts are worked out after the parallel run, when every file has been merged, and are
    // attached to the finished table.
    DataTable out = DataTable::from_cells(std::move(cells), total_rows, cols);
    out.set_col_labels(Labels::texts(plan.names()));
    std::vector<ColumnText> column_text(static_cast<size_t>(cols), ColumnText::Keep);
    for (qsizetype c = 0; c < cols; ++c)
        if (!plan.front_[static_cast<size_t>(c)])
            column_text[static_cast<size_t>(c)] = checks[static_cast<size_t>(c)].verdict();
    out.set_column_text(std::move(column_text));
    return out;
}

} // namespace sheetfold
