/*
 * Keeps the header band and the common word in step between the controls, the workflow state and
 * the preview model. A change in a spin box or in the word field is written to the state and the
 * model, and then the model is refreshed, which searches the preview for the word again. The model
 * answers by signals during that refresh, and the slots here store the accepted word or show the
 * message. Context menu entries only set the controls, so they take the same path as typing. Spin
 * boxes and messages count rows from 1, while the state and the model count from 0.
 */
#include "gui/workflow/header_band_panel.h"

#include "core/signals_manager.h"
#include "gui/mapping/mapping_dialogs.h"
#include "gui/widgets/custom_widgets.h"
#include "gui/widgets/gui_utility.h"
#include "gui/workflow/header_model.h"
#include "gui/workflow/workflow_state.h"
#include "ui_mainwindow.h"

#include "core/engine_workers.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QBoxLayout>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QSignalBlocker>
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
    if (row < 0 || row >= model->rowCount() || model->columnCount() == 0)
        return;
    // The column at the left edge, so that only the vertical position changes.
    view->scrollTo(model->index(row, std::max(0, view->columnAt(0))), QAbstractItemView::EnsureVisible);
}
} // namespace

HeaderBandPanel::HeaderBandPanel(WorkflowState *state, Ui_MainWindow &form, QWidget *window)
    : QObject(window), label_common_word_info(form.label_common_word_info), label_miss(form.label_miss), state(state),
      window(window)
{
    spinbox_header_start = new ReverseSpinBox;
    place_control(form.spinbox_header_start_widget_layout, spinbox_header_start, "spinbox_header_start");
    spinbox_header_end = new ReverseSpinBox;
    place_control(form.spinbox_header_end_widget_layout, spinbox_header_end, "spinbox_header_end");
    lineedit_common_word = new QLineEdit;
    place_control(form.lineedit_common_word_widget_layout, lineedit_common_word, "lineedit_common_word");
    tableview_header = new QTableView;
    place_control(form.tableview_header_widget_layout, tableview_header, "tableview_header");
    combobox_miss = new QComboBox;
    place_control(form.combobox_miss_widget_layout, combobox_miss, "combobox_miss");
    // The chooser and its caption stay hidden until show_missing_sheets has something to list.
    label_miss->hide();
    combobox_miss->hide();

    model = new HeaderModel(this);
    tableview_header->setModel(model);
    tableview_header->setContextMenuPolicy(Qt::CustomContextMenu);

    // The start box runs from 1 to the end box's value, the end box from the start box's
    // value to 99 (the spin box's own maximum, never changed).
    spinbox_header_start->setRange(1, 3);
    spinbox_header_start->setValue(1);
    spinbox_header_end->setRange(1, spinbox_header_end->maximum());
    spinbox_header_end->setValue(3);

    lineedit_common_word->setPlaceholderText(QCoreApplication::translate("main", "Common Word..."));
    lineedit_common_word->setClearButtonEnabled(true);

    // Connected after the starting values are set, so none of these slots runs during
    // construction.
    connect(model->signals, &SignalsManager::send_common_word_signal, this, &HeaderBandPanel::on_common_word_setup);
    connect(model->signals, &SignalsManager::send_common_word_error, this, &HeaderBandPanel::on_common_word_error);
    connect(spinbox_header_start, &QSpinBox::valueChanged, this, &HeaderBandPanel::on_header_start_changed);
    connect(spinbox_header_end, &QSpinBox::valueChanged, this, &HeaderBandPanel::on_header_end_changed);
    connect(lineedit_common_word, &QLineEdit::textChanged, this, &HeaderBandPanel::on_common_word_changed);
    connect(tableview_header, &QWidget::customContextMenuRequested, this,
            &HeaderBandPanel::on_header_view_context_menu);
    connect(combobox_miss, &QComboBox::currentIndexChanged, this, &HeaderBandPanel::on_miss_combo_changed);
}

// Replacing the rows also repeats the word check, so a word already typed can be accepted or
// reported at once for the new sheet.
void HeaderBandPanel::set_preview(const DataTable &rows)
{
    model->set_table(rows);
}

void HeaderBandPanel::reset_header_band()
{
    // The start goes first because it lowers the end box's minimum. With a band of 5 to 8, setting
    // the end to 3 first would be held at 5.
    spinbox_header_start->setValue(1);
    spinbox_header_end->setValue(3);
    // Cleared after the spin boxes, as their refreshes may accept the old word again. It is done
    // explicitly because clearing a field that is already empty emits no textChanged.
    state->clear_common_word();
    lineedit_common_word->clear();
    label_common_word_info->clear();
}

void HeaderBandPanel::show_missing_sheets(const SheetPairList &missing)
{
    combobox_miss->show();
    label_miss->show();
    // The first item added to an empty combo box becomes current, which would open a raw sheet
    // window through on_miss_combo_changed.
    const QSignalBlocker blocker(combobox_miss);
    combobox_miss->clear();
    // The entries must keep the order of the state's sheets_missing_keyword, since
    // on_miss_combo_changed uses the chosen position as an index into that list.
    for (const SheetPair &pair : missing)
        combobox_miss->addItem(pair.first + QLatin1Char('-') + pair.second);
    // With no current entry, picking the first one also counts as a change and opens its sheet.
    combobox_miss->setCurrentIndex(-1);
}

void HeaderBandPanel::clear_missing_sheets()
{
    // Clearing reports index -1, which on_miss_combo_changed ignores.
    combobox_miss->clear();
    combobox_miss->hide();
    label_miss->hide();
}

namespace
{
// Takes rows counted from 0 and words them from 1: row 4 with a band of 0 to 2 reads as row 5,
// outside rows 1 to 3.
QString outside_band_text(int row, int head_start, int head_end)
{
    return fill_placeholders(
        QCoreApplication::translate("main", "The common word is on row {0}, outside the header band (rows {1} to {2})."),
        {QString::number(row + 1), QString::number(head_start + 1), QString::number(head_end + 1)});
}
} // namespace

// Looks at the preview anew instead of relying on the accepted word, because moving the band does
// not clear com_word. A word accepted on row 2 stays accepted when the band grows to take in a
// second match on row 4, so the check for several rows comes before the one for an accepted word.
QString HeaderBandPanel::common_word_refusal() const
{
    const auto in_band = [this](int row) { return row >= state->head_start && row <= state->head_end; };
    const QList<int> rows = model->key_rows();
    QStringList band_rows;
    for (int row : rows)
        if (in_band(row))
            band_rows << QString::number(row + 1);
    if (band_rows.size() > 1)
        return fill_placeholders(
            QCoreApplication::translate(
                "main", "The common word \"{0}\" stands on more than one row of the header band (rows {1})."),
            {model->common_word, band_rows.join(QStringLiteral(", "))});

    // An accepted word whose row the band no longer holds (the band moved after it was set).
    if (!state->com_word.isEmpty())
        return in_band(state->com_word_anchor_row)
                   ? QString()
                   : outside_band_text(state->com_word_anchor_row, state->head_start, state->head_end);

    // A word typed but never accepted.
    if (HeaderModel::key_texts(model->common_word).isEmpty())
        return {};
    // The two remaining cases differ in the advice they give: the word is nowhere in the preview,
    // or it is there but not inside the band.
    if (rows.isEmpty())
        return fill_placeholders(
            QCoreApplication::translate("main", "The common word \"{0}\" was not found in the preview."),
            {model->common_word});
    if (band_rows.isEmpty())
        return outside_band_text(rows.first(), state->head_start, state->head_end);
    return {};
}

void HeaderBandPanel::on_header_start_changed(int value)
{
    // Keeps start <= end by narrowing the other box: a start of 3 leaves 3 as the lowest end.
    spinbox_header_end->setMinimum(value);
    state->head_start = value - 1;
    // The model holds its own copy of the band and must have it before refresh(), which decides by
    // it which matches count.
    model->_head_start = state->head_start;
    model->refresh();
    // A start of 3 shows row index 1; a start of 1 gives -1, which show_row ignores.
    show_row(tableview_header, model, state->head_start - 1); // the row above the band
}

void HeaderBandPanel::on_header_end_changed(int value)
{
    // The counterpart of the end box's minimum: an end of 5 lets the start run from 1 to 5.
    spinbox_header_start->setMaximum(std::max(value, 1));
    state->head_end = value - 1;
    model->_head_end = state->head_end;
    model->refresh();
    show_row(tableview_header, model, state->head_end - 1);
}

void HeaderBandPanel::on_common_word_changed(const QString &text)
{
    // Must come before refresh(), which may accept the new text and fill com_word and the label
    // again before it returns. Clearing them afterwards would lose that result.
    state->com_word.clear();
    label_common_word_info->clear();
    model->common_word = text;
    model->refresh(); // accepts the word again when it stands in the band
}

void HeaderBandPanel::on_common_word_setup(int row, const QVariant &word)
{
    // This is the whole typed text, including any "|" between alternatives, and not just the part
    // that matched.
    state->com_word = word.toString();
    state->com_word_anchor_row = row;
    label_common_word_info->setText(QCoreApplication::translate("main", "Common Word is Set"));
}

void HeaderBandPanel::on_common_word_error(const QString &message)
{
    // Only the label changes here; a word accepted earlier stays in com_word, which is why
    // common_word_refusal tests the band again.
    if (label_common_word_info->text() != message)
        label_common_word_info->setText(message);
}

QMenu *HeaderBandPanel::header_view_context_menu(const QPoint &pos)
{
    const QModelIndex index = tableview_header->indexAt(pos);
    if (!index.isValid())
        return nullptr;
    const int row = index.row();
    const CellValue &value = model->_data.at(row, index.column());
    // The cell as it is shown: a "|" inside a cell reads as "~", which the render turns back,
    // so the word set from a cell always matches that cell.
    const QString text = HeaderModel::shown_text(value);
    const bool word_cell = value.kind() == CellValue::Kind::Text && row >= state->head_start && row <= state->head_end;

    auto menu = std::make_unique<QMenu>(window);
    // Start is offered down to the band's last row and End from its first row on, matching the
    // limits of the spin boxes. With rows 3 to 5 as the band, row 1 offers only Start, row 4 both
    // and row 8 only End.
    if (row <= state->head_end)
    {
        QAction *start = menu->addAction(svg_icon("icon_top_alignment.svg"),
                                         QCoreApplication::translate("main", "Set Header Start"));
        // Row and text are captured by value, as the index and the cell reference end with this
        // call.
        connect(start, &QAction::triggered, this, [this, row] { on_set_head_start_context(row); });
    }
    if (row >= state->head_start)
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

void HeaderBandPanel::on_header_view_context_menu(const QPoint &pos)
{
    // The menu has the window as parent and would otherwise live as long as the window, one more
    // for each right click.
    std::unique_ptr<QMenu> menu(header_view_context_menu(pos));
    if (menu)
        menu->exec(QCursor::pos());
}

void HeaderBandPanel::on_set_head_start_context(int row)
{
    // Setting the value runs on_header_start_changed, which updates the state and the preview.
    spinbox_header_start->setValue(row + 1);
    spinbox_header_start->setFocus();
}

void HeaderBandPanel::on_set_head_end_context(int row)
{
    spinbox_header_end->setValue(row + 1);
    spinbox_header_end->setFocus();
}

void HeaderBandPanel::on_set_common_word_context(const QString &text)
{
    // The change of text starts the word check through on_common_word_changed.
    lineedit_common_word->setText(text);
    lineedit_common_word->setFocus();
}

void HeaderBandPanel::on_add_common_word_context(const QString &text)
{
    // Adding "C" to "A|B" gives "A|B|C", while adding "B" changes nothing. The text comes from
    // shown_text, so it holds no "|" of its own that would split it into two alternatives.
    QStringList parts = HeaderModel::key_texts(lineedit_common_word->text());
    if (parts.contains(text))
        return;
    parts.append(text);
    lineedit_common_word->setText(parts.join(QLatin1Char('|')));
    lineedit_common_word->setFocus();
}

void HeaderBandPanel::on_miss_combo_changed(int index)
{
    if (index < 0 || index >= state->sheets_missing_keyword.size())
        return;
    const SheetPair &pair = state->sheets_missing_keyword.at(index);
    // File and sheet are looked up again by name, and a pair that is no longer found opens
    // nothing.
    const SheetMap *sheets = state->dataset_all->find(pair.first);
    const DataTable *sheet = sheets ? sheets->find(pair.second) : nullptr;
    if (sheet == nullptr)
        return;
    // At most the first 200 rows are copied for the window.
    open_raw_sheet(pair.first + QLatin1Char('-') + pair.second, preview_rows(*sheet, 200));
}

void HeaderBandPanel::open_raw_sheet(const QString &title, const DataTable &rows)
{
    show_raw_sheet_window(window, rows, title); // application-modal; deletes itself when closed
}

} // namespace sheetfold
