// The main window's workflow, flow by flow: import, render, start and save, open, reset, the
// hand-over from the mapping tool, with the messages, progress and enabling each one shows.
#include "client/config.h"
#include "client/worker_stats.h"
#include "core/engine/column_catalogue.h"
#include "core/engine/table_append.h"
#include "core/job/combine_job.h"
#include "core/read/workbook_reader.h"
#include "core/write/output_writer.h"
#include "gui/mapping/mapping_tool.h"
#include "gui/widgets/custom_widgets.h"
#include "gui/widgets/list_item_marks.h"
#include "gui/workflow/header_band_panel.h"
#include "gui/workflow/header_model.h"
#include "gui/workflow/main_window.h"
#include "gui/workflow/output_filters.h"
#include "gui/workflow/selection_lists.h"
#include "workflow_fixture.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QThread>
#include <QThreadPool>

using namespace sheetfold;
using namespace workflow_test;

namespace
{
// Upper limit for waits on background work. The QTRY macros return as soon as their condition
// holds, so a large value costs time only when a test is about to fail.
constexpr int WAIT_MS = 30000;

QString status(const MainWindow &w)
{
    return w.statusbar->currentMessage();
}

// What the render of the east and west sheets with the common word Region on the second row
// (band rows 2 to 3) is given.
void choose_east_west(MainWindow &w)
{
    // Writes the selection straight into the state and leaves the list widgets alone. No file is
    // then selected for the preview, so Render goes to the renderer without the preview check that
    // render_refuses_the_common_word covers.
    w.state->filenames_selected = {QStringLiteral("east.csv"), QStringLiteral("west.csv")};
    w.state->sheetnames_selected = {QStringLiteral("east"), QStringLiteral("west")};
    // Maps each sheet to the files excluded from it; an empty list excludes none.
    w.state->sheets_exl_files = {{QStringLiteral("east"), {}}, {QStringLiteral("west"), {}}};
    // Band and anchor rows count from 0 here, while the spin boxes and messages count from 1: rows
    // 2 to 3 become 1 and 2, and Region on row 2 gets anchor row 1.
    w.state->head_start = 1;
    w.state->head_end = 2;
    w.state->com_word = QStringLiteral("Region");
    w.state->com_word_anchor_row = 1;
}
} // namespace

// The fixture folder is made once and shared by the tests, while each test builds its own
// MainWindow and init() clears the dialog record and the application folder before it. load() and
// render() stand outside the slots section, so Qt Test doesn't run them as tests. Dialogs answers
// the choosers and message boxes from queues, so a test must queue its answer before the action
// that asks.
class TestWorkflowFlows : public QObject
{
    Q_OBJECT
    QTemporaryDir home;
    // Parent of the fixture folder. The default save destination lies beside the imported folder,
    // so the save tests look for it in here.
    QTemporaryDir data;
    QString folder; // the fixture folder
    Dialogs dialogs;

    // Imports the fixture folder and waits for the load to finish.
    void load(MainWindow &w)
    {
        // The answer has to be queued first, because the chooser asks for it during trigger()
        // itself.
        dialogs.answer(folder);
        w.action_open_file_folder->trigger();
        // The reset that follows the start of an import empties this label, and the end of the
        // load fills it. Text in it therefore means that this load is over, also when files were
        // loaded before.
        QTRY_VERIFY_WITH_TIMEOUT(!w.label_file->text().isEmpty(), WAIT_MS);
    }

    // Loads, renders east and west, and waits for the render to finish.
    void render(MainWindow &w)
    {
        // Success needs two checks. The click disables the content area at once and it comes back
        // after a failed render too, so the wait shows only that the render ended; render_switch
        // shows that it found tables.
        load(w);
        choose_east_west(w);
        w.btn_render->click();
        QTRY_VERIFY_WITH_TIMEOUT(w.app_contents->isEnabled(), WAIT_MS);
        QVERIFY(w.state->render_switch);
    }

  private Q_SLOTS:
    void initTestCase()
    {
        // A failed check in initTestCase() makes Qt Test skip the test functions, so none of them
        // runs on a missing home or a half-made fixture folder.
        QVERIFY(home.isValid() && data.isValid());
        use_home(home);
        // A subfolder rather than the temporary folder itself, so that a path beside the root
        // folder still falls inside a folder that is removed at the end.
        folder = QDir(data.path()).filePath(QStringLiteral("books"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(make_fixture_folder(folder));
        dialogs.install();
    }
    void cleanupTestCase() { Dialogs::uninstall(); }
    void init()
    {
        // Runs before each test function and each data row. Clearing drops recorded requests and
        // boxes as well as unused answers, which would otherwise reach the next test's dialogs.
        dialogs.clear();
        // The activity log and the queued statistics live in this folder. The tests count their
        // entries, for example exactly one after the import of the fixture folder, so each has to
        // start without those of an earlier test.
        QDir(CONF().APP_FOLDER).removeRecursively();
    }

    // The rows fix the format: hours unpadded, minutes and seconds with two digits, six decimals
    // only when there is a part of a second, and a day count only from one day on, with "day" for
    // one and "days" for more.
    void duration_text_data()
    {
        QTest::addColumn<qint64>("usecs");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << QStringLiteral("It took 0 hours 00 minutes 00 seconds.");
        QTest::newRow("3.5 s") << qint64(3500000) << QStringLiteral("It took 0 hours 00 minutes 03.500000 seconds.");
        QTest::newRow("one microsecond") << qint64(1)
                                         << QStringLiteral("It took 0 hours 00 minutes 00.000001 seconds.");
        // 13 * 3600 + 5 * 60 + 9 is 47109 seconds, or 47109000000 microseconds. That exceeds a
        // 32-bit int, so the LL factor is needed to make the multiplication 64 bits wide.
        QTest::newRow("hours") << qint64((13 * 3600 + 5 * 60 + 9) * 1000000LL)
                               << QStringLiteral("It took 13 hours 05 minutes 09 seconds.");
        // 86400 + 7200 + 180 + 4 = 93784 seconds. One day is taken off first, and the remaining
        // 7384 seconds give 2 hours 03 minutes 04 seconds.
        QTest::newRow("one day") << qint64((86400 + 2 * 3600 + 3 * 60 + 4) * 1000000LL)
                                 << QStringLiteral("It took 1 day, 2 hours 03 minutes 04 seconds.");
        // The 250000 microseconds left over print as .250000, and the hours are shown as 0 even
        // though days stand before them.
        QTest::newRow("days") << qint64(3 * 86400 * 1000000LL + 250000)
                              << QStringLiteral("It took 3 days, 0 hours 00 minutes 00.250000 seconds.");
    }
    void duration_text()
    {
        QFETCH(qint64, usecs);
        QFETCH(QString, text);
        QCOMPARE(MainWindow::duration_text_of(usecs), text);
    }

    void import_folder()
    {
        MainWindow w({}, {}, QStringLiteral("en"));
        dialogs.answer(folder);
        w.action_open_file_folder->trigger();
        // The chooser: caption and the Desktop folder as start.
        QCOMPARE(dialogs.requests.size(), 1);
        QCOMPARE(dialogs.requests[0].kind, DialogSeam::FileChooser::ExistingDirectory);
        QCOMPARE(dialogs.requests[0].caption, QStringLiteral("Select Directory"));
        QCOMPARE(dialogs.requests[0].dir, QDir(home.path()).filePath(QStringLiteral("Desktop")));
        // The whole content area waits for the loader; the reset that follows the start has
        // cleared "Loading files...".
        QVERIFY(!w.app_contents->isEnabled());
        // Both checks must stand before the first QTRY wait. That wait runs the event loop, in
        // which the end of the load is handled and the window enabled again.
        QVERIFY(status(w).isEmpty());

        QTRY_VERIFY_WITH_TIMEOUT(w.app_contents->isEnabled(), WAIT_MS);
        QCOMPARE(w.label_file->text(), QStringLiteral("1 corrupt file(s);\n4 good files."));
        // The total counts unreadable files too: 4 good and 1 corrupt give 5/5. Only the start of
        // the text is compared because the seconds vary; the minutes can be fixed at 00 because
        // the wait above gives up after 30 seconds.
        QVERIFY2(status(w).startsWith(QStringLiteral("Loaded files (5/5) done! It took 0 hours 00 minutes ")),
                 qPrintable(status(w)));
        QCOMPARE(w.progbar_file->value(), 100);
        QCOMPARE(w.state->root_file_folder, folder);
        QCOMPARE(w.selection_lists->listwidget_file->count(), 5);
        // Collected in list order and sorted before the comparison, so the test doesn't depend on
        // the order in which the files arrive.
        QStringList keys;
        for (int i = 0; i < w.selection_lists->listwidget_file->count(); ++i)
        {
            const QListWidgetItem *item = w.selection_lists->listwidget_file->item(i);
            keys << item->text();
            const bool broken = item->text() == QStringLiteral("broken.xlsx");
            // The flag test is turned into a bool because QCOMPARE needs the same type on both
            // sides. An unreadable file stays in the list but can't be selected.
            QCOMPARE(bool(item->flags() & Qt::ItemIsSelectable), !broken);
            QCOMPARE(item_mark(item), broken ? ItemMark::Broken : ItemMark::Empty);
            QVERIFY(!item->icon().isNull());
            // The unreadable file says why; the others have no tool tip.
            QCOMPARE(item->toolTip(), broken ? QStringLiteral("not a spreadsheet workbook") : QString());
        }
        QCOMPARE(w.label_file->toolTip(), QStringLiteral("broken.xlsx: not a spreadsheet workbook"));
        keys.sort();
        // A key is the path below the chosen folder, with forward slashes. The file in the
        // subfolder 2024 shows that subfolders are read as well.
        QCOMPARE(keys,
                 QStringList({QStringLiteral("2024/south.xlsx"), QStringLiteral("broken.xlsx"),
                              QStringLiteral("east.csv"), QStringLiteral("summary.csv"), QStringLiteral("west.csv")}));
        // The dataset holds the readable files only, so it has one key fewer than the file list.
        QStringList loaded = w.state->dataset_all->keys();
        loaded.sort();
        QCOMPARE(loaded, QStringList({QStringLiteral("2024/south.xlsx"), QStringLiteral("east.csv"),
                                      QStringLiteral("summary.csv"), QStringLiteral("west.csv")}));
        // The CSV files' reading settings, as the loader read them.
        QCOMPARE(w.state->csv_encode_map.size(), 3);
        // find() gives a pointer, so the check that follows must come before the first use: a
        // failed QVERIFY leaves the test instead of reading through null.
        const CsvFileSettings *east = w.state->csv_encode_map.find(QStringLiteral("east.csv"));
        QVERIFY(east);
        QCOMPARE(east->encoding, QStringLiteral("utf_8_sig"));
        QCOMPARE(east->delimiter, QStringLiteral("Comma"));
        QVERIFY(east->file_good);
        QCOMPARE(east->full_path, QDir(folder).filePath(QStringLiteral("east.csv")));
        QCOMPARE(east->detect_type_size, QStringLiteral("200"));
        // The unreadable file went to the activity log.
        QCOMPARE(log_entries(), 1);
    }

    void import_other_cases()
    {
        MainWindow w({}, {}, QStringLiteral("en"));
        load(w);
        // Moves the band off its default of rows 1 to 3, so that the reset below has something to
        // put back.
        w.header_panel->spinbox_header_start->setValue(2);

        // A cancelled chooser starts nothing but still resets the window.
        w.action_open_file_folder->trigger();
        // No answer is queued, which the seam reports as a cancelled chooser. As no load starts,
        // the window isn't disabled and the results can be checked without waiting.
        QVERIFY(w.app_contents->isEnabled());
        QCOMPARE(w.selection_lists->listwidget_file->count(), 0);
        // After a reset dataset_all points to an empty dataset and isn't null. Other checks here
        // go through the pointer without testing it, so this has to stay true.
        QVERIFY(w.state->dataset_all && w.state->dataset_all->empty());
        QVERIFY(w.state->csv_encode_map.empty() && w.label_file->text().isEmpty());
        QCOMPARE(w.progbar_file->value(), 0);
        QCOMPARE(w.header_panel->spinbox_header_start->value(), 1);
        QCOMPARE(w.header_panel->spinbox_header_end->value(), 3);

        // A folder without any workbook.
        QTemporaryDir empty;
        dialogs.answer(empty.path());
        w.action_open_file_folder->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!w.label_file->text().isEmpty(), WAIT_MS);
        // Without corrupt files the label has its one-line form, even for zero files.
        QCOMPARE(w.label_file->text(), QStringLiteral("Total 0 good files"));
        QVERIFY(status(w).startsWith(QStringLiteral("Loaded files (0/0) done! It took ")));
        // With a total of 0 there is no share to compute, so the bar stays at 0 although the load
        // has finished.
        QCOMPARE(w.progbar_file->value(), 0);

        // Chosen files load with the window enabled and no status text of their own.
        dialogs.answers << DialogSeam::FileAnswer{
            {QDir(folder).filePath(QStringLiteral("west.csv")), QDir(folder).filePath(QStringLiteral("east.csv"))},
            QString()};
        w.action_open_files->trigger();
        QCOMPARE(dialogs.requests.last().kind, DialogSeam::FileChooser::OpenFileNames);
        QCOMPARE(dialogs.requests.last().caption, QStringLiteral("Select Files"));
        QCOMPARE(dialogs.requests.last().filter,
                 QStringLiteral("Files (*.xlsx *.xls *xlsm *xlsb *.csv);;Excel Workbook(*.xlsx);;"
                                "Excel Macro-Enabled Workbook (*.xlsm);;Excel Binary Workbook (*.xlsb);;"
                                "CSV File(*.csv)"));
        // Unlike a folder import, this one leaves the window enabled while it loads. The wait
        // below must therefore look at the label: waiting for an enabled window would pass at
        // once.
        QVERIFY(w.app_contents->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(w.label_file->text(), QStringLiteral("Total 2 good files"), WAIT_MS);
        // Chosen files keep the order in which the chooser returned them, here west before east,
        // and are keyed by their bare file names.
        QCOMPARE(w.selection_lists->listwidget_file->item(0)->text(), QStringLiteral("west.csv"));
        QCOMPARE(w.selection_lists->listwidget_file->item(1)->text(), QStringLiteral("east.csv"));

        // A load that a later import replaced reports nothing into the window.
        dialogs.answers << DialogSeam::FileAnswer{{QDir(folder).filePath(QStringLiteral("east.csv"))}, QString()};
        w.action_open_files->trigger();
        w.action_open_files->trigger(); // cancelled
        // The worker may still be reading when the cancelled import resets the window.
        // waitForDone() lets it finish but handles no events, so its results can still be queued.
        // processEvents() delivers them, and only then does an empty list show that the window
        // ignored them.
        w.state->threadpool->waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(w.selection_lists->listwidget_file->count(), 0);
        QVERIFY(w.label_file->text().isEmpty() && w.state->dataset_all->empty());
    }

    void progress_rules_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<int>("total");
        QTest::addColumn<QList<int>>("values");
        QTest::newRow("load 3") << QStringLiteral("load") << 3 << QList<int>{33, 66, 100};
        // Load and render show 100 * n / total, cut to a whole number: for three files 33, 66 and
        // 100.
        QTest::newRow("render 3") << QStringLiteral("render") << 3 << QList<int>{33, 66, 100};
        QTest::newRow("render 1") << QStringLiteral("render") << 1 << QList<int>{100};
        // Appending fills only 90 percent; the bar reaches 100 once the file is written. The value
        // is 90 * n / total, cut after the division: for n = 2 of 7, 180 / 7 = 25.7 gives 25.
        // Cutting the step first would give 12 * 2 = 24, and 84 instead of 90 at the end.
        QTest::newRow("append 7") << QStringLiteral("append") << 7 << QList<int>{12, 25, 38, 51, 64, 77, 90};
        QTest::newRow("append 3") << QStringLiteral("append") << 3 << QList<int>{30, 60, 90};
    }
    void progress_rules()
    {
        QFETCH(QString, stage);
        QFETCH(int, total);
        QFETCH(QList<int>, values);
        MainWindow w({}, {}, QStringLiteral("en"));
        // The progress handlers are called directly, without worker threads. Each data row needs
        // one value per step, because step n reads values[n - 1].
        for (int n = 1; n <= total; ++n)
        {
            const QString key = QStringLiteral("f%1.csv").arg(n);
            const QString count = QStringLiteral("(%1/%2).").arg(n).arg(total);
            if (stage == QStringLiteral("load"))
            {
                w.on_load_process(key, true, n, total, QStringLiteral("utf_8_sig"), QStringLiteral("/r"));
                // Reports are gathered and shown in batches by a timer. Calling show_progress() by
                // hand shows this report at once, so the bar can be checked after each step.
                w.show_progress();
                QCOMPARE(w.progbar_file->value(), values[n - 1]);
                QCOMPARE(status(w), QStringLiteral("Loaded ") + key + QStringLiteral("... ") + count);
            }
            else if (stage == QStringLiteral("render"))
            {
                w.on_render_progress(key, n, total);
                w.show_progress();
                QCOMPARE(w.progbar_render->value(), values[n - 1]);
                QCOMPARE(status(w), QStringLiteral("Renderring ") + key + QStringLiteral("... ") + count);
            }
            else
            {
                w.on_append_progress(key, n, total);
                w.show_progress();
                QCOMPARE(w.progbar_append->value(), values[n - 1]);
                QCOMPARE(status(w), QStringLiteral("Combining ") + key + QStringLiteral("... ") + count);
            }
        }
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("case_name");
        QTest::addColumn<QString>("text");
        const QString render = QStringLiteral("Select a keyword/file/sheet before renderring columns.");
        QTest::newRow("render without sheet") << QStringLiteral("no sheet") << render;
        QTest::newRow("render without common word") << QStringLiteral("no word") << render;
        // Here nothing was rendered and the column map is empty, while in the next row the columns
        // exist with their flags off. Start has to refuse both with the same text, so testing for
        // an empty map wouldn't be enough.
        QTest::newRow("start without column")
            << QStringLiteral("no column") << QStringLiteral("Select columns before combining.");
        QTest::newRow("start after every column was deselected")
            << QStringLiteral("all deselected") << QStringLiteral("Select columns before combining.");
    }
    void refusals()
    {
        QFETCH(QString, case_name);
        QFETCH(QString, text);
        MainWindow w({}, {}, QStringLiteral("en"));
        if (case_name == QStringLiteral("all deselected"))
        {
            // Only a finished render fills shared_head, so this case needs a real one before it
            // can switch the flags off.
            render(w);
            dialogs.clear();
            // Iterating over the map yields its values, and the reference lets the loop write them
            // in place; the keys stay.
            for (bool &flag : w.state->shared_head)
                flag = false;
        }
        else
        {
            load(w);
            choose_east_west(w);
            if (case_name == QStringLiteral("no sheet"))
                w.state->sheetnames_selected.clear();
            if (case_name == QStringLiteral("no word"))
                w.state->com_word.clear();
        }
        // A marker text: if it is still there after the click, the refused action wrote no status
        // message.
        w.statusbar->showMessage(QStringLiteral("before"));
        const QString summary = w.label_render_summary->text();
        // "no sheet" and "no word" press Render, "no column" and "all deselected" press Start. A
        // new case whose name begins with "no " goes to Render unless it is excluded here as well.
        if (case_name.startsWith(QStringLiteral("no ")) && case_name != QStringLiteral("no column"))
            w.btn_render->click();
        else
            w.btn_append->click();
        QCOMPARE(dialogs.boxes.size(), 1);
        QCOMPARE(dialogs.boxes[0].title, QStringLiteral("Warning!"));
        QCOMPARE(dialogs.boxes[0].text, text);
        // Nothing started.
        QVERIFY(w.app_contents->isEnabled());
        QCOMPARE(status(w), QStringLiteral("before"));
        QCOMPARE(w.label_render_summary->text(), summary);
    }

    // The common word checked on the preview of east.csv (Region on row 2, Sales on row 2, Q1
    // on row 3) before a render starts.
    void render_refuses_the_common_word_data()
    {
        // The band here counts rows from 1, as the spin boxes do.
        QTest::addColumn<int>("band_start");
        QTest::addColumn<int>("band_end");
        QTest::addColumn<QString>("word");
        QTest::addColumn<int>("move_end_to"); // after the word was typed; 0: the band stays
        QTest::addColumn<QString>("text");
        const QString outside = QStringLiteral("The common word is on row 2, outside the header band (rows 1 to 1).");
        QTest::newRow("typed outside the band") << 1 << 1 << QStringLiteral("Region") << 0 << outside;
        // The word is accepted while the band covers rows 1 to 3. Moving the end to 1 leaves
        // Region on row 2 outside, so the message is the same as for a word typed outside from the
        // start.
        QTest::newRow("band moved off the accepted word") << 1 << 3 << QStringLiteral("Region") << 1 << outside;
        QTest::newRow("nowhere in the preview")
            << 2 << 3 << QStringLiteral("Nowhere") << 0
            << QStringLiteral("The common word \"Nowhere\" was not found in the preview.");
        // The word matches Sales on row 2 and Q1 on row 3. With both rows inside the band there is
        // no single anchor row, so the render is refused.
        QTest::newRow("on two rows of the band")
            << 2 << 3 << QStringLiteral("Sales|Q1") << 0
            << QStringLiteral("The common word \"Sales|Q1\" stands on more than one row of the header band (rows 2, 3).");
    }
    void render_refuses_the_common_word()
    {
        QFETCH(int, band_start);
        QFETCH(int, band_end);
        QFETCH(QString, word);
        QFETCH(int, move_end_to);
        QFETCH(QString, text);
        MainWindow w({}, {}, QStringLiteral("en"));
        load(w);
        SelectionLists &lists = *w.selection_lists;
        // The file must be selected first, because the sheet list is filled from the selected
        // files. Without that, findItems() below would find nothing and first() would be called on
        // an empty list.
        lists.listwidget_file->findItems(QStringLiteral("east.csv"), Qt::MatchExactly).first()->setSelected(true);
        lists.listwidget_sheet->findItems(QStringLiteral("east"), Qt::MatchExactly).first()->setSelected(true);
        HeaderBandPanel &panel = *w.header_panel;
        // More than three rows show that the preview is filled and covers the widest band used
        // here. An empty preview would make the checks on the word meaningless.
        QVERIFY(panel.model->rowCount() > 3);
        // The window starts with rows 1 to 3. Setting the end before the start keeps the start at
        // or above the end at each step, for 1 to 1 as well as for 2 to 3.
        panel.spinbox_header_end->setValue(band_end);
        panel.spinbox_header_start->setValue(band_start);
        panel.lineedit_common_word->setText(word);
        if (move_end_to > 0)
        {
            QCOMPARE(w.state->com_word, word); // accepted first
            panel.spinbox_header_end->setValue(move_end_to);
            // Moving the band doesn't take back an accepted word, so the check when Render is
            // pressed is what catches it.
            QCOMPARE(w.state->com_word, word); // and kept
        }

        w.btn_render->click();
        QCOMPARE(dialogs.boxes.size(), 1);
        QCOMPARE(dialogs.boxes[0].title, QStringLiteral("Warning!"));
        QCOMPARE(dialogs.boxes[0].text, text);
        // No wait is needed here: the refusal happens within the click, before a worker starts.
        QVERIFY(w.app_contents->isEnabled() && !w.state->render_switch);
        QVERIFY(w.label_render_summary->text().isEmpty());

        // The same word on a band that holds it once renders.
        dialogs.clear();
        // The end comes first again. One case leaves the band at 1 to 1, and setting the start to
        // 2 first would put it past the end.
        panel.spinbox_header_end->setValue(3);
        panel.spinbox_header_start->setValue(2);
        panel.lineedit_common_word->setText(QStringLiteral("Region"));
        w.btn_render->click();
        // render_switch was seen to be false just above, so its turning true can come only from
        // this render.
        QTRY_VERIFY_WITH_TIMEOUT(w.state->render_switch, WAIT_MS);
        QVERIFY(dialogs.boxes.isEmpty());
    }

    void render_finds_tables()
    {
        MainWindow w({}, {}, QStringLiteral("en"));
        load(w);
        choose_east_west(w);
        // summary.csv has no common word. It is added to test how a sheet without tables is
        // counted and listed.
        w.state->sheetnames_selected << QStringLiteral("summary");
        w.state->filenames_selected << QStringLiteral("summary.csv");
        w.btn_render->click();
        QVERIFY(!w.app_contents->isEnabled());
        QCOMPARE(w.label_render_summary->text(), QStringLiteral("Renderring columns in progress"));
        QTRY_VERIFY_WITH_TIMEOUT(w.app_contents->isEnabled(), WAIT_MS);

        QVERIFY(dialogs.boxes.isEmpty());
        QVERIFY2(status(w).startsWith(QStringLiteral("Renderring column names done! It took It took 0 hours ")),
                 qPrintable(status(w)));
        QCOMPARE(w.progbar_render->value(), 100);
        // The counts take in the selected files and sheets, also summary.csv, which yields no
        // table. The three tables are one from east.csv and two from west.csv.
        QCOMPARE(w.label_render_summary->text(), QStringLiteral("Summary\nFile(s): 3\nSheet(s): 3\nTable(s): 3"));
        QCOMPARE(w.state->cnt_summary, QList<int>({3, 3, 3}));
        QVERIFY(w.state->render_switch);

        // df_origin, the first mapping, every table included.
        QCOMPARE(w.state->df_origin.row_labels().text_list(),
                 QStringList({QStringLiteral("east.csv|east|1"), QStringLiteral("west.csv|west|1"),
                              QStringLiteral("west.csv|west|2")}));
        // A column name joins the words of the band's rows from top to bottom with "|": Sales on
        // row 2 over Q1 on row 3 gives "Sales|Q1".
        QCOMPARE(row_names(w.state->df_origin, 0),
                 QStringList({QStringLiteral("Region|Region"), QStringLiteral("Sales|Q1"), QStringLiteral("Sales|Q2"),
                              QStringLiteral("Sales|Note")}));
        QVERIFY(w.state->df_mask == add_suffix(w.state->df_origin));
        // df_mask_temp holds the rows of df_mask whose tables are included. A fresh render
        // includes them all, so the two are equal until a table is switched off in the mapping
        // tool.
        QVERIFY(w.state->df_mask_temp == w.state->df_mask);
        QVERIFY(w.state->df_mask_toggle == make_df_mask_toggle(w.state->df_mask));
        // One level for each band row: rows 2 to 3 give two.
        QCOMPARE(w.state->total_level, 2);
        QCOMPARE(w.state->list_widget_level, 2);
        // A column is shared when each included table has it, and otherwise goes to other_head.
        // Sales|Note stands in east.csv but not in both tables of west.csv, so it is listed below.
        QCOMPARE(w.state->shared_head.keys(), QStringList({QStringLiteral("Region|Region"), QStringLiteral("Sales|Q1"),
                                                    QStringLiteral("Sales|Q2")}));
        QCOMPARE(w.state->other_head.keys(), QStringList({QStringLiteral("Sales|Note")}));
        QCOMPARE(w.state->shared_head_origin, w.state->shared_head);
        QCOMPARE(w.state->other_head_origin, w.state->other_head);
        // The keys follow the order of selection, and summary.csv gets one even though no table
        // was found in it.
        QCOMPARE(w.state->dataset_new.keys(),
                 QStringList({QStringLiteral("east.csv"), QStringLiteral("west.csv"), QStringLiteral("summary.csv")}));
        // The render trimmed the loaded text in place: " 5 " of west.csv is "5" from now on.
        QCOMPARE(
            w.state->dataset_all->find(QStringLiteral("west.csv"))->find(QStringLiteral("west"))->at(3, 1).text_value(),
            QStringLiteral("5"));

        // The mapping buttons, committed.
        QVERIFY(w.btn_mapping_tool->isEnabled() && w.btn_chatgpt->isEnabled());
        QCOMPARE(w.btn_mapping_tool->text(), QStringLiteral("Mapping Tool"));
        QCOMPARE(w.btn_mapping_tool->toolTip(), QStringLiteral("No change to be commited."));
        QVERIFY(!w.state->mapping_tool_uncommitted);

        // The sheet without the common word, listed with nothing current.
        QVERIFY(!w.header_panel->combobox_miss->isHidden() && !w.label_miss->isHidden());
        QCOMPARE(w.header_panel->combobox_miss->count(), 1);
        QCOMPARE(w.header_panel->combobox_miss->itemText(0), QStringLiteral("summary.csv-summary"));
        // Index -1 keeps the box from showing the first missing sheet as if the user had picked
        // it.
        QCOMPARE(w.header_panel->combobox_miss->currentIndex(), -1);
        QCOMPARE(w.state->sheets_missing_keyword,
                 SheetPairList({{QStringLiteral("summary.csv"), QStringLiteral("summary")}}));
        QCOMPARE(w.content_scrollarea->verticalScrollBar()->value(),
                 w.content_scrollarea->verticalScrollBar()->maximum());
    }

    void render_without_table_keeps_results()
    {
        MainWindow w({}, {}, QStringLiteral("en"));
        render(w);
        // Copies, because the second render works on the same state. They are what the kept
        // results are compared with.
        const DataTable origin = w.state->df_origin;
        const TableSlices tables = w.state->dataset_new;
        const HeadMap shared = w.state->shared_head;

        // The new word goes straight into the state and no preview is filled, so the render really
        // starts and the worker is the one to find no table.
        w.state->com_word = QStringLiteral("Nowhere");
        w.btn_render->click();
        QTRY_VERIFY_WITH_TIMEOUT(w.app_contents->isEnabled(), WAIT_MS);
        QCOMPARE(dialogs.boxes.size(), 1);
        QCOMPARE(dialogs.boxes[0].title, QStringLiteral("Render failed!"));
        QCOMPARE(dialogs.boxes[0].text, QStringLiteral("There is no common word found in all sheets"));
        QVERIFY(status(w).startsWith(QStringLiteral("Renderring column names done! It took ")));
        QVERIFY(w.label_render_summary->text().isEmpty());
        QCOMPARE(w.label_shared_columns->text(), QStringLiteral("Shared Columns"));
        QCOMPARE(w.label_other_columns->text(), QStringLiteral("Other Columns"));
        QCOMPARE(w.header_panel->combobox_miss->count(), 2);
        // The window isn't shown in this test, so isVisible() would be false whatever the code
        // did. isHidden() tells whether the widget itself was hidden.
        QVERIFY(!w.header_panel->combobox_miss->isHidden());
        // The earlier render's results stay, with the mapping buttons.
        QVERIFY(w.state->df_origin == origin);
        QVERIFY(w.state->dataset_new == tables);
        QCOMPARE(w.state->shared_head.keys(), shared.keys());
        QVERIFY(w.btn_mapping_tool->isEnabled() && w.btn_chatgpt->isEnabled());
        // The column lists on screen are emptied although shared_head still has its keys: the
        // display is cleared before a render, the state is replaced only by one that finds tables.
        QCOMPARE(w.selection_lists->listwidget_shared_columns->count(), 0);
    }

    void render_fails()
    {
        MainWindow w({}, {}, QStringLiteral("en"));
        load(w);
        // The load has already logged the unreadable fixture file, so new entries are counted from
        // here and not from zero.
        const int logged = log_entries();
        choose_east_west(w);
        // A band that ends above its start has no rows. The window refuses it before a render
        // (render_refuses_the_common_word); the renderer's own refusal comes back as a failure.
        w.state->head_start = 2;
        w.state->head_end = 1;
        // start_render() is called directly, past the button's handler that disables the window.
        // Without this line the wait below would see an enabled window and pass before the render
        // ended.
        w.app_contents->setEnabled(false);
        w.state->start_render();
        QTRY_VERIFY_WITH_TIMEOUT(w.app_contents->isEnabled(), WAIT_MS);
        QCOMPARE(dialogs.boxes.size(), 1);
        QCOMPARE(dialogs.boxes[0].title, QStringLiteral("Render failed!"));
        QCOMPARE(dialogs.boxes[0].text, QStringLiteral("Make sure to select the correct file/sheet/keyword!"));
        QVERIFY(w.label_render_summary->text().isEmpty());
        QVERIFY(!w.state->render_switch && w.state->df_origin.empty());
        QCOMPARE(log_entries(), logged + 1);
    }

    void start_and_save_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QByteArray>("begins");
        QTest::addColumn<bool>("keep_text");
        // The extension of the chosen type is added when none was typed, so "out" becomes
        // "out.csv".
        QTest::newRow("csv, no extension typed") << QStringLiteral("out") << QStringLiteral("CSV utf-8(*.csv)")
                                                 << QStringLiteral("out.csv") << QByteArray("File,Sheet,Row,Table,")
                                                 << false;
        // An extension typed in capitals counts as present, and the name stays as typed. The
        // expected bytes are split into two literals because a hex escape takes in all hex digits
        // that follow: the F of "File" would otherwise become part of \xBF.
        QTest::newRow("csv with byte-order mark")
            << QStringLiteral("Result.CSV") << QStringLiteral("CSV utf-8-sig(*.csv)") << QStringLiteral("Result.CSV")
            << QByteArray("\xEF\xBB\xBF"
                          "File,")
            << false;
        // A workbook is a zip archive and starts with "PK"; a Parquet file starts with "PAR1".
        QTest::newRow("workbook") << QStringLiteral("book") << QStringLiteral("Excel(*.xlsx)")
                                  << QStringLiteral("book.xlsx") << QByteArray("PK") << false;
        QTest::newRow("workbook, texts kept")
            << QStringLiteral("kept") << QStringLiteral("Excel(*.xlsx)") << QStringLiteral("kept.xlsx")
            << QByteArray("PK") << true;
        QTest::newRow("parquet") << QStringLiteral("table") << QStringLiteral("Parquet (*.parquet)")
                                 << QStringLiteral("table.parquet") << QByteArray("PAR1") << false;
    }
    void start_and_save()
    {
        QFETCH(QString, typed);
        QFETCH(QString, filter);
        QFETCH(QString, written);
        QFETCH(QByteArray, begins);
        QFETCH(bool, keep_text);
        QTemporaryDir out;
        // The id 7 names the folder in which this user's statistics are queued, which is read at
        // the end of the test.
        MainWindow w({}, {{QStringLiteral("id"), 7}}, QStringLiteral("en"));
        render(w);
        QVERIFY(w.checkbox_typed_text->isChecked()); // on by default
        if (keep_text)
            w.checkbox_typed_text->click();
        for (bool &flag : w.state->shared_head)
            flag = true;
        // Queued before Start is pressed; the save dialog asks for it later, after the append,
        // while the wait below runs the event loop.
        dialogs.answer(QDir(out.path()).filePath(typed), filter);
        w.btn_append->click();
        QVERIFY(!w.app_contents->isEnabled());
        QCOMPARE(w.progbar_append->value(), 0);
        // The window stays disabled through appending, the save dialog and writing, so this one
        // wait covers the whole run.
        QTRY_VERIFY_WITH_TIMEOUT(w.app_contents->isEnabled(), WAIT_MS);

        // The save dialog: caption, the default destination beside the root folder, the types.
        const DialogSeam::FileRequest &save = dialogs.requests.last();
        QCOMPARE(save.kind, DialogSeam::FileChooser::SaveFileName);
        QCOMPARE(save.caption, QStringLiteral("Select destination folder and file name"));
        QVERIFY2(save.dir.startsWith(QDir(data.path()).filePath(QStringLiteral("Fact Table_"))), qPrintable(save.dir));
        QCOMPARE(save.filter,
                 QStringLiteral("Excel(*.xlsx);;CSV utf-8-sig(*.csv);;CSV utf-8(*.csv);;Parquet (*.parquet)"));

        const QString path = QDir(out.path()).filePath(written);
        QVERIFY(read_all(path).startsWith(begins));
        if (begins == "PK")
        {
            // Read back with our reader: the CSV files' "10", "20", ... under Sales|Q1 and Sales|Q2
            // are numbers unless texts are kept.
            const QByteArray bytes = read_all(path);
            const DataTable t = read_ooxml(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                                          static_cast<std::size_t>(bytes.size()))
                                    .at(0)
                                    .table;
            QCOMPARE(t.at(0, 6).text_value(), QStringLiteral("Sales|Q2"));
            // Columns 0 to 3 are File, Sheet, Row and Table, followed by Region|Region, Sales|Q1
            // and Sales|Q2 at 4 to 6. Row 0 holds the names, so four data rows make five, and the
            // loop below starts at row 1.
            QCOMPARE(t.rows(), 5);
            for (qsizetype r = 1; r < t.rows(); ++r)
                for (qsizetype c : {5, 6})
                    QCOMPARE(t.at(r, c).kind(), keep_text ? CellValue::Kind::Text : CellValue::Kind::Int);
        }
        // The file equals the one the command line's combine job writes for the same spec.
        {
            // The spec is filled from the window's state after the run. A setting that changes the
            // output therefore has to be copied here too, or the two files will differ.
            CombineSpec spec;
            spec.folder = folder;
            spec.file_keys = w.state->filenames_selected;
            spec.sheets = w.state->sheetnames_selected;
            spec.excluded = w.state->sheets_exl_files;
            spec.common_word = w.state->com_word;
            spec.key_upper_limit = w.state->key_upper_limit();
            spec.key_lower_limit = w.state->key_lower_limit();
            spec.level = w.state->list_widget_level;
            // Shared columns come before the others, and only those switched on are passed. The
            // order counts, because the CSV outputs are compared byte by byte.
            for (const HeadMap *head : {&w.state->shared_head, &w.state->other_head})
                for (auto it = head->cbegin(); it != head->cend(); ++it)
                    if (it.value())
                        spec.columns.append(it.key());
            // Given without an extension, so the job completes the name itself. The path to read
            // is the one that run() returns.
            spec.output = QDir(out.path()).filePath(QStringLiteral("expected"));
            spec.format = format_of_filter(filter);
            spec.keep_text = keep_text;
            CombineJob job(std::move(spec));
            const QString expected = job.run().written;
            if (begins == "PK") // the workbook's properties hold the time of writing: compare the sheets
            {
                const auto sheet_of = [](const QString &file) {
                    const QByteArray bytes = read_all(file);
                    return read_ooxml(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                                      static_cast<std::size_t>(bytes.size()))
                        .at(0)
                        .table;
                };
                QVERIFY(sheet_of(path) == sheet_of(expected));
            }
            else
                QCOMPARE(read_all(path), read_all(expected));
        }
        // The state keeps the path that was really written, with the added extension, and not the
        // text typed into the dialog.
        QCOMPARE(w.state->result_path, path);
        QCOMPARE(w.label_output->text(), QStringLiteral("Success! File Path: ") + path);
        QCOMPARE(w.progbar_append->value(), 100);
        QVERIFY(w.btn_open_result_file->isEnabled());
        QVERIFY2(status(w).startsWith(QStringLiteral("Output file is generated! It took 0 hours ")),
                 qPrintable(status(w)));
        QVERIFY(dialogs.boxes.isEmpty());

        // The run's statistics: four rows, the front columns and the three shared ones. The
        // service cannot be reached, so the record stays queued.
        w.state->threadpool->waitForDone();
        // Listed only after the thread pool is idle, because the record is written by a worker and
        // might not be there yet.
        const QDir queue(stats_folder(CONF().APP_FOLDER, QStringLiteral("7")));
        const QStringList records = queue.entryList(QDir::Files);
        QCOMPARE(records.size(), 1);
        QVERIFY(is_pending_stats_name(records[0]));
        const QByteArray record = read_all(queue.filePath(records[0]));
        // The comma behind 4 and 7 ends the number, so 40 or 70 wouldn't match. The seven columns
        // are the four in front plus the three shared ones.
        QVERIFY2(record.contains("\"rows\": 4,") && record.contains("\"columns\": 7,"), record.constData());
        QVERIFY(record.contains("\"tables\": 3"));
    }

    void start_failures_data()
    {
        QTest::addColumn<QString>("case_name");
        QTest::newRow("save dialog cancelled") << QStringLiteral("cancel");
        QTest::newRow("appending fails") << QStringLiteral("append");
        QTest::newRow("writing into a missing folder") << QStringLiteral("write");
        QTest::newRow("writing into a read-only folder") << QStringLiteral("read-only");
    }
    void start_failures()
    {
        QFETCH(QString, case_name);
        MainWindow w({}, {}, QStringLiteral("en"));
        render(w);
        const int logged = log_entries();
        // Switched on by hand, so that finding it off after the failure shows that Start itself
        // withdrew the earlier result.
        w.btn_open_result_file->setEnabled(true); // an earlier run's result
        // With columns chosen, Start isn't refused at once and the run gets as far as the failure
        // under test.
        for (bool &flag : w.state->shared_head)
            flag = true;
        // Leaves the column flags on but includes no table, so the check before the start passes
        // and it is the appending that fails.
        if (case_name == QStringLiteral("append"))
            w.state->df_mask_temp =
                make_df_mask_temp(w.state->df_mask, make_df_mask_toggle(w.state->df_mask, false)); // nothing included
        QString target; // the file the writer was asked for
        QTemporaryDir locked;
        if (case_name == QStringLiteral("write"))
        {
            target = QDir(data.path()).filePath(QStringLiteral("no such folder/out.csv"));
            dialogs.answer(target, QStringLiteral("CSV utf-8(*.csv)"));
        }
        if (case_name == QStringLiteral("read-only"))
        {
            // This local name hides the member of the same name, so the fixture folder isn't
            // touched. It may be redirected below.
            QString folder = locked.path();
            // Without the owner's write permission no file can be created in the folder, though it
            // can still be entered and listed.
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
            // The superuser writes anywhere in a normal folder; the kernel's sysfs refuses it too.
            QFile probe(QDir(folder).filePath(QStringLiteral("probe")));
            // Opening the probe succeeds only for a user whom the permissions don't stop. The
            // probe is then removed and the test moves on to a place that refuses that user as
            // well.
            if (probe.open(QIODevice::WriteOnly))
            {
                probe.remove();
                folder = QStringLiteral("/sys");
            }
            target = QDir(folder).filePath(QStringLiteral("out.xlsx"));
            // The name is given without its extension while target has it: the message has to name
            // the completed path that the writer tried to open.
            dialogs.answer(QDir(folder).filePath(QStringLiteral("out")), QStringLiteral("Excel(*.xlsx)"));
        }
        w.btn_append->click();
        QTRY_VERIFY_WITH_TIMEOUT(w.app_contents->isEnabled(), WAIT_MS);
        QVERIFY(w.btn_append->isEnabled()); // Start can be pressed again at once
        QCOMPARE(w.progbar_append->value(), 0);
        QVERIFY(!w.btn_open_result_file->isEnabled());
        QVERIFY(w.state->result_path.isEmpty());
        if (case_name == QStringLiteral("cancel"))
        {
            QCOMPARE(w.label_output->text(), QStringLiteral("Saving aborted."));
            QCOMPARE(status(w), QStringLiteral("Save cancelled."));
            QCOMPARE(log_entries(), logged);
            // The check that no statistics exist means something only after the workers have
            // ended; a late one could still create the folder.
            w.state->threadpool->waitForDone();
            QVERIFY(!QFileInfo::exists(QDir(CONF().APP_FOLDER).filePath(QStringLiteral("stats")))); // none sent
        }
        else if (case_name == QStringLiteral("append"))
        {
            QCOMPARE(dialogs.boxes.size(), 1);
            QCOMPARE(dialogs.boxes[0].title, QStringLiteral("Combining failed!"));
            QCOMPARE(dialogs.boxes[0].text, QStringLiteral("Make sure to select the correct file/sheet/keyword!"));
            QCOMPARE(w.label_output->text(), QStringLiteral("Combining failed!"));
            QVERIFY(dialogs.requests.size() == 1); // only the folder chooser: no save dialog
            QCOMPARE(log_entries(), logged + 1);
        }
        else
        {
            QCOMPARE(status(w), QStringLiteral("Generating file failed!"));
            // A box names the file and the cause in words.
            QCOMPARE(dialogs.boxes.size(), 1);
            QCOMPARE(dialogs.boxes[0].title, QStringLiteral("Generating file failed!"));
            // The cause is what follows the fixed beginning. If the text were shorter, mid() would
            // give an empty string, and the startsWith() check that follows would report the whole
            // text.
            const QString cause = dialogs.boxes[0].text.mid(QStringLiteral("Cannot write %1: ").arg(target).size());
            QVERIFY2(dialogs.boxes[0].text.startsWith(QStringLiteral("Cannot write %1: ").arg(target)),
                     qPrintable(dialogs.boxes[0].text));
            // The missing folder has one exact wording. The other case accepts two, because the
            // system reports a read-only mount differently from a lack of permission.
            if (case_name == QStringLiteral("write"))
                QCOMPARE(cause, QStringLiteral("the folder %1 does not exist").arg(QFileInfo(target).path()));
            else
                QVERIFY2(cause == QStringLiteral("permission denied") || cause == QStringLiteral("read-only file system"),
                         qPrintable(cause));
            // The writer's error, and the statistics worker's (this user has no id).
            QTRY_COMPARE_WITH_TIMEOUT(log_entries(), logged + 2, WAIT_MS);
            if (case_name == QStringLiteral("write"))
                QVERIFY(read_all(activity_log_path(CONF().APP_FOLDER)).contains("no such folder"));
        }
    }

    void open_output_data()
    {
        QTest::addColumn<QByteArray>("opener"); // the xdg-open on PATH; empty: none
        QTest::addColumn<bool>("opened");
        // The script writes its first argument to a file beside itself, named after its own path.
        // The printf format adds no line end, so the content can equal the path exactly. PATH
        // holds nothing but the script's folder, so the script uses only what the shell has built
        // in.
        QTest::newRow("opener succeeds") << QByteArray("#!/bin/sh\nprintf '%s' \"$1\" > \"$0.arg\"\n") << true;
        QTest::newRow("opener fails") << QByteArray("#!/bin/sh\nexit 4\n") << false;
        // Without a script no program can be started at all. The user must see the same message as
        // for an opener that starts and exits with an error.
        QTest::newRow("no opener") << QByteArray() << false;
    }
    void open_output()
    {
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
        QSKIP("uses xdg-open");
#endif
        QFETCH(QByteArray, opener);
        QFETCH(bool, opened);
        QTemporaryDir bin;
        const QString script = QDir(bin.path()).filePath(QStringLiteral("xdg-open"));
        if (!opener.isEmpty())
        {
            QFile f(script);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(opener);
            f.close();
            // The file is closed before it is made executable and run, so its content is on disk
            // and no writer holds it open when the system starts it.
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // The environment belongs to the whole test process, so the old value is kept and put back
        // at the end. Replacing PATH instead of extending it keeps a real xdg-open from being
        // found.
        const QByteArray old_path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin.path()));
        MainWindow w({}, {}, QStringLiteral("en"));
        // The file needn't exist, as its path is only handed on. The space in the name shows that
        // the path arrives as one argument.
        w.state->result_path = QStringLiteral("/tmp/Fact Table_24-01-02-03-04-05.csv");
        w.statusbar->showMessage(QStringLiteral("before"));
        w.on_open_output();
        if (opened)
        {
            // The opener is a separate process, so its output file appears some time after the
            // call returns.
            QTRY_COMPARE_WITH_TIMEOUT(read_all(script + QStringLiteral(".arg")), w.state->result_path.toUtf8(),
                                      WAIT_MS);
            // Gives the window time to notice the opener's exit. An error message that came late
            // would otherwise be missed by the checks below.
            QTest::qWait(200);
            QCOMPARE(status(w), QStringLiteral("before"));
            QCOMPARE(log_entries(), 0);
        }
        else
        {
            QTRY_COMPARE_WITH_TIMEOUT(status(w), QStringLiteral("File can't be opened!"), WAIT_MS);
            QCOMPARE(log_entries(), 1);
        }
        qputenv("PATH", old_path);
    }

    // A folder of a few hundred small files: every file reaches the file list (the unreadable
    // one with its reason), in batches no more often than one per PROGRESS_BATCH_MS; a new
    // import and a reset hand the old data to the release thread, which frees it.
    void many_files_batched_and_released()
    {
        QTemporaryDir many;
        QVERIFY(many.isValid());
        const int count = 300;
        QStringList expected;
        for (int i = 0; i < count; ++i)
        {
            // Padded to three digits, as in f007.csv, so that alphabetical order equals the order
            // of creation. With zz_broken.xlsx last, expected is already sorted when it is
            // compared with the sorted keys.
            const QString name = QStringLiteral("f%1.csv").arg(i, 3, 10, QLatin1Char('0'));
            QFile f(QDir(many.path()).filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("Region,Sales\nNorth," + QByteArray::number(i) + "\n");
            expected << name;
        }
        {
            QFile f(QDir(many.path()).filePath(QStringLiteral("zz_broken.xlsx")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("not a workbook");
            expected << QStringLiteral("zz_broken.xlsx");
        }

        MainWindow w({}, {}, QStringLiteral("en"));
        w.resize(900, 600);
        w.show(); // the file list is laid out (and scrolled) only when shown
        const auto import_many = [&] {
            // The counter runs on over the window's life, so each import is measured by the
            // difference.
            const int batches_before = w.progress_batches_shown;
            QElapsedTimer clock;
            clock.start();
            dialogs.answer(many.path());
            w.action_open_file_folder->trigger();
            // Both conditions were false right after the trigger, since the import disables the
            // window and empties the label. Together they mark the end of this load, also for the
            // second import.
            QTRY_VERIFY_WITH_TIMEOUT(w.app_contents->isEnabled() && !w.label_file->text().isEmpty(), WAIT_MS);
            const qint64 elapsed = clock.elapsed();
            const int batches = w.progress_batches_shown - batches_before;
            // One batch per timer period at most, and the last one when the load finishes.
            QVERIFY2(batches >= 1 && batches <= elapsed / MainWindow::PROGRESS_BATCH_MS + 2,
                     qPrintable(QStringLiteral("%1 batches in %2 ms").arg(batches).arg(elapsed)));
            // The limit above grows with the elapsed time and would allow many batches on a slow
            // machine. This check still shows that files were grouped and not shown one at a time.
            QVERIFY(batches < count);
        };
        import_many();

        QStringList keys;
        for (int i = 0; i < w.selection_lists->listwidget_file->count(); ++i)
        {
            const QListWidgetItem *item = w.selection_lists->listwidget_file->item(i);
            keys << item->text();
            const bool broken = item->text() == QStringLiteral("zz_broken.xlsx");
            QCOMPARE(item_mark(item), broken ? ItemMark::Broken : ItemMark::Empty);
            QCOMPARE(item->toolTip(), broken ? QStringLiteral("not a spreadsheet workbook") : QString());
        }
        keys.sort();
        QCOMPARE(keys, expected);
        // load_keys also counts the unreadable file, giving 301, while the CSV settings exist for
        // the 300 readable files only.
        QCOMPARE(w.state->load_keys.size(), count + 1);
        QCOMPARE(w.state->csv_encode_map.size(), count);
        QCOMPARE(w.label_file->text(), QStringLiteral("1 corrupt file(s);\n300 good files."));
        QCOMPARE(w.progbar_file->value(), 100);
        // Once its batches are laid out, the list rests at its end, on the latest files.
        const QScrollBar *bar = w.selection_lists->listwidget_file->verticalScrollBar();
        // The list is laid out in later events, hence the repeated check. Before that both values
        // are 0 and equal, so a maximum above 0 is required as well.
        QTRY_VERIFY(bar->maximum() > 0 && bar->value() == bar->maximum());

        // The old data is freed by the release thread, not by the window's.
        const auto released_elsewhere = [&](const std::weak_ptr<Dataset> &old, int releases_before) {
            // The release runs in its own pool, so it has to be over before the checks. The weak
            // pointer doesn't keep the dataset alive; once it has expired, no owner is left
            // anywhere.
            QVERIFY(w.state->release_pool->waitForDone(WAIT_MS));
            QVERIFY(old.expired());
            QVERIFY(w.state->releases_done.load() > releases_before);
            QVERIFY(w.state->last_release_thread.load() != nullptr);
            // The thread pointer is only compared, so the thread it names needn't exist any more.
            QVERIFY(w.state->last_release_thread.load() != QThread::currentThread());
        };
        // Taken before the next import replaces the dataset, as is the count below; afterwards
        // there would be no way to reach the old data.
        std::weak_ptr<Dataset> old = w.state->dataset_all;
        int releases = w.state->releases_done.load();
        import_many(); // a new import over the loaded files
        released_elsewhere(old, releases);
        // The second import replaces the first one's entries; had it added to them, the list would
        // hold 602.
        QCOMPARE(w.selection_lists->listwidget_file->count(), count + 1);

        old = w.state->dataset_all;
        releases = w.state->releases_done.load();
        // Reset asks for confirmation while files are loaded, so the answer must be waiting before
        // the click.
        dialogs.box_answers << QMessageBox::Reset;
        w.btn_reset->click();
        QCOMPARE(w.selection_lists->listwidget_file->count(), 0);
        QVERIFY(w.state->dataset_all->empty());
        released_elsewhere(old, releases);
    }

    void reset()
    {
        QTemporaryDir out;
        MainWindow w({}, {}, QStringLiteral("en"));
        render(w);
        for (bool &flag : w.state->shared_head)
            flag = true;
        dialogs.answer(QDir(out.path()).filePath(QStringLiteral("out.csv")), QStringLiteral("CSV utf-8(*.csv)"));
        w.btn_append->click();
        // Waits for the button and not for the window, because it is enabled only after a
        // successful save. The reset then has a result to withdraw.
        QTRY_VERIFY_WITH_TIMEOUT(w.btn_open_result_file->isEnabled(), WAIT_MS);
        // The word and the band are set through the widgets, so that the reset has both the fields
        // and the state behind them to clear.
        w.header_panel->lineedit_common_word->setText(QStringLiteral("Region"));
        w.header_panel->spinbox_header_start->setValue(2);
        const HeadMap shared = w.state->shared_head;
        const DataTable toggle = w.state->df_mask_toggle;

        // Reset asks first; declining keeps everything.
        dialogs.box_answers << QMessageBox::Cancel;
        w.btn_reset->click();
        QCOMPARE(dialogs.boxes.size(), 1);
        QCOMPARE(dialogs.boxes[0].text,
                 QStringLiteral("Discard the loaded files, the header band and the columns chosen so far?"));
        // All five entries, the unreadable one included, are still there after Cancel.
        QCOMPARE(w.selection_lists->listwidget_file->count(), 5);
        QVERIFY(w.btn_open_result_file->isEnabled());

        dialogs.box_answers << QMessageBox::Reset;
        w.btn_reset->click();
        QCOMPARE(dialogs.boxes.size(), 2);
        QCOMPARE(w.selection_lists->listwidget_file->count(), 0);
        QVERIFY(w.state->filenames_selected.isEmpty() && w.state->sheetnames_selected.isEmpty() &&
                w.state->sheets_exl_files.isEmpty());
        QVERIFY(w.state->dataset_all->empty() && w.state->csv_encode_map.empty());
        QCOMPARE(w.progbar_file->value(), 0);
        QCOMPARE(w.progbar_render->value(), 0);
        QCOMPARE(w.progbar_append->value(), 0);
        QVERIFY(w.label_file->text().isEmpty());
        QCOMPARE(w.header_panel->spinbox_header_start->value(), 1);
        QCOMPARE(w.header_panel->spinbox_header_end->value(), 3);
        QVERIFY(w.state->com_word.isEmpty());
        QCOMPARE(w.state->com_word_anchor_row, 0);
        QVERIFY(w.header_panel->lineedit_common_word->text().isEmpty() && w.label_common_word_info->text().isEmpty());
        QVERIFY(w.header_panel->combobox_miss->isHidden() && w.label_miss->isHidden() &&
                w.header_panel->combobox_miss->count() == 0);
        QVERIFY(w.state->df_origin.empty() && w.state->df_mask.empty() && w.state->dataset_new.empty());
        QVERIFY(!w.btn_open_result_file->isEnabled() && w.state->result_path.isEmpty());
        QVERIFY(status(w).isEmpty() && w.label_output->text().isEmpty());
        QVERIFY(!w.btn_mapping_tool->isEnabled() && !w.btn_chatgpt->isEnabled());
        QCOMPARE(w.content_scrollarea->verticalScrollBar()->value(), 0);
        // Left as they were.
        QCOMPARE(w.state->shared_head, shared);
        QVERIFY(w.state->df_mask_toggle == toggle);
        // Still the counts of the last render: two files, two sheets and three tables, as west.csv
        // holds two.
        QCOMPARE(w.state->cnt_summary, QList<int>({2, 2, 3}));

        // With nothing to lose it does not ask.
        w.btn_reset->click();
        QCOMPARE(dialogs.boxes.size(), 2);
        // The waiting buttons say what they wait for.
        QCOMPARE(w.btn_mapping_tool->toolTip(), QStringLiteral("Available after Render Columns."));
        QCOMPARE(w.btn_open_result_file->toolTip(), QStringLiteral("Available once the output file is saved."));
    }

    // The save dialog opens in the folder and with the type of the last save.
    void save_dialog_starts_at_the_last_save()
    {
        QTemporaryDir out;
        MainWindow w({}, {}, QStringLiteral("en"));
        render(w);
        for (bool &flag : w.state->shared_head)
            flag = true;
        // Two saves in one window: the first sees the defaults, the second what the first left
        // behind. The column flags set above have to last for both.
        for (int run = 0; run < 2; ++run)
        {
            dialogs.answer(QDir(out.path()).filePath(QStringLiteral("run%1").arg(run)),
                           QStringLiteral("CSV utf-8-sig(*.csv)"));
            w.btn_append->click();
            // In the second pass this relies on Start having switched the button off. Were it
            // still on from the first save, the wait would pass before the new dialog had opened.
            QTRY_VERIFY_WITH_TIMEOUT(w.btn_open_result_file->isEnabled(), WAIT_MS);
            const DialogSeam::FileRequest &save = dialogs.requests.last();
            if (run == 0)
            {
                QVERIFY(save.dir.startsWith(QDir(data.path()).filePath(QStringLiteral("Fact Table_"))));
                QCOMPARE(save.selected_filter, QStringLiteral("Excel(*.xlsx)"));
            }
            else
            {
                // Only the folder and the type are remembered. The suggested name is made anew and
                // doesn't repeat the "run0" of the last save.
                QVERIFY2(save.dir.startsWith(QDir(out.path()).filePath(QStringLiteral("Fact Table_"))),
                         qPrintable(save.dir));
                QCOMPARE(save.selected_filter, QStringLiteral("CSV utf-8-sig(*.csv)"));
            }
        }
    }

    void reset_render_area()
    {
        MainWindow w({}, {}, QStringLiteral("en"));
        // A marker text that the call below has to leave alone.
        w.label_render_summary->setText(QStringLiteral("kept"));
        w.reset_render_area(); // nothing rendered: nothing to do
        QCOMPARE(w.label_render_summary->text(), QStringLiteral("kept"));

        render(w);
        // The render of east and west leaves no missing sheet, so these widgets are filled and
        // shown by hand. Otherwise the checks below would pass even if nothing were cleared.
        w.label_shared_columns->setText(QStringLiteral("x"));
        w.header_panel->combobox_miss->addItem(QStringLiteral("a-b"));
        w.header_panel->combobox_miss->show();
        w.label_miss->show();
        const HeadMap shared = w.state->shared_head;
        w.reset_render_area();
        QVERIFY(!w.state->render_switch);
        QVERIFY(w.label_render_summary->text().isEmpty());
        QCOMPARE(w.progbar_render->value(), 0);
        QCOMPARE(w.label_shared_columns->text(), QStringLiteral("Shared Columns"));
        QCOMPARE(w.label_other_columns->text(), QStringLiteral("Other Columns"));
        QCOMPARE(w.selection_lists->listwidget_shared_columns->count(), 0);
        QCOMPARE(w.selection_lists->listwidget_other_columns->count(), 0);
        QVERIFY(!w.btn_mapping_tool->isEnabled() && !w.btn_chatgpt->isEnabled());
        QCOMPARE(w.btn_chatgpt->toolTip(), QStringLiteral("Available after Render Columns."));
        QVERIFY(w.header_panel->combobox_miss->isHidden() && w.label_miss->isHidden() &&
                w.header_panel->combobox_miss->count() == 0);
        // Only the display is cleared; the state keeps its column names.
        QCOMPARE(w.state->shared_head.keys(), shared.keys());
    }

    void mapping_hand_over()
    {
        MainWindow w({}, {}, QStringLiteral("en"));
        render(w);
        // Copies of the committed tables. A change is found by comparison with these contents, so
        // handing back equal tables must count as no change.
        const DataTable mask = w.state->df_mask;
        const DataTable toggle = w.state->df_mask_toggle;
        // The render handed the tool a fresh state; its button shows it.
        QVERIFY(w.mapping_tool->current_mapped_table() == mask);
        QVERIFY(w.mapping_tool->state.df_toggle_tables == toggle);
        w.btn_mapping_tool->click();
        QVERIFY(w.mapping_tool->isVisible());
        w.mapping_tool->close();

        // Closing the tool without a change, or committing none, changes nothing.
        w.on_mapping_cancelled(mask, toggle);
        w.on_mapping_submitted(mask, toggle);
        QCOMPARE(w.btn_mapping_tool->text(), QStringLiteral("Mapping Tool"));
        QVERIFY(!w.state->mapping_tool_uncommitted);

        // Closing with a change marks the button.
        DataTable renamed = mask;
        // Row 0 is east.csv's table and column 1 its Sales|Q1, so only this one table gets the new
        // name.
        renamed.set(0, 1, CellValue::text(QStringLiteral("Sales|Quarter 1")));
        w.on_mapping_cancelled(renamed, toggle);
        QCOMPARE(w.btn_mapping_tool->text(), QStringLiteral("Mapping Tool*"));
        QCOMPARE(w.btn_mapping_tool->toolTip(), QStringLiteral("Changes to be commited."));
        QVERIFY(w.state->mapping_tool_uncommitted);
        // Closing the tool marks the change as open but doesn't take it over: the committed names
        // stay.
        QVERIFY(w.state->df_mask == mask);

        // Committing it: the names, the lists at the level shown, the summary, the mark cleared.
        DataTable west_off = make_df_mask_toggle(mask);
        west_off.set(2, 0, CellValue::boolean(false)); // west.csv|west|2
        // At level 1 the lists show only the lowest part of a name: "Sales|Q2" becomes "Q2" and
        // "Region|Region" becomes "Region".
        w.state->list_widget_level = 1;
        // Switched on to show that a commit builds the lists anew: Q2 comes back below with its
        // flag off.
        w.state->shared_head[QStringLiteral("Sales|Q2")] = true;
        w.on_mapping_submitted(renamed, west_off);
        QVERIFY(w.state->df_mask == renamed);
        QVERIFY(w.state->df_mask_toggle == west_off);
        QCOMPARE(w.state->df_mask_temp.row_labels().text_list(),
                 QStringList({QStringLiteral("east.csv|east|1"), QStringLiteral("west.csv|west|1")}));
        // With the second west table off, east has Region, Quarter 1, Q2 and Note, and west has
        // Region, Q1 and Q2. Both have Region and Q2; the other three stand in one table each and
        // go to other_head.
        QCOMPARE(w.state->shared_head, HeadMap({{QStringLiteral("Q2"), false}, {QStringLiteral("Region"), false}}));
        QCOMPARE(w.state->other_head, HeadMap({{QStringLiteral("Note"), false},
                                        {QStringLiteral("Q1"), false},
                                        {QStringLiteral("Quarter 1"), false}}));
        // Switching off one table lowers the tables from 3 to 2. west.csv still counts as a file
        // and a sheet, because its first table is included.
        QCOMPARE(w.state->cnt_summary, QList<int>({2, 2, 2}));
        QCOMPARE(w.label_render_summary->text(), QStringLiteral("Summary\nFile(s): 2\nSheet(s): 2\nTable(s): 2"));
        QCOMPARE(w.btn_mapping_tool->text(), QStringLiteral("Mapping Tool"));
        QCOMPARE(w.btn_mapping_tool->toolTip(), QStringLiteral("No change to be commited."));
        QVERIFY(!w.state->mapping_tool_uncommitted);

        // A render reloads the tool: the mark goes.
        w.on_mapping_cancelled(mask, west_off);
        QVERIFY(w.state->mapping_tool_uncommitted);
        w.btn_render->click();
        QTRY_VERIFY_WITH_TIMEOUT(w.app_contents->isEnabled(), WAIT_MS);
        QVERIFY(!w.state->mapping_tool_uncommitted);
        QCOMPARE(w.btn_mapping_tool->text(), QStringLiteral("Mapping Tool"));
        // The new render includes every table again, so the switch-off committed above is gone.
        QVERIFY(w.state->df_mask_toggle == make_df_mask_toggle(w.state->df_mask));
    }
};

// Provides main() with a QApplication, which the widgets need. The moc output is included below it
// because the class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(TestWorkflowFlows)
#include "test_workflow_flows.moc"
