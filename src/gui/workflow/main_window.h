#pragma once

#include "ui_mainwindow.h"

#include "core/engine/suggestion.h"
#include "core/error_info.h"
#include "core/json/json_value.h"
#include "core/signals_manager.h"
#include "gui/workflow/workflow_state.h"
// workflow
#include "core/engine/column_catalogue.h"
#include "core/read/data_table.h"
#include "core/engine/table_detection.h"

#include <QDateTime>
#include <QStringList>

#include <cstdint>
#include <memory>
// end workflow

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QVariantMap>

class QAction;
class QMenu;
class QProgressBar;
class QCheckBox;
class QCloseEvent;
class QRect;
class QShowEvent;
class QPushButton;
class QTimer;

namespace sheetfold
{

class ColumnOverview;
class LogPage;
struct RecipeRun;
class MappingTool;
class PasswordDialog;
class CSVPreview;
class SelectionLists;
class HeaderBandPanel;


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

    // Controls placed into the form's placeholders.
    QPushButton *btn_open_file;
    QMenu *menu_import;
    QAction *action_open_file_folder;
    QAction *action_open_files;
    QProgressBar *progbar_file;
    QPushButton *btn_render;
    QProgressBar *progbar_render;
    QPushButton *btn_mapping_tool;
    QPushButton *btn_chatgpt;
    QPushButton *btn_append;
    QPushButton *btn_open_result_file;
    QProgressBar *progbar_append;
    QPushButton *btn_reset;
    QCheckBox *checkbox_typed_text; // "Store numbers held as text as numbers"

    LogPage *logpage = nullptr; // made on first use

    // workflow: import, render, start, save, open, reset, and taking over the mapping.
    void on_open_file_folder(int mode); // 0: a folder, 1: chosen files
    // Imports what the command line names, as the import menu would: one folder is opened
    // like "Open File Folder", anything else like "Open Files" (the spreadsheet files of
    // each folder included). Paths that are missing or no spreadsheet file are named in a
    // warning. False when nothing could be imported (the window is then left as it was).
    bool import_paths(const QStringList &paths);
    // A file of the load was read (or not): recorded at once, shown with the next batch.
    void on_load_process(const QString &file_key, bool ok, int number, int total, const QString &encoding,
                         const QString &root);
    // Shows what the workers reported since the last batch: the loaded files' list items, and
    // for the load, render and combine the progress bar and status message of the latest
    // report. Reports reach the window in batches, at most one every PROGRESS_BATCH_MS, so a
    // folder of thousands of small files keeps it responsive.
    void show_progress();
    static constexpr int PROGRESS_BATCH_MS = 33;
    int progress_batches_shown = 0; // batches shown since the window was made
    void on_load_finish(const QDateTime &start, const QDateTime &end, const sheetfold::Dataset &loaded, int failed,
                        int handled, int total, const QString &root);
    void on_load_fail(const sheetfold::ErrorInfo &error);
    // label_file: how many files of the load are corrupt and how many good.
    void show_file_counts(int failed, int total);

    // Password-protected files (main_window_passwords.cpp): after a load, the files a password
    // may open are listed in one dialog; those given a password are read again on the pool with
    // the content area disabled and join the lists; those whose password was wrong are asked for
    // again. Skip leaves them unread. The passwords are wiped once the reads have their copies.
    QPointer<PasswordDialog> password_dialog;
    void ask_passwords(const QList<LockedFile> &files);
    void on_passwords_given(int result);
    void on_password_read_process(const QString &file_key, bool ok, const sheetfold::ErrorInfo &error);
    void on_password_reads_finish(int opened, int failed);
    QStringList passwords_tried; // the files of the running reads
    void on_render_button_clicked();
    void on_render_progress(const QString &file_key, int number, int total);
    void on_render_finish(const sheetfold::DataTable &origin, const QList<int> &counts,
                          const sheetfold::SheetPairList &missing, sheetfold::Duration elapsed,
                          const sheetfold::TableSlices &tables);
    void on_render_fail(const sheetfold::ErrorInfo &error);
    void on_append_button_clicked();
    void on_append_progress(const QString &file_key, int number, int total);
    void on_append_finish(const std::shared_ptr<sheetfold::CombinedPlan> &combined, const QDateTime &start,
                          const QDateTime &end);
    void on_append_fail(const sheetfold::ErrorInfo &error);
    void on_save_finished(const QString &path, const QDateTime &start, const QDateTime &end);
    void on_save_failed(const sheetfold::ErrorInfo &error);
    void on_open_output();
    void reset_app();
    // The "Reset" button: asks before discarding loaded files or band settings, then resets.
    void on_reset_clicked();
    // Sizes and places the window within `available` (a screen's free area), centred.
    void fit_to_screen(const QRect &available);
    void reset_render_area();
    void on_mapping_submitted(const sheetfold::DataTable &mapped, const sheetfold::DataTable &toggle);
    void on_mapping_cancelled(const sheetfold::DataTable &mapped, const sheetfold::DataTable &toggle);
    // The render summary in label_render_summary: files, sheets, tables.
    void show_summary(const QList<int> &counts);
    // Shows the mapping tool window as it was left.
    void on_open_mapping_tool();
    // The "ChatGPT Mapping" button.
    void on_open_chatgpt();
    // "It took {0} hours {1} minutes {2} seconds." for a span of microseconds.
    static QString duration_text_of(std::int64_t usecs);

    // The workflow state: loaded data, choices, header band, render and mapping results, and
    // the workers that fill them. Owned by the window.
    WorkflowState *state;
    // end workflow

    // The selection lists (files, sheets, columns, the exclusion popup, the preview chooser)
    // and the header band panel, each with the controls it places into the form.
    SelectionLists *selection_lists;
    HeaderBandPanel *header_panel;
    // Context-menu entries of the lists whose windows come with the CSV preview and the
    // settings file.
    void on_show_csv_preview();
    void on_export_settings();
    void on_import_settings();

    // The "Suggest" button beside the common word: proposes the band and the common word for
    // the shown sheet from the chosen sheets, on the pool with the content area disabled.
    QPushButton *btn_suggest = nullptr;
    void create_suggest_button();
    void on_suggest_clicked();
    void on_suggest_finish(const HeaderSuggestion &suggestion);
    void on_suggest_fail(const ErrorInfo &error);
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
    // end csv preview

    // AI mapping: open_chatgpt_dialog does what the "ChatGPT Mapping" button does (on_open_chatgpt
    // calls it); on_chatgpt_main_finished applies the dialog's suggestions to df_mask at once.
    void open_chatgpt_dialog();
    void on_chatgpt_main_finished(const sheetfold::DataTable &suggestions);
    // end AI mapping

    // Column overview: the "Column Overview" button beside the column lists (enabled after a
    // render) opens the window for the included tables at the lists' level; its "Map together"
    // pegs the group in the mapping tool and shows the tool. One window at a time: opening it
    // again, or applying a mapping, rebuilds it in place; a reset or a new render closes it.
    QPushButton *btn_column_overview = nullptr;
    QPointer<ColumnOverview> column_overview;
    void create_overview_button();
    void on_open_column_overview();
    void close_column_overview();
    void refresh_column_overview();
    // end column overview
    // recipes (main_window_recipe.cpp): Options > "Open Recipe…" and "Save Recipe…".
    QAction *action_open_recipe = nullptr;
    QAction *action_save_recipe = nullptr;
    void on_open_recipe();
    void on_save_recipe();
    QStringList last_recipe_report; // the changes reported when the last recipe was applied
    // end recipes

  protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

  private:
    // The load's reports not shown yet.
    struct LoadReport
    {
        QString key;
        bool ok;
        int number;
        int total;
    };
    QList<LoadReport> load_reports;
    // The latest render and combine reports not shown yet (total 0: none).
    LoadReport render_report{{}, true, 0, 0};
    LoadReport append_report{{}, true, 0, 0};
    QTimer *progress_timer = nullptr;
    // The output file being written and the file type chosen for it (for the failure box and
    // the next save dialog).
    QString save_target;
    QString save_filter;
    // Whether the window has been shown once (it is fitted to the screen then) and whether it
    // took a size and place saved by an earlier run.
    bool shown_once = false;
    bool geometry_restored = false;
    QSize form_size; // the form's own size, the most the first start asks for
    void restore_window_geometry();
    // recipes: the recipe being applied, from its opening until its render has finished.
    std::shared_ptr<RecipeRun> recipe_run;
    void setup_recipe_actions();
    void recipe_after_load();
    void recipe_after_render();
    // Shows the report of changes (or why the recipe stopped) and ends the recipe's run.
    void finish_recipe(const QString &stopped);
    // end recipes
    void create_controls();
    // Tab order along the bands, as the controls are placed.
    void set_tab_order();
    void build_import_menu();
    void setup_menu_actions();
    // workflow
    void connect_workflow();
    void set_mapping_button_committed(bool committed);
    // end workflow
};

} // namespace sheetfold
