// The "Suggest" button of the header band panel: the proposal fills the band and the common
// word of the shown sheet; nothing convincing leaves everything as it was.
#include "client/config.h"
#include "gui/widgets/custom_widgets.h"
#include "gui/widgets/gui_utility.h"
#include "gui/workflow/header_band_panel.h"
#include "gui/workflow/header_model.h"
#include "gui/workflow/main_window.h"
#include "gui/workflow/selection_lists.h"
#include "gui/workflow/workflow_state.h"
#include "text_grid.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

using namespace sheetfold;
using sheetfold::testing::grid;
using namespace Qt::StringLiterals;

namespace
{
// Loads one file with one sheet and chooses both, so the preview shows the sheet.
void preview(MainWindow &w, const QStringList &rows)
{
    (*w.state->dataset_all)[u"book.xlsx"_s][u"Sheet1"_s] = grid(rows);
    // The list owns the item through its parent argument. The data has to be in the state already,
    // since selecting the file fills the sheet list.
    auto *file = new QListWidgetItem(u"book.xlsx"_s, w.selection_lists->listwidget_file);
    file->setSelected(true);
    QCOMPARE(w.selection_lists->listwidget_sheet->count(), 1);
    w.selection_lists->listwidget_sheet->item(0)->setSelected(true);
    QCOMPARE(w.header_panel->model->rowCount(), rows.size());
}
} // namespace

// The tests click the real button and wait for its answer through the event loop. The temporary
// home directory lives as long as the object and so covers every window made here.
class TestHeaderSuggest : public QObject
{
    Q_OBJECT
    QTemporaryDir home;

  private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        qputenv("HOME", QFile::encodeName(home.path())); // before the configuration is first made
        init_resources();
    }

    void fills_band_and_word()
    {
        MainWindow w({}, {}, u"en"_s);
        QVERIFY(w.btn_suggest);
        QCOMPARE(w.btn_suggest->text(), u"Suggest"_s);
        QVERIFY(!w.btn_suggest->icon().isNull());
        // A title and an empty row come first, then two header rows, "Region,Sales" and "Q1,Q2",
        // and then numeric data. The expected band is therefore rows 3 to 4 in the boxes, or 2 to
        // 3 counted from 0.
        preview(w, {u"Monthly report,,"_s, u",,"_s, u"Region,Sales,"_s, u",Q1,Q2"_s, u"East,#10,#5"_s,
                    u"West,#20,#6"_s, u"North,#1,#2"_s});
        w.btn_suggest->click();
        QVERIFY(!w.app_contents->isEnabled()); // like a render, until the worker answers
        // Runs the event loop until the answer arrives or the wait times out. The results may only
        // be read after this point.
        QTRY_VERIFY(w.app_contents->isEnabled());
        QCOMPARE(w.header_panel->spinbox_header_start->value(), 3);
        QCOMPARE(w.header_panel->spinbox_header_end->value(), 4);
        QCOMPARE(w.state->head_start, 2);
        QCOMPARE(w.state->head_end, 3);
        QCOMPARE(w.header_panel->lineedit_common_word->text(), u"Region"_s);
        QCOMPARE(w.state->com_word, u"Region"_s);
        // The word is found on the upper of the two header rows, so the anchor equals the start of
        // the band.
        QCOMPARE(w.state->com_word_anchor_row, 2);
        QCOMPARE(w.label_common_word_info->text(), u"Common Word is Set"_s);
        // Only the start is compared, and the whole message is printed if that fails.
        QVERIFY2(w.statusbar->currentMessage().startsWith(u"Suggested the common word Region on header rows 3 to 4"_s),
                 qPrintable(w.statusbar->currentMessage()));
    }

    void leaves_out_sheets_without_a_table()
    {
        // Two workbooks with a cover beside the data; the preview shows a cover.
        MainWindow w({}, {}, u"en"_s);
        for (const QString &book : {u"a.xlsx"_s, u"b.xlsx"_s})
        {
            (*w.state->dataset_all)[book][u"Cover"_s] = grid({u"Headcount,"_s, u"Prepared by,HR"_s, u"Confidential,"_s});
            (*w.state->dataset_all)[book][u"Data"_s] =
                grid({u"Extract,,"_s, u",,"_s, u"Employee ID,Name,Salary"_s, u"E1,Ana,#100"_s, u"E2,Ben,#200"_s});
            (new QListWidgetItem(book, w.selection_lists->listwidget_file))->setSelected(true);
        }
        // Two workbooks with two sheets each make four sheets, but the list shows each sheet name
        // once.
        QCOMPARE(w.selection_lists->listwidget_sheet->count(), 2);
        w.selection_lists->listwidget_sheet->item(0)->setSelected(true); // Cover
        w.selection_lists->listwidget_sheet->item(1)->setSelected(true);
        // The preview is put on the cover on purpose, to show that the suggestion works from all
        // chosen sheets and not just the shown one.
        w.selection_lists->combobox_sheet_selection->setCurrentText(u"Cover"_s);
        QCOMPARE(w.selection_lists->combobox_sheet_selection->currentText(), u"Cover"_s);
        w.btn_suggest->click();
        QTRY_VERIFY(w.app_contents->isEnabled());
        // The cover is taken out of the selection itself, in the state as well as in the list.
        QCOMPARE(w.state->sheetnames_selected, QStringList{u"Data"_s});
        QVERIFY(!w.selection_lists->listwidget_sheet->item(0)->isSelected());
        QCOMPARE(w.selection_lists->combobox_file_selection->currentText(), u"a.xlsx"_s);
        // The cover can no longer be previewed, so the view moves to the data sheet of the same
        // workbook.
        QCOMPARE(w.selection_lists->combobox_sheet_selection->currentText(), u"Data"_s);
        QCOMPARE(w.state->com_word, u"Employee ID"_s);
        QCOMPARE(w.state->com_word_anchor_row, 2);
        QCOMPARE(w.header_panel->spinbox_header_start->value(), 3);
        // The data starts right below "Employee ID", so the band is the single row 3.
        QCOMPARE(w.header_panel->spinbox_header_end->value(), 3);
        QVERIFY2(w.statusbar->currentMessage().endsWith(u"Cover left out: no table."_s),
                 qPrintable(w.statusbar->currentMessage()));
        // The four sheets are both covers and both data sheets. The two data sheets are explained,
        // with one table in each.
        QVERIFY2(w.btn_suggest->toolTip().contains(u"It explains 2 of 4 sheets and 2 tables."_s),
                 qPrintable(w.btn_suggest->toolTip()));
        QVERIFY(w.btn_suggest->toolTip().contains(u"Cover left out: no table."_s));
    }

    void nothing_convincing_changes_nothing()
    {
        MainWindow w({}, {}, u"en"_s);
        // A line of text above a row of numbers has no header to offer, so no proposal comes out
        // of it.
        preview(w, {u"Just a note,,"_s, u"#1,#2,#3"_s});
        // The word is in no cell of the sheet, so it is never accepted, but the text in the box is
        // the user's and has to survive.
        w.header_panel->lineedit_common_word->setText(u"Mine"_s);
        w.btn_suggest->click();
        QTRY_VERIFY(w.app_contents->isEnabled());
        QVERIFY2(w.statusbar->currentMessage().startsWith(
                     u"No convincing header band and common word were found. Sheets looked at: book.xlsx|Sheet1."_s),
                 qPrintable(w.statusbar->currentMessage()));
        // The boxes still show the initial band of 1 to 3.
        QCOMPARE(w.header_panel->spinbox_header_start->value(), 1);
        QCOMPARE(w.header_panel->spinbox_header_end->value(), 3);
        QCOMPARE(w.header_panel->lineedit_common_word->text(), u"Mine"_s);
    }

    void needs_a_sheet()
    {
        MainWindow w({}, {}, u"en"_s);
        w.btn_suggest->click();
        // Checked without waiting: with nothing chosen no worker is started, so the window must
        // not be disabled even for a moment.
        QVERIFY(w.app_contents->isEnabled());
        QCOMPARE(w.statusbar->currentMessage(), u"Select a file and a sheet before asking for a suggestion."_s);
    }
};

QTEST_MAIN(TestHeaderSuggest)
#include "test_header_suggest.moc"
