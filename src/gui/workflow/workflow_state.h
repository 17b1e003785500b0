#pragma once

// The main window's workflow state, without any widget: the loaded workbooks, the user's
// choices, the header band, the results of the last render, the mapping, and the background
// runs that produce them. The window owns one and presents it; the selection lists and the
// header band panel read and write it; tests drive it directly.

#include "core/engine/column_catalogue.h"
#include "core/engine/table_append.h"
#include "core/engine/table_detection.h"
#include "core/error_info.h"
#include "core/read/data_table.h"
#include "core/read/ordered_map.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <memory>

class QThread;
class QThreadPool;

namespace sheetfold
{

struct LoadInput;

// How one loaded CSV file was read, and how its preview reads it.
struct CsvFileSettings
{
    QString encoding;  // the codec that read the file; empty when it failed to load
    QString delimiter; // the delimiter's display name ("Comma" when loaded)
    bool file_good = false;
    QString full_path;                                        // root folder joined with the file key
    QString detect_type_size;                                 // preview rows, "200" or "1000"
    bool operator==(const CsvFileSettings &) const = default; // csv preview: signals carry the map
};
using CsvEncodeMap = OrderedMap<CsvFileSettings>; // file key -> settings, in load order

// A file of the load that a password may open: it needs one and none was given
// (PasswordProtectedError), or the one given was wrong (WrongPasswordError).
struct LockedFile
{
    QString key;
    ErrorInfo error;
};
// A password the user gave for one file.
struct FilePassword
{
    QString key;
    QString password;
};

class WorkflowState : public QObject
{
    Q_OBJECT
  public:
    explicit WorkflowState(QObject *parent = nullptr);
    // Waits for every worker started here.
    ~WorkflowState() override;

    // Runs every worker of the window.
    QThreadPool *threadpool;
    // Frees the data a new import or a reset discards (it can take seconds for millions of
    // cells), off the user-interface thread, then gives the freed memory back to the system.
    // One thread, so releases run one after another and never hold up a load.
    QThreadPool *release_pool;
    // The thread that finished the latest release, and how many releases finished.
    std::atomic<QThread *> last_release_thread{nullptr};
    std::atomic<int> releases_done{0};

    // Loading.
    QString root_file_folder; // root folder of the last finished load
    bool loaded_folder_mode = true; // the last load read a folder (not chosen files)
    // Held by shared ownership: a render trims the loaded text in place (see WorkerRender).
    // Never null.
    std::shared_ptr<Dataset> dataset_all;
    CsvEncodeMap csv_encode_map;
    // The files of the current load that could not be read, in load order, each with its
    // reason in words ("password-protected workbook", "not a spreadsheet workbook", ...).
    QList<QPair<QString, QString>> unreadable_files;
    // The reason recorded for an unreadable file; empty for any other.
    QString unreadable_reason(const QString &file_key) const;

    // The file and sheet choices, and per sheet name the chosen files left out for it.
    QStringList filenames_selected;
    QStringList sheetnames_selected;
    SheetExclusions sheets_exl_files;

    // The header band (rows counted from 0) and the accepted common word.
    int head_start = 0;
    int head_end = 2;
    QString com_word;
    int com_word_anchor_row = 0;

    // The column catalogue and the level the column lists show.
    int total_level = 1;
    int list_widget_level = 1;
    HeadMap shared_head;
    HeadMap other_head;
    HeadMap shared_head_origin;
    HeadMap other_head_origin;

    // The last render and the mapping.
    DataTable df_origin;
    DataTable df_mask;
    DataTable df_mask_temp;
    DataTable df_mask_toggle;
    TableSlices dataset_new;
    SheetPairList sheets_missing_keyword;
    QList<int> cnt_summary;
    bool render_switch = false;            // a render finished and the render area shows it
    bool mapping_tool_uncommitted = false; // the tool was closed with changes not applied

    QString result_path; // the last written output file
    OutputFormat result_format = OutputFormat::Xlsx; // and its format

    // Loads started before the latest import no longer report (their errors are still
    // logged); the CSV preview's re-read belongs to the load it was filled from.
    int load_generation = 0;
    QString pending_file_error; // the loader's error for the file it reports next
    int csv_preview_generation = 0;
    QStringList csv_reload_failures; // files the CSV preview could not read again

    // Password-protected files: every file key of the current load in load order, and those a
    // password may open (their reason updated by each read with a password; a file opened
    // leaves the list and joins dataset_all).
    QStringList load_keys;
    QList<LockedFile> locked_files;
    int password_reads_running = 0; // loads started by start_password_reads, not yet done

    // How far the header reaches above and below the common-word row, for every table.
    int key_upper_limit() const { return com_word_anchor_row - head_start; }
    int key_lower_limit() const { return head_end - com_word_anchor_row; }
    // A render needs a chosen sheet and an accepted common word.
    bool can_render() const { return !sheetnames_selected.isEmpty() && !com_word.isEmpty(); }
    // Start needs at least one chosen column.
    bool any_column_selected() const;

    // A loaded CSV file's read settings, recorded as the loader reports it.
    void record_csv_file(const QString &file_key, bool ok, const QString &encoding, const QString &root);
    // The result of a finished load.
    void take_loaded(const Dataset &loaded, const QString &root);
    // Nothing loaded and nothing chosen.
    void clear_loaded();
    // No accepted common word.
    void clear_common_word();
    // No render result (df_origin, df_mask, dataset_new); the catalogue stays.
    void clear_render_results();
    // Takes a finished render: the counts and missing sheets always, and, when tables were
    // found, df_origin, a fresh mapping, the catalogue at the full level and dataset_new.
    // False when no table was found (the earlier results stay).
    bool take_render(const DataTable &origin, const QList<int> &counts, const SheetPairList &missing,
                     const TableSlices &tables);
    // shared_head and other_head: the shared and other column names of `mask` at `level`.
    void set_header_lists(const DataTable &mask, int level);
    // The catalogue of the included tables at another level; false when it is the current one.
    bool show_level(int level);
    // df_mask_temp from df_mask and df_mask_toggle; false when no table is included.
    bool update_mask_temp();
    // The catalogue at the current level and cnt_summary, from df_mask_temp.
    void update_catalogue();
    // Takes the mapping tool's committed mapping; false when it changes nothing.
    bool take_mapping(const DataTable &mapped, const DataTable &toggle);
    // True when the mapping differs from the committed one.
    bool differs_from_mapping(const DataTable &mapped, const DataTable &toggle) const;

    // A new import begins: loads still running stop reporting.
    void begin_import();
    // The workers. Each reports through the signals below.
    void start_load(const LoadInput &input);
    // Reads locked files of the current load again, each with its password, on the pool (one
    // load per distinct password). Each file reports through password_read_process; when all
    // are done, password_reads_finish. The passwords are copied for the loads, which wipe their
    // copies when done; the caller wipes its own.
    void start_password_reads(const QList<FilePassword> &passwords);
    void start_render();
    void start_append();
    // `keep_text`: a workbook keeps every text cell as text (see write_xlsx).
    void start_save(const std::shared_ptr<CombinedPlan> &combined, const QString &path, OutputFormat format,
                    const QDateTime &start, bool keep_text = false);
    // Records and sends the usage statistics of a saved run (its combined table's size), without
    // waiting for them.
    void send_run_statistics(const QVariantMap &user, qsizetype rows, qsizetype cols, const QDateTime &start,
                             const QDateTime &end);

  private:
    // Hands the loaded data and the render results to release_pool (they are emptied here).
    void release_in_background(std::shared_ptr<Dataset> data, DataTable origin, DataTable mask,
                               TableSlices tables);
    // Takes the files a read with a password opened; the last read done sends password_reads_finish.
    void take_password_read(const Dataset &opened);
    int password_reads_opened = 0;
    int password_reads_failed = 0;

  Q_SIGNALS:
    void load_process(const QString &file_key, bool ok, int number, int total, const QString &encoding,
                      const QString &root);
    void load_finish(const QDateTime &start, const QDateTime &end, const sheetfold::Dataset &loaded, int failed,
                     int handled, int total, const QString &root);
    void load_fail(const sheetfold::ErrorInfo &error);
    void render_progress(const QString &file_key, int number, int total);
    void render_finish(const sheetfold::DataTable &origin, const QList<int> &counts,
                       const sheetfold::SheetPairList &missing, sheetfold::Duration elapsed,
                       const sheetfold::TableSlices &tables);
    void render_fail(const sheetfold::ErrorInfo &error);
    void append_progress(const QString &file_key, int number, int total);
    void append_finish(const std::shared_ptr<sheetfold::CombinedPlan> &combined, const QDateTime &start,
                       const QDateTime &end);
    void append_fail(const sheetfold::ErrorInfo &error);
    void save_finished(const QString &path, const QDateTime &start, const QDateTime &end);
    void save_failed(const sheetfold::ErrorInfo &error);
    // A file read again with a password: opened (its sheets are in dataset_all) or not (with
    // the reason).
    void password_read_process(const QString &file_key, bool ok, const sheetfold::ErrorInfo &error);
    void password_reads_finish(int opened, int failed);
    // Errors that only go to the activity log (a worker's general error, a stale load's failure).
    void general_error(const sheetfold::ErrorInfo &error);
};

} // namespace sheetfold
