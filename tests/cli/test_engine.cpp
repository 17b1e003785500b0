// sheetfold-cli inspect and combine, run as a program on small folders.
#include "core/engine/column_catalogue.h"
#include "core/engine/column_settings.h"
#include "core/read/workbook_reader.h"

#include "cli_process.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace sheetfold;

namespace
{
// A failed QVERIFY returns from this helper only; the test that called it goes on, already marked
// as failed.
void write_file(const QString &path, const QByteArray &bytes)
{
    // Makes the parent folders first, so "/sub/b.csv" can be written before "sub" exists. The file
    // is flushed and closed when f goes out of scope.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The texts of a JSON array: its strings, or the "name" of each of its objects.
QStringList json_strings(const QJsonValue &array)
{
    QStringList out;
    // A value that is not an array gives an empty list, so a key that is absent from the output
    // shows up as a failed comparison.
    for (const QJsonValue &v : array.toArray())
        out << (v.isObject() ? v[QStringLiteral("name")].toString() : v.toString());
    return out;
}

QByteArray read_file(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened reads as empty. Tests that need to know whether a file is there
    // ask QFile::exists instead.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

// Runs combine and inspect on folders written below one temporary folder, which is removed with
// the test object. Qt Test calls the slots in the order they are declared, and the files they
// write stay for later slots, so a new test should use its own subfolder and leave "in" unchanged.
class TestCliEngine : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // Folder of the two small CSV files that most tests read; its file count and contents are part
    // of their expected values.
    QString input;
    // Options that describe the header of those files. Tests add to a copy of this list and do not
    // change it.
    QStringList band;

  private Q_SLOTS:
    void initTestCase()
    {
        // Without the program each run would just return -1. A failure here stops the other tests
        // at once with a clear cause.
        QVERIFY(QFile::exists(QStringLiteral(SF_BINARY_DIR "/src/cli/sheetfold-cli")));
        input = dir.filePath(QStringLiteral("in"));
        // Two tables with a two-row header; the first under a title row.
        write_file(input + QStringLiteral("/a.csv"),
                   "Monthly report,,\nRegion,Sales,\n,Q1,Q2\nNorth,10,20\nSouth,5,7\n");
        // The quoted field holds a comma, so "4,5" must stay one value and be quoted again on
        // output.
        write_file(input + QStringLiteral("/sub/b.csv"), "Region,Sales,\n,Q1,Q2\nEast,3,\"4,5\"\n");
        // Rows are counted from 1. In a.csv the header is rows 2 to 3 with "Region" in row 2; in
        // b.csv it is rows 1 to 2. The same options fit both because the band is taken relative to
        // the common word: 2 - 2 = 0 rows above it and 3 - 2 = 1 row below it.
        band = QStringList{QStringLiteral("--folder"),       input,
                           QStringLiteral("--common-word"),  QStringLiteral("Region"),
                           QStringLiteral("--header-start"), QStringLiteral("2"),
                           QStringLiteral("--header-end"),   QStringLiteral("3"),
                           QStringLiteral("--anchor-row"),   QStringLiteral("2")};
    }

    void combine_to_csv_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QByteArray>("expected");
        // Four source columns come before the data. A column's name joins its header rows with
        // "|", and blank header cells are filled: "Region" from above gives "Region|Region", and
        // "Sales" from the left gives "Sales|Q2".
        const QByteArray head = "File,Sheet,Row,Table,Region|Region,Sales|Q1,Sales|Q2\r\n";
        const QByteArray a = "a.csv,a,4,1,North,10,20\r\na.csv,a,5,1,South,5,7\r\n";
        // A CSV file has one sheet, named after its path in the folder without the ending, here
        // "sub/b".
        const QByteArray b = "sub/b.csv,sub/b,3,1,East,3,\"4,5\"\r\n";
        QTest::newRow("every column") << QStringList{QStringLiteral("--type"), QStringLiteral("csv")} << head + a + b;
        QTest::newRow("with byte-order mark")
            << QStringList{QStringLiteral("--type"), QStringLiteral("csv-bom")} << "\xEF\xBB\xBF" + head + a + b;
        // Level 1 is the lowest header row, so "Q1" selects "Sales|Q1". The output still carries
        // the full name.
        QTest::newRow("one column at level 1")
            << QStringList{QStringLiteral("--level"), QStringLiteral("1"), QStringLiteral("--column"),
                           QStringLiteral("Q1")}
            << QByteArray(
                   "File,Sheet,Row,Table,Sales|Q1\r\na.csv,a,4,1,10\r\na.csv,a,5,1,5\r\nsub/b.csv,sub/b,3,1,3\r\n");
        // The value names the sheet first and then the file, as sheet=file.
        QTest::newRow("a file left out for its sheet")
            << QStringList{QStringLiteral("--exclude"), QStringLiteral("sub/b=sub/b.csv")} << head + a;
        // Limits 0 and 1 describe the same band as the row options, so b.csv gives the same row as
        // before, now as the one selected sheet.
        QTest::newRow("the band as limits")
            << QStringList{QStringLiteral("--sheets"), QStringLiteral("sub/b"),   QStringLiteral("--upper"),
                           QStringLiteral("0"),        QStringLiteral("--lower"), QStringLiteral("1")}
            << head + b;
    }

    void combine_to_csv()
    {
        QFETCH(QStringList, extra);
        QFETCH(QByteArray, expected);
        QStringList args = QStringList{QStringLiteral("combine")} + band;
        // This case gives the band as limits, so its command line is rebuilt without the row
        // options in band.
        if (extra.contains(QStringLiteral("--upper")))
            args = QStringList{QStringLiteral("combine"), QStringLiteral("--folder"), input,
                               QStringLiteral("--common-word"), QStringLiteral("Region")};
        // Named after the data row, so a case cannot read the output of another one.
        const QString out =
            dir.filePath(QStringLiteral("out/%1.csv").arg(QString::fromLatin1(QTest::currentDataTag())));
        // The program does not make the destination folder: a folder that is not there is an
        // error, as failures() checks.
        QDir().mkpath(dir.filePath(QStringLiteral("out")));
        const Run r = run_cli(args + extra + QStringList{QStringLiteral("--output"), out});
        QVERIFY2(r.code == 0, r.err.constData());
        QCOMPARE(read_file(out), expected);
        // Without --quiet a summary is printed on standard output.
        QVERIFY(r.out.contains("tables: "));
    }

    // A path ending in .parquet selects the type; the file is Parquet, with nothing appended.
    void combine_to_parquet()
    {
        const QString out = dir.filePath(QStringLiteral("combined.parquet"));
        const Run r = run_cli(QStringList{QStringLiteral("combine"), QStringLiteral("-q")} + band +
                          QStringList{QStringLiteral("-o"), out});
        QVERIFY2(r.code == 0, r.err.constData());
        const QByteArray bytes = read_file(out);
        // A Parquet file starts and ends with the same four bytes. Checking the end as well shows
        // that the footer was written and that nothing follows it.
        QVERIFY(bytes.startsWith("PAR1") && bytes.endsWith("PAR1"));
        // An ending that selects a type must not get the default ending added to it.
        QVERIFY(!QFile::exists(out + QStringLiteral(".xlsx")));
    }

    void combine_to_xlsx()
    {
        // With neither an ending nor --type the output is a workbook, and ".xlsx" is added to the
        // name.
        const QString out = dir.filePath(QStringLiteral("combined"));
        const Run r = run_cli(QStringList{QStringLiteral("combine"), QStringLiteral("-q")} + band +
                          QStringList{QStringLiteral("-o"), out});
        QVERIFY2(r.code == 0, r.err.constData());
        QVERIFY(r.out.isEmpty());
        const QByteArray bytes = read_file(out + QStringLiteral(".xlsx"));
        // The output is read back with the project's own workbook reader, so types can be checked
        // as well as texts.
        const Workbook book = read_ooxml(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                                         static_cast<std::size_t>(bytes.size()));
        const DataTable &t = book.at(0).table;
        // One header row and three data rows: North, South and East. Row 3 is therefore the line
        // from sub/b.csv.
        QCOMPARE(t.rows(), 4);
        // Columns 0 to 3 are File, Sheet, Row and Table, so the data starts at column 4 and
        // "Sales|Q2" is column 6.
        QCOMPARE(t.at(0, 4).text_value(), QStringLiteral("Region|Region"));
        QCOMPARE(t.at(3, 0).text_value(), QStringLiteral("sub/b.csv"));
        QVERIFY(t.at(3, 2).is_number()); // the Row column is a number
        QCOMPARE(t.at(3, 2).to_text(), QStringLiteral("3"));
        QCOMPARE(t.at(3, 6).text_value(), QStringLiteral("4,5"));
        // The CSV files' numbers are stored as numbers; "4,5" keeps its column as text.
        QCOMPARE(t.at(3, 5), CellValue::integer(3));
        // The type is chosen for a whole column: South's 7 would be a number by itself, but "4,5"
        // in the same column makes it text.
        QCOMPARE(t.at(2, 6).text_value(), QStringLiteral("7"));

        // --keep-text keeps every text.
        const Run kept = run_cli(QStringList{QStringLiteral("combine"), QStringLiteral("-q"), QStringLiteral("--keep-text")} +
                             band + QStringList{QStringLiteral("-o"), out + QStringLiteral("_kept")});
        QVERIFY2(kept.code == 0, kept.err.constData());
        const QByteArray kept_bytes = read_file(out + QStringLiteral("_kept.xlsx"));
        const Workbook kept_book = read_ooxml(reinterpret_cast<const std::uint8_t *>(kept_bytes.constData()),
                                             static_cast<std::size_t>(kept_bytes.size()));
        // The same cell that was the number 3 above is now the text "3".
        QCOMPARE(kept_book.at(0).table.at(3, 5).text_value(), QStringLiteral("3"));
    }

    void settings_file()
    {
        // Rename a column of the second table and leave the first out.
        DataTable mask(2, 3);
        // The mask has one row per table and one column per data column; each cell is the name
        // that the column gets in the output. Only the cell for the last column of the second
        // table differs.
        const QStringList names{QStringLiteral("Region|Region"), QStringLiteral("Sales|Q1"),
                                QStringLiteral("Sales|Q2")};
        for (int c = 0; c < 3; ++c)
        {
            mask.set(0, c, CellValue::text(names[c]));
            mask.set(1, c, CellValue::text(c == 2 ? QStringLiteral("Sales|Second") : names[c]));
        }
        // Row labels are table addresses, file|sheet|number, in the form inspect prints them. They
        // tie a row of the settings to a table found in the run.
        mask.set_row_labels(Labels::texts({QStringLiteral("a.csv|a|1"), QStringLiteral("sub/b.csv|sub/b|1")}));
        DataTable toggle = make_df_mask_toggle(mask);
        // Clearing the first cell of a row drops the whole table, not just its first column: the
        // expected output has no line from a.csv, while "Region|Region" is still there for the
        // other table.
        toggle.set(0, 0, CellValue::boolean(false));
        const QString settings = dir.filePath(QStringLiteral("settings.json"));
        write_column_settings(settings, mask, toggle);
        const QString out = dir.filePath(QStringLiteral("mapped.csv"));
        Run r = run_cli(QStringList{QStringLiteral("combine")} + band +
                    QStringList{QStringLiteral("--settings"), settings, QStringLiteral("-o"), out});
        QVERIFY2(r.code == 0, r.err.constData());
        QCOMPARE(
            read_file(out),
            QByteArray(
                "File,Sheet,Row,Table,Region|Region,Sales|Q1,Sales|Second\r\nsub/b.csv,sub/b,3,1,East,3,\"4,5\"\r\n"));

        toggle.set(1, 0, CellValue::boolean(false));
        // The program sees only the file, so the changed toggle has to be written again before the
        // next run.
        write_column_settings(settings, mask, toggle);
        r = run_cli(QStringList{QStringLiteral("combine")} + band +
                QStringList{QStringLiteral("--settings"), settings, QStringLiteral("-o"), out});
        // Tables were found but the settings turn off both of them. That has its own status, 4,
        // apart from 3 for no table found.
        QCOMPARE(r.code, 4);
    }

    // The statuses used here are 2 for a bad argument, 3 when no table is found and 5 when the
    // output cannot be written. Rows that do not start with a command name are completed by
    // failures().
    void failures_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("no input") << QStringList{QStringLiteral("combine")} << 2 << QByteArray("--folder");
        QTest::newRow("unknown option") << QStringList{QStringLiteral("combine"), QStringLiteral("--frobnicate")} << 2
                                        << QByteArray("unknown option --frobnicate");
        QTest::newRow("band without common word")
            << QStringList{QStringLiteral("combine"), QStringLiteral("--folder"), QStringLiteral("x"),
                           QStringLiteral("--upper"), QStringLiteral("0"),        QStringLiteral("--lower"),
                           QStringLiteral("1")}
            << 2 << QByteArray("--common-word");
        QTest::newRow("bad type") << QStringList{QStringLiteral("combine"), QStringLiteral("--type"),
                                                 QStringLiteral("ods")}
                                  << 2 << QByteArray("--type");
        // This goes after band on the command line, so it replaces the "Region" given there: the
        // last --common-word counts.
        QTest::newRow("no table found") << QStringList{QStringLiteral("--common-word=Nowhere")} << 3
                                        << QByteArray("no table found");
        QTest::newRow("unknown sheet") << QStringList{QStringLiteral("--sheet"), QStringLiteral("zz")} << 2
                                       << QByteArray("zz");
        QTest::newRow("unknown column") << QStringList{QStringLiteral("--column"), QStringLiteral("Q9")} << 2
                                        << QByteArray("Q9");
        // The folder "x" is not created by these tests. The message expected is about the rows, so
        // the band must be checked before the folder is looked at.
        const auto rows_band = [](const char *start, const char *end, const char *anchor) {
            return QStringList{QStringLiteral("--folder"),       QStringLiteral("x"),
                               QStringLiteral("--common-word"),  QStringLiteral("Region"),
                               QStringLiteral("--header-start"), QString::fromLatin1(start),
                               QStringLiteral("--header-end"),   QString::fromLatin1(end),
                               QStringLiteral("--anchor-row"),   QString::fromLatin1(anchor)};
        };
        const auto limits = [](const char *upper, const char *lower) {
            return QStringList{QStringLiteral("--folder"), QStringLiteral("x"),     QStringLiteral("--common-word"),
                               QStringLiteral("Region"),   QStringLiteral("--upper"), QString::fromLatin1(upper),
                               QStringLiteral("--lower"),  QString::fromLatin1(lower)};
        };
        // The anchor row has to lie within the band, ends included; 2 is past a band of rows 1 to
        // 1.
        QTest::newRow("combine: anchor row below the band")
            << QStringList{QStringLiteral("combine")} + rows_band("1", "1", "2") << 2
            << QByteArray("--anchor-row 2 is outside the header band (rows 1 to 1)");
        QTest::newRow("inspect: anchor row above the band")
            << QStringList{QStringLiteral("inspect")} + rows_band("3", "4", "2") << 2
            << QByteArray("--anchor-row 2 is outside the header band (rows 3 to 4)");
        // Limits are distances from the anchor row, so 0 is the smallest allowed and means the
        // anchor row itself.
        QTest::newRow("combine: negative --upper")
            << QStringList{QStringLiteral("combine")} + limits("-1", "2") << 2 << QByteArray("cannot be negative");
        QTest::newRow("inspect: negative --lower")
            << QStringList{QStringLiteral("inspect")} + limits("1", "-1") << 2 << QByteArray("cannot be negative");
        // The matrix compares the columns of tables, and without a common word and a band no table
        // can be located.
        QTest::newRow("inspect --matrix without a band")
            << QStringList{QStringLiteral("inspect"), QStringLiteral("--folder"), input, QStringLiteral("--matrix")}
            << 2 << QByteArray("--matrix needs --common-word and a header band");
        QTest::newRow("inspect --matrix with --suggest")
            << QStringList{QStringLiteral("inspect")} + band +
                   QStringList{QStringLiteral("--matrix"), QStringLiteral("--suggest")}
            << 2 << QByteArray("cannot be used together");
        // This row brings its own -o, so failures() does not add one.
        QTest::newRow("unwritable destination")
            << QStringList{QStringLiteral("-o"), QStringLiteral("/nonexistent-folder/x.csv")} << 5
            << QByteArray("does not exist");
    }

    void failures()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QByteArray, message);
        // Arguments that are not a command name go after a complete combine command line.
        if (args.first() != QLatin1String("combine") && args.first() != QLatin1String("inspect"))
        {
            QStringList full = QStringList{QStringLiteral("combine")} + band + args;
            // Supplies an output path unless the row tests that option itself, so that the failure
            // comes from the row's arguments.
            if (!args.contains(QStringLiteral("-o")))
                full << QStringLiteral("-o") << dir.filePath(QStringLiteral("fail.csv"));
            args = full;
        }
        const Run r = run_cli(args);
        QCOMPARE(r.code, code);
        QVERIFY2(r.err.contains(message), r.err.constData());
    }

    // Inputs and outputs that would lose data or hide a failure.
    void hostile_inputs_and_outputs()
    {
        // A folder of its own, because the "of 3" and "of 4" file counts below depend on exactly
        // what is in it.
        QTemporaryDir t;
        const QString d = t.filePath(QStringLiteral("d"));
        write_file(d + QStringLiteral("/a.csv"), "Region,Sales\nNorth,1\n");
        write_file(d + QStringLiteral("/x.csv"), "Region,Sales\nSouth,2\n");
        // --quiet has to stay last: a later run drops it by cutting one element from the end.
        const QStringList args{QStringLiteral("combine"),     QStringLiteral("--folder"), d,
                               QStringLiteral("--common-word"), QStringLiteral("Region"), QStringLiteral("--upper"),
                               QStringLiteral("0"),           QStringLiteral("--lower"), QStringLiteral("0"),
                               QStringLiteral("--quiet")};

        // The output may not be one of the inputs (the extension it gets counts).
        for (const QString &out : QStringList{d + QStringLiteral("/x.csv"), d + QStringLiteral("/./x")})
        {
            // The second path reaches the same file in a roundabout way: "/./x" gets its ending
            // from --type and then names x.csv. The check must compare the final file, not the
            // text that was typed.
            Run r = run_cli(args + QStringList{QStringLiteral("-o"), out, QStringLiteral("--type"), QStringLiteral("csv")});
            QCOMPARE(r.code, 2);
            QVERIFY2(r.err.contains("is one of the input files (x.csv)"), r.err.constData());
            // Refusing is not enough; the input must also still hold its old bytes.
            QCOMPARE(read_file(d + QStringLiteral("/x.csv")), QByteArray("Region,Sales\nSouth,2\n"));
        }

        // A missing folder is named as such.
        Run r = run_cli(QStringList{QStringLiteral("combine"), QStringLiteral("--folder"), t.filePath(QStringLiteral("no")),
                                QStringLiteral("--common-word"), QStringLiteral("Region"), QStringLiteral("--upper"),
                                QStringLiteral("0"), QStringLiteral("--lower"), QStringLiteral("0")});
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains("does not exist"), r.err.constData());

        // A sparse file beyond the memory budget is left out with the budget's message: the run
        // writes nothing and says so, unless a partial result is allowed.
        write_file(d + QStringLiteral("/sparse.csv"), QByteArray(99, ',') + QByteArray(2001, '\n'));
        const QString out = t.filePath(QStringLiteral("out.csv"));
        // The sparse file is small on disk, 99 + 2001 = 2100 bytes, but its grid is 2001 rows by
        // 100 columns, or 200,100 cells. The budget has to be held against the grid, not the file
        // size.
        const QStringList budget{QStringLiteral("-o"), out, QStringLiteral("--max-memory"), QStringLiteral("2M")};
        r = run_cli(args + budget);
        // Status 8 stands for a result that would be incomplete. Nothing is written, so a partial
        // table cannot be taken for a full one.
        QCOMPARE(r.code, 8);
        QVERIFY2(r.err.contains("1 of 3 files would be left out: sparse.csv (too large for the memory budget"),
                 r.err.constData());
        QVERIFY(!QFile::exists(out));
        r = run_cli(args + budget + QStringList{QStringLiteral("--allow-partial")});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.err.contains("sparse.csv: too large for the memory budget"), r.err.constData());
        QVERIFY(QFile::exists(out));
        QCOMPARE(read_file(out).count('\n'), 3); // the header and the two readable files' rows
        // Removed so that the later checks on whether the output exists say something about their
        // own run.
        QVERIFY(QFile::remove(out));
        // Without --quiet, the summary counts the file left out.
        r = run_cli(args.mid(0, args.size() - 1) + budget + QStringList{QStringLiteral("--allow-partial")});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains(", files left out: 1\n"), r.out.constData());
        QVERIFY(QFile::remove(out));

        // --strict: any unreadable file fails the run before anything is written.
        write_file(d + QStringLiteral("/broken.xlsx"), "not a workbook");
        // Without the memory option the sparse file is readable again, so just broken.xlsx counts:
        // 1 of the 4 files now in the folder.
        r = run_cli(args + QStringList{QStringLiteral("-o"), out, QStringLiteral("--strict")});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("--strict: 1 of 4 files"), r.err.constData());
        QVERIFY(!QFile::exists(out));
        // The same folder passes with --allow-partial: the unreadable file is left out and the
        // status is 0.
        r = run_cli(args + QStringList{QStringLiteral("-o"), out, QStringLiteral("--allow-partial")});
        QCOMPARE(r.code, 0);
    }

    // A write that fails part way (here the file-size limit, its signal ignored, as a full disk
    // would) is reported with the system's reason and exit status 5, and leaves no file behind,
    // for the type written from the tables as they are appended as for the others.
    void write_fails_midway_data()
    {
        QTest::addColumn<QString>("type");
        QTest::newRow("csv") << QStringLiteral("csv");
        QTest::newRow("xlsx") << QStringLiteral("xlsx");
        QTest::newRow("parquet") << QStringLiteral("parquet");
    }

    void write_fails_midway()
    {
        QFETCH(QString, type);
        QTemporaryDir t;
        const QString d = t.filePath(QStringLiteral("d"));
        QByteArray rows = "Region,Sales,Note\n";
        // The remainders scatter the values, so compression cannot shrink the rows to almost
        // nothing: i = 1 gives "R7919,0.37,n39208". The largest product, 19999 * 104729 =
        // 2094475271, still fits in a 32-bit int; beyond i = 20505 it would overflow.
        for (int i = 0; i < 20000; ++i)
            rows += "R" + QByteArray::number(i * 7919 % 10007) + "," + QByteArray::number(i * 0.37) + ",n" +
                    QByteArray::number(i * 104729 % 65521) + "\n";
        write_file(d + QStringLiteral("/a.csv"), rows);
        write_file(d + QStringLiteral("/b.csv"), rows);
        const QString out_dir = t.filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(out_dir));
        QProcess p;
        // The shell is needed to set the limit for the program alone. An ignored signal stays
        // ignored across exec, so a write past the limit returns an error instead of killing the
        // process. The first argument after the script becomes $0, the program to run, and the
        // rest are its own arguments.
        p.start(QStringLiteral("/bin/sh"),
                QStringList{QStringLiteral("-c"), QStringLiteral("trap '' XFSZ; ulimit -f 4; exec \"$0\" \"$@\""),
                            QStringLiteral(SF_BINARY_DIR "/src/cli/sheetfold-cli"), QStringLiteral("combine"),
                            QStringLiteral("--folder"), d, QStringLiteral("--common-word"), QStringLiteral("Region"),
                            QStringLiteral("--upper"), QStringLiteral("0"), QStringLiteral("--lower"),
                            QStringLiteral("0"), QStringLiteral("--type"), type, QStringLiteral("-o"),
                            out_dir + QStringLiteral("/combined")});
        QVERIFY(p.waitForFinished(120000));
        const QByteArray err = p.readAllStandardError();
        // Checked before the exit code, which has a meaning only when the process was not killed
        // by a signal.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 5);
        // This is the system's text for the failed write, so the real cause must reach the user.
        QVERIFY2(err.contains("File too large"), err.constData());
        // Hidden and system entries are listed too, so a leftover temporary file would also fail
        // the test.
        QCOMPARE(QDir(out_dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList());
    }

    // Encrypted workbooks: passwords from the command line and from a file, tried in turn; a
    // file no password opens is left out with its reason; an unreadable password file is a
    // bad argument.
    void passwords_data()
    {
        // Each case is used for both combine and inspect: the arguments, the status, a text
        // expected on standard error, and whether the locked workbook's data appears.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<bool>("opened");
        // Just the path is needed here; passwords() writes the file when its first case runs.
        const QString file = dir.filePath(QStringLiteral("passwords.txt"));
        const QString missing = dir.filePath(QStringLiteral("no-such-passwords.txt"));
        // A workbook that stays locked is reported but does not fail the run, since passwords()
        // allows a partial result.
        QTest::newRow("none") << QStringList{} << 0 << QByteArray("locked.xlsx: password-protected workbook") << false;
        QTest::newRow("wrong") << QStringList{QStringLiteral("--password"), QStringLiteral("nope")} << 0
                               << QByteArray("locked.xlsx: wrong password") << false;
        // The option is given twice, once in each spelling. The values add up instead of the last
        // one replacing the first, so the second password still opens the workbook.
        QTest::newRow("the second given") << QStringList{QStringLiteral("--password=nope"), QStringLiteral("--password"),
                                                         QStringLiteral("open Sesame-24")}
                                          << 0 << QByteArray() << true;
        QTest::newRow("from a file") << QStringList{QStringLiteral("--password-file"), file} << 0 << QByteArray()
                                     << true;
        QTest::newRow("unreadable file") << QStringList{QStringLiteral("--password-file"), missing} << 2
                                         << QByteArray("--password-file: cannot read") << false;
        // The path exists but is a folder, so testing for existence would not be enough to reject
        // it.
        QTest::newRow("a folder as the file") << QStringList{QStringLiteral("--password-file"), dir.path()} << 2
                                              << QByteArray("--password-file: cannot read") << false;
    }

    void passwords()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QByteArray, err);
        QFETCH(bool, opened);
        const QString folder = dir.filePath(QStringLiteral("locked"));
        // This function runs once per case and the folder stays between cases. QFile::copy does
        // not overwrite, so without the check the second case would fail.
        if (!QFile::exists(folder + QStringLiteral("/locked.xlsx")))
        {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(QFile::copy(QStringLiteral(SF_TEST_DATA_DIR "/encrypted/locked.xlsx"),
                                folder + QStringLiteral("/locked.xlsx")));
            // A readable file beside the locked one gives combine a table to write even when no
            // password fits.
            write_file(folder + QStringLiteral("/b.csv"), "Region,Sales,\n,Q1,Q2\nEast,1,2\n");
            // A byte-order mark, a wrong password, an empty line and Windows line ends.
            write_file(dir.filePath(QStringLiteral("passwords.txt")),
                       "\xEF\xBB\xBFnope\r\n\r\nopen Sesame-24\r\n");
        }
        const QString out = dir.filePath(QStringLiteral("out/locked.csv"));
        QDir().mkpath(dir.filePath(QStringLiteral("out")));
        // Removes the previous case's output, which could otherwise be read as the result of this
        // one.
        QFile::remove(out);
        const Run c = run_cli(QStringList{QStringLiteral("combine"), QStringLiteral("--folder"), folder,
                                      QStringLiteral("--common-word"), QStringLiteral("Region"),
                                      QStringLiteral("--upper"), QStringLiteral("0"), QStringLiteral("--lower"),
                                      QStringLiteral("1"), QStringLiteral("-o"), out, QStringLiteral("--allow-partial")} +
                          args);
        QCOMPARE(c.code, code);
        QVERIFY2(c.err.contains(err), c.err.constData());
        // With status 2 nothing is written, so there is no output to look at. The row searched for
        // is file, sheet, source row 4 and table 1, then the data.
        if (code == 0)
            QCOMPARE(read_file(out).contains("locked.xlsx,Harbour,4,1,Harbour,3,4"), opened);

        // Inspect must treat the same arguments alike: same status, same message, and the sheet
        // listed only when it was opened.
        const Run i = run_cli(QStringList{QStringLiteral("inspect"), QStringLiteral("--folder"), folder} + args);
        QCOMPARE(i.code, code);
        QVERIFY2(i.err.contains(err), i.err.constData());
        if (code == 0)
            QCOMPARE(i.out.contains("Harbour: 4 rows x 3 columns"), opened);
    }

    void inspect_json()
    {
        const Run r = run_cli(QStringList{QStringLiteral("inspect"), QStringLiteral("--json"), QStringLiteral("--level"),
                                      QStringLiteral("1")} +
                          band.mid(0));
        QVERIFY2(r.code == 0, r.err.constData());
        const QJsonObject doc = QJsonDocument::fromJson(r.out).object();
        QCOMPARE(doc.value(QStringLiteral("files")).toArray().size(), 2);
        // a.csv was written without a byte-order mark and is still reported under this encoding
        // name.
        QCOMPARE(
            doc.value(QStringLiteral("files")).toArray().at(0).toObject().value(QStringLiteral("encoding")).toString(),
            QStringLiteral("utf_8_sig"));
        const QJsonArray tables = doc.value(QStringLiteral("tables")).toArray();
        QCOMPARE(tables.size(), 2);
        QCOMPARE(tables.at(0).toObject().value(QStringLiteral("address")).toString(), QStringLiteral("a.csv|a|1"));
        // Data rows alone are counted, North and South; the title and the header rows are not.
        QCOMPARE(tables.at(0).toObject().value(QStringLiteral("rows")).toInt(), 2);
        // At level 1 the names are the lowest header parts, and they are listed in sorted order,
        // not in the order of the columns.
        QCOMPARE(doc.value(QStringLiteral("shared")).toArray(),
                 (QJsonArray{QStringLiteral("Q1"), QStringLiteral("Q2"), QStringLiteral("Region")}));

        // Without a common word inspect lists files and sheets instead of tables. The 5 rows of
        // sheet "a" are all its lines: title, two header rows and two data rows.
        const Run plain = run_cli({QStringLiteral("inspect"), QStringLiteral("--folder"), input});
        QCOMPARE(plain.code, 0);
        QVERIFY(plain.out.contains("sub/b.csv (encoding utf_8_sig)"));
        QVERIFY(plain.out.contains("a: 5 rows x 3 columns"));
    }

    // inspect --matrix: the counts per file agree with the tables' own columns and with the
    // shared/other lists of inspect at every level; similar names share a group number.
    void matrix_agrees_with_lists()
    {
        // The first file holds two tables, the second one, so there are three tables in two files.
        // Names differ slightly between them, "Sales" and "sales", "Amt" and "Amount", which gives
        // the grouping something to find.
        const QString drift = dir.filePath(QStringLiteral("drift"));
        write_file(drift + QStringLiteral("/a.csv"),
                   "Region,Sales,Sales,Note\n,Q1,Q2,\nNorth,1,2,x\nRegion,Sales,Amt,\n,Q1,Q1,\nSouth,3,4,\n");
        write_file(drift + QStringLiteral("/sub/b.csv"), "Region,sales,Amount\n,Q1,Q1\nEast,5,6\n");
        const QStringList args{QStringLiteral("inspect"),       QStringLiteral("--folder"), drift,
                               QStringLiteral("--common-word"), QStringLiteral("Region"),   QStringLiteral("--upper"),
                               QStringLiteral("0"),             QStringLiteral("--lower"),  QStringLiteral("1"),
                               QStringLiteral("-q")};
        for (const int level : {1, 2})
        {
            const QStringList at = args + QStringList{QStringLiteral("--level"), QString::number(level)};
            const Run lists = run_cli(at + QStringList{QStringLiteral("--json")});
            QVERIFY2(lists.code == 0, lists.err.constData());
            const QJsonObject doc = QJsonDocument::fromJson(lists.out).object();
            const Run csv = run_cli(at + QStringList{QStringLiteral("--matrix")});
            QVERIFY2(csv.code == 0, csv.err.constData());
            const QList<QByteArray> lines = csv.out.split('\n');
            // The lines are split at the line feed, so each one still ends in a carriage return.
            QCOMPARE(lines.first(), QByteArray("Name,a.csv,sub/b.csv,Group\r"));
            QCOMPARE(lines.last(), QByteArray()); // every line ends in CRLF, nothing follows

            // Per file, how many of its tables hold each level-k name, from inspect's own tables.
            QHash<QString, QList<int>> expected;
            const QJsonArray tables = doc.value(QStringLiteral("tables")).toArray();
            QCOMPARE(tables.size(), 3);
            for (const QJsonValue &t : tables)
            {
                const int file = t[QStringLiteral("address")].toString().startsWith(QStringLiteral("a.csv")) ? 0 : 1;
                // A set, because a table counts once for a name however many of its columns share
                // it. At level 1 "Sales|Q1" and "Amt|Q1" of the second table are both "Q1".
                QSet<QString> held;
                for (const QJsonValue &c : t[QStringLiteral("columns")].toArray())
                    held.insert(level_name(c.toString(), level));
                for (const QString &n : held)
                {
                    // Makes the two counters, set to zero, when a name is first seen; later calls
                    // change nothing.
                    expected[n].resize(2);
                    ++expected[n][file];
                }
            }
            QStringList shared;
            QStringList other;
            QHash<QString, QByteArray> group_of;
            // Skips the header line and the empty piece after the last line end.
            for (qsizetype i = 1; i + 1 < lines.size(); ++i)
            {
                // The carriage return is cut off first. Splitting at commas is enough here because
                // no name in this folder contains one.
                const QList<QByteArray> f = lines.at(i).chopped(1).split(',');
                QCOMPARE(f.size(), 4);
                const QString name = QString::fromUtf8(f.at(0));
                // A name that inspect did not list gives an empty list and fails. Below, a name is
                // shared when its counts add up to the number of tables: Region has 2 + 1 = 3,
                // while "Sales|Q1" has 2 + 0 at level 2 and goes to the others.
                QCOMPARE((QList<int>{f.at(1).toInt(), f.at(2).toInt()}), expected.value(name));
                (f.at(1).toInt() + f.at(2).toInt() == tables.size() ? shared : other) << name;
                group_of.insert(name, f.at(3));
            }
            // The lists are compared in order too, so the matrix must print its names in the order
            // inspect uses.
            QCOMPARE(shared, json_strings(doc.value(QStringLiteral("shared"))));
            QCOMPARE(other, json_strings(doc.value(QStringLiteral("other"))));
            QSet<QByteArray> numbers;
            for (const QByteArray &g : std::as_const(group_of))
                numbers.insert(g);
            // At level 1 no two names are similar, so the group column stays blank throughout.
            if (level == 1)
                QCOMPARE(numbers, QSet<QByteArray>{QByteArray()});
            else
            {
                // At level 2 there are two groups, and names without a similar partner, such as
                // "Region|Region", have a blank group.
                QCOMPARE(numbers, (QSet<QByteArray>{"", "1", "2"}));
                QCOMPARE(group_of.value(QStringLiteral("Amt|Q1")), group_of.value(QStringLiteral("Amount|Q1")));
                QCOMPARE(group_of.value(QStringLiteral("sales|Q1")), group_of.value(QStringLiteral("Sales|Q1")));
                QVERIFY(group_of.value(QStringLiteral("Amt|Q1")) != group_of.value(QStringLiteral("Sales|Q1")));
            }
        }

        // No level is given here, and the result reports level 2, the full depth of this header.
        const Run j = run_cli(args + QStringList{QStringLiteral("--matrix"), QStringLiteral("--json")});
        QVERIFY2(j.code == 0, j.err.constData());
        const QJsonObject m = QJsonDocument::fromJson(j.out).object();
        QCOMPARE(m.value(QStringLiteral("level")).toInt(), 2);
        QCOMPARE(m.value(QStringLiteral("table_count")).toInt(), 3);
        QCOMPARE(json_strings(m.value(QStringLiteral("files"))),
                 (QStringList{QStringLiteral("a.csv"), QStringLiteral("sub/b.csv")}));
        // Both lookups go through the same array, so the position found among the names is the
        // position of the object.
        const QJsonObject region =
            m.value(QStringLiteral("matrix"))
                .toArray()
                .at(json_strings(m.value(QStringLiteral("matrix"))).indexOf(QStringLiteral("Region|Region")))
                .toObject();
        QCOMPARE(region.value(QStringLiteral("tables")).toInt(), 3);
        // One count per file, in the order of "files": two tables in a.csv and one in sub/b.csv,
        // which add up to the 3 above.
        QCOMPARE(region.value(QStringLiteral("counts")).toArray(), (QJsonArray{2, 1}));
        // A group lists the similar names themselves; names without a partner are left out.
        QCOMPARE(m.value(QStringLiteral("groups")).toArray(),
                 (QJsonArray{QJsonArray{QStringLiteral("Amount|Q1"), QStringLiteral("Amt|Q1")},
                             QJsonArray{QStringLiteral("Sales|Q1"), QStringLiteral("sales|Q1")}}));

        // No table: said so, nothing printed.
        const Run none =
            run_cli({QStringLiteral("inspect"), QStringLiteral("--folder"), drift, QStringLiteral("--common-word"),
                 QStringLiteral("Nowhere"), QStringLiteral("--upper"), QStringLiteral("0"), QStringLiteral("--lower"),
                 QStringLiteral("0"), QStringLiteral("--matrix")});
        QCOMPARE(none.code, 3);
        QVERIFY(none.out.isEmpty());
        QVERIFY2(none.err.contains("no table found"), none.err.constData());
    }

    void suggest_and_auto()
    {
        const Run r = run_cli({QStringLiteral("inspect"), QStringLiteral("--folder"), input, QStringLiteral("--suggest"),
                           QStringLiteral("--json")});
        QVERIFY2(r.code == 0, r.err.constData());
        const QJsonObject doc = QJsonDocument::fromJson(r.out).object();
        // The proposal must equal what band describes for the same folder: "Region" with limits 0
        // and 1.
        QCOMPARE(doc.value(QStringLiteral("common_word")).toString(), QStringLiteral("Region"));
        QCOMPARE(doc.value(QStringLiteral("upper")).toInt(), 0);
        QCOMPARE(doc.value(QStringLiteral("lower")).toInt(), 1);
        QCOMPARE(doc.value(QStringLiteral("explained_sheets")).toInt(), 2);
        QCOMPARE(doc.value(QStringLiteral("sheets")).toInt(), 2);
        QCOMPARE(doc.value(QStringLiteral("explained_tables")).toInt(), 2);
        QCOMPARE(doc.value(QStringLiteral("anchor_row")).toInt(), 2); // counted from 1, like --anchor-row
        QVERIFY(doc.contains(QStringLiteral("runner_up")));

        // combine --auto gives what the band given by hand gives, and says what it chose.
        const QString out = dir.filePath(QStringLiteral("out/auto.csv"));
        QDir().mkpath(dir.filePath(QStringLiteral("out")));
        const Run a = run_cli({QStringLiteral("combine"), QStringLiteral("--folder"), input, QStringLiteral("--auto"),
                           QStringLiteral("--type"), QStringLiteral("csv"), QStringLiteral("--output"), out});
        QVERIFY2(a.code == 0, a.err.constData());
        QVERIFY(a.out.contains("common word: Region"));
        QCOMPARE(read_file(out), QByteArray("File,Sheet,Row,Table,Region|Region,Sales|Q1,Sales|Q2\r\n"
                                            "a.csv,a,4,1,North,10,20\r\na.csv,a,5,1,South,5,7\r\n"
                                            "sub/b.csv,sub/b,3,1,East,3,\"4,5\"\r\n"));
        // Writes over the file of the run before, which is allowed since it is not an input. With
        // --quiet even the chosen band is not printed.
        const Run quiet = run_cli({QStringLiteral("combine"), QStringLiteral("--folder"), input, QStringLiteral("--auto"),
                               QStringLiteral("--quiet"), QStringLiteral("--output"), out});
        QCOMPARE(quiet.code, 0);
        QVERIFY(quiet.out.isEmpty());

        // Both sheets of the small folder hold a table, so the proposal leaves none out.
        QCOMPARE(doc.value(QStringLiteral("sheets_left_out")).toArray().size(), 0);

        // Cover and notes sheets beside the data: --auto leaves them out and gives the table the
        // band marked by hand gives.
        const QString hr = QStringLiteral(SF_TEST_DATA_DIR "/report_folders/hr_extract");
        const Run cover = run_cli({QStringLiteral("inspect"), QStringLiteral("--folder"), hr, QStringLiteral("--suggest"),
                                   QStringLiteral("--json")});
        QVERIFY2(cover.code == 0, cover.err.constData());
        const QJsonObject cover_doc = QJsonDocument::fromJson(cover.out).object();
        QCOMPARE(cover_doc.value(QStringLiteral("common_word")).toString(), QStringLiteral("Employee ID"));
        QCOMPARE(cover_doc.value(QStringLiteral("sheet_names")).toArray(), QJsonArray{QStringLiteral("Data")});
        const QJsonArray left_out = cover_doc.value(QStringLiteral("sheets_left_out")).toArray();
        // Sheets are listed one by one with the reason, so the same sheet name can appear for
        // several files.
        QCOMPARE(left_out.size(), 8);
        QCOMPARE(left_out.at(0).toObject().value(QStringLiteral("sheet")).toString(), QStringLiteral("Cover"));
        QCOMPARE(left_out.at(0).toObject().value(QStringLiteral("reason")).toString(), QStringLiteral("no table"));
        const QString by_hand = dir.filePath(QStringLiteral("out/hr_hand.csv"));
        const QString by_auto = dir.filePath(QStringLiteral("out/hr_auto.csv"));
        // The reference result: the sheet is chosen by name and the header is the single row of
        // the common word, limits 0 and 0.
        const Run hand = run_cli({QStringLiteral("combine"), QStringLiteral("--folder"), hr, QStringLiteral("--sheets"),
                                  QStringLiteral("Data"), QStringLiteral("--common-word"), QStringLiteral("Employee ID"),
                                  QStringLiteral("--upper"), QStringLiteral("0"), QStringLiteral("--lower"),
                                  QStringLiteral("0"), QStringLiteral("--output"), by_hand});
        QVERIFY2(hand.code == 0, hand.err.constData());
        const Run automatic = run_cli({QStringLiteral("combine"), QStringLiteral("--folder"), hr, QStringLiteral("--auto"),
                                       QStringLiteral("--output"), by_auto});
        QVERIFY2(automatic.code == 0, automatic.err.constData());
        QVERIFY2(automatic.out.contains("left out: Cover, Notes (no table)"), automatic.out.constData());
        // Both exit statuses are checked before this, because two outputs that were never written
        // would read as empty and compare equal.
        QCOMPARE(read_file(by_auto), read_file(by_hand));

        // Nothing convincing: no proposal, no output.
        const QString notes = dir.filePath(QStringLiteral("notes"));
        // A line of text and a row of numbers offer no header to propose, so the run ends as for
        // no table found, status 3.
        write_file(notes + QStringLiteral("/n.csv"), "Just a note\n1,2,3\n");
        const Run none = run_cli({QStringLiteral("combine"), QStringLiteral("--folder"), notes, QStringLiteral("--auto"),
                              QStringLiteral("--output"), dir.filePath(QStringLiteral("out/none.csv"))});
        QCOMPARE(none.code, 3);
        QVERIFY2(none.err.contains("no common word and header band could be proposed"), none.err.constData());
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("out/none.csv"))));
    }

    void help()
    {
        for (const char *command : {"combine", "inspect"})
        {
            // Help is a success, not a usage error, and it works without the options the command
            // normally needs.
            const Run r = run_cli({QString::fromLatin1(command), QStringLiteral("--help")});
            QCOMPARE(r.code, 0);
            QVERIFY(r.out.startsWith(QByteArray("usage: sheetfold-cli ").append(command)));
        }
    }
};

// Provides a main function with a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestCliEngine)
#include "test_engine.moc"
