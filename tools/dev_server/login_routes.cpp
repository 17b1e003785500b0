// Password and automatic login, and log-out: "/api/client_login", "/api/auto_login" and
// "/api/logout".
#include "http_helpers.h"
#include "login_guard.h"
#include "service_routes.h"

#include <QHttpServer>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QTextStream>

#include <memory>

namespace sheetfold::devserver
{

namespace
{
using Status = QHttpServerResponse::StatusCode;

// Far beyond any real address or password; a longer one is refused before it is hashed.
constexpr qsizetype MAX_EMAIL_CHARS = 320;
constexpr qsizetype MAX_PASSWORD_CHARS = 1024;

void note(const QString &line)
{
    QTextStream(stdout) << line << Qt::endl;
}

// Every password check's thread is busy and the queue behind them is full.
QHttpServerResponse busy_reply()
{
    return failure_reply(QStringLiteral("too many logins at once, try again"), Status::ServiceUnavailable);
}

// The login reply of a signed-in user, with the token of a new session (never printed).
QHttpServerResponse success_reply(ServiceContext &context, const UserRow &user)
{
    const QByteArray token = context.db.issue_session(user.id);
    if (token.isEmpty())
        return failure_reply(QStringLiteral("cannot start a session now"), Status::ServiceUnavailable);
    return json_reply(QJsonObject{{QStringLiteral("category"), QStringLiteral("success")},
                                  {QStringLiteral("user"), user.record()},
                                  {QStringLiteral("latest_version"), QJsonArray{context.db.latest_version()}},
                                  {QStringLiteral("session_token"), QString::fromLatin1(token)}});
}

void client_login(ServiceContext &context, LoginGuard &guard, const QHttpServerRequest &request,
                  QHttpServerResponder &&responder)
{
    const auto body = request_object(request);
    if (!body)
        return bad_request(NOT_AN_OBJECT).write(std::move(responder));
    const TextMember email_member = text_member(*body, QStringLiteral("email"), MAX_EMAIL_CHARS);
    const TextMember password = text_member(*body, QStringLiteral("password"), MAX_PASSWORD_CHARS);
    for (const QString &problem : {email_member.problem, password.problem})
        if (!problem.isEmpty())
            return bad_request(problem).write(std::move(responder));
    const QString &email = email_member.text;
    const QString address = request.remoteAddress().toString();
    const auto user = context.db.user_by_email(email);
    // The password is checked in every case, against a dummy hash when there is no account, so
    // that the reply takes as long whether the account exists or not.
    const QString stored = user ? user->password_hash : QString();
    auto reply_to = std::make_shared<QHttpServerResponder>(std::move(responder));
    const bool queued = guard.check(
        email, address, password.text, stored,
        [&context, &guard, user, email, address, device = *body, reply_to](std::optional<bool> checked) {
            if (!checked)
            {
                busy_reply().write(std::move(*reply_to));
                return;
            }
            const bool match = *checked;
            if (!user || !match)
            {
                guard.record_failure(email, address);
                failure_reply(user ? QStringLiteral("wrong password") : QStringLiteral("no user"))
                    .write(std::move(*reply_to));
                return;
            }
            guard.record_success(email, address);
            // Only someone who knows the password learns that the address is not verified yet.
            if (!user->verified)
            {
                failure_reply(QStringLiteral("unverified email")).write(std::move(*reply_to));
                return;
            }
            context.db.record_login(user->id, QStringLiteral("password"), device);
            note(QStringLiteral("password login: user %1").arg(user->id));
            success_reply(context, *user).write(std::move(*reply_to));
        });
    if (!queued)
        busy_reply().write(std::move(*reply_to));
}

QHttpServerResponse auto_login(ServiceContext &context, const QHttpServerRequest &request)
{
    const auto body = request_object(request);
    if (!body)
        return bad_request(NOT_AN_OBJECT);
    const std::optional<qint64> user_id = user_id_value(body->value(QStringLiteral("user_id")));
    if (!user_id)
        return bad_request(QStringLiteral("user_id must be a whole number from 1"));
    // Only the holder of a live session of this very user signs in again.
    const QByteArray token = bearer_token(request);
    const auto session_user = context.db.session_user(token);
    if (!session_user || *session_user != *user_id)
        return unauthorized_reply();
    const auto user = context.db.user_by_id(*session_user);
    if (!user)
        return failure_reply(QStringLiteral("no user"));
    if (!user->verified)
        return failure_reply(QStringLiteral("unverified email"));
    context.db.record_login(user->id, QStringLiteral("auto"), *body);
    note(QStringLiteral("automatic login: user %1").arg(user->id));
    // Each automatic login hands out a fresh session in place of the one it came with.
    QHttpServerResponse reply = success_reply(context, *user);
    if (reply.statusCode() == Status::Ok)
        context.db.revoke_session(token);
    return reply;
}

QHttpServerResponse logout(ServiceContext &context, const QHttpServerRequest &request)
{
    const QByteArray token = bearer_token(request);
    const auto user = context.db.session_user(token);
    if (!user || !context.db.revoke_session(token))
        return unauthorized_reply();
    note(QStringLiteral("log-out: user %1").arg(*user));
    return json_reply(QJsonObject{{QStringLiteral("result"), QStringLiteral("success")}});
}
} // namespace

void add_login_routes(QHttpServer &server, ServiceContext &context)
{
    auto *guard = new LoginGuard(&server);
    server.route(QStringLiteral("/api/client_login"), QHttpServerRequest::Method::Post,
                 [&context, guard](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                     client_login(context, *guard, request, std::move(responder));
                 });
    server.route(QStringLiteral("/api/auto_login"), QHttpServerRequest::Method::Post,
                 [&context](const QHttpServerRequest &request) { return auto_login(context, request); });
    server.route(QStringLiteral("/api/logout"), QHttpServerRequest::Method::Post,
                 [&context](const QHttpServerRequest &request) { return logout(context, request); });
}

} // namespace sheetfold::devserver
