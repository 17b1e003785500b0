// The output file while it is written: out of sight, gone when the save is stopped, and stale
// temporaries of our own cleaned up.

#include "core/error_info.h"
#include "core/write/output_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace sheetfold;
using namespace Qt::Literals::StringLiterals;

namespace
{

QStringList temporaries(const QString &folder)
{
    return QDir(folder).entryList({u".sheetfold-*"_s}, QDir::Files | QDir::Hidden | QDir::System);
}

void write_file(const QString &path, const QByteArray &bytes, int days_old = 0)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    f.flush();
    if (days_old)
        f.setFileTime(QDateTime::currentDateTime().addDays(-days_old), QFileDevice::FileModificationTime);
}

QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

#ifdef Q_OS_LINUX
// A pending file with a name whose open file is really `device`: the device's own behaviour
// stands in for a disk's failures. Null when the device cannot be opened.
std::unique_ptr<PendingFile> named_on_device(const QString &target, const char *device)
{
    PendingFile::set_unnamed_allowed(false);
    auto out = std::make_unique<PendingFile>(target);
    PendingFile::set_unnamed_allowed(true);
    const int fd = ::open(device, O_WRONLY);
    if (fd < 0)
        return nullptr;
    const bool placed = ::dup2(fd, out->file().handle()) >= 0;
    ::close(fd);
    return placed ? std::move(out) : nullptr;
}
#endif

} // namespace

class TestOutputFile : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
#ifdef Q_OS_UNIX
    // First: a named temporary (as where the file system has no unnamed files) is removed when
    // the process is ended by SIGTERM, SIGINT or SIGHUP, and the process still ends by that signal.
    void named_temporary_removed_on_signal_data()
    {
        QTest::addColumn<int>("sig");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    void named_temporary_removed_on_signal()
    {
        QFETCH(int, sig);
        QTemporaryDir tmp;
        const QString target = tmp.filePath(u"out.csv"_s);
        int ready[2];
        QCOMPARE(::pipe(ready), 0);
        const pid_t child = ::fork();
        if (child == 0)
        {
            // The signals as a plain process has them (not the test framework's handlers).
            for (int s : {SIGTERM, SIGINT, SIGHUP})
                std::signal(s, SIG_DFL);
            PendingFile::set_unnamed_allowed(false);
            PendingFile out(target);
            out.write("File,Sheet\r\n", 12);
            const char c = temporaries(tmp.path()).size() == 1 ? '1' : '0';
            (void)!::write(ready[1], &c, 1);
            ::raise(sig);
            ::_exit(0);
        }
        QVERIFY(child > 0);
        char c = 0;
        QCOMPARE(::read(ready[0], &c, 1), ssize_t(1));
        QCOMPARE(c, '1'); // the temporary existed while the file was written
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        ::close(ready[0]);
        ::close(ready[1]);
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), sig);
        QCOMPARE(temporaries(tmp.path()), QStringList());
        QVERIFY(!QFile::exists(target));
    }
#endif

    // Where the system allows, nothing of the file is visible in the folder until it is complete.
    void unnamed_until_complete()
    {
        QTemporaryDir tmp;
        const QString target = tmp.filePath(u"out.csv"_s);
        write_file(target, "old");
        {
            PendingFile out(target);
            out.write("new content", 11);
            if (out.unnamed())
                QCOMPARE(temporaries(tmp.path()), QStringList());
            else
                QCOMPARE(temporaries(tmp.path()).size(), 1);
            QCOMPARE(read_file(target), QByteArray("old"));
            out.commit();
        }
        QCOMPARE(read_file(target), QByteArray("new content"));
        QCOMPARE(temporaries(tmp.path()), QStringList());

        // A save abandoned before its commit leaves neither a file nor a temporary.
        {
            PendingFile out(tmp.filePath(u"never.csv"_s));
            out.write("x", 1);
        }
        QVERIFY(!QFile::exists(tmp.filePath(u"never.csv"_s)));
        QCOMPARE(temporaries(tmp.path()), QStringList());
    }

    // Saving into a folder removes our own temporaries older than a day, and nothing else.
    void stale_temporaries_cleaned()
    {
        QTemporaryDir tmp;
        const QString t = tmp.path();
        write_file(t + u"/.sheetfold-0123456789abcdef.tmp"_s, "left by a killed save", 2);
        write_file(t + u"/.sheetfold-fedcba9876543210.tmp"_s, "another save, still running", 0);
        write_file(t + u"/.sheetfold-notours.tmp"_s, "not our pattern", 2);
        write_file(t + u"/.sheetfold-0123456789ABCDEF.tmp"_s, "not our pattern either", 2);
        write_file(t + u"/data.csv"_s, "a user's file", 2);
        {
            PendingFile out(t + u"/out.csv"_s);
            out.write("x", 1);
            out.commit();
        }
        QStringList left = temporaries(t);
        left.sort();
        QCOMPARE(left, (QStringList{u".sheetfold-0123456789ABCDEF.tmp"_s, u".sheetfold-fedcba9876543210.tmp"_s,
                                    u".sheetfold-notours.tmp"_s}));
        QVERIFY(QFile::exists(t + u"/data.csv"_s));
    }

#ifdef Q_OS_LINUX
    // A large file is flushed to disk beside the writing: it arrives whole, an abandoned one
    // still leaves nothing, and a flush that fails fails the commit with the system's reason.
    void large_file_flushed_while_written()
    {
        QTemporaryDir tmp;
        QByteArray piece(1 << 20, Qt::Uninitialized);
        QByteArray expected;
        {
            PendingFile out(tmp.filePath(u"big.csv"_s));
            for (int i = 0; i < 20; ++i)
            {
                piece.fill(static_cast<char>('a' + i));
                out.write(piece.constData(), static_cast<std::size_t>(piece.size()));
                expected += piece;
            }
            out.commit();
        }
        QVERIFY(read_file(tmp.filePath(u"big.csv"_s)) == expected);

        {
            PendingFile out(tmp.filePath(u"never.csv"_s));
            for (int i = 0; i < 20; ++i)
                out.write(piece.constData(), static_cast<std::size_t>(piece.size()));
        }
        QVERIFY(!QFile::exists(tmp.filePath(u"never.csv"_s)));
        QCOMPARE(temporaries(tmp.path()), QStringList());

        // /dev/null takes every write but cannot be flushed.
        const auto out = named_on_device(tmp.filePath(u"null.csv"_s), "/dev/null");
        QVERIFY(out);
        for (int i = 0; i < 20; ++i)
            out->write(piece.constData(), static_cast<std::size_t>(piece.size()));
        QString error;
        try
        {
            out->commit();
        }
        catch (const SheetfoldError &e)
        {
            error = e.info().message;
        }
        QVERIFY2(error.endsWith(u": Invalid argument"_s), qPrintable(error));
        QVERIFY(!QFile::exists(tmp.filePath(u"null.csv"_s)));
    }

    // A write that fails names the system's reason.
    void write_failure_gives_the_reason()
    {
        if (!QFile::exists(u"/dev/full"_s))
            QSKIP("no /dev/full");
        // /dev/full as the open file: every write fails with "no space left on the device".
        QTemporaryDir tmp;
        const auto out = named_on_device(tmp.filePath(u"out.csv"_s), "/dev/full");
        QVERIFY(out);
        QString error;
        try
        {
            out->write("abc", 3);
        }
        catch (const SheetfoldError &e)
        {
            error = e.info().message;
        }
        QVERIFY2(error.endsWith(u": No space left on device"_s), qPrintable(error));
    }
#endif
};

QTEST_GUILESS_MAIN(TestOutputFile)
#include "test_output_file.moc"
