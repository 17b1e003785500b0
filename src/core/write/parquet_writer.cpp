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
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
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
    std::uint64_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < padded; ++i)
    {
        acc |= static_cast<std::uint64_t>(i < count ? v[i] : 0) << bits;
        bits += width;
        while (bits >= 8)
        {
            out.push_back(static_cast<char>(acc & 0xFF));
            acc >>= 8;
            bits -= 8;
        }
    }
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

std::uint16_t cell_bits(const CellValue &v)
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
        return 4 + static_cast<std::uint32_t>(std::min<qsizetype>(v.text_value().size(), 1 << 30));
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
std::vector<ParquetKind> resolve_kinds(const DataTable &table, const std::vector<std::uint16_t> &bits)
{
    std::vector<ParquetKind> kinds(bits.size());
    for (std::size_t c = 0; c < bits.size(); ++c)
    {
        kinds[c] = kind_from_bits(bits[c]);
        if (c >= 4)
            continue;
        const QString name = table.col_labels().text(static_cast<qsizetype>(c));
        if (name == QLatin1String("File") || name == QLatin1String("Sheet") || name == QLatin1String("Table"))
            kinds[c] = ParquetKind::Text;
        else if (name == QLatin1String("Row") && (bits[c] & KIND_BITS & ~SEEN_INT) == 0)
            kinds[c] = ParquetKind::Int64;
    }
    return kinds;
}

// The verdict on each column's text cells, or null when every text stays text.
const ColumnText *column_verdicts(const DataTable &table, bool keep_text)
{
    const auto &v = table.column_text();
    return !keep_text && static_cast<qsizetype>(v.size()) == table.cols() ? v.data() : nullptr;
}

// A cell as a typed column holds it: its texts as the values they read as, empty texts null.
CellValue typed_cell(const CellValue &v, ColumnText verdict)
{
    if (v.kind() == CellValue::Kind::Empty)
        return CellValue::missing();
    return typed_text_cell(v, verdict);
}

struct TableScan
{
    std::vector<std::uint16_t> bits;  // per column
    std::vector<std::uint32_t> bytes; // per row, estimated
};

TableScan scan_table(const DataTable &table, int threads, bool with_bytes, const ColumnText *verdicts)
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
    run_in_order(pieces, threads, {}, [&](qsizetype p) {
        std::uint16_t *bits = piece_bits.data() + p * cols;
        const qsizetype to = std::min(rows, (p + 1) * piece_rows);
        for (qsizetype r = p * piece_rows; r < to; ++r)
        {
            const CellValue *row = table.row_data(r);
            std::uint64_t bytes = 0;
            for (qsizetype c = 0; c < cols; ++c)
            {
                if (verdicts && verdicts[c] != ColumnText::Keep)
                    bits[c] |= cell_bits(typed_cell(row[c], verdicts[c]));
                else
                    bits[c] |= cell_bits(row[c]);
                if (with_bytes)
                    bytes += cell_estimate(row[c]);
            }
            if (with_bytes)
                scan.bytes[static_cast<std::size_t>(r)] =
                    static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, 0xFFFFFFFFu));
        }
    });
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
    std::string bytes;                   // the pages, headers included
    std::int64_t dictionary_offset = -1; // within `bytes`
    std::int64_t data_offset = 0;        // within `bytes`
    std::int64_t uncompressed = 0;       // the pages' size before compression, headers included
    std::int64_t null_count = 0;
    std::int64_t nan_count = -1; // doubles only
    bool has_min_max = false;
    std::string min, max; // PLAIN encoded (texts without their length)
};

struct ZstdContextFree
{
    void operator()(ZSTD_CCtx *c) const { ZSTD_freeCCtx(c); }
};

// The buffers one column chunk's encoding works in, handed from chunk to chunk so that their
// memory is allocated (and first touched) once per thread rather than once per chunk.
struct EncoderScratch
{
    std::unique_ptr<ZSTD_CCtx, ZstdContextFree> zstd{ZSTD_createCCtx()};
    std::vector<std::uint8_t> defined; // of the page being filled
    std::string values, body, compressed, header;
    std::string chunk; // the chunk's pages, copied out once it is whole
    // Dictionary encoding: the dictionary page, each row's entry and definition level.
    std::string dict;
    std::vector<std::uint32_t> indices;
    std::vector<std::uint8_t> levels;
    std::vector<std::uint8_t> bits; // booleans

    // Lets go of what one unusually long page left behind.
    void trim()
    {
        constexpr std::size_t KEEP = 64u << 20;
        for (std::string *b : {&values, &body, &compressed, &header, &chunk, &dict})
            if (b->capacity() > KEEP)
                std::string().swap(*b);
        if (indices.capacity() * sizeof(std::uint32_t) > KEEP)
            std::vector<std::uint32_t>().swap(indices);
        for (std::vector<std::uint8_t> *b : {&defined, &levels, &bits})
            if (b->capacity() > KEEP)
                std::vector<std::uint8_t>().swap(*b);
    }
};

// Scratch buffers for the threads encoding chunks: one is taken for each chunk and given back.
class ScratchPool
{
  public:
    std::unique_ptr<EncoderScratch> take()
    {
        {
            std::lock_guard lock(mutex_);
            if (!free_.empty())
            {
                std::unique_ptr<EncoderScratch> s = std::move(free_.back());
                free_.pop_back();
                return s;
            }
        }
        auto s = std::make_unique<EncoderScratch>();
        if (!s->zstd)
            fail(ErrorKind::MemoryError, QStringLiteral("Cannot start the zstd compressor"));
        return s;
    }
    void give(std::unique_ptr<EncoderScratch> s)
    {
        s->trim();
        std::lock_guard lock(mutex_);
        free_.push_back(std::move(s));
    }

  private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<EncoderScratch>> free_;
};

class ChunkEncoder
{
  public:
    ChunkEncoder(const DataTable &table, qsizetype col, qsizetype from, qsizetype to, ParquetKind kind,
                 const ParquetTuning &tuning, ChunkResult &result, EncoderScratch &scratch,
                 ColumnText verdict = ColumnText::Keep)
        : table_(table), col_(col), from_(from), to_(to), kind_(kind), tuning_(tuning), r_(result),
          // A text column's cells stay as they are; a typed column's are converted as they are read.
          verdict_(kind == ParquetKind::Text ? ColumnText::Keep : verdict), s_(scratch), defined_(scratch.defined),
          values_(scratch.values), body_(scratch.body), compressed_(scratch.compressed), header_(scratch.header),
          out_(scratch.chunk)
    {
        defined_.clear();
        out_.clear();
    }

    void encode()
    {
        switch (kind_)
        {
        case ParquetKind::Int64:
            fixed<std::int64_t>([](const CellValue &v) { return v.int_value(); });
            break;
        case ParquetKind::Double:
            doubles();
            break;
        case ParquetKind::Boolean:
            booleans();
            break;
        case ParquetKind::Date:
            fixed<std::int32_t>([](const CellValue &v) { return static_cast<std::int32_t>(v.usecs() / USECS_PER_DAY); });
            break;
        case ParquetKind::TimestampMillis:
            fixed<std::int64_t>([](const CellValue &v) { return v.usecs() / 1000; });
            break;
        case ParquetKind::TimestampMicros:
            fixed<std::int64_t>([](const CellValue &v) { return v.usecs(); });
            break;
        case ParquetKind::TimeMillis:
            fixed<std::int32_t>([](const CellValue &v) { return static_cast<std::int32_t>(time_of_day(v) / 1000); });
            break;
        case ParquetKind::TimeMicros:
            fixed<std::int64_t>([](const CellValue &v) { return time_of_day(v); });
            break;
        case ParquetKind::DurationMillis:
            fixed<std::int64_t>([](const CellValue &v) { return v.usecs() / 1000; });
            break;
        case ParquetKind::Text:
            texts();
            break;
        }
        r_.bytes.assign(out_);
    }

  private:
    // Times of day are written within the day, as their text form shows them.
    static std::int64_t time_of_day(const CellValue &v)
    {
        return ((v.usecs() % USECS_PER_DAY) + USECS_PER_DAY) % USECS_PER_DAY;
    }

    const CellValue &cell(qsizetype r) const { return table_.row_data(r)[col_]; }

    // Asks for the cell a few rows on: a column is read across rows, a long stride apart. For
    // texts, also for the text block of a nearer cell and for the characters of a nearer one.
    void prefetch(qsizetype r) const
    {
#if defined(__GNUC__)
        constexpr qsizetype CELL_AHEAD = 32, BLOCK_AHEAD = 16, TEXT_AHEAD = 8;
        if (r + CELL_AHEAD < to_)
            __builtin_prefetch(&cell(r + CELL_AHEAD));
        if (kind_ != ParquetKind::Text)
            return;
        if (r + BLOCK_AHEAD < to_)
            if (const TextBlock *b = cell(r + BLOCK_AHEAD).block())
                __builtin_prefetch(b);
        if (r + TEXT_AHEAD < to_)
            if (const TextBlock *b = cell(r + TEXT_AHEAD).block())
                __builtin_prefetch(b->text.constData());
#else
        Q_UNUSED(r);
#endif
    }

    // Compresses `body` and appends it with its page header.
    void emit_page(PageType type, const std::string &body, qsizetype values, Encoding encoding)
    {
        ZSTD_CCtx *ctx = s_.zstd.get();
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
            r_.dictionary_offset = static_cast<std::int64_t>(out_.size());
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
        out_.append(header_);
        out_.append(compressed_.data(), size);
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

    // Walks the chunk's rows a page at a time: a null is only marked in the definition levels,
    // every other cell goes to `value`, and `close_page` writes each page once its rows are seen.
    template <class Value, class ClosePage> void pages(qsizetype page_rows, Value value, ClosePage close_page)
    {
        for (qsizetype start = from_; start < to_; start += page_rows)
        {
            const qsizetype end = std::min(to_, start + page_rows);
            for (qsizetype r = start; r < end; ++r)
            {
                prefetch(r);
                const CellValue &raw = cell(r);
                const CellValue typed = verdict_ == ColumnText::Keep ? CellValue() : typed_cell(raw, verdict_);
                const CellValue &v = verdict_ == ColumnText::Keep ? raw : typed;
                if (v.is_missing())
                {
                    defined_.push_back(0);
                    ++r_.null_count;
                    continue;
                }
                defined_.push_back(1);
                value(v);
            }
            close_page();
        }
    }

    template <class T, class Get> void fixed(Get get)
    {
        bool any = false;
        T lo{}, hi{};
        const qsizetype page_rows =
            std::clamp<qsizetype>(static_cast<qsizetype>(tuning_.page_bytes / sizeof(T)), 1, PAGE_ROWS_MAX);
        values_.clear();
        values_.reserve(static_cast<std::size_t>(std::min(page_rows, to_ - from_)) * sizeof(T));
        pages(
            page_rows,
            [&](const CellValue &v) {
                const T x = get(v);
                values_.append(reinterpret_cast<const char *>(&x), sizeof(T));
                lo = any ? std::min(lo, x) : x;
                hi = any ? std::max(hi, x) : x;
                any = true;
            },
            [&] {
                emit_data_page(values_, PLAIN);
                values_.clear();
            });
        if (any)
        {
            r_.has_min_max = true;
            r_.min = le_bytes(lo);
            r_.max = le_bytes(hi);
        }
    }

    void doubles()
    {
        bool any = false;
        double lo = 0, hi = 0;
        r_.nan_count = 0;
        const qsizetype page_rows =
            std::clamp<qsizetype>(static_cast<qsizetype>(tuning_.page_bytes / 8), 1, PAGE_ROWS_MAX);
        values_.clear();
        pages(
            page_rows,
            [&](const CellValue &v) {
                const double x = v.kind() == CellValue::Kind::Int ? static_cast<double>(v.int_value()) : v.float_value();
                values_.append(reinterpret_cast<const char *>(&x), 8);
                if (std::isnan(x))
                {
                    ++r_.nan_count;
                    return;
                }
                lo = any ? std::min(lo, x) : x;
                hi = any ? std::max(hi, x) : x;
                any = true;
            },
            [&] {
                emit_data_page(values_, PLAIN);
                values_.clear();
            });
        if (any)
        {
            // A zero bound is written as -0.0 below and +0.0 above, so either zero lies within.
            r_.has_min_max = true;
            r_.min = le_bytes(lo == 0.0 ? -0.0 : lo);
            r_.max = le_bytes(hi == 0.0 ? 0.0 : hi);
        }
    }

    void booleans()
    {
        bool seen_false = false;
        bool seen_true = false;
        std::vector<std::uint8_t> &bits = s_.bits;
        bits.clear();
        const qsizetype page_rows =
            std::clamp<qsizetype>(static_cast<qsizetype>(tuning_.page_bytes * 8), 1, PAGE_ROWS_MAX);
        pages(
            page_rows,
            [&](const CellValue &v) {
                bits.push_back(v.bool_value() ? 1 : 0);
                (v.bool_value() ? seen_true : seen_false) = true;
            },
            [&] {
                values_.clear();
                // PLAIN booleans are one bit each; the padding of the last byte is not a value.
                put_bit_packed(values_, bits.data(), bits.size(), 1);
                values_.resize((bits.size() + 7) / 8);
                emit_data_page(values_, PLAIN);
                bits.clear();
            });
        if (seen_false || seen_true)
        {
            r_.has_min_max = true;
            r_.min = std::string(1, seen_false ? '\0' : '\1');
            r_.max = std::string(1, seen_true ? '\1' : '\0');
        }
    }

    void too_long(qsizetype r, std::size_t bytes) const
    {
        fail(ErrorKind::ValueError,
             QStringLiteral("The text in row %1 of the column \"%2\" is %3 bytes long in UTF-8; a Parquet "
                            "page holds at most %4 bytes.")
                 .arg(r + 1)
                 .arg(table_.col_labels().text(col_))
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

    void note_text_bounds(std::string_view v, bool &any)
    {
        if (!any)
        {
            r_.min.assign(v);
            r_.max.assign(v);
            any = true;
            return;
        }
        if (text_less(v, r_.min))
            r_.min.assign(v);
        else if (text_less(r_.max, v))
            r_.max.assign(v);
    }

    void finish_text_bounds(bool any)
    {
        r_.has_min_max = any && r_.min.size() <= TEXT_STATISTIC_MAX && r_.max.size() <= TEXT_STATISTIC_MAX;
        if (!r_.has_min_max)
        {
            r_.min.clear();
            r_.max.clear();
        }
    }

    // Tries to give the chunk's texts as indices into a dictionary of their distinct values,
    // noting each row's definition level in `levels`. Gives false, having read the rows up to
    // where it gave up, when the texts are too many or too varied for one.
    bool build_dictionary(std::string &dict, std::vector<std::uint32_t> &indices, std::vector<std::uint8_t> &levels,
                          std::uint32_t &entries)
    {
        struct Entry
        {
            std::uint64_t hash;
            std::size_t at; // of the text in `dict`, after its length
            std::uint32_t size;
        };
        std::vector<Entry> list;
        std::vector<std::uint32_t> slots(1024, 0); // entry + 1, 0 for free
        auto find = [&](std::string_view text, std::uint64_t hash) -> std::uint32_t * {
            const std::size_t mask = slots.size() - 1;
            for (std::size_t s = hash & mask;; s = (s + 1) & mask)
            {
                std::uint32_t &slot = slots[s];
                if (slot == 0)
                    return &slot;
                const Entry &e = list[slot - 1];
                if (e.hash == hash && std::string_view(dict.data() + e.at, e.size) == text)
                    return &slot;
            }
        };
        // The same text block in a row of cells (a shared string, a file name) is looked up once.
        struct Recent
        {
            const TextBlock *block = nullptr;
            std::uint32_t index = 0;
        };
        std::vector<Recent> recent(256);
        std::string scratch;
        std::size_t nonnull = 0;
        levels.reserve(static_cast<std::size_t>(to_ - from_));
        for (qsizetype r = from_; r < to_; ++r)
        {
            prefetch(r);
            const CellValue &v = cell(r);
            if (v.is_missing())
            {
                levels.push_back(0);
                continue;
            }
            levels.push_back(1);
            ++nonnull;
            const TextBlock *block = v.block();
            Recent *seen = nullptr;
            if (block)
            {
                seen = &recent[(reinterpret_cast<std::uintptr_t>(block) >> 4) & 255];
                if (seen->block == block)
                {
                    indices.push_back(seen->index);
                    continue;
                }
            }
            OutputBuffer form(scratch);
            put_text_form(form, v);
            const std::string_view text = form.view();
            const std::size_t size = text.size();
            const std::uint64_t hash = std::hash<std::string_view>{}(text);
            std::uint32_t *slot = find(text, hash);
            std::uint32_t index = 0;
            if (*slot == 0)
            {
                if (dict.size() + 4 + size > tuning_.dictionary_bytes)
                    return false;
                put_le32(dict, static_cast<std::uint32_t>(size));
                list.push_back({hash, dict.size(), static_cast<std::uint32_t>(size)});
                dict.append(text);
                *slot = static_cast<std::uint32_t>(list.size());
                index = static_cast<std::uint32_t>(list.size() - 1);
                // Growing the table frees the slots: `slot` is not used after this.
                if (list.size() * 2 > slots.size())
                {
                    slots.assign(slots.size() * 2, 0);
                    for (std::size_t e = 0; e < list.size(); ++e)
                        *find(std::string_view(dict.data() + list[e].at, list[e].size), list[e].hash) =
                            static_cast<std::uint32_t>(e + 1);
                }
            }
            else
                index = *slot - 1;
            indices.push_back(index);
            if (seen)
                *seen = {block, index};
            // Mostly distinct texts gain nothing from a dictionary: give up as soon as that shows.
            if ((nonnull == 1024 || nonnull % 8192 == 0) && list.size() * 2 > nonnull)
                return false;
        }
        if (nonnull == 0 || list.size() * 2 > std::max<std::size_t>(nonnull, 2))
            return false;
        entries = static_cast<std::uint32_t>(list.size());
        bool any = false;
        for (const Entry &e : list)
            note_text_bounds(std::string_view(dict.data() + e.at, e.size), any);
        finish_text_bounds(any);
        return true;
    }

    void texts()
    {
        std::string &dict = s_.dict;
        std::vector<std::uint32_t> &indices = s_.indices;
        std::vector<std::uint8_t> &levels = s_.levels;
        dict.clear();
        indices.clear();
        levels.clear();
        std::uint32_t entries = 0;
        if (build_dictionary(dict, indices, levels, entries))
        {
            dictionary_texts(dict, indices, levels, entries);
            return;
        }
        r_.min.clear();
        r_.max.clear();
        plain_texts();
    }

    void dictionary_texts(const std::string &dict, const std::vector<std::uint32_t> &indices,
                          const std::vector<std::uint8_t> &levels, std::uint32_t entries)
    {
        emit_page(DICTIONARY_PAGE, dict, entries, PLAIN);
        const int width = bit_width(entries - 1);
        const auto page_rows = static_cast<std::size_t>(
            std::clamp<qsizetype>(static_cast<qsizetype>(tuning_.page_bytes * 8 / static_cast<std::size_t>(width)),
                                  1, PAGE_ROWS_MAX));
        std::size_t next = 0; // of `indices`
        for (std::size_t start = 0; start < levels.size(); start += page_rows)
        {
            const std::size_t rows = std::min(levels.size() - start, page_rows);
            const std::size_t defined =
                static_cast<std::size_t>(std::count(levels.begin() + static_cast<std::ptrdiff_t>(start),
                                                    levels.begin() + static_cast<std::ptrdiff_t>(start + rows), 1));
            r_.null_count += static_cast<std::int64_t>(rows - defined);
            values_.clear();
            values_.push_back(static_cast<char>(width));
            put_hybrid(values_, indices.data() + next, defined, width);
            next += defined;
            emit_data_page(values_, RLE_DICTIONARY, levels.data() + start, rows);
        }
    }

    void plain_texts()
    {
        bool any = false;
        // Bytes a page's definition levels can take at most, with their length.
        auto level_room = [](std::size_t rows) { return rows + 64; };
        OutputBuffer page(values_);
        std::string held;
        for (qsizetype r = from_; r < to_; ++r)
        {
            prefetch(r);
            const CellValue &v = cell(r);
            if (v.is_missing())
            {
                defined_.push_back(0);
                ++r_.null_count;
            }
            else
            {
                const std::size_t at = page.size();
                page.done(page.room(4) + 4);
                put_text_form(page, v);
                const std::size_t size = page.size() - at - 4;
                if (size + 4 + level_room(1) > tuning_.page_limit || size > 0x7FFFFFF0u)
                    too_long(r, size);
                const auto size32 = static_cast<std::uint32_t>(size);
                std::memcpy(values_.data() + at, &size32, 4);
                // A page never passes the limit: the values before this one go first.
                if (page.size() + level_room(defined_.size() + 1) > tuning_.page_limit)
                {
                    held.assign(page.view().substr(at));
                    emit_data_page(page.view().substr(0, at), PLAIN);
                    page.clear();
                    page.append(held);
                    std::string().swap(held);
                }
                defined_.push_back(1);
                note_text_bounds(page.view().substr(page.size() - size), any);
            }
            if (page.size() >= tuning_.page_bytes || static_cast<qsizetype>(defined_.size()) >= PAGE_ROWS_MAX)
            {
                emit_data_page(page.view(), PLAIN);
                page.clear();
            }
        }
        if (!defined_.empty())
            emit_data_page(page.view(), PLAIN);
        finish_text_bounds(any);
    }

    const DataTable &table_;
    const qsizetype col_;
    const qsizetype from_, to_;
    const ParquetKind kind_;
    const ParquetTuning &tuning_;
    ChunkResult &r_;
    const ColumnText verdict_; // how a typed column's text cells read; Keep for the rest
    EncoderScratch &s_;
    bool data_started_ = false;
    std::vector<std::uint8_t> &defined_; // of the page being filled
    std::string &values_, &body_, &compressed_, &header_;
    std::string &out_; // the chunk's pages so far
};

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
std::vector<std::string> field_names(const DataTable &table)
{
    const qsizetype cols = table.cols();
    QStringList names;
    names.reserve(cols);
    for (qsizetype c = 0; c < cols; ++c)
        names.append(table.col_labels().text(c));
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
    return resolve_kinds(table, scan_table(table, 0, false, column_verdicts(table, false)).bits);
}

void write_parquet_tuned(const DataTable &table, const QString &path, const RowProgress &progress,
                         const ParquetTuning &tuning)
{
    const int threads = tuning.threads > 0 ? tuning.threads : std::max(1, QThread::idealThreadCount());
    const qsizetype rows = table.rows();
    const qsizetype cols = table.cols();
    const ColumnText *verdicts = column_verdicts(table, tuning.keep_text);
    TableScan scan = scan_table(table, threads, true, verdicts);
    const std::vector<ParquetKind> kinds = resolve_kinds(table, scan.bits);
    const std::vector<std::string> names = field_names(table);
    // Text columns (the slow ones) are encoded first, so that the last to finish are short.
    std::vector<qsizetype> order;
    order.reserve(static_cast<std::size_t>(cols));
    for (int pass = 0; pass < 2; ++pass)
        for (qsizetype c = 0; c < cols; ++c)
            if ((kinds[static_cast<std::size_t>(c)] == ParquetKind::Text) == (pass == 0))
                order.push_back(c);

    ScratchPool pool;
    PendingFile pending(path);
    pending.write("PAR1", 4);
    std::int64_t offset = 4;
    std::vector<GroupMeta> groups;
    for (qsizetype first = 0; first < rows;)
    {
        // The row group: rows until their data passes the size (at least one row).
        qsizetype end = first;
        std::uint64_t bytes = 0;
        while (end < rows && (end == first || bytes < tuning.row_group_bytes))
            bytes += scan.bytes[static_cast<std::size_t>(end++)] + static_cast<std::uint64_t>(cols) / 8;

        std::vector<ChunkResult> chunks(static_cast<std::size_t>(cols));
        run_in_order(cols, threads, {}, [&](qsizetype i) {
            const qsizetype c = order[static_cast<std::size_t>(i)];
            std::unique_ptr<EncoderScratch> scratch = pool.take();
            ChunkEncoder(table, c, first, end, kinds[static_cast<std::size_t>(c)], tuning,
                         chunks[static_cast<std::size_t>(c)], *scratch, verdicts ? verdicts[c] : ColumnText::Keep)
                .encode();
            pool.give(std::move(scratch));
        });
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
            meta.compressed = static_cast<std::int64_t>(chunk.bytes.size());
            meta.uncompressed = chunk.uncompressed;
            meta.null_count = chunk.null_count;
            meta.nan_count = chunk.nan_count;
            meta.has_min_max = chunk.has_min_max;
            meta.min = std::move(chunk.min);
            meta.max = std::move(chunk.max);
            pending.write(chunk.bytes.data(), chunk.bytes.size());
            offset += meta.compressed;
            std::string().swap(chunk.bytes);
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
    ParquetTuning tuning;
    tuning.keep_text = keep_text;
    if (qEnvironmentVariableIsSet("SF_PQ_LEVEL"))
        tuning.compression_level = qEnvironmentVariableIntValue("SF_PQ_LEVEL");
    write_parquet_tuned(table, path, progress, tuning);
}

} // namespace sheetfold
