// The main window's side of the AI mapping assistant.
#include "gui/workflow/main_window.h"
#include "gui/workflow/selection_lists.h"

#include "client/config.h"
#include "core/engine/ai_mapping.h"
#include "core/engine/column_catalogue.h"
#include "gui/mapping/chatgpt_mapping.h"
#include "gui/widgets/dialogs_seam.h"

#include <QCoreApplication>

namespace sheetfold
{

void MainWindow::open_chatgpt_dialog()
{
    if (state->mapping_tool_uncommitted)
    {
        warning_box(this, QCoreApplication::translate("main", "Warning!"),
                    QCoreApplication::translate("main", "Please commit the changes in mapping tool."));
        return;
    }
    // Every table, included or not. The dialog deletes itself when closed.
    auto *dialog = new ChatgptMapping(CONF(), user, generate_prompt(state->df_mask), true, this);
    connect(dialog, &ChatgptMapping::chatgpt_finished_main, this, &MainWindow::on_chatgpt_main_finished);
}

void MainWindow::on_chatgpt_main_finished(const DataTable &suggestions)
{
    apply_suggestions(state->df_mask, suggestions);
    if (state->update_mask_temp())
    {
        state->update_catalogue();
        selection_lists->populate_listwidgets();
        show_summary(state->cnt_summary);
    }
    // The uncommitted mark and the mapping button stay as they are.
    hand_mapping_to_tool();
}

} // namespace sheetfold
