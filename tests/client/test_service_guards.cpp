// The development service against hostile callers: sessions, body limits, password checks.
#include "helpers/dev_server_process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using sheetfold::testing::DevServerProcess;

namespace
{
QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray login_body(const QString &email, const QString &password)
{
    return json({{QStringLiteral("email"), email}, {QStringLiteral("password"), password}});
}

// Sends raw bytes on a connection of its own and gives the status of the answer (0: none).
int raw_status(quint16 port, const QByteArray &bytes)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    if (!socket.waitForConnected(10'000))
        return 0;
    socket.write(bytes);
    socket.waitForBytesWritten(10'000);
    QByteArray answer;
    while (!answer.contains("\r\n") && socket.waitForReadyRead(30'000))
        answer += socket.readAll();
    answer += socket.readAll();
    const QList<QByteArray> line = answer.left(answer.indexOf("\r\n")).split(' ');
    return line.size() >= 2 ? line.at(1).toInt() : 0;
}

unsigned mode_of(const QString &path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777) : 0777u;
}
} // namespace

class TestServiceGuards : public QObject
{
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase();
    void sessions_guard_every_call();
    void password_change_ends_sessions_data();
    void password_change_ends_sessions();
    void oversized_bodies_data();
    void oversized_bodies();
    void password_checks_leave_other_routes_free();
    void repeated_failures_are_slowed();

  private:
    int status(const QByteArray &method, const QString &path, const QByteArray &body = {},
               const QByteArray &token = {})
    {
        return server->call(method, path, body, token).first;
    }

    QTemporaryDir home;
    std::unique_ptr<DevServerProcess> server;
};

void TestServiceGuards::initTestCase()
{
    if (!DevServerProcess::available())
        QSKIP("sheetfold-dev-server is not built");
    QVERIFY(home.isValid());
    ::umask(022); // the service makes its database private whatever the umask
    server = std::make_unique<DevServerProcess>(home.filePath(QStringLiteral("service.sqlite")));
    QVERIFY(server->add_user(QStringLiteral("ann@example.test"), QStringLiteral("pw-ann")));
    QVERIFY(server->add_user(QStringLiteral("bob@example.test"), QStringLiteral("pw-bob")));
    QVERIFY(server->add_user(QStringLiteral("eve@example.test"), QStringLiteral("pw-eve")));
    QVERIFY(server->start());
    QCOMPARE(mode_of(server->db), 0600u);
}

void TestServiceGuards::sessions_guard_every_call()
{
    const QByteArray ann = server->login(QStringLiteral("ann@example.test"), QStringLiteral("pw-ann"));
    const QByteArray bob = server->login(QStringLiteral("bob@example.test"), QStringLiteral("pw-bob"));
    QVERIFY(!ann.isEmpty() && !bob.isEmpty() && ann != bob);
    const auto stats_of = [](int user) {
        return json({{QStringLiteral("user_id"), user}, {QStringLiteral("stats"), QJsonObject{{QStringLiteral("m"), user}}}});
    };
    const QByteArray mapping_of_ann =
        json({{QStringLiteral("user_id"), 1}, {QStringLiteral("prompt"), QJsonArray{QJsonArray{QStringLiteral("a")}}}});

    // Each call needs a live session of the very user it names.
    QCOMPARE(status("POST", QStringLiteral("/api/stats"), stats_of(1)), 401);
    QCOMPARE(status("POST", QStringLiteral("/api/stats"), stats_of(1), bob), 401);
    QCOMPARE(status("POST", QStringLiteral("/api/stats"), stats_of(1), ann), 200);
    QCOMPARE(status("POST", QStringLiteral("/api/stats"), stats_of(2), bob), 200);
    QCOMPARE(status("POST", QStringLiteral("/mapping"), mapping_of_ann), 401);
    QCOMPARE(status("POST", QStringLiteral("/mapping"), mapping_of_ann, bob), 401);
    QCOMPARE(status("POST", QStringLiteral("/mapping"), mapping_of_ann, ann), 200);
    QCOMPARE(status("POST", QStringLiteral("/api/auto_login"), json({{QStringLiteral("user_id"), 1}}), bob), 401);

    // The development pages show a session's own records only.
    QCOMPARE(status("GET", QStringLiteral("/dev/stats?user_id=1")), 401);
    QCOMPARE(status("GET", QStringLiteral("/dev/stats?user_id=1"), {}, bob), 401);
    const auto [page_status, page] = server->call("GET", QStringLiteral("/dev/stats"), {}, ann);
    QCOMPARE(page_status, 200);
    const QJsonArray records = QJsonDocument::fromJson(page).object().value(QStringLiteral("records")).toArray();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].toObject().value(QStringLiteral("user_id")).toInt(), 1);

    // Log-out ends ann's session and nothing else.
    QCOMPARE(status("POST", QStringLiteral("/api/logout"), {}, ann), 200);
    QCOMPARE(status("POST", QStringLiteral("/api/logout"), {}, ann), 401);
    QCOMPARE(status("GET", QStringLiteral("/dev/stats"), {}, ann), 401);
    QCOMPARE(status("POST", QStringLiteral("/api/auto_login"), json({{QStringLiteral("user_id"), 1}}), ann), 401);
    QCOMPARE(status("GET", QStringLiteral("/dev/stats"), {}, bob), 200);

    // The tokens are kept hashed, and never printed.
    QFile db(server->db);
    QVERIFY(db.open(QIODevice::ReadOnly));
    const QByteArray stored = db.readAll();
    QVERIFY(!stored.contains(ann) && !stored.contains(bob));
    QTest::qWait(100);
    const QByteArray printed = server->process.readAllStandardOutput() + server->process.readAllStandardError();
    QVERIFY(printed.contains("log-out: user 1"));
    QVERIFY(!printed.contains(ann) && !printed.contains(bob));
}

void TestServiceGuards::password_change_ends_sessions_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("new_password");
    QTest::newRow("new password") << "pat@example.test" << "pw-pat-2";
    QTest::newRow("same password set again") << "quin@example.test" << "pw-quin";
}

void TestServiceGuards::password_change_ends_sessions()
{
    QFETCH(QString, email);
    QFETCH(QString, new_password);
    const QString old_password = QStringLiteral("pw-") + email.section(QLatin1Char('@'), 0, 0);
    QVERIFY(server->add_user(email, old_password));
    // Two sessions of the account (two machines), and one of someone else.
    const QByteArray first = server->login(email, old_password);
    const QByteArray second = server->login(email, old_password);
    const QByteArray bob = server->login(QStringLiteral("bob@example.test"), QStringLiteral("pw-bob"));
    QVERIFY(!first.isEmpty() && !second.isEmpty() && !bob.isEmpty());
    QCOMPARE(status("GET", QStringLiteral("/dev/stats"), {}, first), 200);

    // The password is reset while the service runs.
    QVERIFY(server->add_user(email, new_password));
    for (const QByteArray &token : {first, second})
    {
        QCOMPARE(status("GET", QStringLiteral("/dev/stats"), {}, token), 401);
        QCOMPARE(status("POST", QStringLiteral("/api/logout"), {}, token), 401);
    }
    QCOMPARE(status("GET", QStringLiteral("/dev/stats"), {}, bob), 200);
    // Signing in again with the password now set gives a working session.
    const QByteArray fresh = server->login(email, new_password);
    QVERIFY(!fresh.isEmpty());
    QCOMPARE(status("GET", QStringLiteral("/dev/stats"), {}, fresh), 200);
}

void TestServiceGuards::oversized_bodies_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<qint64>("body_bytes");
    QTest::addColumn<int>("status");
    const auto post = [](const char *path, qint64 length) -> QByteArray {
        return QByteArray("POST ") + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" +
               "Content-Length: " + QByteArray::number(length) + "\r\n\r\n";
    };
    constexpr qint64 MB = 1024 * 1024;
    // Refused from the head alone: only a few bytes of the body are ever sent.
    QTest::newRow("login, 1 MB + 1") << post("/api/client_login", MB + 1) << qint64(100) << 413;
    QTest::newRow("mapping, 100 MB") << post("/mapping", 100 * MB) << qint64(100) << 413;
    QTest::newRow("statistics, 8 MB + 1") << post("/api/stats", 8 * MB + 1) << qint64(100) << 413;
    QTest::newRow("with a query") << post("/api/stats?x=1", 9 * MB) << qint64(100) << 413;
    QTest::newRow("chunked") << QByteArray("POST /mapping HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n")
                             << qint64(0) << 411;
    QTest::newRow("huge head") << QByteArray(QByteArray("GET /release HTTP/1.1\r\nX-Pad: ") + QByteArray(70'000, 'p'))
                               << qint64(0) << 431;
    // Within the limits the request is read and answered by its route.
    QTest::newRow("login, 1 MB") << post("/api/client_login", MB) << MB << 400;
    QTest::newRow("statistics, 2 MB") << post("/api/stats", 2 * MB) << 2 * MB << 401;
}

void TestServiceGuards::oversized_bodies()
{
    QFETCH(QByteArray, head);
    QFETCH(qint64, body_bytes);
    QFETCH(int, status);
    QCOMPARE(raw_status(server->port, head + QByteArray(body_bytes, ' ')), status);
    // The service goes on answering.
    QCOMPARE(this->status("GET", QStringLiteral("/release")), 200);
}

void TestServiceGuards::password_checks_leave_other_routes_free()
{
    // Several password checks at once: a page asked for after them is answered while they
    // are still being worked out.
    QNetworkAccessManager logins;
    QList<QNetworkReply *> pending;
    for (int i = 0; i < 6; ++i)
    {
        QNetworkRequest request(QUrl(server->base_url() + QStringLiteral("/api/client_login")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        pending.append(logins.post(request, login_body(QStringLiteral("user%1@example.test").arg(i),
                                                       QStringLiteral("guess"))));
    }
    QTest::qWait(50);
    QNetworkAccessManager pages;
    std::unique_ptr<QNetworkReply> page(
        pages.get(QNetworkRequest(QUrl(server->base_url() + QStringLiteral("/release")))));
    QVERIFY(QTest::qWaitFor([&page] { return page->isFinished(); }, 60'000));
    QCOMPARE(page->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    const auto finished = std::count_if(pending.cbegin(), pending.cend(), [](QNetworkReply *r) { return r->isFinished(); });
    QVERIFY2(finished < pending.size(), "every password check was done before the page was answered");
    QVERIFY(QTest::qWaitFor(
        [&pending] { return std::all_of(pending.cbegin(), pending.cend(), [](QNetworkReply *r) { return r->isFinished(); }); },
        120'000));
    for (QNetworkReply *reply : pending)
    {
        // An unknown account is checked like a known one, and still says so.
        QCOMPARE(QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("message")).toString(),
                 QStringLiteral("no user"));
        delete reply;
    }
}

void TestServiceGuards::repeated_failures_are_slowed()
{
    // Eve's account has failed three times: her next attempt waits, while ann, asking later,
    // is answered first. The messages stay what they are.
    for (int i = 0; i < 3; ++i)
    {
        const auto [code, body] = server->call("POST", QStringLiteral("/api/client_login"),
                                               login_body(QStringLiteral("eve@example.test"), QStringLiteral("x")));
        QCOMPARE(code, 200);
        QCOMPARE(QJsonDocument::fromJson(body).object().value(QStringLiteral("message")).toString(),
                 QStringLiteral("wrong password"));
    }
    QNetworkAccessManager first;
    QNetworkRequest eve_request(QUrl(server->base_url() + QStringLiteral("/api/client_login")));
    eve_request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    std::unique_ptr<QNetworkReply> eve(
        first.post(eve_request, login_body(QStringLiteral("eve@example.test"), QStringLiteral("pw-eve"))));
    QTest::qWait(50);
    QNetworkAccessManager second;
    std::unique_ptr<QNetworkReply> ann(
        second.post(eve_request, login_body(QStringLiteral("ann@example.test"), QStringLiteral("pw-ann"))));
    QVERIFY(QTest::qWaitFor([&ann] { return ann->isFinished(); }, 60'000));
    QVERIFY2(!eve->isFinished(), "the throttled attempt was answered first");
    QVERIFY(QTest::qWaitFor([&eve] { return eve->isFinished(); }, 60'000));
    // The right password still signs in once its wait is over.
    QCOMPARE(QJsonDocument::fromJson(eve->readAll()).object().value(QStringLiteral("category")).toString(),
             QStringLiteral("success"));
    QCOMPARE(QJsonDocument::fromJson(ann->readAll()).object().value(QStringLiteral("category")).toString(),
             QStringLiteral("success"));
}

QTEST_GUILESS_MAIN(TestServiceGuards)
#include "test_service_guards.moc"
