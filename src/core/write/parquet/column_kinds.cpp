/*
 * Chooses the Parquet type of each column from its cells. scan_table ORs the flags of a column's
 * cells into one word, resolve_kinds turns each word into a ParquetKind, and physical_type maps
 * that kind to the stored type. The verdicts go into the scan, because text that reads as a value
 * then sets that value's flags instead of SEEN_TEXT. Flags only accumulate, so a single cell can
 * change the kind of its whole column, and a scan with step above 1 misses what the skipped rows
 * hold.
 */
#include "core/write/parquet/column_kinds.h"

#include "core/parallel_run.h"

#include <QString>

#include <algorithm>
#include <numeric>

namespace sheetfold::parquet
{

namespace
{
// About how many bytes a cell takes in the file before compression.
std::uint32_t cell_estimate(const CellValue &v)
{
    switch (v.kind())
    {
    case CellValue::Kind::Missing:
        return 0;
    case CellValue::Kind::Text:
    case CellValue::Kind::Error:
        // The cap keeps the sum within 32 bits; a text_size of 10 gives 14.
        return 4 + static_cast<std::uint32_t>(std::min<qsizetype>(v.text_size(), 1 << 30));
    default:
        return 8;
    }
}

// A column with no flags, or with a mix other than integers and floats, becomes Text.
ParquetKind kind_from_bits(std::uint16_t bits)
{
    switch (bits & KIND_BITS)
    {
    case SEEN_INT:
        return ParquetKind::Int64;
    case SEEN_FLOAT:
    case SEEN_INT | SEEN_FLOAT:
        // 9007199254740993 sets BIG_INT, and beside a float it makes the column Text rather than
        // lose its last digit. Integers alone stay Int64 at any size.
        return (bits & BIG_INT) ? ParquetKind::Text : ParquetKind::Double;
    case SEEN_BOOL:
        return ParquetKind::Boolean;
    case SEEN_DATE_TIME:
        // Tested first, because such a value also sets NOT_MIDNIGHT and would lose its
        // microseconds as TimestampMillis.
        if (bits & DATE_TIME_SUB_MS)
            return ParquetKind::TimestampMicros;
        return (bits & NOT_MIDNIGHT) ? ParquetKind::TimestampMillis : ParquetKind::Date;
    case SEEN_TIME:
        return (bits & TIME_SUB_MS) ? ParquetKind::TimeMicros : ParquetKind::TimeMillis;
    case SEEN_DURATION:
        return (bits & DURATION_SUB_MS) ? ParquetKind::Text : ParquetKind::DurationMillis;
    default:
        return ParquetKind::Text;
    }
}
} // namespace

// The front columns the appender puts first keep their kinds whatever their cells.
std::vector<ParquetKind> resolve_kinds(const RowSource &table, const std::vector<std::uint16_t> &bits)
{
    std::vector<ParquetKind> kinds(bits.size());
    for (std::size_t c = 0; c < bits.size(); ++c)
    {
        kinds[c] = kind_from_bits(bits[c]);
        if (c >= 4)
            continue;
        // Row becomes Int64 when its flags are SEEN_INT or none, so a Row column without values
        // does not fall to Text. Any other flag leaves it the kind its bits gave.
        const QString name = table.column_name(static_cast<qsizetype>(c));
        if (name == QLatin1String("File") || name == QLatin1String("Sheet") || name == QLatin1String("Table"))
            kinds[c] = ParquetKind::Text;
        else if (name == QLatin1String("Row") && (bits[c] & KIND_BITS & ~SEEN_INT) == 0)
            kinds[c] = ParquetKind::Int64;
    }
    return kinds;
}

// The verdict on each column's text cells, or null when every text stays text.
const ColumnText *column_verdicts(const RowSource &table, bool keep_text)
{
    return keep_text ? nullptr : table.column_text();
}

// Reads the kinds of the table's cells, in every row or (step > 1) in every step-th row.
TableScan scan_table(const RowSource &table, int threads, bool with_bytes, const ColumnText *verdicts,
                     qsizetype step)
{
    const qsizetype rows = table.rows();
    const qsizetype cols = table.cols();
    TableScan scan;
    scan.bits.assign(static_cast<std::size_t>(cols), 0);
    if (with_bytes)
        scan.bytes.assign(static_cast<std::size_t>(rows), 0);
    // The result is already sized here, and the division by cols below needs cols above zero.
    if (rows == 0 || cols == 0)
        return scan;
    // Pieces of rows, each with its own column flags, merged at the end.
    const qsizetype pieces = std::clamp<qsizetype>(rows / 4096, 1, std::max<qsizetype>(1, (1 << 22) / cols));
    // Rounded up so that the pieces cover every row: 10001 rows in 2 pieces split into 5001 and
    // 5000.
    const qsizetype piece_rows = (rows + pieces - 1) / pieces;
    std::vector<std::uint16_t> piece_bits(static_cast<std::size_t>(pieces * cols), 0);
    std::vector<std::uint64_t> piece_bytes(static_cast<std::size_t>(pieces), 0);
    // Only the text cells of a column whose texts read as values need reading as those.
    std::vector<ColumnText> typing(static_cast<std::size_t>(cols), ColumnText::Keep);
    if (verdicts)
        std::copy(verdicts, verdicts + cols, typing.begin());
    run_in_order(pieces, threads, {}, [&](qsizetype p) {
        std::uint16_t *bits = piece_bits.data() + p * cols;
        const qsizetype to = std::min(rows, (p + 1) * piece_rows);
        std::vector<const CellValue *> row(static_cast<std::size_t>(cols));
        CellValue made;
        std::uint64_t read = 0;
        // The start is rounded up to a multiple of step, so the rows read do not depend on the
        // split: with step 3, a piece from row 5000 starts at 5001.
        for (qsizetype r = (p * piece_rows + step - 1) / step * step; r < to; r += step)
        {
            table.point_row(r, row.data(), made);
            std::uint64_t bytes = 0;
            for (qsizetype c = 0; c < cols; ++c)
            {
                const CellValue &cell = *row[static_cast<std::size_t>(c)];
                bits[c] |= read_bits(cell, typing[static_cast<std::size_t>(c)]);
                bytes += cell_estimate(cell);
            }
            read += bytes;
            if (with_bytes)
                scan.bytes[static_cast<std::size_t>(r)] =
                    static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, 0xFFFFFFFFu));
        }
        piece_bytes[static_cast<std::size_t>(p)] = read;
    });
    scan.read_bytes = std::accumulate(piece_bytes.begin(), piece_bytes.end(), std::uint64_t{0});
    for (qsizetype p = 0; p < pieces; ++p)
        for (qsizetype c = 0; c < cols; ++c)
            scan.bits[static_cast<std::size_t>(c)] |= piece_bits[static_cast<std::size_t>(p * cols + c)];
    return scan;
}

// A day's 86,400,000 milliseconds fit INT32, but its 86,400,000,000 microseconds need INT64.
PhysicalType physical_type(ParquetKind kind)
{
    switch (kind)
    {
    case ParquetKind::Int64:
    case ParquetKind::TimestampMillis:
    case ParquetKind::TimestampMicros:
    case ParquetKind::TimeMicros:
    case ParquetKind::DurationMillis:
        return INT64;
    case ParquetKind::Double:
        return DOUBLE;
    case ParquetKind::Boolean:
        return BOOLEAN;
    case ParquetKind::Date:
    case ParquetKind::TimeMillis:
        return INT32;
    case ParquetKind::Text:
        break;
    }
    return BYTE_ARRAY;
}

} // namespace sheetfold::parquet
