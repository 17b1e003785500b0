/*
 * Runs the installer download worker from request to finished file, mostly against a small local
 * bucket server and once against the development service. A bucket test first sets the server's
 * answer function, then calls download(), which starts a worker on the global thread pool and
 * gathers its signals into an Outcome. Each test function and each data row gets a new server and
 * a new temporary folder from init(), so requests and files don't carry over. The last tests call
 * the address check, the checksum parser and the folder clean-up directly, without a worker.
 */
#include "client/update_download.h"

#include "helpers/bucket_server.h"
#include "helpers/dev_server_process.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

using namespace sheetfold;
using sheetfold::testing::BucketServer;

namespace
{

// The name and the request path below belong together: the path is the bucket's prefix, the Ubuntu
// folder and this same name. Changing one alone makes the bucket answer 404.
const QString FILE_NAME = QStringLiteral("Sheetfold_ubuntu1.4.0.deb");
const QByteArray KEY_PATH = "/bucket/Ubuntu/Sheetfold_ubuntu1.4.0.deb";

// The buffer starts uninitialized and the loop overwrites every byte; bounded(256) gives 0 to 255.
QByteArray random_bytes(qsizetype n)
{
    QByteArray b(n, Qt::Uninitialized);
    for (char &c : b)
        c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return b;
}

// Builds the line that sha256sum prints: 64 hex digits, two spaces, the file name and a line end.
QByteArray listing_for(const QByteArray &content)
{
    return QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex() + "  " + FILE_NAME.toUtf8() + "\n";
}

// What one download reported. Both the finish and the error signal raise results, so a value of 1
// means the worker ended exactly once, and path or error tells which way.
struct Outcome
{
    QList<QPair<qint64, qint64>> progress;
    QString path;
    std::optional<ErrorInfo> error;
    int results = 0;
};

} // namespace

class TestUpdateDownload : public QObject
{
    Q_OBJECT
  private Q_SLOTS:
    void init();
    void downloads_whole_file_data();
    void downloads_whole_file();
    void failures_data();
    void failures();
    void retry_after_failure();
    void from_development_service();
    void stops_when_cancelled();
    void allowed_addresses_data();
    void allowed_addresses();
    void sha256_listing_data();
    void sha256_listing();
    void temp_folder_removed();

  private:
    Outcome download(const DownloadOptions &options, const QString &file_name = FILE_NAME);
    DownloadOptions options(bool verify = true) const;
    // The sf_temp part must match the folder update_temp_dir() makes under the same root, which
    // temp_folder_removed() checks.
    QString installer_path() const
    {
        return QDir(temp_holder->path()).filePath(QStringLiteral("sf_temp/") + FILE_NAME);
    }

    std::unique_ptr<BucketServer> bucket;
    std::unique_ptr<QTemporaryDir> temp_holder;
};

// Qt Test calls this before each test function and again before each data row; a failed check here
// keeps that test from running.
void TestUpdateDownload::init()
{
    bucket = std::make_unique<BucketServer>();
    QVERIFY(bucket->server.isListening());
    temp_holder = std::make_unique<QTemporaryDir>();
    QVERIFY(temp_holder->isValid());
}

// The options point at the current bucket and folder, so they must be taken after init() and not
// kept for another test. The time-out is as long as the wait in download(); tests about silence
// set their own.
DownloadOptions TestUpdateDownload::options(bool verify) const
{
    DownloadOptions o;
    o.base_url = bucket->base_url();
    o.temp_root = temp_holder->path();
    o.verify_checksum = verify;
    o.inactivity_timeout_ms = 30'000;
    return o;
}

// Starts one worker, turns this thread's event loop until a result arrives and returns what was
// reported. If nothing comes within 30 seconds it warns, and after waiting for the pool returns an
// Outcome with results at 0.
Outcome TestUpdateDownload::download(const DownloadOptions &o, const QString &file_name)
{
    // Declared before the receiver, so it is destroyed after it: the lambdas write into it by
    // reference and are disconnected when the receiver goes.
    Outcome out;
    // The receiver outlives the worker: a signal still queued when the worker's own signal
    // object is deleted (qWaitFor deletes deferred objects out of turn) still arrives.
    QObject receiver;
    auto *worker = new WorkerDownloadRequests(file_name, o);
    QObject::connect(worker->signals, &DowloadSignals::download_process_signal, &receiver,
                     [&out](qint64 received, qint64 total) {
                         out.progress.append({received, total});
                     });
    QObject::connect(worker->signals, &DowloadSignals::download_finish_signal, &receiver,
                     [&out](const QString &path) {
                         out.path = path;
                         ++out.results;
                     });
    QObject::connect(worker->signals, &DowloadSignals::general_err_signal, &receiver,
                     [&out](const ErrorInfo &error) {
                         out.error = error;
                         ++out.results;
                     });
    // All connections have to exist by now, because the worker may emit from its pool thread at
    // once.
    QThreadPool::globalInstance()->start(worker);
    // Signals from the pool thread are queued to this thread, so the event loop must turn here;
    // blocking in waitForDone() straight away would leave them undelivered.
    if (!QTest::qWaitFor([&out] { return out.results > 0; }, 30'000))
        qWarning("the download gave no result in time");
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents(); // any late signal would show as a second result
    return out;
}

void TestUpdateDownload::downloads_whole_file_data()
{
    QTest::addColumn<bool>("with_length");
    QTest::addColumn<bool>("verify");
    QTest::newRow("length, checksum") << true << true;
    QTest::newRow("no length, checksum") << false << true;
    QTest::newRow("length, no checksum (signed installers)") << true << false;
}

void TestUpdateDownload::downloads_whole_file()
{
    QFETCH(bool, with_length);
    QFETCH(bool, verify);
    const QByteArray content = random_bytes(300'000);
    // The captures are references to locals, which holds because the download ends before this
    // function returns.
    bucket->answer = [&](const QByteArray &path) {
        if (path == KEY_PATH)
            return BucketServer::reply(200, content, with_length);
        if (path == KEY_PATH + ".sha256")
            return BucketServer::reply(200, listing_for(content));
        return BucketServer::reply(404, "no such key");
    };
    // An older download of the same name is replaced.
    QVERIFY(QDir().mkpath(QFileInfo(installer_path()).path()));
    // Five bytes of other content stand where the installer will go, so a worker that kept or
    // appended to the file would fail the content check.
    QFile old(installer_path());
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write("stale") == 5);
    old.close();

    const Outcome out = download(options(verify));
    QVERIFY2(!out.error, out.error ? qPrintable(out.error->report()) : "");
    QCOMPARE(out.results, 1);
    QCOMPARE(out.path, installer_path());
    QFile f(out.path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll() == content);
    // The installer must be the only file in the folder: no partial download and no checksum
    // listing may remain.
    QCOMPARE(QDir(QFileInfo(out.path).path()).entryList(QDir::Files), QStringList{FILE_NAME});

    // The listing is fetched before the installer, and not at all when verification is off.
    if (verify)
        QCOMPARE(bucket->requested, (QList<QByteArray>{KEY_PATH + ".sha256", KEY_PATH}));
    else
        QCOMPARE(bucket->requested, QList<QByteArray>{KEY_PATH});
    if (with_length)
    {
        QVERIFY(!out.progress.isEmpty());
        QCOMPARE(out.progress.last(), (QPair<qint64, qint64>(content.size(), content.size())));
        // Received counts must rise strictly, so a repeated value fails as well as a falling one.
        for (qsizetype i = 1; i < out.progress.size(); ++i)
            QVERIFY(out.progress[i].first > out.progress[i - 1].first);
        // Whole percents run from 0 to 100, which makes 101 values.
        QVERIFY(out.progress.size() <= 101); // at most one per whole percent
    }
    else
    {
        QVERIFY(out.progress.isEmpty()); // the indicator stays at 0 until the end
    }
}

// Each row pairs the reply for the .sha256 request with the reply for the file, then names the
// expected error kind and a piece of its message.
void TestUpdateDownload::failures_data()
{
    QTest::addColumn<QByteArray>("listing_reply");
    QTest::addColumn<QByteArray>("file_reply");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message_part");

    const QByteArray content = "installer bytes";
    const QByteArray good_listing = BucketServer::reply(200, listing_for(content));
    QTest::newRow("error status") << good_listing << BucketServer::reply(404, "NoSuchKey") << "DownloadError"
                                  << "404";
    QTest::newRow("server error without length")
        << good_listing << BucketServer::reply(500, "oops", false) << "DownloadError"
        << "500";
    // One letter differs and the length is the same, so only the digest can tell the files apart.
    QTest::newRow("tampered file") << good_listing << BucketServer::reply(200, "installer bytez") << "ChecksumError"
                                   << "does not match";
    // The file itself would arrive intact. A missing checksum must still fail the download and not
    // count as nothing to check.
    QTest::newRow("checksum missing") << BucketServer::reply(404, "NoSuchKey") << BucketServer::reply(200, content)
                                      << "DownloadError"
                                      << "404";
    QTest::newRow("checksum garbled") << BucketServer::reply(200, "<html>not a digest</html>")
                                      << BucketServer::reply(200, content) << "ChecksumError"
                                      << "no SHA-256";
    // Five bytes are cut from the finished reply, so 10 of the 15 body bytes arrive while the
    // headers stay as they were.
    QByteArray truncated = BucketServer::reply(200, content);
    truncated.chop(5);
    // The message part is empty because every text contains it; this row pins only the error kind.
    QTest::newRow("cut short") << good_listing << truncated << "DownloadError"
                               << "";
    // The address rule applies to redirect targets too: this one leads to plain HTTP on another
    // host.
    QTest::newRow("redirect off this machine")
        << good_listing
        << QByteArray("HTTP/1.1 302 Found\r\nLocation: http://bucket.example/x.deb\r\n"
                      "Content-Length: 0\r\nConnection: close\r\n\r\n")
        << "DownloadError"
        << "refusing a redirect";
}

void TestUpdateDownload::failures()
{
    QFETCH(QByteArray, listing_reply);
    QFETCH(QByteArray, file_reply);
    QFETCH(QString, kind);
    QFETCH(QString, message_part);
    bucket->answer = [&](const QByteArray &path) { return path.endsWith(".sha256") ? listing_reply : file_reply; };
    const Outcome out = download(options());
    QCOMPARE(out.results, 1);
    QVERIFY(out.error);
    QCOMPARE(QString(error_kind_name(out.error->kind)), kind);
    QVERIFY2(out.error->message.contains(message_part), qPrintable(out.error->message));
    // value(0) gives an empty string for an empty trace, so the comparison fails without an
    // out-of-range access.
    QCOMPARE(out.error->trace.value(0), QStringLiteral("in WorkerDownloadRequests"));
    // Nothing that could be taken for the installer is left behind.
    QVERIFY(!QFileInfo::exists(installer_path()));
    const QDir dir(QFileInfo(installer_path()).path());
    // A folder that doesn't exist lists as empty, so this holds whether or not the worker got as
    // far as making it.
    QVERIFY(dir.entryList(QDir::Files).isEmpty());
}

void TestUpdateDownload::retry_after_failure()
{
    const QByteArray content = random_bytes(5000);
    int attempts = 0;
    bucket->answer = [&](const QByteArray &path) {
        if (path.endsWith(".sha256"))
            return BucketServer::reply(200, listing_for(content));
        // Only requests for the installer are counted. The final count of 2 therefore means one
        // request per download, with no retry inside the worker.
        ++attempts;
        return attempts == 1 ? BucketServer::reply(503, "busy") : BucketServer::reply(200, content);
    };
    const Outcome first = download(options());
    QVERIFY(first.error);
    const Outcome second = download(options());
    QVERIFY(!second.error);
    QCOMPARE(second.path, installer_path());
    QCOMPARE(attempts, 2);
}

void TestUpdateDownload::from_development_service()
{
    if (!sheetfold::testing::DevServerProcess::available())
        QSKIP("sheetfold-dev-server is not built");
    // A bucket folder as the development service serves it.
    const QByteArray content = random_bytes(200'000);
    const QString folder = temp_holder->filePath(QStringLiteral("bucket"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/Ubuntu")));
    // Gives false if the file can't be opened or is written short. The file closes when the lambda
    // returns, before the service is asked for it.
    auto put = [&folder](const QString &name, const QByteArray &bytes) {
        QFile f(folder + QStringLiteral("/Ubuntu/") + name);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    QVERIFY(put(FILE_NAME, content));
    QVERIFY(put(FILE_NAME + QStringLiteral(".sha256"), listing_for(content)));
    // The service process takes over this environment at its start, so the variable must be set
    // before start(); it is removed afterwards to keep it from later processes.
    qputenv("SHEETFOLD_UPDATE_BUCKET", folder.toUtf8());
    sheetfold::testing::DevServerProcess server(temp_holder->filePath(QStringLiteral("service.sqlite")));
    QVERIFY(server.start());
    qunsetenv("SHEETFOLD_UPDATE_BUCKET");

    DownloadOptions o = options();
    o.base_url = server.base_url() + QStringLiteral("/update/");
    const Outcome good = download(o);
    QVERIFY2(!good.error, good.error ? qPrintable(good.error->report()) : "");
    // The last progress report must be the full size on both sides, 200,000 of 200,000.
    QCOMPARE(good.progress.last(), (QPair<qint64, qint64>(content.size(), content.size())));

    // A file changed in the bucket after its checksum was published is refused.
    QByteArray tampered = content;
    // Flipping the lowest bit of one byte keeps the length, so the old listing no longer fits but
    // nothing else shows the change.
    tampered[1000] = static_cast<char>(tampered[1000] ^ 1);
    QVERIFY(put(FILE_NAME, tampered));
    // Removes the installer of the first download; otherwise the file check below would find that
    // one.
    QVERIFY(remove_update_temp_dir(temp_holder->path()));
    const Outcome refused = download(o);
    QVERIFY(refused.error);
    QCOMPARE(refused.error->kind, ErrorKind::ChecksumError);
    QVERIFY(!QFileInfo::exists(installer_path()));

    // An unknown version is a failed download, not an installer.
    const Outcome missing = download(o, QStringLiteral("Sheetfold_ubuntu9.9.deb"));
    QVERIFY(missing.error);
    QVERIFY(missing.error->message.contains(QStringLiteral("404")));
}

void TestUpdateDownload::stops_when_cancelled()
{
    bucket->answer = [](const QByteArray &) { return QByteArray(); }; // never answers
    DownloadOptions o = options(false);
    // Ten minutes, far longer than the test waits, so that the cancelled flag and not silence ends
    // this download.
    o.inactivity_timeout_ms = 600'000;
    // The timer fires in this thread while download() turns the event loop. The worker sees the
    // change because the options hold the flag through a pointer.
    QTimer::singleShot(300, [flag = o.cancelled] { flag->store(true); });
    const Outcome cancelled = download(o);
    QVERIFY(cancelled.error);
    QVERIFY(cancelled.error->message.contains(QStringLiteral("cancelled")));

    // A server that goes silent is given up after the inactivity time-out.
    o = options(false);
    // These are new options, since the flag in the earlier ones is already true. Half a second of
    // silence should now end the run.
    o.inactivity_timeout_ms = 500;
    const Outcome silent = download(o);
    QVERIFY(silent.error);
    QVERIFY2(silent.error->message.contains(QStringLiteral("no data")), qPrintable(silent.error->message));

    // Unusable inputs fail before any request.
    bucket->requested.clear();
    // A name that climbs out of the folder must be refused. Reading error directly relies on that
    // failure, as the optional would otherwise be empty.
    QCOMPARE(download(options(), QStringLiteral("../escape.deb")).error->kind, ErrorKind::DownloadError);
    o = options();
    o.base_url.clear();
    QVERIFY(download(o).error->message.contains(QStringLiteral("no update address")));
    o.base_url = QStringLiteral("http://bucket.example/");
    QVERIFY(download(o).error->message.contains(QStringLiteral("only HTTPS")));
    // The list was cleared before these three downloads, so one entry would mean that a refused
    // input still reached the network.
    QVERIFY(bucket->requested.isEmpty());
}

// HTTPS is allowed to any host, plain HTTP only to this machine, and other schemes or relative
// addresses not at all.
void TestUpdateDownload::allowed_addresses_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("https") << "https://bucket.example/Ubuntu/a.deb" << true;
    QTest::newRow("http loopback v4") << "http://127.0.0.1:8080/a.deb" << true;
    QTest::newRow("http loopback 127/8") << "http://127.1.2.3/a.deb" << true;
    QTest::newRow("http localhost") << "http://localhost:5000/a.deb" << true;
    QTest::newRow("http loopback v6") << "http://[::1]:5000/a.deb" << true;
    QTest::newRow("http elsewhere") << "http://bucket.example/a.deb" << false;
    QTest::newRow("http private address") << "http://192.168.1.2/a.deb" << false;
    // This is a domain name that merely begins like the loopback address, so comparing the start
    // of the host isn't enough.
    QTest::newRow("http loopback-looking name") << "http://127.0.0.1.example/a.deb" << false;
    QTest::newRow("ftp") << "ftp://127.0.0.1/a.deb" << false;
    QTest::newRow("file") << "file:///tmp/a.deb" << false;
    QTest::newRow("relative") << "Ubuntu/a.deb" << false;
}

void TestUpdateDownload::allowed_addresses()
{
    QFETCH(QString, url);
    QFETCH(bool, allowed);
    QCOMPARE(is_allowed_download_url(QUrl(url)), allowed);
}

// The parser returns the digest as 64 lower-case hex digits, or an empty string if the text
// doesn't begin with one.
void TestUpdateDownload::sha256_listing_data()
{
    const QByteArray hex = QCryptographicHash::hash("x", QCryptographicHash::Sha256).toHex();
    QTest::addColumn<QByteArray>("listing");
    QTest::addColumn<QString>("digest");
    QTest::newRow("sha256sum line") << QByteArray(hex + "  Sheetfold_ubuntu1.4.0.deb\n") << QString::fromLatin1(hex);
    QTest::newRow("digest only, upper case") << hex.toUpper() << QString::fromLatin1(hex);
    QTest::newRow("binary-mode marker") << QByteArray(hex + " *a.deb") << QString::fromLatin1(hex);
    QTest::newRow("tab separated") << QByteArray(hex + "\ta.deb") << QString::fromLatin1(hex);
    QTest::newRow("too short") << hex.left(63) << QString();
    // The length is right at 63 + 1 = 64, but the last character is no hex digit.
    QTest::newRow("not hex") << QByteArray(63, 'a') + 'g' << QString();
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestUpdateDownload::sha256_listing()
{
    QFETCH(QByteArray, listing);
    QFETCH(QString, digest);
    QCOMPARE(parse_sha256_listing(listing), digest);
}

void TestUpdateDownload::temp_folder_removed()
{
    const QString dir = update_temp_dir(temp_holder->path());
    QCOMPARE(dir, temp_holder->path() + QStringLiteral("/sf_temp"));
    // A file in a nested folder makes the removal recursive; removing only an empty folder would
    // fail here.
    QVERIFY(QDir().mkpath(dir + QStringLiteral("/nested")));
    QFile f(dir + QStringLiteral("/nested/x"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QVERIFY(remove_update_temp_dir(temp_holder->path()));
    QVERIFY(!QFileInfo::exists(dir));
    QVERIFY(remove_update_temp_dir(temp_holder->path())); // nothing to remove is fine
}

QTEST_GUILESS_MAIN(TestUpdateDownload)
#include "test_update_download.moc"
