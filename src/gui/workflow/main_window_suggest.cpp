// The "Suggest" button of the header band: the band and the common word proposed for the shown
// sheet from the chosen sheets, found on the pool like a render.
#include "core/engine_workers.h"
#include "gui/widgets/custom_widgets.h"
#include "gui/widgets/gui_utility.h"
#include "gui/workflow/header_band_panel.h"
#include "gui/workflow/header_model.h"
#include "gui/workflow/main_window.h"
#include "gui/workflow/selection_lists.h"
#include "gui/workflow/workflow_state.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QStatusBar>
#include <QTableView>
#include <QThreadPool>

namespace sheetfold
{

// Needs the common-word placeholder to be in its parent's layout already, since the button's
// position is worked out from it.
void MainWindow::create_suggest_button()
{
    // It sits next to the common-word box, in the layout that holds the box's placeholder.
    btn_suggest = new QPushButton(QIcon(set_svg_icon(QStringLiteral("icon_suggest.svg"))),
                                  QCoreApplication::translate("main", "Suggest"));
    btn_suggest->setObjectName(QStringLiteral("btn_suggest"));
    btn_suggest->setToolTip(
        QCoreApplication::translate("main", "Find the header band and the common word in the chosen sheets"));
    btn_suggest->setFixedHeight(25);
    QBoxLayout *around = nullptr;
    // The placeholder may sit in a nested layout, and a widget does not know which one holds it.
    // So the box layouts below the parent are searched for the one whose indexOf finds it; indexOf
    // gives -1 elsewhere.
    if (QWidget *parent = lineedit_common_word_widget->parentWidget())
        for (QBoxLayout *l : parent->findChildren<QBoxLayout *>())
            if (l->indexOf(lineedit_common_word_widget) >= 0)
                around = l;
    // Without a matching box layout the button goes to the end of the parent's own layout.
    if (around)
        around->insertWidget(around->indexOf(lineedit_common_word_widget) + 1, btn_suggest);
    else
        lineedit_common_word_widget->parentWidget()->layout()->addWidget(btn_suggest);
    connect(btn_suggest, &QPushButton::clicked, this, &MainWindow::on_suggest_clicked);
}

// Hands the chosen sheets to a worker and returns at once. The answer comes back through
// on_suggest_finish or on_suggest_fail, and both switch the window's contents on again.
void MainWindow::on_suggest_clicked()
{
    const QString file = selection_lists->combobox_file_selection->currentText();
    const QString sheet = selection_lists->combobox_sheet_selection->currentText();
    // The null check on dataset_all comes first, so nothing is started before a load. The sheet
    // shown is needed as well, as the worker is given it along with the selection.
    if (!state->dataset_all || state->filenames_selected.isEmpty() || state->sheetnames_selected.isEmpty() ||
        sheet.isEmpty())
    {
        statusbar->showMessage(
            QCoreApplication::translate("main", "Select a file and a sheet before asking for a suggestion."));
        return;
    }
    // Like a render: nobody changes the loaded sheets while the worker reads them.
    app_contents->setEnabled(false);
    statusbar->showMessage(QCoreApplication::translate("main", "Looking for the header band and the common word..."));
    auto *worker = new WorkerSuggest(state->dataset_all, state->filenames_selected, state->sheetnames_selected,
                                     state->sheets_exl_files, SheetPair{file, sheet});
    // Connected before the start, as a fast worker could otherwise finish before anyone listens.
    // After start the worker must not be touched: a QThreadPool deletes a runnable when it is done
    // unless auto-deletion is turned off.
    connect(worker->signals, &SignalsManager::suggest_finish_signal, this, &MainWindow::on_suggest_finish);
    connect(worker->signals, &SignalsManager::suggest_fail_signal, this, &MainWindow::on_suggest_fail);
    state->threadpool->start(worker);
}

namespace
{
// "Cover", "Cover and Notes", "Cover, Notes and Summary".
QString names_text(const QStringList &names)
{
    // Covers an empty list too: value(0) then gives an empty string where first() would not be
    // allowed.
    if (names.size() <= 1)
        return names.value(0);
    return fill_placeholders(QCoreApplication::translate("main", "{0} and {1}"),
                             {QStringList(names.mid(0, names.size() - 1)).join(QStringLiteral(", ")), names.last()});
}

// What a proposal leaves out and why, one sentence per reason: a sheet name left out in every
// file by its name, otherwise as file|sheet.
QStringList left_out_texts(const HeaderSuggestion &s)
{
    QStringList no_table;
    QStringList no_word;
    for (const SheetLeftOut &l : s.sheets_left_out)
    {
        // If Data is still selected for other files, the entry reads a.xlsx|Data, since only that
        // file's sheet is left out. If Notes is no longer selected at all, its bare name is
        // enough, and the contains check below lists it once even when three files have it.
        const QString name = s.sheetnames_selected.contains(l.sheet) ? l.file_key + QLatin1Char('|') + l.sheet : l.sheet;
        QStringList &list = l.reason == SheetLeftOut::Reason::NoTable ? no_table : no_word;
        if (!list.contains(name))
            list.append(name);
    }
    QStringList out;
    if (!no_table.isEmpty())
        out.append(fill_placeholders(QCoreApplication::translate("main", "{0} left out: no table."),
                                     {names_text(no_table)}));
    if (!no_word.isEmpty())
        out.append(fill_placeholders(QCoreApplication::translate("main", "{0} left out: no common word."),
                                     {names_text(no_word)}));
    return out;
}
} // namespace

// Has three outcomes: nothing found changes only the tooltip and the status bar; a band that does
// not fit the shown sheet changes the sheet selection but not the band; otherwise selection, band
// and common word are all set.
void MainWindow::on_suggest_finish(const HeaderSuggestion &suggestion)
{
    app_contents->setEnabled(true);
    HeaderBandPanel &panel = *header_panel;
    const QString button_tip =
        QCoreApplication::translate("main", "Find the header band and the common word in the chosen sheets");
    if (!suggestion.found)
    {
        // Nothing convincing: say which sheets were looked at, and change nothing.
        QStringList looked_at;
        for (const SheetLeftOut &l : suggestion.sheets_left_out)
            looked_at.append(l.file_key + QLatin1Char('|') + l.sheet);
        // Keeps the status bar readable: of 7 sheets the first 5 are named, followed by "...".
        if (looked_at.size() > 5)
            looked_at = looked_at.mid(0, 5) << QStringLiteral("...");
        const QString why = fill_placeholders(
            QCoreApplication::translate("main", "Sheets looked at: {0}. None holds a row of names above rows of data."),
            {looked_at.join(QStringLiteral(", "))});
        btn_suggest->setToolTip(button_tip + QLatin1Char('\n') + why);
        statusbar->showMessage(
            QCoreApplication::translate("main", "No convincing header band and common word were found.") +
            QLatin1Char(' ') + why);
        return;
    }
    // The sheet selection goes with the band: the sheets without a table are left out, and the
    // preview shows a sheet the band was found on.
    bool same_selection = QSet<QString>(suggestion.sheetnames_selected.begin(), suggestion.sheetnames_selected.end()) ==
                          QSet<QString>(state->sheetnames_selected.begin(), state->sheetnames_selected.end());
    // Equal sheet names are not enough, as the files left out per sheet may differ. Looping over
    // the proposed names suffices: if the two sets differ, the result is already false.
    for (const QString &name : suggestion.sheetnames_selected)
    {
        // value() returns copies, so sorting them for a comparison without regard to order leaves
        // the suggestion and the state alone. A sheet without an entry counts as one with no files
        // left out.
        QStringList a = suggestion.sheets_exl_files.value(name);
        QStringList b = state->sheets_exl_files.value(name);
        a.sort();
        b.sort();
        same_selection = same_selection && a == b;
    }
    const bool same_sheet = selection_lists->combobox_file_selection->currentText() == suggestion.anchor_file &&
                            selection_lists->combobox_sheet_selection->currentText() == suggestion.anchor_sheet;
    // Skipped when selection and preview already match, so that they are not rebuilt for nothing.
    // It has to come before the band is placed, because the boxes and the preview model used below
    // belong to the sheet shown.
    if (!same_selection || !same_sheet)
        selection_lists->apply_sheet_selection(suggestion.sheetnames_selected, suggestion.sheets_exl_files,
                                               suggestion.anchor_file, suggestion.anchor_sheet);
    const int anchor = suggestion.anchor_row;
    // The limits are distances from the common word's row, counted from 0. Anchor 4 with limits 1
    // and 2 gives rows 3 to 6, which the boxes show as 4 to 7.
    const int start = anchor - suggestion.key_upper_limit;
    const int end = anchor + suggestion.key_lower_limit;
    const QStringList left_out = left_out_texts(suggestion);
    QStringList details{fill_placeholders(
        QCoreApplication::translate("main", "It explains {0} of {1} sheets and {2} tables."),
        {QString::number(suggestion.best.explained_sheets), QString::number(suggestion.sheets),
         QString::number(suggestion.best.explained_tables)})};
    // An empty common word means there was no second candidate.
    if (!suggestion.runner_up.common_word.isEmpty())
        details.append(fill_placeholders(
            QCoreApplication::translate("main", "Runner-up: {0} ({1} sheets, {2} tables)."),
            {suggestion.runner_up.common_word, QString::number(suggestion.runner_up.explained_sheets),
             QString::number(suggestion.runner_up.explained_tables)}));
    details += left_out;
    btn_suggest->setToolTip(button_tip + QLatin1Char('\n') + details.join(QLatin1Char('\n')));
    // Nothing on the sheet shown: say so and change nothing more.
    if (anchor < 0 || start < 0 || end + 1 > panel.spinbox_header_end->maximum())
    {
        // Reached, for example, when anchor 0 with an upper limit of 1 puts start at -1. The
        // tooltip set above still describes the proposal.
        statusbar->showMessage(
            QCoreApplication::translate("main", "No convincing header band was found on the shown sheet."));
        return;
    }
    // Moves the band in the order that the boxes' ranges allow.
    if (start + 1 > panel.spinbox_header_end->value())
    {
        // The band moves down past its old end: from 1 to 2 to 4 to 5, the start box could not go
        // to 4 while the end is 2, so the end moves first.
        panel.spinbox_header_end->setValue(end + 1);
        panel.spinbox_header_start->setValue(start + 1);
    }
    else
    {
        // In the other direction, from 4 to 5 to 1 to 2, the start must move first, or the end
        // would fall below it.
        panel.spinbox_header_start->setValue(start + 1);
        panel.spinbox_header_end->setValue(end + 1);
    }
    panel.lineedit_common_word->setText(suggestion.best.common_word);
    // The proposal names its row; the preview confirms it as it draws the cell.
    panel.on_common_word_setup(anchor, suggestion.best.common_word);
    // The preview may hold fewer rows than the sheet, so the row is scrolled to only if the model
    // has it.
    if (anchor < panel.model->rowCount())
        panel.tableview_header->scrollTo(panel.model->index(anchor, 0), QAbstractItemView::PositionAtCenter);
    // Rows are given counting from 1, to match the boxes.
    QString message = fill_placeholders(
        QCoreApplication::translate("main",
                                    "Suggested the common word {0} on header rows {1} to {2}: it explains {3} of {4} "
                                    "sheets and {5} tables."),
        {suggestion.best.common_word, QString::number(start + 1), QString::number(end + 1),
         QString::number(suggestion.best.explained_sheets), QString::number(suggestion.sheets),
         QString::number(suggestion.best.explained_tables)});
    if (!left_out.isEmpty())
        message += QLatin1Char(' ') + left_out.join(QLatin1Char(' '));
    statusbar->showMessage(message);
}

// Switches the contents back on first, as on_suggest_clicked had disabled them. Selection, band
// and common word stay as they were.
void MainWindow::on_suggest_fail(const ErrorInfo &error)
{
    app_contents->setEnabled(true);
    statusbar->showMessage(QCoreApplication::translate("main", "The suggestion failed."));
    on_general_error(error);
}

} // namespace sheetfold
