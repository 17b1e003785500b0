/*
 * Reads input from requests and builds replies for the service's routes. The readers answer bad
 * input with an empty result or a problem text, and the caller chooses the reply. The JSON failure
 * replies all pass through failure_reply(), so they share one shape, while html_page() builds its
 * markup separately.
 */
#include "http_helpers.h"

#include <QJsonDocument>

#include <cmath>

namespace sheetfold::devserver
{

QHttpServerResponse json_reply(const QJsonObject &object, QHttpServerResponse::StatusCode status)
{
    return QHttpServerResponse(object, status);
}

// The status defaults to 200, so a client has to look at the category to see a failure.
QHttpServerResponse failure_reply(const QString &message, QHttpServerResponse::StatusCode status)
{
    return json_reply(
        QJsonObject{{QStringLiteral("category"), QStringLiteral("failure")}, {QStringLiteral("message"), message}},
        status);
}

std::optional<QJsonObject> request_object(const QHttpServerRequest &request)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(request.body(), &error);
    // An empty body fails to parse, while [1] parses but is turned away as no object.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

QHttpServerResponse bad_request(const QString &message)
{
    return failure_reply(message, QHttpServerResponse::StatusCode::BadRequest);
}

std::optional<qint64> user_id_value(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // These checks come before the cast, which is undefined for values out of range. Up to 9e15,
    // below 2^53, a double holds whole numbers exactly. So 3.0 passes, while 3.5 and 0 do not.
    if (!std::isfinite(number) || number != std::floor(number) || number < 1 || number > 9e15)
        return std::nullopt;
    return static_cast<qint64>(number);
}

TextMember text_member(const QJsonObject &object, const QString &name, qsizetype max_chars)
{
    const QJsonValue value = object.value(name);
    // Only an absent member counts as missing; a JSON null falls through to the type check.
    if (value.isUndefined())
        return {{}, name + QStringLiteral(" is missing")};
    if (!value.isString())
        return {{}, name + QStringLiteral(" must be a text")};
    QString text = value.toString();
    // The size counts UTF-16 units, so an emoji outside the basic plane counts as two. An empty
    // text passes, so callers must test problem, not text.
    if (text.size() > max_chars)
        return {{}, name + QStringLiteral(" is too long")};
    return {std::move(text), {}};
}

QByteArray bearer_token(const QHttpServerRequest &request)
{
    for (const auto &[name, value] : request.headers())
    {
        if (name.compare("authorization", Qt::CaseInsensitive) != 0)
            continue;
        const QByteArray text = value.trimmed();
        // "bearer " is 7 characters long, and at least one must follow: "Bearer abc" gives abc.
        // The first Authorization header decides; with another scheme the result is empty, and
        // later headers are not tried.
        if (text.size() > 7 && text.left(7).compare("bearer ", Qt::CaseInsensitive) == 0)
            return text.mid(7).trimmed();
        return {};
    }
    return {};
}

QHttpServerResponse unauthorized_reply()
{
    QHttpServerResponse reply = failure_reply(QStringLiteral("invalid session"),
                                              QHttpServerResponse::StatusCode::Unauthorized);
    reply.addHeader(QByteArrayLiteral("WWW-Authenticate"), QByteArrayLiteral("Bearer"));
    return reply;
}

QString escape(const QString &text)
{
    return text.toHtmlEscaped();
}

QHttpServerResponse html_page(const QString &title, const QString &body_html)
{
    // The title is escaped here in both places, so pass it plain: one escaped beforehand would
    // show &amp; as text. body_html goes in unchanged, so its texts must be escaped by the caller.
    const QString page = QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                                        "<title>") +
                         escape(title) +
                         QStringLiteral(" - Sheetfold</title>"
                                        "<style>body{font-family:sans-serif;max-width:40em;margin:3em auto;"
                                        "background:#0a0a0a;color:#c8c8c8}a{color:#2a82da}"
                                        "code{background:#222;padding:0 .3em}</style></head>\n<body><h1>") +
                         escape(title) + QStringLiteral("</h1>\n") + body_html +
                         QStringLiteral("\n<p><small>Sheetfold development account service</small></p>"
                                        "</body></html>\n");
    return QHttpServerResponse(QByteArrayLiteral("text/html; charset=utf-8"), page.toUtf8());
}

} // namespace sheetfold::devserver
