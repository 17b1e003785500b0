// sheetfold-cli inspect: what the loader reads from each file and, with a common word and a
// header band, the tables found and their columns.

#include "cli/cli_command.h"
#include "cli/cli_engine.h"

#include "core/engine/column_catalogue.h"
#include "core/engine/column_overview.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace sheetfold::cli
{

namespace
{
// Printed before the shared options and INSPECT_HELP_TAIL after them, so this text ends with an
// empty line to set the option list apart.
const char *const INSPECT_HELP_HEAD =
    "usage: sheetfold-cli inspect (--folder DIR | FILE...) [--common-word TEXT BAND]\n"
    "                             [--suggest | --matrix] [--json] [OPTIONS]\n"
    "where BAND is --header-start N --header-end N --anchor-row N, or --upper N --lower N.\n"
    "\n"
    "Show, for each file and sheet, the size read and, for CSV files, the encoding found; files\n"
    "that cannot be read are listed with the reason. With a common word and a header band, also\n"
    "show the tables found, the shared columns (in every table) and the other columns (in some\n"
    "tables) at the chosen level, and the sheets that lack the common word. With --suggest,\n"
    "propose a common word and header band found in the sheets themselves. With --matrix,\n"
    "show instead which file holds which column name at the chosen level, and which names\n"
    "probably mean the same.\n"
    "\n";

// The exit statuses named here mirror what run_inspect and print_matrix return, so a changed
// return value needs a change here too. Status 3 comes from print_matrix alone.
const char *const INSPECT_HELP_TAIL =
    "\n"
    "Output:\n"
    "  --suggest               propose a common word and header band, with how many sheets and\n"
    "                          tables they explain, the runner-up, and the sheets to leave out\n"
    "                          with why (a cover or notes sheet holds no table); with --json\n"
    "                          also sheet_names (the names to use) and sheets_left_out\n"
    "  --matrix                only the presence of the column names (needs a common word and\n"
    "                          a header band), as CSV: the name, one column per file with\n"
    "                          the number of its tables holding the name, and a last column\n"
    "                          \"Group\" numbering the groups of names that probably mean the\n"
    "                          same (empty for a name in no group)\n"
    "  --json                  machine-readable output on standard output (with --matrix: the\n"
    "                          level, files, table count, matrix and groups)\n"
    "  -q, --quiet             no progress bar\n"
    "  -h, --help              show this help\n"
    "\n"
    "Exit status: 0 done, 1 failure, 2 bad arguments (also an --anchor-row outside\n"
    "--header-start..--header-end, or a negative --upper or --lower), 3 no table found\n"
    "(--matrix only).\n"
    "\n"
    "Example:\n"
    "  sheetfold-cli inspect --folder reports --common-word Region --upper 0 --lower 1 --level 1\n"
    "  sheetfold-cli inspect --folder reports --common-word Region --upper 0 --lower 1 --matrix > drift.csv\n";

// Writes one line of text output, converted by local() for the terminal. Calls are made only when
// --json is off, because a stray line would break the JSON document on standard output.
void out(const QString &line)
{
    std::fputs(local(line).constData(), stdout);
    std::fputc('\n', stdout);
}

// Keeps order and duplicates; an empty list gives an empty array, so the member is still there for
// a reader of the JSON.
QJsonArray json_list(const QStringList &l)
{
    QJsonArray a;
    for (const QString &s : l)
        a.append(s);
    return a;
}

// The presence of the column names of the found tables at the chosen level: CSV (the matrix
// with its "Group" column) or JSON on standard output.
int print_matrix(LoadResult &loaded, const QStringList &sheets, const EngineOptions &o, bool json, ProgressBar &bar)
{
    // The key limits are read straight from optionals, so the caller must have checked has_band()
    // first, as run_inspect does before loading.
    const RenderResult render = render_tables(
        loaded.dataset_all, loaded.dataset_all.keys(), sheets, o.excluded, o.common_word, o.key_upper_limit(),
        o.key_lower_limit(),
        [&](const QString &, int n, int total) { bar.show(QStringLiteral("detecting"), n, total); }, o.jobs);
    // The bar is taken off the terminal before results or an error are printed, so that they do
    // not land on its line.
    bar.clear();
    // This test must come before the level is worked out, since name_at below reads row 0 of
    // df_origin.
    if (render.df_origin.rows() == 0)
    {
        print_error("inspect", QStringLiteral("no table found: none of the %1 sheets holds the common word '%2'")
                                   .arg(render.counts.value(1))
                                   .arg(o.common_word));
        return EXIT_NO_TABLE;
    }
    // Without --level, the level is the level count of the first name in the first table. It is
    // taken from df_origin, before add_suffix has worked on the names; run_inspect uses the same
    // default, so both views agree.
    const int level = o.level.value_or(level_count(name_at(render.df_origin, 0, 0)));
    const ColumnPresence presence = column_presence(add_suffix(render.df_origin), level);
    if (!json)
    {
        const QByteArray csv = presence_csv(presence, false, true);
        // The CSV bytes go out by size and unconverted, unlike the lines of out(), and no newline
        // is added.
        std::fwrite(csv.constData(), 1, static_cast<size_t>(csv.size()), stdout);
        return EXIT_OK;
    }
    QJsonObject doc;
    doc[QStringLiteral("level")] = level;
    doc[QStringLiteral("files")] = json_list(presence.files);
    doc[QStringLiteral("table_count")] = presence.tables.size();
    QJsonArray matrix;
    // The counts array runs parallel to "files". With files [a, b], a name held by two tables of a
    // and none of b gets counts [2, 0].
    for (qsizetype k = 0; k < presence.names.size(); ++k)
    {
        QJsonArray counts;
        for (qsizetype f = 0; f < presence.files.size(); ++f)
            counts.append(presence.file_count(k, f));
        matrix.append(QJsonObject{{QStringLiteral("name"), presence.names.at(k)},
                                  {QStringLiteral("tables"), presence.table_count.at(k)},
                                  {QStringLiteral("counts"), counts}});
    }
    doc[QStringLiteral("matrix")] = matrix;
    QJsonArray groups;
    for (const QStringList &g : presence.groups)
        groups.append(json_list(g));
    doc[QStringLiteral("groups")] = groups;
    std::fputs(QJsonDocument(doc).toJson(QJsonDocument::Indented).constData(), stdout);
    return EXIT_OK;
}

// Works in stages: parse and check the arguments, load, list the files, then add the proposal and
// the band's tables if asked for. Text lines are printed as each stage goes, while the JSON
// document is collected in doc and printed once at the end.
int run_inspect(const QStringList &args)
{
    EngineOptions o;
    bool json = false;
    bool suggest = false;
    bool matrix = false;
    try
    {
        // The band is not required here, as the plain listing works without one. The lambda sees
        // only options that are not shared ones; returning false before consuming anything lets
        // parse_command_args reject an unknown option.
        const bool run = parse_command_args(args, o, false, [&](const QString &name, ArgReader &in) {
            if (name == QLatin1String("--json"))
                json = true;
            else if (name == QLatin1String("--suggest"))
                suggest = true;
            else if (name == QLatin1String("--matrix"))
                matrix = true;
            else
                return false;
            // Reached only for the three flags above. It moves the reader on and throws UsageError
            // for a form such as "--json=1", which ends in the catch below.
            in.flag();
            return true;
        });
        if (!run)
        {
            print_command_help(INSPECT_HELP_HEAD, INSPECT_HELP_TAIL);
            return EXIT_OK;
        }
    }
    catch (const UsageError &e)
    {
        return fail_usage("inspect", e.message);
    }
    // Both checks wait until all arguments are read, because the options may come in any order,
    // and run before loading, so a bad call fails without reading a file.
    if (matrix && suggest)
        return fail_usage("inspect", QStringLiteral("--matrix and --suggest cannot be used together"));
    if (matrix && !o.has_band())
        return fail_usage("inspect", QStringLiteral("--matrix needs --common-word and a header band"));

    // Declared outside the try block so that the handler at the end can still clear it.
    ProgressBar bar(o.quiet);
    try
    {
        QList<FileReport> reports;
        LoadResult loaded = load_inputs(o, bar, &reports);
        bar.clear();
        QStringList sheets;
        // Sheet names can be checked only against loaded data, so this usage error arises late.
        // UsageError is not a SheetfoldError, so the outer handler would not catch it; the inner
        // one turns it into exit status 2.
        try
        {
            sheets = chosen_sheets(loaded.dataset_all, o);
        }
        catch (const UsageError &e)
        {
            return fail_usage("inspect", e.message);
        }
        // Returns before the file listing, so standard output holds nothing but the matrix.
        // Unreadable files then show up only as the warnings load_inputs prints.
        if (matrix)
            return print_matrix(loaded, sheets, o, json, bar);
        // The set serves the lookup for each sheet below; the list is kept as well because its
        // order is passed on to render_tables and suggest_band.
        const QSet<QString> sheet_set(sheets.begin(), sheets.end());

        QJsonObject doc;
        doc[QStringLiteral("root")] = loaded.root;
        QJsonArray files_json;
        if (!json)
            out(QStringLiteral("root: %1").arg(loaded.root));
        for (const FileReport &r : reports)
        {
            QJsonObject f;
            f[QStringLiteral("file")] = r.key;
            f[QStringLiteral("ok")] = r.ok;
            if (!r.encoding.isEmpty())
                f[QStringLiteral("encoding")] = r.encoding;
            // A file that could not be read gets "error" and no "sheets" member, and the listing
            // goes on with the next file.
            if (r.error)
            {
                f[QStringLiteral("error")] = r.error->message;
                // A message that already names the file is not prefixed with it again: for key
                // a.csv, "a.csv is locked" prints as "cannot be read: a.csv is locked", while
                // "locked" prints as "a.csv: cannot be read: locked".
                if (!json)
                    out(r.error->message.contains(r.key)
                            ? QStringLiteral("cannot be read: %1").arg(r.error->message)
                            : QStringLiteral("%1: cannot be read: %2").arg(r.key, r.error->message));
                files_json.append(f);
                continue;
            }
            if (!json)
                out(r.encoding.isEmpty() ? r.key : QStringLiteral("%1 (encoding %2)").arg(r.key, r.encoding));
            QJsonArray sheets_json;
            // A file without an entry in the dataset gives a null pointer here and ends up with an
            // empty "sheets" array.
            if (const SheetMap *file_sheets = loaded.dataset_all.find(r.key))
                for (const auto &[name, table] : *file_sheets)
                {
                    if (!sheet_set.contains(name))
                        continue;
                    QJsonObject s;
                    s[QStringLiteral("name")] = name;
                    s[QStringLiteral("rows")] = table.rows();
                    s[QStringLiteral("cols")] = table.cols();
                    sheets_json.append(s);
                    if (!json)
                        out(QStringLiteral("  %1: %2 rows x %3 columns").arg(name).arg(table.rows()).arg(table.cols()));
                }
            f[QStringLiteral("sheets")] = sheets_json;
            files_json.append(f);
        }
        doc[QStringLiteral("files")] = files_json;
        doc[QStringLiteral("failed")] = loaded.failed;

        if (suggest)
        {
            const Suggestion proposal = suggest_band(loaded.dataset_all, sheets, o);
            const QJsonObject members = suggestion_json(proposal);
            // The proposal's members are merged into the top level of the document, so they share
            // one set of names with "root", "files" and the band's members; an equal name would
            // overwrite the earlier value.
            for (auto it = members.begin(); it != members.end(); ++it)
                doc[it.key()] = it.value();
            if (!json)
            {
                out(QString());
                for (const QString &line : suggestion_lines(proposal))
                    out(line);
            }
        }
        // Runs on the band given in the options, even after --suggest; the proposal is only shown
        // and never applied.
        if (o.has_band())
        {
            const RenderResult render = render_tables(
                loaded.dataset_all, loaded.dataset_all.keys(), sheets, o.excluded, o.common_word, o.key_upper_limit(),
                o.key_lower_limit(),
                [&](const QString &, int n, int total) { bar.show(QStringLiteral("detecting"), n, total); }, o.jobs);
            bar.clear();
            const DataTable df_mask = add_suffix(render.df_origin);
            QJsonArray tables;
            if (!json)
                out(QStringLiteral("\ntables: %1 (files: %2, sheets examined: %3)")
                        .arg(render.counts[2])
                        .arg(render.counts[0])
                        .arg(render.counts[1]));
            // Row counts are keyed file|sheet|number, for example "a.csv|North|1", to match the
            // row labels of df_mask read below. The two forms must stay alike, since a key not
            // found gives 0 rows.
            QHash<QString, qsizetype> data_rows;
            for (const auto &[file, file_sheets] : render.dataset_new)
                for (const auto &[sheet, tables_of_sheet] : file_sheets)
                    for (const auto &[number, data] : tables_of_sheet)
                        data_rows.insert(file + QLatin1Char('|') + sheet + QLatin1Char('|') + number, data.rows());
            for (qsizetype r = 0; r < df_mask.rows(); ++r)
            {
                const QString address = df_mask.row_labels().text(r);
                const QStringList names = row_names(df_mask, r);
                QJsonObject t;
                t[QStringLiteral("address")] = address;
                t[QStringLiteral("rows")] = data_rows.value(address);
                t[QStringLiteral("columns")] = json_list(names);
                tables.append(t);
                if (!json)
                    out(QStringLiteral("  %1: %2 rows, %3 columns")
                            .arg(address)
                            .arg(data_rows.value(address))
                            .arg(names.size()));
            }
            doc[QStringLiteral("tables")] = tables;
            // With no table found, "level", "shared" and "other" are left out and the command
            // still succeeds, unlike print_matrix, which returns EXIT_NO_TABLE.
            if (df_mask.rows() > 0)
            {
                const int level = o.level.value_or(level_count(name_at(render.df_origin, 0, 0)));
                const HeaderLists lists = generate_header_list(df_mask, level);
                doc[QStringLiteral("level")] = level;
                doc[QStringLiteral("shared")] = json_list(lists.shared.keys());
                doc[QStringLiteral("other")] = json_list(lists.other.keys());
                if (!json)
                {
                    out(QStringLiteral("\nshared columns at level %1: %2").arg(level).arg(lists.shared.size()));
                    for (const QString &k : lists.shared.keys())
                        out(QStringLiteral("  ") + k);
                    out(QStringLiteral("other columns at level %1: %2").arg(level).arg(lists.other.size()));
                    for (const QString &k : lists.other.keys())
                        out(QStringLiteral("  ") + k);
                }
            }
            QJsonArray missing;
            for (const SheetPair &p : render.sheets_missing_keyword)
                missing.append(QJsonArray{p.first, p.second});
            doc[QStringLiteral("sheets_missing_keyword")] = missing;
            if (!json)
            {
                out(QStringLiteral("\nsheets without the common word: %1").arg(missing.size()));
                for (const SheetPair &p : render.sheets_missing_keyword)
                    out(QStringLiteral("  %1|%2").arg(p.first, p.second));
            }
        }
        // Printing comes last, so an error thrown earlier leaves standard output empty in JSON
        // mode; in text mode some lines may already be out.
        if (json)
            std::fputs(QJsonDocument(doc).toJson(QJsonDocument::Indented).constData(), stdout);
        // Success is reported even when single files could not be read; a script has to look at
        // "failed" or at each file's "ok".
        return EXIT_OK;
    }
    catch (const SheetfoldError &e)
    {
        // Loading or detecting may throw while the bar is still showing, so it is cleared before
        // the message.
        bar.clear();
        print_error("inspect", e.info().message);
        return EXIT_FAILED;
    }
}

// Passes run_inspect on by pointer, as its unnamed namespace hides it from other files. The
// command name is repeated as a literal in the error calls above, so a new name must be changed
// there too.
const CommandRegistration registration({"inspect",
                                        "inspect      show the sheets read and the tables found (see inspect --help)",
                                        &run_inspect});
} // namespace

} // namespace sheetfold::cli
