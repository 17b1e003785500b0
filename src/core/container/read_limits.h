#pragma once

#include <cstdint>

namespace sheetfold
{

class MemoryCharge; // core/read/memory_budget.h: the containers only pass it along

// A quarter of the machine's physical memory (4 GiB where it cannot be told): the default
// memory budget of one load.
std::int64_t default_memory_budget();

// Bounds that keep a hostile file from exhausting memory or time.
struct ReadLimits
{
    // A sheet whose grid (rows x columns from A1 to its last used cell) exceeds this is
    // refused with "sheet too large" instead of being allocated: 50 million cells take
    // 800 MB at 16 bytes a cell, room for a full sheet of a million rows by 50 columns.
    std::int64_t max_cells_per_sheet = 50'000'000;
    // All sheets of one workbook together: many sheets each just under the cap above
    // ("workbook too large").
    std::int64_t max_cells_per_workbook = 400'000'000;
    // Inflated bytes of one zip member may not exceed this many times its compressed size...
    std::int64_t max_inflate_ratio = 1000;
    // ...unless still below this floor (small, highly repetitive parts are normal).
    std::int64_t inflate_ratio_floor = 64LL << 20;
    // No member may inflate beyond this, whatever its ratio.
    std::int64_t max_inflated_bytes = 4LL << 30;
    // The memory one whole load may take for the grids and texts it keeps; a file that would
    // pass it fails with "too large for the memory budget" while the other files load.
    std::int64_t max_memory = default_memory_budget();
    // Set by the loader while it reads one file: the file's share of the load's budget.
    // Without it a reader charges a budget of max_memory of its own.
    MemoryCharge *memory = nullptr;
};

} // namespace sheetfold
