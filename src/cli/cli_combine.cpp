// sheetfold-cli combine: load, detect the tables, append them and write the result, with the
// same functions as the window's workflow.

#include "cli/cli_command.h"
#include "cli/cli_engine.h"

#include "core/engine/column_catalogue.h"
#include "core/engine/column_settings.h"
#include "core/engine/recipe.h"
#include "core/write/output_writer.h"
#include "core/parallel_run.h"
#include "core/engine/table_append.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cstdio>

namespace sheetfold::cli
{

namespace
{
// The help text comes in two pieces because print_command_help takes a head and a tail. The
// options that belong to this command alone are described in the tail, and their parsing is the
// callback in run_combine, so a new option needs a change in both places.
const char *const COMBINE_HELP_HEAD =
    "usage: sheetfold-cli combine (--folder DIR | FILE...) (--common-word TEXT BAND | --auto)\n"
    "                             [--output PATH] [--type xlsx|csv|csv-bom|parquet]\n"
    "                             [OPTIONS]\n"
    "where BAND is --header-start N --header-end N --anchor-row N, or --upper N --lower N.\n"
    "\n"
    "Cut every chosen sheet into tables at the rows holding the common word, flatten each\n"
    "table's header into column names, and append all tables into one table with the columns\n"
    "File, Sheet, Row and Table in front.\n"
    "\n";

const char *const COMBINE_HELP_TAIL =
    "\n"
    "  --auto                  when no common word and band are given, use the ones proposed\n"
    "                          from the sheets (as inspect --suggest shows) and print them\n"
    "\n"
    "Columns:\n"
    "  --column NAME           keep the column(s) NAME at the chosen level (repeatable;\n"
    "                          default: every column)\n"
    "  --columns-from FILE     keep the names listed in FILE, one per line (UTF-8)\n"
    "  --settings FILE         a column settings file exported by the application: its names\n"
    "                          and table choices are put onto the tables with the same address\n"
    "\n"
    "Output:\n"
    "  -o, --output PATH       the file to write; the type's extension is added when missing\n"
    "                          (default: \"Fact Table_\" and the time, beside the input folder)\n"
    "  -t, --type TYPE         xlsx, csv (UTF-8), csv-bom (UTF-8 with byte-order mark) or\n"
    "                          parquet (typed columns, compressed); default: csv when PATH\n"
    "                          ends in .csv, parquet when it ends in .parquet, else xlsx\n"
    "      --keep-text         in a workbook or Parquet file, keep every text cell as text; by\n"
    "                          default a column whose texts all read as numbers stores them\n"
    "                          as numbers (and TRUE/FALSE among booleans, ISO dates among\n"
    "                          dates as such)\n"
    "  --strict                fail (exit status 1, writing nothing) when any file or folder\n"
    "                          cannot be read, instead of leaving it out with a warning\n"
    "  -q, --quiet             no progress bar and no summary\n"
    "  -h, --help              show this help\n"
    "\n"
    "Recipe:\n"
    "  --save-recipe FILE      after writing the output, save the whole job (input, sheets,\n"
    "                          band, common word, level, columns, mapping, output) in FILE,\n"
    "                          to run it again with 'sheetfold-cli run FILE'\n"
    "\n"
    "The output may not be one of the input files.\n"
    "\n"
    "Exit status: 0 done, 1 failure, 2 bad arguments (also an --anchor-row outside\n"
    "--header-start..--header-end, or a negative --upper or --lower), 3 no table found, 4 every\n"
    "table left out, 5 the output could not be written.\n"
    "\n"
    "Example:\n"
    "  sheetfold-cli combine --folder reports --common-word Region --upper 0 --lower 1 \\\n"
    "      --output combined.csv --type csv-bom\n";

// What the command line asked for. The engine part is filled by parse_command_args, the rest by
// the callback in run_combine. An empty string or list means the option was not given, and later
// steps choose their defaults by testing for that.
struct CombineOptions
{
    EngineOptions engine;
    // Holds the names given with --column, followed by the lines of the --columns-from file. Empty
    // means every column.
    QStringList columns;
    QString columns_from;
    QString settings;
    QString output;
    bool auto_band = false;
    // Stays empty unless --type was given, so that the type can still be taken from the output's
    // extension. Once set it is one of the four words the callback accepts.
    QString type;
    bool strict = false;
    bool keep_text = false;
    QString save_recipe;
};

// The output filter of a --type value (already checked), a workbook when none was given.
QString filter_for(const QString &type)
{
    const QString filter = recipe_output_filter(type);
    return filter.isEmpty() ? FILTER_XLSX : filter;
}

// Runs the job in a fixed order: parse, refuse an output that is an input, load, detect, name the
// tables, choose columns, append, write, then save the recipe and print the summary. Each stage
// returns its own exit status on failure. Bad arguments arrive as UsageError and are turned into a
// status by fail_usage; other errors arrive as SheetfoldError, and inner handlers catch it where
// the status has to differ from EXIT_FAILED.
int run_combine(const QStringList &args)
{
    CombineOptions o;
    // Started before the arguments are parsed, so the time handed to print_combine_summary covers
    // the whole command and not just the append.
    QElapsedTimer clock;
    clock.start();
    try
    {
        // The callback answers true for an option it has consumed and false for one it does not
        // know. Options without a value call in.flag(), the others take theirs with in.value(). A
        // UsageError thrown in here passes through the parser to the handler below. A false result
        // from the parser itself means that help is to be printed instead of running.
        const bool run = parse_command_args(args, o.engine, false, [&](const QString &name, ArgReader &in) {
            if (name == QLatin1String("--auto"))
            {
                in.flag();
                o.auto_band = true;
            }
            else if (name == QLatin1String("--column"))
                o.columns.append(in.value());
            else if (name == QLatin1String("--columns-from"))
                o.columns_from = in.value();
            else if (name == QLatin1String("--settings"))
                o.settings = in.value();
            else if (name == QLatin1String("--keep-text"))
            {
                in.flag();
                o.keep_text = true;
            }
            else if (name == QLatin1String("-o") || name == QLatin1String("--output"))
                o.output = in.value();
            else if (name == QLatin1String("--save-recipe"))
                o.save_recipe = in.value();
            else if (name == QLatin1String("--strict"))
            {
                in.flag();
                o.strict = true;
            }
            else if (name == QLatin1String("-t") || name == QLatin1String("--type"))
            {
                o.type = in.value();
                if (o.type != QLatin1String("xlsx") && o.type != QLatin1String("csv") &&
                    o.type != QLatin1String("csv-bom") && o.type != QLatin1String("parquet"))
                    throw UsageError{QStringLiteral("--type is xlsx, csv, csv-bom or parquet, not '%1'").arg(o.type)};
            }
            else
                return false;
            return true;
        });
        if (!run)
        {
            print_command_help(COMBINE_HELP_HEAD, COMBINE_HELP_TAIL);
            return EXIT_OK;
        }
        // Without --auto the band is required (the shared parse checked everything else and
        // turned a band given as rows into limits).
        if (!o.auto_band && (o.engine.common_word.isEmpty() || !o.engine.upper || !o.engine.lower))
            throw UsageError{QStringLiteral("give --common-word and the header band")};
        // Read after parsing has finished, so the names from the file come after those of --column
        // wherever the two options stood on the command line.
        if (!o.columns_from.isEmpty())
        {
            QFile f(o.columns_from);
            if (!f.open(QIODevice::ReadOnly))
                throw UsageError{QStringLiteral("cannot read %1: %2").arg(o.columns_from, f.errorString())};
            // Splitting at the line feed and dropping one trailing carriage return accepts both
            // line ending styles: "Region\r\nYear\n" gives "Region\r", "Year" and "", of which
            // Region and Year are kept. Spaces are not trimmed, because a name has to match a
            // column exactly further down.
            for (const QString &line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n')))
            {
                QString n = line;
                if (n.endsWith(QLatin1Char('\r')))
                    n.chop(1);
                if (!n.isEmpty())
                    o.columns.append(n);
            }
        }
    }
    catch (const UsageError &e)
    {
        return fail_usage("combine", e.message);
    }

    // The output may not replace one of the files it is made from.
    if (!o.output.isEmpty())
    {
        const QString type = !o.type.isEmpty() ? o.type
                             : o.output.toLower().endsWith(QLatin1String(".csv")) ? QStringLiteral("csv")
                                                                                   : QStringLiteral("xlsx");
        const QString target = ensure_extension(o.output, output_type_for_filter(filter_for(type)));
        try
        {
            const FileList inputs = o.engine.folder.isEmpty() ? list_chosen_files(o.engine.files)
                                                              : list_folder_files(o.engine.folder);
            // An empty key means the target matches none of the inputs. The check comes before the
            // load, so a refused name costs no reading of workbooks.
            const QString key = input_named_by(target, inputs.root, inputs.keys);
            if (!key.isEmpty())
                return fail_usage(
                    "combine", QStringLiteral("the output %1 is one of the input files (%2): choose another name or folder")
                        .arg(target, key));
        }
        catch (const SheetfoldError &)
        {
            // Left to the load, which reports it.
        }
    }

    // Declared outside the try block so that the handler at the end can still clear the bar before
    // it prints the error.
    ProgressBar bar(o.engine.quiet);
    try
    {
        // Load. With the band given, each file's tables are found as soon as it is read
        // (see load_and_detect); with --auto the proposal needs every sheet first.
        QList<FileReport> reports;
        // Decides which of two paths fills early. With a band, load_and_detect sets both
        // early.loaded and early.render; without one only early.loaded is set here and the render
        // follows after the proposal. A band given together with --auto therefore takes the first
        // path, and nothing is proposed.
        const bool detect_early = o.engine.has_band();
        DetectedLoad early;
        if (detect_early)
            early = load_and_detect(o.engine, bar, &reports);
        else
            early.loaded = load_inputs(o.engine, bar, &reports);
        // A reference into early, as render is further down, so the code after the branches reads
        // the same names whichever path was taken.
        LoadResult &loaded = early.loaded;
        bar.clear();
        // Counts unreadable files and folder warnings alike. It stands before the test for an
        // empty dataset, so when no file at all could be read, --strict ends with EXIT_FAILED and
        // a run without it with EXIT_NO_TABLE.
        if (o.strict && (loaded.failed > 0 || !loaded.warnings.isEmpty()))
        {
            print_error("combine", QStringLiteral("--strict: %1 of %2 files and %3 folders could not be read; "
                                                  "nothing was written")
                                       .arg(loaded.failed)
                                       .arg(loaded.total)
                                       .arg(loaded.warnings.size()));
            return EXIT_FAILED;
        }
        if (loaded.dataset_all.empty())
        {
            print_error("combine", QStringLiteral("no file could be read (%1 found)").arg(loaded.total));
            return EXIT_NO_TABLE;
        }
        const QStringList files = loaded.dataset_all.keys();
        QStringList sheets;
        try
        {
            // Called on both paths although only the --auto branch goes on to use the list: a
            // UsageError from the sheet choice has to end the command with the usage status even
            // when the tables are already detected.
            sheets = chosen_sheets(loaded.dataset_all, o.engine);
        }
        catch (const UsageError &e)
        {
            return fail_usage("combine", e.message);
        }

        if (!detect_early)
        {
            // --auto: the proposal found in the sheets themselves.
            const Suggestion proposal = suggest_band(loaded.dataset_all, sheets, o.engine);
            if (!proposal.result.found)
            {
                print_error("combine", QStringLiteral("no common word and header band could be proposed: %1")
                                           .arg(proposal.result.reason));
                return EXIT_NO_TABLE;
            }
            // The proposal is written back into o.engine and not kept in locals, because the
            // detection below, the message for a missing table and the saved recipe all read the
            // common word, limits and sheets from there.
            o.engine.common_word = proposal.result.best.common_word;
            o.engine.upper = proposal.result.key_upper_limit;
            o.engine.lower = proposal.result.key_lower_limit;
            sheets = proposal.result.sheetnames_selected; // the sheets without a table left out
            o.engine.excluded = proposal.result.sheets_exl_files;
            o.engine.sheets = sheets;
            if (!o.engine.quiet)
                for (const QString &line : suggestion_lines(proposal))
                    std::printf("%s\n", local(line).constData());

            // Detect the tables.
            early.render = render_tables(
                loaded.dataset_all, files, sheets, o.engine.excluded, o.engine.common_word,
                o.engine.key_upper_limit(), o.engine.key_lower_limit(),
                [&](const QString &, int n, int total) { bar.show(QStringLiteral("detecting"), n, total); },
                o.engine.jobs, true);
            bar.clear();
        }
        // Both paths meet here with early.render filled.
        RenderResult &render = early.render;
        // Unlike the window, nothing here looks at the loaded sheets again.
        release_in_parallel(loaded.dataset_all, o.engine.jobs);
        // Past this point df_origin has at least one row, which the level count below depends on
        // when it reads the name at row 0, column 0.
        if (render.df_origin.rows() == 0)
        {
            print_error("combine", QStringLiteral("no table found: none of the %1 sheets holds the common word '%2'")
                                       .arg(render.counts.value(1))
                                       .arg(o.engine.common_word));
            return EXIT_NO_TABLE;
        }

        // The names and the table choices, as the window makes them after a render.
        DataTable df_mask = add_suffix(render.df_origin);
        // The toggle table is derived from the suffixed names before any settings are applied. The
        // settings then change names and toggles separately, and make_df_mask_temp joins the two
        // results. df_origin is kept beside them because the recipe's mapping is made from all
        // three tables.
        DataTable df_mask_toggle = make_df_mask_toggle(df_mask);
        if (!o.settings.isEmpty())
        {
            ColumnSettings s;
            try
            {
                // Caught on the spot because an unusable settings file counts as a bad argument;
                // the outer handler would report it as a general failure.
                s = read_column_settings(o.settings);
            }
            catch (const SheetfoldError &e)
            {
                return fail_usage(
                    "combine", QStringLiteral("cannot use the settings file %1: %2").arg(o.settings, e.info().message));
            }
            df_mask = update_df_mask(df_mask, s.names);
            df_mask_toggle = update_df_mask_toggle(df_mask_toggle, s.toggle);
        }
        // The tables that remain after the choices. The header lists, the combined output and the
        // summary work from this one and not from df_mask, so a table that was left out adds
        // neither rows nor column names.
        const DataTable df_mask_temp = make_df_mask_temp(df_mask, df_mask_toggle);
        if (df_mask_temp.rows() == 0)
        {
            print_error("combine", QStringLiteral("every table is left out by the settings file"));
            return EXIT_ALL_EXCLUDED;
        }

        // The columns at the chosen level.
        const int total_level = level_count(name_at(render.df_origin, 0, 0));
        // Without a level option the full level count of the first name is used. The resolved
        // number, not the missing option, also goes into the recipe.
        const int level = o.engine.level.value_or(total_level);
        // Two maps from column name to whether it is chosen. The branch for named columns only
        // sets entries to true, so it relies on the others arriving as false.
        HeaderLists lists = generate_header_list(df_mask_temp, level);
        // An empty list selects everything, and that is also what a --columns-from file with
        // nothing but blank lines leaves when no --column was given.
        if (o.columns.isEmpty())
        {
            for (auto it = lists.shared.begin(); it != lists.shared.end(); ++it)
                *it = true;
            for (auto it = lists.other.begin(); it != lists.other.end(); ++it)
                *it = true;
        }
        else
        {
            // Unknown names are gathered first so that one message reports them all: with Region
            // present, asking for Region, Foo and Bar names "Foo, Bar". A name found in the shared
            // map is not looked up in the other one.
            QStringList unknown;
            for (const QString &c : o.columns)
            {
                if (lists.shared.contains(c))
                    lists.shared[c] = true;
                else if (lists.other.contains(c))
                    lists.other[c] = true;
                else
                    unknown.append(c);
            }
            if (!unknown.isEmpty())
                return fail_usage("combine",
                                  QStringLiteral("no column named %1 at level %2 (see 'sheetfold-cli inspect')")
                                      .arg(unknown.join(QStringLiteral(", ")))
                                      .arg(level));
        }

        // Append and write (see CombinedOutput).
        QString type = o.type;
        // The extension counts only when --type is absent, and its case is ignored: OUT.CSV gives
        // csv, while combined.csv with --type csv-bom stays csv-bom. The word is kept beside the
        // filter because the recipe stores it.
        if (type.isEmpty())
            type = o.output.toLower().endsWith(QLatin1String(".csv"))       ? QStringLiteral("csv")
                   : o.output.toLower().endsWith(QLatin1String(".parquet")) ? QStringLiteral("parquet")
                                                                           : QStringLiteral("xlsx");
        const QString filter = filter_for(type);
        CombinedOutput combined(render.table_slices, df_mask_temp, lists.shared, lists.other, level, filter,
                                o.engine.jobs, bar);
        // Taken once, so the time in a default file name and the saved time in the recipe are the
        // same moment.
        const QDateTime appended = QDateTime::currentDateTime();
        // The size of the result is known before anything is written, so a table that does not fit
        // the chosen type is refused without leaving a file behind.
        if (!output_file_types(combined.rows(), combined.cols()).contains(filter))
            return fail_usage("combine",
                              QStringLiteral("the combined table (%1 rows, %2 columns) is too large for a workbook; "
                                             "use --type csv, csv-bom or parquet")
                                  .arg(combined.rows())
                                  .arg(combined.cols()));
        const QString destination = o.output.isEmpty() ? default_output_path(loaded.root, appended) : o.output;
        QString written;
        try
        {
            // Returns the path of the file, which the recipe and the summary use. A failure here
            // gets its own handler so that it ends with EXIT_WRITE instead of EXIT_FAILED.
            written = combined.write(destination, o.keep_text);
        }
        catch (const SheetfoldError &e)
        {
            bar.clear();
            print_error("combine", e.info().message);
            return EXIT_WRITE;
        }
        bar.clear();

        if (!o.save_recipe.isEmpty())
        {
            // The job as it ran: the band as limits when it was given so, the columns chosen
            // (every one, and later ones too, when none was named).
            Recipe recipe;
            recipe.saved = appended;
            // Made absolute so that the recipe does not depend on the directory it is later run
            // from.
            recipe.root = QFileInfo(loaded.root).absoluteFilePath();
            recipe.folder_mode = !o.engine.folder.isEmpty();
            for (const FileReport &report : reports)
                recipe.files.append(report.key);
            // Only a folder can gain files between runs; a list of chosen files stays as it is.
            recipe.take_new_files = recipe.folder_mode;
            recipe.sheets = o.engine.sheets;
            recipe.excluded = o.engine.excluded;
            recipe.common_word = o.engine.common_word;
            if (o.engine.header_start)
            {
                // The options count rows from 1 and the recipe from 0: start 2, end 4 and anchor 3
                // are stored as 1, 3 and 2. The end and anchor are read without a test of their
                // own, so they have to be set whenever the start is.
                recipe.head_start = *o.engine.header_start - 1;
                recipe.head_end = *o.engine.header_end - 1;
                recipe.anchor_row = *o.engine.anchor_row - 1;
            }
            else
            {
                // With limits the anchor lies as many rows below the start as the upper limit
                // says, and the end follows from the lower one: upper 1 and lower 2 give start 0,
                // anchor 1 and end 3.
                recipe.head_start = 0;
                recipe.anchor_row = o.engine.key_upper_limit();
                recipe.head_end = recipe.anchor_row + o.engine.key_lower_limit();
            }
            recipe.level = level;
            for (const HeadMap *map : {&lists.shared, &lists.other})
                for (auto it = map->begin(); it != map->end(); ++it)
                {
                    // Every name goes into the known list and the chosen ones into the second list
                    // too, so a name in the first alone is a column that was seen but not wanted.
                    recipe.columns_known.append(it.key());
                    if (*it)
                        recipe.columns_chosen.append(it.key());
                }
            recipe.take_new_columns = o.columns.isEmpty();
            set_recipe_mapping(recipe, render.df_origin, df_mask, df_mask_toggle);
            recipe.sheets_missing_keyword = render.sheets_missing_keyword;
            recipe.output_type = type;
            // Without --output the recipe gets no folder or name, so the generated name with this
            // run's time is not recorded as the user's choice.
            if (!o.output.isEmpty())
            {
                const QFileInfo out(written);
                recipe.output_folder = out.absolutePath();
                recipe.output_name = out.fileName();
            }
            recipe.keep_text = o.keep_text;
            try
            {
                write_recipe(o.save_recipe, recipe);
            }
            catch (const SheetfoldError &e)
            {
                // The combined file already exists at this point and stays. The message says so,
                // because the status is the same as for an output that could not be written.
                print_error("combine", QStringLiteral("the output was written, but not the recipe: ") +
                                           e.info().message);
                return EXIT_WRITE;
            }
        }

        if (!o.engine.quiet)
            print_combine_summary(df_mask_temp, combined.rows(), combined.cols(), clock, written);
        // The finished run is the one exit of this function that goes through end_process; the
        // others return their status directly.
        return end_process(EXIT_OK);
    }
    catch (const SheetfoldError &e)
    {
        // Reached by errors from loading, detecting and appending, when the bar may still be on
        // screen and has to go before the message is printed.
        bar.clear();
        print_error("combine", e.info().message);
        return EXIT_FAILED;
    }
}

// Constructed during static initialisation. run_combine is local to this file, so this object is
// what hands it out, together with the command's name and its line for the command list.
const CommandRegistration registration(
    {"combine", "combine      append the tables of many sheets into one file (see combine --help)", &run_combine});
} // namespace

} // namespace sheetfold::cli
