// Social sign-in: the providers' redirects, the code hand-out and the registration of a
// provider's user.
#include "social_routes.h"

#include "http_helpers.h"

#include <QDateTime>
#include <QHttpServer>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>
#include <QUrlQuery>

namespace sheetfold::devserver
{

namespace
{
using Status = QHttpServerResponse::StatusCode;

const QStringList LOGIN_TYPES = {QStringLiteral("wechat"), QStringLiteral("linkedin"), QStringLiteral("google"),
                                 QStringLiteral("facebook"), QStringLiteral("apple")};
// A kept code is handed out within this time or not at all.
constexpr qint64 CODE_LIFETIME_S = 600;
constexpr qsizetype MAX_CODE_CHARS = 8192;

bool is_state(const QString &state)
{
    static const QRegularExpression hex32(QStringLiteral("^[0-9a-f]{32}$"));
    return hex32.match(state).hasMatch();
}

void note(const QString &line)
{
    QTextStream(stdout) << line << Qt::endl;
}

// Form fields (application/x-www-form-urlencoded): "+" is a space there.
QUrlQuery form_fields(const QByteArray &body)
{
    QByteArray text = body;
    text.replace('+', ' ');
    return QUrlQuery(QString::fromUtf8(text));
}

QString field(const QUrlQuery &q, const QString &name)
{
    return q.queryItemValue(name, QUrl::FullyDecoded);
}

// Keeps the code of one redirect under its state and answers the browser.
QHttpServerResponse keep_code(ServiceContext &context, const QString &type, const QUrlQuery &fields,
                              const QString &code_field)
{
    const QString state = field(fields, QStringLiteral("state"));
    const QString code = field(fields, code_field);
    const QString title = QStringLiteral("Social Sign-in");
    if (!field(fields, QStringLiteral("error")).isEmpty())
        return html_page(title, QStringLiteral("<p>The sign-in was cancelled at the provider. Close this window and "
                                               "try again in Sheetfold.</p>"));
    if (!is_state(state) || code.isEmpty() || code.size() > MAX_CODE_CHARS)
    {
        const QHttpServerResponse page = html_page(title, QStringLiteral("<p>This sign-in address is not valid.</p>"));
        return QHttpServerResponse(page.mimeType(), page.data(), Status::BadRequest);
    }
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QSqlQuery q(context.db.db());
    q.prepare(QStringLiteral("DELETE FROM social_codes WHERE received_at < ?"));
    q.addBindValue(now - CODE_LIFETIME_S);
    q.exec();
    q.prepare(QStringLiteral("INSERT OR REPLACE INTO social_codes (login_type, state, code, received_at)"
                             " VALUES (?, ?, ?, ?)"));
    q.addBindValue(type);
    q.addBindValue(state);
    q.addBindValue(code);
    q.addBindValue(now);
    if (!q.exec())
        return html_page(title, QStringLiteral("<p>The sign-in could not be recorded.</p>"));
    note(QStringLiteral("social sign-in: %1 code received").arg(type));
    return html_page(title, QStringLiteral("<p>Signed in with ") + escape(type) +
                                QStringLiteral(". Close this window and go back to Sheetfold.</p>"));
}

QHttpServerResponse social_code(ServiceContext &context, const QString &type, const QString &state)
{
    if (!LOGIN_TYPES.contains(type) || !is_state(state))
        return bad_request(QStringLiteral("the address needs a login type and a state of 32 hex digits"));
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QSqlQuery q(context.db.db());
    q.prepare(QStringLiteral("SELECT code FROM social_codes WHERE login_type = ? AND state = ? AND received_at >= ?"));
    q.addBindValue(type);
    q.addBindValue(state);
    q.addBindValue(now - CODE_LIFETIME_S);
    if (!q.exec() || !q.next())
        return failure_reply(QStringLiteral("no code yet"));
    const QString code = q.value(0).toString();
    // A code is handed out once.
    QSqlQuery del(context.db.db());
    del.prepare(QStringLiteral("DELETE FROM social_codes WHERE login_type = ? AND state = ?"));
    del.addBindValue(type);
    del.addBindValue(state);
    del.exec();
    return json_reply(
        QJsonObject{{QStringLiteral("category"), QStringLiteral("success")}, {QStringLiteral("code"), code}});
}

// The claims of a compact token, unchecked: this development service takes the ID token it
// is handed at its word (a real service verifies it against the provider's keys).
QJsonObject token_claims(const QString &token)
{
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return {};
    const auto payload = QByteArray::fromBase64Encoding(
        parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    return payload ? QJsonDocument::fromJson(payload.decoded).object() : QJsonObject();
}

QString text_of(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', 17);
    return {};
}

// Who the provider says the user is: its id for the user, an e-mail address (may be empty) and
// a display name.
struct Identity
{
    QString provider_id;
    QString email;
    QString name;
};

Identity identity_of(const QString &type, const QJsonObject &info)
{
    const auto s = [&info](const char *key) { return text_of(info.value(QLatin1String(key))); };
    if (type == QStringLiteral("google"))
        return {s("sub"), info.value(QStringLiteral("email_verified")).toBool() ? s("email") : QString(), s("name")};
    if (type == QStringLiteral("facebook"))
        return {s("id"), s("email"), s("name")};
    if (type == QStringLiteral("linkedin"))
        return {s("linkedin_id"), s("email"), s("username")};
    if (type == QStringLiteral("apple"))
    {
        const QJsonObject claims = token_claims(s("id_token"));
        return {text_of(claims.value(QStringLiteral("sub"))), text_of(claims.value(QStringLiteral("email"))), {}};
    }
    const QString union_id = s("unionid");
    return {union_id.isEmpty() ? s("openid") : union_id, {}, s("nickname")};
}

std::optional<qint64> new_social_user(ServiceContext &context, const QString &type, const Identity &who)
{
    QString email = who.email;
    if (!email.contains(QLatin1Char('@')) || context.db.user_by_email(email))
    {
        // No usable address, or it belongs to another account: a made-up one keeps them apart.
        QString tag = who.provider_id;
        tag.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
        email = type + QLatin1Char('-') + tag.left(64) + QStringLiteral("@social.invalid");
        if (auto existing = context.db.user_by_email(email))
            return existing->id;
    }
    QSqlQuery q(context.db.db());
    q.prepare(QStringLiteral(
        "INSERT INTO users (email, username, password_hash, verified, created_at) VALUES (?, ?, '', 1, ?)"));
    q.addBindValue(email);
    q.addBindValue(who.name.isEmpty() ? email.section(QLatin1Char('@'), 0, 0) : who.name);
    q.addBindValue(QDateTime::currentDateTime().toString(Qt::ISODate));
    if (!q.exec())
        return std::nullopt;
    return q.lastInsertId().toLongLong();
}

QHttpServerResponse register_user(ServiceContext &context, const QHttpServerRequest &request)
{
    const auto body = request_object(request);
    if (!body)
        return bad_request(NOT_AN_OBJECT);
    const QString type = body->value(QStringLiteral("login_type")).toString();
    if (!LOGIN_TYPES.contains(type))
        return bad_request(QStringLiteral("login_type must be one of ") + LOGIN_TYPES.join(QStringLiteral(", ")));
    const QJsonObject info = body->value(QStringLiteral("user_info")).toObject();
    if (info.isEmpty())
        return bad_request(QStringLiteral("user_info must be an object with the provider's fields"));
    const Identity who = identity_of(type, info);
    if (who.provider_id.isEmpty())
        return failure_reply(QStringLiteral("no user id from the provider"), Status::BadRequest);

    QSqlDatabase &db = context.db.db();
    std::optional<qint64> user_id;
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT user_id FROM social_accounts WHERE login_type = ? AND provider_id = ?"));
    q.addBindValue(type);
    q.addBindValue(who.provider_id);
    if (q.exec() && q.next() && context.db.user_by_id(q.value(0).toLongLong()))
        user_id = q.value(0).toLongLong();
    if (!user_id)
        user_id = new_social_user(context, type, who);
    if (!user_id)
        return failure_reply(QStringLiteral("cannot register the user"), Status::InternalServerError);

    q.prepare(
        QStringLiteral("INSERT OR REPLACE INTO social_accounts"
                       " (login_type, provider_id, user_id, registration, registered_at) VALUES (?, ?, ?, ?, ?)"));
    q.addBindValue(type);
    q.addBindValue(who.provider_id);
    q.addBindValue(*user_id);
    q.addBindValue(QString::fromUtf8(request.body()));
    q.addBindValue(QDateTime::currentMSecsSinceEpoch());
    if (!q.exec())
        return failure_reply(QStringLiteral("cannot register the user"), Status::InternalServerError);
    // The session the application signs in with next (its automatic login swaps it for a new one).
    const QByteArray token = context.db.issue_session(*user_id);
    if (token.isEmpty())
        return failure_reply(QStringLiteral("cannot register the user"), Status::InternalServerError);
    note(QStringLiteral("social registration: %1 user %2").arg(type).arg(*user_id));
    return json_reply(QJsonObject{
        {QStringLiteral("category"), QStringLiteral("success")},
        {QStringLiteral("data"), QJsonObject{{QStringLiteral("user_id"), *user_id},
                                             {QStringLiteral("session_token"), QString::fromLatin1(token)}}}});
}
} // namespace

void add_social_routes(QHttpServer &server, ServiceContext &context)
{
    const auto get = QHttpServerRequest::Method::Get;
    server.route(QStringLiteral("/api/social_code/<arg>/<arg>"), get,
                 [&context](const QString &type, const QString &state) { return social_code(context, type, state); });
    server.route(QStringLiteral("/api/register_user"), QHttpServerRequest::Method::Post,
                 [&context](const QHttpServerRequest &request) { return register_user(context, request); });

    const QList<QPair<QString, QString>> redirects = {
        {QStringLiteral("/api/google_auth"), QStringLiteral("google")},
        {QStringLiteral("/api/facebook_auth"), QStringLiteral("facebook")},
        {QStringLiteral("/linkedin_auth"), QStringLiteral("linkedin")},
        {QStringLiteral("/wechat_auth"), QStringLiteral("wechat")}};
    for (const auto &r : redirects)
    {
        const QString type = r.second;
        server.route(r.first, get, [&context, type](const QHttpServerRequest &request) {
            return keep_code(context, type, request.query(), QStringLiteral("code"));
        });
    }
    // Apple posts a form; the service hands its ID token over as the code.
    server.route(QStringLiteral("/api/apple_auth"), QHttpServerRequest::Method::Post,
                 [&context](const QHttpServerRequest &request) {
                     return keep_code(context, QStringLiteral("apple"), form_fields(request.body()),
                                      QStringLiteral("id_token"));
                 });
}

} // namespace sheetfold::devserver
