/*
 * Sorts spreadsheet number formats into plain numbers, dates, times of day and durations, and
 * turns a cell's raw number into a value of the matching type. Classification comes first: a list
 * of format ids becomes a list of kinds, judged by the format's code or, where there is none, by
 * its id. The conversion then needs just the number, its kind and the workbook's date system, and
 * does not look at the format again.
 */
#include "core/read/number_format.h"

#include "core/read/cell_value.h"

#include <cmath>

namespace sheetfold
{

// The id sets do not overlap, so the order of the tests is free. An id in none of them, negative
// ones included, counts as a plain number.
NumberFormatKind builtin_number_format_kind(int id)
{
    if ((id >= 14 && id <= 17) || id == 22 || (id >= 27 && id <= 31) || (id >= 34 && id <= 36) ||
        (id >= 50 && id <= 58))
        return NumberFormatKind::DateTime;
    if ((id >= 18 && id <= 21) || id == 32 || id == 33 || id == 45 || id == 47)
        return NumberFormatKind::Time;
    if (id == 46)
        return NumberFormatKind::Duration;
    return NumberFormatKind::Number;
}

// Scans the code once, collecting flags that are weighed at the end. A code that breaks off inside
// quotes or brackets is judged by the flags found before that point.
NumberFormatKind classify_number_format(int format_id, const QString &code)
{
    if (code.isEmpty())
        return builtin_number_format_kind(format_id);
    if (code.compare(QStringLiteral("General"), Qt::CaseInsensitive) == 0)
        return NumberFormatKind::Number;
    bool has_date = false;  // y, d, or m as a month
    bool has_time = false;  // h, s, or m as minutes
    bool elapsed = false;   // [h] [m] [s]
    QChar prev_letter;
    const qsizetype n = code.size();
    for (qsizetype i = 0; i < n; ++i)
    {
        const QChar c = code.at(i);
        if (c == QLatin1Char(';'))
            break; // only the first section decides
        if (c == QLatin1Char('"'))
        {
            // Quoted text is skipped so that its letters do not count: in "day "0 the d would
            // otherwise make a date.
            ++i;
            while (i < n && code.at(i) != QLatin1Char('"'))
                ++i;
            continue;
        }
        if (c == QLatin1Char('\\') || c == QLatin1Char('_') || c == QLatin1Char('*'))
        {
            ++i; // escaped or padding character
            continue;
        }
        if (c == QLatin1Char('['))
        {
            const qsizetype close = code.indexOf(QLatin1Char(']'), i);
            if (close < 0)
                break;
            // Only a run of one letter, such as [h] or [mm], marks elapsed time; [Red] or [$-409]
            // is skipped without effect.
            const QString inner = code.mid(i + 1, close - i - 1).toLower();
            if (!inner.isEmpty() && (inner.at(0) == QLatin1Char('h') || inner.at(0) == QLatin1Char('m') ||
                                     inner.at(0) == QLatin1Char('s')))
            {
                bool all_same = true;
                for (QChar x : inner)
                    all_same = all_same && x == inner.at(0);
                if (all_same)
                    elapsed = true;
            }
            i = close;
            continue;
        }
        // Tested before the single letters, since the M of AM/PM would otherwise be taken for a
        // month or minutes.
        if (code.mid(i, 5).compare(QStringLiteral("AM/PM"), Qt::CaseInsensitive) == 0)
        {
            has_time = true;
            i += 4;
            continue;
        }
        if (code.mid(i, 3).compare(QStringLiteral("A/P"), Qt::CaseInsensitive) == 0)
        {
            has_time = true;
            i += 2;
            continue;
        }
        // Read before prev_letter is updated, so an m still sees the letter before it: in h:mm
        // that is the h.
        const bool last_was_hour = prev_letter == QLatin1Char('h');
        if (c.isLetter())
            prev_letter = c.toLower() == QLatin1Char('m') ? QLatin1Char('m') : c.toLower();
        switch (c.toLower().unicode())
        {
        case 'y':
        case 'd':
            has_date = true;
            break;
        case 'h':
        case 's':
            has_time = true;
            break;
        case 'm': {
            // m right after an hour or right before seconds means minutes; otherwise a month.
            qsizetype j = i;
            while (j < n && code.at(j).toLower() == QLatin1Char('m'))
                ++j;
            QChar next;
            for (qsizetype k = j; k < n && code.at(k) != QLatin1Char(';'); ++k)
            {
                const QChar x = code.at(k).toLower();
                if (x == QLatin1Char('y') || x == QLatin1Char('d') || x == QLatin1Char('h') || x == QLatin1Char('s'))
                {
                    next = x;
                    break;
                }
            }
            if (last_was_hour || next == QLatin1Char('s'))
                has_time = true;
            else
                has_date = true;
            // The whole run is consumed at once; in h:mm a second m would find m, not h, before it
            // and count as a month.
            i = j - 1;
            break;
        }
        case '0':
        case '#':
        case '?':
            // digits placeholders: a number format, unless date parts already appeared (e.g. ss.000)
            if (!has_date && !has_time && !elapsed)
                return NumberFormatKind::Number;
            break;
        default:
            break;
        }
    }
    // Elapsed time goes first because the mm in [h]:mm sets has_date: the bracketed h never
    // reaches prev_letter. Date goes before time, so yyyy-mm-dd hh:mm is a DateTime.
    if (elapsed)
        return NumberFormatKind::Duration;
    if (has_date)
        return NumberFormatKind::DateTime;
    if (has_time)
        return NumberFormatKind::Time;
    return NumberFormatKind::Number;
}

// The result runs parallel to format_ids. An id without an entry in codes is passed on with an
// empty code and so falls back to the built-in kinds.
std::vector<NumberFormatKind> cell_format_kinds(const std::vector<int> &format_ids, const std::map<int, QString> &codes)
{
    std::vector<NumberFormatKind> kinds;
    kinds.reserve(format_ids.size());
    std::map<int, NumberFormatKind> by_id; // each id classified once
    for (int id : format_ids)
    {
        auto it = by_id.find(id);
        if (it == by_id.end())
        {
            const auto c = codes.find(id);
            it = by_id.emplace(id, classify_number_format(id, c == codes.end() ? QString() : c->second)).first;
        }
        kinds.push_back(it->second);
    }
    return kinds;
}

CellValue number_cell(double v, NumberFormatKind kind, bool date1904)
{
    if (kind == NumberFormatKind::Duration)
    {
        // Spans up to about 290,000 years fit the microsecond count.
        if (std::isfinite(v) && std::fabs(v) < 1e8)
            return CellValue::duration(std::llround(v * 86400000.0) * 1000);
        return CellValue::error(QStringLiteral("#VALUE!"));
    }
    if (kind != NumberFormatKind::Number)
    {
        // A date-formatted value below one day is a time of day.
        if (v >= 0 && v < 1)
        {
            // Rounded to whole milliseconds: 0.5 gives 43200000. A value just under 1 can round up
            // to a full day, which is no time of day, and goes on as a date.
            const std::int64_t ms = std::llround(v * 86400000.0);
            if (ms < 86400000)
                return CellValue::time_of_day(ms * 1000);
        }
        // Dates exist from the year 1 to 9999; a value outside shows as an error, the way
        // the spreadsheet program shows no date for it.
        static const double first = static_cast<double>(days_from_civil(1, 1, 1) - days_from_civil(1899, 12, 30));
        static const double last = static_cast<double>(days_from_civil(9999, 12, 31) - days_from_civil(1899, 12, 30));
        // 1462 days lie between 1899-12-30 and 1904-01-01. The shift serves the range check alone;
        // the conversion gets the unshifted v with the flag.
        const double offset = date1904 ? 1462.0 : 0.0;
        if (!std::isfinite(v) || v + offset < first || v + offset >= last + 1)
            return CellValue::error(QStringLiteral("#VALUE!"));
        return CellValue::date_time(serial_to_usecs(v, date1904));
    }
    // The bound keeps the cast within 64 bits. 3.0 becomes an integer, while 3.5, infinities and
    // NaN stay floating point.
    if (v == std::trunc(v) && std::fabs(v) < 9.2e18)
        return CellValue::integer(static_cast<std::int64_t>(v));
    return CellValue::number(v);
}

} // namespace sheetfold
