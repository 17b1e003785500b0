// The output writer: offered types, extension rule, CSV bytes, workbook cell kinds, atomic save.
#include "core/write/zip_writer.h"
#include "core/error_info.h"
#include "core/write/output_writer.h"
#include "core/read/workbook_reader.h"
#include "core/write/xlsx_writer.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include <zlib.h>

using namespace sheetfold;

namespace
{
// Starts from a table with no rows but the full number of columns, then appends row by row with
// the running row number. Each row must hold as many values as there are names.
DataTable table_of(const QStringList &names, const QList<QList<CellValue>> &rows)
{
    DataTable t(0, names.size());
    t.set_col_labels(Labels::texts(names));
    for (qsizetype r = 0; r < rows.size(); ++r)
        t.append_row(std::vector<CellValue>(rows[r].begin(), rows[r].end()), r);
    return t;
}

// Microseconds on the scale CellValue::date_time takes: whole days first, then the time within the
// day. 14:07:09 adds 14 * 3600 + 7 * 60 + 9 = 50829 seconds. The LL factor keeps the arithmetic in
// 64 bits.
std::int64_t date_usecs(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0)
{
    return days_from_civil(y, m, d) * USECS_PER_DAY + (hh * 3600LL + mm * 60 + ss) * USECS_PER_SECOND;
}

// One row of every kind the writers keep apart.
DataTable every_kind()
{
    // csv_bytes spells out this row byte for byte and workbook_cell_kinds reads it by column
    // number, so a column added or moved here means changing both. The values sit where forms
    // could be confused: 10.0 is a float with a whole value, a date at midnight stands beside one
    // with a time, a time of day (1 hour) beside a duration (30 hours), and missing beside empty.
    return table_of(
        {QStringLiteral("File"), QStringLiteral("Sales|Q1"), QStringLiteral("a,b"), QStringLiteral("n"),
         QStringLiteral("f"), QStringLiteral("small"), QStringLiteral("flag"), QStringLiteral("date"),
         QStringLiteral("when"), QStringLiteral("time"), QStringLiteral("span"), QStringLiteral("gone"),
         QStringLiteral("empty"), QStringLiteral("err")},
        {{CellValue::text(QString::fromUtf8("q\"1\", 名")), CellValue::text(QStringLiteral("two\nlines")),
          CellValue::text(QStringLiteral("plain")), CellValue::integer(-5), CellValue::number(10.0),
          CellValue::number(1.5e-05), CellValue::boolean(true), CellValue::date_time(date_usecs(2023, 3, 5)),
          CellValue::date_time(date_usecs(2023, 3, 5, 14, 7, 9)), CellValue::time_of_day(3600LL * USECS_PER_SECOND),
          CellValue::duration(30 * 3600LL * USECS_PER_SECOND), CellValue::missing(), CellValue::empty(),
          CellValue::error(QStringLiteral("#N/A"))}});
}

// A file that cannot be opened gives an empty array, so a missing output shows up as a failed
// comparison.
QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Reads a written workbook through the project's own reader. The headings come back as row 0 and
// the data starts at row 1. Any number of sheets other than one gives an empty table, which the
// callers' row counts then catch.
DataTable read_back(const QString &path)
{
    const QByteArray bytes = read_all(path);
    const Workbook book =
        read_ooxml(reinterpret_cast<const std::uint8_t *>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
    if (book.size() != 1)
        return {};
    return book[0].table;
}
} // namespace

// CSV output is compared byte for byte, workbooks are read back with read_ooxml, and the
// compressed pieces are checked with zlib. The tuned variants shrink the piece limits so that a
// small table is divided many times, which with the usual limits would take a large one.
class TestOutputWriter : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
    // Each limit is tested on both sides. The counts are data rows without the heading: 1,048,574
    // rows and a heading fill 1,048,575 of a worksheet's 1,048,576 rows. 16,384 columns is the
    // full width of a worksheet.
    void offered_types_data()
    {
        QTest::addColumn<qsizetype>("rows");
        QTest::addColumn<qsizetype>("cols");
        QTest::addColumn<bool>("workbook");
        QTest::newRow("1,048,574 rows") << qsizetype(1048574) << qsizetype(10) << true;
        QTest::newRow("1,048,575 rows") << qsizetype(1048575) << qsizetype(10) << false;
        QTest::newRow("16,384 columns") << qsizetype(10) << qsizetype(16384) << true;
        QTest::newRow("16,385 columns") << qsizetype(10) << qsizetype(16385) << false;
    }

    void offered_types()
    {
        QFETCH(qsizetype, rows);
        QFETCH(qsizetype, cols);
        QFETCH(bool, workbook);
        // Parquet has no size limits: it is offered for every table, last.
        QList<OutputFormat> expected{OutputFormat::CsvBom, OutputFormat::Csv, OutputFormat::Parquet};
        // The comparison depends on order: a workbook comes first when the table fits one, and the
        // two CSV types precede Parquet.
        if (workbook)
            expected.prepend(OutputFormat::Xlsx);
        QCOMPARE(output_formats_for(rows, cols), expected);
        QCOMPARE(fits_workbook(rows, cols), workbook);
    }

    void extension_rule_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("written");
        // An extension belonging to another format is kept and the right one is added after it, so
        // the chosen format decides the final ending.
        QTest::newRow("workbook name with a CSV type")
            << QStringLiteral("/d/out.xlsx") << QStringLiteral("csv") << QStringLiteral("/d/out.xlsx.csv");
        // Both CSV formats share the extension .csv. It is matched without regard to case, and the
        // name stays as typed.
        QTest::newRow("upper-case extension kept")
            << QStringLiteral("/d/Result.CSV") << QStringLiteral("csv-bom") << QStringLiteral("/d/Result.CSV");
        QTest::newRow("no extension") << QStringLiteral("/d/Fact Table_23-03-05-14-07-09") << QStringLiteral("xlsx")
                                      << QStringLiteral("/d/Fact Table_23-03-05-14-07-09.xlsx");
        QTest::newRow("parquet") << QStringLiteral("/d/out.csv") << QStringLiteral("parquet")
                                 << QStringLiteral("/d/out.csv.parquet");
        QTest::newRow("parquet, upper-case extension kept")
            << QStringLiteral("/d/T.PARQUET") << QStringLiteral("parquet") << QStringLiteral("/d/T.PARQUET");
    }

    void extension_rule()
    {
        QFETCH(QString, path);
        QFETCH(QString, format);
        QFETCH(QString, written);
        // QVERIFY leaves the test when the name is unknown, so the optional is not dereferenced
        // empty in the lines below.
        QVERIFY(output_format_named(format));
        QCOMPARE(output_format_name(*output_format_named(format)), format);
        QCOMPARE(ensure_extension(path, *output_format_named(format)), written);
    }

    // The one rule from a destination's name to its format, and the names' round trip.
    void format_rules()
    {
        // A path cannot ask for the byte-order mark: .csv in any case means plain CSV. A path with
        // no extension, or no path at all, falls back to a workbook.
        QCOMPARE(output_format_for_path(QStringLiteral("/d/a.CSV")), OutputFormat::Csv);
        QCOMPARE(output_format_for_path(QStringLiteral("/d/a.Parquet")), OutputFormat::Parquet);
        QCOMPARE(output_format_for_path(QStringLiteral("/d/a.xlsx")), OutputFormat::Xlsx);
        QCOMPARE(output_format_for_path(QStringLiteral("/d/a")), OutputFormat::Xlsx);
        QCOMPARE(output_format_for_path(QString()), OutputFormat::Xlsx);
        // Format names are matched exactly, unlike file extensions.
        QVERIFY(!output_format_named(QStringLiteral("CSV")));
        QVERIFY(!output_format_named(QStringLiteral("whatever")));
    }

    void default_destination()
    {
        // The default is placed beside the data folder, not inside it, and the trailing slash must
        // not change that. The time is written with a two-digit year, so 2023-03-05 14:07:09
        // becomes 23-03-05-14-07-09. No extension is included; ensure_extension adds one, as its
        // "no extension" row shows.
        const QDateTime end(QDate(2023, 3, 5), QTime(14, 7, 9));
        QCOMPARE(default_output_path(QStringLiteral("/home/u/data/"), end),
                 QStringLiteral("/home/u/Fact Table_23-03-05-14-07-09"));
    }

    void csv_bytes_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("start");
        // The literal is split after \xBF because a hex escape takes in every hex digit that
        // follows, and the F of "File" is one.
        QTest::newRow("with byte-order mark") << QStringLiteral("csv-bom")
                                              << QByteArray("\xEF\xBB\xBF"
                                                            "File,");
        QTest::newRow("without") << QStringLiteral("csv") << QByteArray("File,");
    }

    void csv_bytes()
    {
        QFETCH(QString, format);
        QFETCH(QByteArray, start);
        QTemporaryDir dir;
        // The path is given without an extension; save_table adds it and returns the name really
        // written.
        const QString written = save_table(every_kind(), dir.filePath(QStringLiteral("out")), *output_format_named(format));
        QCOMPARE(written, dir.filePath(QStringLiteral("out.csv")));
        // Quotes go around fields with a comma, a quote or a line break, and inner quotes are
        // doubled. "|" needs none, while the duration does because its text "1 day, 6:00:00" has a
        // comma. Records end in CR LF, yet the line break inside a text stays a bare LF. Missing
        // and empty cells both become nothing between their commas.
        const QByteArray body =
            QByteArray("File,Sales|Q1,\"a,b\",n,f,small,flag,date,when,time,span,gone,empty,err\r\n") +
            QByteArray("\"q\"\"1\"\", \xE5\x90\x8D\",\"two\nlines\",plain,-5,10.0,1.5e-05,True,"
                       "2023-03-05 00:00:00,2023-03-05 14:07:09,01:00:00,\"1 day, 6:00:00\",,,#N/A\r\n");
        const QByteArray bytes = read_all(written);
        QVERIFY(bytes.startsWith(start));
        // "File," is 5 bytes long. With the mark, start has 8 bytes and the body is compared from
        // offset 3; without it, from offset 0.
        QCOMPARE(bytes.mid(start.size() - 5), body);
    }

    void csv_fields_are_the_text_forms()
    {
        // The writer formats numbers and dates itself; it must agree with the text forms.
        QRandomGenerator gen(7);
        // The fixed seed gives the same values on each run, so a failure can be repeated.
        for (int i = 0; i < 50000; ++i)
        {
            double v;
            const std::uint64_t bits = gen.generate64();
            std::memcpy(&v, &bits, sizeof v);
            // Even rounds use raw bit patterns, which spread over the whole range of doubles. Odd
            // rounds make decimals like those in real data: a whole number of up to about a
            // million million, divided by a power of ten from 0 to 22. For example 123456 over
            // 10^2 gives 1234.56.
            if (i % 2)
                v = static_cast<double>(static_cast<std::int64_t>(bits % 2000000000000LL) - 1000000000000LL) /
                    std::pow(10.0, static_cast<double>(bits % 23));
            // Raw bits can also form infinities and NaN. Those rounds are left out altogether,
            // including their date check.
            if (!std::isfinite(v))
                continue;
            const CellValue number = CellValue::number(v);
            QCOMPARE(csv_field(number), number.to_text().toLatin1());
            // Shifts the range to 3 * 10^17 microseconds on either side of zero, about 9,500 years
            // each way, so negative times are covered as well.
            const CellValue when =
                CellValue::date_time(static_cast<std::int64_t>(bits % 600000000000000000ULL) - 300000000000000000LL);
            QCOMPARE(csv_field(when), when.to_text().toLatin1());
        }
        // Values that random drawing would hardly hit: both zeros and the neighbourhood of powers
        // of ten. -0.0 equals 0.0 as a number, so comparing the texts is what can tell them apart.
        for (const double v : {0.0, -0.0, 1e-3, 9.999999999999999e-4, 1e15, 999999999999999.9, 1e16, 0.1, 100.0})
            QCOMPARE(csv_field(CellValue::number(v)), CellValue::number(v).to_text().toLatin1());
    }

    void csv_in_pieces_matches_whole_data()
    {
        QTest::addColumn<qsizetype>("piece_cells");
        QTest::addColumn<int>("piece_bytes");
        // Each row switches off one of the two limits by making it huge, so the other decides
        // where pieces end. A byte limit of 1 is reached by the first byte written.
        QTest::newRow("small pieces") << qsizetype(7) << (1 << 30);
        QTest::newRow("pieces cut short by their size") << qsizetype(1 << 20) << 2000;
        QTest::newRow("cut after every cell") << qsizetype(5) << 1;
    }

    void csv_in_pieces_matches_whole()
    {
        // However the rows are divided (by cells, or cut short by long texts, even inside a
        // row), the file is the same bytes.
        QFETCH(qsizetype, piece_cells);
        QFETCH(int, piece_bytes);
        QList<QList<CellValue>> rows;
        QList<QList<CellValue>> single;
        for (int i = 0; i < 500; ++i)
        {
            // The second text is 0 to 720 characters long, so pieces limited by bytes end at
            // uneven places: i = 38 gives 20 times the letter m. The third column alternates
            // between missing cells and texts that need quoting.
            rows.append({CellValue::integer(i), CellValue::text(QString(i % 37 * 20, QLatin1Char('a' + i % 26))),
                         i % 3 ? CellValue::text(QStringLiteral("q\"%1,").arg(i)) : CellValue::missing(),
                         CellValue::number(i / 8.0)});
            // In a table of one column a missing cell is written as a pair of quotes. That special
            // case has to hold wherever a piece begins or ends.
            single.append({i % 4 ? CellValue::integer(i) : CellValue::missing()});
        }
        const DataTable wide = table_of({QStringLiteral("i"), QStringLiteral("long"), QStringLiteral("q"),
                                         QStringLiteral("f")},
                                        rows);
        const DataTable narrow = table_of({QStringLiteral("only")}, single);
        QTemporaryDir dir;
        WriterTuning tuning;
        tuning.piece_cells = piece_cells;
        tuning.piece_bytes = static_cast<std::size_t>(piece_bytes);
        for (const DataTable *t : {&wide, &narrow})
        {
            const QString whole = dir.filePath(QStringLiteral("whole.csv"));
            const QString pieces = dir.filePath(QStringLiteral("pieces.csv"));
            // The reference file, written with the default tuning.
            write_csv(*t, whole, true);
            qsizetype last = -1;
            // last starts at -1, so a progress function that is never called is noticed. The final
            // report has to give the number of rows, however many pieces were used.
            write_csv_tuned(*t, pieces, true, [&](qsizetype done, qsizetype) { last = done; }, tuning);
            QCOMPARE(last, t->rows());
            QCOMPARE(read_all(pieces), read_all(whole));
        }
    }

    void pieces_written_in_order_data()
    {
        // 1000 rows in pieces of 23 make 44 pieces, numbered 0 to 43, the last with 11 rows. The
        // failing piece 17 therefore lies in the middle, with other pieces under way on the other
        // threads.
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("fail_format_at"); // a piece whose formatting throws, or -1
        QTest::addColumn<int>("fail_emit_at");   // a write that throws, or -1
        QTest::newRow("the calling thread alone") << 1 << -1 << -1;
        QTest::newRow("three threads") << 3 << -1 << -1;
        QTest::newRow("formatting fails") << 3 << 17 << -1;
        QTest::newRow("formatting of the first piece fails") << 2 << 0 << -1;
        QTest::newRow("writing fails") << 3 << -1 << 40;
    }

    void pieces_written_in_order()
    {
        // Every row reaches the output once and in order, pieces cut short are finished in
        // their slot after their first parts were written, a failure on either side ends the
        // work with that failure (no hang), and progress rises to the end.
        QFETCH(int, threads);
        QFETCH(int, fail_format_at);
        QFETCH(int, fail_emit_at);
        const qsizetype rows = 1000, piece_rows = 23;
        // A slot is the buffer that carries a piece from formatting to writing. format fills its
        // own slot and emit reads it, and neither takes a lock: the test relies on write_in_pieces
        // never using one slot for both at once, and on emit calls not overlapping, since they
        // share out and emits.
        std::vector<std::vector<qsizetype>> slot_rows(static_cast<std::size_t>(piece_slots(threads)));
        std::vector<qsizetype> out;
        qsizetype last_progress = 0;
        bool progress_ordered = true;
        int emits = 0;
        // Formats rows from the given position and returns how far it got. Returning less than the
        // requested end means the piece is unfinished, and it is taken up again from the returned
        // position.
        auto format = [&](int slot, CellPos from, qsizetype to) -> CellPos {
            // The piece number follows from the row, also when a cut piece is continued: rows 391
            // to 413 all belong to piece 17.
            if (from.row / piece_rows == fail_format_at)
                throw std::runtime_error("format");
            auto &mine = slot_rows[static_cast<std::size_t>(slot)];
            // The slot still holds the rows of an earlier part, which would otherwise be written
            // twice.
            mine.clear();
            // Every third piece is cut short after 5 rows.
            const qsizetype stop = (from.row / piece_rows) % 3 == 0 ? std::min(to, from.row + 5) : to;
            for (qsizetype r = from.row; r < stop; ++r)
                mine.push_back(r);
            // Column 0 means that the cut falls between rows. Cuts inside a row are covered by the
            // tests with small byte limits.
            return {stop, 0};
        };
        auto emit = [&](int slot) {
            // Counts calls, not pieces. A piece of 23 rows cut every 5 rows takes five writes, so
            // call 40 comes well before piece 40.
            if (emits++ == fail_emit_at)
                throw std::runtime_error("emit");
            const auto &mine = slot_rows[static_cast<std::size_t>(slot)];
            out.insert(out.end(), mine.begin(), mine.end());
        };
        auto progress = [&](qsizetype done, qsizetype total) {
            // Progress has to rise strictly from above 0, so a repeated value or a first report of
            // 0 counts as out of order.
            progress_ordered = progress_ordered && done > last_progress && total == rows;
            last_progress = done;
        };
        QString failure;
        try
        {
            write_in_pieces(rows, piece_rows, threads, format, emit, progress);
        }
        catch (const std::runtime_error &e)
        {
            failure = QString::fromLatin1(e.what());
        }
        QVERIFY(progress_ordered);
        // Holds after a failure too: whatever was written must be an unbroken run of rows from 0,
        // with none lost or repeated.
        for (qsizetype i = 0; i < static_cast<qsizetype>(out.size()); ++i)
            QCOMPARE(out[static_cast<std::size_t>(i)], i);
        if (fail_format_at >= 0)
        {
            QCOMPARE(failure, QStringLiteral("format"));
            // Nothing from the failed piece or after it may be written. For piece 17 that allows
            // at most 17 * 23 = 391 rows, and for piece 0 none.
            QVERIFY(static_cast<qsizetype>(out.size()) <= fail_format_at * piece_rows);
        }
        else if (fail_emit_at >= 0)
            QCOMPARE(failure, QStringLiteral("emit"));
        else
        {
            QVERIFY(failure.isEmpty());
            QCOMPARE(static_cast<qsizetype>(out.size()), rows);
            QCOMPARE(last_progress, rows);
        }
    }

    void csv_single_empty_column()
    {
        // A record of one empty field is written as "" so it does not read back as a blank line.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("one.csv"));
        write_csv(table_of({QStringLiteral("x")}, {{CellValue::missing()}, {CellValue::text(QStringLiteral("v"))}}),
                  path, false);
        // Wider tables do not need the quotes, as their commas already mark the record; in
        // csv_bytes the empty fields stay bare.
        QCOMPARE(read_all(path), QByteArray("x\r\n\"\"\r\nv\r\n"));
    }

    void workbook_cell_kinds()
    {
        QTemporaryDir dir;
        const QString written = save_table(every_kind(), dir.filePath(QStringLiteral("out")), OutputFormat::Xlsx);
        QCOMPARE(written, dir.filePath(QStringLiteral("out.xlsx")));
        const QByteArray bytes = read_all(written);
        const Workbook book = read_ooxml(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                                         static_cast<std::size_t>(bytes.size()));
        // Checked before the first sheet is used.
        QCOMPARE(book.size(), size_t(1));
        const DataTable &t = book[0].table;
        QCOMPARE(t.rows(), 2);
        QCOMPARE(t.at(0, 1).text_value(), QStringLiteral("Sales|Q1"));
        QCOMPARE(t.at(1, 0).text_value(), QString::fromUtf8("q\"1\", 名"));
        QCOMPARE(t.at(1, 1).text_value(), QStringLiteral("two\nlines"));
        QVERIFY(t.at(1, 3).is_number());
        // Compared as text because the reader may return a whole number as an integer or as a
        // float.
        QCOMPARE(t.at(1, 3).to_text(), QStringLiteral("-5"));
        QVERIFY(t.at(1, 4).is_number());
        QCOMPARE(t.at(1, 5), CellValue::number(1.5e-05));
        QCOMPARE(t.at(1, 6), CellValue::boolean(true));
        QCOMPARE(t.at(1, 7), CellValue::date_time(date_usecs(2023, 3, 5)));
        QCOMPARE(t.at(1, 8), CellValue::date_time(date_usecs(2023, 3, 5, 14, 7, 9)));
        // Times and durations are compared by their text, which keeps 30 hours apart from 6
        // o'clock: "1 day, 6:00:00".
        QCOMPARE(t.at(1, 9).to_text(), QStringLiteral("01:00:00"));
        QCOMPARE(t.at(1, 10).to_text(), QStringLiteral("1 day, 6:00:00"));
        QVERIFY(t.at(1, 11).is_empty_text()); // missing: an empty cell
        QVERIFY(t.at(1, 12).is_empty_text());
        QCOMPARE(t.at(1, 13).to_text(), QStringLiteral("#N/A"));
    }

    void workbook_texts_numbers_and_gaps()
    {
        // Texts XML cannot carry as they are, numbers at the edges, and cells left out
        // before others in a row (which then need their own reference).
        const QString texts[] = {
            QStringLiteral("a & b <c> \"d\""), QStringLiteral(" lead"), QStringLiteral("trail\t"),
            QStringLiteral("cr\r\nlf"), QStringView(u"ctl\u0001\u001f").toString(), QStringLiteral("_x0041_ stays"),
            QStringLiteral("_x_ _x12_ __"), QStringView(u"\U0001F600 名").toString(), QStringView(u"\uFFFF\uFFFE").toString(),
        };
        QList<CellValue> row;
        for (const QString &t : texts)
            row.append(CellValue::text(t));
        // The checks below address these as n to n + 6, where n is the number of texts, so their
        // order matters.
        row.append({CellValue::integer(std::int64_t{1} << 60), CellValue::number(1e20), CellValue::number(-2.5e-300),
                    CellValue::number(std::nan("")), CellValue::integer(-(std::int64_t{1} << 53)),
                    CellValue::integer((std::int64_t{1} << 60) + 1), CellValue::integer(10000000000000000)});
        QStringList names;
        for (qsizetype c = 0; c < row.size(); ++c)
            names.append(QStringLiteral("c%1").arg(c));
        // Headings are texts as well and need the same escaping and the same care for a leading
        // space.
        names[0] = QStringLiteral(" spaced & <head>");
        // A row with values in column 2 and the last column only. If the reader did not get the
        // position of these cells, they would move left into the gap.
        QList<CellValue> sparse(row.size(), CellValue::missing());
        sparse[2] = CellValue::integer(7);
        sparse[row.size() - 1] = CellValue::text(QStringLiteral("last"));
        QList<CellValue> lone(row.size(), CellValue::missing());
        // Half of a surrogate pair is not a character and cannot be encoded in XML. It is expected
        // back as U+FFFD, with the x after it intact.
        lone[0] = CellValue::text(QString(QChar(0xD800)) + QStringLiteral("x"));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("t.xlsx"));
        write_xlsx(table_of(names, {row, sparse, lone}), path);
        const DataTable t = read_back(path);
        QCOMPARE(t.rows(), 4);
        QCOMPARE(t.cols(), row.size());
        QCOMPARE(t.at(0, 0).text_value(), names[0]);
        // Control characters, U+FFFE and U+FFFF are not allowed in XML, and a parser turns CR LF
        // into LF, so these need the workbook's _xHHHH_ escapes. A text that really contains
        // _x0041_ must then be protected itself, or it would come back as A.
        for (qsizetype c = 0; c < qsizetype(std::size(texts)); ++c)
            QCOMPARE(t.at(1, c).text_value(), texts[c]);
        const auto n = qsizetype(std::size(texts));
        // Whole numbers past 2^53: a number when a double holds them exactly (2^60, 1e16),
        // else their digits as text.
        QVERIFY(t.at(1, n).is_number());
        QCOMPARE(t.at(1, n).to_text(), QStringLiteral("1152921504606846976"));
        // Near 2^60 neighbouring doubles are 256 apart, so 2^60 + 1 would be rounded to 2^60 as a
        // number. Keeping it as text saves the last digit.
        QCOMPARE(t.at(1, n + 5).text_value(), QStringLiteral("1152921504606846977"));
        QVERIFY(t.at(1, n + 6).is_number());
        QCOMPARE(t.at(1, n + 6).to_text(), QStringLiteral("10000000000000000"));
        QCOMPARE(t.at(1, n + 1), CellValue::number(1e20));
        QCOMPARE(t.at(1, n + 2), CellValue::number(-2.5e-300));
        // A workbook has no number form for NaN, so the cell holds its text form.
        QCOMPARE(t.at(1, n + 3).text_value(), CellValue::number(std::nan("")).to_text());
        QCOMPARE(t.at(1, n + 4).to_text(), QStringLiteral("-9007199254740992"));
        QVERIFY(t.at(2, 0).is_empty_text());
        QCOMPARE(t.at(2, 2).to_text(), QStringLiteral("7"));
        QVERIFY(t.at(2, 3).is_empty_text());
        QCOMPARE(t.at(2, row.size() - 1).text_value(), QStringLiteral("last"));
        QCOMPARE(t.at(3, 0).text_value(), QString(QChar(0xFFFD)) + QStringLiteral("x"));
    }

    void workbook_random_round_trip()
    {
        // Random cells of every kind, texts drawn from pieces XML and the workbook's own
        // escapes treat specially, read back equal through our reader.
        const QString pieces[] = {
            QStringLiteral("a"),       QStringLiteral(" "),      QStringLiteral("\t"), QStringLiteral("\n"),
            QStringLiteral("\r"),      QStringLiteral("&"),      QStringLiteral("<"),  QStringLiteral(">"),
            QStringLiteral("\""),      QStringLiteral("'"),      QStringLiteral("_"),  QStringLiteral("x"),
            QStringLiteral("_x0041_"), QStringLiteral("_x00"),   QStringLiteral("]]>"), QStringLiteral("&amp;"),
            QStringView(u"\u0001").toString(), QStringView(u"\u001f").toString(), QStringView(u"\u00e9").toString(),
            QStringView(u"\u540d").toString(), QStringView(u"\U0001F600").toString(),
            QStringView(u"\uFFFE").toString(), QStringView(u"\uFFFF").toString(),
        };
        QRandomGenerator gen(11);
        QList<QList<CellValue>> rows;
        for (int r = 0; r < 400; ++r)
        {
            QList<CellValue> row;
            for (int c = 0; c < 6; ++c)
            {
                switch (gen.bounded(6))
                {
                case 0: {
                    QString t;
                    // One to seven pieces, so the text is never empty and cannot be mistaken for a
                    // missing cell. Neighbouring pieces can also join into something special, such
                    // as CR followed by LF.
                    for (int n = gen.bounded(1, 8); n > 0; --n)
                        t += pieces[gen.bounded(int(std::size(pieces)))];
                    row.append(CellValue::text(t));
                    break;
                }
                case 1:
                    // The shift leaves 52 bits, giving values from -2^51 to 2^51 - 1, all of which
                    // a double holds exactly. Larger integers, which may turn into text, have
                    // their own test.
                    row.append(CellValue::integer(static_cast<std::int64_t>(gen.generate64() >> 12) - (1LL << 51)));
                    break;
                case 2:
                    row.append(CellValue::number((gen.generateDouble() - 0.5) * std::pow(10.0, gen.bounded(-12, 14))));
                    break;
                case 3:
                    row.append(CellValue::boolean(gen.bounded(2) == 1));
                    break;
                case 4:
                    // Days stop at 28 so that every month is valid, and times are whole seconds.
                    // The years run from 1900 to 2099 and so include early 1900, where Excel's day
                    // count contains a 29 February that never existed.
                    row.append(CellValue::date_time(date_usecs(1900 + gen.bounded(200), 1 + gen.bounded(12),
                                                               1 + gen.bounded(28), gen.bounded(24), gen.bounded(60),
                                                               gen.bounded(60))));
                    break;
                default:
                    row.append(CellValue::missing());
                    break;
                }
            }
            rows.append(row);
        }
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("random.xlsx"));
        WriterTuning tuning;
        tuning.piece_cells = 50;
        tuning.piece_bytes = 300; // pieces also cut short inside rows
        write_xlsx_tuned(table_of({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                                   QStringLiteral("e"), QStringLiteral("f")},
                                  rows),
                         path, {}, tuning);
        const DataTable t = read_back(path);
        QCOMPARE(t.rows(), rows.size() + 1);
        // Must be given numbers only. A float with a whole value may be read back as an integer,
        // so both sides are turned into doubles before they are compared, and that comparison is
        // exact: the digits written must restore the same double.
        const auto as_double = [](const CellValue &v) {
            return v.kind() == CellValue::Kind::Int ? static_cast<double>(v.int_value()) : v.float_value();
        };
        for (qsizetype r = 0; r < rows.size(); ++r)
            for (qsizetype c = 0; c < 6; ++c)
            {
                // Data row r is row r + 1 of the sheet because of the headings, while the position
                // in a failure message counts without them.
                const CellValue &want = rows[r][c];
                const CellValue &got = t.at(r + 1, c);
                const QByteArray where = QByteArray::number(r) + ',' + QByteArray::number(c);
                // Missing cells are handled first, since they are read back as empty text and
                // would not compare equal. Kinds other than numbers must match in both kind and
                // value.
                if (want.is_missing())
                    QVERIFY2(got.is_empty_text(), where.constData());
                else if (want.is_number())
                    QVERIFY2(got.is_number() && as_double(got) == as_double(want), where.constData());
                else
                    QVERIFY2(got == want, QByteArray(where + " " + got.to_text().toUtf8()).constData());
            }
    }

    void workbook_in_pieces_data()
    {
        QTest::addColumn<qsizetype>("piece_cells");
        QTest::addColumn<int>("piece_bytes");
        QTest::addColumn<bool>("zip64");
        // The table has 9000 cells, well under 1 << 20, so it stays in one piece. A limit of 7
        // cells is not a multiple of the 3 columns. The ZIP64 row has to force the records, as a
        // file this small would not call for them.
        QTest::newRow("one piece") << qsizetype(1 << 20) << (1 << 30) << false;
        QTest::newRow("many pieces") << qsizetype(7) << (1 << 30) << false;
        QTest::newRow("many pieces, ZIP64 records") << qsizetype(7) << (1 << 30) << true;
        QTest::newRow("pieces cut short by their size") << qsizetype(1 << 20) << 1000 << false;
        QTest::newRow("cut after every cell") << qsizetype(9) << 1 << false;
    }

    void workbook_in_pieces()
    {
        // Rows formatted and compressed in pieces on several threads read back whole and in
        // order, with or without the 64-bit zip records, and progress reaches the end.
        QFETCH(qsizetype, piece_cells);
        QFETCH(int, piece_bytes);
        QFETCH(bool, zip64);
        QList<QList<CellValue>> rows;
        for (int i = 0; i < 3000; ++i)
            rows.append({CellValue::integer(i), CellValue::text(QStringLiteral("r%1").arg(i)),
                         i % 5 ? CellValue::number(i / 4.0) : CellValue::missing()});
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.xlsx"));
        qsizetype last = -1;
        bool ordered = true;
        WriterTuning tuning;
        tuning.piece_cells = piece_cells;
        tuning.piece_bytes = static_cast<std::size_t>(piece_bytes);
        tuning.force_zip64 = zip64;
        write_xlsx_tuned(
            table_of({QStringLiteral("i"), QStringLiteral("s"), QStringLiteral("q")}, rows), path,
            [&](qsizetype done, qsizetype total) {
                // The total counts data rows without the heading. Repeating a value is accepted
                // here, but going back is not.
                ordered = ordered && done >= last && total == 3000;
                last = done;
            },
            tuning);
        QVERIFY(ordered);
        QCOMPARE(last, 3000);
        const DataTable t = read_back(path);
        QCOMPARE(t.rows(), 3001);
        for (int i = 0; i < 3000; ++i)
        {
            QCOMPARE(t.at(i + 1, 0).to_text(), QString::number(i));
            QCOMPARE(t.at(i + 1, 1).text_value(), QStringLiteral("r%1").arg(i));
            const CellValue &q = t.at(i + 1, 2);
            // Whole quotients such as 4 / 4.0 may be read back as integers, so either number kind
            // is accepted.
            if (i % 5)
                QCOMPARE(q.kind() == CellValue::Kind::Int ? double(q.int_value()) : q.float_value(), i / 4.0);
            else
                QVERIFY(q.is_empty_text());
        }
        const QByteArray bytes = read_all(path);
        // A ZIP64 member's local header gives both sizes as 0xFFFFFFFF; the central directory
        // keeps a small member's plain sizes (some readers refuse 64-bit ones there).
        QCOMPARE(bytes.contains(QByteArray(8, '\xff')), zip64);
        // Finds the last entry of the central directory, which the next checks expect to be the
        // sheet. The fixed part of an entry is 46 bytes, followed by the name, here 24 characters;
        // the compressed and plain sizes are 4 bytes each from offset 20.
        const qsizetype central = bytes.lastIndexOf(QByteArray("PK\x01\x02", 4));
        QVERIFY(central > 0);
        QVERIFY(bytes.mid(central + 46, 24) == "xl/worksheets/sheet1.xml");
        QVERIFY(bytes.mid(central + 20, 8) != QByteArray(8, '\xff'));
    }

    void deflated_pieces_form_one_stream()
    {
        // Pieces compressed on their own, one after another, then the closing block, inflate
        // (by zlib, an independent inflater) to the pieces joined: incompressible bytes that
        // outgrow the first guess at room, an empty piece, long repeats, and a reused compressor.
        QRandomGenerator gen(5);
        std::string noise(300000, '\0');
        for (char &c : noise)
            c = static_cast<char>(gen.bounded(256));
        std::string repeats;
        for (int i = 0; i < 40000; ++i)
            repeats += "<c r=\"A" + std::to_string(i) + "\"><v>1</v></c>";
        // The compressor and the piece are reused for all of these, so nothing may carry over from
        // one to the next: a large piece is followed by an empty one, and the repeats come twice.
        const std::string parts[] = {noise, {}, repeats, noise.substr(0, 17), repeats};
        PieceCompressor compressor;
        DeflatedPiece piece;
        std::string stream, joined;
        for (const std::string &raw : parts)
        {
            compressor.compress(raw, piece);
            QCOMPARE(piece.raw_size, raw.size());
            // The checksum covers the bytes before compression, with zlib's own result as the
            // reference.
            QCOMPARE(piece.crc, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(raw.data()),
                                                                 static_cast<uInt>(raw.size()))));
            // The buffer may be larger than its content after an earlier piece, so size says how
            // many bytes count.
            stream.append(piece.bytes.data(), piece.size);
            joined += raw;
        }
        // The length is given because the second byte is zero and would end a plain C string.
        // Appending whole bytes works only if each piece ends on a byte boundary and does not mark
        // its last block as final.
        stream += std::string("\x03\x00", 2); // the empty final block the zip writer ends with
        // The pieces add up to about 2.36 million bytes and the bound is about 1.63 million, so
        // this fails if the repeats are stored without being compressed.
        QVERIFY(stream.size() < noise.size() * 2 + repeats.size());
        // The 16 spare bytes let surplus output show up as a wrong total.
        std::string out(joined.size() + 16, '\0');
        z_stream z{};
        // Negative window bits select raw deflate data without a zlib header, as zip members store
        // it.
        QCOMPARE(inflateInit2(&z, -MAX_WBITS), Z_OK);
        z.next_in = reinterpret_cast<Bytef *>(stream.data());
        z.avail_in = static_cast<uInt>(stream.size());
        z.next_out = reinterpret_cast<Bytef *>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&z, Z_FINISH);
        const auto got = static_cast<std::size_t>(z.total_out);
        const auto left = z.avail_in;
        // Released before the checks, since a failing QCOMPARE returns from the test at once. The
        // results needed were copied out first.
        inflateEnd(&z);
        QCOMPARE(rc, Z_STREAM_END);
        // Nothing may remain after the final block; a piece wrongly marked as final would end the
        // stream early and leave input over.
        QCOMPARE(left, 0u);
        QCOMPARE(got, joined.size());
        QVERIFY(out.compare(0, got, joined) == 0);
    }

    void failed_save_keeps_the_old_file()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("keep.xlsx"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("old bytes");
        }
        // Fails half-way: a text too long for a workbook cell, after rows were written.
        QList<QList<CellValue>> rows;
        for (int i = 0; i < 5000; ++i)
            rows.append({CellValue::integer(i)});
        // Excel allows 32,767 characters in a cell. Placing the long text last makes the failure
        // come after 5000 good rows.
        rows.append({CellValue::text(QString(40000, QLatin1Char('x')))});
        QVERIFY_THROWS_EXCEPTION(SheetfoldError, write_xlsx(table_of({QStringLiteral("v")}, rows), path));
        QCOMPARE(read_all(path), QByteArray("old bytes"));
        // Hidden files are listed too, so a temporary file left behind would be found.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("keep.xlsx")});
        // A folder that does not exist.
        QVERIFY_THROWS_EXCEPTION(SheetfoldError,
                                 write_csv(every_kind(), dir.filePath(QStringLiteral("no/x.csv")), false));
        // A table too large for a workbook is refused before anything is written.
        QVERIFY_THROWS_EXCEPTION(SheetfoldError, write_xlsx(DataTable(0, 16385), path));
        // Over the row limit that offered_types tests, just as the table before it is one column
        // too wide.
        QVERIFY_THROWS_EXCEPTION(SheetfoldError, write_xlsx(DataTable(1048576, 1), path));
        QCOMPARE(read_all(path), QByteArray("old bytes"));
    }

    void replacing_keeps_permissions()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("r.csv"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("old");
        }
        // Readable by the group but not by others, which differs from the common defaults for new
        // files, so permissions that were not carried over would be noticed.
        const auto perms = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
        QVERIFY(QFile::setPermissions(path, perms));
        write_csv(table_of({QStringLiteral("x")}, {{CellValue::integer(1)}}), path, false);
        QCOMPARE(read_all(path), QByteArray("x\r\n1\r\n"));
        // The mask keeps the owner, group and other bits and drops the 0x0700 group, in which Qt
        // reports the current user's rights and which was not set above.
        QCOMPARE(QFile::permissions(path) & QFileDevice::Permissions(0x7077), perms);
        // Replacing the file leaves no temporary beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("r.csv")});
    }
};

QTEST_GUILESS_MAIN(TestOutputWriter)
#include "test_output_writer.moc"
