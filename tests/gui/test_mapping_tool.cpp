// The mapping tool window: enabling rules, selection and scroll coupling, context menus,
// Manage Tables, the small dialogs and how a close or an Apply reaches the main window.
#include "client/config.h"
#include "core/engine/column_catalogue.h"
#include "gui/mapping/mapping_dialogs.h"
#include "gui/mapping/mapping_tool.h"
#include "gui/widgets/dialogs_seam.h"
#include "gui/widgets/gui_utility.h"
#include "gui/workflow/main_window.h"
#include "names_table.h"

#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolBar>
#include <QTranslator>
#include <QtTest>

using namespace sheetfold;
using sheetfold::testing::names_table;
using namespace Qt::Literals::StringLiterals;

using Cells = QList<QPair<int, int>>;

namespace
{
// Table keys have the form file|sheet|table number. T1 and T2 sit on the same sheet, and T3 is in
// another workbook.
const QString T1 = u"a.xlsx|S|1"_s;
const QString T2 = u"a.xlsx|S|2"_s;
const QString T3 = u"b.xlsx|S|1"_s;


// Names of three tables, one row per table, keyed by table. T1 sets the width at three columns, so
// (1, 2) and (2, 2) are empty cells. Amount stands at (0, 1) in T1 but at (1, 0) in T2, which lets
// the tests pick one name at different positions.
DataTable mask()
{
    return names_table({T1 + u"=Date,Amount,Note"_s, T2 + u"=Amount,Date"_s, T3 + u"=Date,Total"_s});
}

// Replaces the view's whole selection in a single call, so the tool reacts once to the complete
// set of cells and not to each cell in turn. An empty list clears the selection.
void select(QTableView *view, const Cells &cells)
{
    QItemSelection selection;
    for (const auto &[row, col] : cells)
    {
        const QModelIndex index = view->model()->index(row, col);
        selection.select(index, index);
    }
    view->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

// Peg, Rename, Origin, Raw.
QList<bool> left_actions(const MappingTool &tool)
{
    return {tool.toolbar_peg->isEnabled(), tool.toolbar_rename->isEnabled(), tool.toolbar_origin->isEnabled(),
            tool.toolbar_raw->isEnabled()};
}

// Lists a menu's or toolbar's actions by object name, falling back to the visible text for actions
// without one. A null menu gives an empty list, so a caller that must tell "no menu" from "empty
// menu" has to check the pointer itself.
QStringList entries(const QWidget *menu)
{
    QStringList out;
    if (menu)
        for (const QAction *a : menu->actions())
            out << (a->objectName().isEmpty() ? a->text() : a->objectName());
    return out;
}

// Reads a row through the model's display role. Cells without a name come back as empty strings,
// which compare equal to QString().
QStringList row_texts(const QAbstractItemModel *model, int row)
{
    QStringList out;
    for (int c = 0; c < model->columnCount(); ++c)
        out << model->index(row, c).data().toString();
    return out;
}
} // namespace

// Each test builds its own MappingTool, so selections and pegs do not carry over from one to the
// next. What they share is the temporary home, the one-sheet dataset and the list of caught
// warnings.
class TestMappingTool : public QObject
{
    Q_OBJECT
    QTemporaryDir home;
    // Title and text of each message box the hook catches, joined as "title / text". A test that
    // expects no refusal checks that this is empty.
    QStringList warnings;
    std::shared_ptr<Dataset> dataset = std::make_shared<Dataset>();

    // Gives the tool the same table as origin and as current names, so the two differ only by what
    // a test then does.
    void load(MappingTool &tool, const DataTable &df_mask)
    {
        tool.set_data(dataset, df_mask, df_mask, make_df_mask_toggle(df_mask), u"Date"_s, 0, 0, 1);
    }

  private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        qputenv("HOME", QFile::encodeName(home.path())); // before the configuration is first made
        init_resources();
        // Answers message boxes with Ok without showing them, since a modal box would wait for a
        // user and block the run. The text is recorded first, so tests can compare it.
        DialogSeam::message_box = [this](QMessageBox &box) -> std::optional<int> {
            warnings << box.windowTitle() + u" / "_s + box.text();
            return QMessageBox::Ok;
        };
        // A sheet with two tables, the second starting at row 3.
        DataTable sheet(5, 3);
        // Rows count from 0: table 1 has its names in row 0 and table 2 in row 3, with a blank row
        // 2 between them. The blanks are stored as empty text, not as missing values.
        const char *cells[5][3] = {
            {"Date", "Amount", "Note"}, {"1", "2", "3"}, {"", "", ""}, {"Amount", "Date", ""}, {"4", "5", ""}};
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 3; ++c)
                sheet.set(r, c, CellValue::text(QString::fromUtf8(cells[r][c])));
        (*dataset)[u"a.xlsx"_s][u"S"_s] = sheet;
    }

    // The hook captures this, so it must be gone before the test object is destroyed.
    void cleanupTestCase() { DialogSeam::message_box = nullptr; }

    // Qt Test calls this before each test function and each data row, so warnings never leak from
    // one case into the next.
    void init() { warnings.clear(); }

    void form()
    {
        MappingTool tool(CONF(), {});
        QCOMPARE(tool.windowTitle(), u"Mapping Tool"_s);
        QCOMPARE(tool.size(), QSize(764, 592));
        QCOMPARE(tool.windowModality(), Qt::ApplicationModal);
        QVERIFY(tool.windowFlags() & Qt::WindowMinMaxButtonsHint);
        // Compares object names in order, so both a missing action and a changed order fail here.
        QCOMPARE(entries(tool.toolbar_left).join(u' '),
                 u"toolbar_peg toolbar_rename toolbar_origin toolbar_raw toolbar_toggle_tables "
                 "toolbar_chatgpt_mapping"_s);
        QCOMPARE(entries(tool.toolbar_right).join(u' '), u"toolbar_unpeg toolbar_remove_column"_s);
        QCOMPARE(left_actions(tool), (QList<bool>{false, false, false, false}));
        QVERIFY(tool.toolbar_toggle_tables->isEnabled());
        QCOMPARE(tool.toolbar_toggle_tables->shortcut(), QKeySequence(u"Ctrl+T"_s));
        QVERIFY(!tool.toolbar_unpeg->isEnabled() && !tool.toolbar_remove_column->isEnabled());
        QCOMPARE(tool.btn_accept_mapping->text(), u"Apply"_s);
        QCOMPARE(tool.btn_cancel_mapping->text(), u"Return"_s);
        auto *corner = tool.tableview_left->findChild<QLabel *>(u"corner_label"_s);
        QVERIFY(corner);
        QCOMPARE(corner->text(), u"File|Sheet|Table"_s);
        QCOMPARE(tool.tableview_left->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    }

    // The window, its forms and the texts code builds all take the catalogue's entries.
    void chinese_texts()
    {
        QTranslator zh;
        QVERIFY(zh.load(u":/langs/translations/sheetfold_zh.qm"_s));
        QCoreApplication::installTranslator(&zh);
        MappingTool tool(CONF(), {});
        RenameColumn rename;
        PegPage peg;
        const QString warning = rename_warning_text(u"A"_s, {T1});
        // The checks come after the translator is removed, so they hold only if the texts were
        // fetched while it was installed and then kept.
        QCoreApplication::removeTranslator(&zh);
        QCOMPARE(tool.windowTitle(), u"映射工具"_s);
        QCOMPARE(tool.label_column_dataset->text(), u"列数据集"_s);
        QCOMPARE(tool.toolbar_toggle_tables->toolTip(), u"管理目标表格 \"Ctrl + T\""_s);
        QCOMPARE(rename.btn_accept_rename->text(), u"应用"_s);
        QCOMPARE(peg.label_new_column->text(), u"2. 新建映射列"_s);
        QCOMPARE(warning, u"A 已存在于\n a.xlsx|S|1"_s);
    }

    void model()
    {
        // The shade depends on the table number at the end of the key; table 1 gets an invalid
        // colour, meaning the default. The values checked here fit green 65 - 4(n - 1) and blue 65
        // - 8(n - 1), floored at 0: table 10 gives green 65 - 36 = 29 and blue 0, and table 18
        // gives 0 for both.
        QCOMPARE(table_header_colour(T1), QColor());
        QCOMPARE(table_header_colour(T2), QColor(65, 61, 57));
        QCOMPARE(table_header_colour(u"x|y|10"_s), QColor(65, 29, 0));
        QCOMPARE(table_header_colour(u"x|y|18"_s), QColor(65, 0, 0));

        MappingModel left(mask(), true);
        // Stays attached to the model for the rest of the function, so the set_table() call below
        // is also checked for correct change signals, and a violation counts as a test failure.
        QAbstractItemModelTester tester(&left, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(left.headerData(0, Qt::Horizontal).toString(), u"0"_s);
        QCOMPARE(left.headerData(1, Qt::Vertical).toString(), T2);
        QCOMPARE(left.headerData(1, Qt::Vertical, Qt::BackgroundRole).value<QColor>(), QColor(65, 61, 57));
        // For the default colour the model must return no value at all; an invalid QColor wrapped
        // in a QVariant would still count as valid.
        QVERIFY(!left.headerData(0, Qt::Vertical, Qt::BackgroundRole).isValid());
        QVERIFY(!(left.flags(left.index(0, 0)) & Qt::ItemIsEditable));
        // Shrinks the model from three rows and columns to one, so stale dimensions would show up.
        left.set_table(names_table({T1 + u"=A"_s}));
        QCOMPARE(left.rowCount(), 1);
        QCOMPARE(left.columnCount(), 1);

        // With false as second argument the row header shows no text, and the table key is found
        // only in its tooltip.
        MappingModel right(names_table({T1 + u"=x"_s}), false);
        QVERIFY(!right.headerData(0, Qt::Vertical).isValid());
        QCOMPARE(right.headerData(0, Qt::Vertical, Qt::ToolTipRole).toString(), T1);
    }

    // Peg and Rename accept one name, even across several tables. Origin needs a single named
    // cell. Raw needs the selection to stay within one table, but the cells may be empty or hold
    // different names.
    void enabling_rules_data()
    {
        QTest::addColumn<Cells>("cells");
        QTest::addColumn<QList<bool>>("enabled"); // Peg, Rename, Origin, Raw
        QTest::newRow("nothing") << Cells{} << QList<bool>{false, false, false, false};
        QTest::newRow("one name") << Cells{{0, 1}} << QList<bool>{true, true, true, true};
        QTest::newRow("two names of one table") << Cells{{0, 0}, {0, 1}} << QList<bool>{false, false, false, true};
        // Cell (1, 2) is the padding behind T2's two names. It has no name to peg, but it still
        // identifies a table whose sheet can be opened.
        QTest::newRow("empty cells of one table") << Cells{{1, 2}} << QList<bool>{false, false, false, true};
        // Both cells read Amount: column 1 in T1 and column 0 in T2.
        QTest::newRow("one name in two tables") << Cells{{0, 1}, {1, 0}} << QList<bool>{true, true, false, false};
    }

    void enabling_rules()
    {
        QFETCH(Cells, cells);
        MappingTool tool(CONF(), {});
        load(tool, mask());
        select(tool.tableview_left, {{0, 0}}); // a change before, so the rules run again
        select(tool.tableview_left, cells);
        QTEST(left_actions(tool), "enabled");
    }

    void expand_selection_with_ctrl_d()
    {
        MappingTool tool(CONF(), {});
        load(tool, mask());
        tool.show();
        // Waits for activation and not merely for exposure, because Qt matches shortcuts against
        // the active window.
        QVERIFY(QTest::qWaitForWindowActive(&tool));
        select(tool.tableview_left, {{0, 0}, {1, 2}}); // Date and an empty cell
        QTest::keyClick(tool.tableview_left, Qt::Key_D, Qt::ControlModifier);
        // Ctrl+D extends the selection to the same name in other tables: Date is at (0, 0), (1, 1)
        // and (2, 0), which makes three cells. The empty cell (1, 2) drops out.
        QCOMPARE(tool.selected_left.size(), 3);
        for (const LeftSelected &cell : tool.selected_left)
            QCOMPARE(cell.value, u"Date"_s);
        // Still one name, so Peg and Rename stay on, but three tables rule out Origin and Raw.
        QCOMPARE(left_actions(tool), (QList<bool>{true, true, false, false}));
        tool.close();
    }

    // Follows names from the column dataset into a mapping column and back. Pegging moves a name
    // and leaves a hole in its old place; unpegging and removing the column must fill those holes,
    // so the test ends with the table it began with.
    void peg_and_selection_coupling()
    {
        MappingTool tool(CONF(), {});
        load(tool, mask());
        select(tool.tableview_left, {{0, 1}, {1, 0}}); // Amount in two tables
        tool.on_update_peg_table(u"Revenue"_s);
        QCOMPARE(row_texts(tool.model_left, 0), (QStringList{u"Date"_s, QString(), u"Note"_s}));
        QCOMPARE(tool.model_right->headerData(0, Qt::Horizontal).toString(), u"Revenue"_s);
        // The view's header is checked apart from the model, since the view has to pick up the new
        // column too.
        QCOMPARE(tool.tableview_right->horizontalHeader()->count(), 1);
        QCOMPARE(row_texts(tool.model_right, 1), QStringList{u"Amount"_s});

        // A filled mapping-area cell selects its empty origin in the column dataset.
        select(tool.tableview_right, {{1, 0}});
        // T2's Amount came from position 0, so selecting it on the right picks the now empty cell
        // (1, 0) on the left. That cell has no name, which leaves only Raw enabled.
        QCOMPARE(tool.selected_left.size(), 1);
        QCOMPARE(tool.selected_left[0].table, T2);
        QCOMPARE(tool.selected_left[0].position, 0);
        QCOMPARE(left_actions(tool), (QList<bool>{false, false, false, true}));
        QVERIFY(tool.toolbar_unpeg->isEnabled() && tool.toolbar_remove_column->isEnabled());
        // An empty mapping-area cell leaves the column dataset alone; Remove only.
        select(tool.tableview_right, {{2, 0}});
        // This is still T2's cell from the previous step; row 2 of Revenue is empty because T3 was
        // not pegged.
        QCOMPARE(tool.selected_left.size(), 1);
        QVERIFY(!tool.toolbar_unpeg->isEnabled() && tool.toolbar_remove_column->isEnabled());

        select(tool.tableview_right, {{0, 0}});
        // Unpegs T1's Amount only. It must return to column 1 between Date and Note, and T2's
        // Amount stays in the mapping column.
        tool.on_unpeg();
        QCOMPARE(row_texts(tool.model_left, 0), (QStringList{u"Date"_s, u"Amount"_s, u"Note"_s}));
        QVERIFY(!tool.toolbar_unpeg->isEnabled() && !tool.toolbar_remove_column->isEnabled());
        QCOMPARE(tool.model_right->columnCount(), 1); // the column stays

        select(tool.tableview_right, {{2, 0}});
        // The selected cell is empty, but T2's Amount is still pegged in this column. Removing the
        // column must hand that name back, or the comparison with mask() below fails.
        tool.on_remove_column();
        QCOMPARE(tool.model_right->columnCount(), 0);
        QCOMPARE(tool.tableview_right->horizontalHeader()->count(), 0);
        QCOMPARE(tool.current_mapped_table(), mask());
        QVERIFY(warnings.isEmpty());
    }

    void refusals_are_reported()
    {
        MappingTool tool(CONF(), {});
        load(tool, mask());
        select(tool.tableview_left, {{0, 1}, {1, 0}});
        // Called directly, without the dialog, to reach the refusal. Renaming Amount to Date would
        // give T1 and T2 two Dates each, so both tables are named in the message.
        tool.update_column_name(u"Date"_s); // both tables hold Date already
        QCOMPARE(warnings, QStringList{u"Duplicated Cells are not allowed in the same row! / Date has already existed "
                                       "on \n a.xlsx|S|1,a.xlsx|S|2"_s});
        warnings.clear();
        select(tool.tableview_left, {{0, 1}, {2, 1}});
        // T1 and T3 each still hold an unpegged Date, so a mapping column of that name would
        // repeat it in their rows. T2 holds Date as well but is not selected, so the message
        // leaves it out.
        tool.on_update_peg_table(u"Date"_s);
        QCOMPARE(warnings, QStringList{u"Duplicated Cells are not allowed in the same row! / Date is not assigned on "
                                       "\n a.xlsx|S|1,b.xlsx|S|1"_s});
        QCOMPARE(tool.model_right->columnCount(), 1); // made, and kept though empty
    }

    void toolbar_disabled_after_opening_a_dialog()
    {
        MappingTool tool(CONF(), {});
        load(tool, mask());
        tool.setGeometry(60, 40, 700, 500);
        tool.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tool));
        // The rename and peg dialogs: framed dialogs centred on the tool.
        const auto centred_and_framed = [&tool](QWidget *dialog) {
            // A failed check normally returns from the enclosing function, here the lambda. The
            // test is then marked as failed, but the caller carries on with its next line.
            QVERIFY(!(dialog->windowFlags() & Qt::FramelessWindowHint));
            QCOMPARE(dialog->windowType(), Qt::Dialog);
            QVERIFY(!dialog->testAttribute(Qt::WA_TranslucentBackground));
            const QPoint offset = dialog->frameGeometry().center() - tool.frameGeometry().center();
            // Allows two pixels in total, since QRect::center() rounds to whole pixels when a size
            // is even.
            QVERIFY2(offset.manhattanLength() <= 2, qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
        };
        select(tool.tableview_left, {{0, 1}});
        tool.toolbar_rename->trigger();
        QVERIFY(tool.rename_window && tool.rename_window->isVisible());
        centred_and_framed(tool.rename_window);
        QCOMPARE(tool.rename_window->line_edits[0]->text(), u"Amount"_s);
        // Opening the dialog turns the left actions off although the cell is still selected.
        // Manage Tables does not depend on the selection and stays on.
        QCOMPARE(left_actions(tool), (QList<bool>{false, false, false, false}));
        QVERIFY(tool.toolbar_toggle_tables->isEnabled());
        tool.rename_window->line_edits[0]->setText(u"Sum"_s);
        tool.rename_window->btn_accept_rename->click();
        QVERIFY(!tool.rename_window->isVisible());
        QCOMPARE(row_texts(tool.model_left, 0)[1], u"Sum"_s);
        // Accepting the rename does not turn the actions back on; the next selection change does,
        // as the following lines show.
        QCOMPARE(left_actions(tool), (QList<bool>{false, false, false, false}));
        select(tool.tableview_left, {{0, 1}, {0, 0}});
        QCOMPARE(left_actions(tool), (QList<bool>{false, false, false, true}));

        // The peg dialog offers the mapping columns in order and pegs into the chosen one.
        select(tool.tableview_left, {{1, 0}});
        // Pegs T2's Amount so that the dialog has one mapping column to offer. Row 0 of Money
        // stays empty and can take T1's name.
        tool.on_update_peg_table(u"Money"_s);
        select(tool.tableview_left, {{0, 1}});
        tool.toolbar_peg->trigger();
        QVERIFY(tool.peg_window && tool.peg_window->isVisible());
        centred_and_framed(tool.peg_window);
        QCOMPARE(tool.peg_window->combobox_existing_column->count(), 1);
        // Nothing may be preselected. A QComboBox selects its first item by itself when an empty
        // one is filled, so the dialog has to end up at -1 for choosing item 0 to count as a
        // change.
        QCOMPARE(tool.peg_window->combobox_existing_column->currentIndex(), -1);
        tool.peg_window->combobox_existing_column->setCurrentIndex(0);
        tool.peg_window->btn_accept_peg->click();
        QCOMPARE(row_texts(tool.model_right, 0), QStringList{u"Sum"_s});
    }

    void context_menus()
    {
        MappingTool tool(CONF(), {});
        load(tool, mask());
        // The caller owns the menu it is given, so it is held in a unique_ptr; each reset() below
        // frees the one before.
        std::unique_ptr<QMenu> menu(tool.make_left_menu());
        QCOMPARE(entries(menu.get()), QStringList{u"toolbar_toggle_tables"_s});
        // Without a selection in the mapping area there is no menu at all, and a null pointer is
        // returned.
        QVERIFY(!tool.make_right_menu());

        select(tool.tableview_left, {{0, 1}});
        menu.reset(tool.make_left_menu());
        QCOMPARE(entries(menu.get()), (QStringList{u"context_peg"_s, u"context_rename"_s, u"context_origin"_s,
                                                   u"context_raw"_s, u"toolbar_toggle_tables"_s}));
        tool.on_update_peg_table(u"Revenue"_s);
        select(tool.tableview_right, {{1, 0}});
        menu.reset(tool.make_right_menu());
        // Only T1 was pegged, so T2's cell in Revenue is empty: there is nothing to unpeg, but the
        // column can still be removed.
        QCOMPARE(entries(menu.get()), QStringList{u"Remove Column"_s});
        select(tool.tableview_right, {{0, 0}});
        menu.reset(tool.make_right_menu());
        QCOMPARE(entries(menu.get()), (QStringList{u"Unpeg"_s, u"Remove Column"_s}));
    }

    void manage_tables()
    {
        MappingTool tool(CONF(), {});
        load(tool, mask());
        tool.show();
        tool.toolbar_toggle_tables->trigger();
        ToggleTablesWindow *dialog = tool.toggle_tables_window;
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), u"Manage Tables"_s);
        // A selected item means that its table is shown, so the dialog opens with all three
        // selected.
        QCOMPARE(dialog->toggle_table_listwidget->selectedItems().size(), 3);

        // A click takes effect at once; hovering highlights the table's row.
        dialog->toggle_table_listwidget->item(1)->setSelected(false);
        // Both models must drop the row together, as row n on the left and row n on the right
        // belong to the same table.
        QCOMPARE(tool.model_left->rowCount(), 2);
        QCOMPARE(tool.model_right->rowCount(), 2);
        // Emitted by hand in place of real mouse movement. Item 2 is T3, and with T2 switched off
        // its model row is 1, so a highlight that used the list index would land on the wrong row.
        Q_EMIT dialog->toggle_table_listwidget->itemEntered(dialog->toggle_table_listwidget->item(2));
        QCOMPARE(tool.model_left->index(1, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(u"orange"_s));
        QVERIFY(!tool.model_left->index(0, 0).data(Qt::BackgroundRole).isValid());

        // Filter: hidden items keep their state.
        dialog->toggle_table_lineedit->setText(u"B.XLSX"_s);
        // The filter ignores case: B.XLSX keeps b.xlsx and hides the items of a.xlsx.
        QVERIFY(dialog->toggle_table_listwidget->item(0)->isHidden());
        QVERIFY(!dialog->toggle_table_listwidget->item(2)->isHidden());

        // No table left: OK keeps the dialog open. Escape puts the opening state back.
        dialog->toggle_table_listwidget->clearSelection();
        // Clearing the selection also reaches items hidden by the filter, so no row is left.
        QCOMPARE(tool.model_left->rowCount(), 0);
        dialog->button_box->button(QDialogButtonBox::Ok)->click();
        QVERIFY(dialog->isVisible());
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(!dialog->isVisible());
        // Escape restores the three tables that were on when the dialog opened, undoing changes
        // that had already taken effect, and also removes the hover highlight.
        QCOMPARE(tool.model_left->rowCount(), 3);
        QVERIFY(tool.model_left->vertical_item_highlighted.isEmpty());

        // Accepted: the choice stays.
        tool.toolbar_toggle_tables->trigger();
        // Fetched again after the second opening, so the test does not rely on the same dialog
        // object being used twice.
        dialog = tool.toggle_tables_window;
        dialog->toggle_table_listwidget->item(0)->setSelected(false);
        dialog->button_box->button(QDialogButtonBox::Ok)->click();
        QVERIFY(!dialog->isVisible());
        QCOMPARE(tool.model_left->rowCount(), 2);
        QCOMPARE(tool.model_left->headerData(0, Qt::Vertical).toString(), T2);
        tool.close();
    }

    void scroll_coupling()
    {
        QStringList rows;
        for (int i = 1; i <= 200; ++i)
            rows << u"a.xlsx|S|"_s + QString::number(i) + u"=A,B"_s;
        MappingTool tool(CONF(), {});
        load(tool, names_table(rows));
        tool.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tool));
        // Guards the steps below: with a shorter range setValue(10) would be clamped, and the
        // comparison would say nothing about the coupling.
        QVERIFY(tool.tableview_left->verticalScrollBar()->maximum() > 10);
        tool.tableview_left->verticalScrollBar()->setValue(10);
        // Scrolling is checked in both directions, left to right with 10 and then right to left
        // with 4.
        QCOMPARE(tool.tableview_right->verticalScrollBar()->value(), 10);
        tool.tableview_right->verticalScrollBar()->setValue(4);
        QCOMPARE(tool.tableview_left->verticalScrollBar()->value(), 4);
        tool.close();
    }

    void origin_and_raw_sheet_windows()
    {
        MappingTool tool(CONF(), {});
        // A bar inside a name separates header levels, so Sum|Amount is a two-level origin whose
        // current name is Amount.
        DataTable origin = names_table({T1 + u"=Day|Date,Sum|Amount,Note"_s, T2 + u"=Amount,Date"_s});
        DataTable names = names_table({T1 + u"=Date,Amount,Note"_s, T2 + u"=Amount,Date"_s});
        tool.set_data(dataset, origin, names, make_df_mask_toggle(names), u"Date"_s, 0, 1, 1);
        select(tool.tableview_left, {{0, 1}});
        tool.open_origin_window(Placement::Default);
        QVERIFY(tool.origin_window && tool.origin_window->isVisible());
        QCOMPARE(tool.origin_window->windowTitle(), u"Origin"_s);
        QStringList shown;
        // QLabel derives from QFrame, so the label test must come first; otherwise each label
        // would be listed as a separator. The children arrive in the order they were added.
        for (QObject *child : tool.origin_window->groupbox->children())
            if (auto *label = qobject_cast<QLabel *>(child))
                shown << label->text();
            else if (qobject_cast<QFrame *>(child))
                shown << u"|"_s;
        QCOMPARE(shown, (QStringList{u"Sum"_s, u"|"_s, u"Amount"_s}));
        QTest::keyClick(tool.origin_window, Qt::Key_Escape);
        QVERIFY(!tool.origin_window->isVisible());

        // Table 2 starts at the second row holding the common word; one header row below it.
        select(tool.tableview_left, {{1, 1}});
        tool.toolbar_raw->trigger();
        ViewRawSheet *raw = tool.raw_sheet_window;
        QVERIFY(raw && raw->isVisible());
        QCOMPARE(raw->windowTitle(), T2);
        QVERIFY(raw->model);
        // Table 2 covers rows 3 and 4 of the sheet, so the band starts there and the blank row 2
        // stays plain.
        QVERIFY(!raw->model->index(2, 0).data(Qt::BackgroundRole).isValid());
        QCOMPARE(raw->model->index(3, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(u"grey"_s));
        QCOMPARE(raw->model->index(4, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(u"grey"_s));
        // Cell (3, 1) holds the common word Date and is marked; cell (1, 1) holds 2 and is not.
        QVERIFY(raw->model->index(3, 1).data(Qt::DecorationRole).isValid());
        QVERIFY(!raw->model->index(1, 1).data(Qt::DecorationRole).isValid());
        QCOMPARE(left_actions(tool), (QList<bool>{false, false, false, false}));
        raw->close();

        // The workbooks are gone: the window opens empty.
        std::shared_ptr<Dataset> gone = std::make_shared<Dataset>(*dataset);
        tool.set_data(gone, origin, names, make_df_mask_toggle(names), u"Date"_s, 0, 1, 1);
        // Drops the test's only reference. The window can open without a model only if the tool
        // did not keep the workbooks alive itself.
        gone.reset();
        select(tool.tableview_left, {{1, 1}});
        tool.on_view_raw_sheet();
        QVERIFY(!tool.raw_sheet_window->model);
        tool.raw_sheet_window->close();
    }

    void raw_sheet_model()
    {
        DataTable rows(300, 1);
        rows.set(0, 0, CellValue::text(u"a|b"_s));
        rows.set(1, 0, CellValue::integer(7));
        rows.set(2, 0, CellValue::missing());
        rows.set(3, 0, CellValue::text(u"a~b"_s));
        // The list of words is delimited by bars, so a bar inside a cell is shown as a tilde: a|b
        // becomes a~b and matches, just like the cell that already reads a~b.
        RawSheetModel model(rows, u"|a~b|"_s, 150, 151);
        QCOMPARE(model.index(0, 0).data().toString(), u"a~b"_s);
        QCOMPARE(model.index(1, 0).data().toString(), u"7"_s);
        // A missing value reads nan in this model, whereas the header panel's window below shows
        // it as empty.
        QCOMPARE(model.index(2, 0).data().toString(), u"nan"_s);
        QVERIFY(model.index(0, 0).data(Qt::DecorationRole).isValid()); // shown text equals the word
        QVERIFY(model.index(3, 0).data(Qt::DecorationRole).isValid());
        QCOMPARE(model.headerData(5, Qt::Vertical, Qt::ToolTipRole).toString(), u"5"_s);

        // The header panel's window: 200 rows, missing cells empty, no band.
        ViewRawSheet *window = show_raw_sheet_window(nullptr, rows, u"a.xlsx-S"_s);
        QCOMPARE(window->windowTitle(), u"a.xlsx-S"_s);
        // Only the first 200 of the 300 rows are shown.
        QCOMPARE(window->model->rowCount(), 200);
        QCOMPARE(window->model->index(2, 0).data().toString(), QString());
        QVERIFY(!window->model->index(0, 0).data(Qt::BackgroundRole).isValid());
        // A QPointer turns null when its object is destroyed. The deletion may wait for the event
        // loop, so the check after the close polls.
        QPointer<ViewRawSheet> watch(window);
        window->close();
        QTRY_VERIFY(watch.isNull()); // deletes itself

        // The band's first row is scrolled to the top.
        ViewRawSheet view;
        view.set_data(rows, QString(), 150, 151);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // rowAt(0) is the row at the top edge of the viewport. Polling allows for scrolling that
        // happens only once the view is laid out.
        QTRY_COMPARE(view.tableview_raw_sheet->rowAt(0), 150);
    }

    void rename_dialog()
    {
        RenameColumn dialog;
        QSignalSpy submitted(&dialog, &RenameColumn::submitted);
        dialog.set_data(u"Sales|Q1"_s);
        // The name Sales|Q1 has two levels, and each gets its own line edit.
        QCOMPARE(dialog.groupBox->title(), u"Column Level - 2"_s);
        QCOMPARE(dialog.line_edits.size(), 2);
        QCOMPARE(dialog.line_edits[1]->text(), u"Q1"_s);
        // Nothing has been changed yet, so there is nothing to apply.
        QVERIFY(!dialog.btn_accept_rename->isEnabled());
        dialog.show();
        // Sent as key presses because setText() bypasses QLineEdit's input checks. Of the two
        // characters only the 2 is taken, turning Q1 into Q12.
        QTest::keyClicks(dialog.line_edits[1], u"|2"_s);
        QCOMPARE(dialog.line_edits[1]->text(), u"Q12"_s); // "|" refused
        QVERIFY(dialog.btn_accept_rename->isEnabled());
        // A level of nothing but spaces counts as empty and blocks Apply. Spaces around a real
        // name are accepted, and the submitted text keeps them.
        dialog.line_edits[0]->setText(u"   "_s);
        QVERIFY(!dialog.btn_accept_rename->isEnabled());
        dialog.line_edits[0]->setText(u" Sales "_s);
        dialog.btn_accept_rename->click();
        QCOMPARE(submitted.size(), 1);
        QCOMPARE(submitted[0][0].toString(), u" Sales |Q12"_s);
        QVERIFY(!dialog.isVisible());

        dialog.show();
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
        // Escape closes without submitting, so the count stays at the one from the click.
        QCOMPARE(submitted.size(), 1);
    }

    void peg_dialog()
    {
        PegPage dialog;
        QSignalSpy submitted(&dialog, &PegPage::submitted);
        // With no mapping columns to choose from, the fields take both levels of the selected
        // name, which is enough for a new column.
        dialog.set_data({}, 2, u"Sales|Q1"_s);
        QCOMPARE(dialog.combobox_existing_column->count(), 0);
        QCOMPARE(dialog.groupBox->title(), u"Column Level - 2"_s);
        QVERIFY(dialog.btn_accept_peg->isEnabled());

        // Sales fills only the first of two fields. The second stays empty, so the dialog cannot
        // be accepted yet.
        dialog.set_data({u"Revenue|Total"_s, u"Cost|Total"_s}, 2, u"Sales"_s); // fewer levels than fields
        QCOMPARE(dialog.line_edits[1]->text(), QString());
        QVERIFY(!dialog.btn_accept_peg->isEnabled());
        // An existing column and a new name exclude each other: choosing one empties the fields,
        // and typing a name resets the choice to -1.
        dialog.combobox_existing_column->setCurrentIndex(1);
        QCOMPARE(dialog.line_edits[0]->text(), QString());
        QVERIFY(dialog.btn_accept_peg->isEnabled());
        dialog.line_edits[0]->setText(u"New"_s);
        QCOMPARE(dialog.combobox_existing_column->currentIndex(), -1);
        // The first field is filled but the second is still empty, and the combo box no longer
        // offers a fallback.
        QVERIFY(!dialog.btn_accept_peg->isEnabled());
        dialog.line_edits[1]->setText(u"Col"_s);
        dialog.btn_accept_peg->click();
        dialog.set_data({u"Revenue|Total"_s}, 2, u"Sales|Q1"_s);
        dialog.combobox_existing_column->setCurrentIndex(0);
        dialog.btn_accept_peg->click();
        QCOMPARE(submitted.size(), 2);
        QCOMPARE(submitted[0][0].toString(), u"New|Col"_s);
        QCOMPARE(submitted[1][0].toString(), u"Revenue|Total"_s);
    }

    // The main window's mark follows what a close hands over.
    void close_after_peg_marks_the_button()
    {
        MainWindow w({}, {}, u"en"_s);
        // Creates and connects the tool only if the window has none yet. Without both connections
        // neither an Apply nor a close would reach the window's state.
        if (!w.mapping_tool)
        {
            w.mapping_tool = new MappingTool(CONF(), w.user, &w);
            connect(w.mapping_tool, &MappingTool::submitted, &w, &MainWindow::on_mapping_submitted);
            connect(w.mapping_tool, &MappingTool::cancelled, &w, &MainWindow::on_mapping_cancelled);
        }
        MappingTool *tool = w.mapping_tool;
        w.state->df_origin = mask();
        w.state->df_mask = mask();
        w.state->df_mask_toggle = make_df_mask_toggle(w.state->df_mask);
        // Switches T3 off before the hand-over, so df_mask_temp holds two rows while df_mask keeps
        // three.
        w.state->df_mask_toggle.set(2, 0, CellValue::boolean(false));
        w.state->df_mask_temp = make_df_mask_temp(w.state->df_mask, w.state->df_mask_toggle);
        w.hand_mapping_to_tool();

        // No change, some tables off: the button stays as it is.
        tool->show();
        tool->close();
        QVERIFY(!w.state->mapping_tool_uncommitted);

        tool->show();
        select(tool->tableview_left, {{0, 1}, {1, 0}});
        tool->on_update_peg_table(u"Revenue"_s);
        // Closing without Apply still reports the pending peg, and the main window marks its
        // button with an asterisk.
        tool->close();
        QVERIFY(w.state->mapping_tool_uncommitted);
        QCOMPARE(w.btn_mapping_tool->text(), u"Mapping Tool*"_s);
        QCOMPARE(w.btn_mapping_tool->toolTip(), u"Changes to be commited."_s);

        tool->show(); // the peg is still there
        QCOMPARE(tool->model_right->columnCount(), 1);
        tool->btn_accept_mapping->click();
        QVERIFY(!tool->isVisible());
        QVERIFY(!w.state->mapping_tool_uncommitted);
        QCOMPARE(w.btn_mapping_tool->text(), u"Mapping Tool"_s);
        // Revenue replaces Amount where it stood in each table, at column 1 in T1 and column 0 in
        // T2.
        QCOMPARE(name_at(w.state->df_mask, 0, 1), u"Revenue"_s);
        QCOMPARE(name_at(w.state->df_mask, 1, 0), u"Revenue"_s);
        QCOMPARE(w.state->df_mask_temp.rows(), qsizetype(2));
        // With T3 off, what remains is one workbook, one sheet and two tables.
        QCOMPARE(w.state->cnt_summary, (QList<int>{1, 1, 2}));
        // Both remaining tables now carry Revenue, so it counts as a shared name.
        QVERIFY(w.state->shared_head.contains(u"Revenue"_s));
    }
};

// Runs the private slots in the order they are declared. The class is defined in a source file, so
// its moc output has to be included after it.
QTEST_MAIN(TestMappingTool)
#include "test_mapping_tool.moc"
