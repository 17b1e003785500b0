// Recipes in the window: Options > "Save Recipe…" after a run gives a recipe that the command
// line runs to the same file; "Open Recipe…" on next month's folder loads, renders, applies the
// mapping and the column choices and stops before Start with the changes; a bad recipe changes
// nothing.
#include "core/job/recipe.h"
#include "gui/widgets/custom_widgets.h"
#include "gui/workflow/header_band_panel.h"
#include "gui/workflow/main_window.h"
#include "gui/workflow/output_filters.h"
#include "gui/workflow/selection_lists.h"
#include "workflow_fixture.h"

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTranslator>

using namespace sheetfold;
using namespace workflow_test;

namespace
{
// Loading, rendering and saving end some time after the click that starts them. The waits return
// as soon as their condition holds, so this limit in milliseconds is spent in full just when
// something fails.
constexpr int WAIT_MS = 30000;

// QVERIFY leaves this helper on failure, not the calling test, though the test is still marked as
// failed. Opening with WriteOnly cuts an existing file to nothing first, and the QFile closes as
// it goes out of scope, so the bytes are written out before the caller goes on.
void write_bytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Gives the exit code of the command line program, or -1 when it did not start, ran longer than
// two minutes or crashed. A caller that compares with 0 therefore catches those cases too.
int run_cli(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(SF_BINARY_DIR "/src/cli/sheetfold-cli"), args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit)
        return -1;
    return p.exitCode();
}

// Starts the run and answers the save dialog with `out` as `filter`; waits for the file.
void start_and_save(MainWindow &w, Dialogs &dialogs, const QString &out, const QString &filter = FILTER_CSV)
{
    // The answer has to be in place before the click, since the click leads to the save dialog.
    dialogs.answer(out, filter);
    QTest::mouseClick(w.btn_append, Qt::LeftButton);
    // The open-result button serves as the sign that the file is written. This works on a window
    // that has not saved anything yet; after an earlier save the button could already be enabled.
    QTRY_VERIFY_WITH_TIMEOUT(w.btn_open_result_file->isEnabled(), WAIT_MS);
}
// Opens `folder`, chooses every file and sheet, marks header rows 2 to 3 with the common word
// "Region" and renders.
void load_and_render(MainWindow &w, Dialogs &dialogs, const QString &folder)
{
    dialogs.answer(folder);
    w.btn_open_file->menu()->actions().at(0)->trigger();
    // The file label is filled once the folder has been loaded. Selecting before that would act on
    // lists that are still empty.
    QTRY_VERIFY_WITH_TIMEOUT(!w.label_file->text().isEmpty(), WAIT_MS);
    // Files come first, then sheets, then the header band and the word: a change of the file
    // selection resets what follows it.
    w.selection_lists->listwidget_file->selectAll();
    w.selection_lists->listwidget_sheet->selectAll();
    // The end is set before the start, so that moving the start to 2 does not carry it past the
    // end.
    w.header_panel->spinbox_header_end->setValue(3);
    w.header_panel->spinbox_header_start->setValue(2);
    w.header_panel->lineedit_common_word->setText(QStringLiteral("Region"));
    QTest::mouseClick(w.btn_render, Qt::LeftButton);
    // Both conditions are needed. The contents can be enabled before the render has begun, and the
    // render switch alone does not show that the window takes input again.
    QTRY_VERIFY_WITH_TIMEOUT(w.app_contents->isEnabled() && w.state->render_switch, WAIT_MS);
}
} // namespace

class TestRecipeWindow : public QObject
{
    Q_OBJECT
    QTemporaryDir home;
    // One folder serves all tests of the class, so each test uses names of its own (bom, jan and
    // feb, bad) to keep the files apart.
    QTemporaryDir data;
    Dialogs dialogs;

  private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(home.isValid() && data.isValid());
        use_home(home);
        dialogs.install();
    }
    void cleanupTestCase() { Dialogs::uninstall(); }
    // Drops what an earlier test left, since the tests count boxes and requests from zero.
    void init() { dialogs.clear(); }

    // A recipe saved after a save as CSV with byte-order mark writes the mark when run again.
    void recipe_keeps_the_saved_format()
    {
        const QString folder = QDir(data.path()).filePath(QStringLiteral("bom"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(make_fixture_folder(folder));
        const QString recipe = QDir(data.path()).filePath(QStringLiteral("bom") + RECIPE_SUFFIX);
        const QString window_out = QDir(data.path()).filePath(QStringLiteral("bom_window.csv"));
        {
            // The window lives in its own block and is gone before the command line runs, so the
            // recipe file is the one thing that carries the settings over.
            MainWindow w({}, {}, QStringLiteral("en"));
            load_and_render(w, dialogs, folder);
            w.selection_lists->listwidget_shared_columns->selectAll();
            // Both CSV formats end in .csv, so the chosen filter, not the file name, tells the
            // window to write the mark.
            start_and_save(w, dialogs, window_out, FILTER_CSV_BOM);
            // EF BB BF is the UTF-8 byte-order mark.
            QVERIFY(read_all(window_out).startsWith("\xEF\xBB\xBF"));
            dialogs.answer(recipe);
            w.action_save_recipe->trigger();
            QVERIFY(QFile::exists(recipe));
        }
        QCOMPARE(read_recipe(recipe).output_type, OutputFormat::CsvBom);
        const QString cli_out = QDir(data.path()).filePath(QStringLiteral("bom_cli.csv"));
        // The output goes to a second file, which leaves the window's result in place for the
        // comparison below.
        QCOMPARE(run_cli({QStringLiteral("run"), QStringLiteral("-q"), QStringLiteral("--allow-partial"), recipe, QStringLiteral("--output"), cli_out}),
                 0);
        QCOMPARE(read_all(cli_out), read_all(window_out));
    }

    // The parts of this test build on each other: the first writes monthly and window.csv, the
    // next two replay that recipe against them, and the last applies it to a changed copy of the
    // folder.
    void save_run_and_open()
    {
        const QString folder = QDir(data.path()).filePath(QStringLiteral("jan"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(make_fixture_folder(folder));
        const QString recipe = QDir(data.path()).filePath(QStringLiteral("monthly") + RECIPE_SUFFIX);
        const QString window_out = QDir(data.path()).filePath(QStringLiteral("window.csv"));
        {
            MainWindow w({}, {}, QStringLiteral("en"));
            // Saving before a render only warns.
            w.action_save_recipe->trigger();
            // One warning box and no request for a file name: the action stops before it asks
            // where to save.
            QCOMPARE(dialogs.boxes.size(), 1);
            QVERIFY(dialogs.requests.isEmpty());
            dialogs.clear();

            load_and_render(w, dialogs, folder);
            QCOMPARE(w.state->com_word, QStringLiteral("Region"));
            // Two of the three shared columns.
            w.selection_lists->listwidget_shared_columns->item(0)->setSelected(true);
            // Leaving out the middle column makes the recipe carry a real choice; with all three
            // chosen, a recipe that lost the choice might pass unnoticed.
            w.selection_lists->listwidget_shared_columns->item(2)->setSelected(true);
            start_and_save(w, dialogs, window_out);

            dialogs.answer(recipe);
            w.action_save_recipe->trigger();
            QVERIFY(QFile::exists(recipe));
            QCOMPARE(dialogs.requests.last().filter, RECIPE_FILTER);
        }

        // The command line runs the window's recipe to the window's file.
        const QString cli_out = QDir(data.path()).filePath(QStringLiteral("cli.csv"));
        QCOMPARE(run_cli({QStringLiteral("run"), QStringLiteral("-q"), QStringLiteral("--allow-partial"), recipe, QStringLiteral("--output"), cli_out}),
                 0);
        QCOMPARE(read_all(cli_out), read_all(window_out));

        // Opened again on its own folder: nothing changed, and Start writes the same file.
        {
            MainWindow w({}, {}, QStringLiteral("en"));
            dialogs.clear();
            // The answers are used in the order given: the recipe file first, then the folder.
            // That is why the folder request is number 1 below.
            dialogs.answer(recipe);
            dialogs.answer(folder);
            w.action_open_recipe->trigger();
            // Opening a recipe loads and renders in the background, so the closing message box
            // marks its end. The boxes were cleared above, so an older one cannot end the wait
            // early.
            QTRY_VERIFY_WITH_TIMEOUT(!dialogs.boxes.isEmpty(), WAIT_MS);
            QCOMPARE(dialogs.boxes.last().title, QStringLiteral("Recipe"));
            QVERIFY2(dialogs.boxes.last().text.startsWith(QStringLiteral("Nothing changed")),
                     qPrintable(dialogs.boxes.last().text));
            QCOMPARE(dialogs.requests.at(1).kind, DialogSeam::FileChooser::ExistingDirectory);
            QCOMPARE(dialogs.requests.at(1).dir, QDir::cleanPath(folder)); // the recipe's folder by default
            const QString again = QDir(data.path()).filePath(QStringLiteral("again.csv"));
            // Nothing was selected by hand in this window, so an equal file shows that the recipe
            // brought back the files, sheets, header band and columns.
            start_and_save(w, dialogs, again);
            QCOMPARE(read_all(again), read_all(window_out));
        }

        // Next month: west.csv gone and east.csv's Q1 renamed.
        const QString feb = QDir(data.path()).filePath(QStringLiteral("feb"));
        QVERIFY(QDir().mkpath(feb));
        QVERIFY(make_fixture_folder(feb));
        QVERIFY(QFile::remove(QDir(feb).filePath(QStringLiteral("west.csv"))));
        // The replacement works on the bytes just read, so January's east.csv stays as it is. The
        // commas on both sides make sure that a whole cell is renamed, not a part of a longer
        // name.
        write_bytes(QDir(feb).filePath(QStringLiteral("east.csv")),
                    read_all(QDir(folder).filePath(QStringLiteral("east.csv"))).replace(",Q1,", ",Q1 net,"));
        MainWindow w({}, {}, QStringLiteral("en"));
        dialogs.clear();
        dialogs.answer(recipe);
        dialogs.answer(feb);
        w.action_open_recipe->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!dialogs.boxes.isEmpty(), WAIT_MS);
        QVERIFY2(dialogs.boxes.last().text.startsWith(QStringLiteral("The recipe was applied")),
                 qPrintable(dialogs.boxes.last().text));
        // Joined into one text because the parts looked for below run over several lines.
        const QString report = w.last_recipe_report.join(QLatin1Char('\n'));
        // One missing file costs two table addresses here, because west.csv held two tables,
        // numbered 1 and 2 behind the file and sheet name. The renamed column counts as new and is
        // left unchosen.
        for (const char *part : {"Files gone (1):\n    west.csv", "New columns (1, not chosen):\n    Sales|Q1 net",
                                 "Tables whose address no longer exists (2):\n    west.csv|west|1\n    west.csv|west|2"})
            QVERIFY2(report.contains(QLatin1String(part)), qPrintable(report));
        // The choices stand in the window, stopped before Start.
        QCOMPARE(w.state->com_word, QStringLiteral("Region"));
        QVERIFY(!w.state->filenames_selected.contains(QStringLiteral("west.csv")));
        // True needs the column to be in the list and chosen; a missing key gives false.
        QVERIFY(w.state->shared_head.value(QStringLiteral("Region|Region")));
        // A disabled button shows that no result was written, so the window did stop before the
        // run.
        QVERIFY(!w.btn_open_result_file->isEnabled());
        QVERIFY(w.app_contents->isEnabled());
    }

    void chinese_texts()
    {
        QTranslator zh;
        QVERIFY(zh.load(QStringLiteral(":/langs/translations/sheetfold_zh.qm")));
        // The window takes its texts while it is built, so the translator has to be installed
        // before the constructor and can go right after it. Removing it keeps later windows in
        // English.
        QCoreApplication::installTranslator(&zh);
        MainWindow w({}, {}, QStringLiteral("zh"));
        QCoreApplication::removeTranslator(&zh);
        QCOMPARE(w.action_open_recipe->text(), QStringLiteral("打开配方…"));
        QCOMPARE(w.action_save_recipe->text(), QStringLiteral("保存配方…"));
        QVERIFY(w.menuOptions->actions().contains(w.action_open_recipe));
    }

    void bad_recipe_changes_nothing()
    {
        const QString folder = QDir(data.path()).filePath(QStringLiteral("bad"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(make_fixture_folder(folder));
        MainWindow w({}, {}, QStringLiteral("en"));
        dialogs.answer(folder);
        w.btn_open_file->menu()->actions().at(0)->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!w.label_file->text().isEmpty(), WAIT_MS);
        w.selection_lists->listwidget_file->selectAll();
        // Kept from before the attempt, to compare with the state after it.
        const QStringList files = w.state->filenames_selected;

        const QString recipe = QDir(data.path()).filePath(QStringLiteral("bad") + RECIPE_SUFFIX);
        // Well-formed JSON with a format number that is refused, so the test reaches the check of
        // the content rather than a syntax error.
        write_bytes(recipe, "{\"format\": 7}");
        // Forgets the folder request made above, so the counts below cover the recipe alone.
        dialogs.clear();
        dialogs.answer(recipe);
        w.action_open_recipe->trigger();
        // No wait is needed: the recipe is refused before any loading starts, so the box is there
        // when the trigger returns.
        QCOMPARE(dialogs.boxes.size(), 1);
        QCOMPARE(dialogs.boxes.first().title, QStringLiteral("Open Recipe failed!"));
        QVERIFY2(dialogs.boxes.first().text.contains(QStringLiteral("\"format\" is 7")),
                 qPrintable(dialogs.boxes.first().text));
        QCOMPARE(dialogs.requests.size(), 1); // no folder asked for
        QCOMPARE(w.state->filenames_selected, files);
        QCOMPARE(w.selection_lists->listwidget_file->count(), 5);
        QVERIFY(w.app_contents->isEnabled());
    }
};

// The widgets need an application object, which this macro creates. The moc output is included
// below because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestRecipeWindow)
#include "test_recipe_window.moc"
