#pragma once

// The kind each column is stored as, read from its cells (see parquet_column_kinds).

#include "core/read/cell_value.h"
#include "core/engine/column_text.h"
#include "core/write/parquet/format.h"
#include "core/write/parquet_writer.h"

#include <cstdint>
#include <vector>

namespace sheetfold::parquet
{

enum KindBit : std::uint16_t
{
    SEEN_INT = 1 << 0,
    SEEN_FLOAT = 1 << 1,
    SEEN_BOOL = 1 << 2,
    SEEN_DATE_TIME = 1 << 3,
    SEEN_TIME = 1 << 4,
    SEEN_DURATION = 1 << 5,
    SEEN_TEXT = 1 << 6, // text, empty text, error values
    // Facts about the values seen.
    BIG_INT = 1 << 8,            // an integer a double does not hold exactly
    NOT_MIDNIGHT = 1 << 9,       // a date-time with a time of day
    DATE_TIME_SUB_MS = 1 << 10,  // a date-time finer than a millisecond
    TIME_SUB_MS = 1 << 11,       // a time finer than a millisecond
    DURATION_SUB_MS = 1 << 12,   // a duration finer than a millisecond
};
constexpr std::uint16_t KIND_BITS = 0xFF;

inline std::uint16_t cell_bits(const CellValue &v)
{
    switch (v.kind())
    {
    case CellValue::Kind::Missing:
        return 0;
    case CellValue::Kind::Int: {
        constexpr std::int64_t EXACT = std::int64_t(1) << 53;
        const std::int64_t i = v.int_value();
        return SEEN_INT | ((i > EXACT || i < -EXACT) ? BIG_INT : 0);
    }
    case CellValue::Kind::Float:
        return SEEN_FLOAT;
    case CellValue::Kind::Bool:
        return SEEN_BOOL;
    case CellValue::Kind::DateTime:
        return SEEN_DATE_TIME | (v.usecs() % USECS_PER_DAY != 0 ? NOT_MIDNIGHT : 0) |
               (v.usecs() % 1000 != 0 ? DATE_TIME_SUB_MS : 0);
    case CellValue::Kind::Time:
        return SEEN_TIME | (v.usecs() % 1000 != 0 ? TIME_SUB_MS : 0);
    case CellValue::Kind::Duration:
        return SEEN_DURATION | (v.usecs() % 1000 != 0 ? DURATION_SUB_MS : 0);
    case CellValue::Kind::Empty:
    case CellValue::Kind::Text:
    case CellValue::Kind::Error:
        break;
    }
    return SEEN_TEXT;
}

// A cell as a typed column holds it: its texts as the values they read as, empty texts null.
inline CellValue typed_cell(const CellValue &v, ColumnText verdict)
{
    if (v.kind() == CellValue::Kind::Empty)
        return CellValue::missing();
    return typed_text_cell(v, verdict);
}

// Whether a cell reads as another under a column's verdict: only its texts do.
inline bool typed_by(const CellValue &v, ColumnText verdict)
{
    return verdict != ColumnText::Keep && (v.kind() == CellValue::Kind::Text || v.kind() == CellValue::Kind::Empty);
}

// The cell_bits of a cell as its column's verdict reads it.
inline std::uint16_t read_bits(const CellValue &v, ColumnText verdict)
{
    return typed_by(v, verdict) ? cell_bits(typed_cell(v, verdict)) : cell_bits(v);
}

struct TableScan
{
    std::vector<std::uint16_t> bits;  // per column
    std::vector<std::uint32_t> bytes; // per row, estimated (when asked for, of every row)
    std::uint64_t read_bytes = 0;     // the estimate of the rows read
};

// The front columns the appender puts first keep their kinds whatever their cells.
std::vector<ParquetKind> resolve_kinds(const RowSource &table, const std::vector<std::uint16_t> &bits);

// The verdict on each column's text cells, or null when every text stays text.
const ColumnText *column_verdicts(const RowSource &table, bool keep_text);

// Reads the kinds of the table's cells, in every row or (step > 1) in every step-th row.
TableScan scan_table(const RowSource &table, int threads, bool with_bytes, const ColumnText *verdicts,
                     qsizetype step = 1);

PhysicalType physical_type(ParquetKind kind);

} // namespace sheetfold::parquet
