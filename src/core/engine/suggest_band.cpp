#include "core/engine/suggest_band.h"

#include "core/parallel_run.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <mutex>
#include <numeric>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

namespace sheetfold
{

// How the suggestion decides.
//
// 1. Candidates: label-like texts (not numbers, dates or flags) on header-like rows among the
//    first rows of every sheet, down to a few rows of data below its first header-like row,
//    grouped by their folded form (case and inner spacing ignored), ranked by the number of
//    sheets they occur in. A row is header-like by its texts (at least two labels, few values)
//    or by its place (typed_head): it holds a text and sits above a body whose typed columns
//    differ from it in kind (years above amounts, a date above numbers, a name above numbers).
// 2. Each candidate's key rows are found in every sheet (bounded prefix). A key row starts a
//    convincing table when the row itself is header-like and a row of a body (a value, or two
//    texts) follows it before the next key row; a lone text below a header is a title or a note.
//    A data value that happens to repeat (North, Online) gives rows that are not header-like
//    or tables without a body, and its rows hardly resemble each other (the texts beside it
//    change), which rules it out, unless every key row is a row of names over typed columns
//    (two tables of a sheet with different columns). A row of names on a sheet's last row heads
//    an empty table, which is not held against the word.
// 3. The best candidate explains the most sheets; ties go to fewer bad tables, more good tables,
//    fewer key rows of a lone text, one spelling over several, the leftmost column and then the
//    topmost row. When it leaves sheets unexplained, other candidates that explain those sheets
//    without spoiling any table are added ("Region|Area"). The sheets still unexplained are left
//    out of the proposal's sheet selection: no table (a cover, notes) when no candidate explains
//    them, another header otherwise. Nothing is proposed only when no candidate is convincing
//    anywhere, even looked at again more loosely (Suggester::loose).
// 4. The band: rows right below and above the key rows are header rows while they look alike
//    across tables (their labels recur at the same offset in other tables) and hold few values;
//    with a single table, while they hold labels only. A single cell at the left edge above the
//    header is a title, not a header row. Then the band is judged by what it gives: a units row
//    right below it joins the head, a last head row of the body's kinds leaves it, and when a
//    table's column names repeat, the nearest band that makes them unique is taken (years above
//    "Sales"). The band has at most four rows.

namespace
{

constexpr int MAX_BAND = 4;
constexpr qsizetype MAX_WORD = 100;      // longer texts are never candidate words
constexpr size_t MAX_KEYS_PER_SHEET = 4096; // a word found more often is data, not a header

struct SheetRef
{
    QString file_key;
    QString name;
    const DataTable *table = nullptr;
    qsizetype rows = 0; // rows read
    qsizetype cols = 0; // columns read
};

// Whether a character is white space as QString::trimmed() sees it. Outside the range from
// U+1680 to U+3000 the only white space beyond ASCII is U+0085 and U+00A0, so most letters
// (Latin, CJK) are decided inline.
inline bool is_space(QChar ch)
{
    const char16_t c = ch.unicode();
    if (c < 0x80)
        return c == u' ' || (c >= u'\t' && c <= u'\r');
    if (c < 0x1680)
        return c == 0x85 || c == 0xa0;
    return c <= 0x3000 && ch.isSpace();
}

// Whether a text holds nothing but white space; stops at the first other character.
inline bool is_blank(QStringView t)
{
    for (const QChar ch : t)
        if (!is_space(ch))
            return false;
    return true;
}

// The ASCII characters a number, a date or an amount is written with: 1 for a digit, 2 for
// the others.
constexpr std::array<std::uint8_t, 128> VALUE_CHARS = [] {
    std::array<std::uint8_t, 128> t{};
    for (char c = '0'; c <= '9'; ++c)
        t[static_cast<size_t>(c)] = 1;
    for (const char c : {'.', ',', '-', '+', '/', ':', ' ', '%', '$', 'e', 'E', 'T', '(', ')'})
        t[static_cast<size_t>(c)] = 2;
    return t;
}();

// The characters a number, a date or an amount is written with.
inline bool value_char(char16_t c)
{
    return c < 0x80 ? VALUE_CHARS[c] != 0 : c == u'\u20ac' || c == u'\u00a3' || c == u'\u00a5';
}

// Text cells holding a number, a date or a flag (CSV cells are all text).
bool looks_like_value(QStringView t)
{
    // Most labels are settled by their first character, without trimming the text.
    const QChar *p = t.data();
    const QChar *end = p + t.size();
    while (p < end && is_space(*p))
        ++p;
    if (p == end)
        return false;
    const char16_t lead = p->unicode();
    const bool flag = lead == u't' || lead == u'T' || lead == u'f' || lead == u'F';
    if (!flag && !value_char(lead))
        return false;
    while (is_space(end[-1]))
        --end;
    if (flag)
    {
        const QStringView v(p, end);
        if (v.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
            v.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            return true;
    }
    bool digits = false;
    for (; p < end; ++p)
    {
        const char16_t c = p->unicode();
        if (c >= 0x80)
        {
            if (!value_char(c))
                return false;
            continue;
        }
        const std::uint8_t k = VALUE_CHARS[c];
        if (k == 0)
            return false;
        digits |= k == 1;
    }
    return digits;
}

enum class CellClass
{
    Blank,
    Label,
    Value
};

CellClass classify(const CellValue &v)
{
    switch (v.kind())
    {
    case CellValue::Kind::Empty:
    case CellValue::Kind::Missing:
        return CellClass::Blank;
    case CellValue::Kind::Text: {
        const QString &t = v.text_value();
        if (is_blank(t))
            return CellClass::Blank;
        return looks_like_value(t) ? CellClass::Value : CellClass::Label;
    }
    default:
        return CellClass::Value;
    }
}

// The folded form under which spellings are grouped: trimmed, inner white space runs as one
// space, case folded.
QString folded(const QString &t)
{
    // Most labels are ASCII: they are folded in one pass, and a text that is folded already is
    // given back as it is (shared, not copied).
    const qsizetype n = t.size();
    const QChar *p = t.constData();
    bool done = true;
    for (qsizetype i = 0; i < n; ++i)
    {
        const char16_t c = p[i].unicode();
        if (c >= 0x80)
            return t.simplified().toCaseFolded();
        if ((c >= u'A' && c <= u'Z') ||
            (is_space(p[i]) && (c != u' ' || i == 0 || i == n - 1 || p[i - 1].unicode() == u' ')))
            done = false;
    }
    if (done)
        return t;
    QString out(n, Qt::Uninitialized);
    QChar *o = out.data();
    qsizetype len = 0;
    bool pending_space = false;
    for (qsizetype i = 0; i < n; ++i)
    {
        const char16_t c = p[i].unicode();
        if (is_space(p[i]))
        {
            pending_space = len > 0;
            continue;
        }
        if (pending_space)
        {
            o[len++] = QLatin1Char(' ');
            pending_space = false;
        }
        o[len++] = QChar(c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c);
    }
    out.truncate(len);
    return out;
}

// A hash of folded(t) computed without allocating, so that the many cells that are no
// candidate cost little. Equal folded forms give equal hashes.
std::uint64_t folded_hash(QStringView t, qsizetype &folded_len)
{
    std::uint64_t h = 1469598103934665603ULL;
    folded_len = 0;
    bool pending_space = false;
    const qsizetype n = t.size();
    for (qsizetype i = 0; i < n; ++i)
    {
        const QChar ch = t[i];
        const char16_t c = ch.unicode();
        if (c < 0x80 ? is_space(ch) : ch.isSpace())
        {
            pending_space = folded_len > 0;
            continue;
        }
        if (pending_space)
        {
            h = (h ^ u' ') * 1099511628211ULL;
            ++folded_len;
            pending_space = false;
        }
        if (c < 0x80)
            h = (h ^ ((c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c)) * 1099511628211ULL;
        else if (ch.isHighSurrogate() && i + 1 < n && t[i + 1].isLowSurrogate())
        {
            // A character beyond the first plane folds as a whole, as QString::toCaseFolded() does.
            const char32_t f = QChar::toCaseFolded(QChar::surrogateToUcs4(ch, t[i + 1]));
            h = (h ^ QChar::highSurrogate(f)) * 1099511628211ULL;
            h = (h ^ QChar::lowSurrogate(f)) * 1099511628211ULL;
            folded_len += 2;
            ++i;
            continue;
        }
        else
            h = (h ^ ch.toCaseFolded().unicode()) * 1099511628211ULL;
        ++folded_len;
    }
    return h;
}

std::uint64_t folded_hash(const QString &f)
{
    qsizetype len = 0;
    return folded_hash(QStringView(f), len);
}

struct RowInfo
{
    int nonempty = 0;
    int labels = 0;
    int values = 0;
    qsizetype first_col = -1;
};

RowInfo row_info(const SheetRef &s, qsizetype r)
{
    RowInfo ri;
    if (r < 0 || r >= s.table->rows())
        return ri;
    const CellValue *row = s.table->row_data(r);
    for (qsizetype c = 0; c < s.cols; ++c)
    {
        const CellClass k = classify(row[c]);
        if (k == CellClass::Blank)
            continue;
        if (ri.first_col < 0)
            ri.first_col = c;
        ++ri.nonempty;
        if (k == CellClass::Label)
            ++ri.labels;
        else
            ++ri.values;
    }
    return ri;
}

// Whether a row holds anything but empty or white-space cells.
bool row_filled(const SheetRef &s, qsizetype r)
{
    if (r < 0 || r >= s.table->rows())
        return false;
    const CellValue *row = s.table->row_data(r);
    for (qsizetype c = 0; c < s.cols; ++c)
    {
        const CellValue &v = row[c];
        if (v.kind() == CellValue::Kind::Empty || v.kind() == CellValue::Kind::Missing)
            continue;
        if (v.kind() != CellValue::Kind::Text || !is_blank(v.text_value()))
            return true;
    }
    return false;
}

constexpr std::uint8_t ROW_MAY_BE_HEADER = 1; // the row may be header-like (see row_kinds)
constexpr std::uint8_t ROW_FILLED = 8;        // the row holds something (see row_filled)
constexpr std::uint8_t ROW_BODY = 16;         // a row of a table's body: a value, or two texts or more

// What the cell kinds of a row tell, mostly without reading a text: ROW_FILLED when
// row_filled() holds, ROW_BODY when it could be a row of a table's body (a lone text is a
// title or a note), and ROW_MAY_BE_HEADER unless the row cannot be header-like (most data
// rows of a workbook hold numbers, dates or flags).
// `share`: a row may be header-like while at most one cell in `share` is a value (4; 3 when
// the suggestion looks again more loosely, see Suggester::loose).
inline std::uint8_t row_kinds(const CellValue *row, qsizetype cols, int share = 4)
{
    int filled = 0;
    int texts = 0;
    int values = 0;
    for (qsizetype c = 0; c < cols; ++c)
    {
        switch (row[c].kind())
        {
        case CellValue::Kind::Empty:
        case CellValue::Kind::Missing:
            break;
        case CellValue::Kind::Text:
            ++filled;
            ++texts;
            break;
        default:
            ++filled;
            // More values than a quarter of the whole row: data, whatever the other cells hold.
            if (++values * share > cols)
                return ROW_FILLED | ROW_BODY;
        }
    }
    if (values > 0)
        return texts >= 2 && values * share <= filled ? ROW_FILLED | ROW_BODY | ROW_MAY_BE_HEADER
                                                  : ROW_FILLED | ROW_BODY;
    // Text only (every cell of a CSV file), or nothing.
    std::uint8_t bits = 0;
    int nonblank = 0;
    for (qsizetype c = 0; c < cols && texts > 0; ++c)
        if (row[c].kind() == CellValue::Kind::Text && !is_blank(row[c].text_value()))
        {
            bits = ROW_FILLED;
            if (++nonblank == 2)
            {
                bits |= ROW_BODY;
                break;
            }
        }
    if (texts < 2)
        return bits;
    // Texts that read as numbers or dates are values.
    for (qsizetype c = 0; c < cols && values * share <= filled; ++c)
        if (row[c].kind() == CellValue::Kind::Text && looks_like_value(row[c].text_value()))
            ++values;
    return values * share <= filled ? bits | ROW_MAY_BE_HEADER : bits;
}

// Whether two rows fill (nearly) the same columns.
bool same_shape(const SheetRef &s, qsizetype a, qsizetype b)
{
    if (a < 0 || b < 0 || a >= s.table->rows() || b >= s.table->rows())
        return false;
    const CellValue *ra = s.table->row_data(a);
    const CellValue *rb = s.table->row_data(b);
    int both = 0;
    int either = 0;
    for (qsizetype c = 0; c < s.cols; ++c)
    {
        const bool fa = classify(ra[c]) != CellClass::Blank;
        const bool fb = classify(rb[c]) != CellClass::Blank;
        both += fa && fb;
        either += fa || fb;
    }
    return either > 0 && both * 5 >= either * 4;
}

bool header_like(const RowInfo &ri, int share = 4)
{
    return ri.labels >= 2 && ri.values * share <= ri.nonempty;
}

// The kind of a cell finely enough to tell a header cell from the body under it: a year above
// amounts, a date above numbers (texts that read as values are told apart the same way, since
// every cell of a CSV file is text).
enum class Fine : std::uint8_t
{
    Blank,
    Label,
    Int,
    Year, // a whole number from 1900 to 2100
    Float,
    Date,
    Time,
    Bool,
    Other,
    TextInt,
    TextYear,
    TextNumber,
    TextDate,
    TextBool,
};

bool is_value(Fine f)
{
    return f != Fine::Blank && f != Fine::Label;
}

Fine text_fine(QStringView t)
{
    t = t.trimmed();
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
        t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return Fine::TextBool;
    bool digits_only = true;
    bool date_marks = false;
    for (qsizetype i = 0; i < t.size(); ++i)
    {
        const char16_t c = t[i].unicode();
        if (c >= u'0' && c <= u'9')
            continue;
        if (!(i == 0 && (c == u'-' || c == u'+')))
            digits_only = false;
        if (c == u':' || (i > 0 && (c == u'/' || (c == u'-' && t[i - 1].isDigit()))))
            date_marks = true;
    }
    if (digits_only)
    {
        const int v = t.size() == 4 ? t.toInt() : 0;
        return v >= 1900 && v <= 2100 ? Fine::TextYear : Fine::TextInt;
    }
    return date_marks ? Fine::TextDate : Fine::TextNumber;
}

Fine fine_kind(const CellValue &v)
{
    switch (v.kind())
    {
    case CellValue::Kind::Empty:
    case CellValue::Kind::Missing:
        return Fine::Blank;
    case CellValue::Kind::Text: {
        const CellClass k = classify(v);
        return k == CellClass::Blank ? Fine::Blank : k == CellClass::Label ? Fine::Label : text_fine(v.text_value());
    }
    case CellValue::Kind::Int:
        return v.int_value() >= 1900 && v.int_value() <= 2100 ? Fine::Year : Fine::Int;
    case CellValue::Kind::Float: {
        const double d = v.float_value();
        return d >= 1900 && d <= 2100 && d == std::floor(d) ? Fine::Year : Fine::Float;
    }
    case CellValue::Kind::DateTime:
        return Fine::Date;
    case CellValue::Kind::Time:
    case CellValue::Kind::Duration:
        return Fine::Time;
    case CellValue::Kind::Bool:
        return Fine::Bool;
    default:
        return Fine::Other;
    }
}

// Whether a row is a header by its place although it holds numbers (years, dates) or a single
// name: it holds a text, rows of a body follow it (a value, or two texts or more, in the first),
// and over the body's typed columns its cells differ in kind from the body (a year over amounts,
// a name over numbers), never of the same kind as the cell right below.
bool typed_head(const SheetRef &s, qsizetype r, bool loose = false)
{
    if (r < 0 || r + 1 >= s.rows)
        return false;
    // The body begins on the first filled row of the next two; the two rows after it, when
    // filled, are read only for the columns that may tell the head from the body.
    qsizetype b = r + 1;
    if (!row_filled(s, b) && ++b >= s.rows)
        return false;
    std::array<qsizetype, 3> body{b, -1, -1};
    int n_body = 0;
    const auto more_body = [&] {
        if (n_body > 0)
            return;
        n_body = 1;
        for (qsizetype n = b + 1; n < s.rows && n_body < 3 && row_filled(s, n); ++n)
            body[static_cast<size_t>(n_body++)] = n;
    };
    const CellValue *head = s.table->row_data(r);
    const CellValue *first = s.table->row_data(b);
    // Most rows asked about are rows of the body: a number, date or flag over its like settles
    // it without reading a text.
    for (qsizetype c = 0; c < s.cols; ++c)
    {
        const CellValue::Kind k = head[c].kind();
        if (k == CellValue::Kind::Text || k == CellValue::Kind::Empty || k == CellValue::Kind::Missing ||
            k != first[c].kind())
            continue;
        if (k != CellValue::Kind::Int && k != CellValue::Kind::Float)
            return false;
        if (fine_kind(head[c]) == fine_kind(first[c]))
            return false;
    }
    int labels = 0;
    int first_filled = 0;
    bool first_value = false;
    int differ = 0;
    int typed = 0;
    int values = 0;
    bool first_label = false;
    for (qsizetype c = 0; c < s.cols; ++c)
    {
        const Fine h = fine_kind(head[c]);
        const Fine f = fine_kind(first[c]);
        labels += h == Fine::Label;
        values += is_value(h);
        first_filled += f != Fine::Blank;
        first_value |= is_value(f);
        first_label |= f == Fine::Label;
        // Looking again more loosely: a value over a name differs from it too.
        if (loose && is_value(h) && f == Fine::Label)
            ++differ;
        if (!is_value(f))
            continue;
        if (h == f)
            return false; // a value over its like: a row of the body itself
        // The column below keeps its kind.
        more_body();
        bool keeps = true;
        for (int i = 1; i < n_body && keeps; ++i)
        {
            const Fine o = fine_kind(s.table->at(body[static_cast<size_t>(i)], c));
            keeps = o == Fine::Blank || o == f;
        }
        if (!keeps)
            continue;
        if (is_value(h))
            ++differ;
        else
            ++typed;
    }
    // A lone name over rows of numbers only is a title above a grid, not a header.
    if (labels == 1 && values == 0 && !first_label)
        return false;
    // Looking again more loosely: a lone name over a column of names (a one-column table).
    if (loose && labels == 1 && values == 0 && first_filled == 1)
    {
        for (qsizetype c = 0; c < s.cols; ++c)
            if (fine_kind(head[c]) == Fine::Label)
                return fine_kind(first[c]) == Fine::Label;
    }
    // A lone name above a body is a header only when looking again more loosely: it is as
    // often a title ("Payroll" above "Period, 2026-01").
    if (labels + values < 2 && !loose)
        return false;
    return labels >= 1 && (first_value || first_filled >= 2) && differ + typed >= 1;
}

// Whether a row is a row of units or other names right above typed columns: no values, a
// name over a value of the row below, and something below each of its names.
bool units_row(const SheetRef &s, qsizetype r)
{
    if (r < 0 || r + 1 >= s.rows)
        return false;
    const CellValue *row = s.table->row_data(r);
    const CellValue *below = s.table->row_data(r + 1);
    int over_values = 0;
    for (qsizetype c = 0; c < s.cols; ++c)
    {
        const CellClass k = classify(row[c]);
        if (k == CellClass::Value)
            return false;
        if (k != CellClass::Label)
            continue;
        const CellClass b = classify(below[c]);
        if (b == CellClass::Blank)
            return false;
        over_values += b == CellClass::Value;
    }
    return over_values >= 1;
}

// Whether a row is a row of the body: it holds values, each of the same kind as the cell right
// below it, and nothing where the row below is empty.
bool body_like(const SheetRef &s, qsizetype r)
{
    if (r < 0 || r + 1 >= s.rows)
        return false;
    const CellValue *row = s.table->row_data(r);
    const CellValue *below = s.table->row_data(r + 1);
    int values = 0;
    for (qsizetype c = 0; c < s.cols; ++c)
    {
        const Fine a = fine_kind(row[c]);
        const Fine b = fine_kind(below[c]);
        if (is_value(a))
        {
            if (a != b)
                return false;
            ++values;
        }
        else if (is_value(b))
            return false;
    }
    return values >= 1;
}

// Whether the table a render would cut at key row `row` with `u` head rows above and `l` below
// has unique column names (empty columns removed, the head filled down, right and up as a
// render fills it). `prev` and `next` are the neighbouring key rows (-1, or the sheet's end).
bool names_unique(const SheetRef &s, qsizetype row, qsizetype prev, qsizetype next, int u, int l)
{
    const qsizetype start = std::max<qsizetype>(row - u, std::max<qsizetype>(prev + 1, 0));
    const qsizetype end = std::min<qsizetype>({row + l + 1, next - u > row ? next - u : next, s.rows});
    const qsizetype h = end - start;
    if (h <= 0)
        return true;
    const qsizetype cols = std::min<qsizetype>(s.cols, 256);
    std::vector<QString> cells(static_cast<size_t>(h * cols));
    std::vector<char> set(static_cast<size_t>(h * cols), 0);
    std::vector<char> kept(static_cast<size_t>(cols), 0);
    for (qsizetype c = 0; c < cols; ++c)
    {
        bool head = false;
        for (qsizetype i = 0; i < h; ++i)
        {
            const CellValue &v = s.table->at(start + i, c);
            if (classify(v) == CellClass::Blank)
                continue;
            cells[static_cast<size_t>(i * cols + c)] =
                v.kind() == CellValue::Kind::Text ? v.text_value().trimmed() : v.to_text();
            set[static_cast<size_t>(i * cols + c)] = 1;
            head = true;
        }
        bool body = false;
        for (qsizetype r = end; r < std::min<qsizetype>(end + 10, s.rows) && !body; ++r)
            body = classify(s.table->at(r, c)) != CellClass::Blank;
        kept[static_cast<size_t>(c)] = head || body;
        if (!head && body)
            for (qsizetype i = 0; i < h; ++i)
            {
                cells[static_cast<size_t>(i * cols + c)] = QStringLiteral("Unnamed");
                set[static_cast<size_t>(i * cols + c)] = 1;
            }
    }
    const auto at = [&](qsizetype i, qsizetype c) -> size_t { return static_cast<size_t>(i * cols + c); };
    for (qsizetype c = 0; c < cols; ++c) // down
        for (qsizetype i = 1; i < h; ++i)
            if (kept[static_cast<size_t>(c)] && !set[at(i, c)] && set[at(i - 1, c)])
            {
                cells[at(i, c)] = cells[at(i - 1, c)];
                set[at(i, c)] = 1;
            }
    for (qsizetype i = 0; i < h; ++i) // right, over the kept columns
    {
        qsizetype last = -1;
        for (qsizetype c = 0; c < cols; ++c)
        {
            if (!kept[static_cast<size_t>(c)])
                continue;
            if (set[at(i, c)])
                last = c;
            else if (last >= 0)
            {
                cells[at(i, c)] = cells[at(i, last)];
                set[at(i, c)] = 1;
            }
        }
    }
    for (qsizetype c = 0; c < cols; ++c) // up
        for (qsizetype i = h - 2; i >= 0; --i)
            if (kept[static_cast<size_t>(c)] && !set[at(i, c)] && set[at(i + 1, c)])
            {
                cells[at(i, c)] = cells[at(i + 1, c)];
                set[at(i, c)] = 1;
            }
    QSet<QString> names;
    for (qsizetype c = 0; c < cols; ++c)
    {
        if (!kept[static_cast<size_t>(c)])
            continue;
        QStringList parts;
        for (qsizetype i = 0; i < h; ++i)
            parts.append(cells[at(i, c)]);
        const QString name = parts.join(QLatin1Char('|'));
        if (names.contains(name))
            return false;
        names.insert(name);
    }
    return true;
}

// Whether a row holds names over typed columns: the first filled row below it (of the next two)
// has a value under one of its names.
bool names_over_values(const SheetRef &s, qsizetype r)
{
    qsizetype b = r + 1;
    if (!row_filled(s, b))
        ++b;
    if (r < 0 || b >= s.rows)
        return false;
    const CellValue *head = s.table->row_data(r);
    const CellValue *below = s.table->row_data(b);
    for (qsizetype c = 0; c < s.cols; ++c)
        if (classify(head[c]) == CellClass::Label && classify(below[c]) == CellClass::Value)
            return true;
    return false;
}

// The labels of a row, each once, by the hash of their folded form (folded_hash), ascending.
using LabelSet = std::vector<std::uint64_t>;

LabelSet row_labels(const SheetRef &s, qsizetype r)
{
    LabelSet out;
    if (r < 0 || r >= s.table->rows())
        return out;
    const CellValue *row = s.table->row_data(r);
    for (qsizetype c = 0; c < s.cols; ++c)
        if (row[c].kind() == CellValue::Kind::Text && row[c].text_size() <= MAX_WORD * 4 &&
            classify(row[c]) == CellClass::Label)
        {
            qsizetype len = 0;
            out.push_back(folded_hash(QStringView(row[c].text_value()), len));
        }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// How many of several label sets hold each label.
class LabelCounts
{
  public:
    void add(const LabelSet &labels, const LabelSet &left_out = {})
    {
        for (const std::uint64_t l : labels)
            if (!std::binary_search(left_out.begin(), left_out.end(), l))
                all.push_back(l);
        sorted = false;
    }
    int count(std::uint64_t label)
    {
        if (!sorted)
        {
            std::sort(all.begin(), all.end());
            sorted = true;
        }
        const auto [from, to] = std::equal_range(all.begin(), all.end(), label);
        return static_cast<int>(to - from);
    }

  private:
    std::vector<std::uint64_t> all;
    bool sorted = true;
};

struct Hit
{
    qsizetype row;
    qint32 col;
    qint32 variant;
};

struct Candidate
{
    QString folded_word;
    int head_sheets = 0; // sheets whose first rows hold it on a header-like row
    qsizetype head_col = 0;
    qsizetype head_row = 0;
    int last_sheet = -1;
    QStringList variants;             // trimmed spellings as they stand in the cells
    std::vector<std::vector<Hit>> hits; // per sheet, ascending rows, one hit per row
    bool overflow = false;
    bool data_searched = false;
};

// Key rows per sheet, in one list in sheet order with where each sheet's rows begin.
class SheetHits
{
  public:
    void reset(size_t sheets)
    {
        hits.clear();
        begin.assign(sheets + 1, 0);
        next_sheet = 0;
    }
    // Adds a key row of a sheet; sheets are filled in ascending order.
    void add(size_t sheet, const Hit &h)
    {
        seal(sheet);
        hits.push_back(h);
    }
    // Ends the filling (the sheets not filled have no key rows); needed before reading. Nothing
    // to do when it was never reset (the key rows were not asked for).
    void close()
    {
        if (!begin.empty())
            seal(begin.size() - 1);
    }
    std::span<const Hit> of(size_t sheet) const
    {
        if (begin.empty())
            return {};
        return {hits.data() + begin[sheet], hits.data() + begin[sheet + 1]};
    }

  private:
    // Marks where the sheets up to this one begin: after every hit added so far.
    void seal(size_t sheet)
    {
        while (next_sheet <= sheet)
            begin[next_sheet++] = static_cast<std::uint32_t>(hits.size());
    }
    std::vector<Hit> hits;
    std::vector<std::uint32_t> begin;
    size_t next_sheet = 0;
};

struct Evaluation
{
    std::vector<int> members;
    int explained_sheets = 0;
    int good = 0;
    int tables = 0;
    double consistency = 1.0;
    qsizetype col = 0;
    qsizetype row = 0;
    int spellings = 0;
    bool overflow = false;
    // Per sheet, whether the words start a convincing table there.
    std::vector<char> explained_in;
    // The key rows, good and all, when asked for (see Suggester::evaluate).
    SheetHits good_hits;
    SheetHits all_hits;
    std::vector<std::int64_t> used_variants; // member * 65536 + variant, each once

    int cut_off = 0; // sheets in which a header-like row above the first table is cut off

    // Every sampled key row is a row of names over typed columns (see evaluate).
    bool typed = false;
    int lone = 0; // convincing tables whose key row holds one text only

    int empty_tables = 0; // rows of names at the end of a sheet, with nothing below them

    int bad() const { return tables - good - empty_tables + cut_off; }
    bool viable() const
    {
        return !overflow && good >= 1 && good * 2 >= tables - empty_tables && (consistency >= 0.5 || typed);
    }
};

// Which of two words is the better common word: the one that explains more sheets, then starts
// fewer bad tables, then explains more tables ("ID" in both tables of a sheet over "File" in
// the first only), then fewer of them by a lone text.
bool better(const Evaluation &a, const Evaluation &b)
{
    if (a.viable() != b.viable())
        return a.viable();
    if (a.explained_sheets != b.explained_sheets)
        return a.explained_sheets > b.explained_sheets;
    if (a.bad() != b.bad())
        return a.bad() < b.bad();
    if (a.good != b.good)
        return a.good > b.good;
    if (a.lone != b.lone)
        return a.lone < b.lone;
    if (a.spellings != b.spellings)
        return a.spellings < b.spellings;
    if (a.col != b.col)
        return a.col < b.col;
    return a.row < b.row;
}

class Suggester
{
  public:
    Suggester(std::vector<SheetRef> sheets_, const SuggestLimits &limits_, bool loose_ = false)
        : sheets(std::move(sheets_)), limits(limits_), loose(loose_), share(loose_ ? 3 : 4)
    {
    }

    void collect_candidates();
    void find_hits();
    // Adds the rows of numbers (data rows) that hold one of the words, which a render would
    // also cut at.
    void add_data_hits(const std::vector<int> &members);
    // Judges the tables the words start; `keep_rows` keeps their key rows in the result (for the
    // band and the anchor row), which ranking the candidates does without.
    Evaluation evaluate(const std::vector<int> &members, bool keep_rows = false) const;
    void band(const Evaluation &e, int &upper, int &lower) const;
    QString word(const Evaluation &e) const;
    // Columns filled in the rows below a word's first key rows (the first two of the first
    // sheets) that neither the key row nor the row right below it names.
    int unnamed_columns(int member) const;

    std::vector<SheetRef> sheets;
    SuggestLimits limits;
    // Looking again more loosely, when nothing convincing was found (small odd sheets): a header
    // row may hold a third of values, a value over a name tells a header from its body, and a
    // lone text below a header is a body.
    bool loose = false;
    int share = 4;
    std::vector<Candidate> candidates;
    // Columns whose data rows find_hits searched for every candidate.
    QSet<qsizetype> searched_columns;
    // Per sheet and row, what find_hits learnt of the row (ROW_* bits), so that the evaluation
    // of every candidate does not judge the same key rows again.
    std::vector<std::vector<std::uint8_t>> row_flags;
    // Per sheet, the first rows that collect_candidates() judged (their row_flags are known).
    std::vector<qsizetype> judged_rows;
    // The labels of the key rows that the evaluation of each candidate samples (most
    // candidates share their key rows), by sample_key().
    QHash<std::int64_t, LabelSet> sample_labels;
    // Whether a sheet's first key row has the shape of the header-like row above it, for the
    // first key rows of the candidates, by sample_key(); found per sheet by find_hits().
    QHash<std::int64_t, bool> shaped_like_above;
    std::vector<std::vector<std::pair<qsizetype, bool>>> first_rows_shaped;
    // The labels of the rows sample_labels keeps, found per sheet by find_hits().
    std::vector<std::vector<std::pair<qsizetype, LabelSet>>> sheet_sample_labels;
    // Gathers the per-sheet findings above into the tables evaluate() reads.
    void prepare_samples();
    bool first_row_cut_off(size_t si, qsizetype r) const;

  private:
    // Besides ROW_MAY_BE_HEADER and ROW_FILLED:
    static constexpr std::uint8_t ROW_HEADER_LIKE = 2; // ROW_MAY_BE_HEADER and header_like(row_info()) hold
    static constexpr std::uint8_t ROW_JUDGED = 4;      // ROW_HEADER_LIKE is known
    // Whether ROW_MAY_BE_HEADER and header_like(row_info()) hold for a row, from row_flags where known.
    bool header_row(size_t si, qsizetype r) const;
    // row_labels() of a key row, from sample_labels where known.
    LabelSet key_row_labels(size_t si, qsizetype r) const
    {
        const auto it = sample_labels.constFind(sample_key(si, r));
        return it != sample_labels.constEnd() ? *it : row_labels(sheets[si], r);
    }
    static std::int64_t sample_key(size_t si, qsizetype r)
    {
        return static_cast<std::int64_t>(si) << 32 | static_cast<std::int64_t>(r);
    }
    // row_filled(), from row_flags where known.
    bool filled(size_t si, qsizetype r) const
    {
        const auto &flags = row_flags[si];
        if (r >= 0 && static_cast<size_t>(r) < flags.size())
            return flags[static_cast<size_t>(r)] & ROW_FILLED;
        return row_filled(sheets[si], r);
    }
    // Whether a row could be a row of a table's body (ROW_BODY), from row_flags where known.
    bool body_row(size_t si, qsizetype r) const
    {
        const auto &flags = row_flags[si];
        if (r >= 0 && static_cast<size_t>(r) < flags.size())
            return flags[static_cast<size_t>(r)] & ROW_BODY;
        const SheetRef &s = sheets[si];
        return r >= 0 && r < s.table->rows() && (row_kinds(s.table->row_data(r), s.cols) & ROW_BODY);
    }
    void judge_hit_rows(size_t si, const std::vector<int> &members);
    bool lower_row_apart(const SheetRef &s, const Hit &h, qsizetype r, qsizetype next) const;
    bool lower_row_header(const SheetRef &s, const Hit &h, qsizetype r, const RowInfo &key, qsizetype next) const;
};

void Suggester::collect_candidates()
{
    // The labels of the header-like rows among each sheet's first rows, found on several
    // threads, then counted in sheet order.
    struct Label
    {
        QString folded;
        qsizetype row;
        qsizetype col;
    };
    std::vector<std::vector<Label>> labels(sheets.size());
    row_flags.assign(sheets.size(), {});
    judged_rows.assign(sheets.size(), 0);
    run_in_order(static_cast<qsizetype>(sheets.size()), limits.threads, {}, [&](qsizetype sheet_index) {
        const SheetRef &s = sheets[static_cast<size_t>(sheet_index)];
        const qsizetype head = std::min(s.rows, limits.head_rows);
        bool header_seen = false;
        qsizetype data_run = 0; // rows of data since the last header-like row
        // What is learnt of the first rows here is kept for find_hits().
        std::vector<std::uint8_t> &flags = row_flags[static_cast<size_t>(sheet_index)];
        flags.assign(static_cast<size_t>(s.rows), 0);
        // Read once: the stores into the flags (bytes) would otherwise make the compiler read
        // them again for every row.
        const qsizetype cols = s.cols;
        const qsizetype stride = s.table->cols();
        const CellValue *const cells = head > 0 ? s.table->row_data(0) : nullptr;
        std::uint8_t *const row_bits = flags.data();
        qsizetype r = 0;
        for (; r < head; ++r)
        {
            const CellValue *row = cells + r * stride;
            // The first rows of a sheet are a short run that the processor has not begun to
            // fetch ahead of the reads: asked for a few rows early.
            if (r + 16 < head)
                __builtin_prefetch(row + 16 * stride);
            std::uint8_t bits = row_kinds(row, cols, share);
            if (bits & ROW_MAY_BE_HEADER)
                bits |= header_like(row_info(s, r), share) ? ROW_JUDGED | ROW_HEADER_LIKE : ROW_JUDGED;
            if (!(bits & ROW_HEADER_LIKE) && (bits & ROW_FILLED))
                bits |= typed_head(s, r, loose) ? ROW_JUDGED | ROW_HEADER_LIKE : ROW_JUDGED;
            row_bits[r] = bits;
            if (!(bits & ROW_HEADER_LIKE))
            {
                if ((bits & ROW_FILLED) && header_seen && ++data_run >= limits.body_rows)
                {
                    ++r;
                    break;
                }
                continue;
            }
            header_seen = true;
            data_run = 0;
            for (qsizetype c = 0; c < cols; ++c)
            {
                const CellValue &v = row[c];
                if (v.kind() != CellValue::Kind::Text || v.text_value().size() > MAX_WORD * 2 ||
                    classify(v) != CellClass::Label)
                    continue;
                QString f = folded(v.text_value());
                // A "~" would be read back as "|" by a render, so such a text cannot be a key.
                if (f.size() > MAX_WORD || f.contains(QLatin1Char('~')))
                    continue;
                labels[static_cast<size_t>(sheet_index)].push_back({std::move(f), r, c});
            }
        }
        judged_rows[static_cast<size_t>(sheet_index)] = r;
    });
    QHash<QString, qsizetype> index;
    std::vector<Candidate> all;
    for (size_t si = 0; si < sheets.size(); ++si)
        for (const Label &l : labels[si])
        {
            auto it = index.constFind(l.folded);
            if (it == index.constEnd())
            {
                it = index.insert(l.folded, static_cast<qsizetype>(all.size()));
                Candidate cand;
                cand.folded_word = l.folded;
                cand.head_col = l.col;
                cand.head_row = l.row;
                all.push_back(std::move(cand));
            }
            Candidate &cand = all[static_cast<size_t>(*it)];
            if (cand.last_sheet != static_cast<int>(si))
            {
                cand.last_sheet = static_cast<int>(si);
                ++cand.head_sheets;
            }
            cand.head_col = std::min(cand.head_col, l.col);
            cand.head_row = std::min(cand.head_row, l.row);
        }
    std::sort(all.begin(), all.end(), [](const Candidate &a, const Candidate &b) {
        if (a.head_sheets != b.head_sheets)
            return a.head_sheets > b.head_sheets;
        if (a.head_col != b.head_col)
            return a.head_col < b.head_col;
        if (a.head_row != b.head_row)
            return a.head_row < b.head_row;
        return a.folded_word < b.folded_word;
    });
    if (all.size() > static_cast<size_t>(limits.candidates))
        all.resize(static_cast<size_t>(limits.candidates));
    candidates = std::move(all);
    for (Candidate &c : candidates)
        c.hits.resize(sheets.size());
}

void Suggester::find_hits()
{
    if (candidates.empty())
        return;
    QMultiHash<std::uint64_t, int> by_hash;
    // A bit per slot of the hashes' low bits, so that most texts (numbers, unique values) are
    // turned away without a look into by_hash.
    std::array<std::uint64_t, 64> hash_bits{};
    qsizetype max_len = 0;
    for (size_t i = 0; i < candidates.size(); ++i)
    {
        const std::uint64_t h = folded_hash(candidates[i].folded_word);
        by_hash.insert(h, static_cast<int>(i));
        hash_bits[(h >> 6) & 63] |= std::uint64_t{1} << (h & 63);
        max_len = std::max(max_len, candidates[i].folded_word.size());
    }
    // The columns in which the likeliest words stand in the first rows.
    std::vector<qsizetype> data_columns;
    for (size_t i = 0; i < std::min<size_t>(candidates.size(), 2); ++i)
        if (std::find(data_columns.begin(), data_columns.end(), candidates[i].head_col) == data_columns.end())
            data_columns.push_back(candidates[i].head_col);
    searched_columns = QSet<qsizetype>(data_columns.begin(), data_columns.end());
    first_rows_shaped.assign(sheets.size(), {});
    sheet_sample_labels.assign(sheets.size(), {});
    std::mutex spellings;
    std::vector<std::vector<char>> overflow(candidates.size(), std::vector<char>(sheets.size(), 0));
    // What a text block was found to be: candidate * 65536 + spelling, or -1. Repeated texts
    // share their block, so a small direct-mapped memo saves most of the work. What a block is
    // found to be holds for every sheet, so each thread keeps its memo from sheet to sheet
    // (taken from and given back to a pool), and with it the lists it gathers a sheet's hits in
    // (grown once, not for every sheet).
    struct Memo
    {
        const TextBlock *block = nullptr;
        qint64 code = -1;
    };
    struct Scratch
    {
        std::vector<Memo> memo;
        std::vector<std::vector<Hit>> found;
    };
    std::mutex scratch_pool_mutex;
    std::vector<Scratch> scratch_pool;
    // Sheets are searched on several threads; each writes only its own sheet's hits.
    run_in_order(static_cast<qsizetype>(sheets.size()), limits.threads, {}, [&](qsizetype sheet_index) {
        const auto si = static_cast<size_t>(sheet_index);
        Scratch scratch;
        {
            std::lock_guard<std::mutex> lock(scratch_pool_mutex);
            if (!scratch_pool.empty())
            {
                scratch = std::move(scratch_pool.back());
                scratch_pool.pop_back();
            }
        }
        if (scratch.memo.empty())
        {
            scratch.memo.resize(4096);
            scratch.found.resize(candidates.size());
        }
        const SheetRef &s = sheets[si];
        // The first rows were judged by collect_candidates().
        std::vector<std::uint8_t> &flags = row_flags[si];
        const qsizetype head = judged_rows[si];
        // The hits are gathered here and handed over at the end: the candidates' per-sheet
        // lists of neighbouring sheets share cache lines, which threads writing to them for
        // every hit would pass back and forth.
        std::vector<std::vector<Hit>> &found = scratch.found;
        // The columns of the likeliest words that this sheet has.
        std::array<qsizetype, 2> own_columns{};
        qsizetype n_own = 0;
        for (const qsizetype c : data_columns)
            if (c < s.cols)
                own_columns[static_cast<size_t>(n_own++)] = c;
        // Read once: the stores into the flags (bytes) would otherwise make the compiler read
        // them again for every row.
        const qsizetype cols = s.cols;
        const qsizetype stride = s.table->cols();
        const CellValue *const cells = s.rows > 0 ? s.table->row_data(0) : nullptr;
        std::uint8_t *const row_bits = flags.data();
        Memo *const memo_slots = scratch.memo.data();
        for (qsizetype r = 0; r < s.rows; ++r)
        {
            // Rows of numbers are data: there only the columns of the likeliest words are read
            // here; the other chosen words are looked for later (add_data_hits), which keeps this
            // search cheap.
            const CellValue *row = cells + r * stride;
            if (r >= head)
                row_bits[r] = row_kinds(row, cols, share);
            const std::uint8_t bits = row_bits[r];
            const bool header = bits & ROW_MAY_BE_HEADER;
            const qsizetype n = header ? cols : n_own;
            for (qsizetype i = 0; i < n; ++i)
            {
                const qsizetype c = header ? i : own_columns[static_cast<size_t>(i)];
                const CellValue &v = row[c];
                if (v.kind() != CellValue::Kind::Text)
                    continue;
                const TextBlock *block = v.block();
                Memo &m = memo_slots[(reinterpret_cast<std::uintptr_t>(block) >> 4) & 4095];
                qint64 code = -1;
                if (m.block == block)
                    code = m.code;
                else
                {
                    const QString &t = block->text;
                    if (t.size() <= max_len * 4 + 16)
                    {
                        qsizetype len = 0;
                        const std::uint64_t h = folded_hash(QStringView(t), len);
                        if (len <= max_len && (hash_bits[(h >> 6) & 63] >> (h & 63) & 1))
                            for (auto it = by_hash.constFind(h); it != by_hash.constEnd() && it.key() == h; ++it)
                            {
                                Candidate &cand = candidates[static_cast<size_t>(it.value())];
                                if (folded(t) != cand.folded_word)
                                    continue;
                                const QString spelling = t.trimmed();
                                std::lock_guard<std::mutex> lock(spellings);
                                qsizetype sp = cand.variants.indexOf(spelling);
                                if (sp < 0)
                                {
                                    sp = cand.variants.size();
                                    cand.variants.append(spelling);
                                }
                                code = static_cast<qint64>(it.value()) * 65536 + std::min<qsizetype>(sp, 65535);
                                break;
                            }
                    }
                    m.block = block;
                    m.code = code;
                }
                if (code < 0)
                    continue;
                const auto ci = static_cast<size_t>(code / 65536);
                auto &hits = found[ci];
                if (!hits.empty() && hits.back().row == r)
                    continue;
                if (hits.size() >= MAX_KEYS_PER_SHEET)
                {
                    overflow[ci][si] = 1;
                    continue;
                }
                hits.push_back({r, static_cast<qint32>(c), static_cast<qint32>(code % 65536)});
            }
        }
        for (size_t ci = 0; ci < candidates.size(); ++ci)
        {
            if (!found[ci].empty())
                candidates[ci].hits[si].assign(found[ci].begin(), found[ci].end());
            found[ci].clear();
        }
        std::vector<int> all(candidates.size());
        std::iota(all.begin(), all.end(), 0);
        judge_hit_rows(si, all);
        // Whether the first key row of each candidate is shaped like a header-like row above
        // it (evaluate() asks for every candidate, and most share the row), judged while the
        // sheet's first rows are near.
        auto &shaped = first_rows_shaped[si];
        for (const Candidate &cand : candidates)
        {
            const auto &hits = cand.hits[si];
            if (hits.empty())
                continue;
            const qsizetype r = hits.front().row;
            if (std::find_if(shaped.begin(), shaped.end(), [r](const auto &p) { return p.first == r; }) ==
                    shaped.end() &&
                header_row(si, r - 1))
                shaped.push_back({r, same_shape(s, r - 1, r)});
        }
        // The key rows evaluate() samples: the first two of each sheet, until 32 are taken, so
        // never beyond the 32nd sheet (those of sparse words further on are read when asked).
        if (si < 32)
        {
            auto &sampled = sheet_sample_labels[si];
            for (const Candidate &cand : candidates)
                for (size_t j = 0; j < std::min<size_t>(cand.hits[si].size(), 2); ++j)
                {
                    const qsizetype r = cand.hits[si][j].row;
                    if (std::find_if(sampled.begin(), sampled.end(), [r](const auto &p) { return p.first == r; }) ==
                        sampled.end())
                        sampled.push_back({r, row_labels(s, r)});
                }
        }
        std::lock_guard<std::mutex> lock(scratch_pool_mutex);
        scratch_pool.push_back(std::move(scratch));
    });
    for (size_t ci = 0; ci < candidates.size(); ++ci)
        candidates[ci].overflow =
            std::find(overflow[ci].begin(), overflow[ci].end(), 1) != overflow[ci].end();
}

void Suggester::add_data_hits(const std::vector<int> &members)
{
    // The spellings of the words, as a render compares them: trimmed, case-sensitive.
    struct Spelling
    {
        QString text;
        int member;
        qint32 variant;
    };
    std::vector<Spelling> spellings;
    std::vector<char> lengths(static_cast<size_t>(MAX_WORD) * 4 + 1, 0);
    for (int m : members)
    {
        const Candidate &cand = candidates[static_cast<size_t>(m)];
        if (cand.data_searched)
            continue;
        for (qsizetype v = 0; v < cand.variants.size(); ++v)
        {
            const QString &t = cand.variants.at(v);
            if (t.size() < static_cast<qsizetype>(lengths.size()))
            {
                spellings.push_back({t, m, static_cast<qint32>(v)});
                lengths[static_cast<size_t>(t.size())] = 1;
            }
        }
    }
    if (spellings.empty())
        return;
    // Only the columns in which the words stand in header rows are searched: a word found in
    // data usually sits in its own column (a Region value "Region"), and reading every text
    // of every data row would cost more than the rest of the suggestion together.
    std::vector<std::vector<char>> columns(sheets.size());
    for (size_t si = 0; si < sheets.size(); ++si)
    {
        columns[si].assign(static_cast<size_t>(sheets[si].cols), 0);
        for (int m : members)
            for (const Hit &h : candidates[static_cast<size_t>(m)].hits[si])
                if (!searched_columns.contains(h.col))
                    columns[si][static_cast<size_t>(h.col)] = 1;
    }
    std::vector<std::vector<std::pair<int, Hit>>> found(sheets.size());
    run_in_order(static_cast<qsizetype>(sheets.size()), limits.threads, {}, [&](qsizetype sheet_index) {
        const auto si = static_cast<size_t>(sheet_index);
        const SheetRef &s = sheets[si];
        std::vector<qsizetype> key_columns;
        for (qsizetype c = 0; c < s.cols; ++c)
            if (columns[si][static_cast<size_t>(c)])
                key_columns.push_back(c);
        if (key_columns.empty())
            return;
        for (qsizetype r = 0; r < s.rows; ++r)
        {
            const CellValue *row = s.table->row_data(r);
            for (const qsizetype c : key_columns)
            {
                const CellValue &v = row[c];
                if (v.kind() != CellValue::Kind::Text)
                    continue;
                const QString &raw = v.text_value();
                if (raw.size() >= static_cast<qsizetype>(lengths.size()) ||
                    (!lengths[static_cast<size_t>(raw.size())] && !(raw.front().isSpace() || raw.back().isSpace())))
                    continue;
                const QStringView t = QStringView(raw).trimmed();
                if (!lengths[static_cast<size_t>(t.size())])
                    continue;
                const auto it = std::find_if(spellings.begin(), spellings.end(),
                                             [&](const Spelling &sp) { return t == sp.text; });
                if (it == spellings.end())
                    continue;
                if (found[si].size() < MAX_KEYS_PER_SHEET * members.size())
                    found[si].push_back({it->member, Hit{r, static_cast<qint32>(c), it->variant}});
                break;
            }
        }
    });
    for (int m : members)
        candidates[static_cast<size_t>(m)].data_searched = true;
    for (size_t si = 0; si < sheets.size(); ++si)
    {
        for (const auto &[m, h] : found[si])
            candidates[static_cast<size_t>(m)].hits[si].push_back(h);
        for (int m : members)
        {
            auto &hits = candidates[static_cast<size_t>(m)].hits[si];
            std::stable_sort(hits.begin(), hits.end(), [](const Hit &a, const Hit &b) { return a.row < b.row; });
            hits.erase(std::unique(hits.begin(), hits.end(), [](const Hit &a, const Hit &b) { return a.row == b.row; }),
                       hits.end());
        }
        judge_hit_rows(si, members);
    }
}

void Suggester::judge_hit_rows(size_t si, const std::vector<int> &members)
{
    std::vector<std::uint8_t> &flags = row_flags[si];
    for (int m : members)
        for (const Hit &h : candidates[static_cast<size_t>(m)].hits[si])
        {
            std::uint8_t &f = flags[static_cast<size_t>(h.row)];
            if (f & ROW_JUDGED)
                continue;
            f |= ROW_JUDGED;
            if (((f & ROW_MAY_BE_HEADER) && header_like(row_info(sheets[si], h.row), share)) ||
                typed_head(sheets[si], h.row, loose))
                f |= ROW_HEADER_LIKE;
        }
}

bool Suggester::header_row(size_t si, qsizetype r) const
{
    if (r < 0 || static_cast<size_t>(r) >= row_flags[si].size())
        return header_like(row_info(sheets[si], r), share) || typed_head(sheets[si], r, loose);
    const std::uint8_t f = row_flags[si][static_cast<size_t>(r)];
    if (f & ROW_JUDGED)
        return f & ROW_HEADER_LIKE;
    if (!(f & ROW_FILLED))
        return false;
    return ((f & ROW_MAY_BE_HEADER) && header_like(row_info(sheets[si], r), share)) ||
           typed_head(sheets[si], r, loose);
}

void Suggester::prepare_samples()
{
    for (size_t si = 0; si < sheet_sample_labels.size(); ++si)
        for (auto &[r, labels] : sheet_sample_labels[si])
            sample_labels.insert(sample_key(si, r), std::move(labels));
    for (size_t si = 0; si < first_rows_shaped.size(); ++si)
        for (const auto &[r, shaped] : first_rows_shaped[si])
            shaped_like_above.insert(sample_key(si, r), shaped);
}

bool Suggester::first_row_cut_off(size_t si, qsizetype r) const
{
    if (!header_row(si, r - 1))
        return false;
    const auto it = shaped_like_above.constFind(sample_key(si, r));
    return it != shaped_like_above.constEnd() ? *it : same_shape(sheets[si], r - 1, r);
}

Evaluation Suggester::evaluate(const std::vector<int> &members, bool keep_rows) const
{
    Evaluation e;
    e.members = members;
    e.explained_in.assign(sheets.size(), 0);
    if (keep_rows)
    {
        e.good_hits.reset(sheets.size());
        e.all_hits.reset(sheets.size());
    }
    e.col = std::numeric_limits<qsizetype>::max();
    e.row = std::numeric_limits<qsizetype>::max();
    for (int m : members)
        e.overflow = e.overflow || candidates[static_cast<size_t>(m)].overflow;

    // The labels of sampled key rows, for the resemblance between them.
    std::vector<LabelSet> samples;
    // Some of the key rows that start convincing tables, for whether they are names over typed
    // columns (asked only when the key rows hardly resemble each other).
    std::vector<std::pair<size_t, qsizetype>> good_rows;
    size_t total_hits = 0;
    for (int m : members)
        for (const auto &h : candidates[static_cast<size_t>(m)].hits)
            total_hits += h.size();

    // The key rows of a sheet, ascending, one per row (the buffers serve every sheet).
    std::vector<std::pair<Hit, int>> merged;
    std::vector<std::pair<Hit, int>> rows;
    for (size_t si = 0; si < sheets.size(); ++si)
    {
        const SheetRef &s = sheets[si];
        rows.clear();
        if (members.size() == 1)
        {
            // One word's hits are ascending with one per row already.
            const int m = members.front();
            for (const Hit &h : candidates[static_cast<size_t>(m)].hits[si])
                rows.push_back({h, m});
        }
        else
        {
            merged.clear();
            for (int m : members)
                for (const Hit &h : candidates[static_cast<size_t>(m)].hits[si])
                    merged.push_back({h, m});
            std::stable_sort(merged.begin(), merged.end(),
                             [](const auto &a, const auto &b) { return a.first.row < b.first.row; });
            for (const auto &h : merged)
                if (rows.empty() || rows.back().first.row != h.first.row)
                    rows.push_back(h);
        }
        if (rows.empty())
            continue;
        bool explained = false;
        size_t sheet_tables = 0;
        // Above the first table a row shaped like the key row would be cut off: the word is
        // then a data value (its first occurrence lies under the real header), not a header.
        // Such a sheet is not explained by the word (a term listed in a notes sheet's table).
        const bool value_sheet = first_row_cut_off(si, rows.front().first.row);
        if (value_sheet)
            ++e.cut_off;
        for (size_t j = 0; j < rows.size(); ++j)
        {
            const Hit &h = rows[j].first;
            const qsizetype next = j + 1 < rows.size() ? rows[j + 1].first.row : s.table->rows();
            ++e.tables;
            if (keep_rows)
                e.all_hits.add(si, h);
            ++sheet_tables;
            bool body = false;
            if (!value_sheet && next - h.row >= 2 && header_row(si, h.row))
                for (qsizetype r = h.row + 1; r < std::min(next, h.row + 33) && !body; ++r)
                    body = loose ? filled(si, r) : body_row(si, r);
            // A row of names on the sheet's last filled row heads an empty table, which is not
            // a bad one ("Region, B" after the last table).
            if (!body && j + 1 == rows.size() && j > 0 && s.table->rows() - h.row <= 33 &&
                header_row(si, h.row))
            {
                bool after = false;
                for (qsizetype r = h.row + 1; r < s.table->rows() && !after; ++r)
                    after = filled(si, r);
                if (!after)
                {
                    ++e.empty_tables;
                    continue;
                }
            }
            if (samples.size() < 32 && sheet_tables <= 2)
                samples.push_back(key_row_labels(si, h.row));
            if (!body)
            {
                // A word that starts more bad tables than it has left to find, or far more bad
                // than good ones, is no header word: spare the rest (data values are found in
                // thousands of rows).
                const int bad = e.tables - e.good;
                if (static_cast<size_t>(bad) > total_hits / 2 + 1 || (bad >= 64 && bad > 4 * e.good))
                {
                    e.overflow = true;
                    e.good_hits.close();
                    e.all_hits.close();
                    return e;
                }
                continue;
            }
            ++e.good;
            explained = true;
            e.lone += !body_row(si, h.row); // a key row of one text
            if (good_rows.size() < 32)
                good_rows.push_back({si, h.row});
            if (keep_rows)
                e.good_hits.add(si, h);
            const std::int64_t variant = static_cast<std::int64_t>(rows[j].second) * 65536 + h.variant;
            if (std::find(e.used_variants.begin(), e.used_variants.end(), variant) == e.used_variants.end())
                e.used_variants.push_back(variant);
            e.col = std::min<qsizetype>(e.col, h.col);
            e.row = std::min(e.row, h.row);
        }
        if (explained)
        {
            ++e.explained_sheets;
            e.explained_in[si] = 1;
        }
    }
    e.good_hits.close();
    e.all_hits.close();
    e.spellings = static_cast<int>(e.used_variants.size());

    // How much the key rows resemble each other, leaving out the word itself.
    if (samples.size() >= 2)
    {
        LabelSet own;
        for (int m : members)
            own.push_back(folded_hash(candidates[static_cast<size_t>(m)].folded_word));
        std::sort(own.begin(), own.end());
        LabelCounts count;
        for (const LabelSet &labels : samples)
            count.add(labels, own);
        double sum = 0;
        for (const LabelSet &labels : samples)
        {
            int others = 0;
            int recurring = 0;
            for (const std::uint64_t l : labels)
                if (!std::binary_search(own.begin(), own.end(), l))
                {
                    ++others;
                    if (count.count(l) >= 2)
                        ++recurring;
                }
            sum += others == 0 ? 0.5 : static_cast<double>(recurring) / others;
        }
        e.consistency = sum / static_cast<double>(samples.size());
    }
    // Key rows that differ in their other names (two tables of a sheet with different columns,
    // "File, ID, Amount" and "ID, Amount, Note") still head tables when each is a row of names
    // over typed columns, which a data value repeated in rows of the body never is.
    if (e.consistency < 0.5 && !good_rows.empty())
        e.typed = std::all_of(good_rows.begin(), good_rows.end(),
                              [&](const auto &p) { return names_over_values(sheets[p.first], p.second); });
    return e;
}

bool Suggester::lower_row_apart(const SheetRef &s, const Hit &h, qsizetype r, qsizetype next) const
{
    // The first filled row after r: the data (or a further header row).
    qsizetype ref = r + 1;
    const qsizetype end = std::min({next, s.table->rows(), r + 5});
    while (ref < end && !row_filled(s, ref))
        ++ref;
    // Nothing below it in its table: the row is the body, not a head without one.
    if (ref >= end)
        return end < std::min(next, s.table->rows());
    const RowInfo ri = row_info(s, r);
    const RowInfo rf = row_info(s, ref);
    if (ri.values > 0 || rf.values > 0)
        return ri.values == 0; // labels over values
    // Text only on both: a header row differs in shape from the data, or leaves the cell under
    // the common word empty (the word labels a column merged downwards).
    return !same_shape(s, r, ref) || classify(s.table->at(r, h.col)) == CellClass::Blank;
}

bool Suggester::lower_row_header(const SheetRef &s, const Hit &h, qsizetype r, const RowInfo &key,
                                 qsizetype next) const
{
    const RowInfo ri = row_info(s, r);
    if (ri.nonempty == 0 || ri.values > 0 || ri.labels == 0)
        return false;
    // A head row has rows below it in its table.
    bool below = false;
    for (qsizetype b = r + 1; b < std::min(next, s.table->rows()) && !below; ++b)
        below = row_filled(s, b);
    if (!below)
        return false;
    const CellValue &under_key = s.table->at(r, h.col);
    return classify(under_key) == CellClass::Blank || ri.nonempty < key.nonempty || lower_row_apart(s, h, r, next);
}

void Suggester::band(const Evaluation &e, int &upper, int &lower) const
{
    upper = 0;
    lower = 0;
    struct Table
    {
        size_t sheet;
        Hit hit;
        qsizetype prev; // the previous key row of the sheet, -1 for none
        qsizetype next; // the next key row, or the sheet's end
        RowInfo key;    // of the key row
    };
    std::vector<Table> tables;
    for (size_t si = 0; si < sheets.size() && tables.size() < 200; ++si)
    {
        const auto all = e.all_hits.of(si);
        for (const Hit &h : e.good_hits.of(si))
        {
            auto it = std::lower_bound(all.begin(), all.end(), h.row,
                                       [](const Hit &a, qsizetype row) { return a.row < row; });
            const qsizetype prev = it == all.begin() ? -1 : std::prev(it)->row;
            const qsizetype next = (it + 1) < all.end() ? (it + 1)->row : sheets[si].table->rows();
            tables.push_back({si, h, prev, next, row_info(sheets[si], h.row)});
            if (tables.size() >= 200)
                break;
        }
    }
    if (tables.empty())
        return;
    const bool several = tables.size() >= 2;

    // Whether the rows at one offset from the key rows are header rows in most tables.
    auto accept = [&](int offset) {
        std::vector<LabelSet> labels(tables.size());
        std::vector<RowInfo> infos(tables.size());
        std::vector<char> available(tables.size(), 0);
        int n_available = 0;
        LabelCounts count;
        for (size_t t = 0; t < tables.size(); ++t)
        {
            const Table &tb = tables[t];
            const qsizetype r = tb.hit.row + offset;
            if (r <= tb.prev || r >= tb.next || r < 0)
                continue;
            available[t] = 1;
            ++n_available;
            infos[t] = row_info(sheets[tb.sheet], r);
            if (several)
            {
                labels[t] = row_labels(sheets[tb.sheet], r);
                count.add(labels[t]);
            }
        }
        if (n_available == 0)
            return false;
        const int needed = std::max(2, static_cast<int>(std::ceil(0.25 * n_available)));
        int yes = 0;
        for (size_t t = 0; t < tables.size(); ++t)
        {
            if (!available[t])
                continue;
            const Table &tb = tables[t];
            const SheetRef &s = sheets[tb.sheet];
            const RowInfo &ri = infos[t];
            if (ri.nonempty == 0 || ri.labels == 0)
                continue;
            const RowInfo &key = tb.key;
            // A single text at the left edge above the header is a title or a note.
            if (offset < 0 && ri.nonempty == 1 && ri.first_col <= key.first_col)
                continue;
            bool is_header;
            if (several && n_available >= 2)
            {
                int recurring = 0;
                for (const std::uint64_t l : labels[t])
                    if (count.count(l) >= needed)
                        ++recurring;
                is_header = ri.values * 2 < ri.nonempty && static_cast<size_t>(recurring) * 2 >= labels[t].size() &&
                            (offset < 0 || lower_row_apart(s, tb.hit, tb.hit.row + offset, tb.next));
            }
            else if (offset > 0)
                is_header = lower_row_header(s, tb.hit, tb.hit.row + offset, key, tb.next);
            else
                is_header = ri.values == 0;
            if (is_header)
                ++yes;
        }
        return yes * 2 >= n_available;
    };

    while (lower < MAX_BAND - 1 && accept(lower + 1))
        ++lower;
    while (upper + lower < MAX_BAND - 1 && accept(-(upper + 1)))
        ++upper;

    // Then the band is judged by what it gives, on the first tables.
    const size_t judged = std::min<size_t>(tables.size(), 24);
    const auto most = [&](auto &&holds) {
        size_t yes = 0;
        for (size_t t = 0; t < judged; ++t)
            yes += holds(tables[t]) ? 1 : 0;
        return yes * 2 > judged;
    };
    // The first body row starts the typed columns: a row of names right below the band over
    // rows of values (units: EUR, pcs, %) belongs to the head ...
    while (upper + lower < MAX_BAND - 1 && most([&](const Table &tb) {
               const qsizetype r = tb.hit.row + lower + 1;
               return r + 1 < tb.next && units_row(sheets[tb.sheet], r);
           }))
        ++lower;
    // ... and a row of the body's kinds is not a head row.
    while (lower > 0 && most([&](const Table &tb) {
               const qsizetype r = tb.hit.row + lower;
               return r + 1 < tb.next && body_like(sheets[tb.sheet], r);
           }))
        --lower;
    // Every table's column names are unique: rows above or below that tell apart columns of
    // the same name (years above "Sales") belong to the head.
    const auto unique_names = [&](int u, int l) {
        for (size_t t = 0; t < judged; ++t)
            if (!names_unique(sheets[tables[t].sheet], tables[t].hit.row, tables[t].prev, tables[t].next, u, l))
                return false;
        return true;
    };
    if (!unique_names(upper, lower))
    {
        // The nearest band that gives unique names, growing before shrinking.
        int best_u = upper;
        int best_l = lower;
        int best_distance = MAX_BAND * 2;
        for (int u = 0; u < MAX_BAND; ++u)
            for (int l = 0; u + l < MAX_BAND; ++l)
            {
                const int distance = std::abs(u - upper) * 2 + std::abs(l - lower) * 2 + (u < upper || l < lower);
                if (distance < best_distance && unique_names(u, l) &&
                    (l <= lower || !most([&](const Table &tb) { return body_like(sheets[tb.sheet], tb.hit.row + l); })))
                {
                    best_distance = distance;
                    best_u = u;
                    best_l = l;
                }
            }
        upper = best_u;
        lower = best_l;
    }
}

int Suggester::unnamed_columns(int member) const
{
    const Candidate &cand = candidates[static_cast<size_t>(member)];
    int unnamed = 0;
    for (size_t si = 0; si < std::min<size_t>(sheets.size(), 32); ++si)
    {
        const SheetRef &s = sheets[si];
        const auto &hits = cand.hits[si];
        for (size_t j = 0; j < std::min<size_t>(hits.size(), 2); ++j)
        {
            const qsizetype r = hits[j].row;
            const qsizetype next = j + 1 < hits.size() ? hits[j + 1].row : s.rows;
            const qsizetype end = std::min<qsizetype>(next, r + 9);
            for (qsizetype c = 0; c < s.cols; ++c)
            {
                if (classify(s.table->at(r, c)) != CellClass::Blank ||
                    (r + 1 < s.rows && classify(s.table->at(r + 1, c)) == CellClass::Label))
                    continue;
                bool below = false;
                for (qsizetype b = r + 2; b < end && !below; ++b)
                    below = classify(s.table->at(b, c)) != CellClass::Blank;
                unnamed += below;
            }
        }
    }
    return unnamed;
}

QString Suggester::word(const Evaluation &e) const
{
    QStringList parts;
    for (int m : e.members)
    {
        const Candidate &c = candidates[static_cast<size_t>(m)];
        // Spellings in the order first met, those that start convincing tables only.
        for (qsizetype v = 0; v < c.variants.size(); ++v)
            if (std::find(e.used_variants.begin(), e.used_variants.end(), static_cast<std::int64_t>(m) * 65536 + v) !=
                e.used_variants.end())
            {
                QString t = c.variants.at(v);
                t.replace(QLatin1Char('|'), QLatin1Char('~'));
                if (!parts.contains(t))
                    parts.append(t);
            }
    }
    return parts.join(QLatin1Char('|'));
}

// Names sheets as "file|sheet", the first few of them, for a reason given to the user.
QString sheet_list(const std::vector<SheetRef> &sheets, const std::vector<size_t> &which)
{
    QStringList names;
    for (size_t i = 0; i < which.size() && i < 5; ++i)
        names.append(sheets[which[i]].file_key + QLatin1Char('|') + sheets[which[i]].name);
    QString out = which.size() == 1 ? QStringLiteral("1 sheet (%1)")
                                    : QStringLiteral("%1 sheets (%2").arg(which.size()).arg(names.join(QStringLiteral(", ")));
    if (which.size() == 1)
        return out.arg(names.value(0));
    if (which.size() > 5)
        out += QStringLiteral(" and %1 more").arg(which.size() - 5);
    return out + QLatin1Char(')');
}

SuggestCandidate summary(const Suggester &sg, const Evaluation &e)
{
    SuggestCandidate c;
    c.common_word = sg.word(e);
    c.explained_sheets = e.explained_sheets;
    c.explained_tables = e.good;
    c.tables = e.tables;
    return c;
}

} // namespace

HeaderSuggestion suggest_header_band(const Dataset &datapack, const QStringList &filenames_selected,
                                     const QStringList &sheetnames_selected, const SheetExclusions &sheets_exl_files,
                                     const SheetPair &shown, const SuggestLimits &limits)
{
    HeaderSuggestion out;
    const QSet<QString> sheets_chosen(sheetnames_selected.begin(), sheetnames_selected.end());
    std::vector<SheetRef> sheets;
    QSet<QString> seen_files;
    int shown_index = -1;
    int content_sheets = 0;
    for (const QString &file_key : filenames_selected)
    {
        if (seen_files.contains(file_key))
            continue;
        seen_files.insert(file_key);
        const SheetMap *file = datapack.find(file_key);
        if (!file)
            continue;
        for (const auto &[sheet_name, table] : *file)
        {
            if (!sheets_chosen.contains(sheet_name))
                continue;
            const auto left_out = sheets_exl_files.constFind(sheet_name);
            if (left_out != sheets_exl_files.constEnd() && left_out->contains(file_key))
                continue;
            SheetRef s;
            s.file_key = file_key;
            s.name = sheet_name;
            s.table = &table;
            s.rows = std::min(table.rows(), std::max<qsizetype>(limits.scan_rows, 1));
            s.cols = std::min(table.cols(), std::max<qsizetype>(limits.scan_cols, 1));
            if (table.rows() > s.rows || table.cols() > s.cols)
                out.partial = true;
            if (s.rows == 0 || s.cols == 0)
                s.rows = s.cols = 0;
            if (file_key == shown.first && sheet_name == shown.second)
                shown_index = static_cast<int>(sheets.size());
            bool content = false;
            for (qsizetype r = 0; r < std::min(s.rows, limits.head_rows) && !content; ++r)
                content = row_filled(s, r);
            if (content)
                ++content_sheets;
            sheets.push_back(std::move(s));
        }
    }
    out.sheets = static_cast<int>(sheets.size());
    if (sheets.empty())
    {
        out.reason = QStringLiteral("No sheet is chosen.");
        return out;
    }

    const auto rank = [&](Suggester &sg) {
        sg.collect_candidates();
        sg.find_hits();
        sg.prepare_samples();
        std::vector<Evaluation> ranked(sg.candidates.size());
        run_in_order(static_cast<qsizetype>(ranked.size()), limits.threads, {},
                     [&](qsizetype i) { ranked[static_cast<size_t>(i)] = sg.evaluate({static_cast<int>(i)}); });
        std::stable_sort(ranked.begin(), ranked.end(), better);
        // Among the words tied at the top, the one whose header rows name the columns of the
        // rows below them ("Report, Sales export" above "Date, Store, Units, Amount" leaves two
        // columns unnamed).
        size_t tied = 1;
        const auto score = [](const Evaluation &e) {
            return std::make_tuple(e.viable(), e.explained_sheets, e.bad(), e.good, e.lone);
        };
        while (tied < ranked.size() && ranked[0].viable() && score(ranked[tied]) == score(ranked[0]))
            ++tied;
        if (tied > 1)
        {
            std::vector<std::pair<int, size_t>> order;
            for (size_t i = 0; i < tied; ++i)
                order.push_back({sg.unnamed_columns(ranked[i].members.front()), i});
            std::stable_sort(order.begin(), order.end(),
                             [](const auto &a, const auto &b) { return a.first < b.first; });
            std::vector<Evaluation> front;
            for (const auto &o : order)
                front.push_back(std::move(ranked[o.second]));
            std::move(front.begin(), front.end(), ranked.begin());
        }
        return ranked;
    };
    Suggester strict(sheets, limits);
    std::vector<Evaluation> ranked = rank(strict);
    // Nothing convincing: small or odd sheets are looked at again more loosely.
    std::optional<Suggester> loose;
    if (ranked.empty() || !ranked.front().viable())
    {
        loose.emplace(std::move(sheets), limits, true);
        ranked = rank(*loose);
    }
    Suggester &sg = loose ? *loose : strict;
    if (ranked.empty() || !ranked.front().viable())
    {
        std::vector<size_t> all(sg.sheets.size());
        std::iota(all.begin(), all.end(), 0);
        out.reason = QStringLiteral("Looked at %1: none holds a row of names above rows of data.")
                         .arg(sheet_list(sg.sheets, all));
        for (const SheetRef &sheet : sg.sheets)
            out.sheets_left_out.append({sheet.file_key, sheet.name, SheetLeftOut::Reason::NoTable});
        return out;
    }

    // Add words for the sheets the best one leaves unexplained.
    Evaluation chosen = ranked.front();
    while (chosen.explained_sheets < content_sheets && chosen.members.size() < 4)
    {
        const std::vector<char> &explained = chosen.explained_in;
        const Evaluation *pick = nullptr;
        Evaluation best_union;
        // A second layout in a file whose tables the words already explain is a side sheet (a
        // glossary in the notes, a summary), not more of the data: only other files count.
        QSet<QString> files_explained;
        for (size_t si = 0; si < sg.sheets.size(); ++si)
            if (explained[si])
                files_explained.insert(sg.sheets[si].file_key);
        for (const Evaluation &cand : ranked)
        {
            if (!cand.viable() ||
                std::find(chosen.members.begin(), chosen.members.end(), cand.members.front()) != chosen.members.end())
                continue;
            bool adds = false;
            for (size_t si = 0; si < sg.sheets.size() && !adds; ++si)
                adds = !explained[si] && cand.explained_in[si] && !files_explained.contains(sg.sheets[si].file_key);
            if (!adds)
                continue;
            std::vector<int> members = chosen.members;
            members.push_back(cand.members.front());
            Evaluation u = sg.evaluate(members);
            if (u.explained_sheets <= chosen.explained_sheets || u.bad() > chosen.bad())
                continue;
            if (!pick || u.explained_sheets > best_union.explained_sheets)
            {
                pick = &cand;
                best_union = std::move(u);
            }
        }
        if (!pick)
            break;
        chosen = std::move(best_union);
    }

    // The chosen words and the runner-up, counted also where they stand in data rows.
    const Evaluation *second = nullptr;
    for (const Evaluation &e : ranked)
        if (e.viable() &&
            std::find(chosen.members.begin(), chosen.members.end(), e.members.front()) == chosen.members.end())
        {
            second = &e;
            break;
        }
    {
        std::vector<int> members = chosen.members;
        if (second)
            members.push_back(second->members.front());
        sg.add_data_hits(members);
        chosen = sg.evaluate(chosen.members, true);
    }

    out.found = true;
    // The sheets the word does not explain are left out: those in which no word starts a
    // convincing table hold no table (a cover, notes), the others another header.
    {
        std::vector<char> has_table(sg.sheets.size(), 0);
        for (const Evaluation &e : ranked)
            if (e.viable())
                for (size_t si = 0; si < sg.sheets.size(); ++si)
                    has_table[si] |= e.explained_in[si];
        QSet<QString> used;
        for (size_t si = 0; si < sg.sheets.size(); ++si)
            if (chosen.explained_in[si])
                used.insert(sg.sheets[si].name);
            else
                out.sheets_left_out.append({sg.sheets[si].file_key, sg.sheets[si].name,
                                            has_table[si] ? SheetLeftOut::Reason::NoCommonWord
                                                          : SheetLeftOut::Reason::NoTable});
        for (const QString &name : sheetnames_selected)
            if (used.contains(name) && !out.sheetnames_selected.contains(name))
                out.sheetnames_selected.append(name);
        out.sheets_exl_files = sheets_exl_files;
        for (const SheetLeftOut &l : std::as_const(out.sheets_left_out))
            if (used.contains(l.sheet))
                out.sheets_exl_files[l.sheet].append(l.file_key);
    }
    out.best = summary(sg, chosen);
    sg.band(chosen, out.key_upper_limit, out.key_lower_limit);
    int anchor_index = shown_index >= 0 && chosen.explained_in[static_cast<size_t>(shown_index)] ? shown_index : -1;
    for (size_t si = 0; si < sg.sheets.size() && anchor_index < 0; ++si)
        if (chosen.explained_in[si])
            anchor_index = static_cast<int>(si);
    if (anchor_index >= 0)
    {
        const auto good = chosen.good_hits.of(static_cast<size_t>(anchor_index));
        out.anchor_row = static_cast<int>(good.front().row);
        out.anchor_file = sg.sheets[static_cast<size_t>(anchor_index)].file_key;
        out.anchor_sheet = sg.sheets[static_cast<size_t>(anchor_index)].name;
    }
    if (second)
        out.runner_up = summary(sg, sg.evaluate(second->members));
    return out;
}

} // namespace sheetfold
