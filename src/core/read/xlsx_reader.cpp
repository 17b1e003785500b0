// Reader of .xlsx/.xlsm workbooks (Office Open XML spreadsheets). The small parts
// (relationships, workbook, styles) go through expat; the shared strings and the sheets,
// which hold nearly all of the bytes, through the streaming XmlScanner, one chunk of
// inflated XML at a time.

#include "core/error_info.h"
#include "core/read/number_format.h"
#include "core/read/ooxml_package.h"
#include "core/read/workbook_reader.h"
#include "core/container/xml_scan.h"
#include "core/container/zip_archive.h"

#include <charconv>
#include <cstring>
#include <map>
#include <unordered_map>

namespace sheetfold
{

namespace
{

bool parse_bool_attr(std::string_view v)
{
    return v == "1" || v == "true" || v == "True" || v == "TRUE";
}

bool parse_uint(std::string_view s, std::uint64_t &out)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    if (s.empty() || s.size() > 18)
        return false;
    std::uint64_t v = 0;
    for (char c : s)
    {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    out = v;
    return true;
}

// ---------------------------------------------------------------------------------
// Workbook part, styles

struct SheetEntry
{
    QString name;
    QString state = QStringLiteral("visible");
    std::string rid;
};

struct WorkbookInfo
{
    std::vector<SheetEntry> sheets;
    bool date1904 = false;
};

WorkbookInfo read_workbook_part(ZipArchive &zip, const ZipEntry &part)
{
    struct Handler final : XmlPartHandler
    {
        WorkbookInfo info;
        std::string root;
        int depth = 0;
        bool in_sheets = false;
        void start(std::string_view name, const Attrs &attrs) override
        {
            ++depth;
            if (depth == 1)
                root = std::string(name);
            // Only the workbook's own elements count (extensions reuse their names).
            if (depth == 2 && name == "workbookPr")
                info.date1904 = parse_bool_attr(attr_value(attrs, "date1904"));
            else if (depth == 2 && name == "sheets")
                in_sheets = true;
            else if (depth == 3 && in_sheets && name == "sheet")
            {
                SheetEntry s;
                s.name = utf8_name(attr_value(attrs, "name"));
                const std::string_view st = attr_value(attrs, "state");
                if (st == "hidden" || st == "veryHidden")
                    s.state = utf8_name(st);
                s.rid = std::string(attr_value(attrs, "id"));
                info.sheets.push_back(std::move(s));
            }
        }
        void end(std::string_view name) override
        {
            if (depth == 2 && name == "sheets")
                in_sheets = false;
            --depth;
        }
    } h;
    parse_xml_part(zip, part, h);
    if (h.root != "workbook")
        throw_format_error(
            h.root.empty()
                ? QStringLiteral("not a spreadsheet: the workbook part is empty")
                : QStringLiteral("not a spreadsheet: the package's main part is a \"%1\"").arg(utf8_name(h.root)));
    return h.info;
}

// The kind of every cell format (index = the s attribute of a cell).
std::vector<NumberFormatKind> read_styles(ZipArchive &zip, const ZipEntry &part)
{
    struct Handler final : XmlPartHandler
    {
        std::map<int, QString> codes;
        std::vector<int> xf_formats;
        int in_numfmts = 0;
        int in_cellxfs = 0;
        void start(std::string_view name, const Attrs &attrs) override
        {
            if (name == "numFmts")
                ++in_numfmts;
            else if (name == "cellXfs")
                ++in_cellxfs;
            else if (name == "numFmt" && in_numfmts)
            {
                std::uint64_t id = 0;
                if (parse_uint(attr_value(attrs, "numFmtId"), id) && id < 100000)
                    codes[static_cast<int>(id)] = utf8_name(attr_value(attrs, "formatCode"));
            }
            else if (name == "xf" && in_cellxfs)
            {
                std::uint64_t id = 0;
                if (!parse_uint(attr_value(attrs, "numFmtId"), id) || id >= 100000)
                    id = 0;
                xf_formats.push_back(static_cast<int>(id));
            }
        }
        void end(std::string_view name) override
        {
            if (name == "numFmts" && in_numfmts)
                --in_numfmts;
            else if (name == "cellXfs" && in_cellxfs)
                --in_cellxfs;
        }
    } h;
    parse_xml_part(zip, part, h);
    return cell_format_kinds(h.xf_formats, h.codes);
}

// ---------------------------------------------------------------------------------
// Shared strings: one text block per string (none for an empty one), owned here until the
// cells hold them, and charged to the memory budget as they are stored.

// The most bytes of one text, its rich-text runs joined.
constexpr std::size_t MAX_TEXT_BYTES = 64u << 20;

class SharedStrings
{
  public:
    explicit SharedStrings(MemoryCharge &memory) : memory_(memory) {}
    SharedStrings(const SharedStrings &) = delete;
    SharedStrings &operator=(const SharedStrings &) = delete;
    ~SharedStrings()
    {
        for (TextBlock *b : blocks_)
            if (b && b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
                delete b;
    }
    void add(QString s)
    {
        if (blocks_.size() == blocks_.capacity())
        {
            const std::size_t room = std::max<std::size_t>(64, blocks_.size() * 2);
            memory_.charge(static_cast<std::int64_t>((room - blocks_.capacity()) * sizeof(TextBlock *)));
            blocks_.reserve(room);
        }
        if (s.isEmpty())
        {
            blocks_.push_back(nullptr);
            return;
        }
        memory_.charge(text_bytes(s.size()));
        blocks_.push_back(new TextBlock(std::move(s)));
    }
    std::size_t size() const { return blocks_.size(); }
    TextBlock *at(std::size_t i) const { return blocks_[i]; }

  private:
    MemoryCharge &memory_;
    std::vector<TextBlock *> blocks_;
};

[[noreturn]] void text_too_long(const QString &where)
{
    throw_format_error(QStringLiteral("malformed XML in %1: a text is longer than %2 bytes")
                           .arg(where)
                           .arg(static_cast<qulonglong>(MAX_TEXT_BYTES)));
}

void read_shared_strings(ZipArchive &zip, const ZipEntry &part, SharedStrings &out)
{
    ZipMemberStream in(zip, part);
    XmlScanner x(in, part.name);
    x.want_text = false;
    std::string acc;
    bool in_si = false;
    bool in_t = false;
    int in_phonetic = 0;
    for (;;)
    {
        const XmlScanner::Tok tok = x.next();
        if (tok == XmlScanner::End)
            break;
        switch (tok)
        {
        case XmlScanner::StartTag:
            if (x.name == "si")
            {
                in_si = true;
                in_phonetic = 0;
                acc.clear();
            }
            else if (x.name == "t" && in_si && !in_phonetic)
            {
                in_t = true;
                x.want_text = true;
            }
            else if (x.name == "rPh")
                ++in_phonetic;
            break;
        case XmlScanner::EmptyTag:
            if (x.name == "si")
                out.add(QString());
            break;
        case XmlScanner::EndTag:
            if (x.name == "t")
            {
                in_t = false;
                x.want_text = false;
            }
            else if (x.name == "rPh" && in_phonetic)
                --in_phonetic;
            else if (x.name == "si" && in_si)
            {
                in_si = false;
                out.add(text_from_utf8(acc, true));
            }
            break;
        case XmlScanner::Text:
            if (in_t)
            {
                decode_xml_text(x.text, x.text_cdata, acc);
                // The cap holds for the joined text of all runs, not for each run alone.
                if (acc.size() > MAX_TEXT_BYTES)
                    text_too_long(utf8_name(part.name));
            }
            break;
        default:
            break;
        }
    }
}

// ---------------------------------------------------------------------------------
// Sheets

struct SheetContext
{
    const SharedStrings &strings;
    const std::vector<NumberFormatKind> &styles;
    bool date1904;
    ErrorCells &errors;
    const ReadLimits &limits;
    std::uint64_t &book_cells;
};

// Whole decimal numbers (the common case) without the general parser.
inline bool parse_plain_int(const char *p, const char *e, std::int64_t &out)
{
    bool neg = false;
    if (p < e && *p == '-')
    {
        neg = true;
        ++p;
    }
    if (p == e || e - p > 18)
        return false;
    std::uint64_t v = 0;
    for (; p < e; ++p)
    {
        const unsigned d = static_cast<unsigned>(*p - '0');
        if (d > 9)
            return false;
        v = v * 10 + d;
    }
    out = neg ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
    return true;
}

bool parse_double(std::string_view s, double &out)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty())
        return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::general);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// "2021-01-01", "2021-01-01T10:20:30.5", "10:20:30": a t="d" cell.
bool parse_iso_datetime(std::string_view s, CellValue &out)
{
    auto num = [&](std::size_t at, std::size_t len, int &v) {
        if (at + len > s.size())
            return false;
        v = 0;
        for (std::size_t i = at; i < at + len; ++i)
        {
            if (s[i] < '0' || s[i] > '9')
                return false;
            v = v * 10 + (s[i] - '0');
        }
        return true;
    };
    auto clock = [&](std::size_t at, std::int64_t &usecs) {
        int h = 0, mi = 0, sec = 0;
        if (!num(at, 2, h) || at + 2 >= s.size() || s[at + 2] != ':' || !num(at + 3, 2, mi))
            return false;
        std::size_t i = at + 5;
        double frac = 0;
        if (i < s.size() && s[i] == ':')
        {
            if (!num(i + 1, 2, sec))
                return false;
            i += 3;
            if (i < s.size() && s[i] == '.')
            {
                std::size_t j = i + 1;
                double scale = 0.1;
                while (j < s.size() && s[j] >= '0' && s[j] <= '9')
                {
                    frac += (s[j] - '0') * scale;
                    scale /= 10;
                    ++j;
                }
                i = j;
            }
        }
        if (h > 23 || mi > 59 || sec > 59)
            return false;
        usecs = (static_cast<std::int64_t>(h) * 3600 + mi * 60 + sec) * USECS_PER_SECOND + std::llround(frac * 1e6);
        return true;
    };
    int y = 0, mo = 0, d = 0;
    if (num(0, 4, y) && s.size() >= 10 && s[4] == '-' && num(5, 2, mo) && s[7] == '-' && num(8, 2, d))
    {
        if (mo < 1 || mo > 12 || d < 1 || d > 31 || y < 1)
            return false;
        std::int64_t usecs = 0;
        if (s.size() > 10 && (s[10] == 'T' || s[10] == ' ') && !clock(11, usecs))
            return false;
        out = CellValue::date_time(
            days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * USECS_PER_DAY + usecs);
        return true;
    }
    std::int64_t usecs = 0;
    if (clock(0, usecs))
    {
        out = CellValue::time_of_day(usecs);
        return true;
    }
    return false;
}

enum class CellType : std::uint8_t
{
    Number,      // t="n" or no t
    Shared,      // t="s"
    FormulaText, // t="str"
    Inline,      // t="inlineStr"
    Bool,        // t="b"
    Error,       // t="e"
    Date,        // t="d": ISO 8601 text
    Unknown,
};

CellType cell_type(std::string_view t)
{
    if (t.empty() || t == "n")
        return CellType::Number;
    if (t == "s")
        return CellType::Shared;
    if (t == "str")
        return CellType::FormulaText;
    if (t == "inlineStr")
        return CellType::Inline;
    if (t == "b")
        return CellType::Bool;
    if (t == "e")
        return CellType::Error;
    if (t == "d")
        return CellType::Date;
    return CellType::Unknown;
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

class SheetParser
{
  public:
    SheetParser(ZipArchive &zip, const ZipEntry &part, const SheetContext &ctx, const QString &sheet_name)
        : in_(zip, part), x_(in_, part.name), ctx_(ctx), sheet_name_(sheet_name)
    {
    }

    DataTable run()
    {
        x_.want_text = false;
        std::uint32_t hint_rows = 0, hint_cols = 0;
        // Everything before the cells: only the declared size is of use (as a hint).
        for (;;)
        {
            const XmlScanner::Tok tok = x_.next();
            if (tok == XmlScanner::End)
                return DataTable();
            if (tok != XmlScanner::StartTag && tok != XmlScanner::EmptyTag)
                continue;
            if (x_.name == "dimension")
            {
                if (const auto *a = find_attr(x_, "ref"))
                {
                    std::uint32_t r = 0, c = 0;
                    if (parse_range_ref(a->value, r, c))
                    {
                        hint_rows = r + 1;
                        hint_cols = c + 1;
                    }
                }
            }
            else if (x_.name == "sheetData")
            {
                if (tok == XmlScanner::EmptyTag)
                    return DataTable();
                break;
            }
        }
        GridBuilder grid(ctx_.limits, ctx_.book_cells, hint_rows, hint_cols);
        grid_ = &grid;
        XmlScanner::PlainCell pc;
        for (;;)
        {
            if (x_.take_plain_cell(pc))
            {
                plain_cell(pc);
                continue;
            }
            const XmlScanner::Tok tok = x_.next();
            if (tok == XmlScanner::StartTag || tok == XmlScanner::EmptyTag)
            {
                if (x_.name == "c")
                    cell(tok == XmlScanner::EmptyTag);
                else if (x_.name == "row")
                    row_start();
                else if (tok == XmlScanner::StartTag)
                    x_.skip_element();
            }
            else if (tok == XmlScanner::EndTag)
            {
                if (x_.name == "sheetData")
                    break;
            }
            else if (tok == XmlScanner::End)
                x_.malformed("the sheet data is not closed");
        }
        grid_ = nullptr;
        return grid.finish();
    }

  private:
    [[noreturn]] void bad_cell(const char *what, std::string_view value)
    {
        throw_format_error(QStringLiteral("%1 \"%2\" in sheet \"%3\" (row %4)")
                               .arg(QString::fromUtf8(what), utf8_name(value.substr(0, 40)), sheet_name_)
                               .arg(row_ + 1));
    }

    void row_start()
    {
        if (const auto *a = find_attr(x_, "r"))
        {
            std::uint64_t r = 0;
            if (!parse_uint(a->value, r) || r == 0)
                bad_cell("invalid row number", a->value);
            if (r > GridBuilder::MAX_ROWS)
                throw_format_error(QStringLiteral("cell reference beyond the spreadsheet limits (row %1 in sheet "
                                                  "\"%2\"; at most 1048576 rows and 16384 columns)")
                                       .arg(static_cast<qulonglong>(r))
                                       .arg(sheet_name_));
            row_ = static_cast<std::int64_t>(r) - 1;
        }
        else
            ++row_;
        col_ = -1;
    }

    // The position, type and number format of a cell from its r, s and t attributes.
    void cell_start(std::string_view ref, std::string_view style, std::string_view t, CellType &type,
                    NumberFormatKind &kind)
    {
        if (!ref.empty())
        {
            std::uint32_t r = 0, c = 0;
            if (!parse_cell_ref(ref, r, c))
                bad_cell("invalid cell reference", ref);
            if (r >= GridBuilder::MAX_ROWS || c >= GridBuilder::MAX_COLS)
                throw_format_error(QStringLiteral("cell reference beyond the spreadsheet limits (%1 in sheet "
                                                  "\"%2\"; at most 1048576 rows and 16384 columns)")
                                       .arg(utf8_name(ref.substr(0, 20)), sheet_name_));
            row_ = r;
            col_ = c;
        }
        else
        {
            if (row_ < 0)
                row_ = 0;
            ++col_;
            if (col_ >= GridBuilder::MAX_COLS)
                throw_format_error(QStringLiteral("cell reference beyond the spreadsheet limits (more than 16384 "
                                                  "columns in sheet \"%1\")")
                                       .arg(sheet_name_));
        }
        type = t.empty() ? CellType::Number : cell_type(t);
        kind = NumberFormatKind::Number;
        if (!style.empty())
        {
            std::uint64_t s = 0;
            if (parse_uint(style, s) && s < ctx_.styles.size())
                kind = ctx_.styles[s];
        }
    }

    void plain_cell(const XmlScanner::PlainCell &pc)
    {
        CellType type;
        NumberFormatKind kind;
        cell_start(pc.r, pc.s, pc.t, type, kind);
        if (pc.has_value)
            store(type, kind, pc.v, false);
    }

    void cell(bool empty_tag)
    {
        std::string_view ref, style, t;
        for (const auto &a : x_.attrs)
        {
            if (a.name.size() != 1)
                continue;
            if (a.name[0] == 'r' && ref.empty())
                ref = a.value;
            else if (a.name[0] == 's' && style.empty())
                style = a.value;
            else if (a.name[0] == 't' && t.empty())
                t = a.value;
        }
        CellType type;
        NumberFormatKind kind;
        cell_start(ref, style, t, type, kind);
        if (empty_tag)
            return;
        std::string_view simple;
        if (x_.take_simple_value(simple))
        {
            store(type, kind, simple, false);
            return;
        }
        bool have_v = false;
        bool have_is = false;
        for (;;)
        {
            const XmlScanner::Tok tok = x_.next();
            if (tok == XmlScanner::EndTag)
                break;
            if (tok == XmlScanner::StartTag)
            {
                if (x_.name == "v")
                {
                    have_v = true;
                    read_text_of_element(vbuf_);
                }
                else if (x_.name == "is")
                {
                    have_is = true;
                    read_inline_string();
                }
                else
                    x_.skip_element();
            }
            else if (tok == XmlScanner::EmptyTag)
            {
                if (x_.name == "v")
                {
                    have_v = true;
                    vbuf_.clear();
                }
                else if (x_.name == "is")
                {
                    have_is = true;
                    ibuf_.clear();
                }
            }
            else if (tok == XmlScanner::End)
                x_.malformed("the document ends inside a cell");
        }
        if (!have_v && !have_is)
            return;
        store(type, kind, have_is ? std::string_view(ibuf_) : std::string_view(vbuf_), have_is);
    }

    // The text of the element just opened, up to its end tag.
    void read_text_of_element(std::string &out)
    {
        out.clear();
        x_.want_text = true;
        for (;;)
        {
            const XmlScanner::Tok tok = x_.next();
            if (tok == XmlScanner::Text)
            {
                if (!x_.text_cdata && x_.text.find_first_of("&\r") == std::string_view::npos)
                    out.append(x_.text);
                else
                    decode_xml_text(x_.text, x_.text_cdata, out);
            }
            else if (tok == XmlScanner::EndTag)
                break;
            else if (tok == XmlScanner::StartTag)
            {
                x_.want_text = false;
                x_.skip_element();
                x_.want_text = true;
            }
            else if (tok == XmlScanner::End)
            {
                x_.want_text = false;
                x_.malformed("the document ends inside a value");
            }
        }
        x_.want_text = false;
    }

    // <is>: the texts of its <t> elements, directly or in rich-text runs, without
    // phonetic runs.
    void read_inline_string()
    {
        ibuf_.clear();
        int depth = 1;
        int phonetic = 0;
        while (depth > 0)
        {
            const XmlScanner::Tok tok = x_.next();
            if (tok == XmlScanner::StartTag)
            {
                if (x_.name == "t" && !phonetic)
                {
                    read_text_of_element(tbuf_);
                    ibuf_ += tbuf_;
                    if (ibuf_.size() > MAX_TEXT_BYTES)
                        text_too_long(QStringLiteral("sheet \"%1\"").arg(sheet_name_));
                }
                else
                {
                    ++depth;
                    if (x_.name == "rPh")
                        ++phonetic;
                }
            }
            else if (tok == XmlScanner::EndTag)
            {
                --depth;
                if (x_.name == "rPh" && phonetic)
                    --phonetic;
            }
            else if (tok == XmlScanner::End)
                x_.malformed("the document ends inside an inline string");
        }
    }

    void store(CellType type, NumberFormatKind kind, std::string_view val, bool have_is)
    {
        const std::uint32_t r = static_cast<std::uint32_t>(row_);
        const std::uint32_t c = static_cast<std::uint32_t>(col_);
        switch (type)
        {
        case CellType::Number: {
            std::int64_t iv = 0;
            if (parse_plain_int(val.data(), val.data() + val.size(), iv))
            {
                if (kind == NumberFormatKind::Number)
                    grid_->put(r, c, CellValue::integer(iv));
                else
                    grid_->put(r, c, number_cell(static_cast<double>(iv), kind, ctx_.date1904));
                return;
            }
            double dv = 0;
            if (!parse_double(val, dv))
            {
                if (trimmed(val).empty())
                    return; // no value
                bad_cell("invalid number", val);
            }
            grid_->put(r, c, number_cell(dv, kind, ctx_.date1904));
            return;
        }
        case CellType::Shared: {
            std::uint64_t idx = 0;
            if (!parse_uint(val, idx))
            {
                if (trimmed(val).empty())
                    return;
                bad_cell("invalid shared string index", val);
            }
            if (idx >= ctx_.strings.size())
                bad_cell("shared string index out of range:", val);
            CellValue v = CellValue::shared_text(ctx_.strings.at(idx));
            if (!v.is_empty_text())
                grid_->put(r, c, std::move(v));
            return;
        }
        case CellType::Bool: {
            const std::string_view v = trimmed(val);
            if (v.empty())
                return;
            if (v == "1" || v == "true" || v == "TRUE")
                grid_->put(r, c, CellValue::boolean(true));
            else if (v == "0" || v == "false" || v == "FALSE")
                grid_->put(r, c, CellValue::boolean(false));
            else
                bad_cell("invalid boolean", val);
            return;
        }
        case CellType::Error:
            if (!val.empty())
                grid_->put(r, c, ctx_.errors.get(val));
            return;
        case CellType::Date: {
            if (val.empty())
                return;
            CellValue v;
            if (parse_iso_datetime(trimmed(val), v))
                grid_->put(r, c, std::move(v));
            else
                grid_->put(r, c, own_text(text_from_utf8(val, false)));
            return;
        }
        case CellType::FormulaText:
        case CellType::Inline:
        case CellType::Unknown:
            // Text as it is (an unknown cell type keeps what it holds as text).
            if (!val.empty())
                grid_->put(r, c, own_text(text_from_utf8(val, have_is)));
            return;
        }
    }

    // A cell with a text of its own, charged to the memory budget before it is stored.
    CellValue own_text(const QString &text)
    {
        if (!text.isEmpty())
            ctx_.limits.memory->charge(text_bytes(text.size()));
        return CellValue::text(text);
    }

    ZipMemberStream in_;
    XmlScanner x_;
    const SheetContext &ctx_;
    const QString &sheet_name_;
    GridBuilder *grid_ = nullptr;
    std::int64_t row_ = -1;
    std::int64_t col_ = -1;
    std::string vbuf_, ibuf_, tbuf_;
};

} // namespace

Workbook read_xlsx_package(ZipArchive &zip, const std::string &workbook_part)
{
    const ZipEntry *wb_entry = find_part(zip, workbook_part);
    if (!wb_entry)
        throw_format_error(QStringLiteral("not a spreadsheet: the package holds no workbook"));
    const WorkbookInfo info = read_workbook_part(zip, *wb_entry);
    const WorkbookRelationships rels(zip, *wb_entry);
    std::vector<NumberFormatKind> styles;
    if (const ZipEntry *e = rels.styles())
        styles = read_styles(zip, *e);
    SharedStrings strings(*zip.limits().memory);
    if (const ZipEntry *e = rels.shared_strings())
        read_shared_strings(zip, *e, strings);
    ErrorCells errors;
    std::uint64_t book_cells = 0;
    const SheetContext ctx{strings, styles, info.date1904, errors, zip.limits(), book_cells};

    Workbook book;
    book.reserve(info.sheets.size());
    for (const SheetEntry &s : info.sheets)
    {
        SheetData sheet;
        sheet.name = s.name;
        sheet.state = s.state;
        const ZipEntry &part = rels.sheet_part(s.rid, s.name, sheet.type);
        if (sheet.type != QStringLiteral("chartsheet"))
        {
            SheetParser parser(zip, part, ctx, s.name);
            sheet.table = parser.run();
        }
        book.push_back(std::move(sheet));
    }
    return book;
}


} // namespace sheetfold
