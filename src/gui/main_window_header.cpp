// The main window's header band panel: the preview of one sheet, the band's first and last
// row, the common word, and the sheets in which the last render found no common word.
#include "gui/main_window.h"

#include "gui/custom_widgets.h"
#include "gui/gui_utility.h"
#include "gui/header_model.h"
#include "gui/mapping_dialogs.h"

#include "core/engine_workers.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QBoxLayout>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QThreadPool>
#include <QTableView>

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

// Scrolls the preview just enough to show a row; nothing when there is no such row.
void show_row(QTableView *view, const HeaderModel *model, int row)
{
    // Callers may pass -1: on_header_start_changed does so when the band begins at the sheet's
    // first row. An empty preview has no cell to scroll to. The column passed to scrollTo is
    // clamped to 0 because columnAt gives -1 when no column lies at the left edge.
    if (row < 0 || row >= model->rowCount() || model->columnCount() == 0)
        return;
    // The column at the left edge, so that only the vertical position changes.
    view->scrollTo(model->index(row, std::max(0, view->columnAt(0))), QAbstractItemView::EnsureVisible);
}
} // namespace

// Wires both directions of the panel: the boxes and the word field push their values into the
// model through the slots below, and the model reports back through its signals object whether the
// common word was accepted. The controls and the form's placeholders must exist before this runs.
void MainWindow::setup_header_panel()
{
    if (model == nullptr)
        model = new HeaderModel(this);
    tableview_header->setModel(model);
    // Makes the view emit customContextMenuRequested, which on_header_view_context_menu answers;
    // under the default policy that signal would not come.
    tableview_header->setContextMenuPolicy(Qt::CustomContextMenu);

    // The start box runs from 1 to the end box's value, the end box from the start box's
    // value to 99 (the spin box's own maximum, never changed).
    spinbox_header_start->setRange(1, 3);
    spinbox_header_start->setValue(1);
    spinbox_header_end->setRange(1, spinbox_header_end->maximum());
    spinbox_header_end->setValue(3);

    lineedit_common_word->setPlaceholderText(QCoreApplication::translate("main", "Common Word..."));
    lineedit_common_word->setClearButtonEnabled(true);

    // The connections follow the starting values, so setting 1 and 3 above runs no slot. This fits
    // because head_start and head_end already start as 0 and 2, the same rows counted from zero.
    connect(model->signals, &SignalsManager::send_common_word_signal, this, &MainWindow::on_common_word_setup);
    connect(model->signals, &SignalsManager::send_common_word_error, this, &MainWindow::on_common_word_error);
    connect(spinbox_header_start, &QSpinBox::valueChanged, this, &MainWindow::on_header_start_changed);
    connect(spinbox_header_end, &QSpinBox::valueChanged, this, &MainWindow::on_header_end_changed);
    connect(lineedit_common_word, &QLineEdit::textChanged, this, &MainWindow::on_common_word_changed);
    connect(tableview_header, &QWidget::customContextMenuRequested, this, &MainWindow::on_header_view_context_menu);
    connect(combobox_miss, &QComboBox::currentIndexChanged, this, &MainWindow::on_miss_combo_changed);

    // "Suggest" sits next to the common-word box, in the layout that holds the box's placeholder.
    if (btn_suggest == nullptr)
    {
        btn_suggest = new QPushButton(svg_icon("icon_suggest.svg"), QCoreApplication::translate("main", "Suggest"));
        btn_suggest->setObjectName(QStringLiteral("btn_suggest"));
        btn_suggest->setToolTip(
            QCoreApplication::translate("main", "Find the header band and the common word in the chosen sheets"));
        btn_suggest->setFixedHeight(25);
        // The form may nest layouts, so the one that directly holds the placeholder has to be
        // searched for: indexOf gives -1 for a layout that contains it only through an inner
        // layout.
        QBoxLayout *around = nullptr;
        if (QWidget *parent = lineedit_common_word_widget->parentWidget())
            for (QBoxLayout *l : parent->findChildren<QBoxLayout *>())
                if (l->indexOf(lineedit_common_word_widget) >= 0)
                    around = l;
        // Inserting at the placeholder's index plus one puts the button right after it. Without a
        // matching box layout the button goes to the end of the parent's own layout.
        if (around)
            around->insertWidget(around->indexOf(lineedit_common_word_widget) + 1, btn_suggest);
        else
            lineedit_common_word_widget->parentWidget()->layout()->addWidget(btn_suggest);
        connect(btn_suggest, &QPushButton::clicked, this, &MainWindow::on_suggest_clicked);
    }
}

void MainWindow::on_suggest_clicked()
{
    const QString file = combobox_file_selection->currentText();
    const QString sheet = combobox_sheet_selection->currentText();
    if (!dataset_all || filenames_selected.isEmpty() || sheetnames_selected.isEmpty() || sheet.isEmpty())
    {
        statusbar->showMessage(
            QCoreApplication::translate("main", "Select a file and a sheet before asking for a suggestion."));
        return;
    }
    // Like a render: nobody changes the loaded sheets while the worker reads them.
    app_contents->setEnabled(false);
    statusbar->showMessage(QCoreApplication::translate("main", "Looking for the header band and the common word..."));
    // Signals are connected before the worker starts, since it may finish at once. Both outcomes
    // lead to a slot that enables the content area again; a new way for the worker to end would
    // have to do the same, or the window stays disabled.
    auto *worker = new WorkerSuggest(dataset_all, filenames_selected, sheetnames_selected, sheets_exl_files,
                                     SheetPair{file, sheet});
    connect(worker->signals, &SignalsManager::suggest_finish_signal, this, &MainWindow::on_suggest_finish);
    connect(worker->signals, &SignalsManager::suggest_fail_signal, this, &MainWindow::on_suggest_fail);
    threadpool->start(worker);
}

// Checks the whole proposal before touching a control, so a rejected one leaves the band and the
// common word as they were.
void MainWindow::on_suggest_finish(const HeaderSuggestion &suggestion)
{
    // Comes before the early return below, so that a rejected suggestion also gives the controls
    // back.
    app_contents->setEnabled(true);
    // Rows count from zero here and from one in the boxes. An anchor of 4 with limits 1 above and
    // 2 below gives rows 3 to 6, shown as 4 to 7.
    const int anchor = suggestion.anchor_row;
    const int start = anchor - suggestion.key_upper_limit;
    const int end = anchor + suggestion.key_lower_limit;
    // Nothing convincing, or nothing on the sheet shown: say so and change nothing.
    if (!suggestion.found || anchor < 0 || start < 0 || end + 1 > spinbox_header_end->maximum())
    {
        // A found suggestion can still end here: a word was found, but its band has no anchor on
        // the shown sheet or does not fit between row 1 and the end box's maximum.
        statusbar->showMessage(
            suggestion.found
                ? QCoreApplication::translate("main", "No convincing header band was found on the shown sheet.")
                : QCoreApplication::translate("main", "No convincing header band and common word were found."));
        return;
    }
    // Moves the band in the order that the boxes' ranges allow.
    if (start + 1 > spinbox_header_end->value())
    {
        // The start box cannot exceed the end box's value. Going from 1-3 to 5-6, setting the
        // start first would stop it at 3; raising the end to 6 first lets on_header_end_changed
        // lift that limit.
        spinbox_header_end->setValue(end + 1);
        spinbox_header_start->setValue(start + 1);
    }
    else
    {
        // Here the end box is the one held back. Going from 5-6 to 1-2, an end set first would
        // stop at 5; setting the start to 1 lowers the end's minimum through
        // on_header_start_changed.
        spinbox_header_start->setValue(start + 1);
        spinbox_header_end->setValue(end + 1);
    }
    // A changed text runs on_common_word_changed, which clears com_word, so the word and its row
    // must be recorded after this line and not before.
    lineedit_common_word->setText(suggestion.best.common_word);
    // The proposal names its row; the preview confirms it as it draws the cell.
    on_common_word_setup(anchor, suggestion.best.common_word);
    show_row(tableview_header, model, anchor);
    statusbar->showMessage(fill_placeholders(
        QCoreApplication::translate("main",
                                    "Suggested the common word {0} on header rows {1} to {2}: it explains {3} of {4} "
                                    "sheets and {5} tables."),
        {suggestion.best.common_word, QString::number(start + 1), QString::number(end + 1),
         QString::number(suggestion.best.explained_sheets), QString::number(suggestion.sheets),
         QString::number(suggestion.best.explained_tables)}));
}

// The band and the common word keep their values; only the content area and the status bar change,
// and the error goes to the activity log.
void MainWindow::on_suggest_fail(const ErrorInfo &error)
{
    app_contents->setEnabled(true);
    statusbar->showMessage(QCoreApplication::translate("main", "The suggestion failed."));
    on_general_error(error);
}

void MainWindow::on_header_start_changed(int value)
{
    // Keeps the band from turning inside out: the end can no longer go below the new start. Moving
    // the start to 2 sets the end's minimum to 2 and head_start to 1, and row 0 is scrolled into
    // view.
    spinbox_header_end->setMinimum(value);
    head_start = value - 1;
    model->_head_start = head_start;
    model->refresh();
    show_row(tableview_header, model, head_start - 1); // the row above the band
}

void MainWindow::on_header_end_changed(int value)
{
    spinbox_header_start->setMaximum(std::max(value, 1));
    head_end = value - 1;
    model->_head_end = head_end;
    model->refresh();
    show_row(tableview_header, model, head_end - 1);
}

void MainWindow::on_common_word_changed(const QString &text)
{
    // An edited word counts as unset until the model reports it through on_common_word_setup, so
    // com_word never keeps a word that the box no longer shows. These resets must precede the
    // refresh, which may lead to a new report.
    com_word.clear();
    label_common_word_info->clear();
    model->common_word = text;
    model->refresh(); // accepts the word again when it stands in the band
}

void MainWindow::on_common_word_setup(int row, const QVariant &word)
{
    com_word = word.toString();
    com_word_anchor_row = row;
    label_common_word_info->setText(QCoreApplication::translate("main", "Common Word is Set"));
}

void MainWindow::on_common_word_error(const QString &message)
{
    // A repeat of the message already shown leaves the label untouched.
    if (label_common_word_info->text() != message)
        label_common_word_info->setText(message);
}

QMenu *MainWindow::header_view_context_menu(const QPoint &pos)
{
    const QModelIndex index = tableview_header->indexAt(pos);
    if (!index.isValid())
        return nullptr;
    const int row = index.row();
    const CellValue &value = model->_data.at(row, index.column());
    // The cell as it is shown: a "|" inside a cell reads as "~", which the render turns back,
    // so the word set from a cell always matches that cell.
    const QString text = HeaderModel::shown_text(value);
    // Both ends of the band count. Numbers and other non-text cells offer no common word, nor do
    // text cells outside the band.
    const bool word_cell = value.kind() == CellValue::Kind::Text && row >= head_start && row <= head_end;

    // The window is the menu's parent and would keep an abandoned menu until it closes; the
    // unique_ptr frees it on the early return below.
    auto menu = std::make_unique<QMenu>(this);
    // The entries follow the boxes' limits. With a band of rows 0 to 2, row 1 offers both start
    // and end, while row 5 offers only the end, as the start box would refuse a value past the
    // end.
    if (row <= head_end)
    {
        QAction *start = menu->addAction(svg_icon("icon_top_alignment.svg"),
                                         QCoreApplication::translate("main", "Set Header Start"));
        connect(start, &QAction::triggered, this, [this, row] { on_set_head_start_context(row); });
    }
    if (row >= head_start)
    {
        QAction *end = menu->addAction(svg_icon("icon_bottom_alignment.svg"),
                                       QCoreApplication::translate("main", "Set Header End"));
        connect(end, &QAction::triggered, this, [this, row] { on_set_head_end_context(row); });
    }
    if (word_cell)
    {
        QAction *set =
            menu->addAction(svg_icon("icon_blue_key.svg"), QCoreApplication::translate("main", "Set Common Word"));
        connect(set, &QAction::triggered, this, [this, text] { on_set_common_word_context(text); });
        QAction *add =
            menu->addAction(svg_icon("icon_add_sign.svg"), QCoreApplication::translate("main", "Add Common Word"));
        connect(add, &QAction::triggered, this, [this, text] { on_add_common_word_context(text); });
    }
    if (menu->actions().isEmpty())
        return nullptr;
    return menu.release();
}

void MainWindow::on_header_view_context_menu(const QPoint &pos)
{
    // exec returns once the menu is closed, so the menu can be deleted at the end of this scope.
    // The position only selects the cell; the menu itself opens at the pointer.
    std::unique_ptr<QMenu> menu(header_view_context_menu(pos));
    if (menu)
        menu->exec(QCursor::pos());
}

void MainWindow::on_set_head_start_context(int row)
{
    // Going through the box, not head_start itself, applies its range and lets
    // on_header_start_changed update the model and the end box.
    spinbox_header_start->setValue(row + 1);
    spinbox_header_start->setFocus();
}

void MainWindow::on_set_head_end_context(int row)
{
    spinbox_header_end->setValue(row + 1);
    spinbox_header_end->setFocus();
}

void MainWindow::on_set_common_word_context(const QString &text)
{
    lineedit_common_word->setText(text);
    lineedit_common_word->setFocus();
}

void MainWindow::on_add_common_word_context(const QString &text)
{
    // A word already among the parts is not added twice. With the parts Name and Age, adding City
    // writes Name|Age|City, and the changed text is then checked like a typed one.
    QStringList parts = HeaderModel::key_texts(lineedit_common_word->text());
    if (parts.contains(text))
        return;
    parts.append(text);
    lineedit_common_word->setText(parts.join(QLatin1Char('|')));
    lineedit_common_word->setFocus();
}

void MainWindow::on_miss_combo_changed(int index)
{
    // The combo's index is used directly in sheets_missing_keyword, so both must be filled in the
    // same order. Clearing the combo reports -1.
    if (index < 0 || index >= sheets_missing_keyword.size())
        return;
    const SheetPair &pair = sheets_missing_keyword.at(index);
    // The list comes from the last render, so the file or sheet is looked up by name and a pair
    // that is no longer loaded opens nothing.
    const SheetMap *sheets = dataset_all->find(pair.first);
    const DataTable *sheet = sheets ? sheets->find(pair.second) : nullptr;
    if (sheet == nullptr)
        return;
    open_raw_sheet(pair.first + QLatin1Char('-') + pair.second, preview_rows(*sheet, 200));
}

void MainWindow::open_raw_sheet(const QString &title, const DataTable &rows)
{
    show_raw_sheet_window(this, rows, title); // application-modal; deletes itself when closed
}

} // namespace sheetfold
