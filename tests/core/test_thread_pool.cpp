// The process's thread pool and the calls that run on it: items started in order, the cap kept,
// a failure rethrown once its helpers stopped, nested and concurrent calls that finish however
// busy the pool is, and threads that are kept rather than made anew.
#include "core/error_info.h"
#include "core/parallel_run.h"
#include "core/read/loader.h"
#include "core/thread_pool.h"
#include "core/write/output_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace sheetfold;
using namespace std::chrono_literals;

namespace
{
enum Work
{
    SUM,
    PIECES,
    LOAD
};

// `count` small CSV files in `folder`.
void write_csv_files(const QString &folder, int count)
{
    for (int i = 0; i < count; ++i)
    {
        QFile f(QDir(folder).filePath(QStringLiteral("f%1.csv").arg(i)));
        if (f.open(QIODevice::WriteOnly))
            f.write("a,b\n1,2\n");
    }
}

// Threads of this process now, or -1 where the system does not list them.
int process_threads()
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    if (!tasks.exists())
        return -1;
    return static_cast<int>(tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Rows [0, rows) through write_in_pieces on up to `threads` threads; true when every row came
// out once and in order.
bool pieces_in_order(qsizetype rows, int threads)
{
    const qsizetype piece_rows = 7;
    std::vector<std::vector<qsizetype>> slot_rows(static_cast<std::size_t>(piece_slots(threads)));
    std::vector<qsizetype> out;
    write_in_pieces(
        rows, piece_rows, threads,
        [&](int slot, CellPos from, qsizetype to) -> CellPos {
            auto &mine = slot_rows[static_cast<std::size_t>(slot)];
            mine.clear();
            // Every other piece is cut short after 3 rows, to be finished once that part is written.
            const qsizetype stop = (from.row / piece_rows) % 2 == 0 ? std::min(to, from.row + 3) : to;
            for (qsizetype r = from.row; r < stop; ++r)
                mine.push_back(r);
            return {stop, 0};
        },
        [&](int slot) {
            const auto &mine = slot_rows[static_cast<std::size_t>(slot)];
            out.insert(out.end(), mine.begin(), mine.end());
        },
        {});
    if (static_cast<qsizetype>(out.size()) != rows)
        return false;
    for (qsizetype i = 0; i < rows; ++i)
        if (out[static_cast<std::size_t>(i)] != i)
            return false;
    return true;
}

// The sum 0 + 1 + ... + (n - 1) made by run_in_order on up to `threads` threads.
long long parallel_sum(qsizetype n, int threads)
{
    std::atomic<long long> sum{0};
    run_in_order(n, threads, {}, [&](qsizetype i) { sum += i; });
    return sum.load();
}
} // namespace

class TestThreadPool : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
    void items_start_in_order_within_the_cap_data()
    {
        QTest::addColumn<int>("items");
        QTest::addColumn<int>("threads");
        QTest::newRow("one item") << 1 << 0;
        QTest::newRow("the calling thread alone") << 60 << 1;
        QTest::newRow("two threads") << 200 << 2;
        QTest::newRow("four threads") << 200 << 4;
        QTest::newRow("one per processor thread") << 200 << 0;
        QTest::newRow("more threads than items") << 3 << 16;
    }

    void items_start_in_order_within_the_cap()
    {
        QFETCH(int, items);
        QFETCH(int, threads);
        const int pool = ThreadPool::instance().size();
        const int cap = std::min({threads > 0 ? threads : QThread::idealThreadCount(), items, pool + 1});
        std::vector<qsizetype> started;
        std::vector<std::atomic<int>> done(static_cast<std::size_t>(items));
        std::atomic<int> running{0}, most{0};
        std::mutex seen_mutex;
        std::set<std::thread::id> seen;
        run_in_order(
            items, threads, [&](qsizetype i) { started.push_back(i); },
            [&](qsizetype i) {
                const int now = ++running;
                int before = most.load();
                while (now > before && !most.compare_exchange_weak(before, now))
                {
                }
                {
                    const std::lock_guard lock(seen_mutex);
                    seen.insert(std::this_thread::get_id());
                }
                std::this_thread::sleep_for(500us);
                ++done[static_cast<std::size_t>(i)];
                --running;
            });
        QCOMPARE(started.size(), static_cast<std::size_t>(items));
        for (int i = 0; i < items; ++i)
        {
            QCOMPARE(started[static_cast<std::size_t>(i)], qsizetype(i));
            QCOMPARE(done[static_cast<std::size_t>(i)].load(), 1);
        }
        QVERIFY2(most.load() <= cap, qPrintable(QStringLiteral("%1 at once, cap %2").arg(most.load()).arg(cap)));
        QVERIFY(static_cast<int>(seen.size()) <= cap);
        QVERIFY(seen.count(std::this_thread::get_id()) == 1); // the calling thread takes part
        if (cap > 1 && items >= 100)
            QVERIFY2(seen.size() > 1, "an idle pool lent no thread");
    }

    void failure_is_rethrown_once_its_helpers_stopped_data()
    {
        QTest::addColumn<int>("threads");
        QTest::addColumn<bool>("in_start"); // start(k) throws, else work(k)
        QTest::newRow("work fails, the calling thread alone") << 1 << false;
        QTest::newRow("work fails, two threads") << 2 << false;
        QTest::newRow("work fails, four threads") << 4 << false;
        QTest::newRow("start fails, three threads") << 3 << true;
    }

    void failure_is_rethrown_once_its_helpers_stopped()
    {
        // Item 20 fails; items after it hold their thread until well after the failure, so
        // each other thread can have taken at most one item past the failing one.
        QFETCH(int, threads);
        QFETCH(bool, in_start);
        constexpr qsizetype FAILING = 20, ITEMS = 1000;
        const int cap = std::min(threads, ThreadPool::instance().size() + 1);
        std::atomic<int> started{0}, in_flight{0}, worked_past{0};
        std::atomic<bool> thrown{false};
        auto fail = [&] {
            thrown = true;
            throw SheetfoldError(ErrorKind::RuntimeError, QStringLiteral("item 20"));
        };
        int caught = 0;
        try
        {
            run_in_order(
                ITEMS, threads,
                [&](qsizetype i) {
                    ++started;
                    if (in_start && i == FAILING)
                        fail();
                },
                [&](qsizetype i) {
                    ++in_flight;
                    struct Leave
                    {
                        std::atomic<int> &count;
                        ~Leave() { --count; }
                    } leave{in_flight};
                    if (i == FAILING)
                        fail();
                    if (i > FAILING)
                    {
                        ++worked_past;
                        while (!thrown)
                            std::this_thread::sleep_for(100us);
                        std::this_thread::sleep_for(50ms);
                    }
                });
        }
        catch (const SheetfoldError &e)
        {
            ++caught;
            QCOMPARE(e.info().message, QStringLiteral("item 20"));
            QCOMPARE(in_flight.load(), 0); // every helper stopped before the rethrow
        }
        QCOMPARE(caught, 1);
        if (in_start)
        {
            QCOMPARE(started.load(), int(FAILING) + 1);
            QCOMPARE(worked_past.load(), 0);
        }
        else
        {
            QVERIFY2(started.load() <= int(FAILING) + cap, qPrintable(QString::number(started.load())));
            QVERIFY(worked_past.load() <= cap - 1);
        }
    }

    void nested_calls_finish_with_every_thread_busy_data()
    {
        QTest::addColumn<int>("depth"); // calls inside calls
        QTest::addColumn<int>("work");  // the innermost call: a sum, pieces written, or a load
        QTest::newRow("run_in_order inside run_in_order") << 2 << int(SUM);
        QTest::newRow("pieces written inside run_in_order") << 2 << int(PIECES);
        QTest::newRow("a load inside run_in_order") << 2 << int(LOAD);
        QTest::newRow("three deep") << 3 << int(SUM);
    }

    void nested_calls_finish_with_every_thread_busy()
    {
        // The outer call holds every pool thread and the calling thread; only once all of them
        // are inside it does each make its own calls, which then find no thread free.
        QFETCH(int, depth);
        QFETCH(int, work);
        const QTemporaryDir tmp;
        write_csv_files(tmp.path(), 5);
        const int pool = ThreadPool::instance().size();
        const int outer = pool + 1;
        std::mutex mutex;
        std::condition_variable all_in;
        int arrived = 0;
        bool everyone = true;
        std::atomic<int> good{0};
        std::function<void(int)> inner = [&](int level) {
            if (level < depth)
            {
                run_in_order(3, 0, {}, [&](qsizetype) { inner(level + 1); });
                return;
            }
            if (work == SUM)
                good += parallel_sum(300, 0) == 300 * 299 / 2;
            else if (work == PIECES)
                good += pieces_in_order(500, 3);
            else
                good += load_files(LoadInput::folder(tmp.path())).dataset_all.size() == 5;
        };
        run_in_order(outer, outer, {}, [&](qsizetype) {
            {
                std::unique_lock lock(mutex);
                ++arrived;
                all_in.notify_all();
                if (!all_in.wait_for(lock, 20s, [&] { return arrived == outer; }))
                    everyone = false;
            }
            inner(2);
        });
        QVERIFY2(everyone, "the outer call did not get every pool thread");
        int expected = outer;
        for (int level = 2; level < depth; ++level)
            expected *= 3;
        QCOMPARE(good.load(), expected);
    }

    void many_callers_at_once_each_finish()
    {
        // Callers from threads outside the pool, each asking for every processor thread: some
        // load, some write in pieces, all make nested calls in their items.
        constexpr int CALLERS = 8;
        const QTemporaryDir tmp;
        write_csv_files(tmp.path(), 12);
        std::vector<std::future<bool>> results;
        for (int c = 0; c < CALLERS; ++c)
            results.push_back(std::async(std::launch::async, [c, folder = tmp.path()] {
                bool ok = true;
                for (int round = 0; round < 5; ++round)
                {
                    if (c % 2)
                        ok = ok && pieces_in_order(2000, 3);
                    if (c % 3 == 0)
                        ok = ok && load_files(LoadInput::folder(folder)).dataset_all.size() == 12;
                    std::atomic<int> inner_good{0};
                    run_in_order(40, 0, {},
                                 [&](qsizetype i) { inner_good += parallel_sum(i + 1, 0) == (i + 1) * i / 2; });
                    ok = ok && inner_good.load() == 40;
                }
                return ok;
            }));
        for (auto &result : results)
        {
            QVERIFY2(result.wait_for(120s) == std::future_status::ready, "a caller did not finish");
            QVERIFY(result.get());
        }
    }

    void threads_are_kept_not_made_per_call()
    {
        // Each kind of call, over and over: the process's threads stay as many, and the items
        // run on the same few threads (the kernel's thread ids are not reused soon).
        if (process_threads() < 0)
            QSKIP("the system does not list a process's threads");
        QTemporaryDir tmp;
        write_csv_files(tmp.path(), 6);
        const std::string block(1 << 20, 'x');
        std::mutex ids_mutex;
        std::set<pid_t> ids;
        auto calls = [&] {
            run_in_order(8, 0, {}, [&](qsizetype) {
                {
                    const std::lock_guard lock(ids_mutex);
                    ids.insert(gettid());
                }
                std::this_thread::sleep_for(1ms);
            });
            QVERIFY(pieces_in_order(3000, 3));
            QCOMPARE(load_files(LoadInput::folder(tmp.path())).dataset_all.size(), 6);
            // Large enough to be flushed to disk beside the writing.
            PendingFile file(tmp.filePath(QStringLiteral("out.bin")));
            for (int mb = 0; mb < 10; ++mb)
                file.write(block.data(), block.size());
            file.commit();
        };
        calls(); // the pool and the allocator start their threads
        const int before = process_threads();
        for (int round = 0; round < 20; ++round)
            calls();
        QCOMPARE(process_threads(), before);
        QVERIFY2(static_cast<int>(ids.size()) <= ThreadPool::instance().size() + 1,
                 qPrintable(QStringLiteral("%1 threads ran the items").arg(ids.size())));
    }
};

QTEST_GUILESS_MAIN(TestThreadPool)
#include "test_thread_pool.moc"
