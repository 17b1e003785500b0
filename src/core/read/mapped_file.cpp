#include "core/read/mapped_file.h"

#include "core/error_info.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sheetfold
{

namespace
{

[[noreturn]] void fail(const QString &message)
{
    throw SheetfoldError(ErrorKind::OSError, message);
}

QString system_reason(int error)
{
    return QString::fromStdString(std::error_code(error, std::generic_category()).message());
}

#ifdef Q_OS_UNIX

// Files smaller than this are read into memory instead of mapped.
constexpr std::size_t READ_UNDER = 256 * 1024;

// The mapped ranges being read, for the SIGBUS handler: plain atomics, which a signal handler
// may read. A mapping that finds no free slot is read into a buffer instead.
struct GuardSlot
{
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> hit{false};
    std::atomic<bool> busy{false};
};
constexpr int GUARD_SLOTS = 256;
GuardSlot guard_slots[GUARD_SLOTS];
std::uintptr_t page_size = 4096;
struct sigaction previous_action;

void on_sigbus(int sig, siginfo_t *info, void *context)
{
    const auto addr = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (GuardSlot &slot : guard_slots)
    {
        const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
        const std::uintptr_t end = slot.end.load(std::memory_order_acquire);
        if (begin == 0 || addr < begin || addr >= end)
            continue;
        // A page of a file that shrank: zeros from here to the end of the mapping, in place.
        const std::uintptr_t from = addr & ~(page_size - 1);
        void *const got = ::mmap(reinterpret_cast<void *>(from), end - from, PROT_READ,
                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (got != MAP_FAILED)
        {
            slot.hit.store(true, std::memory_order_release);
            return;
        }
        break;
    }
    // Not ours: whatever was there before.
    if ((previous_action.sa_flags & SA_SIGINFO) && previous_action.sa_sigaction)
    {
        previous_action.sa_sigaction(sig, info, context);
        return;
    }
    if (previous_action.sa_handler != SIG_DFL && previous_action.sa_handler != SIG_IGN)
    {
        previous_action.sa_handler(sig);
        return;
    }
    // The default action: the fault happens again on return and ends the process.
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGBUS, &dfl, nullptr);
}

void install_guard()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const long p = ::sysconf(_SC_PAGESIZE);
        if (p > 0)
            page_size = static_cast<std::uintptr_t>(p);
        struct sigaction action = {};
        action.sa_sigaction = on_sigbus;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &previous_action);
    });
}

int claim_slot(const void *begin, std::size_t size)
{
    for (int i = 0; i < GUARD_SLOTS; ++i)
    {
        bool free = false;
        if (!guard_slots[i].busy.compare_exchange_strong(free, true, std::memory_order_acq_rel))
            continue;
        GuardSlot &slot = guard_slots[i];
        slot.hit.store(false, std::memory_order_relaxed);
        slot.end.store(reinterpret_cast<std::uintptr_t>(begin) + size, std::memory_order_relaxed);
        slot.begin.store(reinterpret_cast<std::uintptr_t>(begin), std::memory_order_release);
        return i;
    }
    return -1;
}

void free_slot(int i)
{
    GuardSlot &slot = guard_slots[i];
    slot.begin.store(0, std::memory_order_release);
    slot.end.store(0, std::memory_order_relaxed);
    slot.busy.store(false, std::memory_order_release);
}

std::int64_t mtime_ns(const struct stat &st)
{
#ifdef Q_OS_DARWIN
    return static_cast<std::int64_t>(st.st_mtimespec.tv_sec) * 1000000000 + st.st_mtimespec.tv_nsec;
#else
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
#endif
}

#endif

} // namespace

#ifdef Q_OS_UNIX

MappedFile::MappedFile(const QString &path)
{
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        fail(QStringLiteral("cannot open the file: ") + system_reason(errno));
    struct stat st = {};
    if (::fstat(fd_, &st) != 0)
    {
        const int e = errno;
        ::close(fd_);
        fail(QStringLiteral("cannot open the file: ") + system_reason(e));
    }
    size_ = static_cast<std::size_t>(st.st_size);
    mtime_ns_ = mtime_ns(st);
    if (size_ == 0)
        return;
    // A small file is read rather than mapped: its mapping would cost more, in page faults and,
    // when it is unmapped, in clearing every thread's cached addresses of it (in a folder of
    // thousands of small files that was a third of the system time).
    void *m = MAP_FAILED;
    if (size_ >= READ_UNDER)
    {
        install_guard();
        m = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_, 0);
    }
    if (m != MAP_FAILED)
    {
        slot_ = claim_slot(m, size_);
        if (slot_ >= 0)
        {
            map_ = m;
            data_ = static_cast<const std::uint8_t *>(m);
            return;
        }
        ::munmap(m, size_);
    }
    // Not mapped (small, or no guard slot free): the bytes are read into memory.
    copy_.resize(static_cast<qsizetype>(size_));
    std::size_t got = 0;
    while (got < size_)
    {
        const ssize_t n = ::pread(fd_, copy_.data() + got, size_ - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            const int e = errno;
            ::close(fd_);
            fd_ = -1;
            fail(QStringLiteral("cannot read the file: ") + system_reason(e));
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    copy_.resize(static_cast<qsizetype>(got));
    size_ = got;
    data_ = reinterpret_cast<const std::uint8_t *>(copy_.constData());
}

MappedFile::~MappedFile()
{
    if (slot_ >= 0)
        free_slot(slot_);
    if (map_)
        ::munmap(map_, size_);
    if (fd_ >= 0)
        ::close(fd_);
}

void MappedFile::check_unchanged() const
{
    if (slot_ >= 0 && guard_slots[slot_].hit.load(std::memory_order_acquire))
        fail(QStringLiteral("the file was cut short while it was read"));
    struct stat st = {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 &&
        (static_cast<std::size_t>(st.st_size) != size_ || mtime_ns(st) != mtime_ns_))
        fail(QStringLiteral("the file changed while it was read"));
}

#else

// Elsewhere a mapped file cannot be cut short while it is mapped: it is mapped with Qt.
MappedFile::MappedFile(const QString &path) : qfile_(std::make_unique<QFile>(path))
{
    if (!qfile_->open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot open the file: ") + qfile_->errorString());
    size_ = static_cast<std::size_t>(qfile_->size());
    if (size_ == 0)
        return;
    data_ = qfile_->map(0, qfile_->size());
    if (data_)
        return;
    copy_ = qfile_->readAll();
    if (static_cast<std::size_t>(copy_.size()) != size_)
        fail(QStringLiteral("cannot read the file: ") + qfile_->errorString());
    data_ = reinterpret_cast<const std::uint8_t *>(copy_.constData());
}

MappedFile::~MappedFile() = default;

void MappedFile::check_unchanged() const {}

#endif

} // namespace sheetfold
