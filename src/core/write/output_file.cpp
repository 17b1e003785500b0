// The output file being written: unnamed until complete where the system allows, otherwise a
// hidden temporary that is removed when the process is told to end.

#include "core/write/output_file.h"

#include "core/error_info.h"
#include "core/thread_pool.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#ifdef Q_OS_UNIX
#include <fcntl.h>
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

std::filesystem::path fs_path(const QString &p)
{
    return std::filesystem::path(p.toStdU16String());
}

QString temp_name()
{
    return QStringLiteral(".sheetfold-%1.tmp").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

std::atomic<bool> unnamed_allowed{true};

#ifdef Q_OS_UNIX

// Named temporaries being written, for the handler of SIGTERM, SIGINT and SIGHUP: fixed
// buffers and atomics, which a signal handler may use.
struct TempSlot
{
    std::atomic<bool> busy{false};
    std::atomic<bool> ready{false};
    char path[4096] = {};
};
constexpr int TEMP_SLOTS = 16;
TempSlot temp_slots[TEMP_SLOTS];
constexpr int CLEANUP_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction previous_actions[3];

void on_ending_signal(int sig, siginfo_t *info, void *context)
{
    for (TempSlot &slot : temp_slots)
        if (slot.ready.load(std::memory_order_acquire))
            ::unlink(slot.path);
    for (int i = 0; i < 3; ++i)
    {
        if (CLEANUP_SIGNALS[i] != sig)
            continue;
        const struct sigaction &prev = previous_actions[i];
        if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction)
        {
            prev.sa_sigaction(sig, info, context);
            return;
        }
        if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN)
        {
            prev.sa_handler(sig);
            return;
        }
        // Ended as the signal would have ended the process without us.
        ::sigaction(sig, &prev, nullptr);
        ::raise(sig);
        return;
    }
}

void install_cleanup()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (int i = 0; i < 3; ++i)
        {
            struct sigaction current = {};
            ::sigaction(CLEANUP_SIGNALS[i], nullptr, &current);
            previous_actions[i] = current;
            // An ignored signal (nohup) does not end the process: nothing to clean up then.
            if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN)
                continue;
            struct sigaction action = {};
            action.sa_sigaction = on_ending_signal;
            action.sa_flags = SA_SIGINFO;
            sigemptyset(&action.sa_mask);
            ::sigaction(CLEANUP_SIGNALS[i], &action, nullptr);
        }
    });
}

int register_temp(const QString &path)
{
    const QByteArray p = QFile::encodeName(path);
    if (p.size() >= static_cast<qsizetype>(sizeof(TempSlot::path)))
        return -1;
    install_cleanup();
    for (int i = 0; i < TEMP_SLOTS; ++i)
    {
        bool free = false;
        if (!temp_slots[i].busy.compare_exchange_strong(free, true, std::memory_order_acq_rel))
            continue;
        std::memcpy(temp_slots[i].path, p.constData(), static_cast<std::size_t>(p.size()) + 1);
        temp_slots[i].ready.store(true, std::memory_order_release);
        return i;
    }
    return -1;
}

void unregister_temp(int slot)
{
    if (slot < 0)
        return;
    temp_slots[slot].ready.store(false, std::memory_order_release);
    temp_slots[slot].busy.store(false, std::memory_order_release);
}

#else

int register_temp(const QString &)
{
    return -1;
}

void unregister_temp(int) {}

#endif

} // namespace

void PendingFile::set_unnamed_allowed(bool allowed)
{
    unnamed_allowed.store(allowed);
}

int remove_stale_temporaries(const QString &folder)
{
    static const QRegularExpression ours(QStringLiteral("^\\.sheetfold-[0-9a-f]{16}\\.tmp$"));
    const QDateTime day_ago = QDateTime::currentDateTime().addDays(-1);
    int removed = 0;
    const QDir dir(folder);
    for (const QFileInfo &info :
         dir.entryInfoList({QStringLiteral(".sheetfold-*.tmp")}, QDir::Files | QDir::Hidden | QDir::System))
    {
        if (!ours.match(info.fileName()).hasMatch() || info.isSymLink() || info.lastModified() >= day_ago)
            continue;
#ifdef Q_OS_UNIX
        if (info.ownerId() != ::getuid())
            continue;
#endif
        if (QFile::remove(info.filePath()))
            ++removed;
    }
    return removed;
}

#ifdef Q_OS_UNIX
// Flushes the file to disk on a pool thread while the rest is still being written. A disk asked
// to flush writes out all it was given since its last flush (a virtual disk: from its host's
// cache too), so a large file flushed only at the commit keeps the save waiting there, tens of
// milliseconds for the tens of megabytes of a medium combine. Asks that arrive while a flush
// runs make one more flush after it; an ask that finds no pool thread free waits for the next
// ask (a flush covers all written before it), or for the commit.
class PendingFile::Flusher
{
  public:
    explicit Flusher(int fd) : fd_(fd), helpers_([this] { run(); }) {}
    ~Flusher() { finish(); }
    Flusher(const Flusher &) = delete;
    Flusher &operator=(const Flusher &) = delete;

    void ask()
    {
        const std::lock_guard lock(mutex_);
        asked_ = true;
        if (!running_ && !quit_)
            running_ = helpers_.add(1) == 1;
    }
    // Lets a flush under way end and takes back one not started; gives the error the first
    // failed flush met (0 when none), which the commit must report: the system tells it only
    // once.
    int finish()
    {
        {
            const std::lock_guard lock(mutex_);
            quit_ = true;
        }
        helpers_.join();
        return error_;
    }

  private:
    void run()
    {
        std::unique_lock lock(mutex_);
        while (asked_ && !quit_)
        {
            asked_ = false;
            lock.unlock();
#ifdef Q_OS_LINUX
            const int result = ::fdatasync(fd_);
#else
            const int result = ::fsync(fd_);
#endif
            const int error = result == 0 ? 0 : errno;
            lock.lock();
            if (error && !error_)
                error_ = error;
        }
        running_ = false;
    }

    const int fd_;
    std::mutex mutex_;
    bool asked_ = false;
    bool running_ = false; // a flush task is handed out
    bool quit_ = false;
    int error_ = 0;
    ThreadPool::Helpers helpers_; // last: joined first
};
#else
class PendingFile::Flusher
{
};
#endif

PendingFile::PendingFile(const QString &target) : target_(target)
{
    const QFileInfo info(target);
    if (info.fileName().isEmpty())
        fail(QStringLiteral("No file name in ") + target);
    if (info.isDir())
        fail(target + QStringLiteral(" is a folder"));
    const QDir folder = info.absoluteDir();
    if (!folder.exists())
        fail(QStringLiteral("The folder ") + QDir::toNativeSeparators(folder.path()) +
             QStringLiteral(" does not exist"));
    remove_stale_temporaries(folder.path());

#ifdef Q_OS_LINUX
    // Unnamed until complete; linking it into place needs /proc/self/fd.
    if (unnamed_allowed.load() && ::access("/proc/self/fd", X_OK) == 0)
    {
        const int fd = ::open(QFile::encodeName(folder.path()).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0)
        {
            if (file_.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle))
            {
                unnamed_ = true;
                return;
            }
            ::close(fd);
        }
    }
#endif

    for (int attempt = 0; attempt < 16; ++attempt)
    {
        file_.setFileName(folder.filePath(temp_name()));
        // Created new (never an existing file), with the usual permissions less the umask.
        if (file_.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered,
                       QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                           QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther))
        {
            guard_slot_ = register_temp(file_.fileName());
            return;
        }
        if (file_.error() != QFileDevice::OpenError || !QFileInfo::exists(file_.fileName()))
            break;
    }
    fail(QStringLiteral("Cannot write in the folder ") + QDir::toNativeSeparators(folder.path()) +
         QStringLiteral(": ") + file_.errorString());
}

PendingFile::~PendingFile()
{
    flusher_.reset(); // before the file is closed
    if (!committed_)
    {
        file_.close();
        if (!unnamed_)
            QFile::remove(file_.fileName());
    }
    unregister_temp(guard_slot_);
}

void PendingFile::write(const char *bytes, std::size_t size)
{
#ifdef Q_OS_UNIX
    // Straight to the file, so that a failure gives the system's own reason.
    const int fd = file_.handle();
    std::size_t done = 0;
    while (done < size)
    {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(QStringLiteral("Cannot write ") + target_ + QStringLiteral(": ") + system_reason(errno));
        done += static_cast<std::size_t>(n);
    }
#else
    if (size != 0 && file_.write(bytes, static_cast<qint64>(size)) != static_cast<qint64>(size))
        fail(QStringLiteral("Cannot write ") + target_ + QStringLiteral(": ") + file_.errorString());
#endif
    written_ += size;
#ifdef Q_OS_LINUX
    // Large files: have the kernel start writing each few megabytes out now, so that the
    // flush to disk before the rename has little left to wait for.
    constexpr std::uint64_t WRITEBACK_STEP = 2u << 20;
    if (written_ - writeback_from_ >= WRITEBACK_STEP)
    {
        ::sync_file_range(file_.handle(), static_cast<off64_t>(writeback_from_),
                          static_cast<off64_t>(written_ - writeback_from_), SYNC_FILE_RANGE_WRITE);
        writeback_from_ = written_;
    }
#endif
#ifdef Q_OS_UNIX
    // And have it flushed to disk every few megabytes, beside the writing.
    constexpr std::uint64_t FLUSH_STEP = 8u << 20;
    if (written_ - flushed_to_ >= FLUSH_STEP)
    {
        flushed_to_ = written_;
        if (!flusher_)
            flusher_ = std::make_unique<Flusher>(file_.handle());
        flusher_->ask();
    }
#endif
}

void PendingFile::commit()
{
    if (!file_.isOpen() || file_.error() != QFileDevice::NoError)
        fail(QStringLiteral("Cannot write ") + target_ + QStringLiteral(": ") + file_.errorString());
#ifdef Q_OS_UNIX
    const int fd = file_.handle();
    if (flusher_)
    {
        const int error = flusher_->finish();
        flusher_.reset();
        if (error)
            fail(QStringLiteral("Cannot write ") + target_ + QStringLiteral(": ") + system_reason(error));
    }
    if (::fsync(fd) != 0)
        fail(QStringLiteral("Cannot write ") + target_ + QStringLiteral(": ") + system_reason(errno));
    // A file that is replaced keeps its permissions.
    struct stat existing = {};
    if (::stat(QFile::encodeName(target_).constData(), &existing) == 0)
        ::fchmod(fd, existing.st_mode & 07777);
#else
    if (!file_.flush())
        fail(QStringLiteral("Cannot write ") + target_ + QStringLiteral(": ") + file_.errorString());
    if (QFileInfo::exists(target_))
        QFile::setPermissions(file_.fileName(), QFile::permissions(target_));
#endif

    QString from = file_.fileName();
#ifdef Q_OS_LINUX
    if (unnamed_)
    {
        // The complete file gets a name beside its destination, then takes the destination's
        // place in one step (a link cannot replace an existing file).
        const QString proc = QStringLiteral("/proc/self/fd/%1").arg(fd);
        const QDir folder = QFileInfo(target_).absoluteDir();
        for (int attempt = 0; attempt < 16 && from.isEmpty(); ++attempt)
        {
            const QString name = folder.filePath(temp_name());
            if (::linkat(AT_FDCWD, QFile::encodeName(proc).constData(), AT_FDCWD, QFile::encodeName(name).constData(),
                         AT_SYMLINK_FOLLOW) == 0)
                from = name;
            else if (errno != EEXIST)
                fail(QStringLiteral("Cannot write ") + target_ + QStringLiteral(": ") + system_reason(errno));
        }
        if (from.isEmpty())
            fail(QStringLiteral("Cannot write ") + target_);
        guard_slot_ = register_temp(from);
    }
#endif
    file_.close();
    std::error_code ec;
    std::filesystem::rename(fs_path(from), fs_path(target_), ec);
    if (ec)
    {
        QFile::remove(from);
        unregister_temp(guard_slot_);
        guard_slot_ = -1;
        committed_ = true; // nothing left to remove
        fail(QStringLiteral("Cannot replace ") + target_ + QStringLiteral(": ") +
             QString::fromStdString(ec.message()));
    }
    committed_ = true;
    unregister_temp(guard_slot_);
    guard_slot_ = -1;
}

} // namespace sheetfold
