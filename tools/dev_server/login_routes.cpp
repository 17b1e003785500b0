// Password and automatic login: "/api/client_login" and "/api/auto_login".
#include "http_helpers.h"
#include "password_hash.h"
#include "service_routes.h"

#include <QHttpServer>
#include <QJsonArray>
#include <QTextStream>

#include <cmath>

namespace sheetfold::devserver
{

namespace
{
using Status = QHttpServerResponse::StatusCode;

QHttpServerResponse success_reply(ServiceContext &context, const UserRow &user)
{
    return json_reply(QJsonObject{{QStringLiteral("category"), QStringLiteral("success")},
                                  {QStringLiteral("user"), user.record()},
                                  {QStringLiteral("latest_version"), QJsonArray{context.db.latest_version()}}});
}

void note(const QString &line)
{
    QTextStream(stdout) << line << Qt::endl;
}

QHttpServerResponse client_login(ServiceContext &context, const QHttpServerRequest &request)
{
    const auto body = request_object(request);
    if (!body || !body->value(QStringLiteral("email")).isString() ||
        !body->value(QStringLiteral("password")).isString())
        return failure_reply(QStringLiteral("bad request"), Status::BadRequest);
    const auto user = context.db.user_by_email(body->value(QStringLiteral("email")).toString());
    if (!user)
        return failure_reply(QStringLiteral("no user"));
    if (!verify_password(body->value(QStringLiteral("password")).toString(), user->password_hash))
        return failure_reply(QStringLiteral("wrong password"));
    // Only someone who knows the password learns that the address is not verified yet.
    if (!user->verified)
        return failure_reply(QStringLiteral("unverified email"));
    context.db.record_login(user->id, QStringLiteral("password"), *body);
    note(QStringLiteral("password login: user %1").arg(user->id));
    return success_reply(context, *user);
}

QHttpServerResponse auto_login(ServiceContext &context, const QHttpServerRequest &request)
{
    const auto body = request_object(request);
    const QJsonValue id = body ? body->value(QStringLiteral("user_id")) : QJsonValue();
    const double number = id.toDouble(NAN);
    if (!id.isDouble() || !std::isfinite(number) || number != std::floor(number) || number < 1 || number > 9e15)
        return failure_reply(QStringLiteral("bad request"), Status::BadRequest);
    const auto user = context.db.user_by_id(static_cast<qint64>(number));
    if (!user)
        return failure_reply(QStringLiteral("no user"));
    if (!user->verified)
        return failure_reply(QStringLiteral("unverified email"));
    context.db.record_login(user->id, QStringLiteral("auto"), *body);
    note(QStringLiteral("automatic login: user %1").arg(user->id));
    return success_reply(context, *user);
}
} // namespace

void add_login_routes(QHttpServer &server, ServiceContext &context)
{
    server.route(QStringLiteral("/api/client_login"), QHttpServerRequest::Method::Post,
                 [&context](const QHttpServerRequest &request) { return client_login(context, request); });
    server.route(QStringLiteral("/api/auto_login"), QHttpServerRequest::Method::Post,
                 [&context](const QHttpServerRequest &request) { return auto_login(context, request); });
}

} // namespace sheetfold::devserver
