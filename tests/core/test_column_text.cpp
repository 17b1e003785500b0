// Text cells stored typed in a workbook: the reading rules, the per-column verdicts made while
// appending, and the workbook read back with our own reader (CSV stays text).
#include "core/engine/column_text.h"
#include "core/engine/table_append.h"
#include "core/read/workbook_reader.h"
#include "core/write/output_writer.h"
#include "names_table.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace sheetfold;
using sheetfold::testing::names_table;

namespace
{
// The source literals are UTF-8. The result is a text cell whatever it looks like, so txt("10") is
// not a number until a rule reads it as one.
CellValue txt(const char *s)
{
    return CellValue::text(QString::fromUtf8(s));
}

// Gives a date and time as a count of microseconds. The LL suffix makes the sum 64 bits wide
// before it is multiplied; 14:07:09, for example, adds 50829 seconds to the day.
std::int64_t date_usecs(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0)
{
    return days_from_civil(y, m, d) * USECS_PER_DAY + (hh * 3600LL + mm * 60 + ss) * USECS_PER_SECOND;
}

// Starts with no rows and the final number of columns, labels them, then appends the rows numbered
// from 1. Each row needs one cell per name.
DataTable table_of(const QStringList &names, const QList<QList<CellValue>> &rows)
{
    DataTable t(0, names.size());
    t.set_col_labels(Labels::texts(names));
    for (qsizetype r = 0; r < rows.size(); ++r)
        t.append_row(std::vector<CellValue>(rows[r].begin(), rows[r].end()), r + 1);
    return t;
}

// Reads a saved workbook with the project's own reader. A file that cannot be opened, or a book
// without exactly one sheet, gives an empty table, which the caller's row count check then
// catches.
DataTable read_back(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    const Workbook book =
        read_ooxml(reinterpret_cast<const std::uint8_t *>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
    return book.size() == 1 ? book[0].table : DataTable();
}

// The order matters: after the four front columns, name i lands in output column 4 + i. The
// expected verdicts and the cell positions below depend on that.
const QStringList NAMES{QStringLiteral("Sales|Q1"), QStringLiteral("Id"),    QStringLiteral("Flag"),
                        QStringLiteral("Word"),     QStringLiteral("Day"),   QStringLiteral("Bad day"),
                        QStringLiteral("Code"),     QStringLiteral("Ratio")};

// A workbook's table and a CSV file's table (all text) with the same columns, appended.
DataTable combined()
{
    DatasetNew ds;
    // One typed row supplies the real numbers, booleans and dates that stand beside the texts of
    // the CSV table. In Code it holds a text, so that column has no typed cell.
    ds[QStringLiteral("a.xlsx")][QStringLiteral("S")][QStringLiteral("1")] = table_of(
        NAMES, {{CellValue::integer(10), CellValue::integer(7), CellValue::boolean(true), CellValue::boolean(false),
                 CellValue::date_time(date_usecs(2023, 3, 5)), CellValue::date_time(date_usecs(2023, 3, 5)),
                 txt("A1"), CellValue::number(0.25)}});
    // Most columns pair two texts that test one rule: "00123" beside "4", or an impossible date
    // beside a valid one. The last row also has a missing and an empty cell.
    ds[QStringLiteral("b.csv")][QStringLiteral("b")][QStringLiteral("1")] =
        table_of(NAMES, {{txt("10"), txt("00123"), txt("TRUE"), txt("yes"), txt("2023-03-06"), txt("2023-02-30"),
                          txt("12"), txt("-1.5e-3")},
                         {txt("-2.5"), txt("4"), txt("false"), txt("no"), txt("2023-03-07 14:07:09"),
                          txt("2023-03-07"), CellValue::missing(), CellValue::empty()}});
    // Each address repeats the three keys used above, file, sheet and table number, and ties a row
    // of the mask to its table.
    const QStringList addresses{QStringLiteral("a.xlsx|S|1"), QStringLiteral("b.csv|b|1")};
    const DataTable mask = names_table({NAMES, NAMES}, addresses);
    // Every name is marked as shared, so all eight columns reach the output.
    HeadMap shared;
    for (const QString &n : NAMES)
        shared.insert(n, true);
    return append_tables(ds, mask, shared, {}, 2, {}, 2);
}
} // namespace

// Tests the reading rules by themselves first, then the verdict that append_tables gives each
// column, and finally the saved files. The last two steps both use combined(), so a change to its
// cells or column order affects both.
class TestColumnText : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
    void number_rule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("value"); // the cell's text form, empty when not a number
        QTest::newRow("integer") << QStringLiteral("10") << QStringLiteral("10");
        QTest::newRow("signs") << QStringLiteral("+5") << QStringLiteral("5");
        QTest::newRow("negative zero") << QStringLiteral("-0") << QStringLiteral("0");
        QTest::newRow("decimal") << QStringLiteral("-2.50") << QStringLiteral("-2.5");
        QTest::newRow("zero before the point") << QStringLiteral("0.5") << QStringLiteral("0.5");
        QTest::newRow("point first") << QStringLiteral(".5") << QStringLiteral("0.5");
        // The point makes it a decimal number, so its text form is "1.0" and not "1".
        QTest::newRow("point last") << QStringLiteral("1.") << QStringLiteral("1.0");
        QTest::newRow("exponent") << QStringLiteral("2.5E-3") << QStringLiteral("0.0025");
        QTest::newRow("2^53") << QStringLiteral("9007199254740992") << QStringLiteral("9007199254740992");
        QTest::newRow("-2^53") << QStringLiteral("-9007199254740992") << QStringLiteral("-9007199254740992");
        // A double holds every integer exactly only up to 2^53. This value would be rounded to
        // 9007199254740992, so it stays text and keeps its digits.
        QTest::newRow("2^53 + 1 stays text") << QStringLiteral("9007199254740993") << QString();
        QTest::newRow("leading zeros: an identifier") << QStringLiteral("00123") << QString();
        QTest::newRow("leading zero before digits") << QStringLiteral("0123") << QString();
        QTest::newRow("two zeros before the point") << QStringLiteral("00.5") << QString();
        QTest::newRow("space before") << QStringLiteral(" 10") << QString();
        QTest::newRow("space after") << QStringLiteral("10 ") << QString();
        QTest::newRow("thousands separator") << QStringLiteral("1,000") << QString();
        QTest::newRow("two points") << QStringLiteral("1.2.3") << QString();
        QTest::newRow("exponent without digits") << QStringLiteral("1e") << QString();
        QTest::newRow("lone point") << QStringLiteral(".") << QString();
        QTest::newRow("lone sign") << QStringLiteral("-") << QString();
        QTest::newRow("double sign") << QStringLiteral("--1") << QString();
        // The spelling is valid, but the value is beyond the largest double, about 1.8e308.
        QTest::newRow("overflow") << QStringLiteral("1e400") << QString();
        QTest::newRow("hexadecimal") << QStringLiteral("0x10") << QString();
        QTest::newRow("words") << QStringLiteral("inf") << QString();
        // Only ASCII digits count, although Unicode classes these characters as digits too.
        QTest::newRow("full-width digits") << QString::fromUtf8("１０") << QString();
        QTest::newRow("empty") << QString() << QString();
    }

    void number_rule()
    {
        QFETCH(QString, text);
        QFETCH(QString, value);
        const std::optional<CellValue> n = text_as_number(text);
        // An empty expected value means that the text must be refused; no number has an empty text
        // form, so the two cannot be confused.
        QCOMPARE(n.has_value(), !value.isEmpty());
        if (n)
        {
            QVERIFY(n->is_number());
            QCOMPARE(n->to_text(), value);
        }
    }

    void boolean_and_date_rules()
    {
        // Letter case is ignored, but surrounding space is not trimmed and words such as yes are
        // not accepted.
        QCOMPARE(text_as_boolean(u"TRUE"), std::optional<bool>(true));
        QCOMPARE(text_as_boolean(u"fAlSe"), std::optional<bool>(false));
        QVERIFY(!text_as_boolean(u"yes"));
        QVERIFY(!text_as_boolean(u" true"));
        // 2024 is a leap year, so 29 February is valid here and refused for 2023 below.
        QCOMPARE(text_as_date_time(u"2024-02-29"), std::optional<std::int64_t>(date_usecs(2024, 2, 29)));
        QCOMPARE(text_as_date_time(u"2023-03-05 14:07:09"),
                 std::optional<std::int64_t>(date_usecs(2023, 3, 5, 14, 7, 9)));
        // Rejected are days and months that do not exist, parts without padding, the T separator,
        // hour 24, a time without seconds and the day-first order.
        for (const char16_t *bad : {u"2023-02-29", u"2023-13-01", u"2023-00-10", u"2023-3-5", u"2023-03-05T14:07:09",
                                    u"2023-03-05 24:00:00", u"2023-03-05 14:07", u"05/03/2023"})
            QVERIFY2(!text_as_date_time(bad), QString::fromUtf16(bad).toUtf8().constData());
    }

    void verdicts_made_while_appending()
    {
        const DataTable out = combined();
        // Four front columns come before the eight named ones, making twelve.
        QCOMPARE(out.cols(), 4 + NAMES.size());
        // A column is converted as a whole: one text that does not fit keeps all its texts, as
        // "00123" does for Id, although the "4" below it would pass as a number.
        const std::vector<ColumnText> expected{
            ColumnText::Keep,     ColumnText::Keep,     ColumnText::Keep, ColumnText::Keep, // front columns
            ColumnText::Numbers,                                                            // Sales|Q1
            ColumnText::Keep,                                                               // Id: "00123"
            ColumnText::Booleans,                                                           // Flag
            ColumnText::Keep,                                                               // Word: yes/no
            ColumnText::Dates,                                                              // Day
            ColumnText::Keep,                                                               // Bad day: 30 February
            ColumnText::Keep,    // Code: the workbook's "A1" is text too
            ColumnText::Numbers, // Ratio: an empty text does not count
        };
        QCOMPARE(out.column_text(), expected);

        // Booleans or dates as texts alone (no boolean or date cell beside them) stay text.
        DatasetNew ds;
        // Both texts would pass the boolean and date rules, so only the absence of typed cells can
        // keep them as text.
        ds[QStringLiteral("c.csv")][QStringLiteral("c")][QStringLiteral("1")] =
            table_of({QStringLiteral("Flag"), QStringLiteral("Day")}, {{txt("true"), txt("2023-03-05")}});
        HeadMap shared{{QStringLiteral("Flag"), true}, {QStringLiteral("Day"), true}};
        const DataTable alone = append_tables(
            ds, names_table({{QStringLiteral("Flag"), QStringLiteral("Day")}}, {QStringLiteral("c.csv|c|1")}), shared,
            {}, 1);
        // Index 4 is the first column after the four front ones, here Flag, and 5 is Day.
        QCOMPARE(alone.column_text()[4], ColumnText::Keep);
        QCOMPARE(alone.column_text()[5], ColumnText::Keep);
    }

    void workbook_stores_typed_cells_csv_stays_text()
    {
        const DataTable out = combined();
        QTemporaryDir dir;
        // The path given has no extension, so the returned path is the one to open.
        const QString xlsx = save_table(out, dir.filePath(QStringLiteral("typed")), OutputFormat::Xlsx);
        const DataTable t = read_back(xlsx);
        // The header row, one row from the workbook and two from the CSV file make four.
        QCOMPARE(t.rows(), 4);
        // Row 1 of the sheet is the header; rows 2 and 3 come from the CSV file.
        QCOMPARE(t.at(2, 4), CellValue::integer(10));
        QCOMPARE(t.at(3, 4), CellValue::number(-2.5));
        // Storing this as a number would lose the leading zeros.
        QCOMPARE(t.at(2, 5).text_value(), QStringLiteral("00123"));
        QCOMPARE(t.at(3, 5).text_value(), QStringLiteral("4")); // its column keeps text
        QCOMPARE(t.at(2, 6), CellValue::boolean(true));
        QCOMPARE(t.at(3, 6), CellValue::boolean(false));
        QCOMPARE(t.at(2, 7).text_value(), QStringLiteral("yes"));
        QCOMPARE(t.at(2, 8), CellValue::date_time(date_usecs(2023, 3, 6)));
        QCOMPARE(t.at(3, 8), CellValue::date_time(date_usecs(2023, 3, 7, 14, 7, 9)));
        // This date is valid by itself; it stays text because "2023-02-30" in the same column is
        // not a date.
        QCOMPARE(t.at(3, 9).text_value(), QStringLiteral("2023-03-07"));
        // "12" would pass the number rule, but the "A1" from the workbook keeps the whole Code
        // column as text.
        QCOMPARE(t.at(2, 10).text_value(), QStringLiteral("12"));
        QCOMPARE(t.at(2, 11), CellValue::number(-1.5e-3));
        // The front columns keep their text (a sheet named like a number stays a name).
        QCOMPARE(t.at(2, 1).text_value(), QStringLiteral("b"));

        // Turned off: every text stays text.
        const QString kept = save_table(out, dir.filePath(QStringLiteral("kept")), OutputFormat::Xlsx, {}, true);
        const DataTable k = read_back(kept);
        // The same three columns were typed in the first file, so the last argument of save_table
        // alone makes the difference.
        QCOMPARE(k.at(2, 4).text_value(), QStringLiteral("10"));
        QCOMPARE(k.at(2, 6).text_value(), QStringLiteral("TRUE"));
        QCOMPARE(k.at(2, 8).text_value(), QStringLiteral("2023-03-06"));

        // CSV writes exactly what it writes without the verdicts.
        DataTable plain = out;
        // The verdicts are cleared on a copy, so the two tables have the same cells and differ in
        // nothing else.
        plain.set_column_text({});
        for (OutputFormat filter : {OutputFormat::Csv, OutputFormat::CsvBom})
        {
            // Each turn opens the paths returned for its own format, and both files are closed
            // when the turn ends.
            QFile a(save_table(out, dir.filePath(QStringLiteral("typed")), filter));
            QFile b(save_table(plain, dir.filePath(QStringLiteral("plain")), filter));
            QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
            const QByteArray bytes = a.readAll();
            QCOMPARE(bytes, b.readAll());
            // Equal files could still both be wrong, so the first CSV row is also looked for as it
            // was given: "00123", "TRUE" and "-1.5e-3" keep their spelling. The leading comma is
            // there because the front columns come first.
            QVERIFY(bytes.contains(",10,00123,TRUE,yes,2023-03-06,2023-02-30,12,-1.5e-3"));
        }
    }
};

QTEST_GUILESS_MAIN(TestColumnText)
#include "test_column_text.moc"
