// sheetfold-cli run: the job of a recipe again, on the same folder or on next month's, with a
// report of what changed since the recipe was saved.

#include "cli/cli_command.h"
#include "cli/cli_engine.h"

#include "core/engine/column_catalogue.h"
#include "core/engine/recipe.h"
#include "core/engine/table_append.h"
#include "core/json/json_writer.h"
#include "core/parallel_run.h"
#include "core/write/output_writer.h"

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
    "Exit status: 0 done, 1 failure, 2 bad arguments or an unusable recipe, 3 no table found,\n"
    "4 every table left out, 5 the output could not be written, 6 a chosen column is missing\n"
    "in the new data (nothing written; see --allow-drift).\n"
    "\n"
    "Example (cron, at 06:00 on the 2nd of every month):\n"
    "  0 6 2 * *  sheetfold-cli run -q ~/jobs/sales.sheetfold-recipe\n";

struct RunOptions
{
    EngineOptions engine; // --folder, --jobs, --max-memory, --quiet and the passwords only
    QString recipe;
    QString output;
    bool allow_drift = false;
    bool json = false;
};

// The loaded files under keys relative to `root` (file mode: the loader keys them from the
// files' common folder, which is deeper when the files of a subfolder alone are left).
void rekey(LoadResult &loaded, QList<FileReport> &reports, const QString &root)
{
    const QDir to(root);
    if (QDir::cleanPath(loaded.root) == QDir::cleanPath(root))
        return;
    const auto key_of = [&](const QString &key) {
        return QDir::toNativeSeparators(to.relativeFilePath(join_root_key(loaded.root, key)));
    };
    Dataset moved;
    for (auto &[key, sheets] : loaded.dataset_all)
    {
        const QString to_key = key_of(key);
        if (!is_csv_key(key))
        {
            moved.insert(to_key, std::move(sheets));
            continue;
        }
        // A CSV file's one sheet is named after its key.
        SheetMap renamed;
        for (auto &[sheet, table] : sheets)
            renamed.insert(csv_sheet_name(to_key), std::move(table));
        moved.insert(to_key, std::move(renamed));
    }
    loaded.dataset_all = std::move(moved);
    for (FileReport &r : reports)
        r.key = key_of(r.key);
    loaded.root = root;
}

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
    RecipeDrift drift;
    // Every ending after the load prints the report; the JSON form also says what was written.
    const auto report = [&](const QString &written) {
        if (o.json)
        {
            JsonObject out = drift.to_json();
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
        // Load the folder, or the recipe's files that are still there.
        if (recipe.folder_mode)
            o.engine.folder = recipe.root;
        else
        {
            o.engine.folder.clear();
            for (const QString &key : recipe.files)
            {
                const QString path = join_root_key(recipe.root, key);
                if (QFileInfo(path).isFile())
                    o.engine.files.append(path);
            }
            if (o.engine.files.isEmpty())
            {
                drift.files_gone = recipe.files;
                report({});
                print_error("run", QStringLiteral("none of the recipe's files is in %1").arg(recipe.root));
                return EXIT_NO_TABLE;
            }
        }
        QList<FileReport> reports;
        LoadResult loaded = load_inputs(o.engine, bar, &reports);
        bar.clear();
        if (!recipe.folder_mode)
            rekey(loaded, reports, recipe.root);
        QStringList found;
        for (const FileReport &r : reports)
            found.append(r.key);

        const QStringList files = recipe_files(recipe, found, loaded.dataset_all, drift);
        const QStringList sheets = recipe_sheets(recipe, loaded.dataset_all, drift);
        if (files.isEmpty() || sheets.isEmpty())
        {
            report({});
            print_error("run", files.isEmpty() ? QStringLiteral("none of the recipe's files could be read")
                                               : QStringLiteral("no loaded file has any of the recipe's sheets"));
            return EXIT_NO_TABLE;
        }

        RenderResult render = render_tables(
            loaded.dataset_all, files, sheets, recipe.excluded, recipe.common_word, recipe.key_upper_limit(),
            recipe.key_lower_limit(),
            [&](const QString &, int n, int total) { bar.show(QStringLiteral("detecting"), n, total); }, o.engine.jobs,
            true);
        bar.clear();
        release_in_parallel(loaded.dataset_all, o.engine.jobs);
        note_missing_keyword(recipe, render.sheets_missing_keyword, drift);
        if (render.df_origin.rows() == 0)
        {
            report({});
            print_error("run", QStringLiteral("no table found: none of the %1 sheets holds the common word '%2'")
                                   .arg(render.counts.value(1))
                                   .arg(recipe.common_word));
            return EXIT_NO_TABLE;
        }

        const RecipeMapping mapping = apply_recipe_mapping(recipe, render.df_origin, drift);
        const DataTable df_mask_temp = make_df_mask_temp(mapping.df_mask, mapping.df_mask_toggle);
        if (df_mask_temp.rows() == 0)
        {
            report({});
            print_error("run", QStringLiteral("every table is left out by the recipe"));
            return EXIT_ALL_EXCLUDED;
        }
        const HeaderLists lists =
            apply_recipe_columns(recipe, generate_header_list(df_mask_temp, recipe.level), drift);
        const bool any_chosen = std::any_of(lists.shared.begin(), lists.shared.end(), [](bool b) { return b; }) ||
                                std::any_of(lists.other.begin(), lists.other.end(), [](bool b) { return b; });
        if ((drift.blocking() && !o.allow_drift) || !any_chosen)
        {
            report({});
            print_error("run", !any_chosen ? QStringLiteral("none of the recipe's chosen columns is left; nothing was "
                                                            "written")
                                           : QStringLiteral("%1 chosen column(s) missing: %2; nothing was written "
                                                            "(--allow-drift writes the output without them)")
                                                 .arg(drift.columns_missing.size())
                                                 .arg(drift.columns_missing.join(QStringLiteral(", "))));
            return EXIT_DRIFT;
        }

        const QString filter = recipe_output_filter(recipe.output_type);
        const QDateTime now = QDateTime::currentDateTime();
        const QString destination = ensure_extension(
            o.output.isEmpty() ? recipe_output_path(recipe, recipe.root, now) : o.output, output_type_for_filter(filter));
        const QString input = input_named_by(destination, loaded.root, found);
        if (!input.isEmpty())
        {
            report({});
            return fail_usage("run", QStringLiteral("the output %1 is one of the input files (%2): choose another "
                                                    "name or folder")
                                         .arg(destination, input));
        }

        CombinedOutput combined(render.table_slices, df_mask_temp, lists.shared, lists.other, recipe.level, filter,
                                o.engine.jobs, bar);
        if (!output_file_types(combined.rows(), combined.cols()).contains(filter))
        {
            report({});
            print_error("run", QStringLiteral("the combined table (%1 rows, %2 columns) is too large for a workbook; "
                                              "change the recipe's output type")
                                   .arg(combined.rows())
                                   .arg(combined.cols()));
            return EXIT_WRITE;
        }
        QString written;
        try
        {
            written = combined.write(destination, recipe.keep_text);
        }
        catch (const SheetfoldError &e)
        {
            bar.clear();
            report({});
            print_error("run", e.info().message);
            return EXIT_WRITE;
        }
        bar.clear();
        report(written);
        if (!o.engine.quiet)
            print_combine_summary(df_mask_temp, combined.rows(), combined.cols(), clock, written);
        return end_process(EXIT_OK);
    }
    catch (const SheetfoldError &e)
    {
        bar.clear();
        print_error("run", e.info().message);
        return EXIT_FAILED;
    }
}

const CommandRegistration registration(
    {"run", "run          run a saved recipe again, reporting what changed (see run --help)", &run_recipe});
} // namespace

} // namespace sheetfold::cli
