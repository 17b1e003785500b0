// The main window's side of the CSV preview: opening the dialog and taking its re-read tables.
#include "gui/workflow/main_window.h"
#include "gui/workflow/selection_lists.h"

#include "client/config.h"
#include "core/read/loader.h"
#include "gui/csv/csv_preview.h"
#include "gui/widgets/dialogs_seam.h"
#include "gui/widgets/gui_utility.h"

#include <QCoreApplication>
#include <QIcon>
#include <QListWidget>
#include <QStatusBar>
#include <QTimer>

namespace sheetfold
{

namespace
{
// How long a re-read result waits while a run has the content area (and dataset_all).
constexpr int APPLY_RETRY_MS = 200;
} // namespace

void MainWindow::setup_csv_preview()
{
    csv_preview = new CSVPreview(this);
    connect(csv_preview, &CSVPreview::preview_done, this, &MainWindow::on_csv_preview_done);
    connect(csv_preview, &CSVPreview::reload_failed, this, &MainWindow::on_csv_reload_failed);
}

void MainWindow::on_show_csv_preview()
{
    if (CONF().CLIENT_SYSTEM != QStringLiteral("MacOS"))
        csv_preview->setWindowIcon(QIcon(set_svg_icon(QStringLiteral("icon.svg"))));
    state->csv_preview_generation = state->load_generation;
    csv_preview->set_data(state->csv_encode_map);
    csv_preview->show();
}

void MainWindow::on_csv_reload_failed(const QString &file, const ErrorInfo &error)
{
    on_general_error(error);
    state->csv_reload_failures.append(file);
}

void MainWindow::on_csv_preview_done(const CsvEncodeMap &file_set, const QStringList &reload_list,
                                     const OrderedMap<DataTable> &tables)
{
    // A result for files that are no longer loaded (a new import or a reset came in between)
    // is dropped.
    bool current = state->csv_preview_generation == state->load_generation;
    for (const QString &file : reload_list)
        current = current && state->dataset_all->contains(file);
    if (!current)
    {
        state->csv_reload_failures.clear();
        return;
    }
    // A render or combine run reads dataset_all while the content area is disabled: the new
    // tables wait for its end instead of changing the data under it.
    if (!app_contents->isEnabled())
    {
        QTimer::singleShot(APPLY_RETRY_MS, this, [this, file_set, reload_list, tables] {
            on_csv_preview_done(file_set, reload_list, tables);
        });
        return;
    }

    state->csv_encode_map = file_set;
    for (const QString &file : reload_list)
    {
        SheetMap &sheets = (*state->dataset_all)[file];
        sheets.clear();
        sheets.insert(csv_sheet_name(file), tables.value(file));
    }
    statusbar->showMessage(QCoreApplication::translate("main", "Reloaded ") + reload_list.join(QStringLiteral(", ")));
    selection_lists->listwidget_sheet->clearSelection();

    const QStringList failed = std::exchange(state->csv_reload_failures, {});
    if (!failed.isEmpty())
        warning_box(this, QCoreApplication::translate("main", "Error"),
                    fill_placeholders(QCoreApplication::translate(
                                          "main", "{0} could not be read again and is now empty. The activity log "
                                                  "has the details."),
                                      {failed.join(QStringLiteral(", "))}));
}

} // namespace sheetfold
