#pragma once

#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace sheetfold::devserver
{

// A JSON reply with the given status.
QHttpServerResponse json_reply(const QJsonObject &object,
                               QHttpServerResponse::StatusCode status = QHttpServerResponse::StatusCode::Ok);

// The service's failure reply: category "failure" and a message.
QHttpServerResponse failure_reply(const QString &message,
                                  QHttpServerResponse::StatusCode status = QHttpServerResponse::StatusCode::Ok);

// The request's body as a JSON object, or nothing when it is not one.
std::optional<QJsonObject> request_object(const QHttpServerRequest &request);

// 400 for a request whose body or fields are not of the form the route takes: category
// "failure" and a message that says what is wrong.
QHttpServerResponse bad_request(const QString &message);

// What bad_request says of a body that is no JSON object.
inline const QString NOT_AN_OBJECT = QStringLiteral("the body must be a JSON object");

// A user id member: a whole number from 1 to 9e15 (an exact double); nothing otherwise.
std::optional<qint64> user_id_value(const QJsonValue &value);

// A text member of at most `max_chars` characters. Gives the text, or the message for
// bad_request: "<name> is missing", "<name> must be a text", "<name> is too long".
struct TextMember
{
    QString text;
    QString problem; // empty when the member is fine
};
TextMember text_member(const QJsonObject &object, const QString &name, qsizetype max_chars);

// The token of the request's "Authorization: Bearer <token>" header; empty without one.
QByteArray bearer_token(const QHttpServerRequest &request);

// 401 for a call without a valid session for its user: category "failure", message
// "invalid session", and a WWW-Authenticate header naming the Bearer scheme.
QHttpServerResponse unauthorized_reply();

// A small HTML page; `body_html` is trusted markup, texts from elsewhere go through escape().
QHttpServerResponse html_page(const QString &title, const QString &body_html);
QString escape(const QString &text);

} // namespace sheetfold::devserver
