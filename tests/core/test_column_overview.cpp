/*
 * Checks the matrix that records which table holds which column name, together with its CSV form,
 * its groups of similar names and the spelling suggestions. Small tables from names_table give
 * exact expected results. Loaded files go through load_files, render_tables and add_suffix before
 * the matrix is built, and are then checked by comparison with generate_header_list, since their
 * contents are not spelled out here.
 */
#include "core/engine/column_catalogue.h"
#include "core/engine/column_overview.h"
#include "core/engine/table_detection.h"
#include "core/read/loader.h"

#include "names_table.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace sheetfold;
using sheetfold::testing::names_table;

namespace
{
// The names a presence holds as "name:count", in its order.
QStringList counted(const ColumnPresence &p)
{
    // names and table_count run in parallel, so one index k serves both; a name held by three
    // tables comes out as "Q1:3".
    QStringList out;
    for (qsizetype k = 0; k < p.names.size(); ++k)
        out << p.names.at(k) + QLatin1Char(':') + QString::number(p.table_count.at(k));
    return out;
}

// The matrix must say what the column lists say: a name is shared exactly when every table holds it.
void check_agrees_with_lists(const DataTable &names, int level)
{
    // Both results must come from the same table and the same level, or their names could not be
    // compared.
    const ColumnPresence p = column_presence(names, level);
    const HeaderLists lists = generate_header_list(names, level);
    // The loop below shows that each matrix name is in the lists; equal sizes catch a list name
    // that the matrix left out.
    QCOMPARE(p.names.size(), lists.shared.size() + lists.other.size());
    for (qsizetype k = 0; k < p.names.size(); ++k)
    {
        QCOMPARE(p.shared(k), lists.shared.contains(p.names.at(k)));
        QVERIFY(p.shared(k) || lists.other.contains(p.names.at(k)));
        // The count is rebuilt from the single cells, so table_count is tested against holds and
        // not against itself.
        int held = 0;
        for (qsizetype t = 0; t < p.tables.size(); ++t)
            held += p.holds(k, t);
        QCOMPARE(held, p.table_count.at(k));
        // Each table belongs to one file, so the counts per file must add up to the same total.
        // For "Region|Region" in the first test that is 2 + 1 = 3.
        int by_file = 0;
        for (qsizetype f = 0; f < p.files.size(); ++f)
            by_file += p.file_count(k, f);
        QCOMPARE(by_file, held);
    }
}
} // namespace

class TestColumnOverview : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
    void presence_by_table_and_file()
    {
        // Two tables in a.xlsx (the second lost Q2), one in sub/b.csv with Q3 and a repeated name.
        const DataTable names = names_table({
            QStringLiteral("a.xlsx|S1|1=Region|Region,Sales|Q1,Sales|Q2"),
            QStringLiteral("a.xlsx|S1|2=Region|Region,Sales|Q1"),
            QStringLiteral("sub/b.csv|sub/b|1=Region|Region,Sales|Q1,Sales|Q3,Cost|Q1"),
        });
        // Each string is a table address, an equals sign and the column names separated by commas;
        // the bar inside a name separates its levels.
        const ColumnPresence two = column_presence(names, 2);
        QCOMPARE(two.files, (QStringList{QStringLiteral("a.xlsx"), QStringLiteral("sub/b.csv")}));
        QCOMPARE(two.tables.size(), 3);
        QCOMPARE(counted(two), (QStringList{QStringLiteral("Cost|Q1:1"), QStringLiteral("Region|Region:3"),
                                            QStringLiteral("Sales|Q1:3"), QStringLiteral("Sales|Q2:1"),
                                            QStringLiteral("Sales|Q3:1")}));
        // The matrix sorts its names, so the row is looked up and not assumed. The second argument
        // of holds counts tables in input order, where 0 is the only table with Q2.
        const qsizetype q2 = two.names.indexOf(QStringLiteral("Sales|Q2"));
        QVERIFY(two.holds(q2, 0) && !two.holds(q2, 1) && !two.holds(q2, 2));
        QCOMPARE(two.file_count(q2, 0), 1);
        // Here the second argument is an index into files, not tables: both tables of a.xlsx hold
        // the name, giving 2.
        QCOMPARE(two.file_count(two.names.indexOf(QStringLiteral("Region|Region")), 0), 2);

        // At level 1 "Cost|Q1" and "Sales|Q1" are one name, counted once per table.
        const ColumnPresence one = column_presence(names, 1);
        // The third table has both "Sales|Q1" and "Cost|Q1", so counting columns would give Q1
        // four; counting tables gives three.
        QCOMPARE(counted(one), (QStringList{QStringLiteral("Q1:3"), QStringLiteral("Q2:1"), QStringLiteral("Q3:1"),
                                            QStringLiteral("Region:3")}));
        for (int level : {1, 2, 3})
            check_agrees_with_lists(names, level);

        // With false there is one column per file, and a cell is the number of that file's tables
        // holding the name, so it can exceed 1.
        QCOMPARE(presence_csv(one, false), QByteArray("Name,a.xlsx,sub/b.csv\r\nQ1,2,1\r\nQ2,1,0\r\nQ3,0,1\r\n"
                                                      "Region,2,1\r\n"));
        // With true there is one column per table, headed by its address. Only the first 40 bytes
        // are compared, which ends inside the third address.
        QCOMPARE(presence_csv(one, true).left(40), QByteArray("Name,a.xlsx|S1|1,a.xlsx|S1|2,sub/b.csv|s"));
    }

    void no_tables()
    {
        const ColumnPresence p = column_presence(DataTable(), 1);
        QVERIFY(p.names.isEmpty() && p.tables.isEmpty() && p.groups.isEmpty());
        // Without tables the header row is still written, and the third argument adds the Group
        // heading even when there is nothing to number.
        QCOMPARE(presence_csv(p, false), QByteArray("Name\r\n"));
        QCOMPARE(presence_csv(p, false, true), QByteArray("Name,Group\r\n"));
    }

    // The last column numbers the groups of similar names; a name in no group leaves it empty.
    void csv_numbers_the_groups()
    {
        // The names are passed as lists here because "Note, long" contains a comma, which the
        // one-string form uses as its separator.
        const DataTable names = names_table(
            {{QStringLiteral("Amt"), QStringLiteral("Note"), QStringLiteral("Qty")},
             {QStringLiteral("Amount"), QStringLiteral("Quantity"), QStringLiteral("Note, long")}},
            {QStringLiteral("a.csv|a|1"), QStringLiteral("b.csv|b|1")});
        // Groups are numbered in the order their first name appears: Amount and Amt get 1, Qty and
        // Quantity get 2. The name with a comma has to be quoted.
        QCOMPARE(presence_csv(column_presence(names, 1), false, true),
                 QByteArray("Name,a.csv,b.csv,Group\r\nAmount,0,1,1\r\nAmt,1,0,1\r\nNote,1,0,\r\n"
                            "\"Note, long\",0,1,\r\nQty,1,0,2\r\nQuantity,0,1,2\r\n"));
    }

    void similar_names_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<QStringList>>("groups");
        QTest::newRow("case, spacing, punctuation, camel case")
            << QStringList{QStringLiteral("Unit Price"), QStringLiteral("unit_price"), QStringLiteral("UnitPrice"),
                           QStringLiteral("Price")}
            << QList<QStringList>{
                   {QStringLiteral("Unit Price"), QStringLiteral("UnitPrice"), QStringLiteral("unit_price")}};
        // Members are sorted within a group, and the groups follow the order of their first
        // members, so the expected lists are not in input order.
        QTest::newRow("abbreviations")
            << QStringList{QStringLiteral("Amt"), QStringLiteral("Amount"), QStringLiteral("Qty"),
                           QStringLiteral("Quantity"), QStringLiteral("Order No"), QStringLiteral("Order Number"),
                           QStringLiteral("Desc."), QStringLiteral("Description")}
            << QList<QStringList>{{QStringLiteral("Amount"), QStringLiteral("Amt")},
                                  {QStringLiteral("Desc."), QStringLiteral("Description")},
                                  {QStringLiteral("Order No"), QStringLiteral("Order Number")},
                                  {QStringLiteral("Qty"), QStringLiteral("Quantity")}};
        // Near misses that must not join: a plural, names differing in one digit, and "No" beside
        // the longer word "Note".
        QTest::newRow("different names stay apart")
            << QStringList{QStringLiteral("Sales"), QStringLiteral("Sale"), QStringLiteral("Q1"), QStringLiteral("Q2"),
                           QStringLiteral("Note"), QStringLiteral("No")}
            << QList<QStringList>{};
        // "Sales Q1" has the same letters but only one level, so it stays out of the group.
        QTest::newRow("levels compared level by level")
            << QStringList{QStringLiteral("Sales|Q1"), QStringLiteral("sales|q1"), QStringLiteral("Sales Q1")}
            << QList<QStringList>{{QStringLiteral("Sales|Q1"), QStringLiteral("sales|q1")}};
    }

    void similar_names()
    {
        QFETCH(QStringList, names);
        QFETCH(QList<QStringList>, groups);
        QList<QStringList> rows;
        QStringList addresses;
        for (const QString &n : names)
        {
            rows << QStringList{n};
            // The size is read before the address is appended, so the tables become f0.csv, f1.csv
            // and so on, one table per name.
            addresses << QStringLiteral("f%1.csv|s|1").arg(addresses.size());
        }
        // The first name decides the level for the whole row, so a data row must not put a
        // one-level name before its two-level ones.
        const int level = names.first().contains(QLatin1Char('|')) ? 2 : 1;
        QCOMPARE(column_presence(names_table(rows, addresses), level).groups, groups);
    }

    void suggestions_take_the_most_used_spelling()
    {
        // As whole names the three quantity spellings occur once each. Taken level by level,
        // Quantity and Q1 occur twice against one Qty and one q1, which agrees with the expected
        // "Quantity|Q1".
        const QList<QPair<QString, QString>> answer = suggest_similar_names({
            {QStringLiteral("Unit Price"), QStringLiteral("Qty|Q1"), QStringLiteral(" ")},
            {QStringLiteral("unit_price"), QStringLiteral("Quantity|q1")},
            {QStringLiteral("Unit Price"), QStringLiteral("Quantity|Q1"), QStringLiteral("Other")},
        });
        // Each pair is a spelling and its replacement, in order of appearance. Names already in
        // the chosen spelling, the blank name and "Other" get no pair.
        QCOMPARE(answer, (QList<QPair<QString, QString>>{
                             {QStringLiteral("Qty|Q1"), QStringLiteral("Quantity|Q1")},
                             {QStringLiteral("unit_price"), QStringLiteral("Unit Price")},
                             {QStringLiteral("Quantity|q1"), QStringLiteral("Quantity|Q1")},
                         }));
    }

    // On loaded files the matrix agrees with the column lists at every level, and the generated
    // benchmark corpus (its names are all different) joins no two names into a group.
    void loaded_files_agree_with_lists_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("fixture") << QStringLiteral(SF_TEST_DATA_DIR "/workflow");
        // The empty folder tells the test to generate the corpus itself.
        QTest::newRow("small preset") << QString();
    }

    void loaded_files_agree_with_lists()
    {
        QFETCH(QString, folder);
        QTemporaryDir tmp;
        if (folder.isEmpty())
        {
            const QString generator = QStringLiteral(SF_CORPUS_DIR "/../bench/make_corpus.py");
            // Only this data row is skipped; the fixture row does not need the generator.
            if (!QFile::exists(generator))
                QSKIP("the benchmark corpus generator is not beside the project");
            // The last check of this test recognises the generated corpus by the folder name
            // "small", so the two must change together.
            folder = tmp.filePath(QStringLiteral("small"));
            QProcess make;
            make.start(QStringLiteral("/usr/bin/python3"),
                       {generator, QStringLiteral("--preset"), QStringLiteral("small"), QStringLiteral("--out"), folder});
            // This is false on a timeout after two minutes and also when the process could not
            // start, so the exit code is read only after a finished run.
            QVERIFY(make.waitForFinished(120000));
            QCOMPARE(make.exitCode(), 0);
        }
        LoadResult loaded = load_files(LoadInput::folder(folder));
        QStringList files;
        QStringList sheets;
        for (const auto &entry : loaded.dataset_all)
        {
            files << entry.first;
            // Several files can use the same sheet name, so each name is added once; the files and
            // sheets passed on then cover everything loaded.
            for (const auto &sheet : entry.second)
                if (!sheets.contains(sheet.first))
                    sheets << sheet.first;
        }
        const RenderResult render =
            render_tables(loaded.dataset_all, files, sheets, {}, QStringLiteral("Region"), 0, 1);
        // With a single row every name would be shared and the comparison would prove little.
        QVERIFY(render.df_origin.rows() > 1);
        const DataTable names = add_suffix(render.df_origin);
        for (int level = 1; level <= 3; ++level)
            check_agrees_with_lists(names, level);
        // Only the generated corpus is known to have no similar names, so the fixture is not held
        // to this.
        if (QFileInfo(folder).fileName() == QLatin1String("small"))
            QCOMPARE(column_presence(names, 2).groups, QList<QStringList>{});
    }
};

QTEST_GUILESS_MAIN(TestColumnOverview)
#include "test_column_overview.moc"
