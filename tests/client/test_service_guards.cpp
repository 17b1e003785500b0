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

// The replies found in the bytes of one connection, in the order they came: status and body.
QList<std::pair<int, QByteArray>> replies_in(const QByteArray &bytes)
{
    QList<std::pair<int, QByteArray>> replies;
    qsizetype at = 0;
    while (true)
    {
        const qsizetype end = bytes.indexOf("\r\n\r\n", at);
        if (end < 0)
            break;
        const QList<QByteArray> lines = bytes.mid(at, end - at).split('\n');
        qsizetype length = 0;
        for (const QByteArray &line : lines)
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        if (bytes.size() < end + 4 + length)
            break;
        const QList<QByteArray> status_line = lines.first().split(' ');
        replies.append({status_line.size() >= 2 ? status_line.at(1).toInt() : 0, bytes.mid(end + 4, length)});
        at = end + 4 + length;
    }
    return replies;
}

// Requests sent on one connection of their own, from a chosen loopback address (any of
// 127.0.0.0/8 reaches the service); the answer gathers while the caller's event loop runs.
class RawConnection
{
  public:
    RawConnection(quint16 port, const QByteArray &bytes, const QString &from = QStringLiteral("127.0.0.1"))
    {
        socket.bind(QHostAddress(from), 0);
        QObject::connect(&socket, &QTcpSocket::connected, &socket, [this, bytes] { socket.write(bytes); });
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] { answer += socket.readAll(); });
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    }
    QList<std::pair<int, QByteArray>> replies() const { return replies_in(answer); }
    bool answered(qsizetype count = 1) const { return replies().size() >= count; }
    bool closed() const { return socket.state() == QAbstractSocket::UnconnectedState; }

    QTcpSocket socket;
    QByteArray answer;
};

QByteArray post_request(const QByteArray &path, const QByteArray &body)
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QString member(const QByteArray &reply, const QString &name)
{
    return QJsonDocument::fromJson(reply).object().value(name).toString();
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
    void failures_slow_only_their_address_data();
    void failures_slow_only_their_address();
    void password_checks_queue_before_refusing();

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
    QVERIFY(server->add_user(QStringLiteral("cy@example.test"), QStringLiteral("pw-cy")));
    QVERIFY(server->add_user(QStringLiteral("dee@example.test"), QStringLiteral("pw-dee")));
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
    for (int i = 0; i < 12; ++i)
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

void TestServiceGuards::failures_slow_only_their_address_data()
{
    QTest::addColumn<QStringList>("failing");
    QTest::addColumn<QString>("guesser");
    QTest::addColumn<QString>("owner");
    // Guesses at cy's password from one address; then at twenty accounts from another.
    QTest::newRow("one account from one address")
        << QStringList(3, QStringLiteral("cy@example.test")) << "127.0.0.2" << "127.0.0.3";
    QStringList many;
    for (int i = 0; i < 20; ++i)
        many.append(QStringLiteral("nobody%1@example.test").arg(i));
    many.append(QStringLiteral("dee@example.test"));
    QTest::newRow("many accounts from one address") << many << "127.0.0.4" << "127.0.0.5";
}

void TestServiceGuards::failures_slow_only_their_address()
{
    QFETCH(QStringList, failing);
    QFETCH(QString, guesser);
    QFETCH(QString, owner);
    for (const QString &account : failing)
    {
        RawConnection guess(server->port, post_request("/api/client_login", login_body(account, QStringLiteral("x"))),
                            guesser);
        QVERIFY(QTest::qWaitFor([&guess] { return guess.answered(); }, 60'000));
        QCOMPARE(guess.replies().first().first, 200);
    }
    // The last account guessed at signs in with its right password: from the guesser's
    // address it waits out the back-off; from its owner's address it is answered at once,
    // although asked later.
    const QString account = failing.last();
    const QByteArray right = login_body(account, QStringLiteral("pw-") + account.section(QLatin1Char('@'), 0, 0));
    RawConnection slowed(server->port, post_request("/api/client_login", right), guesser);
    QTest::qWait(50);
    RawConnection free(server->port, post_request("/api/client_login", right), owner);
    QVERIFY(QTest::qWaitFor([&free] { return free.answered(); }, 60'000));
    QVERIFY2(!slowed.answered(), "the attempt from the guessing address was not held back");
    QCOMPARE(member(free.replies().first().second, QStringLiteral("category")), QStringLiteral("success"));
    QVERIFY(QTest::qWaitFor([&slowed] { return slowed.answered(); }, 60'000));
    QCOMPARE(member(slowed.replies().first().second, QStringLiteral("category")), QStringLiteral("success"));
}

void TestServiceGuards::password_checks_queue_before_refusing()
{
    // Fifty logins at once all wait their turn and are answered; well beyond what the pool and
    // its queue hold, the rest are told the service is busy, with the same reply as ever.
    const QByteArray request = post_request("/api/client_login", login_body(QStringLiteral("bob@example.test"),
                                                                            QStringLiteral("pw-bob")));
    for (const int at_once : {50, 90})
    {
        std::vector<std::unique_ptr<RawConnection>> calls;
        for (int i = 0; i < at_once; ++i)
            calls.push_back(std::make_unique<RawConnection>(server->port, request));
        QVERIFY(QTest::qWaitFor(
            [&calls] { return std::all_of(calls.cbegin(), calls.cend(), [](const auto &c) { return c->answered(); }); },
            120'000));
        int signed_in = 0;
        int busy = 0;
        for (const auto &call : calls)
        {
            const auto [code, body] = call->replies().first();
            if (code == 200 && member(body, QStringLiteral("category")) == QStringLiteral("success"))
                ++signed_in;
            else if (code == 503 && member(body, QStringLiteral("message")) ==
                                        QStringLiteral("too many logins at once, try again"))
                ++busy;
        }
        QCOMPARE(signed_in + busy, at_once);
        QVERIFY2(signed_in >= 50, qPrintable(QStringLiteral("%1 of %2 signed in").arg(signed_in).arg(at_once)));
        if (at_once == 50)
            QCOMPARE(busy, 0);
        else
            QVERIFY(busy > 0);
    }
}

QTEST_GUILESS_MAIN(TestServiceGuards)
#include "test_service_guards.moc"
