/*
 * Runs login workers against a real development service and against canned HTTP servers, and
 * checks what they report. A test builds a JSON body, gives it to a WorkerLogin together with a
 * base address, and run_login starts the worker on the global thread pool and gathers its signals
 * into an Outcome. A reply that is a JSON object counts as a successful request whatever its HTTP
 * status, so a refused login is seen in the reply's category and not in the failure signal. That
 * signal stands for a refused address, a failed connection, a timeout or a body that cannot be
 * used. initTestCase must set the environment before anything asks for the configuration.
 */
#include "helpers/dev_server_process.h"

#include "client/config.h"
#include "client/service_client.h"
#include "client/session.h"
#include "client/worker_login.h"
#include "core/json/json_writer.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

using namespace sheetfold;
using sheetfold::testing::CannedHttpServer;
using sheetfold::testing::DevServerProcess;

namespace
{
struct Outcome
{
    // Counts both signals together, so a worker that reports twice, or reports success and
    // failure, is caught by comparing with 1.
    int signals_seen = 0;
    // True once the success signal came; error then keeps its default, and reply and status keep
    // theirs after a failure.
    bool ok = false;
    QVariantMap reply;
    int status = 0;
    ErrorInfo error;
};

// Runs one login worker on the pool and collects what it reports on this thread.
Outcome run_login(WorkerLogin *worker)
{
    Outcome out;
    // As context object of both connections it makes the lambdas run on this thread, although the
    // worker emits from a pool thread. It is declared after out and so destroyed first, which cuts
    // the connections before out goes away.
    QObject receiver;
    // Both connections are made before the worker starts, since a quick failure could otherwise be
    // emitted with nobody listening.
    QObject::connect(worker->signals, &SignalsManager::login_request_success_signal, &receiver,
                     [&out](const QVariantMap &reply, int status) {
                         ++out.signals_seen;
                         out.ok = true;
                         out.reply = reply;
                         out.status = status;
                     });
    QObject::connect(worker->signals, &SignalsManager::login_request_failed_signal, &receiver,
                     [&out](const ErrorInfo &error) {
                         ++out.signals_seen;
                         out.error = error;
                     });
    // From here on the pool owns the worker and may delete it as soon as it has run, so the
    // pointer is not used again.
    QThreadPool::globalInstance()->start(worker);
    (void)QTest::qWaitFor([&out] { return out.signals_seen > 0; }, 60'000);
    // Lets the worker leave the pool before the next test row starts one of its own.
    QThreadPool::globalInstance()->waitForDone(60'000);
    QTest::qWait(20); // any second (wrong) signal would arrive now
    return out;
}
} // namespace

class TestLoginClient : public QObject
{
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase();
    void body_keeps_member_order();
    void service_address_policy_data();
    void service_address_policy();
    void plain_http_to_another_host_is_refused();
    void login_replies_data();
    void login_replies();
    void odd_replies_data();
    void odd_replies();
    void refused_connection();
    void time_out();

  private:
    QTemporaryDir home;
    std::unique_ptr<DevServerProcess> server;
    // The id the service is expected to give to ann; login_replies compares it with the user in
    // the reply.
    qint64 user_id = 0;
};

void TestLoginClient::initTestCase()
{
    // The configuration is made once per process: point it at a private home first.
    QVERIFY(home.isValid());
    qputenv("HOME", home.path().toUtf8());
    const QString ini = home.filePath(QStringLiteral("deploy.ini"));
    QFile f(ini);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The configured domain is a loopback address, so a request that fell back to it would stay on
    // this machine. The tests pass their own base address to the worker.
    f.write("[General]\nAPP_DOMAIN=http://127.0.0.1:9\n");
    f.close();
    qputenv("SHEETFOLD_SETTINGS", ini.toUtf8());

    if (!DevServerProcess::available())
        QSKIP("sheetfold-dev-server is not built");
    server = std::make_unique<DevServerProcess>(home.filePath(QStringLiteral("service.sqlite")));
    // Ann is added first to a new database and therefore gets id 1, which the automatic rows rely
    // on. The blanks around her password are what the "not trimmed" row is about.
    QVERIFY(server->add_user(QStringLiteral("ann@example.test"), QStringLiteral(" pass word ")));
    // The last argument leaves this account with an unverified e-mail address. It is the second
    // user, so id 2 in the rows below names an existing account.
    QVERIFY(server->add_user(QStringLiteral("new@example.test"), QStringLiteral("secret"), false));
    // The successful logins below expect this version, with its mandatory flag, as the single
    // entry of latest_version.
    QVERIFY(server->command(
        {QStringLiteral("set-latest-version"), QStringLiteral("1.4.0"), QStringLiteral("--mandatory")}));
    QVERIFY(server->start());
    user_id = 1;
}

void TestLoginClient::body_keeps_member_order()
{
    // The password holds a quote, a backslash, an accented letter and a character outside the BMP,
    // so both JSON escaping and UTF-8 output are exercised.
    const JsonObject body = login_body(QStringLiteral("z@x.test"), QStringLiteral("p\"\\ \u00e9\U0001F600"));
    QCOMPARE(body.keys(),
             (QStringList{QStringLiteral("email"), QStringLiteral("password"), QStringLiteral("mac_address"),
                          QStringLiteral("system"), QStringLiteral("hostname"), QStringLiteral("version")}));
    const QByteArray text = write_json(body, JsonFormat::compact());
    QVERIFY(text.startsWith("{\"email\":\"z@x.test\",\"password\":"));
    // Qt's own parser reads the text back, so a mistake in write_json cannot be hidden by a
    // matching mistake in the project's reader.
    const QJsonObject parsed = QJsonDocument::fromJson(text).object();
    QCOMPARE(parsed.value(QStringLiteral("password")).toString(), QStringLiteral("p\"\\ \u00e9\U0001F600"));
    QCOMPARE(parsed.value(QStringLiteral("version")).toString(), CONF().APP_VERSION);
    QCOMPARE(parsed.value(QStringLiteral("system")).toString(), CONF().SYSTEM_BUILD);
    // The first 13 bytes are exactly {"user_id":7, with the comma. They show that the id comes
    // first and is written as a number; the members after it depend on the machine.
    QCOMPARE(write_json(auto_login_body(QVariant(qint64(7))), JsonFormat::compact()).left(13),
             QByteArray("{\"user_id\":7,"));

    // Nested bodies keep their order too; replacing a member keeps its place.
    JsonObject inner;
    inner.insert(QStringLiteral("b"), 1).insert(QStringLiteral("a"), JsonArray{true, JsonValue()});
    JsonObject outer;
    outer.insert(QStringLiteral("z"), inner).insert(QStringLiteral("y"), QStringLiteral("old"));
    // z was inserted before y, and giving it the new value 2.5 must not move it behind y.
    outer.insert(QStringLiteral("z"), 2.5);
    QCOMPARE(write_json(outer, JsonFormat::compact()), QByteArray("{\"z\":2.5,\"y\":\"old\"}"));
    outer.insert(QStringLiteral("z"), inner);
    QCOMPARE(write_json(outer, JsonFormat::compact()), QByteArray("{\"z\":{\"b\":1,\"a\":[true,null]},\"y\":\"old\"}"));
}

void TestLoginClient::service_address_policy_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("https") << "https://account.example.com/api/client_login" << true;
    QTest::newRow("http loopback") << "http://127.0.0.1:5000/api/client_login" << true;
    QTest::newRow("http loopback range") << "http://127.8.9.10/x" << true;
    // Host names do not depend on case, so the mixed spelling must pass like localhost.
    QTest::newRow("http localhost") << "http://LocalHost:8080/x" << true;
    QTest::newRow("http ipv6 loopback") << "http://[::1]:8080/x" << true;
    QTest::newRow("http other host") << "http://account.example.com/api/client_login" << false;
    // A private address is still another machine, and plain HTTP to it would send the password
    // readable over the network.
    QTest::newRow("http private address") << "http://10.0.0.1/x" << false;
    // The host merely begins with a loopback address and is really a name under example.com. A
    // check by prefix would accept this row and the next one.
    QTest::newRow("http loopback look-alike") << "http://127.0.0.1.example.com/x" << false;
    QTest::newRow("http localhost look-alike") << "http://localhost.example.com/x" << false;
    QTest::newRow("other scheme") << "ftp://127.0.0.1/x" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    // The scheme alone is not enough: with three slashes the host is empty and x belongs to the
    // path.
    QTest::newRow("no host") << "https:///x" << false;
}

void TestLoginClient::service_address_policy()
{
    QFETCH(QString, url);
    QFETCH(bool, allowed);
    QCOMPARE(is_allowed_service_url(QUrl(url)), allowed);
}

void TestLoginClient::plain_http_to_another_host_is_refused()
{
    // 192.0.2.1 is a documentation address: the call must be refused before any connection.
    const Outcome out = run_login(new WorkerLogin(login_body(QStringLiteral("a"), QStringLiteral("b")), false,
                                                  QStringLiteral("http://192.0.2.1")));
    QCOMPARE(out.signals_seen, 1);
    QVERIFY(!out.ok);
    QCOMPARE(out.error.kind, ErrorKind::InsecureUrlError);
    // The password is the single letter b, which ordinary words contain too. With the closing
    // quote behind it, the search finds it only as it would stand in a copied JSON body.
    QVERIFY(!out.error.message.contains(QStringLiteral("b\"")));
}

void TestLoginClient::login_replies_data()
{
    // Rows fill only the columns of their kind: password logins leave user_id as an invalid
    // QVariant, automatic logins leave e-mail and password empty.
    QTest::addColumn<bool>("automatic");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QVariant>("user_id");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("message");
    const QString ann = QStringLiteral("ann@example.test");
    QTest::newRow("success") << false << ann << " pass word " << QVariant() << 200 << "success"
                             << "";
    QTest::newRow("e-mail without case") << false << "ANN@example.test"
                                         << " pass word " << QVariant() << 200 << "success"
                                         << "";
    // Refused password logins still answer with status 200; only the category and message tell
    // them from a success. Refused sessions further down answer 401.
    QTest::newRow("no user") << false << "bob@example.test"
                             << "x" << QVariant() << 200 << "failure"
                             << "no user";
    QTest::newRow("password is not trimmed") << false << ann << "pass word" << QVariant() << 200 << "failure"
                                             << "wrong password";
    QTest::newRow("unverified") << false << "new@example.test"
                                << "secret" << QVariant() << 200 << "failure"
                                << "unverified email";
    // Together with the row before, this fixes the order of the service's checks: the password
    // comes first, so a wrong one is reported even though the address is unverified too.
    QTest::newRow("unverified, wrong password") << false << "new@example.test"
                                                << "nope" << QVariant() << 200 << "failure"
                                                << "wrong password";
    // Automatic logins carry the session token of a password login of ann (user 1).
    QTest::newRow("auto") << true << ""
                          << "" << QVariant(qint64(1)) << 200 << "success"
                          << "";
    QTest::newRow("auto, no token") << true << ""
                                    << "" << QVariant(qint64(1)) << 401 << "failure"
                                    << "invalid session";
    QTest::newRow("auto, made-up token") << true << ""
                                         << "" << QVariant(qint64(1)) << 401 << "failure"
                                         << "invalid session";
    // The token is a valid one of user 1, but the body names user 2. The answer is the same as for
    // id 99, which does not exist.
    QTest::newRow("auto, another user's id") << true << ""
                                             << "" << QVariant(qint64(2)) << 401 << "failure"
                                             << "invalid session";
    QTest::newRow("auto, unknown user") << true << ""
                                        << "" << QVariant(qint64(99)) << 401 << "failure"
                                        << "invalid session";
    // The token is valid here as well. The id goes out as the JSON text "1" instead of the number
    // 1, and the service answers 400 for the malformed body rather than 401.
    QTest::newRow("auto, id as text: 400") << true << ""
                                           << "" << QVariant(QStringLiteral("1")) << 400 << "failure"
                                           << "user_id must be a whole number from 1";
}

void TestLoginClient::login_replies()
{
    if (!server)
        QSKIP("no development service");
    QFETCH(bool, automatic);
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QVariant, user_id);
    QFETCH(int, status);
    QFETCH(QString, category);
    QFETCH(QString, message);
    const JsonObject body = automatic ? auto_login_body(user_id) : login_body(email, password);
    auto *worker = new WorkerLogin(body, automatic, server->base_url());
    // The row name decides which token is sent: "no token" leaves it out, "made-up" sends 43
    // letters A, and other automatic rows log in as ann first. Renaming a row can therefore change
    // what it tests.
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    QByteArray session;
    if (automatic && !tag.contains(QStringLiteral("no token")))
    {
        session = tag.contains(QStringLiteral("made-up")) ? QByteArray(43, 'A')
                                                          : server->login(QStringLiteral("ann@example.test"),
                                                                          QStringLiteral(" pass word "));
        QVERIFY(!session.isEmpty());
        // The token has to be set before run_login hands the worker to the pool.
        worker->set_session_token(session);
    }
    const Outcome out = run_login(worker);
    QCOMPARE(out.signals_seen, 1);
    // This holds for the failure rows too, since a refusal arrives as a normal JSON reply.
    QVERIFY2(out.ok, qPrintable(out.error.report()));
    QCOMPARE(out.status, status);
    QCOMPARE(out.reply.value(QStringLiteral("category")).toString(), category);
    if (category == QStringLiteral("failure"))
    {
        QCOMPARE(out.reply.value(QStringLiteral("message")).toString(), message);
        QVERIFY(!out.reply.contains(QStringLiteral("session_token")));
        return;
    }
    // Every successful login opens a new session; an automatic one ends the session it came with.
    const QByteArray fresh = usable_session_token(out.reply.value(QStringLiteral("session_token")));
    QVERIFY(!fresh.isEmpty());
    QVERIFY(fresh != session);
    // Logging out with the old token has to be refused, which shows that it no longer opens a
    // session.
    if (automatic)
        QCOMPARE(server->call("POST", QStringLiteral("/api/logout"), {}, session).first, 401);
    const QVariantMap user = out.reply.value(QStringLiteral("user")).toMap();
    // The fetched column user_id hides the member of the same name, and in password rows it is
    // invalid, hence the explicit this.
    QCOMPARE(user.value(QStringLiteral("id")).toLongLong(), this->user_id);
    QCOMPARE(user.value(QStringLiteral("email")).toString(), QStringLiteral("ann@example.test"));
    const QVariantList latest = out.reply.value(QStringLiteral("latest_version")).toList();
    QCOMPARE(latest.size(), 1);
    QCOMPARE(latest[0].toMap().value(QStringLiteral("number")).toString(), QStringLiteral("1.4.0"));
    QCOMPARE(latest[0].toMap().value(QStringLiteral("mandatory")).toBool(), true);
}

void TestLoginClient::odd_replies_data()
{
    // ok says which of the two signals is expected. The status is compared only for rows with ok
    // set, so the 0 in the others is just a filler.
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("status");
    QTest::newRow("200, not JSON") << CannedHttpServer::http(200, "OK", "text/html", "<html>hi</html>") << false << 0;
    // The body is valid JSON but no object, and it must be reported in the same way as text that
    // is no JSON.
    QTest::newRow("200, JSON array") << CannedHttpServer::http(200, "OK", "application/json", "[1,2]") << false << 0;
    // A body that cannot be parsed outweighs the HTTP status: the error is about decoding, not
    // about 502.
    QTest::newRow("502, not JSON") << CannedHttpServer::http(502, "Bad Gateway", "text/plain", "down") << false << 0;
    // A JSON object is delivered even with status 500, and the caller gets that status along with
    // it.
    QTest::newRow("500, JSON") << CannedHttpServer::http(500, "Internal Server Error", "application/json",
                                                         "{\"category\":\"failure\"}")
                               << true << 500;
    // The body {} is a usable object, so the 302 itself is reported. Following the Location would
    // give another outcome, as that host is not reachable under the address policy.
    QTest::newRow("redirect is not followed")
        << QByteArray("HTTP/1.1 302 Found\r\nLocation: http://192.0.2.1/x\r\nContent-Length: 2\r\n"
                      "Connection: close\r\n\r\n{}")
        << true << 302;
}

void TestLoginClient::odd_replies()
{
    QFETCH(QByteArray, response);
    QFETCH(bool, ok);
    QFETCH(int, status);
    CannedHttpServer stub(response);
    const Outcome out = run_login(new WorkerLogin(auto_login_body(QVariant(qint64(1))), true, stub.base_url()));
    QCOMPARE(out.signals_seen, 1);
    // Exactly one request means that the worker neither repeats a failed call nor follows the
    // redirect on this server.
    QCOMPARE(stub.requests, 1);
    QCOMPARE(out.ok, ok);
    if (ok)
        QCOMPARE(out.status, status);
    else
        QCOMPARE(out.error.kind, ErrorKind::JSONDecodeError);
}

void TestLoginClient::refused_connection()
{
    const quint16 port = sheetfold::testing::unused_port();
    // Port 0 is no port to connect to, so the test stops here if none was found.
    QVERIFY(port != 0);
    const Outcome out = run_login(new WorkerLogin(login_body(QStringLiteral("a@b"), QStringLiteral("c")), false,
                                                  QStringLiteral("http://127.0.0.1:%1").arg(port)));
    QCOMPARE(out.signals_seen, 1);
    QVERIFY(!out.ok);
    QCOMPARE(out.error.kind, ErrorKind::ConnectionError);
}

void TestLoginClient::time_out()
{
    // With an empty response the server takes the request and sends nothing back, so the worker's
    // limit of 300 ms has to end the call, long before the 60 s wait in run_login.
    CannedHttpServer silent{QByteArray()};
    const Outcome out = run_login(
        new WorkerLogin(login_body(QStringLiteral("a@b"), QStringLiteral("c")), false, silent.base_url(), 300));
    QCOMPARE(out.signals_seen, 1);
    QVERIFY(!out.ok);
    QCOMPARE(out.error.kind, ErrorKind::Timeout);
    // The request did arrive, so the time ran out while waiting for the reply and not while
    // connecting.
    QCOMPARE(silent.requests, 1);
}

QTEST_GUILESS_MAIN(TestLoginClient)
#include "test_login_client.moc"
