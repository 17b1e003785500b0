#pragma once

#include "core/read/data_table.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QComboBox;
class QLineEdit;
class QListWidget;
class QMenu;
class QPoint;
class QWidget;

class Ui_MainWindow;

namespace sheetfold
{

class DeselectFileWindow;
class WorkflowState;

// The selection lists of the main window: the file, sheet, shared-column and other-column
// lists with their search boxes and context menus, the per-sheet file-exclusion popup, and the
// preview chooser (the file and sheet combo boxes beside the header preview).
//
// The controls sit in separate placeholders of the window's form, so this panel is not one
// widget: it creates its controls, places each into its placeholder (the control becomes the
// placeholder's child, as the form expects) and carries their behaviour. The choices go into
// the workflow state; what belongs to other parts of the window goes out as signals.
class SelectionLists : public QObject
{
    Q_OBJECT
  public:
    // `form` is the window's form, already set up; `window` parents the menus and popups.
    SelectionLists(WorkflowState *state, Ui_MainWindow &form, QWidget *window);

    QLineEdit *lineedit_file;
    QListWidget *listwidget_file;
    QLineEdit *lineedit_sheet;
    QListWidget *listwidget_sheet;
    QLineEdit *lineedit_shared_columns;
    QListWidget *listwidget_shared_columns;
    QLineEdit *lineedit_other_columns;
    QListWidget *listwidget_other_columns;
    QComboBox *combobox_file_selection;                // the file shown in the header preview
    QComboBox *combobox_sheet_selection;               // the sheet shown in the header preview
    QPointer<DeselectFileWindow> deselect_file_window; // the open exclusion popup, if any
    bool file_list_follows_end = false;

    // While files are being loaded the file list keeps its end in view as it grows (it is laid
    // out a batch at a time, after the files are added), until the user scrolls or searches it.
    void follow_file_list_end();
    // Ticks exactly these sheet names, leaves out the files listed per sheet name and shows that
    // sheet of that file in the preview (a proposed header band's sheet selection).
    void apply_sheet_selection(const QStringList &names, const QHash<QString, QStringList> &excluded, const QString &file,
                               const QString &sheet);

    void on_file_selection_changed();
    void on_sheet_selection_changed();
    void on_shared_selection_changed();
    void on_other_selection_changed();
    void on_file_filter_changed(const QString &text);
    void on_sheet_filter_changed(const QString &text);
    void on_shared_filter_changed(const QString &text);
    void on_other_filter_changed(const QString &text);
    // Refills the column lists from shared_head and other_head (each when its switch is on).
    void populate_listwidgets(bool shared = true, bool other = true);
    // Empties both column lists (the maps stay).
    void clear_column_lists();
    // "select" or "deselect" every visible item of the list; other commands do nothing.
    void toggle_listwidgets(QListWidget *list, const QString &command);
    // Shows the context menu of the list that asked (the sender).
    void on_listwidget_context_menu(const QPoint &pos);
    // The context menu of a list at a position of its viewport, or nullptr over empty space.
    // The caller owns the menu.
    QMenu *listwidget_context_menu(QListWidget *list, const QPoint &pos);
    // A "Level-k" entry of the context menu (the sender) was chosen.
    void on_show_different_level();
    void on_deselect_files(const QString &sheet_name);
    void on_sheet_exclude_files_changed(const QString &sheet_name, const QStringList &excluded,
                                        const QStringList &included);
    void on_file_combo_changed(int index);
    void on_sheet_combo_changed(int index);

  Q_SIGNALS:
    // The sheet selection changed: the window resets its render area first.
    void render_area_reset_requested();
    // No sheet is chosen any more: the header band starts again.
    void header_band_reset_requested();
    // The rows the header preview shows (an empty table when none).
    void preview_changed(const sheetfold::DataTable &rows);
    // Context-menu entries served by the window.
    void mapping_tool_requested();
    void export_settings_requested();
    void import_settings_requested();
    void csv_preview_requested();

  private:
    // The sheet the preview prefers: the one last ticked in the sheet list.
    QString preview_sheet;
    WorkflowState *state;
    QWidget *window;
};

} // namespace sheetfold
