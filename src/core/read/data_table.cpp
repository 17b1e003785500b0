/*
 * Implements the labelled cell grid, its axis labels and the slice that views part of a sheet.
 * Labels stay a bare count while they run 0, 1, 2, ... and become a list once another label is
 * appended. DataTable takes its row and column counts from its labels, so cells and labels have to
 * change together. TableSlice shares a sheet and holds positions in it; to_table makes the cell
 * copies.
 */
#include "core/read/data_table.h"

namespace sheetfold
{

void Labels::append_number(std::int64_t v)
{
    if (is_text_)
    {
        texts_.append(QString::number(v));
    }
    else if (numbers_.empty() && v == static_cast<std::int64_t>(count_))
    {
        // still the plain range
    }
    else
    {
        // An empty numbers_ stands for the plain range, so the earlier labels are written out
        // before the first one that breaks it: 0, 1, 2 followed by 7 is stored as 0, 1, 2, 7.
        if (numbers_.empty())
            for (qsizetype i = 0; i < count_; ++i)
                numbers_.push_back(static_cast<std::int64_t>(i));
        numbers_.push_back(v);
    }
    ++count_;
}

void Labels::append_text(const QString &t)
{
    if (!is_text_)
    {
        // Uses number(i), so it has to run before numbers_ is cleared. The change is one way:
        // numbers appended later are stored as text.
        for (qsizetype i = 0; i < count_; ++i)
            texts_.append(QString::number(number(i)));
        numbers_.clear();
        is_text_ = true;
    }
    texts_.append(t);
    ++count_;
}

Labels Labels::take(const std::vector<qsizetype> &positions) const
{
    if (is_text_)
    {
        QStringList t;
        t.reserve(static_cast<qsizetype>(positions.size()));
        for (auto p : positions)
            t.append(texts_.at(p));
        return texts(std::move(t));
    }
    std::vector<std::int64_t> n;
    n.reserve(positions.size());
    for (auto p : positions)
        n.push_back(number(p));
    return numbers(std::move(n));
}

bool Labels::operator==(const Labels &o) const
{
    if (count_ != o.count_ || is_text_ != o.is_text_)
        return false;
    if (is_text_)
        return texts_ == o.texts_;
    // Compared by value, because equal labels may be a plain range on one side and a list on the
    // other.
    for (qsizetype i = 0; i < count_; ++i)
        if (number(i) != o.number(i))
            return false;
    return true;
}

DataTable::DataTable() : d(new Data) {}

DataTable::DataTable(qsizetype rows, qsizetype cols) : d(new Data)
{
    d->cells.resize(static_cast<size_t>(rows * cols));
    d->row_labels = Labels::range(rows);
    d->col_labels = Labels::range(cols);
}

void DataTable::set_row_labels(Labels l)
{
    // The labels define the row count, so a list of another length would change the table's shape.
    // Q_ASSERT is compiled out of release builds; callers must keep to the length themselves.
    Q_ASSERT(l.size() == rows());
    d->row_labels = std::move(l);
}

void DataTable::set_col_labels(Labels l)
{
    Q_ASSERT(l.size() == cols());
    d->col_labels = std::move(l);
}

void DataTable::append_row(std::vector<CellValue> row, std::int64_t label)
{
    // The width comes from the column labels: in a table without columns the row loses all its
    // cells but still adds a row label.
    row.resize(static_cast<size_t>(cols()));
    auto &c = d->cells;
    c.insert(c.end(), std::make_move_iterator(row.begin()), std::make_move_iterator(row.end()));
    d->row_labels.append_number(label);
}

void DataTable::append_row(std::vector<CellValue> row, const QString &label)
{
    row.resize(static_cast<size_t>(cols()));
    auto &c = d->cells;
    c.insert(c.end(), std::make_move_iterator(row.begin()), std::make_move_iterator(row.end()));
    d->row_labels.append_text(label);
}

DataTable DataTable::from_cells(std::vector<CellValue> cells, qsizetype rows, qsizetype cols)
{
    Q_ASSERT(static_cast<qsizetype>(cells.size()) == rows * cols);
    DataTable t;
    t.d->cells = std::move(cells);
    t.d->row_labels = Labels::range(rows);
    t.d->col_labels = Labels::range(cols);
    return t;
}

bool DataTable::operator==(const DataTable &o) const
{
    // Shared data settles the question without looking at cells. column_text is not part of the
    // comparison.
    return d == o.d || (d->row_labels == o.d->row_labels && d->col_labels == o.d->col_labels && d->cells == o.d->cells);
}

TableSlice::TableSlice(DataTable sheet, std::vector<qsizetype> rows, std::vector<qsizetype> cols)
    : d(std::make_shared<const Data>(Data{std::move(sheet), std::move(rows), std::move(cols)}))
{
}

const CellValue &TableSlice::missing_cell()
{
    // Static because at returns a reference, which must outlive the call.
    static const CellValue missing = CellValue::missing();
    return missing;
}

DataTable TableSlice::to_table() const
{
    const qsizetype n = rows(), m = cols();
    std::vector<CellValue> cells;
    cells.reserve(static_cast<size_t>(n * m));
    std::vector<std::int64_t> labels;
    labels.reserve(static_cast<size_t>(n));
    for (qsizetype r = 0; r < n; ++r)
    {
        for (qsizetype c = 0; c < m; ++c)
            cells.push_back(at(r, c));
        labels.push_back(row_label(r));
    }
    DataTable t = DataTable::from_cells(std::move(cells), n, m);
    t.set_row_labels(Labels::numbers(std::move(labels)));
    return t;
}

bool TableSlice::operator==(const TableSlice &o) const
{
    if (d == o.d)
        return true;
    // A default slice counts zero rows and columns, so the loops below never follow its null
    // pointer.
    if (rows() != o.rows() || cols() != o.cols())
        return false;
    for (qsizetype r = 0; r < rows(); ++r)
    {
        if (row_label(r) != o.row_label(r))
            return false;
        for (qsizetype c = 0; c < cols(); ++c)
            if (at(r, c) != o.at(r, c))
                return false;
    }
    return true;
}

} // namespace sheetfold
