/*
 * Fixes the exact text of cell values and the rules that turn a stored number and its format into
 * such a value. A number format is classified into a kind, number_cell applies that kind together
 * with the date system, and to_text gives the string that is compared. The data-driven tests cover
 * each of these steps with rows chosen at the edges. Two plain tests look at sharing instead: the
 * reference count of a text block, and the independence of a copied table.
 */
#include "core/read/cell_value.h"
#include "core/read/data_table.h"
#include "core/read/number_format.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace sheetfold;

class TestCellValue : public QObject
{
    Q_OBJECT
  private Q_SLOTS:
    void text_form_data();
    void text_form();
    void text_is_shared_not_copied();
    void serial_dates_data();
    void serial_dates();
    void number_formats_data();
    void number_formats();
    void number_cells_data();
    void number_cells();
    void table_copy_detaches();
};

void TestCellValue::text_form_data()
{
    QTest::addColumn<CellValue>("cell");
    QTest::addColumn<QString>("text");
    // Builds microseconds since 1970 from calendar parts; earlier dates give a negative count. The
    // LL suffix makes the seconds a 64-bit sum before they are scaled up.
    const auto dt = [](int y, unsigned m, unsigned d, int hh, int mm, int ss, int us) {
        return CellValue::date_time(days_from_civil(y, m, d) * USECS_PER_DAY +
                                    ((hh * 3600LL + mm * 60 + ss) * USECS_PER_SECOND) + us);
    };
    // An empty cell prints as nothing, while a missing value prints as "nan".
    QTest::newRow("empty") << CellValue() << QString();
    QTest::newRow("text") << CellValue::text(QStringLiteral(" N/A ")) << QStringLiteral(" N/A ");
    QTest::newRow("int") << CellValue::integer(-42) << QStringLiteral("-42");
    // The ".0" tells a float from the integer 3.
    QTest::newRow("whole float keeps .0") << CellValue::number(3.0) << QStringLiteral("3.0");
    // The fewest digits that read back as the same double.
    QTest::newRow("shortest round trip") << CellValue::number(0.1) << QStringLiteral("0.1");
    QTest::newRow("1/3") << CellValue::number(1.0 / 3) << QStringLiteral("0.3333333333333333");
    // The largest double below 1e16, where neighbours are 2 apart. Fixed notation ends there and
    // starts again at 0.0001 on the small side.
    QTest::newRow("below 1e16 stays fixed") << CellValue::number(9999999999999998.0)
                                            << QStringLiteral("9999999999999998.0");
    QTest::newRow("1e16 is scientific") << CellValue::number(1e16) << QStringLiteral("1e+16");
    // The exponent has a sign and at least two digits.
    QTest::newRow("1.5e-05") << CellValue::number(1.5e-05) << QStringLiteral("1.5e-05");
    QTest::newRow("0.0001 stays fixed") << CellValue::number(0.0001) << QStringLiteral("0.0001");
    QTest::newRow("negative small") << CellValue::number(-2.5e-7) << QStringLiteral("-2.5e-07");
    QTest::newRow("large exponent") << CellValue::number(1.7976931348623157e308)
                                    << QStringLiteral("1.7976931348623157e+308");
    QTest::newRow("nan float") << CellValue::number(std::numeric_limits<double>::quiet_NaN()) << QStringLiteral("nan");
    QTest::newRow("inf") << CellValue::number(std::numeric_limits<double>::infinity()) << QStringLiteral("inf");
    QTest::newRow("true") << CellValue::boolean(true) << QStringLiteral("True");
    QTest::newRow("false") << CellValue::boolean(false) << QStringLiteral("False");
    QTest::newRow("date-time") << dt(2023, 3, 5, 14, 7, 9, 0) << QStringLiteral("2023-03-05 14:07:09");
    QTest::newRow("midnight") << dt(2023, 3, 5, 0, 0, 0, 0) << QStringLiteral("2023-03-05 00:00:00");
    // The fraction is six digits or absent: 1500 microseconds give ".001500", and whole seconds
    // give none.
    QTest::newRow("microseconds") << dt(2023, 3, 5, 14, 7, 9, 1500) << QStringLiteral("2023-03-05 14:07:09.001500");
    // The count is negative here, so the day must be rounded down. Rounding towards zero would
    // leave a negative time of day.
    QTest::newRow("before 1970") << dt(1899, 12, 31, 23, 59, 59, 0) << QStringLiteral("1899-12-31 23:59:59");
    QTest::newRow("time") << CellValue::time_of_day((13 * 3600LL + 5) * USECS_PER_SECOND) << QStringLiteral("13:00:05");
    QTest::newRow("time usec") << CellValue::time_of_day(7) << QStringLiteral("00:00:00.000007");
    // 30 hours are 1 day and 6 hours. Hours have no leading zero in a duration, unlike in a time
    // of day.
    QTest::newRow("duration") << CellValue::duration(30 * 3600LL * USECS_PER_SECOND) << QStringLiteral("1 day, 6:00:00");
    QTest::newRow("duration days") << CellValue::duration(50 * 3600LL * USECS_PER_SECOND)
                                   << QStringLiteral("2 days, 2:00:00");
    QTest::newRow("short duration") << CellValue::duration(90 * USECS_PER_SECOND) << QStringLiteral("0:01:30");
    // The days are rounded down and the rest stays positive: minus one hour is -1 day plus 23
    // hours.
    QTest::newRow("negative duration") << CellValue::duration(-3600 * USECS_PER_SECOND)
                                       << QStringLiteral("-1 day, 23:00:00");
    QTest::newRow("missing") << CellValue::missing() << QStringLiteral("nan");
    QTest::newRow("error") << CellValue::error(QStringLiteral("#N/A")) << QStringLiteral("#N/A");
}

void TestCellValue::text_form()
{
    QFETCH(CellValue, cell);
    QFETCH(QString, text);
    QCOMPARE(cell.to_text(), text);
}

void TestCellValue::text_is_shared_not_copied()
{
    // A new block starts with one reference, held by its creator, which is why the counts below
    // are one higher than the number of cells.
    auto *block = new TextBlock(QStringLiteral("Region"));
    {
        std::vector<CellValue> cells;
        // The vector moves its cells as it grows, and that must leave the count unchanged: 1000
        // cells plus the creator make 1001.
        for (int i = 0; i < 1000; ++i)
            cells.push_back(CellValue::shared_text(block));
        QCOMPARE(block->refs.load(), 1001u);
        // Copying 1000 cells adds 1000 references and no second text.
        std::vector<CellValue> copy = cells;
        QCOMPARE(block->refs.load(), 2001u);
        QCOMPARE(copy.back().text_value(), QStringLiteral("Region"));
        QVERIFY(copy.back().block() == block);
    }
    // Both vectors are gone, and their 2000 references with them.
    QCOMPARE(block->refs.load(), 1u);
    CellValue owner = CellValue::shared_text(block);
    block->refs.fetch_sub(1); // drop the creator's reference: the cell now owns the block
    // The move has to leave the source as empty text, a state that can still be read, and not as a
    // second owner of the block.
    CellValue moved = std::move(owner);
    QVERIFY(owner.is_empty_text());
    QCOMPARE(moved.to_text(), QStringLiteral("Region"));
    QVERIFY(CellValue::text(QString()).is_empty_text()); // empty text has one representation
    QVERIFY(CellValue::text(QString()) != CellValue::missing());
}

void TestCellValue::serial_dates_data()
{
    QTest::addColumn<double>("serial");
    QTest::addColumn<bool>("date1904");
    QTest::addColumn<QString>("text");
    QTest::newRow("day 1") << 1.0 << false << QStringLiteral("1900-01-01 00:00:00");
    // The 1900 system counts a 29 February 1900 that never existed, as serial 60. Day 59 is
    // therefore 28 February and day 61 is 1 March, so later serials are one day ahead of the true
    // count.
    QTest::newRow("day 59") << 59.0 << false << QStringLiteral("1900-02-28 00:00:00");
    QTest::newRow("day 61") << 61.0 << false << QStringLiteral("1900-03-01 00:00:00");
    QTest::newRow("modern") << 44985.5 << false << QStringLiteral("2023-02-28 12:00:00");
    // 13/24 of a day has no exact binary form, so the conversion must round for the text to show a
    // whole 13:00:00.
    QTest::newRow("13:00 rounds") << 45000.541666666664 << false << QStringLiteral("2023-03-15 13:00:00");
    // The 1904 system starts at day 0, where the other starts at day 1.
    QTest::newRow("1904 day 0") << 0.0 << true << QStringLiteral("1904-01-01 00:00:00");
    QTest::newRow("1904") << 1.25 << true << QStringLiteral("1904-01-02 06:00:00");
}

void TestCellValue::serial_dates()
{
    QFETCH(double, serial);
    QFETCH(bool, date1904);
    QFETCH(QString, text);
    QCOMPARE(date_time_text(serial_to_usecs(serial, date1904)), text);
}

void TestCellValue::number_formats_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("kind");
    // Kinds pass through the table as int, and number_formats casts its result the same way before
    // comparing.
    const int N = static_cast<int>(NumberFormatKind::Number);
    const int D = static_cast<int>(NumberFormatKind::DateTime);
    const int T = static_cast<int>(NumberFormatKind::Time);
    const int E = static_cast<int>(NumberFormatKind::Duration);
    // With an empty code, the id alone decides the kind. The custom formats below, from 164 on,
    // are judged by their code.
    QTest::newRow("general") << 0 << QString() << N;
    QTest::newRow("builtin date") << 14 << QString() << D;
    QTest::newRow("builtin time") << 21 << QString() << T;
    QTest::newRow("builtin elapsed") << 46 << QString() << E;
    QTest::newRow("builtin number") << 4 << QString() << N;
    QTest::newRow("custom date") << 164 << QStringLiteral("yyyy-mm-dd") << D;
    QTest::newRow("custom datetime") << 165 << QStringLiteral("dd/mm/yyyy hh:mm") << D;
    // The letter m is ambiguous: after an hour or before seconds it means minutes, while in
    // yyyy-mm-dd it means months.
    QTest::newRow("minutes after hour") << 166 << QStringLiteral("h:mm AM/PM") << T;
    QTest::newRow("minutes before seconds") << 166 << QStringLiteral("mm:ss") << T;
    // Brackets around h ask for elapsed hours, so the total may pass 24. Brackets around a colour
    // name must be skipped, or the d in "Red" would look like a day.
    QTest::newRow("elapsed hours") << 167 << QStringLiteral("[h]:mm:ss") << E;
    QTest::newRow("colour is not a date") << 168 << QStringLiteral("[Red]0.00") << N;
    // Quoted text is literal, so the letters of "days" do not count; a backslash does the same for
    // the one letter after it.
    QTest::newRow("quoted letters") << 169 << QStringLiteral("0.0\" days\"") << N;
    QTest::newRow("escaped letter") << 170 << QStringLiteral("#,##0\\h") << N;
    // The locale prefix in brackets and the text section after the semicolon must not hide the
    // date.
    QTest::newRow("locale prefix date") << 171 << QStringLiteral("[$-409]mmmm d, yyyy;@") << D;
    QTest::newRow("General text") << 172 << QStringLiteral("General") << N;
    QTest::newRow("text format") << 49 << QStringLiteral("@") << N;
}

void TestCellValue::number_formats()
{
    QFETCH(int, id);
    QFETCH(QString, code);
    QFETCH(int, kind);
    QCOMPARE(static_cast<int>(classify_number_format(id, code)), kind);
}

// The one rule every workbook reader applies to a stored number and its format.
void TestCellValue::number_cells_data()
{
    QTest::addColumn<double>("v");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("date1904");
    QTest::addColumn<QString>("text");
    const int N = static_cast<int>(NumberFormatKind::Number);
    const int D = static_cast<int>(NumberFormatKind::DateTime);
    const int T = static_cast<int>(NumberFormatKind::Time);
    const int E = static_cast<int>(NumberFormatKind::Duration);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A whole stored number becomes an integer cell, hence "42" and not the "42.0" a float would
    // print.
    QTest::newRow("whole number") << 42.0 << N << false << QStringLiteral("42");
    QTest::newRow("fraction") << 2.5 << N << false << QStringLiteral("2.5");
    // The fraction is the time of day: 0.75 of 24 hours is 18:00.
    QTest::newRow("date") << 44197.75 << D << false << QStringLiteral("2021-01-01 18:00:00");
    QTest::newRow("below one day is a time") << 0.25 << T << false << QStringLiteral("06:00:00");
    // The last serial that still has a four-digit year. One day more gives an error value, not a
    // date.
    QTest::newRow("last day of 9999") << 2958465.0 << D << false << QStringLiteral("9999-12-31 00:00:00");
    QTest::newRow("after 9999") << 2958466.0 << D << false << QStringLiteral("#VALUE!");
    // The 1904 system starts 1462 days later, so the first day past 9999 has the serial 2957004
    // there.
    QTest::newRow("after 9999 in 1904") << 2958466.0 - 1462 << D << true << QStringLiteral("#VALUE!");
    // Negative serials count back from 1899-12-30, so -1 is the 29th, although serial 1 is
    // 1900-01-01.
    QTest::newRow("before the epoch") << -1.0 << D << false << QStringLiteral("1899-12-29 00:00:00");
    QTest::newRow("before the year 1") << -700000.0 << D << false << QStringLiteral("#VALUE!");
    // NaN has to be caught before the conversion, since turning it into an integer is undefined in
    // C++.
    QTest::newRow("not a number as a date") << nan << D << false << QStringLiteral("#VALUE!");
    QTest::newRow("duration") << 1.25 << E << false << QStringLiteral("1 day, 6:00:00");
    // 2e8 days are about 1.7e19 microseconds, beyond a signed 64-bit count.
    QTest::newRow("duration too long") << 2e8 << E << false << QStringLiteral("#VALUE!");
}

void TestCellValue::number_cells()
{
    QFETCH(double, v);
    QFETCH(int, kind);
    QFETCH(bool, date1904);
    QFETCH(QString, text);
    QCOMPARE(number_cell(v, static_cast<NumberFormatKind>(kind), date1904).to_text(), text);
}

void TestCellValue::table_copy_detaches()
{
    DataTable a(2, 2);
    a.set(0, 0, CellValue::text(QStringLiteral("x")));
    // After the copy, a write to b must not show in a, whether or not the two share storage until
    // then.
    DataTable b = a;
    b.set(0, 0, CellValue::integer(1));
    QCOMPARE(a.at(0, 0).to_text(), QStringLiteral("x"));
    QCOMPARE(b.at(0, 0).to_text(), QStringLiteral("1"));
    // One value for a table of two columns, with 7 as the row's label. The rows already there keep
    // their labels 0 and 1.
    b.append_row({CellValue::integer(5)}, 7);
    QCOMPARE(b.rows(), 3);
    QCOMPARE(b.row_labels().number(2), 7);
    QCOMPARE(b.row_labels().number(1), 1);
    QVERIFY(b.at(2, 1).is_empty_text()); // short rows are padded with empty text
}

QTEST_GUILESS_MAIN(TestCellValue)
#include "test_cell_value.moc"
