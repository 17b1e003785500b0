/*
 * Tests for reading binary .xlsb workbooks, run on small files assembled in memory and on a shared
 * corpus when it is present. The helpers build raw records, the fixture code packs them into a
 * workbook, and load() hands the bytes to read_ooxml. Data functions pair such input with an
 * expected result: cells come back flattened to strings like "0,1=float:-12.34", refusals as the
 * message of the thrown SheetfoldError. Record order matters in this data, because a row record
 * places the cells that follow it and short cell records take their column from the cell before.
 */
#include "core/error_info.h"
#include "ooxml_corpus.h"
#include "ooxml_fixture.h"
#include "core/read/workbook_reader.h"

#include <QFile>
#include <QTest>

using namespace sheetfold;
using fixture::cell;
using fixture::f64;
using fixture::record;
using fixture::u32;
using fixture::wide;

namespace
{

Workbook load(const QByteArray &bytes, const ReadLimits &limits = {})
{
    return read_ooxml(reinterpret_cast<const std::uint8_t *>(bytes.constData()), static_cast<std::size_t>(bytes.size()),
                      limits);
}

QString repr(const CellValue &v)
{
    // Indexed by the numeric value of kind(), so the order here has to follow that enumeration; a
    // kind inserted in the middle would mislabel those after it, and one added at the end would
    // read past the array.
    static const char *names[] = {"empty", "text",     "int",  "float",   "datetime",
                                  "time",  "duration", "bool", "missing", "error"};
    return QString::fromLatin1(names[static_cast<int>(v.kind())]) + QLatin1Char(':') + v.to_text();
}

// Empty cells are skipped, so expectations list filled cells row by row; how far the padding
// reaches is checked through the shape instead.
QStringList cells_of(const DataTable &t)
{
    QStringList out;
    for (qsizetype r = 0; r < t.rows(); ++r)
        for (qsizetype c = 0; c < t.cols(); ++c)
            if (!t.at(r, c).is_empty_text())
                out << QStringLiteral("%1,%2=").arg(r).arg(c) + repr(t.at(r, c));
    return out;
}

// Turns a refusal into its message. The marker for a successful load matches none of the expected
// messages, so a file that is wrongly accepted fails the comparison and the marker shows why.
QString error_of(const QByteArray &bytes, const ReadLimits &limits = {})
{
    try
    {
        load(bytes, limits);
    }
    catch (const SheetfoldError &e)
    {
        return e.info().message;
    }
    return QStringLiteral("<no error>");
}

QByteArray row(std::uint32_t r)
{
    return record(0x00, u32(r) + QByteArray(13, '\0'));
}

// RK: the two low bits say "times 100" and "integer".
std::uint32_t rk_int(std::int32_t v, bool x100 = false)
{
    // The shift by two makes room for the flags: 42 is stored as 42 * 4 + 2 = 170, and -1234 with
    // x100 reads back as -12.34.
    return (static_cast<std::uint32_t>(v) << 2) | 2u | (x100 ? 1u : 0u);
}
std::uint32_t rk_float(double d, bool x100 = false)
{
    // Keeps just the upper 32 bits of the double, so a value must have zeros in the lower half and
    // in the two flag bits. 2.5 and 1.0 do; 0.1 does not, and the table below stores it as a full
    // f64.
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return static_cast<std::uint32_t>(bits >> 32) | (x100 ? 1u : 0u);
}

// Styles: cell formats 0 General, 1 built-in date 14, 2 custom [h]:mm, 3 custom 0.00.
QByteArray styles()
{
    // The first 0x2F record, between 0x272 and 0x273, carries date format 14 but is not a cell
    // format. If it were counted, style 1 would mean General and dates would come back as numbers.
    // Lengths are passed explicitly because the byte strings contain zeros.
    return record(0x116, {}) + record(0x267, u32(2)) +
           record(0x2C, QByteArray("\xA4\x00", 2) + wide(QStringLiteral("[h]:mm"))) +
           record(0x2C, QByteArray("\xA5\x00", 2) + wide(QStringLiteral("0.00"))) + record(0x268, {}) +
           record(0x272, u32(1)) + record(0x2F, QByteArray("\xFF\xFF\x0E\x00", 4) + QByteArray(12, '\0')) +
           record(0x273, {}) + record(0x269, u32(4)) +
           record(0x2F, QByteArray("\x00\x00\x00\x00", 4) + QByteArray(12, '\0')) +
           record(0x2F, QByteArray("\x00\x00\x0E\x00", 4) + QByteArray(12, '\0')) +
           record(0x2F, QByteArray("\x00\x00\xA4\x00", 4) + QByteArray(12, '\0')) +
           record(0x2F, QByteArray("\x00\x00\xA5\x00", 4) + QByteArray(12, '\0')) + record(0x26A, {}) +
           record(0x117, {});
}

} // namespace

class TestXlsbReader : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
    void cells_data();
    void cells();
    void workbook_structure();
    void refused_data();
    void refused();
    void corpus_data();
    void corpus();
};

void TestXlsbReader::cells_data()
{
    QTest::addColumn<QByteArray>("records");
    QTest::addColumn<QList<QByteArray>>("expected");
    QTest::addColumn<QByteArray>("shape");

    // Whole values become int however they are stored: -3.0 as a double gives int:-3, while 1.0
    // with the times-100 flag gives 0.01.
    QTest::newRow("numbers")
        << QByteArray(row(0) + cell(0x02, 0, 0, u32(rk_int(42))) + cell(0x02, 1, 0, u32(rk_int(-1234, true))) +
                      cell(0x02, 2, 0, u32(rk_float(2.5))) + cell(0x02, 3, 0, u32(rk_float(1.0, true))) +
                      cell(0x05, 4, 0, f64(0.1)) + cell(0x05, 5, 0, f64(-3.0)) +
                      cell(0x09, 6, 0, f64(7.25) + QByteArray(2, '\0') + u32(0)))
        << QList<QByteArray>{"0,0=int:42",    "0,1=float:-12.34", "0,2=float:2.5", "0,3=float:0.01",
                             "0,4=float:0.1", "0,5=int:-3",       "0,6=float:7.25"}
        << QByteArray("1x7");
    // The blank in column 8 and the empty shared string in column 9 do not widen the table, hence
    // eight columns. The cells sit in row 1, so the empty row 0 counts too.
    QTest::newRow("texts, booleans, errors")
        << QByteArray(
               row(1) + cell(0x07, 0, 0, u32(1)) + cell(0x06, 1, 0, wide(QStringLiteral("  inline "))) +
               cell(0x3E, 2, 0, QByteArray(1, '\1') + wide(QStringLiteral("rich")) + u32(0)) +
               cell(0x04, 3, 0, QByteArray(1, '\1')) + cell(0x0A, 4, 0, QByteArray(1, '\0') + QByteArray(6, '\0')) +
               cell(0x03, 5, 0, QByteArray(1, '\x2A')) + cell(0x0B, 6, 0, QByteArray(1, '\x07') + QByteArray(6, '\0')) +
               cell(0x08, 7, 0, wide(QStringLiteral("fx")) + QByteArray(6, '\0')) + cell(0x01, 8, 0, {}) +
               cell(0x07, 9, 0, u32(0)))
        << QList<QByteArray>{"1,0=text:shared", "1,1=text:  inline ", "1,2=text:rich",     "1,3=bool:True",
                             "1,4=bool:False",  "1,5=error:#N/A",     "1,6=error:#DIV/0!", "1,7=text:fx"}
        << QByteArray("2x8");
    // The 0x0C blank takes column 5 although it yields no value, so the next one lands in column
    // 6. A new row record restarts at column 0.
    QTest::newRow("short cells follow the previous column")
        << QByteArray(row(2) + cell(0x02, 3, 0, u32(rk_int(1))) + record(0x0D, u32(0) + u32(rk_int(2))) +
                      record(0x0C, u32(0)) + record(0x10, u32(0) + f64(4.5)) + record(0x12, u32(0) + u32(1)) + row(4) +
                      record(0x0F, u32(0) + QByteArray(1, '\1')))
        << QList<QByteArray>{"2,3=int:1", "2,4=int:2", "2,6=float:4.5", "2,7=text:shared", "4,0=bool:True"}
        << QByteArray("5x8");
    // Style 9 is past the four defined formats and falls back to a plain number. A date-formatted
    // 0.75 lies below one day and becomes a time, 0.75 * 24 = 18 hours.
    QTest::newRow("dates and durations from styles")
        << QByteArray(row(0) + cell(0x02, 0, 1, u32(rk_int(44197))) + cell(0x05, 1, 1, f64(0.75)) +
                      cell(0x05, 2, 2, f64(1.5)) + cell(0x05, 3, 3, f64(44197)) + cell(0x05, 4, 9, f64(5)))
        << QList<QByteArray>{"0,0=datetime:2021-01-01 00:00:00", "0,1=time:18:00:00", "0,2=duration:1 day, 12:00:00",
                             "0,3=int:44197", "0,4=int:5"}
        << QByteArray("1x5");
}

void TestXlsbReader::cells()
{
    QFETCH(QByteArray, records);
    QFETCH(QList<QByteArray>, expected);
    QFETCH(QByteArray, shape);
    const Workbook wb = load(fixture::make_xlsb(
        {{QStringLiteral("S"), records}}, {QString(), QStringLiteral("shared"), QStringLiteral("unused")}, styles()));
    // QCOMPARE leaves the test function on failure, so this also guards the wb[0] accesses below.
    QCOMPARE(wb.size(), 1u);
    QStringList want;
    for (const QByteArray &e : expected)
        want << QString::fromUtf8(e);
    QCOMPARE(cells_of(wb[0].table), want);
    QCOMPARE(QStringLiteral("%1x%2").arg(wb[0].table.rows()).arg(wb[0].table.cols()), QString::fromLatin1(shape));
}

void TestXlsbReader::workbook_structure()
{
    const QByteArray one = row(0) + cell(0x05, 0, 1, f64(0));
    // The third member of a sheet entry is its state: 1 reads back as hidden, 2 as veryHidden.
    const Workbook wb = load(fixture::make_xlsb(
        {{QStringLiteral("First"), one, 0}, {QStringLiteral("Hidden"), {}, 1}, {QStringLiteral("Очень"), one, 2}}, {},
        styles(), true));
    QCOMPARE(wb.size(), 3u);
    QCOMPARE(wb[0].name, QStringLiteral("First"));
    QCOMPARE(wb[1].state, QStringLiteral("hidden"));
    QCOMPARE(wb[1].table.rows(), 0);
    QCOMPARE(wb[2].name, QStringLiteral("Очень"));
    QCOMPARE(wb[2].state, QStringLiteral("veryHidden"));
    // The 1904 date system: serial 0 is 1904-01-01, a date at midnight (below one day:
    // a time of day).
    QCOMPARE(repr(wb[0].table.at(0, 0)), QStringLiteral("time:00:00:00"));
    const Workbook later =
        load(fixture::make_xlsb({{QStringLiteral("S"), row(0) + cell(0x05, 0, 1, f64(1))}}, {}, styles(), true));
    QCOMPARE(repr(later[0].table.at(0, 0)), QStringLiteral("datetime:1904-01-02 00:00:00"));
}

void TestXlsbReader::refused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("message");

    auto book = [](const QByteArray &records) { return fixture::make_xlsb({{QStringLiteral("S"), records}}, {}, {}); };
    const QByteArray full = cell(0x05, 0, 0, f64(1));
    // The second record has eight bytes of payload, and left(5) cuts it off before they end.
    QTest::newRow("record cut short") << fixture::zip({{"xl/workbook.bin",
                                                        record(0x83, {}) + record(0x9C, u32(0) + u32(1)).left(5)}})
                                      << QByteArray("a record is cut short in xl/workbook.bin");
    // Column, style and an eight-byte double need 16 bytes; this record has 12.
    QTest::newRow("record too short for its fields")
        << book(row(0) + record(0x05, u32(0) + u32(0) + u32(0))) << QByteArray("too short for its fields");
    QTest::newRow("text longer than its record")
        << book(row(0) + cell(0x06, 0, 0, u32(1000) + "ab")) << QByteArray("a text runs past the end of its record");
    QTest::newRow("column beyond XFD") << book(row(0) + cell(0x05, 16384, 0, f64(1)))
                                       << QByteArray("beyond the spreadsheet limits");
    // Row records count from 0, so 1048576 is the first row past the end, while 1048575 in the
    // next case is still valid.
    QTest::newRow("row beyond 1048576") << book(row(1048576) + full) << QByteArray("beyond the spreadsheet limits");
    // Both indexes are within the limits, but the table is a full grid: 1048576 * 16384 is about
    // 17 billion cells.
    QTest::newRow("lone far-away cell") << book(row(1048575) + cell(0x05, 16383, 0, f64(1)))
                                        << QByteArray("sheet too large");
    QTest::newRow("shared string out of range")
        << book(row(0) + cell(0x07, 0, 0, u32(3))) << QByteArray("shared string index out of range");
    // Four size bytes follow the type, and the high bit set in each of them announces yet another
    // one.
    QTest::newRow("record size too long")
        << book(QByteArray("\x05\xFF\xFF\xFF\xFF\x01", 6)) << QByteArray("a record size is too long");
}

void TestXlsbReader::refused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, message);
    const QString got = error_of(bytes);
    QVERIFY2(got.contains(QString::fromUtf8(message)), qPrintable(got));
}

// Deliberate differences from the reference dumps, with the reason.
static const QMap<QString, corpus::Exception> CORPUS_EXCEPTIONS = {
    {QStringLiteral("poi/test-data/spreadsheet/Simple.xlsb"),
     {QStringLiteral("an early writer put four more bytes in its sheet entries; the reference reads the names from "
                     "the wrong place, we read \"Sheet1\", \"Sheet2\", \"Sheet3\""),
      false,
      false,
      {}}},
};

void TestXlsbReader::corpus_data()
{
    QTest::addColumn<QString>("file");
    const QStringList files = corpus::files_with({QStringLiteral(".xlsb")});
    // QSKIP in the data function skips corpus() as a whole, so a missing corpus is reported as a
    // skip and not as a failure.
    if (files.isEmpty())
        QSKIP("the shared corpus is absent");
    for (const QString &f : files)
        QTest::newRow(qPrintable(f)) << f;
}

void TestXlsbReader::corpus()
{
    QFETCH(QString, file);
    // value() returns a default-constructed Exception for files that are not in the map.
    corpus::check_file(file, [](const QByteArray &bytes) { return load(bytes); }, CORPUS_EXCEPTIONS.value(file));
}

QTEST_GUILESS_MAIN(TestXlsbReader)
#include "test_xlsb_reader.moc"
