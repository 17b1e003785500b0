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

// The token of the request's "Authorization: Bearer <token>" header; empty without one.
QByteArray bearer_token(const QHttpServerRequest &request);

// 401 for a call without a valid session for its user: category "failure", message
// "invalid session", and a WWW-Authenticate header naming the Bearer scheme.
QHttpServerResponse unauthorized_reply();

// A small HTML page; `body_html` is trusted markup, texts from elsewhere go through escape().
QHttpServerResponse html_page(const QString &title, const QString &body_html);
QString escape(const QString &text);

} // namespace sheetfold::devserver
