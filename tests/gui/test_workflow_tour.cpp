// One whole run in the real window, as a user makes it: import a folder (with a broken file),
// choose files and sheets, set the header band and the common word from the preview's context
// menu, render, choose columns, start, save as CSV, and compare the file written.
//
// With SHEETFOLD_SCREENSHOT_DIR set, a picture of the window is saved there after each step.
#include "gui/widgets/custom_widgets.h"
#include "gui/workflow/header_band_panel.h"
#include "gui/workflow/header_model.h"
#include "gui/workflow/main_window.h"
#include "gui/workflow/selection_lists.h"
#include "workflow_fixture.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>

#include <memory>

using namespace sheetfold;
using namespace workflow_test;

namespace
{
constexpr int WAIT_MS = 30000;

void screenshot(QWidget &window, const QString &name)
{
    const QString dir = qEnvironmentVariable("SHEETFOLD_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(window.grab().save(QDir(dir).filePath(name + QStringLiteral(".png"))));
}

// Triggers the entry `text` of a menu; false when there is no such entry.
bool choose(QMenu *menu, const QString &text)
{
    std::unique_ptr<QMenu> owned(menu);
    if (!menu)
        return false;
    for (QAction *action : menu->actions())
    {
        if (action->text() == text)
        {
            action->trigger();
            return true;
        }
    }
    return false;
}

// The context menu entry `text` on the first item of a list.
bool list_menu(MainWindow &w, QListWidget *list, const QString &text)
{
    const QPoint pos = list->visualItemRect(list->item(0)).center();
    return choose(w.selection_lists->listwidget_context_menu(list, pos), text);
}

// The context menu entry `text` on a cell of the header preview.
bool preview_menu(MainWindow &w, int row, int col, const QString &text)
{
    const QRect cell = w.header_panel->tableview_header->visualRect(w.header_panel->model->index(row, col));
    return choose(w.header_panel->header_view_context_menu(cell.center()), text);
}

QStringList texts(const QListWidget *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}
} // namespace

class TestWorkflowTour : public QObject
{
    Q_OBJECT
    QTemporaryDir home;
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

    void tour()
    {
        const QString folder = QDir(data.path()).filePath(QStringLiteral("books"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(make_fixture_folder(folder));

        MainWindow w({}, {}, QStringLiteral("en"));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        // 1. Import the folder: four good files and a broken one, which cannot be chosen.
        dialogs.answer(folder);
        w.btn_open_file->menu()->actions().at(0)->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!w.label_file->text().isEmpty(), WAIT_MS);
        QVERIFY(w.app_contents->isEnabled());
        QCOMPARE(w.label_file->text(), QStringLiteral("1 corrupt file(s);\n4 good files."));
        QCOMPARE(w.selection_lists->listwidget_file->count(), 5);
        QCOMPARE(w.state->dataset_all->size(), 4);
        screenshot(w, QStringLiteral("1-loaded"));

        // 2. Every file, every sheet.
        QVERIFY(list_menu(w, w.selection_lists->listwidget_file, QStringLiteral("Select All")));
        QCOMPARE(w.state->filenames_selected.size(), 4);
        QVERIFY(!w.state->filenames_selected.contains(QStringLiteral("broken.xlsx")));
        QCOMPARE(texts(w.selection_lists->listwidget_sheet),
                 QStringList({QStringLiteral("Sheet1"), QStringLiteral("east"), QStringLiteral("summary"),
                              QStringLiteral("west")}));
        QVERIFY(list_menu(w, w.selection_lists->listwidget_sheet, QStringLiteral("Select All")));
        QCOMPARE(w.state->sheetnames_selected.size(), 4);

        // 3. Preview east.csv and set the band to rows 2 to 3 with Region as the common word.
        const int east = w.selection_lists->combobox_file_selection->findText(QStringLiteral("east.csv"));
        QVERIFY(east >= 0);
        w.selection_lists->combobox_file_selection->setCurrentIndex(east);
        QCOMPARE(w.selection_lists->combobox_sheet_selection->currentText(), QStringLiteral("east"));
        QTRY_VERIFY(w.header_panel->model->rowCount() == 5);
        QVERIFY(preview_menu(w, 1, 0, QStringLiteral("Set Header Start")));
        QVERIFY(preview_menu(w, 2, 1, QStringLiteral("Set Header End")));
        QVERIFY(preview_menu(w, 1, 0, QStringLiteral("Set Common Word")));
        QCOMPARE(w.header_panel->spinbox_header_start->value(), 2);
        QCOMPARE(w.header_panel->spinbox_header_end->value(), 3);
        QCOMPARE(w.header_panel->lineedit_common_word->text(), QStringLiteral("Region"));
        QCOMPARE(w.state->com_word, QStringLiteral("Region"));
        QCOMPARE(w.state->com_word_anchor_row, 1);
        QCOMPARE(w.label_common_word_info->text(), QStringLiteral("Common Word is Set"));
        screenshot(w, QStringLiteral("2-header-set"));

        // 4. Render: four tables in three sheets; the summary sheet has no Region.
        QTest::mouseClick(w.btn_render, Qt::LeftButton);
        QVERIFY(!w.app_contents->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(w.app_contents->isEnabled(), WAIT_MS);
        QVERIFY(dialogs.boxes.isEmpty());
        QCOMPARE(w.label_render_summary->text(), QStringLiteral("Summary\nFile(s): 4\nSheet(s): 4\nTable(s): 4"));
        QCOMPARE(
            texts(w.selection_lists->listwidget_shared_columns),
            QStringList({QStringLiteral("Region|Region"), QStringLiteral("Sales|Q1"), QStringLiteral("Sales|Q2")}));
        QCOMPARE(texts(w.selection_lists->listwidget_other_columns), QStringList({QStringLiteral("Sales|Note")}));
        QVERIFY(!w.header_panel->combobox_miss->isHidden());
        QCOMPARE(w.header_panel->combobox_miss->itemText(0), QStringLiteral("summary.csv-summary"));
        QVERIFY(w.btn_mapping_tool->isEnabled() && w.btn_chatgpt->isEnabled());
        screenshot(w, QStringLiteral("3-rendered"));

        // 5. Keep the shared columns only, start, and save as CSV without byte-order mark.
        QVERIFY(list_menu(w, w.selection_lists->listwidget_shared_columns, QStringLiteral("Select All")));
        QCOMPARE(w.state->shared_head.values(), QList<bool>({true, true, true}));
        QCOMPARE(w.state->other_head.values(), QList<bool>({false}));
        const QString out = QDir(data.path()).filePath(QStringLiteral("Fact Table"));
        dialogs.answer(out, QStringLiteral("CSV utf-8(*.csv)"));
        QTest::mouseClick(w.btn_append, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(w.btn_open_result_file->isEnabled(), WAIT_MS);
        QVERIFY(w.app_contents->isEnabled());
        QCOMPARE(w.label_output->text(), QStringLiteral("Success! File Path: ") + out + QStringLiteral(".csv"));
        QCOMPARE(w.progbar_append->value(), 100);
        screenshot(w, QStringLiteral("4-combined"));

        // The rows come file by file in the order of the file choice; Sales|Note is left out.
        const QHash<QString, QByteArray> rows{
            {QStringLiteral("east.csv"), "east.csv,east,4,1,North,10,20\r\neast.csv,east,5,1,South,30,40\r\n"},
            {QStringLiteral("west.csv"), "west.csv,west,4,1,West,5,7\r\nwest.csv,west,8,2,Coast,1,2\r\n"},
            {QStringLiteral("2024/south.xlsx"), "2024/south.xlsx,Sheet1,4,1,South,12,3.5\r\n"},
            {QStringLiteral("summary.csv"), ""},
        };
        QByteArray expected = "File,Sheet,Row,Table,Region|Region,Sales|Q1,Sales|Q2\r\n";
        for (const QString &file : std::as_const(w.state->filenames_selected))
            expected += rows.value(file, "<unexpected file>");
        QCOMPARE(read_all(out + QStringLiteral(".csv")), expected);
        QVERIFY(dialogs.boxes.isEmpty());
    }
};

QTEST_MAIN(TestWorkflowTour)
#include "test_workflow_tour.moc"
