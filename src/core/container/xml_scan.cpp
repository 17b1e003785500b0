/*
 * Supplies the scanner's buffer with checked UTF-8 and turns raw XML text into strings. start()
 * settles the encoding and, for UTF-16 or Latin-1, puts a converter between the source and the
 * buffer, so later code meets only UTF-8. refill() keeps the bytes still needed, reads more behind
 * them and has validate_utf8 check the new ones; end_ marks the end of the checked bytes, while a
 * character still incomplete may lie between it and raw_len_. decode_xml_text then resolves
 * references and line ends, and text_from_utf8 makes the QString.
 */
#include "core/container/xml_scan.h"

#include "core/error_info.h"

#include <algorithm>
#include <array>

namespace sheetfold
{

// Does not return. Callers rely on this: in decode_xml_text the digit stays unset on the branch
// that ends here.
void throw_format_error(const QString &message)
{
    throw SheetfoldError(ErrorKind::FileFormatError, message);
}

namespace
{

// Doubling from 256 KiB reaches the 64 MiB limit below after eight steps.
constexpr std::size_t INITIAL_BUFFER = 256 * 1024;
// No single token (a text, a tag with its attributes) may grow beyond this.
constexpr std::size_t MAX_TOKEN = 64u << 20;

// A read buffer waiting for its next scanner. The capacity leaves out the one extra byte that each
// buffer is allocated with.
struct SpareBuffer
{
    std::unique_ptr<char[]> buf;
    std::size_t cap = 0;
};

// One slot for each thread, so no lock is needed. A second scanner alive on the same thread finds
// the slot empty and allocates its own buffer.
SpareBuffer &spare_buffer()
{
    static thread_local SpareBuffer spare;
    return spare;
}

// Writes one code point as one to four bytes: U+20AC gives E2 82 AC. It does no checking, so
// callers must have refused surrogates and values above 0x10FFFF.
void append_utf8(std::string &out, std::uint32_t cp)
{
    if (cp < 0x80)
        out.push_back(static_cast<char>(cp));
    else if (cp < 0x800)
    {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    else if (cp < 0x10000)
    {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    else
    {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Converts UTF-16 (either byte order) or Latin-1 input to UTF-8, chunk by chunk.
class TranscodingSource final : public ByteSource
{
  public:
    // Values start at zero because start() uses -1 for input that needs no converter.
    enum Mode
    {
        Utf16LE,
        Utf16BE,
        Latin1,
    };
    // The pending bytes are those start() has already taken from the source to detect the
    // encoding; they are decoded before anything more is read. The inner source is held by
    // reference and must outlive this object.
    TranscodingSource(ByteSource &inner, Mode mode, std::string pending)
        : inner_(inner), mode_(mode), in_(std::move(pending))
    {
    }

    // Fills out with converted bytes. A count below cap does not mean the end; with a nonzero cap,
    // only a return of zero does.
    std::size_t read(std::uint8_t *out, std::size_t cap) override
    {
        std::size_t n = 0;
        while (n < cap)
        {
            // One character can take more bytes than out has left. The rest stays here and is
            // handed out first by the next call.
            if (pend_pos_ < pend_.size())
            {
                out[n++] = static_cast<std::uint8_t>(pend_[pend_pos_++]);
                continue;
            }
            std::uint32_t cp = 0;
            const int r = decode_next(cp);
            if (r < 0)
                break;
            if (r == 0)
            {
                // Hands over what is ready before asking the inner source for more; only a call
                // that has produced nothing yet reads on.
                if (n > 0)
                    break;
                fill();
                continue;
            }
            pend_.clear();
            pend_pos_ = 0;
            append_utf8(pend_, cp);
        }
        return n;
    }

  private:
    void fill()
    {
        // Drops the decoded bytes but keeps an unfinished unit or surrogate pair, up to 3 bytes,
        // so that the new data joins on to it.
        in_.erase(0, in_pos_);
        in_pos_ = 0;
        const std::size_t had = in_.size();
        in_.resize(had + 64 * 1024);
        const std::size_t got = inner_.read(reinterpret_cast<std::uint8_t *>(in_.data()) + had, 64 * 1024);
        in_.resize(had + got);
        // From now on decode_next takes leftover bytes as a cut-off text instead of asking for
        // more.
        if (got == 0)
            inner_eof_ = true;
    }

    // 1: a character; 0: more input needed; -1: the end.
    int decode_next(std::uint32_t &cp)
    {
        const std::size_t left = in_.size() - in_pos_;
        const auto *b = reinterpret_cast<const std::uint8_t *>(in_.data()) + in_pos_;
        const std::size_t need = mode_ == Latin1 ? 1 : 2;
        if (left < need)
        {
            if (!inner_eof_)
                return 0;
            if (left == 0)
                return -1;
            // Only UTF-16 gets here, with one odd byte left over: a Latin-1 character needs just
            // one byte.
            throw_format_error(QStringLiteral("malformed XML: a UTF-16 text is cut short"));
        }
        if (mode_ == Latin1)
        {
            // Latin-1 byte values are the code points themselves.
            cp = b[0];
            in_pos_ += 1;
            return 1;
        }
        auto unit = [&](std::size_t i) -> std::uint32_t {
            return mode_ == Utf16LE ? static_cast<std::uint32_t>(b[i] | (b[i + 1] << 8))
                                    : static_cast<std::uint32_t>((b[i] << 8) | b[i + 1]);
        };
        std::uint32_t u = unit(0);
        // A high surrogate needs its partner. Nothing is consumed before both halves are present,
        // so a pair split between two reads is decoded again from its start.
        if (u >= 0xD800 && u <= 0xDBFF)
        {
            if (left < 4)
            {
                if (!inner_eof_)
                    return 0;
                throw_format_error(QStringLiteral("malformed XML: a UTF-16 text is cut short"));
            }
            const std::uint32_t lo = unit(2);
            if (lo < 0xDC00 || lo > 0xDFFF)
                throw_format_error(QStringLiteral("malformed XML: invalid UTF-16 text"));
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
            in_pos_ += 4;
            return 1;
        }
        // A low surrogate with no high one before it.
        if (u >= 0xDC00 && u <= 0xDFFF)
            throw_format_error(QStringLiteral("malformed XML: invalid UTF-16 text"));
        cp = u;
        in_pos_ += 2;
        return 1;
    }

    ByteSource &inner_;
    Mode mode_;
    std::string in_;
    std::size_t in_pos_ = 0;
    bool inner_eof_ = false;
    std::string pend_;
    std::size_t pend_pos_ = 0;
};

} // namespace

XmlScanner::XmlScanner(ByteSource &source, std::string part) : src_(&source), part_(std::move(part))
{
    // The read buffer of the last scanner on this thread is taken over: one workbook has
    // many parts, a load many workbooks.
    SpareBuffer &spare = spare_buffer();
    // The slot is left empty by the move, so no other scanner can take the same buffer.
    if (spare.buf)
    {
        buf_ = std::move(spare.buf);
        cap_ = spare.cap;
    }
    else
    {
        // The extra byte is not counted in cap_, so reads never fill it.
        buf_.reset(new char[INITIAL_BUFFER + 1]);
        cap_ = INITIAL_BUFFER;
    }
    attrs.reserve(16);
    pos_ = end_ = buf_.get();
    // Reads from the source at once, so constructing a scanner can already throw for an
    // unsupported encoding or invalid UTF-8.
    start();
}

XmlScanner::~XmlScanner()
{
    SpareBuffer &spare = spare_buffer();
    // Buffers above 1 MiB are freed, so that one huge token does not hold its memory for the life
    // of the thread. If the slot is already taken, this buffer is freed too.
    if (!spare.buf && cap_ <= 4 * INITIAL_BUFFER)
    {
        spare.buf = std::move(buf_);
        spare.cap = cap_;
    }
}

void XmlScanner::malformed(const char *what) const
{
    throw_format_error(
        QStringLiteral("malformed XML in %1: %2")
            .arg(QString::fromUtf8(part_.data(), static_cast<qsizetype>(part_.size())), QString::fromUtf8(what)));
}

// Reads the first bytes and settles the encoding: UTF-8 (with or without a byte-order
// mark) is read as it is; UTF-16 and Latin-1 go through a converter.
void XmlScanner::start()
{
    char *b = buf_.get();
    std::size_t n = 0;
    // A source may return less than asked for, so this reads until 512 bytes are there or the
    // input ends.
    while (n < 512)
    {
        const std::size_t got = src_->read(reinterpret_cast<std::uint8_t *>(b) + n, 512 - n);
        if (got == 0)
            break;
        n += got;
    }
    const auto *u = reinterpret_cast<const unsigned char *>(b);
    int mode = -1;
    std::size_t skip = 0;
    // A UTF-16 byte-order mark decides before any declaration is looked at. Without one, the zero
    // byte beside the opening bracket shows the order: 3C 00 is little-endian, 00 3C is
    // big-endian.
    if (n >= 2 && ((u[0] == 0xFF && u[1] == 0xFE) || (u[0] == 0xFE && u[1] == 0xFF)))
    {
        mode = u[0] == 0xFF ? TranscodingSource::Utf16LE : TranscodingSource::Utf16BE;
        skip = 2;
    }
    else if (n >= 4 && u[0] == '<' && u[1] == 0 && u[2] != 0 && u[3] == 0)
        mode = TranscodingSource::Utf16LE;
    else if (n >= 4 && u[0] == 0 && u[1] == '<' && u[2] == 0 && u[3] != 0)
        mode = TranscodingSource::Utf16BE;
    else
    {
        if (n >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF)
            skip = 3;
        // An encoding named in the declaration: UTF-8 and ASCII are read as they are.
        const std::string_view head(b + skip, n - skip);
        // Only a declaration at the very start counts, and only as much of it as the first 512
        // bytes hold.
        if (head.substr(0, 5) == "<?xml")
        {
            const std::size_t close = head.find("?>");
            const std::string_view decl = head.substr(0, close == std::string_view::npos ? head.size() : close);
            const std::size_t at = decl.find("encoding");
            if (at != std::string_view::npos)
            {
                std::size_t q = decl.find_first_of("\"'", at);
                if (q != std::string_view::npos)
                {
                    const std::size_t q2 = decl.find(decl[q], q + 1);
                    // A name without its closing quote matches no known encoding and is refused
                    // below.
                    std::string enc(decl.substr(q + 1, q2 == std::string_view::npos ? 0 : q2 - q - 1));
                    // Encoding names are compared without regard to case.
                    for (char &c : enc)
                        if (c >= 'A' && c <= 'Z')
                            c = static_cast<char>(c - 'A' + 'a');
                    // A declared UTF-16 is accepted but has no effect: the declaration has just
                    // been read as one byte a character, so the text is taken as UTF-8.
                    if (enc == "iso-8859-1" || enc == "latin1" || enc == "latin-1" || enc == "iso8859-1")
                        mode = TranscodingSource::Latin1;
                    else if (!(enc == "utf-8" || enc == "utf8" || enc == "us-ascii" || enc == "ascii" ||
                               enc == "utf-16" || enc == "utf16"))
                        throw_format_error(
                            QStringLiteral("unsupported XML encoding \"%1\" in %2")
                                .arg(QString::fromLatin1(enc.data(), static_cast<qsizetype>(enc.size())),
                                     QString::fromUtf8(part_.data(), static_cast<qsizetype>(part_.size()))));
                }
            }
        }
    }
    // The converter takes over the bytes read so far, without the mark, and the buffer starts
    // empty; the first text arrives with the first refill. Otherwise the bytes stay where they
    // are.
    if (mode >= 0)
    {
        transcoder_ = std::make_unique<TranscodingSource>(*src_, static_cast<TranscodingSource::Mode>(mode),
                                                          std::string(b + skip, n - skip));
        src_ = transcoder_.get();
        raw_len_ = 0;
    }
    else
    {
        // Moves the text over the byte-order mark so that it starts at the front of the buffer.
        if (skip)
            std::memmove(b, b + skip, n - skip);
        raw_len_ = n - skip;
        // Set only when nothing came at all. For a short document the end is noticed by a later
        // refill.
        if (n == 0)
            eof_ = true;
    }
    // The 512-byte cut can fall inside a character. Its first bytes then stay beyond end_ but
    // inside raw_len_, and refill completes them.
    const std::size_t checked = validate_utf8(0, raw_len_);
    pos_ = b;
    end_ = b + checked;
}

// Checks [from, to) of the buffer; returns the end of the complete sequences (an
// unfinished one at the very end waits for the next chunk).
std::size_t XmlScanner::validate_utf8(std::size_t from, std::size_t to)
{
    const auto *s = reinterpret_cast<const unsigned char *>(buf_.get());
    std::size_t i = from;
    while (i < to)
    {
        // Plain ASCII eight bytes at a time (and no NUL, which XML never holds).
        while (i + 8 <= to)
        {
            std::uint64_t w;
            std::memcpy(&w, s + i, 8);
            // The first test finds a byte with its top bit set, the second a zero byte, which
            // borrows when 1 is subtracted from it. Either way the byte-by-byte code below takes
            // over and decides. The memcpy allows any alignment.
            if ((w & 0x8080808080808080ull) || ((w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull))
                break;
            i += 8;
        }
        if (i >= to)
            break;
        const unsigned char c = s[i];
        if (c < 0x80)
        {
            if (c == 0)
                throw_format_error(QStringLiteral("malformed XML in %1: a NUL character")
                                       .arg(QString::fromUtf8(part_.data(), static_cast<qsizetype>(part_.size()))));
            ++i;
            continue;
        }
        std::size_t len = 0;
        std::uint32_t min = 0;
        // C0 and C1 could only start overlong forms, and F5 and above would pass U+10FFFF, so
        // neither is in these ranges. A continuation byte, 80 to BF, cannot start a character
        // either.
        if (c >= 0xC2 && c <= 0xDF)
        {
            len = 2;
            min = 0x80;
        }
        else if (c >= 0xE0 && c <= 0xEF)
        {
            len = 3;
            min = 0x800;
        }
        else if (c >= 0xF0 && c <= 0xF4)
        {
            len = 4;
            min = 0x10000;
        }
        else
            throw_format_error(QStringLiteral("invalid UTF-8 in %1")
                                   .arg(QString::fromUtf8(part_.data(), static_cast<qsizetype>(part_.size()))));
        if (i + len > to)
            return i; // unfinished: wait for more
        // Strips the length marker from the lead byte: the mask is 0x1F for two bytes, 0x0F for
        // three and 0x07 for four.
        std::uint32_t cp = c & (0xFF >> (len + 1));
        for (std::size_t k = 1; k < len; ++k)
        {
            const unsigned char cc = s[i + k];
            if ((cc & 0xC0) != 0x80)
                throw_format_error(QStringLiteral("invalid UTF-8 in %1")
                                       .arg(QString::fromUtf8(part_.data(), static_cast<qsizetype>(part_.size()))));
            cp = (cp << 6) | (cc & 0x3F);
        }
        // The minimum refuses overlong forms: E0 80 80 decodes to 0, below 0x800. Surrogates have
        // no valid form in UTF-8.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            throw_format_error(QStringLiteral("invalid UTF-8 in %1")
                                   .arg(QString::fromUtf8(part_.data(), static_cast<qsizetype>(part_.size()))));
        i += len;
    }
    return to;
}

// Keeps the bytes from keep_from on, reads more behind them. False at the end of input.
bool XmlScanner::refill(const char *keep_from)
{
    // Once the end is known nothing moves and pos_ stays as it is. Every other call that returns
    // puts pos_ at the front of the buffer, where keep_from now lies.
    if (eof_)
        return false;
    char *b = buf_.get();
    // keep_from must lie in this buffer and not beyond end_. Other pointers into the buffer are
    // stale after the call, since the bytes may move or the buffer may be replaced.
    const std::size_t keep = static_cast<std::size_t>(keep_from - b);
    const std::size_t checked = static_cast<std::size_t>(end_ - b);
    if (keep > 0)
    {
        // Moves everything up to raw_len_, not just to end_, so that a half-read character comes
        // along.
        std::memmove(b, b + keep, raw_len_ - keep);
        raw_len_ -= keep;
    }
    std::size_t checked_rel = checked - keep;
    // Still full, so nothing could be dropped and one token fills the whole buffer: double it, up
    // to the limit.
    if (raw_len_ == cap_)
    {
        if (cap_ >= MAX_TOKEN)
            malformed("a single element or text is too long");
        const std::size_t ncap = cap_ * 2;
        std::unique_ptr<char[]> nb(new char[ncap + 1]);
        std::memcpy(nb.get(), b, raw_len_);
        buf_ = std::move(nb);
        cap_ = ncap;
        b = buf_.get();
    }
    pos_ = b;
    for (;;)
    {
        // There is room for at least one byte here, so zero means the end of the input and not a
        // full buffer.
        const std::size_t got = src_->read(reinterpret_cast<std::uint8_t *>(b) + raw_len_, cap_ - raw_len_);
        if (got == 0)
        {
            eof_ = true;
            // Bytes still unchecked at the end are the start of a character that never got
            // finished.
            if (checked_rel != raw_len_)
                throw_format_error(QStringLiteral("invalid UTF-8 in %1 (a character is cut short)")
                                       .arg(QString::fromUtf8(part_.data(), static_cast<qsizetype>(part_.size()))));
            end_ = b + checked_rel;
            return false;
        }
        raw_len_ += got;
        // Checking resumes at the unfinished character, so bytes already accepted are not checked
        // twice.
        const std::size_t now = validate_utf8(checked_rel, raw_len_);
        if (now > checked_rel)
        {
            end_ = b + now;
            return true;
        }
        // Only part of one character arrived: read on.
        if (raw_len_ == cap_)
            malformed("a character is cut short");
    }
}

// Call this right after next() has returned the element's start tag: the depth of 1 stands for
// that tag. It reads up to and including the matching end tag, with text collection switched off,
// and puts the caller's setting back.
void XmlScanner::skip_element()
{
    const bool saved = want_text;
    want_text = false;
    int depth = 1;
    while (depth > 0)
    {
        switch (next())
        {
        case StartTag:
            ++depth;
            break;
        case EndTag:
            --depth;
            break;
        case End:
            // malformed() throws, so the setting has to be restored before it.
            want_text = saved;
            malformed("the document ends inside an element");
        default:
            break;
        }
    }
    want_text = saved;
}

// Appends the text to out without clearing it. In a CDATA section an ampersand is plain text and
// only line ends are changed.
void decode_xml_text(std::string_view raw, bool cdata, std::string &out)
{
    const char *p = raw.data();
    const char *e = p + raw.size();
    while (p < e)
    {
        // Copy the run up to the next reference or carriage return.
        const char *q = p;
        if (cdata)
            while (q < e && *q != '\r')
                ++q;
        else
            while (q < e && *q != '&' && *q != '\r')
                ++q;
        out.append(p, static_cast<std::size_t>(q - p));
        if (q >= e)
            break;
        if (*q == '\r')
        {
            // Both a CR LF pair and a lone CR become a single LF, as XML requires.
            out.push_back('\n');
            p = q + 1;
            if (p < e && *p == '\n')
                ++p;
            continue;
        }
        const auto *semi = static_cast<const char *>(std::memchr(q, ';', static_cast<std::size_t>(e - q)));
        // At most 11 characters may stand between the ampersand and the semicolon, so a stray
        // ampersand is not paired with a semicolon far behind it.
        if (!semi || semi - q > 12)
            throw_format_error(QStringLiteral("malformed XML: a broken entity reference"));
        const std::string_view ent(q + 1, static_cast<std::size_t>(semi - q - 1));
        if (ent == "amp")
            out.push_back('&');
        else if (ent == "lt")
            out.push_back('<');
        else if (ent == "gt")
            out.push_back('>');
        else if (ent == "quot")
            out.push_back('"');
        else if (ent == "apos")
            out.push_back('\'');
        else if (ent.size() >= 2 && ent[0] == '#')
        {
            std::uint32_t cp = 0;
            // Only a small x marks a hexadecimal reference; the digits may be in either case.
            const bool hex = ent[1] == 'x';
            const std::size_t from = hex ? 2 : 1;
            if (from >= ent.size())
                throw_format_error(QStringLiteral("malformed XML: a broken character reference"));
            for (std::size_t i = from; i < ent.size(); ++i)
            {
                const char ch = ent[i];
                int d;
                if (ch >= '0' && ch <= '9')
                    d = ch - '0';
                else if (hex && ch >= 'a' && ch <= 'f')
                    d = ch - 'a' + 10;
                else if (hex && ch >= 'A' && ch <= 'F')
                    d = ch - 'A' + 10;
                else
                    throw_format_error(QStringLiteral("malformed XML: a broken character reference"));
                // For &#x41; this gives 4, then 4 x 16 + 1 = 65, the letter A. The range check
                // after each digit keeps the value far from overflowing, however many digits
                // follow.
                cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
                if (cp > 0x10FFFF)
                    throw_format_error(QStringLiteral("malformed XML: a character reference out of range"));
            }
            if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
                throw_format_error(QStringLiteral("malformed XML: a character reference to an invalid character"));
            append_utf8(out, cp);
        }
        else
        {
            // Only the five predefined names are known, so an entity that the document declares
            // itself also ends here.
            throw_format_error(QStringLiteral("malformed XML: the undefined entity &%1;")
                                   .arg(QString::fromUtf8(ent.data(), static_cast<qsizetype>(ent.size()))));
        }
        p = semi + 1;
    }
}

namespace
{
inline int hex_value(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}
} // namespace

QString text_from_utf8(std::string_view utf8, bool unescape)
{
    // Pure ASCII reads the same as Latin-1, which spares the UTF-8 decoding for the common case.
    bool ascii = true;
    for (char c : utf8)
        if (static_cast<unsigned char>(c) >= 0x80)
        {
            ascii = false;
            break;
        }
    const auto len = static_cast<qsizetype>(utf8.size());
    QString s = ascii ? QString::fromLatin1(utf8.data(), len) : QString::fromUtf8(utf8.data(), len);
    // Searching the raw bytes is enough, because ASCII bytes never occur inside a longer UTF-8
    // character.
    if (!unescape || utf8.find("_x") == std::string_view::npos)
        return s;
    // _xHHHH_ stands for the UTF-16 code unit HHHH.
    QString out;
    out.reserve(s.size());
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n)
    {
        // An escape is seven units long, so the closing underscore sits at i + 6 and has to exist
        // before it is read.
        if (s.at(i) == QLatin1Char('_') && i + 6 < n && s.at(i + 1) == QLatin1Char('x') &&
            s.at(i + 6) == QLatin1Char('_'))
        {
            int v = 0;
            bool ok = true;
            for (int k = 2; k < 6; ++k)
            {
                const int h = hex_value(s.at(i + k));
                if (h < 0)
                {
                    ok = false;
                    break;
                }
                v = v * 16 + h;
            }
            if (ok)
            {
                // Appended as a bare code unit, so a surrogate pair written as two escapes becomes
                // one character again.
                out.append(QChar(static_cast<char16_t>(v)));
                // Goes on behind the closing underscore and never reads its own result again:
                // _x005F_x000D_ gives the literal text _x000D_, not a carriage return.
                i += 7;
                continue;
            }
        }
        // Not an escape: one unit is copied and the next one is tried as a possible start.
        out.append(s.at(i));
        ++i;
    }
    return out;
}

} // namespace sheetfold
