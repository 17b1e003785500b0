#pragma once

#include <QtGlobal>

#include <cstddef>
#include <functional>

namespace sheetfold
{

// Runs work(i) for every i in [0, n) on up to `threads` threads of its own (0: one per
// processor thread; the calling thread is one of them). Items are taken in ascending order,
// and start(i) is called for each, one at a time and in order, when item i is taken and before
// work(i) runs; `start` may be empty. After the first failure no further item is taken; the
// failure is rethrown once every thread has stopped.
void run_in_order(qsizetype n, int threads, const std::function<void(qsizetype)> &start,
                  const std::function<void(qsizetype)> &work);

// Touches every page of freshly allocated memory on up to `threads` threads, so that the
// kernel maps it in parallel rather than on the one thread that first writes it (a large
// table's cells: tens of thousands of pages). The bytes written are zero.
void touch_pages(void *data, std::size_t bytes, int threads = 0);

// Has the calling thread's allocator arena take its later address space in steps that huge
// pages can fill whole (see parallel_run.cpp). Threads that load, detect or write call it as
// they start; after the first call in an arena it only looks the arena up.
void prepare_thread_arena();

// Gives memory the program has freed back to the system where the allocator keeps it.
void release_free_memory();

// Bytes of freed memory the allocator keeps in the process for reuse, or -1 where the
// allocator does not tell.
long long free_memory_held();

// Empties an ordered map of large values (a data set of loaded sheets), destroying the values
// on up to `threads` threads (0: one per processor thread) because freeing millions of cells
// takes a while. The memory stays with the process for the next stage to reuse (touching
// fresh pages is what costs); release_free_memory() gives it back.
template <class Map> void release_in_parallel(Map &map, int threads = 0)
{
    run_in_order(map.size(), threads, {}, [&map](qsizetype i) { (map.begin() + i)->second = {}; });
    map.clear();
}

} // namespace sheetfold
