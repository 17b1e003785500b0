#include "core/allocator_tuning.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#if defined(SF_JEMALLOC)
#include <jemalloc/jemalloc.h>
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(SF_JEMALLOC)
// Read by jemalloc when the program starts (the environment's MALLOC_CONF still overrides it).
// Every first touch of a fresh page is slow on the virtual machines we run on, so the
// allocator's mappings are asked for transparent huge pages (a large table's tens of thousands
// of page faults become a few hundred), and memory a stage or file frees stays in the process
// to be reused by the next one: it goes back to the system only after some seconds unused (on
// a background thread, so an idle window returns it too), or at once through
// release_free_memory(). Blocks of every size share the arenas, so freed large blocks serve
// later large ones.
const char *malloc_conf =
    "thp:always,metadata_thp:auto,dirty_decay_ms:5000,muzzy_decay_ms:0,oversize_threshold:0,background_thread:true";
#endif

namespace sheetfold
{

void release_free_memory()
{
#if defined(SF_JEMALLOC)
    mallctl("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
    const std::string purge = "arena." + std::to_string(MALLCTL_ARENAS_ALL) + ".purge";
    // A purge asked for while the allocator's background thread is purging an arena returns at
    // once for that arena: ask again, briefly, until what is kept is small.
    constexpr long long SMALL = 1LL << 20;
    for (int attempt = 0; attempt < 25; ++attempt)
    {
        mallctl(purge.c_str(), nullptr, nullptr, nullptr, 0);
        if (free_memory_held() <= SMALL)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
#elif defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void release_thread_cache()
{
#if defined(SF_JEMALLOC)
    mallctl("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
#endif
}

long long free_memory_held()
{
#if defined(SF_JEMALLOC)
    // The statistics are a snapshot taken when the epoch advances.
    std::uint64_t epoch = 1;
    std::size_t epoch_size = sizeof(epoch);
    if (mallctl("epoch", &epoch, &epoch_size, &epoch, epoch_size) != 0)
        return -1;
    const std::string all = "stats.arenas." + std::to_string(MALLCTL_ARENAS_ALL);
    std::size_t dirty = 0, muzzy = 0, page = 0;
    std::size_t size = sizeof(std::size_t);
    if (mallctl((all + ".pdirty").c_str(), &dirty, &size, nullptr, 0) != 0 ||
        mallctl((all + ".pmuzzy").c_str(), &muzzy, &size, nullptr, 0) != 0 ||
        mallctl("arenas.page", &page, &size, nullptr, 0) != 0)
        return -1;
    return static_cast<long long>((dirty + muzzy) * page);
#else
    return -1;
#endif
}

void prepare_thread_arena()
{
#if defined(SF_JEMALLOC)
    // An arena takes address space from the system in steps that start at 2 MiB and climb
    // through 2.5, 3, 3.5, 5 and 7 MiB before they are all multiples of 2 MiB. The system
    // places those odd steps side by side, off the 2 MiB grid, so each 2 MiB stretch that two
    // of them share is refused a huge page and filled 4 KiB at a time (about 2,800 of the
    // 4,800 page faults of a medium combine). An 8 MiB block taken in the arena and given back
    // unused moves it past the odd steps: its later steps are multiples of 2 MiB, which the
    // system lays on the grid, and the block itself (address space only, never touched) serves
    // the arena's next allocations. Once per arena: threads share arenas.
    static std::atomic<std::uint64_t> prepared{0};
    unsigned arena = 0;
    std::size_t size = sizeof(arena);
    if (mallctl("thread.arena", &arena, &size, nullptr, 0) != 0 || arena >= 64)
        return;
    const std::uint64_t bit = std::uint64_t{1} << arena;
    if (prepared.fetch_or(bit) & bit)
        return;
    const int flags = static_cast<int>(MALLOCX_ARENA(arena)) | MALLOCX_TCACHE_NONE;
    if (void *block = mallocx(std::size_t{8} << 20, flags))
        dallocx(block, flags);
#endif
}

#if defined(SF_JEMALLOC)
namespace
{
// The main thread's arena, before the program allocates much.
const bool main_arena_prepared = (prepare_thread_arena(), true);
} // namespace
#endif

} // namespace sheetfold
