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
#include <span>
#include <vector>

namespace sheetfold
{

// How the suggestion decides.
//
// 1. Candidates: label-like texts (not numbers, dates or flags) on header-like rows (at least two
//    labels, few values) among the first rows of every sheet, down to a few rows of data below
//    its first header-like row, grouped by their folded form (case and inner spacing ignored),
//    ranked by the number of sheets they occur in.
// 2. Each candidate's key rows are found in every sheet (bounded prefix). A key row starts a
//    convincing table when the row itself is header-like and data follows it before the next key
//    row. A data value that happens to repeat (North, Online) gives rows that are not header-like
//    or tables without a body, and its rows hardly resemble each other (the texts beside it
//    change), which rules it out.
// 3. The best candidate explains the most sheets; ties go to fewer bad tables, more good tables,
//    one spelling over several, the leftmost column and then the topmost row. When it leaves
//    sheets unexplained, other candidates that explain those sheets without spoiling any table
//    are added ("Region|Area").
// 4. The band: rows right below and above the key rows are header rows while they look alike
//    across tables (their labels recur at the same offset in other tables) and hold few values;
//    with a single table, while they hold labels only. A single cell at the left edge above the
//    header is a title, not a header row. The band has at most four rows.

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

// What the cell kinds of a row tell, mostly without reading a text: ROW_FILLED when
// row_filled() holds, and ROW_MAY_BE_HEADER unless the row cannot be header-like (most data
// rows of a workbook hold numbers, dates or flags).
inline std::uint8_t row_kinds(const CellValue *row, qsizetype cols)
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
            if (++values * 4 > cols)
                return ROW_FILLED;
        }
    }
    if (values > 0)
        return texts >= 2 && values * 4 <= filled ? ROW_FILLED | ROW_MAY_BE_HEADER : ROW_FILLED;
    // Text only (every cell of a CSV file), or nothing.
    std::uint8_t bits = 0;
    for (qsizetype c = 0; c < cols && texts > 0; ++c)
        if (row[c].kind() == CellValue::Kind::Text && !is_blank(row[c].text_value()))
        {
            bits = ROW_FILLED;
            break;
        }
    if (texts < 2)
        return bits;
    // Texts that read as numbers or dates are values.
    for (qsizetype c = 0; c < cols && values * 4 <= filled; ++c)
        if (row[c].kind() == CellValue::Kind::Text && looks_like_value(row[c].text_value()))
            ++values;
    return values * 4 <= filled ? bits | ROW_MAY_BE_HEADER : bits;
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

bool header_like(const RowInfo &ri)
{
    return ri.labels >= 2 && ri.values * 4 <= ri.nonempty;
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

    int bad() const { return tables - good + cut_off; }
    bool viable() const { return !overflow && good >= 1 && good * 2 >= tables && consistency >= 0.5; }
};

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
    if (a.spellings != b.spellings)
        return a.spellings < b.spellings;
    if (a.col != b.col)
        return a.col < b.col;
    return a.row < b.row;
}

class Suggester
{
  public:
    Suggester(std::vector<SheetRef> sheets_, const SuggestLimits &limits_)
        : sheets(std::move(sheets_)), limits(limits_)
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

    std::vector<SheetRef> sheets;
    SuggestLimits limits;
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
            std::uint8_t bits = row_kinds(row, cols);
            if (bits & ROW_MAY_BE_HEADER)
                bits |= header_like(row_info(s, r)) ? ROW_JUDGED | ROW_HEADER_LIKE : ROW_JUDGED;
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
                row_bits[r] = row_kinds(row, cols);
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
            // Rows that cannot be header-like need no judging (header_row() tells without).
            if ((f & ROW_JUDGED) || !(f & ROW_MAY_BE_HEADER))
                continue;
            f |= ROW_JUDGED;
            if (header_like(row_info(sheets[si], h.row)))
                f |= ROW_HEADER_LIKE;
        }
}

bool Suggester::header_row(size_t si, qsizetype r) const
{
    if (r < 0 || static_cast<size_t>(r) >= row_flags[si].size())
        return header_like(row_info(sheets[si], r));
    const std::uint8_t f = row_flags[si][static_cast<size_t>(r)];
    if (f & ROW_JUDGED)
        return f & ROW_HEADER_LIKE;
    return (f & ROW_MAY_BE_HEADER) && header_like(row_info(sheets[si], r));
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
        if (first_row_cut_off(si, rows.front().first.row))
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
            if (next - h.row >= 2 && header_row(si, h.row))
                for (qsizetype r = h.row + 1; r < std::min(next, h.row + 33) && !body; ++r)
                    body = filled(si, r);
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
    return e;
}

bool Suggester::lower_row_apart(const SheetRef &s, const Hit &h, qsizetype r, qsizetype next) const
{
    // The first filled row after r: the data (or a further header row).
    qsizetype ref = r + 1;
    const qsizetype end = std::min({next, s.table->rows(), r + 5});
    while (ref < end && !row_filled(s, ref))
        ++ref;
    if (ref >= end)
        return true;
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

    Suggester sg(std::move(sheets), limits);
    sg.collect_candidates();
    sg.find_hits();
    sg.prepare_samples();
    std::vector<Evaluation> ranked(sg.candidates.size());
    run_in_order(static_cast<qsizetype>(ranked.size()), limits.threads, {},
                 [&](qsizetype i) { ranked[static_cast<size_t>(i)] = sg.evaluate({static_cast<int>(i)}); });
    std::stable_sort(ranked.begin(), ranked.end(), better);
    if (ranked.empty() || !ranked.front().viable())
    {
        out.reason = QStringLiteral("No text stands in a header row of the chosen sheets.");
        return out;
    }

    // Add words for the sheets the best one leaves unexplained.
    Evaluation chosen = ranked.front();
    while (chosen.explained_sheets < content_sheets && chosen.members.size() < 4)
    {
        const std::vector<char> &explained = chosen.explained_in;
        const Evaluation *pick = nullptr;
        Evaluation best_union;
        for (const Evaluation &cand : ranked)
        {
            if (!cand.viable() ||
                std::find(chosen.members.begin(), chosen.members.end(), cand.members.front()) != chosen.members.end())
                continue;
            bool adds = false;
            for (size_t si = 0; si < sg.sheets.size() && !adds; ++si)
                adds = !explained[si] && cand.explained_in[si];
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

    if (chosen.explained_sheets * 2 < content_sheets)
    {
        out.best = summary(sg, chosen);
        out.reason = QStringLiteral("The best word, %1, stands in only %2 of %3 sheets.")
                         .arg(sg.word(chosen))
                         .arg(chosen.explained_sheets)
                         .arg(content_sheets);
        return out;
    }

    out.found = true;
    out.best = summary(sg, chosen);
    sg.band(chosen, out.key_upper_limit, out.key_lower_limit);
    if (shown_index >= 0)
    {
        const auto good = chosen.good_hits.of(static_cast<size_t>(shown_index));
        const auto all = chosen.all_hits.of(static_cast<size_t>(shown_index));
        if (!good.empty())
            out.anchor_row = static_cast<int>(good.front().row);
        else if (!all.empty())
            out.anchor_row = static_cast<int>(all.front().row);
    }
    if (second)
        out.runner_up = summary(sg, sg.evaluate(second->members));
    return out;
}

} // namespace sheetfold
