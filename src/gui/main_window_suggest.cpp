// The "Suggest" button of the header band: the band and the common word proposed for the shown
// sheet from the chosen sheets, found on the pool like a render.
#include "core/engine_workers.h"
#include "gui/custom_widgets.h"
#include "gui/gui_utility.h"
#include "gui/header_band_panel.h"
#include "gui/header_model.h"
#include "gui/main_window.h"
#include "gui/selection_lists.h"
#include "gui/workflow_state.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QThreadPool>

namespace sheetfold
{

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
    if (QWidget *parent = lineedit_common_word_widget->parentWidget())
        for (QBoxLayout *l : parent->findChildren<QBoxLayout *>())
            if (l->indexOf(lineedit_common_word_widget) >= 0)
                around = l;
    if (around)
        around->insertWidget(around->indexOf(lineedit_common_word_widget) + 1, btn_suggest);
    else
        lineedit_common_word_widget->parentWidget()->layout()->addWidget(btn_suggest);
    connect(btn_suggest, &QPushButton::clicked, this, &MainWindow::on_suggest_clicked);
}

void MainWindow::on_suggest_clicked()
{
    const QString file = selection_lists->combobox_file_selection->currentText();
    const QString sheet = selection_lists->combobox_sheet_selection->currentText();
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
    connect(worker->signals, &SignalsManager::suggest_finish_signal, this, &MainWindow::on_suggest_finish);
    connect(worker->signals, &SignalsManager::suggest_fail_signal, this, &MainWindow::on_suggest_fail);
    state->threadpool->start(worker);
}

void MainWindow::on_suggest_finish(const HeaderSuggestion &suggestion)
{
    app_contents->setEnabled(true);
    HeaderBandPanel &panel = *header_panel;
    const int anchor = suggestion.anchor_row;
    const int start = anchor - suggestion.key_upper_limit;
    const int end = anchor + suggestion.key_lower_limit;
    // Nothing convincing, or nothing on the sheet shown: say so and change nothing.
    if (!suggestion.found || anchor < 0 || start < 0 || end + 1 > panel.spinbox_header_end->maximum())
    {
        statusbar->showMessage(
            suggestion.found
                ? QCoreApplication::translate("main", "No convincing header band was found on the shown sheet.")
                : QCoreApplication::translate("main", "No convincing header band and common word were found."));
        return;
    }
    // Moves the band in the order that the boxes' ranges allow.
    if (start + 1 > panel.spinbox_header_end->value())
    {
        panel.spinbox_header_end->setValue(end + 1);
        panel.spinbox_header_start->setValue(start + 1);
    }
    else
    {
        panel.spinbox_header_start->setValue(start + 1);
        panel.spinbox_header_end->setValue(end + 1);
    }
    panel.lineedit_common_word->setText(suggestion.best.common_word);
    // The proposal names its row; the preview confirms it as it draws the cell.
    panel.on_common_word_setup(anchor, suggestion.best.common_word);
    if (anchor < panel.model->rowCount())
        panel.tableview_header->scrollTo(panel.model->index(anchor, 0), QAbstractItemView::PositionAtCenter);
    statusbar->showMessage(fill_placeholders(
        QCoreApplication::translate("main",
                                    "Suggested the common word {0} on header rows {1} to {2}: it explains {3} of {4} "
                                    "sheets and {5} tables."),
        {suggestion.best.common_word, QString::number(start + 1), QString::number(end + 1),
         QString::number(suggestion.best.explained_sheets), QString::number(suggestion.sheets),
         QString::number(suggestion.best.explained_tables)}));
}

void MainWindow::on_suggest_fail(const ErrorInfo &error)
{
    app_contents->setEnabled(true);
    statusbar->showMessage(QCoreApplication::translate("main", "The suggestion failed."));
    on_general_error(error);
}

} // namespace sheetfold
