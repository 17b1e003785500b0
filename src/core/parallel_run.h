#pragma once

#include <QtGlobal>

#include <cstddef>
#include <functional>

namespace sheetfold
{

// Runs work(i) for every i in [0, n) on up to `threads` threads (0: one per processor thread):
// the calling thread and helpers from the process's pool (see thread_pool.h), as many as are
// free, asked again as items are taken. Items are taken in ascending order, and start(i) is
// called for each, one at a time and in order, when item i is taken and before work(i) runs;
// `start` may be empty. After the first failure no further item is taken; the failure is
// rethrown once every helper of this call has stopped. It may be called from a pool thread
// and from many threads at once.
void run_in_order(qsizetype n, int threads, const std::function<void(qsizetype)> &start,
                  const std::function<void(qsizetype)> &work);

// Touches every page of freshly allocated memory on up to `threads` threads, so that the
// kernel maps it in parallel rather than on the one thread that first writes it (a large
// table's cells: tens of thousands of pages). The bytes written are zero.
void touch_pages(void *data, std::size_t bytes, int threads = 0);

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
