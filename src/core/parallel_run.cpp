/*
 * Splits a loop over item numbers between the calling thread and pool helpers, which all draw from
 * one mutex-guarded counter; writing zeros into fresh pages is built on that same loop. The caller
 * works through items itself, so the loop gets done even when the pool lends no helper. The first
 * exception ends the handing out and reaches the caller after the join.
 */
#include "core/parallel_run.h"

#include "core/allocator_tuning.h"
#include "core/thread_pool.h"

#include <QThread>

#include <algorithm>
#include <exception>
#include <mutex>

namespace sheetfold
{

void run_in_order(qsizetype n, int threads, const std::function<void(qsizetype)> &start,
                  const std::function<void(qsizetype)> &work)
{
    if (n <= 0)
        return;
    const int wanted = threads > 0 ? threads : QThread::idealThreadCount();
    // The caller counts as one of the threads: 8 wanted for 3 items clamps to 3 and asks for 2
    // helpers.
    const auto helpers_wanted = static_cast<int>(std::clamp<qsizetype>(wanted, 1, n)) - 1;
    std::mutex mutex; // guards next, failure and the calls of start
    qsizetype next = 0;
    std::exception_ptr failure;
    // One thread's share: items in turn until none is left or one has failed. The calling
    // thread's share (`helpers` set) asks for more helpers while many items are left.
    auto loop = [&](ThreadPool::Helpers *helpers) {
        while (true)
        {
            qsizetype i;
            bool more_left = false;
            {
                std::lock_guard lock(mutex);
                if (failure || next >= n)
                    return;
                i = next++;
                more_left = n - next > 1;
                // start runs under the lock, which is what keeps its calls single and in item
                // order; a slow start holds up the other threads.
                try
                {
                    if (start)
                        start(i);
                }
                catch (...)
                {
                    failure = std::current_exception();
                    return;
                }
            }
            if (helpers && more_left)
                helpers->add_up_to(helpers_wanted);
            try
            {
                work(i);
            }
            catch (...)
            {
                std::lock_guard lock(mutex);
                if (!failure)
                    failure = std::current_exception();
                return;
            }
        }
    };
    prepare_thread_arena();
    ThreadPool::Helpers helpers([&] { loop(nullptr); });
    helpers.add(helpers_wanted);
    loop(&helpers);
    // The helpers use this frame's locals by reference, so they must have stopped before it
    // unwinds; after the join, failure can be read without the lock.
    helpers.join();
    if (failure)
        std::rethrow_exception(failure);
}

void touch_pages(void *data, std::size_t bytes, int threads)
{
    constexpr std::size_t PAGE = 4096;
    constexpr std::size_t PIECE = 256 * PAGE;
    auto *base = static_cast<volatile char *>(data);
    // Rounds up, so 2.5 MiB makes 3 pieces of up to 1 MiB, and zero bytes make none.
    const auto pieces = static_cast<qsizetype>((bytes + PIECE - 1) / PIECE);
    run_in_order(pieces, threads, {}, [&](qsizetype piece) {
        const std::size_t from = static_cast<std::size_t>(piece) * PIECE;
        const std::size_t to = std::min(bytes, from + PIECE);
        for (std::size_t at = from; at < to; at += PAGE)
            base[at] = 0;
    });
}

} // namespace sheetfold
