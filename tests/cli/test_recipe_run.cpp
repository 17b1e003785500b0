// combine --save-recipe and run: the same output again, and next month's changes reported.
#include "core/engine/column_settings.h"
#include "core/job/recipe.h"

#include "cli_process.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace sheetfold;

namespace
{
// A file that cannot be opened gives an empty array, the same as an empty file, so a test that
// compares two files should first check that one of them has content.
QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Parent folders are created on the way, so tests can name paths such as jan/east.csv without
// preparing them. A failed QVERIFY here records the failure but returns only from this helper, not
// from the test that called it. The file is closed when f goes out of scope, so a process started
// afterwards reads all the bytes.
void write_file(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// name is relative to the workflow fixture folder. A wrong name gives empty bytes, not a failure
// at this point.
QByteArray fixture(const char *name)
{
    return read_file(QStringLiteral(SF_TEST_DATA_DIR "/workflow/") + QLatin1String(name));
}

const QString WORKFLOW = QStringLiteral(SF_TEST_DATA_DIR "/workflow");
} // namespace

namespace
{
// The fixture folders hold a file that cannot be read: these runs combine the rest.
Run run_partial(QStringList args)
{
    // Index 1 is just after the subcommand, so {"run", recipe} becomes {"run", "--allow-partial",
    // recipe}. args must therefore hold at least the subcommand. It is taken by value, so the
    // caller's list does not change.
    args.insert(1, QStringLiteral("--allow-partial"));
    return run_cli(args);
}
} // namespace

// Runs the command-line program as a separate process and judges it by exit status, output streams
// and written files. The tests share one temporary folder that lives as long as the test object,
// so each test, and each data row that leaves files behind, needs file names of its own. No test
// relies on files made by another.
class TestRecipeRun : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

  private Q_SLOTS:
    // Each row holds only the arguments that choose input and header band; round_trip() adds the
    // subcommand, the output and the recipe path. The row's name becomes part of file names there,
    // so it must be unique and hold no character that a file name cannot.
    void round_trip_data()
    {
        QTest::addColumn<QStringList>("args");
        // Header rows 2 to 3 with the anchor on row 2. Rows that use limits give the same band as
        // --upper 0 and --lower 1: 2 - 2 = 0 above the anchor and 3 - 2 = 1 below it.
        const QStringList band{QStringLiteral("--common-word"), QStringLiteral("Region"),
                               QStringLiteral("--header-start"), QStringLiteral("2"),
                               QStringLiteral("--header-end"),   QStringLiteral("3"),
                               QStringLiteral("--anchor-row"),   QStringLiteral("2")};
        const QStringList folder{QStringLiteral("--folder"), WORKFLOW};
        QTest::newRow("every column") << folder + band;
        QTest::newRow("chosen columns at level 1, with byte-order mark")
            << folder + band +
                   QStringList{QStringLiteral("--level"), QStringLiteral("1"), QStringLiteral("--column"),
                               QStringLiteral("Q2"), QStringLiteral("--column"), QStringLiteral("Region"),
                               QStringLiteral("--type"), QStringLiteral("csv-bom")};
        // The --exclude value pairs a sheet with a file, here sheet west of west.csv. The recipe
        // has to carry this exclusion, or run would bring the file's rows back and the outputs
        // would differ.
        QTest::newRow("a file left out for its sheet, the band as limits")
            << folder + QStringList{QStringLiteral("--common-word"), QStringLiteral("Region"),
                                    QStringLiteral("--upper"),       QStringLiteral("0"),
                                    QStringLiteral("--lower"),       QStringLiteral("1"),
                                    QStringLiteral("--exclude"),     QStringLiteral("west=west.csv")};
        QTest::newRow("chosen sheets") << folder + band + QStringList{QStringLiteral("--sheets"), QStringLiteral("west")};
        // Files are named one by one instead of by --folder, so the recipe has to lead run back to
        // these two and not to the whole folder.
        QTest::newRow("chosen files") << QStringList{WORKFLOW + QStringLiteral("/east.csv"),
                                                     WORKFLOW + QStringLiteral("/summary.csv")} +
                                             band;
        // No band is given here, so run has to arrive at the same header band that combine settled
        // on by itself.
        QTest::newRow("the band proposed") << folder + QStringList{QStringLiteral("--auto")};
    }

    // A file that cannot be read stops the run before anything is written, and --json names it.
    void files_left_out()
    {
        const QString recipe = dir.filePath(QStringLiteral("left_out") + RECIPE_SUFFIX);
        const QString out = dir.filePath(QStringLiteral("left_out.csv"));
        // combine needs --allow-partial here because the folder holds broken.xlsx; without it
        // there would be no recipe to run.
        const Run c = run_partial({QStringLiteral("combine"), QStringLiteral("-q"), QStringLiteral("--folder"),
                                   WORKFLOW, QStringLiteral("--common-word"), QStringLiteral("Region"),
                                   QStringLiteral("--upper"), QStringLiteral("0"), QStringLiteral("--lower"),
                                   QStringLiteral("1"), QStringLiteral("--save-recipe"), recipe, QStringLiteral("-o"),
                                   dir.filePath(QStringLiteral("left_out_first.csv"))});
        QVERIFY2(c.code == 0, c.err.constData());
        // run_cli and not run_partial: leaving out --allow-partial is the point of this call. The
        // saved recipe does not carry that permission over from combine, so the same unreadable
        // file now ends the run with status 8.
        const Run r = run_cli({QStringLiteral("run"), recipe, QStringLiteral("--json"), QStringLiteral("--output"), out});
        QCOMPARE(r.code, 8);
        QVERIFY(!QFile::exists(out));
        const QJsonObject report = QJsonDocument::fromJson(r.out).object();
        const QJsonArray left_out = report.value(QStringLiteral("left_out")).toArray();
        QCOMPARE(left_out.size(), 1);
        QCOMPARE(left_out.at(0).toObject().value(QStringLiteral("file")).toString(), QStringLiteral("broken.xlsx"));
        // Only the presence of a reason is checked, so its wording can change without breaking
        // this test.
        QVERIFY(!left_out.at(0).toObject().value(QStringLiteral("reason")).toString().isEmpty());
        // A key that is absent reads as undefined, for which isNull() is false. The check
        // therefore demands that "output" is in the report with an explicit null.
        QVERIFY(report.value(QStringLiteral("output")).isNull());
    }

    void round_trip()
    {
        // run on the folder the recipe was saved from writes what combine wrote.
        QFETCH(QStringList, args);
        // Spaces become underscores, so the row "chosen sheets" writes chosen_sheets-combine.csv
        // and chosen_sheets-run.csv.
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
        const QString recipe = dir.filePath(tag + RECIPE_SUFFIX);
        const QString first = dir.filePath(tag + QStringLiteral("-combine.csv"));
        const QString again = dir.filePath(tag + QStringLiteral("-run.csv"));
        const Run c = run_partial(QStringList{QStringLiteral("combine"), QStringLiteral("-q")} + args +
                          QStringList{QStringLiteral("--output"), first, QStringLiteral("--save-recipe"), recipe});
        QVERIFY2(c.code == 0, c.err.constData());
        // No -q here: the report must be able to reach standard output for the "Changes since"
        // check below to mean anything.
        const Run r = run_partial({QStringLiteral("run"), recipe, QStringLiteral("--output"), again});
        QVERIFY2(r.code == 0, r.err.constData());
        // read_file() returns empty bytes for a missing file, so without this check two absent
        // outputs would compare as equal.
        QVERIFY(!read_file(first).isEmpty());
        QCOMPARE(read_file(again), read_file(first));
        QVERIFY2(!r.out.contains("Changes since"), r.out.constData());
        // Without --output, the recipe's own output name and folder (those of combine's --output).
        QFile::remove(first);
        const Run own = run_partial({QStringLiteral("run"), QStringLiteral("-q"), recipe});
        QVERIFY2(own.code == 0, own.err.constData());
        QCOMPARE(read_file(first), read_file(again));
    }

    void passwords()
    {
        // A recipe never holds the password its combine was given; run takes it again.
        const QString folder = dir.filePath(QStringLiteral("locked"));
        // QFile::copy does not create folders, so the target folder must exist before the copy. A
        // folder of its own keeps the locked workbook the only input.
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::copy(QStringLiteral(SF_TEST_DATA_DIR "/encrypted/locked.xlsx"),
                            folder + QStringLiteral("/locked.xlsx")));
        const QString recipe = dir.filePath(QStringLiteral("locked") + RECIPE_SUFFIX);
        const QString first = dir.filePath(QStringLiteral("locked-combine.csv"));
        const QString again = dir.filePath(QStringLiteral("locked-run.csv"));
        const QString password = QStringLiteral("open Sesame-24");
        const Run c = run_partial({QStringLiteral("combine"), QStringLiteral("-q"), QStringLiteral("--folder"), folder,
                               QStringLiteral("--common-word"), QStringLiteral("Region"), QStringLiteral("--upper"),
                               QStringLiteral("0"), QStringLiteral("--lower"), QStringLiteral("1"),
                               QStringLiteral("--password"), password, QStringLiteral("--output"), first,
                               QStringLiteral("--save-recipe"), recipe});
        QVERIFY2(c.code == 0, c.err.constData());
        QVERIFY(!read_file(recipe).contains(password.toUtf8()));

        // run_partial passes --allow-partial, yet the run must still fail: the permission to skip
        // files does not turn a locked workbook as sole input into a success.
        const Run without = run_partial({QStringLiteral("run"), QStringLiteral("-q"), recipe, QStringLiteral("--output"), again});
        QVERIFY(without.code != 0);
        QVERIFY2(without.err.contains("password-protected workbook"), without.err.constData());
        const Run with = run_partial(
            {QStringLiteral("run"), QStringLiteral("-q"), recipe, QStringLiteral("--password"), password,
             QStringLiteral("--output"), again});
        QVERIFY2(with.code == 0, with.err.constData());
        QCOMPARE(read_file(again), read_file(first));
    }

    // Works in two stages. January is combined once to get a recipe whose column mask can be
    // edited, and again with the edited mask as settings, which saves the recipe under test. That
    // recipe is then run on a changed February folder three times: with the text report, with the
    // JSON report, and with --allow-drift. The first two must leave out absent, since the test
    // checks for that before the third writes it.
    void next_month()
    {
        // January: two fixture sheets, a copy of each, and a sheet without the common word, with
        // a mapping made on one table (east's Q1 appended as Revenue|Q1).
        const QString jan = dir.filePath(QStringLiteral("jan"));
        const QByteArray east = fixture("east.csv");
        write_file(jan + QStringLiteral("/east.csv"), east);
        write_file(jan + QStringLiteral("/west.csv"), fixture("west.csv"));
        // north repeats east and south repeats west, so in February one of a pair can change or
        // vanish while the other still supplies its columns.
        write_file(jan + QStringLiteral("/north.csv"), east);
        write_file(jan + QStringLiteral("/south.csv"), fixture("west.csv"));
        write_file(jan + QStringLiteral("/summary.csv"), fixture("summary.csv"));
        const QStringList band{QStringLiteral("--common-word"), QStringLiteral("Region"), QStringLiteral("--upper"),
                               QStringLiteral("0"), QStringLiteral("--lower"), QStringLiteral("1")};
        const QString plain = dir.filePath(QStringLiteral("plain.sheetfold-recipe"));
        Run c = run_partial(QStringList{QStringLiteral("combine"), QStringLiteral("-q"), QStringLiteral("--folder"), jan} + band +
                    QStringList{QStringLiteral("--output"), dir.filePath(QStringLiteral("jan0.csv")),
                                QStringLiteral("--save-recipe"), plain});
        QVERIFY2(c.code == 0, c.err.constData());
        Recipe saved = read_recipe(plain);
        // A row label is file, sheet and table number joined by bars. index_of gives a negative
        // number when there is no such row, so the check below must come before the row is used.
        const qsizetype east_row = saved.df_mask.row_labels().index_of(QStringLiteral("east.csv|east|1"));
        QVERIFY(east_row >= 0);
        // Confirms that position 1, counted from 0, is the Q1 column before it is overwritten; if
        // the fixture's columns moved, the test would stop here and not map the wrong one.
        QCOMPARE(saved.df_mask.at(east_row, 1).text_value(), QStringLiteral("Sales|Q1"));
        saved.df_mask.set(east_row, 1, CellValue::text(QStringLiteral("Revenue|Q1")));
        const QString settings = dir.filePath(QStringLiteral("settings.json"));
        // Carries the edited mask to the second combine as a settings file, since the change so
        // far exists only in this process.
        write_column_settings(settings, saved.df_mask, saved.df_mask_toggle);
        const QString recipe = dir.filePath(QStringLiteral("monthly.sheetfold-recipe"));
        c = run_partial(QStringList{QStringLiteral("combine"), QStringLiteral("-q"), QStringLiteral("--folder"), jan} + band +
                QStringList{QStringLiteral("--settings"), settings, QStringLiteral("--output"),
                            dir.filePath(QStringLiteral("jan.csv")), QStringLiteral("--save-recipe"), recipe});
        QVERIFY2(c.code == 0, c.err.constData());
        // Shows that the mapping went from the settings file into the saved recipe, which the
        // February checks on Revenue|Q1 depend on.
        QVERIFY(read_recipe(recipe).mapping_columns.contains(QStringLiteral("Revenue|Q1")));

        // February: east's Note renamed Comment and a Cost column put before Q1; west.csv
        // gone; north's header lost the common word.
        const QString feb = dir.filePath(QStringLiteral("feb"));
        // Q1 moves from position 1 to position 2 because Cost is put before it. The last cell of
        // the upper header row is empty, yet the column is reported as Sales|Comment: the blank
        // takes the Sales to its left.
        write_file(feb + QStringLiteral("/east.csv"), "Sales report,,,,\nRegion,Sales,Sales,Sales,\n"
                                                      ",Cost,Q1,Q2,Comment\nNorth,1,10,20,ok\nSouth,3,30,40,\n");
        // Without the common word no table is found in north, so it cannot supply Sales|Note in
        // place of east, where Note is now Comment. That is what makes the column missing. The
        // copy is changed, so east itself stays as it was.
        write_file(feb + QStringLiteral("/north.csv"), QByteArray(east).replace("Region", "Area"));
        write_file(feb + QStringLiteral("/south.csv"), fixture("west.csv"));
        write_file(feb + QStringLiteral("/summary.csv"), fixture("summary.csv"));
        const QString out = dir.filePath(QStringLiteral("feb.csv"));

        // A chosen column is missing: exit status 6, the report, nothing written.
        Run r = run_partial({QStringLiteral("run"), recipe, QStringLiteral("--folder"), feb, QStringLiteral("--output"), out});
        QCOMPARE(r.code, 6);
        QVERIFY(!QFile::exists(out));
        // Each string is a whole section with its heading, count and two-space indent, but the
        // order of the sections is not tested. The three lost tables are north's one and west's
        // two.
        for (const char *line : {"Files gone (1):\n  west.csv\n", "Sheets without the common word (1):\n  north.csv - north\n",
                                 "Chosen columns missing (1):\n  Sales|Note\n",
                                 "New columns (2, chosen):\n  Sales|Comment\n  Sales|Cost\n", 
                                 "Tables whose address no longer exists (3):\n  north.csv|north|1\n  west.csv|west|1\n"
                                 "  west.csv|west|2\n"})
            QVERIFY2(r.out.contains(line), r.out.constData());
        // Every February file name was also there in January, so this section must not appear.
        QVERIFY2(!r.out.contains("New files"), r.out.constData());
        QVERIFY2(r.err.contains("chosen column(s) missing: Sales|Note"), r.err.constData());

        // The same report as JSON.
        r = run_partial({QStringLiteral("run"), recipe, QStringLiteral("--folder"), feb, QStringLiteral("--output"), out,
                 QStringLiteral("--json")});
        QCOMPARE(r.code, 6);
        const QJsonObject report = QJsonDocument::fromJson(r.out).object();
        QCOMPARE(report.value(QStringLiteral("blocking")).toBool(), true);
        QCOMPARE(report.value(QStringLiteral("files_gone")).toArray(), QJsonArray{QStringLiteral("west.csv")});
        QCOMPARE(report.value(QStringLiteral("columns_missing")).toArray(), QJsonArray{QStringLiteral("Sales|Note")});
        // The parentheses keep the comma inside the braces from being read as a separator between
        // macro arguments. Arrays with a single element do without them.
        QCOMPARE(report.value(QStringLiteral("new_columns")).toArray(),
                 (QJsonArray{QStringLiteral("Sales|Comment"), QStringLiteral("Sales|Cost")}));
        QCOMPARE(report.value(QStringLiteral("sheets_missing_common_word")).toArray(),
                 (QJsonArray{QJsonObject{{QStringLiteral("file"), QStringLiteral("north.csv")},
                                         {QStringLiteral("sheet"), QStringLiteral("north")}}}));
        QCOMPARE(report.value(QStringLiteral("tables_gone")).toArray().size(), 3);
        QVERIFY(report.value(QStringLiteral("output")).isNull());

        // --allow-drift writes it; east's mapping still applies although its columns moved.
        r = run_partial({QStringLiteral("run"), recipe, QStringLiteral("--folder"), feb, QStringLiteral("--output"), out,
                 QStringLiteral("--allow-drift"), QStringLiteral("--json")});
        QVERIFY2(r.code == 0, r.err.constData());
        QCOMPARE(QJsonDocument::fromJson(r.out).object().value(QStringLiteral("output")).toString(), out);
        // Lines end in CR LF, so splitting at the line feed leaves a carriage return that
        // trimmed() removes. value() gives an empty default for an index out of range, so a
        // missing line or column shows as a failed comparison and not as a crash.
        const QList<QByteArray> lines = read_file(out).split('\n');
        const QList<QByteArray> head = lines.value(0).trimmed().split(',');
        const QList<QByteArray> first = lines.value(1).trimmed().split(',');
        QVERIFY2(head.contains("Revenue|Q1"), lines.value(0).constData());
        // The first data row is North,1,10,20,ok. Had the mapping gone by position, Revenue|Q1
        // would hold the Cost value 1 that now stands at position 1; 10 shows that it followed the
        // column's label.
        QCOMPARE(first.value(head.indexOf("Revenue|Q1")), QByteArray("10"));
        QCOMPARE(first.value(head.indexOf("Sales|Cost")), QByteArray("1"));
        QVERIFY(!head.contains("Sales|Note"));
    }

    void chosen_files_one_gone()
    {
        // Files chosen from two subfolders are keyed from their shared folder; with one gone,
        // the other is still found under its recipe key and keeps its mapping.
        const QString root = dir.filePath(QStringLiteral("chosen"));
        write_file(root + QStringLiteral("/a/east.csv"), fixture("east.csv"));
        write_file(root + QStringLiteral("/b/west.csv"), fixture("west.csv"));
        const QString recipe = dir.filePath(QStringLiteral("chosen.sheetfold-recipe"));
        const QStringList band{QStringLiteral("--common-word"), QStringLiteral("Region"), QStringLiteral("--upper"),
                               QStringLiteral("0"), QStringLiteral("--lower"), QStringLiteral("1")};
        const QString first = dir.filePath(QStringLiteral("chosen-1.csv"));
        Run r = run_partial(QStringList{QStringLiteral("combine"), QStringLiteral("-q"), root + QStringLiteral("/a/east.csv"),
                                root + QStringLiteral("/b/west.csv")} +
                    band + QStringList{QStringLiteral("--output"), first, QStringLiteral("--save-recipe"), recipe});
        QVERIFY2(r.code == 0, r.err.constData());
        // Removed only after combine has saved the recipe, so the recipe still lists both files.
        QVERIFY(QFile::remove(root + QStringLiteral("/b/west.csv")));
        const QString again = dir.filePath(QStringLiteral("chosen-2.csv"));
        r = run_partial({QStringLiteral("run"), recipe, QStringLiteral("--json"), QStringLiteral("--allow-drift"),
                 QStringLiteral("--output"), again});
        QVERIFY2(r.code == 0, r.err.constData());
        const QJsonObject report = QJsonDocument::fromJson(r.out).object();
        // The key is b/west.csv because the shared folder is the parent of a and b. If it were
        // worked out again from the one file left, east would be keyed as east.csv and show up as
        // a new file, which the next check rules out.
        QCOMPARE(report.value(QStringLiteral("files_gone")).toArray(), QJsonArray{QStringLiteral("b/west.csv")});
        QVERIFY(report.value(QStringLiteral("new_files")).toArray().isEmpty());
        QCOMPARE(report.value(QStringLiteral("tables_gone")).toArray().size(), 2);
        // The line breaks on both sides pin the complete row, including the a/ prefix on the file
        // and sheet names.
        QVERIFY(read_file(again).contains("\r\na/east.csv,a/east,4,1,North,10,20,ok\r\n"));
    }

    void unusable_recipe_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("message");
        // Well-formed JSON, so this row gets past the parser and is refused for its format number;
        // the next row is cut off and fails in the parser itself.
        QTest::newRow("newer format") << QByteArray("{\"format\": 9}") << QByteArray("\"format\" is 9");
        QTest::newRow("not JSON") << QByteArray("[1,") << QByteArray("Not a recipe");
    }

    void unusable_recipe()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, message);
        const QString path = dir.filePath(QStringLiteral("bad.sheetfold-recipe"));
        // Both rows use the same path; opening for writing cuts the file to nothing, so no bytes
        // of the previous row remain.
        write_file(path, bytes);
        const Run r = run_cli({QStringLiteral("run"), path});
        // Status 2 sets an unusable recipe apart from missing chosen columns (6) and unreadable
        // input files (8).
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(message), r.err.constData());
    }

    void help_and_manual()
    {
        // Every option that run --help lists (and combine's --save-recipe) is in the manual page.
        const Run r = run_cli({QStringLiteral("run"), QStringLiteral("--help")});
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.startsWith("usage: sheetfold-cli run"));
        // Manual page source can write a hyphen as \-, so these are turned into plain hyphens
        // before options are looked up by their usual spelling.
        const QByteArray man = read_file(QStringLiteral(SF_TEST_DATA_DIR "/../../packaging/man/sheetfold-cli.1"))
                                   .replace("\\-", "-");
        QVERIFY(!man.isEmpty());
        // Matches long options only: two hyphens and then a lowercase letter, so -q is passed
        // over. The lookbehind refuses a match that starts inside a longer word or a run of
        // hyphens.
        static const QRegularExpression option(QStringLiteral("(?<![\\w-])--[a-z][a-z-]*"));
        QStringList options{QStringLiteral("--save-recipe")};
        // An option that the help text names several times is added each time, which only repeats
        // the same check.
        for (auto it = option.globalMatch(QString::fromUtf8(r.out)); it.hasNext();)
            options.append(it.next().captured());
        for (const QString &o : options)
            QVERIFY2(man.contains(o.toUtf8()), qPrintable(o));
    }
};

// Starts without a GUI application, so no display is needed. The moc include below it is required
// because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestRecipeRun)
#include "test_recipe_run.moc"
