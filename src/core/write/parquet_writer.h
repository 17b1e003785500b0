#pragma once

#include "core/write/output_file.h"
#include "core/write/output_writer.h"

#include <cstdint>
#include <vector>

namespace sheetfold
{

// How a column of the table is stored in a Parquet file. Each column's kind follows from the
// cells of the whole column (missing cells are nulls and do not count):
enum class ParquetKind
{
    Int64,           // integers only: INT64
    Double,          // numbers with at least one non-integer: DOUBLE
    Boolean,         // booleans only: BOOLEAN
    Date,            // date-times that all fall at midnight: DATE
    TimestampMillis, // other date-times: TIMESTAMP(milliseconds, not adjusted to UTC)
    TimestampMicros, // ...with a value finer than a millisecond: TIMESTAMP(microseconds)
    TimeMillis,      // times of day: TIME(milliseconds)
    TimeMicros,      // ...with a value finer than a millisecond: TIME(microseconds)
    DurationMillis,  // durations: INT64 milliseconds
    Text,            // text, mixed kinds, or nothing but nulls: BYTE_ARRAY UTF-8 of the CSV text forms
};

// The kinds of the table's columns. A column of integers and non-integers whose integers a
// double cannot hold exactly, and durations finer than a millisecond, are stored as text so
// that no value changes. The front columns File, Sheet and Table are text, Row is INT64. The
// text cells of a column count as the values the table's column_text reads them as.
std::vector<ParquetKind> parquet_column_kinds(const DataTable &table);

// How the Parquet writer divides its work. Tests use small numbers to reach the paths that
// otherwise only very large tables or very long texts take.
struct ParquetTuning
{
    std::uint64_t row_group_bytes = 96u << 20; // a row group holds about this much data (estimated from the cells)
    std::size_t page_bytes = 256u << 10;       // a data page is closed once its values pass this
    // The most bytes one page may hold before compression; a page is closed before a value
    // would take it past this (a page's sizes are 32-bit in the format).
    std::size_t page_limit = 0x7F000000u;
    std::size_t dictionary_bytes = 1u << 20; // the largest dictionary a text column chunk gets
    qsizetype stretch_rows = 4096;           // the rows an encoding task takes at a time
    // A table of at least this many rows is first read in a sample of about sample_size of its
    // rows; when its size fits one row group, the column kinds are taken from the sample and
    // checked as the cells are encoded (a column of another kind is encoded again).
    qsizetype sample_rows = 65536;
    qsizetype sample_size = 16384;
    int compression_level = 1;               // zstd's
    int threads = 0;                         // 0: one per processor thread
    // Every text cell stays text, whatever the table's column_text says (by default a column
    // whose texts all read as numbers, or as TRUE/FALSE among booleans, or as ISO dates among
    // dates, is typed as those values and its empty texts are nulls).
    bool keep_text = false;
};

// write_parquet with its work divided as given.
void write_parquet_tuned(const DataTable &table, const QString &path, const RowProgress &progress,
                         const ParquetTuning &tuning);
void write_parquet_tuned(const RowSource &rows, const QString &path, const RowProgress &progress,
                         const ParquetTuning &tuning);

} // namespace sheetfold
