// sheetfold-cli combine: reads the options into a combine job, runs it and prints what it did.

#include "cli/cli_command.h"
#include "cli/cli_engine.h"

#include "core/engine/column_settings.h"
#include "core/job/combine_job.h"

#include <QFile>

#include <cstdio>

namespace sheetfold::cli
{

namespace
{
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
    "                          cannot be read\n"
    "  --allow-partial         combine the rest when files are left out (unreadable, locked,\n"
    "                          or too large for the memory budget); without it nothing is\n"
    "                          written and the exit status is 8\n"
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
    "--header-start..--header-end, a negative --upper or --lower, or an output that is one of the\n"
    "inputs), 3 no table found, 4 every table left out, 5 the output could not be written, 7 the\n"
    "combined table is too large for a workbook, 8 files were left out (see --allow-partial).\n"
    "\n"
    "Example:\n"
    "  sheetfold-cli combine --folder reports --common-word Region --upper 0 --lower 1 \\\n"
    "      --output combined.csv --type csv-bom\n";

struct CombineOptions
{
    EngineOptions engine;
    QStringList columns;
    QString columns_from;
    QString settings;
    QString output;
    bool auto_band = false;
    QString type;
    bool strict = false;
    bool allow_partial = false;
    bool keep_text = false;
    QString save_recipe;
};

int run_combine(const QStringList &args)
{
    CombineOptions o;
    QElapsedTimer clock;
    clock.start();
    CombineSpec spec;
    try
    {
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
            else if (name == QLatin1String("--allow-partial"))
            {
                in.flag();
                o.allow_partial = true;
            }
            else if (name == QLatin1String("-t") || name == QLatin1String("--type"))
            {
                o.type = in.value();
                if (!output_format_named(o.type))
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
        if (!o.columns_from.isEmpty())
        {
            QFile f(o.columns_from);
            if (!f.open(QIODevice::ReadOnly))
                throw UsageError{QStringLiteral("cannot read %1: %2").arg(o.columns_from, f.errorString())};
            for (const QString &line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n')))
            {
                QString n = line;
                if (n.endsWith(QLatin1Char('\r')))
                    n.chop(1);
                if (!n.isEmpty())
                    o.columns.append(n);
            }
        }
        spec = spec_of(o.engine);
        spec.auto_band = o.auto_band && !o.engine.has_band();
        spec.columns = o.columns;
        spec.output = o.output;
        if (!o.type.isEmpty())
            spec.format = output_format_named(o.type);
        spec.keep_text = o.keep_text;
        spec.strict = o.strict;
        spec.allow_partial = o.allow_partial;
        if (!o.settings.isEmpty())
        {
            try
            {
                spec.settings = read_column_settings(o.settings);
            }
            catch (const SheetfoldError &e)
            {
                throw UsageError{QStringLiteral("cannot use the settings file %1: %2").arg(o.settings, e.info().message)};
            }
        }
    }
    catch (const UsageError &e)
    {
        return fail_usage("combine", e.message);
    }

    ProgressBar bar(o.engine.quiet);
    CombineJob job(std::move(spec));
    report_progress(job, bar);
    try
    {
        job.check_output();
        job.load();
        bar.clear();
        job.detect();
        bar.clear();
        if (job.result().proposal && !o.engine.quiet)
            for (const QString &line : suggestion_lines(*job.result().proposal))
                std::printf("%s\n", local(line).constData());
        job.map();
        job.plan();
        job.write();
        bar.clear();
    }
    catch (const CombineError &e)
    {
        bar.clear();
        // A proposal that then found no table is still shown.
        const auto &proposal = job.result().proposal;
        if (proposal && proposal->result.found && e.failure() == CombineFailure::NoTable && !o.engine.quiet)
            for (const QString &line : suggestion_lines(*proposal))
                std::printf("%s\n", local(line).constData());
        return fail_combine("combine", e);
    }
    catch (const SheetfoldError &e)
    {
        bar.clear();
        print_error("combine", e.info().message);
        return EXIT_FAILED;
    }
    const CombineResult &result = job.result();

    if (!o.save_recipe.isEmpty())
    {
        try
        {
            write_recipe(o.save_recipe, job.recipe());
        }
        catch (const SheetfoldError &e)
        {
            print_error("combine", QStringLiteral("the output was written, but not the recipe: ") + e.info().message);
            return EXIT_WRITE;
        }
    }

    if (!o.engine.quiet)
        print_combine_summary(result, clock);
    return end_process(EXIT_OK);
}

const CommandRegistration registration(
    {"combine", "combine      append the tables of many sheets into one file (see combine --help)", &run_combine});
} // namespace

} // namespace sheetfold::cli
