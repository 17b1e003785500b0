#pragma once

// The encoder of one column chunk: its data pages (plain or dictionary encoded), compressed
// with zstd, and the chunk's statistics. Its members stay in this header so that the calls
// made for every cell are inlined where the cells are handed over.

#include "core/read/cell_value.h"
#include "core/engine/column_text.h"
#include "core/write/output_file.h"
#include "core/write/output_writer.h"
#include "core/write/parquet/column_kinds.h"
#include "core/write/parquet/format.h"
#include "core/write/parquet/thrift_compact.h"
#include "core/write/parquet/value_encoding.h"
#include "core/write/parquet_writer.h"

#include <QString>

#include <zstd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sheetfold::parquet
{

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
void trim(TaskScratch &s);
void trim(ColumnScratch &s);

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
                    qsizetype n, const CellValue **cells, CellValue *made);

} // namespace sheetfold::parquet
