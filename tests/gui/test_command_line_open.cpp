// Files and folders given on the application's command line: the arguments, the import the
// main window starts with them, and the hand-over from the first sign-in.
#include "gui/login/login_window.h"
#include "gui/workflow/main_window.h"
#include "gui/workflow/start_up.h"
#include "workflow_fixture.h"

#include <QLabel>
#include <QListWidget>
#include <QStatusBar>

using namespace sheetfold;
using namespace workflow_test;

namespace
{
// Upper bound for one import in milliseconds. The waits that use it return as soon as their
// condition holds, so only a failing run takes the full 30 seconds.
constexpr int WAIT_MS = 30000;

// The file list's entries, sorted (the window's own list widget, found by its name).
QStringList file_list(const QWidget &w)
{
    // findChild gives null when no such widget exists. The loop condition tests for that, so the
    // result is then an empty list rather than a crash.
    const auto *list = w.findChild<QListWidget *>(QStringLiteral("listwidget_file"));
    QStringList keys;
    for (int i = 0; list && i < list->count(); ++i)
        keys << list->item(i)->text();
    // Sorting makes the comparisons independent of the order in which files finish loading. Digits
    // sort before letters, so "2024/south.xlsx" comes before "broken.xlsx".
    keys.sort();
    return keys;
}

// Copies of a message box's two texts, taken inside the handler so that the tests can look at them
// after the box is gone.
struct Shown
{
    QString text;
    QString informative;
};
} // namespace

class TestCommandLineOpen : public QObject
{
    Q_OBJECT
    QTemporaryDir home;
    QTemporaryDir data;
    QString folder; // the fixture folder
    QList<Shown> boxes;

    // Gives a path below the fixture folder without checking that it exists, so it also serves for
    // missing files.
    QString at(const QString &name) const { return QDir(folder).filePath(name); }

  private Q_SLOTS:
    void initTestCase()
    {
        // Both directories must exist before any path is built from them, because the later steps
        // write below them.
        QVERIFY(home.isValid() && data.isValid());
        use_home(home);
        folder = QDir(data.path()).filePath(QStringLiteral("books"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(make_fixture_folder(folder));
        // Answers each message box with OK in the user's place, since a real modal box would stop
        // the run. The handler captures this object, so it must be removed before the object goes
        // away.
        DialogSeam::message_box = [this](QMessageBox &box) -> std::optional<int> {
            boxes << Shown{box.text(), box.informativeText()};
            return QMessageBox::Ok;
        };
    }
    void cleanupTestCase() { DialogSeam::message_box = nullptr; }
    // Runs before each data row as well as each plain test, so the box counts below are per row.
    void init() { boxes.clear(); }

    void arguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("help");
        QTest::addColumn<bool>("version");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("error");
        // One absolute and one relative argument. Both are expected back exactly as given, so
        // "reports" is not turned into an absolute path.
        const QString a = QStringLiteral("/data/a.xlsx");
        const QString b = QStringLiteral("reports");
        QTest::newRow("nothing") << QStringList() << false << false << QStringList() << QString();
        QTest::newRow("paths") << QStringList{a, b} << false << false << QStringList{a, b} << QString();
        QTest::newRow("version") << QStringList{QStringLiteral("--version")} << false << true << QStringList()
                                 << QString();
        // A help flag does not end the parsing or discard what came before it: the path in front
        // of -h is still returned.
        QTest::newRow("short help among paths")
            << QStringList{a, QStringLiteral("-h")} << true << false << QStringList{a} << QString();
        // Before the application object exists Qt's own options are still there: --version
        // behind them is still seen.
        QTest::newRow("unknown option, then version")
            << QStringList{QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("-v")} << false
            << true << QStringList{QStringLiteral("offscreen")} << QStringLiteral("-platform");
        QTest::newRow("a lone dash is a path")
            << QStringList{QStringLiteral("-")} << false << false << QStringList{QStringLiteral("-")} << QString();
        // The separator itself is dropped. Behind it "--version" leaves the version flag false,
        // and "-x.csv" is a path instead of an unknown option.
        QTest::newRow("after --, every argument is a path")
            << QStringList{QStringLiteral("--"), QStringLiteral("--version"), QStringLiteral("-x.csv")} << false
            << false << QStringList{QStringLiteral("--version"), QStringLiteral("-x.csv")} << QString();
    }
    void arguments()
    {
        QFETCH(QStringList, args);
        const StartArguments parsed = parse_start_arguments(args);
        QTEST(parsed.help, "help");
        QTEST(parsed.version, "version");
        QTEST(parsed.paths, "paths");
        QTEST(parsed.error, "error");
    }

    void import_paths_data()
    {
        QTest::addColumn<QStringList>("names"); // relative to the fixture folder; "." is the folder
        QTest::addColumn<QStringList>("keys");  // the file list once loaded
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("disabled_while_loading"); // as "Open File Folder" does
        QTest::addColumn<QString>("warning");             // the box's text; empty: none

        // The corrupt file stays in the list, so there are five entries for four good files. Keys
        // are relative to the chosen folder.
        QTest::newRow("one folder, like Open File Folder")
            << QStringList{QStringLiteral(".")}
            << QStringList{QStringLiteral("2024/south.xlsx"), QStringLiteral("broken.xlsx"),
                           QStringLiteral("east.csv"), QStringLiteral("summary.csv"), QStringLiteral("west.csv")}
            << QStringLiteral("1 corrupt file(s);\n4 good files.") << true << QString();
        // east.csv is given twice but listed and counted once: three paths, two good files.
        // Choosing files leaves the window enabled during the load.
        QTest::newRow("files, like Open Files")
            << QStringList{QStringLiteral("west.csv"), QStringLiteral("east.csv"), QStringLiteral("east.csv")}
            << QStringList{QStringLiteral("east.csv"), QStringLiteral("west.csv")}
            << QStringLiteral("Total 2 good files") << false << QString();
        // The folder's file keeps the folder name in its key, while the file given directly is
        // listed by its bare name.
        QTest::newRow("a folder and a file: the folder's files join the chosen ones")
            << QStringList{QStringLiteral("2024"), QStringLiteral("east.csv")}
            << QStringList{QStringLiteral("2024/south.xlsx"), QStringLiteral("east.csv")}
            << QStringLiteral("Total 2 good files") << false << QString();
        QTest::newRow("a missing path and a text file are named, the rest is imported")
            << QStringList{QStringLiteral("gone.xlsx"), QStringLiteral("notes.txt"), QStringLiteral("summary.csv")}
            << QStringList{QStringLiteral("summary.csv")} << QStringLiteral("Total 1 good files") << false
            << QStringLiteral("Some paths were not imported.");
    }
    void import_paths()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, keys);
        QFETCH(QString, label);
        QFETCH(bool, disabled_while_loading);
        QFETCH(QString, warning);
        QStringList paths;
        // For "." the joined path ends in "/.", and cleanPath reduces it to the fixture folder
        // itself.
        for (const QString &name : names)
            paths << QDir::cleanPath(at(name));

        MainWindow w({}, {}, QStringLiteral("en"));
        // True means that an import was started, even if some of the paths were rejected.
        QVERIFY(w.import_paths(paths));
        // Must come before the first wait. The wait runs the event loop, which could finish the
        // load and enable the window again.
        QCOMPARE(!w.app_contents->isEnabled(), disabled_while_loading);
        // The label of a new window is empty and gets its text when the load ends, so it serves as
        // the sign of completion.
        QTRY_VERIFY_WITH_TIMEOUT(!w.label_file->text().isEmpty(), WAIT_MS);
        QVERIFY(w.app_contents->isEnabled());
        QCOMPARE(w.label_file->text(), label);
        QCOMPARE(file_list(w), keys);
        QVERIFY2(w.statusbar->currentMessage().startsWith(QStringLiteral("Loaded files (")),
                 qPrintable(w.statusbar->currentMessage()));
        // Two rejected paths still give a single box. A mismatch here leaves the test, so the
        // index below is valid.
        QCOMPARE(boxes.size(), warning.isEmpty() ? 0 : 1);
        if (!warning.isEmpty())
        {
            QCOMPARE(boxes[0].text, warning);
            // Rejected paths are named in full, and the file that was imported must not appear
            // among them.
            QVERIFY(boxes[0].informative.contains(at(QStringLiteral("gone.xlsx"))));
            QVERIFY(boxes[0].informative.contains(at(QStringLiteral("notes.txt"))));
            QVERIFY(!boxes[0].informative.contains(QStringLiteral("summary.csv")));
        }
    }

    void nothing_to_import()
    {
        // A loaded window stays as it was when no path names a spreadsheet file.
        MainWindow w({}, {}, QStringLiteral("en"));
        // Loads one file first, so that the rejected imports below have something they could
        // wrongly clear.
        QVERIFY(w.import_paths({at(QStringLiteral("east.csv"))}));
        QTRY_VERIFY_WITH_TIMEOUT(!w.label_file->text().isEmpty(), WAIT_MS);
        // The result is false at once and no load begins, so the checks that follow need no wait.
        QVERIFY(!w.import_paths({at(QStringLiteral("notes.txt")), at(QStringLiteral("gone"))}));
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, QStringLiteral("Nothing to import."));
        QCOMPARE(file_list(w), QStringList{QStringLiteral("east.csv")});
        QCOMPARE(w.label_file->text(), QStringLiteral("Total 1 good files"));

        QTemporaryDir empty_a, empty_b; // two folders (file mode) without any spreadsheet
        QVERIFY(!w.import_paths({empty_a.path(), empty_b.path()}));
        // The count goes on from the first box, because init does not run in the middle of a test.
        QCOMPARE(boxes.size(), 2);
        QCOMPARE(boxes[1].text, QStringLiteral("Nothing to import."));
        QVERIFY(boxes[1].informative.startsWith(QStringLiteral("The folders hold no spreadsheet files")));
    }

    void first_sign_in_imports()
    {
        LoginWindow login(QStringLiteral("en"), false);
        // The paths are handed over before launch_main, which creates the main window that is to
        // import them.
        import_after_sign_in(login, {folder});
        login.launch_main();
        QVERIFY(login.main_window);
        QTRY_VERIFY_WITH_TIMEOUT(!login.main_window->label_file->text().isEmpty(), WAIT_MS);
        // Five entries, the corrupt file included, as in the single folder row above.
        QCOMPARE(file_list(*login.main_window).size(), 5);

        // After a log-out the next sign-in starts with an empty window.
        login.main_window->close();
        // The pointer is cleared some time after close, so it is polled rather than checked at
        // once.
        QTRY_VERIFY(!login.main_window);
        login.launch_main();
        QVERIFY(login.main_window);
        // An empty window is already the starting state, so polling would pass at once. The fixed
        // wait gives an unwanted second import time to show.
        QTest::qWait(200);
        QVERIFY(login.main_window->label_file->text().isEmpty());
        QVERIFY(file_list(*login.main_window).isEmpty());
        login.main_window->close();
        QTRY_VERIFY(!login.main_window);
    }
};

QTEST_MAIN(TestCommandLineOpen)
#include "test_command_line_open.moc"
