// Usage statistics received from the application.
#include "stats_routes.h"

#include "http_helpers.h"

#include <QDateTime>
#include <QHttpServer>
#include <QJsonArray>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>
#include <QUrlQuery>

#include <optional>

namespace sheetfold::devserver
{

namespace
{
using Status = QHttpServerResponse::StatusCode;

// A missing or non-string value becomes a null of string type, so the column gets SQL NULL and not
// an empty string. For example a numeric start_time of 5 is stored as NULL there, while raw_json
// still holds the 5.
QVariant text_or_null(const QJsonValue &v)
{
    return v.isString() ? QVariant(v.toString()) : QVariant(QMetaType(QMetaType::QString));
}

QHttpServerResponse rejected(const QString &message)
{
    return failure_reply(message, Status::InternalServerError);
}

QHttpServerResponse receive_stats(ServiceContext &context, const QHttpServerRequest &request)
{
    // Records are taken only from a live session, and only for its own user.
    const auto session_user = context.db.session_user(bearer_token(request));
    // Settled before the body is read, so a caller without a live session gets 401 however the
    // body looks.
    if (!session_user)
        return unauthorized_reply();
    // A record the service cannot read is the caller's fault: 400, with what is wrong.
    const auto body = request_object(request);
    if (!body)
        return bad_request(NOT_AN_OBJECT);
    const std::optional<qint64> user_id = user_id_value(body->value(QStringLiteral("user_id")));
    if (!user_id)
        return bad_request(QStringLiteral("user_id must be a whole number from 1"));
    const QJsonValue stats = body->value(QStringLiteral("stats"));
    if (!stats.isObject())
        return bad_request(QStringLiteral("stats must be a JSON object"));
    // Comes after the checks of form: a malformed body gets 400, and a well-formed one naming
    // another user gets 401.
    if (*user_id != *session_user)
        return unauthorized_reply();
    // Reached only once the session's user and the body's user agree, so it answers for a live
    // session whose account cannot be found.
    if (!context.db.user_by_id(*user_id))
        return rejected(QStringLiteral("no user"));

    const QJsonObject record = stats.toObject();
    QSqlQuery q(context.db.db());
    q.prepare(QStringLiteral("INSERT INTO stats (user_id, start_time, end_time, system, raw_json, received_at)"
                             " VALUES (?, ?, ?, ?, ?, ?)"));
    // Values bind to the placeholders by position, so these calls must keep the order of the
    // column list above.
    q.addBindValue(*user_id);
    q.addBindValue(text_or_null(record.value(QStringLiteral("start_time"))));
    q.addBindValue(text_or_null(record.value(QStringLiteral("end_time"))));
    q.addBindValue(text_or_null(record.value(QStringLiteral("system"))));
    // The whole body is kept, not just the stats object, so fields without a column of their own
    // can still be read back by list_stats.
    q.addBindValue(QString::fromUtf8(request.body()));
    // Local time with milliseconds and no zone offset. The listing sorts by id, so a clock change
    // cannot reorder the records.
    q.addBindValue(QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
    if (!q.exec())
    {
        // Nothing wrong with the record: the client keeps it and sends it again later.
        QTextStream(stderr) << "cannot store statistics: " << q.lastError().text() << Qt::endl;
        return failure_reply(QStringLiteral("cannot store the record now"), Status::ServiceUnavailable);
    }
    QTextStream(stdout) << "statistics: user " << *user_id << Qt::endl;
    return json_reply(QJsonObject{{QStringLiteral("result"), QStringLiteral("success")}});
}

QHttpServerResponse list_stats(ServiceContext &context, const QHttpServerRequest &request)
{
    // A session's own records only: a user_id in the query must be the session's user.
    const auto session_user = context.db.session_user(bearer_token(request));
    if (!session_user)
        return unauthorized_reply();
    const QString wanted = request.query().queryItemValue(QStringLiteral("user_id"));
    // Compared as text: for user 7 the query "7" passes and "07" gets 401. A missing or empty
    // user_id means the session's own user.
    if (!wanted.isEmpty() && wanted != QString::number(*session_user))
        return unauthorized_reply();
    QSqlQuery q(context.db.db());
    q.prepare(QStringLiteral("SELECT id, user_id, received_at, raw_json FROM stats WHERE user_id = ? ORDER BY id"));
    // Binds the session's id, not the query's text, so the filter holds even when no user_id was
    // given.
    q.addBindValue(*session_user);
    if (!q.exec())
        return failure_reply(q.lastError().text(), Status::InternalServerError);
    QJsonArray records;
    // Columns are read by their index in the SELECT, so both must change together. A user without
    // records gets an empty array.
    while (q.next())
        records.append(QJsonObject{{QStringLiteral("id"), q.value(0).toLongLong()},
                                   {QStringLiteral("user_id"), q.value(1).toLongLong()},
                                   {QStringLiteral("received_at"), q.value(2).toString()},
                                   {QStringLiteral("raw_json"), q.value(3).toString()}});
    return json_reply(QJsonObject{{QStringLiteral("records"), records}});
}
} // namespace

void add_stats_routes(QHttpServer &server, ServiceContext &context)
{
    // Both handlers hold the context by reference, so it must outlive the server's use of these
    // routes.
    server.route(QStringLiteral("/api/stats"), QHttpServerRequest::Method::Post,
                 [&context](const QHttpServerRequest &request) { return receive_stats(context, request); });
    server.route(QStringLiteral("/dev/stats"), QHttpServerRequest::Method::Get,
                 [&context](const QHttpServerRequest &request) { return list_stats(context, request); });
}

} // namespace sheetfold::devserver
