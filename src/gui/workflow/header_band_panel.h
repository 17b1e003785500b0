#pragma once

#include "core/engine/table_detection.h"
#include "core/read/data_table.h"

#include <QObject>
#include <QString>

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPoint;
class QTableView;
class QVariant;
class QWidget;

class Ui_MainWindow;

namespace sheetfold
{

class HeaderModel;
class ReverseSpinBox;
class WorkflowState;

// The header band panel of the main window: the preview of one sheet, the band's first and
// last row, the common word with its feedback, and the sheets in which the last render found
// no common word.
//
// Like the selection lists, its controls sit in separate placeholders of the form: the panel
// creates them, places each into its placeholder and carries their behaviour. The band and the
// accepted common word go into the workflow state (head_start, head_end, com_word,
// com_word_anchor_row).
class HeaderBandPanel : public QObject
{
    Q_OBJECT
  public:
    // `form` is the window's form, already set up; `window` parents the menus and windows.
    HeaderBandPanel(WorkflowState *state, Ui_MainWindow &form, QWidget *window);

    ReverseSpinBox *spinbox_header_start;
    ReverseSpinBox *spinbox_header_end;
    QLineEdit *lineedit_common_word;
    QTableView *tableview_header;   // the header preview
    HeaderModel *model;             // the header preview's model
    QComboBox *combobox_miss;       // the sheets without common word
    QLabel *label_common_word_info; // (form) the common-word feedback
    QLabel *label_miss;             // (form) the caption of combobox_miss

    // Shows the rows of a sheet in the preview (an empty table shows nothing).
    void set_preview(const sheetfold::DataTable &rows);
    // The band back to rows 1 to 3 and no common word.
    void reset_header_band();
    // Fills the missing-sheets chooser with "file-sheet" entries, none current, and shows it.
    void show_missing_sheets(const SheetPairList &missing);
    // Empties and hides the missing-sheets chooser and its caption.
    void clear_missing_sheets();
    // Why a render may not start with the common word as it stands, in words for a warning
    // box; empty when the word gives no reason (or none was typed). Rows are named counting
    // from 1, as the preview shows them.
    QString common_word_refusal() const;

    void on_header_start_changed(int value);
    void on_header_end_changed(int value);
    void on_common_word_changed(const QString &text);
    void on_common_word_setup(int row, const QVariant &word);
    void on_common_word_error(const QString &message);
    // Shows the preview's context menu at the mouse pointer.
    void on_header_view_context_menu(const QPoint &pos);
    // The preview's context menu for a position of its viewport, or nullptr when it has no
    // entry there. The caller owns the menu.
    QMenu *header_view_context_menu(const QPoint &pos);
    void on_set_head_start_context(int row);
    void on_set_head_end_context(int row);
    void on_set_common_word_context(const QString &text);
    void on_add_common_word_context(const QString &text);
    void on_miss_combo_changed(int index);
    // Opens the raw sheet window on the given rows.
    void open_raw_sheet(const QString &title, const DataTable &rows);

  private:
    WorkflowState *state;
    QWidget *window;
};

} // namespace sheetfold
