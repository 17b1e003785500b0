// The header band panel of the main window, driven through its widgets: the two coupled spin
// boxes, the common word typed or set from the preview's context menu, and what the window
// keeps of an accepted word.
#include "client/config.h"
#include "gui/mapping/mapping_dialogs.h"
#include "gui/widgets/custom_widgets.h"
#include "gui/widgets/gui_utility.h"
#include "gui/workflow/header_band_panel.h"
#include "gui/workflow/header_model.h"
#include "gui/workflow/main_window.h"
#include "gui/workflow/selection_lists.h"
#include "text_grid.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace sheetfold;
using sheetfold::testing::grid;
using namespace Qt::StringLiterals;

namespace
{

// Loads one file with one sheet and chooses both, so the preview shows the sheet.
void preview(MainWindow &w, const QStringList &rows)
{
    (*w.state->dataset_all)[u"book.xlsx"_s][u"Sheet1"_s] = grid(rows);
    // The list given as parent owns the item. The sheet's data is stored before this, because
    // selecting the file fills the sheet list from it.
    auto *file = new QListWidgetItem(u"book.xlsx"_s, w.selection_lists->listwidget_file);
    file->setSelected(true);
    QCOMPARE(w.selection_lists->listwidget_sheet->count(), 1);
    // Choosing the sheet is what loads the preview, and the row count below confirms that it
    // arrived.
    w.selection_lists->listwidget_sheet->item(0)->setSelected(true);
    QCOMPARE(w.header_panel->model->rowCount(), rows.size());
}

// Model rows count from 0 and spin boxes from 1, so the header line "Region" is model row 2 but
// row 3 in the boxes. Row 6, "Total", serves as a text cell below the band.
const QStringList REPORT{u"Report,,"_s, u",,"_s, u"Region,Sales,A|B"_s, u"East,10,"_s,
                         u"West,20,"_s, u",,"_s, u"Total,30,"_s};

QStringList entries(const QMenu *menu)
{
    // A missing menu gives an empty list, so callers can compare the result without testing the
    // pointer first.
    QStringList out;
    if (menu)
        for (const QAction *a : menu->actions())
            out << a->text();
    return out;
}

// The preview's context menu on a cell (nullptr when it has none).
std::unique_ptr<QMenu> menu_on(MainWindow &w, int row, int col)
{
    const QModelIndex index = w.header_panel->model->index(row, col);
    // The cell is scrolled into view first, because visualRect gives viewport coordinates and the
    // menu is looked up by a point in the viewport.
    w.header_panel->tableview_header->scrollTo(index);
    // The menu comes back as a raw pointer that the caller must delete, so it is wrapped at once.
    return std::unique_ptr<QMenu>(
        w.header_panel->header_view_context_menu(w.header_panel->tableview_header->visualRect(index).center()));
}

// Matches the whole label and returns nullptr when there is none. Callers trigger the result
// directly, so they may only ask for entries that the clicked cell offers.
QAction *entry(QMenu *menu, const QString &text)
{
    for (QAction *a : menu->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}
} // namespace

// The temporary home directory is a member, so it outlasts all the tests and is removed with the
// object. Each test makes its own main window, and with it fresh band and word state.
class TestHeaderPanel : public QObject
{
    Q_OBJECT
    QTemporaryDir home;

  private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        qputenv("HOME", QFile::encodeName(home.path())); // before the configuration is first made
        init_resources();
        // Confirms that the configuration took the temporary home, so that the tests do not work
        // in the user's own folder.
        QCOMPARE(CONF().APP_FOLDER, QDir(home.path()).filePath(u".sheetfold"_s));
    }

    void panel_configured()
    {
        MainWindow w({}, {}, u"en"_s);
        QCOMPARE(w.header_panel->tableview_header->model(), w.header_panel->model);
        QCOMPARE(w.header_panel->tableview_header->contextMenuPolicy(), Qt::CustomContextMenu);
        QCOMPARE(w.header_panel->lineedit_common_word->placeholderText(), u"Common Word..."_s);
        QVERIFY(w.header_panel->lineedit_common_word->isClearButtonEnabled());
        // The band is kept twice, in the window's state and in the preview model, both counted
        // from 0. Rows 0 to 2 are what the boxes show as 1 to 3.
        QCOMPARE(w.state->head_start, 0);
        QCOMPARE(w.state->head_end, 2);
        QCOMPARE(w.header_panel->model->_head_start, 0);
        QCOMPARE(w.header_panel->model->_head_end, 2);
    }

    // The start box runs from 1 to the end box's value, the end box from the start box's value
    // to 99. Steps: "start=N" / "end=N" set a value, "end+" / "end-" step up / down (the box
    // counts rows, so up is the row above).
    void band_coupling_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QList<int>>("start"); // value, minimum, maximum
        QTest::addColumn<QList<int>>("end");
        QTest::addColumn<QList<int>>("head"); // head_start, head_end

        QTest::newRow("initial") << QStringList{} << QList<int>{1, 1, 3} << QList<int>{3, 1, 99} << QList<int>{0, 2};
        // Lowering the end to 2 also pulls the start box's maximum down to 2, while the end's own
        // minimum stays at the start's value, 1.
        QTest::newRow("end lowered") << QStringList{u"end=2"_s} << QList<int>{1, 1, 2} << QList<int>{2, 1, 99}
                                     << QList<int>{0, 1};
        // The start's maximum is 3, so 5 becomes 3. The end box's minimum then follows to 3, which
        // leaves a band of one row, 2 to 2 counted from 0.
        QTest::newRow("start held below the end")
            << QStringList{u"start=5"_s} << QList<int>{3, 1, 3} << QList<int>{3, 3, 99} << QList<int>{2, 2};
        // The order matters: raising the end to 8 makes room for a start of 6, and that start in
        // turn stops the end at 6 when 2 is asked for.
        QTest::newRow("end held above the start") << QStringList{u"end=8"_s, u"start=6"_s, u"end=2"_s}
                                                  << QList<int>{6, 1, 6} << QList<int>{6, 6, 99} << QList<int>{5, 5};
        QTest::newRow("end stops at 99") << QStringList{u"end=150"_s} << QList<int>{1, 1, 99} << QList<int>{99, 1, 99}
                                         << QList<int>{0, 98};
        // "end-" is a step down, which raises the number in these boxes, so at 99 it has nowhere
        // to go.
        QTest::newRow("stepping past 99") << QStringList{u"end=99"_s, u"end-"_s} << QList<int>{1, 1, 99}
                                          << QList<int>{99, 1, 99} << QList<int>{0, 98};
        QTest::newRow("both at 99") << QStringList{u"end=99"_s, u"start=99"_s} << QList<int>{99, 1, 99}
                                    << QList<int>{99, 99, 99} << QList<int>{98, 98};
        QTest::newRow("start not below 1")
            << QStringList{u"start=0"_s} << QList<int>{1, 1, 3} << QList<int>{3, 1, 99} << QList<int>{0, 2};
        // Stepping up from 10 gives 9. The start box's maximum follows to 9, and the state holds
        // 8.
        QTest::newRow("up is the row above")
            << QStringList{u"end=10"_s, u"end+"_s} << QList<int>{1, 1, 9} << QList<int>{9, 1, 99} << QList<int>{0, 8};
    }

    void band_coupling()
    {
        QFETCH(QStringList, steps);
        QFETCH(QList<int>, start);
        QFETCH(QList<int>, end);
        QFETCH(QList<int>, head);

        // A new window for every data row, so the steps start from the band 1 to 3.
        MainWindow w({}, {}, u"en"_s);
        for (const QString &step : steps)
        {
            // Only the prefix "start" is looked for, so a step with any other beginning goes to
            // the end box.
            ReverseSpinBox *box =
                step.startsWith(u"start"_s) ? w.header_panel->spinbox_header_start : w.header_panel->spinbox_header_end;
            if (step.endsWith(u'+'))
                box->stepUp();
            else if (step.endsWith(u'-'))
                box->stepDown();
            else
                box->setValue(step.section(u'=', 1).toInt());
        }
        const auto *s = w.header_panel->spinbox_header_start;
        const auto *e = w.header_panel->spinbox_header_end;
        // The extra parentheses keep the commas inside the braces from being read as further macro
        // arguments.
        QCOMPARE((QList<int>{s->value(), s->minimum(), s->maximum()}), start);
        QCOMPARE((QList<int>{e->value(), e->minimum(), e->maximum()}), end);
        QCOMPARE((QList<int>{w.state->head_start, w.state->head_end}), head);
        // The model draws and checks from its own copy of the band, so it has to move together
        // with the state.
        QCOMPARE((QList<int>{w.header_panel->model->_head_start, w.header_panel->model->_head_end}), head);
    }

    // The common word typed into its box, with the band in rows `first` to `last` (from 1).
    void typed_common_word_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("com_word");
        QTest::addColumn<int>("anchor");

        QTest::newRow("accepted") << REPORT << 3 << 4 << u"Region"_s << u"Common Word is Set"_s << u"Region"_s << 2;
        // Rows 3 and 4 of the boxes are the two "Region" lines, both inside the band. After a
        // refusal the stored word stays empty and the anchor row 0.
        QTest::newRow("not vertically unique") << QStringList{u"x"_s, u"x"_s, u"Region"_s, u"Region"_s} << 3 << 4
                                               << u"Region"_s << u"Not vertically unique."_s << u""_s << 0;
        // The band ends one row above "Region", which is on row 3 in the boxes.
        QTest::newRow("outside the band")
            << REPORT << 1 << 2 << u"Region"_s << u"Must be within header."_s << u""_s << 0;
        QTest::newRow("two texts of one row")
            << REPORT << 3 << 4 << u"Region|Sales"_s << u"Common Word is Set"_s << u"Region|Sales"_s << 2;
        QTest::newRow("a | cell by its ~ form")
            << REPORT << 3 << 3 << u"A~B"_s << u"Common Word is Set"_s << u"A~B"_s << 2;
        // A word that is in no cell leaves the label empty, whereas one found outside the band
        // gets a message.
        QTest::newRow("not in the sheet") << REPORT << 1 << 3 << u"Nowhere"_s << u""_s << u""_s << 0;
        // "Key" sits in column 80 of the second row, far outside the small window. The word must
        // be accepted without the cell ever being painted.
        QTest::newRow("out of sight") << QStringList{u"a"_s, QString(80, u',') + u"Key"_s} << 1 << 3 << u"Key"_s
                                      << u"Common Word is Set"_s << u"Key"_s << 1;
    }

    void typed_common_word()
    {
        QFETCH(QStringList, rows);
        QFETCH(int, first);
        QFETCH(int, last);
        QFETCH(QString, word);
        QFETCH(QString, label);
        QFETCH(QString, com_word);
        QFETCH(int, anchor);

        MainWindow w({}, {}, u"en"_s);
        w.resize(400, 300); // most of the preview lies out of sight
        w.show();
        preview(w, rows);
        // The end is set first because it caps the start: from the initial end of 3, a start of 4
        // would be held at 3.
        w.header_panel->spinbox_header_end->setValue(last);
        w.header_panel->spinbox_header_start->setValue(first);
        // Keys arrive one by one and the text changes with each, so what is compared below is the
        // state after the last key.
        QTest::keyClicks(w.header_panel->lineedit_common_word, word);
        QCOMPARE(w.label_common_word_info->text(), label);
        QCOMPARE(w.state->com_word, com_word);
        QCOMPARE(w.state->com_word_anchor_row, anchor);
    }

    // Once accepted, the word and its row stay when the band moves away from it; a change of
    // the box's text forgets them.
    void accepted_word_kept_when_the_band_moves()
    {
        MainWindow w({}, {}, u"en"_s);
        preview(w, REPORT);
        w.header_panel->spinbox_header_end->setValue(4);
        w.header_panel->spinbox_header_start->setValue(3);
        w.header_panel->lineedit_common_word->setText(u"Region"_s);
        // The anchor is the matched row counted from 0 in the sheet, not from the start of the
        // band.
        QCOMPARE(w.state->com_word_anchor_row, 2);
        QCOMPARE(w.state->com_word_anchor_row - w.state->head_start, 0); // the render's key limits
        QCOMPARE(w.state->head_end - w.state->com_word_anchor_row, 1);

        // The band shrinks to row 4 alone, so the state's start is 3 and the anchor 2 lies one row
        // above it, hence the -1 below. The label reports the refusal while the stored word
        // survives.
        w.header_panel->spinbox_header_start->setValue(4);
        QCOMPARE(w.label_common_word_info->text(), u"Must be within header."_s);
        QCOMPARE(w.state->com_word, u"Region"_s);
        QCOMPARE(w.state->com_word_anchor_row - w.state->head_start, -1);

        w.header_panel->spinbox_header_start->setValue(3); // back in the band
        QCOMPARE(w.label_common_word_info->text(), u"Common Word is Set"_s);

        // The key is added at the end and gives "Regionx", which matches no cell. The edit clears
        // the stored word and the label, and no new report fills them.
        QTest::keyClicks(w.header_panel->lineedit_common_word, u"x"_s);
        QVERIFY(w.state->com_word.isEmpty());
        QVERIFY(w.label_common_word_info->text().isEmpty());
    }

    // Entries of the preview's context menu by the clicked cell, with the band on rows 3 to 4.
    void context_menu_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("col");
        QTest::addColumn<QStringList>("menu");

        // The start can move up to this row, but the end cannot go above the start. The cell holds
        // text, yet word entries are offered only inside the band.
        QTest::newRow("above the band") << 0 << 0 << QStringList{u"Set Header Start"_s};
        QTest::newRow("text in the band")
            << 2 << 0
            << QStringList{u"Set Header Start"_s, u"Set Header End"_s, u"Set Common Word"_s, u"Add Common Word"_s};
        // Row 3 is in the band, but its third cell is empty, so there is no text to offer as a
        // word.
        QTest::newRow("empty in the band") << 3 << 2 << QStringList{u"Set Header Start"_s, u"Set Header End"_s};
        // Mirrors the case above the band: only the end can move here, and the text "Total" gets
        // no word entries.
        QTest::newRow("below the band") << 6 << 0 << QStringList{u"Set Header End"_s};
    }

    void context_menu()
    {
        QFETCH(int, row);
        QFETCH(int, col);
        QFETCH(QStringList, menu);

        MainWindow w({}, {}, u"en"_s);
        w.show();
        preview(w, REPORT);
        w.header_panel->spinbox_header_end->setValue(4);
        w.header_panel->spinbox_header_start->setValue(3);
        const std::unique_ptr<QMenu> shown = menu_on(w, row, col);
        QCOMPARE(entries(shown.get()), menu);
        // shown is not null here: no menu would have given an empty list, which matches no data
        // row, and the test would have ended at the comparison.
        for (const QAction *a : shown->actions())
            QVERIFY(!a->icon().isNull());

        // Away from every cell there is no menu.
        w.header_panel->model->set_table(DataTable());
        QVERIFY(!w.header_panel->header_view_context_menu(QPoint(5, 5)));
    }

    void context_menu_actions()
    {
        MainWindow w({}, {}, u"en"_s);
        w.show();
        preview(w, REPORT);
        w.header_panel->spinbox_header_end->setValue(4);
        w.header_panel->spinbox_header_start->setValue(3);

        // The temporary menu lives until the end of the whole statement, so the action still
        // exists while its handler runs. Model row 6 becomes 7 in the box.
        entry(menu_on(w, 6, 0).get(), u"Set Header End"_s)->trigger();
        QCOMPARE(w.header_panel->spinbox_header_end->value(), 7);
        QCOMPARE(w.state->head_end, 6);
        // Each action moves the focus to the box it changed, so the user can go on from there.
        QCOMPARE(w.focusWidget(), w.header_panel->spinbox_header_end);
        entry(menu_on(w, 0, 1).get(), u"Set Header Start"_s)->trigger();
        QCOMPARE(w.header_panel->spinbox_header_start->value(), 1);
        QCOMPARE(w.focusWidget(), w.header_panel->spinbox_header_start);
        // The band is now rows 3 to 7. The header cells clicked next are on row 3, inside it, so
        // their menus carry the word entries.
        w.header_panel->spinbox_header_start->setValue(3);

        entry(menu_on(w, 2, 0).get(), u"Set Common Word"_s)->trigger();
        QCOMPARE(w.header_panel->lineedit_common_word->text(), u"Region"_s);
        QCOMPARE(w.focusWidget(), w.header_panel->lineedit_common_word);
        // Adding joins the cell's text to the present word with "|". Both texts are on one row, so
        // the longer word is accepted too.
        entry(menu_on(w, 2, 1).get(), u"Add Common Word"_s)->trigger();
        QCOMPARE(w.header_panel->lineedit_common_word->text(), u"Region|Sales"_s);
        QCOMPARE(w.state->com_word, u"Region|Sales"_s);
        entry(menu_on(w, 2, 0).get(), u"Add Common Word"_s)->trigger(); // already there
        QCOMPARE(w.header_panel->lineedit_common_word->text(), u"Region|Sales"_s);

        // A cell holding "|" gives the word as the cell is shown, so that it matches the cell.
        entry(menu_on(w, 2, 2).get(), u"Set Common Word"_s)->trigger();
        QCOMPARE(w.header_panel->lineedit_common_word->text(), u"A~B"_s);
        QCOMPARE(w.state->com_word, u"A~B"_s);
        QCOMPARE(w.label_common_word_info->text(), u"Common Word is Set"_s);
    }

    // A sheet without the common word opens in the raw sheet window, its first 200 rows.
    void missing_sheet_opens_raw_view()
    {
        MainWindow w({}, {}, u"en"_s);
        QStringList rows;
        // 230 rows exceed the 200 that the raw view shows, so the cut can be seen in its row
        // count.
        for (int r = 0; r < 230; ++r)
            rows << u"r%1"_s.arg(r);
        (*w.state->dataset_all)[u"a.xlsx"_s][u"Data"_s] = grid(rows);
        (*w.state->dataset_all)[u"b.xlsx"_s][u"Sum"_s] = grid({u"x"_s});
        // The pairs stand in the same order as the box's entries added below, so entry 0 belongs
        // to the first pair.
        w.state->sheets_missing_keyword = {{u"a.xlsx"_s, u"Data"_s}, {u"b.xlsx"_s, u"Sum"_s}};
        {
            // Filling an empty combo box selects its first entry and signals the change. With
            // signals blocked until the index is back at -1, no raw view opens during the setup.
            const QSignalBlocker blocker(w.header_panel->combobox_miss);
            w.header_panel->combobox_miss->addItems({u"a.xlsx-Data"_s, u"b.xlsx-Sum"_s});
            w.header_panel->combobox_miss->setCurrentIndex(-1);
        }
        QVERIFY(w.findChildren<ViewRawSheet *>().isEmpty());

        // Going from -1 to 0 is a real change of index, and that is what opens the window.
        w.header_panel->combobox_miss->setCurrentIndex(0);
        QList<ViewRawSheet *> views = w.findChildren<ViewRawSheet *>();
        QCOMPARE(views.size(), 1);
        QCOMPARE(views.first()->windowTitle(), u"a.xlsx-Data"_s);
        QCOMPARE(views.first()->windowModality(), Qt::ApplicationModal);
        QCOMPARE(views.first()->model->rowCount(), 200);

        w.header_panel->combobox_miss->setCurrentIndex(0); // the current entry again opens nothing
        QCOMPARE(w.findChildren<ViewRawSheet *>().size(), 1);
        w.header_panel->combobox_miss->setCurrentIndex(1);
        // The first view is still there: choosing another entry opens a second window and does not
        // reuse the first.
        QCOMPARE(w.findChildren<ViewRawSheet *>().size(), 2);
        for (ViewRawSheet *view : w.findChildren<ViewRawSheet *>())
            view->close();
    }

    // The whole band panel starts again when no sheet is chosen any more.
    void no_sheet_left_resets_the_band()
    {
        MainWindow w({}, {}, u"en"_s);
        preview(w, REPORT);
        w.header_panel->spinbox_header_end->setValue(6);
        w.header_panel->spinbox_header_start->setValue(3);
        w.header_panel->lineedit_common_word->setText(u"Region"_s);
        QCOMPARE(w.state->com_word, u"Region"_s);

        // The only chosen sheet is deselected, which leaves nothing to preview and triggers the
        // reset.
        w.selection_lists->listwidget_sheet->item(0)->setSelected(false);
        QCOMPARE(w.header_panel->spinbox_header_start->value(), 1);
        QCOMPARE(w.header_panel->spinbox_header_end->value(), 3);
        // The boxes go back to 1 and 3, and the state must follow with 0 and 2, the same band a
        // new window starts with.
        QCOMPARE((QList<int>{w.state->head_start, w.state->head_end}), (QList<int>{0, 2}));
        QVERIFY(w.state->com_word.isEmpty());
        QVERIFY(w.header_panel->lineedit_common_word->text().isEmpty());
        QVERIFY(w.label_common_word_info->text().isEmpty());
        QCOMPARE(w.header_panel->model->rowCount(), 0);
    }
};

QTEST_MAIN(TestHeaderPanel)
#include "test_header_panel.moc"
