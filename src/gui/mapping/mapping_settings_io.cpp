// The main window's side of the column settings file and of the mapping tool's state.
#include "core/engine/column_catalogue.h"
#include "core/engine/column_settings.h"
#include "gui/mapping/mapping_tool.h"
#include "gui/widgets/dialogs_seam.h"
#include "gui/workflow/main_window.h"
#include "gui/workflow/selection_lists.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStatusBar>

namespace sheetfold
{

namespace
{
const QString JSON_FILTER = QStringLiteral("JSON Files(*.json)");

// The folder that holds the root folder of the loaded files (empty before any load).
QString folder_above(const QString &root_file_folder)
{
    if (root_file_folder.isEmpty())
        return {};
    return QFileInfo(QDir::cleanPath(root_file_folder)).path();
}
} // namespace

void MainWindow::on_export_settings()
{
    const QString name = default_settings_file_name(QDateTime::currentDateTime());
    const QString folder = folder_above(state->root_file_folder);
    const QString path =
        get_save_file_name(this, QCoreApplication::translate("main", "Select destination folder and set the file name"),
                           folder.isEmpty() ? name : QDir(folder).filePath(name), JSON_FILTER);
    if (path.isEmpty())
    {
        statusbar->showMessage(QStringLiteral("Export columns settings aborted!"));
        return;
    }
    try
    {
        write_column_settings(path, state->df_mask, state->df_mask_toggle);
    }
    catch (...)
    {
        on_general_error(current_error(QStringLiteral("MainWindow.on_export_settings")));
        statusbar->showMessage(QStringLiteral("Export columns settings failed!"));
        return;
    }
    statusbar->showMessage(QStringLiteral("Export columns settings done!"));
}

void MainWindow::on_import_settings()
{
    const QString path = get_open_file_name(this, QCoreApplication::translate("main", "Select the settings JSON file."),
                                            folder_above(state->root_file_folder), JSON_FILTER);
    if (path.isEmpty())
    {
        statusbar->showMessage(QStringLiteral("Import columns settings aborted!"));
        return;
    }
    ColumnSettings settings;
    try
    {
        settings = read_column_settings(path);
    }
    catch (...)
    {
        on_general_error(current_error(QStringLiteral("MainWindow.on_import_settings")));
        statusbar->showMessage(QStringLiteral("Import columns settings failed!"));
        return;
    }

    // Names go only onto tables of the same address, and only when the file has as many
    // positions; the table choices go onto the tables the file lists.
    state->df_mask = update_df_mask(state->df_mask, settings.names);
    state->df_mask_toggle = update_df_mask_toggle(state->df_mask_toggle, settings.toggle);
    state->update_mask_temp();
    state->update_catalogue();
    selection_lists->populate_listwidgets();
    show_summary(state->cnt_summary);
    // Changes held only in the mapping tool are dropped.
    hand_mapping_to_tool();
    statusbar->showMessage(QStringLiteral("Import columns settings done!"));
}

void MainWindow::hand_mapping_to_tool()
{
    if (!mapping_tool)
        return;
    mapping_tool->set_data(state->dataset_all, state->df_origin, state->df_mask, state->df_mask_toggle, state->com_word,
                           state->com_word_anchor_row - state->head_start, state->head_end - state->com_word_anchor_row,
                           state->total_level);
    refresh_column_overview(); // the names it shows may have changed
}

} // namespace sheetfold
