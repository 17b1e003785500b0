#pragma once

// What the inspect and combine commands share: argument reading, loading with progress,
// the sheet choice and the header band.

#include "core/read/data_table.h"
#include "core/read/loader.h"
#include "core/engine/suggest_band.h"
#include "core/engine/table_append.h"
#include "core/engine/table_detection.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace sheetfold::cli
{

// Exit codes of inspect and combine.
enum ExitCode
{
    EXIT_OK = 0,
    EXIT_FAILED = 1,       // the files could not be listed, or another failure
    EXIT_USAGE = 2,        // bad arguments
    EXIT_NO_TABLE = 3,     // no table found
    EXIT_ALL_EXCLUDED = 4, // every table left out
    EXIT_WRITE = 5,        // the output could not be written
    EXIT_DRIFT = 6,        // run: a chosen column of the recipe is missing in the new data
};

// A thrown usage error: printed with the command's name and "--help" hint, exit code 2.
struct UsageError
{
    QString message;
};

// Reads "--name VALUE", "--name=VALUE", flags and plain arguments, in order.
class ArgReader
{
  public:
    explicit ArgReader(const QStringList &args) : args_(args) {}
    bool at_end() const { return i_ >= args_.size(); }
    // The next argument is an option (after "--" everything is plain).
    bool next_is_option() const;
    // The option's name ("--level" for "--level=3" too).
    QString option() const;
    // Consumes the option and gives its value; throws UsageError when it has none.
    QString value();
    // Consumes an option without a value; throws UsageError when "=VALUE" was given.
    void flag();
    // Consumes a plain argument.
    QString plain();
    int int_value(int min);

  private:
    const QStringList &args_;
    qsizetype i_ = 0;
    bool options_done_ = false;
};

// The options shared by inspect and combine.
struct EngineOptions
{
    QString folder;
    QStringList files;
    int jobs = 0;
    QStringList sheets; // empty: every sheet name
    SheetExclusions excluded;
    QString common_word;
    std::optional<int> header_start, header_end, anchor_row; // counted from 1
    std::optional<int> upper, lower;
    std::optional<int> level;
    std::optional<std::int64_t> max_memory; // bytes for the whole load
    QStringList passwords;                  // tried in turn on encrypted workbooks
    bool quiet = false;

    // Reads one shared option at the reader's position; false when the option is not one of them.
    bool read(ArgReader &in);
    // Checks the combination and works out the key limits from the header rows; throws UsageError.
    void validate(bool band_required);
    bool has_band() const { return upper.has_value(); }
    int key_upper_limit() const { return *upper; }
    int key_lower_limit() const { return *lower; }
};

// Reads "--password TEXT" or "--password-file FILE" at the reader's position into
// `passwords` (in the order given); false when the option is neither. Throws UsageError when
// the file cannot be read or is not UTF-8 text.
bool read_password_option(ArgReader &in, QStringList &passwords);

// The help lines of the shared options.
extern const char *const ENGINE_OPTIONS_HELP;

// One command's part of the argument parsing: reads the option `name` at the reader's
// position and returns true, or returns false when the option is not one of the command's.
using CommandOptionReader = std::function<bool(const QString &name, ArgReader &in)>;

// How inspect and combine read their arguments: plain arguments are files, "--" ends the
// options, "-h"/"--help" stops the reading, then the shared options, then the command's
// own (read_own), and any other option is an error. Checks the result with
// EngineOptions::validate. Returns false when help was asked for; throws UsageError.
bool parse_command_args(const QStringList &args, EngineOptions &options, bool band_required,
                        const CommandOptionReader &read_own);

// Prints a command's help: its head, the shared options, its tail.
void print_command_help(const char *head, const char *tail);

// Prints a usage error with the hint to the command's help; returns EXIT_USAGE.
int fail_usage(const char *command, const QString &message);

// A one-line progress bar on standard error, shown only when it is a terminal.
class ProgressBar
{
  public:
    explicit ProgressBar(bool quiet);
    ~ProgressBar();
    void show(const QString &stage, qint64 done, qint64 total);
    void clear();

  private:
    bool enabled_ = false;
    bool shown_ = false;
    QElapsedTimer since_;
};

// Loads the chosen folder or files; failures of single files are printed as warnings.
// `on_file_read`, when set, is given to the loader (see LoadInput::on_file_read).
LoadResult load_inputs(const EngineOptions &options, ProgressBar &bar, QList<FileReport> *reports = nullptr,
                       const std::function<void(qsizetype, const QString &, SheetMap &)> &on_file_read = {});

// A load with the tables found at once: each file's chosen sheets are cut into tables on the
// thread that read the file, as soon as it is read. The tables are slices of the sheets, which
// share their cells rather than copy them (copying, and the fresh memory the copies take, cost
// more than keeping the rest of each sheet). `render` is what render_tables gives, as slices,
// for every loaded file and the chosen sheets. The band must be given.
struct DetectedLoad
{
    LoadResult loaded;
    RenderResult render;
};
DetectedLoad load_and_detect(const EngineOptions &options, ProgressBar &bar, QList<FileReport> *reports = nullptr);

// The combined table of a combine or a run, on its way to the output file. Every type is
// written straight from the detected tables, row by row as they are appended, without the
// combined table ever being made (the workbook and Parquet after one read of every cell for
// what each column's texts read as; Parquet reads the cells once more for its column types).
// Throws SheetfoldError as append_tables does. The detected tables are let go of when it is
// destroyed.
class CombinedOutput
{
  public:
    // The tables are those of a render asked for slices (render.table_slices).
    CombinedOutput(TableSlices &table_slices, const DataTable &df_mask, const HeadMap &shared_head,
                   const HeadMap &other_head, int level, const QString &filter, int jobs, ProgressBar &bar);
    ~CombinedOutput();
    CombinedOutput(const CombinedOutput &) = delete;
    CombinedOutput &operator=(const CombinedOutput &) = delete;
    qsizetype rows() const;
    qsizetype cols() const;
    // Writes the output at `path` with its type's extension ensured and gives the path
    // written; throws SheetfoldError.
    QString write(const QString &path, bool keep_text);

  private:
    TableSlices &table_slices_;
    QString filter_;
    int jobs_;
    ProgressBar &bar_;
    std::optional<AppendPlan> plan_;
};

// The sheet names to render: the chosen ones (each must exist somewhere; throws UsageError),
// or every sheet name of the loaded files in order of first appearance.
QStringList chosen_sheets(const Dataset &dataset_all, const EngineOptions &options);

// Prints "sheetfold-cli COMMAND: message" on standard error.
void print_error(const char *command, const QString &message);

// Text for the terminal.
QByteArray local(const QString &s);

// The closing summary of a combine or a run: counts of the included files, sheets and tables
// (from the names table), the size of the output table, the time taken and the file written.
void print_combine_summary(const DataTable &df_mask, qsizetype rows, qsizetype cols, const QElapsedTimer &clock,
                           const QString &written);

// A proposed common word and header band for the chosen sheets of every loaded file; the
// anchor row is that of the first examined sheet (the one the window would preview).
struct Suggestion
{
    HeaderSuggestion result;
    SheetPair shown;
};
Suggestion suggest_band(const Dataset &dataset_all, const QStringList &sheets, const EngineOptions &options);
// The proposal as JSON members (common_word, upper, lower, explained_sheets, sheets,
// explained_tables, runner_up, ...) and as lines of text.
QJsonObject suggestion_json(const Suggestion &s);
QStringList suggestion_lines(const Suggestion &s);

} // namespace sheetfold::cli
