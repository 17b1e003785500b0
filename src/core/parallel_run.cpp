#include "core/parallel_run.h"

#include <QThread>

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace sheetfold
{

void run_in_order(qsizetype n, int threads, const std::function<void(qsizetype)> &start,
                  const std::function<void(qsizetype)> &work)
{
    if (n <= 0)
        return;
    const int wanted = threads > 0 ? threads : QThread::idealThreadCount();
    const auto count = static_cast<int>(std::clamp<qsizetype>(wanted, 1, n));
    std::mutex mutex; // guards next, failure and the calls of start
    qsizetype next = 0;
    std::exception_ptr failure;
    auto loop = [&] {
        while (true)
        {
            qsizetype i;
            {
                std::lock_guard lock(mutex);
                if (failure || next >= n)
                    return;
                i = next++;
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
    std::vector<std::thread> helpers;
    helpers.reserve(static_cast<size_t>(count - 1));
    try
    {
        for (int t = 1; t < count; ++t)
            helpers.emplace_back(loop);
    }
    catch (...)
    {
        // No more threads to be had: the ones started and this one do the work.
    }
    loop();
    for (std::thread &t : helpers)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

void touch_pages(void *data, std::size_t bytes, int threads)
{
    constexpr std::size_t PAGE = 4096;
    constexpr std::size_t PIECE = 256 * PAGE;
    auto *base = static_cast<volatile char *>(data);
    const auto pieces = static_cast<qsizetype>((bytes + PIECE - 1) / PIECE);
    run_in_order(pieces, threads, {}, [&](qsizetype piece) {
        const std::size_t from = static_cast<std::size_t>(piece) * PIECE;
        const std::size_t to = std::min(bytes, from + PIECE);
        for (std::size_t at = from; at < to; at += PAGE)
            base[at] = 0;
    });
}

void release_free_memory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

} // namespace sheetfold
