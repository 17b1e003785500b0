/*
 * Turns the command line into the settings of a load or combine job, and the job's progress,
 * failures and results into terminal output, JSON and exit codes. ArgReader steps through the
 * arguments, EngineOptions collects and checks them, and spec_of copies them into a CombineSpec.
 * validate() has to come before spec_of(), because it makes sure the header rows are complete and
 * derives the upper and lower limits from them. Mistakes in the arguments travel as UsageError,
 * failures of a job as CombineError, which fail_combine prints and maps to an exit code. The
 * progress bar shares stderr with the warnings, so it is cleared before one is printed.
 */
#include "cli/cli_engine.h"

#include "core/engine/column_catalogue.h"
#include "core/wipe.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonValue>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <cstdio>
#include <limits>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace sheetfold::cli
{

// A lone "-" counts as a plain argument, and so does everything after a "--" that flag() has
// taken.
bool ArgReader::next_is_option() const
{
    if (at_end() || options_done_)
        return false;
    const QString &a = args_.at(i_);
    return a.startsWith(QLatin1Char('-')) && a.size() > 1;
}

// Names the current option without moving on, so it can be called repeatedly; there must be a
// current argument. "--sheets=A,B" gives "--sheets", but only the long form is cut: "-j=4" comes
// back whole and matches no option.
QString ArgReader::option() const
{
    const QString &a = args_.at(i_);
    const qsizetype eq = a.indexOf(QLatin1Char('='));
    return a.startsWith(QLatin1String("--")) && eq > 0 ? a.left(eq) : a;
}

// Takes the option together with its value and moves past both. The name is shorter than the
// argument only when option() cut it at a '=': "--jobs=4" gives "4" and moves one argument on,
// "--jobs 4" moves two. In the second form the next argument is taken whatever it looks like, even
// with a leading '-'.
QString ArgReader::value()
{
    const QString &a = args_.at(i_);
    const QString name = option();
    if (name.size() != a.size())
    {
        ++i_;
        return a.mid(name.size() + 1);
    }
    if (i_ + 1 >= args_.size())
        throw UsageError{QStringLiteral("option %1 needs a value").arg(name)};
    i_ += 2;
    return args_.at(i_ - 1);
}

// Takes an option that stands alone; "--quiet=yes" is refused because the name is shorter than the
// argument.
void ArgReader::flag()
{
    const QString name = option();
    if (name.size() != args_.at(i_).size())
        throw UsageError{QStringLiteral("option %1 takes no value").arg(name)};
    // From here on next_is_option() answers false, so a file name may start with '-'.
    if (name == QLatin1String("--"))
        options_done_ = true;
    ++i_;
}

// Does no check of its own: the caller must have seen at_end() return false.
QString ArgReader::plain()
{
    return args_.at(i_++);
}

int ArgReader::int_value(int min)
{
    // The name has to be fetched first, since value() moves the reader past the option and the
    // message below still needs it.
    const QString name = option();
    const QString v = value();
    bool ok = false;
    // Empty text, a fraction and a number too large for int all clear `ok`, so they get the same
    // message as one below the minimum.
    const int n = v.toInt(&ok);
    if (!ok || n < min)
        throw UsageError{
            QStringLiteral("option %1 needs a whole number of at least %2, not '%3'").arg(name).arg(min).arg(v)};
    return n;
}

const char *const ENGINE_OPTIONS_HELP =
    "Input (a folder, or files):\n"
    "  --folder DIR            read every .xlsx .xlsm .xls .xlsb .csv file in DIR and in\n"
    "                          its subfolders\n"
    "  FILE...                 read these files\n"
    "  -j, --jobs N            threads for reading and combining (default: one per\n"
    "                          processor thread)\n"
    "  --max-memory SIZE       memory the loaded grids and texts may take, in bytes or with\n"
    "                          K, M, G or T (default: a quarter of physical memory); a file\n"
    "                          that would pass it is left out as too large\n"
    "  --password TEXT         a password to try on encrypted workbooks that the default\n"
    "                          password does not open (repeatable; each is tried in turn)\n"
    "  --password-file FILE    passwords to try, one per line (UTF-8; empty lines are\n"
    "                          skipped): keeps them off the command line, which other\n"
    "                          users of the machine may see\n"
    "\n"
    "Sheets:\n"
    "  --sheets A,B,...        the sheet names to use (default: every sheet name)\n"
    "  --sheet NAME            one more sheet name (may hold a comma; repeatable)\n"
    "  --exclude SHEET=FILE    leave FILE (its path relative to the root folder) out for SHEET\n"
    "                          (repeatable; split at the first '=')\n"
    "\n"
    "Tables:\n"
    "  --common-word TEXT      the text in one header row of every table; several texts are\n"
    "                          separated by '|', and '~' stands for a '|' inside a cell\n"
    "  --header-start N        first header row, counted from 1 as the preview shows it\n"
    "  --header-end N          last header row\n"
    "  --anchor-row N          the row that holds the common word, one of the header rows\n"
    "  --upper N, --lower N    instead of the three above: header rows above and below the\n"
    "                          common-word row\n"
    "  --level K               header levels of the column names (default: all)\n";

namespace
{
// The passwords of a file, one per line; a line end "\r\n" counts as "\n", and a leading
// byte-order mark is dropped. The file's bytes are wiped once split.
QStringList read_password_file(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw UsageError{QStringLiteral("--password-file: cannot read %1: %2").arg(path, f.errorString())};
    QByteArray bytes = f.readAll();
    // readAll() returns what it got before a read error, so a half-read file shows only here;
    // without this test its passwords would be used as if complete.
    if (f.error() != QFileDevice::NoError)
    {
        wipe(bytes);
        throw UsageError{QStringLiteral("--password-file: cannot read %1: %2").arg(path, f.errorString())};
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(bytes);
    // Done before the test for bad UTF-8, so the bytes are wiped on both paths.
    wipe(bytes);
    if (utf8.hasError())
    {
        wipe(text);
        throw UsageError{QStringLiteral("--password-file: %1 is not UTF-8 text").arg(path)};
    }
    QStringList passwords;
    qsizetype start = 0;
    // For "ab\r\n\ncd" the first line ends at 3 and loses its '\r', giving "ab"; the second has
    // length 0 and is skipped; the last has no '\n' and runs to the end of the text, giving "cd".
    // Spaces are kept, as they may belong to a password.
    while (start < text.size())
    {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        qsizetype len = end - start;
        if (len > 0 && text.at(end - 1) == QLatin1Char('\r'))
            --len;
        if (len > 0)
            passwords.append(text.mid(start, len));
        start = end + 1;
    }
    wipe(text);
    return passwords;
}
} // namespace

// Returns false with the reader unmoved when the option is another one, so the caller can try it
// elsewhere. Passwords from both options go into one list in the order given.
bool read_password_option(ArgReader &in, QStringList &passwords)
{
    const QString o = in.option();
    if (o == QLatin1String("--password"))
        passwords.append(in.value());
    else if (o == QLatin1String("--password-file"))
        passwords.append(read_password_file(in.value()));
    else
        return false;
    return true;
}

// Takes one engine option with its value, or returns false and leaves the reader where it was, so
// that a command can try its own options. Repeating an option adds to the passwords, sheets and
// exclusions; for the other options with a value the last one wins.
bool EngineOptions::read(ArgReader &in)
{
    if (read_password_option(in, passwords))
        return true;
    const QString o = in.option();
    if (o == QLatin1String("--folder"))
        folder = in.value();
    else if (o == QLatin1String("-j") || o == QLatin1String("--jobs"))
        jobs = in.int_value(1);
    else if (o == QLatin1String("--sheets"))
    {
        // Empty names are dropped but spaces are kept: "A,, B" gives "A" and " B". The names join
        // those of --sheet in one list.
        for (const QString &s : in.value().split(QLatin1Char(','), Qt::SkipEmptyParts))
            sheets.append(s);
    }
    else if (o == QLatin1String("--sheet"))
        sheets.append(in.value());
    else if (o == QLatin1String("--exclude"))
    {
        const QString v = in.value();
        const qsizetype eq = v.indexOf(QLatin1Char('='));
        // Refuses a missing '=', an empty sheet name and an empty file. Only the first '=' splits,
        // so "Q1=sub/a=b.xlsx" leaves "sub/a=b.xlsx" out for "Q1".
        if (eq <= 0 || eq == v.size() - 1)
            throw UsageError{QStringLiteral("--exclude needs SHEET=FILE, not '%1'").arg(v)};
        excluded[v.left(eq)].append(v.mid(eq + 1));
    }
    else if (o == QLatin1String("--common-word"))
        common_word = in.value();
    else if (o == QLatin1String("--header-start"))
        header_start = in.int_value(1);
    else if (o == QLatin1String("--header-end"))
        header_end = in.int_value(1);
    else if (o == QLatin1String("--anchor-row"))
        anchor_row = in.int_value(1);
    else if (o == QLatin1String("--upper"))
        upper = in.int_value(-1000000);
    else if (o == QLatin1String("--lower"))
        lower = in.int_value(-1000000);
    else if (o == QLatin1String("--level"))
        level = in.int_value(1);
    else if (o == QLatin1String("--max-memory"))
    {
        const QString v = in.value();
        // Takes "512M", "8 GB", "8gib" or a plain byte count. The B or iB changes nothing: K, M, G
        // and T are powers of 1024 with or without it.
        static const QRegularExpression size(QStringLiteral("^(\\d+)\\s*([KMGT]?)(i?B)?$"),
                                             QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch m = size.match(v.trimmed());
        bool ok = m.hasMatch();
        // toLongLong() clears `ok` when the digits do not fit, which the test below then refuses.
        std::int64_t bytes = ok ? m.captured(1).toLongLong(&ok) : 0;
        const QString unit = m.captured(2).toUpper();
        const int shift = unit == QLatin1String("K")   ? 10
                          : unit == QLatin1String("M") ? 20
                          : unit == QLatin1String("G") ? 30
                          : unit == QLatin1String("T") ? 40
                                                       : 0;
        // Compares with the limit shifted down, because shifting the size up first could overflow.
        // With T the limit is 8388607: one more would be 2^63, just past the largest int64.
        if (!ok || bytes <= 0 || bytes > (std::numeric_limits<std::int64_t>::max() >> shift))
            throw UsageError{QStringLiteral("--max-memory needs a size such as 512M or 8G, not '%1'").arg(v)};
        max_memory = bytes << shift;
    }
    else if (o == QLatin1String("-q") || o == QLatin1String("--quiet"))
    {
        in.flag();
        quiet = true;
    }
    else
        return false;
    return true;
}

// Throws UsageError at the first rule broken. Once it returns, a header band given in either form
// has both upper and lower set. Call it once only: the limits derived from rows would make a
// second call see both forms and throw.
void EngineOptions::validate(bool band_required)
{
    // Equal means both are empty or both are given; exactly one source is allowed.
    if (folder.isEmpty() == files.isEmpty())
        throw UsageError{folder.isEmpty() ? QStringLiteral("give --folder DIR or files to read")
                                          : QStringLiteral("give either --folder or files, not both")};

    // These ask whether an option was given, not for its value, so "--upper 0" counts.
    const bool rows_given = header_start || header_end || anchor_row;
    const bool limits_given = upper || lower;
    if (rows_given && limits_given)
        throw UsageError{QStringLiteral("give the header band either as --header-start/--header-end/--anchor-row "
                                        "or as --upper/--lower, not both")};
    if (rows_given && !(header_start && header_end && anchor_row))
        throw UsageError{QStringLiteral("--header-start, --header-end and --anchor-row go together")};
    if (limits_given && !(upper && lower))
        throw UsageError{QStringLiteral("--upper and --lower go together")};
    // The values can be read from here on, since the checks above made sure that each group is
    // given in full or not at all.
    if (rows_given && *header_start > *header_end)
        throw UsageError{QStringLiteral("--header-start is below --header-end")};
    if (rows_given && (*anchor_row < *header_start || *anchor_row > *header_end))
        throw UsageError{QStringLiteral("--anchor-row %1 is outside the header band (rows %2 to %3): the common "
                                        "word's row must be one of the header rows")
                             .arg(*anchor_row)
                             .arg(*header_start)
                             .arg(*header_end)};
    // read() lets negative numbers through for these two options, so that they are refused here
    // with a message that explains the count.
    if (limits_given && (*upper < 0 || *lower < 0))
        throw UsageError{QStringLiteral("--upper and --lower count header rows above and below the common word's "
                                        "row and cannot be negative (given %1 and %2)")
                             .arg(*upper)
                             .arg(*lower)};
    // The common word and the band come together or not at all; a command that needs them also
    // refuses their absence.
    if (band_required && (common_word.isEmpty() || !(rows_given || limits_given)))
        throw UsageError{QStringLiteral("give --common-word and the header band")};
    if (!common_word.isEmpty() && !(rows_given || limits_given))
        throw UsageError{QStringLiteral("--common-word needs the header band")};
    if ((rows_given || limits_given) && common_word.isEmpty())
        throw UsageError{QStringLiteral("the header band needs --common-word")};
    // Header rows 3 to 6 with the common word on row 5 give upper 2 and lower 1. The range check
    // above keeps both from being negative.
    if (rows_given)
    {
        upper = *anchor_row - *header_start;
        lower = *header_end - *anchor_row;
    }
    if (!folder.isEmpty())
    {
        // The folder is looked at only after the options agree with each other, and a failure is
        // passed on as a usage error.
        try
        {
            check_folder(folder);
        }
        catch (const SheetfoldError &e)
        {
            throw UsageError{QStringLiteral("--folder: ") + e.info().message};
        }
    }
}

ProgressBar::ProgressBar(bool quiet)
{
#ifdef Q_OS_UNIX
    // Without a terminal on stderr the bar stays off, so its control sequences do not end up in a
    // redirected log.
    enabled_ = !quiet && ::isatty(STDERR_FILENO);
#else
    Q_UNUSED(quiet);
#endif
    since_.start();
}

ProgressBar::~ProgressBar()
{
    clear();
}

// Draws at most about every 100 ms, except for the first call after a clear and the one that
// reaches the total, which are drawn at once.
void ProgressBar::show(const QString &stage, qint64 done, qint64 total)
{
    if (!enabled_)
        return;
    if (shown_ && done < total && since_.elapsed() < 100)
        return;
    since_.restart();
    const int width = 30;
    // 5 of 8 gives 18 of 30 marks and 62%, both rounded down. A total of 0 shows a full bar
    // instead of dividing by zero.
    const int filled = total > 0 ? static_cast<int>(width * done / total) : width;
    const int percent = total > 0 ? static_cast<int>(100 * done / total) : 100;
    const QByteArray bar = QByteArray(filled, '#') + QByteArray(width - filled, '.');
    // The carriage return makes each drawing overwrite the last, and the closing escape sequence
    // erases what a longer one left behind.
    std::fprintf(stderr, "\r%-10s [%s] %3d%%  %lld/%lld\x1b[K", local(stage).constData(), bar.constData(), percent,
                 static_cast<long long>(done), static_cast<long long>(total));
    std::fflush(stderr);
    shown_ = true;
}

void ProgressBar::clear()
{
    if (enabled_ && shown_)
    {
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
    }
    // Lets the next show() draw at once, without waiting for the 100 ms to pass.
    shown_ = false;
}

// Returns false when help is asked for, with the options neither complete nor validated, so the
// caller should then print its help and stop. Returns true once all arguments are read and
// checked, and throws UsageError otherwise.
bool parse_command_args(const QStringList &args, EngineOptions &options, bool band_required,
                        const CommandOptionReader &read_own)
{
    ArgReader in(args);
    while (!in.at_end())
    {
        if (!in.next_is_option())
        {
            options.files.append(in.plain());
            continue;
        }
        const QString name = in.option();
        if (name == QLatin1String("-h") || name == QLatin1String("--help"))
            return false;
        // Engine options are tried first, so read_own sees only names the engine does not know.
        // When it returns true it must have taken the option from the reader, or this loop would
        // stay on the same argument.
        if (name == QLatin1String("--"))
            in.flag();
        else if (!options.read(in) && !read_own(name, in))
            throw UsageError{QStringLiteral("unknown option %1").arg(name)};
    }
    options.validate(band_required);
    return true;
}

void print_command_help(const char *head, const char *tail)
{
    std::fputs(head, stdout);
    std::fputs(ENGINE_OPTIONS_HELP, stdout);
    std::fputs(tail, stdout);
}

int fail_usage(const char *command, const QString &message)
{
    print_error(command, message);
    std::fprintf(stderr, "Try 'sheetfold-cli %s --help'.\n", command);
    return EXIT_USAGE;
}

void print_combine_summary(const CombineResult &result, const QElapsedTimer &clock)
{
    // The first three numbers are the files, sheets and tables, in the order printed below.
    const QList<int> summary = generate_summary(result.df_mask_temp);
    std::printf("files: %d, sheets: %d, tables: %d, rows: %lld, columns: %lld, time: %.2f s", summary[0], summary[1],
                summary[2], static_cast<long long>(result.rows), static_cast<long long>(result.cols),
                static_cast<double>(clock.elapsed()) / 1000.0);
    if (!result.left_out.isEmpty())
        std::printf(", files left out: %lld", static_cast<long long>(result.left_out.size()));
    std::printf("\n%s\n", local(result.written).constData());
}

void print_error(const char *command, const QString &message)
{
    std::fprintf(stderr, "sheetfold-cli %s: %s\n", command, local(message).constData());
}

// The result is a temporary: its constData() may be used within the same call, as the prints here
// do, but not stored.
QByteArray local(const QString &s)
{
    return s.toLocal8Bit();
}

int exit_status(CombineFailure failure)
{
    // There is no default case, so a compiler that checks switches over enums can point out a kind
    // of failure added later.
    switch (failure)
    {
    case CombineFailure::BadInput:
    case CombineFailure::OutputIsInput:
        return EXIT_USAGE;
    case CombineFailure::NoTable:
        return EXIT_NO_TABLE;
    case CombineFailure::AllExcluded:
        return EXIT_ALL_EXCLUDED;
    case CombineFailure::WriteFailed:
        return EXIT_WRITE;
    case CombineFailure::Drift:
        return EXIT_DRIFT;
    case CombineFailure::TooLargeForWorkbook:
        return EXIT_TOO_LARGE;
    case CombineFailure::LeftOut:
        return EXIT_LEFT_OUT;
    case CombineFailure::Failed:
    case CombineFailure::Unreadable:
    case CombineFailure::Cancelled:
        break;
    }
    return EXIT_FAILED;
}

int fail_combine(const char *command, const CombineError &e)
{
    const int status = exit_status(e.failure());
    // BadInput and OutputIsInput are mistakes in the arguments, so they also get the hint to
    // --help.
    if (status == EXIT_USAGE)
        return fail_usage(command, e.info().message);
    print_error(command, e.info().message);
    return status;
}

// Expects options that validate() has accepted: once header_start is set, the other two rows are
// read without a test.
CombineSpec spec_of(const EngineOptions &options)
{
    CombineSpec spec;
    spec.folder = options.folder;
    spec.files = options.files;
    spec.sheets = options.sheets;
    spec.excluded = options.excluded;
    spec.common_word = options.common_word;
    if (options.has_band())
    {
        spec.key_upper_limit = options.key_upper_limit();
        spec.key_lower_limit = options.key_lower_limit();
    }
    // The options count rows from 1, the spec from 0: header rows 3 to 6 with the common word on 5
    // become {2, 5, 4}, in the order first, last, common word.
    if (options.header_start)
        spec.band_rows = BandRows{*options.header_start - 1, *options.header_end - 1, *options.anchor_row - 1};
    spec.level = options.level;
    spec.passwords = options.passwords;
    spec.max_memory = options.max_memory;
    spec.jobs = options.jobs;
    return spec;
}

// The callbacks keep a reference to `bar`, so it must live for as long as the job may call them.
void report_progress(CombineJob &job, ProgressBar &bar)
{
    job.progress = [&bar](JobStage stage, qint64 done, qint64 total) {
        bar.show(stage == JobStage::Loading     ? QStringLiteral("loading")
                 : stage == JobStage::Detecting ? QStringLiteral("detecting")
                                                : QStringLiteral("writing"),
                 done, total);
    };
    job.on_file = [&bar](const FileReport &report) {
        if (!report.error)
            return;
        bar.clear();
        const QString &message = report.error->message;
        // A message that already holds the file's key is printed as it is, so the file is not
        // named twice.
        if (message.contains(report.key))
            std::fprintf(stderr, "sheetfold-cli: warning: %s\n", local(message).constData());
        else
            std::fprintf(stderr, "sheetfold-cli: warning: cannot read %s: %s\n", local(report.key).constData(),
                         local(message).constData());
    };
    job.on_warning = [&bar](const QString &warning) {
        bar.clear();
        std::fprintf(stderr, "sheetfold-cli: warning: %s\n", local(warning).constData());
    };
}

LoadResult load_inputs(const EngineOptions &options, ProgressBar &bar, QList<FileReport> *reports)
{
    // The job's load, without a band: every sheet stays loaded for the caller.
    CombineSpec spec = spec_of(options);
    spec.common_word.clear();
    spec.allow_partial = true; // the files left out are reported, not a failure
    CombineJob job(std::move(spec));
    report_progress(job, bar);
    try
    {
        job.load();
    }
    catch (const CombineError &e)
    {
        // Finding no table is no failure for a caller that only wants the sheets, so the result is
        // read as usual; other failures go on to the caller.
        if (e.failure() != CombineFailure::NoTable)
            throw;
    }
    bar.clear();
    LoadResult out;
    const CombineResult &r = job.result();
    out.start = r.load_start;
    out.end = r.load_end;
    out.dataset_all = job.take_loaded();
    out.failed = r.failed;
    out.handled = r.total - r.failed;
    out.total = r.total;
    out.root = r.root;
    out.warnings = r.warnings;
    if (reports)
        *reports = r.reports;
    return out;
}

// Turns a CombineError about the chosen sheets into a UsageError, so it is reported like any other
// mistake in the arguments.
QStringList chosen_sheets(const Dataset &dataset_all, const EngineOptions &options)
{
    try
    {
        return sheetfold::chosen_sheets(dataset_all, options.sheets);
    }
    catch (const CombineError &e)
    {
        throw UsageError{e.info().message};
    }
}

// Of the options only the exclusions count here; the sheets must have been chosen by the caller.
Suggestion suggest_band(const Dataset &dataset_all, const QStringList &sheets, const EngineOptions &options)
{
    return sheetfold::suggest_band(dataset_all, sheets, options.excluded);
}

namespace
{
QString left_out_reason(SheetLeftOut::Reason reason)
{
    return reason == SheetLeftOut::Reason::NoTable ? QStringLiteral("no table") : QStringLiteral("no common word");
}
} // namespace

// Keys without a value are written as null, so a reader can count on them. The exceptions are the
// anchor keys, present only for a proposal with a known row, and "reason" at the top level,
// present only without a proposal.
QJsonObject suggestion_json(const Suggestion &s)
{
    const HeaderSuggestion &r = s.result;
    QJsonObject o;
    o[QStringLiteral("found")] = r.found;
    o[QStringLiteral("common_word")] = r.found ? QJsonValue(r.best.common_word) : QJsonValue();
    o[QStringLiteral("upper")] = r.found ? QJsonValue(r.key_upper_limit) : QJsonValue();
    o[QStringLiteral("lower")] = r.found ? QJsonValue(r.key_lower_limit) : QJsonValue();
    o[QStringLiteral("explained_sheets")] = r.best.explained_sheets;
    o[QStringLiteral("sheets")] = r.sheets;
    o[QStringLiteral("explained_tables")] = r.best.explained_tables;
    o[QStringLiteral("tables")] = r.best.tables;
    // The row of the shown sheet that holds the common word, counted from 1 like --anchor-row.
    if (r.found && r.anchor_row >= 0)
    {
        o[QStringLiteral("anchor_file")] = r.anchor_file;
        o[QStringLiteral("anchor_sheet")] = r.anchor_sheet;
        o[QStringLiteral("anchor_row")] = r.anchor_row + 1;
    }
    // An empty common word means there is no second candidate.
    if (!r.runner_up.common_word.isEmpty())
    {
        QJsonObject ru;
        ru[QStringLiteral("common_word")] = r.runner_up.common_word;
        ru[QStringLiteral("explained_sheets")] = r.runner_up.explained_sheets;
        ru[QStringLiteral("explained_tables")] = r.runner_up.explained_tables;
        o[QStringLiteral("runner_up")] = ru;
    }
    else
        o[QStringLiteral("runner_up")] = QJsonValue();
    // The chosen sheets the proposal leaves out, and why; the sheet names it uses.
    QJsonArray left_out;
    for (const SheetLeftOut &l : r.sheets_left_out)
    {
        QJsonObject j;
        j[QStringLiteral("file")] = l.file_key;
        j[QStringLiteral("sheet")] = l.sheet;
        j[QStringLiteral("reason")] = left_out_reason(l.reason);
        left_out.append(j);
    }
    o[QStringLiteral("sheets_left_out")] = left_out;
    o[QStringLiteral("sheet_names")] = r.found ? QJsonValue(QJsonArray::fromStringList(r.sheetnames_selected)) : QJsonValue();
    o[QStringLiteral("partial")] = r.partial;
    if (!r.found)
        o[QStringLiteral("reason")] = r.reason;
    return o;
}

// Gives the proposal as lines for a person to read; without one, the reason is the only line.
QStringList suggestion_lines(const Suggestion &s)
{
    const HeaderSuggestion &r = s.result;
    QStringList lines;
    if (!r.found)
    {
        lines.append(QStringLiteral("no proposal: %1").arg(r.reason));
        return lines;
    }
    lines.append(QStringLiteral("common word: %1").arg(r.best.common_word));
    // %1 and %2 each stand twice and one arg() fills both places, so the options in brackets
    // repeat the counts and can be copied.
    lines.append(QStringLiteral("header band: %1 row(s) above the common word, %2 below (--upper %1 --lower %2)")
                     .arg(r.key_upper_limit)
                     .arg(r.key_lower_limit));
    // Rows are held from 0 and shown from 1. Row 4 with upper 2 and lower 1 reads as common word
    // on row 5, header rows 3 to 6. The max() keeps the first row at 1 when the band would reach
    // above the sheet.
    if (r.anchor_row >= 0)
        lines.append(QStringLiteral("in %1|%2: common word on row %3, header rows %4 to %5")
                         .arg(r.anchor_file, r.anchor_sheet)
                         .arg(r.anchor_row + 1)
                         .arg(std::max(r.anchor_row - r.key_upper_limit, 0) + 1)
                         .arg(r.anchor_row + r.key_lower_limit + 1));
    lines.append(QStringLiteral("explains %1 of %2 sheets and %3 tables")
                     .arg(r.best.explained_sheets)
                     .arg(r.sheets)
                     .arg(r.best.explained_tables));
    // With 12 tables of which 9 are explained, the line speaks of 3 more rows.
    if (r.best.tables > r.best.explained_tables)
        lines.append(QStringLiteral("  (%1 more rows hold it without starting a convincing table)")
                         .arg(r.best.tables - r.best.explained_tables));
    if (!r.runner_up.common_word.isEmpty())
        lines.append(QStringLiteral("runner-up: %1 (%2 sheets, %3 tables)")
                         .arg(r.runner_up.common_word)
                         .arg(r.runner_up.explained_sheets)
                         .arg(r.runner_up.explained_tables));
    // The sheets left out, grouped by sheet name and reason: "left out: Cover, Notes (no table)".
    QList<QPair<QString, QStringList>> groups; // reason -> sheet names (with the file when not every file's)
    for (const SheetLeftOut &l : r.sheets_left_out)
    {
        const QString reason = left_out_reason(l.reason);
        // A linear search is enough, as left_out_reason() gives just two texts, and the list keeps
        // the reasons in order of first appearance.
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto &g) { return g.first == reason; });
        // insert() may move the elements, so the iterator is taken anew from its result.
        if (it == groups.end())
            it = groups.insert(groups.end(), {reason, {}});
        // A sheet name the proposal uses in other files is shown with its file, as in
        // "a.xlsx|Cover"; alone it would seem to be left out everywhere.
        const QString name = r.sheetnames_selected.contains(l.sheet) ? l.file_key + QLatin1Char('|') + l.sheet : l.sheet;
        // The same sheet name left out of several files is listed once for each reason.
        if (!it->second.contains(name))
            it->second.append(name);
    }
    for (const auto &g : groups)
        lines.append(QStringLiteral("left out: %1 (%2)").arg(g.second.join(QStringLiteral(", ")), g.first));
    if (r.partial)
        lines.append(QStringLiteral("(large sheets were read in part: the first 1048576 rows and 256 columns)"));
    return lines;
}

} // namespace sheetfold::cli
