// The "Column Overview" button beside the column lists: which table holds which column name at
// the level the lists show, for the last render; "Map together" goes on in the mapping tool.
#include "gui/mapping/mapping_tool.h"
#include "gui/widgets/gui_utility.h"
#include "gui/workflow/column_overview.h"
#include "gui/workflow/main_window.h"
#include "gui/workflow/workflow_state.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QCoreApplication>
#include <QPushButton>
#include <QStatusBar>

namespace sheetfold
{

void MainWindow::create_overview_button()
{
    // Under the mapping buttons, in the column that holds their placeholders.
    btn_column_overview = new QPushButton(QIcon(set_svg_icon(QStringLiteral("icon_column_overview.svg"))),
                                          QCoreApplication::translate("main", "Column Overview"));
    btn_column_overview->setObjectName(QStringLiteral("btn_column_overview"));
    btn_column_overview->setToolTip(QCoreApplication::translate(
        "main", "Which table holds which column name, and which names probably mean the same"));
    btn_column_overview->setFixedHeight(25);
    btn_column_overview->setEnabled(false);
    show_hint_while_disabled(btn_column_overview, QCoreApplication::translate("main", "Available after Render Columns."));
    QWidget *below = btn_chatgpt_widget;
    QBoxLayout *around = nullptr;
    if (QWidget *parent = below->parentWidget())
        for (QBoxLayout *l : parent->findChildren<QBoxLayout *>())
            if (l->indexOf(below) >= 0)
                around = l;
    if (around)
        around->insertWidget(around->indexOf(below) + 1, btn_column_overview);
    else
        below->parentWidget()->layout()->addWidget(btn_column_overview);
    connect(btn_column_overview, &QPushButton::clicked, this, &MainWindow::on_open_column_overview);
}

void MainWindow::on_open_column_overview()
{
    if (!state->render_switch || state->df_mask_temp.rows() == 0)
    {
        statusbar->showMessage(
            QCoreApplication::translate("main", "Render the columns first to see which table holds which column."));
        return;
    }
    // A window already open shows an earlier state: the new one takes its place and its view.
    QRect place;
    bool by_table = false;
    bool only_missing = false;
    if (column_overview)
    {
        place = column_overview->geometry();
        by_table = column_overview->checkbox_by_table->isChecked();
        only_missing = column_overview->checkbox_only_missing->isChecked();
        close_column_overview();
    }
    column_overview = new ColumnOverview(state->df_mask_temp, state->list_widget_level, state->dataset_all,
                                         state->com_word, state->key_upper_limit(), state->key_lower_limit(), this);
    column_overview->setAttribute(Qt::WA_DeleteOnClose);
    column_overview->checkbox_by_table->setChecked(by_table);
    column_overview->checkbox_only_missing->setChecked(only_missing);
    if (place.isValid())
        column_overview->setGeometry(place);
    connect(
        column_overview, &ColumnOverview::map_together_requested, this, [this](const QStringList &names, int level) {
            if (mapping_tool->map_together(names, level))
            {
                on_open_mapping_tool();
                return;
            }
            // The overview was made from an earlier mapping: show the current one.
            refresh_column_overview();
            statusbar->showMessage(QCoreApplication::translate(
                "main", "These names are no longer in the mapping tool; the Column Overview shows the current ones."));
        });
    column_overview->show();
    column_overview->raise();
    column_overview->activateWindow();
}

void MainWindow::close_column_overview()
{
    if (column_overview)
    {
        column_overview->close();
        column_overview->deleteLater(); // also when it was never shown
    }
    column_overview = nullptr;
}

void MainWindow::refresh_column_overview()
{
    if (column_overview && column_overview->isVisible())
        on_open_column_overview();
}

} // namespace sheetfold
