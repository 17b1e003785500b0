/*
 * Turns a tree of JsonValue into JSON text by recursion. append_value picks the form for a value's
 * type, and append_array and append_object call it again for what they hold, one level deeper. The
 * whole tree is appended to a single QByteArray, with the same JsonFormat handed down unchanged,
 * so the layout depends on nothing but the format and the level. Keys and string values both go
 * through append_json_string, and code_point_less gives the member order when sorting is asked
 * for.
 */
#include "core/json/json_writer.h"

#include <algorithm>
#include <vector>

namespace sheetfold
{

namespace
{
const char HEX_DIGITS[] = "0123456789abcdef";

// UTF-16 code-unit order differs from code-point order only where a surrogate (half of a
// character beyond the BMP) meets a unit from U+E000 to U+FFFF.
char16_t code_point_rank(char16_t unit)
{
    // Units below the surrogates keep their value, U+E000 to U+FFFF move down by 0x800 and
    // surrogates move up by 0x2000 into the gap. So 0xD83D ranks as 0xF83D, above 0xFFFD, which
    // ranks as 0xF7FD, just as U+1F600 follows U+FFFD.
    if (unit < 0xD800)
        return unit;
    return unit >= 0xE000 ? static_cast<char16_t>(unit - 0x800) : static_cast<char16_t>(unit + 0x2000);
}

char *put_unicode_escape(char *p, char16_t unit)
{
    *p++ = '\\';
    *p++ = 'u';
    // Four hex digits, highest first: a unit of 0x00E9 gives 0, 0, e, 9.
    for (int shift = 12; shift >= 0; shift -= 4)
        *p++ = HEX_DIGITS[(unit >> shift) & 0xF];
    return p;
}

// Declared ahead because arrays and objects contain values and values may be arrays or objects.
void append_value(QByteArray &out, const JsonValue &value, const JsonFormat &format, int level);

void new_line(QByteArray &out, const JsonFormat &format, int level)
{
    // Callers come here only when indent is 0 or more; an indent of 0 gives line breaks without
    // leading spaces.
    out += '\n';
    out.append(qsizetype(format.indent) * level, ' ');
}

void append_array(QByteArray &out, const JsonArray &items, const JsonFormat &format, int level)
{
    // An empty array stays on one line even in an indented format, since the line breaks below
    // would otherwise split the brackets.
    if (items.empty())
    {
        out += "[]";
        return;
    }
    out += '[';
    bool first = true;
    for (const JsonValue &item : items)
    {
        if (!first)
            out += format.item_separator;
        first = false;
        if (format.indent >= 0)
            new_line(out, format, level + 1);
        append_value(out, item, format, level + 1);
    }
    // The closing bracket goes back to the level of the array itself, one less than its elements.
    if (format.indent >= 0)
        new_line(out, format, level);
    out += ']';
}

void append_object(QByteArray &out, const JsonObject &object, const JsonFormat &format, int level)
{
    if (object.is_empty())
    {
        out += "{}";
        return;
    }
    // Pointers are collected so that sorting moves neither the members nor their values, and the
    // object passed in keeps its own order.
    std::vector<const JsonMember *> members;
    members.reserve(static_cast<size_t>(object.size()));
    for (const JsonMember &member : object)
        members.push_back(&member);
    if (format.sort_keys)
        std::stable_sort(members.begin(), members.end(),
                         [](const JsonMember *a, const JsonMember *b) { return code_point_less(a->key, b->key); });
    out += '{';
    bool first = true;
    for (const JsonMember *member : members)
    {
        if (!first)
            out += format.item_separator;
        first = false;
        if (format.indent >= 0)
            new_line(out, format, level + 1);
        append_json_string(out, member->key, format);
        out += format.key_separator;
        append_value(out, member->value, format, level + 1);
    }
    if (format.indent >= 0)
        new_line(out, format, level);
    out += '}';
}

void append_value(QByteArray &out, const JsonValue &value, const JsonFormat &format, int level)
{
    switch (value.type())
    {
    case JsonValue::Type::Null:
        out += "null";
        break;
    case JsonValue::Type::Bool:
        out += value.to_bool() ? "true" : "false";
        break;
    case JsonValue::Type::Number:
        // The stored text goes out unchanged, without passing through a double, so a long id keeps
        // all its digits.
        out += value.number_text();
        break;
    case JsonValue::Type::String:
        append_json_string(out, value.to_string(), format);
        break;
    case JsonValue::Type::Array:
        append_array(out, value.array(), format, level);
        break;
    case JsonValue::Type::Object:
        append_object(out, value.object(), format, level);
        break;
    }
}
} // namespace

bool code_point_less(QStringView a, QStringView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i)
    {
        const char16_t x = a[i].unicode();
        const char16_t y = b[i].unicode();
        if (x != y)
            return code_point_rank(x) < code_point_rank(y);
    }
    // With no differing unit in the common part, the shorter text comes first: "ab" before "abc",
    // and equal texts give false, as a sort comparison must.
    return a.size() < b.size();
}

void append_json_string(QByteArray &out, QStringView text, const JsonFormat &format)
{
    const qsizetype n = text.size();
    const char16_t *s = text.utf16();
    const qsizetype start = out.size();
    // At most six bytes a UTF-16 unit (an escape), and the two quotes.
    out.resize(start + 6 * n + 2);
    // The buffer already has its largest possible size, so the writes below need no bounds checks
    // and the pointer stays valid until the final resize.
    char *p = out.data() + start;
    *p++ = '"';
    for (qsizetype i = 0; i < n; ++i)
    {
        const char16_t c = s[i];
        if (c >= 0x20 && c < 0x7F && c != u'"' && c != u'\\')
        {
            *p++ = static_cast<char>(c);
            continue;
        }
        if (c < 0x20 || c == u'"' || c == u'\\')
        {
            char named = 0;
            switch (c)
            {
            case u'"':
                named = '"';
                break;
            case u'\\':
                named = '\\';
                break;
            case u'\n':
                named = 'n';
                break;
            case u'\r':
                named = 'r';
                break;
            case u'\t':
                named = 't';
                break;
            case u'\b':
                named = format.named_escapes ? 'b' : 0;
                break;
            case u'\f':
                named = format.named_escapes ? 'f' : 0;
                break;
            default:
                break;
            }
            if (named)
            {
                *p++ = '\\';
                *p++ = named;
            }
            else
                p = put_unicode_escape(p, c);
            continue;
        }
        if (format.ensure_ascii)
        {
            p = put_unicode_escape(p, c); // DEL and everything beyond ASCII
            continue;
        }
        if (c < 0x80)
            *p++ = static_cast<char>(c); // DEL
        else if (c < 0x800)
        {
            *p++ = static_cast<char>(0xC0 | (c >> 6));
            *p++ = static_cast<char>(0x80 | (c & 0x3F));
        }
        else if (!QChar::isSurrogate(c))
        {
            *p++ = static_cast<char>(0xE0 | (c >> 12));
            *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *p++ = static_cast<char>(0x80 | (c & 0x3F));
        }
        else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1]))
        {
            // Takes the second unit of the pair as well, hence the increment of i. D83D DE00
            // becomes U+1F600, four bytes for two units, well within the twelve reserved.
            const char32_t cp = QChar::surrogateToUcs4(c, s[++i]);
            *p++ = static_cast<char>(0xF0 | (cp >> 18));
            *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *p++ = static_cast<char>(0x80 | (cp & 0x3F));
        }
        else
            p = put_unicode_escape(p, c); // half a pair on its own has no UTF-8 form
    }
    *p++ = '"';
    // Cuts off the unused part of the worst-case reservation; without it the output would end in
    // leftover bytes.
    out.resize(p - out.constData());
}

void append_json(QByteArray &out, const JsonValue &value, const JsonFormat &format)
{
    append_value(out, value, format, 0);
}

QByteArray write_json(const JsonValue &value, const JsonFormat &format)
{
    QByteArray out;
    append_value(out, value, format, 0);
    return out;
}

} // namespace sheetfold
