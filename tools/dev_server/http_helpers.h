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

// A small HTML page; `body_html` is trusted markup, texts from elsewhere go through escape().
QHttpServerResponse html_page(const QString &title, const QString &body_html);
QString escape(const QString &text);

} // namespace sheetfold::devserver
