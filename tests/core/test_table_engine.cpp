// Table detection, column catalogue and appending: the functions and their workers.
#include "core/allocator_tuning.h"
#include "core/engine/column_catalogue.h"
#include "core/engine_workers.h"
#include "names_table.h"
#include "core/parallel_run.h"
#include "core/engine/table_append.h"
#include "core/engine/table_detection.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

using namespace sheetfold;
using sheetfold::testing::names_table;

namespace
{
// A sheet written as rows of cells separated by ",": "-" or nothing is empty text,
// "#n" an integer, "%x" a float, "@yyyy-mm-dd" a date, "!" a missing cell, "?" the
// boolean true, anything else text (";" stands for "," inside a text).
CellValue parse_cell(const QString &t)
{
    // Single-character codes match the whole cell, so "-" is empty but "-5" falls through all the
    // tests and becomes the text "-5". A negative number is written "#-5".
    if (t.isEmpty() || t == QLatin1String("-"))
        return CellValue::empty();
    if (t == QLatin1String("!"))
        return CellValue::missing();
    if (t == QLatin1String("?"))
        return CellValue::boolean(true);
    if (t.startsWith(QLatin1Char('#')))
        return CellValue::integer(t.mid(1).toLongLong());
    if (t.startsWith(QLatin1Char('%')))
        return CellValue::number(t.mid(1).toDouble());
    if (t.startsWith(QLatin1Char('@')))
    {
        // "@2023-03-05" splits into 2023, 03 and 05. All three parts must be present because they
        // are indexed without a check. The day count times USECS_PER_DAY is midnight of that day
        // in microseconds.
        const QStringList p = t.mid(1).split(QLatin1Char('-'));
        return CellValue::date_time(days_from_civil(p[0].toInt(), p[1].toUInt(), p[2].toUInt()) * USECS_PER_DAY);
    }
    // replace changes the string in place, so it needs a copy of the const argument.
    QString text = t;
    return CellValue::text(text.replace(QLatin1Char(';'), QLatin1Char(',')));
}

// Builds a table from row strings that may differ in length. The widest row sets the column count,
// and the cells past the end of a shorter row are never set, so they keep whatever a new DataTable
// holds. Tests that care about such a cell write it out as "-" or "!".
DataTable sheet(const QStringList &rows)
{
    qsizetype cols = 0;
    QList<QStringList> split;
    for (const QString &r : rows)
    {
        // split keeps empty parts, so "a,,b" gives three cells, the middle one empty text.
        split.append(r.split(QLatin1Char(',')));
        cols = std::max(cols, split.back().size());
    }
    DataTable t(rows.size(), cols);
    for (qsizetype r = 0; r < split.size(); ++r)
        for (qsizetype c = 0; c < split[r].size(); ++c)
            t.set(r, c, parse_cell(split[r][c]));
    return t;
}

// The sheet of the worked example: two tables under a title, the common word Region.
DataTable worked_sheet()
{
    return sheet({
        QStringLiteral("Monthly report,-,-,-"),
        QStringLiteral("-,-,-,-"),
        QStringLiteral("Region,Sales,-,-"),
        QStringLiteral("-,Q1,Q2,-"),
        QStringLiteral("North,#10,#20,-"),
        QStringLiteral("South,#5,#7,-"),
        QStringLiteral("-,-,-,-"),
        QStringLiteral("Region,Sales,-,-"),
        QStringLiteral("-,Q1,Q2,Note"),
        QStringLiteral("East,#3,#4,x"),
    });
}

// Missing cells are spelled out as "<missing>", so a comparison of texts still tells them from
// empty text, which comes out as an empty string. Other kinds are flattened: the integer 5 and the
// text "5" look alike here, and tests that care check kind() as well.
QStringList row_texts(const DataTable &t, qsizetype r)
{
    QStringList out;
    for (qsizetype c = 0; c < t.cols(); ++c)
        out.append(t.at(r, c).is_missing() ? QStringLiteral("<missing>") : t.at(r, c).to_text());
    return out;
}

QStringList labels_of(const Labels &l)
{
    QStringList out;
    for (qsizetype i = 0; i < l.size(); ++i)
        out.append(l.text(i));
    return out;
}

// The order counts in the comparisons. The expected lists are in name order, for example Q1, Q2,
// Region, although Region comes first in the sheet.
QStringList keys(const HeadMap &m)
{
    return m.keys();
}

// Every table of a one-sheet render, as "names / data row labels".
QStringList describe(const std::vector<DetectedTable> &tables)
{
    QStringList out;
    for (const auto &t : tables)
    {
        QStringList rows;
        for (qsizetype r = 0; r < t.data.rows(); ++r)
            rows.append(QString::number(t.data.row_labels().number(r)));
        // The row labels are positions in the whole sheet, counted from 0. A table without data
        // rows ends in " / " with nothing after it, as in "Region;2 / ".
        out.append(t.names.join(QLatin1Char(';')) + QStringLiteral(" / ") + rows.join(QLatin1Char(' ')));
    }
    return out;
}
} // namespace

// Each private slot is a test that Qt Test calls by itself. A slot whose name ends in _data fills
// the table for the slot of the same name without the ending, which then runs once per row and
// reads its values with QFETCH.
class TestTableEngine : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
    // Sends one sheet through the whole chain, each stage fed by the one before: render, suffixes,
    // header lists, drop list, mask and append. A failure early on therefore usually shows in
    // later stages too, so the first failing check is the one to look at.
    void worked_example_end_to_end()
    {
        Dataset data;
        data[QStringLiteral("budget.xlsx")][QStringLiteral("Sheet1")] = worked_sheet();
        const QString file = QStringLiteral("budget.xlsx");
        // Limits 0 and 1 make the head the common word's row plus the one below it. The word
        // stands in rows 2 and 7, so the heads are rows 2-3 and 7-8 and the data starts at rows 4
        // and 9.
        const RenderResult render =
            render_tables(data, {file}, {QStringLiteral("Sheet1")}, {}, QStringLiteral("Region"), 0, 1);
        // The counts are files, sheets and tables, in that order.
        QCOMPARE(render.counts, (QList<int>{1, 1, 2}));
        QVERIFY(render.sheets_missing_keyword.isEmpty());
        const DataTable &origin = render.df_origin;
        // One row per table, as wide as the widest one. The second table has four names, so the
        // first, with three, is padded with empty text.
        QCOMPARE(origin.rows(), 2);
        QCOMPARE(origin.cols(), 4);
        QCOMPARE(labels_of(origin.row_labels()),
                 (QStringList{QStringLiteral("budget.xlsx|Sheet1|1"), QStringLiteral("budget.xlsx|Sheet1|2")}));
        // Sales spreads right over the empty cell above Q2, and Region spreads down into the empty
        // cell below it. The fourth column is empty in both head and data, so this table has no
        // name for it.
        QCOMPARE(row_texts(origin, 0), (QStringList{QStringLiteral("Region|Region"), QStringLiteral("Sales|Q1"),
                                                    QStringLiteral("Sales|Q2"), QString()}));
        QVERIFY(origin.at(0, 3).is_empty_text());
        QCOMPARE(row_texts(origin, 1), (QStringList{QStringLiteral("Region|Region"), QStringLiteral("Sales|Q1"),
                                                    QStringLiteral("Sales|Q2"), QStringLiteral("Sales|Note")}));
        const DataTable t1 = render.dataset_new.value(file).value(QStringLiteral("Sheet1")).value(QStringLiteral("1"));
        QCOMPARE(t1.rows(), 2);
        // Labels keep the row's place in the sheet, not in the table: North is sheet row 4 counted
        // from 0. The empty row 6 before the second table is not among the data rows.
        QCOMPARE(t1.row_labels().number(0), 4);
        QCOMPARE(t1.row_labels().number(1), 5);
        // mid(0, 3) cuts off the padding cell, which is no column of the table itself.
        QCOMPARE(labels_of(t1.col_labels()), row_texts(origin, 0).mid(0, 3));
        const DataTable t2 = render.dataset_new.value(file).value(QStringLiteral("Sheet1")).value(QStringLiteral("2"));
        QCOMPARE(t2.rows(), 1);
        QCOMPARE(t2.row_labels().number(0), 9);

        // The catalogue.
        const DataTable df_mask = add_suffix(origin);
        // No name occurs twice within a table here, so there is nothing to suffix and the result
        // equals its input.
        QCOMPARE(df_mask, origin);
        // A name is shared when every table has it, otherwise it goes to other. Level 2 compares
        // the last two parts of the name, which here is the whole name.
        const HeaderLists level2 = generate_header_list(df_mask, 2);
        QCOMPARE(keys(level2.shared), (QStringList{QStringLiteral("Region|Region"), QStringLiteral("Sales|Q1"),
                                                   QStringLiteral("Sales|Q2")}));
        QCOMPARE(keys(level2.other), QStringList{QStringLiteral("Sales|Note")});
        // Level 1 compares the last part alone, so Sales|Q1 is listed as Q1.
        HeaderLists level1 = generate_header_list(df_mask, 1);
        QCOMPARE(keys(level1.shared),
                 (QStringList{QStringLiteral("Q1"), QStringLiteral("Q2"), QStringLiteral("Region")}));
        QCOMPARE(keys(level1.other), QStringList{QStringLiteral("Note")});
        // Flags start as false, so this selects Q1 alone. Of the second table's four names only
        // Sales|Q1 then escapes the drop list, which returns full names although the maps are
        // keyed by level name.
        level1.shared[QStringLiteral("Q1")] = true;
        QCOMPARE(
            generate_drop_list(row_texts(origin, 1), level1.shared, level1.other, 1),
            (QStringList{QStringLiteral("Region|Region"), QStringLiteral("Sales|Q2"), QStringLiteral("Sales|Note")}));
        QCOMPARE(generate_summary(df_mask), (QList<int>{1, 1, 2}));

        // Appending with every column selected at level 2.
        HeaderLists all = level2;
        for (auto it = all.shared.begin(); it != all.shared.end(); ++it)
            *it = true;
        for (auto it = all.other.begin(); it != all.other.end(); ++it)
            *it = true;
        // The toggle is used as created, with every table included, so the mask still holds both
        // rows.
        const DataTable combined = append_tables(
            render.dataset_new, make_df_mask_temp(df_mask, make_df_mask_toggle(df_mask)), all.shared, all.other, 2);
        QCOMPARE(labels_of(combined.col_labels()),
                 (QStringList{QStringLiteral("File"), QStringLiteral("Sheet"), QStringLiteral("Row"),
                              QStringLiteral("Table"), QStringLiteral("Region|Region"), QStringLiteral("Sales|Q1"),
                              QStringLiteral("Sales|Q2"), QStringLiteral("Sales|Note")}));
        QCOMPARE(combined.rows(), 3);
        // The Row column is the label plus one: label 4 becomes 5, the number a spreadsheet shows.
        // The first table has no Sales|Note column, so that cell is missing rather than empty.
        QCOMPARE(row_texts(combined, 0).join(QLatin1Char(',')),
                 QStringLiteral("budget.xlsx,Sheet1,5,1,North,10,20,<missing>"));
        QCOMPARE(row_texts(combined, 1).join(QLatin1Char(',')),
                 QStringLiteral("budget.xlsx,Sheet1,6,1,South,5,7,<missing>"));
        QCOMPARE(row_texts(combined, 2).join(QLatin1Char(',')), QStringLiteral("budget.xlsx,Sheet1,10,2,East,3,4,x"));
        // Row, Table and the data value must still be integers. The text comparison above would
        // pass for strings as well.
        QCOMPARE(combined.at(0, 2).kind(), CellValue::Kind::Int);
        QCOMPARE(combined.at(0, 3).kind(), CellValue::Kind::Int);
        QCOMPARE(combined.at(0, 5).kind(), CellValue::Kind::Int);
    }

    // upper and lower count the head rows above and below the common word's row, so the head has
    // upper + lower + 1 rows. Expected tables are in the form that describe gives.
    void detection_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("upper");
        QTest::addColumn<int>("lower");
        QTest::addColumn<QStringList>("tables"); // "names / data row labels" per table

        // Row 2 holds the word again, so it ends the first table after one data row and becomes
        // the head of a second one. The integer 2 in that head reads as the name "2".
        QTest::newRow("common word in a data cell starts a table")
            << QStringList{QStringLiteral("Region,Sales"), QStringLiteral("North,#1"), QStringLiteral("Region,#2")}
            << QStringLiteral("Region") << 0 << 0
            << QStringList{QStringLiteral("Region;Sales / 1"), QStringLiteral("Region;2 / ")};
        // With upper 1 the head would start at row -1. The start is held at row 0 but the height
        // stays 1 + 0 + 1 = 2, so row 1 joins the head and the data starts at row 2.
        QTest::newRow("split point 0: the head reaches past the key row")
            << QStringList{QStringLiteral("Region,A"), QStringLiteral("x,#1"), QStringLiteral("y,#2")}
            << QStringLiteral("Region") << 1 << 0 << QStringList{QStringLiteral("Region|x;A|1 / 2")};
        // The first table is cut off at row 1 by the next key row, so its head has one row instead
        // of two and its names have one level. The second takes rows 1-2 as head and row 3 as
        // data.
        QTest::newRow("key rows back to back give a one-row table")
            << QStringList{QStringLiteral("Region,B,-"), QStringLiteral("Region,C,D"), QStringLiteral("v,#1,#2"),
                           QStringLiteral("w,#3,#4")}
            << QStringLiteral("Region") << 0 << 1
            << QStringList{QStringLiteral("Region;B / "), QStringLiteral("Region|v;C|1;D|2 / 3")};
        // The head asks for three rows and the sheet has two. Both go into the head and no data is
        // left, yet the table is still reported.
        QTest::newRow("table shorter than the header")
            << QStringList{QStringLiteral("Region,A"), QStringLiteral("x,#1")} << QStringLiteral("Region") << 0 << 2
            << QStringList{QStringLiteral("Region|x;A|1 / ")};
        // Only body rows 1 to 10 are looked at when deciding whether a column without a head is
        // kept. "late" is in row 11, so its column goes, and row 11, now empty, goes with it.
        QTest::newRow("empty head, values only after ten body rows: column and row removed")
            << QStringList{QStringLiteral("Region,-"), QStringLiteral("a,-"), QStringLiteral("b,-"),
                           QStringLiteral("c,-"),      QStringLiteral("d,-"), QStringLiteral("e,-"),
                           QStringLiteral("f,-"),      QStringLiteral("g,-"), QStringLiteral("h,-"),
                           QStringLiteral("i,-"),      QStringLiteral("j,-"), QStringLiteral("-,late")}
            << QStringLiteral("Region") << 0 << 0 << QStringList{QStringLiteral("Region / 1 2 3 4 5 6 7 8 9 10")};
        // The column gets the name Unnamed at both levels instead of taking Region from its left
        // neighbour. Region itself fills down over the empty cell in row 1.
        QTest::newRow("empty head with a value in the first ten body rows is Unnamed")
            << QStringList{QStringLiteral("Region,-"), QStringLiteral("-,-"), QStringLiteral("v,#1")}
            << QStringLiteral("Region") << 0 << 1 << QStringList{QStringLiteral("Region|Region;Unnamed|Unnamed / 2")};
        // The integer 0 counts as a value, so it keeps the column alive just as any other number
        // would.
        QTest::newRow("a number in the body is not empty text")
            << QStringList{QStringLiteral("Region,-"), QStringLiteral("v,#0")} << QStringLiteral("Region") << 0 << 0
            << QStringList{QStringLiteral("Region;Unnamed / 1")};
        // Filling right comes before filling up: the empty cell above C takes Top from its left,
        // giving Top|C and not C|C. The cell above Region has nothing to its left and is filled
        // from below.
        QTest::newRow("fill down, right and up")
            << QStringList{QStringLiteral("-,Top,-"), QStringLiteral("Region,B,C"), QStringLiteral("x,#1,#2")}
            << QStringLiteral("Region") << 1 << 0 << QStringList{QStringLiteral("Region|Region;Top|B;Top|C / 2")};
        // The bar separates the levels of a name, so one inside a cell would look like an extra
        // level.
        QTest::newRow("a bar inside a head cell becomes a tilde")
            << QStringList{QStringLiteral("Region,A|B"), QStringLiteral("x,#1")} << QStringLiteral("Region") << 0 << 0
            << QStringList{QStringLiteral("Region;A~B / 1")};
        QTest::newRow("numbers, dates and booleans in heads take their text form")
            << QStringList{QStringLiteral("Region,#2023,@2023-03-05,%3,?"), QStringLiteral("x,#1,#2,#3,#4")}
            << QStringLiteral("Region") << 0 << 0
            << QStringList{QStringLiteral("Region;2023;2023-03-05 00:00:00;3.0;True / 1")};
        // A missing cell is not the same as empty text here: it becomes the word nan, and neither
        // Region above it nor Sales beside it spreads into it.
        QTest::newRow("missing head cells read nan and are not filled")
            << QStringList{QStringLiteral("Region,Sales,!"), QStringLiteral("!,Q1,Q2"), QStringLiteral("x,#1,#2")}
            << QStringLiteral("Region") << 0 << 1 << QStringList{QStringLiteral("Region|nan;Sales|Q1;nan|Q2 / 2")};
        // The bar in the key separates alternatives. Row 0 matches both words but counts as one
        // key row, and row 2 matches Area alone.
        QTest::newRow("two key texts; both in one row start one table")
            << QStringList{QStringLiteral("Region,Area"), QStringLiteral("x,#1"), QStringLiteral("Area,b"),
                           QStringLiteral("y,#2")}
            << QStringLiteral("Region|Area") << 0 << 0
            << QStringList{QStringLiteral("Region;Area / 1"), QStringLiteral("Area;b / 3")};
        // A bar in the key would split it into the two words A and B, so a tilde is the way to
        // search for the cell text "A|B". The name in the result also has the tilde.
        QTest::newRow("a tilde in the common word stands for a bar")
            << QStringList{QStringLiteral("A|B,C"), QStringLiteral("x,#1")} << QStringLiteral("A~B") << 0 << 0
            << QStringList{QStringLiteral("A~B;C / 1")};
        // Dropping the title does not shift the labels: the data row is still sheet row 2.
        QTest::newRow("rows above the first table are dropped; first table is number 1")
            << QStringList{QStringLiteral("title,-"), QStringLiteral("Region,A"), QStringLiteral("x,#1")}
            << QStringLiteral("Region") << 0 << 0 << QStringList{QStringLiteral("Region;A / 2")};
        // U+3000 is the ideographic space, trimmed like an ordinary one. The cell holding only a
        // tab trims to empty text, while its row stays because of x.
        QTest::newRow("white space around texts is trimmed before matching")
            << QStringList{QString::fromUtf8(" Region\u3000, A "), QStringLiteral("x,\t")} << QStringLiteral("Region")
            << 0 << 0 << QStringList{QStringLiteral("Region;A / 1")};
        QTest::newRow("matching is whole-cell and case-sensitive")
            << QStringList{QStringLiteral("region,Regions,#1"), QStringLiteral("x,y,z")} << QStringLiteral("Region")
            << 0 << 0 << QStringList{};
        // The cell is the integer 2023 and the key is the text "2023". Cells of other kinds are
        // not turned into text for the search.
        QTest::newRow("a number never matches") << QStringList{QStringLiteral("#2023,a"), QStringLiteral("x,y")}
                                                << QStringLiteral("2023") << 0 << 0 << QStringList{};
        // The head starts one row below the key row and is -1 + 2 + 1 = 2 rows high, so rows 1-2
        // are the head. The key row at 3 would start a table at row 4, past the end, so row 3
        // stays as data of the first table.
        QTest::newRow("common-word row above the band, near the bottom: no table past the end")
            << QStringList{QStringLiteral("Region,A"), QStringLiteral("h1,h2"), QStringLiteral("x,#1"),
                           QStringLiteral("Region,B")}
            << QStringLiteral("Region") << -1 << 2 << QStringList{QStringLiteral("h1|x;h2|1 / 3")};
    }

    void detection()
    {
        QFETCH(QStringList, rows);
        QFETCH(QString, key);
        QFETCH(int, upper);
        QFETCH(int, lower);
        QFETCH(QStringList, tables);
        // The sheet is not const because the search trims its texts in place. It has to run before
        // detect_tables, which takes the key rows found there and reads the trimmed cells.
        DataTable s = sheet(rows);
        const auto key_rows = trim_and_find_key_rows(s, split_key_texts(key));
        QCOMPARE(describe(detect_tables(s, key_rows, upper, lower)), tables);
    }

    void empty_text_in_the_body_becomes_missing()
    {
        // Column A has a head, so it is kept although its one data cell is empty. That empty text
        // turns into a missing value, while the integer beside it keeps its kind.
        DataTable s = sheet({QStringLiteral("Region,A,B"), QStringLiteral("x,-,#1")});
        const auto tables = detect_tables(s, trim_and_find_key_rows(s, {QStringLiteral("Region")}), 0, 0);
        QCOMPARE(tables.size(), size_t(1));
        QVERIFY(tables[0].data.at(0, 1).is_missing());
        QCOMPARE(tables[0].data.at(0, 2).kind(), CellValue::Kind::Int);
    }

    void render_choices_counts_and_trimming()
    {
        Dataset data;
        data[QStringLiteral("a.xlsx")][QStringLiteral("S1")] =
            sheet({QStringLiteral(" Region ,A"), QStringLiteral("x,#1")});
        data[QStringLiteral("a.xlsx")][QStringLiteral("S2")] = sheet({QStringLiteral("nothing,here")});
        data[QStringLiteral("a.xlsx")][QStringLiteral("Other")] = sheet({QStringLiteral("Region,A")});
        data[QStringLiteral("b.csv")][QStringLiteral("b")] = sheet({QStringLiteral("Region,B")});
        data[QStringLiteral("c.xlsx")][QStringLiteral("S1")] =
            sheet({QStringLiteral("Region,C"), QStringLiteral("y,#2")});
        data[QStringLiteral("c.xlsx")][QStringLiteral("S2")] = sheet({QStringLiteral(" Region ,C")});
        // Another holder of the same sheet (a copy kept elsewhere) must not see the trimming.
        const DataTable untouched_copy = data[QStringLiteral("a.xlsx")][QStringLiteral("S1")];
        // The map goes from a sheet name to the files in which that sheet is left out. S2 is
        // skipped in c.xlsx but still searched in a.xlsx.
        SheetExclusions excluded;
        excluded[QStringLiteral("S2")] = QStringList{QStringLiteral("c.xlsx")};
        QStringList progress;
        const RenderResult r =
            render_tables(data, {QStringLiteral("c.xlsx"), QStringLiteral("b.csv"), QStringLiteral("a.xlsx")},
                          {QStringLiteral("S1"), QStringLiteral("S2")}, excluded, QStringLiteral("Region"), 0, 0,
                          [&](const QString &f, int n, int total) {
                              progress.append(QStringLiteral("%1 %2/%3").arg(f).arg(n).arg(total));
                          });
        QCOMPARE(progress, (QStringList{QStringLiteral("c.xlsx 1/3"), QStringLiteral("b.csv 2/3"),
                                        QStringLiteral("a.xlsx 3/3")}));
        // b.csv has no chosen sheet but is counted and has an (empty) entry.
        QCOMPARE(r.counts, (QList<int>{3, 3, 2}));
        // The files keep the order of the call, c, b, a, not the order of their names.
        QCOMPARE(r.dataset_new.keys(),
                 (QStringList{QStringLiteral("c.xlsx"), QStringLiteral("b.csv"), QStringLiteral("a.xlsx")}));
        QVERIFY(r.dataset_new.value(QStringLiteral("b.csv")).isEmpty());
        // A searched sheet without a table gets an empty entry. Other was not chosen, so it has
        // none, although it contains the word.
        QCOMPARE(r.dataset_new.value(QStringLiteral("a.xlsx")).keys(),
                 (QStringList{QStringLiteral("S1"), QStringLiteral("S2")}));
        QVERIFY(r.dataset_new.value(QStringLiteral("a.xlsx")).value(QStringLiteral("S2")).isEmpty());
        // A sheet is reported here only if it was searched. The excluded S2 of c.xlsx is absent
        // from the list.
        QCOMPARE(r.sheets_missing_keyword, (SheetPairList{{QStringLiteral("a.xlsx"), QStringLiteral("S2")}}));
        // Table numbers start again at 1 in each sheet, so the file and sheet parts are needed to
        // make an address unique.
        QCOMPARE(labels_of(r.df_origin.row_labels()),
                 (QStringList{QStringLiteral("c.xlsx|S1|1"), QStringLiteral("a.xlsx|S1|1")}));
        // The trimmed text stays in the caller's dataset, and only there.
        QCOMPARE(data[QStringLiteral("a.xlsx")][QStringLiteral("S1")].at(0, 0).text_value(), QStringLiteral("Region"));
        QCOMPARE(untouched_copy.at(0, 0).text_value(), QStringLiteral(" Region "));
        // An excluded or unchosen sheet is not trimmed.
        QCOMPARE(data[QStringLiteral("c.xlsx")][QStringLiteral("S2")].at(0, 0).text_value(),
                 QStringLiteral(" Region "));
    }

    void render_without_any_table()
    {
        Dataset data;
        data[QStringLiteral("a.xlsx")][QStringLiteral("S1")] = sheet({QStringLiteral("x,y")});
        // Finding nothing is no error: the result has a 0 by 0 table and names the sheet among
        // those without the word.
        const RenderResult r =
            render_tables(data, {QStringLiteral("a.xlsx")}, {QStringLiteral("S1")}, {}, QStringLiteral("Region"), 0, 1);
        QCOMPARE(r.df_origin.rows(), 0);
        QCOMPARE(r.df_origin.cols(), 0);
        QCOMPARE(r.counts, (QList<int>{1, 1, 0}));
        QCOMPARE(r.sheets_missing_keyword.size(), 1);
        // A negative limit (the common word's row outside the band) is refused, even when the
        // band would still hold rows.
        for (const auto &[upper, lower] : {std::pair{-1, -1}, std::pair{-1, 2}, std::pair{2, -1}})
            QVERIFY_THROWS_EXCEPTION(SheetfoldError, render_tables(data, {QStringLiteral("a.xlsx")},
                                                                   {QStringLiteral("S1")}, {}, QStringLiteral("x"),
                                                                   upper, lower));
    }

    void add_suffix_rule_data()
    {
        QTest::addColumn<QStringList>("row");
        QTest::addColumn<QStringList>("expected");
        // The first occurrence keeps its name and the second gets _1, so the number counts the
        // earlier occurrences.
        QTest::newRow("repeats numbered from 1")
            << QStringList{QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("a")}
            << QStringList{QStringLiteral("a"), QStringLiteral("a_1"), QStringLiteral("a_2")};
        // The suffix goes on each level, so the two columns stay distinct at level 1 as well, as
        // Q1 and Q1_1.
        QTest::newRow("every level suffixed")
            << QStringList{QStringLiteral("Sales|Q1"), QStringLiteral("Sales|Q1")}
            << QStringList{QStringLiteral("Sales|Q1"), QStringLiteral("Sales_1|Q1_1")};
        // The second a becomes a_1 without a look at the a_1 already in the row, so two equal
        // names can remain.
        QTest::newRow("the rule does not look further")
            << QStringList{QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("a_1")}
            << QStringList{QStringLiteral("a"), QStringLiteral("a_1"), QStringLiteral("a_1")};
        // Empty cells pad the rows of narrower tables and stand for no column, so two of them are
        // not a repeated name.
        QTest::newRow("empty cells are never suffixed")
            << QStringList{QStringLiteral("a"), QStringLiteral("b"), QString(), QString()}
            << QStringList{QStringLiteral("a"), QStringLiteral("b"), QString(), QString()};
    }

    void add_suffix_rule()
    {
        QFETCH(QStringList, row);
        QFETCH(QStringList, expected);
        const DataTable out = add_suffix(names_table({row}, {QStringLiteral("f|s|1")}));
        QCOMPARE(row_texts(out, 0), expected);
        // The row labels must survive, because they are the table addresses that later steps rely
        // on.
        QCOMPARE(labels_of(out.row_labels()), QStringList{QStringLiteral("f|s|1")});
    }

    void header_lists_data()
    {
        QTest::addColumn<QList<QStringList>>("rows");
        QTest::addColumn<int>("level");
        QTest::addColumn<QStringList>("shared");
        QTest::addColumn<QStringList>("other");
        // a is in both tables and so is shared. a_1 is in the first alone and goes to other,
        // although it began as the same name.
        QTest::newRow("a name twice in one table: its suffixed copy is other")
            << QList<QStringList>{{QStringLiteral("a"), QStringLiteral("a_1")}, {QStringLiteral("a")}} << 1
            << QStringList{QStringLiteral("a")} << QStringList{QStringLiteral("a_1")};
        // Different first parts do not matter at level 1: both tables have a Q1, while Q2 is in
        // the second alone.
        QTest::newRow("level 1 joins Sales|Q1 and Cost|Q1")
            << QList<QStringList>{{QStringLiteral("Sales|Q1")}, {QStringLiteral("Cost|Q1"), QStringLiteral("Cost|Q2")}}
            << 1 << QStringList{QStringLiteral("Q1")} << QStringList{QStringLiteral("Q2")};
        // Level 5 of "A|B" is "A|B" and of "C" is "C", with no padding. With a single table every
        // name is in all tables, so other is empty.
        QTest::newRow("a level beyond the name gives the whole name")
            << QList<QStringList>{{QStringLiteral("A|B"), QStringLiteral("C")}} << 5
            << QStringList{QStringLiteral("A|B"), QStringLiteral("C")} << QStringList{};
        // The padding cell of the first table shows up in neither list.
        QTest::newRow("empty cells do not count")
            << QList<QStringList>{{QStringLiteral("a"), QString()}, {QStringLiteral("a"), QStringLiteral("b")}} << 1
            << QStringList{QStringLiteral("a")} << QStringList{QStringLiteral("b")};
        QTest::newRow("no tables") << QList<QStringList>{} << 1 << QStringList{} << QStringList{};
    }

    void header_lists()
    {
        QFETCH(QList<QStringList>, rows);
        QFETCH(int, level);
        QFETCH(QStringList, shared);
        QFETCH(QStringList, other);
        QStringList addresses;
        // One address per row, with table numbers from 1: f|s|1, f|s|2 and so on.
        for (int i = 0; i < rows.size(); ++i)
            addresses.append(QStringLiteral("f|s|%1").arg(i + 1));
        const HeaderLists lists = generate_header_list(add_suffix(names_table(rows, addresses)), level);
        QCOMPARE(keys(lists.shared), shared);
        QCOMPARE(keys(lists.other), other);
        // Nothing is selected until a caller sets a flag.
        for (bool flag : lists.shared)
            QVERIFY(!flag);
    }

    void drop_list_and_summary()
    {
        // At level 1, Sales|Q1 has a true flag and is kept, Cost|Q2 and Sales|Note have false ones
        // and are dropped, and X|New is in neither map and is kept.
        HeadMap shared{{QStringLiteral("Q1"), true}, {QStringLiteral("Q2"), false}};
        HeadMap other{{QStringLiteral("Note"), false}};
        // Unknown level names stay; the flag decides for known ones.
        QCOMPARE(generate_drop_list({QStringLiteral("Sales|Q1"), QStringLiteral("Cost|Q2"), QStringLiteral("X|New"),
                                     QStringLiteral("Sales|Note")},
                                    shared, other, 1),
                 (QStringList{QStringLiteral("Cost|Q2"), QStringLiteral("Sales|Note")}));
        // The summary is worked out from the addresses alone. S1 of x.xlsx and S1 of y.xlsx are
        // two sheets although they share a name, which gives 2 files, 2 sheets and 3 tables.
        const DataTable t =
            names_table({{QStringLiteral("a")}, {QStringLiteral("a")}, {QStringLiteral("a")}},
                        {QStringLiteral("x.xlsx|S1|1"), QStringLiteral("x.xlsx|S1|2"), QStringLiteral("y.xlsx|S1|1")});
        QCOMPARE(generate_summary(t), (QList<int>{2, 2, 3}));
        QCOMPARE(level_name(QStringLiteral("a|b|c"), 2), QStringLiteral("b|c"));
        QCOMPARE(level_count(QStringLiteral("a|b|c")), 3);
    }

    void mask_tables()
    {
        const DataTable mask = names_table({{QStringLiteral("a")}, {QStringLiteral("b")}, {QStringLiteral("c")}},
                                           {QStringLiteral("f|s|1"), QStringLiteral("f|s|2"), QStringLiteral("f|s|3")});
        // The toggle has one row per table and a single column, include, which starts as true for
        // each.
        DataTable toggle = make_df_mask_toggle(mask);
        QCOMPARE(toggle.cols(), 1);
        QCOMPARE(toggle.col_labels().text(0), QStringLiteral("include"));
        toggle.set(1, 0, CellValue::boolean(false));
        const DataTable temp = make_df_mask_temp(mask, toggle);
        // The remaining rows keep their addresses: f|s|3 is not renumbered, so it still points to
        // the third table.
        QCOMPARE(labels_of(temp.row_labels()), (QStringList{QStringLiteral("f|s|1"), QStringLiteral("f|s|3")}));
        QCOMPARE(row_texts(temp, 1), QStringList{QStringLiteral("c")});
    }

    void append_cases()
    {
        // Two tables of one sheet, the second with its columns in another order, a column
        // named File, a repeated name and no data rows in a third table.
        DatasetNew ds;
        // Builds a table with text column labels and one numeric label per row. labels needs an
        // entry for each row, since it is indexed by row without a check.
        auto table = [](const QStringList &names, const QList<QList<CellValue>> &rows,
                        std::vector<std::int64_t> labels) {
            DataTable t(0, names.size());
            t.set_col_labels(Labels::texts(names));
            for (qsizetype r = 0; r < rows.size(); ++r)
                t.append_row(std::vector<CellValue>(rows[r].begin(), rows[r].end()), labels[static_cast<size_t>(r)]);
            return t;
        };
        const CellValue one = CellValue::integer(1), two = CellValue::integer(2),
                        txt = CellValue::text(QStringLiteral("t"));
        // Label 3 is the sheet row counted from 0 and shows up as 4 in the Row column below.
        ds[QStringLiteral("f.xlsx")][QStringLiteral("S")][QStringLiteral("1")] =
            table({QStringLiteral("Sales|Q1"), QStringLiteral("Cost|Q1")}, {{one, two}}, {3});
        ds[QStringLiteral("f.xlsx")][QStringLiteral("S")][QStringLiteral("2")] = table(
            {QStringLiteral("Cost|Q1"), QStringLiteral("File"), QStringLiteral("Sales|Q1")}, {{two, txt, one}}, {8});
        ds[QStringLiteral("g.xlsx")][QStringLiteral("T")][QStringLiteral("1")] =
            table({QStringLiteral("New"), QStringLiteral("Dup"), QStringLiteral("Dup")}, {}, {});
        ds[QStringLiteral("h.xlsx")]; // a file whose sheets held no table
        const DataTable mask =
            names_table({{QStringLiteral("Sales|Q1"), QStringLiteral("Cost|Q1")},
                         {QStringLiteral("Cost|Q1"), QStringLiteral("File"), QStringLiteral("Sales|Q1")},
                         {QStringLiteral("New"), QStringLiteral("Dup"), QStringLiteral("Dup")}},
                        {QStringLiteral("f.xlsx|S|1"), QStringLiteral("f.xlsx|S|2"), QStringLiteral("g.xlsx|T|1")});
        // Q1 selected at level 1 keeps Sales|Q1 and Cost|Q1 as two columns; File stays
        // (its level name is in neither map); New and Dup are unselected.
        const HeadMap shared{{QStringLiteral("Q1"), true}};
        // New is false and its column is dropped. Dup is true, so both columns of that name are
        // kept.
        const HeadMap other{{QStringLiteral("New"), false}, {QStringLiteral("Dup"), true}};
        QStringList progress;
        const DataTable out = append_tables(ds, mask, shared, other, 1, [&](const QString &f, int n, int total) {
            progress.append(QStringLiteral("%1 %2/%3").arg(f).arg(n).arg(total));
        });
        // h.xlsx has no table, yet it is counted in the total and reported as the third file.
        QCOMPARE(progress, (QStringList{QStringLiteral("f.xlsx 1/3"), QStringLiteral("g.xlsx 2/3"),
                                        QStringLiteral("h.xlsx 3/3")}));
        // The second table brings its columns in another order (they follow the first
        // table's) and its own File column, so its file column is File_1; the table of no
        // rows still brings its kept names, the repeated Dup matched by occurrence.
        QCOMPARE(labels_of(out.col_labels()),
                 (QStringList{QStringLiteral("File"), QStringLiteral("Sheet"), QStringLiteral("Row"),
                              QStringLiteral("Table"), QStringLiteral("Sales|Q1"), QStringLiteral("Cost|Q1"),
                              QStringLiteral("File_1"), QStringLiteral("Dup"), QStringLiteral("Dup")}));
        QCOMPARE(out.rows(), 2);
        QCOMPARE(row_texts(out, 0).join(QLatin1Char(',')),
                 QStringLiteral("f.xlsx,S,4,1,1,2,<missing>,<missing>,<missing>"));
        // Cells are placed by column name, not by position. The table's own File column holds t
        // and lands in the first output column, so the file name moves to File_1. Sales|Q1 and
        // Cost|Q1 are put back in the first table's order.
        QCOMPARE(row_texts(out, 1).join(QLatin1Char(',')), QStringLiteral("t,S,9,2,1,2,f.xlsx,<missing>,<missing>"));

        // A table none of whose columns is selected still gives its rows.
        const DataTable bare = append_tables(ds, mask, {{QStringLiteral("Q1"), false}}, other, 1);
        QCOMPARE(bare.rows(), 2);
        QCOMPARE(row_texts(bare, 0).join(QLatin1Char(',')),
                 QStringLiteral("f.xlsx,S,4,1,<missing>,<missing>,<missing>"));

        // Every table excluded, or a name count that does not fit, fails the run.
        const DataTable none = names_table({}, {});
        QVERIFY_THROWS_EXCEPTION(SheetfoldError, append_tables(ds, none, shared, other, 1));
        // The mask row has one name while the table at f.xlsx|S|1 has two columns. The other
        // tables are absent from the mask, so the mismatch is the only cause of the failure.
        const DataTable short_row = names_table({{QStringLiteral("Sales|Q1")}}, {QStringLiteral("f.xlsx|S|1")});
        QVERIFY_THROWS_EXCEPTION(SheetfoldError, append_tables(ds, short_row, shared, other, 1));
    }

    void front_names()
    {
        QStringList taken{QStringLiteral("Row")};
        for (int i = 1; i <= 99; ++i)
            taken.append(QStringLiteral("Row_%1").arg(i));
        // Row and Row_1 to Row_99 are all taken. The search stops at 99 instead of trying Row_100,
        // and an empty string says that no name is free.
        QCOMPARE(free_front_name(QStringLiteral("Row"), taken), QString());
        // Opening a gap in the middle shows that the suffixes are tried in turn, not just counted
        // on from the last one taken.
        taken.removeAll(QStringLiteral("Row_57"));
        QCOMPARE(free_front_name(QStringLiteral("Row"), taken), QStringLiteral("Row_57"));
    }

    void parallel_runs_start_in_order_and_fail_once()
    {
        // A plain vector without a lock is enough only if the start callback never runs in two
        // threads at once. The work callback does run in parallel, so its counters are atomic.
        std::vector<qsizetype> started;
        std::vector<std::atomic<int>> done(500);
        run_in_order(
            500, 4, [&](qsizetype i) { started.push_back(i); }, [&](qsizetype i) { ++done[static_cast<size_t>(i)]; });
        QCOMPARE(started.size(), size_t(500));
        for (size_t i = 0; i < started.size(); ++i)
        {
            // Together the two checks show that items start in the order 0, 1, 2 and that each is
            // worked on exactly once.
            QCOMPARE(started[i], qsizetype(i));
            QCOMPARE(done[i].load(), 1);
        }
        std::atomic<int> after{0};
        // The start callback may be left empty. An exception thrown in a worker thread has to
        // reach the caller of run_in_order, where the macro catches it.
        QVERIFY_THROWS_EXCEPTION(SheetfoldError, run_in_order(1000, 3, {}, [&](qsizetype i) {
                                     if (i == 10)
                                         throw SheetfoldError(ErrorKind::RuntimeError, QStringLiteral("item 10"));
                                     // Only items well past the failing one are counted, since
                                     // those near item 10 may already be running when it throws.
                                     if (i > 100)
                                     {
                                         ++after;
                                         // Slow items, so that a thread the system holds back
                                         // while it reports the failure still stops the rest.
                                         std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                     }
                                 }));
        // Items 101 to 999 are 899 in number, so a count below 890 means that at least ten of them
        // were never run.
        QVERIFY(after.load() < 890); // no item is taken after the failure is seen
    }

    void freed_memory_goes_back_to_the_system_when_asked()
    {
        // What the allocator keeps after a free, from its own statistics: the resident size
        // also moves with the kernel's handling of huge pages and with other threads.
        if (free_memory_held() < 0)
            QSKIP("this allocator does not tell what it keeps");
        // 4096 bytes times 32768 blocks is 134217728 bytes.
        constexpr size_t BLOCK = 4 * 1024, COUNT = 32768; // 128 MiB in blocks the allocator pools
        std::vector<std::unique_ptr<char[]>> blocks;
        for (size_t i = 0; i < COUNT; ++i)
        {
            blocks.push_back(std::make_unique_for_overwrite<char[]>(BLOCK));
            // The blocks are allocated without being initialised. Writing every byte makes the
            // system back them with real memory.
            std::memset(blocks.back().get(), int(i), BLOCK);
        }
        // Frees every block. The vector keeps its own array of pointers, but that is memory in use
        // and not free memory held.
        blocks.clear();
        const long long kept = free_memory_held();
        // Below a quarter of the 128 MiB there is too little held back for the release to show an
        // effect, so the test is skipped and not failed.
        if (kept < 32LL * 1024 * 1024)
            QSKIP("the allocator gave the blocks back by itself");
        release_free_memory();
        const long long left = free_memory_held();
        // A few MiB may stay behind, for example in pages that still contain a block in use.
        QVERIFY2(left < 4LL * 1024 * 1024,
                 qPrintable(QStringLiteral("%1 bytes kept after the free, %2 after the release").arg(kept).arg(left)));
    }

    void workers_emit_their_signals()
    {
        // The worker shares this dataset with the test through the pointer, so what it trims shows
        // up here as well. The space after Region in the changed cell makes that visible.
        auto data = std::make_shared<Dataset>();
        (*data)[QStringLiteral("budget.xlsx")][QStringLiteral("Sheet1")] = worked_sheet();
        (*data)[QStringLiteral("budget.xlsx")][QStringLiteral("Sheet1")].set(
            2, 0, CellValue::text(QStringLiteral("Region ")));
        auto *render = new WorkerRender(data, {QStringLiteral("budget.xlsx")}, {QStringLiteral("Sheet1")}, {},
                                        QStringLiteral("Region"), 0, 1);
        // The test keeps ownership: it reads the signals after the run and deletes the worker
        // itself.
        render->setAutoDelete(false);
        // The spies have to be connected before run, because a signal sent earlier would not be
        // recorded. run is called directly in this thread, so the counts are complete when it
        // returns.
        QSignalSpy progress(render->signals, &SignalsManager::render_process_signal);
        QSignalSpy finished(render->signals, &SignalsManager::render_finish_signal);
        QSignalSpy failed(render->signals, &SignalsManager::render_fail_signal);
        render->run();
        QCOMPARE(progress.size(), 1);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(finished[0][1].value<QList<int>>(), (QList<int>{1, 1, 2}));
        // The owner's dataset sees the trimming.
        QCOMPARE((*data)[QStringLiteral("budget.xlsx")][QStringLiteral("Sheet1")].at(2, 0).text_value(),
                 QStringLiteral("Region"));
        // Argument 0 is the table of names and argument 4 the detected tables. Both are taken out
        // as values because they feed the append workers after this one is deleted.
        const auto df_origin = finished[0][0].value<DataTable>();
        const auto dataset_new = finished[0][4].value<TableSlices>();
        delete render;

        // An empty mask excludes every table, which makes the append fail. run must turn that into
        // one fail signal with no finish signal and must not let the exception out.
        auto *append = new WorkerAppend(dataset_new, names_table({}, {}), {}, {}, 2);
        append->setAutoDelete(false);
        QSignalSpy append_done(append->signals, &SignalsManager::append_finish_signal);
        QSignalSpy append_failed(append->signals, &SignalsManager::append_fail_signal);
        append->run();
        QCOMPARE(append_done.size(), 0);
        QCOMPARE(append_failed.size(), 1);
        // value(0) gives an empty string when the trace is empty, so the comparison fails cleanly
        // instead of reading past the end.
        QCOMPARE(append_failed[0][0].value<ErrorInfo>().trace.value(0), QStringLiteral("in WorkerAppend"));
        delete append;

        // With both maps empty no name is known to them, so no column is dropped. df_origin serves
        // as the mask with all tables included.
        append = new WorkerAppend(dataset_new, df_origin, {}, {}, 2);
        append->setAutoDelete(false);
        QSignalSpy append_ok(append->signals, &SignalsManager::append_finish_signal);
        append->run();
        QCOMPARE(append_ok.size(), 1);
        // Two rows from the first table and one from the second. The signal carries a shared
        // pointer to a plan, whose row count is already available.
        QCOMPARE(append_ok[0][0].value<std::shared_ptr<CombinedPlan>>()->rows(), 3);
        delete append;
    }
};

// The guiless main creates a QCoreApplication, so the tests run without a display. The moc file is
// included at the end because a Q_OBJECT class defined in a source file needs its generated code
// in the same translation unit.
QTEST_GUILESS_MAIN(TestTableEngine)
#include "test_table_engine.moc"
