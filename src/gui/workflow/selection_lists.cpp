/*
 * Drives the lists of files, sheets and columns and the two choosers above the preview, and keeps
 * WorkflowState in step with what is ticked. Control runs one way: the chosen files fill the sheet
 * list, the chosen sheets fill the file chooser, the file chooser fills the sheet chooser, and
 * that one sends the rows to preview. Where a step changes a widget in several moves, it blocks
 * the widget's signals and calls the next handler itself, so the handler runs once. The column
 * lists stand apart: they are filled from shared_head and other_head and write their ticks back
 * there.
 */
#include "gui/workflow/selection_lists.h"

#include "core/signals_manager.h"
#include "gui/widgets/gui_utility.h"
#include "gui/widgets/list_item_marks.h"
#include "gui/workflow/deselect_file_window.h"
#include "gui/workflow/header_model.h" // preview_rows
#include "gui/workflow/workflow_state.h"
#include "ui_mainwindow.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QItemSelection>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QScrollBar>
#include <QSet>
#include <QSignalBlocker>

#include <algorithm>
#include <memory>

namespace sheetfold
{

namespace
{
QIcon svg_icon(const char *file_name)
{
    return QIcon(set_svg_icon(QLatin1StringView(file_name)));
}

// Gives a list and its search box their common behaviour. MultiSelection makes a click toggle one
// row and leave the others alone, so the rows work like tick boxes.
void setup_list(QListWidget *list, QLineEdit *search)
{
    list->setIconSize(QSize(16, 16));
    list->setSelectionMode(QAbstractItemView::MultiSelection);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    // Thousands of files or sheets are laid out a batch at a time between events, so the
    // window stays responsive while a long list fills.
    list->setLayoutMode(QListView::Batched);
    list->setBatchSize(256);
    search->setPlaceholderText(QCoreApplication::translate("main", "Search"));
    search->setClearButtonEnabled(true);
}

// The sheet names of one file in dataset_all; none while the file is not (yet) loaded.
QStringList sheet_names_of(const Dataset &dataset, const QString &file)
{
    const SheetMap *sheets = dataset.find(file);
    return sheets ? sheets->keys() : QStringList();
}
} // namespace

// Creates the controls, places them in the form's layouts and connects them last, so that building
// them runs none of the handlers. listwidget_context_menu later tells the lists apart by
// objectName, using the same names that are passed to place_control here.
SelectionLists::SelectionLists(WorkflowState *state, Ui_MainWindow &form, QWidget *window)
    : QObject(window), state(state), window(window)
{
    lineedit_file = new QLineEdit;
    place_control(form.lineedit_file_widget_layout, lineedit_file, "lineedit_file");
    listwidget_file = new QListWidget;
    place_control(form.listwidget_file_widget_layout, listwidget_file, "listwidget_file");
    lineedit_sheet = new QLineEdit;
    place_control(form.lineedit_sheet_widget_layout, lineedit_sheet, "lineedit_sheet");
    listwidget_sheet = new QListWidget;
    place_control(form.listwidget_sheet_widget_layout, listwidget_sheet, "listwidget_sheet");
    combobox_file_selection = new QComboBox;
    place_control(form.combobox_file_selection_widget_layout, combobox_file_selection, "combobox_file_selection");
    combobox_sheet_selection = new QComboBox;
    place_control(form.combobox_sheet_selection_widget_layout, combobox_sheet_selection, "combobox_sheet_selection");
    // The choosers may hold thousands of names: their size does not follow the longest one
    // (measuring every name on each change would hold up the window).
    for (QComboBox *box : {combobox_file_selection, combobox_sheet_selection})
    {
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box->setMinimumContentsLength(16);
    }
    lineedit_shared_columns = new QLineEdit;
    place_control(form.lineedit_shared_columns_widget_layout, lineedit_shared_columns, "lineedit_shared_columns");
    listwidget_shared_columns = new QListWidget;
    place_control(form.listwidget_shared_columns_widget_layout, listwidget_shared_columns, "listwidget_shared_columns");
    lineedit_other_columns = new QLineEdit;
    place_control(form.lineedit_other_columns_widget_layout, lineedit_other_columns, "lineedit_other_columns");
    listwidget_other_columns = new QListWidget;
    place_control(form.listwidget_other_columns_widget_layout, listwidget_other_columns, "listwidget_other_columns");

    setup_list(listwidget_file, lineedit_file);
    setup_list(listwidget_sheet, lineedit_sheet);
    setup_list(listwidget_shared_columns, lineedit_shared_columns);
    setup_list(listwidget_other_columns, lineedit_other_columns);

    connect(listwidget_file, &QListWidget::itemSelectionChanged, this, &SelectionLists::on_file_selection_changed);
    connect(listwidget_sheet, &QListWidget::itemSelectionChanged, this, &SelectionLists::on_sheet_selection_changed);
    connect(listwidget_shared_columns, &QListWidget::itemSelectionChanged, this,
            &SelectionLists::on_shared_selection_changed);
    connect(listwidget_other_columns, &QListWidget::itemSelectionChanged, this,
            &SelectionLists::on_other_selection_changed);

    connect(lineedit_file, &QLineEdit::textChanged, this, &SelectionLists::on_file_filter_changed);
    QScrollBar *file_bar = listwidget_file->verticalScrollBar();
    // The batched layout makes the range grow step by step, so a single scroll to the end would
    // stop short of rows laid out later. While the flag is set, each growth moves the bar to the
    // new maximum.
    connect(file_bar, &QScrollBar::rangeChanged, this, [this, file_bar](int, int maximum) {
        if (file_list_follows_end)
            file_bar->setValue(maximum);
    });
    // Following ends as soon as the user moves the bar or types in the search box. actionTriggered
    // is not emitted by setValue, nor textEdited by setText, so the scrolling above does not
    // switch itself off.
    connect(file_bar, &QScrollBar::actionTriggered, this, [this] { file_list_follows_end = false; });
    connect(lineedit_file, &QLineEdit::textEdited, this, [this] { file_list_follows_end = false; });
    connect(lineedit_sheet, &QLineEdit::textChanged, this, &SelectionLists::on_sheet_filter_changed);
    connect(lineedit_shared_columns, &QLineEdit::textChanged, this, &SelectionLists::on_shared_filter_changed);
    connect(lineedit_other_columns, &QLineEdit::textChanged, this, &SelectionLists::on_other_filter_changed);

    for (QListWidget *list : {listwidget_file, listwidget_sheet, listwidget_shared_columns, listwidget_other_columns})
        connect(list, &QWidget::customContextMenuRequested, this, &SelectionLists::on_listwidget_context_menu);

    connect(combobox_file_selection, &QComboBox::currentIndexChanged, this, &SelectionLists::on_file_combo_changed);
    connect(combobox_sheet_selection, &QComboBox::currentIndexChanged, this, &SelectionLists::on_sheet_combo_changed);
}

void SelectionLists::follow_file_list_end()
{
    // Set before scrolling, so that range changes caused by the scroll itself, or by later
    // batches, are already followed.
    file_list_follows_end = true;
    listwidget_file->scrollToBottom();
}

// Takes over the ticked files and rebuilds the sheet list from them. Every change of the file
// selection starts the sheets afresh: their ticks and the files excluded per sheet are both
// dropped.
void SelectionLists::on_file_selection_changed()
{
    for (int i = 0, n = listwidget_file->count(); i < n; ++i)
    {
        QListWidgetItem *item = listwidget_file->item(i);
        if (item->isSelected())
            set_box_mark(item, true);
        else if (item->flags() & Qt::ItemIsSelectable)
            set_box_mark(item, false);
        // an unreadable file keeps its icon
    }

    state->filenames_selected.clear();
    for (const QListWidgetItem *item : listwidget_file->selectedItems())
        state->filenames_selected.append(item->text());

    // Emptying the sheet list changes the sheet selection only when sheets were selected;
    // the handler runs once, with nothing selected.
    const bool sheets_were_selected = !listwidget_sheet->selectedItems().isEmpty();
    {
        const QSignalBlocker blocker(listwidget_sheet);
        listwidget_sheet->clear();
    }
    // The list is empty by now, so the handler finds no sheet: it clears sheetnames_selected, the
    // choosers and the preview and asks for a header band reset. Without it, sheetnames_selected
    // would still name sheets of the former files.
    if (sheets_were_selected)
        on_sheet_selection_changed();

    // Collects each sheet name once, however many files have it. For one file with Jan and Feb and
    // another with Feb and Mar the names are Jan, Feb, Mar, and the list later shows Feb, Jan,
    // Mar. The set only makes the duplicate test fast; a file that is not loaded adds nothing.
    QStringList names;
    QSet<QString> seen;
    for (const QString &file : std::as_const(state->filenames_selected))
    {
        for (const QString &sheet : sheet_names_of(*state->dataset_all, file))
        {
            if (!seen.contains(sheet))
            {
                seen.insert(sheet);
                names.append(sheet);
            }
        }
    }

    // Each listed sheet gets an entry with no excluded files, which means that it is taken from
    // all chosen files having it.
    state->sheets_exl_files.clear();
    for (const QString &sheet : std::as_const(names))
        state->sheets_exl_files.insert(sheet, QStringList());

    // The search text stays in its box and is applied again only when it is next edited.
    // Sorted as the list sorts (by text), and inserted at once: one insertion for thousands.
    std::stable_sort(names.begin(), names.end());
    listwidget_sheet->addItems(names);
    for (int i = 0, n = listwidget_sheet->count(); i < n; ++i)
        set_box_mark(listwidget_sheet->item(i), false);
}

// Takes over the ticked sheets and points the choosers and the preview at one of them. It also
// runs without a signal, called from on_file_selection_changed and apply_sheet_selection after
// they changed the list with signals blocked.
void SelectionLists::on_sheet_selection_changed()
{
    Q_EMIT render_area_reset_requested();
    // Clearing a filled chooser emits index -1, which on_file_combo_changed answers by clearing
    // the sheet chooser; that emits -1 in turn, and on_sheet_combo_changed sends an empty table.
    combobox_file_selection->clear(); // empties the sheet chooser and the preview

    // The former selection is kept to find out below which sheet was newly ticked.
    const QStringList before = state->sheetnames_selected;
    state->sheetnames_selected.clear();
    for (int i = 0, n = listwidget_sheet->count(); i < n; ++i)
    {
        QListWidgetItem *item = listwidget_sheet->item(i);
        const bool selected = item->isSelected();
        if (selected)
            state->sheetnames_selected.append(item->text());
        // A sheet with excluded files keeps its partial or all-excluded mark whether it is ticked
        // or not; only the others show a plain box.
        if (state->sheets_exl_files.value(item->text()).isEmpty())
            set_box_mark(item, selected);
    }

    if (!state->sheetnames_selected.isEmpty())
    {
        // The preview shows the sheet just ticked (or else one still ticked), from the first
        // chosen file that has it.
        preview_sheet.clear();
        // There is no break, so the last new sheet in list order wins: if Select All adds Feb, Jan
        // and Mar at once, Mar is previewed. After an untick nothing is new, and the first sheet
        // still ticked is taken.
        for (const QString &sheet : std::as_const(state->sheetnames_selected))
            if (!before.contains(sheet))
                preview_sheet = sheet;
        if (preview_sheet.isEmpty())
            preview_sheet = state->sheetnames_selected.first();
        // Stays 0, the first chosen file, if none of them has the sheet.
        qsizetype shown = 0;
        for (qsizetype i = 0; i < state->filenames_selected.size(); ++i)
        {
            const SheetMap *sheets = state->dataset_all->find(state->filenames_selected.at(i));
            if (sheets && sheets->contains(preview_sheet))
            {
                shown = i;
                break;
            }
        }
        {
            // Adding items to an empty chooser selects the first one and would already run the
            // handler, and setCurrentIndex could run it a second time. With signals blocked, the
            // call below is the only run, and it also happens when the index is 0.
            const QSignalBlocker blocker(combobox_file_selection);
            combobox_file_selection->addItems(state->filenames_selected);
            combobox_file_selection->setCurrentIndex(static_cast<int>(shown));
        }
        on_file_combo_changed(static_cast<int>(shown));
        return;
    }

    // No sheet left: the header band starts again.
    Q_EMIT header_band_reset_requested();
}

namespace
{
// Copies the selection of every row into its box mark and into head. A name that head lacks gets
// the mark only; no entry is added.
void update_column_flags(QListWidget *list, HeadMap &head)
{
    for (int i = 0, n = list->count(); i < n; ++i)
    {
        QListWidgetItem *item = list->item(i);
        const bool selected = item->isSelected();
        set_box_mark(item, selected);
        auto it = head.find(item->text());
        if (it != head.end())
            *it = selected;
    }
}

// Refills one column list from its map and resets its search, so no row stays hidden by an earlier
// search text.
void fill_column_list(QListWidget *list, QLineEdit *search, const HeadMap &head)
{
    {
        // QListWidget::clear drops the selection while the rows are still there. Unblocked, the
        // list's handler would see every row unselected and write false over the ticks in head
        // before they are read below.
        const QSignalBlocker blocker(list);
        list->clear();
    }
    // Sorted as the list sorts (by text), and inserted at once.
    QStringList names = head.keys();
    std::stable_sort(names.begin(), names.end());
    list->addItems(names);
    for (int i = 0, n = list->count(); i < n; ++i)
        set_box_mark(list->item(i), head.value(list->item(i)->text()));
    if (!search->text().isEmpty())
        search->clear(); // runs the filter with empty text: every item shows
}
} // namespace

void SelectionLists::on_shared_selection_changed()
{
    update_column_flags(listwidget_shared_columns, state->shared_head);
}

void SelectionLists::on_other_selection_changed()
{
    update_column_flags(listwidget_other_columns, state->other_head);
}

// Signals are not blocked here as they are in fill_column_list: if rows were selected, the list's
// handler runs and sets the flags of the listed columns to false in shared_head or other_head.
void SelectionLists::clear_column_lists()
{
    listwidget_shared_columns->clear();
    listwidget_other_columns->clear();
}

// Each flag picks one list to refill; the other keeps its rows, selection and search text.
void SelectionLists::populate_listwidgets(bool shared, bool other)
{
    if (shared)
        fill_column_list(listwidget_shared_columns, lineedit_shared_columns, state->shared_head);
    if (other)
        fill_column_list(listwidget_other_columns, lineedit_other_columns, state->other_head);
}

void SelectionLists::on_file_filter_changed(const QString &text)
{
    filter_list_items(listwidget_file, text);
}

void SelectionLists::on_sheet_filter_changed(const QString &text)
{
    filter_list_items(listwidget_sheet, text);
}

void SelectionLists::on_shared_filter_changed(const QString &text)
{
    filter_list_items(listwidget_shared_columns, text);
}

void SelectionLists::on_other_filter_changed(const QString &text)
{
    filter_list_items(listwidget_other_columns, text);
}

// Selects or deselects the visible rows of a list; another command does nothing. Rows hidden by
// the search keep their state, so Select All after a search adds just the matches. Selecting
// passes over rows that are not selectable, while deselecting takes them too.
void SelectionLists::toggle_listwidgets(QListWidget *list, const QString &command)
{
    const bool select = command == QStringLiteral("select");
    if (!select && command != QStringLiteral("deselect"))
        return;
    // One selection change for all visible items, so the list's handler runs once.
    QItemSelection change;
    int run_start = -1;
    const int n = list->count();
    // Neighbouring rows that need a change are joined into one range. The loop runs one step past
    // the last row, where item is null, to close a range that reaches the end. With five
    // unselected rows and row 2 hidden, it closes 0 to 1 at i = 2 and 3 to 4 at i = 5.
    for (int i = 0; i <= n; ++i)
    {
        const QListWidgetItem *item = i < n ? list->item(i) : nullptr;
        const bool take = item && !item->isHidden() && (!select || (item->flags() & Qt::ItemIsSelectable)) &&
                          item->isSelected() != select;
        if (take && run_start < 0)
            run_start = i;
        if (!take && run_start >= 0)
        {
            change.select(list->model()->index(run_start, 0), list->model()->index(i - 1, 0));
            run_start = -1;
        }
    }
    // If every visible row already has the wanted state there is no range, and the selection model
    // is left alone.
    if (!change.isEmpty())
        list->selectionModel()->select(change, select ? QItemSelectionModel::Select : QItemSelectionModel::Deselect);
}

// Builds the menu for the row at pos, or returns null when there is no row or its text is empty.
// The caller owns the menu and has to delete it, although window is its parent.
QMenu *SelectionLists::listwidget_context_menu(QListWidget *list, const QPoint &pos)
{
    QListWidgetItem *clicked = list->itemAt(pos);
    if (clicked == nullptr || clicked->text().isEmpty())
        return nullptr;
    // The actions capture this copy of the text instead of the item, because a refill of the list
    // deletes its items.
    const QString text = clicked->text();
    const QString name = list->objectName();
    const bool is_column_list =
        name == QStringLiteral("listwidget_shared_columns") || name == QStringLiteral("listwidget_other_columns");

    auto menu = std::make_unique<QMenu>(window);
    QAction *copy = menu->addAction(svg_icon("icon_copy.svg"), QCoreApplication::translate("main", "Copy"));
    connect(copy, &QAction::triggered, this, [text] { QGuiApplication::clipboard()->setText(text); });
    QAction *select_all =
        menu->addAction(svg_icon("icon_select_all.svg"), QCoreApplication::translate("main", "Select All"));
    connect(select_all, &QAction::triggered, this,
            [this, list] { toggle_listwidgets(list, QStringLiteral("select")); });
    QAction *deselect_all =
        menu->addAction(svg_icon("icon_deselect_all.svg"), QCoreApplication::translate("main", "Deselect All"));
    connect(deselect_all, &QAction::triggered, this,
            [this, list] { toggle_listwidgets(list, QStringLiteral("deselect")); });

    if (is_column_list)
    {
        QAction *mapping =
            menu->addAction(svg_icon("icon_mapping_tool.svg"), QCoreApplication::translate("main", "Mapping Tool"));
        connect(mapping, &QAction::triggered, this, &SelectionLists::mapping_tool_requested);

        QMenu *levels = menu->addMenu(svg_icon("icon_show_different_levels.svg"),
                                      QCoreApplication::translate("main", "Show Different Levels"));
        // Levels count from 1 to total_level, so with a total of 3 the entries are 1, 2 and 3, and
        // with 0 the submenu is empty.
        for (int level = 1; level <= state->total_level; ++level)
        {
            QAction *entry = levels->addAction(
                fill_placeholders(QCoreApplication::translate("main", "Level-{0}"), {QString::number(level)}));
            // on_show_different_level reads the number back from this name. The visible text
            // cannot serve for that, since it is translated.
            entry->setObjectName(QStringLiteral("Level-") + QString::number(level));
            connect(entry, &QAction::triggered, this, &SelectionLists::on_show_different_level);
        }

        QAction *export_settings =
            menu->addAction(svg_icon("icon_export.svg"), QCoreApplication::translate("main", "Export Settings"));
        connect(export_settings, &QAction::triggered, this, &SelectionLists::export_settings_requested);
        QAction *import_settings =
            menu->addAction(svg_icon("icon_import.svg"), QCoreApplication::translate("main", "Import Settings"));
        connect(import_settings, &QAction::triggered, this, &SelectionLists::import_settings_requested);
    }
    else if (name == QStringLiteral("listwidget_sheet"))
    {
        QAction *deselect_files =
            menu->addAction(svg_icon("icon_deselect_files.svg"), QCoreApplication::translate("main", "Deselect Files"));
        connect(deselect_files, &QAction::triggered, this, [this, text] { on_deselect_files(text); });
    }
    else if (name == QStringLiteral("listwidget_file"))
    {
        QAction *preview =
            menu->addAction(svg_icon("icon_csv_preview.svg"), QCoreApplication::translate("main", "CSV Preview"));
        connect(preview, &QAction::triggered, this, &SelectionLists::csv_preview_requested);
    }
    return menu.release();
}

// One slot serves all four lists, and sender() tells which one asked; a direct call without a
// sending list does nothing.
void SelectionLists::on_listwidget_context_menu(const QPoint &pos)
{
    auto *list = qobject_cast<QListWidget *>(sender());
    if (list == nullptr)
        return;
    // The pointer deletes the menu when the slot ends, which is after exec has returned and the
    // menu is closed.
    std::unique_ptr<QMenu> menu(listwidget_context_menu(list, pos));
    if (menu)
        menu->exec(list->viewport()->mapToGlobal(pos));
}

void SelectionLists::on_show_different_level()
{
    const QObject *entry = sender();
    if (entry == nullptr)
        return;
    const QString name = entry->objectName();
    bool ok = false;
    // Takes the digits after the last hyphen, so "Level-2" gives 2. A name without a number fails
    // in toInt, and the lists stay as they are, as they do when show_level returns false.
    const int level = name.mid(name.lastIndexOf(QLatin1Char('-')) + 1).toInt(&ok);
    if (!ok || !state->show_level(level))
        return;
    populate_listwidgets();
}

// Opens a window for one sheet in which files can be taken out of it or put back. Its answer comes
// by signal to on_sheet_exclude_files_changed.
void SelectionLists::on_deselect_files(const QString &sheet_name)
{
    if (deselect_file_window)
        deselect_file_window->deleteLater(); // replaced by the new one
    deselect_file_window = new DeselectFileWindow(window);
    deselect_file_window->setAttribute(Qt::WA_DeleteOnClose);
    connect(deselect_file_window->signals, &SignalsManager::sheet_exl_files_signal, this,
            &SelectionLists::on_sheet_exclude_files_changed);
    deselect_file_window->setWindowTitle(sheet_name);

    const QStringList excluded = state->sheets_exl_files.value(sheet_name);
    QList<QPair<QString, bool>> files;
    for (const auto &[file, sheets] : std::as_const(*state->dataset_all))
    {
        // Offers just the chosen files that have the sheet. The flag is true while a file is still
        // included: with a.xlsx excluded, the window gets a.xlsx with false and b.xlsx with true.
        if (sheets.contains(sheet_name) && state->filenames_selected.contains(file))
            files.append({file, !excluded.contains(file)});
    }
    deselect_file_window->setData(sheet_name, files);
    deselect_file_window->show_at_mouse();
}

void SelectionLists::on_sheet_exclude_files_changed(const QString &sheet_name, const QStringList &excluded,
                                                    const QStringList &included)
{
    // Stored before the list is searched, so the exclusions are kept even if the sheet is not
    // listed. on_sheet_selection_changed reads them to decide whether it may redraw the mark.
    state->sheets_exl_files.insert(sheet_name, excluded);
    const QList<QListWidgetItem *> found =
        listwidget_sheet->findItems(sheet_name, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (found.isEmpty())
        return;
    QListWidgetItem *item = found.first();
    // Some files on both sides give the partial mark, excluded files alone the all-excluded mark.
    // With nothing excluded the plain box returns, showing whether the sheet is ticked.
    if (!excluded.isEmpty() && !included.isEmpty())
    {
        set_item_mark(item, ItemMark::Partial);
        item->setToolTip(QCoreApplication::translate("main", "This sheet is dis-associated with some file(s)"));
    }
    else if (!excluded.isEmpty())
    {
        set_item_mark(item, ItemMark::AllExcluded);
        item->setToolTip(QCoreApplication::translate("main", "This sheet is dis-associated with all file(s)"));
    }
    else
    {
        set_box_mark(item, item->isSelected());
        item->setToolTip(QCoreApplication::translate("main", "Select the sheet to combine"));
    }
}

// Sets a whole sheet selection from the given values: first the ticks, then the excluded files of
// each sheet, and last the file and sheet to preview. The file selection must already be in place,
// since the sheet list and filenames_selected come from it.
void SelectionLists::apply_sheet_selection(const QStringList &names, const QHash<QString, QStringList> &excluded,
                                           const QString &file, const QString &sheet)
{
    {
        // Without the block each setSelected that changes a row would run the handler; here it
        // runs once, after the last row is set.
        const QSignalBlocker blocker(listwidget_sheet);
        for (int i = 0, n = listwidget_sheet->count(); i < n; ++i)
            listwidget_sheet->item(i)->setSelected(names.contains(listwidget_sheet->item(i)->text()));
    }
    on_sheet_selection_changed();
    for (const QString &name : names)
    {
        // A sheet without an entry in excluded gets an empty list. Sheets whose stored list is
        // already the same are skipped, and their marks stay.
        const QStringList left_out = excluded.value(name);
        if (left_out == state->sheets_exl_files.value(name))
            continue;
        // Only chosen files that really have the sheet count as included. If a, b and c have it
        // and b is left out, a and c remain and the mark is partial; if all three are left out,
        // the sheet is marked as excluded everywhere.
        QStringList included;
        for (const QString &f : std::as_const(state->filenames_selected))
            if (!left_out.contains(f) && sheet_names_of(*state->dataset_all, f).contains(name))
                included.append(f);
        on_sheet_exclude_files_changed(name, left_out, included);
    }
    // The preview shows the given sheet.
    preview_sheet = sheet;
    // on_sheet_selection_changed picks a preview sheet itself, which is why the given one is set
    // after it. For a file that is not chosen the index is -1, and the preview stays where that
    // handler put it.
    const int index = static_cast<int>(state->filenames_selected.indexOf(file));
    if (index < 0)
        return;
    {
        const QSignalBlocker blocker(combobox_file_selection);
        combobox_file_selection->setCurrentIndex(index);
    }
    // Called directly because the chooser may already stand at this index, in which case no signal
    // would come and the given sheet would not be shown.
    on_file_combo_changed(index);
}

// Fills the sheet chooser with the ticked sheets of the file at index. The rows of the file
// chooser match filenames_selected, so the index is valid for both; -1, sent when the chooser is
// cleared, just leaves everything empty. Excluded files are not considered, so a sheet can be
// previewed from a file it is dis-associated with.
void SelectionLists::on_file_combo_changed(int index)
{
    combobox_sheet_selection->clear(); // empties the preview
    if (index < 0 || index >= state->filenames_selected.size())
        return;
    QStringList sheets;
    for (const QString &sheet : sheet_names_of(*state->dataset_all, state->filenames_selected.at(index)))
    {
        if (state->sheetnames_selected.contains(sheet))
            sheets.append(sheet);
    }
    std::sort(sheets.begin(), sheets.end());
    // The sheet last ticked when this file has it, otherwise the first.
    const int shown = std::max<int>(0, static_cast<int>(sheets.indexOf(preview_sheet)));
    {
        // Blocked for the same reason as the file chooser: the call below is then the only one,
        // also when there are no sheets and the index is -1.
        const QSignalBlocker blocker(combobox_sheet_selection);
        combobox_sheet_selection->addItems(sheets);
        combobox_sheet_selection->setCurrentIndex(sheets.isEmpty() ? -1 : shown);
    }
    on_sheet_combo_changed(combobox_sheet_selection->currentIndex());
}

// Sends the rows of the sheet at index to the preview. A table is sent in every case: for -1, or
// when the file or sheet is not found, it is empty and so clears what was shown.
void SelectionLists::on_sheet_combo_changed(int index)
{
    DataTable rows;
    if (index >= 0)
    {
        // The file comes from the other chooser's current text, so that chooser must be set before
        // this handler runs.
        const SheetMap *sheets = state->dataset_all->find(combobox_file_selection->currentText());
        const DataTable *sheet = sheets ? sheets->find(combobox_sheet_selection->itemText(index)) : nullptr;
        if (sheet)
            rows = preview_rows(*sheet, 50);
    }
    Q_EMIT preview_changed(rows);
}

} // namespace sheetfold
