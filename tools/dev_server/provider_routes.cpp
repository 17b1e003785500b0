// The five sign-in providers, played on the service's own address for development and tests
// (started with --play-providers FILE). Each authorization page redirects straight back to the
// service with a code, as if the user had agreed; the token and profile endpoints check what a
// real provider checks (client id and secret, redirect address, single-use codes, Google's proof
// key, bearer tokens) and answer with a fixed user per provider.
//
// "sf_test_fault" on an authorization page address makes the later replies go wrong:
//   google:   bad_signature, wrong_issuer, wrong_audience, expired (the ID token)
//   facebook: no_token (the code exchange gives no access token)
//   linkedin: no_id (profile without id), no_email (another member, without a primary address),
//             no_picture
// Several faults are joined by "+".
//   wechat:   errcode (the user-info reply carries an errcode)
#include "http_helpers.h"
#include "social_routes.h"
#include "token_signer.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHash>
#include <QHttpServer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

#include <exception>
#include <memory>

namespace sheetfold::devserver
{

namespace
{
using Status = QHttpServerResponse::StatusCode;

// The clients the played providers know: read from the settings file at each request, so the
// file may be written after the service has started (and its port is known).
struct Clients
{
    QString google_id, google_secret;
    QStringList google_redirects;
    QString facebook_id, facebook_secret, facebook_redirect;
    QString linkedin_id, linkedin_secret, linkedin_redirect;
    QString apple_id, apple_redirect;
    QString wechat_id, wechat_secret, wechat_redirect;
};

QString setting_text(const QSettings &s, const QString &key, const QString &fallback = {})
{
    const QVariant v = s.value(key);
    if (!v.isValid())
        return fallback;
    // An unquoted INI value with commas reads as a list.
    return v.typeId() == QMetaType::QStringList ? v.toStringList().join(QLatin1Char(',')) : v.toString();
}

Clients read_clients(const QString &path)
{
    const QSettings s(path, QSettings::IniFormat);
    const QString domain = setting_text(s, QStringLiteral("APP_DOMAIN"), QStringLiteral("http://127.0.0.1:5000"));
    Clients c;
    const QJsonObject web = QJsonDocument::fromJson(setting_text(s, QStringLiteral("GOOGLE_CLIENT_CONFIG")).toUtf8())
                                .object()
                                .value(QStringLiteral("web"))
                                .toObject();
    c.google_id =
        setting_text(s, QStringLiteral("GOOGLE_CLIENT_ID"), web.value(QStringLiteral("client_id")).toString());
    c.google_secret =
        setting_text(s, QStringLiteral("GOOGLE_CLIENT_SECRET"), web.value(QStringLiteral("client_secret")).toString());
    for (const QJsonValue &v : web.value(QStringLiteral("redirect_uris")).toArray())
        c.google_redirects << v.toString();
    c.google_redirects << domain + QStringLiteral("/api/google_auth");
    c.facebook_id = setting_text(s, QStringLiteral("FACEBOOK_CLIENT_ID"));
    c.facebook_secret = setting_text(s, QStringLiteral("FACEBOOK_CLIENT_SECRET"));
    c.facebook_redirect =
        setting_text(s, QStringLiteral("FACEBOOK_LOGIN_REDIRECT_URL"), domain + QStringLiteral("/api/facebook_auth"));
    c.linkedin_id = setting_text(s, QStringLiteral("LINKEDIN_CLIENT_ID"));
    c.linkedin_secret = setting_text(s, QStringLiteral("LINKEDIN_CLIENT_SECRET"));
    c.linkedin_redirect =
        setting_text(s, QStringLiteral("LINKEDIN_LOGIN_REDIRECT_URL"), domain + QStringLiteral("/linkedin_auth"));
    c.apple_id = setting_text(s, QStringLiteral("APPLE_CLIENT_ID"));
    c.apple_redirect =
        setting_text(s, QStringLiteral("APPLE_LOGIN_REDIRECT_URL"), domain + QStringLiteral("/api/apple_auth"));
    c.wechat_id = setting_text(s, QStringLiteral("WECHAT_CLIENT_ID"));
    c.wechat_secret = setting_text(s, QStringLiteral("WECHAT_CLIENT_SECRET"));
    c.wechat_redirect =
        setting_text(s, QStringLiteral("WECHAT_LOGIN_REDIRECT_URL"), domain + QStringLiteral("/wechat_auth"));
    return c;
}

// What one authorization granted; the code and later the access token stand for it.
struct Grant
{
    QString provider;
    QString redirect_uri;
    QString challenge; // Google's proof-key challenge
    QString fault;     // one or more faults joined by "+"
};

bool has_fault(const Grant &g, const QString &fault)
{
    return g.fault.split(QLatin1Char('+')).contains(fault);
}

struct Played
{
    QString settings_path;
    TokenSigner signer;
    QHash<QString, Grant> codes;
    QHash<QString, Grant> tokens;

    QString issue(QHash<QString, Grant> &store, const Grant &grant)
    {
        const QString value = QUuid::createUuid().toString(QUuid::Id128) + QUuid::createUuid().toString(QUuid::Id128);
        store.insert(value, grant);
        return value;
    }
    // A code is good once, for the provider that issued it.
    std::optional<Grant> redeem(const QString &code, const QString &provider)
    {
        const auto it = codes.constFind(code);
        if (it == codes.constEnd() || it->provider != provider)
            return std::nullopt;
        const Grant g = *it;
        codes.erase(it);
        return g;
    }
    std::optional<Grant> bearer(const QHttpServerRequest &request, const QString &provider, const QString &query_token)
    {
        QString token = query_token;
        for (const auto &h : request.headers())
            if (h.first.compare("authorization", Qt::CaseInsensitive) == 0 && h.second.startsWith("Bearer "))
                token = QString::fromLatin1(h.second.mid(7));
        const auto it = tokens.constFind(token);
        if (token.isEmpty() || it == tokens.constEnd() || it->provider != provider)
            return std::nullopt;
        return *it;
    }
};

QString arg(const QUrlQuery &q, const char *name)
{
    return q.queryItemValue(QLatin1String(name), QUrl::FullyDecoded);
}

QUrlQuery form_of(const QHttpServerRequest &request)
{
    QByteArray text = request.body();
    text.replace('+', ' ');
    return QUrlQuery(QString::fromUtf8(text));
}

bool has_header(const QHttpServerRequest &request, const QByteArray &name, const QByteArray &value)
{
    for (const auto &h : request.headers())
        if (h.first.compare(name, Qt::CaseInsensitive) == 0 && h.second == value)
            return true;
    return false;
}

QHttpServerResponse refusal(const QString &message, Status status = Status::BadRequest)
{
    const QHttpServerResponse page =
        html_page(QStringLiteral("Sign-in refused"), QStringLiteral("<p>") + escape(message) + QStringLiteral("</p>"));
    return QHttpServerResponse(page.mimeType(), page.data(), status);
}

QHttpServerResponse oauth_error(const QString &error, Status status = Status::BadRequest)
{
    return json_reply(QJsonObject{{QStringLiteral("error"), error}}, status);
}

QHttpServerResponse raw_json(const QByteArray &text)
{
    return QHttpServerResponse(QByteArrayLiteral("application/json"), text);
}

QHttpServerResponse redirect_back(const QString &redirect_uri, const QString &code, const QString &state)
{
    QUrl target(redirect_uri);
    QUrlQuery q(target);
    q.addQueryItem(QStringLiteral("code"), code);
    q.addQueryItem(QStringLiteral("state"), state);
    target.setQuery(q);
    QHttpServerResponse response(Status::Found);
    response.setHeader(QByteArrayLiteral("Location"), target.toEncoded());
    return response;
}

qint64 now_s()
{
    return QDateTime::currentSecsSinceEpoch();
}

// ---- Google ----

QHttpServerResponse google_authorize(Played &p, const QHttpServerRequest &request)
{
    const Clients c = read_clients(p.settings_path);
    const QUrlQuery q = request.query();
    const QString redirect = arg(q, "redirect_uri");
    if (arg(q, "client_id") != c.google_id || !c.google_redirects.contains(redirect))
        return refusal(QStringLiteral("unknown client or redirect address"));
    if (arg(q, "response_type") != QStringLiteral("code") ||
        !arg(q, "scope").split(QLatin1Char(' ')).contains(u"openid") ||
        arg(q, "code_challenge_method") != QStringLiteral("S256") || arg(q, "code_challenge").isEmpty())
        return refusal(QStringLiteral("not an authorization-code request with a proof key"));
    const QString code =
        p.issue(p.codes, Grant{QStringLiteral("google"), redirect, arg(q, "code_challenge"), arg(q, "sf_test_fault")});
    return redirect_back(redirect, code, arg(q, "state"));
}

QHttpServerResponse google_token(Played &p, const QHttpServerRequest &request)
{
    const Clients c = read_clients(p.settings_path);
    const QUrlQuery f = form_of(request);
    if (arg(f, "client_id") != c.google_id || arg(f, "client_secret") != c.google_secret || c.google_secret.isEmpty())
        return oauth_error(QStringLiteral("invalid_client"), Status::Unauthorized);
    if (arg(f, "grant_type") != QStringLiteral("authorization_code"))
        return oauth_error(QStringLiteral("unsupported_grant_type"));
    const auto grant = p.redeem(arg(f, "code"), QStringLiteral("google"));
    const QByteArray proof = QCryptographicHash::hash(arg(f, "code_verifier").toLatin1(), QCryptographicHash::Sha256)
                                 .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    if (!grant || grant->redirect_uri != arg(f, "redirect_uri") || QString::fromLatin1(proof) != grant->challenge)
        return oauth_error(QStringLiteral("invalid_grant"));

    const qint64 now = now_s();
    const bool expired = has_fault(*grant, QStringLiteral("expired"));
    const QJsonObject claims{{QStringLiteral("iss"), has_fault(*grant, QStringLiteral("wrong_issuer"))
                                                         ? QStringLiteral("https://issuer.invalid")
                                                         : QStringLiteral("https://accounts.google.com")},
                             {QStringLiteral("azp"), c.google_id},
                             {QStringLiteral("aud"), has_fault(*grant, QStringLiteral("wrong_audience"))
                                                         ? QStringLiteral("other-client.invalid")
                                                         : c.google_id},
                             {QStringLiteral("sub"), QStringLiteral("110000000000000000001")},
                             {QStringLiteral("email"), QStringLiteral("gina@example.test")},
                             {QStringLiteral("email_verified"), true},
                             {QStringLiteral("name"), QStringLiteral("Gina Test")},
                             {QStringLiteral("given_name"), QStringLiteral("Gina")},
                             {QStringLiteral("family_name"), QStringLiteral("Test")},
                             {QStringLiteral("picture"), QStringLiteral("https://media.example.test/gina.png")},
                             {QStringLiteral("iat"), expired ? now - 7200 : now},
                             {QStringLiteral("exp"), expired ? now - 3600 : now + 3600}};
    const QByteArray id_token = p.signer.sign(claims, has_fault(*grant, QStringLiteral("bad_signature")));
    const QString access = p.issue(p.tokens, *grant);
    return json_reply(QJsonObject{{QStringLiteral("access_token"), access},
                                  {QStringLiteral("expires_in"), 3599},
                                  {QStringLiteral("scope"), QStringLiteral("openid email profile")},
                                  {QStringLiteral("token_type"), QStringLiteral("Bearer")},
                                  {QStringLiteral("id_token"), QString::fromLatin1(id_token)}});
}

// ---- Facebook ----

QHttpServerResponse facebook_dialog(Played &p, const QHttpServerRequest &request)
{
    const Clients c = read_clients(p.settings_path);
    const QUrlQuery q = request.query();
    if (arg(q, "client_id") != c.facebook_id || arg(q, "redirect_uri") != c.facebook_redirect)
        return refusal(QStringLiteral("unknown application or redirect address"));
    const QString code =
        p.issue(p.codes, Grant{QStringLiteral("facebook"), c.facebook_redirect, {}, arg(q, "sf_test_fault")});
    return redirect_back(c.facebook_redirect, code, arg(q, "state"));
}

QHttpServerResponse facebook_error(const QString &message)
{
    return json_reply(
        QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("message"), message},
                                                          {QStringLiteral("type"), QStringLiteral("OAuthException")},
                                                          {QStringLiteral("code"), 100}}}},
        Status::BadRequest);
}

QHttpServerResponse facebook_token(Played &p, const QHttpServerRequest &request)
{
    const Clients c = read_clients(p.settings_path);
    const QUrlQuery q = request.query();
    if (arg(q, "client_id") != c.facebook_id || arg(q, "client_secret") != c.facebook_secret ||
        c.facebook_secret.isEmpty())
        return facebook_error(QStringLiteral("Error validating client secret."));
    const auto grant = p.redeem(arg(q, "code"), QStringLiteral("facebook"));
    if (!grant || grant->redirect_uri != arg(q, "redirect_uri"))
        return facebook_error(QStringLiteral("Invalid verification code format."));
    if (has_fault(*grant, QStringLiteral("no_token")))
        return facebook_error(QStringLiteral("This authorization code has expired."));
    return json_reply(QJsonObject{{QStringLiteral("access_token"), p.issue(p.tokens, *grant)},
                                  {QStringLiteral("token_type"), QStringLiteral("bearer")},
                                  {QStringLiteral("expires_in"), 5183944}});
}

QHttpServerResponse facebook_me(Played &p, const QHttpServerRequest &request)
{
    const QUrlQuery q = request.query();
    if (!p.bearer(request, QStringLiteral("facebook"), arg(q, "access_token")))
        return facebook_error(QStringLiteral("Invalid OAuth access token."));
    if (arg(q, "fields") != QStringLiteral("id,name,email,picture{url}"))
        return facebook_error(QStringLiteral("Unexpected fields."));
    return raw_json(QByteArrayLiteral(R"({"id":"10150000000000001","name":"Frank Test","email":"frank@example.test",)"
                                      R"("picture":{"data":{"url":"https://media.example.test/frank.png"}}})"));
}

// ---- LinkedIn ----

QHttpServerResponse linkedin_authorize(Played &p, const QHttpServerRequest &request)
{
    const Clients c = read_clients(p.settings_path);
    const QUrlQuery q = request.query();
    if (arg(q, "client_id") != c.linkedin_id || arg(q, "redirect_uri") != c.linkedin_redirect)
        return refusal(QStringLiteral("unknown client or redirect address"));
    if (arg(q, "response_type") != QStringLiteral("code") ||
        arg(q, "scope") != QStringLiteral("r_liteprofile r_emailaddress"))
        return refusal(QStringLiteral("unexpected response type or scope"));
    const QString code =
        p.issue(p.codes, Grant{QStringLiteral("linkedin"), c.linkedin_redirect, {}, arg(q, "sf_test_fault")});
    return redirect_back(c.linkedin_redirect, code, arg(q, "state"));
}

QHttpServerResponse linkedin_token(Played &p, const QHttpServerRequest &request)
{
    const Clients c = read_clients(p.settings_path);
    const QUrlQuery f = form_of(request);
    if (arg(f, "client_id") != c.linkedin_id || arg(f, "client_secret") != c.linkedin_secret ||
        c.linkedin_secret.isEmpty())
        return oauth_error(QStringLiteral("invalid_client"), Status::Unauthorized);
    const auto grant = p.redeem(arg(f, "code"), QStringLiteral("linkedin"));
    if (arg(f, "grant_type") != QStringLiteral("authorization_code") || !grant ||
        grant->redirect_uri != arg(f, "redirect_uri"))
        return oauth_error(QStringLiteral("invalid_request"));
    return json_reply(QJsonObject{{QStringLiteral("access_token"), p.issue(p.tokens, *grant)},
                                  {QStringLiteral("expires_in"), 5183999}});
}

std::optional<Grant> linkedin_caller(Played &p, const QHttpServerRequest &request)
{
    if (!has_header(request, QByteArrayLiteral("X-Restli-Protocol-Version"), QByteArrayLiteral("2.0.0")))
        return std::nullopt;
    return p.bearer(request, QStringLiteral("linkedin"), {});
}

QHttpServerResponse linkedin_me(Played &p, const QHttpServerRequest &request)
{
    const auto grant = linkedin_caller(p, request);
    if (!grant)
        return json_reply(QJsonObject{{QStringLiteral("status"), 401}}, Status::Unauthorized);
    const QString projection = arg(request.query(), "projection");
    const QByteArray member = has_fault(*grant, QStringLiteral("no_email")) ? "li-Sam-7" : "li-Zoe-42";
    if (projection == QStringLiteral("(id,profilePicture(displayImage~:playableStreams))"))
    {
        if (has_fault(*grant, QStringLiteral("no_picture")))
            return raw_json(R"({"id":")" + member + R"("})");
        return raw_json(R"({"id":")" + member +
                        R"(","profilePicture":{"displayImage":"urn:li:digitalmediaAsset:1",)"
                        R"("displayImage~":{"elements":[{"identifiers":[{"identifier":)"
                        R"("https://media.example.test/zoe.jpg","identifierType":"EXTERNAL_URL"}]}]}}})");
    }
    if (!projection.isEmpty())
        return json_reply(QJsonObject{{QStringLiteral("status"), 400}}, Status::BadRequest);
    // The localized names keep a non-alphabetical order: the first one received is the one used.
    const QByteArray names =
        R"("firstName":{"localized":{"fr_FR":"Zoé","en_US":"Zoe"},"preferredLocale":{"country":"FR","language":"fr"}},)"
        R"("lastName":{"localized":{"fr_FR":"Lambert","en_US":"Lambert"},"preferredLocale":{"country":"FR","language":"fr"}})";
    if (has_fault(*grant, QStringLiteral("no_id")))
        return raw_json("{" + names + "}");
    return raw_json("{" + names + R"(,"id":")" + member + R"("})");
}

QHttpServerResponse linkedin_email(Played &p, const QHttpServerRequest &request)
{
    const auto grant = linkedin_caller(p, request);
    const QUrlQuery q = request.query();
    if (!grant || arg(q, "q") != QStringLiteral("members") ||
        arg(q, "projection") != QStringLiteral("(elements*(handle~))"))
        return json_reply(QJsonObject{{QStringLiteral("status"), 401}}, Status::Unauthorized);
    if (has_fault(*grant, QStringLiteral("no_email")))
        return raw_json(QByteArrayLiteral(R"({"elements":[]})"));
    return raw_json(QByteArrayLiteral(
        R"({"elements":[{"handle":"urn:li:emailAddress:7","handle~":{"emailAddress":"zoe@example.test"}}]})"));
}

// ---- Apple ----

QHttpServerResponse apple_authorize(Played &p, const QHttpServerRequest &request)
{
    const Clients c = read_clients(p.settings_path);
    const QUrlQuery q = request.query();
    if (arg(q, "client_id") != c.apple_id || arg(q, "redirect_uri") != c.apple_redirect)
        return refusal(QStringLiteral("unknown service or redirect address"));
    if (arg(q, "response_type") != QStringLiteral("code id_token") ||
        arg(q, "response_mode") != QStringLiteral("form_post"))
        return refusal(QStringLiteral("unexpected response type or mode"));
    const qint64 now = now_s();
    const QJsonObject claims{{QStringLiteral("iss"), QStringLiteral("https://appleid.apple.com")},
                             {QStringLiteral("aud"), c.apple_id},
                             {QStringLiteral("sub"), QStringLiteral("001234.apple-test-user.0042")},
                             {QStringLiteral("email"), QStringLiteral("ada@relay.example.test")},
                             {QStringLiteral("email_verified"), QStringLiteral("true")},
                             {QStringLiteral("iat"), now},
                             {QStringLiteral("exp"), now + 600}};
    const QString code = p.issue(p.codes, Grant{QStringLiteral("apple"), c.apple_redirect, {}, {}});
    const QString form = QStringLiteral("<form method=\"post\" action=\"") + escape(c.apple_redirect) +
                         QStringLiteral("\">"
                                        "<input type=\"hidden\" name=\"state\" value=\"") +
                         escape(arg(q, "state")) + QStringLiteral("\"><input type=\"hidden\" name=\"code\" value=\"") +
                         escape(code) + QStringLiteral("\"><input type=\"hidden\" name=\"id_token\" value=\"") +
                         QString::fromLatin1(p.signer.sign(claims)) +
                         QStringLiteral("\"><button type=\"submit\">Continue</button></form>"
                                        "<script>document.forms[0].submit();</script>");
    return html_page(QStringLiteral("Sign in with Apple"), form);
}

// ---- WeChat ----

QHttpServerResponse wechat_qrconnect(Played &p, const QHttpServerRequest &request)
{
    const Clients c = read_clients(p.settings_path);
    const QUrlQuery q = request.query();
    if (arg(q, "appid") != c.wechat_id || arg(q, "redirect_uri") != c.wechat_redirect ||
        arg(q, "response_type") != QStringLiteral("code") || arg(q, "scope") != QStringLiteral("snsapi_login"))
        return refusal(QStringLiteral("unknown application, redirect address or scope"));
    const QString code =
        p.issue(p.codes, Grant{QStringLiteral("wechat"), c.wechat_redirect, {}, arg(q, "sf_test_fault")});
    return redirect_back(c.wechat_redirect, code, arg(q, "state"));
}

QHttpServerResponse wechat_error(int code, const QString &message)
{
    return json_reply(QJsonObject{{QStringLiteral("errcode"), code}, {QStringLiteral("errmsg"), message}});
}

QHttpServerResponse wechat_token(Played &p, const QHttpServerRequest &request)
{
    const Clients c = read_clients(p.settings_path);
    const QUrlQuery q = request.query();
    if (arg(q, "appid") != c.wechat_id || arg(q, "secret") != c.wechat_secret || c.wechat_secret.isEmpty())
        return wechat_error(40125, QStringLiteral("invalid appsecret"));
    const auto grant = p.redeem(arg(q, "code"), QStringLiteral("wechat"));
    if (!grant || arg(q, "grant_type") != QStringLiteral("authorization_code"))
        return wechat_error(40029, QStringLiteral("invalid code"));
    return json_reply(QJsonObject{{QStringLiteral("access_token"), p.issue(p.tokens, *grant)},
                                  {QStringLiteral("expires_in"), 7200},
                                  {QStringLiteral("refresh_token"), QStringLiteral("refresh-not-used")},
                                  {QStringLiteral("openid"), QStringLiteral("oWx-test-openid-0042")},
                                  {QStringLiteral("scope"), QStringLiteral("snsapi_login")},
                                  {QStringLiteral("unionid"), QStringLiteral("uWx-test-unionid-0042")}});
}

QHttpServerResponse wechat_userinfo(Played &p, const QHttpServerRequest &request)
{
    const QUrlQuery q = request.query();
    const auto grant = p.bearer(request, QStringLiteral("wechat"), arg(q, "access_token"));
    if (!grant)
        return wechat_error(40001, QStringLiteral("invalid credential"));
    if (has_fault(*grant, QStringLiteral("errcode")) || arg(q, "openid") != QStringLiteral("oWx-test-openid-0042"))
        return wechat_error(40003, QStringLiteral("invalid openid"));
    return raw_json(
        QByteArrayLiteral(R"({"openid":"oWx-test-openid-0042","nickname":"微信用户","sex":0,"province":"","city":"",)"
                          R"("country":"CN","headimgurl":"https://media.example.test/wx.png","privilege":[],)"
                          R"("unionid":"uWx-test-unionid-0042"})"));
}

QHttpServerResponse last_registration(ServiceContext &context)
{
    QSqlQuery q(context.db.db());
    if (!q.exec(QStringLiteral("SELECT registration FROM social_accounts ORDER BY registered_at DESC LIMIT 1")) ||
        !q.next())
        return json_reply(QJsonObject{}, Status::NotFound);
    return raw_json(q.value(0).toString().toUtf8());
}

// Runs a handler; a failure of this tool itself (e.g. no key could be made) becomes a 500 reply.
template <typename F> QHttpServerResponse guarded(F &&f)
{
    try
    {
        return f();
    }
    catch (const std::exception &e)
    {
        return oauth_error(QString::fromLocal8Bit(e.what()), Status::InternalServerError);
    }
}
} // namespace

void add_provider_routes(QHttpServer &server, ServiceContext &context)
{
    if (context.provider_settings.isEmpty())
        return;
    auto p = std::make_shared<Played>();
    p->settings_path = context.provider_settings;
    const auto get = QHttpServerRequest::Method::Get;
    const auto post = QHttpServerRequest::Method::Post;
    using Handler = QHttpServerResponse (*)(Played &, const QHttpServerRequest &);
    const QList<std::tuple<QString, QHttpServerRequest::Method, Handler>> routes = {
        {QStringLiteral("/o/oauth2/auth"), get, google_authorize},
        {QStringLiteral("/token"), post, google_token},
        {QStringLiteral("/v3.1/dialog/oauth"), get, facebook_dialog},
        {QStringLiteral("/v3.1/oauth/access_token"), get, facebook_token},
        {QStringLiteral("/v3.1/me"), get, facebook_me},
        {QStringLiteral("/oauth/v2/authorization"), get, linkedin_authorize},
        {QStringLiteral("/oauth/v2/accessToken"), post, linkedin_token},
        {QStringLiteral("/v2/me"), get, linkedin_me},
        {QStringLiteral("/v2/emailAddress"), get, linkedin_email},
        {QStringLiteral("/auth/authorize"), get, apple_authorize},
        {QStringLiteral("/connect/qrconnect"), get, wechat_qrconnect},
        {QStringLiteral("/sns/oauth2/access_token"), get, wechat_token},
        {QStringLiteral("/sns/userinfo"), get, wechat_userinfo},
    };
    for (const auto &[path, method, handler] : routes)
    {
        const Handler h = handler;
        server.route(path, method,
                     [p, h](const QHttpServerRequest &request) { return guarded([&] { return h(*p, request); }); });
    }
    server.route(QStringLiteral("/oauth2/v3/certs"), get,
                 [p] { return guarded([&] { return json_reply(p->signer.key_set()); }); });
    server.route(QStringLiteral("/test/last_registration"), get, [&context] { return last_registration(context); });
}

} // namespace sheetfold::devserver
