// The activity log: entry format, appending from the main window, and the Help menu viewer.
#include "client/config.h"
#include "gui/widgets/activity_log.h"
#include "gui/widgets/custom_widgets.h"
#include "gui/widgets/gui_utility.h"
#include "gui/workflow/main_window.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QtTest>

#include <clocale>

using namespace sheetfold;

namespace
{
// Must match the writer's markup byte for byte: entry_bytes compares it directly and entry_pattern
// escapes it into a regular expression.
const QByteArray box_open = "<div style=\"border: 1px solid grey; border-radius: 6px\">";

// A file that cannot be opened reads as empty, so a missing log shows up as a failed match in the
// caller.
QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One entry as written now: the heading's time is matched by its shape.
QString entry_pattern(const QByteArray &report)
{
    // The hour group accepts 01 to 12 only, so a 24-hour "14:07" or a midnight "00:05" fails. The
    // report is escaped so that its dots, as in "bad.xlsx", match literally.
    return QStringLiteral(R"(<h4 style="yellow">[A-Z][a-z]{2} \d\d \d{4} (0[1-9]|1[0-2]):[0-5]\d(AM|PM)</h4>)") +
           QRegularExpression::escape(QString::fromUtf8(box_open + report + "</div>"));
}
} // namespace

class TestActivityLog : public QObject
{
    Q_OBJECT
    QTemporaryDir home;
    // Set in initTestCase, since the path derives from the configuration, which must not be read
    // before HOME points at the temporary folder.
    QString log_path;

  private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        // Has to come before the first CONF(): init() deletes APP_FOLDER recursively, and that
        // folder must lie in the temporary home, not the real one.
        qputenv("HOME", QFile::encodeName(home.path()));
        std::setlocale(LC_TIME, "C"); // month names and AM/PM as in the C locale
        init_resources();
        log_path = activity_log_path(CONF().APP_FOLDER);
    }

    void init()
    {
        // Runs before each test and each data row. Two removals, because APP_FOLDER is a folder
        // after most tests but a plain file after a_log_that_cannot_be_written_is_ignored.
        QDir(CONF().APP_FOLDER).removeRecursively();
        QFile::remove(CONF().APP_FOLDER);
    }

    void entry_bytes_data()
    {
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<QByteArray>("stamp");
        QTest::newRow("afternoon") << QDateTime(QDate(2023, 3, 5), QTime(14, 7)) << QByteArray("Mar 05 2023 02:07PM");
        // Hour 0 is written as 12 AM, and the 59 seconds are dropped, not rounded: 00:05:59 gives
        // 12:05AM.
        QTest::newRow("after midnight") << QDateTime(QDate(2024, 12, 31), QTime(0, 5, 59))
                                        << QByteArray("Dec 31 2024 12:05AM");
        QTest::newRow("noon") << QDateTime(QDate(2023, 7, 1), QTime(12, 0)) << QByteArray("Jul 01 2023 12:00PM");
    }

    void entry_bytes()
    {
        QFETCH(QDateTime, when);
        QFETCH(QByteArray, stamp);
        const ErrorInfo error{ErrorKind::KeyError,
                              QStringLiteral("'Sheet1' <b>"),
                              {QStringLiteral("in WorkerRender"), QStringLiteral("in detect_tables")}};
        // With a fixed time the whole entry can be compared exactly: trace lines first, then
        // "kind: message", each ended by a newline.
        QCOMPARE(activity_log_entry(error, when),
                 "<h4 style=\"yellow\">" + stamp + "</h4>" + box_open +
                     "in WorkerRender\nin detect_tables\nKeyError: 'Sheet1' <b>\n</div>");
    }

    void errors_are_appended()
    {
        // Shows that the folder found below was made after this point and is not left over.
        QVERIFY(!QFileInfo::exists(CONF().APP_FOLDER));
        MainWindow w({}, {}, QStringLiteral("en"));
        w.on_general_error({ErrorKind::FileFormatError,
                            QStringLiteral("bad.xlsx: not a workbook"),
                            {QStringLiteral("in WorkerLoadFiles")}});
        QVERIFY(QFileInfo(CONF().APP_FOLDER).isDir());
        const QString first = entry_pattern("in WorkerLoadFiles\nFileFormatError: bad.xlsx: not a workbook\n");
        // Anchored at both ends, so text before the entry or a second entry after it fails the
        // match.
        QVERIFY(QRegularExpression(QLatin1Char('^') + first + QLatin1Char('$'))
                    .match(QString::fromUtf8(read_all(log_path)))
                    .hasMatch());

        // No trace: a report of one line, straight after the first entry's </div>.
        w.on_general_error({ErrorKind::OSError, QStringLiteral("权限不足"), {}});
        // The first entry's pattern leads again, which proves that the second write appended and
        // did not overwrite.
        const QString both = QLatin1Char('^') + first + entry_pattern("OSError: 权限不足\n") + QLatin1Char('$');
        QVERIFY2(QRegularExpression(both).match(QString::fromUtf8(read_all(log_path))).hasMatch(),
                 read_all(log_path).constData());
    }

    void a_log_that_cannot_be_written_is_ignored()
    {
        // An ordinary file where the folder belongs makes the write fail even for root, whom file
        // permissions would not stop.
        QFile blocker(CONF().APP_FOLDER);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        MainWindow w({}, {}, QStringLiteral("en"));
        w.on_general_error({ErrorKind::OSError, QStringLiteral("lost"), {}});
        // The error handler must leave the blocking file in place; the viewer then answers as it
        // does for a missing log.
        QVERIFY(QFileInfo(CONF().APP_FOLDER).isFile());
        w.on_open_activity_log();
        QCOMPARE(w.statusbar->currentMessage(), QStringLiteral("There is no activity log yet"));
    }

    void viewer()
    {
        MainWindow w({}, {}, QStringLiteral("en"));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        // Without a log only the status bar changes.
        w.actionActivity_Log->trigger();
        QCOMPARE(w.statusbar->currentMessage(), QStringLiteral("There is no activity log yet"));
        // Asking for the log creates neither the page nor the file.
        QVERIFY(w.logpage == nullptr);
        QVERIFY(!QFileInfo::exists(log_path));

        w.on_general_error({ErrorKind::RuntimeError, QStringLiteral("first failure"), {}});
        w.actionActivity_Log->trigger();
        LogPage *page = w.logpage;
        QVERIFY(page && page->isVisible() && page->isWindow());
        QVERIFY(!page->windowIcon().isNull());
        QVERIFY(page->browser->toPlainText().contains(QStringLiteral("RuntimeError: first failure")));

        // Opened again after a new error: the same page, showing the new entry too.
        w.on_general_error({ErrorKind::RuntimeError, QStringLiteral("second failure"), {}});
        w.actionActivity_Log->trigger();
        // The same pointer and a single LogPage child together show that the page is reloaded, not
        // replaced or duplicated.
        QCOMPARE(w.logpage, page);
        QVERIFY(page->browser->toPlainText().contains(QStringLiteral("RuntimeError: second failure")));
        QCOMPARE(w.findChildren<LogPage *>().size(), 1);
    }
};

QTEST_MAIN(TestActivityLog)
#include "test_activity_log.moc"
