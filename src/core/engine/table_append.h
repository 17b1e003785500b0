#pragma once

#include "core/engine/column_catalogue.h"
#include "core/read/data_table.h"
#include "core/engine/table_detection.h"
#include "core/write/output_writer.h"

namespace sheetfold
{

// The combined table of a run: every table of `dataset_new` whose address labels a row of
// `df_mask`, its columns renamed to that row's non-empty names, the columns left out whose
// level-k name is unselected in `shared_head` or `other_head`, and the front columns File,
// Sheet, Row and Table; the columns are the union of all tables' columns in order of first
// appearance. A name that a table holds twice is matched by occurrence: its second column
// goes to the union's second column of that name. The files' rows are copied on up to
// `threads` threads (0: one per processor thread); `progress` is called in file order, one
// call at a time, as each file key of `dataset_new` starts. While copying, each data column's
// cells are checked for text that reads as numbers (or as booleans or dates among such cells,
// see ColumnTextCheck); the verdicts go with the result as its column_text, and the front
// columns always keep their text. Throws SheetfoldError when a table's name count differs
// from its column count or when no table is included. The inputs are not changed.
DataTable append_tables(const DatasetNew &dataset_new, const DataTable &df_mask, const HeadMap &shared_head,
                        const HeadMap &other_head, int level, const FileProgress &progress = {}, int threads = 0);

// The layout of a combined table, worked out from the tables' column names before any row is
// copied: the union of the columns (as append_tables makes it) and, for each of its rows, where
// each cell comes from, so that a writer can take the rows as they are appended. Throws
// SheetfoldError as append_tables does. Holds pointers into `dataset_new`, which must outlive
// it unchanged.
class AppendPlan final : public RowSource
{
  public:
    AppendPlan(const DatasetNew &dataset_new, const DataTable &df_mask, const HeadMap &shared_head,
               const HeadMap &other_head, int level);
    // The same for tables held as slices of their sheets (which must outlive it unchanged).
    AppendPlan(const TableSlices &table_slices, const DataTable &df_mask, const HeadMap &shared_head,
               const HeadMap &other_head, int level);
    qsizetype rows() const override { return rows_; }
    qsizetype cols() const override { return names_.size(); }
    QString column_name(qsizetype c) const override { return names_.at(c); }
    const QStringList &names() const { return names_; }
    // The Row column's cell is made in `row_number`.
    void point_row(qsizetype r, const CellValue **row, CellValue &row_number) const override;
    void point_block(qsizetype r0, qsizetype n, qsizetype c0, qsizetype c1, const CellValue **out,
                     CellValue *made) const override;
    // Reads every data cell once (the files on up to `threads` threads) for what each column's
    // texts read as, as append_tables does while copying; until then column_text() is null.
    void check_column_text(int threads = 0);
    const ColumnText *column_text() const override
    {
        return column_text_.empty() ? nullptr : column_text_.data();
    }

  private:
    friend DataTable append_tables(const DatasetNew &, const DataTable &, const HeadMap &, const HeadMap &, int,
                                   const FileProgress &, int);
    // Where a column takes its value from: a column of the table's data (>= 0) or one of these.
    static constexpr qsizetype MISSING = -1, FILE = -2, SHEET = -3, ROW = -4, TABLE = -5;
    struct Layout
    {
        const DataTable *data = nullptr;   // a copied table, or
        const TableSlice *slice = nullptr; // a slice of a sheet
        qsizetype file_index = 0;
        qsizetype first_row = 0; // in the combined table
        CellValue file_cell, sheet_cell, table_cell;
        std::vector<qsizetype> pick; // per column of the combined table
    };
    template <class Tables>
    void lay_out(const Tables &tables, const DataTable &df_mask, const HeadMap &shared_head,
                 const HeadMap &other_head, int level);
    static void set_source(Layout &layout, const DataTable &table);
    static void set_source(Layout &layout, const TableSlice &slice);
    std::vector<Layout> layouts_;
    std::vector<size_t> file_first_; // per file key of the data set: its first table, then the end
    std::vector<bool> front_;        // the columns holding File, Sheet, Row or Table
    std::vector<ColumnText> column_text_;
    QStringList names_;
    qsizetype rows_ = 0;
};

// An AppendPlan over table slices that holds its own copy of them (cheap: the slices share
// their sheets' cells), so that it can be handed between threads and outlives whatever the
// caller later does with its tables. Nothing is changed through it. It is not copied or
// moved: the plan points into the copy it holds.
class CombinedPlan final : public RowSource
{
  public:
    CombinedPlan(TableSlices table_slices, const DataTable &df_mask, const HeadMap &shared_head,
                 const HeadMap &other_head, int level);
    CombinedPlan(const CombinedPlan &) = delete;
    CombinedPlan &operator=(const CombinedPlan &) = delete;
    qsizetype rows() const override { return plan_.rows(); }
    qsizetype cols() const override { return plan_.cols(); }
    QString column_name(qsizetype c) const override { return plan_.column_name(c); }
    void point_row(qsizetype r, const CellValue **row, CellValue &scratch) const override
    {
        plan_.point_row(r, row, scratch);
    }
    void point_block(qsizetype r0, qsizetype n, qsizetype c0, qsizetype c1, const CellValue **out,
                     CellValue *made) const override
    {
        plan_.point_block(r0, n, c0, c1, out, made);
    }
    const ColumnText *column_text() const override { return plan_.column_text(); }
    void check_column_text(int threads = 0) { plan_.check_column_text(threads); }
    const QStringList &names() const { return plan_.names(); }

  private:
    TableSlices table_slices_; // before plan_, which points into it
    AppendPlan plan_;
};

// The first free name among `base`, base_1, ..., base_99, or empty text when all are taken.
QString free_front_name(const QString &base, const QStringList &taken);

} // namespace sheetfold
