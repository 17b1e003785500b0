// The column settings file: its writing form, its reading, and the merge into the tables.
#include "core/engine/column_catalogue.h"
#include "core/engine/column_settings.h"
#include "core/error_info.h"
#include "names_table.h"

#include <QTemporaryDir>
#include <QTest>

using namespace sheetfold;
using sheetfold::testing::names_table;

namespace
{

// Reads one table's names through name_at, in position order, so that a row can be compared with a
// plain string list.
QStringList row_of(const DataTable &t, qsizetype r)
{
    QStringList out;
    for (qsizetype c = 0; c < t.cols(); ++c)
        out.append(name_at(t, r, c));
    return out;
}
} // namespace

// Covers the settings file from both sides. A mask holds the column names with one row per table,
// and a toggle holds one include choice per table. Tests turn them into bytes, read them back or
// parse handwritten JSON, and then merge the result by table address with update_df_mask and
// update_df_mask_toggle.
class TestColumnSettings : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
    void writing_form()
    {
        // Addresses sorted by code point (upper case before lower case, and a character beyond
        // the BMP after U+FFxx), non-ASCII unescaped, quotes escaped.
        const QString astral = QString::fromUtf8("\xF0\x9F\x93\x8A.xlsx|S|1"); // U+1F4CA
        // In UTF-16 the astral character starts with 0xD83D, which is below 0xFF21, so comparing
        // code units would put it first. Comparing code points puts U+FF21 before U+1F4CA.
        const QString fullwidth = QString::fromUtf8("\xEF\xBC\xA1.xlsx|S|1");  // U+FF21
        const DataTable mask =
            names_table({{QStringLiteral("b"), QString()},
                         {QString::fromUtf8("名称"), QStringLiteral("say \"hi\"")},
                         {QStringLiteral("x"), QStringLiteral("y")},
                         {QStringLiteral("z"), QString()}},
                        {QStringLiteral("b.xlsx|S|1"), QStringLiteral("B.xlsx|S|1"), astral, fullwidth}, 2);
        // Each table starts out included. Switching off row 0, which is b.xlsx, shows that the
        // choice follows the address when the rows are sorted.
        DataTable toggle = make_df_mask_toggle(mask);
        toggle.set(0, 0, CellValue::boolean(false));
        // The form is an array of two objects, first the names by position and then the choices.
        // Every position lists every table, an absent name is written as an empty string, and no
        // newline follows the last bracket.
        const QByteArray expected = QByteArray("[\n"
                                               "    {\n"
                                               "        \"0\": {\n"
                                               "            \"B.xlsx|S|1\": \"名称\",\n"
                                               "            \"b.xlsx|S|1\": \"b\",\n"
                                               "            \"Ａ.xlsx|S|1\": \"z\",\n"
                                               "            \"📊.xlsx|S|1\": \"x\"\n"
                                               "        },\n"
                                               "        \"1\": {\n"
                                               "            \"B.xlsx|S|1\": \"say \\\"hi\\\"\",\n"
                                               "            \"b.xlsx|S|1\": \"\",\n"
                                               "            \"Ａ.xlsx|S|1\": \"\",\n"
                                               "            \"📊.xlsx|S|1\": \"y\"\n"
                                               "        }\n"
                                               "    },\n"
                                               "    {\n"
                                               "        \"include\": {\n"
                                               "            \"B.xlsx|S|1\": true,\n"
                                               "            \"b.xlsx|S|1\": false,\n"
                                               "            \"Ａ.xlsx|S|1\": true,\n"
                                               "            \"📊.xlsx|S|1\": true\n"
                                               "        }\n"
                                               "    }\n"
                                               "]");
        QCOMPARE(column_settings_bytes(mask, toggle), expected);
    }

    void twelve_positions_round_trip()
    {
        QStringList names;
        // Twelve positions give keys of two digits, where sorting as text and sorting as numbers
        // differ.
        for (int i = 0; i < 12; ++i)
            names.append(QStringLiteral("col%1").arg(i));
        // The second table fills only 3 of the 12 positions, so the round trip also has to
        // preserve the empty ones.
        const DataTable mask =
            names_table({names, names.mid(0, 3)}, {QStringLiteral("a.xlsx|S|1"), QStringLiteral("a.xlsx|S|2")}, 12);
        const DataTable toggle = make_df_mask_toggle(mask);
        const QByteArray bytes = column_settings_bytes(mask, toggle);
        // Positions in numeric order: "2" before "10".
        QVERIFY(bytes.indexOf("\"2\": {") < bytes.indexOf("\"10\": {"));

        QTemporaryDir dir;
        // Each part of the time is padded to two digits and the year is shortened to two: 5 March
        // at 14:07:09 ends in 03-05-14-07-09.
        const QString path = dir.filePath(default_settings_file_name(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9))));
        QVERIFY(path.endsWith(QLatin1String("/Settings_24-03-05-14-07-09.json")));
        write_column_settings(path, mask, toggle);
        // Reading goes through a real file, so the result depends on what was written to disk and
        // not on the bytes built above.
        const ColumnSettings file = read_column_settings(path);
        QCOMPARE(file.names.cols(), 12);
        QCOMPARE(row_of(file.names, 0), names);
        // Importing the export of the same render changes nothing.
        QCOMPARE(update_df_mask(mask, file.names), mask);
        QCOMPARE(update_df_mask_toggle(toggle, file.toggle), toggle);
    }

    void merge_by_address()
    {
        const DataTable mask =
            names_table({{QStringLiteral("a"), QStringLiteral("b")}, {QStringLiteral("c"), QString()}},
                        {QStringLiteral("f|S|1"), QStringLiteral("f|S|2")}, 2);
        const DataTable toggle = make_df_mask_toggle(mask);
        // The file names the second table and one that is not loaded; its positions are
        // read by order, not by key.
        const QByteArray file =
            QByteArray("[{\"7\": {\"f|S|2\": \"C\", \"g|S|1\": \"x\"}, \"3\": {\"f|S|2\": \"D\", \"g|S|1\": \"y\"}}, "
                       "{\"include\": {\"f|S|1\": false, \"g|S|1\": true}, \"extra\": 1}]");
        // Key "7" comes first in the file, so its names fill position 0 and those of "3" fill
        // position 1. Sorting the keys would swap C and D. The unknown key "extra" does not make
        // the file invalid.
        const ColumnSettings s = parse_column_settings(file);
        // The merge goes by address: the unloaded g|S|1 adds no row, and f|S|1, absent from the
        // names, keeps its own.
        const DataTable merged = update_df_mask(mask, s.names);
        QCOMPARE(row_of(merged, 0), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        // D lands in a position that was empty before, so the merge also fills gaps and does not
        // only replace names.
        QCOMPARE(row_of(merged, 1), (QStringList{QStringLiteral("C"), QStringLiteral("D")}));
        const DataTable merged_toggle = update_df_mask_toggle(toggle, s.toggle);
        // Names and choices merge independently: f|S|1 has no names in the file, yet its choice is
        // taken over.
        QCOMPARE(merged_toggle.at(0, 0), CellValue::boolean(false));
        // The file has no choice for f|S|2, so the earlier one stays.
        QCOMPARE(merged_toggle.at(1, 0), CellValue::boolean(true));

        // Another number of positions changes no name, but the choices still merge.
        const ColumnSettings three =
            parse_column_settings("[{\"0\": {\"f|S|1\": \"x\"}, \"1\": {\"f|S|1\": \"y\"}, \"2\": {\"f|S|1\": \"z\"}}, "
                                  "{\"include\": {\"f|S|2\": false}}]");
        // The file does name f|S|1, but with three positions against two in the mask, so all names
        // are left alone instead of being partly applied.
        QCOMPARE(update_df_mask(mask, three.names), mask);
        QCOMPARE(update_df_mask_toggle(toggle, three.toggle).at(1, 0), CellValue::boolean(false));
    }

    void refused_files_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // The closing bracket of the array is absent; everything before it is well formed.
        QTest::newRow("not JSON") << QByteArray("[{\"0\": {}}, {\"include\": {}}");
        // The byte 0xFF cannot occur in UTF-8, while the JSON around it is correct.
        QTest::newRow("not UTF-8") << QByteArray("[{\"0\": {\"a\": \"\xff\"}}, {\"include\": {}}]");
        QTest::newRow("one object") << QByteArray("[{\"0\": {}}]");
        QTest::newRow("an object, not an array") << QByteArray("{\"0\": {}}");
        QTest::newRow("names not an object of objects") << QByteArray("[{\"0\": \"a\"}, {\"include\": {}}]");
        QTest::newRow("no include") << QByteArray("[{\"0\": {}}, {\"exclude\": {}}]");
        // A number does not stand in for a boolean, so 1 is refused and not read as true.
        QTest::newRow("a choice not true or false") << QByteArray("[{}, {\"include\": {\"a\": 1}}]");
        QTest::newRow("a name not text") << QByteArray("[{\"0\": {\"a\": null}}, {\"include\": {}}]");
        // Position "0" lists table a and position "1" lists table b; all positions must list the
        // same tables, or a row would have holes.
        QTest::newRow("positions listing other tables")
            << QByteArray("[{\"0\": {\"a\": \"x\"}, \"1\": {\"b\": \"y\"}}, {\"include\": {}}]");
        QTest::newRow("too deeply nested") << QByteArray(200, '[');
    }

    void refused_files()
    {
        QFETCH(QByteArray, bytes);
        // Passes only when a SheetfoldError is thrown; a normal return or an exception of another
        // type fails the row.
        QVERIFY_THROWS_EXCEPTION(SheetfoldError, parse_column_settings(bytes));
    }

    void escapes_and_repeated_keys()
    {
        const ColumnSettings s = parse_column_settings("[{\"0\": {\"a\\u0041\\ud83d\\udcca\": \"x\\n\\\"\\/\", \"k\": "
                                                       "\"first\", \"k\": \"last\"}}, {\"include\": {}}]");
        QCOMPARE(s.names.row_labels().text(0), QString::fromUtf8("aA\xF0\x9F\x93\x8A"));
        QCOMPARE(name_at(s.names, 0, 0), QStringLiteral("x\n\"/"));
        // The repeated key "k" makes one row, not two, so with the first address there are two
        // rows in all.
        QCOMPARE(s.names.rows(), 2);
        // The later value of a repeated key replaces the earlier one.
        QCOMPARE(name_at(s.names, 1, 0), QStringLiteral("last"));
    }
};

QTEST_GUILESS_MAIN(TestColumnSettings)
#include "names_table.h"
#include "test_column_settings.moc"
