// Recipes: their file, their strict reading, and what a new load and render are compared with.
#include "core/engine/column_catalogue.h"
#include "core/job/recipe.h"
#include "core/error_info.h"
#include "names_table.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace sheetfold;
using sheetfold::testing::names_table;

namespace
{
// Finds the row by its label and reads its cells through name_at. A negative index stops the loop
// before its first turn, so an unknown label gives an empty list and the caller's comparison fails
// without reading outside the table.
QStringList row_of(const DataTable &t, const QString &label)
{
    QStringList out;
    const qsizetype r = t.row_labels().index_of(label);
    for (qsizetype c = 0; r >= 0 && c < t.cols(); ++c)
        out.append(name_at(t, r, c));
    return out;
}

// Column 0 holds the choice, the same cell that sample() sets for c.csv. The index is not checked
// as in row_of, so the label must be one the table has.
bool included(const DataTable &toggle, const QString &label)
{
    return toggle.at(toggle.row_labels().index_of(label), 0).bool_value();
}

// A saved job: two files with one table each, a mapping that renames a column of b.csv and
// leaves the table of c.csv out.
Recipe sample()
{
    Recipe r;
    // A fixed time keeps the written bytes the same from run to run; malformed_data also searches
    // for text that starts with this year.
    r.saved = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9));
    r.root = QStringLiteral("/data/reports");
    // The order matters: refusals name a file by its position, so sub/b.csv is "input.files[1]".
    r.files = {QStringLiteral("a.csv"), QStringLiteral("sub/b.csv"), QStringLiteral("c.csv")};
    // Each sheet is named after its CSV file's path without the suffix. moved_root depends on this
    // when it expects sub/b to become reports/sub/b.
    r.sheets = {QStringLiteral("a"), QStringLiteral("sub/b"), QStringLiteral("c")};
    r.excluded.insert(QStringLiteral("a"), {QStringLiteral("c.csv")});
    r.common_word = QStringLiteral("Region");
    // Rows count from zero here and from one in the file: the band is rows 1 to 2, written as
    // start_row 2, and the anchor row 1 is written as 2.
    r.head_start = 1;
    r.head_end = 2;
    r.anchor_row = 1;
    r.level = 1;
    // Origin holds the names as detected and mask the names after mapping. They differ in one
    // cell, the third of sub/b.csv, where Amt becomes Q2; the tests use that cell to tell the two
    // tables apart.
    r.df_origin = names_table({QStringLiteral("a.csv|a|1=Region,Q1,Q2"), QStringLiteral("sub/b.csv|sub/b|1=Region,Q1,Amt"),
                               QStringLiteral("c.csv|c|1=Region,Q1")});
    r.df_mask = names_table({QStringLiteral("a.csv|a|1=Region,Q1,Q2"), QStringLiteral("sub/b.csv|sub/b|1=Region,Q1,Q2"),
                             QStringLiteral("c.csv|c|1=Region,Q1")});
    // The toggle table is built from the mask and so has its rows. Row 2 is then c.csv, the third
    // label above, and its false is the one that the tests look for.
    r.df_mask_toggle = make_df_mask_toggle(r.df_mask);
    r.df_mask_toggle.set(2, 0, CellValue::boolean(false));
    r.mapping_columns = {QStringLiteral("Q2")};
    // Q1 is known but not chosen below. A later render must therefore leave it unselected without
    // reporting it as a new column.
    r.columns_known = {QStringLiteral("Q1"), QStringLiteral("Q2"), QStringLiteral("Region")};
    r.columns_chosen = {QStringLiteral("Region"), QStringLiteral("Q2")};
    // notes.csv is not among the files above. files_and_sheets passes this pair in again to check
    // that an old absence is not reported as a change.
    r.sheets_missing_keyword = {{QStringLiteral("notes.csv"), QStringLiteral("notes")}};
    r.output_type = OutputFormat::CsvBom;
    // The date placeholder is filled in only by recipe_output_path. The accented letter checks
    // that the file keeps text as UTF-8.
    r.output_name = QString::fromUtf8("Ventes {date:yyyy-MM} é");
    r.keep_text = true;
    return r;
}
} // namespace

// Qt Test runs each private slot as a test of its own, and malformed_data supplies the rows for
// malformed. Tests that need a recipe build a new one with sample(), so changing it in one test
// does not reach another.
class TestRecipe : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
    // Writes the sample, reads it back and compares it member by member, then turns the result
    // into bytes again and compares those with the file. The second comparison also covers what
    // has no line of its own here, such as take_new_columns.
    void round_trip()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("job") + RECIPE_SUFFIX);
        const Recipe r = sample();
        write_recipe(path, r);
        const Recipe back = read_recipe(path);
        QCOMPARE(back.saved, r.saved);
        QCOMPARE(back.root, r.root);
        // sample() does not set folder_mode or take_new_files, so the literals true here and below
        // pin the default values as they come back from the file.
        QCOMPARE(back.folder_mode, true);
        QCOMPARE(back.files, r.files);
        QCOMPARE(back.take_new_files, true);
        QCOMPARE(back.sheets, r.sheets);
        QCOMPARE(back.excluded, r.excluded);
        QCOMPARE(back.common_word, r.common_word);
        QCOMPARE(back.head_start, 1);
        QCOMPARE(back.head_end, 2);
        QCOMPARE(back.anchor_row, 1);
        QCOMPARE(back.level, 1);
        QCOMPARE(back.columns_known, r.columns_known);
        QCOMPARE(back.columns_chosen, r.columns_chosen);
        QCOMPARE(back.mapping_columns, r.mapping_columns);
        // The same row is read from both tables because it is the one where they differ: a swap of
        // mask and origin would show as Amt in place of Q2.
        QCOMPARE(row_of(back.df_mask, QStringLiteral("sub/b.csv|sub/b|1")),
                 (QStringList{QStringLiteral("Region"), QStringLiteral("Q1"), QStringLiteral("Q2")}));
        QCOMPARE(row_of(back.df_origin, QStringLiteral("sub/b.csv|sub/b|1")),
                 (QStringList{QStringLiteral("Region"), QStringLiteral("Q1"), QStringLiteral("Amt")}));
        QVERIFY(!included(back.df_mask_toggle, QStringLiteral("c.csv|c|1")));
        QCOMPARE(back.sheets_missing_keyword, r.sheets_missing_keyword);
        QCOMPARE(back.output_type, OutputFormat::CsvBom);
        QCOMPARE(back.output_name, r.output_name);
        QVERIFY(back.keep_text);
        // Written again, the file is the same: nothing is lost or reordered.
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QCOMPARE(recipe_bytes(back), bytes);
        QVERIFY(bytes.contains("\"format\": 1"));
        // head_start 1 plus one, since the file counts rows from one.
        QVERIFY(bytes.contains("\"start_row\": 2"));
        QVERIFY(bytes.contains("Ventes {date:yyyy-MM} \xC3\xA9")); // non-ASCII as it is
        // Nothing but the recipe is left in the folder.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(path).fileName()});
    }

    // A root folder that is relative in the file is joined to the folder given as the second
    // argument of parse_recipe, not to the current directory.
    void relative_paths_follow_the_recipe()
    {
        QByteArray bytes = recipe_bytes(sample());
        // A replace that finds nothing changes nothing. If the written form of this member
        // changed, the root would stay /data/reports and the comparison below would fail.
        bytes.replace("\"folder\": \"/data/reports\"", "\"folder\": \"reports\"");
        const Recipe r = parse_recipe(bytes, QStringLiteral("/home/ann/jobs"));
        QCOMPARE(r.root, QStringLiteral("/home/ann/jobs/reports"));
    }

    // Each row gives a piece of the written recipe, its replacement and a part of the expected
    // message. The pieces must match the output of recipe_bytes to the letter, with its spaces,
    // line breaks and indentation, so a change of layout there means changes here.
    void malformed_data()
    {
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<QString>("message");
        // Each row changes one piece of a valid recipe; the refusal names the member.
        QTest::newRow("not JSON") << QByteArray("{\n") << QByteArray("{,\n") << QStringLiteral("Not a recipe: ");
        QTest::newRow("newer format") << QByteArray("\"format\": 1") << QByteArray("\"format\": 2")
                                      << QStringLiteral("\"format\" is 2; this program reads recipes of format 1");
        QTest::newRow("format as text") << QByteArray("\"format\": 1") << QByteArray("\"format\": \"1\"")
                                        << QStringLiteral("\"format\" is not a number");
        // The comma is removed along with the member. Otherwise the text would no longer be JSON
        // and the refusal would be about syntax instead of the missing member.
        QTest::newRow("no format") << QByteArray("\"format\": 1,") << QByteArray()
                                   << QStringLiteral("\"format\" is missing");
        // After this change "levels" is unknown and "level" is missing as well. The expected
        // message shows that the unknown member is the one reported.
        QTest::newRow("unknown member") << QByteArray("\"level\": 1") << QByteArray("\"levels\": 1")
                                        << QStringLiteral("\"levels\" is not a member");
        QTest::newRow("missing member") << QByteArray("\"level\": 1,") << QByteArray()
                                        << QStringLiteral("\"level\" is missing");
        QTest::newRow("level as text") << QByteArray("\"level\": 1") << QByteArray("\"level\": \"1\"")
                                       << QStringLiteral("\"level\" is not a whole number");
        // The number is whole but below the lowest level, so the expected text goes on to the
        // lower bound, which the row above leaves out.
        QTest::newRow("level zero") << QByteArray("\"level\": 1") << QByteArray("\"level\": 0")
                                    << QStringLiteral("\"level\" is not a whole number from 1");
        QTest::newRow("common word not text") << QByteArray("\"common_word\": \"Region\"")
                                              << QByteArray("\"common_word\": [\"Region\"]")
                                              << QStringLiteral("\"common_word\" is not text");
        // The replacement gives "files" a text and hands its old list to a new member "y", which
        // keeps the JSON valid. The refusal expected is the one for the unknown member "y".
        QTest::newRow("files not a list") << QByteArray("\"files\": [") << QByteArray("\"files\": \"a.csv\", \"y\": [")
                                          << QStringLiteral("\"input.y\" is not a member");
        // One step down into sub and two steps up end one folder above the root, so looking only
        // at the start of the path would miss it.
        QTest::newRow("file leaves the root") << QByteArray("\"sub/b.csv\",") << QByteArray("\"sub/../../b.csv\",")
                                              << QStringLiteral("\"input.files[1]\" names \"sub/../../b.csv\"");
        QTest::newRow("absolute file") << QByteArray("\"a.csv\",") << QByteArray("\"/etc/passwd\",")
                                       << QStringLiteral("\"input.files[0]\" names \"/etc/passwd\"");
        // Four backslashes in the source are two in the JSON and one in the parsed path, C:\x.csv.
        // The row has no platform condition, so a drive path must be refused on systems without
        // drives too.
        QTest::newRow("file on a drive") << QByteArray("\"a.csv\",") << QByteArray("\"C:\\\\x.csv\",")
                                         << QStringLiteral("\"input.files[0]\" names");
        QTest::newRow("file not text") << QByteArray("\"a.csv\",") << QByteArray("7,")
                                       << QStringLiteral("\"input.files[0]\" is not text");
        // The pattern runs over the line break to reach the list under the sheet "a"; "c.csv"
        // alone would first match elsewhere. The replacement reads ..\c.csv once parsed, so a
        // backslash must count as a separator as well.
        QTest::newRow("exclusion leaves the root")
            << QByteArray("\"a\": [\n            \"c.csv\"") << QByteArray("\"a\": [\n            \"..\\\\c.csv\"")
            << QStringLiteral("\"exclusions.a[0]\" names");
        QTest::newRow("unknown input mode") << QByteArray("\"mode\": \"folder\"") << QByteArray("\"mode\": \"web\"")
                                            << QStringLiteral("\"input.mode\" is \"web\"");
        QTest::newRow("empty common word") << QByteArray("\"common_word\": \"Region\"")
                                           << QByteArray("\"common_word\": \"\"")
                                           << QStringLiteral("\"common_word\" is empty");
        // Counted from one, the band runs from row 2 to row 3, so an anchor in row 5 lies below
        // it.
        QTest::newRow("anchor outside the band") << QByteArray("\"anchor_row\": 2") << QByteArray("\"anchor_row\": 5")
                                                 << QStringLiteral("\"band.anchor_row\" is outside");
        // The file holds both the band's rows and the limits that follow from them. The rows give
        // a lower limit of 2 - 1 = 1, so a stored 2 contradicts them.
        QTest::newRow("limits disagree with rows") << QByteArray("\"lower\": 1") << QByteArray("\"lower\": 2")
                                                   << QStringLiteral("\"band.upper\" and \"band.lower\" disagree");
        // The value false is part of the pattern, and the full name in the message confirms that
        // the flag for new columns was hit.
        QTest::newRow("take_new not a flag") << QByteArray("\"take_new\": false") << QByteArray("\"take_new\": \"no\"")
                                             << QStringLiteral("\"columns.take_new\" is neither true nor false");
        // The names after mapping have Region for this table too. Only the first match is
        // replaced, and the expected message shows that it lies in the detected names.
        QTest::newRow("a name not text") << QByteArray("\"c.csv|c|1\": \"Region\"")
                                         << QByteArray("\"c.csv|c|1\": 3")
                                         << QStringLiteral("\"mapping.origin\" is not usable: the name of c.csv|c|1");
        // A number is not taken for a flag, not even 0. The pattern is the false that sample()
        // sets for c.csv.
        QTest::newRow("a choice not a flag") << QByteArray("\"c.csv|c|1\": false") << QByteArray("\"c.csv|c|1\": 0")
                                             << QStringLiteral("\"mapping.include\" is not usable");
        // Only position 0 is changed to z.csv. Position 1 still lists a.csv, which now has no
        // counterpart, and that is where the mismatch is reported.
        QTest::newRow("names of other tables")
            << QByteArray("\"names\": {\n            \"0\": {\n                \"a.csv|a|1\"")
            << QByteArray("\"names\": {\n            \"0\": {\n                \"z.csv|a|1\"")
            << QStringLiteral("\"mapping.names\" is not usable: position \"1\" lists the table a.csv");
        QTest::newRow("unknown output type") << QByteArray("\"type\": \"csv-bom\"") << QByteArray("\"type\": \"pdf\"")
                                             << QStringLiteral("\"output.type\" is \"pdf\"");
        // The name may not carry a path; a recipe gives the folder separately, as output_folder.
        QTest::newRow("output name is a path")
            << QByteArray("\"name\": \"Ventes") << QByteArray("\"name\": \"../Ventes")
            << QStringLiteral("\"output.name\" \"../Ventes");
        QTest::newRow("bad saved time") << QByteArray("\"saved\": \"2024") << QByteArray("\"saved\": \"x2024")
                                        << QStringLiteral("\"saved\" is not a date");
    }

    // Breaks one piece of a valid recipe and expects parse_recipe to refuse it with a message that
    // contains the row's text.
    void malformed()
    {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(QString, message);
        QByteArray bytes = recipe_bytes(sample());
        // Catches a pattern that no longer occurs and prints it. Without this check indexOf would
        // give -1 as the position for the replace below.
        QVERIFY2(bytes.contains(from), from.constData());
        bytes.replace(bytes.indexOf(from), from.size(), to);
        try
        {
            parse_recipe(bytes);
            // Reached only when parse_recipe returns normally. The handler below takes
            // SheetfoldError alone, so another kind of exception does not pass for a refusal.
            QFAIL("read without complaint");
        }
        catch (const SheetfoldError &e)
        {
            // The rows hold only the part of the message that identifies the member, hence
            // contains and not equality; a failure prints the whole message.
            QVERIFY2(e.info().message.contains(message), qPrintable(e.info().message));
            QCOMPARE(e.info().kind, ErrorKind::ValueError);
        }
    }

    // The folder exists but the file does not. Reading must throw rather than return a recipe with
    // default values.
    void unreadable_file()
    {
        QTemporaryDir dir;
        QVERIFY_THROWS_EXCEPTION(SheetfoldError, read_recipe(dir.filePath(QStringLiteral("none.sheetfold-recipe"))));
    }

    void moved_root()
    {
        // Keyed from /data instead of /data/reports: keys, CSV sheet names and addresses follow.
        Recipe r = sample();
        // Changes the recipe in place. The old root is the folder reports inside the new one, so
        // a.csv is reached as reports/a.csv from now on.
        move_recipe_root(r, QStringLiteral("/data"));
        QCOMPARE(r.root, QStringLiteral("/data"));
        QCOMPARE(r.files, (QStringList{QStringLiteral("reports/a.csv"), QStringLiteral("reports/sub/b.csv"),
                                       QStringLiteral("reports/c.csv")}));
        QCOMPARE(r.sheets, (QStringList{QStringLiteral("reports/a"), QStringLiteral("reports/sub/b"),
                                        QStringLiteral("reports/c")}));
        // Both sides of an exclusion move: the key is a sheet name and the values are file paths.
        QCOMPARE(r.excluded.value(QStringLiteral("reports/a")), QStringList{QStringLiteral("reports/c.csv")});
        // A label joins file, sheet and table number, so the prefix appears in it twice.
        QCOMPARE(row_of(r.df_mask, QStringLiteral("reports/sub/b.csv|reports/sub/b|1")),
                 (QStringList{QStringLiteral("Region"), QStringLiteral("Q1"), QStringLiteral("Q2")}));
        // The choices are found by label. If this table kept its old labels while the mask moved,
        // the choice to leave c.csv out would no longer match its table.
        QVERIFY(!included(r.df_mask_toggle, QStringLiteral("reports/c.csv|reports/c|1")));
    }

    // The time is an argument, so the expected names do not depend on the clock.
    void output_path()
    {
        Recipe r = sample();
        const QDateTime now(QDate(2025, 1, 31), QTime(8, 5, 0));
        // Beside the root folder, with the date filled in and the type's extension.
        QCOMPARE(recipe_output_path(r, r.root, now), QString::fromUtf8("/data/Ventes 2025-01 é.csv"));
        r.output_name = RECIPE_DEFAULT_OUTPUT_NAME;
        r.output_type = OutputFormat::Xlsx;
        // A folder set in the recipe takes the place of the one beside the root.
        r.output_folder = QStringLiteral("/out");
        QCOMPARE(recipe_output_path(r, r.root, now), QStringLiteral("/out/Fact Table_25-01-31-08-05-00.xlsx"));
        // A date format that makes a folder out of the name is refused.
        r.output_name = QStringLiteral("x{date:yyyy/MM}");
        QVERIFY_THROWS_EXCEPTION(SheetfoldError, recipe_output_path(r, r.root, now));
    }

    void files_and_sheets()
    {
        // found lists the files present and loaded the files that could be read. broken.xlsx is in
        // the first only, which separates "new" from "usable".
        const Recipe r = sample();
        Dataset loaded;
        // Both files get a sheet "a", and d.csv gets a sheet "d" as well. The tables stay empty
        // because the expected results consist of file and sheet names.
        for (const char *k : {"a.csv", "d.csv"})
            loaded[QString::fromLatin1(k)][QStringLiteral("a")] = DataTable();
        loaded[QStringLiteral("d.csv")][QStringLiteral("d")] = DataTable();
        const QStringList found{QStringLiteral("a.csv"), QStringLiteral("broken.xlsx"), QStringLiteral("d.csv")};

        RecipeDrift drift;
        // a.csv is known and loaded, d.csv is new and loaded. broken.xlsx is recorded as new but
        // not returned, since it has no tables to combine.
        QCOMPARE(recipe_files(r, found, loaded, drift),
                 (QStringList{QStringLiteral("a.csv"), QStringLiteral("d.csv")}));
        QCOMPARE(drift.new_files, (QStringList{QStringLiteral("broken.xlsx"), QStringLiteral("d.csv")}));
        QCOMPARE(drift.files_gone, (QStringList{QStringLiteral("sub/b.csv"), QStringLiteral("c.csv")}));
        QVERIFY(drift.new_files_taken);

        Recipe chosen = r;
        // With new files refused, d.csv drops out of the result, yet both new files are still
        // recorded: the heading below counts 2.
        chosen.take_new_files = false;
        RecipeDrift kept;
        QCOMPARE(recipe_files(chosen, found, loaded, kept), QStringList{QStringLiteral("a.csv")});
        QVERIFY(!kept.new_files_taken);
        QVERIFY(kept.lines().contains(QStringLiteral("Files the recipe does not use (2, not combined):")));

        // Chosen sheet names that no file has any more are noted; "every sheet" takes the new ones.
        QCOMPARE(recipe_sheets(r, loaded, drift), QStringList{QStringLiteral("a")});
        QCOMPARE(drift.sheets_gone, (QStringList{QStringLiteral("sub/b"), QStringLiteral("c")}));
        Recipe every = r;
        // An empty list stands for every sheet. No sheet is asked for by name, so none can be
        // reported as gone.
        every.sheets.clear();
        RecipeDrift none;
        QCOMPARE(recipe_sheets(every, loaded, none), (QStringList{QStringLiteral("a"), QStringLiteral("d")}));
        QVERIFY(none.sheets_gone.isEmpty());

        // A sheet that lacked the common word already is no change.
        note_missing_keyword(r, {{QStringLiteral("notes.csv"), QStringLiteral("notes")},
                                 {QStringLiteral("d.csv"), QStringLiteral("d")}},
                             none);
        QCOMPARE(none.sheets_missing_keyword, (SheetPairList{{QStringLiteral("d.csv"), QStringLiteral("d")}}));
    }

    // Gives the recipe its own detected names as if they came from a new render. The saved names
    // and choices must come back and no drift may be noted; this is the base case for the drift
    // tests below.
    void unchanged_render_gives_the_saved_mapping()
    {
        const Recipe r = sample();
        RecipeDrift drift;
        const RecipeMapping m = apply_recipe_mapping(r, r.df_origin, drift);
        for (qsizetype row = 0; row < r.df_mask.rows(); ++row)
        {
            const QString label = r.df_mask.row_labels().text(row);
            QCOMPARE(row_of(m.df_mask, label), row_of(r.df_mask, label));
            QCOMPARE(included(m.df_mask_toggle, label), included(r.df_mask_toggle, label));
        }
        // The mask and its toggles are joined into one table, the header lists are made from it at
        // level 1, and the recipe then sets their flags. With c.csv switched off, the two tables
        // left have the same three names, so Q2 is found among the shared ones.
        HeaderLists lists = apply_recipe_columns(r, generate_header_list(make_df_mask_temp(m.df_mask, m.df_mask_toggle), 1),
                                                 drift);
        QVERIFY(lists.shared.value(QStringLiteral("Region")) && lists.shared.value(QStringLiteral("Q2")));
        QVERIFY(!lists.shared.value(QStringLiteral("Q1")));
        QVERIFY2(drift.empty(), qPrintable(drift.lines().join(QLatin1Char('\n'))));
        QVERIFY(!drift.blocking());
    }

    void drift_next_month()
    {
        // Next month: a.csv gained a column before Q2 and renamed Q1 to Q1 sales; b.csv's
        // table moved its mapped column Amt to the front and lost Q1; c.csv is gone; e.csv is new.
        const Recipe r = sample();
        // The saved mapping knows Amt in the third position of sub/b.csv; here it stands in the
        // first, so applying names by position would rename the wrong column.
        const DataTable origin = names_table({QStringLiteral("a.csv|a|1=Region,Q1 sales,Note,Q2"),
                                              QStringLiteral("sub/b.csv|sub/b|1=Amt,Region"),
                                              QStringLiteral("e.csv|e|1=Region,Q2")});
        RecipeDrift drift;
        const RecipeMapping m = apply_recipe_mapping(r, origin, drift);
        // The mapping still applies by the detected names, whatever the positions.
        QCOMPARE(row_of(m.df_mask, QStringLiteral("sub/b.csv|sub/b|1")),
                 (QStringList{QStringLiteral("Q2"), QStringLiteral("Region"), QString(), QString()}));
        QCOMPARE(row_of(m.df_mask, QStringLiteral("a.csv|a|1")),
                 (QStringList{QStringLiteral("Region"), QStringLiteral("Q1 sales"), QStringLiteral("Note"),
                              QStringLiteral("Q2")}));
        // A table unknown to the recipe has no saved choice and is included, but it is also listed
        // as new. c.csv is listed as gone although the recipe had left it out.
        QVERIFY(included(m.df_mask_toggle, QStringLiteral("e.csv|e|1")));
        QCOMPARE(drift.tables_gone, QStringList{QStringLiteral("c.csv|c|1")});
        QCOMPARE(drift.new_tables, QStringList{QStringLiteral("e.csv|e|1")});

        // sample() does not choose Q1. Choosing it here makes its loss count: a.csv renamed it and
        // sub/b.csv no longer has it.
        Recipe chosen_q1 = r;
        chosen_q1.columns_chosen.append(QStringLiteral("Q1"));
        const HeaderLists lists =
            apply_recipe_columns(chosen_q1, generate_header_list(make_df_mask_temp(m.df_mask, m.df_mask_toggle), 1), drift);
        QCOMPARE(drift.columns_missing, QStringList{QStringLiteral("Q1")});
        // The expected order is by name and not by position: in a.csv, Q1 sales stands before
        // Note.
        QCOMPARE(drift.new_columns, (QStringList{QStringLiteral("Note"), QStringLiteral("Q1 sales")}));
        QVERIFY(!lists.other.value(QStringLiteral("Note")));
        QVERIFY(drift.blocking());
        const JsonObject json = drift.to_json();
        QCOMPARE(json.value(QStringLiteral("blocking")).to_bool(), true);
        QCOMPARE(json.value(QStringLiteral("columns_missing")), JsonValue(QStringList{QStringLiteral("Q1")}));
        QVERIFY(drift.lines().contains(QStringLiteral("Chosen columns missing (1):")));

        // Taking new columns chooses them.
        Recipe take = r;
        take.take_new_columns = true;
        RecipeDrift taken;
        const HeaderLists all =
            apply_recipe_columns(take, generate_header_list(make_df_mask_temp(m.df_mask, m.df_mask_toggle), 1), taken);
        QVERIFY(all.other.value(QStringLiteral("Note")));
    }

    void mapped_name_that_would_repeat()
    {
        // b.csv now has a column of its own named Q2: the mapped Amt keeps its detected name.
        const Recipe r = sample();
        // Applying Amt to Q2 here would give Region, Q1, Q2, Q2, two columns with one name in a
        // single table.
        const DataTable origin = names_table({QStringLiteral("sub/b.csv|sub/b|1=Region,Q1,Amt,Q2")});
        RecipeDrift drift;
        const RecipeMapping m = apply_recipe_mapping(r, origin, drift);
        QCOMPARE(row_of(m.df_mask, QStringLiteral("sub/b.csv|sub/b|1")),
                 (QStringList{QStringLiteral("Region"), QStringLiteral("Q1"), QStringLiteral("Amt"),
                              QStringLiteral("Q2")}));
        // The note joins the table's label and the name that was not given, so the detected Amt in
        // the mask can be traced to its cause.
        QCOMPARE(drift.names_not_applied, QStringList{QStringLiteral("sub/b.csv|sub/b|1: Q2")});
    }
};

QTEST_GUILESS_MAIN(TestRecipe)
#include "test_recipe.moc"
