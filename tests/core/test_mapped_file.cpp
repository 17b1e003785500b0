// Input files changed by another program while they are read: the read fails, the process lives.

#include "core/error_info.h"
#include "core/read/mapped_file.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using namespace sheetfold;
using namespace Qt::Literals::StringLiterals;

namespace
{

// Stops the whole run through qFatal when the file cannot be opened or is written short, so no
// test goes on with half of its input.
void write_file(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Turns the outcome of check_unchanged into text: the message of the thrown error, or an empty
// string when nothing was thrown. Other exception types pass through to the test framework.
QString unchanged_error(const MappedFile &file)
{
    try
    {
        file.check_unchanged();
    }
    catch (const SheetfoldError &e)
    {
        return e.info().message;
    }
    return {};
}

} // namespace

class TestMappedFile : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
    void untouched_file()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath(u"a.csv"_s);
        write_file(path, "Region,Sales\n");
        const MappedFile file(path);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(file.data()), static_cast<qsizetype>(file.size())),
                 QByteArray("Region,Sales\n"));
        QCOMPARE(unchanged_error(file), QString());
    }

#ifdef Q_OS_UNIX
    // Pages the file no longer has read as zeros instead of killing the process with SIGBUS,
    // and the read is then refused.
    void cut_short_while_read()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath(u"big.csv"_s);
        write_file(path, QByteArray(1 << 20, 'x'));
        const MappedFile file(path);
        // Reads one byte while the file is still whole, so the zeros seen after the cut can only
        // come from the cut.
        QCOMPARE(file.data()[100], std::uint8_t('x'));
        QCOMPARE(::truncate(QFile::encodeName(path).constData(), 0), 0);
        // volatile makes the compiler perform each read below, as the bytes change without any
        // write it can see.
        const volatile std::uint8_t *p = file.data();
        // The file now has length 0, so the middle byte and the last one, offset 1048575, both lie
        // past its end.
        QCOMPARE(static_cast<int>(p[512 * 1024]), 0);
        QCOMPARE(static_cast<int>(p[(1 << 20) - 1]), 0);
        QCOMPARE(unchanged_error(file), u"the file was cut short while it was read"_s);
    }

    void rewritten_while_read()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath(u"a.csv"_s);
        write_file(path, "Region,Sales\n");
        const MappedFile file(path);
        {
            // The inner block closes the file, which flushes the new bytes before the check runs.
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // Both texts are 13 bytes long, so the size stays the same and cannot give the change
            // away.
            QCOMPARE(f.write("Other,Texts\n!"), qint64(13));
            // Moves the modification time five seconds ahead, since a rewrite this soon after the
            // first could otherwise get the same time stamp on a file system with coarse times.
            QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
        }
        QCOMPARE(unchanged_error(file), u"the file changed while it was read"_s);
    }
#endif

    void missing_file()
    {
        QTemporaryDir tmp;
        QString error;
        try
        {
            MappedFile file(tmp.filePath(u"none.xlsx"_s));
        }
        catch (const SheetfoldError &e)
        {
            error = e.info().message;
        }
        // Only the start of the message is compared. If nothing was thrown, error is still empty
        // and this fails too.
        QVERIFY2(error.startsWith(u"cannot open the file: "_s), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(TestMappedFile)
#include "test_mapped_file.moc"
