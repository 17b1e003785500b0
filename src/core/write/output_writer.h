#pragma once

#include "core/read/data_table.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace sheetfold
{

// The kinds of output file, each named in recipes and on the command line by
// output_format_name.
enum class OutputFormat
{
    Xlsx,    // an Office Open XML workbook
    CsvBom,  // CSV in UTF-8 beginning with the byte-order mark
    Csv,     // CSV in UTF-8 without byte-order mark
    Parquet, // an Apache Parquet file: typed columns, compressed
};

// "xlsx", "csv", "csv-bom" or "parquet".
QString output_format_name(OutputFormat format);
// The format of one of those names; empty for any other text.
std::optional<OutputFormat> output_format_named(const QString &name);
// The format a destination's name asks for: CSV for ".csv", Parquet for ".parquet" (in any
// case), a workbook for anything else.
OutputFormat output_format_for_path(const QString &path);

// The largest table the workbook type is offered for: fewer than this many rows...
constexpr qsizetype XLSX_ROW_LIMIT = 1048575;
// ...and at most this many columns.
constexpr qsizetype XLSX_COL_LIMIT = 16384;
// The most characters one workbook cell can hold.
constexpr qsizetype XLSX_CELL_TEXT_LIMIT = 32767;

// The formats a table of this size can be written in, in the order a save dialog offers
// them (the workbook first, unless the table is too large for it; Parquet, which has no such
// limits, last).
QList<OutputFormat> output_formats_for(qsizetype rows, qsizetype cols);
// Whether a workbook holds a table of this size.
bool fits_workbook(qsizetype rows, qsizetype cols);

// ".xlsx", ".csv" or ".parquet".
QString output_extension(OutputFormat type);

// The path with the type's extension appended unless it already ends with it, compared
// in lower case; the path's own case is kept.
QString ensure_extension(const QString &path, OutputFormat type);

// "Fact Table_" followed by yy-MM-dd-HH-mm-ss of `end`, without extension.
QString default_output_name(const QDateTime &end);

// The default destination: the default name in the parent folder of the loaded files' root.
QString default_output_path(const QString &root_file_folder, const QDateTime &end);

// Called now and then while rows are written: (rows written, rows in all).
using RowProgress = std::function<void(qsizetype done, qsizetype total)>;

// Each writer writes a header row of the column names, then every row of the table. The
// file is written under a temporary name in the destination folder and renamed into place
// only when complete, so a failure never leaves a partial file and never harms an existing
// one. Throws SheetfoldError on any failure.
void write_csv(const DataTable &table, const QString &path, bool byte_order_mark, const RowProgress &progress = {});

// Rows handed to a writer one by one as pointers to their cells, so that a table can be
// written while it is put together and never has to exist whole.
class RowSource
{
  public:
    virtual ~RowSource() = default;
    virtual qsizetype rows() const = 0;
    virtual qsizetype cols() const = 0;
    virtual QString column_name(qsizetype c) const = 0;
    // Points row[0..cols()) at the cells of row r; a cell made on the fly may be kept in
    // `scratch`. Called from several threads at once, for different rows.
    virtual void point_row(qsizetype r, const CellValue **row, CellValue &scratch) const = 0;
    // Points at the cells of columns [c0, c1) of rows [r0, r0 + n), column after column:
    // out[(c - c0) * n + i] is the cell of row r0 + i, as point_row gives it; a cell made on the
    // fly for row r0 + i may be kept in made[i]. Sources that can, point at only those columns.
    virtual void point_block(qsizetype r0, qsizetype n, qsizetype c0, qsizetype c1, const CellValue **out,
                             CellValue *made) const;
    // What the text cells of each column read as (one verdict per column, as a table's
    // column_text), or null when unknown: then every text stays text.
    virtual const ColumnText *column_text() const { return nullptr; }
};

// A whole table as a row source.
class TableRows final : public RowSource
{
  public:
    explicit TableRows(const DataTable &table) : table_(table) {}
    qsizetype rows() const override { return table_.rows(); }
    qsizetype cols() const override { return table_.cols(); }
    QString column_name(qsizetype c) const override { return table_.col_labels().text(c); }
    void point_row(qsizetype r, const CellValue **row, CellValue &) const override
    {
        const CellValue *cells = table_.row_data(r);
        for (qsizetype c = 0, n = table_.cols(); c < n; ++c)
            row[c] = cells + c;
    }
    void point_block(qsizetype r0, qsizetype n, qsizetype c0, qsizetype c1, const CellValue **out,
                     CellValue *) const override
    {
        for (qsizetype c = c0; c < c1; ++c)
            for (qsizetype i = 0; i < n; ++i)
                out[(c - c0) * n + i] = table_.row_data(r0 + i) + c;
    }
    const ColumnText *column_text() const override
    {
        const auto &v = table_.column_text();
        return static_cast<qsizetype>(v.size()) == table_.cols() ? v.data() : nullptr;
    }

  private:
    const DataTable &table_;
};

// write_csv and write_xlsx with the rows taken from `rows`: the same bytes as for the table
// they make.
void write_csv(const RowSource &rows, const QString &path, bool byte_order_mark, const RowProgress &progress = {});
void write_xlsx(const RowSource &rows, const QString &path, const RowProgress &progress = {}, bool keep_text = false);
// The workbook stores the text cells of a column as the numbers, booleans or dates they read
// as when the table's column_text says so, unless `keep_text` is set; CSV writes every cell
// in its text form either way.
void write_xlsx(const DataTable &table, const QString &path, const RowProgress &progress = {},
                bool keep_text = false);
// Parquet has no header row: the column names are the schema's field names, and each column
// is typed from its cells (see parquet_writer.h), its texts read as the table's column_text
// says unless `keep_text` is set.
void write_parquet(const DataTable &table, const QString &path, const RowProgress &progress = {},
                   bool keep_text = false);
// write_parquet with the rows taken from `rows`: the column kinds come from one read of its
// cells, then the row groups are encoded from it, so no more than a row group's encoded
// pages and a block of row pointers are held besides the source.
void write_parquet(const RowSource &rows, const QString &path, const RowProgress &progress = {},
                   bool keep_text = false);

// Writes the table in `format`, at `path` with its extension ensured, and gives the path
// written.
QString save_table(const DataTable &table, const QString &path, OutputFormat format,
                   const RowProgress &progress = {}, bool keep_text = false);
QString save_table(const RowSource &rows, const QString &path, OutputFormat format,
                   const RowProgress &progress = {}, bool keep_text = false);

// The text of one CSV field as written (quoted when it holds a comma, a quote or a line break).
QByteArray csv_field(const CellValue &cell);

} // namespace sheetfold
