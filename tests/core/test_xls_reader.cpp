/*
 * Builds .xls files in memory, record by record, and checks what read_xls makes of them: cell
 * kinds and texts, sheet lists, container layouts, older versions, encryption and the messages of
 * refused files. The builder functions return complete file bytes, which read() hands to the
 * reader and failure() turns into an error text. Expected values sit in data tables whose rows and
 * columns refer to cells placed by the builders, so a change to kinds_workbook() has to be matched
 * in cell_kinds_data(). The last test compares real files with JSON reference dumps and is skipped
 * where they are absent.
 */
#include "core/error_info.h"
#include "core/read/workbook_reader.h"
#include "xls_builder.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTest>

#include <cmath>

using namespace sheetfold;
using namespace xlsfix;
using Kind = CellValue::Kind;

// Lets the cell kind serve as a test data column. The macro has to stand at global scope, outside
// the anonymous namespace below.
Q_DECLARE_METATYPE(sheetfold::CellValue::Kind)

namespace
{

// Errors pass through as SheetfoldError; tests that expect one call failure() instead.
Workbook read(const QByteArray &bytes, const ReadLimits &limits = {})
{
    return read_xls(reinterpret_cast<const std::uint8_t *>(bytes.constData()), static_cast<std::size_t>(bytes.size()),
                    limits);
}

// Gives the error message, or "(loaded)" when the bytes were read after all, so a file that should
// have been refused shows up as a readable mismatch. Exceptions of other types are not caught and
// fail the test.
QString failure(const QByteArray &bytes, const ReadLimits &limits = {})
{
    try
    {
        read(bytes, limits);
    }
    catch (const SheetfoldError &e)
    {
        return e.info().message;
    }
    return QStringLiteral("(loaded)");
}

// One sheet of every cell kind the reader gives, with built-in and custom number formats.
QByteArray kinds_workbook()
{
    // Cells name shared strings by the order of adding: 0 is "shared", 1 the mixed Chinese text, 2
    // the empty string.
    SstWriter sst;
    sst.add(QStringLiteral("shared"));
    sst.add(QStringLiteral("中文 text"));
    sst.add(QString());
    // Cells name their format by the position of the XF record, not by the format's id: XF 0 is
    // general, 1 the built-in date 14, 2 the custom date, 3 elapsed hours, 4 two decimals, 5 a
    // time and 6 the built-in date and time 22. A new XF belongs at the end, or the cells below
    // change their format.
    const QByteArray globals = format8(164, QStringLiteral("yyyy-mm-dd hh:mm")) +
                               format8(165, QStringLiteral("[h]:mm:ss")) + format8(166, QStringLiteral("0.00")) +
                               format8(167, QStringLiteral("h:mm:ss")) + xf8(0) + xf8(14) + xf8(164) + xf8(165) +
                               xf8(166) + xf8(167) + xf8(22) + sst.records();
    QByteArray s;
    // The first and the last cell of this row both name string 0; grid_and_shared_text() relies on
    // that to see whether they share one text block.
    s += labelsst(0, 0, 0, 0) + labelsst(0, 1, 0, 1) + labelsst(0, 2, 0, 2) +
         label8(0, 3, 0, QStringLiteral("inline")) + label8(0, 4, 0, QStringLiteral("日本")) + labelsst(0, 5, 0, 0);
    // A whole number comes back as an integer even though the record stores a double, and the
    // two-decimals format of XF 4 does not change that. 1e300 is whole too but far outside the
    // integer range, so it stays a float.
    s += number(1, 0, 0, 1.5) + number(1, 1, 0, 3.0) + number(1, 2, 4, -2.0) + number(1, 3, 0, 1e300);
    // An RK value keeps two flags in its low bits: 2 means the upper 30 bits are an integer, 1
    // means divide by 100. So (1234 << 2) | 3 is 12.34. Without flag 2 the bits are the top of a
    // double: 0x3FF80000 is 1.5, and 0x405F4000 is 125, which flag 1 makes 1.25. The -7 is cast to
    // unsigned before the shift and must come back with its sign.
    s += rk(2, 0, 0, (123u << 2) | 2) + rk(2, 1, 0, (1234u << 2) | 3) + rk(2, 2, 0, 0x3FF80000u) +
         rk(2, 3, 0, 0x405F4000u | 1) + rk(2, 4, 0, (static_cast<std::uint32_t>(-7) << 2) | 2);
    // One record fills columns 1 to 3, each entry with its own XF. The middle one has the date
    // format, so its integer 40000 has to become 2009-07-06.
    s += mulrk(3, 1, {{0, (1u << 2) | 2}, {1, (40000u << 2) | 2}, {0, 0x3FF80000u}});
    // The last argument tells an error code from a boolean: 0x2A is #N/A and 0x07 is #DIV/0!.
    s += boolerr(4, 0, 0, 1, false) + boolerr(4, 1, 0, 0, false) + boolerr(4, 2, 0, 0x2A, true) +
         boolerr(4, 3, 0, 0x07, true);
    // A special formula result holds a type instead of a number: 0 a string, 1 a boolean, 2 an
    // error code, 3 an empty string. The text of type 0 is not in the formula record but in the
    // string record after it, so string8() has to follow its formula directly.
    s += formula_number(5, 0, 0, 42.0) + formula_special(5, 1, 0, 0) + string8(QStringLiteral("from formula")) +
         formula_special(5, 2, 0, 1, 1) + formula_special(5, 3, 0, 2, 0x0F) + formula_special(5, 4, 0, 3) +
         formula_number(5, 5, 1, 43831.0);
    // These cells show how the serial number and the format together choose the kind. The whole
    // part counts days and the fraction is the time of day: 43831.5 is noon on 2020-01-01. Below 1
    // there is no day, so 0.25 is the time 06:00 even under a date format, while 1.25 under the
    // elapsed format is a duration of a day and six hours.
    s += number(6, 0, 1, 43831.5) + number(6, 1, 2, 43831.75) + number(6, 2, 5, 0.5) + number(6, 3, 1, 0.25) +
         number(6, 4, 3, 1.25) + number(6, 5, 5, 1.5) + number(6, 6, 1, -1.0) + number(6, 7, 6, 0.1234567);
    // Formatting-only cells never widen the grid.
    s += blank(7, 0, 0) + mulblank(7, 1, 5) + blank(9, 9, 0);
    // The rows and columns of the blank cells just added lie outside the 7 by 8 grid that
    // grid_and_shared_text() expects.
    return xls(globals, {{QStringLiteral("Kinds"), s}});
}

QByteArray biff5_workbook()
{
    // Version 5 keeps byte strings in the workbook's code page (here Cyrillic) and has 16-byte XFs.
    auto xf5 = [](unsigned fmt) -> QByteArray {
        // Font index, format id, then 12 zero bytes make up the 16 bytes; the format id is what
        // the tests depend on.
        QByteArray b;
        put16(b, 0);
        put16(b, fmt);
        b.append(12, '\0');
        return record(0x00E0, b);
    };
    auto format5 = [](unsigned id, const QByteArray &code) -> QByteArray {
        // The format code is a byte string after a one-byte length, unlike the label text below,
        // whose length takes two bytes.
        QByteArray b;
        put16(b, id);
        put8(b, static_cast<unsigned>(code.size()));
        return record(0x041E, b + code);
    };
    auto label5 = [](unsigned row, unsigned col, const QByteArray &text) -> QByteArray {
        QByteArray b = cell(row, col, 0);
        put16(b, static_cast<unsigned>(text.size()));
        return record(0x0204, b + text);
    };
    const QByteArray privet = QByteArray::fromHex("cff0e8e2e5f2"); // "Привет" in cp1251
    const QByteArray list1 = QByteArray::fromHex("cbe8f1f231");    // "Лист1"
    // XF 1 carries the custom date format, so the cell holding 36526 reads as 2000-01-01, while
    // the RK cell under XF 0 stays the integer 5.
    const QByteArray globals = codepage(1251) + format5(164, "dd.mm.yyyy") + xf5(0) + xf5(164);
    SheetSpec sheet{QString(), label5(0, 0, privet) + number(0, 1, 1, 36526.0) + rk(1, 0, 0, (5u << 2) | 2)};
    // The sheet name is given as code page bytes too, so reading it back as "Лист1" shows that
    // names are decoded with the same code page as cells.
    sheet.raw_name = list1;
    // The stream is called "Book" here, where the newer version uses "Workbook"; the reader has to
    // find it under either name.
    return compound({{QStringLiteral("Book"), workbook_stream(globals, {sheet}, 0x0500)}});
}

QByteArray biff2_file()
{
    // The first version: one sheet per file, no compound container, cells with attribute bytes.
    auto cell2 = [](unsigned row, unsigned col, unsigned fmt) -> QByteArray {
        // After row and column come three attribute bytes. The second holds the format number,
        // which counts the format records of the file directly, as there are no XF records in it.
        QByteArray b;
        put16(b, row);
        put16(b, col);
        put8(b, 0);
        put8(b, fmt);
        put8(b, 0);
        return b;
    };
    auto str8 = [](const QByteArray &s) -> QByteArray {
        QByteArray b;
        put8(b, static_cast<unsigned>(s.size()));
        return b + s;
    };
    // Version 2 and type 0x0010, a worksheet; the records of the sheet follow straight after this
    // one.
    QByteArray bof2;
    put16(bof2, 2);
    put16(bof2, 0x0010);
    // Whole numbers have a record of their own with a 16-bit value, so 7 is stored without a
    // double.
    QByteArray integer = cell2(0, 0, 0);
    put16(integer, 7);
    // Format 1 is the second format record written below, "d/m/yy", which turns 36526 into a date.
    QByteArray num = cell2(0, 1, 1);
    put_f64(num, 36526.0);
    // The value comes first, then a flag that would be 1 for an error code.
    QByteArray boolean = cell2(1, 1, 0);
    put8(boolean, 1);
    put8(boolean, 0);
    QByteArray formula = cell2(2, 0, 0);
    // The last two bytes ffff mark the 8-byte result as not being a number, and the first byte 0
    // says it is a string.
    formula += QByteArray::fromHex("000000000000ffff"); // a string result
    put8(formula, 0);
    put8(formula, 0);
    // The order matters in two places: the format records are numbered as they come, and the
    // string record 0x0007 gives the text of the formula just before it.
    return record(0x0009, bof2) + record(0x001E, str8("General")) + record(0x001E, str8("d/m/yy")) +
           record(0x0002, integer) + record(0x0003, num) + record(0x0004, cell2(1, 0, 0) + str8("two")) +
           record(0x0005, boolean) + record(0x0006, formula) + record(0x0007, str8("result")) + eof();
}

QByteArray encrypted_workbook(const QString &password)
{
    // Long enough to span several 1024-byte blocks of the key stream.
    SstWriter sst(100);
    // The low record limit splits the string table over many records, so decryption is tested
    // across record borders as well. The added 0.25 keeps the numbers from turning into integers.
    QByteArray cells;
    for (unsigned i = 0; i < 300; ++i)
    {
        sst.add(QStringLiteral("text %1").arg(i));
        cells += labelsst(i, 0, 0, i) + number(i, 1, 0, i + 0.25);
    }
    // The stream is put together in clear text first, with the placeholder at the start of its
    // globals, and encrypted as a whole afterwards.
    const QByteArray stream =
        workbook_stream(filepass_placeholder() + xf8(0) + sst.records(), {{QStringLiteral("Locked"), cells}});
    return compound({{QStringLiteral("Workbook"), rc4_encrypt(stream, password)}});
}

} // namespace

class TestXlsReader : public QObject
{
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase();
    void cell_kinds_data();
    void cell_kinds();
    void grid_and_shared_text();
    void date_system_1904();
    void shared_strings_across_continue_data();
    void shared_strings_across_continue();
    void sheets_in_workbook_order();
    void container_layouts_data();
    void container_layouts();
    void older_versions();
    void failures_data();
    void failures();
    void sheet_too_large();
    void encrypted_with_default_password();
    void corpus();
};

void TestXlsReader::initTestCase()
{
    // Writes the built workbooks out as fixtures (used as fuzzing seeds) when asked to.
    const QString out = qEnvironmentVariable("SF_WRITE_XLS_FIXTURES");
    // Without the variable nothing is written, so a normal test run leaves no files behind.
    if (out.isEmpty())
        return;
    QDir().mkpath(out);
    const QList<std::pair<QString, QByteArray>> files = {
        {QStringLiteral("kinds.xls"), kinds_workbook()},
        {QStringLiteral("biff5.xls"), biff5_workbook()},
        {QStringLiteral("biff2.xls"), biff2_file()},
        {QStringLiteral("encrypted_default_password.xls"), encrypted_workbook(QStringLiteral("VelvetSweatshop"))}};
    for (const auto &f : files)
    {
        QFile file(out + QLatin1Char('/') + f.first);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(f.second);
    }
}

void TestXlsReader::cell_kinds_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("col");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("text");
    // Each row names a cell of kinds_workbook() by zero-based row and column, with the kind and
    // text it must give.
    auto row = [](const char *name, int r, int c, Kind k, const QString &t) {
        QTest::newRow(name) << r << c << k << t;
    };
    row("shared string", 0, 0, Kind::Text, QStringLiteral("shared"));
    row("shared wide string", 0, 1, Kind::Text, QStringLiteral("中文 text"));
    // An empty string in the table counts as an empty cell, not as a text of length zero.
    row("empty shared string", 0, 2, Kind::Empty, QString());
    row("label", 0, 3, Kind::Text, QStringLiteral("inline"));
    row("wide label", 0, 4, Kind::Text, QStringLiteral("日本"));
    row("float", 1, 0, Kind::Float, QStringLiteral("1.5"));
    row("whole number is an integer", 1, 1, Kind::Int, QStringLiteral("3"));
    row("number format keeps integers", 1, 2, Kind::Int, QStringLiteral("-2"));
    row("huge float", 1, 3, Kind::Float, QStringLiteral("1e+300"));
    row("rk integer", 2, 0, Kind::Int, QStringLiteral("123"));
    row("rk integer / 100", 2, 1, Kind::Float, QStringLiteral("12.34"));
    row("rk float", 2, 2, Kind::Float, QStringLiteral("1.5"));
    row("rk float / 100", 2, 3, Kind::Float, QStringLiteral("1.25"));
    row("rk negative integer", 2, 4, Kind::Int, QStringLiteral("-7"));
    row("mulrk first", 3, 1, Kind::Int, QStringLiteral("1"));
    row("mulrk date", 3, 2, Kind::DateTime, QStringLiteral("2009-07-06 00:00:00"));
    row("mulrk last", 3, 3, Kind::Float, QStringLiteral("1.5"));
    row("true", 4, 0, Kind::Bool, QStringLiteral("True"));
    row("false", 4, 1, Kind::Bool, QStringLiteral("False"));
    row("error #N/A", 4, 2, Kind::Error, QStringLiteral("#N/A"));
    row("error #DIV/0!", 4, 3, Kind::Error, QStringLiteral("#DIV/0!"));
    row("formula number", 5, 0, Kind::Int, QStringLiteral("42"));
    row("formula string", 5, 1, Kind::Text, QStringLiteral("from formula"));
    row("formula boolean", 5, 2, Kind::Bool, QStringLiteral("True"));
    row("formula error", 5, 3, Kind::Error, QStringLiteral("#VALUE!"));
    row("formula empty string", 5, 4, Kind::Empty, QString());
    row("formula date", 5, 5, Kind::DateTime, QStringLiteral("2020-01-01 00:00:00"));
    row("built-in date format", 6, 0, Kind::DateTime, QStringLiteral("2020-01-01 12:00:00"));
    row("custom date format", 6, 1, Kind::DateTime, QStringLiteral("2020-01-01 18:00:00"));
    row("time format", 6, 2, Kind::Time, QStringLiteral("12:00:00"));
    row("date format on day zero is a time", 6, 3, Kind::Time, QStringLiteral("06:00:00"));
    row("elapsed format", 6, 4, Kind::Duration, QStringLiteral("1 day, 6:00:00"));
    // With 755 this pins the calendar around the epoch: day 1 is 1900-01-01, yet day -1 is
    // 1899-12-29, which is counted from 1899-12-30.
    row("time format past day zero", 6, 5, Kind::DateTime, QStringLiteral("1900-01-01 12:00:00"));
    row("date before the epoch", 6, 6, Kind::DateTime, QStringLiteral("1899-12-29 00:00:00"));
    // 0.1234567 of a day is 10666.65888 seconds, or 2:57:46.65888, rounded to .659. The text still
    // shows six decimals.
    row("time rounded to milliseconds", 6, 7, Kind::Time, QStringLiteral("02:57:46.659000"));
}

void TestXlsReader::cell_kinds()
{
    QFETCH(int, row);
    QFETCH(int, col);
    QFETCH(Kind, kind);
    QFETCH(QString, text);
    // Built and read once and then shared by the data rows, so no row may change it.
    static const Workbook wb = read(kinds_workbook());
    QCOMPARE(wb.size(), size_t{1});
    const CellValue &v = wb[0].table.at(row, col);
    QCOMPARE(v.kind(), kind);
    QCOMPARE(v.to_text(), text);
}

void TestXlsReader::grid_and_shared_text()
{
    const Workbook wb = read(kinds_workbook());
    const DataTable &t = wb[0].table;
    // Rows 0-6 and columns 0-7 hold values; the blank cells further out do not count.
    QCOMPARE(t.rows(), 7);
    QCOMPARE(t.cols(), 8);
    QVERIFY(t.at(0, 0).block() != nullptr);
    // Equal pointers prove that the two cells hold the same text block and not two equal copies;
    // the count below shows that both hold a reference to it.
    QCOMPARE(t.at(0, 0).block(), t.at(0, 5).block());
    QVERIFY(t.at(0, 0).block()->refs.load() >= 2);
}

// In this system day 0 is 1904-01-01, 1462 days after the usual start, so the serial that was
// 2020-01-01 12:00 above becomes 2024-01-02 12:00. Day 0 itself still reads as a time, and a
// number without a date format is left alone.
void TestXlsReader::date_system_1904()
{
    const QByteArray globals = datemode(true) + xf8(0) + xf8(14);
    const Workbook wb =
        read(xls(globals, {{QStringLiteral("S"), number(0, 0, 1, 0.0) + number(0, 1, 1, 1.0) +
                                                     number(0, 2, 1, 43831.5) + number(0, 3, 0, 7.0)}}));
    const DataTable &t = wb[0].table;
    QCOMPARE(t.at(0, 0).to_text(), QStringLiteral("00:00:00"));
    QCOMPARE(t.at(0, 1).to_text(), QStringLiteral("1904-01-02 00:00:00"));
    QCOMPARE(t.at(0, 2).to_text(), QStringLiteral("2024-01-02 12:00:00"));
    QCOMPARE(t.at(0, 3).kind(), Kind::Int);
}

// The limit is the number of data bytes a record may hold before the table goes on in a CONTINUE
// record. Small, uneven limits move the breaks through texts, formatting runs and phonetic data;
// 8224 is the format's own maximum and leaves the table in one piece.
void TestXlsReader::shared_strings_across_continue_data()
{
    QTest::addColumn<QStringList>("strings");
    QTest::addColumn<int>("runs");
    QTest::addColumn<int>("ext");
    QTest::addColumn<int>("limit");
    QStringList ascii;
    for (int i = 0; i < 40; ++i)
        ascii << QStringLiteral("string number %1 with some length").arg(i);
    QStringList wide;
    for (int i = 0; i < 40; ++i)
        wide << QStringLiteral("第%1个字符串，足够长以便跨越记录").arg(i);
    // Mixes one-byte and two-byte texts in a single table, then adds an empty string and a single
    // character as the shortest cases.
    QStringList mixed = ascii.mid(0, 10) + wide.mid(0, 10);
    mixed << QString() << QStringLiteral("x");
    QTest::newRow("compressed text split") << ascii << 0 << 0 << 50;
    QTest::newRow("wide text split") << wide << 0 << 0 << 51;
    QTest::newRow("rich runs split") << mixed << 3 << 0 << 37;
    QTest::newRow("phonetic data split") << mixed << 0 << 9 << 29;
    QTest::newRow("runs and phonetic") << mixed << 2 << 5 << 23;
    QTest::newRow("one record") << mixed << 1 << 1 << 8224;
}

void TestXlsReader::shared_strings_across_continue()
{
    QFETCH(QStringList, strings);
    QFETCH(int, runs);
    QFETCH(int, ext);
    QFETCH(int, limit);
    SstWriter sst(limit);
    QByteArray cells;
    for (qsizetype i = 0; i < strings.size(); ++i)
    {
        sst.add(strings[i], runs, ext);
        // String i goes to row i, so one lost or misread string shows up at its own row and shifts
        // those after it.
        cells += labelsst(static_cast<unsigned>(i), 0, 0, static_cast<std::uint32_t>(i));
    }
    // A cell after the table reads fine: the reader kept its place in the record stream.
    cells += number(static_cast<unsigned>(strings.size()), 0, 0, 5.0);
    const Workbook wb = read(xls(xf8(0) + sst.records(), {{QStringLiteral("S"), cells}}));
    const DataTable &t = wb[0].table;
    QCOMPARE(t.rows(), strings.size() + 1);
    for (qsizetype i = 0; i < strings.size(); ++i)
        QCOMPARE(t.at(i, 0).text_value(), strings[i]);
    QCOMPARE(t.at(strings.size(), 0).int_value(), 5);

    // A string whose first part is one byte a character and whose continuation is two.
    QByteArray head;
    // The table is written by hand: total and distinct counts of 1, a length of 5 characters, and
    // a flag byte 0 for one byte a character. Only three characters follow here.
    put32(head, 1);
    put32(head, 1);
    put16(head, 5);
    put8(head, 0);
    head += "abc";
    QByteArray cont;
    // A continued text starts with a fresh flag byte, here 1 for two bytes a character. Its two
    // characters complete the five that were announced; a reader that kept the old width would
    // take the bytes apart wrongly.
    put8(cont, 1);
    put16(cont, 0x4E2D);
    put16(cont, 0x6587);
    const QByteArray globals = xf8(0) + record(0x00FC, head) + record(0x003C, cont);
    const Workbook wb2 = read(xls(globals, {{QStringLiteral("S"), labelsst(0, 0, 0, 0)}}));
    QCOMPARE(wb2[0].table.at(0, 0).text_value(), QStringLiteral("abc中文"));
}

void TestXlsReader::sheets_in_workbook_order()
{
    // A chart inside a worksheet has its own start and end records. Its cell at row 50 must not
    // count, and its end record must not be taken for the end of the sheet.
    QByteArray embedded_chart = bof(0x0020) + number(50, 50, 0, 9.0) + eof();
    QList<SheetSpec> sheets;
    sheets.append({QStringLiteral("Visible"), number(4, 2, 0, 1.0) + embedded_chart});
    // The third value is the visibility: 1 is hidden and 2 very hidden.
    sheets.append({QStringLiteral("Hidden"), QByteArray(), 1});
    sheets.append({QStringLiteral("Very hidden"), label8(0, 0, 0, QStringLiteral("x")), 2});
    // A chart sheet's cached series values are not cells.
    sheets.append({QStringLiteral("Chart"), number(0, 0, 0, 1.0), 0, 2, 0x0020});
    // The fourth and fifth values name the sheet type twice, in the sheet list and in the sheet's
    // own start record. Unlike those of a chart sheet, the cells of a macro sheet are kept.
    sheets.append({QStringLiteral("Macros"), number(1, 1, 0, 2.0), 0, 1, 0x0040});
    sheets.append({QStringLiteral("表格"), QByteArray()});
    const Workbook wb = read(xls(xf8(0), sheets));
    QCOMPARE(wb.size(), size_t{6});
    // The three lists run in parallel with the sheets appended above; a new sheet needs an entry
    // in each.
    const QStringList names = {QStringLiteral("Visible"), QStringLiteral("Hidden"), QStringLiteral("Very hidden"),
                               QStringLiteral("Chart"),   QStringLiteral("Macros"), QStringLiteral("表格")};
    const QStringList states = {QStringLiteral("visible"), QStringLiteral("hidden"),  QStringLiteral("veryHidden"),
                                QStringLiteral("visible"), QStringLiteral("visible"), QStringLiteral("visible")};
    const QStringList types = {QStringLiteral("worksheet"),  QStringLiteral("worksheet"),  QStringLiteral("worksheet"),
                               QStringLiteral("chartsheet"), QStringLiteral("macrosheet"), QStringLiteral("worksheet")};
    for (size_t i = 0; i < wb.size(); ++i)
    {
        QCOMPARE(wb[i].name, names[qsizetype(i)]);
        QCOMPARE(wb[i].state, states[qsizetype(i)]);
        QCOMPARE(wb[i].type, types[qsizetype(i)]);
    }
    // The first used cell is C5: the grid still starts at A1.
    QCOMPARE(wb[0].table.rows(), 5);
    QCOMPARE(wb[0].table.cols(), 3);
    QCOMPARE(wb[0].table.at(4, 2).int_value(), 1);
    // A sheet without cells is still listed, with an empty table, as is the chart sheet whose cell
    // was dropped.
    QVERIFY(wb[1].table.empty());
    QCOMPARE(wb[1].table.rows(), 0);
    QVERIFY(wb[3].table.empty());
    QCOMPARE(wb[4].table.at(1, 1).int_value(), 2);
}

// A number record takes 18 bytes. 10 of them stay under the 4096 bytes at which a stream leaves
// the mini stream, and 2000 make about 36000 bytes in ordinary sectors. 500000 make 9 million
// bytes, over 17500 sectors of 512 bytes; their allocation table needs some 138 sectors, more than
// the 109 the header can list.
void TestXlsReader::container_layouts_data()
{
    QTest::addColumn<int>("cells");
    QTest::addColumn<bool>("scatter");
    QTest::newRow("mini stream") << 10 << false;
    QTest::newRow("contiguous sectors") << 2000 << false;
    QTest::newRow("scattered sectors") << 2000 << true;
    QTest::newRow("allocation table index sectors") << 500000 << true;
}

void TestXlsReader::container_layouts()
{
    QFETCH(int, cells);
    QFETCH(bool, scatter);
    QByteArray s;
    // A hundred cells to a row, each ending in .5, so that the values stay floats and name their
    // own position.
    for (int i = 0; i < cells; ++i)
        s += number(static_cast<unsigned>(i / 100), static_cast<unsigned>(i % 100), 0, i + 0.5);
    const QByteArray file = xls(xf8(0), {{QStringLiteral("S"), s}}, scatter);
    const Workbook wb = read(file);
    const DataTable &t = wb[0].table;
    // Fewer than 100 cells form one short row; otherwise the grid is filled up to whole rows of
    // 100.
    QCOMPARE(t.rows() * t.cols(), qsizetype(cells < 100 ? cells : (cells + 99) / 100 * 100));
    // Checks about a hundred cells spread over the sheet; std::max keeps the step from being 0 for
    // 10 cells. The last cell is checked apart below, since the steps may miss it.
    for (int i = 0; i < cells; i += std::max(1, cells / 97))
        QCOMPARE(t.at(i / 100, i % 100).float_value(), i + 0.5);
    QCOMPARE(t.at((cells - 1) / 100, (cells - 1) % 100).float_value(), cells - 0.5);
}

void TestXlsReader::older_versions()
{
    const Workbook b5 = read(biff5_workbook());
    QCOMPARE(b5.size(), size_t{1});
    QCOMPARE(b5[0].name, QStringLiteral("Лист1"));
    QCOMPARE(b5[0].table.at(0, 0).text_value(), QStringLiteral("Привет"));
    QCOMPARE(b5[0].table.at(0, 1).to_text(), QStringLiteral("2000-01-01 00:00:00"));
    QCOMPARE(b5[0].table.at(1, 0).int_value(), 5);

    const Workbook b2 = read(biff2_file());
    QCOMPARE(b2.size(), size_t{1});
    // The file has no sheet list to take a name from, so the reader supplies this one.
    QCOMPARE(b2[0].name, QStringLiteral("Sheet 1"));
    const DataTable &t = b2[0].table;
    QCOMPARE(t.rows(), 3);
    QCOMPARE(t.at(0, 0).kind(), Kind::Int);
    QCOMPARE(t.at(0, 0).int_value(), 7);
    QCOMPARE(t.at(0, 1).to_text(), QStringLiteral("2000-01-01 00:00:00"));
    QCOMPARE(t.at(1, 0).text_value(), QStringLiteral("two"));
    QCOMPARE(t.at(1, 1).kind(), Kind::Bool);
    QCOMPARE(t.at(2, 0).text_value(), QStringLiteral("result"));
}

void TestXlsReader::failures_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    const QByteArray sheet = number(0, 0, 0, 1.0);
    // A file that differs from the broken ones only in being whole; one row below cuts it short.
    const QByteArray good = xls(xf8(0), {{QStringLiteral("S"), sheet}});
    const QString corrupt = QStringLiteral("corrupt workbook");
    const QString corrupt_cf = QStringLiteral("corrupt compound file");
    const QString unsupported = QStringLiteral("unsupported file format");
    const QString password = QStringLiteral("password-protected workbook");

    QTest::newRow("encrypted records") << xls(filepass_rc4() + xf8(0), {{QStringLiteral("S"), sheet}}) << password;
    QTest::newRow("encrypted package") << compound({{QStringLiteral("EncryptionInfo"), QByteArray(200, '\1')},
                                                    {QStringLiteral("EncryptedPackage"), QByteArray(5000, '\2')}})
                                       << password;
    QTest::newRow("no workbook stream") << compound({{QStringLiteral("WordDocument"), QByteArray(600, 'x')}})
                                        << unsupported;
    QTest::newRow("not a workbook") << QByteArray("just some text, nothing more") << unsupported;
    // The container's header is 512 bytes long, so 300 bytes end inside it.
    QTest::newRow("header cut short") << good.left(300) << corrupt_cf;

    const QByteArray stream = workbook_stream(xf8(0), {{QStringLiteral("S"), sheet}});
    QTest::newRow("record runs past the stream")
        << compound({{QStringLiteral("Workbook"), stream.left(stream.size() - 9)}}) << corrupt;
    // Row, column and XF are complete, but only three bytes stand where the eight of the number
    // belong. The record's own length is right, so the stream itself stays readable.
    QByteArray short_number = cell(0, 0, 0);
    short_number += "abc";
    QTest::newRow("cell record cut short")
        << xls(xf8(0), {{QStringLiteral("S"), record(0x0203, short_number)}}) << corrupt;
    // Column 20000 is beyond the 256 columns of this format and also the 16384 of its successor.
    QTest::newRow("column beyond every limit")
        << xls(xf8(0), {{QStringLiteral("S"), number(0, 20000, 0, 1.0)}}) << corrupt;
    QByteArray bad_offset = stream;
    // The bytes 85 00 open the first sheet list record; past its 4-byte header lies the sheet's
    // offset in the stream. The search takes the first match, so records placed before it must not
    // contain these two bytes.
    set32(bad_offset, stream.indexOf(QByteArray::fromHex("8500")) + 4, 0x7FFFFFF0);
    QTest::newRow("sheet offset outside the stream") << compound({{QStringLiteral("Workbook"), bad_offset}}) << corrupt;
    QTest::newRow("stream does not start with BOF")
        << compound({{QStringLiteral("Workbook"), stream.mid(4)}}) << corrupt;

    // A sector chain that points back at itself.
    QByteArray big_stream = workbook_stream(xf8(0), {{QStringLiteral("S"), QByteArray(6000, '\0')}});
    QByteArray loop = compound({{QStringLiteral("Workbook"), big_stream}});
    // Reads only the low byte of the directory's first sector number, which is enough while that
    // number is below 256.
    const std::uint32_t dir = static_cast<std::uint8_t>(loop[0x30]);
    const std::uint32_t first = dir + 1; // the workbook stream follows the directory
    // Points the fourth sector of the stream back at its second: the chain runs 0, 1, 2, 3, 1, 2,
    // 3 and so on without an end.
    set32(loop, fat_entry_offset(first + 3), first + 1);
    QTest::newRow("sector chain loops") << loop << corrupt_cf;
}

void TestXlsReader::failures()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    const QString got = failure(bytes);
    // Only the start has to match, so a message may go on with details of the fault.
    QVERIFY2(got.startsWith(message), qPrintable(got));
}

void TestXlsReader::sheet_too_large()
{
    ReadLimits limits;
    limits.max_cells_per_sheet = 100;
    // A lone far-away cell would make a grid of 21 x 11.
    const QByteArray far = xls(xf8(0), {{QStringLiteral("S"), number(0, 0, 0, 1.0) + number(20, 10, 0, 2.0)}});
    QCOMPARE(failure(far, limits), QStringLiteral("sheet too large"));
    // The far corner at row 9, column 9 makes a grid of 10 by 10, exactly the limit, which is
    // still allowed. The limit counts the whole grid, not the single cell stored.
    const QByteArray fits = xls(xf8(0), {{QStringLiteral("S"), number(9, 9, 0, 2.0)}});
    QCOMPARE(read(fits, limits)[0].table.rows(), 10);

    // A shared-string table that declares billions of strings holds what is there.
    QByteArray head;
    // Both counts claim about 4.3 billion strings while one follows. The reader must not reserve
    // memory by the count or fail at the missing rest.
    put32(head, 0xFFFFFFFFu);
    put32(head, 0xFFFFFFFFu);
    const QByteArray sst = record(0x00FC, head + ustr16(QStringLiteral("only")));
    const Workbook wb = read(xls(xf8(0) + sst, {{QStringLiteral("S"), labelsst(0, 0, 0, 0) + labelsst(1, 0, 0, 7)}}));
    QCOMPARE(wb[0].table.at(0, 0).text_value(), QStringLiteral("only"));
    QCOMPARE(wb[0].table.rows(), 1); // the cell that names a string past the end is empty text
}

void TestXlsReader::encrypted_with_default_password()
{
    // No password is handed over: the reader has to try the well-known default one by itself. With
    // another password it reports the workbook as protected, as checked at the end.
    const Workbook wb = read(encrypted_workbook(QStringLiteral("VelvetSweatshop")));
    QCOMPARE(wb[0].name, QStringLiteral("Locked"));
    QCOMPARE(wb[0].table.rows(), 300);
    // The last text lies many key blocks into the stream, so it comes out right only if the key
    // stream stayed in step up to there.
    QCOMPARE(wb[0].table.at(299, 0).text_value(), QStringLiteral("text 299"));
    QCOMPARE(wb[0].table.at(150, 1).float_value(), 150.25);

    QCOMPARE(failure(encrypted_workbook(QStringLiteral("secret"))), QStringLiteral("password-protected workbook"));
}

namespace
{

// Compares one loaded cell with a reference dump entry; returns a description of the difference.
QString cell_difference(const CellValue &v, const QString &kind, const QJsonValue &value)
{
    const QString got = v.to_text();
    // Describes a mismatch by the expected kind and value and the loaded text; an empty string
    // from the function means equal.
    auto differ = [&](const QString &want) { return QStringLiteral("%1 %2 vs loaded %3").arg(kind, want, got); };
    if (kind == QLatin1String("text"))
        return v.kind() == Kind::Text && v.text_value() == value.toString() ? QString() : differ(value.toString());
    if (kind == QLatin1String("error"))
        return v.kind() == Kind::Error && v.text_value() == value.toString() ? QString() : differ(value.toString());
    // JSON numbers arrive as doubles, so integers are compared as doubles, which is exact up to
    // 2^53.
    if (kind == QLatin1String("int"))
        return v.kind() == Kind::Int && double(v.int_value()) == value.toDouble()
                   ? QString()
                   : differ(QString::number(value.toDouble()));
    // Compared without a tolerance. A difference is printed with 17 digits, enough to tell two
    // neighbouring doubles apart.
    if (kind == QLatin1String("float"))
        return v.kind() == Kind::Float && v.float_value() == value.toDouble()
                   ? QString()
                   : differ(QString::number(value.toDouble(), 'g', 17));
    if (kind == QLatin1String("bool"))
        return v.kind() == Kind::Bool && v.bool_value() == value.toBool() ? QString() : differ(QStringLiteral("bool"));
    // The dump writes a date without a time, while the loaded text has midnight added.
    if (kind == QLatin1String("date"))
        return v.kind() == Kind::DateTime && got == value.toString() + QStringLiteral(" 00:00:00")
                   ? QString()
                   : differ(value.toString());
    if (kind == QLatin1String("datetime"))
    {
        QString want = value.toString();
        want.replace(QLatin1Char('T'), QLatin1Char(' '));
        return v.kind() == Kind::DateTime && got == want ? QString() : differ(want);
    }
    if (kind == QLatin1String("time"))
        return v.kind() == Kind::Time && got == value.toString() ? QString() : differ(value.toString());
    if (kind == QLatin1String("other") && value.toString().startsWith(QLatin1String("duration:")))
    {
        // Skips the nine characters of "duration:" and reads seconds. A millisecond of tolerance
        // is allowed, as the loaded value is held in microseconds.
        const double secs = value.toString().mid(9).toDouble();
        return v.kind() == Kind::Duration && std::fabs(double(v.usecs()) / 1e6 - secs) < 1e-3
                   ? QString()
                   : differ(value.toString());
    }
    // A kind not known here counts as a difference, so new kinds in the dumps are noticed rather
    // than passed over.
    return differ(value.toString());
}

} // namespace

void TestXlsReader::corpus()
{
    const QString root = QStringLiteral(SF_CORPUS_DIR);
    QFile list(root + QStringLiteral("/files.txt"));
    if (!list.open(QIODevice::ReadOnly))
        QSKIP("the corpus of real-world files is not present");

    // Deliberate differences from the reference dumps, by file, sheet and cell.
    const QSet<QString> different_cells = {
        // The file's cached formula result is #REF!; the reference recalculated it (its first
        // reader failed) and got #VALUE!. We give what the file holds.
        QStringLiteral("xlrd/tests/samples/invalid_formula.xls|Sheet1|0|0"),
    };

    int files = 0, equal_files = 0, cells = 0, failed_as_expected = 0;
    QStringList problems;
    while (!list.atEnd())
    {
        const QString rel = QString::fromUtf8(list.readLine()).trimmed();
        if (!rel.endsWith(QLatin1String(".xls"), Qt::CaseInsensitive))
            continue;
        QFile f(root + QStringLiteral("/files/") + rel);
        QFile reff(root + QStringLiteral("/ref/") + rel + QStringLiteral(".json"));
        // A listed file without its dump, or the other way round, is a problem and not a skip, so
        // an incomplete corpus makes the test fail.
        if (!f.open(QIODevice::ReadOnly) || !reff.open(QIODevice::ReadOnly))
        {
            problems << rel + QStringLiteral(": missing");
            continue;
        }
        ++files;
        const QJsonObject ref = QJsonDocument::fromJson(reff.readAll()).object();
        const QByteArray bytes = f.readAll();
        Workbook wb;
        QString error;
        try
        {
            // A failed read leaves wb empty and the message in error; what that means depends on
            // whether the reference could open the file.
            wb = read(bytes);
        }
        catch (const SheetfoldError &e)
        {
            error = e.info().message;
        }
        if (ref.value(QStringLiteral("status")).toString() != QLatin1String("ok"))
        {
            // No reader could open it (encrypted, looping container, damaged): a clear message is
            // what we owe; loading it anyway would be fine too.
            if (!error.isEmpty())
                ++failed_as_expected;
            continue;
        }
        if (!error.isEmpty())
        {
            problems << rel + QStringLiteral(": ") + error;
            continue;
        }
        // Sheets in the same order; the reference leaves out chart and macro sheets, which we keep.
        QList<const SheetData *> ours;
        // The pointers lead into wb, which must stay unchanged until this file is done.
        for (const SheetData &s : wb)
            if (s.type == QLatin1String("worksheet") || s.type == QLatin1String("dialogsheet"))
                ours << &s;
        const QJsonArray ref_sheets = ref.value(QStringLiteral("sheets")).toArray();
        // Sheets are paired by position, so with different counts the comparison would only pile
        // up misleading differences.
        if (ours.size() != ref_sheets.size())
        {
            problems << rel + QStringLiteral(": %1 sheets, reference %2").arg(ours.size()).arg(ref_sheets.size());
            continue;
        }
        bool same = true;
        for (qsizetype i = 0; i < ours.size(); ++i)
        {
            const QJsonObject rs = ref_sheets[i].toObject();
            const SheetData &s = *ours[i];
            const QString name = rs.value(QStringLiteral("name")).toString();
            if (s.name != name || s.state != rs.value(QStringLiteral("state")).toString())
            {
                problems << rel + QStringLiteral(": sheet %1 (%2) vs reference %3 (%4)")
                                      .arg(s.name, s.state, name, rs.value(QStringLiteral("state")).toString());
                same = false;
                continue;
            }
            // Collects the positions the reference names, for the search in the other direction
            // below.
            QSet<std::pair<qsizetype, qsizetype>> seen;
            for (const QJsonValue &cv : rs.value(QStringLiteral("cells")).toArray())
            {
                const QJsonArray c = cv.toArray();
                const qsizetype r = c[0].toInt(), col = c[1].toInt();
                seen.insert({r, col});
                const QString key = QStringLiteral("%1|%2|%3|%4").arg(rel, name).arg(r).arg(col);
                // A cell outside the loaded grid is treated as a default value, so it is reported
                // as a difference instead of being read out of range.
                const CellValue v = r < s.table.rows() && col < s.table.cols() ? s.table.at(r, col) : CellValue();
                const QString diff = cell_difference(v, c[2].toString(), c[3]);
                if (diff.isEmpty())
                    ++cells;
                else if (!different_cells.contains(key))
                {
                    problems << key + QStringLiteral(": ") + diff;
                    same = false;
                }
            }
            // The other direction: a loaded cell with some text that the reference does not
            // mention is also a difference. Without this pass, extra cells would go unnoticed.
            for (qsizetype r = 0; r < s.table.rows(); ++r)
                for (qsizetype col = 0; col < s.table.cols(); ++col)
                    if (!s.table.at(r, col).is_empty_text() && !seen.contains({r, col}))
                    {
                        problems << QStringLiteral("%1|%2|%3|%4: loaded %5, reference has no cell")
                                        .arg(rel, name)
                                        .arg(r)
                                        .arg(col)
                                        .arg(s.table.at(r, col).to_text());
                        same = false;
                    }
        }
        if (same)
            ++equal_files;
    }
    qInfo("corpus: %d .xls files, %d equal to the reference, %d cells equal, %d failed with a message as expected",
          files, equal_files, cells, failed_as_expected);
    // Shows the first 30 problems only, to keep the output readable when many files differ.
    QVERIFY2(problems.isEmpty(), qPrintable(problems.mid(0, 30).join(QLatin1Char('\n'))));
    // A list without a single .xls file would otherwise pass with nothing compared.
    QVERIFY(files > 0);
}

QTEST_GUILESS_MAIN(TestXlsReader)
#include "test_xls_reader.moc"
