#include "helpers/dev_server_process.h"
#include "helpers/sign_in_browser.h"
#include "helpers/socks5_proxy.h"

#include "client/config.h"
#include "client/id_token.h"
#include "client/social_login.h"
#include "core/json/json_reader.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

using namespace sheetfold;
using sheetfold::testing::CannedHttpServer;
using sheetfold::testing::DevServerProcess;
using sheetfold::testing::Socks5Proxy;

namespace
{
constexpr int WAIT_MS = 60'000;
const QString STATE = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString NO_INFO = QStringLiteral("no info received from server");

// The client settings of the test deployment; the secrets must never show in an error.
const QString GOOGLE_ID = QStringLiteral("123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.test");
const QString GOOGLE_SECRET = QStringLiteral("GOCSPX-google-secret-for-tests-0001");
const QString FACEBOOK_ID = QStringLiteral("101010101010101");
const QString FACEBOOK_SECRET = QStringLiteral("f00dfacefeedbeef0123456789abcdef");
const QString LINKEDIN_ID = QStringLiteral("78abcdefghij12");
const QString LINKEDIN_SECRET = QStringLiteral("LiSecret16Chars0");
const QString APPLE_ID = QStringLiteral("test.sheetfold.signin");
const QString WECHAT_ID = QStringLiteral("wx0123456789abcdef");
const QString WECHAT_SECRET = QStringLiteral("0a1b2c3d4e5f60718293a4b5c6d7e8f9");
const QString PROXY_USER = QStringLiteral("sfproxy");
const QString PROXY_PASSWORD = QStringLiteral("pr0xy-p@ss:word");

struct Outcome
{
    int finished = 0;
    int failed = 0;
    QVariantMap reply;
    ErrorInfo error;
};

// Runs one worker on a pool until it reports, and makes sure nothing else follows.
Outcome run_worker(const std::shared_ptr<WorkerSocialLogin> &worker)
{
    Outcome out;
    QObject receiver;
    QObject::connect(worker->signals, &SignalsManager::listen_server_finished, &receiver,
                     [&out](const QVariantMap &reply) {
                         ++out.finished;
                         out.reply = reply;
                     });
    QObject::connect(worker->signals, &SignalsManager::listen_server_failed, &receiver, [&out](const ErrorInfo &e) {
        ++out.failed;
        out.error = e;
    });
    QThreadPool pool;
    WorkerSocialLogin::start(pool, worker);
    (void)QTest::qWaitFor([&out] { return out.finished + out.failed > 0; }, WAIT_MS);
    worker->stop();
    pool.waitForDone(WAIT_MS);
    QTest::qWait(50); // a second (wrong) report would arrive now
    return out;
}

// A browser that signs in at the played provider, optionally asking it for one fault.
BrowserOpener browser_with(const QString &fault, bool *followed = nullptr)
{
    return [fault, followed](const QUrl &url) {
        const bool ok = sheetfold::testing::follow_sign_in_page(url, fault);
        if (followed)
            *followed = ok;
    };
}

QStringList names(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *n : list)
        out << QString::fromUtf8(n);
    return out;
}

QStringList keys_of(const QByteArray &json)
{
    return parse_json_object(json).keys();
}
} // namespace

class TestSocialLogin : public QObject
{
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase();
    void page_addresses_data();
    void page_addresses();
    void sign_in_end_to_end_data();
    void sign_in_end_to_end();
    void refused_sign_ins_data();
    void refused_sign_ins();
    void proxy_refusing_the_password();
    void malformed_id_tokens_data();
    void malformed_id_tokens();
    void poll_pause_and_retry();
    void stopped_before_polling_calls_nobody();
    void countdown_reaches_zero();
    void proxy_setting_data();
    void proxy_setting();

  private:
    QString registration();

    QTemporaryDir home;
    std::unique_ptr<DevServerProcess> server;
    std::unique_ptr<Socks5Proxy> proxy;
    QString base;
};

void TestSocialLogin::initTestCase()
{
    QVERIFY(home.isValid());
    qputenv("HOME", home.path().toUtf8());
    if (!DevServerProcess::available())
        QSKIP("sheetfold-dev-server is not built");
    const QString ini = home.filePath(QStringLiteral("deploy.ini"));
    server = std::make_unique<DevServerProcess>(home.filePath(QStringLiteral("service.sqlite")));
    server->extra_args = {QStringLiteral("--play-providers"), ini};
    QVERIFY(server->start());
    base = server->base_url();
    proxy = std::make_unique<Socks5Proxy>(PROXY_USER, PROXY_PASSWORD);

    // The configuration is made once per process, on first use: write its settings first.
    QSettings s(ini, QSettings::IniFormat);
    const QJsonObject web{
        {QStringLiteral("client_id"), GOOGLE_ID},
        {QStringLiteral("project_id"), QStringLiteral("sheetfold-test")},
        {QStringLiteral("auth_uri"), QString(base + QStringLiteral("/o/oauth2/auth"))},
        {QStringLiteral("token_uri"), QString(base + QStringLiteral("/token"))},
        {QStringLiteral("auth_provider_x509_cert_url"), QString(base + QStringLiteral("/oauth2/v1/certs"))},
        {QStringLiteral("client_secret"), GOOGLE_SECRET},
        {QStringLiteral("redirect_uris"), QJsonArray{QString(base + QStringLiteral("/api/google_auth"))}}};
    s.setValue(QStringLiteral("APP_DOMAIN"), base);
    s.setValue(
        QStringLiteral("GOOGLE_CLIENT_CONFIG"),
        QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("web"), web}}).toJson(QJsonDocument::Compact)));
    s.setValue(QStringLiteral("GOOGLE_JWKS_URL"), QString(base + QStringLiteral("/oauth2/v3/certs")));
    s.setValue(QStringLiteral("FACEBOOK_CLIENT_ID"), FACEBOOK_ID);
    s.setValue(QStringLiteral("FACEBOOK_CLIENT_SECRET"), FACEBOOK_SECRET);
    s.setValue(QStringLiteral("LINKEDIN_CLIENT_ID"), LINKEDIN_ID);
    s.setValue(QStringLiteral("LINKEDIN_CLIENT_SECRET"), LINKEDIN_SECRET);
    s.setValue(QStringLiteral("LINKEDIN_PROXY"),
               QString(QStringLiteral("socks5://") + PROXY_USER + QLatin1Char(':') +
                       QString::fromLatin1(QUrl::toPercentEncoding(PROXY_PASSWORD)) + QStringLiteral("@127.0.0.1:") +
                       QString::number(proxy->port())));
    s.setValue(QStringLiteral("APPLE_CLIENT_ID"), APPLE_ID);
    s.setValue(QStringLiteral("WECHAT_CLIENT_ID"), WECHAT_ID);
    s.setValue(QStringLiteral("WECHAT_CLIENT_SECRET"), WECHAT_SECRET);
    s.setValue(QStringLiteral("SERVICE_MAIL_DOMAIN"), QStringLiteral("mail.example.test"));
    for (const char *key : {"FACEBOOK_WWW_URL", "FACEBOOK_GRAPH_URL", "LINKEDIN_WWW_URL", "LINKEDIN_API_URL",
                            "APPLE_ID_URL", "WECHAT_OPEN_URL", "WECHAT_API_URL"})
        s.setValue(QString::fromLatin1(key), base);
    s.sync();
    qputenv("SHEETFOLD_SETTINGS", ini.toUtf8());
    QCOMPARE(CONF().APP_DOMAIN, base);
    QCOMPARE(CONF().GOOGLE_CLIENT_CONFIG.value(QStringLiteral("web")).toObject().value(QStringLiteral("client_secret")),
             QJsonValue(GOOGLE_SECRET));
}

QString TestSocialLogin::registration()
{
    QNetworkAccessManager nam;
    return QString::fromUtf8(
        sheetfold::testing::browse(nam, QUrl(base + QStringLiteral("/test/last_registration"))).body);
}

void TestSocialLogin::page_addresses_data()
{
    // {b}: the providers' base address (here the development service), {r}: the service's
    // address percent-encoded, {s}: the state.
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("expected");
    QTest::newRow("linkedin") << "linkedin"
                              << "{b}/oauth/v2/authorization?response_type=code&client_id=78abcdefghij12"
                                 "&redirect_uri={r}%2Flinkedin_auth&state={s}&scope=r_liteprofile%20r_emailaddress";
    QTest::newRow("apple") << "apple"
                           << "{b}/auth/authorize?client_id=test.sheetfold.signin&redirect_uri={r}%2Fapi%2Fapple_auth"
                              "&response_type=code%20id_token&state={s}&scope=name%20email&response_mode=form_post";
    QTest::newRow("wechat") << "wechat"
                            << "{b}/connect/qrconnect?appid=wx0123456789abcdef&redirect_uri={r}%2Fwechat_auth"
                               "&response_type=code&scope=snsapi_login&state={s}#wechat_redirect";
    QTest::newRow("unknown type is wechat")
        << "myspace"
        << "{b}/connect/qrconnect?appid=wx0123456789abcdef&redirect_uri={r}%2Fwechat_auth"
           "&response_type=code&scope=snsapi_login&state={s}#wechat_redirect";
    QTest::newRow("facebook")
        << "facebook"
        << "{b}/v3.1/dialog/oauth?client_id=101010101010101&redirect_uri={r}%2Fapi%2Ffacebook_auth"
           "&state={s}&scope=email%2Cpublic_profile";
    QTest::newRow("google") << "google"
                            << "{b}/o/oauth2/auth?response_type=code"
                               "&client_id=123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.test"
                               "&redirect_uri={r}%2Fapi%2Fgoogle_auth"
                               "&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fuserinfo.profile"
                               "%20https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fuserinfo.email%20openid"
                               "&state={s}&code_challenge={c}&code_challenge_method=S256&access_type=offline";
}

void TestSocialLogin::page_addresses()
{
    QFETCH(QString, type);
    QFETCH(QString, expected);
    WorkerSocialLogin worker(STATE, type, SOCIAL_LOGIN_TIMEOUT, {});
    const QString url = worker.generate_login_url().toString(QUrl::FullyEncoded);
    expected.replace(QStringLiteral("{b}"), base)
        .replace(QStringLiteral("{r}"), QString::fromLatin1(QUrl::toPercentEncoding(base)))
        .replace(QStringLiteral("{s}"), STATE);
    if (worker.flow)
    {
        // The proof key is new for every sign-in: its challenge is the SHA-256 of the verifier.
        QCOMPARE(worker.flow->code_verifier.size(), 43);
        expected.replace(QStringLiteral("{c}"),
                         QString::fromLatin1(base64url(QCryptographicHash::hash(worker.flow->code_verifier.toLatin1(),
                                                                                QCryptographicHash::Sha256))));
    }
    QCOMPARE(url, expected);
}

void TestSocialLogin::sign_in_end_to_end_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("email");      // pattern of the signed-in user's e-mail address
    QTest::addColumn<QString>("username");   // pattern of the user's name at the service
    QTest::addColumn<QStringList>("record"); // the registered record's members, in order
    QTest::newRow("google") << "google"
                            << ""
                            << "^gina@example\\.test$"
                            << "^Gina Test$"
                            << names({"aud", "azp", "email", "email_verified", "exp", "family_name", "given_name",
                                      "iat", "iss", "name", "picture", "sub"});
    QTest::newRow("facebook") << "facebook"
                              << ""
                              << "^frank@example\\.test$"
                              << "^Frank Test$" << names({"id", "name", "email", "picture"});
    const QStringList linkedin = names({"linkedin_id", "username", "nickname", "email", "profile_url"});
    QTest::newRow("linkedin") << "linkedin"
                              << ""
                              << "^zoe@example\\.test$"
                              << "^Zoé Lambert  -  [0-9a-f]{8}$" << linkedin;
    QTest::newRow("linkedin without e-mail or picture") << "linkedin"
                                                        << "no_email+no_picture"
                                                        << "^sheetfolduser-linkedin-[0-9a-f]{8}@mail\\.example\\.test$"
                                                        << "^Zoé Lambert  -  [0-9a-f]{8}$" << linkedin;
    QTest::newRow("apple") << "apple"
                           << ""
                           << "^ada@relay\\.example\\.test$"
                           << "^ada$" << names({"id_token"});
    QTest::newRow("wechat") << "wechat"
                            << ""
                            << "^wechat-uWx-test-unionid-0042@social\\.invalid$"
                            << "^微信用户$"
                            << names({"openid", "nickname", "sex", "province", "city", "country", "headimgurl",
                                      "privilege", "unionid"});
}

void TestSocialLogin::sign_in_end_to_end()
{
    QFETCH(QString, type);
    QFETCH(QString, fault);
    QFETCH(QString, email);
    QFETCH(QString, username);
    QFETCH(QStringList, record);
    const int tunnels_before = proxy->tunnels;
    bool followed = false;
    auto worker =
        std::make_shared<WorkerSocialLogin>(STATE, type, SOCIAL_LOGIN_TIMEOUT, browser_with(fault, &followed));
    const Outcome out = run_worker(worker);
    QVERIFY(followed);
    QCOMPARE(out.failed, 0);
    QCOMPARE(out.finished, 1);
    QCOMPARE(out.reply.value(QStringLiteral("category")).toString(), QStringLiteral("success"));
    const QVariantMap user = out.reply.value(QStringLiteral("user")).toMap();
    QVERIFY(user.value(QStringLiteral("id")).toLongLong() > 0);
    QVERIFY2(QRegularExpression(email).match(user.value(QStringLiteral("email")).toString()).hasMatch(),
             qPrintable(user.value(QStringLiteral("email")).toString()));
    QVERIFY2(QRegularExpression(username).match(user.value(QStringLiteral("username")).toString()).hasMatch(),
             qPrintable(user.value(QStringLiteral("username")).toString()));
    QCOMPARE(worker->result, out.reply);

    // The registration body: user_info (members in the order of the record), then login_type.
    const QByteArray body = registration().toUtf8();
    QCOMPARE(keys_of(body), (QStringList{QStringLiteral("user_info"), QStringLiteral("login_type")}));
    const JsonObject members = parse_json_object(body);
    QCOMPARE(members.value(QStringLiteral("login_type")).to_string(), type);
    QCOMPARE(members.value(QStringLiteral("user_info")).object().keys(), record);
    const QJsonObject info = QJsonDocument::fromJson(body).object().value(QStringLiteral("user_info")).toObject();
    if (type == QStringLiteral("linkedin"))
    {
        QCOMPARE(info.value(QStringLiteral("nickname")).toString(), QStringLiteral("Zoé Lambert"));
        QCOMPARE(info.value(QStringLiteral("profile_url")).toString(),
                 fault.isEmpty() ? QStringLiteral("https://media.example.test/zoe.jpg") : QString());
        QCOMPARE(info.value(QStringLiteral("username")).toString(), user.value(QStringLiteral("username")).toString());
        // Every LinkedIn call (token, profile, picture, e-mail) went through the proxy.
        QVERIFY(proxy->tunnels > tunnels_before);
        QCOMPARE(proxy->refused_auth, 0);
    }
    if (type == QStringLiteral("apple"))
        QCOMPARE(info.value(QStringLiteral("id_token")).toString().count(QLatin1Char('.')), 2);
}

void TestSocialLogin::refused_sign_ins_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");
    QTest::newRow("google: bad signature") << "google"
                                           << "bad_signature"
                                           << "the ID token's signature does not verify";
    QTest::newRow("google: other issuer") << "google"
                                          << "wrong_issuer"
                                          << "the ID token comes from another issuer";
    QTest::newRow("google: other audience") << "google"
                                            << "wrong_audience"
                                            << "the ID token was issued for another client";
    QTest::newRow("google: expired") << "google"
                                     << "expired"
                                     << "the ID token has expired";
    QTest::newRow("facebook: no access token") << "facebook"
                                               << "no_token" << NO_INFO;
    QTest::newRow("linkedin: profile without id") << "linkedin"
                                                  << "no_id"
                                                  << "there is error getting linkedin user_info";
    QTest::newRow("wechat: errcode") << "wechat"
                                     << "errcode" << NO_INFO;
}

void TestSocialLogin::refused_sign_ins()
{
    QFETCH(QString, type);
    QFETCH(QString, fault);
    QFETCH(QString, message);
    auto worker = std::make_shared<WorkerSocialLogin>(STATE, type, SOCIAL_LOGIN_TIMEOUT, browser_with(fault));
    const Outcome out = run_worker(worker);
    QCOMPARE(out.finished, 0);
    QCOMPARE(out.failed, 1);
    QCOMPARE(out.error.message, message);
    QVERIFY(worker->result.isEmpty());
    QVERIFY(!worker->code_resp.value(QStringLiteral("code")).toString().isEmpty());
    const QString report = out.error.report();
    for (const QString &secret : {GOOGLE_SECRET, FACEBOOK_SECRET, LINKEDIN_SECRET, WECHAT_SECRET, PROXY_PASSWORD,
                                  worker->code_resp.value(QStringLiteral("code")).toString()})
        QVERIFY2(!report.contains(secret), qPrintable(report));
}

void TestSocialLogin::proxy_refusing_the_password()
{
    proxy->password = QStringLiteral("changed");
    const int refused_before = proxy->refused_auth;
    auto worker =
        std::make_shared<WorkerSocialLogin>(STATE, QStringLiteral("linkedin"), SOCIAL_LOGIN_TIMEOUT, browser_with({}));
    const Outcome out = run_worker(worker);
    proxy->password = PROXY_PASSWORD;
    QCOMPARE(out.finished, 0);
    QCOMPARE(out.failed, 1);
    QCOMPARE(proxy->refused_auth, refused_before + 1); // asked once, not again and again
    QVERIFY2(!out.error.report().contains(PROXY_PASSWORD), qPrintable(out.error.report()));
    QVERIFY(!out.error.report().contains(QString::fromLatin1(QUrl::toPercentEncoding(PROXY_PASSWORD))));
}

void TestSocialLogin::malformed_id_tokens_data()
{
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<QString>("message");
    const QByteArray claims = base64url(R"({"iss":"https://accounts.google.com","aud":"x","exp":9999999999})");
    QTest::newRow("alg none") << base64url(R"({"alg":"none","kid":"k"})") + '.' + claims + '.'
                              << "the ID token is not signed with RS256";
    QTest::newRow("shared key") << base64url(R"({"alg":"HS256","kid":"k"})") + '.' + claims + ".c2ln"
                                << "the ID token is not signed with RS256";
    QTest::newRow("two parts") << base64url(R"({"alg":"RS256"})") + '.' + claims
                               << "the ID token is not a compact signed token";
    QTest::newRow("not base64url") << QByteArray("e30=.e30.e30") << "the ID token's header does not read";
    QTest::newRow("unknown key") << base64url(R"({"alg":"RS256","kid":"nobody"})") + '.' + claims + ".c2ln"
                                 << "the ID token's signing key is not among the provider's published keys";
}

void TestSocialLogin::malformed_id_tokens()
{
    QFETCH(QByteArray, token);
    QFETCH(QString, message);
    QNetworkAccessManager nam;
    const QByteArray jwks = sheetfold::testing::browse(nam, QUrl(base + QStringLiteral("/oauth2/v3/certs"))).body;
    QVERIFY(QJsonDocument::fromJson(jwks).object().value(QStringLiteral("keys")).toArray().size() == 1);
    IdTokenRules rules{{QStringLiteral("https://accounts.google.com")}, QStringLiteral("x"), 1000, 30};
    try
    {
        verify_id_token(token, jwks, rules);
        QFAIL("the token was accepted");
    }
    catch (const SheetfoldError &e)
    {
        QCOMPARE(e.info().kind, ErrorKind::IdTokenError);
        QCOMPARE(e.info().message, message);
    }
}

void TestSocialLogin::poll_pause_and_retry()
{
    // A reply that is not "success" yet: the next poll follows after a pause of 3 seconds.
    CannedHttpServer pending(CannedHttpServer::http(200, "OK", "application/json", R"({"category":"failure"})"));
    auto worker = std::make_shared<WorkerSocialLogin>(STATE, QStringLiteral("wechat"), SOCIAL_LOGIN_TIMEOUT,
                                                      BrowserOpener{}, pending.base_url());
    QSignalSpy failed(worker->signals, &SignalsManager::listen_server_failed);
    QThreadPool pool;
    WorkerSocialLogin::start(pool, worker);
    QTRY_VERIFY_WITH_TIMEOUT(pending.requests >= 1, WAIT_MS);
    QTest::qWait(2'000);
    QCOMPARE(pending.requests, 1);
    QTRY_VERIFY_WITH_TIMEOUT(pending.requests >= 2, 10'000);

    // Stopped during the pause: one failure, without waiting for the pause to end.
    worker->stop();
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 2'000);
    QCOMPARE(failed.at(0).at(0).value<ErrorInfo>().message, NO_INFO);
    QVERIFY(pool.waitForDone(WAIT_MS));
    QTest::qWait(50);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(worker->code_resp.value(QStringLiteral("category")).toString(), QStringLiteral("failure"));

    // A failed poll (no JSON) is repeated at once.
    CannedHttpServer broken(CannedHttpServer::http(502, "Bad Gateway", "text/html", "<html>down</html>"));
    auto again = std::make_shared<WorkerSocialLogin>(STATE, QStringLiteral("wechat"), SOCIAL_LOGIN_TIMEOUT,
                                                     BrowserOpener{}, broken.base_url());
    WorkerSocialLogin::start(pool, again);
    QTRY_VERIFY_WITH_TIMEOUT(broken.requests >= 3, 2'900);
    again->stop();
    QVERIFY(pool.waitForDone(WAIT_MS));
    QVERIFY(again->code_resp.isEmpty());
}

void TestSocialLogin::stopped_before_polling_calls_nobody()
{
    // The user signs in at the provider, but the sign-in is cancelled before the first poll:
    // the kept code is never fetched, so the provider is not called.
    std::shared_ptr<WorkerSocialLogin> worker;
    bool followed = false;
    auto browser = [&worker, &followed](const QUrl &url) {
        followed = sheetfold::testing::follow_sign_in_page(url);
        QMetaObject::invokeMethod(
            worker->signals, [&worker] { worker->stop(); }, Qt::BlockingQueuedConnection);
    };
    worker = std::make_shared<WorkerSocialLogin>(STATE, QStringLiteral("linkedin"), SOCIAL_LOGIN_TIMEOUT, browser);
    const int tunnels_before = proxy->tunnels;
    const Outcome out = run_worker(worker);
    QVERIFY(followed);
    QCOMPARE(out.finished, 0);
    QCOMPARE(out.failed, 1);
    QCOMPARE(out.error.message, NO_INFO);
    QVERIFY(worker->code_resp.isEmpty());
    QCOMPARE(proxy->tunnels, tunnels_before);
    QNetworkAccessManager nam;
    const QByteArray code =
        sheetfold::testing::browse(nam, QUrl(base + QStringLiteral("/api/social_code/linkedin/") + STATE)).body;
    QCOMPARE(QJsonDocument::fromJson(code).object().value(QStringLiteral("category")).toString(),
             QStringLiteral("success"));
}

void TestSocialLogin::countdown_reaches_zero()
{
    WorkerSocialLogin worker(STATE, QStringLiteral("apple"), 2, {});
    QSignalSpy ticks(worker.signals, &SignalsManager::timer_signal);
    QTRY_COMPARE_WITH_TIMEOUT(ticks.size(), 2, 10'000);
    QCOMPARE(ticks.at(0).at(0).toInt(), 1);
    QCOMPARE(ticks.at(1).at(0).toInt(), 0);
    QCOMPARE(worker.time_remained, 0);
    QVERIFY(!worker.timer->isActive());
    QVERIFY(worker.is_running()); // the window decides what 0 means

    // stop() ends the countdown too.
    WorkerSocialLogin stopped(STATE, QStringLiteral("apple"), 60, {});
    stopped.stop();
    QVERIFY(!stopped.timer->isActive());
    QVERIFY(!stopped.is_running());
}

void TestSocialLogin::proxy_setting_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("password");
    QTest::newRow("empty: direct") << "" << true << "" << 0 << "";
    QTest::newRow("full") << "socks5://ann:p%40ss%3Aw@proxy.example.test:1081" << true << "proxy.example.test" << 1081
                          << "p@ss:w";
    QTest::newRow("default port") << "socks5h://ann:pw@10.0.0.1" << true << "10.0.0.1" << 1080 << "pw";
    QTest::newRow("not socks") << "http://ann:secret-pw@proxy.example.test:3128" << false << "" << 0 << "";
    QTest::newRow("no host") << "socks5://ann:secret-pw@:1080" << false << "" << 0 << "";
}

void TestSocialLogin::proxy_setting()
{
    QFETCH(QString, setting);
    QFETCH(bool, valid);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, password);
    try
    {
        const auto p = socks5_proxy(setting);
        QVERIFY(valid);
        if (setting.isEmpty())
        {
            QVERIFY(!p);
            return;
        }
        QVERIFY(p);
        QCOMPARE(p->type(), QNetworkProxy::Socks5Proxy);
        QCOMPARE(p->hostName(), host);
        QCOMPARE(int(p->port()), port);
        QCOMPARE(p->user(), QStringLiteral("ann"));
        QCOMPARE(p->password(), password);
    }
    catch (const SheetfoldError &e)
    {
        QVERIFY(!valid);
        QVERIFY(!e.info().message.contains(QStringLiteral("secret-pw")));
    }
}

QTEST_GUILESS_MAIN(TestSocialLogin)
#include "test_social_login.moc"
