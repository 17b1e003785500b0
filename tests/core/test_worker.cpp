// The worker pattern: signals sent on a pool thread reach the receiver on its own
// thread in the order they were sent, and a worker ends with exactly one result signal.
#include "core/signals_manager.h"
#include "core/worker.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <QtTest>

#include <functional>
#include <stdexcept>

using namespace sheetfold;

namespace
{
// A worker of the table-engine kind: progress per file, then finish or failure.
class CountingWorker : public Worker
{
  public:
    // Files are counted from 1, so a fail_before_file of 0 matches no file and the worker runs
    // through to its finish signal.
    CountingWorker(int files, int fail_before_file, bool throw_after_finish = false)
        : files(files), fail_before_file(fail_before_file), throw_after_finish(throw_after_finish)
    {
    }

  protected:
    void work() override
    {
        for (int n = 1; n <= files; ++n)
        {
            // The check comes before the progress signal, so the broken file reports no progress:
            // with 3 files and fail_before_file 3, the receiver gets progress for files 1 and 2,
            // then the failure.
            if (n == fail_before_file)
                throw SheetfoldError(ErrorKind::FileFormatError, QStringLiteral("file %1 broken").arg(n));
            QThread::msleep(2); // give the receiver a chance to run in between
            Q_EMIT signals->append_process_signal(QStringLiteral("file%1.xlsx").arg(n), n, files);
        }
        // Marks the result as given before the finish signal goes out. The exception thrown below
        // must then not lead to a fail signal as well, or the receiver would see two results for
        // one run.
        result_sent();
        Q_EMIT signals->append_finish_signal(nullptr, QDateTime::currentDateTime(), QDateTime::currentDateTime());
        if (throw_after_finish)
            throw std::runtime_error("late failure");
    }
    void fail(const ErrorInfo &error) override { Q_EMIT signals->append_fail_signal(error); }
    // This name reaches the receiver too: outcomes() expects the first trace entry of a reported
    // error to read "in CountingWorker".
    QString name() const override { return QStringLiteral("CountingWorker"); }

  private:
    int files;
    int fail_before_file;
    bool throw_after_finish;
};

// Receives on the thread it lives on and notes what arrived, and where.
class Receiver : public QObject
{
  public:
    QStringList received;
    QList<ErrorInfo> errors;
    bool all_on_own_thread = true;

    // Passing `this` as the context object ties each lambda to the receiver's thread: a signal
    // emitted on a pool thread is queued as an event there instead of running the lambda at once
    // on the pool thread.
    void connect_to(const SignalsManager *s)
    {
        connect(s, &SignalsManager::append_process_signal, this, [this](const QString &file, int n, int total) {
            note(QStringLiteral("progress %1 %2/%3").arg(file).arg(n).arg(total));
        });
        connect(s, &SignalsManager::append_finish_signal, this,
                [this](const std::shared_ptr<CombinedPlan> &, const QDateTime &, const QDateTime &) {
                    note(QStringLiteral("finish"));
                });
        connect(s, &SignalsManager::append_fail_signal, this, [this](const ErrorInfo &e) {
            errors << e;
            note(QStringLiteral("fail"));
        });
    }

  private:
    void note(const QString &what)
    {
        // Once false it stays false, so a single delivery on a wrong thread is still visible when
        // the test checks the flag at the end.
        all_on_own_thread = all_on_own_thread && QThread::currentThread() == thread();
        received << what;
    }
};

QStringList texts(std::initializer_list<const char *> items)
{
    QStringList out;
    for (const char *item : items)
        out << QString::fromUtf8(item);
    return out;
}

// Connects before the start, since a signal sent before the connection exists would be lost. A
// failed QVERIFY in here leaves only this function; the caller goes on to its own comparisons.
void run(CountingWorker *worker, Receiver &receiver)
{
    QThreadPool pool;
    receiver.connect_to(worker->signals);
    pool.start(worker);
    // Blocks the receiver's thread without an event loop, so nothing is delivered during the wait
    // and the whole sequence piles up in the queue.
    QVERIFY(pool.waitForDone(10000));
    // Everything the worker sent is queued by now; deliver it.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}
} // namespace

class TestWorker : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
    void outcomes_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("fail_before");
        QTest::addColumn<bool>("throw_after_finish");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("three files") << 3 << 0 << false
                                     << texts({"progress file1.xlsx 1/3", "progress file2.xlsx 2/3",
                                               "progress file3.xlsx 3/3", "finish"});
        QTest::newRow("fails before the first progress") << 3 << 1 << false << texts({"fail"});
        QTest::newRow("fails midway") << 3 << 3 << false
                                      << texts({"progress file1.xlsx 1/3", "progress file2.xlsx 2/3", "fail"});
        QTest::newRow("failure after the result is not reported")
            << 1 << 0 << true << texts({"progress file1.xlsx 1/1", "finish"});
    }

    void outcomes()
    {
        QFETCH(int, files);
        QFETCH(int, fail_before);
        QFETCH(bool, throw_after_finish);
        QFETCH(QStringList, expected);
        Receiver receiver;
        run(new CountingWorker(files, fail_before, throw_after_finish), receiver);
        QCOMPARE(receiver.received, expected);
        QVERIFY(receiver.all_on_own_thread);
        // Only rows that end in a failure carry an error to look at. The message names the file
        // given by fail_before, "file 3 broken" for the midway row.
        if (expected.endsWith(QStringLiteral("fail")))
        {
            QCOMPARE(receiver.errors.size(), 1);
            QCOMPARE(receiver.errors[0].kind, ErrorKind::FileFormatError);
            QCOMPARE(receiver.errors[0].message, QStringLiteral("file %1 broken").arg(fail_before));
            QCOMPARE(receiver.errors[0].trace.value(0), QStringLiteral("in CountingWorker"));
        }
    }

    void signals_arrive_while_the_worker_runs()
    {
        // The receiver's thread keeps running its event loop; each signal is handled as it comes.
        Receiver receiver;
        // Declared after the receiver and so destroyed before it: if a check fails early, the
        // pool's destructor waits for the worker while the receiver still exists.
        QThreadPool pool;
        auto *worker = new CountingWorker(50, 0);
        receiver.connect_to(worker->signals);
        pool.start(worker);
        // Spins the event loop until 51 notes are in, 50 of progress and one finish, or 20 seconds
        // have passed.
        QTRY_COMPARE_WITH_TIMEOUT(receiver.received.size(), 51, 20000);
        for (int n = 1; n <= 50; ++n)
            QCOMPARE(receiver.received[n - 1], QStringLiteral("progress file%1.xlsx %1/50").arg(n));
        QCOMPARE(receiver.received.last(), QStringLiteral("finish"));
        QVERIFY(receiver.all_on_own_thread);
        QVERIFY(pool.waitForDone(10000));
    }
};

QTEST_GUILESS_MAIN(TestWorker)
#include "test_worker.moc"
