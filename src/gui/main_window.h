#pragma once

#include "ui_mainwindow.h"

#include "core/error_info.h"
#include "core/json/json_value.h"
#include "core/signals_manager.h"
// workflow
#include "core/engine/column_catalogue.h"
#include "core/read/data_table.h"
#include "core/read/ordered_map.h"
#include "core/engine/table_detection.h"

#include <QDateTime>
#include <QStringList>

#include <cstdint>
#include <memory>
// end workflow

#include <QMainWindow>
#include <QPointer> // selection lists and header band
#include <QString>
#include <QVariantMap>

class QAction;
class QComboBox;
class QLineEdit;
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;
class QPoint; // selection lists and header band
class QTableView;
class QThreadPool;

namespace sheetfold
{

class LogPage;
class ReverseSpinBox;
// mapping
class MappingTool;
// end mapping
class HeaderModel;        // selection lists and header band
class DeselectFileWindow; // selection lists and header band
class CSVPreview;         // csv preview
struct LoadInput;

// workflow
// How one loaded CSV file was read, and how its preview reads it.
struct CsvFileSettings
{
    QString encoding;  // the codec that read the file; empty when it failed to load
    QString delimiter; // the delimiter's display name ("Comma" when loaded)
    bool file_good = false;
    QString full_path;        // root folder joined with the file key
    QString detect_type_size; // preview rows, "200" or "1000"
    bool operator==(const CsvFileSettings &) const = default; // csv preview: signals carry the map
};
using CsvEncodeMap = OrderedMap<CsvFileSettings>; // file key -> settings, in load order
// end workflow

// The working window: the form's four bands (files, header, columns, output) with the
// controls that code places into the form's placeholders, the menus, and the status bar.
class MainWindow : public QMainWindow, public Ui_MainWindow
{
    Q_OBJECT
  public:
    MainWindow(const QVariantMap &latest_version, const QVariantMap &user, const QString &display_language,
               QWidget *parent = nullptr);
    ~MainWindow() override;

    // Shared by every main window of the process (a new login gets the same object).
    static SignalsManager *signals;

    // Stores one member of settings.json; false (and the error logged) when it cannot.
    bool on_save_app_settings(const QString &key, const JsonValue &value);
    // Appends the error to the activity log; failures to write it are dropped.
    void on_general_error(const sheetfold::ErrorInfo &error);
    // Help > Activity Log.
    void on_open_activity_log();
    // The Language menu: saves the chosen language for the next start.
    void translate_language();
    // Options > Log Out: tells the login window to come back, then closes this window.
    void logout();
    // Opens the service's web page APP_DOMAIN + "/" + endpoint with the system's URL handler.
    void on_open_ms(const QString &endpoint);

    QVariantMap latest_version;
    QVariantMap user;
    QString display_language; // the language in effect since start; never changes
    QThreadPool *threadpool;

    // Controls placed into the form's placeholders.
    QPushButton *btn_open_file;
    QMenu *menu_import;
    QAction *action_open_file_folder;
    QAction *action_open_files;
    QProgressBar *progbar_file;
    QLineEdit *lineedit_file;
    QListWidget *listwidget_file;
    QLineEdit *lineedit_sheet;
    QListWidget *listwidget_sheet;
    ReverseSpinBox *spinbox_header_start;
    ReverseSpinBox *spinbox_header_end;
    QLineEdit *lineedit_common_word;
    QTableView *tableview_header;
    QComboBox *combobox_file_selection;
    QComboBox *combobox_sheet_selection;
    QPushButton *btn_render;
    QProgressBar *progbar_render;
    QLineEdit *lineedit_shared_columns;
    QListWidget *listwidget_shared_columns;
    QLineEdit *lineedit_other_columns;
    QListWidget *listwidget_other_columns;
    QPushButton *btn_mapping_tool;
    QPushButton *btn_chatgpt;
    QComboBox *combobox_miss;
    QPushButton *btn_append;
    QPushButton *btn_open_result_file;
    QProgressBar *progbar_append;
    QPushButton *btn_reset;

    LogPage *logpage = nullptr; // made on first use

    // workflow: import, render, start, save, open, reset, and taking over the mapping.
    void on_open_file_folder(int mode); // 0: a folder, 1: chosen files
    // Imports what the command line names, as the import menu would: one folder is opened
    // like "Open File Folder", anything else like "Open Files" (the spreadsheet files of
    // each folder included). Paths that are missing or no spreadsheet file are named in a
    // warning. False when nothing could be imported (the window is then left as it was).
    bool import_paths(const QStringList &paths);
    void on_load_process(const QString &file_key, bool ok, int number, int total, const QString &encoding,
                         const QString &root);
    void on_load_finish(const QDateTime &start, const QDateTime &end, const sheetfold::Dataset &loaded, int failed,
                        int handled, int total, const QString &root);
    void on_load_fail(const sheetfold::ErrorInfo &error);
    void on_render_button_clicked();
    void on_render_progress(const QString &file_key, int number, int total);
    void on_render_finish(const sheetfold::DataTable &origin, const QList<int> &counts,
                          const sheetfold::SheetPairList &missing, sheetfold::Duration elapsed,
                          const sheetfold::DatasetNew &tables);
    void on_render_fail(const sheetfold::ErrorInfo &error);
    void on_append_button_clicked();
    void on_append_progress(const QString &file_key, int number, int total);
    void on_append_finish(const sheetfold::DataTable &table, const QDateTime &start, const QDateTime &end);
    void on_append_fail(const sheetfold::ErrorInfo &error);
    void on_save_finished(const QString &path, const QDateTime &start, const QDateTime &end);
    void on_save_failed(const sheetfold::ErrorInfo &error);
    void on_open_output();
    void reset_app();
    void reset_render_area();
    void on_mapping_submitted(const sheetfold::DataTable &mapped, const sheetfold::DataTable &toggle);
    void on_mapping_cancelled(const sheetfold::DataTable &mapped, const sheetfold::DataTable &toggle);
    // cnt_summary from df_mask_temp, shown in label_render_summary.
    void update_summary();
    // Shows the mapping tool window as it was left.
    void on_open_mapping_tool();
    // The "ChatGPT Mapping" button.
    void on_open_chatgpt();
    // "It took {0} hours {1} minutes {2} seconds." for a span of microseconds.
    static QString duration_text_of(std::int64_t usecs);

    QString root_file_folder;
    // Held by shared ownership: a render trims the loaded text in place (see WorkerRender).
    // Never null.
    std::shared_ptr<Dataset> dataset_all;
    CsvEncodeMap csv_encode_map;
    QStringList filenames_selected;
    QStringList sheetnames_selected;
    SheetExclusions sheets_exl_files;
    int head_start = 0;
    int head_end = 2;
    QString com_word;
    int com_word_anchor_row = 0;
    int total_level = 1;
    int list_widget_level = 1;
    HeadMap shared_head;
    HeadMap other_head;
    HeadMap shared_head_origin;
    HeadMap other_head_origin;
    DataTable df_origin;
    DataTable df_mask;
    DataTable df_mask_temp;
    DataTable df_mask_toggle;
    DatasetNew dataset_new;
    SheetPairList sheets_missing_keyword;
    QList<int> cnt_summary;
    bool render_switch = false;
    bool mapping_tool_uncommitted = false;
    QString result_path;

    // Defined with the selection lists and the header band panel. The construction calls the
    // two setup functions after the controls exist: each configures its controls and makes
    // its connections.
    void setup_selection_lists();
    void setup_header_panel();
    void populate_listwidgets(bool shared = true, bool other = true);
    // shared_head and other_head: the shared and other column names of `mask` at `level`.
    void set_header_lists(const DataTable &mask, int level);
    // The header band back to rows 1 to 3 and no common word.
    void reset_header_band();
    // end workflow

    // selection lists and header band: the four lists with their search boxes and context
    // menus, the file-exclusion popup, the preview chooser, the header band and the common
    // word. setup_selection_lists() and setup_header_panel() are called from the constructor.
    HeaderModel *model = nullptr; // the header preview's model; state fields: declared in the selection-lists block
    QPointer<DeselectFileWindow> deselect_file_window; // the open exclusion popup, if any

    void on_file_selection_changed();
    void on_sheet_selection_changed();
    void on_shared_selection_changed();
    void on_other_selection_changed();
    void on_file_filter_changed(const QString &text);
    void on_sheet_filter_changed(const QString &text);
    void on_shared_filter_changed(const QString &text);
    void on_other_filter_changed(const QString &text);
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
    // Context-menu entries whose windows come with the CSV preview and the settings file.
    void on_show_csv_preview();
    void on_export_settings();
    void on_import_settings();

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
    // The "Suggest" button beside the common word: proposes the band and the common word for
    // the shown sheet from the chosen sheets, on the pool with the content area disabled.
    QPushButton *btn_suggest = nullptr;
    void on_suggest_clicked();
    void on_suggest_finish(const HeaderSuggestion &suggestion);
    void on_suggest_fail(const ErrorInfo &error);
    // Opens the raw sheet window on the given rows.
    void open_raw_sheet(const QString &title, const DataTable &rows);
    // end selection lists and header band

    // mapping: the mapping tool window, made by the constructor and kept for the window's life.
    // Export and import of the column settings file (on_export_settings, on_import_settings)
    // are defined in mapping_settings_io.cpp.
    MappingTool *mapping_tool = nullptr;
    // Gives the mapping tool the committed mapping and the current header band (its set_data).
    void hand_mapping_to_tool();
    // end mapping

    // csv preview: the dialog, made by the constructor (setup_csv_preview) and kept for the
    // window's life; on_show_csv_preview fills and shows it.
    CSVPreview *csv_preview = nullptr;
    void setup_csv_preview();
    // Takes the settings and tables of a re-read (file key -> table read again).
    void on_csv_preview_done(const CsvEncodeMap &file_set, const QStringList &reload_list,
                             const OrderedMap<DataTable> &tables);
    // Logs a file that could not be read again; it is named to the user with the result.
    void on_csv_reload_failed(const QString &file, const sheetfold::ErrorInfo &error);
    QStringList csv_reload_failures;
    int csv_preview_generation = 0; // the load that the dialog was filled from
    // end csv preview

    // AI mapping: open_chatgpt_dialog does what the "ChatGPT Mapping" button does (on_open_chatgpt
    // calls it); on_chatgpt_main_finished applies the dialog's suggestions to df_mask at once.
    void open_chatgpt_dialog();
    void on_chatgpt_main_finished(const sheetfold::DataTable &suggestions);
    // end AI mapping

  private:
    void create_controls();
    void build_import_menu();
    void setup_menu_actions();
    // workflow
    void connect_workflow();
    // Records and sends the usage statistics of a saved run, without waiting for them.
    void send_run_statistics(const DataTable &table, const QDateTime &start, const QDateTime &end);
    void show_summary(const QList<int> &counts);
    void set_mapping_button_committed(bool committed);
    int load_generation = 0; // loads started before the latest import are no longer shown
    // Starts the loader of an import; its reports count while `generation` is the latest.
    void start_load(const LoadInput &input, int generation);
    // end workflow
};

} // namespace sheetfold
