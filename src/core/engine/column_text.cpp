/*
 * Finds out whether the text cells of a column can be stored as numbers, booleans or dates, and
 * converts them. ColumnTextCheck runs the three parsers on the texts it sees and notes each
 * failure as a flag; verdict reads the flags once the column's parts are merged. Flags are added
 * and not cleared, so the order of cells and merges does not matter. typed_text_cell then runs the
 * parser that the verdict names once more to get the value.
 */
#include "core/engine/column_text.h"

#include <charconv>
#include <cmath>

namespace sheetfold
{

namespace
{
constexpr std::int64_t EXACT_INTEGER_LIMIT = std::int64_t{1} << 53;
// Longer texts are never numbers worth converting (and need no parsing to find out).
constexpr qsizetype NUMBER_TEXT_MAX = 64;

bool digit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}
} // namespace

std::optional<CellValue> text_as_number(QStringView text)
{
    const qsizetype n = text.size();
    if (n == 0 || n > NUMBER_TEXT_MAX)
        return std::nullopt;
    // Each text character adds at most one byte, so 64 of them and the closing zero fit.
    char ascii[NUMBER_TEXT_MAX + 1];
    qsizetype i = 0, len = 0;
    bool negative = false;
    if (text[0] == u'+' || text[0] == u'-')
    {
        // A plus is accepted but not copied, since std::from_chars takes no leading plus.
        negative = text[0] == u'-';
        if (negative)
            ascii[len++] = '-';
        ++i;
    }
    const qsizetype whole_start = i;
    while (i < n && digit(text[i].unicode()))
        ascii[len++] = static_cast<char>(text[i++].unicode());
    const qsizetype whole_digits = i - whole_start;
    if (whole_digits > 1 && text[whole_start] == u'0')
        return std::nullopt; // "00123": an identifier, not a number
    qsizetype fraction_digits = 0;
    bool point = false;
    if (i < n && text[i] == u'.')
    {
        point = true;
        ascii[len++] = '.';
        ++i;
        while (i < n && digit(text[i].unicode()))
        {
            ascii[len++] = static_cast<char>(text[i++].unicode());
            ++fraction_digits;
        }
    }
    // Refuses ".", "-" and words such as "nan" or "inf", which std::from_chars would read as a
    // double.
    if (whole_digits + fraction_digits == 0)
        return std::nullopt;
    bool exponent = false;
    if (i < n && (text[i] == u'e' || text[i] == u'E'))
    {
        exponent = true;
        ascii[len++] = 'e';
        ++i;
        if (i < n && (text[i] == u'+' || text[i] == u'-'))
            ascii[len++] = static_cast<char>(text[i++].unicode());
        const qsizetype exponent_start = i;
        while (i < n && digit(text[i].unicode()))
            ascii[len++] = static_cast<char>(text[i++].unicode());
        if (i == exponent_start)
            return std::nullopt;
    }
    if (i != n)
        return std::nullopt;
    ascii[len] = '\0';
    if (!point && !exponent)
    {
        // A whole number: only within 2^53, so every digit survives as a workbook number.
        std::uint64_t magnitude = 0;
        const char *digits = ascii + (negative ? 1 : 0);
        const auto [end, ec] = std::from_chars(digits, ascii + len, magnitude);
        // 9007199254740992 (2^53) passes; 9007199254740993 does not, as a double would round it. A
        // value too large for 64 bits is reported in ec.
        if (ec != std::errc() || end != ascii + len || magnitude > static_cast<std::uint64_t>(EXACT_INTEGER_LIMIT))
            return std::nullopt;
        const auto value = static_cast<std::int64_t>(magnitude);
        return CellValue::integer(negative ? -value : value);
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(ascii, ascii + len, value);
    // "1e999" sets ec, so it is refused here and the cell stays text.
    if (ec != std::errc() || end != ascii + len || !std::isfinite(value))
        return std::nullopt;
    return CellValue::number(value);
}

std::optional<bool> text_as_boolean(QStringView text)
{
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    return std::nullopt;
}

std::optional<std::int64_t> text_as_date_time(QStringView text)
{
    if (text.size() != 10 && text.size() != 19)
        return std::nullopt;
    // Pattern: digits everywhere except the separators at fixed places.
    static constexpr char PATTERN[] = "dddd-dd-dd dd:dd:dd";
    // The first ten places of the pattern are the date alone, so one pattern serves both lengths.
    for (qsizetype i = 0; i < text.size(); ++i)
    {
        const char16_t c = text[i].unicode();
        if (PATTERN[i] == 'd' ? !digit(c) : c != static_cast<char16_t>(PATTERN[i]))
            return std::nullopt;
    }
    // Relies on the pattern check above: the characters it reads are known to be digits.
    const auto number = [&](qsizetype at, qsizetype count) {
        int v = 0;
        for (qsizetype i = at; i < at + count; ++i)
            v = v * 10 + (text[i].unicode() - u'0');
        return v;
    };
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    if (month < 1 || month > 12 || day < 1)
        return std::nullopt;
    static constexpr int DAYS_IN_MONTH[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > DAYS_IN_MONTH[month - 1] + (month == 2 && leap ? 1 : 0))
        return std::nullopt;
    int hour = 0, minute = 0, second = 0;
    if (text.size() == 19)
    {
        hour = number(11, 2);
        minute = number(14, 2);
        second = number(17, 2);
        if (hour > 23 || minute > 59 || second > 59)
            return std::nullopt;
    }
    const std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // No time zone is applied; 01:01:01 adds 3600 + 60 + 1 = 3661 seconds to the start of the day.
    return days * USECS_PER_DAY + (std::int64_t{hour} * 3600 + minute * 60 + second) * USECS_PER_SECOND;
}

// A parser whose flag is set is not run again. "1" rules out boolean and date, then "TRUE" rules
// out number, so a column with both keeps its text.
void ColumnTextCheck::see_text(QStringView text)
{
    if (!(flags_ & TEXT_NOT_NUMBER) && !text_as_number(text))
        flags_ |= TEXT_NOT_NUMBER;
    if (!(flags_ & TEXT_NOT_BOOLEAN) && !text_as_boolean(text))
        flags_ |= TEXT_NOT_BOOLEAN;
    if (!(flags_ & TEXT_NOT_DATE) && !text_as_date_time(text))
        flags_ |= TEXT_NOT_DATE;
}

// Number texts convert whatever else the column holds, but TRUE/FALSE and date texts need a real
// cell of that kind beside them and no non-text value of another. "TRUE" alone is kept; with a
// boolean cell it gives Booleans; with an integer cell as well it is kept again.
ColumnText ColumnTextCheck::verdict() const
{
    if (!(flags_ & TEXT))
        return ColumnText::Keep;
    if (!(flags_ & TEXT_NOT_NUMBER))
        return ColumnText::Numbers;
    if (!(flags_ & TEXT_NOT_BOOLEAN) && (flags_ & BOOLEAN) && !(flags_ & NOT_BOOLEAN_VALUE))
        return ColumnText::Booleans;
    if (!(flags_ & TEXT_NOT_DATE) && (flags_ & DATE) && !(flags_ & NOT_DATE_VALUE))
        return ColumnText::Dates;
    return ColumnText::Keep;
}

// A text the parser refuses comes back unchanged, so a verdict that does not fit a cell loses no
// data.
CellValue typed_text_cell(const CellValue &v, ColumnText verdict)
{
    if (v.kind() != CellValue::Kind::Text)
        return v;
    switch (verdict)
    {
    case ColumnText::Keep:
        break;
    case ColumnText::Numbers:
        if (auto n = text_as_number(v.text_value()))
            return *n;
        break;
    case ColumnText::Booleans:
        if (auto b = text_as_boolean(v.text_value()))
            return CellValue::boolean(*b);
        break;
    case ColumnText::Dates:
        if (auto d = text_as_date_time(v.text_value()))
            return CellValue::date_time(*d);
        break;
    }
    return v;
}

} // namespace sheetfold
