/*
 * Turns UTF-8 JSON text into a JsonValue tree in one pass, without building tokens first.
 * parse_json runs a JsonParser whose value() looks at the next byte and hands over to object(),
 * array(), string() or number(), and the two containers call value() again for what they hold.
 * They share one cursor, i_, and each leaves it just behind what it read, so the caller goes on
 * from there. A fault ends the parse through fail(), which throws, so no partly built value is
 * returned. parse_json_object adds only the demand that the outermost value is an object.
 */
#include "core/json/json_reader.h"

#include "core/error_info.h"

#include <QHash>

#include <memory>

namespace sheetfold
{

// Recursive descent over the bytes; the depth limit bounds the recursion.
class JsonParser
{
  public:
    JsonParser(const QByteArray &text, int max_depth) : s_(text), max_depth_(max_depth) {}

    JsonValue parse_document()
    {
        if (s_.startsWith("\xEF\xBB\xBF"))
            i_ = 3;
        JsonValue v = value(0);
        skip_space();
        // Compared with the size instead of asking peek(), which gives '\0' both at the end and
        // for a real NUL byte; a NUL after the value is extra data.
        if (i_ != s_.size())
            fail("Extra data", i_);
        return v;
    }

  private:
    // Python's message form: "what: line L column C (char N)", counting characters.
    [[noreturn]] void fail(const char *what, qsizetype at, ErrorKind kind = ErrorKind::JSONDecodeError) const
    {
        qsizetype chars = 0;
        qsizetype line = 1;
        qsizetype column = 1;
        for (qsizetype j = s_.startsWith("\xEF\xBB\xBF") ? 3 : 0; j < at && j < s_.size(); ++j)
        {
            const auto b = static_cast<unsigned char>(s_[j]);
            if ((b & 0xC0) == 0x80)
                continue; // a continuation byte of the character before
            ++chars;
            ++column;
            if (b == '\n')
            {
                ++line;
                column = 1;
            }
        }
        throw SheetfoldError(kind, QStringLiteral("%1: line %2 column %3 (char %4)")
                                                            .arg(QString::fromLatin1(what))
                                                            .arg(line)
                                                            .arg(column)
                                                            .arg(chars));
    }

    // The '\0' at the end matches none of the bytes the callers test for, so cut-off text falls
    // through to their error branches without a bounds check of their own.
    char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }

    void skip_space()
    {
        while (i_ < s_.size())
        {
            const char c = s_[i_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                break;
            ++i_;
        }
    }

    // Moves i_ only when the whole word matches, so value() can try one word after another from
    // the same place. What follows the word is not examined: "truex" gives true, and the caller
    // then stumbles over the x.
    bool take_word(const char *word)
    {
        qsizetype j = i_;
        for (const char *p = word; *p; ++p, ++j)
            if (j >= s_.size() || s_[j] != *p)
                return false;
        i_ = j;
        return true;
    }

    JsonValue value(int depth)
    {
        skip_space();
        const char c = peek();
        if (c == '{' || c == '[')
        {
            // The outermost value has depth 0, so max_depth_ is the number of containers that may
            // stand inside one another; with 0 only plain values are accepted.
            if (depth >= max_depth_)
                fail("Nesting too deep", i_);
            return c == '{' ? object(depth + 1) : array(depth + 1);
        }
        if (c == '"')
            return JsonValue(string());
        if (take_word("true"))
            return JsonValue(true);
        if (take_word("false"))
            return JsonValue(false);
        if (take_word("null"))
            return JsonValue();
        if (c == '-' || (c >= '0' && c <= '9'))
            return number();
        fail("Expecting value", i_);
    }

    JsonValue object(int depth)
    {
        ++i_; // {
        JsonObject out;
        // Filled directly instead of through insert(), which scans all members on each call and
        // would make large objects slow.
        std::vector<JsonMember> &members = out.members_;
        // Repeated keys are looked up in a hash once an object grows beyond a few members.
        std::unique_ptr<QHash<QString, size_t>> index;
        skip_space();
        if (peek() == '}')
        {
            ++i_;
            return JsonValue(std::move(out));
        }
        while (true)
        {
            skip_space();
            if (peek() != '"')
                fail("Expecting property name enclosed in double quotes", i_);
            QString key = string();
            skip_space();
            if (peek() != ':')
                fail("Expecting ':' delimiter", i_);
            ++i_;
            JsonValue member = value(depth);

            // A repeated key overwrites the value at its first position: {"a":1,"b":2,"a":3}
            // becomes a=3, b=2.
            const size_t found = find(members, index.get(), key);
            if (found < members.size())
                members[found].value = std::move(member);
            else
            {
                // Must come before the push_back: the current size is the position the member is
                // about to get, and the key is moved away in the next step.
                if (index)
                    index->insert(key, members.size());
                members.push_back(JsonMember{std::move(key), std::move(member)});
                // The 17th member triggers the index, which then takes in all members so far; from
                // here on each new key has to be entered in it as well, or a later repeat would be
                // missed.
                if (!index && members.size() > 16)
                {
                    index = std::make_unique<QHash<QString, size_t>>();
                    for (size_t m = 0; m < members.size(); ++m)
                        index->insert(members[m].key, m);
                }
            }

            skip_space();
            const char next = peek();
            // Steps over the delimiter before judging it, which is why the error below points at
            // i_ - 1. After a comma the loop demands a quote again, so a trailing comma fails
            // there.
            ++i_;
            if (next == ',')
                continue;
            if (next == '}')
                return JsonValue(std::move(out));
            fail("Expecting ',' delimiter", i_ - 1);
        }
    }

    // Returns members.size() for a key that is not there, with or without the index, so the caller
    // needs a single test.
    static size_t find(const std::vector<JsonMember> &members, const QHash<QString, size_t> *index, const QString &key)
    {
        if (index)
            return index->value(key, members.size());
        for (size_t m = 0; m < members.size(); ++m)
            if (members[m].key == key)
                return m;
        return members.size();
    }

    JsonValue array(int depth)
    {
        ++i_; // [
        JsonArray out;
        skip_space();
        if (peek() == ']')
        {
            ++i_;
            return JsonValue(std::move(out));
        }
        while (true)
        {
            // The depth was already raised by value(), so it is passed on unchanged. In [1,] this
            // call meets the bracket and reports "Expecting value" at char 3.
            out.push_back(value(depth));
            skip_space();
            const char next = peek();
            ++i_;
            if (next == ',')
                continue;
            if (next == ']')
                return JsonValue(std::move(out));
            fail("Expecting ',' delimiter", i_ - 1);
        }
    }

    // A number as the grammar has it; an incomplete fraction or exponent is not part of it
    // (then the next step reports the character it meets).
    JsonValue number()
    {
        const qsizetype start = i_;
        auto digits_at = [&](qsizetype j) {
            while (j < s_.size() && s_[j] >= '0' && s_[j] <= '9')
                ++j;
            return j;
        };
        if (peek() == '-')
            ++i_;
        // A leading zero ends the whole part: "01" is read as 0 and the 1 is left for the caller
        // to reject.
        if (peek() == '0')
            ++i_;
        else if (peek() >= '1' && peek() <= '9')
            i_ = digits_at(i_);
        else
            fail("Expecting value", start);
        if (peek() == '.')
        {
            // The cursor passes the point only if a digit follows. "1.e5" therefore yields 1 with
            // i_ still on the point, which parse_document reports as extra data.
            const qsizetype end = digits_at(i_ + 1);
            if (end > i_ + 1)
                i_ = end;
        }
        if (peek() == 'e' || peek() == 'E')
        {
            qsizetype j = i_ + 1;
            if (j < s_.size() && (s_[j] == '+' || s_[j] == '-'))
                ++j;
            const qsizetype end = digits_at(j);
            if (end > j)
                i_ = end;
        }
        // Dereferenced without a test because the scan above accepts just what from_number_text
        // accepts; the two grammars have to be changed together.
        return *JsonValue::from_number_text(s_.mid(start, i_ - start));
    }

    unsigned hex4(qsizetype at) const
    {
        // 0x10000 is one more than four hex digits can express, so it serves as the failure mark
        // for too few bytes as well as for a wrong digit.
        if (at + 4 > s_.size())
            return 0x10000;
        unsigned v = 0;
        for (qsizetype j = at; j < at + 4; ++j)
        {
            const char c = s_[j];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<unsigned>(c - 'A' + 10);
            else
                return 0x10000;
        }
        return v;
    }

    // One UTF-8 sequence starting at i_ (its first byte is 0x80 or above), strictly: no
    // overlong forms, no encoded surrogates, nothing beyond U+10FFFF.
    char32_t utf8_character()
    {
        const auto b0 = static_cast<unsigned char>(s_[i_]);
        int extra = 0;
        char32_t cp = 0;
        char32_t min = 0;
        // C0 and C1 are left out because they could only start overlong forms of ASCII; the last
        // branch refuses them, along with stray continuation bytes and F5 and above.
        if (b0 >= 0xC2 && b0 <= 0xDF)
        {
            extra = 1;
            cp = b0 & 0x1F;
            min = 0x80;
        }
        else if (b0 >= 0xE0 && b0 <= 0xEF)
        {
            extra = 2;
            cp = b0 & 0x0F;
            min = 0x800;
        }
        else if (b0 >= 0xF0 && b0 <= 0xF4)
        {
            extra = 3;
            cp = b0 & 0x07;
            min = 0x10000;
        }
        else
            fail("Invalid UTF-8 start byte", i_, ErrorKind::UnicodeDecodeError);
        for (int k = 1; k <= extra; ++k)
        {
            if (i_ + k >= s_.size() || (static_cast<unsigned char>(s_[i_ + k]) & 0xC0) != 0x80)
                fail("Invalid UTF-8 continuation byte", i_, ErrorKind::UnicodeDecodeError);
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the
            // euro sign.
            cp = (cp << 6) | (static_cast<unsigned char>(s_[i_ + k]) & 0x3F);
        }
        // `min` catches overlong forms, such as E0 80 80, which decodes to 0 where three bytes
        // must give at least 0x800.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            fail("Invalid UTF-8 sequence", i_, ErrorKind::UnicodeDecodeError);
        // Advanced only after success, so the errors above point at the first byte of the
        // sequence.
        i_ += 1 + extra;
        return cp;
    }

    QString string()
    {
        const qsizetype start = i_;
        ++i_; // the opening quote
        QString out;
        while (true)
        {
            // Plain ASCII runs in one step.
            const qsizetype run = i_;
            while (i_ < s_.size())
            {
                const auto b = static_cast<unsigned char>(s_[i_]);
                // Bytes from 0x80 up must end the run, since QLatin1String would turn each of them
                // into a character of its own.
                if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\')
                    break;
                ++i_;
            }
            if (i_ > run)
                out += QLatin1String(s_.constData() + run, i_ - run);
            if (i_ >= s_.size())
                fail("Unterminated string starting at", start);
            const auto b = static_cast<unsigned char>(s_[i_]);
            if (b == '"')
            {
                ++i_;
                return out;
            }
            if (b < 0x20)
                fail("Invalid control character at", i_);
            if (b >= 0x80)
            {
                const char32_t cp = utf8_character();
                // QString holds UTF-16, so a character beyond U+FFFF is stored as two units.
                if (cp > 0xFFFF)
                {
                    out += QChar(QChar::highSurrogate(cp));
                    out += QChar(QChar::lowSurrogate(cp));
                }
                else
                    out += QChar(static_cast<char16_t>(cp));
                continue;
            }
            // A backslash.
            const char e = i_ + 1 < s_.size() ? s_[i_ + 1] : '\0';
            switch (e)
            {
            case '"':
            case '\\':
            case '/':
                out += QLatin1Char(e);
                break;
            case 'b':
                out += QLatin1Char('\b');
                break;
            case 'f':
                out += QLatin1Char('\f');
                break;
            case 'n':
                out += QLatin1Char('\n');
                break;
            case 'r':
                out += QLatin1Char('\r');
                break;
            case 't':
                out += QLatin1Char('\t');
                break;
            case 'u': {
                const unsigned unit = hex4(i_ + 2);
                if (unit > 0xFFFF)
                    fail("Invalid \\uXXXX escape", i_);
                // A half of a surrogate pair on its own is kept as it is, as Python does.
                out += QChar(static_cast<char16_t>(unit));
                i_ += 6;
                continue;
            }
            default:
                // Tells a backslash that is the last byte of the text, an unterminated string,
                // from one followed by a wrong character.
                if (i_ + 1 >= s_.size())
                    fail("Unterminated string starting at", start);
                fail("Invalid \\escape", i_);
            }
            i_ += 2;
        }
    }

    // A reference, not a copy: the text has to outlive the parser, which parse_json ensures by
    // using the parser up within one expression.
    const QByteArray &s_;
    const int max_depth_;
    // Counts bytes, not characters; fail() converts it for the message.
    qsizetype i_ = 0;
};

JsonValue parse_json(const QByteArray &utf8, int max_depth)
{
    return JsonParser(utf8, max_depth).parse_document();
}

JsonObject parse_json_object(const QByteArray &utf8)
{
    JsonValue doc = parse_json(utf8);
    // The tree is local, so its object can be moved out instead of copied.
    if (JsonObject *object = doc.as_object())
        return std::move(*object);
    throw SheetfoldError(ErrorKind::JSONDecodeError, QStringLiteral("The text is not a JSON object."));
}

} // namespace sheetfold
