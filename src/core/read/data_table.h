#pragma once

#include "core/read/cell_value.h"
#include "core/read/ordered_map.h"

#include <QMetaType>
#include <QSharedData>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

namespace sheetfold
{

// Labels of one axis of a DataTable: either numbers (0, 1, 2, ... by default, or any
// list such as a table's sheet row labels) or texts (table addresses, column paths).
class Labels
{
  public:
    Labels() = default;
    static Labels range(qsizetype n)
    {
        Labels l;
        l.count_ = n;
        return l;
    }
    static Labels numbers(std::vector<std::int64_t> v)
    {
        Labels l;
        l.count_ = static_cast<qsizetype>(v.size());
        l.numbers_ = std::move(v);
        return l;
    }
    static Labels texts(QStringList t)
    {
        Labels l;
        l.count_ = t.size();
        l.texts_ = std::move(t);
        l.is_text_ = true;
        return l;
    }

    qsizetype size() const { return count_; }
    bool is_text() const { return is_text_; }
    // Number label at i (its position when the labels are a plain range).
    std::int64_t number(qsizetype i) const
    {
        return numbers_.empty() ? static_cast<std::int64_t>(i) : numbers_[static_cast<size_t>(i)];
    }
    QString text(qsizetype i) const { return is_text_ ? texts_.at(i) : QString::number(number(i)); }
    const QStringList &text_list() const { return texts_; }
    // Position of a text label, -1 when absent.
    qsizetype index_of(const QString &t) const { return is_text_ ? texts_.indexOf(t) : -1; }

    void append_number(std::int64_t v);
    void append_text(const QString &t);
    Labels take(const std::vector<qsizetype> &positions) const;

    bool operator==(const Labels &o) const;

  private:
    qsizetype count_ = 0;
    std::vector<std::int64_t> numbers_; // empty while the labels are 0..count-1
    QStringList texts_;
    bool is_text_ = false;
};

// How the workbook writer may store one column's text cells, decided when a combined table
// is appended: as they are, or as the numbers, booleans or dates they read as.
enum class ColumnText : std::uint8_t
{
    Keep,
    Numbers,
    Booleans,
    Dates,
};

// A two-dimensional grid of cells with row and column labels, stored row by row.
// Copies are cheap (implicitly shared) and detach on the first change.
class DataTable
{
  public:
    DataTable();
    DataTable(qsizetype rows, qsizetype cols);

    qsizetype rows() const { return d->row_labels.size(); }
    qsizetype cols() const { return d->col_labels.size(); }
    bool empty() const { return rows() == 0 || cols() == 0; }

    const CellValue &at(qsizetype r, qsizetype c) const
    {
        return d->cells[static_cast<size_t>(r * d->col_labels.size() + c)];
    }
    CellValue &cell(qsizetype r, qsizetype c)
    {
        return d->cells[static_cast<size_t>(r * d->col_labels.size() + c)];
    }
    void set(qsizetype r, qsizetype c, CellValue v) { cell(r, c) = std::move(v); }
    const CellValue *row_data(qsizetype r) const { return d->cells.data() + r * d->col_labels.size(); }

    const Labels &row_labels() const { return d->row_labels; }
    const Labels &col_labels() const { return d->col_labels; }
    void set_row_labels(Labels l);
    void set_col_labels(Labels l);

    // Appends one row (padded with empty text or cut to the column count).
    void append_row(std::vector<CellValue> row, std::int64_t label);
    void append_row(std::vector<CellValue> row, const QString &label);
    // Builds a table from whole rows of equal width, moved in.
    static DataTable from_cells(std::vector<CellValue> cells, qsizetype rows, qsizetype cols);

    // One entry per column, or none (every column keeps its text); it describes the columns as
    // they were when it was set.
    const std::vector<ColumnText> &column_text() const { return d->column_text; }
    void set_column_text(std::vector<ColumnText> v) { d->column_text = std::move(v); }

    const std::vector<CellValue> &cells() const { return d->cells; }
    std::vector<CellValue> &cells_mut() { return d->cells; }

    bool operator==(const DataTable &o) const;

  private:
    struct Data : QSharedData
    {
        std::vector<CellValue> cells;
        Labels row_labels;
        Labels col_labels;
        std::vector<ColumnText> column_text;
    };
    QSharedDataPointer<Data> d;
};

// A table cut out of a sheet, held as the places of its cells in that sheet rather than as
// copies: cell (r, c) is the sheet's cell (sheet_rows()[r], sheet_cols()[c]), empty text read
// as missing. It shares the sheet's cells, so the sheet must not be changed in place while it
// is held (a change to a shared DataTable detaches, which keeps this one as it was). Copies
// are cheap and share everything.
class TableSlice
{
  public:
    TableSlice() = default;
    TableSlice(DataTable sheet, std::vector<qsizetype> rows, std::vector<qsizetype> cols);
    qsizetype rows() const { return d ? static_cast<qsizetype>(d->rows.size()) : 0; }
    qsizetype cols() const { return d ? static_cast<qsizetype>(d->cols.size()) : 0; }
    // The cell, or a missing cell for empty text.
    const CellValue &at(qsizetype r, qsizetype c) const
    {
        const CellValue &v = d->sheet.at(d->rows[static_cast<size_t>(r)], d->cols[static_cast<size_t>(c)]);
        return v.is_empty_text() ? missing_cell() : v;
    }
    // The cells of row r in the sheet (all of its columns, unread as missing).
    const CellValue *sheet_row(qsizetype r) const { return d->sheet.row_data(d->rows[static_cast<size_t>(r)]); }
    const std::vector<qsizetype> &sheet_cols() const { return d->cols; }
    // The sheet's label of row r.
    std::int64_t row_label(qsizetype r) const
    {
        return d->sheet.row_labels().number(d->rows[static_cast<size_t>(r)]);
    }
    // The same table with its cells copied: columns labelled 0, 1, ..., rows by the sheet's labels.
    DataTable to_table() const;
    bool operator==(const TableSlice &o) const;
    static const CellValue &missing_cell();

  private:
    struct Data
    {
        DataTable sheet;
        std::vector<qsizetype> rows;
        std::vector<qsizetype> cols;
    };
    std::shared_ptr<const Data> d;
};

using SheetMap = OrderedMap<DataTable>;            // sheet name -> table
using Dataset = OrderedMap<SheetMap>;              // file key -> sheets (dataset_all)
using TableMap = OrderedMap<DataTable>;            // table number -> table
using DatasetNew = OrderedMap<OrderedMap<TableMap>>; // file key -> sheet -> table number -> table
using TableSlices = OrderedMap<OrderedMap<OrderedMap<TableSlice>>>; // as DatasetNew, the tables as slices

} // namespace sheetfold

Q_DECLARE_METATYPE(sheetfold::DataTable)
Q_DECLARE_METATYPE(sheetfold::Dataset)
Q_DECLARE_METATYPE(sheetfold::DatasetNew)
Q_DECLARE_METATYPE(sheetfold::TableSlices)
