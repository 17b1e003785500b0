#pragma once
// The limits every fuzz target reads with: the readers' defaults, so that the per-sheet and
// per-workbook caps and the inflate limits are the ones users get, with a load budget that
// fits under the runs' allocation limit (-malloc_limit_mb=1024, -rss_limit_mb=2048). An input
// that makes a reader allocate past its budget then shows up as a malloc-limit or RSS finding.

#include "core/read/workbook_reader.h"

namespace sheetfold::fuzzing
{

inline ReadLimits fuzz_limits()
{
    ReadLimits limits;
    limits.max_memory = 768LL << 20;
    return limits;
}

} // namespace sheetfold::fuzzing
