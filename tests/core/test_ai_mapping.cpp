/*
 * Checks how column names are grouped into prompts and how suggested names are applied, first to a
 * plain table of names and then to a mapping state with pegged cells. Inputs and expected results
 * are short strings: table_of and list_of turn them into tables, and rows_of turns a result back
 * for comparison. In the state tests the pegs come before the suggestions, because suggestions
 * address a mapping column by the name its pegs gave it. The rule running through the cases is
 * that a rename must not repeat a name within a table or among the mapping columns.
 */
#include "core/engine/ai_mapping.h"
#include "core/engine/mapping_operations.h"

#include <QTest>

using namespace sheetfold;
using namespace Qt::Literals::StringLiterals;

namespace
{
// One text per table ("a,b,c"); a shorter table ends in empty cells. Tables are labelled t0, t1, ...
DataTable table_of(const QStringList &rows)
{
    // The widest row decides. Splitting an empty string gives one empty piece, so an empty row
    // still counts as one cell.
    qsizetype width = 0;
    for (const QString &row : rows)
        width = std::max(width, row.split(u',').size());
    DataTable t(rows.size(), width);
    QStringList labels;
    for (qsizetype r = 0; r < rows.size(); ++r)
    {
        const QStringList cells = rows[r].split(u',');
        // value() yields an empty string past the end of a short row, where indexing would be out
        // of range.
        for (qsizetype c = 0; c < width; ++c)
            t.set(r, c, CellValue::text(cells.value(c)));
        labels << u"t%1"_s.arg(r);
    }
    t.set_row_labels(Labels::texts(labels));
    return t;
}

// Reverses table_of, except that empty cells at the end of a row are cut: "c" padded to two cells
// comes back as "c". An empty cell before a filled one stays, as in ",date".
QStringList rows_of(const DataTable &t)
{
    QStringList out;
    for (qsizetype r = 0; r < t.rows(); ++r)
    {
        QStringList cells;
        for (qsizetype c = 0; c < t.cols(); ++c)
            cells << t.at(r, c).to_text();
        while (!cells.isEmpty() && cells.last().isEmpty())
            cells.removeLast();
        out << cells.join(u',');
    }
    return out;
}

// "original=>suggested" pairs, in list order.
DataTable list_of(const QStringList &pairs)
{
    QList<QPair<QString, QString>> out;
    // The second part is everything after the first "=>". A pair such as "=>Z" therefore has an
    // empty original name.
    for (const QString &p : pairs)
        out.append({p.section(u"=>"_s, 0, 0), p.section(u"=>"_s, 1)});
    return make_suggestion_list(out);
}
} // namespace

class TestAiMapping : public QObject
{
    Q_OBJECT
  private Q_SLOTS:
    void prompt_groups_equal_name_sets();
    void suggestion_list_shape();
    // Qt Test pairs a test with the slot of the same name plus _data, which runs first and
    // supplies the rows.
    void apply_rule_data();
    void apply_rule();
    void tool_state_mapping_column_follows_suggestion();
    void tool_state_keeps_names_unique_data();
    void tool_state_keeps_names_unique();
};

void TestAiMapping::prompt_groups_equal_name_sets()
{
    // t0 and t2 hold the same names in another order; t1 has an empty cell, which is sent once.
    const PromptData prompt = generate_prompt(table_of({u"a,b,c"_s, u"x,y"_s, u"c,a,b"_s, u"x,y"_s}));
    // Four tables give two entries, in the order the sets first appear. The names keep the order
    // of the first table in the group: a,b,c from t0, not c,a,b from t2.
    QCOMPARE(prompt.size(), 2);
    QCOMPARE(prompt[0], (QStringList{u"a"_s, u"b"_s, u"c"_s}));
    QCOMPARE(prompt[1], (QStringList{u"x"_s, u"y"_s, u""_s}));
    QVERIFY(generate_prompt(DataTable()).isEmpty());
}

void TestAiMapping::suggestion_list_shape()
{
    // Blanks around both names, the tab included, are expected to be trimmed off.
    const DataTable list = make_suggestion_list({{u"  amt "_s, u" Amount\t"_s}, {u"qty"_s, u"Quantity"_s}});
    QCOMPARE(list.rows(), 2);
    QCOMPARE(list.col_labels().text(0), u"Original Columns"_s);
    QCOMPARE(list.col_labels().text(1), u"ChatGPT Generated Columns"_s);
    // Row labels count from 0, so the second row is "1".
    QCOMPARE(list.row_labels().text(1), u"1"_s);
    QCOMPARE(list.at(0, 0).to_text(), u"amt"_s);
    QCOMPARE(list.at(0, 1).to_text(), u"Amount"_s);
}

void TestAiMapping::apply_rule_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("suggestions");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("plain") << QStringList{u"amt,date"_s, u"qty"_s} << QStringList{u"amt=>Amount"_s, u"qty=>Quantity"_s}
                           << QStringList{u"Amount,date"_s, u"Quantity"_s};
    // The second row is padded to "c" plus an empty cell. The empty original in "=>Z" must not
    // fill that cell.
    QTest::newRow("missing name and empty cell stay")
        << QStringList{u"a,b"_s, u"c"_s} << QStringList{u"a=>A"_s, u"=>Z"_s} << QStringList{u"A,b"_s, u"c"_s};
    QTest::newRow("only an exact match picks the cell")
        << QStringList{u"Amt"_s} << QStringList{u"amt=>Amount"_s} << QStringList{u"Amt"_s};
    // The bar separates the levels of a name. "amount" has one level and "money|amount" two, so it
    // stays, while x|y to X|Y keeps two and is accepted.
    QTest::newRow("one level to two is refused")
        << QStringList{u"amount,x|y"_s} << QStringList{u"amount=>money|amount"_s, u"x|y=>X|Y"_s}
        << QStringList{u"amount,X|Y"_s};
    // A level of blanks counts as empty too, as in " |d".
    QTest::newRow("an empty level is refused")
        << QStringList{u"a|b,c|d"_s} << QStringList{u"a|b=>a|"_s, u"c|d=> |d"_s} << QStringList{u"a|b,c|d"_s};
    // The clash is judged table by table: t0 already holds Amount and keeps amt, while t1 takes
    // the new name.
    QTest::newRow("duplicate in one table only")
        << QStringList{u"amt,Amount"_s, u"amt,date"_s} << QStringList{u"amt=>Amount"_s}
        << QStringList{u"amt,Amount"_s, u"Amount,date"_s};
    // Once a has become X, the same table has an X, so b is refused.
    QTest::newRow("names changed earlier in the pass count")
        << QStringList{u"a,b"_s} << QStringList{u"a=>X"_s, u"b=>X"_s} << QStringList{u"X,b"_s};
    // a cannot become b while b is there, and b cannot become a because a was refused, so neither
    // changes.
    QTest::newRow("a swap meets the name as it stands")
        << QStringList{u"a,b"_s} << QStringList{u"a=>b"_s, u"b=>a"_s} << QStringList{u"a,b"_s};
    // Both spellings are in the list, so both cells qualify. The new name then comes from the
    // first row that matches regardless of case, here Total for both.
    QTest::newRow("Amount before amount: the first row wins for amount")
        << QStringList{u"amount"_s, u"Amount"_s} << QStringList{u"Amount=>Total"_s, u"amount=>Sum"_s}
        << QStringList{u"Total"_s, u"Total"_s};
    QTest::newRow("amount before Amount")
        << QStringList{u"amount"_s, u"Amount"_s} << QStringList{u"amount=>Sum"_s, u"Amount=>Total"_s}
        << QStringList{u"Sum"_s, u"Sum"_s};
}

void TestAiMapping::apply_rule()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, suggestions);
    QFETCH(QStringList, expected);
    DataTable table = table_of(names);
    apply_suggestions(table, list_of(suggestions));
    QCOMPARE(rows_of(table), expected);
}

void TestAiMapping::tool_state_mapping_column_follows_suggestion()
{
    const DataTable names = table_of({u"amt,date"_s, u"Amount,day"_s, u"qty"_s});
    // One row per table of names and a single column.
    DataTable toggle(3, 1);
    MappingState state = make_mapping_state(names, toggle);
    peg_cells(state, {{u"t0"_s, 0}, {u"t1"_s, 0}}, u"Money"_s);
    // Money may become Amount although t1 started with a cell of that name: that cell is pegged,
    // so its name is no longer in use there.
    apply_suggestions_to_state(state, list_of({u"Money=>Amount"_s, u"day=>date"_s, u"qty=>Quantity"_s}));

    QCOMPARE(mapping_column_names(state), QStringList{u"Amount"_s});
    // The address table labels its columns with the mapping names, so a rename has to reach it as
    // well.
    QCOMPARE(state.df_address.col_labels().text(0), u"Amount"_s);
    // Pegged cells are blank in df_left, and mapped_table puts the mapping column's name in their
    // place.
    QCOMPARE(rows_of(state.df_left), (QStringList{u",date"_s, u",date"_s, u"Quantity"_s}));
    QCOMPARE(rows_of(mapped_table(state)), (QStringList{u"Amount,date"_s, u"Amount,date"_s, u"Quantity"_s}));
    // The names kept from before pegging stay and come back on unpegging.
    QVERIFY(unpeg_cells(state, {{u"t0"_s, 0}}).isEmpty());
    QCOMPARE(rows_of(state.df_left).first(), u"amt,date"_s);
}

void TestAiMapping::tool_state_keeps_names_unique_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("pegs"); // "table:position=>mapping column"
    QTest::addColumn<QStringList>("suggestions");
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<QStringList>("mapped");

    // M1 is pegged in t0 alone and M2 in t1 alone, so no table would repeat Total. The second
    // rename is still refused, as mapping column names must differ from one another.
    QTest::newRow("two mapping columns offered one name: the later keeps its own")
        << QStringList{u"a,b"_s, u"c,d"_s} << QStringList{u"t0:0=>M1"_s, u"t1:0=>M2"_s}
        << QStringList{u"M1=>Total"_s, u"M2=>Total"_s} << QStringList{u"Total"_s, u"M2"_s}
        << QStringList{u"Total,b"_s, u"M2,d"_s};
    QTest::newRow("a renamed column meets an unchanged one")
        << QStringList{u"a,b"_s, u"c,d"_s} << QStringList{u"t0:0=>M1"_s, u"t1:0=>M2"_s} << QStringList{u"M1=>M2"_s}
        << QStringList{u"M1"_s, u"M2"_s} << QStringList{u"M1,b"_s, u"M2,d"_s};
    // M covers both tables. Renaming it would give t0 "Total,Total", so the column keeps its name
    // in t1 too, where Total would have been free.
    QTest::newRow("the last table would repeat a name an earlier table holds")
        << QStringList{u"x,Total"_s, u"y,z"_s} << QStringList{u"t0:0=>M"_s, u"t1:0=>M"_s} << QStringList{u"M=>Total"_s}
        << QStringList{u"M"_s} << QStringList{u"M,Total"_s, u"M,z"_s};
    // M stays because t0 already has Total. That leaves M in use in t1, so q may not become M
    // either.
    QTest::newRow("a kept column's name is not taken by another cell of its table")
        << QStringList{u"x,Total"_s, u"y,q"_s} << QStringList{u"t0:0=>M"_s, u"t1:0=>M"_s}
        << QStringList{u"M=>Total"_s, u"q=>M"_s} << QStringList{u"M"_s} << QStringList{u"M,Total"_s, u"M,q"_s};
}

void TestAiMapping::tool_state_keeps_names_unique()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, pegs);
    QFETCH(QStringList, suggestions);
    QFETCH(QStringList, columns);
    QFETCH(QStringList, mapped);
    const DataTable table = table_of(names);
    MappingState state = make_mapping_state(table, DataTable(table.rows(), 1));
    for (const QString &peg : pegs)
    {
        // "t0:0" splits into the table's label and the cell's position in its row, counted from 0.
        const QString cell = peg.section(u"=>"_s, 0, 0);
        // An empty result means the peg was accepted. Stopping here keeps a failed setup from
        // looking like a fault in the renaming.
        QVERIFY(
            peg_cells(state, {{cell.section(u':', 0, 0), cell.section(u':', 1).toLongLong()}}, peg.section(u"=>"_s, 1))
                .isEmpty());
    }
    apply_suggestions_to_state(state, list_of(suggestions));
    QCOMPARE(mapping_column_names(state), columns);
    QCOMPARE(rows_of(mapped_table(state)), mapped);
}

// Runs the slots without needing a display. The class is declared in a .cpp file, so the moc
// output has to be included after it.
QTEST_GUILESS_MAIN(TestAiMapping)
#include "test_ai_mapping.moc"
