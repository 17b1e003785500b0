#pragma once

#include <QtGlobal>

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

} // namespace sheetfold
