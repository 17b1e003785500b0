// The mapping tool's operations on its working tables: rename, peg, unpeg, remove, expand,
// toggle, the mapped table, the enabling rules and the raw sheet's header band.
#include "core/engine/column_catalogue.h"
#include "core/error_info.h"
#include "core/engine/mapping_operations.h"
#include "names_table.h"

#include <QtTest>

using namespace sheetfold;
using sheetfold::testing::names_table;
using namespace Qt::Literals::StringLiterals;

namespace
{

// Writes each row as label=cell,cell with empty cells kept as empty text, so a name that was
// pegged away shows as a gap: a.xlsx|S|1=,Cost has lost its first name.
QStringList dump_rows(const DataTable &t)
{
    QStringList out;
    for (qsizetype r = 0; r < t.rows(); ++r)
    {
        QStringList cells;
        for (qsizetype c = 0; c < t.cols(); ++c)
            cells << name_at(t, r, c);
        out << t.row_labels().text(r) + QLatin1Char('=') + cells.join(QLatin1Char(','));
    }
    return out;
}

// u"Name[address=value@position ...]"_s per mapping column, joined by u"; "_s.
QString dump_right(const MappingState &s)
{
    QStringList columns;
    for (qsizetype m = 0; m < s.df_right.cols(); ++m)
    {
        QStringList cells;
        // The address table decides whether a table belongs to the column: only an Int there
        // counts, and it is the position the name came from. A column without such a cell still
        // prints, as Revenue[].
        for (qsizetype r = 0; r < s.df_right.rows(); ++r)
            if (s.df_address.at(r, m).kind() == CellValue::Kind::Int)
                cells << s.df_right.row_labels().text(r) + QLatin1Char('=') + name_at(s.df_right, r, m) +
                             QLatin1Char('@') + QString::number(s.df_address.at(r, m).int_value());
        columns << s.df_right.col_labels().text(m) + QLatin1Char('[') + cells.join(QLatin1Char(' ')) + QLatin1Char(']');
    }
    return columns.join(QStringLiteral("; "));
}

// Splits each token at its last @, so a.xlsx|S|1@0 becomes the table a.xlsx|S|1 and position 0.
QList<LeftCell> left_cells(const QStringList &tokens)
{
    QList<LeftCell> out;
    for (const QString &t : tokens)
    {
        const qsizetype at = t.lastIndexOf(QLatin1Char('@'));
        out.append({t.left(at), t.mid(at + 1).toInt()});
    }
    return out;
}

// Looks the column's name up in the state as it is now, so the tokens must be turned into cells
// only after the earlier steps have run. A name that no column has gives index -1.
QList<RightCell> right_cells(const MappingState &s, const QStringList &tokens)
{
    QList<RightCell> out;
    for (const QString &t : tokens)
    {
        const qsizetype at = t.lastIndexOf(QLatin1Char('@'));
        out.append({t.left(at), mapping_column_names(s).indexOf(t.mid(at + 1))});
    }
    return out;
}

// Runs one step and gives what it reported:
//   u"rename ADDR@POS ... > NAME"_s, u"peg ADDR@POS ... > NAME"_s, u"unpeg ADDR@COLUMN ..."_s,
//   u"remove ADDR@COLUMN ..."_s, u"toggle ADDR=off|on"_s.
QStringList run_step(MappingState &s, const QString &step)
{
    // Splitting on spaces works because the table labels hold none. The verb is taken off first,
    // which leaves the cell tokens and perhaps the arrow with its name.
    QStringList words = step.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString verb = words.takeFirst();
    QString name;
    if (const qsizetype arrow = words.indexOf(QStringLiteral(">")); arrow >= 0)
    {
        // Everything after the arrow is joined again with single spaces, so a name of two words
        // such as Net Sales survives the split.
        name = words.mid(arrow + 1).join(QLatin1Char(' '));
        words = words.mid(0, arrow);
    }
    const auto refused_texts = [](const QList<RefusedCell> &refused) {
        QStringList out;
        for (const RefusedCell &r : refused)
            out << r.name + QLatin1Char('@') + r.table;
        return out;
    };
    if (verb == QLatin1String("rename"))
        return rename_cells(s, left_cells(words), name);
    if (verb == QLatin1String("peg"))
        return peg_cells(s, left_cells(words), name);
    if (verb == QLatin1String("unpeg"))
        return refused_texts(unpeg_cells(s, right_cells(s, words)));
    if (verb == QLatin1String("remove"))
        return refused_texts(remove_mapping_columns(s, right_cells(s, words)));
    if (verb == QLatin1String("toggle"))
    {
        // Edits a copy and hands it to toggle_tables, which has to see the old and the new
        // switches side by side to tell whether anything changed.
        DataTable toggle = s.df_toggle_tables;
        for (const QString &w : words)
        {
            const QStringList parts = w.split(QLatin1Char('='));
            // Any word other than on switches the table off.
            toggle.set(toggle.row_labels().index_of(parts[0]), 0, CellValue::boolean(parts[1] == QLatin1String("on")));
        }
        toggle_tables(s, toggle);
        return {};
    }
    // qFatal does not return, so this path needs no return value.
    qFatal("unknown step");
}

// Two tables of one sheet and one of another file. The labels must stay free of spaces, @ and =,
// because the tokens and row texts in these tests are split on them.
const QString T1 = QStringLiteral("a.xlsx|S|1");
const QString T2 = QStringLiteral("a.xlsx|S|2");
const QString T3 = QStringLiteral("b.xlsx|S|1");
} // namespace

// Most checks are driven by data rows: a _data slot fills the rows, and the slot of the same name
// runs once for each of them. Every run builds its own state, so the rows do not depend on each
// other.
class TestMappingOperations : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
    void operations_data()
    {
        QTest::addColumn<QStringList>("mask");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<QString>("right");
        QTest::addColumn<QStringList>("reported"); // by the last step

        const QStringList three{T1 + u"=Amount,X"_s, T2 + u"=Amount,Y"_s, T3 + u"=Total,Amount"_s};
        // The third table already has Total at position 0, so its Amount at position 1 stays and
        // the table is reported. The other two are renamed all the same: a refusal holds for one
        // table, not for the whole step.
        QTest::newRow("rename hits Total in one table")
            << three << QStringList{u"rename "_s + T1 + u"@0 "_s + T2 + u"@0 "_s + T3 + u"@1 > Total"_s}
            << QStringList{T1 + u"=Total,X"_s, T2 + u"=Total,Y"_s, T3 + u"=Total,Amount"_s} << QString()
            << QStringList{T3};
        // A cell's own current name counts as taken here, so both tables are reported and nothing
        // changes. Peg treats this case differently, as a later row shows.
        QTest::newRow("rename to the current name")
            << three << QStringList{u"rename "_s + T1 + u"@0 "_s + T2 + u"@0 > Amount"_s} << three << u""_s
            << QStringList{T1, T2};
        // The first table has one name in a table two columns wide, so its position 1 is empty.
        // Rename passes over it without a report.
        QTest::newRow("rename skips empty cells")
            << QStringList{T1 + u"=Amount"_s, T2 + u"=Amount,Y"_s}
            << QStringList{u"rename "_s + T1 + u"@0 "_s + T1 + u"@1 "_s + T2 + u"@0 > Net Sales"_s}
            << QStringList{T1 + u"=Net Sales,"_s, T2 + u"=Net Sales,Y"_s} << QString() << QStringList{};
        // After the peg the first table already counts as having Revenue, so its Cost cannot take
        // that name. The second table has no cell in that column, so its Cost becomes Revenue on
        // the left side even though a mapping column has the same name.
        QTest::newRow("rename refused by a mapping column's name")
            << QStringList{T1 + u"=Sales,Cost"_s, T2 + u"=Sales,Cost"_s}
            << QStringList{u"peg "_s + T1 + u"@0 > Revenue"_s, u"rename "_s + T1 + u"@1 "_s + T2 + u"@1 > Revenue"_s}
            << QStringList{T1 + u"=,Cost"_s, T2 + u"=Sales,Revenue"_s} << u"Revenue["_s + T1 + u"=Sales@0]"_s
            << QStringList{T1};

        const QStringList sales{T1 + u"=Sales,X"_s, T2 + u"=Y,Sales"_s, T3 + u"=Sales,Revenue"_s};
        // The third table keeps its Sales because it has a Revenue of its own at position 1. The
        // other two move over, and the addresses 0 and 1 record where each Sales stood.
        QTest::newRow("peg into a new column, one table holds the name elsewhere")
            << sales << QStringList{u"peg "_s + T1 + u"@0 "_s + T2 + u"@1 "_s + T3 + u"@0 > Revenue"_s}
            << QStringList{T1 + u"=,X"_s, T2 + u"=Y,"_s, T3 + u"=Sales,Revenue"_s}
            << u"Revenue["_s + T1 + u"=Sales@0 "_s + T2 + u"=Sales@1]"_s << QStringList{T3};
        // A mapping column has one cell per table. The first table's is filled by the first step,
        // so X stays on the left in the second step, and this is not reported, unlike a clash of
        // names.
        QTest::newRow("peg into an existing column that holds the table already")
            << sales
            << QStringList{u"peg "_s + T1 + u"@0 > Income"_s, u"peg "_s + T1 + u"@1 "_s + T2 + u"@1 > Income"_s}
            << QStringList{T1 + u"=,X"_s, T2 + u"=Y,"_s, T3 + u"=Sales,Revenue"_s}
            << u"Income["_s + T1 + u"=Sales@0 "_s + T2 + u"=Sales@1]"_s << QStringList{};
        // Unlike rename, peg does report a table whose chosen cell is empty. The second table is
        // still pegged.
        QTest::newRow("peg of an empty cell reports its table")
            << QStringList{T1 + u"=Sales"_s, T2 + u"=Sales,X"_s}
            << QStringList{u"peg "_s + T1 + u"@1 "_s + T2 + u"@0 > Income"_s}
            << QStringList{T1 + u"=Sales,"_s, T2 + u"=,X"_s} << u"Income["_s + T2 + u"=Sales@0]"_s << QStringList{T1};
        // The column is created before it is known whether any cell may enter it, so a full
        // refusal leaves an empty Revenue behind.
        QTest::newRow("a column where every table was refused stays")
            << sales << QStringList{u"peg "_s + T3 + u"@0 > Revenue"_s} << sales << u"Revenue[]"_s << QStringList{T3};
        // The name being pegged does not clash with itself: Sales may go into a column called
        // Sales.
        QTest::newRow("peg to the column's own name")
            << sales << QStringList{u"peg "_s + T1 + u"@0 > Sales"_s}
            << QStringList{T1 + u"=,X"_s, T2 + u"=Y,Sales"_s, T3 + u"=Sales,Revenue"_s}
            << u"Sales["_s + T1 + u"=Sales@0]"_s << QStringList{};

        // The column holds the name as it was when pegged, here Turnover, and that goes back to
        // position 0 rather than the Sales the table started with. The second table stays in the
        // column.
        QTest::newRow("unpeg gives back the renamed name")
            << sales
            << QStringList{u"rename "_s + T1 + u"@0 > Turnover"_s, u"peg "_s + T1 + u"@0 "_s + T2 + u"@1 > Income"_s,
                           u"unpeg "_s + T1 + u"@Income"_s}
            << QStringList{T1 + u"=Turnover,X"_s, T2 + u"=Y,"_s, T3 + u"=Sales,Revenue"_s}
            << u"Income["_s + T2 + u"=Sales@1]"_s << QStringList{};
        // With Sales pegged away, Cost is free to become Sales. Giving the first one back would
        // put the name in the table twice, so it stays in Revenue and is reported.
        QTest::newRow("unpeg refuses a name the table took meanwhile")
            << QStringList{T1 + u"=Sales,Cost"_s}
            << QStringList{u"peg "_s + T1 + u"@0 > Revenue"_s, u"rename "_s + T1 + u"@1 > Sales"_s,
                           u"unpeg "_s + T1 + u"@Revenue"_s}
            << QStringList{T1 + u"=,Sales"_s} << u"Revenue["_s + T1 + u"=Sales@0]"_s << QStringList{u"Sales@"_s + T1};
        // Here the clash is with a column's name: the table's Cost now appears as Sales through
        // the mapping column Sales, although both cells on the left are empty.
        QTest::newRow("unpeg refuses a name now held by another mapping column")
            << QStringList{T1 + u"=Sales,Cost"_s}
            << QStringList{u"peg "_s + T1 + u"@0 > Revenue"_s, u"peg "_s + T1 + u"@1 > Sales"_s,
                           u"unpeg "_s + T1 + u"@Revenue"_s}
            << QStringList{T1 + u"=,"_s} << u"Revenue["_s + T1 + u"=Sales@0]; Sales["_s + T1 + u"=Cost@1]"_s
            << QStringList{u"Sales@"_s + T1};

        const QStringList two{T1 + u"=Sales,Cost"_s, T2 + u"=Sales,Cost"_s, T3 + u"=Sales,Cost"_s};
        // The removal works on whole columns. Choosing the first table's cell also returns the
        // name of the second table, which is switched off at that time.
        QTest::newRow("remove gives back hidden tables")
            << two
            << QStringList{u"peg "_s + T1 + u"@0 "_s + T2 + u"@0 > Revenue"_s, u"toggle "_s + T2 + u"=off"_s,
                           u"remove "_s + T1 + u"@Revenue"_s}
            << two << QString() << QStringList{};
        // The first table has nothing in B, yet its cell there is enough to pick the column. B
        // goes and gives Sales back to the second table, while A and C stay in their order.
        QTest::newRow("remove by an empty cell keeps the other columns' order")
            << two
            << QStringList{u"peg "_s + T1 + u"@0 > A"_s, u"peg "_s + T2 + u"@0 > B"_s, u"peg "_s + T3 + u"@1 > C"_s,
                           u"remove "_s + T1 + u"@B"_s}
            << QStringList{T1 + u"=,Cost"_s, T2 + u"=Sales,Cost"_s, T3 + u"=Sales,"_s}
            << u"A["_s + T1 + u"=Sales@0]; C["_s + T3 + u"=Cost@1]"_s << QStringList{};
        // The chosen cell is the second table's, and its Sales returns. The first table has
        // meanwhile renamed Cost to Sales, so its cell is refused and the column stays with that
        // one entry.
        QTest::newRow("remove keeps a column whose cell cannot go back")
            << QStringList{T1 + u"=Sales,Cost"_s, T2 + u"=Sales,Cost"_s}
            << QStringList{u"peg "_s + T1 + u"@0 "_s + T2 + u"@0 > Revenue"_s, u"rename "_s + T1 + u"@1 > Sales"_s,
                           u"remove "_s + T2 + u"@Revenue"_s}
            << QStringList{T1 + u"=,Sales"_s, T2 + u"=Sales,Cost"_s} << u"Revenue["_s + T1 + u"=Sales@0]"_s
            << QStringList{u"Sales@"_s + T1};
    }

    // Builds a fresh state with a toggle table made from the same names, plays the steps in order
    // and compares both sides as text. The checks after that hold for every row, whatever its
    // steps were.
    void operations()
    {
        QFETCH(QStringList, mask);
        QFETCH(QStringList, steps);
        const DataTable df_mask = names_table(mask);
        MappingState s = make_mapping_state(df_mask, make_df_mask_toggle(df_mask));
        QStringList reported;
        for (const QString &step : steps)
            reported = run_step(s, step);
        QTEST(dump_rows(s.df_left), "left");
        QTEST(dump_right(s), "right");
        QTEST(reported, "reported");
        // The mapping area and the address table always carry the same columns.
        QCOMPARE(s.df_address.col_labels(), s.df_right.col_labels());
        // The mapped table keeps the shape and the empty cells of the names it came from,
        // and no table holds a name twice.
        const DataTable mapped = mapped_table(s);
        QCOMPARE(mapped.row_labels(), df_mask.row_labels());
        QCOMPARE(mapped.col_labels(), df_mask.col_labels());
        for (qsizetype r = 0; r < mapped.rows(); ++r)
        {
            QStringList seen;
            for (qsizetype c = 0; c < mapped.cols(); ++c)
            {
                const QString name = name_at(mapped, r, c);
                // Renaming and pegging change what a cell is called, never whether it has a name,
                // so a gap in the mapped table must be a gap in the original one.
                QCOMPARE(name.isEmpty(), name_at(df_mask, r, c).isEmpty());
                QVERIFY2(name.isEmpty() || !seen.contains(name), qPrintable(name));
                seen << name;
            }
        }
    }

    void warning_texts()
    {
        QCOMPARE(duplicate_warning_title(), QStringLiteral("Duplicated Cells are not allowed in the same row!"));
        QCOMPARE(rename_warning_text(QStringLiteral("Total"), {T3}),
                 QStringLiteral("Total has already existed on \n b.xlsx|S|1"));
        QCOMPARE(peg_warning_text(QStringLiteral("Revenue"), {T1, T3}),
                 QStringLiteral("Revenue is not assigned on \n a.xlsx|S|1,b.xlsx|S|1"));
        // Refusals are grouped by name: the two entries for A share one line with their tables
        // joined by a comma, although B stands between them. The comparison is exact, including
        // the spaces around the line break.
        QCOMPARE(
            restore_warning_text({{QStringLiteral("A"), T1}, {QStringLiteral("B"), T2}, {QStringLiteral("A"), T3}}),
            QStringLiteral("A has already existed on \n a.xlsx|S|1,b.xlsx|S|1\nB has already existed on \n "
                           "a.xlsx|S|2"));
    }

    // Toggling a table off and committing leaves it out of everything the main window
    // derives, while its names and pegs stay for when it comes back.
    void toggle_off_and_commit()
    {
        const DataTable df_mask =
            names_table({T1 + u"=Region,Sales"_s, T2 + u"=Region,Note"_s, T3 + u"=Region,Sales"_s});
        MappingState s = make_mapping_state(df_mask, make_df_mask_toggle(df_mask));
        run_step(s, u"peg "_s + T2 + u"@1 > Remark"_s);
        run_step(s, u"toggle "_s + T2 + u"=off"_s);
        // The numbers are row positions in the full table, so the third table stays 2 when the
        // second is hidden.
        QCOMPARE(shown_rows(s), (std::vector<qsizetype>{0, 2}));
        QVERIFY(!toggle_tables(s, s.df_toggle_tables)); // the same table changes nothing

        // mapped_table still carries the hidden table's row. It is make_df_mask_temp that drops
        // it, going by the toggle table.
        const DataTable committed = mapped_table(s);
        const DataTable temp = make_df_mask_temp(committed, s.df_toggle_tables);
        QCOMPARE(dump_rows(temp), (QStringList{T1 + u"=Region,Sales"_s, T3 + u"=Region,Sales"_s}));
        // Sales counts as shared only because the second table, which lacks it, is left out. With
        // both remaining tables holding the same two names, nothing is left for the other list.
        const HeaderLists lists = generate_header_list(temp, 1);
        QCOMPARE(lists.shared.keys(), (QStringList{u"Region"_s, u"Sales"_s}));
        QVERIFY(lists.other.isEmpty());
        QCOMPARE(generate_summary(temp), (QList<int>{2, 2, 2}));

        // Back on: the peg is still there.
        MappingState again = make_mapping_state(committed, s.df_toggle_tables);
        run_step(again, u"toggle "_s + T2 + u"=on"_s);
        QCOMPARE(dump_rows(make_df_mask_temp(mapped_table(again), again.df_toggle_tables)),
                 (QStringList{T1 + u"=Region,Sales"_s, T2 + u"=Region,Remark"_s, T3 + u"=Region,Sales"_s}));
    }

    void expand()
    {
        // The rows differ in length on purpose: the second and third tables have an empty cell at
        // position 2.
        const DataTable df_mask =
            names_table({T1 + u"=Date,Amount,Note"_s, T2 + u"=Amount,Date"_s, T3 + u"=Date,Other"_s});
        MappingState s = make_mapping_state(df_mask, make_df_mask_toggle(df_mask));
        QVERIFY(expand_selection(s, {}).isEmpty());
        run_step(s, u"toggle "_s + T3 + u"=off"_s);
        // Date plus an empty cell of T2: every shown Date, the empty cell dropped.
        QCOMPARE(expand_selection(s, left_cells({T1 + u"@0"_s, T2 + u"@2"_s})),
                 left_cells({T1 + u"@0"_s, T2 + u"@1"_s}));
        // Two names: both, in every shown table.
        QCOMPARE(expand_selection(s, left_cells({T1 + u"@0"_s, T1 + u"@1"_s})),
                 left_cells({T1 + u"@0"_s, T1 + u"@1"_s, T2 + u"@0"_s, T2 + u"@1"_s}));
        // Positions run from 0 to 2 here, so 3 lies past the last column. It has to give an empty
        // selection instead of reading outside the table.
        QVERIFY(expand_selection(s, left_cells({T1 + u"@3"_s})).isEmpty());
    }

    void rules_data()
    {
        QTest::addColumn<QStringList>("cells"); // u"table=value"_s
        QTest::addColumn<bool>("peg");
        QTest::addColumn<bool>("rename");
        QTest::addColumn<bool>("origin");
        QTest::addColumn<bool>("raw");
        QTest::newRow("nothing") << QStringList{} << false << false << false << false;
        QTest::newRow("one name") << QStringList{u"t1=Date"_s} << true << true << true << true;
        // Two cells of one table cannot share a mapping column or a name, so peg and rename are
        // off. The raw sheet needs only a single table, so it stays on.
        QTest::newRow("two names of one table")
            << QStringList{u"t1=Date"_s, u"t1=Amount"_s} << false << false << false << true;
        // The same name in several tables is fine for peg and rename, but origin wants one single
        // named cell.
        QTest::newRow("Date in three tables")
            << QStringList{u"t1=Date"_s, u"t2=Date"_s, u"t3=Date"_s} << true << true << false << false;
        QTest::newRow("only empty cells of one table")
            << QStringList{u"t1="_s, u"t1="_s} << false << false << false << true;
        // The empty cell is left out for the first three rules, which see only Date. The raw rule
        // still counts its table, finds two and says no.
        QTest::newRow("a name and an empty cell, two tables")
            << QStringList{u"t1=Date"_s, u"t2="_s} << true << true << true << false;
        // Peg accepts different names as long as they come from different tables, while rename
        // needs them all to be the same.
        QTest::newRow("two names, two tables")
            << QStringList{u"t1=Date"_s, u"t2=Day"_s} << true << false << false << false;
    }

    void rules()
    {
        QFETCH(QStringList, cells);
        QList<ChosenCell> chosen;
        // Splits at the first =, so a token such as t1= gives a chosen cell with an empty name.
        for (const QString &c : cells)
            chosen.append({c.section(QLatin1Char('='), 0, 0), c.section(QLatin1Char('='), 1)});
        QTEST(peg_rule(chosen), "peg");
        QTEST(rename_rule(chosen), "rename");
        QTEST(origin_rule(chosen), "origin");
        QTEST(raw_rule(chosen), "raw");
    }

    void raw_sheet()
    {
        // A sheet named with a u"|"_s whose common word stands in rows 3 and 40.
        DataTable sheet(250, 2);
        for (qsizetype r = 0; r < sheet.rows(); ++r)
            sheet.set(r, 1, CellValue::text(QStringLiteral(" v ")));
        // The leading space matters. Row 3 has to count as the first match for row 40 to be the
        // second; if it were missed, the second match would be row 220.
        sheet.set(3, 0, CellValue::text(QStringLiteral(" Region")));
        sheet.set(40, 0, CellValue::text(QStringLiteral("Region")));
        sheet.set(220, 0, CellValue::text(QStringLiteral("Region")));
        Dataset dataset;
        dataset[QStringLiteral("a.xlsx")][QStringLiteral("Q|1")] = sheet;
        // A second file key that also begins the address used below. The lookup must not stop at
        // a.xlsx|Q but find the file a.xlsx with the sheet Q|1, leaving 2 as the table's number.
        dataset[QStringLiteral("a.xlsx|Q")][QStringLiteral("x")] = sheet;

        // The second match is row 40, and one row on either side gives the band 39 to 41. The
        // cells hold only Region, so one of the two words is enough for a match.
        RawSheetView v = raw_sheet_view(dataset, QStringLiteral("a.xlsx|Q|1|2"), QStringLiteral("Region|Area"), 1, 1);
        QCOMPARE(v.file_key, QStringLiteral("a.xlsx"));
        QCOMPARE(v.sheet, QStringLiteral("Q|1"));
        QCOMPARE(v.rows.rows(), qsizetype(200));
        QCOMPARE(v.header_start, 39);
        QCOMPARE(v.header_end, 41);
        QCOMPARE(v.rows.at(5, 1).text_value(), QStringLiteral("v"));  // trimmed
        QCOMPARE(sheet.at(5, 1).text_value(), QStringLiteral(" v ")); // the loaded sheet is not touched

        // The third table's common-word row lies beyond the first 200 rows: no band.
        v = raw_sheet_view(dataset, QStringLiteral("a.xlsx|Q|1|3"), QStringLiteral("Region"), 1, 1);
        QCOMPARE(v.header_start, -1);
        QCOMPARE(v.header_end, -1);

        // The dataset has no file c.xlsx, and an address that cannot be found throws instead of
        // giving an empty view.
        QVERIFY_THROWS_EXCEPTION(SheetfoldError, raw_sheet_view(dataset, QStringLiteral("c.xlsx|S|1"), {}, 0, 0));

        // Missing cells become empty text when asked.
        DataTable gaps(3, 1);
        gaps.set(1, 0, CellValue::missing());
        // Without the third argument a missing cell stays missing. The limit of 200 is above the
        // three rows here, while the limit of 2 below cuts the last one off.
        QVERIFY(raw_sheet_head(gaps, 200).at(1, 0).is_missing());
        QVERIFY(raw_sheet_head(gaps, 200, true).at(1, 0).is_empty_text());
        QCOMPARE(raw_sheet_head(gaps, 2).rows(), qsizetype(2));
    }
};

QTEST_GUILESS_MAIN(TestMappingOperations)
#include "test_mapping_operations.moc"
