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
// Compact form puts the whole object on one line with no padding, so a body's size follows from
// its fields alone.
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
    // This socket blocks in its waitFor calls and needs no event loop, unlike RawConnection below.
    // That suits cases that want just one status code and nothing else going on meanwhile.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    if (!socket.waitForConnected(10'000))
        return 0;
    socket.write(bytes);
    socket.waitForBytesWritten(10'000);
    QByteArray answer;
    // The status line is all that is wanted, so reading stops at the first line end.
    // waitForReadyRead also gives up when the peer closes or 30 seconds pass without new bytes, so
    // a silent service cannot hang the test.
    while (!answer.contains("\r\n") && socket.waitForReadyRead(30'000))
        answer += socket.readAll();
    answer += socket.readAll();
    // "HTTP/1.1 413 Reason" splits into three parts and index 1 gives 413. An empty answer splits
    // into a single part, which the size check turns into 0.
    const QList<QByteArray> line = answer.left(answer.indexOf("\r\n")).split(' ');
    return line.size() >= 2 ? line.at(1).toInt() : 0;
}

// The replies found in the bytes of one connection, in the order they came: status and body.
QList<std::pair<int, QByteArray>> replies_in(const QByteArray &bytes)
{
    QList<std::pair<int, QByteArray>> replies;
    // Offset at which the next reply's head begins. It moves forward by whole replies, so bytes of
    // an unfinished one stay uncounted until a later call sees them complete.
    qsizetype at = 0;
    while (true)
    {
        const qsizetype end = bytes.indexOf("\r\n\r\n", at);
        if (end < 0)
            break;
        // Splitting at the line feed leaves a carriage return at the end of the header lines;
        // trimmed() drops it before the length is turned into a number.
        const QList<QByteArray> lines = bytes.mid(at, end - at).split('\n');
        // A reply that names no length counts as having no body, and the next head is then looked
        // for right behind its blank line.
        qsizetype length = 0;
        for (const QByteArray &line : lines)
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        // The 4 is the blank line's own "\r\n\r\n". With a head ending at 80 and a length of 20,
        // the reply counts once 104 bytes are there; with 103 the loop stops, so callers never see
        // a body cut short.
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
    // Sets everything up and returns at once: connecting, writing and reading happen later, while
    // the event loop runs. The handlers capture this, so the object must stay at its address for
    // as long as it lives.
    RawConnection(quint16 port, const QByteArray &bytes, const QString &from = QStringLiteral("127.0.0.1"))
    {
        // Binding has to come before connecting, since it fixes the source address that the
        // service sees. Port 0 lets the system pick a free one.
        socket.bind(QHostAddress(from), 0);
        // The bytes are captured by value because they are written after the constructor has
        // returned, when the caller's own array may be gone.
        QObject::connect(&socket, &QTcpSocket::connected, &socket, [this, bytes] { socket.write(bytes); });
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] { answer += socket.readAll(); });
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    }
    // Parses the gathered bytes anew on each call, so it can be asked at any moment and reflects
    // what has arrived so far.
    QList<std::pair<int, QByteArray>> replies() const { return replies_in(answer); }
    // Counts complete replies only, so once this is true the body of reply number count can be
    // read in full.
    bool answered(qsizetype count = 1) const { return replies().size() >= count; }
    // The constructor has already begun to connect, so this state means that the connection ended,
    // or that it could not be made at all.
    bool closed() const { return socket.state() == QAbstractSocket::UnconnectedState; }

    QTcpSocket socket;
    QByteArray answer;
};

// The length is taken from the body itself, so requests built here can be joined back to back on
// one connection and still be told apart. No Connection header is sent, which in HTTP/1.1 leaves
// the connection open after the reply.
QByteArray post_request(const QByteArray &path, const QByteArray &body)
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Gives an empty text when the reply is no JSON object, lacks the member or holds something other
// than a text there. A comparison with an expected text then fails instead of crashing.
QString member(const QByteArray &reply, const QString &name)
{
    return QJsonDocument::fromJson(reply).object().value(name).toString();
}

// The resident memory of a process, in KiB (0 when it cannot be read).
qint64 resident_kib(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // For a line such as "VmRSS:   20480 kB", cutting the six characters of the label and trimming
    // leaves "20480 kB", whose first part is the number.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

// Gives the permission bits alone, without the file type. A file that cannot be examined reads as
// 0777, so a check for private permissions fails for a missing file too.
unsigned mode_of(const QString &path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777) : 0777u;
}
} // namespace

// The cases share one running service, and Qt Test runs the slots in the order they are declared,
// so accounts, records and failed logins carry over from one case to the next. Cases that fail
// logins on purpose therefore use accounts or loopback addresses picked for them. When adding a
// case, check which account and address it spends failures on, and whether it stores records for
// ann before sessions_guard_every_call counts them.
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
    void oversized_body_is_refused_unread_data();
    void oversized_body_is_refused_unread();
    void pipelined_replies_keep_their_order_data();
    void pipelined_replies_keep_their_order();
    void idle_connections_close_data();
    void idle_connections_close();
    void idle_time_spares_connections_in_use();
    void malformed_fields_get_400_data();
    void malformed_fields_get_400();

  private:
    // Shorthand for cases that care about the status code alone; the reply's body is dropped. An
    // empty token stands for a call without a session.
    int status(const QByteArray &method, const QString &path, const QByteArray &body = {},
               const QByteArray &token = {})
    {
        return server->call(method, path, body, token).first;
    }

    // Holds the databases of both services. Members are destroyed in reverse order, so being
    // declared first keeps the directory in place until both service objects are gone.
    QTemporaryDir home;
    std::unique_ptr<DevServerProcess> server;
    std::unique_ptr<DevServerProcess> quick_idle; // closes idle connections after one second
};

void TestServiceGuards::initTestCase()
{
    // Skipping in initTestCase skips the other cases as well, so none of them has to check whether
    // server was created.
    if (!DevServerProcess::available())
        QSKIP("sheetfold-dev-server is not built");
    QVERIFY(home.isValid());
    ::umask(022); // the service makes its database private whatever the umask
    server = std::make_unique<DevServerProcess>(home.filePath(QStringLiteral("service.sqlite")));
    // The order matters: the cases below name ann as user 1 and bob as user 2 in their request
    // bodies, so a new account belongs after these.
    QVERIFY(server->add_user(QStringLiteral("ann@example.test"), QStringLiteral("pw-ann")));
    QVERIFY(server->add_user(QStringLiteral("bob@example.test"), QStringLiteral("pw-bob")));
    QVERIFY(server->add_user(QStringLiteral("eve@example.test"), QStringLiteral("pw-eve")));
    QVERIFY(server->add_user(QStringLiteral("cy@example.test"), QStringLiteral("pw-cy")));
    QVERIFY(server->add_user(QStringLiteral("dee@example.test"), QStringLiteral("pw-dee")));
    QVERIFY(server->start());
    // Under the umask set above, a file created with the usual 0666 would end up as 0644, readable
    // by others. Seeing 0600 shows that the service narrows the mode itself.
    QCOMPARE(mode_of(server->db), 0600u);
    // A second service with a database of its own, so that its short idle time cannot cut off
    // connections in the other cases, and the failed logins on fay's account stay apart from them.
    quick_idle = std::make_unique<DevServerProcess>(home.filePath(QStringLiteral("idle.sqlite")));
    QVERIFY(quick_idle->add_user(QStringLiteral("fay@example.test"), QStringLiteral("pw-fay")));
    // The arguments are set before start(), as the process can take a command line only when it is
    // launched.
    quick_idle->extra_args = QStringList{QStringLiteral("--idle-timeout"), QStringLiteral("1")};
    QVERIFY(quick_idle->start());
}

void TestServiceGuards::sessions_guard_every_call()
{
    const QByteArray ann = server->login(QStringLiteral("ann@example.test"), QStringLiteral("pw-ann"));
    const QByteArray bob = server->login(QStringLiteral("bob@example.test"), QStringLiteral("pw-bob"));
    QVERIFY(!ann.isEmpty() && !bob.isEmpty() && ann != bob);
    // Builds a statistics body that claims to come from the given user. The claim is independent
    // of the token sent along, which is what lets the calls below mix one user's id with another's
    // session.
    const auto stats_of = [](int user) {
        return json({{QStringLiteral("user_id"), user}, {QStringLiteral("stats"), QJsonObject{{QStringLiteral("m"), user}}}});
    };
    const QByteArray mapping_of_ann =
        json({{QStringLiteral("user_id"), 1}, {QStringLiteral("prompt"), QJsonArray{QJsonArray{QStringLiteral("a")}}}});

    // Each call needs a live session of the very user it names.
    QCOMPARE(status("POST", QStringLiteral("/api/stats"), stats_of(1)), 401);
    // Bob's token is live but the body names user 1, so this fails on the mismatch and not for
    // lack of a session.
    QCOMPARE(status("POST", QStringLiteral("/api/stats"), stats_of(1), bob), 401);
    QCOMPARE(status("POST", QStringLiteral("/api/stats"), stats_of(1), ann), 200);
    // Stores a record for bob as well. Without it, the single record found on ann's page further
    // down would not show that other users' records are left out.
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
    // Two uploads were accepted by now, one of ann's and one of bob's. A size of 1 shows both that
    // bob's is filtered out and that the refused uploads in ann's name were not stored.
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].toObject().value(QStringLiteral("user_id")).toInt(), 1);

    // Log-out ends ann's session and nothing else.
    QCOMPARE(status("POST", QStringLiteral("/api/logout"), {}, ann), 200);
    // The same token again: a session that has ended is refused even for logging out, so a
    // repeated log-out gets 401 and not a second 200.
    QCOMPARE(status("POST", QStringLiteral("/api/logout"), {}, ann), 401);
    QCOMPARE(status("GET", QStringLiteral("/dev/stats"), {}, ann), 401);
    QCOMPARE(status("POST", QStringLiteral("/api/auto_login"), json({{QStringLiteral("user_id"), 1}}), ann), 401);
    QCOMPARE(status("GET", QStringLiteral("/dev/stats"), {}, bob), 200);

    // The tokens are kept hashed, and never printed.
    QFile db(server->db);
    QVERIFY(db.open(QIODevice::ReadOnly));
    // The file is searched as raw bytes, so a token would be found in whatever table or column it
    // had been written to.
    const QByteArray stored = db.readAll();
    QVERIFY(!stored.contains(ann) && !stored.contains(bob));
    // Runs the event loop for a moment so that output still on its way from the process arrives
    // before it is read.
    QTest::qWait(100);
    const QByteArray printed = server->process.readAllStandardOutput() + server->process.readAllStandardError();
    // This line must be found first: it proves that the output was really captured. Without it, an
    // empty capture would pass the check for tokens below.
    QVERIFY(printed.contains("log-out: user 1"));
    QVERIFY(!printed.contains(ann) && !printed.contains(bob));
}

void TestServiceGuards::password_change_ends_sessions_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("new_password");
    QTest::newRow("new password") << "pat@example.test" << "pw-pat-2";
    // Sets the very password the account already has. Sessions must end because the password was
    // set, not because its value differs from the old one.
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
    // Both sessions are tried, since ending just the latest or just the first one would leave
    // another machine signed in.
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
    // A row holds a complete request head, how many body bytes really follow it, and the status
    // expected. Keeping the announced and the sent length apart is what lets a row announce 100 MB
    // and send 100 bytes.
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
    // The query must not change which limit applies: 9 MB is over the 8 MB that /api/stats takes,
    // with or without "?x=1".
    QTest::newRow("with a query") << post("/api/stats?x=1", 9 * MB) << qint64(100) << 413;
    // A chunked body announces no length, so there is nothing to hold against a limit before
    // reading; the expected answer is 411, the status for a missing length.
    QTest::newRow("chunked") << QByteArray("POST /mapping HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n")
                             << qint64(0) << 411;
    // The head has no blank line and its one header never ends, so the refusal has to come from
    // the bytes gathered so far and cannot wait for the head to be complete.
    QTest::newRow("huge head") << QByteArray(QByteArray("GET /release HTTP/1.1\r\nX-Pad: ") + QByteArray(70'000, 'p'))
                               << qint64(0) << 431;
    // Heads that are no HTTP/1.x request: answered 400, never dropped without a word.
    QTest::newRow("no request line") << QByteArray("hello\r\n\r\n") << qint64(0) << 400;
    QTest::newRow("header name with a space")
        << QByteArray("GET /release HTTP/1.1\r\nBad Name: x\r\n\r\n") << qint64(0) << 400;
    // Within the limits the request is read and answered by its route.
    QTest::newRow("login, 1 MB") << post("/api/client_login", MB) << MB << 400;
    // More than the login route takes but within the statistics limit, so the limits differ by
    // route. The 401 comes from the missing session, which means the size was accepted.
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
        // Each login names another unknown account, so the test does not rest on a password check
        // being skipped for accounts that do not exist; the messages at the end confirm how they
        // were treated.
        QNetworkRequest request(QUrl(server->base_url() + QStringLiteral("/api/client_login")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        pending.append(logins.post(request, login_body(QStringLiteral("user%1@example.test").arg(i),
                                                       QStringLiteral("guess"))));
    }
    QTest::qWait(50);
    // A network access manager runs a limited number of requests to one host at a time and holds
    // the others back. With a manager of its own the page cannot be stuck behind the logins on the
    // client's side, so a delay would be the service's.
    QNetworkAccessManager pages;
    std::unique_ptr<QNetworkReply> page(
        pages.get(QNetworkRequest(QUrl(server->base_url() + QStringLiteral("/release")))));
    QVERIFY(QTest::qWaitFor([&page] { return page->isFinished(); }, 60'000));
    QCOMPARE(page->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    // Counted right after the page has arrived. One login still open is enough to show that the
    // page did not wait for the whole batch.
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
        // A wrong password is answered with status 200 and a message, not with an error status, so
        // the body has to be looked at too. call() gives its result before the next round starts,
        // so the three failures come one after another.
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
    // Gives eve's request time to reach the service first. Otherwise ann's being answered earlier
    // could simply mean that she asked earlier.
    QTest::qWait(50);
    QNetworkAccessManager second;
    std::unique_ptr<QNetworkReply> ann(
        second.post(eve_request, login_body(QStringLiteral("ann@example.test"), QStringLiteral("pw-ann"))));
    QVERIFY(QTest::qWaitFor([&ann] { return ann->isFinished(); }, 60'000));
    // Checked as soon as ann's reply is in and before eve's is waited for; after the next line the
    // order could no longer be told.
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
    // The account that later signs in must come last, since the test takes failing.last(). Here
    // dee has failed just once among 21 attempts, so a delay has to come from the address and not
    // from that account's own failures.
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
        // Waits for the refusal before the next guess goes out, so the failures are known to the
        // service by the time the right password is tried.
        QVERIFY(QTest::qWaitFor([&guess] { return guess.answered(); }, 60'000));
        QCOMPARE(guess.replies().first().first, 200);
    }
    // The last account guessed at signs in with its right password: from the guesser's
    // address it waits out the back-off; from its owner's address it is answered at once,
    // although asked later.
    const QString account = failing.last();
    const QByteArray right = login_body(account, QStringLiteral("pw-") + account.section(QLatin1Char('@'), 0, 0));
    // Both connections send the very same request; the source address is the one difference
    // between them, so it alone can explain which is answered first.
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
    // Two rounds with the same request: with 50 no login may be refused, with 90 at least 50 must
    // still sign in and some must be told to try again.
    for (const int at_once : {50, 90})
    {
        // Held by pointer because a RawConnection cannot be moved: its handlers point at it, and
        // the vector shifts its elements as it grows.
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
        // Any other answer counts in neither total, so the sum falls short and the check fails: a
        // login may succeed or be told the service is busy, nothing else.
        QCOMPARE(signed_in + busy, at_once);
        QVERIFY2(signed_in >= 50, qPrintable(QStringLiteral("%1 of %2 signed in").arg(signed_in).arg(at_once)));
        if (at_once == 50)
            QCOMPARE(busy, 0);
        else
            QVERIFY(busy > 0);
    }
}

void TestServiceGuards::oversized_body_is_refused_unread_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("replies_before");
    const QByteArray login = post_request("/api/client_login", login_body(QStringLiteral("dee@example.test"),
                                                                          QStringLiteral("pw-dee")));
    QTest::newRow("mapping") << QByteArray() << QByteArray("/mapping") << 0;
    QTest::newRow("statistics") << QByteArray() << QByteArray("/api/stats") << 0;
    // Refused in its turn: after the reply to the password login before it.
    QTest::newRow("after a login") << login << QByteArray("/mapping") << 1;
}

void TestServiceGuards::oversized_body_is_refused_unread()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, path);
    QFETCH(int, replies_before);
    // A body of 150 MB is announced and then sent as fast as the service takes it, until the
    // service closes the connection: the refusal comes while most of it is still unsent, and
    // what follows is dropped, never held (the service's resident memory stays where it was).
    constexpr qint64 ANNOUNCED = 150LL * 1024 * 1024;
    const qint64 resident_before = resident_kib(server->process.processId());
    // The head alone is passed in here; the body is written piece by piece in the loop below, so
    // the test can note how much had gone out when the refusal came.
    RawConnection call(server->port,
                       before + "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                           QByteArray::number(ANNOUNCED) + "\r\n\r\n");
    const QByteArray chunk(256 * 1024, 'x');
    qint64 sent = 0;
    // Stays at -1 until the refusal is seen, so that only its first sighting is recorded.
    qint64 sent_when_refused = -1;
    qint64 resident_most = resident_before;
    QVERIFY(QTest::qWaitFor([&call] { return call.socket.state() == QAbstractSocket::ConnectedState; }, 10'000));
    QElapsedTimer sending;
    sending.start();
    while (!call.closed() && sent < ANNOUNCED && sending.elapsed() < 60'000)
    {
        if (sent_when_refused < 0 && call.answered(replies_before + 1))
            sent_when_refused = sent;
        // Keeps at most about 1 MB waiting in the socket. Without this the loop would queue the
        // full 150 MB in the test's own memory within moments, and sent would say nothing about
        // how much the service had taken.
        if (call.socket.bytesToWrite() < 4 * chunk.size())
        {
            call.socket.write(chunk);
            sent += chunk.size();
        }
        resident_most = std::max(resident_most, resident_kib(server->process.processId()));
        // The event loop runs only inside this wait. Without it nothing would be written, no reply
        // read and no close noticed, and the loop would spin until its time ran out.
        QTest::qWait(1);
    }
    QVERIFY(QTest::qWaitFor([&call] { return call.closed(); }, 30'000));
    const auto replies = call.replies();
    // Exactly one reply beyond those expected before it: the bytes sent after the refusal must not
    // be taken for a further request and answered too.
    QCOMPARE(replies.size(), replies_before + 1);
    if (replies_before > 0)
        QCOMPARE(member(replies.first().second, QStringLiteral("category")), QStringLiteral("success"));
    QCOMPARE(replies.last().first, 413);
    QCOMPARE(member(replies.last().second, QStringLiteral("message")), QStringLiteral("the request body is too large"));
    // The refusal and the close can arrive in the same turn of the loop, which then ends before
    // noting the refusal. The total sent is the upper bound, so the check below can only become
    // stricter.
    if (sent_when_refused < 0)
        sent_when_refused = sent;
    // Alone, the request is refused from its head. Behind a login it waits for the login's reply,
    // which takes as long as a password check (far longer in a sanitizer build): there the flat
    // memory below is what shows the body is not held.
    if (replies_before == 0)
        QVERIFY2(sent_when_refused < ANNOUNCED / 2,
                 qPrintable(QStringLiteral("%1 bytes sent before the refusal").arg(sent_when_refused)));
#if !defined(__SANITIZE_ADDRESS__) // the address checker keeps freed buffers resident (its quarantine)
    // The readings are in KiB, so the allowed growth is 32 MB. Holding the announced 150 MB, or
    // even a quarter of it, would go over that.
    QVERIFY2(resident_most - resident_before < 32 * 1024,
             qPrintable(QStringLiteral("the service grew from %1 KiB to %2 KiB while %3 bytes came")
                            .arg(resident_before)
                            .arg(resident_most)
                            .arg(sent)));
#endif
}

void TestServiceGuards::pipelined_replies_keep_their_order_data()
{
    QTest::addColumn<QByteArrayList>("requests");
    QTest::addColumn<QByteArrayList>("markers"); // a text that each reply holds, in order; empty: 404
    const QByteArray login = post_request("/api/client_login", login_body(QStringLiteral("dee@example.test"),
                                                                          QStringLiteral("pw-dee")));
    const QByteArray wrong = post_request("/api/client_login", login_body(QStringLiteral("dee@example.test"),
                                                                          QStringLiteral("nope")));
    const QByteArray page = "GET /release HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const QByteArray missing = "GET /no/such/page HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    QTest::newRow("login, page") << QByteArrayList{login, page} << QByteArrayList{"session_token", "Release Notes"};
    // The third request asks for a path that does not exist, so its marker is empty. With a fast
    // error between two password checks, a reply sent out of turn would show up as a wrong status
    // or text.
    QTest::newRow("page, login, page, login")
        << QByteArrayList{page, login, missing, wrong}
        << QByteArrayList{"Release Notes", "session_token", QByteArray(), "wrong password"};
    // One list entry holding four requests. The number of replies is therefore taken from the
    // markers and never from the requests.
    QTest::newRow("logins and pages in one write")
        << QByteArrayList{login + page + wrong + page}
        << QByteArrayList{"session_token", "Release Notes", "wrong password", "Release Notes"};
}

void TestServiceGuards::pipelined_replies_keep_their_order()
{
    QFETCH(QByteArrayList, requests);
    QFETCH(QByteArrayList, markers);
    // All requests go out at once on one connection; a password check takes far longer than
    // a page, yet each reply comes back in the place of its request.
    RawConnection call(server->port, requests.join());
    QVERIFY(QTest::qWaitFor([&] { return call.answered(markers.size()); }, 60'000));
    const auto replies = call.replies();
    QCOMPARE(replies.size(), markers.size());
    for (qsizetype i = 0; i < markers.size(); ++i)
    {
        QCOMPARE(replies[i].first, markers[i].isEmpty() ? 404 : 200);
        // An empty marker is contained in any body, so for the 404 the status above is the real
        // check. The start of the body is printed on failure to show which reply came instead.
        QVERIFY2(replies[i].second.contains(markers[i]), replies[i].second.left(200).constData());
    }
    // None of the requests asked to close, so the connection must still be open after the last
    // reply, the 404 included.
    QVERIFY(!call.closed());
}

void TestServiceGuards::idle_connections_close_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<int>("trickle_ms"); // sends one further byte every so often; 0: none
    QTest::addColumn<int>("replies");
    const QByteArray page = "GET /release HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    QTest::newRow("nothing sent") << QByteArray() << 0 << 0;
    QTest::newRow("after a reply") << page << 0 << 1;
    // The head never gets its blank line. At one byte every 200 ms, an idle time that began anew
    // with each byte would never reach one second and the connection would stay open for good.
    QTest::newRow("a head that trickles in") << QByteArray("GET /release HTTP/1.1\r\n") << 200 << 0;
    // Of the announced 100 bytes one is sent, so the other 99 would take nearly 20 seconds at 200
    // ms each. The connection has to be closed long before the body is whole, and without a reply.
    QTest::newRow("a body that trickles in")
        << QByteArray("POST /api/client_login HTTP/1.1\r\nContent-Length: 100\r\n\r\n{") << 200 << 0;
}

void TestServiceGuards::idle_connections_close()
{
    QFETCH(QByteArray, first);
    QFETCH(int, trickle_ms);
    QFETCH(int, replies);
    // This service closes a connection with no request in work after one second.
    RawConnection call(quick_idle->port, first);
    // Declared after the connection, so it is destroyed first and cannot write to a socket that no
    // longer exists.
    QTimer trickle;
    QObject::connect(&trickle, &QTimer::timeout, &call.socket, [&call] { call.socket.write(" "); });
    if (trickle_ms > 0)
        trickle.start(trickle_ms);
    QVERIFY(QTest::qWaitFor([&call] { return call.closed(); }, 20'000));
    QCOMPARE(call.replies().size(), replies);
}

void TestServiceGuards::idle_time_spares_connections_in_use()
{
    // A connection asked on within the idle time stays open for its next request.
    const QByteArray page = "GET /release HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    RawConnection reused(quick_idle->port, page);
    QVERIFY(QTest::qWaitFor([&reused] { return reused.answered(); }, 20'000));
    // Well inside the one second allowed, but long enough that the idle time must start again
    // after a request: counted from the connection's start, it would soon run out.
    QTest::qWait(400);
    reused.socket.write(page);
    // Also ends when the connection closes, so a wrong close fails at the next line and not after
    // the full 20 seconds.
    QVERIFY(QTest::qWaitFor([&reused] { return reused.answered(2) || reused.closed(); }, 20'000));
    QCOMPARE(reused.replies().size(), 2);

    // A login held back longer than the idle time (its address failed four times) is
    // answered: the time counts only while the service waits for the client.
    const QString address = QStringLiteral("127.0.0.7");
    for (int i = 0; i < 4; ++i)
    {
        RawConnection guess(quick_idle->port,
                            post_request("/api/client_login",
                                         login_body(QStringLiteral("fay@example.test"), QStringLiteral("x"))),
                            address);
        QVERIFY(QTest::qWaitFor([&guess] { return guess.answered(); }, 60'000));
    }
    QElapsedTimer waited;
    waited.start();
    RawConnection slow(quick_idle->port,
                       post_request("/api/client_login",
                                    login_body(QStringLiteral("fay@example.test"), QStringLiteral("pw-fay"))),
                       address);
    QVERIFY(QTest::qWaitFor([&slow] { return slow.answered() || slow.closed(); }, 60'000));
    // Proves the case tests what it means to: with the idle time at 1000 ms, a login answered
    // within 1500 ms might have escaped the limit by being quick.
    QVERIFY2(waited.elapsed() > 1500, "the login was not held back longer than the idle time");
    // value(0) gives an empty reply when there is none, so a connection closed without an answer
    // fails this comparison instead of reading past the end of the list.
    QCOMPARE(member(slow.replies().value(0).second, QStringLiteral("category")), QStringLiteral("success"));
    // Once the reply is out the service waits for the client again, so the idle time applies once
    // more and the connection closes by itself.
    QVERIFY(QTest::qWaitFor([&slow] { return slow.closed(); }, 20'000));
}

void TestServiceGuards::malformed_fields_get_400_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    const QString login = QStringLiteral("/api/client_login");
    const QString automatic = QStringLiteral("/api/auto_login");
    const QString stats = QStringLiteral("/api/stats");
    const QString mapping = QStringLiteral("/mapping");
    const QString reg = QStringLiteral("/api/register_user");
    const QString object = QStringLiteral("the body must be a JSON object");
    const QString user_id = QStringLiteral("user_id must be a whole number from 1");
    // The quotes are part of the value, which makes it a complete JSON text that can be put
    // straight into a body. At about 100 KB it stays far below the 1 MB limit on login bodies, so
    // the refusal comes from the field's own length.
    const QByteArray long_text = '"' + QByteArray(100'000, 'a') + '"';
    QTest::newRow("login, no JSON") << login << QByteArray("{\"email\": ") << object;
    QTest::newRow("login, an array") << login << QByteArray("[]") << object;
    QTest::newRow("login, no e-mail") << login << QByteArray("{\"password\": \"x\"}") << "email is missing";
    QTest::newRow("login, e-mail a number") << login << QByteArray("{\"email\": 5, \"password\": \"x\"}")
                                            << "email must be a text";
    QTest::newRow("login, password null") << login << QByteArray("{\"email\": \"a@b\", \"password\": null}")
                                          << "password must be a text";
    QTest::newRow("login, e-mail of 100,000 characters")
        << login << "{\"email\": " + long_text + ", \"password\": \"x\"}" << "email is too long";
    QTest::newRow("login, password of 100,000 characters")
        << login << "{\"email\": \"ann@example.test\", \"password\": " + long_text + "}" << "password is too long";
    QTest::newRow("auto login, id as text") << automatic << QByteArray("{\"user_id\": \"1\"}") << user_id;
    QTest::newRow("auto login, fractional id") << automatic << QByteArray("{\"user_id\": 1.5}") << user_id;
    QTest::newRow("auto login, negative id") << automatic << QByteArray("{\"user_id\": -3}") << user_id;
    // A valid JSON number, and a whole one, but beyond the range of any integer type, so it has to
    // be refused before it is converted to an id.
    QTest::newRow("auto login, huge id") << automatic << QByteArray("{\"user_id\": 1e300}") << user_id;
    QTest::newRow("statistics, a number") << stats << QByteArray("42") << object;
    QTest::newRow("statistics, id as text") << stats << QByteArray("{\"user_id\": \"1\", \"stats\": {}}") << user_id;
    // A missing id gets the same message as a malformed one, whereas a missing e-mail in the login
    // rows has a message of its own.
    QTest::newRow("statistics, no id") << stats << QByteArray("{\"stats\": {}}") << user_id;
    QTest::newRow("statistics, id an object") << stats << QByteArray("{\"user_id\": {}, \"stats\": {}}") << user_id;
    // The record is the text "{}" and not an object: it looks right when printed, yet its type is
    // wrong.
    QTest::newRow("statistics, record as text") << stats << QByteArray("{\"user_id\": 1, \"stats\": \"{}\"}")
                                                << "stats must be a JSON object";
    QTest::newRow("mapping, null") << mapping << QByteArray("null") << object;
    QTest::newRow("mapping, id null") << mapping << QByteArray("{\"user_id\": null, \"prompt\": []}") << user_id;
    // The outer and inner lists are as they should be and just the innermost value has the wrong
    // type, so the check has to go down to the single names.
    QTest::newRow("mapping, names as numbers") << mapping << QByteArray("{\"user_id\": 1, \"prompt\": [[1]]}")
                                               << "the prompt must be lists of column names";
    QTest::newRow("mapping, prompt as text") << mapping << QByteArray("{\"user_id\": 1, \"prompt\": \"a\"}")
                                             << "the prompt must be lists of column names";
    QTest::newRow("registration, a text") << reg << QByteArray("\"x\"") << object;
    QTest::newRow("registration, type a number") << reg << QByteArray("{\"login_type\": 5, \"user_info\": {}}")
                                                 << "login_type must be one of wechat, linkedin, google, facebook, apple";
    QTest::newRow("registration, info a list")
        << reg << QByteArray("{\"login_type\": \"google\", \"user_info\": []}")
        << "user_info must be an object with the provider's fields";
}

void TestServiceGuards::malformed_fields_get_400()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    // The calls that need a session carry a live one of ann (user 1).
    const QByteArray ann = server->login(QStringLiteral("ann@example.test"), QStringLiteral("pw-ann"));
    QVERIFY(!ann.isEmpty());
    // The token goes along on every path, the login included. With a live session, a 401 cannot
    // stand in for the 400 that the malformed field should get.
    const auto [code, reply] = server->call("POST", path, body, ann);
    QCOMPARE(code, 400);
    QCOMPARE(member(reply, QStringLiteral("category")), QStringLiteral("failure"));
    // The exact text is compared, so a body refused for some other reason than the one the row is
    // about does not pass.
    QCOMPARE(member(reply, QStringLiteral("message")), message);
    QCOMPARE(status("GET", QStringLiteral("/release")), 200);
}

// Runs the cases under a core application without a display, which still provides the event loop
// that the sockets and timers here need.
QTEST_GUILESS_MAIN(TestServiceGuards)
#include "test_service_guards.moc"
