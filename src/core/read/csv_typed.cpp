/*
 * Reads CSV input into a table and then gives each column one type. Both entry points wrap their
 * input in a function that hands out bytes by position; read_pass sends those bytes through a
 * strict decoder and CsvParser, and type_columns converts the finished text cells. Access by
 * position is needed because a preview that meets undecodable bytes is read a second time from the
 * start. Typing sweeps a column twice, once to choose the type and once to convert, with the same
 * as_ functions both times, so that the conversion agrees with the choice.
 */
#include "core/read/csv_typed.h"

#include "core/read/codec_registry.h"
#include "core/read/csv_reader.h"
#include "core/error_info.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <charconv>
#include <functional>
#include <optional>
#include <string>

namespace sheetfold
{

namespace
{

constexpr qint64 CHUNK_BYTES = 256 * 1024;
// Pieces of a preview, which needs only the first records.
constexpr qint64 PREVIEW_CHUNK_BYTES = 16 * 1024;
// Longest text tried as a number; longer ones are text (no digit string that long is a value).
constexpr qsizetype MAX_NUMBER_CHARS = 400;

bool is_digit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// The value's characters as ASCII without a leading '+', or nothing when it has another character.
std::optional<std::string> ascii_of(const QString &s)
{
    if (s.isEmpty() || s.size() > MAX_NUMBER_CHARS)
        return std::nullopt;
    std::string out;
    out.reserve(static_cast<std::size_t>(s.size()));
    for (qsizetype i = 0; i < s.size(); ++i)
    {
        const char16_t c = s.at(i).unicode();
        // Past this test each character fits one char, so the cast below loses nothing. Digits of
        // other scripts are turned away here too.
        if (c >= 0x80)
            return std::nullopt;
        // std::from_chars takes a minus sign but no leading plus, so "+5" is passed on as "5". A
        // plus further on, as in "1e+5", stays, because from_chars reads a sign in the exponent.
        if (i == 0 && c == u'+')
            continue;
        out.push_back(static_cast<char>(c));
    }
    return out;
}

// Sign and digits only, no superfluous leading zero.
bool integer_form(const std::string &s)
{
    std::size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
    // Ends a lone "-" as well as the empty string, which is what ascii_of makes of "+".
    if (i >= s.size())
        return false;
    if (s[i] == '0' && s.size() > i + 1)
        return false;
    for (; i < s.size(); ++i)
        if (!is_digit(static_cast<char16_t>(s[i])))
            return false;
    return true;
}

// [-] (digits [. digits*] | . digits) [(e|E) [+-] digits], no superfluous leading zero.
bool decimal_form(const std::string &s)
{
    // i walks over the text part by part, each step passing only what it recognises. "-2.5E-3"
    // counts one whole digit, one fraction digit and one exponent digit and ends at 7, the size.
    std::size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
    const std::size_t whole_start = i;
    while (i < s.size() && is_digit(static_cast<char16_t>(s[i])))
        ++i;
    const std::size_t whole = i - whole_start;
    // Only a zero with more whole digits behind it is refused: "0.5" passes, "00.5" does not.
    if (whole > 1 && s[whole_start] == '0')
        return false;
    std::size_t fraction = 0;
    if (i < s.size() && s[i] == '.')
    {
        ++i;
        while (i < s.size() && is_digit(static_cast<char16_t>(s[i])))
        {
            ++i;
            ++fraction;
        }
    }
    // Digits on one side of the point are enough, so "1." and ".5" pass while "." and "e5" do not.
    if (whole == 0 && fraction == 0)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E'))
    {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        std::size_t exponent = 0;
        while (i < s.size() && is_digit(static_cast<char16_t>(s[i])))
        {
            ++i;
            ++exponent;
        }
        if (exponent == 0)
            return false;
    }
    // Anything left over refuses the text: "1.2.3" stops at 3 of its 5 characters.
    return i == s.size();
}

std::optional<std::int64_t> as_integer(const QString &text)
{
    const auto s = ascii_of(text);
    if (!s || !integer_form(*s))
        return std::nullopt;
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), v);
    // A value beyond 64 bits is reported through ec, so 9223372036854775807 is read and
    // 9223372036854775808 gives nothing.
    if (ec != std::errc() || end != s->data() + s->size())
        return std::nullopt;
    return v;
}

// Must accept everything as_integer accepts, because kind_of_column does not test again the cells
// that passed as integers before a column turned out to be decimal.
std::optional<double> as_decimal(const QString &text)
{
    const auto s = ascii_of(text);
    if (!s)
        return std::nullopt;
    if (integer_form(*s))
    {
        // Only integers that fit 64 bits read as numbers: a longer one would be rounded.
        std::int64_t i = 0;
        const auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), i);
        if (ec != std::errc() || end != s->data() + s->size())
            return std::nullopt;
        return static_cast<double>(i);
    }
    if (!decimal_form(*s))
        return std::nullopt;
    double v = 0;
    std::string digits = *s;
    // Puts a zero before a leading point, behind the sign if there is one: ".5" becomes "0.5" and
    // "-.5" becomes "-0.5". digits[0] exists because decimal_form refuses an empty string.
    if (digits[0] == '.' || (digits[0] == '-' && digits.size() > 1 && digits[1] == '.'))
        digits.insert(digits[0] == '-' ? 1 : 0, 1, '0');
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // A well-formed value outside the range of double, such as "1e999", fails here, and its column
    // cannot be decimal.
    if (ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return v;
}

std::optional<bool> as_boolean(const QString &text)
{
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    return std::nullopt;
}

enum class ColumnKind
{
    Integer,
    Decimal,
    Boolean,
    Text,
};

// All three candidates start open and each value strikes out those it does not fit. For "1",
// "2.5", "x" the first cell rules out boolean, the second integer and the third decimal, which
// leaves Text. The loop stops early once no candidate is left.
ColumnKind kind_of_column(const DataTable &table, qsizetype c)
{
    bool integer = true;
    bool decimal = true;
    bool boolean = true;
    for (qsizetype r = 0; r < table.rows() && (integer || decimal || boolean); ++r)
    {
        const CellValue &v = table.at(r, c);
        if (!v.is_text() || v.is_empty_text())
            continue;
        const QString &t = v.text_value();
        if (integer && !as_integer(t))
            integer = false;
        // Tested only once integer has failed, beginning with the very cell that failed it, so a
        // column of integers is not parsed twice.
        if (decimal && !integer && !as_decimal(t))
            decimal = false;
        if (boolean && !as_boolean(t))
            boolean = false;
    }
    // A column without values keeps all three candidates and comes out as Integer, which has no
    // effect since there is no text to convert.
    if (integer)
        return ColumnKind::Integer;
    if (decimal)
        return ColumnKind::Decimal;
    if (boolean)
        return ColumnKind::Boolean;
    return ColumnKind::Text;
}

// The offset is the start of the piece that failed, hence "near": in a whole read the bad byte can
// lie far inside that piece.
[[noreturn]] void undecodable(const QString &codec, std::int64_t offset, const QString &source)
{
    QString message = QStringLiteral("'%1' codec can't decode the bytes near position %2").arg(codec).arg(offset);
    if (!source.isEmpty())
        message += QStringLiteral(" of ") + source;
    throw SheetfoldError(ErrorKind::UnicodeDecodeError, message);
}

CsvOptions parser_options(const CsvTypedOptions &options)
{
    CsvOptions o;
    o.delimiter = options.delimiter;
    o.max_records = options.max_records;
    o.max_cells = options.max_cells;
    return o;
}

// Runs before the first read, so an unknown codec is reported even for empty input.
void check_codec(const TextDecoder &decoder, const QString &codec)
{
    if (!decoder.is_valid())
        throw SheetfoldError(ErrorKind::LookupError, QStringLiteral("unknown encoding: ") + codec);
}

} // namespace

void type_columns(DataTable &table)
{
    for (qsizetype c = 0; c < table.cols(); ++c)
    {
        // Settled before any cell of the column changes, since kind_of_column judges the text
        // cells.
        const ColumnKind kind = kind_of_column(table, c);
        for (qsizetype r = 0; r < table.rows(); ++r)
        {
            // v refers into the table's storage, which set may detach when it is shared. Each new
            // value is therefore built before set runs, and v is not used after it.
            const CellValue &v = table.at(r, c);
            if (v.is_empty_text())
            {
                table.set(r, c, CellValue::missing());
                continue;
            }
            if (!v.is_text())
                continue;
            switch (kind)
            {
            case ColumnKind::Integer:
                // Dereferenced without a test because kind_of_column saw every non-empty text of
                // this column pass the same function.
                table.set(r, c, CellValue::integer(*as_integer(v.text_value())));
                break;
            case ColumnKind::Decimal:
                table.set(r, c, CellValue::number(*as_decimal(v.text_value())));
                break;
            case ColumnKind::Boolean:
                table.set(r, c, CellValue::boolean(*as_boolean(v.text_value())));
                break;
            case ColumnKind::Text:
                break;
            }
        }
    }
}

namespace
{

// Gives up to `len` bytes from `pos`; fewer only at the end of the input. Throws when it cannot.
using PieceReader = std::function<QByteArray(qint64 pos, qint64 len)>;

// Outcome of one pass: a finished table, or the place where decoding stopped.
struct Attempt
{
    bool decoded = false;
    qint64 failed_piece = -1; // start of the piece that did not decode
    // The length asked for, which may exceed the bytes received; a second pass uses it as the
    // length of its careful range.
    qint64 failed_len = 0;
    DataTable table;
};

// One pass over the input. Bytes in [careful_from, careful_from + careful_len) are decoded one at
// a time, so that the records before a bad byte there are all complete when it is met.
Attempt read_pass(const PieceReader &read, qint64 total, const QString &codec, const CsvTypedOptions &options,
                  qint64 careful_from, qint64 careful_len)
{
    TextDecoder decoder(codec);
    check_codec(decoder, codec);
    CsvParser parser(parser_options(options));
    const qint64 step = options.max_records >= 0 ? PREVIEW_CHUNK_BYTES : CHUNK_BYTES;
    qint64 pos = 0;
    Attempt result;
    for (;;)
    {
        // If the preview piece at 32768 failed, the second pass reads two whole pieces of 16384
        // bytes, then the bytes from 32768 to 49151 singly. The middle case shortens a piece that
        // would run into the careful range.
        qint64 len = step;
        if (pos >= careful_from && pos < careful_from + careful_len)
            len = 1;
        else if (careful_from > pos)
            len = std::min(len, careful_from - pos);
        const QByteArray piece = read(pos, len);
        // A short piece counts as the end even before total is reached, so input that turns out
        // shorter still ends the loop.
        const bool last = piece.size() < len || pos + piece.size() >= total;
        const auto text = decoder.decode(piece, last);
        if (!text)
        {
            result.failed_piece = pos;
            result.failed_len = len;
            return result;
        }
        pos += piece.size();
        // When feed returns false the rest stays unread and undecoded, so bad bytes further on are
        // not reported.
        if (!parser.feed(*text) || last)
            break;
    }
    result.decoded = true;
    result.table = parser.finish();
    return result;
}

DataTable read_typed(const PieceReader &read, qint64 total, const QString &codec, const CsvTypedOptions &options,
                     const QString &source)
{
    // The range -1 and 0 matches no position, so this pass uses whole pieces throughout.
    Attempt attempt = read_pass(read, total, codec, options, -1, 0);
    // Reading the first records only: a bad byte in the piece of the last record needed may lie
    // beyond it. Read that piece again byte by byte.
    if (!attempt.decoded && options.max_records >= 0 && attempt.failed_len > 1)
        attempt = read_pass(read, total, codec, options, attempt.failed_piece, attempt.failed_len);
    // After a second pass this means that the bad byte came before the records asked for were
    // complete.
    if (!attempt.decoded)
        undecodable(codec, attempt.failed_piece, source);
    type_columns(attempt.table);
    return std::move(attempt.table);
}

} // namespace

DataTable read_csv_typed(QByteArrayView bytes, const QString &codec, const CsvTypedOptions &options,
                         const QString &source)
{
    const PieceReader read = [bytes](qint64 pos, qint64 len) {
        // With 10 bytes, position 8 and length 4 this gives 2. fromRawData copies nothing, so the
        // pieces rely on the caller's bytes staying in place during the call.
        const qint64 n = std::clamp<qint64>(bytes.size() - pos, 0, len);
        return QByteArray::fromRawData(bytes.data() + pos, n);
    };
    return read_typed(read, bytes.size(), codec, options, source);
}

DataTable read_csv_typed_file(const QString &path, const QString &codec, const CsvTypedOptions &options)
{
    const QFileInfo info(path);
    if (!info.exists())
        throw SheetfoldError(ErrorKind::FileNotFoundError, path + QStringLiteral(": no such file"));
    // Tested before opening, because opening a pipe can block until its other end is opened.
    if (!info.isFile())
        throw SheetfoldError(ErrorKind::OSError, path + QStringLiteral(": not a regular file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SheetfoldError(ErrorKind::OSError, path + QStringLiteral(": ") + file.errorString());
    const PieceReader read = [&file, &path](qint64 pos, qint64 len) {
        // Pieces normally follow one another; the seek is needed when a second pass goes back to
        // the start.
        if (file.pos() != pos && !file.seek(pos))
            throw SheetfoldError(ErrorKind::OSError, path + QStringLiteral(": ") + file.errorString());
        QByteArray piece = file.read(len);
        // A failed read can return an empty array just as the end of the file does. Without this
        // test it would pass for the last piece and cut the table short.
        if (file.error() != QFileDevice::NoError)
            throw SheetfoldError(ErrorKind::OSError, path + QStringLiteral(": ") + file.errorString());
        return piece;
    };
    return read_typed(read, file.size(), codec, options, path);
}

} // namespace sheetfold
