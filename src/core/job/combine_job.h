#pragma once

// The one combine job: load → choose → detect → map → plan → write, from one CombineSpec. The command
// line's combine and run, the window's save, the benchmarks and the Python module all drive it;
// none of them strings the engine's steps together on its own.

#include "core/engine/column_catalogue.h"
#include "core/engine/column_settings.h"
#include "core/engine/suggest_band.h"
#include "core/engine/table_append.h"
#include "core/engine/table_detection.h"
#include "core/error_info.h"
#include "core/job/recipe.h"
#include "core/read/loader.h"
#include "core/write/output_writer.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace sheetfold
{

// The header band as rows of the previewed sheet, counted from 0.
struct BandRows
{
    int head_start = 0;
    int head_end = 0;
    int anchor_row = 0;
};

// Everything a combine needs: what a recipe holds, and what a run adds (passwords, memory,
// threads). A CombineSpec made from a recipe keeps the recipe, so that the run reports what changed
// since it was saved and puts its mapping and column choices back.
struct CombineSpec
{
    // Input: a folder searched with its subfolders, or chosen files.
    QString folder;
    QStringList files;
    QStringList file_keys; // with a folder: only these files below it (keys), not the whole search
    QStringList sheets;    // empty: every sheet name
    SheetExclusions excluded;

    // The common word and the header rows above and below its row, or a proposal found in the
    // sheets themselves (`auto_band`). `band_rows`, when known, is how the band was marked.
    bool auto_band = false;
    QString common_word;
    int key_upper_limit = 0;
    int key_lower_limit = 0;
    std::optional<BandRows> band_rows;

    // Columns: the level of their names (empty: every level), the names to keep (empty: every
    // one), and names and table choices put onto the tables by address.
    std::optional<int> level;
    QStringList columns;
    std::optional<ColumnSettings> settings;

    // A saved job run again (see from_recipe); then a chosen column that is missing stops the
    // run unless `allow_drift`.
    std::optional<Recipe> recipe;
    bool allow_drift = false;

    // Output: the destination (empty: the default name beside the input folder, or the
    // recipe's), its format (empty: by the destination's extension), numbers held as text.
    QString output;
    std::optional<OutputFormat> format;
    bool keep_text = false;

    // Reading: passwords tried on encrypted workbooks, the memory the load may take, threads
    // (0: one per processor thread), and whether a file that cannot be read fails the job.
    QStringList passwords;
    std::optional<std::int64_t> max_memory;
    int jobs = 0;
    bool strict = false;
    // Whether the job may go on when files are left out (unreadable, locked, or too large for
    // the memory budget); otherwise it fails as LeftOut before writing anything.
    bool allow_partial = false;
    // With the band given, each file's tables are found on the thread that read it, as soon as
    // it is read (off: every file is loaded first, then detected; for timing the stages apart).
    bool detect_while_loading = true;

    bool has_band() const { return !auto_band && !common_word.isEmpty(); }

    // The job of a recipe run again, on its own folder or on `folder` when given.
    static CombineSpec from_recipe(const Recipe &recipe, const QString &folder = {});
};

// The ways a combine fails, each reported once with its message.
enum class CombineFailure
{
    Failed,              // the inputs could not be listed, or another failure
    BadInput,            // a sheet, a column or a settings file the job names is unusable
    NoTable,             // nothing could be read, or no sheet holds the common word
    AllExcluded,         // every table is left out
    TooLargeForWorkbook, // the combined table exceeds a workbook sheet
    OutputIsInput,       // the destination is one of the files read
    Drift,               // a chosen column of the recipe is missing in the new data
    Unreadable,          // strict: a file or folder could not be read
    LeftOut,             // files were left out (and a partial result was not allowed)
    WriteFailed,         // the output could not be written
    Cancelled,
};

class CombineError : public SheetfoldError
{
  public:
    CombineError(CombineFailure failure, const QString &message, ErrorKind kind = ErrorKind::ValueError)
        : SheetfoldError(kind, message), failure_(failure)
    {
    }
    CombineFailure failure() const { return failure_; }

  private:
    CombineFailure failure_;
};

// A proposed common word and header band for the chosen sheets of every loaded file; the
// anchor row is that of the first examined sheet (the one the window would preview).
struct Suggestion
{
    HeaderSuggestion result;
    SheetPair shown;
};
Suggestion suggest_band(const Dataset &dataset_all, const QStringList &sheets, const SheetExclusions &excluded);

// The sheet names to examine: the chosen ones (each must exist somewhere; else CombineError
// BadInput), or every sheet name of the loaded files in order of first appearance.
QStringList chosen_sheets(const Dataset &dataset_all, const QStringList &sheets);

// The stages a job reports progress for.
enum class JobStage
{
    Loading,
    Detecting,
    Writing,
};

// What a job found and did, filled in stage by stage (and kept when it fails).
struct CombineResult
{
    // Load: the root folder, every file listed (in load order), how each went.
    QString root;
    bool folder_mode = true;
    QStringList found;
    QList<FileReport> reports;
    int failed = 0;
    int total = 0;
    QStringList warnings;
    QDateTime load_start, load_end;
    // The files the load left out, each with its reason, in load order.
    struct LeftOutFile
    {
        QString key;
        QString reason;
    };
    QList<LeftOutFile> left_out;

    // Choice: the files and sheet names examined; the proposal taken with auto_band.
    QStringList files;
    QStringList sheets;
    SheetExclusions excluded;
    std::optional<Suggestion> proposal;
    QString common_word;
    int key_upper_limit = 0;
    int key_lower_limit = 0;

    // Detection and mapping.
    DataTable df_origin;
    DataTable df_mask;
    DataTable df_mask_toggle;
    DataTable df_mask_temp;
    QList<int> counts{0, 0, 0};
    SheetPairList sheets_missing_keyword;
    int level = 1;
    HeaderLists lists;
    RecipeDrift drift;

    // Output.
    qsizetype rows = 0;
    qsizetype cols = 0;
    OutputFormat format = OutputFormat::Xlsx;
    QString destination; // with its extension
    QString written;
    QDateTime appended;
};

// Progress of a stage: (stage, done, total).
using JobProgress = std::function<void(JobStage stage, qint64 done, qint64 total)>;

class CombineJob
{
  public:
    explicit CombineJob(CombineSpec spec);
    ~CombineJob();
    CombineJob(const CombineJob &) = delete;
    CombineJob &operator=(const CombineJob &) = delete;

    // Called on the job's thread; none may throw.
    JobProgress progress;
    // Each file as the loader reports it, in file order (warnings for those it could not read).
    std::function<void(const FileReport &)> on_file;
    // A folder below the root that could not be listed.
    std::function<void(const QString &)> on_warning;
    // Set from any thread to stop the job at its next step (it then fails as Cancelled).
    std::atomic<bool> cancel{false};

    // Every stage; gives the result or throws CombineError (or SheetfoldError from the engine).
    const CombineResult &run();

    // The stages one by one, for front ends that look between them.
    void check_output(); // the destination is no input (before loading, when it is given)
    void load();
    void detect();
    void map();
    void plan();
    const CombineResult &write();

    const CombineSpec &spec() const { return spec_; }
    // The loaded sheets, between load() and detect() (detect() lets them go); taken out here
    // for a caller that only loads.
    Dataset take_loaded() { return std::move(dataset_all_); }
    const Dataset &loaded() const { return dataset_all_; }
    const CombineResult &result() const { return result_; }
    // The combined table's rows as the writers take them (after plan()).
    CombinedPlan &combined() { return *combined_; }

    // The job as a recipe, once it has written its output (or, from the window, once it has
    // rendered: then `written` may be empty).
    Recipe recipe() const;

  private:
    void check_cancel() const;
    void throw_failure(CombineFailure failure, const QString &message) const;
    CombineSpec spec_;
    CombineResult result_;
    Dataset dataset_all_;
    TableSlices table_slices_;
    std::shared_ptr<CombinedPlan> combined_;
    bool detected_early_ = false;
};

// Writes a combined table: a workbook or a Parquet file stores number-like texts typed unless
// `keep_text`, so for those the verdicts are read first. Gives the path written.
QString write_combined(CombinedPlan &plan, const QString &path, OutputFormat format, const RowProgress &progress,
                       bool keep_text, int threads = 0);

// The recipe of a finished job or render: what `spec` asked for, as `result` carried it out.
Recipe recipe_of(const CombineSpec &spec, const CombineResult &result);

} // namespace sheetfold
