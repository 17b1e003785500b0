/*
 * Derives the default memory budget of a load from the machine's physical memory, asking the
 * operating system once and keeping that answer for the rest of the process.
 */
#include "core/container/read_limits.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>
#elif defined(Q_OS_UNIX)
#include <unistd.h>
#endif

namespace sheetfold
{

std::int64_t default_memory_budget()
{
    static const std::int64_t budget = [] {
        std::int64_t physical = 0;
#ifdef Q_OS_WIN
        MEMORYSTATUSEX status{};
        status.dwLength = sizeof status;
        if (GlobalMemoryStatusEx(&status))
            physical = static_cast<std::int64_t>(status.ullTotalPhys);
#elif defined(Q_OS_UNIX)
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long page = ::sysconf(_SC_PAGE_SIZE);
        if (pages > 0 && page > 0)
            physical = static_cast<std::int64_t>(pages) * page;
#endif
        // A failed query leaves zero here; 16 GiB of memory gives 4 GiB.
        return physical > 0 ? physical / 4 : std::int64_t{4} << 30;
    }();
    return budget;
}

} // namespace sheetfold
