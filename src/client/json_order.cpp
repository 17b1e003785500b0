/*
 * Recovers the member order of a JSON object by scanning its text. raw_members first has
 * QJsonDocument validate the whole text, then walks it with index helpers that check no syntax
 * themselves and so depend on that step. ordered_object parses each slice it gets back and adds it
 * to a JsonBody.
 */
#include "client/json_order.h"

#include "core/error_info.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace sheetfold
{

namespace
{
bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

qsizetype skip_space(const QByteArray &s, qsizetype i)
{
    while (i < s.size() && is_space(s[i]))
        ++i;
    return i;
}

// The end (one past) of the string that starts with the quote at i.
qsizetype string_end(const QByteArray &s, qsizetype i)
{
    for (++i; i < s.size(); ++i)
    {
        // A backslash takes the next character with it, so the middle quote in "a\"b" does not end
        // the string.
        if (s[i] == '\\')
            ++i;
        else if (s[i] == '"')
            return i + 1;
    }
    return s.size();
}

// The end (one past) of the value that starts at i. The text is known to be valid JSON, so
// counting brackets outside strings is enough; no recursion, whatever the nesting depth.
qsizetype value_end(const QByteArray &s, qsizetype i)
{
    if (i >= s.size())
        return i;
    if (s[i] == '"')
        return string_end(s, i);
    if (s[i] != '{' && s[i] != '[')
    {
        while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !is_space(s[i]))
            ++i;
        return i;
    }
    // For {"a":[1]} the depth runs 1, 2, 1, 0, and the bracket that brings it to 0 ends the value.
    int depth = 0;
    while (i < s.size())
    {
        const char c = s[i];
        if (c == '"')
        {
            // Strings are skipped whole, since a bracket inside one, as in "}", must not change
            // the depth.
            i = string_end(s, i);
            continue;
        }
        if (c == '{' || c == '[')
            ++depth;
        else if (c == '}' || c == ']')
        {
            if (--depth == 0)
                return i + 1;
        }
        ++i;
    }
    return i;
}

[[noreturn]] void not_an_object()
{
    throw SheetfoldError(ErrorKind::JSONDecodeError, QStringLiteral("the reply is not a JSON object"));
}
} // namespace

QJsonValue parse_value(const QByteArray &raw)
{
    // The added brackets let a bare scalar parse as a document. The size check then refuses empty
    // text (no element) and text such as 1,2 (two elements).
    const QJsonDocument doc = QJsonDocument::fromJson('[' + raw + ']');
    if (!doc.isArray() || doc.array().size() != 1)
        return QJsonValue(QJsonValue::Undefined);
    return doc.array().at(0);
}

QList<QPair<QString, QByteArray>> raw_members(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        not_an_object();

    QList<QPair<QString, QByteArray>> out;
    qsizetype i = skip_space(json, 0);
    if (i >= json.size() || json[i] != '{')
        not_an_object();
    i = skip_space(json, i + 1);
    while (i < json.size() && json[i] != '}')
    {
        const qsizetype key_end = string_end(json, i);
        const QString key = parse_value(json.mid(i, key_end - i)).toString();
        i = skip_space(json, key_end);
        i = skip_space(json, i + 1); // the colon
        const qsizetype end = value_end(json, i);
        out.append({key, json.mid(i, end - i)});
        i = skip_space(json, end);
        if (i < json.size() && json[i] == ',')
            i = skip_space(json, i + 1);
    }
    return out;
}

JsonBody ordered_object(const QByteArray &json)
{
    JsonBody body;
    // raw_members reports a repeated key each time, but add replaces in place: {"a":1,"b":2,"a":3}
    // becomes {"a":3,"b":2}.
    for (const auto &member : raw_members(json))
        body.add(member.first, parse_value(member.second));
    return body;
}

} // namespace sheetfold
