#pragma once

// What the inspect and combine commands share: argument reading, loading with progress,
// the sheet choice and the header band.

#include "core/job/combine_job.h"
#include "core/read/data_table.h"
#include "core/read/loader.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace sheetfold::cli
{

// Exit codes of inspect, combine and run: one per way a combine fails, the same for every
// command (see exit_status).
enum ExitCode
{
    EXIT_OK = 0,
    EXIT_FAILED = 1,       // the files could not be listed, or another failure
    EXIT_USAGE = 2,        // bad arguments (also an output that is one of the inputs)
    EXIT_NO_TABLE = 3,     // no table found
    EXIT_ALL_EXCLUDED = 4, // every table left out
    EXIT_WRITE = 5,        // the output could not be written
    EXIT_DRIFT = 6,        // run: a chosen column of the recipe is missing in the new data
    EXIT_TOO_LARGE = 7,    // the combined table is too large for a workbook
    EXIT_LEFT_OUT = 8,     // files were left out and a partial result was not allowed
};

// The exit status of a failed combine.
int exit_status(CombineFailure failure);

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

// The combine job's settings (CombineSpec) for the shared options (input, sheets, band, passwords, memory, threads).
CombineSpec spec_of(const EngineOptions &options);

// Shows the job's progress on the bar and prints each file it cannot read, and each folder it
// cannot list, as a warning on standard error.
void report_progress(CombineJob &job, ProgressBar &bar);

// Loads the chosen folder or files (the combine job's load), with progress and warnings as
// report_progress gives them. `reports` gets every file's report, in file order.
LoadResult load_inputs(const EngineOptions &options, ProgressBar &bar, QList<FileReport> *reports = nullptr);

// The sheet names to render: the chosen ones (each must exist somewhere; throws UsageError),
// or every sheet name of the loaded files in order of first appearance.
QStringList chosen_sheets(const Dataset &dataset_all, const EngineOptions &options);

// Prints a failed combine (its message, and the hint to the command's help where it is a bad
// argument) and gives its exit status.
int fail_combine(const char *command, const CombineError &e);

// Prints "sheetfold-cli COMMAND: message" on standard error.
void print_error(const char *command, const QString &message);

// Text for the terminal.
QByteArray local(const QString &s);

// The closing summary of a combine or a run: counts of the included files, sheets and tables
// (from the names table), the size of the output table, the time taken and the file written.
void print_combine_summary(const CombineResult &result, const QElapsedTimer &clock);

// The proposal of the combine job for the chosen sheets.
Suggestion suggest_band(const Dataset &dataset_all, const QStringList &sheets, const EngineOptions &options);
// The proposal as JSON members (common_word, upper, lower, explained_sheets, sheets,
// explained_tables, runner_up, ...) and as lines of text.
QJsonObject suggestion_json(const Suggestion &s);
QStringList suggestion_lines(const Suggestion &s);

} // namespace sheetfold::cli
