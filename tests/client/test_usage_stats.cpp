/*
 * Tests how usage statistics are turned into JSON, queued as files in a folder per user, and sent
 * to the service. The first tests call the text and record functions directly; the later ones run
 * WorkerStats on a thread pool against an address where nothing listens, a server with one canned
 * reply, or the development service. initTestCase() must come first: it sets the environment
 * before the configuration is read and fills the tokens that stats_worker() and stored() look up.
 * The development service keeps its records for the whole run, so tests for user 1 compare with a
 * count taken beforehand.
 */
#include "helpers/dev_server_process.h"

#include "client/app_settings.h"
#include "client/config.h"
#include "client/service_client.h"
#include "client/session.h"
#include "client/usage_stats.h"
#include "client/worker_stats.h"
#include "core/json/json_reader.h"
#include "core/json/json_writer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace sheetfold;
using sheetfold::testing::CannedHttpServer;
using sheetfold::testing::DevServerProcess;

namespace
{
// The number of errors from all workers of a run together, and the last of them.
struct RunOutcome
{
    int errors = 0;
    ErrorInfo error;
};

// Runs the workers side by side on a pool of their own while this thread's event loop
// keeps serving, and counts the errors they report.
RunOutcome run_workers(const QList<WorkerStats *> &workers)
{
    RunOutcome out;
    // Destruction runs backwards: the pool waits for its workers, then the receiver drops its
    // connections, and only then does the outcome go, which the lambdas write to by reference.
    QObject receiver;
    for (WorkerStats *worker : workers)
        QObject::connect(worker->signals, &SignalsManager::general_error_signal, &receiver,
                         [&out](const ErrorInfo &error) {
                             ++out.errors;
                             out.error = error;
                         });
    // A pool of its own lets waitForDone(0) ask about these workers alone. That call returns at
    // once, so qWaitFor can keep turning the event loop between the checks.
    QThreadPool pool;
    // There is a thread for each worker, so none has to wait for another to finish: three workers
    // get three threads, a single one gets two.
    pool.setMaxThreadCount(std::max<int>(2, static_cast<int>(workers.size())));
    for (WorkerStats *worker : workers)
        pool.start(worker);
    (void)QTest::qWaitFor([&pool] { return pool.waitForDone(0); }, 120'000);
    QTest::qWait(20); // let the queued signals arrive
    return out;
}

RunOutcome run_worker(WorkerStats *worker)
{
    return run_workers({worker});
}

// The session tokens of the service's users, by id; canned services take any token.
QHash<QString, QByteArray> tokens;

// A statistics run that sends with its user's session token.
WorkerStats *stats_worker(const QVariantMap &user, const JsonObject &stats, const QString &base = {},
                          const QString &app_folder = {}, int timeout_ms = STATS_TIMEOUT_MS)
{
    // With base and app_folder left empty, the run uses the configured service address and
    // application folder, as network_down_then_up() relies on.
    auto *worker = new WorkerStats(user, stats, base, app_folder, timeout_ms);
    // The token is handed over directly, so these runs don't depend on the process-wide session;
    // session_of_the_user() creates its workers without this step to test that session.
    worker->set_session_token(
        tokens.value(user.value(QStringLiteral("id")).toString(), QByteArrayLiteral("canned-service-token")));
    return worker;
}

QVariantMap user_record(qint64 id)
{
    return QVariantMap{{QStringLiteral("id"), id}, {QStringLiteral("email"), QStringLiteral("x@example.test")}};
}

// A minimal record whose marker lets a test recognise it again in a file or at the service.
JsonObject marker_record(const QString &marker)
{
    JsonObject record;
    record.insert(QStringLiteral("marker"), marker);
    return record;
}

// Creates the parent folders first, so a test can fill a queue that no worker has made yet. A
// failed check marks the test as failed but returns only from this helper, not from the caller.
void write_file(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// An unreadable file gives the same empty result as an empty one.
QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList texts(std::initializer_list<const char *> items)
{
    QStringList out;
    for (const char *item : items)
        out.append(QString::fromUtf8(item));
    return out;
}

// Hidden files are listed too, so a leftover with a leading dot would show in the counts. A folder
// that doesn't exist gives an empty list.
QStringList folder_names(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    return names;
}

// The first row sets the column count, so there must be at least one row, and a label for each of
// them.
DataTable names_table(const QStringList &labels, std::initializer_list<std::initializer_list<const char *>> rows)
{
    DataTable t(0, static_cast<qsizetype>(rows.begin()->size()));
    qsizetype r = 0;
    for (const auto &row : rows)
    {
        std::vector<CellValue> cells;
        for (const char *name : row)
            cells.push_back(CellValue::text(QString::fromUtf8(name)));
        t.append_row(std::move(cells), labels[r++]);
    }
    return t;
}
} // namespace

class TestUsageStats : public QObject
{
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase();
    void time_text_data();
    void time_text();
    void json_texts();
    void mapping_stat();
    void record_members();
    void ordered_reading_data();
    void ordered_reading();
    void time_based_names();
    void network_down_then_up();
    void queue_folder_rules();
    void replies_data();
    void replies();
    void session_of_the_user();
    void time_out_keeps_the_file();
    void runs_that_cannot_start_data();
    void runs_that_cannot_start();
    void overlapping_runs_send_each_file_once();
    void service_rejects_what_it_cannot_read();

  private:
    // The records the development service stored for a user, as sent.
    QList<QJsonObject> stored(qint64 user_id);

    // Declared before the server and therefore destroyed after it: the service's database file
    // lies in this folder and must outlast the process that uses it.
    QTemporaryDir home;
    std::unique_ptr<DevServerProcess> server;
};

void TestUsageStats::initTestCase()
{
    // The configuration is made once per process: point it at a private home, and at a
    // service address where nothing answers.
    QVERIFY(home.isValid());
    // This has to happen before the first use of CONF() in the process; later changes of HOME
    // would no longer reach it.
    qputenv("HOME", home.path().toUtf8());
    const QString ini = home.filePath(QStringLiteral("deploy.ini"));
    // Nothing listens on this port, so runs that use the configured address fail to connect.
    write_file(ini, "[General]\nAPP_DOMAIN=http://127.0.0.1:" + QByteArray::number(testing::unused_port()) + "\n");
    qputenv("SHEETFOLD_SETTINGS", ini.toUtf8());
    QCOMPARE(CONF().APP_FOLDER, QDir(home.path()).filePath(QStringLiteral(".sheetfold")));

    if (!DevServerProcess::available())
        return; // the queue tests against the service skip themselves
    // If the program isn't built, the pointer stays null, and that is what the service tests check
    // before they skip.
    server = std::make_unique<DevServerProcess>(home.filePath(QStringLiteral("service.sqlite")));
    QVERIFY(server->add_user(QStringLiteral("one@example.test"), QStringLiteral("pw")));
    QVERIFY(server->add_user(QStringLiteral("two@example.test"), QStringLiteral("pw")));
    QVERIFY(server->add_user(QStringLiteral("three@example.test"), QStringLiteral("pw")));
    QVERIFY(server->start());
    for (const char *user : {"one", "two", "three"})
    {
        const QByteArray token = server->login(QString::fromLatin1(user) + QStringLiteral("@example.test"),
                                               QStringLiteral("pw"));
        QVERIFY(!token.isEmpty());
        // The key is the user's id, counted from the table's size before the insert: 1, then 2,
        // then 3. This relies on the service numbering users in the order they were added above.
        tokens.insert(QString::number(tokens.size() + 1), token);
    }
}

// Asks the service with the user's own token, so only users that logged in above can be queried.
QList<QJsonObject> TestUsageStats::stored(qint64 user_id)
{
    QNetworkAccessManager manager;
    const ServiceReply reply =
        get_request(manager, QUrl(server->base_url() + QStringLiteral("/dev/stats?user_id=%1").arg(user_id)), 30'000,
                    bearer_header(tokens.value(QString::number(user_id))));
    QList<QJsonObject> out;
    const QVariantList records = reply_object(reply).value(QStringLiteral("records")).toList();
    for (const QVariant &record : records)
    {
        // raw_json is a text that itself holds JSON, so it needs a second parse. The resulting
        // object has user_id beside the record, which sits under stats.
        const QJsonObject sent =
            QJsonDocument::fromJson(record.toMap().value(QStringLiteral("raw_json")).toString().toUtf8()).object();
        out.append(sent);
    }
    return out;
}

// Fractions are written with six digits, and a time on the whole second has no fraction at all.
void TestUsageStats::time_text_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("text");
    const QDate day(2024, 3, 5);
    QTest::newRow("milliseconds") << QDateTime(day, QTime(14, 7, 9, 123)) << "2024-03-05T14:07:09.123000";
    QTest::newRow("leading zeros") << QDateTime(day, QTime(4, 0, 9, 5)) << "2024-03-05T04:00:09.005000";
    QTest::newRow("whole second") << QDateTime(day, QTime(14, 7, 9)) << "2024-03-05T14:07:09";
    const QDateTime utc(day, QTime(23, 59, 59, 999), Qt::UTC);
    // The expected text is computed through local time, because the result for a UTC time depends
    // on the zone of the machine that runs the test.
    QTest::newRow("given in UTC") << utc
                                  << utc.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
                                         QLatin1String("000");
}

void TestUsageStats::time_text()
{
    QFETCH(QDateTime, time);
    QFETCH(QString, text);
    QCOMPARE(stats_time_text(time), text);
}

// These texts are stored inside the record as strings, so their exact form matters: a space after
// each comma and colon, and no character outside ASCII.
void TestUsageStats::json_texts()
{
    QCOMPARE(stats_json_text(HeadMap{}), QStringLiteral("{}"));
    QCOMPARE(stats_json_text(MappingStat{}), QStringLiteral("{}"));

    // A map of flags, in its own (sorted) order; non-ASCII, quotes, controls and DEL escaped.
    HeadMap head;
    head.insert(QStringLiteral("\u4e2d|\u6587"), false);
    head.insert(QStringLiteral("Sales|Q1"), false);
    // The map sorts its keys by character code, so this one comes second and the first inserted
    // comes last. It holds a quote, a backslash, a tab, a control character and DEL, which need
    // three kinds of escape.
    head.insert(QStringLiteral("a\"b\\c\td\x01\x7f"), true);
    QCOMPARE(stats_json_text(head), QStringLiteral("{\"Sales|Q1\": false, \"a\\\"b\\\\c\\td\\u0001\\u007f\": true, "
                                                   "\"\\u4e2d|\\u6587\": false}"));

    // A mapping in insertion order, characters beyond the BMP as surrogate pairs.
    MappingStat mapping;
    // The character is U+1F600. Less 0x10000 that is 0xF600; its upper ten bits, 0x3D, give d83d,
    // and its lower ten, 0x200, give de00.
    mapping[QStringLiteral("z")] = QStringLiteral("\U0001F600");
    mapping[QStringLiteral("caf\u00e9")] = QStringLiteral("a");
    QCOMPARE(stats_json_text(mapping), QStringLiteral("{\"z\": \"\\ud83d\\ude00\", \"caf\\u00e9\": \"a\"}"));
    // The text reads back as the same map.
    const QJsonObject back = QJsonDocument::fromJson(stats_json_text(mapping).toUtf8()).object();
    QCOMPARE(back.value(QStringLiteral("z")).toString(), QStringLiteral("\U0001F600"));
}

void TestUsageStats::mapping_stat()
{
    const QStringList labels{QStringLiteral("a.xlsx|S|1"), QStringLiteral("a.xlsx|S|2"), QStringLiteral("b.csv|b|1")};
    const DataTable origin =
        names_table(labels, {{"Region", "Sales", "Cost"}, {"Sales", "Region", ""}, {"Cost", "Sales", "Note"}});
    // Nothing changed: no pairs, the text "{}".
    QCOMPARE(stats_json_text(generate_mapping_stat(origin, origin)), QStringLiteral("{}"));

    // Sales is mapped three times: its pair keeps its first place and takes the last name.
    const DataTable mask =
        names_table(labels, {{"Region", "Revenue", "Costs"}, {"Turnover", "Area", ""}, {"Cost", "Income", "Note"}});
    // Row by row, Sales becomes Revenue and Cost becomes Costs; then Sales becomes Turnover and
    // Region becomes Area; last, Sales becomes Income. Names that stay the same add nothing, so
    // Cost in the third row doesn't undo Costs. Keys keep the order of their first change: Sales,
    // Cost, Region.
    const MappingStat stat = generate_mapping_stat(origin, mask);
    QCOMPARE(stat.keys(), texts({"Sales", "Cost", "Region"}));
    QCOMPARE(stat.value(QStringLiteral("Sales")), QStringLiteral("Income"));
    QCOMPARE(stat.value(QStringLiteral("Cost")), QStringLiteral("Costs"));
    QCOMPARE(stat.value(QStringLiteral("Region")), QStringLiteral("Area"));

    // Rows are matched by their table address, not by position; a row the mask lacks is skipped.
    const DataTable reordered =
        names_table({labels[2], labels[0]}, {{"Cost", "Income", "Note"}, {"Region", "Revenue", "Costs"}});
    // The second origin row has no partner, so Region gets no pair. Pairing by position would have
    // set Region against Cost and given a wrong entry.
    const MappingStat by_label = generate_mapping_stat(origin, reordered);
    QCOMPARE(by_label.keys(), texts({"Sales", "Cost"}));
    QCOMPARE(by_label.value(QStringLiteral("Sales")), QStringLiteral("Income"));
}

void TestUsageStats::record_members()
{
    HeadMap shared{{QStringLiteral("\u5730\u533a"), false}, {QStringLiteral("Q1"), false}};
    // The three numbers in braces are files, sheets and tables in that order; 120 is the row count
    // and 9 the column count.
    const JsonObject record = make_stats_record(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)),
                                                QDateTime(QDate(2024, 3, 5), QTime(14, 7, 10, 250)), {2, 3, 4}, 120, 9,
                                                shared, HeadMap{}, MappingStat{});
    QCOMPARE(record.keys(), texts({"start_time", "end_time", "files", "sheets", "tables", "rows", "columns",
                                   "shared_columns", "other_columns", "mapping_dict", "system"}));
    // The record is written and parsed again, so the checks below see the values as a reader of
    // the JSON would.
    const QJsonObject o = QJsonDocument::fromJson(write_json(record, JsonFormat::compact())).object();
    QCOMPARE(o.value(QStringLiteral("start_time")).toString(), QStringLiteral("2024-03-05T14:07:09"));
    QCOMPARE(o.value(QStringLiteral("end_time")).toString(), QStringLiteral("2024-03-05T14:07:10.250000"));
    QCOMPARE(o.value(QStringLiteral("files")).toInt(), 2);
    QCOMPARE(o.value(QStringLiteral("sheets")).toInt(), 3);
    QCOMPARE(o.value(QStringLiteral("tables")).toInt(), 4);
    QCOMPARE(o.value(QStringLiteral("rows")).toInt(), 120);
    QCOMPARE(o.value(QStringLiteral("columns")).toInt(), 9);
    // The value is a string holding JSON, not a nested object; toString() on an object would give
    // an empty text and fail here.
    QCOMPARE(o.value(QStringLiteral("shared_columns")).toString(),
             QStringLiteral("{\"Q1\": false, \"\\u5730\\u533a\": false}"));
    QCOMPARE(o.value(QStringLiteral("other_columns")).toString(), QStringLiteral("{}"));
    QCOMPARE(o.value(QStringLiteral("mapping_dict")).toString(), QStringLiteral("{}"));
    QCOMPARE(o.value(QStringLiteral("system")).toString(), CONF().SYSTEM_BUILD);
}

void TestUsageStats::ordered_reading_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("keys"); // empty: not a record
    // Only the outer keys count. The input hides traps for a simple scan: a closing brace inside a
    // string, an escaped quote and a comma inside a key, and a string that ends in a backslash.
    QTest::newRow("file order, not sorted")
        << QByteArray("{\n  \"z\": {\"y\": [1, {\"k\": 2}], \"a\": \"}\"},\n  \"b\\\"\\u00e9,\": \"x\\\\\", \"a\": []}")
        << texts({"z", "b\"\u00e9,", "a"});
    QTest::newRow("empty object") << QByteArray(" {} ") << QStringList{};
    QTest::newRow("broken") << QByteArray("{\"a\": 1,") << QStringList{};
    QTest::newRow("not an object") << QByteArray("[{\"a\": 1}]") << QStringList{};
    QTest::newRow("empty file") << QByteArray() << QStringList{};
}

void TestUsageStats::ordered_reading()
{
    QFETCH(QByteArray, json);
    QFETCH(QStringList, keys);
    const std::optional<JsonObject> body = read_ordered_object(json);
    // The expected keys are empty both for {} and for broken input, so the outer braces decide
    // which is meant: the trimmed {} has both, while the cut-off text lacks the closing one.
    const bool is_object = json.trimmed().startsWith('{') && json.trimmed().endsWith('}');
    QCOMPARE(body.has_value(), is_object);
    if (body)
    {
        QCOMPARE(body->keys(), keys);
        // QJsonObject ignores the order of members, so this compares contents only; the order was
        // checked through the keys above.
        QCOMPARE(QJsonDocument::fromJson(write_json(*body, JsonFormat::compact())).object(),
                 QJsonDocument::fromJson(json).object());
    }
}

void TestUsageStats::time_based_names()
{
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i)
    {
        const QUuid id = time_based_uuid();
        QCOMPARE(id.version(), QUuid::Time);
        QCOMPARE(id.variant(), QUuid::DCE);
        // These eight hex digits are the low 32 bits of the time. In steps of 100 ns they repeat
        // only after about 429 seconds, so two equal entries in this loop would mean the same time
        // was given twice.
        seen.insert(id.toString(QUuid::WithoutBraces).left(8));
    }
    QCOMPARE(seen.size(), 200); // successive times, so distinct low bits
    // The time field is close to now (60-bit count of 100 ns since 1582-10-15).
    const QUuid id = time_based_uuid();
    // Puts the 60-bit time together from its three parts: 12 bits from data3, without the version
    // in its top four, then 16 bits from data2 and 32 from data1.
    const quint64 stamp = (quint64(id.data3 & 0x0FFF) << 48) | (quint64(id.data2) << 32) | id.data1;
    // Ten thousand steps of 100 ns make a millisecond. Taking away the distance from 1582 to 1970
    // leaves milliseconds since the Unix epoch, comparable with Qt's clock.
    const qint64 msecs = qint64(stamp / 10'000) - qint64(0x01B21DD213814000ULL / 10'000);
    QVERIFY(qAbs(msecs - QDateTime::currentMSecsSinceEpoch()) < 60'000);

    QVERIFY(is_pending_stats_name(QStringLiteral("stats-0a1b2c3d.json")));
    QVERIFY(is_pending_stats_name(QStringLiteral("old-stats.json")));
    QVERIFY(!is_pending_stats_name(QStringLiteral("stats.txt")));
    QVERIFY(!is_pending_stats_name(QStringLiteral("data.json")));
    // A claimed file no longer ends in .json, so another run doesn't pick it up as pending.
    QVERIFY(!is_pending_stats_name(QStringLiteral("stats-0a1b2c3d.json.claim-1-ff")));
}

void TestUsageStats::network_down_then_up()
{
    if (!server)
        QSKIP("sheetfold-dev-server is not built");
    // The configured service address has no listener: each run leaves its record and one error.
    const QString folder = stats_folder(CONF().APP_FOLDER, QStringLiteral("1"));
    HeadMap shared{{QStringLiteral("\u5730\u533a"), false}};
    for (int run = 0; run < 2; ++run)
    {
        const JsonObject record = make_stats_record(QDateTime::currentDateTime(), QDateTime::currentDateTime(),
                                                    {1, 1, run}, 10, 4, shared, HeadMap{}, MappingStat{});
        const RunOutcome out = run_worker(stats_worker(user_record(1), record));
        // The second run finds two files but still reports one error, because the first failed
        // connection ends the run.
        QCOMPARE(out.errors, 1);
        QCOMPARE(out.error.kind, ErrorKind::ConnectionError);
        QCOMPARE(folder_names(folder).size(), run + 1);
    }
    // The files: sorted keys, 4-space indentation, the JSON texts' escapes kept; other text as is.
    JsonObject raw = marker_record(QStringLiteral("\u4e2d\u6587"));
    // The third record has non-ASCII text directly in a value, unlike the column maps, whose text
    // was escaped before it was stored.
    QCOMPARE(run_worker(stats_worker(user_record(1), raw)).errors, 1);
    const QStringList names = folder_names(folder);
    QCOMPARE(names.size(), 3);
    bool saw_raw = false;
    for (const QString &name : names)
    {
        QVERIFY2(QRegularExpression(QStringLiteral("^stats-[0-9a-f]{8}\\.json$")).match(name).hasMatch(),
                 qPrintable(name));
        const QByteArray content = read_file(QDir(folder).filePath(name));
        if (content.contains("marker"))
        {
            saw_raw = true;
            // Such text is written as plain UTF-8 and not as an escape.
            QCOMPARE(content, QStringLiteral("{\n    \"marker\": \"\u4e2d\u6587\"\n}").toUtf8());
            continue;
        }
        // The keys are sorted in the file, so columns comes first although start_time is the first
        // member of the record.
        QVERIFY(content.startsWith("{\n    \"columns\": 4,\n    \"end_time\": \""));
        QVERIFY(content.contains("\n    \"shared_columns\": \"{\\\"\\\\u5730\\\\u533a\\\": false}\",\n"));
        // Reading the file and writing it again must give the same bytes.
        QCOMPARE(content, write_json(parse_json(content), JsonFormat::sorted_file()));
    }
    QVERIFY(saw_raw);

    // With the service up, the next run sends all four and deletes them.
    const qsizetype before = stored(1).size();
    // Three records wait in the folder and this run adds its own, which makes the four expected
    // below.
    const RunOutcome out =
        run_worker(stats_worker(user_record(1), marker_record(QStringLiteral("up")), server->base_url()));
    QCOMPARE(out.errors, 0);
    QCOMPARE(folder_names(folder), QStringList());
    const QList<QJsonObject> sent = stored(1);
    QCOMPARE(sent.size() - before, 4);
    for (qsizetype i = before; i < sent.size(); ++i)
        QCOMPARE(sent[i].value(QStringLiteral("user_id")).toInteger(), 1);
}

void TestUsageStats::queue_folder_rules()
{
    if (!server)
        QSKIP("sheetfold-dev-server is not built");
    QTemporaryDir app;
    // Both queues lie under one application folder and differ only by user id, so a run that
    // looked too widely would find the other user's file.
    const QString mine = stats_folder(app.path(), QStringLiteral("2"));
    const QString theirs = stats_folder(app.path(), QStringLiteral("3"));
    auto put = [&mine](const QString &name, const QByteArray &content) {
        write_file(QDir(mine).filePath(name), content);
    };
    // Members in an order of their own: the file's order is what is sent.
    put(QStringLiteral("old-stats.json"), "{\"marker\": \"old\", \"b\": 1, \"a\": 2}");
    // This name and data.json lack one part of the pattern each: the .json ending here, the word
    // stats there. Neither may be sent or deleted.
    put(QStringLiteral("stats.txt"), "{\"marker\": \"txt\"}");
    put(QStringLiteral("data.json"), "{\"marker\": \"data\"}");
    // This record and the list below have pending names but hold no JSON object. They must leave
    // the queue without being sent and without an error.
    put(QStringLiteral("stats-broken.json"), "{\"marker\": ");
    put(QStringLiteral("stats-list.json"), "[{\"marker\": \"list\"}]");
    // The number in a claim's name is a time in milliseconds. 1000 is one second after the epoch,
    // so this claim is long out of date and the run takes it over.
    put(QStringLiteral("stats-left.json.claim-1000-ab"), "{\"marker\": \"left behind\"}");
    // A claim with the current time counts as another run's work in progress, so it must stay
    // where it is.
    const QString fresh_claim = QStringLiteral("stats-busy.json.claim-%1-ab").arg(QDateTime::currentMSecsSinceEpoch());
    put(fresh_claim, "{\"marker\": \"busy\"}");
    write_file(QDir(theirs).filePath(QStringLiteral("stats-other.json")), "{\"marker\": \"other user\"}");
#ifdef Q_OS_UNIX
    // A pipe named like a record is no record: reading it would never end.
    QVERIFY(::mkfifo(QFile::encodeName(QDir(mine).filePath(QStringLiteral("stats-pipe.json"))).constData(), 0600) == 0);
#endif

    const RunOutcome out = run_worker(
        stats_worker(user_record(2), marker_record(QStringLiteral("new")), server->base_url(), app.path()));
    QCOMPARE(out.errors, 0);

    QStringList markers;
    for (const QJsonObject &sent : stored(2))
        markers.append(sent.value(QStringLiteral("stats")).toObject().value(QStringLiteral("marker")).toString());
    markers.sort();
    // Of all the files only two go out, the old record and the abandoned claim, together with the
    // run's own record.
    QCOMPARE(markers, texts({"left behind", "new", "old"}));
    QStringList kept{QStringLiteral("data.json"), fresh_claim, QStringLiteral("stats.txt")};
#ifdef Q_OS_UNIX
    // Position 2 keeps the expected list in name order, between the busy claim and stats.txt.
    kept.insert(2, QStringLiteral("stats-pipe.json"));
#endif
    // Without the System filter the listing would leave out the pipe, as it is no regular file.
    QCOMPARE(QDir(mine).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
             kept);
    // The other user's queue is untouched.
    QCOMPARE(folder_names(theirs), QStringList{QStringLiteral("stats-other.json")});
    QVERIFY(stored(3).isEmpty());

    // The record went out with its members in the file's order, after user_id.
    QNetworkAccessManager manager;
    // The raw text is fetched again because stored() parses it into QJsonObject, which sorts the
    // members and so loses the order under test.
    const QVariantList records =
        reply_object(get_request(manager, QUrl(server->base_url() + QStringLiteral("/dev/stats?user_id=2")), 30'000,
                                 bearer_header(tokens.value(QStringLiteral("2")))))
            .value(QStringLiteral("records"))
            .toList();
    bool saw_old = false;
    for (const QVariant &record : records)
    {
        const QString raw = record.toMap().value(QStringLiteral("raw_json")).toString();
        if (raw.contains(QStringLiteral("\"old\"")))
        {
            saw_old = true;
            QCOMPARE(raw, QStringLiteral("{\"user_id\":2,\"stats\":{\"marker\":\"old\",\"b\":1,\"a\":2}}"));
        }
    }
    QVERIFY(saw_old);
}

// deleted tells whether the files are gone after the run; ends_run tells whether the first reply
// stops it with an error. A file goes after a plain success or a reply that no later attempt would
// improve; other replies keep it.
void TestUsageStats::replies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("deleted");
    QTest::addColumn<bool>("ends_run");
    QTest::newRow("200 success") << 200 << QByteArray("{\"result\": \"success\"}") << true << false;
    // The service answered properly but didn't take the record, so the file waits for a later run
    // and the next one is still tried.
    QTest::newRow("200 failure") << 200 << QByteArray("{\"result\": \"failure\"}") << false << false;
    QTest::newRow("200 without result") << 200 << QByteArray("{\"category\": \"success\"}") << false << false;
    QTest::newRow("200 result not text") << 200 << QByteArray("{\"result\": true}") << false << false;
    // A 200 whose body is no JSON object can't be taken for the service's answer, so the run stops
    // with an error.
    QTest::newRow("200 not JSON") << 200 << QByteArray("<html>ok</html>") << false << true;
    QTest::newRow("200 JSON list") << 200 << QByteArray("[\"success\"]") << false << true;
    // A 500 drops the record, while a 503 further down keeps it.
    QTest::newRow("500") << 500 << QByteArray("<html>error</html>") << true << false;
    // The status is judged before the body: a success text under 404 doesn't delete the file.
    QTest::newRow("404") << 404 << QByteArray("{\"result\": \"success\"}") << false << false;
    QTest::newRow("503") << 503 << QByteArray("{}") << false << false;
    QTest::newRow("302") << 302 << QByteArray() << false << false;
    // Too large for the service ever to take: rejected for good.
    QTest::newRow("413") << 413 << QByteArray("{}") << true << false;
    // The session has ended: everything stays, and the run stops at the first file.
    QTest::newRow("401") << 401 << QByteArray("{\"category\": \"failure\"}") << false << true;
}

void TestUsageStats::replies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, deleted);
    QFETCH(bool, ends_run);
    CannedHttpServer canned(CannedHttpServer::http(status, "X", "application/json", body));
    QTemporaryDir app;
    const QString folder = stats_folder(app.path(), QStringLiteral("5"));
    // With the record of the run itself, these two make three files, which explains the 3 in the
    // checks below.
    write_file(QDir(folder).filePath(QStringLiteral("stats-a.json")), "{\"marker\": \"a\"}");
    write_file(QDir(folder).filePath(QStringLiteral("stats-b.json")), "{\"marker\": \"b\"}");

    const RunOutcome out = run_worker(
        stats_worker(user_record(5), marker_record(QStringLiteral("new")), canned.base_url(), app.path()));
    QCOMPARE(out.errors, ends_run ? 1 : 0);
    // A failure ends the run at the first file; every other reply lets it go on to the next.
    QCOMPARE(canned.requests, ends_run ? 1 : 3);
    const QStringList left = folder_names(folder);
    QCOMPARE(left.size(), deleted ? 0 : 3);
    for (const QString &name : left)
        QVERIFY2(is_pending_stats_name(name), qPrintable(name)); // no claim is left behind
}

void TestUsageStats::session_of_the_user()
{
    if (!server)
        QSKIP("sheetfold-dev-server is not built");
    QTemporaryDir app;
    const QString folder = stats_folder(app.path(), QStringLiteral("1"));
    const qsizetype before = stored(1).size();
    // The session belongs to another user: the record only joins the queue, quietly.
    set_session(2, tokens.value(QStringLiteral("2")));
    // The worker is created without a token of its own, so it has to look at the session, which
    // belongs to user 2.
    RunOutcome out = run_worker(new WorkerStats(user_record(1), marker_record(QStringLiteral("a")), server->base_url(),
                                                app.path()));
    QCOMPARE(out.errors, 0);
    QCOMPARE(folder_names(folder).size(), 1);
    QCOMPARE(stored(1).size(), before);
    // The user's own session: the queue goes out with it.
    set_session(1, tokens.value(QStringLiteral("1")));
    out = run_worker(new WorkerStats(user_record(1), marker_record(QStringLiteral("b")), server->base_url(),
                                     app.path()));
    QCOMPARE(out.errors, 0);
    QCOMPARE(folder_names(folder), QStringList());
    // The two new records are the one queued by the first run and the one this run adds.
    QCOMPARE(stored(1).size(), before + 2);

    // An ended session: 401 keeps the record, reports once, and forgets the session.
    set_session(1, QByteArrayLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
    // The token is one the service didn't issue. The queue was emptied before, so the single file
    // left afterwards is this run's record.
    out = run_worker(new WorkerStats(user_record(1), marker_record(QStringLiteral("c")), server->base_url(),
                                     app.path()));
    QCOMPARE(out.errors, 1);
    QCOMPARE(out.error.kind, ErrorKind::SessionError);
    QCOMPARE(folder_names(folder).size(), 1);
    QVERIFY(session_token(1).isEmpty());
    // The session is shared by the whole process, so it is cleared to keep it from the tests that
    // follow.
    clear_session();

#ifdef Q_OS_UNIX
    // The queue is the user's alone: folders 0700, records 0600, whatever the umask.
    const auto mode = [](const QString &path) {
        // Only the nine permission bits are compared. If the path can't be read the result is
        // 0777, which matches none of the expected values.
        struct stat st{};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777) : 0777u;
    };
    QCOMPARE(mode(app.path()), 0700u);
    QCOMPARE(mode(QDir(app.path()).filePath(QStringLiteral("stats"))), 0700u);
    QCOMPARE(mode(folder), 0700u);
    QCOMPARE(mode(QDir(folder).filePath(folder_names(folder).value(0))), 0600u);
#endif
}

void TestUsageStats::time_out_keeps_the_file()
{
    // An empty reply stands for a server that accepts the request and stays silent. The outer
    // braces matter: with parentheses this line would declare a function.
    CannedHttpServer silent{QByteArray()};
    QTemporaryDir app;
    // The last argument shortens the time-out to 300 ms in place of the default.
    const RunOutcome out = run_worker(
        stats_worker(user_record(6), marker_record(QStringLiteral("slow")), silent.base_url(), app.path(), 300));
    QCOMPARE(out.errors, 1);
    QCOMPARE(out.error.kind, ErrorKind::Timeout);
    const QStringList left = folder_names(stats_folder(app.path(), QStringLiteral("6")));
    QCOMPARE(left.size(), 1);
    // The name must have its pending form again: a claim left behind would keep the next run from
    // seeing the record.
    QVERIFY(left[0].startsWith(QStringLiteral("stats-")) && left[0].endsWith(QStringLiteral(".json")));
}

void TestUsageStats::runs_that_cannot_start_data()
{
    QTest::addColumn<QVariantMap>("user");
    QTest::addColumn<bool>("folder_is_a_file");
    QTest::newRow("stats folder cannot be made") << user_record(7) << true;
    QTest::newRow("no user id") << QVariantMap{{QStringLiteral("email"), QStringLiteral("x")}} << false;
    // The id selects the user's folder, so text with a path in it has to be refused before a
    // folder is made.
    QTest::newRow("id that is no number") << QVariantMap{{QStringLiteral("id"), QStringLiteral("../7")}} << false;
    // A fraction must not be rounded, or the record would land in the queue of user 7 or 8.
    QTest::newRow("fractional id") << QVariantMap{{QStringLiteral("id"), 7.5}} << false;
}

void TestUsageStats::runs_that_cannot_start()
{
    QFETCH(QVariantMap, user);
    QFETCH(bool, folder_is_a_file);
    CannedHttpServer canned(CannedHttpServer::http(200, "OK", "application/json", "{\"result\": \"success\"}"));
    QTemporaryDir app;
    // An ordinary file takes the name of the queue's parent folder, so that folder can't be
    // created.
    if (folder_is_a_file)
        write_file(app.filePath(QStringLiteral("stats")), "not a folder");
    const RunOutcome out =
        run_worker(stats_worker(user, marker_record(QStringLiteral("x")), canned.base_url(), app.path()));
    QCOMPARE(out.errors, 1);
    // The server would have answered with success, so zero requests shows that the run stopped
    // before the network.
    QCOMPARE(canned.requests, 0);
    // The one entry is the blocking file itself. In the other rows the application folder must
    // stay empty, without even a stats folder.
    QCOMPARE(QDir(app.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), folder_is_a_file ? 1 : 0);
}

void TestUsageStats::overlapping_runs_send_each_file_once()
{
    if (!server)
        QSKIP("sheetfold-dev-server is not built");
    QTemporaryDir app;
    const QString folder = stats_folder(app.path(), QStringLiteral("1"));
    // Forty files give three runs enough to do for their work to overlap. The names are padded to
    // eight digits, as in stats-00000007.json, and each marker is different.
    constexpr int pending = 40;
    for (int i = 0; i < pending; ++i)
        write_file(QDir(folder).filePath(QStringLiteral("stats-%1.json").arg(i, 8, 10, QLatin1Char('0'))),
                   QStringLiteral("{\"marker\": \"p%1\"}").arg(i).toUtf8());
    const qsizetype before = stored(1).size();

    QList<WorkerStats *> runs;
    for (int r = 0; r < 3; ++r)
        runs.append(stats_worker(user_record(1), marker_record(QStringLiteral("run%1").arg(r)), server->base_url(),
                                    app.path()));
    // All three runs go through the same folder at once and each adds one record, so 40 + 3 = 43
    // should arrive.
    const RunOutcome out = run_workers(runs);
    QCOMPARE(out.errors, 0);
    QCOMPARE(folder_names(folder), QStringList());

    // The service lists older records first, so everything from the earlier count onwards belongs
    // to this test.
    const QList<QJsonObject> sent = stored(1).mid(before);
    QStringList markers;
    for (const QJsonObject &record : sent)
        markers.append(record.value(QStringLiteral("stats")).toObject().value(QStringLiteral("marker")).toString());
    QCOMPARE(markers.size(), pending + 3);
    // The total alone could hide one record lost and another sent twice; 43 different markers rule
    // that out.
    QCOMPARE(QSet<QString>(markers.begin(), markers.end()).size(), pending + 3);
}

void TestUsageStats::service_rejects_what_it_cannot_read()
{
    if (!server)
        QSKIP("sheetfold-dev-server is not built");
    QNetworkAccessManager manager;
    const QUrl url(server->base_url() + QStringLiteral("/api/stats"));
    // Sends the body with the token of user 1 and returns only the HTTP status.
    const auto status_of = [&](const QByteArray &body) {
        return send_request(manager, QByteArrayLiteral("POST"), url, body, 30'000,
                            HeaderList{{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}} +
                                bearer_header(tokens.value(QStringLiteral("1"))))
            .status;
    };
    // A correct record is accepted first, which shows that the refusals below come from the body
    // and not from the address, the header or the token.
    QCOMPARE(status_of("{\"user_id\": 1, \"stats\": {\"marker\": \"ok\"}}"), 200);
    // A body of the wrong form is the caller's fault: 400 (the client keeps such a record).
    QCOMPARE(status_of("{\"user_id\": 1, \"stats\": {\"marker\": "), 400);
    // The record must be an object here; a text that holds JSON is refused. In the same way, the
    // next body fails because its user id is a string and not a number.
    QCOMPARE(status_of("{\"user_id\": 1, \"stats\": \"{}\"}"), 400);
    QCOMPARE(status_of("{\"user_id\": \"1\", \"stats\": {}}"), 400);
    // A record for another user than the session's, or no session at all: 401.
    QCOMPARE(status_of("{\"user_id\": 2, \"stats\": {}}"), 401);
    // The body is in order but no bearer header is sent, so the missing session alone causes the
    // refusal.
    QCOMPARE(send_request(manager, QByteArrayLiteral("POST"), url, "{\"user_id\": 1, \"stats\": {}}", 30'000).status,
             401);
}

QTEST_GUILESS_MAIN(TestUsageStats)
#include "test_usage_stats.moc"
