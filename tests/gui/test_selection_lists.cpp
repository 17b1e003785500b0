// The main window's selection lists, driven through the real widgets: sheets gathered from the
// chosen files, search boxes with Select All / Deselect All on visible items, per-sheet file
// exclusions and their icons, the level switch, the context menus and the preview chooser.
#include "client/config.h"
#include "core/engine/column_catalogue.h"
#include "gui/widgets/custom_widgets.h"
#include "gui/widgets/gui_utility.h"
#include "gui/widgets/list_item_marks.h"
#include "gui/workflow/deselect_file_window.h"
#include "gui/workflow/header_band_panel.h"
#include "gui/workflow/header_model.h"
#include "gui/workflow/main_window.h"
#include "gui/workflow/selection_lists.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace sheetfold;
using namespace Qt::StringLiterals;

namespace
{
// A sheet whose cells read "<sheet> r<row> c<col>".
DataTable sheet_table(const QString &name, int rows, int cols = 2)
{
    // Starts with no rows but a fixed width. Rows and columns count from 0 in the texts, so the
    // last cell of a table of 70 rows and 3 columns reads "r69 c2". The tests use these texts to
    // tell which sheet and which cell the preview shows.
    DataTable t(0, cols);
    for (int r = 0; r < rows; ++r)
    {
        std::vector<CellValue> cells;
        for (int c = 0; c < cols; ++c)
            cells.push_back(CellValue::text(u"%1 r%2 c%3"_s.arg(name).arg(r).arg(c)));
        t.append_row(std::move(cells), r);
    }
    return t;
}

// What the loader leaves behind: the files in the list (in load order) and dataset_all.
// A file with the sheet list {"!"} failed to load.
void load(MainWindow &w, const QList<QPair<QString, QStringList>> &files)
{
    // Stands in for the loader without reading any file. The items belong to the list given to
    // their constructor, so nothing here deletes them. Each readable sheet gets a table of 3 rows
    // and 2 columns.
    for (const auto &[file, sheets] : files)
    {
        auto *item = new QListWidgetItem(file, w.selection_lists->listwidget_file);
        if (sheets == QStringList{u"!"_s})
        {
            // A broken file stays visible but cannot be chosen, and it gets no entry in
            // dataset_all.
            item->setFlags(item->flags() & ~Qt::ItemIsSelectable);
            set_item_mark(item, ItemMark::Broken);
            continue;
        }
        set_box_mark(item, false);
        for (const QString &sheet : sheets)
            (*w.state->dataset_all)[file][sheet] = sheet_table(sheet, 3);
    }
}

// Matches the whole text and its case, so "Data" does not find "data". Gives nullptr when nothing
// matches and the first item when several do.
QListWidgetItem *item(QListWidget *list, const QString &text)
{
    const auto found = list->findItems(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    return found.isEmpty() ? nullptr : found.first();
}

// Changes the items one after another and leaves the others alone, so the window's handlers run
// after each step as they would for single clicks. A missing text fails the test and ends the
// helper at that point.
void select(QListWidget *list, const QStringList &texts, bool on = true)
{
    for (const QString &text : texts)
    {
        QListWidgetItem *i = item(list, text);
        QVERIFY2(i, qPrintable(text));
        i->setSelected(on);
    }
}

// Texts come in list order. With visible_only, items hidden by a search are left out, which is how
// the tests see the effect of the search boxes.
QStringList texts_of(const QListWidget *list, bool visible_only = false)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        if (!visible_only || !list->item(i)->isHidden())
            out << list->item(i)->text();
    return out;
}

// Walks the list rather than asking for its selected items, so the result is in list order
// whatever the order of selection. Hidden items that are selected are included.
QStringList selected_of(const QListWidget *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->isSelected())
            out << list->item(i)->text();
    return out;
}

QStringList combo_texts(const QComboBox *combo)
{
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

// The context menu of a list on one of its items (nullptr when none).
std::unique_ptr<QMenu> menu_on(MainWindow &w, QListWidget *list, const QString &text)
{
    // Item positions are worked out lazily. Forcing the layout makes the rectangle below valid
    // even right after the list was filled, so its centre really lies on the item. The caller owns
    // the menu and has to keep it alive while using its actions.
    list->doItemsLayout();
    QListWidgetItem *i = item(list, text);
    return std::unique_ptr<QMenu>(i ? w.selection_lists->listwidget_context_menu(list, list->visualItemRect(i).center())
                                    : nullptr);
}

// Searches the menu's direct entries, not those of its submenus, and gives nullptr when the text
// is missing.
QAction *entry(QMenu *menu, const QString &text)
{
    for (QAction *a : menu->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

QStringList entries(const QMenu *menu)
{
    QStringList out;
    for (const QAction *a : menu->actions())
        out << a->text();
    return out;
}

// A names table of three-level column paths, one row per table.
DataTable names_table(const QList<QStringList> &rows)
{
    // The table is as wide as its longest row: rows of 3 and 2 names give 3 columns.
    qsizetype cols = 0;
    for (const QStringList &r : rows)
        cols = std::max(cols, r.size());
    DataTable t(0, cols);
    int n = 0;
    for (const QStringList &r : rows)
    {
        std::vector<CellValue> cells;
        for (const QString &name : r)
            cells.push_back(CellValue::text(name));
        // Each row is labelled with a table address of file, sheet and number. The number is
        // raised before use, so the first row becomes "f.xlsx|S|1".
        t.append_row(std::move(cells), u"f.xlsx|S|%1"_s.arg(++n));
    }
    return t;
}

// The state a render leaves behind for the column lists.
void rendered(MainWindow &w, const DataTable &names, int levels)
{
    // populate_listwidgets takes no arguments and works from the state, so names, levels and both
    // column maps have to be set before it is called. The shown level starts equal to the total
    // level.
    w.state->df_mask_temp = names;
    w.state->total_level = levels;
    w.state->list_widget_level = levels;
    const HeaderLists lists = generate_header_list(names, levels);
    w.state->shared_head = lists.shared;
    w.state->other_head = lists.other;
    w.selection_lists->populate_listwidgets();
}
} // namespace

class TestSelectionLists : public QObject
{
    Q_OBJECT
    QTemporaryDir home;

  private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        qputenv("HOME", QFile::encodeName(home.path())); // before the configuration is first made
        init_resources();
        // Shows that the configuration really took the temporary home, so the tests leave the
        // user's own settings folder alone.
        QCOMPARE(CONF().APP_FOLDER, QDir(home.path()).filePath(u".sheetfold"_s));
    }

    void lists_configured()
    {
        MainWindow w({}, {}, u"en"_s);
        for (QListWidget *list :
             {w.selection_lists->listwidget_file, w.selection_lists->listwidget_sheet,
              w.selection_lists->listwidget_shared_columns, w.selection_lists->listwidget_other_columns})
        {
            // With multi-selection a click toggles one item and keeps the rest. The other tests
            // rely on this when they select items one by one.
            QCOMPARE(list->selectionMode(), QAbstractItemView::MultiSelection);
            QCOMPARE(list->iconSize(), QSize(16, 16));
            QCOMPARE(list->contextMenuPolicy(), Qt::CustomContextMenu);
        }
        for (QLineEdit *box : {w.selection_lists->lineedit_file, w.selection_lists->lineedit_sheet,
                               w.selection_lists->lineedit_shared_columns, w.selection_lists->lineedit_other_columns})
        {
            QCOMPARE(box->placeholderText(), u"Search"_s);
            QVERIFY(box->isClearButtonEnabled());
        }
    }

    // Sheets of the chosen files, each once, in code-unit order; icons follow the selection.
    void sheets_of_the_chosen_files()
    {
        MainWindow w({}, {}, u"en"_s);
        // Data is in both readable files but has to be listed once. The lower-case apple comes
        // after Sum because capital letters have smaller code units than small ones, so a sort
        // that ignores case would put it first.
        load(w, {{u"a.xlsx"_s, {u"Data"_s, u"Sum"_s}},
                 {u"broken.xls"_s, {u"!"_s}},
                 {u"b.xlsx"_s, {u"Notes"_s, u"Data"_s, u"apple"_s}}});
        // The files are chosen in the opposite of their load order, which shows that the order of
        // the sheets does not depend on the order of the clicks.
        select(w.selection_lists->listwidget_file, {u"b.xlsx"_s, u"a.xlsx"_s});

        QCOMPARE(texts_of(w.selection_lists->listwidget_sheet),
                 (QStringList{u"Data"_s, u"Notes"_s, u"Sum"_s, u"apple"_s}));
        QVERIFY(selected_of(w.selection_lists->listwidget_sheet).isEmpty());
        // Compared as sets, since the order of the chosen files is not the point here.
        QCOMPARE(QSet<QString>(w.state->filenames_selected.begin(), w.state->filenames_selected.end()),
                 (QSet<QString>{u"a.xlsx"_s, u"b.xlsx"_s}));
        // One entry for each of the four sheet names. The size is checked because looking up a
        // missing name would give an empty list as well.
        QCOMPARE(w.state->sheets_exl_files.size(), 4);
        QVERIFY(w.state->sheets_exl_files.value(u"Notes"_s).isEmpty());
        QCOMPARE(item_mark(item(w.selection_lists->listwidget_file, u"a.xlsx"_s)), ItemMark::Ticked);
        QCOMPARE(item_mark(item(w.selection_lists->listwidget_file, u"broken.xls"_s)), ItemMark::Broken);
        QCOMPARE(item_mark(item(w.selection_lists->listwidget_sheet, u"Sum"_s)), ItemMark::Empty);

        // A file clicked before the loader delivered it does not fail; it adds no sheet.
        new QListWidgetItem(u"late.csv"_s, w.selection_lists->listwidget_file);
        // The item has no tables in dataset_all. It still counts as chosen, which makes 3 files,
        // while the sheets stay at 4.
        select(w.selection_lists->listwidget_file, {u"late.csv"_s});
        QCOMPARE(w.state->filenames_selected.size(), 3);
        QCOMPARE(w.selection_lists->listwidget_sheet->count(), 4);

        // Sum was in a.xlsx alone and goes with it. Data stays because b.xlsx still has it.
        select(w.selection_lists->listwidget_file, {u"a.xlsx"_s}, false);
        QCOMPARE(texts_of(w.selection_lists->listwidget_sheet), (QStringList{u"Data"_s, u"Notes"_s, u"apple"_s}));
        QCOMPARE(item_mark(item(w.selection_lists->listwidget_file, u"a.xlsx"_s)), ItemMark::Empty);
    }

    // Select All / Deselect All from the context menu act on the visible items only.
    void select_all_on_visible_items_data()
    {
        // "list" is the object name of the widget and "command" the text of the menu entry.
        // "visible" is what the search leaves showing, "selected" what is chosen after the
        // command, hidden items included.
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("preselected");
        QTest::addColumn<QStringList>("visible");
        QTest::addColumn<QStringList>("selected");

        // The search finds the text anywhere and ignores case: "da" matches both Data and update.
        QTest::newRow("sheets, da") << u"listwidget_sheet"_s << u"da"_s << u"Select All"_s << QStringList{}
                                    << QStringList{u"Data"_s, u"update"_s} << QStringList{u"Data"_s, u"update"_s};
        QTest::newRow("sheets, no search")
            << u"listwidget_sheet"_s << u""_s << u"Select All"_s << QStringList{}
            << QStringList{u"Data"_s, u"Sum"_s, u"update"_s} << QStringList{u"Data"_s, u"Sum"_s, u"update"_s};
        // "SU" hides Data, so Deselect All clears Sum and leaves the hidden Data selected.
        QTest::newRow("sheets, deselect the matching")
            << u"listwidget_sheet"_s << u"SU"_s << u"Deselect All"_s << QStringList{u"Data"_s, u"Sum"_s}
            << QStringList{u"Sum"_s} << QStringList{u"Data"_s};
        QTest::newRow("sheets, nothing matches")
            << u"listwidget_sheet"_s << u"zz"_s << u"Select All"_s << QStringList{} << QStringList{} << QStringList{};
        // ".X" hides notes.csv and keeps the three .xlsx files. The broken one is visible, yet
        // Select All has to pass over it.
        QTest::newRow("files, broken left out")
            << u"listwidget_file"_s << u".X"_s << u"Select All"_s << QStringList{}
            << QStringList{u"one.xlsx"_s, u"broken.xlsx"_s, u"two.xlsx"_s} << QStringList{u"one.xlsx"_s, u"two.xlsx"_s};
        QTest::newRow("shared columns") << u"listwidget_shared_columns"_s << u"ech"_s << u"Select All"_s
                                        << QStringList{} << QStringList{u"Echo"_s} << QStringList{u"Echo"_s};
        // "TA" matches Beta and Delta. Gamma is hidden and keeps its selection.
        QTest::newRow("other columns") << u"listwidget_other_columns"_s << u"TA"_s << u"Deselect All"_s
                                       << QStringList{u"Beta"_s, u"Gamma"_s} << QStringList{u"Beta"_s, u"Delta"_s}
                                       << QStringList{u"Gamma"_s};
    }

    void select_all_on_visible_items()
    {
        QFETCH(QString, list);
        QFETCH(QString, search);
        QFETCH(QString, command);
        QFETCH(QStringList, preselected);
        QFETCH(QStringList, visible);
        QFETCH(QStringList, selected);

        MainWindow w({}, {}, u"en"_s);
        // The window is shown so that the search box can receive the typed keys.
        w.show();
        load(w, {{u"one.xlsx"_s, {u"Data"_s, u"Sum"_s}},
                 {u"broken.xlsx"_s, {u"!"_s}},
                 {u"two.xlsx"_s, {u"update"_s}},
                 {u"notes.csv"_s, {u"notes"_s}}});
        // Columns at level 1: Alpha and Echo in both tables, Beta, Gamma and Delta in one each.
        rendered(w,
                 names_table({{u"Top|Alpha"_s, u"Top|Beta"_s, u"Top|Gamma"_s, u"Top|Echo"_s},
                              {u"Top|Alpha"_s, u"Top|Delta"_s, u"Top|Echo"_s}}),
                 1);
        // Fills the sheet list with Data, Sum and update. The column lists filled by the render
        // have to survive this, because the column cases below use them.
        select(w.selection_lists->listwidget_file, {u"one.xlsx"_s, u"two.xlsx"_s});

        auto *target = w.findChild<QListWidget *>(list);
        QVERIFY(target);
        // For the file list the two files chosen above serve as the earlier selection, and they
        // are cleared again after the search has been typed.
        if (target != w.selection_lists->listwidget_file)
            select(target, preselected);
        // A list and its search box share the rest of their object names, so listwidget_sheet
        // leads to lineedit_sheet.
        auto *box = w.findChild<QLineEdit *>(QString(list).replace(u"listwidget"_s, u"lineedit"_s));
        QVERIFY(box);
        QTest::keyClicks(box, search);
        // Deselecting at this point lets Select All start from nothing. Done earlier, it would
        // have been a change of files before the search.
        if (target == w.selection_lists->listwidget_file)
            select(target, {u"one.xlsx"_s, u"two.xlsx"_s}, false);
        // Notes each hidden item with "+" for selected or "-" for not. In the "SU" case this gives
        // "Data+" and "update-", to be compared once the search is cleared.
        const QStringList before_hidden = [&] {
            QStringList hidden;
            for (int i = 0; i < target->count(); ++i)
                if (target->item(i)->isHidden())
                    hidden << target->item(i)->text() + (target->item(i)->isSelected() ? u"+"_s : u"-"_s);
            return hidden;
        }();
        QCOMPARE(texts_of(target, true), visible);

        if (!visible.isEmpty())
        {
            const std::unique_ptr<QMenu> menu = menu_on(w, target, visible.first());
            QVERIFY(menu);
            entry(menu.get(), command)->trigger();
        }
        else
        {
            // With no visible item there is nothing to open a menu on, so the command goes
            // straight to the method under its internal name.
            w.selection_lists->toggle_listwidgets(target, command == u"Select All"_s ? u"select"_s : u"deselect"_s);
        }
        QCOMPARE(selected_of(target), selected);

        // Hidden items kept their state; clearing the search shows them with it.
        box->clear();
        QCOMPARE(texts_of(target, true).size(), target->count());
        QStringList after_hidden;
        for (const QString &h : before_hidden)
        {
            // Cuts off the sign to get the item's text back, so "Data+" looks up Data.
            QListWidgetItem *i = item(target, h.chopped(1));
            after_hidden << i->text() + (i->isSelected() ? u"+"_s : u"-"_s);
        }
        QCOMPARE(after_hidden, before_hidden);

        // The dependent state followed: icons on every item, and the list's own field.
        for (int i = 0; i < target->count(); ++i)
        {
            QListWidgetItem *it = target->item(i);
            // A broken file keeps its own mark whatever the command does; the other icons have to
            // agree with the selection.
            if (item_mark(it) != ItemMark::Broken)
                QCOMPARE(item_mark(it), it->isSelected() ? ItemMark::Ticked : ItemMark::Empty);
        }
        // These lists are compared in order, so the state has to hold the names in list order: by
        // name for sheets, in load order for files.
        if (target == w.selection_lists->listwidget_sheet)
            QCOMPARE(w.state->sheetnames_selected, selected);
        if (target == w.selection_lists->listwidget_file)
            QCOMPARE(w.state->filenames_selected, selected);
        if (target == w.selection_lists->listwidget_shared_columns ||
            target == w.selection_lists->listwidget_other_columns)
        {
            const HeadMap &head =
                target == w.selection_lists->listwidget_shared_columns ? w.state->shared_head : w.state->other_head;
            // The flags are checked in both directions: true for the chosen columns and false for
            // the rest, hidden ones included.
            for (auto it = head.cbegin(); it != head.cend(); ++it)
                QCOMPARE(it.value(), selected.contains(it.key()));
        }

        // An unknown command changes nothing.
        w.selection_lists->toggle_listwidgets(target, u"invert"_s);
        QCOMPARE(selected_of(target), selected);
    }

    // A change of the file selection forgets the sheets, their exclusions and the header band.
    void file_change_starts_the_sheets_again()
    {
        MainWindow w({}, {}, u"en"_s);
        load(w, {{u"a.xlsx"_s, {u"Data"_s}}, {u"b.xlsx"_s, {u"Data"_s}}});
        select(w.selection_lists->listwidget_file, {u"a.xlsx"_s, u"b.xlsx"_s});
        select(w.selection_lists->listwidget_sheet, {u"Data"_s});
        // Called directly in place of the popup. The arguments are the sheet, the files left out
        // and the files kept.
        w.selection_lists->on_sheet_exclude_files_changed(u"Data"_s, {u"b.xlsx"_s}, {u"a.xlsx"_s});
        // The end is raised to 5 before the start moves to 2, so the band stays in order at both
        // steps.
        w.header_panel->spinbox_header_end->setValue(5);
        w.header_panel->spinbox_header_start->setValue(2);
        // This text stands in the second row of the sheet, which lies inside the band from 2 to 5,
        // so the word is found and stored.
        w.header_panel->lineedit_common_word->setText(u"Data r1 c0"_s);
        QCOMPARE(w.state->com_word, u"Data r1 c0"_s);
        // The chooser offers both files, even though b.xlsx was excluded for Data.
        QCOMPARE(w.selection_lists->combobox_file_selection->count(), 2);
        w.selection_lists->lineedit_sheet->setText(u"zz"_s);

        // Taking away one file is enough to reset everything, although Data is still in a.xlsx and
        // stays in the list.
        select(w.selection_lists->listwidget_file, {u"b.xlsx"_s}, false);
        QVERIFY(w.state->sheetnames_selected.isEmpty());
        QVERIFY(selected_of(w.selection_lists->listwidget_sheet).isEmpty());
        QCOMPARE(w.state->sheets_exl_files.value(u"Data"_s), QStringList());
        QCOMPARE(item_mark(item(w.selection_lists->listwidget_sheet, u"Data"_s)), ItemMark::Empty);
        // The band returns to its starting values, 1 to 3, rather than keeping 2 to 5.
        QCOMPARE(w.header_panel->spinbox_header_start->value(), 1);
        QCOMPARE(w.header_panel->spinbox_header_end->value(), 3);
        QVERIFY(w.state->com_word.isEmpty());
        QCOMPARE(w.state->com_word_anchor_row, 0);
        QVERIFY(w.header_panel->lineedit_common_word->text().isEmpty());
        QVERIFY(w.label_common_word_info->text().isEmpty());
        // No sheet is selected any more, so the choosers have nothing to offer and the preview has
        // no table to show.
        QCOMPARE(w.selection_lists->combobox_file_selection->count(), 0);
        QCOMPARE(w.selection_lists->combobox_sheet_selection->count(), 0);
        QCOMPARE(w.header_panel->model->rowCount(), 0);
        // The search text stays but is not applied to the new items.
        QCOMPARE(w.selection_lists->lineedit_sheet->text(), u"zz"_s);
        QVERIFY(!item(w.selection_lists->listwidget_sheet, u"Data"_s)->isHidden());
    }

    // The exclusion popup for the sheet name Data, with files a, b and c chosen and a sheet
    // Data in a and c only.
    void sheet_exclusions_data()
    {
        QTest::addColumn<QStringList>("unticked"); // popup entries to untick, in order
        // Both steps happen in the same open popup. "excluded" is what the state has to hold after
        // them, and "mark" and "tip" are what the sheet's item then shows.
        QTest::addColumn<QStringList>("ticked");   // then to tick again
        QTest::addColumn<QStringList>("excluded");
        QTest::addColumn<int>("mark");
        QTest::addColumn<QString>("tip");

        // The tip is empty here because no change has set one yet. When both files are taken out
        // and put back, as in the last case, the icon is the same but a tip has been written.
        QTest::newRow("nothing changed") << QStringList{} << QStringList{} << QStringList{} << int(ItemMark::Ticked)
                                         << u""_s;
        QTest::newRow("c left out") << QStringList{u"c.xlsx"_s} << QStringList{} << QStringList{u"c.xlsx"_s}
                                    << int(ItemMark::Partial) << u"This sheet is dis-associated with some file(s)"_s;
        // Unticked as c, then a, but stored as a, c: the exclusions follow the order of the
        // popup's list, not the order of the clicks.
        QTest::newRow("both left out") << QStringList{u"c.xlsx"_s, u"a.xlsx"_s} << QStringList{}
                                       << QStringList{u"a.xlsx"_s, u"c.xlsx"_s} << int(ItemMark::AllExcluded)
                                       << u"This sheet is dis-associated with all file(s)"_s;
        QTest::newRow("both back") << QStringList{u"c.xlsx"_s, u"a.xlsx"_s} << QStringList{u"a.xlsx"_s, u"c.xlsx"_s}
                                   << QStringList{} << int(ItemMark::Ticked) << u"Select the sheet to combine"_s;
    }

    void sheet_exclusions()
    {
        QFETCH(QStringList, unticked);
        QFETCH(QStringList, ticked);
        QFETCH(QStringList, excluded);
        QFETCH(int, mark);
        QFETCH(QString, tip);

        MainWindow w({}, {}, u"en"_s);
        w.show();
        // Two files have to stay out of the popup for different reasons: b.xlsx is chosen but has
        // no sheet Data, and d.xlsx has one but is not chosen.
        load(w, {{u"a.xlsx"_s, {u"Data"_s, u"Other"_s}},
                 {u"b.xlsx"_s, {u"Other"_s}},
                 {u"c.xlsx"_s, {u"Data"_s}},
                 {u"d.xlsx"_s, {u"Data"_s}}});
        select(w.selection_lists->listwidget_file, {u"a.xlsx"_s, u"b.xlsx"_s, u"c.xlsx"_s});
        select(w.selection_lists->listwidget_sheet, {u"Data"_s});

        const std::unique_ptr<QMenu> menu = menu_on(w, w.selection_lists->listwidget_sheet, u"Data"_s);
        QVERIFY(menu);
        entry(menu.get(), u"Deselect Files"_s)->trigger();
        // The entry returns with the popup still open, so the test can go on working in it
        // although it is application modal.
        DeselectFileWindow *popup = w.selection_lists->deselect_file_window;
        QVERIFY(popup && popup->isVisible());
        QCOMPARE(popup->windowTitle(), u"Data"_s);
        QCOMPARE(popup->windowModality(), Qt::ApplicationModal);
        QCOMPARE(popup->size(), QSize(400, 300));
        QCOMPARE(texts_of(popup->listwidget_deselect_file), (QStringList{u"a.xlsx"_s, u"c.xlsx"_s}));
        // A sheet starts with all of its files included, so both entries are ticked.
        QCOMPARE(selected_of(popup->listwidget_deselect_file), (QStringList{u"a.xlsx"_s, u"c.xlsx"_s}));

        select(popup->listwidget_deselect_file, unticked, false);
        select(popup->listwidget_deselect_file, ticked, true);
        // The exclusions reach the state with each change; the popup needs no confirmation.
        QCOMPARE(w.state->sheets_exl_files.value(u"Data"_s), excluded);
        QListWidgetItem *data = item(w.selection_lists->listwidget_sheet, u"Data"_s);
        QCOMPARE(int(item_mark(data)), mark);
        QCOMPARE(data->toolTip(), tip);
        QVERIFY(data->isSelected()); // the sheet's own selection is not changed
        // The popup's own icons follow its selection, apart from the mark on the sheet in the main
        // window.
        for (int i = 0; i < popup->listwidget_deselect_file->count(); ++i)
        {
            QListWidgetItem *entry_item = popup->listwidget_deselect_file->item(i);
            QCOMPARE(item_mark(entry_item), entry_item->isSelected() ? ItemMark::Ticked : ItemMark::Empty);
        }

        // The exclusion icon stays through a change of the sheet's selection.
        data->setSelected(false);
        data->setSelected(true);
        if (!excluded.isEmpty())
            QCOMPARE(int(item_mark(data)), mark);
        QCOMPARE(w.state->sheets_exl_files.value(u"Data"_s), excluded);

        // Esc closes the popup; the next one shows the stored exclusions.
        QTest::keyClick(popup, Qt::Key_Escape);
        // The pointer is cleared some time after the key press, so the test waits for it.
        // Otherwise the old popup could be mistaken for the one opened next.
        QTRY_VERIFY(!w.selection_lists->deselect_file_window);
        const std::unique_ptr<QMenu> again = menu_on(w, w.selection_lists->listwidget_sheet, u"Data"_s);
        entry(again.get(), u"Deselect Files"_s)->trigger();
        // Takes the excluded files from the two offered: with c.xlsx left out, a.xlsx alone is
        // ticked in the new popup.
        QStringList included{u"a.xlsx"_s, u"c.xlsx"_s};
        for (const QString &e : excluded)
            included.removeAll(e);
        QCOMPARE(selected_of(w.selection_lists->deselect_file_window->listwidget_deselect_file), included);
    }

    void popup_search()
    {
        // The popup is tested without a main window. Each pair gives a file and whether it starts
        // ticked.
        DeselectFileWindow popup;
        popup.setData(u"Data"_s, {{u"north/a.xlsx"_s, true}, {u"south/b.xlsx"_s, false}, {u"North/c.xlsx"_s, true}});
        // The spy is made after setData, so it does not count changes from filling the list.
        QSignalSpy changes(popup.signals, &SignalsManager::sheet_exl_files_signal);
        QTest::keyClicks(popup.search_deselect_file, u"NORTH"_s);
        QCOMPARE(texts_of(popup.listwidget_deselect_file, true), (QStringList{u"north/a.xlsx"_s, u"North/c.xlsx"_s}));
        QVERIFY(changes.isEmpty()); // searching changes no selection
        popup.listwidget_deselect_file->item(0)->setSelected(false);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.last().at(0).toString(), u"Data"_s);
        // The signal carries the full lists, not just the change or the visible part. The hidden
        // south/b.xlsx was unticked from the start and is reported as excluded next to the file
        // just deselected.
        QCOMPARE(changes.last().at(1).toStringList(), (QStringList{u"north/a.xlsx"_s, u"south/b.xlsx"_s}));
        QCOMPARE(changes.last().at(2).toStringList(), QStringList{u"North/c.xlsx"_s});
    }

    // "Show Different Levels": the column lists at another level, every choice dropped.
    void level_switch()
    {
        MainWindow w({}, {}, u"en"_s);
        w.show();
        rendered(w,
                 names_table({{u"Sales|East|Q1"_s, u"Sales|West|Q1"_s, u"Cost|East|Q2"_s},
                              {u"Sales|East|Q1"_s, u"Cost|North|Q3"_s}}),
                 3);
        // One path is in both tables and is shared; the other three are in one table each.
        QCOMPARE(texts_of(w.selection_lists->listwidget_shared_columns), QStringList{u"Sales|East|Q1"_s});
        QCOMPARE(texts_of(w.selection_lists->listwidget_other_columns),
                 (QStringList{u"Cost|East|Q2"_s, u"Cost|North|Q3"_s, u"Sales|West|Q1"_s}));
        // A choice and a search are set up first, so that it shows when the switch drops them and
        // when it leaves them alone.
        select(w.selection_lists->listwidget_other_columns, {u"Cost|East|Q2"_s});
        w.selection_lists->lineedit_other_columns->setText(u"cost"_s);

        std::unique_ptr<QMenu> menu = menu_on(w, w.selection_lists->listwidget_other_columns, u"Cost|East|Q2"_s);
        QVERIFY(menu);
        QAction *levels = entry(menu.get(), u"Show Different Levels"_s);
        QVERIFY(levels && levels->menu());
        // Joins object name and text with "=" so that one comparison covers both, along with the
        // number and order of the levels.
        QStringList names;
        for (const QAction *a : levels->menu()->actions())
            names << a->objectName() + u"="_s + a->text();
        QCOMPARE(names, (QStringList{u"Level-1=Level-1"_s, u"Level-2=Level-2"_s, u"Level-3=Level-3"_s}));

        // The current level again changes nothing.
        levels->menu()->actions().at(2)->trigger();
        QCOMPARE(selected_of(w.selection_lists->listwidget_other_columns), QStringList{u"Cost|East|Q2"_s});
        QCOMPARE(w.selection_lists->lineedit_other_columns->text(), u"cost"_s);

        // At level 1 just the last part of a path counts. Sales|East|Q1 and Sales|West|Q1 both
        // become Q1, which is in both tables and so shared, while Q2 and Q3 stay in one table
        // each.
        levels->menu()->actions().at(0)->trigger();
        QCOMPARE(w.state->list_widget_level, 1);
        QCOMPARE(texts_of(w.selection_lists->listwidget_shared_columns), QStringList{u"Q1"_s});
        QCOMPARE(texts_of(w.selection_lists->listwidget_other_columns), (QStringList{u"Q2"_s, u"Q3"_s}));
        QVERIFY(selected_of(w.selection_lists->listwidget_other_columns).isEmpty());
        QVERIFY(w.selection_lists->lineedit_other_columns->text().isEmpty());
        QCOMPARE(texts_of(w.selection_lists->listwidget_other_columns, true).size(), 2);
        // The map is built anew with the short names. The old choice of Cost|East|Q2 does not
        // carry over to Q2.
        QCOMPARE(w.state->other_head, (HeadMap{{u"Q2"_s, false}, {u"Q3"_s, false}}));
        QCOMPARE(item_mark(w.selection_lists->listwidget_other_columns->item(0)), ItemMark::Empty);

        // Choices at the new level reach the flags, hidden items included.
        w.selection_lists->lineedit_other_columns->setText(u"3"_s);
        // The search for "3" hides Q2, yet selecting it still has to set its flag.
        select(w.selection_lists->listwidget_other_columns, {u"Q2"_s, u"Q3"_s});
        QCOMPARE(w.state->other_head, (HeadMap{{u"Q2"_s, true}, {u"Q3"_s, true}}));
    }

    void context_menus_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("menu");

        const QStringList common{u"Copy"_s, u"Select All"_s, u"Deselect All"_s};
        // The shared entries come first and those of the particular list after them; the order is
        // checked as well.
        QTest::newRow("files") << u"listwidget_file"_s << u"a.csv"_s << common + QStringList{u"CSV Preview"_s};
        QTest::newRow("sheets") << u"listwidget_sheet"_s << u"Data"_s << common + QStringList{u"Deselect Files"_s};
        const QStringList columns = common + QStringList{u"Mapping Tool"_s, u"Show Different Levels"_s,
                                                         u"Export Settings"_s, u"Import Settings"_s};
        QTest::newRow("shared") << u"listwidget_shared_columns"_s << u"A"_s << columns;
        QTest::newRow("other") << u"listwidget_other_columns"_s << u"B"_s << columns;
        // An empty text means a click below the items. The "(empty)" of the next case stands for
        // an item whose own text is empty. Neither may open a menu.
        QTest::newRow("empty space") << u"listwidget_file"_s << u""_s << QStringList{};
        QTest::newRow("empty item text") << u"listwidget_sheet"_s << u"(empty)"_s << QStringList{};
    }

    void context_menus()
    {
        QFETCH(QString, list);
        QFETCH(QString, text);
        QFETCH(QStringList, menu);

        MainWindow w({}, {}, u"en"_s);
        w.show();
        load(w, {{u"a.csv"_s, {u"Data"_s}}});
        select(w.selection_lists->listwidget_file, {u"a.csv"_s});
        // The blank item is added after the file was chosen, because choosing a file rebuilds the
        // sheet list and would remove it.
        new QListWidgetItem(QString(), w.selection_lists->listwidget_sheet);
        // A is in both tables and lands in the shared list; B is in the first table alone and
        // lands in the other one.
        rendered(w, names_table({{u"A"_s, u"B"_s}, {u"A"_s}}), 1);

        auto *target = w.findChild<QListWidget *>(list);
        target->doItemsLayout();
        std::unique_ptr<QMenu> shown;
        // The point lies 2 pixels above the lower edge of the list, well below its single item.
        if (text.isEmpty())
            shown.reset(
                w.selection_lists->listwidget_context_menu(target, QPoint(5, target->viewport()->height() - 2)));
        else if (text == u"(empty)"_s)
            shown = menu_on(w, target, QString());
        else
            shown = menu_on(w, target, text);
        if (menu.isEmpty())
        {
            // No menu at all is expected, not a menu without entries.
            QVERIFY(!shown);
            return;
        }
        QVERIFY(shown);
        QCOMPARE(entries(shown.get()), menu);
        for (const QAction *a : shown->actions())
            QVERIFY(!a->icon().isNull());

        entry(shown.get(), u"Copy"_s)->trigger();
        // Copy takes the text of the item the menu was opened on.
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
    }

    // The preview chooser: the chosen files, and for each the selected sheets it has.
    void preview_chooser()
    {
        MainWindow w({}, {}, u"en"_s);
        load(w, {{u"a.xlsx"_s, {u"Sum"_s, u"Data"_s, u"Notes"_s}}, {u"b.xlsx"_s, {u"Other"_s}}});
        (*w.state->dataset_all)[u"a.xlsx"_s][u"Data"_s] = sheet_table(u"Data"_s, 70, 3);
        select(w.selection_lists->listwidget_file, {u"a.xlsx"_s, u"b.xlsx"_s});
        select(w.selection_lists->listwidget_sheet, {u"Sum"_s, u"Data"_s});

        // Selected as Sum, then Data, but kept in the order of the sheet list.
        QCOMPARE(w.state->sheetnames_selected, (QStringList{u"Data"_s, u"Sum"_s}));
        // The chooser lists b.xlsx too, although it has neither of the selected sheets.
        QCOMPARE(combo_texts(w.selection_lists->combobox_file_selection), (QStringList{u"a.xlsx"_s, u"b.xlsx"_s}));
        QCOMPARE(combo_texts(w.selection_lists->combobox_sheet_selection), (QStringList{u"Data"_s, u"Sum"_s}));
        // The preview stops at 50 rows of the 70 in the sheet. The three columns show that it is
        // this Data table, since the others have two.
        QCOMPARE(w.header_panel->model->rowCount(), 50);
        QCOMPARE(w.header_panel->model->columnCount(), 3);
        // Row 49 and column 2 are the last cell of the preview, counted from 0, so the rows are
        // the first 50 of the sheet.
        QCOMPARE(w.header_panel->model->data(w.header_panel->model->index(49, 2)).toString(), u"Data r49 c2"_s);

        // Position 1 is Sum. Changing the sheet alone has to refill the preview.
        w.selection_lists->combobox_sheet_selection->setCurrentIndex(1);
        QCOMPARE(w.header_panel->model->data(w.header_panel->model->index(0, 0)).toString(), u"Sum r0 c0"_s);

        // A file with none of the selected sheets leaves the sheet chooser and the preview empty.
        w.selection_lists->combobox_file_selection->setCurrentIndex(1);
        QCOMPARE(w.selection_lists->combobox_sheet_selection->count(), 0);
        QCOMPARE(w.header_panel->model->rowCount(), 0);

        // Ticking a sheet only the second file has shows it, from that file.
        select(w.selection_lists->listwidget_sheet, {u"Other"_s});
        QCOMPARE(w.selection_lists->combobox_file_selection->currentText(), u"b.xlsx"_s);
        QCOMPARE(w.selection_lists->combobox_sheet_selection->currentText(), u"Other"_s);
        QCOMPARE(w.header_panel->model->data(w.header_panel->model->index(0, 0)).toString(), u"Other r0 c0"_s);
        // Ticking one of the first file's sheets goes back to it, with that sheet shown.
        select(w.selection_lists->listwidget_sheet, {u"Notes"_s});
        QCOMPARE(w.selection_lists->combobox_file_selection->currentText(), u"a.xlsx"_s);
        QCOMPARE(w.selection_lists->combobox_sheet_selection->currentText(), u"Notes"_s);
        QCOMPARE(w.header_panel->model->data(w.header_panel->model->index(0, 0)).toString(), u"Notes r0 c0"_s);
    }
};

QTEST_MAIN(TestSelectionLists)
#include "test_selection_lists.moc"
