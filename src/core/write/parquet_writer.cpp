// The Parquet writer: one file of row groups, each holding one column chunk per column. A
// chunk is a series of data pages (format version 1), PLAIN encoded or, for texts with few
// distinct values, dictionary encoded, each page compressed with zstd; every chunk carries
// its statistics. The footer (schema, row groups, chunk metadata) is written in Thrift's
// compact protocol. Row groups are encoded one at a time, their columns on several threads,
// so memory stays at about one row group however large the table is.

#include "core/write/parquet_writer.h"

#include "core/engine/column_text.h"
#include "core/error_info.h"
#include "core/parallel_run.h"

#include <QHash>
#include <QSet>
#include <QThread>

#include <zstd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <queue>
#include <span>
#include <string>
#include <string_view>

namespace sheetfold
{

namespace
{
// ---------------------------------------------------------------------------------------
// Format constants

enum PhysicalType : std::int32_t
{
    BOOLEAN = 0,
    INT32 = 1,
    INT64 = 2,
    DOUBLE = 5,
    BYTE_ARRAY = 6,
};

enum ConvertedType : std::int32_t
{
    CONVERTED_UTF8 = 0,
    CONVERTED_DATE = 6,
    CONVERTED_TIME_MILLIS = 7,
    CONVERTED_TIME_MICROS = 8,
    CONVERTED_TIMESTAMP_MILLIS = 9,
    CONVERTED_TIMESTAMP_MICROS = 10,
};

enum Encoding : std::int32_t
{
    PLAIN = 0,
    RLE = 3,
    RLE_DICTIONARY = 8,
};

enum PageType : std::int32_t
{
    DATA_PAGE = 0,
    DICTIONARY_PAGE = 2,
};

constexpr std::int32_t CODEC_ZSTD = 6;
constexpr std::int32_t OPTIONAL_FIELD = 1;

// Rows of one data page at most (its value count is a 32-bit number; this keeps pages of
// nulls or of tiny dictionary indices to a sensible size).
constexpr qsizetype PAGE_ROWS_MAX = 1 << 20;
// Rows of one dictionary-indexed data page at most: its rows' indices are held until it is written.
constexpr qsizetype DICTIONARY_PAGE_ROWS = 1 << 17;
// The most neighbouring columns one encoding task takes.
constexpr qsizetype MAX_TASK_COLS = 4;
// Longest min/max statistic kept for a text column; longer ones are left out.
constexpr std::size_t TEXT_STATISTIC_MAX = 256;

[[noreturn]] void fail(ErrorKind kind, const QString &message)
{
    throw SheetfoldError(kind, message);
}

// ---------------------------------------------------------------------------------------
// Thrift compact protocol: just what the footer and the page headers use.

enum CompactType : std::uint8_t
{
    CT_TRUE = 1,
    CT_FALSE = 2,
    CT_BYTE = 3,
    CT_I16 = 4,
    CT_I32 = 5,
    CT_I64 = 6,
    CT_BINARY = 8,
    CT_LIST = 9,
    CT_STRUCT = 12,
};

class CompactWriter
{
  public:
    explicit CompactWriter(std::string &out) : out_(out) {}

    void i32(int id, std::int32_t v)
    {
        field(id, CT_I32);
        varint(zigzag(v));
    }
    void i16(int id, std::int16_t v)
    {
        field(id, CT_I16);
        varint(zigzag(v));
    }
    void i64(int id, std::int64_t v)
    {
        field(id, CT_I64);
        varint(zigzag(v));
    }
    void i8(int id, std::int8_t v)
    {
        field(id, CT_BYTE);
        out_.push_back(static_cast<char>(v));
    }
    void boolean(int id, bool v) { field(id, v ? CT_TRUE : CT_FALSE); }
    void binary(int id, std::string_view v)
    {
        field(id, CT_BINARY);
        element_binary(v);
    }
    // A struct-valued field; close it with end().
    void begin(int id)
    {
        field(id, CT_STRUCT);
        push();
    }
    // An empty struct-valued field (the marker structs of logical types).
    void empty(int id)
    {
        begin(id);
        end();
    }
    void end()
    {
        out_.push_back(0);
        last_ = stack_.back();
        stack_.pop_back();
    }
    void list(int id, CompactType element, std::size_t size)
    {
        field(id, CT_LIST);
        if (size < 15)
            out_.push_back(static_cast<char>((size << 4) | element));
        else
        {
            out_.push_back(static_cast<char>(0xF0 | element));
            varint(size);
        }
    }
    // List elements.
    void element_i32(std::int32_t v) { varint(zigzag(v)); }
    void element_binary(std::string_view v)
    {
        varint(v.size());
        out_.append(v);
    }
    void element_begin() { push(); }
    // The outermost struct is written without a field header.
    void top_begin() { push(); }

  private:
    static std::uint64_t zigzag(std::int64_t v)
    {
        return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
    }
    void varint(std::uint64_t v)
    {
        while (v >= 0x80)
        {
            out_.push_back(static_cast<char>((v & 0x7F) | 0x80));
            v >>= 7;
        }
        out_.push_back(static_cast<char>(v));
    }
    void field(int id, CompactType type)
    {
        const int delta = id - last_;
        if (delta > 0 && delta <= 15)
            out_.push_back(static_cast<char>((delta << 4) | type));
        else
        {
            out_.push_back(static_cast<char>(type));
            varint(zigzag(id));
        }
        last_ = id;
    }
    void push()
    {
        stack_.push_back(last_);
        last_ = 0;
    }

    std::string &out_;
    std::vector<int> stack_;
    int last_ = 0;
};

// ---------------------------------------------------------------------------------------
// Value encodings

void put_le32(std::string &out, std::uint32_t v)
{
    char b[4];
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<char>(v >> (8 * i));
    out.append(b, 4);
}

template <class T> std::string le_bytes(T v)
{
    std::string out(sizeof(T), '\0');
    std::memcpy(out.data(), &v, sizeof(T)); // the platforms we build for are little-endian
    return out;
}
static_assert(std::endian::native == std::endian::little, "values are written in the machine's byte order");

void put_uleb(std::string &out, std::uint64_t v)
{
    while (v >= 0x80)
    {
        out.push_back(static_cast<char>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

// `count` values of `width` bits each, least significant bit first, padded with zeros to a
// multiple of eight values.
template <class T> void put_bit_packed(std::string &out, const T *v, std::size_t count, int width)
{
    const std::size_t padded = (count + 7) / 8 * 8;
    const std::size_t at = out.size();
    out.resize(at + padded * static_cast<std::size_t>(width) / 8); // the padding's bits are zeros
    char *o = out.data() + at;
    std::uint64_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        acc |= static_cast<std::uint64_t>(v[i]) << bits;
        bits += width;
        while (bits >= 8)
        {
            *o++ = static_cast<char>(acc & 0xFF);
            acc >>= 8;
            bits -= 8;
        }
    }
    if (bits > 0)
        *o = static_cast<char>(acc & 0xFF);
}

// The run-length / bit-packed hybrid: runs of eight or more equal values as a repeated run,
// everything between them bit-packed in groups of eight.
template <class T> void put_hybrid(std::string &out, const T *v, std::size_t n, int width)
{
    const int value_bytes = (width + 7) / 8;
    auto literal = [&](std::size_t from, std::size_t count) {
        put_uleb(out, ((count + 7) / 8) << 1 | 1);
        put_bit_packed(out, v + from, count, width);
    };
    std::size_t literal_from = 0;
    std::size_t i = 0;
    while (i < n)
    {
        std::size_t j = i + 1;
        while (j < n && v[j] == v[i])
            ++j;
        if (j - i < 8)
        {
            i = j;
            continue;
        }
        // A bit-packed run ends on a group of eight: the repeated value fills the last group.
        if (i > literal_from)
        {
            const std::size_t pad = (8 - (i - literal_from) % 8) % 8;
            literal(literal_from, i - literal_from + pad);
            i += pad;
        }
        put_uleb(out, static_cast<std::uint64_t>(j - i) << 1);
        const auto value = static_cast<std::uint32_t>(v[i]);
        for (int b = 0; b < value_bytes; ++b)
            out.push_back(static_cast<char>(value >> (8 * b)));
        i = j;
        literal_from = j;
    }
    if (literal_from < n)
        literal(literal_from, n - literal_from);
}

int bit_width(std::uint64_t max_value)
{
    return std::max(1, static_cast<int>(std::bit_width(max_value)));
}

// ---------------------------------------------------------------------------------------
// Column kinds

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

// About how many bytes a cell takes in the file before compression.
std::uint32_t cell_estimate(const CellValue &v)
{
    switch (v.kind())
    {
    case CellValue::Kind::Missing:
        return 0;
    case CellValue::Kind::Text:
    case CellValue::Kind::Error:
        return 4 + static_cast<std::uint32_t>(std::min<qsizetype>(v.text_size(), 1 << 30));
    default:
        return 8;
    }
}

ParquetKind kind_from_bits(std::uint16_t bits)
{
    switch (bits & KIND_BITS)
    {
    case SEEN_INT:
        return ParquetKind::Int64;
    case SEEN_FLOAT:
    case SEEN_INT | SEEN_FLOAT:
        return (bits & BIG_INT) ? ParquetKind::Text : ParquetKind::Double;
    case SEEN_BOOL:
        return ParquetKind::Boolean;
    case SEEN_DATE_TIME:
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

// The front columns the appender puts first keep their kinds whatever their cells.
std::vector<ParquetKind> resolve_kinds(const RowSource &table, const std::vector<std::uint16_t> &bits)
{
    std::vector<ParquetKind> kinds(bits.size());
    for (std::size_t c = 0; c < bits.size(); ++c)
    {
        kinds[c] = kind_from_bits(bits[c]);
        if (c >= 4)
            continue;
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

// A cell as a typed column holds it: its texts as the values they read as, empty texts null.
CellValue typed_cell(const CellValue &v, ColumnText verdict)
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

// Reads the kinds of the table's cells, in every row or (step > 1) in every step-th row.
TableScan scan_table(const RowSource &table, int threads, bool with_bytes, const ColumnText *verdicts,
                     qsizetype step = 1)
{
    const qsizetype rows = table.rows();
    const qsizetype cols = table.cols();
    TableScan scan;
    scan.bits.assign(static_cast<std::size_t>(cols), 0);
    if (with_bytes)
        scan.bytes.assign(static_cast<std::size_t>(rows), 0);
    if (rows == 0 || cols == 0)
        return scan;
    // Pieces of rows, each with its own column flags, merged at the end.
    const qsizetype pieces = std::clamp<qsizetype>(rows / 4096, 1, std::max<qsizetype>(1, (1 << 22) / cols));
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

// ---------------------------------------------------------------------------------------
// Column chunks

struct ChunkResult
{
    std::string head;                    // the dictionary page, if any, written first
    std::string bytes;                   // the data pages, headers included
    std::int64_t dictionary_offset = -1; // within head + bytes
    std::int64_t data_offset = 0;        // within head + bytes
    std::int64_t uncompressed = 0;       // the pages' size before compression, headers included
    std::int64_t null_count = 0;
    std::int64_t nan_count = -1; // doubles only
    bool has_min_max = false;
    std::string min, max; // PLAIN encoded (texts without their length)
    std::uint16_t seen_bits = 0; // the cell_bits of every cell, when the encoder was asked to note them
};

struct ZstdContextFree
{
    void operator()(ZSTD_CCtx *c) const { ZSTD_freeCCtx(c); }
};

// Where a task compresses its pages: one task's columns take turns with it.
struct TaskScratch
{
    std::unique_ptr<ZSTD_CCtx, ZstdContextFree> zstd{ZSTD_createCCtx()};
    std::string body, compressed, header;
};

// The buffers one column chunk's encoding fills.
struct ColumnScratch
{
    std::vector<std::uint8_t> defined; // of the page being filled
    std::string values;
    // Dictionary encoding: the dictionary page, each row's entry and definition level.
    std::string dict;
    std::vector<std::uint32_t> indices;
    std::vector<std::uint8_t> levels;
    std::vector<std::uint8_t> bits; // booleans
};

// A buffer over 64 MB (left by one unusually long page) is let go rather than kept.
template <class Buffer> void trim(Buffer &b)
{
    if (b.capacity() * sizeof(typename Buffer::value_type) > (64u << 20))
        Buffer().swap(b);
}
void trim(TaskScratch &s)
{
    trim(s.body);
    trim(s.compressed);
    trim(s.header);
}
void trim(ColumnScratch &s)
{
    trim(s.defined);
    trim(s.values);
    trim(s.dict);
    trim(s.indices);
    trim(s.levels);
    trim(s.bits);
}

// Buffers handed from chunk to chunk, so that their memory is allocated (and first touched)
// once rather than once per chunk: one is taken for each chunk and given back after.
template <class T> class Pool
{
  public:
    T take()
    {
        std::lock_guard lock(mutex_);
        if (free_.empty())
            return T();
        T s = std::move(free_.back());
        free_.pop_back();
        return s;
    }
    void give(T s)
    {
        trim(s);
        std::lock_guard lock(mutex_);
        free_.push_back(std::move(s));
    }

  private:
    std::mutex mutex_;
    std::vector<T> free_;
};

// Encodes one column chunk from its cells, handed over row by row in order: a task encodes a
// few neighbouring columns together, so that the table is read along its rows.
class ChunkEncoder
{
  public:
    // The chunk's pages go to result.bytes, which may hold a buffer to reuse.
    ChunkEncoder(const RowSource &table, qsizetype col, qsizetype from, qsizetype to, ParquetKind kind,
                 const ParquetTuning &tuning, ChunkResult &result, TaskScratch &task, ColumnScratch &scratch,
                 ColumnText verdict = ColumnText::Keep)
        : table_(table), col_(col), from_(from), to_(to), kind_(kind), tuning_(tuning), r_(result),
          // A text column's cells stay as they are; a typed column's are converted as they are read.
          verdict_(kind == ParquetKind::Text ? ColumnText::Keep : verdict), column_verdict_(verdict), task_(task),
          s_(scratch),
          defined_(scratch.defined), values_(scratch.values), body_(task.body), compressed_(task.compressed),
          header_(task.header), out_(result.bytes), page_(scratch.values)
    {
        defined_.clear();
        values_.clear();
        out_.clear();
        s_.bits.clear();
        std::size_t width = 8;
        switch (kind_)
        {
        case ParquetKind::Date:
        case ParquetKind::TimeMillis:
            width = 4;
            break;
        case ParquetKind::Boolean:
            page_rows_ = std::clamp<qsizetype>(static_cast<qsizetype>(tuning_.page_bytes * 8), 1, PAGE_ROWS_MAX);
            break;
        case ParquetKind::Double:
            r_.nan_count = 0;
            break;
        case ParquetKind::Text:
            start_dictionary();
            break;
        default:
            break;
        }
        if (kind_ != ParquetKind::Boolean)
            page_rows_ = std::clamp<qsizetype>(static_cast<qsizetype>(tuning_.page_bytes / width), 1, PAGE_ROWS_MAX);
        // Room asked for up front is only address space until it is written, and spares the
        // copies of growing: the pages of about two bytes a row, a page's values.
        const auto rows = static_cast<std::size_t>(to_ - from_);
        out_.reserve(std::min<std::size_t>(rows * 2 + 4096, 256u << 20));
        if (kind_ != ParquetKind::Text)
        {
            defined_.reserve(static_cast<std::size_t>(std::min<qsizetype>(page_rows_, to_ - from_)));
            values_.reserve(std::min(rows, static_cast<std::size_t>(page_rows_)) * width);
        }
    }

    // Asks for what the cell of a row a little ahead will need.
    void prefetch_text(const CellValue &ahead) const
    {
#if defined(__GNUC__)
        if (kind_ == ParquetKind::Text)
            if (const TextBlock *b = ahead.block())
                __builtin_prefetch(b);
#else
        Q_UNUSED(ahead);
#endif
    }
    void prefetch_characters(const CellValue &ahead) const
    {
#if defined(__GNUC__)
        if (kind_ == ParquetKind::Text && mode_ != Mode::Dictionary)
            if (const TextBlock *b = ahead.block())
                __builtin_prefetch(b->text.constData());
#else
        Q_UNUSED(ahead);
#endif
    }

    // From here on, the cell_bits of every cell added go to the result's seen_bits (of the cell
    // as the column's verdict reads it), whatever the chunk's kind.
    void note_kinds() { note_kinds_ = true; }

    // The cell of row r, the next row of the chunk.
    void add(qsizetype r, const CellValue &raw)
    {
        if (kind_ == ParquetKind::Text)
        {
            if (note_kinds_)
                r_.seen_bits |= read_bits(raw, column_verdict_);
            if (mode_ == Mode::Dictionary)
            {
                if (!add_to_dictionary(raw))
                    give_up_dictionary(r);
            }
            else
                add_plain_text(r, raw);
            return;
        }
        const bool typing = typed_by(raw, verdict_);
        const CellValue typed = typing ? typed_cell(raw, verdict_) : CellValue();
        const CellValue &v = typing ? typed : raw;
        if (note_kinds_)
            r_.seen_bits |= cell_bits(v);
        if (v.is_missing())
        {
            defined_.push_back(0);
            ++r_.null_count;
        }
        else
        {
            defined_.push_back(1);
            add_value(v);
        }
        if (static_cast<qsizetype>(defined_.size()) >= page_rows_)
            close_page();
    }

    // After the last row: writes what is left and hands the chunk over.
    void finish()
    {
        if (kind_ == ParquetKind::Text)
            finish_texts();
        else
        {
            if (!defined_.empty())
                close_page();
            finish_bounds();
        }
    }

  private:
    enum class Mode
    {
        Dictionary,
        Plain,
    };

    // Times of day are written within the day, as their text form shows them.
    static std::int64_t time_of_day(const CellValue &v)
    {
        return ((v.usecs() % USECS_PER_DAY) + USECS_PER_DAY) % USECS_PER_DAY;
    }

    // The cell of any row of the chunk, read again from the source (valid until the next call).
    const CellValue &cell(qsizetype r)
    {
        again_.resize(static_cast<std::size_t>(table_.cols()));
        table_.point_row(r, again_.data(), again_made_);
        return *again_[static_cast<std::size_t>(col_)];
    }

    // Compresses `body` and appends it with its page header.
    void emit_page(PageType type, const std::string &body, qsizetype values, Encoding encoding)
    {
        ZSTD_CCtx *ctx = task_.zstd.get();
        if (!ctx)
            fail(ErrorKind::MemoryError, QStringLiteral("Cannot start the zstd compressor"));
        compressed_.resize(ZSTD_compressBound(body.size()));
        const std::size_t size =
            ZSTD_compressCCtx(ctx, compressed_.data(), compressed_.size(), body.data(), body.size(),
                              tuning_.compression_level);
        if (ZSTD_isError(size))
            fail(ErrorKind::ValueError,
                 QStringLiteral("Cannot compress a page: ") + QString::fromUtf8(ZSTD_getErrorName(size)));
        if (body.size() > 0x7FFFFFFFu || size > 0x7FFFFFFFu)
            fail(ErrorKind::ValueError, QStringLiteral("A Parquet page grew past 2 GB"));
        header_.clear();
        CompactWriter h(header_);
        h.top_begin();
        h.i32(1, type);
        h.i32(2, static_cast<std::int32_t>(body.size()));
        h.i32(3, static_cast<std::int32_t>(size));
        if (type == DICTIONARY_PAGE)
        {
            h.begin(7);
            h.i32(1, static_cast<std::int32_t>(values));
            h.i32(2, PLAIN);
            h.end();
            r_.dictionary_offset = 0;
        }
        else
        {
            h.begin(5);
            h.i32(1, static_cast<std::int32_t>(values));
            h.i32(2, encoding);
            h.i32(3, RLE);
            h.i32(4, RLE);
            h.end();
            if (!data_started_)
                r_.data_offset = static_cast<std::int64_t>(out_.size());
            data_started_ = true;
        }
        h.end();
        std::string &to = type == DICTIONARY_PAGE ? r_.head : out_;
        to.append(header_);
        to.append(compressed_.data(), size);
        r_.uncompressed += static_cast<std::int64_t>(header_.size() + body.size());
    }

    // A data page: the definition levels of its rows (with their length), then `values`.
    void emit_data_page(std::string_view values, Encoding encoding, const std::uint8_t *levels, std::size_t rows)
    {
        body_.clear();
        put_le32(body_, 0);
        put_hybrid(body_, levels, rows, 1);
        const auto levels_size = static_cast<std::uint32_t>(body_.size() - 4);
        std::memcpy(body_.data(), &levels_size, 4);
        body_.append(values);
        emit_page(DATA_PAGE, body_, static_cast<qsizetype>(rows), encoding);
    }
    // ...of the rows noted in `defined_`.
    void emit_data_page(std::string_view values, Encoding encoding)
    {
        emit_data_page(values, encoding, defined_.data(), defined_.size());
        defined_.clear();
    }

    // ---- integers, times, doubles and booleans

    template <class T> void put_fixed(T x)
    {
        values_.append(reinterpret_cast<const char *>(&x), sizeof(T));
        note_bound(static_cast<std::int64_t>(x));
    }
    void note_bound(std::int64_t x)
    {
        lo_ = any_ ? std::min(lo_, x) : x;
        hi_ = any_ ? std::max(hi_, x) : x;
        any_ = true;
    }

    void add_value(const CellValue &v)
    {
        switch (kind_)
        {
        case ParquetKind::Int64:
            put_fixed<std::int64_t>(v.int_value());
            break;
        case ParquetKind::Date:
            put_fixed<std::int32_t>(static_cast<std::int32_t>(v.usecs() / USECS_PER_DAY));
            break;
        case ParquetKind::TimestampMillis:
        case ParquetKind::DurationMillis:
            put_fixed<std::int64_t>(v.usecs() / 1000);
            break;
        case ParquetKind::TimestampMicros:
            put_fixed<std::int64_t>(v.usecs());
            break;
        case ParquetKind::TimeMillis:
            put_fixed<std::int32_t>(static_cast<std::int32_t>(time_of_day(v) / 1000));
            break;
        case ParquetKind::TimeMicros:
            put_fixed<std::int64_t>(time_of_day(v));
            break;
        case ParquetKind::Double: {
            const double x = v.kind() == CellValue::Kind::Int ? static_cast<double>(v.int_value()) : v.float_value();
            values_.append(reinterpret_cast<const char *>(&x), 8);
            if (std::isnan(x))
            {
                ++r_.nan_count;
                break;
            }
            dlo_ = any_ ? std::min(dlo_, x) : x;
            dhi_ = any_ ? std::max(dhi_, x) : x;
            any_ = true;
            break;
        }
        case ParquetKind::Boolean:
            s_.bits.push_back(v.bool_value() ? 1 : 0);
            (v.bool_value() ? seen_true_ : seen_false_) = true;
            break;
        case ParquetKind::Text:
            break;
        }
    }

    void close_page()
    {
        if (kind_ == ParquetKind::Boolean)
        {
            values_.clear();
            // PLAIN booleans are one bit each; the padding of the last byte is not a value.
            put_bit_packed(values_, s_.bits.data(), s_.bits.size(), 1);
            values_.resize((s_.bits.size() + 7) / 8);
            s_.bits.clear();
        }
        emit_data_page(values_, PLAIN);
        values_.clear();
    }

    void finish_bounds()
    {
        switch (kind_)
        {
        case ParquetKind::Double:
            if (any_)
            {
                // A zero bound is written as -0.0 below and +0.0 above, so either zero lies within.
                r_.has_min_max = true;
                r_.min = le_bytes(dlo_ == 0.0 ? -0.0 : dlo_);
                r_.max = le_bytes(dhi_ == 0.0 ? 0.0 : dhi_);
            }
            break;
        case ParquetKind::Boolean:
            if (seen_false_ || seen_true_)
            {
                r_.has_min_max = true;
                r_.min = std::string(1, seen_false_ ? '\0' : '\1');
                r_.max = std::string(1, seen_true_ ? '\1' : '\0');
            }
            break;
        case ParquetKind::Date:
        case ParquetKind::TimeMillis:
            if (any_)
            {
                r_.has_min_max = true;
                r_.min = le_bytes(static_cast<std::int32_t>(lo_));
                r_.max = le_bytes(static_cast<std::int32_t>(hi_));
            }
            break;
        case ParquetKind::Text:
            break;
        default:
            if (any_)
            {
                r_.has_min_max = true;
                r_.min = le_bytes(lo_);
                r_.max = le_bytes(hi_);
            }
            break;
        }
    }

    // ---- texts

    void too_long(qsizetype r, std::size_t bytes) const
    {
        fail(ErrorKind::ValueError,
             QStringLiteral("The text in row %1 of the column \"%2\" is %3 bytes long in UTF-8; a Parquet "
                            "page holds at most %4 bytes.")
                 .arg(r + 1)
                 .arg(table_.column_name(col_))
                 .arg(bytes)
                 .arg(tuning_.page_limit));
    }

    // Unsigned byte order, as the format orders texts; most pairs differ in their first byte.
    static bool text_less(std::string_view a, std::string_view b)
    {
        if (!a.empty() && !b.empty() && a.front() != b.front())
            return static_cast<unsigned char>(a.front()) < static_cast<unsigned char>(b.front());
        return a < b;
    }

    void note_text_bounds(std::string_view v)
    {
        if (!any_)
        {
            r_.min.assign(v);
            r_.max.assign(v);
            any_ = true;
            return;
        }
        if (text_less(v, r_.min))
            r_.min.assign(v);
        else if (text_less(r_.max, v))
            r_.max.assign(v);
    }

    void finish_text_bounds()
    {
        r_.has_min_max = any_ && r_.min.size() <= TEXT_STATISTIC_MAX && r_.max.size() <= TEXT_STATISTIC_MAX;
        if (!r_.has_min_max)
        {
            r_.min.clear();
            r_.max.clear();
        }
    }

    // A text chunk first tries to give its texts as indices into a dictionary of their
    // distinct values; it gives up, and starts over with the texts themselves, when they are
    // too many or too varied for one.
    struct Entry
    {
        std::uint64_t hash;
        std::size_t at; // of the text in the dictionary, after its length
        std::uint32_t size;
    };
    // The same text block in a row of cells (a shared string, a file name) is looked up once.
    struct Recent
    {
        const TextBlock *block = nullptr;
        std::uint32_t index = 0;
    };

    void start_dictionary()
    {
        mode_ = Mode::Dictionary;
        s_.dict.clear();
        s_.indices.clear();
        s_.levels.clear();
        s_.levels.reserve(static_cast<std::size_t>(std::min<qsizetype>(to_ - from_, DICTIONARY_PAGE_ROWS)));
        s_.indices.reserve(static_cast<std::size_t>(std::min<qsizetype>(to_ - from_, DICTIONARY_PAGE_ROWS)));
        slots_.assign(1024, 0);
        recent_.assign(256, Recent{});
    }

    std::uint32_t *find_slot(std::string_view text, std::uint64_t hash)
    {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t s = hash & mask;; s = (s + 1) & mask)
        {
            std::uint32_t &slot = slots_[s];
            if (slot == 0)
                return &slot;
            const Entry &e = entries_[slot - 1];
            if (e.hash == hash && std::string_view(s_.dict.data() + e.at, e.size) == text)
                return &slot;
        }
    }

    // The width of the indices into the dictionary so far.
    int index_width() const { return bit_width(std::max<std::size_t>(entries_.size(), 1) - 1); }

    // Notes one cell; false when the dictionary is given up. The data pages are written as
    // they fill, each with the index width it needs: the dictionary only grows.
    bool add_to_dictionary(const CellValue &v)
    {
        // The rows a page takes follow the index width, which changes seldom.
        if (const int width = index_width(); width != page_width_)
        {
            page_width_ = width;
            page_index_rows_ = static_cast<std::size_t>(std::clamp<qsizetype>(
                static_cast<qsizetype>(tuning_.page_bytes * 8 / static_cast<std::size_t>(width)), 1,
                DICTIONARY_PAGE_ROWS));
        }
        if (s_.levels.size() >= page_index_rows_)
            emit_dictionary_page();
        if (v.is_missing())
        {
            s_.levels.push_back(0);
            return true;
        }
        s_.levels.push_back(1);
        ++nonnull_;
        const TextBlock *block = v.block();
        Recent *seen = nullptr;
        if (block)
        {
            seen = &recent_[(reinterpret_cast<std::uintptr_t>(block) >> 4) & 255];
            if (seen->block == block)
            {
                s_.indices.push_back(seen->index);
                return true;
            }
        }
        OutputBuffer form(text_);
        put_text_form(form, v);
        const std::string_view text = form.view();
        const std::size_t size = text.size();
        const std::uint64_t hash = std::hash<std::string_view>{}(text);
        std::uint32_t *slot = find_slot(text, hash);
        std::uint32_t index = 0;
        if (*slot == 0)
        {
            std::string &dict = s_.dict;
            if (dict.size() + 4 + size > tuning_.dictionary_bytes)
                return false;
            put_le32(dict, static_cast<std::uint32_t>(size));
            entries_.push_back({hash, dict.size(), static_cast<std::uint32_t>(size)});
            dict.append(text);
            *slot = static_cast<std::uint32_t>(entries_.size());
            index = static_cast<std::uint32_t>(entries_.size() - 1);
            // Growing the table frees the slots: `slot` is not used after this.
            if (entries_.size() * 2 > slots_.size())
            {
                slots_.assign(slots_.size() * 2, 0);
                for (std::size_t e = 0; e < entries_.size(); ++e)
                    *find_slot(std::string_view(dict.data() + entries_[e].at, entries_[e].size), entries_[e].hash) =
                        static_cast<std::uint32_t>(e + 1);
            }
        }
        else
            index = *slot - 1;
        s_.indices.push_back(index);
        if (seen)
            *seen = {block, index};
        // Mostly distinct texts gain nothing from a dictionary: give up as soon as that shows.
        return !((nonnull_ == 1024 || nonnull_ % 8192 == 0) && entries_.size() * 2 > nonnull_);
    }

    // The data page of the rows noted in levels, their values the indices noted.
    void emit_dictionary_page()
    {
        const std::vector<std::uint8_t> &levels = s_.levels;
        const std::size_t rows = levels.size();
        const auto defined = static_cast<std::size_t>(std::count(levels.begin(), levels.end(), 1));
        r_.null_count += static_cast<std::int64_t>(rows - defined);
        const int width = index_width();
        values_.clear();
        values_.push_back(static_cast<char>(width));
        put_hybrid(values_, s_.indices.data(), defined, width);
        emit_data_page(values_, RLE_DICTIONARY, levels.data(), rows);
        s_.levels.clear();
        s_.indices.clear();
    }

    // Starts over without a dictionary, from the chunk's first row up to row `last`.
    void give_up_dictionary(qsizetype last)
    {
        mode_ = Mode::Plain;
        // The data pages written so far go.
        out_.clear();
        r_.uncompressed = 0;
        r_.null_count = 0;
        r_.data_offset = 0;
        data_started_ = false;
        std::vector<Entry>().swap(entries_);
        std::vector<std::uint32_t>().swap(slots_);
        std::vector<Recent>().swap(recent_);
        s_.dict.clear();
        s_.indices.clear();
        s_.levels.clear();
        r_.min.clear();
        r_.max.clear();
        any_ = false;
        for (qsizetype r = from_; r <= last; ++r)
            add_plain_text(r, cell(r));
    }

    void finish_texts()
    {
        if (mode_ == Mode::Dictionary)
        {
            if (nonnull_ > 0 && entries_.size() * 2 <= std::max<std::size_t>(nonnull_, 2))
            {
                finish_dictionary();
                return;
            }
            give_up_dictionary(to_ - 1);
        }
        if (!defined_.empty())
            emit_data_page(page_.view(), PLAIN);
        finish_text_bounds();
    }

    void finish_dictionary()
    {
        if (!s_.levels.empty())
            emit_dictionary_page();
        const std::string &dict = s_.dict;
        for (const Entry &e : entries_)
            note_text_bounds(std::string_view(dict.data() + e.at, e.size));
        finish_text_bounds();
        emit_page(DICTIONARY_PAGE, dict, static_cast<qsizetype>(entries_.size()), PLAIN);
        r_.data_offset = static_cast<std::int64_t>(r_.head.size());
    }

    void add_plain_text(qsizetype r, const CellValue &v)
    {
        // Bytes a page's definition levels can take at most, with their length.
        auto level_room = [](std::size_t rows) { return rows + 64; };
        if (v.is_missing())
        {
            defined_.push_back(0);
            ++r_.null_count;
        }
        else
        {
            const std::size_t at = page_.size();
            page_.done(page_.room(4) + 4);
            put_text_form(page_, v);
            const std::size_t size = page_.size() - at - 4;
            if (size + 4 + level_room(1) > tuning_.page_limit || size > 0x7FFFFFF0u)
                too_long(r, size);
            const auto size32 = static_cast<std::uint32_t>(size);
            std::memcpy(values_.data() + at, &size32, 4);
            // A page never passes the limit: the values before this one go first.
            if (page_.size() + level_room(defined_.size() + 1) > tuning_.page_limit)
            {
                std::string held(page_.view().substr(at));
                emit_data_page(page_.view().substr(0, at), PLAIN);
                page_.clear();
                page_.append(held);
            }
            defined_.push_back(1);
            note_text_bounds(page_.view().substr(page_.size() - size));
        }
        if (page_.size() >= tuning_.page_bytes || static_cast<qsizetype>(defined_.size()) >= PAGE_ROWS_MAX)
        {
            emit_data_page(page_.view(), PLAIN);
            page_.clear();
        }
    }

    const RowSource &table_;
    std::vector<const CellValue *> again_; // a row read again for cell()
    CellValue again_made_;
    const qsizetype col_;
    const qsizetype from_, to_;
    const ParquetKind kind_;
    const ParquetTuning &tuning_;
    ChunkResult &r_;
    const ColumnText verdict_;        // how a typed column's text cells read; Keep for the rest
    const ColumnText column_verdict_; // the column's verdict, whatever the chunk's kind
    bool note_kinds_ = false;         // see note_kinds()
    TaskScratch &task_;
    ColumnScratch &s_;
    bool data_started_ = false;
    std::vector<std::uint8_t> &defined_; // of the page being filled
    std::string &values_, &body_, &compressed_, &header_;
    std::string &out_; // the chunk's pages so far: result.bytes
    qsizetype page_rows_ = 1;

    // Bounds of the values seen.
    bool any_ = false;
    std::int64_t lo_ = 0, hi_ = 0;
    double dlo_ = 0, dhi_ = 0;
    bool seen_false_ = false, seen_true_ = false;

    // Texts.
    Mode mode_ = Mode::Plain;
    OutputBuffer page_; // over values_: the plain page being filled
    std::size_t nonnull_ = 0;
    std::vector<Entry> entries_;
    std::vector<std::uint32_t> slots_; // entry + 1, 0 for free
    std::vector<Recent> recent_;
    int page_width_ = 0;              // the index width page_index_rows_ was worked out for
    std::size_t page_index_rows_ = 1; // the rows of a dictionary-encoded data page
    std::string text_; // one cell's text form
};

// Hands the cells of rows [from, from + n) to the encoders of neighbouring columns, from column
// c0 on: they are pointed at from the row source first (into `cells`, room for n addresses an
// encoder; a cell made on the fly goes to `made`, room for n), then handed over row by row.
void encode_stretch(const RowSource &table, std::span<ChunkEncoder> encoders, qsizetype c0, qsizetype from,
                    qsizetype n, const CellValue **cells, CellValue *made)
{
    const std::size_t width = encoders.size();
    table.point_block(from, n, c0, c0 + static_cast<qsizetype>(width), cells, made);
    // The addresses of each column's cells in this stretch, from row `from` on.
    std::array<const CellValue *const *, MAX_TASK_COLS> column{};
    for (std::size_t i = 0; i < width; ++i)
        column[i] = cells + static_cast<qsizetype>(i) * n;
    // Rows are read in order; the cells of the rows a little ahead, then their text blocks and
    // characters, are asked for early, since they lie elsewhere in memory.
    constexpr qsizetype CELL_AHEAD = 32, BLOCK_AHEAD = 16, TEXT_AHEAD = 8;
    for (qsizetype k = 0; k < n; ++k)
    {
#if defined(__GNUC__)
        if (k + CELL_AHEAD < n)
            for (std::size_t i = 0; i < width; ++i)
                __builtin_prefetch(column[i][k + CELL_AHEAD]);
#endif
        if (k + BLOCK_AHEAD < n)
            for (std::size_t i = 0; i < width; ++i)
                encoders[i].prefetch_text(*column[i][k + BLOCK_AHEAD]);
        if (k + TEXT_AHEAD < n)
            for (std::size_t i = 0; i < width; ++i)
                encoders[i].prefetch_characters(*column[i][k + TEXT_AHEAD]);
        for (std::size_t i = 0; i < width; ++i)
            encoders[i].add(from + k, *column[i][k]);
    }
}

// ---------------------------------------------------------------------------------------
// The footer

struct ChunkMeta
{
    std::int64_t offset = 0; // of the chunk's first page in the file
    std::int64_t dictionary_offset = -1;
    std::int64_t data_offset = 0;
    std::int64_t compressed = 0;
    std::int64_t uncompressed = 0;
    std::int64_t null_count = 0;
    std::int64_t nan_count = -1;
    bool has_min_max = false;
    std::string min, max;
};

struct GroupMeta
{
    std::int64_t rows = 0;
    std::int64_t offset = 0;
    std::vector<ChunkMeta> chunks;
};

void write_schema_element(CompactWriter &w, const std::string &name, ParquetKind kind)
{
    w.element_begin();
    w.i32(1, physical_type(kind));
    w.i32(3, OPTIONAL_FIELD);
    w.binary(4, name);
    // The converted type (for older readers), then the logical type.
    auto time_unit = [&](int id, bool millis) {
        w.begin(id);
        w.boolean(1, false); // not adjusted to UTC: local times
        w.begin(2);
        w.empty(millis ? 1 : 2);
        w.end();
        w.end();
    };
    switch (kind)
    {
    case ParquetKind::Text:
        w.i32(6, CONVERTED_UTF8);
        w.begin(10);
        w.empty(1);
        w.end();
        break;
    case ParquetKind::Date:
        w.i32(6, CONVERTED_DATE);
        w.begin(10);
        w.empty(6);
        w.end();
        break;
    case ParquetKind::TimeMillis:
    case ParquetKind::TimeMicros:
        w.i32(6, kind == ParquetKind::TimeMillis ? CONVERTED_TIME_MILLIS : CONVERTED_TIME_MICROS);
        w.begin(10);
        time_unit(7, kind == ParquetKind::TimeMillis);
        w.end();
        break;
    case ParquetKind::TimestampMillis:
    case ParquetKind::TimestampMicros:
        w.i32(6, kind == ParquetKind::TimestampMillis ? CONVERTED_TIMESTAMP_MILLIS : CONVERTED_TIMESTAMP_MICROS);
        w.begin(10);
        time_unit(8, kind == ParquetKind::TimestampMillis);
        w.end();
        break;
    case ParquetKind::Int64:
    case ParquetKind::Double:
    case ParquetKind::Boolean:
    case ParquetKind::DurationMillis:
        break;
    }
    w.end();
}

std::string footer(const std::vector<std::string> &names, const std::vector<ParquetKind> &kinds,
                   const std::vector<GroupMeta> &groups, std::int64_t rows)
{
    std::string out;
    CompactWriter w(out);
    w.top_begin();
    w.i32(1, 2);
    w.list(2, CT_STRUCT, names.size() + 1);
    w.element_begin();
    w.binary(4, "schema");
    w.i32(5, static_cast<std::int32_t>(names.size()));
    w.end();
    for (std::size_t c = 0; c < names.size(); ++c)
        write_schema_element(w, names[c], kinds[c]);
    w.i64(3, rows);
    w.list(4, CT_STRUCT, groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g)
    {
        const GroupMeta &group = groups[g];
        std::int64_t compressed = 0;
        std::int64_t uncompressed = 0;
        w.element_begin();
        w.list(1, CT_STRUCT, group.chunks.size());
        for (std::size_t c = 0; c < group.chunks.size(); ++c)
        {
            const ChunkMeta &chunk = group.chunks[c];
            const bool dictionary = chunk.dictionary_offset >= 0;
            compressed += chunk.compressed;
            uncompressed += chunk.uncompressed;
            w.element_begin();
            w.i64(2, 0); // no metadata outside the footer
            w.begin(3);
            w.i32(1, physical_type(kinds[c]));
            w.list(2, CT_I32, dictionary ? 3 : 2);
            w.element_i32(PLAIN);
            w.element_i32(RLE);
            if (dictionary)
                w.element_i32(RLE_DICTIONARY);
            w.list(3, CT_BINARY, 1);
            w.element_binary(names[c]);
            w.i32(4, CODEC_ZSTD);
            w.i64(5, group.rows);
            w.i64(6, chunk.uncompressed);
            w.i64(7, chunk.compressed);
            w.i64(9, chunk.offset + chunk.data_offset);
            if (dictionary)
                w.i64(11, chunk.offset + chunk.dictionary_offset);
            w.begin(12);
            w.i64(3, chunk.null_count);
            if (chunk.has_min_max)
            {
                w.binary(5, chunk.max);
                w.binary(6, chunk.min);
            }
            if (chunk.nan_count >= 0)
                w.i64(9, chunk.nan_count);
            w.end();
            w.end(); // meta_data
            w.end(); // column chunk
        }
        w.i64(2, uncompressed);
        w.i64(3, group.rows);
        w.i64(5, group.offset);
        w.i64(6, compressed);
        if (g <= 32767)
            w.i16(7, static_cast<std::int16_t>(g));
        w.end();
    }
    w.binary(6, "Sheetfold");
    w.list(7, CT_STRUCT, names.size());
    for (std::size_t c = 0; c < names.size(); ++c)
    {
        w.element_begin();
        w.empty(1); // the order the column's type defines
        w.end();
    }
    w.end();
    return out;
}

// Field names must differ: a repeated name gets _1, _2, ... (the first free one).
std::vector<std::string> field_names(const RowSource &table)
{
    const qsizetype cols = table.cols();
    QStringList names;
    names.reserve(cols);
    for (qsizetype c = 0; c < cols; ++c)
        names.append(table.column_name(c));
    QSet<QString> taken(names.begin(), names.end());
    QHash<QString, int> seen;
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(cols));
    for (qsizetype c = 0; c < cols; ++c)
    {
        QString name = names.at(c);
        int &next = seen[name]; // the next suffix to try for this name
        if (next == 0)
            next = 1;
        else
        {
            QString candidate;
            do
                candidate = name + QLatin1Char('_') + QString::number(next++);
            while (taken.contains(candidate));
            taken.insert(candidate);
            name = candidate;
        }
        const QByteArray utf8 = name.toUtf8();
        out.emplace_back(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    }
    return out;
}
} // namespace

std::vector<ParquetKind> parquet_column_kinds(const DataTable &table)
{
    const TableRows rows(table);
    return resolve_kinds(rows, scan_table(rows, 0, false, column_verdicts(rows, false)).bits);
}

void write_parquet_tuned(const DataTable &table, const QString &path, const RowProgress &progress,
                         const ParquetTuning &tuning)
{
    write_parquet_tuned(TableRows(table), path, progress, tuning);
}

void write_parquet_tuned(const RowSource &table, const QString &path, const RowProgress &progress,
                         const ParquetTuning &tuning)
{
    const int threads = tuning.threads > 0 ? tuning.threads : std::max(1, QThread::idealThreadCount());
    const qsizetype rows = table.rows();
    const qsizetype cols = table.cols();
    const ColumnText *verdicts = column_verdicts(table, tuning.keep_text);
    // The column kinds come first, for the encoders. A large table is first read only in a
    // sample of its rows: when that says it fits one row group, the kinds are taken from the
    // sample, every cell's kind is noted as it is encoded, and a column the sample took for
    // another kind is encoded again at the end (a full read of the kinds costs about a sixth
    // of the write). Otherwise every row is read, and the row groups follow the rows' sizes.
    const qsizetype step =
        rows >= tuning.sample_rows ? std::max<qsizetype>(1, rows / std::max<qsizetype>(1, tuning.sample_size)) : 1;
    TableScan scan = scan_table(table, threads, step == 1, verdicts, step);
    const bool sampled = step > 1 && scan.read_bytes * static_cast<std::uint64_t>(step) <= tuning.row_group_bytes;
    if (step > 1 && !sampled)
        scan = scan_table(table, threads, true, verdicts);
    std::vector<ParquetKind> kinds = resolve_kinds(table, scan.bits);
    const std::vector<std::string> names = field_names(table);
    // Each task encodes one or a few neighbouring columns, reading their cells row by row;
    // there are several tasks a thread so that they share out evenly (one slow column must not
    // hold up the end), and those with texts (the slow ones) start first.
    const qsizetype task_cols = std::clamp<qsizetype>(cols / (static_cast<qsizetype>(threads) * 4), 1, MAX_TASK_COLS);
    std::vector<std::pair<qsizetype, qsizetype>> tasks;
    for (qsizetype c = 0; c < cols; c += task_cols)
        tasks.emplace_back(c, std::min(cols, c + task_cols));
    auto texts_in = [&](const std::pair<qsizetype, qsizetype> &task) {
        return std::count(kinds.begin() + task.first, kinds.begin() + task.second, ParquetKind::Text);
    };
    std::stable_sort(tasks.begin(), tasks.end(), [&](const auto &a, const auto &b) { return texts_in(a) > texts_in(b); });

    Pool<TaskScratch> task_pool;
    Pool<ColumnScratch> column_pool;
    Pool<std::string> chunk_pool;
    PendingFile pending(path);
    pending.write("PAR1", 4);
    std::int64_t offset = 4;
    std::vector<GroupMeta> groups;
    for (qsizetype first = 0; first < rows;)
    {
        // The row group: rows until their data passes the size (at least one row).
        qsizetype end = sampled ? rows : first;
        std::uint64_t bytes = 0;
        while (end < rows && (end == first || bytes < tuning.row_group_bytes))
            bytes += scan.bytes[static_cast<std::size_t>(end++)] + static_cast<std::uint64_t>(cols) / 8;

        std::vector<ChunkResult> chunks(static_cast<std::size_t>(cols));
        // Each task's encoders live for the whole row group and take its rows in order, a
        // stretch at a time: the cells of a stretch are pointed at from the row source (the
        // task's columns only), then handed over row by row.
        struct TaskState
        {
            TaskScratch task;
            std::vector<ColumnScratch> scratch;
            std::vector<ChunkEncoder> encoders;
            qsizetype next = 0; // the first row not yet encoded
        };
        std::vector<std::unique_ptr<TaskState>> states(tasks.size());
        run_in_order(static_cast<qsizetype>(tasks.size()), threads, {}, [&](qsizetype t) {
            const auto [c0, c1] = tasks[static_cast<std::size_t>(t)];
            auto state = std::make_unique<TaskState>();
            state->next = first;
            state->task = task_pool.take();
            state->scratch.reserve(static_cast<std::size_t>(c1 - c0));
            state->encoders.reserve(static_cast<std::size_t>(c1 - c0));
            for (qsizetype c = c0; c < c1; ++c)
            {
                state->scratch.push_back(column_pool.take());
                ChunkResult &chunk = chunks[static_cast<std::size_t>(c)];
                chunk.bytes = chunk_pool.take();
                state->encoders.emplace_back(table, c, first, end, kinds[static_cast<std::size_t>(c)], tuning, chunk,
                                             state->task, state->scratch.back(),
                                             verdicts ? verdicts[c] : ColumnText::Keep);
                if (sampled)
                    state->encoders.back().note_kinds();
            }
            states[static_cast<std::size_t>(t)] = std::move(state);
        });
        // The threads take the waiting tasks a stretch at a time: each task once, in the order
        // of the tasks (texts first), then the one with the most time left by its last
        // stretch, so that they finish together; no thread waits for another between stretches.
        std::mutex waiting_mutex;
        using Waiting = std::pair<double, qsizetype>; // the time left, and the task's place (negated)
        std::priority_queue<Waiting> waiting;
        for (std::size_t t = 0; t < tasks.size(); ++t)
            waiting.emplace(std::numeric_limits<double>::infinity(), -static_cast<qsizetype>(t));
        std::atomic<bool> failed{false};
        const qsizetype stretch = std::max<qsizetype>(1, tuning.stretch_rows);
        run_in_order(threads, threads, {}, [&](qsizetype) {
            std::vector<const CellValue *> block(static_cast<std::size_t>(stretch * MAX_TASK_COLS));
            std::vector<CellValue> made(static_cast<std::size_t>(stretch));
            while (true)
            {
                std::size_t t = 0;
                {
                    std::lock_guard lock(waiting_mutex);
                    if (waiting.empty() || failed)
                        return;
                    t = static_cast<std::size_t>(-waiting.top().second);
                    waiting.pop();
                }
                TaskState &state = *states[t];
                const auto started = std::chrono::steady_clock::now();
                const qsizetype from = state.next;
                const qsizetype to = std::min(end, from + stretch);
                const qsizetype n = to - from;
                try
                {
                    encode_stretch(table, state.encoders, tasks[t].first, from, n, block.data(), made.data());
                }
                catch (...)
                {
                    failed = true;
                    throw;
                }
                const auto took = std::chrono::steady_clock::now() - started;
                state.next = to;
                if (to < end)
                {
                    const double left = static_cast<double>(took.count()) * static_cast<double>(end - to) /
                                        static_cast<double>(n);
                    std::lock_guard lock(waiting_mutex);
                    waiting.emplace(left, -static_cast<qsizetype>(t));
                }
            }
        });
        run_in_order(static_cast<qsizetype>(tasks.size()), threads, {}, [&](qsizetype t) {
            std::unique_ptr<TaskState> state = std::move(states[static_cast<std::size_t>(t)]);
            for (std::size_t i = 0; i < state->encoders.size(); ++i)
            {
                state->encoders[i].finish();
                column_pool.give(std::move(state->scratch[i]));
            }
            state->encoders.clear();
            task_pool.give(std::move(state->task));
        });
        if (sampled)
        {
            // The kinds of every cell are known now; the columns whose kind the sample missed
            // are encoded again, each on its own, reading their rows once more.
            std::vector<std::uint16_t> seen = scan.bits;
            for (qsizetype c = 0; c < cols; ++c)
                seen[static_cast<std::size_t>(c)] |= chunks[static_cast<std::size_t>(c)].seen_bits;
            const std::vector<ParquetKind> found = resolve_kinds(table, seen);
            std::vector<qsizetype> again;
            for (qsizetype c = 0; c < cols; ++c)
                if (found[static_cast<std::size_t>(c)] != kinds[static_cast<std::size_t>(c)])
                    again.push_back(c);
            kinds = found;
            run_in_order(static_cast<qsizetype>(again.size()), threads, {}, [&](qsizetype i) {
                const qsizetype c = again[static_cast<std::size_t>(i)];
                ChunkResult &chunk = chunks[static_cast<std::size_t>(c)];
                std::string bytes_room = std::move(chunk.bytes);
                chunk = ChunkResult();
                chunk.bytes = std::move(bytes_room);
                TaskScratch task = task_pool.take();
                ColumnScratch scratch = column_pool.take();
                {
                    ChunkEncoder encoder(table, c, first, end, kinds[static_cast<std::size_t>(c)], tuning, chunk, task,
                                         scratch, verdicts ? verdicts[c] : ColumnText::Keep);
                    std::vector<const CellValue *> cells(static_cast<std::size_t>(stretch));
                    std::vector<CellValue> made(static_cast<std::size_t>(stretch));
                    for (qsizetype from = first; from < end; from += stretch)
                        encode_stretch(table, {&encoder, 1}, c, from, std::min(stretch, end - from), cells.data(),
                                       made.data());
                    encoder.finish();
                }
                column_pool.give(std::move(scratch));
                task_pool.give(std::move(task));
            });
        }
        GroupMeta group;
        group.rows = end - first;
        group.offset = offset;
        group.chunks.resize(static_cast<std::size_t>(cols));
        for (qsizetype c = 0; c < cols; ++c)
        {
            ChunkResult &chunk = chunks[static_cast<std::size_t>(c)];
            ChunkMeta &meta = group.chunks[static_cast<std::size_t>(c)];
            meta.offset = offset;
            meta.dictionary_offset = chunk.dictionary_offset;
            meta.data_offset = chunk.data_offset;
            meta.compressed = static_cast<std::int64_t>(chunk.head.size() + chunk.bytes.size());
            meta.uncompressed = chunk.uncompressed;
            meta.null_count = chunk.null_count;
            meta.nan_count = chunk.nan_count;
            meta.has_min_max = chunk.has_min_max;
            meta.min = std::move(chunk.min);
            meta.max = std::move(chunk.max);
            pending.write(chunk.head.data(), chunk.head.size());
            pending.write(chunk.bytes.data(), chunk.bytes.size());
            offset += meta.compressed;
            chunk_pool.give(std::move(chunk.bytes));
        }
        groups.push_back(std::move(group));
        first = end;
        if (progress)
            progress(first, rows);
    }
    scan = {};

    const std::string meta = footer(names, kinds, groups, rows);
    pending.write(meta.data(), meta.size());
    std::string tail;
    put_le32(tail, static_cast<std::uint32_t>(meta.size()));
    tail.append("PAR1");
    pending.write(tail.data(), tail.size());
    pending.commit();
    if (progress)
        progress(rows, rows);
}

void write_parquet(const DataTable &table, const QString &path, const RowProgress &progress, bool keep_text)
{
    write_parquet(TableRows(table), path, progress, keep_text);
}

void write_parquet(const RowSource &rows, const QString &path, const RowProgress &progress, bool keep_text)
{
    ParquetTuning tuning;
    tuning.keep_text = keep_text;
    write_parquet_tuned(rows, path, progress, tuning);
}

} // namespace sheetfold
