#include "client/social_login.h"

#include "client/config.h"
#include "client/id_token.h"
#include "client/session.h"
#include "client/worker_login.h"
#include "core/json/json_reader.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

#include <algorithm>

namespace sheetfold
{

namespace
{
const QStringList LOGIN_TYPES = {QStringLiteral("wechat"), QStringLiteral("linkedin"), QStringLiteral("google"),
                                 QStringLiteral("facebook"), QStringLiteral("apple")};

const QStringList GOOGLE_ISSUERS = {QStringLiteral("https://accounts.google.com"),
                                    QStringLiteral("accounts.google.com")};
const QString GOOGLE_SCOPES = QStringLiteral("https://www.googleapis.com/auth/userinfo.profile "
                                             "https://www.googleapis.com/auth/userinfo.email openid");

[[noreturn]] void fail_with(ErrorKind kind, const QString &message)
{
    throw SheetfoldError(kind, message);
}

QString base_of(const QString &address)
{
    QString b = address;
    while (b.endsWith(QLatin1Char('/')))
        b.chop(1);
    return b;
}

QUrl page_url(const QString &text)
{
    return QUrl(text, QUrl::StrictMode);
}

// "key=value&key=value" with every value percent-encoded.
QByteArray form_body(const QList<QPair<QString, QString>> &fields)
{
    QString out;
    for (const auto &f : fields)
    {
        if (!out.isEmpty())
            out += QLatin1Char('&');
        out += f.first + QLatin1Char('=') + percent_encode(f.second);
    }
    return out.toLatin1();
}

const HeaderList FORM_HEADERS = {
    {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/x-www-form-urlencoded")}};

QString random_verifier()
{
    // 32 random bytes: 43 characters of base64url, the proof key's usual size.
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(base64url(bytes));
}

// The first value of a map of texts ("localized": locale -> text) in the order received.
QString first_localized(const JsonObject &profile, const QString &member)
{
    const JsonObject &localized = profile.value(member)[QStringLiteral("localized")].object();
    return localized.is_empty() ? QString() : localized.begin()->value.to_string();
}

bool usable_user_id(const JsonValue &id)
{
    if (id.is_number())
        return id.to_double() != 0;
    if (id.is_string())
        return !id.to_string().isEmpty();
    return false;
}
} // namespace

QString percent_encode(const QString &text)
{
    // Qt leaves exactly the unreserved characters (letters, digits, - . _ ~) as they are.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString random_hex8()
{
    return QUuid::createUuid().toString(QUuid::Id128).left(8);
}

std::optional<QNetworkProxy> socks5_proxy(const QString &setting)
{
    if (setting.trimmed().isEmpty())
        return std::nullopt;
    const QUrl url(setting.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const int port = url.port(1080);
    if (!url.isValid() || (scheme != QStringLiteral("socks5") && scheme != QStringLiteral("socks5h")) ||
        url.host().isEmpty() || port < 1 || port > 65535)
        fail_with(ErrorKind::ProxyError,
                  QStringLiteral("the LinkedIn proxy setting is not a socks5://user:password@host:port "
                                 "address"));
    return QNetworkProxy(QNetworkProxy::Socks5Proxy, url.host(), static_cast<quint16>(port),
                         url.userName(QUrl::FullyDecoded), url.password(QUrl::FullyDecoded));
}

BrowserOpener system_browser()
{
    return [](const QUrl &url) {
        const QString address = url.toString(QUrl::FullyEncoded);
#if defined(Q_OS_WIN)
        QProcess::startDetached(QStringLiteral("rundll32"), {QStringLiteral("url.dll,FileProtocolHandler"), address});
#elif defined(Q_OS_MACOS)
        QProcess::startDetached(QStringLiteral("open"), {address});
#else
        QProcess::startDetached(QStringLiteral("xdg-open"), {address});
#endif
    };
}

QUrl GoogleFlow::authorization_url() const
{
    const QByteArray challenge =
        base64url(QCryptographicHash::hash(code_verifier.toLatin1(), QCryptographicHash::Sha256));
    return page_url(web.value(QStringLiteral("auth_uri")).toString() + QStringLiteral("?response_type=code") +
                    QStringLiteral("&client_id=") + percent_encode(web.value(QStringLiteral("client_id")).toString()) +
                    QStringLiteral("&redirect_uri=") + percent_encode(redirect_uri) + QStringLiteral("&scope=") +
                    percent_encode(GOOGLE_SCOPES) + QStringLiteral("&state=") + percent_encode(state) +
                    QStringLiteral("&code_challenge=") + QString::fromLatin1(challenge) +
                    QStringLiteral("&code_challenge_method=S256&access_type=offline"));
}

QUrl GraphApi::login_dialog_url(const QString &state) const
{
    return page_url(base_of(www_base) + QLatin1Char('/') + version + QStringLiteral("/dialog/oauth?client_id=") +
                    percent_encode(client_id) + QStringLiteral("&redirect_uri=") + percent_encode(redirect_uri) +
                    QStringLiteral("&state=") + percent_encode(state) + QStringLiteral("&scope=") +
                    percent_encode(QStringLiteral("email,public_profile")));
}

WorkerSocialLogin::WorkerSocialLogin(QString state_, QString login_type_, int timeout_, BrowserOpener browser_,
                                     QString base_)
    : state(std::move(state_)),
      login_type(LOGIN_TYPES.contains(login_type_) ? std::move(login_type_) : QStringLiteral("wechat")),
      timeout(timeout_), time_remained(timeout_), start_time(QDateTime::currentDateTime()), timer(new QTimer),
      browser(std::move(browser_)), base(base_.isEmpty() ? CONF().APP_DOMAIN : std::move(base_))
{
    clock.start();
    const auto &conf = CONF();
    for (const QString &s : {conf.GOOGLE_CLIENT_CONFIG.value(QStringLiteral("web"))
                                 .toObject()
                                 .value(QStringLiteral("client_secret"))
                                 .toString(),
                             conf.FACEBOOK_CLIENT_SECRET, conf.LINKEDIN_CLIENT_SECRET, conf.WECHAT_CLIENT_SECRET})
        keep_secret(s);
    const QUrl proxy(conf.LINKEDIN_PROXY);
    keep_secret(proxy.password(QUrl::FullyDecoded));
    keep_secret(proxy.password(QUrl::FullyEncoded));

    timer->setInterval(1000);
    QObject::connect(timer, &QTimer::timeout, timer, [this] { countdown(); });
    timer->start();
}

WorkerSocialLogin::~WorkerSocialLogin()
{
    if (timer->thread() == QThread::currentThread())
    {
        delete timer;
    }
    else
    {
        // Not expected (start() hands the worker back to its thread), but never touch a
        // timer of another thread directly.
        QObject::disconnect(timer, nullptr, nullptr, nullptr);
        timer->deleteLater();
    }
}

void WorkerSocialLogin::start(QThreadPool &pool, const std::shared_ptr<WorkerSocialLogin> &worker)
{
    worker->setAutoDelete(false);
    pool.start([shared = worker]() mutable {
        shared->run();
        // Release this share on the worker's own thread (the signals object lives there).
        SignalsManager *home = shared->signals;
        QMetaObject::invokeMethod(
            home, [keep = std::move(shared)] {}, Qt::QueuedConnection);
    });
}

void WorkerSocialLogin::stop()
{
    timer->stop();
    switch_on = false;
}

void WorkerSocialLogin::countdown()
{
    time_remained = std::max(time_remained - 1, 0);
    if (time_remained == 0)
        timer->stop();
    Q_EMIT signals->timer_signal(time_remained);
}

QNetworkAccessManager &WorkerSocialLogin::network()
{
    if (!manager)
        manager = std::make_unique<QNetworkAccessManager>();
    return *manager;
}

QNetworkAccessManager &WorkerSocialLogin::linkedin_network()
{
    if (!linkedin_manager)
    {
        auto m = std::make_unique<QNetworkAccessManager>();
        if (const auto proxy = socks5_proxy(CONF().LINKEDIN_PROXY))
            m->setProxy(*proxy);
        linkedin_manager = std::move(m);
    }
    return *linkedin_manager;
}

void WorkerSocialLogin::keep_secret(const QString &secret)
{
    if (secret.size() >= 4 && !secrets.contains(secret))
    {
        secrets.append(secret);
        const QString encoded = percent_encode(secret);
        if (encoded != secret)
            secrets.append(encoded);
    }
}

QString WorkerSocialLogin::redact(QString text) const
{
    for (const QString &s : secrets)
        text.replace(s, QStringLiteral("[hidden]"));
    return text;
}

bool WorkerSocialLogin::time_left() const
{
    return clock.elapsed() < qint64(timeout) * 1000;
}

void WorkerSocialLogin::pause(int ms)
{
    QElapsedTimer waited;
    waited.start();
    while (switch_on && time_left() && waited.elapsed() < ms)
        QThread::msleep(static_cast<unsigned long>(std::clamp<qint64>(ms - waited.elapsed(), 1, 50)));
}

QUrl WorkerSocialLogin::generate_login_url()
{
    const auto &conf = CONF();
    if (login_type == QStringLiteral("google"))
    {
        GoogleFlow f;
        f.web = conf.GOOGLE_CLIENT_CONFIG.value(QStringLiteral("web")).toObject();
        f.redirect_uri = base_of(conf.APP_DOMAIN) + QStringLiteral("/api/google_auth");
        f.state = state;
        f.code_verifier = random_verifier();
        keep_secret(f.code_verifier);
        flow = f;
        return flow->authorization_url();
    }
    if (login_type == QStringLiteral("facebook"))
    {
        GraphApi api;
        api.www_base = conf.FACEBOOK_WWW_URL;
        api.graph_base = conf.FACEBOOK_GRAPH_URL;
        api.client_id = conf.FACEBOOK_CLIENT_ID;
        api.redirect_uri = conf.FACEBOOK_LOGIN_REDIRECT_URL;
        graph_api = api;
        return graph_api->login_dialog_url(state);
    }
    if (login_type == QStringLiteral("linkedin"))
        return page_url(base_of(conf.LINKEDIN_WWW_URL) + QStringLiteral("/oauth/v2/authorization?response_type=code") +
                        QStringLiteral("&client_id=") + percent_encode(conf.LINKEDIN_CLIENT_ID) +
                        QStringLiteral("&redirect_uri=") + percent_encode(conf.LINKEDIN_LOGIN_REDIRECT_URL) +
                        QStringLiteral("&state=") + percent_encode(state) +
                        QStringLiteral("&scope=r_liteprofile%20r_emailaddress"));
    if (login_type == QStringLiteral("apple"))
        return page_url(base_of(conf.APPLE_ID_URL) + QStringLiteral("/auth/authorize?client_id=") +
                        percent_encode(conf.APPLE_CLIENT_ID) + QStringLiteral("&redirect_uri=") +
                        percent_encode(conf.APPLE_LOGIN_REDIRECT_URL) +
                        QStringLiteral("&response_type=code%20id_token&state=") + percent_encode(state) +
                        QStringLiteral("&scope=name%20email&response_mode=form_post"));
    return page_url(base_of(conf.WECHAT_OPEN_URL) + QStringLiteral("/connect/qrconnect?appid=") +
                    percent_encode(conf.WECHAT_CLIENT_ID) + QStringLiteral("&redirect_uri=") +
                    percent_encode(conf.WECHAT_LOGIN_REDIRECT_URL) +
                    QStringLiteral("&response_type=code&scope=snsapi_login&state=") + percent_encode(state) +
                    QStringLiteral("#wechat_redirect"));
}

void WorkerSocialLogin::open_browser(const QUrl &address)
{
    if (browser)
        browser(address);
}

QString WorkerSocialLogin::listen_server_code()
{
    const QUrl url = service_url(base, QStringLiteral("/api/social_code/") + login_type + QLatin1Char('/') + state);
    while (switch_on && time_left())
    {
        QElapsedTimer poll;
        poll.start();
        QVariantMap reply;
        try
        {
            reply = reply_object(get_request(network(), url, SOCIAL_CODE_TIMEOUT_MS));
        }
        catch (...)
        {
            // Poll again at once; only a connection that fails instantly waits a moment.
            pause(static_cast<int>(std::max<qint64>(0, CODE_POLL_MIN_SPACING_MS - poll.elapsed())));
            continue;
        }
        code_resp = reply;
        if (reply.value(QStringLiteral("category")).toString() == QStringLiteral("success"))
            break;
        pause(CODE_POLL_PAUSE_MS);
    }
    const QString code = code_resp.value(QStringLiteral("code")).toString();
    keep_secret(code);
    return code;
}

JsonObject WorkerSocialLogin::get_user_info(const QString &code)
{
    if (login_type == QStringLiteral("google"))
        return google_user_info(code);
    if (login_type == QStringLiteral("facebook"))
        return facebook_user_info(code);
    if (login_type == QStringLiteral("linkedin"))
        return linkedin_user_info(code);
    if (login_type == QStringLiteral("apple"))
    {
        // The service hands over Apple's ID token as the code; it goes on as it is.
        JsonObject record;
        record.insert(QStringLiteral("id_token"), code);
        return record;
    }
    return wechat_user_info(code);
}

JsonObject WorkerSocialLogin::google_user_info(const QString &code)
{
    if (!flow)
        generate_login_url();
    const QJsonObject &web = flow->web;
    const QString client_id = web.value(QStringLiteral("client_id")).toString();
    const QUrl token_uri(web.value(QStringLiteral("token_uri")).toString(), QUrl::StrictMode);
    const ServiceReply token_reply = send_request(
        network(), QByteArrayLiteral("POST"), token_uri,
        form_body({{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                   {QStringLiteral("code"), code},
                   {QStringLiteral("redirect_uri"), flow->redirect_uri},
                   {QStringLiteral("client_id"), client_id},
                   {QStringLiteral("client_secret"), web.value(QStringLiteral("client_secret")).toString()},
                   {QStringLiteral("code_verifier"), flow->code_verifier}}),
        PROVIDER_TIMEOUT_MS, FORM_HEADERS);
    const QVariantMap tokens = reply_object(token_reply);
    keep_secret(tokens.value(QStringLiteral("access_token")).toString());
    keep_secret(tokens.value(QStringLiteral("refresh_token")).toString());
    const QByteArray id_token = tokens.value(QStringLiteral("id_token")).toString().toLatin1();
    keep_secret(QString::fromLatin1(id_token));
    if (id_token.isEmpty())
    {
        const QString error = tokens.value(QStringLiteral("error")).toString();
        fail_with(ErrorKind::GoogleAuthError, error.isEmpty() ? QStringLiteral("Google's token reply holds no ID token")
                                                              : QStringLiteral("Google refused the code: ") + error);
    }

    const ServiceReply keys =
        get_request(network(), QUrl(CONF().GOOGLE_JWKS_URL, QUrl::StrictMode), PROVIDER_TIMEOUT_MS);
    if (keys.status != 200)
        fail_with(ErrorKind::GoogleAuthError,
                  QStringLiteral("Google's signing keys could not be read (status %1)").arg(keys.status));
    IdTokenRules rules;
    rules.issuers = GOOGLE_ISSUERS;
    rules.audience = client_id;
    rules.now = QDateTime::currentSecsSinceEpoch();
    return parse_json_object(verify_id_token(id_token, keys.body, rules).payload_json);
}

JsonObject WorkerSocialLogin::facebook_user_info(const QString &code)
{
    if (!graph_api)
        generate_login_url();
    const auto &conf = CONF();
    const QString graph = base_of(graph_api->graph_base) + QLatin1Char('/') + graph_api->version;
    const QUrl exchange(graph + QStringLiteral("/oauth/access_token?client_id=") +
                            percent_encode(conf.FACEBOOK_CLIENT_ID) + QStringLiteral("&redirect_uri=") +
                            percent_encode(graph_api->redirect_uri) + QStringLiteral("&client_secret=") +
                            percent_encode(conf.FACEBOOK_CLIENT_SECRET) + QStringLiteral("&code=") +
                            percent_encode(code),
                        QUrl::StrictMode);
    const QVariantMap tokens = reply_object(get_request(network(), exchange, PROVIDER_TIMEOUT_MS));
    const QString access_token = tokens.value(QStringLiteral("access_token")).toString();
    if (access_token.isEmpty())
        return {};
    keep_secret(access_token);
    // The token travels in a header, not in the address.
    const QUrl me(graph + QStringLiteral("/me?fields=") + percent_encode(QStringLiteral("id,name,email,picture{url}")),
                  QUrl::StrictMode);
    const ServiceReply profile =
        get_request(network(), me, PROVIDER_TIMEOUT_MS,
                    {{QByteArrayLiteral("Authorization"), "Bearer " + access_token.toLatin1()}});
    JsonObject object = reply_json(profile);
    if (object.contains(QStringLiteral("error")) || !object.contains(QStringLiteral("id")))
        fail_with(ErrorKind::GraphAPIError,
                  QStringLiteral("Facebook did not give the user's profile (status %1)").arg(profile.status));
    return object;
}

JsonObject WorkerSocialLogin::linkedin_user_info(const QString &code)
{
    const auto &conf = CONF();
    QNetworkAccessManager &net = linkedin_network();
    const QVariantMap tokens = reply_object(send_request(
        net, QByteArrayLiteral("POST"), QUrl(base_of(conf.LINKEDIN_WWW_URL) + QStringLiteral("/oauth/v2/accessToken")),
        form_body({{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                   {QStringLiteral("code"), code},
                   {QStringLiteral("redirect_uri"), conf.LINKEDIN_LOGIN_REDIRECT_URL},
                   {QStringLiteral("client_id"), conf.LINKEDIN_CLIENT_ID},
                   {QStringLiteral("client_secret"), conf.LINKEDIN_CLIENT_SECRET}}),
        PROVIDER_SHORT_TIMEOUT_MS, FORM_HEADERS));
    const QString access_token = tokens.value(QStringLiteral("access_token")).toString();
    if (access_token.isEmpty())
        fail_with(ErrorKind::LinkedInAuthError, QStringLiteral("LinkedIn granted no access token"));
    keep_secret(access_token);

    const HeaderList headers = {{QByteArrayLiteral("Authorization"), "Bearer " + access_token.toLatin1()},
                                {QByteArrayLiteral("cache-control"), QByteArrayLiteral("no-cache")},
                                {QByteArrayLiteral("X-Restli-Protocol-Version"), QByteArrayLiteral("2.0.0")}};
    const QString api = base_of(conf.LINKEDIN_API_URL);
    const ServiceReply me = get_request(net, QUrl(api + QStringLiteral("/v2/me?")), PROVIDER_TIMEOUT_MS, headers);
    const JsonObject profile = reply_json(me);
    if (!profile.contains(QStringLiteral("id")))
        fail_with(ErrorKind::LinkedInAuthError, QStringLiteral("there is error getting linkedin user_info"));
    const QString first_name = first_localized(profile, QStringLiteral("firstName"));
    const QString last_name = first_localized(profile, QStringLiteral("lastName"));

    // A member without a picture keeps an empty picture address.
    const JsonObject picture = reply_json(get_request(
        net, QUrl(api + QStringLiteral("/v2/me?projection=(id,profilePicture(displayImage~:playableStreams))")),
        PROVIDER_SHORT_TIMEOUT_MS, headers));
    const JsonValue &image = picture.value(QStringLiteral("profilePicture"))[QStringLiteral("displayImage~")];
    const JsonValue &identifier = image[QStringLiteral("elements")][0][QStringLiteral("identifiers")][0];
    const QString picture_url = identifier[QStringLiteral("identifier")].to_string();

    const QVariantMap mail = reply_object(
        get_request(net, QUrl(api + QStringLiteral("/v2/emailAddress?q=members&projection=(elements*(handle~))")),
                    PROVIDER_SHORT_TIMEOUT_MS, headers));
    const QVariantList elements = mail.value(QStringLiteral("elements")).toList();
    const QString email = !elements.isEmpty() ? elements.first()
                                                    .toMap()
                                                    .value(QStringLiteral("handle~"))
                                                    .toMap()
                                                    .value(QStringLiteral("emailAddress"))
                                                    .toString()
                                              : QStringLiteral("sheetfolduser-linkedin-") + random_hex8() +
                                                    QLatin1Char('@') + conf.SERVICE_MAIL_DOMAIN;

    JsonObject record;
    record.insert(QStringLiteral("linkedin_id"), profile.value(QStringLiteral("id")));
    record.insert(QStringLiteral("username"),
                  QStringList{first_name, last_name, QStringLiteral(" - "), random_hex8()}.join(QLatin1Char(' ')));
    record.insert(QStringLiteral("nickname"), QString(first_name + QLatin1Char(' ') + last_name));
    record.insert(QStringLiteral("email"), email);
    record.insert(QStringLiteral("profile_url"), picture_url);
    return record;
}

JsonObject WorkerSocialLogin::wechat_user_info(const QString &code)
{
    const auto &conf = CONF();
    const QString api = base_of(conf.WECHAT_API_URL);
    const QVariantMap tokens = reply_object(get_request(
        network(),
        QUrl(api + QStringLiteral("/sns/oauth2/access_token?appid=") + percent_encode(conf.WECHAT_CLIENT_ID) +
                 QStringLiteral("&secret=") + percent_encode(conf.WECHAT_CLIENT_SECRET) + QStringLiteral("&code=") +
                 percent_encode(code) + QStringLiteral("&grant_type=authorization_code"),
             QUrl::StrictMode),
        PROVIDER_TIMEOUT_MS));
    const QString access_token = tokens.value(QStringLiteral("access_token")).toString();
    const QString openid = tokens.value(QStringLiteral("openid")).toString();
    if (tokens.contains(QStringLiteral("errcode")) || access_token.isEmpty())
        return {};
    keep_secret(access_token);
    const ServiceReply info =
        get_request(network(),
                    QUrl(api + QStringLiteral("/sns/userinfo?access_token=") + percent_encode(access_token) +
                             QStringLiteral("&openid=") + percent_encode(openid),
                         QUrl::StrictMode),
                    PROVIDER_TIMEOUT_MS);
    JsonObject object = reply_json(info); // JSON text is UTF-8
    if (object.contains(QStringLiteral("errcode")))
        return {};
    return object;
}

std::optional<JsonValue> WorkerSocialLogin::register_user(const JsonObject &user_info)
{
    JsonObject body;
    body.insert(QStringLiteral("user_info"), user_info);
    body.insert(QStringLiteral("login_type"), login_type);
    const JsonObject reply = reply_json(
        post_json(network(), service_url(base, QStringLiteral("/api/register_user")), body, REGISTER_TIMEOUT_MS));
    const JsonValue &data = reply.value(QStringLiteral("data"));
    const JsonValue &id = data[QStringLiteral("user_id")];
    // The session the registration opened: the automatic login below proves itself with it.
    const JsonValue *session = data.object().find(QString::fromLatin1(SESSION_TOKEN_KEY));
    registered_session = usable_session_token(session ? session->to_variant() : QVariant());
    keep_secret(QString::fromLatin1(registered_session));
    return usable_user_id(id) ? std::optional<JsonValue>(id) : std::nullopt;
}

QVariantMap WorkerSocialLogin::get_login_pass(const JsonValue &user_id)
{
    return reply_object(post_json(network(), service_url(base, QStringLiteral("/api/auto_login")),
                                  auto_login_body(user_id.to_variant()), LOGIN_TIMEOUT_MS,
                                  bearer_header(registered_session)));
}

void WorkerSocialLogin::work()
{
    // The network managers belong to this pool thread: made here, gone when the run ends.
    struct Release
    {
        WorkerSocialLogin *w;
        ~Release()
        {
            w->linkedin_manager.reset();
            w->manager.reset();
        }
    } release{this};

    open_browser(generate_login_url());
    QString code;
    if (switch_on)
        code = listen_server_code();
    JsonObject user_info;
    if (!code.isEmpty() && switch_on)
        user_info = get_user_info(code);
    std::optional<JsonValue> user_id;
    if (!user_info.is_empty() && switch_on)
        user_id = register_user(user_info);
    if (user_id && switch_on)
        result = get_login_pass(*user_id);
    if (result.isEmpty() || !switch_on)
        fail_with(ErrorKind::SocialLoginError, QStringLiteral("no info received from server"));
    result_sent();
    Q_EMIT signals->listen_server_finished(result);
}

void WorkerSocialLogin::fail(const ErrorInfo &error)
{
    ErrorInfo safe = error;
    safe.message = redact(safe.message);
    for (QString &line : safe.trace)
        line = redact(line);
    Q_EMIT signals->listen_server_failed(safe);
}

} // namespace sheetfold
