#include "core/read/csv_reader.h"

#include "core/read/codec_registry.h"
#include "core/read/mapped_file.h"
#include "core/error_info.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace sheetfold
{

namespace
{

// Texts of at most this many characters are looked up before a new block is made.
constexpr std::size_t SHARE_MAX_CHARS = 64;
// Slots of the lookup cache (a power of two): small enough to stay in the processor's cache.
// It starts smaller, and grows as texts come, so that a small file does not pay for the whole.
constexpr std::size_t SHARE_SLOTS = 4096;
constexpr std::size_t FIRST_SHARE_SLOTS = 256;
// Bytes decoded per step.
constexpr qsizetype CHUNK_BYTES = 256 * 1024;

std::uint64_t text_hash(const char16_t *p, std::size_t n)
{
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    const char16_t *e = p + n;
    while (e - p >= 4)
    {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 29;
        p += 4;
    }
    while (p < e)
        h = (h ^ *p++) * 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 33);
}

// Lets cells with the same short text share one block. A direct-mapped cache of the texts seen
// last: values that repeat (regions, flags, dates) stay in it and are found with one look,
// while unique values (ids, amounts) only replace each other, so a file of distinct texts costs
// no more than a probe per field and the memory of the cache stays fixed.
class TextSharer
{
  public:
    explicit TextSharer(MemoryCharge *memory) : memory_(memory), slots_(FIRST_SHARE_SLOTS) {}

    CellValue make(const char16_t *p, std::size_t n)
    {
        if (n == 0)
            return {};
        if (n > SHARE_MAX_CHARS)
            return fresh(p, n);
        // A larger cache starts empty: what the smaller held is only a cache.
        if (++looked_up_ > slots_.size() * 4 && slots_.size() < SHARE_SLOTS)
            slots_.assign(slots_.size() * 4, Slot{});
        const std::uint64_t h = text_hash(p, n);
        Slot &slot = slots_[static_cast<std::size_t>(h) & (slots_.size() - 1)];
        if (slot.block && slot.hash == h && static_cast<std::size_t>(slot.block->text.size()) == n &&
            std::memcmp(slot.block->text.utf16(), p, n * sizeof(char16_t)) == 0)
            return CellValue::shared_text(slot.block);
        CellValue v = fresh(p, n);
        // The block stays alive while the parser holds the cell just made.
        slot = {h, v.block()};
        return v;
    }

  private:
    struct Slot
    {
        std::uint64_t hash = 0;
        TextBlock *block = nullptr;
    };

    CellValue fresh(const char16_t *p, std::size_t n)
    {
        if (memory_)
            memory_->charge(text_bytes(static_cast<std::int64_t>(n)));
        return CellValue::text(QString(reinterpret_cast<const QChar *>(p), static_cast<qsizetype>(n)));
    }

    MemoryCharge *memory_;
    std::vector<Slot> slots_;
    std::size_t looked_up_ = 0;
};

enum class State : std::uint8_t
{
    StartRecord,   // nothing of the record seen yet
    StartField,    // after a delimiter
    InField,       // inside an unquoted field
    InQuoted,      // inside a quoted field
    QuoteInQuoted, // a quote seen inside a quoted field: closing, or the first of a pair
};

[[noreturn]] void too_large()
{
    throw SheetfoldError(ErrorKind::ValueError, QStringLiteral("sheet too large"));
}

} // namespace

struct CsvParser::Impl
{
    explicit Impl(const CsvOptions &options) : opt(options), sharer(options.memory) {}

    CsvOptions opt;
    State state = State::StartRecord;
    bool after_cr = false; // the last piece ended with CR: a leading LF of the next belongs to it
    bool done = false;
    std::u16string field;
    std::vector<CellValue> cells;
    std::vector<std::uint32_t> widths; // fields per record
    std::uint32_t width = 0;           // fields of the current record so far
    std::uint32_t max_width = 0;
    TextSharer sharer;
    std::size_t charged_cells = 0; // the room of `cells` charged to opt.memory

    // Charges the room for `want` cells before the vector makes it.
    bool charge_cells(std::size_t want, bool required)
    {
        if (!opt.memory || want <= charged_cells)
            return true;
        const auto bytes = static_cast<std::int64_t>((want - charged_cells) * sizeof(CellValue));
        if (required)
            opt.memory->charge(bytes);
        else if (!opt.memory->try_charge(bytes))
            return false;
        charged_cells = want;
        return true;
    }

    void check_size(std::uint64_t rows, std::uint64_t cols) const
    {
        if (cols > 0xFFFFFFFFull || rows * cols > static_cast<std::uint64_t>(std::max<std::int64_t>(opt.max_cells, 0)))
            too_large();
    }

    void save_field()
    {
        save_field(field.data(), field.size());
        field.clear();
    }

    void save_field(const char16_t *text, std::size_t n)
    {
        if (cells.size() == cells.capacity()) [[unlikely]]
            charge_cells(std::max<std::size_t>(1, 2 * cells.capacity()), true);
        cells.push_back(sharer.make(text, n));
        ++width;
        if (width > max_width)
            check_size(std::max<std::uint64_t>(widths.size() + 1, 1), width);
    }

    void end_record()
    {
        widths.push_back(width);
        if (width > max_width)
            max_width = width;
        width = 0;
        state = State::StartRecord;
        if (opt.max_records >= 0 && static_cast<std::int64_t>(widths.size()) >= opt.max_records)
            done = true;
        if ((widths.size() & 0xFFF) == 0)
            check_size(widths.size(), max_width);
    }

    // Steps over a line end at p (CR, LF or CR LF).
    void skip_line_end(const char16_t *&p, const char16_t *e)
    {
        if (*p++ == u'\r')
        {
            if (p < e)
            {
                if (*p == u'\n')
                    ++p;
            }
            else
                after_cr = true;
        }
    }

    // The text fed so far is `share` of the whole: make room for the cells still to come.
    void reserve_for(double share)
    {
        if (share > 0 && share < 1 && !cells.empty())
        {
            const double expected = static_cast<double>(cells.size()) / share * 1.05;
            if (expected < static_cast<double>(std::max<std::int64_t>(opt.max_cells, 0)) &&
                charge_cells(static_cast<std::size_t>(expected), false))
                cells.reserve(static_cast<std::size_t>(expected));
        }
    }

    bool is_field_end(char16_t c) const { return c == opt.delimiter || c == u'\n' || c == u'\r'; }

    void feed(const char16_t *p, const char16_t *e)
    {
        if (after_cr && p < e)
        {
            if (*p == u'\n')
                ++p;
            after_cr = false;
        }
        const char16_t delim = opt.delimiter;
        while (p < e && !done)
        {
            switch (state)
            {
            case State::StartRecord:
            case State::StartField: {
                const char16_t c = *p;
                if (c == u'\n' || c == u'\r')
                {
                    if (state == State::StartField)
                        save_field();
                    end_record();
                    skip_line_end(p, e);
                }
                else if (c == u'"')
                {
                    state = State::InQuoted;
                    ++p;
                }
                else if (c == delim)
                {
                    save_field();
                    state = State::StartField;
                    ++p;
                }
                else
                    state = State::InField;
                break;
            }
            case State::InField: {
                const char16_t *q = p;
                while (q < e && !is_field_end(*q))
                    ++q;
                if (q == e)
                {
                    field.append(p, q); // the field goes on in the next piece
                    p = q;
                    break;
                }
                if (field.empty())
                    save_field(p, static_cast<std::size_t>(q - p)); // all of it lies in this piece
                else
                {
                    field.append(p, q);
                    save_field();
                }
                p = q;
                if (*p == delim)
                {
                    state = State::StartField;
                    ++p;
                }
                else
                {
                    end_record();
                    skip_line_end(p, e);
                }
                break;
            }
            case State::InQuoted: {
                const char16_t *q = p;
                while (q < e && *q != u'"' && *q != u'\r')
                    ++q;
                field.append(p, q);
                p = q;
                if (p == e)
                    break;
                if (*p == u'"')
                {
                    state = State::QuoteInQuoted;
                    ++p;
                }
                else
                {
                    field.push_back(u'\n');
                    skip_line_end(p, e);
                }
                break;
            }
            case State::QuoteInQuoted: {
                const char16_t c = *p;
                if (c == u'"')
                {
                    field.push_back(u'"');
                    state = State::InQuoted;
                    ++p;
                }
                else if (c == delim)
                {
                    save_field();
                    state = State::StartField;
                    ++p;
                }
                else if (c == u'\n' || c == u'\r')
                {
                    save_field();
                    end_record();
                    skip_line_end(p, e);
                }
                else
                {
                    field.push_back(c);
                    state = State::InField;
                    ++p;
                }
                break;
            }
            }
        }
    }

    DataTable finish()
    {
        if (!done && state != State::StartRecord)
        {
            save_field();
            end_record();
        }
        const auto rows = static_cast<std::uint64_t>(widths.size());
        const std::uint64_t cols = max_width;
        check_size(rows, cols);
        const bool even = std::all_of(widths.begin(), widths.end(), [&](std::uint32_t w) { return w == cols; });
        if (even)
            return DataTable::from_cells(std::move(cells), static_cast<qsizetype>(rows), static_cast<qsizetype>(cols));
        if (opt.memory)
            opt.memory->charge(static_cast<std::int64_t>(rows * cols * sizeof(CellValue)));
        std::vector<CellValue> grid(rows * cols);
        std::size_t from = 0;
        for (std::size_t r = 0; r < rows; ++r)
        {
            CellValue *row = grid.data() + r * cols;
            for (std::uint32_t c = 0; c < widths[r]; ++c)
                row[c] = std::move(cells[from++]);
        }
        cells.clear();
        cells.shrink_to_fit();
        if (opt.memory)
            opt.memory->release(static_cast<std::int64_t>(charged_cells * sizeof(CellValue)));
        charged_cells = 0;
        return DataTable::from_cells(std::move(grid), static_cast<qsizetype>(rows), static_cast<qsizetype>(cols));
    }
};

CsvParser::CsvParser(const CsvOptions &options) : d(std::make_unique<Impl>(options))
{
    const char16_t c = options.delimiter;
    if (c == u'"' || c == u'\r' || c == u'\n')
        d->opt.delimiter = u',';
    if (options.max_records == 0)
        d->done = true;
}

CsvParser::~CsvParser() = default;

bool CsvParser::feed(std::u16string_view text)
{
    d->feed(text.data(), text.data() + text.size());
    return !d->done;
}

DataTable CsvParser::finish()
{
    return d->finish();
}

void CsvParser::reserve_for(double share)
{
    d->reserve_for(share);
}

std::int64_t CsvParser::records() const
{
    return static_cast<std::int64_t>(d->widths.size());
}

namespace
{

enum class Outcome
{
    Read,
    Undecodable,
};

Outcome parse_with(QByteArrayView bytes, TextDecoder &decoder, const CsvOptions &options, DataTable &out)
{
    CsvParser parser(options);
    qsizetype pos = 0;
    const qsizetype n = bytes.size();
    do
    {
        const qsizetype len = std::min(CHUNK_BYTES, n - pos);
        const bool last = pos + len >= n;
        const auto text = decoder.decode(bytes.sliced(pos, len), last);
        if (!text)
            return Outcome::Undecodable;
        pos += len;
        if (!parser.feed(*text))
            break;
        if (pos == len && pos < n)
            parser.reserve_for(static_cast<double>(pos) / static_cast<double>(n));
    } while (pos < n);
    out = parser.finish();
    return Outcome::Read;
}

} // namespace

std::optional<DataTable> parse_csv(QByteArrayView bytes, const QString &codec, const CsvOptions &options)
{
    TextDecoder decoder(codec);
    if (!decoder.is_valid())
        return std::nullopt;
    DataTable table;
    if (parse_with(bytes, decoder, options, table) != Outcome::Read)
        return std::nullopt;
    return table;
}

CsvTable read_csv_bytes(QByteArrayView bytes, const QString &key, const ReadLimits &limits)
{
    const ReadScope scope(limits);
    CsvOptions options;
    options.max_cells = limits.max_cells_per_sheet;
    options.memory = &scope.memory();
    bool utf8_failed = false;
    for (const QString &codec : csv_encoding_candidates())
    {
        // utf_8 differs from utf_8_sig only in the byte-order mark, never in what decodes.
        if (utf8_failed && codec == QLatin1String("utf_8"))
            continue;
        TextDecoder decoder(codec);
        if (!decoder.is_valid())
            continue;
        CsvTable result;
        const std::int64_t mark = options.memory->used();
        if (parse_with(bytes, decoder, options, result.table) == Outcome::Read)
        {
            result.encoding = codec;
            return result;
        }
        options.memory->release_to(mark); // what this candidate built is gone
        if (codec == QLatin1String("utf_8_sig"))
            utf8_failed = true;
    }
    throw SheetfoldError(ErrorKind::ValueError, QStringLiteral("Cannot find encoding for ") + key);
}

CsvTable read_csv_file(const QString &path, const QString &key, const ReadLimits &limits)
{
    const QFileInfo info(path);
    if (!info.exists())
        throw SheetfoldError(ErrorKind::FileNotFoundError, key + QStringLiteral(": no such file"));
    if (!info.isFile())
        throw SheetfoldError(ErrorKind::OSError, key + QStringLiteral(": not a regular file"));
    std::optional<MappedFile> file;
    try
    {
        file.emplace(path);
    }
    catch (const SheetfoldError &e)
    {
        throw SheetfoldError(e.info().kind, key + QStringLiteral(": ") + e.info().message);
    }
    if (file->size() == 0)
        return read_csv_bytes({}, key, limits);
    CsvTable table;
    try
    {
        table = read_csv_bytes(
            QByteArrayView(reinterpret_cast<const char *>(file->data()), static_cast<qsizetype>(file->size())), key,
            limits);
    }
    catch (...)
    {
        // A file that changed under the reader fails for that reason, whatever the reader made of it.
        file->check_unchanged();
        throw;
    }
    file->check_unchanged();
    return table;
}

} // namespace sheetfold
