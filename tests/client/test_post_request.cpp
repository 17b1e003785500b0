/*
 * Checks the request that asks the service for column name suggestions, from the JSON body to the
 * pairs read from the reply. run_request builds a PostRequestRunnable, runs it on a pool of its
 * own and turns its signal into an Outcome, while this thread keeps its event loop going. Here a
 * refusal by the service counts as a failed request whose error carries the service's message. The
 * suggestion test starts the development service and logs in; the failure test after it uses the
 * same server and token. The remaining tests need only canned replies.
 */
#include "helpers/dev_server_process.h"

#include "client/post_request.h"
#include "client/service_client.h"
#include "client/session.h"
#include "core/json/json_writer.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <memory>

using namespace sheetfold;
using namespace Qt::Literals::StringLiterals;
using sheetfold::testing::CannedHttpServer;
using sheetfold::testing::DevServerProcess;

namespace
{
struct Outcome
{
    // Both flags stay false when no signal arrives, so a test that verifies either of them fails
    // in that case.
    bool finished = false;
    bool failed = false;
    QVariantMap reply;
    ErrorInfo error;
};

// Runs one request on a pool of its own while this thread keeps serving, and waits for its signal.
Outcome run_request(const QString &base, const JsonObject &body, int timeout_ms = MAPPING_TIMEOUT_MS,
                    const QByteArray &token = {})
{
    Outcome out;
    // The receiver outlives the worker: a signal still queued when the worker's own signal
    // object is deleted (qWaitFor deletes deferred objects out of turn) still arrives.
    QObject receiver;
    auto *worker = new PostRequestRunnable(service_url(base, u"/mapping"_s), body, bearer_header(token), timeout_ms);
    // Connected before the start, so that a worker which ends at once is still heard.
    QObject::connect(worker->signals, &SignalsManager::post_request_finished, &receiver,
                     [&out](const QVariantMap &reply) {
                         out.finished = true;
                         out.reply = reply;
                     });
    QObject::connect(worker->signals, &SignalsManager::post_request_failed, &receiver,
                     [&out](const ErrorInfo &error) {
                         out.failed = true;
                         out.error = error;
                     });
    QThreadPool pool;
    pool.start(worker);
    // The time limit keeps a worker that reports nothing from blocking the test forever; the text
    // set here then explains the failed check.
    if (!QTest::qWaitFor([&out] { return out.finished || out.failed; }, 60'000))
        out.error.message = u"no signal"_s;
    pool.waitForDone();
    // Delivers what was queued to this thread while waitForDone blocked it, as long as out and the
    // receiver still exist.
    QCoreApplication::processEvents();
    return out;
}

JsonObject body_of(qint64 user_id, const QList<QStringList> &prompt)
{
    return mapping_body(user_id, prompt);
}
} // namespace

class TestPostRequest : public QObject
{
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase();
    void body_member_order();
    void suggestions_from_the_development_service();
    void service_failure_reply();
    void odd_replies_data();
    void odd_replies();
    void answer_keeps_reply_order();
    void silent_service_times_out();

  private:
    QTemporaryDir home;
    // Server and token are set by the suggestion test and not by initTestCase, so
    // service_failure_reply depends on running after it. Qt Test keeps the order of the
    // declarations.
    std::unique_ptr<DevServerProcess> server;
    QByteArray token;
};

void TestPostRequest::initTestCase()
{
    QVERIFY(home.isValid());
    qputenv("HOME", home.path().toUtf8());
    const QString ini = home.filePath(u"deploy.ini"_s);
    QFile f(ini);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The default domain points to loopback; the tests here pass the address of their own server.
    f.write("[General]\nAPP_DOMAIN=http://127.0.0.1:9\n");
    f.close();
    qputenv("SHEETFOLD_SETTINGS", ini.toUtf8());
}

void TestPostRequest::body_member_order()
{
    // user_id has to come before prompt. The rows may differ in length, and neither the empty cell
    // nor the row with one cell may be dropped or flattened.
    QCOMPARE(write_json(body_of(7, {{u"a"_s, u""_s}, {u"b"_s}}), JsonFormat::compact()),
             QByteArray(R"({"user_id":7,"prompt":[["a",""],["b"]]})"));
}

void TestPostRequest::suggestions_from_the_development_service()
{
    if (!DevServerProcess::available())
        QSKIP("sheetfold-dev-server is not built");
    server = std::make_unique<DevServerProcess>(home.filePath(u"service.sqlite"_s));
    QVERIFY(server->add_user(u"ann@example.test"_s, u"secret"_s));
    QVERIFY(server->start());
    token = server->login(u"ann@example.test"_s, u"secret"_s);
    QVERIFY(!token.isEmpty());

    const Outcome out =
        run_request(server->base_url(),
                    body_of(1, {{u"Amount"_s, u"Order No."_s, u"Region|East"_s},
                                {u"amt"_s, u"order_number"_s, u"region|east"_s},
                                {u"Amount"_s, u"OrderNumber"_s, u"Region|East"_s, u""_s}}),
                    MAPPING_TIMEOUT_MS, token);
    QVERIFY2(out.finished, qPrintable(out.error.message));
    QCOMPARE(out.reply.value(u"category"_s).toString(), u"success"_s);
    const auto pairs = answer_pairs(out.reply);
    // A map makes the comparison independent of the order of the pairs, which
    // answer_keeps_reply_order checks on its own.
    QMap<QString, QString> answer;
    for (const auto &[k, v] : pairs)
        answer.insert(k, v);
    QMap<QString, QString> expected{{u"amt"_s, u"Amount"_s},
                                    {u"order_number"_s, u"Order No."_s},
                                    {u"OrderNumber"_s, u"Order No."_s},
                                    {u"region|east"_s, u"Region|East"_s}};
    QCOMPARE(answer, expected);
}

void TestPostRequest::service_failure_reply()
{
    if (!server)
        QSKIP("needs the development service");
    // Without a session, or with the session of another user: refused, as a failed request.
    const Outcome anonymous = run_request(server->base_url(), body_of(1, {{u"a"_s}}));
    QVERIFY(anonymous.failed);
    QCOMPARE(anonymous.error.message, u"invalid session"_s);
    // The token is the valid one of user 1 while the body names user 999, and the service gives
    // the same answer as without a session.
    const Outcome other = run_request(server->base_url(), body_of(999, {{u"a"_s}}), MAPPING_TIMEOUT_MS, token);
    QVERIFY(other.failed);
    QCOMPARE(other.error.message, u"invalid session"_s);
}

void TestPostRequest::odd_replies_data()
{
    QTest::addColumn<QByteArray>("response");
    // Only a part of the message is compared, so the wording around it may change.
    QTest::addColumn<QString>("error_part");
    const auto json = [](int status, const QByteArray &body) {
        return CannedHttpServer::http(status, "X", "application/json", body);
    };
    // The service's own message must reach the caller even when the status is 500.
    QTest::newRow("failure with status 500")
        << json(500, R"({"category":"failure","message":"quota used up"})") << u"quota used up"_s;
    // The category says success, but without an answer member there is nothing to use, so the
    // request counts as failed. The next row has plain text where the object should be.
    QTest::newRow("success without answer")
        << json(200, R"({"category":"success","message":{"text":"hi"}})") << u"no answer"_s;
    QTest::newRow("success with a text message")
        << json(200, R"({"category":"success","message":"done"})") << u"no answer"_s;
    // The suggestion for a is fine, yet the one number among the values fails the whole reply, and
    // the error names the key b.
    QTest::newRow("a suggestion that is no text")
        << json(200, R"({"category":"success","message":{"answer":{"a":"A","b":2}}})") << u"\"b\" is not text"_s;
    QTest::newRow("not JSON") << CannedHttpServer::http(502, "Bad Gateway", "text/html", "<html>down</html>")
                              << u"not JSON"_s;
}

void TestPostRequest::odd_replies()
{
    QFETCH(QByteArray, response);
    QFETCH(QString, error_part);
    CannedHttpServer canned(response);
    const Outcome out = run_request(canned.base_url(), body_of(1, {{u"a"_s}}));
    QVERIFY(out.failed);
    QVERIFY2(out.error.message.contains(error_part), qPrintable(out.error.message));
}

void TestPostRequest::answer_keeps_reply_order()
{
    // The keys are neither sorted nor distinct without regard to case, and " B " has blanks at
    // both ends. A QVariantMap would sort them as Amount, a, amount, b, so answer_pairs cannot
    // take the order from plain map keys.
    CannedHttpServer canned(CannedHttpServer::http(
        200, "OK", "application/json",
        R"({"category":"success","message":{"answer":{"b":" B ","Amount":"Total","amount":"Sum","a":"A"}}})"));
    const Outcome out = run_request(canned.base_url(), body_of(1, {{u"a"_s}}));
    QVERIFY(out.finished);
    const QList<QPair<QString, QString>> expected{
        {u"b"_s, u" B "_s}, {u"Amount"_s, u"Total"_s}, {u"amount"_s, u"Sum"_s}, {u"a"_s, u"A"_s}};
    QCOMPARE(answer_pairs(out.reply), expected);
}

void TestPostRequest::silent_service_times_out()
{
    CannedHttpServer silent(QByteArray{});
    // The short limit of 300 ms replaces the default MAPPING_TIMEOUT_MS and ends the wait for a
    // server that sends nothing.
    const Outcome out = run_request(silent.base_url(), body_of(1, {{u"a"_s}}), 300);
    QVERIFY(out.failed);
    // One request arrived, so the worker did connect, and it did not try again after the timeout.
    QCOMPARE(silent.requests, 1);
    QVERIFY(!out.error.message.isEmpty());
}

QTEST_GUILESS_MAIN(TestPostRequest)
#include "test_post_request.moc"
