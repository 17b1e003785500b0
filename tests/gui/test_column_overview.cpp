// The Column Overview window: the presence model, its views (files or tables, only names
// missing somewhere, sorting by count), the raw sheet behind a cell, export, "Map together"
// reaching the mapping tool, and the main window's button that opens it after a render.
#include "client/config.h"
#include "core/engine/column_catalogue.h"
#include "gui/mapping/mapping_dialogs.h"
#include "gui/mapping/mapping_tool.h"
#include "gui/widgets/dialogs_seam.h"
#include "gui/widgets/gui_utility.h"
#include "gui/workflow/column_overview.h"
#include "gui/workflow/main_window.h"
#include "gui/workflow/selection_lists.h"
#include "gui/workflow/workflow_state.h"

#include "names_table.h"
#include "workflow_fixture.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

using namespace sheetfold;
using sheetfold::testing::names_table;
using namespace Qt::Literals::StringLiterals;

namespace
{
// Row labels have the form file|sheet|table number; T1 and T2 are two tables in one sheet.
const QString T1 = u"a.xlsx|S|1"_s;
const QString T2 = u"a.xlsx|S|2"_s;
const QString T3 = u"b.csv|b|1"_s;

// Date is in all three tables; the other five names are in one table each. The counts expected
// below follow from this.
DataTable mask()
{
    return names_table({T1 + u"=Date,Amount,Note"_s, T2 + u"=Date,Amt"_s, T3 + u"=Date,amount,Total"_s});
}

// Reads the display text from top to bottom in the order the given model has now, so for the
// view's model it reflects sorting and filtering.
QStringList column(const QAbstractItemModel *model, int col)
{
    QStringList out;
    for (int r = 0; r < model->rowCount(); ++r)
        out << model->index(r, col).data().toString();
    return out;
}
} // namespace

class TestColumnOverviewWindow : public QObject
{
    Q_OBJECT
    QTemporaryDir home;
    // Holds only a.xlsx. The label T3 names b.csv, which is not loaded, so its cells are counted
    // but not opened.
    std::shared_ptr<Dataset> dataset = std::make_shared<Dataset>();
    QStringList warnings;

  private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        workflow_test::use_home(home);
        DialogSeam::message_box = [this](QMessageBox &box) -> std::optional<int> {
            warnings << box.text();
            return QMessageBox::Ok;
        };
        // Two tables stacked in one sheet: headers in rows 0 and 3 with a blank row between,
        // matching T1 and T2.
        DataTable sheet(5, 3);
        const char *cells[5][3] = {
            {"Date", "Amount", "Note"}, {"1", "2", "3"}, {"", "", ""}, {"Date", "Amt", ""}, {"4", "5", ""}};
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 3; ++c)
                sheet.set(r, c, CellValue::text(QString::fromUtf8(cells[r][c])));
        (*dataset)[u"a.xlsx"_s][u"S"_s] = sheet;
    }

    void cleanupTestCase()
    {
        // The message hook captures this object, and a file hook left by a failed test may refer
        // to locals that are gone.
        DialogSeam::message_box = nullptr;
        DialogSeam::file_dialog = nullptr;
    }

    void views_of_the_matrix()
    {
        ColumnOverview window(mask(), 1, dataset, u"Date"_s, 0, 0);
        QAbstractItemModelTester tester(window.model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The model the view shows; the tester above watches the window's own model.
        const QAbstractItemModel *shown = window.tableview->model();
        // Sorted by character code, so capitals come first and "amount" ends up last, after
        // "Total".
        QCOMPARE(column(shown, 0), (QStringList{u"Amount"_s, u"Amt"_s, u"Date"_s, u"Note"_s, u"Total"_s,
                                                u"amount"_s}));
        // The count is of tables, not files: Date gives 3 though there are only two files.
        QCOMPARE(column(shown, 1), (QStringList{u"1"_s, u"1"_s, u"3"_s, u"1"_s, u"1"_s, u"1"_s}));
        QCOMPARE(shown->headerData(2, Qt::Horizontal).toString(), u"a.xlsx"_s);
        // Both tables of a.xlsx hold Date, hence 2. A count of zero is shown as an empty cell.
        QCOMPARE(column(shown, 2), (QStringList{u"1"_s, u"1"_s, u"2"_s, u"1"_s, u""_s, u""_s}));

        window.checkbox_by_table->setChecked(true);
        // Two fixed columns, name and count, then one column per table in place of one per file.
        QCOMPARE(shown->columnCount(), 2 + 3);
        QCOMPARE(shown->headerData(4, Qt::Horizontal).toString(), T3);
        // Row 5 is "amount" and column 4 is T3. The role gives the count as a number, independent
        // of the displayed text.
        QCOMPARE(shown->index(5, 4).data(ColumnPresenceModel::CountRole).toInt(), 1);

        window.checkbox_only_missing->setChecked(true);
        // Date is in every table, so it is the one name of six that the filter hides.
        QVERIFY(!column(shown, 0).contains(u"Date"_s));
        QCOMPARE(shown->rowCount(), 5);
        // Switched off before sorting, as the next check expects Date, which the filter would
        // hide.
        window.checkbox_only_missing->setChecked(false);

        // Only the first row is checked: Date leads with 3, while the other names tie at 1.
        window.tableview->sortByColumn(1, Qt::DescendingOrder);
        QCOMPARE(column(shown, 0).first(), u"Date"_s);

        // "Amount", "Amt" and "amount" probably mean the same.
        QCOMPARE(window.list_groups->count(), 1);
        // The names of the group travel in the item's user data, apart from the text the list
        // shows.
        QCOMPARE(window.list_groups->item(0)->data(Qt::UserRole).toStringList(),
                 (QStringList{u"Amount"_s, u"Amt"_s, u"amount"_s}));
    }

    void a_cell_opens_its_table()
    {
        ColumnOverview window(mask(), 1, dataset, u"Date"_s, 0, 0);
        const QAbstractItemModel *shown = window.tableview->model();
        // By file: the first table of a.xlsx holding "Amt" is its second one.
        QCOMPARE(window.table_at(shown->index(1, 2)), T2);
        QCOMPARE(window.table_at(shown->index(0, 2)), T1);
        // The name column belongs to no table, so the answer is an empty label.
        QCOMPARE(window.table_at(shown->index(0, 0)), QString());
        window.open_table(shown->index(1, 2));
        auto *raw = window.findChild<ViewRawSheet *>();
        QVERIFY(raw);
        QCOMPARE(raw->windowTitle(), T2);
        // The whole sheet is shown, both tables and the blank row, though T2 itself takes up only
        // two rows.
        QCOMPARE(raw->model->rowCount(), 5);
    }

    void export_writes_the_matrix()
    {
        ColumnOverview window(mask(), 1, dataset, u"Date"_s, 0, 0);
        const QString path = home.filePath(u"overview.csv"_s);
        // Answers the save dialog with the path. The hook refers to a local variable, so it is
        // replaced and finally cleared before this function ends.
        DialogSeam::file_dialog = [&](const DialogSeam::FileRequest &) {
            return std::optional<DialogSeam::FileAnswer>(DialogSeam::FileAnswer{{path}, {}});
        };
        window.button_export->click();
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // The similar names "Amount", "Amt" and "amount" are group 1.
        QCOMPARE(written.readAll(),
                 QByteArray("Name,a.xlsx,b.csv,Group\r\nAmount,1,0,1\r\nAmt,1,0,1\r\nDate,2,1,\r\nNote,1,0,\r\n"
                            "Total,0,1,\r\namount,0,1,1\r\n"));

        warnings.clear();
        // The parent folders do not exist, so the file cannot be created; exactly one message
        // naming the path is expected.
        const QString blocked = home.filePath(u"missing/folder/overview.csv"_s);
        DialogSeam::file_dialog = [&](const DialogSeam::FileRequest &) {
            return std::optional<DialogSeam::FileAnswer>(DialogSeam::FileAnswer{{blocked}, {}});
        };
        window.button_export->click();
        QCOMPARE(warnings.size(), 1);
        QVERIFY(warnings.first().startsWith(u"Cannot write "_s + blocked));
        DialogSeam::file_dialog = nullptr;
    }

    void map_together_pegs_the_group()
    {
        ColumnOverview window(mask(), 1, dataset, u"Date"_s, 0, 0);
        MappingTool tool(CONF(), {});
        const DataTable names = mask();
        // The tool needs its data before the request arrives: it looks for the group's names in
        // these tables.
        tool.set_data(dataset, names, names, make_df_mask_toggle(names), u"Date"_s, 0, 0, 1);
        connect(&window, &ColumnOverview::map_together_requested, &tool, &MappingTool::map_together);
        // Disabled until a group is chosen, as there is nothing to send before that.
        QVERIFY(!window.button_map_together->isEnabled());
        window.list_groups->setCurrentRow(0);
        QVERIFY(window.button_map_together->isEnabled());
        warnings.clear();
        window.button_map_together->click();
        // One mapping column, named after the spelling most tables use ("Amount" and "Amt" and
        // "amount" are one table each: the first wins), holding each table's column.
        QCOMPARE(tool.state.df_right.cols(), 1);
        QCOMPARE(tool.state.df_right.col_labels().text(0), u"Amount"_s);
        // Each of the three tables has one of the spellings, so no row of the mapping column may
        // stay empty.
        for (int r = 0; r < 3; ++r)
            QVERIFY(!name_at(tool.state.df_right, r, 0).isEmpty());
        QVERIFY(warnings.isEmpty());
        const DataTable mapped = tool.current_mapped_table();
        // In the mapped table the column keeps its place: T2's "Amt" and T3's "amount", both at
        // position 1, now read "Amount".
        QCOMPARE(name_at(mapped, 1, 1), u"Amount"_s);
        QCOMPARE(name_at(mapped, 2, 1), u"Amount"_s);
    }

    // The main window's button: answers before a render, opens the window for the render after
    // it, and "Map together" goes on in the mapping tool, whose Apply reaches the lists and the
    // window.
    void main_window_button()
    {
        const QString folder = home.filePath(u"books"_s);
        QVERIFY(QDir().mkpath(folder));
        // Region is in all three files, Amount in two, Amt in one and Note in one.
        const QList<QPair<QString, QByteArray>> files{{u"a.csv"_s, "Region,Amount,Note\nNorth,1,x\n"},
                                                      {u"b.csv"_s, "Region,Amt\nSouth,2\n"},
                                                      {u"c.csv"_s, "Region,Amount\nEast,3\n"}};
        for (const auto &[name, bytes] : files)
        {
            QFile f(QDir(folder).filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        MainWindow w({}, {}, u"en"_s);
        QVERIFY(!w.btn_column_overview->isEnabled());
        // Called directly because a disabled button ignores clicks; the handler has to refuse by
        // itself, with a status message and no window.
        w.on_open_column_overview();
        QCOMPARE(w.statusbar->currentMessage(), u"Render the columns first to see which table holds which column."_s);
        QVERIFY(!w.findChild<ColumnOverview *>());

        DialogSeam::file_dialog = [&](const DialogSeam::FileRequest &) {
            return std::optional<DialogSeam::FileAnswer>(DialogSeam::FileAnswer{{folder}, {}});
        };
        w.action_open_file_folder->trigger();
        // Can be cleared at once: the dialog is answered inside trigger(), and only the loading
        // goes on afterwards.
        DialogSeam::file_dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(!w.label_file->text().isEmpty(), 30000);
        // The selections go straight into the state, in place of clicks in the lists. A CSV file's
        // one sheet is named after the file without its ending, so a.csv has sheet a.
        w.state->filenames_selected = {u"a.csv"_s, u"b.csv"_s, u"c.csv"_s};
        w.state->sheetnames_selected = {u"a"_s, u"b"_s, u"c"_s};
        w.state->sheets_exl_files = {{u"a"_s, {}}, {u"b"_s, {}}, {u"c"_s, {}}};
        w.state->head_start = 0;
        w.state->head_end = 0;
        w.state->com_word = u"Region"_s;
        w.state->com_word_anchor_row = 0;
        w.btn_render->click();
        // Rendering runs on after the click, so the test waits for both signs of its end before
        // using the result.
        QTRY_VERIFY_WITH_TIMEOUT(w.app_contents->isEnabled() && w.state->render_switch, 30000);
        QVERIFY(w.btn_column_overview->isEnabled());

        w.btn_column_overview->click();
        // A QPointer, because Apply replaces this window and the test has to see the old one
        // deleted.
        QPointer<ColumnOverview> window = w.column_overview;
        QVERIFY(window && window->isVisible());
        const QAbstractItemModel *shown = window->tableview->model();
        QCOMPARE(shown->columnCount(), 2 + 3);
        QCOMPARE(column(shown, 0), (QStringList{u"Amount"_s, u"Amt"_s, u"Note"_s, u"Region"_s}));
        // Here the counts differ: Amount is in a.csv and c.csv, Amt only in b.csv.
        QCOMPARE(column(shown, 1), (QStringList{u"2"_s, u"1"_s, u"1"_s, u"3"_s}));
        QCOMPARE(shown->headerData(3, Qt::Horizontal).toString(), u"b.csv"_s);
        QCOMPARE(column(shown, 3), (QStringList{u""_s, u"1"_s, u""_s, u"1"_s}));

        // A cell opens its table's raw sheet, read from the loaded files.
        window->open_table(shown->index(1, 3));
        auto *raw = window->findChild<ViewRawSheet *>();
        QVERIFY(raw);
        QCOMPARE(raw->windowTitle(), u"b.csv|b|1"_s);
        // The header line and the South row of b.csv.
        QCOMPARE(raw->model->rowCount(), 2);

        QCOMPARE(window->list_groups->count(), 1);
        window->list_groups->setCurrentRow(0);
        window->button_map_together->click();
        QVERIFY(w.mapping_tool->isVisible());
        QCOMPARE(w.mapping_tool->state.df_right.cols(), 1);
        // Amount wins by count here, two tables against one; in map_together_pegs_the_group a tie
        // decided.
        QCOMPARE(w.mapping_tool->state.df_right.col_labels().text(0), u"Amount"_s);

        // Apply: every table holds "Amount" now, in the lists and in the window, which is
        // rebuilt in place with nothing left to group.
        w.mapping_tool->btn_accept_mapping->click();
        // Names held by all three tables are in shared_head. Note, found only in a.csv, goes to
        // other_head.
        QCOMPARE(w.state->shared_head.keys(), (QStringList{u"Amount"_s, u"Region"_s}));
        QCOMPARE(w.state->other_head.keys(), (QStringList{u"Note"_s}));
        // The old window is deleted with a delay, so this waits for it; w.column_overview already
        // points to its successor.
        QTRY_VERIFY(!window);
        QVERIFY(w.column_overview && w.column_overview->isVisible());
        const QAbstractItemModel *after = w.column_overview->tableview->model();
        QCOMPARE(column(after, 0), (QStringList{u"Amount"_s, u"Note"_s, u"Region"_s}));
        // Amount rises from 2 to 3, as the table that had Amt now counts for it.
        QCOMPARE(column(after, 1), (QStringList{u"3"_s, u"1"_s, u"3"_s}));
        QCOMPARE(w.column_overview->list_groups->count(), 0);

        // A reset closes it and the button waits for the next render.
        window = w.column_overview;
        // Reset asks for confirmation inside the click, so the usual OK answer is swapped for
        // Reset beforehand and put back after it.
        const auto answer = DialogSeam::message_box;
        DialogSeam::message_box = [](QMessageBox &) -> std::optional<int> { return QMessageBox::Reset; };
        w.btn_reset->click();
        DialogSeam::message_box = answer;
        QVERIFY(!w.btn_column_overview->isEnabled());
        QTRY_VERIFY(!window);
    }
};

QTEST_MAIN(TestColumnOverviewWindow)
#include "test_column_overview.moc"
