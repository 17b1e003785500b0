#include "core/thread_pool.h"

#include "core/allocator_tuning.h"

#include <QThread>

#include <algorithm>
#include <cstddef>
#include <new>

namespace sheetfold
{

ThreadPool &ThreadPool::instance()
{
    static ThreadPool pool(QThread::idealThreadCount());
    return pool;
}

ThreadPool::ThreadPool(int size) : size_(std::max(1, size)), free_(size_)
{
    threads_.reserve(static_cast<std::size_t>(size_));
}

ThreadPool::~ThreadPool()
{
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
    }
    work_.notify_all();
    for (std::thread &t : threads_)
        t.join();
}

int ThreadPool::size() const
{
    const std::lock_guard lock(mutex_);
    return size_;
}

void ThreadPool::run_thread()
{
    prepare_thread_arena();
    std::unique_lock lock(mutex_);
    for (;;)
    {
        work_.wait(lock, [this] { return quit_ || !queue_.empty(); });
        if (queue_.empty())
            return;
        Helpers *helpers = queue_.front();
        queue_.pop_front();
        --helpers->queued_;
        ++helpers->running_;
        lock.unlock();
        // A job keeps its own failures; one that throws all the same ends the process here,
        // as it would on a thread of its own.
        [helpers]() noexcept { helpers->job_(); }();
        lock.lock();
        --promised_;
        free_.store(size_ - promised_, std::memory_order_relaxed);
        // The helpers may be gone as soon as the lock is let go.
        if (--helpers->running_ == 0 && helpers->queued_ == 0)
            helpers->done_.notify_all();
        if (queue_.empty() && !quit_)
        {
            // Falling idle: the small blocks this thread keeps go back to its arena, as they
            // would if the thread ended.
            lock.unlock();
            release_thread_cache();
            lock.lock();
        }
    }
}

int ThreadPool::hand_out(Helpers &helpers, int count)
{
    const std::lock_guard lock(mutex_);
    if (quit_)
        return 0;
    count = std::min(count, size_ - promised_);
    if (count <= 0)
        return 0;
    // Every promised task has a thread that is not running another one: started as needed.
    while (static_cast<int>(threads_.size()) < promised_ + count)
    {
        try
        {
            threads_.emplace_back([this] { run_thread(); });
        }
        catch (...)
        {
            // No more threads to be had: the pool stays at what it has.
            size_ = static_cast<int>(threads_.size());
            count = std::max(0, size_ - promised_);
            break;
        }
    }
    int given = 0;
    try
    {
        for (; given < count; ++given)
            queue_.push_back(&helpers);
    }
    catch (const std::bad_alloc &)
    {
    }
    promised_ += given;
    helpers.queued_ += given;
    free_.store(size_ - promised_, std::memory_order_relaxed);
    if (given == 1)
        work_.notify_one();
    else if (given > 1)
        work_.notify_all();
    return given;
}

void ThreadPool::take_back(Helpers &helpers)
{
    std::unique_lock lock(mutex_);
    if (helpers.queued_ > 0)
    {
        queue_.erase(std::remove(queue_.begin(), queue_.end(), &helpers), queue_.end());
        promised_ -= helpers.queued_;
        helpers.queued_ = 0;
        free_.store(size_ - promised_, std::memory_order_relaxed);
    }
    helpers.done_.wait(lock, [&] { return helpers.running_ == 0; });
}

ThreadPool::Helpers::Helpers(std::function<void()> job, ThreadPool &pool) : pool_(pool), job_(std::move(job)) {}

ThreadPool::Helpers::~Helpers()
{
    join();
}

int ThreadPool::Helpers::add(int count)
{
    if (count <= 0)
        return 0;
    const int given = pool_.hand_out(*this, count);
    count_ += given;
    return given;
}

void ThreadPool::Helpers::add_up_to(int wanted)
{
    if (count_ < wanted && pool_.free_threads() > 0)
        add(wanted - count_);
}

void ThreadPool::Helpers::join()
{
    pool_.take_back(*this);
}

} // namespace sheetfold
