#pragma once

// A small streaming XML tokenizer for the large parts of a workbook package (sheet data
// and the shared-string table). It reads its input in chunks from a ByteSource, never
// holding more than the current chunk and one unfinished token, checks that the input
// is valid UTF-8 (UTF-16 and Latin-1 inputs are converted first), refuses document type
// declarations outright and hands out tags, their attributes and text without copying.
// Entity references are left to decode_xml_text(), which the reader calls only for the
// texts it keeps.

#include "core/container/zip_archive.h"

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sheetfold
{

[[noreturn]] void throw_format_error(const QString &message);

class XmlScanner
{
  public:
    enum Tok : std::uint8_t
    {
        StartTag,
        EmptyTag, // <a/>: a start tag that is also its end
        EndTag,
        Text,
        End,
    };
    struct Attr
    {
        std::string_view name;  // local name (any prefix removed)
        std::string_view value; // raw: entity references not yet decoded
    };

    // part names the part in error messages.
    XmlScanner(ByteSource &source, std::string part);
    ~XmlScanner();
    XmlScanner(const XmlScanner &) = delete;
    XmlScanner &operator=(const XmlScanner &) = delete;

    // The next token. Names, attributes and text stay valid until the next call.
    Tok next();
    // Skips the content of the element whose start tag was just returned, up to and
    // including its end tag.
    void skip_element();
    // A sheet cell in its common form, taken whole: "<c" with only one-letter attributes
    // in double quotes (r, s, t), then "/>", "></c>" or "><v>TEXT</v></c>" with plain TEXT.
    struct PlainCell
    {
        std::string_view r, s, t, v;
        bool has_value = false;
    };
    // Takes such a cell (after any white space) when the input holds it; otherwise
    // consumes nothing and the caller goes on with next().
    bool take_plain_cell(PlainCell &cell);
    // Right after a cell's start tag: when the input holds "<v>TEXT</v></c>" with plain
    // TEXT (no markup, references or carriage returns), hands out TEXT and steps past
    // the cell's end tag. Otherwise consumes nothing.
    bool take_simple_value(std::string_view &value);

    std::string_view name;   // local name of a tag
    std::string_view text;   // raw text of a Text token
    bool text_cdata = false; // the text came from a CDATA section: no entities inside
    std::vector<Attr> attrs;
    // Text outside the places a reader wants may be dropped unseen.
    bool want_text = true;

    const std::string &part() const { return part_; }
    [[noreturn]] void malformed(const char *what) const;

  private:
    enum Lex : std::uint8_t
    {
        LexTok,
        LexSkip,
        LexMore,
    };
    Lex lex_markup(const char *p);
    bool refill(const char *keep_from);
    void start();
    std::size_t validate_utf8(std::size_t from, std::size_t to);

    ByteSource *src_;
    std::unique_ptr<ByteSource> transcoder_;
    std::string part_;
    std::unique_ptr<char[]> buf_;
    std::size_t cap_ = 0;
    const char *pos_ = nullptr;
    const char *end_ = nullptr; // end of the checked bytes
    std::size_t raw_len_ = 0;   // bytes in the buffer, including an unfinished UTF-8 sequence
    bool eof_ = false;
    Tok last_ = End;
};

// Appends the text of raw XML character data to out: entity and character references
// decoded (unless cdata), line ends normalised to "\n". Throws on a reference that is not
// one of the five predefined entities or a valid character.
void decode_xml_text(std::string_view raw, bool cdata, std::string &out);

// UTF-8 bytes (already checked) to a QString, with the _xHHHH_ escapes of spreadsheet
// texts decoded when unescape is set.
QString text_from_utf8(std::string_view utf8, bool unescape);

// Attribute lookup by local name on the scanner's current tag.
inline const XmlScanner::Attr *find_attr(const XmlScanner &x, std::string_view local)
{
    for (const auto &a : x.attrs)
        if (a.name == local)
            return &a;
    return nullptr;
}

// ---------------------------------------------------------------------------------
// The tokenizer's inner loop, inline so that the readers' loops can absorb it.

namespace xml_detail
{
// Characters that end a tag or attribute name.
constexpr std::array<bool, 256> make_name_stop()
{
    std::array<bool, 256> t{};
    for (unsigned char c : {' ', '\t', '\r', '\n', '>', '/', '=', '\0', '<', '"', '\''})
        t[c] = true;
    return t;
}
inline constexpr std::array<bool, 256> NAME_STOP = make_name_stop();

inline bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The end of the name that starts at q (the first character a name cannot hold, or e);
// colon comes back as the place of the name's last colon, null when it has none.
inline const char *scan_name(const char *q, const char *e, const char *&colon)
{
    colon = nullptr;
    while (q < e && !NAME_STOP[static_cast<unsigned char>(*q)])
    {
        if (*q == ':')
            colon = q;
        ++q;
    }
    return q;
}

// The first place from q that is not white space, or e.
inline const char *skip_space(const char *q, const char *e)
{
    while (q < e && is_space(*q))
        ++q;
    return q;
}

inline std::string_view local_name(const char *b, const char *e, const char *colon)
{
    if (colon)
        b = colon + 1;
    return {b, static_cast<std::size_t>(e - b)};
}

// Finds the two- or three-character terminator t in [p, e); nullptr when absent.
inline const char *find_seq(const char *p, const char *e, std::string_view t)
{
    while (p < e)
    {
        const auto *hit = static_cast<const char *>(std::memchr(p, t[0], static_cast<std::size_t>(e - p)));
        if (!hit || static_cast<std::size_t>(e - hit) < t.size())
            return nullptr;
        if (std::memcmp(hit, t.data(), t.size()) == 0)
            return hit;
        p = hit + 1;
    }
    return nullptr;
}

} // namespace xml_detail

inline XmlScanner::Lex XmlScanner::lex_markup(const char *p)
{
    const char *e = end_;
    const char *q = p + 1;
    if (q >= e)
        return LexMore;
    const char c = *q;
    if (c == '/')
    {
        ++q;
        const char *nb = q;
        const char *colon = nullptr;
        q = xml_detail::scan_name(q, e, colon);
        const char *ne = q;
        q = xml_detail::skip_space(q, e);
        if (q >= e)
            return LexMore;
        if (*q != '>' || ne == nb)
            malformed("a broken end tag");
        name = xml_detail::local_name(nb, ne, colon);
        pos_ = q + 1;
        last_ = EndTag;
        return LexTok;
    }
    if (c == '?')
    {
        const char *close = xml_detail::find_seq(q + 1, e, "?>");
        if (!close)
            return LexMore;
        pos_ = close + 2;
        return LexSkip;
    }
    if (c == '!')
    {
        if (e - p < 9)
        {
            // Too short to tell a comment from CDATA or a declaration yet.
            if (!eof_)
                return LexMore;
        }
        const std::string_view head(p, static_cast<std::size_t>(std::min<std::ptrdiff_t>(e - p, 9)));
        if (head.substr(0, 4) == "<!--")
        {
            const char *close = xml_detail::find_seq(p + 4, e, "-->");
            if (!close)
                return LexMore;
            pos_ = close + 3;
            return LexSkip;
        }
        if (head == "<![CDATA[")
        {
            const char *close = xml_detail::find_seq(p + 9, e, "]]>");
            if (!close)
                return LexMore;
            pos_ = close + 3;
            if (!want_text)
                return LexSkip;
            text = std::string_view(p + 9, static_cast<std::size_t>(close - (p + 9)));
            text_cdata = true;
            last_ = Text;
            return LexTok;
        }
        if (head.substr(0, 9) == "<!DOCTYPE" || head.substr(0, 8) == "<!ENTITY")
            throw_format_error(QStringLiteral("XML with a DOCTYPE or ENTITY declaration is refused (%1)")
                                   .arg(QString::fromUtf8(part_.data(), static_cast<qsizetype>(part_.size()))));
        malformed("an unknown <! declaration");
    }
    // A start tag.
    const char *nb = q;
    const char *colon = nullptr;
    q = xml_detail::scan_name(q, e, colon);
    if (q >= e)
        return LexMore;
    if (q == nb)
        malformed("a broken tag");
    const std::string_view tag = xml_detail::local_name(nb, q, colon);
    attrs.clear();
    for (;;)
    {
        q = xml_detail::skip_space(q, e);
        if (q >= e)
            return LexMore;
        if (*q == '>')
        {
            name = tag;
            pos_ = q + 1;
            last_ = StartTag;
            return LexTok;
        }
        if (*q == '/')
        {
            if (q + 1 >= e)
                return LexMore;
            if (q[1] != '>')
                malformed("a broken tag");
            name = tag;
            pos_ = q + 2;
            last_ = EmptyTag;
            return LexTok;
        }
        const char *an = q;
        const char *acolon = nullptr;
        q = xml_detail::scan_name(q, e, acolon);
        const char *ane = q;
        q = xml_detail::skip_space(q, e);
        if (q >= e)
            return LexMore;
        if (*q != '=' || ane == an)
            malformed("a broken attribute");
        ++q;
        q = xml_detail::skip_space(q, e);
        if (q >= e)
            return LexMore;
        const char quote = *q;
        if (quote != '"' && quote != '\'')
            malformed("an attribute value without quotes");
        ++q;
        const char *close = q;
        while (close < e && *close != quote)
            ++close;
        if (close >= e)
            return LexMore;
        if (attrs.size() >= 1024)
            malformed("a tag with too many attributes");
        attrs.push_back(
            {xml_detail::local_name(an, ane, acolon), std::string_view(q, static_cast<std::size_t>(close - q))});
        q = close + 1;
    }
}

inline bool XmlScanner::take_simple_value(std::string_view &value)
{
    const char *p = pos_;
    const char *e = end_;
    if (e - p < 11 || p[0] != '<' || p[1] != 'v' || p[2] != '>')
        return false;
    const char *q = p + 3;
    while (q < e && *q != '<' && *q != '&' && *q != '\r')
        ++q;
    if (e - q < 8 || std::memcmp(q, "</v></c>", 8) != 0)
        return false;
    value = std::string_view(p + 3, static_cast<std::size_t>(q - (p + 3)));
    pos_ = q + 8;
    last_ = EndTag;
    return true;
}

inline bool XmlScanner::take_plain_cell(PlainCell &cell)
{
    const char *p = pos_;
    const char *e = end_;
    p = xml_detail::skip_space(p, e);
    if (e - p < 4 || p[0] != '<' || p[1] != 'c' || !(p[2] == ' ' || p[2] == '>' || p[2] == '/'))
        return false;
    const char *q = p + 2;
    cell.r = cell.s = cell.t = cell.v = {};
    cell.has_value = false;
    for (;;)
    {
        while (q < e && *q == ' ')
            ++q;
        if (q >= e)
            return false;
        if (*q == '>')
        {
            ++q;
            break;
        }
        if (*q == '/')
        {
            if (q + 1 >= e || q[1] != '>')
                return false;
            pos_ = q + 2;
            return true;
        }
        if (e - q < 4 || q[1] != '=' || q[2] != '"')
            return false;
        const char *vb = q + 3;
        const char *ve = vb;
        while (ve < e && *ve != '"' && *ve != '&' && *ve != '<')
            ++ve;
        if (ve >= e || *ve != '"')
            return false;
        const std::string_view val(vb, static_cast<std::size_t>(ve - vb));
        switch (*q)
        {
        case 'r':
            cell.r = val;
            break;
        case 's':
            cell.s = val;
            break;
        case 't':
            cell.t = val;
            break;
        default:
            return false;
        }
        q = ve + 1;
    }
    if (e - q >= 4 && std::memcmp(q, "</c>", 4) == 0)
    {
        pos_ = q + 4;
        return true;
    }
    if (e - q < 3 || q[0] != '<' || q[1] != 'v' || q[2] != '>')
        return false;
    const char *vb = q + 3;
    const char *ve = vb;
    while (ve < e && *ve != '<' && *ve != '&' && *ve != '\r')
        ++ve;
    if (e - ve < 8 || std::memcmp(ve, "</v></c>", 8) != 0)
        return false;
    cell.v = std::string_view(vb, static_cast<std::size_t>(ve - vb));
    cell.has_value = true;
    pos_ = ve + 8;
    last_ = EndTag;
    return true;
}

inline XmlScanner::Tok XmlScanner::next()
{
    for (;;)
    {
        const char *p = pos_;
        if (p >= end_)
        {
            if (!refill(p))
            {
                if (pos_ < end_)
                    continue;
                last_ = End;
                return End;
            }
            continue;
        }
        if (*p != '<')
        {
            const auto *lt = static_cast<const char *>(std::memchr(p, '<', static_cast<std::size_t>(end_ - p)));
            if (!want_text)
            {
                pos_ = lt ? lt : end_;
                continue;
            }
            if (!lt)
            {
                if (refill(p))
                    continue;
                // Text after the last tag.
                text = std::string_view(pos_, static_cast<std::size_t>(end_ - pos_));
                text_cdata = false;
                pos_ = end_;
                last_ = Text;
                return Text;
            }
            text = std::string_view(p, static_cast<std::size_t>(lt - p));
            text_cdata = false;
            pos_ = lt;
            last_ = Text;
            return Text;
        }
        const Lex r = lex_markup(p);
        if (r == LexTok)
            return last_;
        if (r == LexSkip)
            continue;
        if (!refill(p))
            malformed("the document ends inside a tag");
    }
}

} // namespace sheetfold
