#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <utility>

namespace sheetfold
{

// One immutable, reference-counted piece of text. Cells that hold the same text
// (an xlsx shared string, a repeated CSV value) point at the same block.
struct TextBlock
{
    explicit TextBlock(QString s) : text(std::move(s)) {}
    std::atomic<std::uint32_t> refs{1};
    QString text;
};

// One cell of a grid: a compact tagged value of 16 bytes. Text is held by a shared
// block so that copying a cell never copies its characters.
class CellValue
{
  public:
    enum class Kind : std::uint8_t
    {
        Empty,    // empty text
        Text,     // text
        Int,      // 64-bit integer
        Float,    // double
        DateTime, // naive date and time, microseconds since 1970-01-01 00:00:00
        Time,     // time of day, microseconds since midnight
        Duration, // signed span, microseconds
        Bool,     // boolean
        Missing,  // no value at all (distinct from empty text)
        Error,    // a spreadsheet error value such as #N/A; its text is kept
    };

    CellValue() noexcept : kind_(Kind::Empty) { u_.i = 0; }
    ~CellValue() { release(); }
    CellValue(const CellValue &o) noexcept : kind_(o.kind_), text_size_(o.text_size_), u_(o.u_) { retain(); }
    CellValue(CellValue &&o) noexcept : kind_(o.kind_), text_size_(o.text_size_), u_(o.u_)
    {
        o.kind_ = Kind::Empty;
        o.u_.i = 0;
    }
    CellValue &operator=(const CellValue &o) noexcept
    {
        if (this != &o)
        {
            o.retain();
            release();
            kind_ = o.kind_;
            text_size_ = o.text_size_;
            u_ = o.u_;
        }
        return *this;
    }
    CellValue &operator=(CellValue &&o) noexcept
    {
        if (this != &o)
        {
            release();
            kind_ = o.kind_;
            text_size_ = o.text_size_;
            u_ = o.u_;
            o.kind_ = Kind::Empty;
            o.u_.i = 0;
        }
        return *this;
    }

    static CellValue empty() { return {}; }
    static CellValue missing() { return CellValue(Kind::Missing, 0); }
    // Empty text becomes the Empty kind, so "is empty text" has one test.
    static CellValue text(const QString &s);
    static CellValue error(const QString &s);
    // Shares an existing block (adds a reference); an empty block gives Empty.
    static CellValue shared_text(TextBlock *block);
    static CellValue integer(std::int64_t v) { return CellValue(Kind::Int, v); }
    static CellValue number(double v);
    static CellValue boolean(bool v) { return CellValue(Kind::Bool, v ? 1 : 0); }
    static CellValue date_time(std::int64_t usecs_since_epoch) { return CellValue(Kind::DateTime, usecs_since_epoch); }
    static CellValue time_of_day(std::int64_t usecs_since_midnight) { return CellValue(Kind::Time, usecs_since_midnight); }
    static CellValue duration(std::int64_t usecs) { return CellValue(Kind::Duration, usecs); }

    Kind kind() const { return kind_; }
    bool is_empty_text() const { return kind_ == Kind::Empty; }
    bool is_text() const { return kind_ == Kind::Text || kind_ == Kind::Empty; }
    bool is_missing() const { return kind_ == Kind::Missing; }
    bool is_number() const { return kind_ == Kind::Int || kind_ == Kind::Float; }

    // Text of a Text or Error cell; empty for every other kind.
    const QString &text_value() const;
    std::int64_t int_value() const { return u_.i; }
    double float_value() const { return u_.d; }
    bool bool_value() const { return u_.i != 0; }
    std::int64_t usecs() const { return u_.i; }
    TextBlock *block() const { return (kind_ == Kind::Text || kind_ == Kind::Error) ? u_.t : nullptr; }
    // The length of text_value(), known without reaching the text's block.
    qsizetype text_size() const { return (kind_ == Kind::Text || kind_ == Kind::Error) ? text_size_ : 0; }

    // The text form every header cell takes (and the CSV writer uses).
    QString to_text() const;

    bool operator==(const CellValue &o) const;
    bool operator!=(const CellValue &o) const { return !(*this == o); }

  private:
    CellValue(Kind k, std::int64_t v) noexcept : kind_(k) { u_.i = v; }
    void retain() const noexcept
    {
        if ((kind_ == Kind::Text || kind_ == Kind::Error) && u_.t)
            u_.t->refs.fetch_add(1, std::memory_order_relaxed);
    }
    void release() noexcept
    {
        if ((kind_ == Kind::Text || kind_ == Kind::Error) && u_.t &&
            u_.t->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete u_.t;
    }

    Kind kind_;
    std::uint32_t text_size_ = 0; // of a Text or Error cell's block, kept in the room beside the kind
    union Payload {
        std::int64_t i;
        double d;
        TextBlock *t;
    } u_;
};

static_assert(sizeof(CellValue) == 16, "a cell must stay compact");

// Text forms shared by the cell kinds and by writers.
QString float_text(double v);
QString date_time_text(std::int64_t usecs_since_epoch);
QString time_text(std::int64_t usecs_since_midnight);
QString duration_text(std::int64_t usecs);
// Days since 1970-01-01 for a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);
void civil_from_days(std::int64_t z, std::int64_t &y, unsigned &m, unsigned &d);

// A spreadsheet serial date (1900 or 1904 system) as microseconds since the epoch.
std::int64_t serial_to_usecs(double serial, bool date1904);

constexpr std::int64_t USECS_PER_SECOND = 1000000;
constexpr std::int64_t USECS_PER_DAY = 86400LL * USECS_PER_SECOND;

} // namespace sheetfold
