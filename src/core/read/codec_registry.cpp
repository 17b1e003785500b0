/*
 * Maps codec names to decoders and turns byte chunks into UTF-16. A registry built on first use
 * holds the table entries that can be decoded, and both name lists come from it. A TextDecoder
 * looks its name up there, prepares the matching engine, and sends each chunk to that engine,
 * which carries unfinished sequences over to the next chunk. Decoded text lives in one buffer per
 * decoder that later chunks reuse, and the first malformed chunk ends the decoder's use.
 */
#include "core/read/codec_registry.h"

#include <QHash>
#include <QStringDecoder>

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace sheetfold
{

namespace
{

// Selects the decoding path: the TextDecoder constructor prepares it and decode() switches on it.
enum class Engine
{
    Utf8,      // Qt's UTF-8 decoder; `bom` tells whether a leading mark is dropped
    Latin1,    // every byte is the code point of the same value
    Icu,       // an ICU converter by name
    IcuUnicode // UTF-16/UTF-32 with a byte-order mark deciding the byte order (little-endian without one)
};

// One row of the codec table. The registry and the decoders keep pointers to rows, so the table
// must have static lifetime. The converter name is null for the engines that do not use ICU.
struct CodecSpec
{
    const char *name; // canonical name
    Engine engine;
    const char *icu;  // ICU converter name (for IcuUnicode: the width, "16" or "32")
};

// Canonical names (Python spelling) and the converters that decode them here.
// Codecs without a converter in this ICU build (euc_jis_2004, iso8859_16, johab, ...)
// are dropped when the registry is built, so the lists only offer what decodes.
const CodecSpec CODEC_TABLE[] = {
    {"ascii", Engine::Icu, "US-ASCII"},
    {"big5", Engine::Icu, "Big5"},
    {"big5hkscs", Engine::Icu, "Big5-HKSCS"},
    {"cp037", Engine::Icu, "IBM037"},
    {"cp1026", Engine::Icu, "IBM1026"},
    {"cp1125", Engine::Icu, "ibm-1125"},
    {"cp1140", Engine::Icu, "IBM01140"},
    {"cp1250", Engine::Icu, "windows-1250"},
    {"cp1251", Engine::Icu, "windows-1251"},
    {"cp1252", Engine::Icu, "windows-1252"},
    {"cp1253", Engine::Icu, "windows-1253"},
    {"cp1254", Engine::Icu, "windows-1254"},
    {"cp1255", Engine::Icu, "windows-1255"},
    {"cp1256", Engine::Icu, "windows-1256"},
    {"cp1257", Engine::Icu, "windows-1257"},
    {"cp1258", Engine::Icu, "windows-1258"},
    {"cp273", Engine::Icu, "IBM273"},
    {"cp424", Engine::Icu, "IBM424"},
    {"cp437", Engine::Icu, "IBM437"},
    {"cp500", Engine::Icu, "IBM500"},
    {"cp775", Engine::Icu, "IBM775"},
    {"cp850", Engine::Icu, "IBM850"},
    {"cp852", Engine::Icu, "IBM852"},
    {"cp855", Engine::Icu, "IBM855"},
    {"cp857", Engine::Icu, "IBM857"},
    {"cp858", Engine::Icu, "IBM00858"},
    {"cp860", Engine::Icu, "IBM860"},
    {"cp861", Engine::Icu, "IBM861"},
    {"cp862", Engine::Icu, "IBM862"},
    {"cp863", Engine::Icu, "IBM863"},
    {"cp864", Engine::Icu, "IBM864"},
    {"cp865", Engine::Icu, "IBM865"},
    {"cp866", Engine::Icu, "IBM866"},
    {"cp869", Engine::Icu, "IBM869"},
    {"cp932", Engine::Icu, "windows-31j"},
    {"cp949", Engine::Icu, "windows-949"},
    {"cp950", Engine::Icu, "windows-950"},
    {"euc_jis_2004", Engine::Icu, "EUC-JIS-2004"},
    {"euc_jp", Engine::Icu, "EUC-JP"},
    {"euc_kr", Engine::Icu, "EUC-KR"},
    {"gb18030", Engine::Icu, "GB18030"},
    {"gb2312", Engine::Icu, "GB2312"},
    {"gbk", Engine::Icu, "GBK"},
    {"hp_roman8", Engine::Icu, "hp-roman8"},
    {"hz", Engine::Icu, "HZ-GB-2312"},
    {"iso2022_jp", Engine::Icu, "ISO-2022-JP"},
    {"iso2022_jp_1", Engine::Icu, "ISO-2022-JP-1"},
    {"iso2022_jp_2", Engine::Icu, "ISO-2022-JP-2"},
    {"iso2022_jp_3", Engine::Icu, "ISO-2022-JP-3"},
    {"iso2022_kr", Engine::Icu, "ISO-2022-KR"},
    {"iso8859_10", Engine::Icu, "ISO-8859-10"},
    {"iso8859_11", Engine::Icu, "ISO-8859-11"},
    {"iso8859_13", Engine::Icu, "ISO-8859-13"},
    {"iso8859_14", Engine::Icu, "ISO-8859-14"},
    {"iso8859_15", Engine::Icu, "ISO-8859-15"},
    {"iso8859_16", Engine::Icu, "ISO-8859-16"},
    {"iso8859_2", Engine::Icu, "ISO-8859-2"},
    {"iso8859_3", Engine::Icu, "ISO-8859-3"},
    {"iso8859_4", Engine::Icu, "ISO-8859-4"},
    {"iso8859_5", Engine::Icu, "ISO-8859-5"},
    {"iso8859_6", Engine::Icu, "ISO-8859-6"},
    {"iso8859_7", Engine::Icu, "ISO-8859-7"},
    {"iso8859_8", Engine::Icu, "ISO-8859-8"},
    {"iso8859_9", Engine::Icu, "ISO-8859-9"},
    {"johab", Engine::Icu, "johab"},
    {"koi8_r", Engine::Icu, "KOI8-R"},
    {"kz1048", Engine::Icu, "KZ-1048"},
    {"latin_1", Engine::Latin1, nullptr},
    {"mac_cyrillic", Engine::Icu, "x-mac-cyrillic"},
    {"mac_greek", Engine::Icu, "x-mac-greek"},
    {"mac_iceland", Engine::Icu, "x-mac-iceland"},
    {"mac_latin2", Engine::Icu, "x-mac-centraleurroman"},
    {"mac_roman", Engine::Icu, "macintosh"},
    {"mac_turkish", Engine::Icu, "x-mac-turkish"},
    {"ptcp154", Engine::Icu, "PTCP154"},
    {"shift_jis", Engine::Icu, "Shift_JIS"},
    {"shift_jis_2004", Engine::Icu, "Shift_JIS_2004"},
    {"shift_jisx0213", Engine::Icu, "Shift_JISX0213"},
    {"tis_620", Engine::Icu, "TIS-620"},
    {"utf_16", Engine::IcuUnicode, "16"},
    {"utf_16_be", Engine::Icu, "UTF-16BE"},
    {"utf_16_le", Engine::Icu, "UTF-16LE"},
    {"utf_32", Engine::IcuUnicode, "32"},
    {"utf_32_be", Engine::Icu, "UTF-32BE"},
    {"utf_32_le", Engine::Icu, "UTF-32LE"},
    {"utf_7", Engine::Icu, "UTF-7"},
    {"utf_8", Engine::Utf8, nullptr},
    {"utf_8_sig", Engine::Utf8, nullptr},
};

// Opening is the real test of whether this ICU build has the converter. U_SUCCESS also accepts
// ICU's warning codes, so a name that only raises a warning still counts.
bool converter_exists(const char *icu_name)
{
    UErrorCode err = U_ZERO_ERROR;
    UConverter *c = ucnv_open(icu_name, &err);
    if (c)
        ucnv_close(c);
    return U_SUCCESS(err) && c != nullptr;
}

// The usable codecs, looked up by name and listed in two orders. It is filled once in the
// constructor and only read afterwards.
struct Registry
{
    QHash<QString, const CodecSpec *> by_name;
    QStringList ascending;
    QStringList candidates;

    Registry()
    {
        for (const CodecSpec &spec : CODEC_TABLE)
        {
            // Only plain ICU entries are probed; UTF-8 and Latin-1 need no converter, and the
            // UTF-16/32 entries open theirs once the byte order is known.
            if (spec.engine == Engine::Icu && !converter_exists(spec.icu))
                continue;
            by_name.insert(QLatin1String(spec.name), &spec);
            ascending.append(QLatin1String(spec.name));
        }
        std::sort(ascending.begin(), ascending.end());
        // These lead the candidate list in this order. Since latin_1 decodes any bytes, whatever
        // follows it matters only to a caller that does not stop at the first codec that decodes.
        const QStringList first = {QStringLiteral("utf_8_sig"), QStringLiteral("utf_8"), QStringLiteral("gbk"),
                                   QStringLiteral("latin_1")};
        for (const QString &n : first)
            if (by_name.contains(n))
                candidates.append(n);
        // The remaining codecs follow in descending name order, skipping those already placed.
        for (auto it = ascending.crbegin(); it != ascending.crend(); ++it)
            if (!first.contains(*it))
                candidates.append(*it);
    }
};

const Registry &registry()
{
    // A function-local static is built once, on first use, even when several threads arrive
    // together.
    static const Registry r;
    return r;
}

// The one place where GBK as ICU maps it is wider than GBK as the canonical codec knows it:
// ICU also maps the single bytes 0x80 (to the euro sign) and 0xFF, and the user-defined
// areas (to the private use area). Those decode to nothing in GBK proper.
bool gbk_char_rejected(char16_t c)
{
    return c == 0x20AC || (c >= 0xE000 && c <= 0xF8FF);
}

// Derives from the Qt decoder to reach its protected state, which tells whether a sequence is
// still unfinished. With keep_bom a leading mark comes out as U+FEFF; without it the mark is
// dropped.
class Utf8Engine : public QStringDecoder
{
  public:
    explicit Utf8Engine(bool keep_bom)
        : QStringDecoder(QStringDecoder::Utf8, keep_bom ? QStringConverter::Flag::ConvertInitialBom
                                                        : QStringConverter::Flag::Default)
    {
    }
    // Bytes of a sequence begun but not finished by the input so far.
    qsizetype pending() const { return state.remainingChars; }
};

} // namespace

// The state of one decoding run. A null spec marks an unusable decoder, and which of the other
// members are in use depends on the spec's engine.
struct TextDecoder::Impl
{
    const CodecSpec *spec = nullptr;
    std::unique_ptr<Utf8Engine> utf8;
    UConverter *icu = nullptr;
    bool gbk = false;
    // Set at the first error and not cleared again, so later chunks are refused instead of being
    // decoded from a broken state.
    bool failed = false;
    // utf_16 / utf_32: bytes held back until the byte-order mark can be judged.
    bool unicode_open = false;
    std::string head;

    // Returned views point into this buffer, so a view holds only until the next decode call or
    // the end of the decoder.
    std::unique_ptr<char16_t[]> buf;
    std::size_t cap = 0;

    ~Impl()
    {
        if (icu)
            ucnv_close(icu);
    }

    // Gives room for at least n units, at least doubling when it grows. Old contents are not
    // copied, so it is called before anything is written; run_icu() grows by hand because it must
    // keep its output.
    char16_t *reserve(std::size_t n)
    {
        if (n > cap)
        {
            cap = std::max(n, cap * 2);
            buf.reset(new char16_t[cap]);
        }
        return buf.get();
    }

    bool open_icu(const char *icu_name)
    {
        UErrorCode err = U_ZERO_ERROR;
        icu = ucnv_open(icu_name, &err);
        if (U_FAILURE(err) || !icu)
        {
            icu = nullptr;
            return false;
        }
        // By default ICU puts a substitute character in place of bad bytes. The stop callback
        // makes them an error, so that a wrong codec is noticed.
        ucnv_setToUCallBack(icu, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
        return U_SUCCESS(err);
    }

    std::optional<std::u16string_view> run_icu(const char *src, std::size_t n, bool last)
    {
        // Only a first guess at the size; the loop below enlarges the buffer if the output does
        // not fit.
        std::size_t need = 2 * n + 64;
        char16_t *out = reserve(need);
        std::size_t used = 0;
        const char *s = src;
        const char *s_end = src + n;
        for (;;)
        {
            UChar *t = reinterpret_cast<UChar *>(out + used);
            UChar *t_end = reinterpret_cast<UChar *>(out + cap);
            UErrorCode err = U_ZERO_ERROR;
            // The call moves s and t forward, so another round continues where this one ended.
            // `last` is the flush flag: a sequence cut off at the end is an error when it is set,
            // otherwise the converter keeps the bytes for the next chunk.
            ucnv_toUnicode(icu, &t, t_end, &s, s_end, nullptr, last, &err);
            used = static_cast<std::size_t>(reinterpret_cast<char16_t *>(t) - out);
            if (err == U_BUFFER_OVERFLOW_ERROR)
            {
                // Grow and go on where the converter stopped.
                std::unique_ptr<char16_t[]> bigger(new char16_t[cap * 2]);
                std::memcpy(bigger.get(), out, used * sizeof(char16_t));
                // This frees the old block, so the copy has to come first, and out must be set
                // again afterwards.
                buf = std::move(bigger);
                cap *= 2;
                out = buf.get();
                continue;
            }
            if (U_FAILURE(err))
                return std::nullopt;
            break;
        }
        // The check runs on the decoded characters, and a single rejected one fails the whole
        // chunk.
        if (gbk)
            for (std::size_t i = 0; i < used; ++i)
                if (gbk_char_rejected(out[i]))
                    return std::nullopt;
        return std::u16string_view(out, used);
    }

    // Collects bytes until the mark can be judged, opens the converter for that byte order, and
    // passes later chunks straight on.
    std::optional<std::u16string_view> run_unicode(const char *src, std::size_t n, bool last)
    {
        const bool wide = std::strcmp(spec->icu, "32") == 0;
        const std::size_t mark = wide ? 4 : 2;
        if (!unicode_open)
        {
            head.append(src, n);
            // Too few bytes for a mark: they wait in head and the chunk yields empty text, which
            // is not a failure. A first utf_16 chunk of one byte ends here, unless it is also the
            // last.
            if (head.size() < mark && !last)
                return std::u16string_view();
            const auto *b = reinterpret_cast<const unsigned char *>(head.data());
            const bool has = head.size() >= mark;
            std::size_t skip = 0;
            // Little-endian holds unless a big-endian mark is found, also when the input ends
            // before a full mark.
            const char *name = wide ? "UTF-32LE" : "UTF-16LE";
            if (wide && has && b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0)
                skip = 4;
            else if (wide && has && b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF)
            {
                skip = 4;
                name = "UTF-32BE";
            }
            else if (!wide && has && b[0] == 0xFF && b[1] == 0xFE)
                skip = 2;
            else if (!wide && has && b[0] == 0xFE && b[1] == 0xFF)
            {
                skip = 2;
                name = "UTF-16BE";
            }
            if (!open_icu(name))
                return std::nullopt;
            unicode_open = true;
            // Leaving out the mark keeps it from showing up as a character in the text. The copy
            // may go at return, because the converter consumes it here and stores any unfinished
            // bytes itself.
            const std::string rest = head.substr(skip);
            head.clear();
            return run_icu(rest.data(), rest.size(), last);
        }
        return run_icu(src, n, last);
    }

    std::optional<std::u16string_view> run_utf8(const char *src, std::size_t n, bool last)
    {
        char16_t *out = reserve(static_cast<std::size_t>(utf8->requiredSpace(static_cast<qsizetype>(n))) + 4);
        QChar *end = utf8->appendToBuffer(reinterpret_cast<QChar *>(out), QByteArrayView(src, static_cast<qsizetype>(n)));
        // An unfinished sequence is an error only at the end of the input: E2 82 waits for its
        // third byte in the next chunk, but fails when last is set.
        if (utf8->hasError() || (last && utf8->pending() > 0))
            return std::nullopt;
        return std::u16string_view(out, static_cast<std::size_t>(reinterpret_cast<char16_t *>(end) - out));
    }

    std::optional<std::u16string_view> run_latin1(const char *src, std::size_t n)
    {
        // The extra unit means a buffer is allocated even for empty input.
        char16_t *out = reserve(n + 1);
        // Read as unsigned so that 0xE9 becomes U+00E9 and is not sign-extended.
        const auto *b = reinterpret_cast<const unsigned char *>(src);
        for (std::size_t i = 0; i < n; ++i)
            out[i] = b[i];
        return std::u16string_view(out, n);
    }
};

// The spec is stored last, so an unknown name or a converter that fails to open leaves is_valid()
// false and makes decode() return nothing.
TextDecoder::TextDecoder(const QString &codec_name) : name_(codec_name), impl_(std::make_unique<Impl>())
{
    const CodecSpec *spec = registry().by_name.value(codec_name, nullptr);
    if (!spec)
        return;
    switch (spec->engine)
    {
    case Engine::Utf8:
        // Only "utf_8" keeps a leading mark; "utf_8_sig" drops it.
        impl_->utf8 = std::make_unique<Utf8Engine>(std::strcmp(spec->name, "utf_8") == 0);
        break;
    case Engine::Latin1:
    case Engine::IcuUnicode:
        break;
    case Engine::Icu:
        if (!impl_->open_icu(spec->icu))
            return;
        impl_->gbk = std::strcmp(spec->name, "gbk") == 0;
        break;
    }
    impl_->spec = spec;
}

TextDecoder::~TextDecoder() = default;

bool TextDecoder::is_valid() const
{
    return impl_->spec != nullptr;
}

std::optional<std::u16string_view> TextDecoder::decode(QByteArrayView input, bool last)
{
    Impl &d = *impl_;
    if (!d.spec || d.failed)
        return std::nullopt;
    const char *src = input.data();
    const auto n = static_cast<std::size_t>(input.size());
    std::optional<std::u16string_view> out;
    switch (d.spec->engine)
    {
    case Engine::Utf8:
        out = d.run_utf8(src, n, last);
        break;
    case Engine::Latin1:
        out = d.run_latin1(src, n);
        break;
    case Engine::Icu:
        out = d.run_icu(src, n, last);
        break;
    case Engine::IcuUnicode:
        out = d.run_unicode(src, n, last);
        break;
    }
    if (!out)
    {
        d.failed = true;
        // consumed_ has counted only earlier chunks, so the offset marks the start of the failing
        // chunk, not the exact bad byte; smaller chunks place it more closely.
        error_offset_ = consumed_;
    }
    // Counts bytes handed in, including those an engine still holds back for the next chunk.
    consumed_ += static_cast<std::int64_t>(n);
    return out;
}

const QStringList &codec_names()
{
    return registry().ascending;
}

const QStringList &csv_encoding_candidates()
{
    return registry().candidates;
}

bool is_known_codec(const QString &name)
{
    // The match is exact: "utf_8" is found, "UTF-8" is not.
    return registry().by_name.contains(name);
}

std::optional<QString> decode_text(const QString &codec_name, QByteArrayView bytes)
{
    TextDecoder dec(codec_name);
    // The whole input is one final chunk, so a sequence cut off at the end fails. An unknown codec
    // needs no check of its own, as decode() returns nothing for it.
    auto text = dec.decode(bytes, true);
    if (!text)
        return std::nullopt;
    // The text is copied because the view points into dec's buffer, which is gone after the
    // return.
    return QString(reinterpret_cast<const QChar *>(text->data()), static_cast<qsizetype>(text->size()));
}

} // namespace sheetfold
