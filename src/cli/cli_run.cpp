// sheetfold-cli run: the job of a recipe again, on the same folder or on next month's, with a
// report of what changed since the recipe was saved.

#include "cli/cli_command.h"
#include "cli/cli_engine.h"

#include "core/job/combine_job.h"
#include "core/json/json_writer.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace sheetfold::cli
{

namespace
{
const char *const RUN_HELP =
    "usage: sheetfold-cli run RECIPE [--folder DIR] [--output PATH] [--allow-drift] [--json]\n"
    "                         [OPTIONS]\n"
    "\n"
    "Run the job saved in RECIPE (by 'combine --save-recipe' or the application's \"Save\n"
    "Recipe...\") again: load the folder, cut the chosen sheets into tables with the saved\n"
    "common word and header band, put the saved mapping onto the tables whose address still\n"
    "exists, choose the saved columns and write the output. What changed since the recipe was\n"
    "saved is reported: new files, files gone, sheets without the common word, chosen columns\n"
    "missing, new columns, tables whose address no longer exists.\n"
    "\n"
    "  --folder DIR            read DIR instead of the recipe's folder (the files of a recipe\n"
    "                          made from chosen files are looked for in DIR)\n"
    "  -o, --output PATH       the file to write (default: the recipe's output folder and name,\n"
    "                          with the date filled in); the type's extension is added when\n"
    "                          missing\n"
    "  --allow-drift           write the output even when a chosen column is missing\n"
    "  --allow-partial         combine the rest when files are left out (unreadable, locked,\n"
    "                          or too large for the memory budget); without it nothing is\n"
    "                          written and the exit status is 8\n"
    "  --json                  print the report of changes (and the file written) as JSON\n"
    "  -j, --jobs N            threads for reading and combining (default: one per\n"
    "                          processor thread)\n"
    "  --max-memory SIZE       memory the loaded grids and texts may take (see combine)\n"
    "  --password TEXT         a password to try on encrypted workbooks (repeatable; never\n"
    "                          stored in the recipe)\n"
    "  --password-file FILE    passwords to try, one per line\n"
    "  -q, --quiet             no progress bar and no summary\n"
    "  -h, --help              show this help\n"
    "\n"
    "The output may not be one of the input files.\n"
    "\n"
    "Exit status: 0 done, 1 failure, 2 bad arguments, an unusable recipe or an output that is\n"
    "one of the inputs, 3 no table found, 4 every table left out, 5 the output could not be\n"
    "written, 6 a chosen column is missing in the new data (nothing written; see --allow-drift),\n"
    "7 the combined table is too large for a workbook, 8 files were left out (nothing written;\n"
    "see --allow-partial).\n"
    "\n"
    "Example (cron, at 06:00 on the 2nd of every month):\n"
    "  0 6 2 * *  sheetfold-cli run -q ~/jobs/sales.sheetfold-recipe\n";

struct RunOptions
{
    EngineOptions engine; // --folder, --jobs, --max-memory, --quiet and the passwords only
    QString recipe;
    QString output;
    bool allow_drift = false;
    bool allow_partial = false;
    bool json = false;
};

void print_json(const JsonObject &o)
{
    const QByteArray text = write_json(o, JsonFormat::indented());
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    std::fputc('\n', stdout);
}

int run_recipe(const QStringList &args)
{
    RunOptions o;
    QElapsedTimer clock;
    clock.start();
    Recipe recipe;
    try
    {
        ArgReader in(args);
        while (!in.at_end())
        {
            if (!in.next_is_option())
            {
                if (!o.recipe.isEmpty())
                    throw UsageError{QStringLiteral("give one recipe, not '%1' as well").arg(in.plain())};
                o.recipe = in.plain();
                continue;
            }
            const QString name = in.option();
            if (name == QLatin1String("-h") || name == QLatin1String("--help"))
            {
                std::fputs(RUN_HELP, stdout);
                return EXIT_OK;
            }
            if (name == QLatin1String("--"))
                in.flag();
            else if (name == QLatin1String("-o") || name == QLatin1String("--output"))
                o.output = in.value();
            else if (name == QLatin1String("--allow-drift"))
            {
                in.flag();
                o.allow_drift = true;
            }
            else if (name == QLatin1String("--allow-partial"))
            {
                in.flag();
                o.allow_partial = true;
            }
            else if (name == QLatin1String("--json"))
            {
                in.flag();
                o.json = true;
            }
            else if (name == QLatin1String("--folder") || name == QLatin1String("-j") ||
                     name == QLatin1String("--jobs") || name == QLatin1String("--max-memory") ||
                     name == QLatin1String("-q") || name == QLatin1String("--quiet") ||
                     name == QLatin1String("--password") || name == QLatin1String("--password-file"))
                o.engine.read(in);
            else
                throw UsageError{QStringLiteral("unknown option %1").arg(name)};
        }
        if (o.recipe.isEmpty())
            throw UsageError{QStringLiteral("give the recipe to run")};
        try
        {
            recipe = read_recipe(o.recipe);
        }
        catch (const SheetfoldError &e)
        {
            throw UsageError{QStringLiteral("cannot use the recipe %1: %2").arg(o.recipe, e.info().message)};
        }
        if (!o.engine.folder.isEmpty())
            recipe.root = QFileInfo(o.engine.folder).absoluteFilePath();
        try
        {
            check_folder(recipe.root);
        }
        catch (const SheetfoldError &e)
        {
            throw UsageError{QStringLiteral("the input folder: ") + e.info().message};
        }
    }
    catch (const UsageError &e)
    {
        return fail_usage("run", e.message);
    }
    if (o.json)
        o.engine.quiet = true;

    ProgressBar bar(o.engine.quiet);
    CombineSpec spec = CombineSpec::from_recipe(recipe);
    spec.output = o.output;
    spec.allow_drift = o.allow_drift;
    spec.allow_partial = o.allow_partial;
    spec.passwords = o.engine.passwords;
    spec.max_memory = o.engine.max_memory;
    spec.jobs = o.engine.jobs;
    CombineJob job(std::move(spec));
    report_progress(job, bar);
    // Every ending after the load prints the report; the JSON form also says what was written.
    const auto report = [&](const QString &written) {
        const RecipeDrift &drift = job.result().drift;
        if (o.json)
        {
            JsonObject out = drift.to_json();
            JsonArray left_out;
            for (const auto &f : job.result().left_out)
            {
                JsonObject one;
                one.append(QStringLiteral("file"), f.key);
                one.append(QStringLiteral("reason"), f.reason);
                left_out.push_back(JsonValue(std::move(one)));
            }
            out.append(QStringLiteral("left_out"), JsonValue(std::move(left_out)));
            out.append(QStringLiteral("output"), written.isEmpty() ? JsonValue() : JsonValue(written));
            print_json(out);
        }
        else if (!drift.empty())
        {
            std::printf("Changes since the recipe was saved%s:\n",
                        recipe.saved.isValid()
                            ? local(QStringLiteral(" (") + recipe.saved.toString(QStringLiteral("yyyy-MM-dd HH:mm")) +
                                    QLatin1Char(')'))
                                  .constData()
                            : "");
            for (const QString &line : drift.lines())
                std::printf("%s\n", local(line).constData());
        }
        std::fflush(stdout);
    };

    try
    {
        job.run();
        bar.clear();
    }
    catch (const CombineError &e)
    {
        bar.clear();
        report({});
        return fail_combine("run", e);
    }
    catch (const SheetfoldError &e)
    {
        bar.clear();
        print_error("run", e.info().message);
        return EXIT_FAILED;
    }
    const CombineResult &result = job.result();
    report(result.written);
    if (!o.engine.quiet)
        print_combine_summary(result, clock);
    return end_process(EXIT_OK);
}

const CommandRegistration registration(
    {"run", "run          run a saved recipe again, reporting what changed (see run --help)", &run_recipe});
} // namespace

} // namespace sheetfold::cli
