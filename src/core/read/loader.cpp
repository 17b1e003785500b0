/*
 * Loads a folder or a choice of files into one dataset, reading on several threads but reporting
 * in list order. load_files first gets a FileList, a root and the keys below it, then takes the
 * outcome of each key in turn from ParallelReads, or from read_one directly when one thread is
 * enough. A file that cannot be read becomes an error in its report and the load goes on, while a
 * failed listing of the root throws before any file is read. All reads charge one MemoryBudget,
 * which has to outlive the helpers.
 */
#include "core/read/loader.h"

#include "core/allocator_tuning.h"
#include "core/read/csv_reader.h"
#include "core/thread_pool.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QThread>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace sheetfold
{

LoadInput LoadInput::folder(const QString &root_file_folder)
{
    LoadInput in;
    in.folder_mode = true;
    in.root_file_folder = root_file_folder;
    return in;
}

LoadInput LoadInput::chosen_files(const QStringList &files)
{
    LoadInput in;
    in.folder_mode = false;
    in.files = files;
    return in;
}

// Stays in folder mode: load_files sees the keys and skips the listing, so they are neither
// searched for nor filtered by their ending. With an empty key list the whole folder is listed
// instead.
LoadInput LoadInput::keys_below(const QString &root, const QStringList &keys)
{
    LoadInput in = folder(root);
    in.keys = keys;
    return in;
}

bool is_loadable_key(const QString &key)
{
    const QString k = key.toLower();
    return k.endsWith(QLatin1String(".xls")) || k.endsWith(QLatin1String(".xlsx")) ||
           k.endsWith(QLatin1String("xlsm")) || k.endsWith(QLatin1String("xlsb")) || k.endsWith(QLatin1String(".csv"));
}

bool is_csv_key(const QString &key)
{
    return key.toLower().endsWith(QLatin1String(".csv"));
}

QString csv_sheet_name(const QString &key)
{
    // The name is the whole key in lower case, folders included, up to the first ".csv":
    // "Sub/Data.CSV" gives "sub/data".
    const QString k = key.toLower();
    const qsizetype at = k.indexOf(QLatin1String(".csv"));
    return at < 0 ? k : k.left(at);
}

QString join_root_key(const QString &root, const QString &key)
{
    const QString r = QDir::fromNativeSeparators(root);
    const QString k = QDir::fromNativeSeparators(key);
    if (r.isEmpty())
        return k;
    // Roots such as "/" and "C:/" already end in a separator and must not get a second one.
    if (r.endsWith(QLatin1Char('/')))
        return r + k;
    return r + QLatin1Char('/') + k;
}

namespace
{

void keep_loadable(QStringList &keys)
{
    keys.removeIf([](const QString &k) { return !is_loadable_key(k); });
}

} // namespace

namespace
{
// Empty when the folder can be listed, else the system's reason.
QString listing_failure(const QString &folder)
{
#ifdef Q_OS_UNIX
    // Opens the folder instead of judging its permission bits, so the answer and its reason are
    // the system's own.
    DIR *d = ::opendir(QFile::encodeName(folder).constData());
    if (!d)
        return QString::fromStdString(std::error_code(errno, std::generic_category()).message());
    ::closedir(d);
    return {};
#else
    const QFileInfo info(folder);
    return info.isReadable() ? QString() : QStringLiteral("Permission denied");
#endif
}
} // namespace

void check_folder(const QString &folder)
{
    const QFileInfo info(folder);
    const QString shown = QDir::toNativeSeparators(folder);
    // Existence is tested first, then the type, then access, so that a missing path is not
    // reported as an unreadable one.
    if (!info.exists())
        throw SheetfoldError(ErrorKind::FileNotFoundError,
                             QStringLiteral("the folder %1 does not exist").arg(shown));
    if (!info.isDir())
        throw SheetfoldError(ErrorKind::NotADirectoryError, QStringLiteral("%1 is not a folder").arg(shown));
    const QString reason = listing_failure(folder);
    if (!reason.isEmpty())
        throw SheetfoldError(ErrorKind::PermissionError,
                             QStringLiteral("cannot read the folder %1: %2").arg(shown, reason));
}

// Finds the key whose file is the one at path. Both sides are resolved to canonical paths, so a
// symbolic link or another spelling of the path still matches. An empty result means that no key
// names it.
QString input_named_by(const QString &path, const QString &root, const QStringList &keys)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    if (target.isEmpty())
        return {}; // no such file yet
#ifdef Q_OS_UNIX
    // Only a file that is the target's can have its path: one look at each file (resolving the
    // path of every one of thousands of files took a while) before the path is compared.
    struct stat target_stat = {};
    // If this fails, known stays false and every key goes through the slower path comparison, with
    // the same result.
    const bool known = ::stat(QFile::encodeName(target).constData(), &target_stat) == 0;
#endif
    for (const QString &key : keys)
    {
        const QString key_path = join_root_key(root, key);
#ifdef Q_OS_UNIX
        struct stat key_stat = {};
        if (known && (::stat(QFile::encodeName(key_path).constData(), &key_stat) != 0 ||
                      key_stat.st_dev != target_stat.st_dev || key_stat.st_ino != target_stat.st_ino))
            continue;
#endif
        // Device and inode are also equal for hard links, which have paths of their own, so the
        // path still decides.
        if (QFileInfo(key_path).canonicalFilePath() == target)
            return key;
    }
    return {};
}

FileList list_folder_files(const QString &root_file_folder)
{
    QString root = QDir::cleanPath(QDir::fromNativeSeparators(root_file_folder));
    if (root.isEmpty())
        root = QStringLiteral(".");
    // An unreadable root ends the listing with an exception; an unreadable subfolder further down
    // only adds a warning.
    check_folder(root);
    FileList out;
    out.root = QDir::toNativeSeparators(root);

    // Top-down: each folder's files in listing order, then its subfolders one after the other.
    // `pending` holds (folder path, key prefix) with the next folder to visit at its back.
    std::vector<std::pair<QString, QString>> pending{{root, QString()}};
    while (!pending.empty())
    {
        // Moved into its own pair first, because pop_back destroys the element.
        auto [dir, prefix] = std::move(pending.back());
        pending.pop_back();
        // An empty prefix marks the root, which check_folder has already tested.
        if (!prefix.isEmpty())
        {
            const QString reason = listing_failure(dir);
            if (!reason.isEmpty())
            {
                QString shown = prefix;
                // Prefixes end in "/", which the message leaves out: "a/b/" is shown as "a/b".
                shown.chop(1);
                out.warnings.append(QStringLiteral("cannot read the folder %1: %2 (its files are left out)")
                                        .arg(QDir::toNativeSeparators(shown), reason));
                continue;
            }
        }
        std::vector<std::pair<QString, QString>> subdirs;
        QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        while (it.hasNext())
        {
            it.next();
            const QFileInfo info = it.fileInfo();
            const QString name = it.fileName();
            // isDir is also true for a link to a folder, so links are sorted out in here.
            // Following one that leads back to a parent folder could keep the walk going round.
            if (info.isDir())
            {
                // A link to a folder is neither followed nor taken as a file.
                if (!info.isSymbolicLink() && !info.isJunction())
                    subdirs.emplace_back(it.filePath(), prefix + name + QLatin1Char('/'));
                continue;
            }
            // Left out even when the ending is loadable, so neither "~$a.xlsx" nor "._a.csv"
            // becomes a key.
            if (name.startsWith(QLatin1String("~$")) || name.startsWith(QLatin1String("._")))
                continue;
            out.keys.append(QDir::toNativeSeparators(prefix + name));
        }
        // The next folder is taken from the back, so subfolders go on in reverse: a and b are
        // pushed as b, a, and a with everything below it is finished before b.
        for (auto s = subdirs.rbegin(); s != subdirs.rend(); ++s)
            pending.push_back(std::move(*s));
    }
    keep_loadable(out.keys);
    return out;
}

FileList list_chosen_files(const QStringList &files)
{
    if (files.isEmpty())
        throw SheetfoldError(ErrorKind::ValueError, QStringLiteral("no files to load"));
#ifdef Q_OS_WIN
    const Qt::CaseSensitivity cs = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity cs = Qt::CaseSensitive;
#endif
    QStringList paths;
    QString lead; // leading separators of the folders ("/", "//", or none before a drive such as "C:")
    QStringList common;
    bool same_root = true;
    for (const QString &f : files)
    {
        // Made absolute and cleaned first, so that "." and ".." parts cannot spoil the comparison
        // of folders.
        const QString path = QDir::cleanPath(QFileInfo(QDir::fromNativeSeparators(f)).absoluteFilePath());
        const QString parent = QFileInfo(path).path();
        qsizetype n = 0;
        while (n < parent.size() && parent.at(n) == QLatin1Char('/'))
            ++n;
        const QString this_lead = parent.left(n);
        const QStringList parts = parent.mid(n).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (paths.isEmpty())
        {
            lead = this_lead;
            common = parts;
        }
        else
        {
            if (this_lead != lead)
                same_root = false;
            // k counts the leading parts both share, and the common list can only shrink. For
            // "/d/a/x.csv" and "/d/b/y.csv" it goes from d, a to d; the root is "/d" and the keys
            // are "a/x.csv" and "b/y.csv". Whole parts are compared, so folders "ab" and "abc"
            // have nothing in common.
            qsizetype k = 0;
            while (k < common.size() && k < parts.size() && common.at(k).compare(parts.at(k), cs) == 0)
                ++k;
            common.resize(k);
        }
        paths.append(path);
    }
    // Without a leading separator the first part is a drive: nothing shared means no shared drive.
    if (!same_root || (lead.isEmpty() && common.isEmpty()))
        throw SheetfoldError(ErrorKind::ValueError, QStringLiteral("the files have no folder in common"));

    QString root = lead + common.join(QLatin1Char('/'));
    // "C:" alone would mean the current folder of that drive, not its top.
    if (lead.isEmpty() && common.size() == 1)
        root += QLatin1Char('/'); // "C:/"
    FileList out;
    out.root = QDir::toNativeSeparators(root);
    // Skips the separator after the root unless the root contains it: 3 characters for "/d", 1 for
    // "/", 3 for "C:/".
    const qsizetype cut = root.endsWith(QLatin1Char('/')) ? root.size() : root.size() + 1;
    for (const QString &p : paths)
        out.keys.append(QDir::toNativeSeparators(p.mid(cut)));
    // Filtered last, so a chosen file with another ending still has its say in the common root.
    keep_loadable(out.keys);
    return out;
}

namespace
{

// Holds either sheets or an error, since read_one empties the rest on failure. encoding is set for
// CSV files only.
struct FileOutcome
{
    SheetMap sheets;
    QString encoding;
    std::optional<ErrorInfo> error;
};

// Reads one file with its share of the load's memory budget: kept when the file was read,
// given back when it failed.
FileOutcome read_one(const QString &root, qsizetype index, const QString &key, const LoadInput &input,
                     MemoryBudget &budget)
{
    const ReadLimits &load_limits = input.limits;
    const QStringList &passwords = input.passwords;
    FileOutcome out;
    MemoryCharge charge(budget);
    // A copy for this file, because each read points memory at its own charge while the load's
    // limits are shared between threads.
    ReadLimits limits = load_limits;
    limits.memory = &charge;
    try
    {
        const QString path = join_root_key(root, key);
        // Checked before opening: opening a pipe or a device could block the load for good.
        const QFileInfo info(path);
        if (!info.exists())
            throw SheetfoldError(ErrorKind::FileNotFoundError, key + QStringLiteral(": no such file"));
        if (!info.isFile())
            throw SheetfoldError(ErrorKind::OSError, key + QStringLiteral(": not a regular file"));
        if (is_csv_key(key))
        {
            CsvTable csv = read_csv_file(path, key, limits);
            out.sheets.insert(csv_sheet_name(key), std::move(csv.table));
            out.encoding = csv.encoding;
        }
        else
        {
            Workbook book = read_spreadsheet_file(path, limits, passwords);
            for (SheetData &sheet : book)
                out.sheets.insert(sheet.name, std::move(sheet.table));
        }
        // Comes last in the block, so an exception from any step before it leaves the charge
        // unkept.
        charge.keep();
    }
    catch (...)
    {
        // Sheets inserted before the failure are dropped, so a file is never delivered in part.
        out.sheets.clear();
        out.encoding.clear();
        ErrorInfo info = current_error(QString());
        // Every report names its file; the CSV reader's messages already do.
        if (!info.message.startsWith(key + QStringLiteral(": ")) && !info.message.endsWith(key))
            info.message = key + QStringLiteral(": ") + info.message;
        out.error = std::move(info);
    }
    // Runs on the thread that read the file, so calls may overlap and come out of list order,
    // before the file's progress report. It stands outside the try block: an exception from it
    // does not become a file error.
    if (!out.error && input.on_file_read)
        input.on_file_read(index, key, out.sheets);
    return out;
}

// Reads the files on up to `threads` threads: pool helpers, and the calling thread whenever
// it waits for a file (take(i)) and files are left to read.
class ParallelReads
{
  public:
    ParallelReads(const FileList &list, const LoadInput &input, MemoryBudget &budget, int threads)
        : list_(list), input_(input), budget_(budget), slots_(static_cast<std::size_t>(list.keys.size())),
          helpers_wanted_(threads - 1), helpers_([this] {
              while (read_next())
              {
              }
          })
    {
        prepare_thread_arena();
        // Started in the body, once all members exist, because the helpers use them through this.
        // The caller reads as well, so 4 threads mean 3 helpers.
        helpers_.add(helpers_wanted_);
    }

    ~ParallelReads() { finish(); }

    // The helpers' function holds this, so a copied object would leave them working on the first
    // one.
    ParallelReads(const ParallelReads &) = delete;
    ParallelReads &operator=(const ParallelReads &) = delete;

    // Gives the outcome of file i, reading other files while it is not ready. Each index may be
    // taken once: the slot is emptied, and a second call would end up waiting for a result that
    // does not come.
    FileOutcome take(std::size_t i)
    {
        for (;;)
        {
            {
                std::unique_lock lock(mutex_);
                // Waits only when every file has been handed out, because file i is then being
                // read by a helper that will notify. The wait checks the slot itself, so a
                // notification sent earlier is not missed.
                if (!slots_[i] && next_.load() >= slots_.size())
                    ready_.wait(lock, [&] { return slots_[i].has_value(); });
                if (slots_[i])
                {
                    FileOutcome out = std::move(*slots_[i]);
                    slots_[i].reset();
                    return out;
                }
            }
            // File i is not read yet and files are left: the next one is read here (file i
            // itself when no helper has taken it).
            helpers_.add_up_to(helpers_wanted_);
            // The block above has released the mutex, which read_next locks itself. A false result
            // can be ignored: the next round finds the slot filled or waits for it.
            read_next();
        }
    }

  private:
    void finish()
    {
        // Set before joining, so helpers finish the file in hand and start no other. This matters
        // when the load is left early by an exception.
        stop_.store(true);
        helpers_.join();
    }

    // Reads the next file not yet taken; false when none is left.
    bool read_next()
    {
        // fetch_add hands each index to exactly one thread. The counter runs past the end as
        // threads find nothing left, which is why the tests use >=.
        const std::size_t i = next_.fetch_add(1);
        if (i >= slots_.size() || stop_.load())
            return false;
        const auto index = static_cast<qsizetype>(i);
        FileOutcome out = read_one(list_.root, index, list_.keys.at(index), input_, budget_);
        {
            // The file is read without the lock; it covers just the move into the slot, so reads
            // do not hold each other up.
            std::lock_guard lock(mutex_);
            slots_[i] = std::move(out);
        }
        ready_.notify_all();
        return true;
    }

    // The list, the input and the budget are references used by the helpers, so they must outlive
    // this object.
    const FileList &list_;
    const LoadInput &input_;
    MemoryBudget &budget_;
    // A slot is empty until its file is read and again once it is taken. It is guarded by mutex_,
    // and the vector keeps its size, so indexes stay valid.
    std::vector<std::optional<FileOutcome>> slots_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable ready_;
    const int helpers_wanted_;
    ThreadPool::Helpers helpers_; // last: joined first
};

} // namespace

LoadResult load_files(const LoadInput &input, const LoadProgress &progress)
{
    const FileList list = !input.folder_mode         ? list_chosen_files(input.files)
                          : input.keys.isEmpty() ? list_folder_files(input.root_file_folder)
                                                 : FileList{QDir::toNativeSeparators(input.root_file_folder),
                                                            input.keys, {}};

    LoadResult result;
    result.root = list.root;
    result.warnings = list.warnings;
    result.total = static_cast<int>(list.keys.size());
    result.start = QDateTime::currentDateTime();

    const int wanted = input.threads > 0 ? input.threads : QThread::idealThreadCount();
    // No more threads than files: 8 wanted for 3 files gives 3. The inner max keeps the upper
    // bound at 1 for an empty list, since std::clamp needs bounds in order.
    const int threads = std::clamp(wanted, 1, std::max(1, result.total));
    // One budget for the whole load: every file's grids and texts are charged to it as they are built.
    MemoryBudget budget(input.limits.max_memory);
    // Declared after the list and the budget, so it is destroyed before them. If progress throws,
    // the helpers are stopped and joined while both still exist.
    std::optional<ParallelReads> reads;
    if (threads > 1)
        reads.emplace(list, input, budget, threads);

    for (qsizetype i = 0; i < list.keys.size(); ++i)
    {
        const QString &key = list.keys.at(i);
        // Asks in list order whichever file was read first, so reports and dataset entries keep
        // that order and progress runs on the calling thread.
        FileOutcome outcome =
            reads ? reads->take(static_cast<std::size_t>(i)) : read_one(list.root, i, key, input, budget);
        FileReport report;
        report.key = key;
        report.number = static_cast<int>(i) + 1;
        report.total = result.total;
        report.root = list.root;
        if (outcome.error)
        {
            ++result.failed;
            report.error = std::move(outcome.error);
        }
        else
        {
            report.ok = true;
            report.encoding = outcome.encoding;
            // Only files that were read get an entry; a failed one shows in its report and in the
            // failed count.
            result.dataset_all.insert(key, std::move(outcome.sheets));
        }
        ++result.handled;
        if (progress)
            progress(report);
    }
    // Joins the helpers before the end time is taken, so no thread of this load is still running
    // when it returns.
    reads.reset();
    result.end = QDateTime::currentDateTime();
    return result;
}


} // namespace sheetfold
