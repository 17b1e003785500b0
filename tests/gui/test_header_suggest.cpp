// The "Suggest" button of the header band panel: the proposal fills the band and the common
// word of the shown sheet; nothing convincing leaves everything as it was.
#include "client/config.h"
#include "gui/custom_widgets.h"
#include "gui/gui_utility.h"
#include "gui/header_model.h"
#include "gui/header_band_panel.h"
#include "gui/main_window.h"
#include "gui/selection_lists.h"
#include "gui/workflow_state.h"
#include "text_grid.h"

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
    auto *file = new QListWidgetItem(u"book.xlsx"_s, w.selection_lists->listwidget_file);
    file->setSelected(true);
    QCOMPARE(w.selection_lists->listwidget_sheet->count(), 1);
    w.selection_lists->listwidget_sheet->item(0)->setSelected(true);
    QCOMPARE(w.header_panel->model->rowCount(), rows.size());
}
} // namespace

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
        preview(w, {u"Monthly report,,"_s, u",,"_s, u"Region,Sales,"_s, u",Q1,Q2"_s, u"East,#10,#5"_s,
                    u"West,#20,#6"_s, u"North,#1,#2"_s});
        w.btn_suggest->click();
        QVERIFY(!w.app_contents->isEnabled()); // like a render, until the worker answers
        QTRY_VERIFY(w.app_contents->isEnabled());
        QCOMPARE(w.header_panel->spinbox_header_start->value(), 3);
        QCOMPARE(w.header_panel->spinbox_header_end->value(), 4);
        QCOMPARE(w.state->head_start, 2);
        QCOMPARE(w.state->head_end, 3);
        QCOMPARE(w.header_panel->lineedit_common_word->text(), u"Region"_s);
        QCOMPARE(w.state->com_word, u"Region"_s);
        QCOMPARE(w.state->com_word_anchor_row, 2);
        QCOMPARE(w.label_common_word_info->text(), u"Common Word is Set"_s);
        QVERIFY2(w.statusbar->currentMessage().startsWith(u"Suggested the common word Region on header rows 3 to 4"_s),
                 qPrintable(w.statusbar->currentMessage()));
    }

    void nothing_convincing_changes_nothing()
    {
        MainWindow w({}, {}, u"en"_s);
        preview(w, {u"Just a note,,"_s, u"#1,#2,#3"_s});
        w.header_panel->lineedit_common_word->setText(u"Mine"_s);
        w.btn_suggest->click();
        QTRY_VERIFY(w.app_contents->isEnabled());
        QCOMPARE(w.statusbar->currentMessage(), u"No convincing header band and common word were found."_s);
        QCOMPARE(w.header_panel->spinbox_header_start->value(), 1);
        QCOMPARE(w.header_panel->spinbox_header_end->value(), 3);
        QCOMPARE(w.header_panel->lineedit_common_word->text(), u"Mine"_s);
    }

    void needs_a_sheet()
    {
        MainWindow w({}, {}, u"en"_s);
        w.btn_suggest->click();
        QVERIFY(w.app_contents->isEnabled());
        QCOMPARE(w.statusbar->currentMessage(), u"Select a file and a sheet before asking for a suggestion."_s);
    }
};

QTEST_MAIN(TestHeaderSuggest)
#include "test_header_suggest.moc"
