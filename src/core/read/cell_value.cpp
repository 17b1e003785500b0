/*
 * Builds cells, compares them and turns them into text, with the calendar and clock arithmetic
 * this needs. Text and error cells own one reference to a shared block, and the factories leave
 * that count right for the cell's destructor to undo. Dates are split into whole days since
 * 1970-01-01 and microseconds within the day; rounding the days down keeps the second part
 * non-negative before 1970 too.
 */
#include "core/read/cell_value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace sheetfold
{

namespace
{
const QString &empty_string()
{
    static const QString s;
    return s;
}
} // namespace

CellValue CellValue::text(const QString &s)
{
    if (s.isEmpty())
        return {};
    CellValue c;
    c.kind_ = Kind::Text;
    c.text_size_ = static_cast<std::uint32_t>(s.size());
    // A new block starts with one reference, which this cell takes over, so nothing is added here.
    c.u_.t = new TextBlock(s);
    return c;
}

// Unlike text(), an empty string still gives an Error cell with a block, so the kind is not lost.
CellValue CellValue::error(const QString &s)
{
    CellValue c;
    c.kind_ = Kind::Error;
    c.text_size_ = static_cast<std::uint32_t>(s.size());
    c.u_.t = new TextBlock(s);
    return c;
}

CellValue CellValue::shared_text(TextBlock *block)
{
    if (!block || block->text.isEmpty())
        return {};
    CellValue c;
    c.kind_ = Kind::Text;
    c.text_size_ = static_cast<std::uint32_t>(block->text.size());
    c.u_.t = block;
    // The caller keeps its own reference; the new cell needs one more, because its destructor will
    // drop one.
    block->refs.fetch_add(1, std::memory_order_relaxed);
    return c;
}

CellValue CellValue::number(double v)
{
    CellValue c;
    c.kind_ = Kind::Float;
    c.u_.d = v;
    return c;
}

const QString &CellValue::text_value() const
{
    if ((kind_ == Kind::Text || kind_ == Kind::Error) && u_.t)
        return u_.t->text;
    return empty_string();
}

// Kinds must match first, so the integer 1 and the float 1.0 differ. A float NaN is unequal even
// to itself, while two Missing cells are equal.
bool CellValue::operator==(const CellValue &o) const
{
    if (kind_ != o.kind_)
        return false;
    switch (kind_)
    {
    case Kind::Empty:
    case Kind::Missing:
        return true;
    case Kind::Text:
    case Kind::Error:
        // Cells sharing a block are equal without looking at the characters.
        return u_.t == o.u_.t || text_value() == o.text_value();
    case Kind::Float:
        return u_.d == o.u_.d;
    default:
        return u_.i == o.u_.i;
    }
}

QString CellValue::to_text() const
{
    switch (kind_)
    {
    case Kind::Empty:
        return {};
    case Kind::Text:
    case Kind::Error:
        return text_value();
    case Kind::Int:
        return QString::number(u_.i);
    case Kind::Float:
        return float_text(u_.d);
    case Kind::Bool:
        return u_.i ? QStringLiteral("True") : QStringLiteral("False");
    case Kind::DateTime:
        return date_time_text(u_.i);
    case Kind::Time:
        return time_text(u_.i);
    case Kind::Duration:
        return duration_text(u_.i);
    case Kind::Missing:
        return QStringLiteral("nan");
    }
    return {};
}

QString float_text(double v)
{
    if (std::isnan(v))
        return QStringLiteral("nan");
    if (std::isinf(v))
        return v > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // Shortest round-trip digits in scientific form: [-]d[.ddd]e[+-]xx
    char buf[64];
    // With no precision given, to_chars writes the fewest digits that read back as the same
    // double; only the layout is redone below.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    *res.ptr = '\0';
    const char *p = buf;
    bool neg = false;
    if (*p == '-')
    {
        neg = true;
        ++p;
    }
    const char *e = std::strchr(p, 'e');
    std::string digits;
    for (const char *q = p; q < e; ++q)
        if (*q != '.')
            digits.push_back(*q);
    int exp10 = std::atoi(e + 1);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    std::string out;
    if (neg)
        out.push_back('-');
    // Exponents from -4 to 15 are written out in full, others in scientific form: 1e16 gives
    // "1e+16" and 0.00001 gives "1e-05".
    if (exp10 < -4 || exp10 >= 16)
    {
        out.push_back(digits[0]);
        if (digits.size() > 1)
        {
            out.push_back('.');
            out.append(digits, 1, std::string::npos);
        }
        char eb[16];
        std::snprintf(eb, sizeof eb, "e%c%02d", exp10 < 0 ? '-' : '+', std::abs(exp10));
        out.append(eb);
    }
    else if (exp10 < 0)
    {
        out.append("0.");
        // For 0.00025 the digits are "25" and the exponent is -4, so three zeros go between the
        // point and the digits.
        out.append(static_cast<size_t>(-exp10 - 1), '0');
        out.append(digits);
    }
    else
    {
        // The exponent plus one is the number of digits before the point. 1500 has digits "15" and
        // exponent 3, so two zeros are added and it reads "1500.0"; 1234.5 is cut after four
        // digits.
        const size_t int_len = static_cast<size_t>(exp10) + 1;
        if (digits.size() <= int_len)
        {
            out.append(digits);
            out.append(int_len - digits.size(), '0');
            out.append(".0");
        }
        else
        {
            out.append(digits, 0, int_len);
            out.push_back('.');
            out.append(digits, int_len, std::string::npos);
        }
    }
    return QString::fromLatin1(out.data(), static_cast<qsizetype>(out.size()));
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, which puts the leap day at the end; January and February
    // belong to the year before.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from 0000-03-01 to 1970-01-01. For 1970-01-01 the era is 4 and
    // doe is 135080, and 4 * 146097 + 135080 - 719468 is 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t &y, unsigned &m, unsigned &d)
{
    z += 719468;
    // Division truncates toward zero, so negative days are shifted first to land in the era below;
    // doe then stays within 0 to 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March as 0, so 10 and 11 are January and February, which the next line
    // moves into the following calendar year.
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

namespace
{
// Division rounded down: -1 microsecond over a day gives day -1, where plain division would give 0
// and leave a negative clock part.
std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Expects a non-negative count below one day. The fraction appears only when it is not zero, and
// then with six digits.
void append_clock(QString &out, std::int64_t usecs_in_day, bool pad_hours)
{
    const std::int64_t secs = usecs_in_day / USECS_PER_SECOND;
    const std::int64_t micro = usecs_in_day % USECS_PER_SECOND;
    char buf[48];
    if (micro)
        std::snprintf(buf, sizeof buf, pad_hours ? "%02lld:%02lld:%02lld.%06lld" : "%lld:%02lld:%02lld.%06lld",
                      static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                      static_cast<long long>(secs % 60), static_cast<long long>(micro));
    else
        std::snprintf(buf, sizeof buf, pad_hours ? "%02lld:%02lld:%02lld" : "%lld:%02lld:%02lld",
                      static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                      static_cast<long long>(secs % 60));
    out += QLatin1String(buf);
}
} // namespace

QString date_time_text(std::int64_t usecs)
{
    const std::int64_t days = floor_div(usecs, USECS_PER_DAY);
    const std::int64_t rest = usecs - days * USECS_PER_DAY;
    std::int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u ", static_cast<long long>(y), m, d);
    QString out = QLatin1String(buf);
    append_clock(out, rest, true);
    return out;
}

QString time_text(std::int64_t usecs)
{
    QString out;
    append_clock(out, ((usecs % USECS_PER_DAY) + USECS_PER_DAY) % USECS_PER_DAY, true);
    // The double remainder wraps values outside a day, negative ones included: minus one hour
    // reads "23:00:00".
    return out;
}

QString duration_text(std::int64_t usecs)
{
    // Days may be negative (a negative span reads "-1 day, 23:00:00"), the clock part never is.
    const std::int64_t days = floor_div(usecs, USECS_PER_DAY);
    const std::int64_t rest = usecs - days * USECS_PER_DAY;
    QString out;
    if (days != 0)
        out = QString::number(days) + (std::llabs(days) == 1 ? QStringLiteral(" day, ") : QStringLiteral(" days, "));
    append_clock(out, rest, false);
    return out;
}

std::int64_t serial_to_usecs(double serial, bool date1904)
{
    // Day 0 of the 1900 system is 1899-12-31, but the system counts a 29 February 1900
    // that never was, so from serial 61 on the epoch is 1899-12-30.
    std::int64_t epoch_days = date1904 ? days_from_civil(1904, 1, 1) : days_from_civil(1899, 12, 30);
    // Serial 1 thus gives 1900-01-01. Serials 59 and 60 both give 1900-02-28, and 61 gives
    // 1900-03-01.
    if (!date1904 && serial > 0 && serial < 60)
        epoch_days += 1;
    const double whole = std::floor(serial);
    const double frac = serial - whole;
    // Spreadsheet times are stored as fractions of a day; round to the millisecond so that
    // 13:00 does not come back as 12:59:59.999999.
    const auto ms = static_cast<std::int64_t>(std::llround(frac * 86400000.0));
    return (epoch_days + static_cast<std::int64_t>(whole)) * USECS_PER_DAY + ms * 1000;
}

} // namespace sheetfold
