#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sheetfold
{

// The threads the core's parallel work runs on: one pool for the whole process, of one thread
// per processor thread, each started the first time work needs it and kept until the process
// ends. A call that wants help asks for helpers (ThreadPool::Helpers) and works on its own
// thread beside them.
//
// Only threads that are free at that moment are handed out: a task never waits in a queue
// behind busy threads, so a call never waits for help that might not come. A call made from a
// pool thread, or from many other threads at once, gets what is free (perhaps nothing) and
// does the rest itself, so it finishes however busy the pool is.
class ThreadPool
{
  public:
    class Helpers;

    // The process's pool.
    static ThreadPool &instance();

    explicit ThreadPool(int size);
    // Waits for the threads to finish what they run and ends them.
    ~ThreadPool();
    ThreadPool(const ThreadPool &) = delete;
    ThreadPool &operator=(const ThreadPool &) = delete;

    int size() const;
    // How many threads are neither running nor promised a task now (at once out of date; a
    // cheap look before asking).
    int free_threads() const { return free_.load(std::memory_order_relaxed); }

  private:
    void run_thread();
    int hand_out(Helpers &helpers, int count);
    void take_back(Helpers &helpers);

    mutable std::mutex mutex_; // guards all below and every Helpers' counts
    std::condition_variable work_;
    std::deque<Helpers *> queue_; // one entry a promised task not yet started
    std::vector<std::thread> threads_;
    int size_;
    int promised_ = 0; // tasks queued or running
    bool quit_ = false;
    std::atomic<int> free_;
};

// The pool threads that help one call: each runs `job` once. The job must not throw (it keeps
// its failure for the call). Only the thread that made the helpers adds to them. join() takes
// back the tasks that have not started and waits for the rest to return; the destructor joins.
class ThreadPool::Helpers
{
  public:
    explicit Helpers(std::function<void()> job, ThreadPool &pool = ThreadPool::instance());
    ~Helpers();
    Helpers(const Helpers &) = delete;
    Helpers &operator=(const Helpers &) = delete;

    // Has up to `count` more free threads run the job; gives how many took it (0 when none
    // is free).
    int add(int count);
    // Tasks handed out so far (running, done, or about to start).
    int count() const { return count_; }
    // Adds helpers while the call has fewer than `wanted` and the pool has threads free: a
    // cheap look when it has none.
    void add_up_to(int wanted);
    void join();

  private:
    friend class ThreadPool;
    ThreadPool &pool_;
    const std::function<void()> job_;
    int count_ = 0;   // the calling thread's own count
    int queued_ = 0;  // under the pool's mutex
    int running_ = 0; // under the pool's mutex
    std::condition_variable done_;
};

} // namespace sheetfold
