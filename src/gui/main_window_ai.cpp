// The main window's side of the AI mapping assistant.
#include "gui/main_window.h"

#include "core/engine/ai_mapping.h"
#include "gui/chatgpt_mapping.h"
#include "core/engine/column_catalogue.h"
#include "client/config.h"
#include "gui/dialogs_seam.h"

#include <QCoreApplication>

namespace sheetfold
{

void MainWindow::open_chatgpt_dialog()
{
    if (mapping_tool_uncommitted)
    {
        warning_box(this, QCoreApplication::translate("main", "Warning!"),
                    QCoreApplication::translate("main", "Please commit the changes in mapping tool."));
        return;
    }
    // Every table, included or not. The dialog deletes itself when closed.
    auto *dialog = new ChatgptMapping(CONF(), user, generate_prompt(df_mask), true, this);
    connect(dialog, &ChatgptMapping::chatgpt_finished_main, this, &MainWindow::on_chatgpt_main_finished);
}

void MainWindow::on_chatgpt_main_finished(const DataTable &suggestions)
{
    apply_suggestions(df_mask, suggestions);
    df_mask_temp = make_df_mask_temp(df_mask, df_mask_toggle);
    if (df_mask_temp.rows() > 0)
    {
        set_header_lists(df_mask_temp, list_widget_level);
        populate_listwidgets();
        update_summary();
    }
    // The uncommitted mark and the mapping button stay as they are.
    hand_mapping_to_tool();
}

} // namespace sheetfold
