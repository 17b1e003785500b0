// The Parquet writer, checked by an independent reader: DuckDB (its Node package, installed by
// scripts/setup.sh) reads every written file; each value must equal the CSV writer's field for
// the same cell, nulls must stand where cells are missing, and the column types, encodings,
// compression and statistics must be the ones the writer promises. Where DuckDB is not installed
// these checks are skipped, unless SF_REQUIRE_DUCKDB=1 (as scripts/test.sh sets), which makes
// its absence a failure.

#include "core/error_info.h"
#include "core/read/csv_reader.h"
#include "core/write/output_file.h"
#include "core/write/parquet_writer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>

using namespace sheetfold;

// Tables built in memory are written as Parquet and read back through a Node child process, and
// the values are compared as text with the fields of a CSV file written from the same table.
// find_duckdb runs once, when the test object is made, and read_back needs its result, so a test
// that reads files back starts with NEED_DUCKDB. write_and_compare is the shared round trip: it
// writes both files, turns DuckDB's strings back into cells by column kind, and returns the
// reading so that a test can go on to examine schema and chunk metadata. The tests of column
// kinds, of sampling and of progress use no DuckDB and run without it. page_sizes walks the page
// headers by itself, for the one limit DuckDB's reading does not show.
Q_DECLARE_METATYPE(sheetfold::ParquetTuning)
Q_DECLARE_METATYPE(sheetfold::CellValue)

namespace
{
// Times in cells count microseconds, so a millisecond is 1000 of them. A value such as 5 * MS + 1
// is then finer than a millisecond, which is how the tests force a microsecond kind.
constexpr std::int64_t MS = 1000;
constexpr std::int64_t DAY = USECS_PER_DAY;

// What read_back needs to start the reader: the Node executable, and the folder that holds
// node_modules, which is passed to the script as its first argument.
struct DuckDb
{
    QString node;
    QString modules;
};

// SF_DUCKDB_DIR wins over the cache folder in the home directory. The check looks for the
// package's package.json and loads nothing, so a package that is present but broken shows up as a
// failed read in read_back, not as a skipped test.
std::optional<DuckDb> find_duckdb()
{
    QString modules = qEnvironmentVariable("SF_DUCKDB_DIR");
    if (modules.isEmpty())
        modules = QDir::home().filePath(QStringLiteral(".cache/sheetfold/duckdb-node"));
    QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    // Some Linux distributions install the executable under the name nodejs.
    if (node.isEmpty())
        node = QStandardPaths::findExecutable(QStringLiteral("nodejs"));
    if (node.isEmpty() || !QFile::exists(modules + QStringLiteral("/node_modules/@duckdb/node-api/package.json")))
        return std::nullopt;
    return DuckDb{node, modules};
}

// Skips the test where DuckDB is not installed, or fails it when it is required.
#define NEED_DUCKDB()                                                                                                  \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!duckdb)                                                                                                   \
        {                                                                                                              \
            if (qEnvironmentVariable("SF_REQUIRE_DUCKDB") == QLatin1String("1"))                                       \
                QFAIL("DuckDB's Node package is required (SF_REQUIRE_DUCKDB=1) but not installed: run "               \
                      "scripts/setup.sh");                                                                             \
            QSKIP("DuckDB's Node package is not installed (scripts/setup.sh installs it)");                            \
        }                                                                                                              \
    } while (false)

// Gives the text that is compared with a CSV field. Comparing texts instead of numbers lets NaN
// match itself, which a comparison of doubles would refuse. fromUtf8 makes its own copy, so the
// result outlives the local storage.
QString text_form(const CellValue &v)
{
    std::string storage;
    OutputBuffer out(storage);
    put_text_form(out, v);
    return QString::fromUtf8(out.view().data(), static_cast<qsizetype>(out.size()));
}

// Gives microseconds since midnight: "01:02:03.5" is 3723 seconds plus 500000 microseconds, so
// 3723500000. value() returns an empty string for a part that is not there, and that counts as 0.
std::int64_t parse_clock(const QString &s)
{
    // HH:MM:SS[.fraction]
    const QStringList parts = s.split(QLatin1Char(':'));
    const QStringList secs = parts.value(2).split(QLatin1Char('.'));
    std::int64_t usecs = (parts.value(0).toLongLong() * 3600 + parts.value(1).toLongLong() * 60 +
                          secs.value(0).toLongLong()) *
                         USECS_PER_SECOND;
    // The fraction is padded on the right to six digits and cut there, so "5" means 500000
    // microseconds and "000003" means 3. Converting the digits without padding would read .5 as 5
    // microseconds.
    if (secs.size() > 1)
        usecs += secs[1].leftJustified(6, QLatin1Char('0')).left(6).toLongLong();
    return usecs;
}

// Gives the microseconds from 1970-01-01 to midnight of the day: "1970-01-02" is day 1 and gives
// DAY. The text must be year, month and day with hyphens between them.
std::int64_t parse_date(const QString &s)
{
    const QStringList p = s.split(QLatin1Char('-'));
    return days_from_civil(p.value(0).toLongLong(), p.value(1).toUInt(), p.value(2).toUInt()) * DAY;
}

// The cell DuckDB's text of a value stands for, in a column of the given kind.
CellValue cell_from_duckdb(ParquetKind kind, const QString &s)
{
    // There is no default case, so a compiler can warn when a kind is added and not handled here.
    // Text leaves the switch and is returned below it, unchanged.
    switch (kind)
    {
    case ParquetKind::Int64:
        return CellValue::integer(s.toLongLong());
    // strtod also accepts the usual spellings of infinity and NaN, and the Price column of
    // every_kind_table holds both.
    case ParquetKind::Double:
        return CellValue::number(std::strtod(s.toLatin1().constData(), nullptr));
    case ParquetKind::Boolean:
        return CellValue::boolean(s == QLatin1String("true"));
    case ParquetKind::Date:
        return CellValue::date_time(parse_date(s));
    // Date and clock are split at the space and their microseconds are added. Both precisions
    // share this path because parse_clock takes up to six digits of fraction.
    case ParquetKind::TimestampMillis:
    case ParquetKind::TimestampMicros:
        return CellValue::date_time(parse_date(s.section(QLatin1Char(' '), 0, 0)) +
                                    parse_clock(s.section(QLatin1Char(' '), 1, 1)));
    case ParquetKind::TimeMillis:
    case ParquetKind::TimeMicros:
        return CellValue::time_of_day(parse_clock(s));
    // Durations come back as plain integers that count milliseconds, so "-5" becomes -5000
    // microseconds.
    case ParquetKind::DurationMillis:
        return CellValue::duration(s.toLongLong() * MS);
    case ParquetKind::Text:
        break;
    }
    return CellValue::text(s);
}

// Several kinds share a DuckDB type: a duration reads as BIGINT like an integer, and both
// timestamp precisions read as TIMESTAMP. This check therefore cannot tell milliseconds from
// microseconds; every_kind looks at the logical types in the schema for that.
QString duckdb_type(ParquetKind kind)
{
    switch (kind)
    {
    case ParquetKind::Int64:
    case ParquetKind::DurationMillis:
        return QStringLiteral("BIGINT");
    case ParquetKind::Double:
        return QStringLiteral("DOUBLE");
    case ParquetKind::Boolean:
        return QStringLiteral("BOOLEAN");
    case ParquetKind::Date:
        return QStringLiteral("DATE");
    case ParquetKind::TimestampMillis:
    case ParquetKind::TimestampMicros:
        return QStringLiteral("TIMESTAMP");
    case ParquetKind::TimeMillis:
    case ParquetKind::TimeMicros:
        return QStringLiteral("TIME");
    case ParquetKind::Text:
        break;
    }
    return QStringLiteral("VARCHAR");
}

// Walks the pages from the file's start to its footer and gives each page's size before
// compression, read from its header (compact protocol: field 2 of the page header).
std::vector<std::int64_t> page_sizes(const QByteArray &file)
{
    // A Parquet file ends with a four-byte footer length and the four bytes PAR1, hence the 8
    // taken off here. The length is stored little-endian and copied as it stands, so the host must
    // be little-endian too.
    const auto *p = reinterpret_cast<const unsigned char *>(file.constData());
    std::uint32_t footer = 0;
    std::memcpy(&footer, p + file.size() - 8, 4);
    const qsizetype end = file.size() - 8 - static_cast<qsizetype>(footer);
    // The file opens with the four bytes PAR1, and the first page header follows them.
    qsizetype at = 4;
    // Reads seven bits per byte, lowest group first, until a byte without the high bit. The bytes
    // AC 02 give 0x2C + (2 << 7) = 300. It advances the shared position, so the calls must be made
    // in the order of the data.
    auto varint = [&] {
        std::uint64_t v = 0;
        for (int shift = 0;; shift += 7)
        {
            const unsigned char b = p[at++];
            v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80))
                return v;
        }
    };
    // Signed numbers are stored so that small magnitudes stay short: 0, 1, 2, 3 stand for 0, -1,
    // 1, -2.
    auto zigzag = [](std::uint64_t v) { return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1); };
    std::vector<std::int64_t> sizes;
    // A std::function and not a plain lambda, because the body calls itself by name for nested
    // structs. The nested calls pass null pointers, which is sound because the sizes are stored at
    // depth 0 alone.
    std::function<void(int, std::int64_t *, std::int64_t *)> read_struct = [&](int depth, std::int64_t *uncompressed,
                                                                                 std::int64_t *compressed) {
        // Field ids are written as differences from the previous id in the same struct, so each
        // nested call starts again from 0.
        int last = 0;
        while (true)
        {
            // One byte holds the field's type in its low half and the step in id in its high half;
            // a zero byte ends the struct. 0x15 is type 5 with a step of 1, so two such fields in
            // a row at the start of a header have ids 1 and 2.
            const unsigned char b = p[at++];
            if (b == 0)
                return;
            const int type = b & 0x0F;
            // A step of 0 means that the full id follows as a zigzag varint of its own.
            const int id = (b >> 4) ? last + (b >> 4) : static_cast<int>(zigzag(varint()));
            last = id;
            // Each type must be skipped by its exact length, or the next field is read from the
            // wrong byte. 4, 5 and 6 are integers stored as varints, 12 is a nested struct, 8 is a
            // length followed by that many bytes, 3 is a single byte, and 1 and 2 are booleans
            // whose value is the type itself, with nothing after them.
            if (type == 5 || type == 6 || type == 4)
            {
                // The varint is read even when its value is not wanted, to move past it. The depth
                // test matters because structs nested in the page header number their own fields
                // from 1 again, so they have a field 2 and 3 too.
                const std::int64_t v = zigzag(varint());
                if (depth == 0 && id == 2)
                    *uncompressed = v;
                if (depth == 0 && id == 3)
                    *compressed = v;
            }
            else if (type == 12)
                read_struct(depth + 1, nullptr, nullptr);
            else if (type == 8)
                at += static_cast<qsizetype>(varint());
            else if (type == 3)
                ++at;
            else if (type != 1 && type != 2)
                QTest::qFail("unexpected field type in a page header", __FILE__, __LINE__);
        }
    };
    // Pages are expected back to back from the first magic bytes to the footer. If the writer put
    // something else between them, it would be read as a page header here.
    while (at < end)
    {
        // -1 marks a size that was not found. A header without a compressed size gives no way to
        // reach the next page, so the walk stops there.
        std::int64_t uncompressed = -1, compressed = -1;
        read_struct(0, &uncompressed, &compressed);
        if (compressed < 0)
            break;
        sizes.push_back(uncompressed);
        // The position stands just behind the header, and the page's body takes up its compressed
        // size, so this lands on the next header.
        at += static_cast<qsizetype>(compressed);
    }
    return sizes;
}

// A table with a column of every kind and the awkward cases: nulls spread through, a column of
// one value, a column of nulls only, numbers mixed with text, names with "|" and non-ASCII.
DataTable every_kind_table(qsizetype rows)
{
    // The order of the names is relied on in three places: the t.set calls below, which count c up
    // in step, EVERY_KIND_KINDS, and the fixed column numbers in every_kind, such as 9 for Stamp
    // and 14 for Region. A column added in the middle shifts all of them.
    const QStringList names{QStringLiteral("File"),        QStringLiteral("Sheet"),
                            QStringLiteral("Row"),         QStringLiteral("Table"),
                            QStringLiteral("Sales|Q1"),    QStringLiteral("Price|金额"),
                            QStringLiteral("Mixed|num"),   QStringLiteral("Paid"),
                            QStringLiteral("Day"),         QStringLiteral("Stamp"),
                            QStringLiteral("Fine stamp"),  QStringLiteral("Clock"),
                            QStringLiteral("Span"),        QStringLiteral("Mixed"),
                            QStringLiteral("Region"),      QStringLiteral("Note \"quoted\""),
                            QStringLiteral("Huge ids"),    QStringLiteral("Errors"),
                            QStringLiteral("Nothing"),     QStringLiteral("One value"),
                            QStringLiteral("Fine span")};
    const QStringList regions{QStringLiteral("North"), QStringLiteral("South"), QStringLiteral("西南"),
                              QStringLiteral("East, coast"), QStringLiteral("\"West\"")};
    DataTable t(rows, names.size());
    t.set_col_labels(Labels::texts(names));
    const std::int64_t base = days_from_civil(2023, 3, 5) * DAY;
    for (qsizetype r = 0; r < rows; ++r)
    {
        // Rows 3, 10, 17 and so on lack a value in the columns that use or_missing. In 3000 rows
        // that makes 429 nulls in such a column.
        const bool gap = r % 7 == 3;
        auto or_missing = [&](CellValue v) { return gap ? CellValue::missing() : v; };
        qsizetype c = 0;
        t.set(r, c++, CellValue::text(QStringLiteral("dir/book_%1.xlsx").arg(r / 500)));
        t.set(r, c++, CellValue::text(r % 2 ? QStringLiteral("Sheet1") : QStringLiteral("汇总")));
        t.set(r, c++, CellValue::integer(r + 2));
        // The cells are integers, yet the column is expected as Text, because Table in fourth
        // place is one of the front columns.
        t.set(r, c++, CellValue::integer(1 + r / 100));
        // Row 5 gets 2^62 added, far beyond 2^53, so a writer or reader that passed the integers
        // through a double would change that value.
        t.set(r, c++, or_missing(CellValue::integer((r * 7919) % 100003 - 50000 + (r == 5 ? (1LL << 62) : 0))));
        const double prices[] = {10.0, 0.1, 1e20, 1e-7, -2.5, 123456789.125, std::numeric_limits<double>::infinity(),
                                 std::nan("")};
        // The factor grows by one every eight rows, so row 8 holds 20.0. Infinity and NaN stay
        // what they are under it.
        t.set(r, c++, or_missing(CellValue::number(prices[r % 8] * (1 + r / 8))));
        // Whole numbers alternate with fractions, so the column is stored as doubles and the whole
        // ones read back with a fraction part; write_and_compare has a special step for these
        // cells.
        t.set(r, c++, or_missing(r % 3 ? CellValue::integer(r) : CellValue::number(r + 0.5)));
        t.set(r, c++, or_missing(CellValue::boolean(r % 3 == 0)));
        // Midnights only, from 200 days before the base to 199 after, which is what makes the
        // column a Date.
        t.set(r, c++, or_missing(CellValue::date_time(base + (r % 400 - 200) * DAY)));
        t.set(r, c++, or_missing(CellValue::date_time(base + r * 3723 * USECS_PER_SECOND + (r % 1000) * MS)));
        // Row 1 is 1.000003 seconds after the base, which milliseconds cannot hold, so the column
        // needs microseconds. The Stamp column above stays on whole milliseconds.
        t.set(r, c++, or_missing(CellValue::date_time(base + r * 1000003)));
        // The remainder keeps the time within one day: row 1420 would be 86620.420 seconds and
        // becomes 220.420.
        t.set(r, c++, or_missing(CellValue::time_of_day((r * 61 * USECS_PER_SECOND + (r % 1000) * MS) % DAY)));
        // Steps of 90.061 seconds, negative for the first 100 rows and zero at row 100, on whole
        // milliseconds throughout.
        t.set(r, c++, or_missing(CellValue::duration((r - 100) * 90061 * MS)));
        // Integers, texts, booleans, dates and durations in one column have no common kind, so it
        // falls back to Text and its cells must match the CSV's fields letter by letter.
        switch (r % 5)
        {
        case 0:
            t.set(r, c++, CellValue::integer(r));
            break;
        case 1:
            // The comma, the quotes and the line break need quoting in the CSV, so the comparison
            // also depends on write_csv and parse_csv undoing each other.
            t.set(r, c++, CellValue::text(QStringLiteral("text, with \"quotes\"\nand a line")));
            break;
        case 2:
            t.set(r, c++, CellValue::boolean(true));
            break;
        case 3:
            t.set(r, c++, CellValue::date_time(base + r * MS));
            break;
        default:
            t.set(r, c++, CellValue::duration(-90 * USECS_PER_SECOND));
            break;
        }
        t.set(r, c++, or_missing(CellValue::text(regions[r % regions.size()])));
        // Distinct texts, with characters beyond the first plane and a lone surrogate.
        t.set(r, c++,
              or_missing(CellValue::text(QStringLiteral("note %1 \U0001F600 ").arg(r) + QChar(0xD800) +
                                         QStringLiteral(" é"))));
        // The integers lie just below the top of the 64-bit range, where a double cannot hold each
        // of them, and the fractions rule out Int64. What is left for the column is Text.
        t.set(r, c++, or_missing(r % 2 ? CellValue::integer(std::numeric_limits<std::int64_t>::max() - r)
                                       : CellValue::number(r + 0.25)));
        t.set(r, c++, or_missing(CellValue::error(QStringLiteral("#N/A"))));
        t.set(r, c++, CellValue::missing());
        t.set(r, c++, CellValue::text(QStringLiteral("same")));
        // Row 1 lasts 1001 microseconds. The expected kind is Text, since the duration kind counts
        // whole milliseconds.
        t.set(r, c++, or_missing(CellValue::duration(r * 1001)));
    }
    return t;
}

// Stands in the column order of every_kind_table. every_kind checks it before it writes, so a
// change in how kinds are chosen is reported there first and not as a confusing mismatch of
// values.
const std::vector<ParquetKind> EVERY_KIND_KINDS{
    ParquetKind::Text,           ParquetKind::Text,            ParquetKind::Int64,      ParquetKind::Text,
    ParquetKind::Int64,          ParquetKind::Double,          ParquetKind::Double,     ParquetKind::Boolean,
    ParquetKind::Date,           ParquetKind::TimestampMillis, ParquetKind::TimestampMicros, ParquetKind::TimeMillis,
    ParquetKind::DurationMillis, ParquetKind::Text,            ParquetKind::Text,       ParquetKind::Text,
    ParquetKind::Text,           ParquetKind::Text,            ParquetKind::Text,       ParquetKind::Text,
    ParquetKind::Text};
} // namespace

class TestParquetWriter : public QObject
{
    Q_OBJECT

    std::optional<DuckDb> duckdb = find_duckdb();

    // DuckDB's reading of a file.
    QJsonObject read_back(const QString &path)
    {
        // Dereferences duckdb, so NEED_DUCKDB must have run in the calling test. That macro
        // belongs in the test function itself, because QSKIP and QFAIL return from the function
        // they stand in.
        QProcess node;
        node.start(duckdb->node, {QStringLiteral(SF_TEST_DATA_DIR "/../core/parquet_reader.cjs"), duckdb->modules, path});
        // A process that does not start, runs longer than 300 seconds or exits with an error gives
        // an empty object. Its error output goes to the test log, and the callers' checks then
        // fail on the missing columns.
        if (!node.waitForFinished(300000) || node.exitCode() != 0)
        {
            qWarning("%s", node.readAllStandardError().constData());
            return {};
        }
        return QJsonDocument::fromJson(node.readAllStandardOutput()).object();
    }

    // Writes the table as Parquet and as CSV and checks DuckDB's reading of the first against
    // the table and the second. Gives DuckDB's reading.
    QJsonObject write_and_compare(const DataTable &t, const ParquetTuning &tuning, const QString &dir)
    {
        const QString parquet = QDir(dir).filePath(QStringLiteral("t.parquet"));
        const QString csv = QDir(dir).filePath(QStringLiteral("t.csv"));
        write_parquet_tuned(t, parquet, {}, tuning);
        write_csv(t, csv, false);
        QFile f(csv);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        // The CSV is parsed into a table of its own, with the column names as row 0; that is why
        // the fields are looked up at r + 1 below.
        const std::optional<DataTable> fields = parse_csv(f.readAll(), QStringLiteral("utf_8"));
        const QJsonObject read = read_back(parquet);
        const QJsonArray columns = read[QStringLiteral("columns")].toArray();
        const QJsonArray values = read[QStringLiteral("values")].toArray();
        // These kinds come from the table alone and know nothing of the tuning, so this helper
        // does not suit a tuning with keep_text. typed_texts checks that case by itself.
        const std::vector<ParquetKind> kinds = parquet_column_kinds(t);
        // With no rows the reader need not give any values, so their number counts only for a
        // table that has rows. The loop below then gets an empty array for each column, which
        // matches zero rows.
        if (columns.size() != t.cols() || (t.rows() > 0 && values.size() != t.cols()) || !fields)
        {
            // qFail records the failure but does not leave the function. Hence the return of an
            // empty object, which the callers test with isEmpty.
            QTest::qFail("DuckDB did not read every column", __FILE__, __LINE__);
            return {};
        }
        for (qsizetype c = 0; c < t.cols(); ++c)
        {
            const QJsonObject column = columns[c].toObject();
            const QString name = t.col_labels().text(c);
            const ParquetKind kind = kinds[static_cast<std::size_t>(c)];
            if (column[QStringLiteral("type")].toString() != duckdb_type(kind))
            {
                QTest::qFail(qPrintable(QStringLiteral("column %1 (%2) read as %3, not %4")
                                            .arg(c)
                                            .arg(name, column[QStringLiteral("type")].toString(), duckdb_type(kind))),
                             __FILE__, __LINE__);
                return {};
            }
            const QJsonArray col = values.at(c).toArray();
            if (col.size() != t.rows())
            {
                QTest::qFail("a column read back with another number of rows", __FILE__, __LINE__);
                return {};
            }
            for (qsizetype r = 0; r < t.rows(); ++r)
            {
                // Taken from the table and not from the CSV, where a missing cell is just an empty
                // field and looks like an empty text.
                const bool missing = t.at(r, c).is_missing();
                const QString expected = fields->at(r + 1, c).text_value();
                QString got;
                if (!col[r].isNull())
                    got = text_form(cell_from_duckdb(kind, col[r].toString()));
                // An integer in a column of numbers is a double there: 1 reads back as 1.0.
                if (kind == ParquetKind::Double && t.at(r, c).kind() == CellValue::Kind::Int)
                    got = text_form(CellValue::integer(static_cast<std::int64_t>(got.toDouble())));
                // The null flag is compared apart from the text, so an empty string stored in
                // place of a null is caught although both give the text "". The CSV field of a
                // missing cell must be empty as well.
                if (col[r].isNull() != missing || got != expected)
                {
                    // Cut to 80 characters because huge_texts sends texts of 300000 characters
                    // through here.
                    QTest::qFail(qPrintable(QStringLiteral("row %1 of column %2 (%3): DuckDB read %4, the CSV has %5")
                                                .arg(r)
                                                .arg(c)
                                                .arg(name, col[r].isNull() ? QStringLiteral("null") : got.left(80),
                                                     expected.left(80))),
                                 __FILE__, __LINE__);
                    return {};
                }
            }
        }
        return read;
    }

  private Q_SLOTS:
    void column_kinds_data()
    {
        QTest::addColumn<QList<CellValue>>("cells");
        QTest::addColumn<int>("kind");
        // Kinds travel through the test data as int, which QtTest can store and print without
        // registering the enum.
        const auto K = [](ParquetKind k) { return static_cast<int>(k); };
        const CellValue m = CellValue::missing();
        QTest::newRow("integers") << QList<CellValue>{CellValue::integer(1), m, CellValue::integer(-5)}
                                  << K(ParquetKind::Int64);
        QTest::newRow("integers and fractions")
            << QList<CellValue>{CellValue::integer(1), CellValue::number(2.5)} << K(ParquetKind::Double);
        // 2^53 + 1 is 9007199254740993, which a double rounds to 9007199254740992. Text is the
        // kind that keeps both cells as they are.
        QTest::newRow("an integer a double cannot hold")
            << QList<CellValue>{CellValue::integer((1LL << 53) + 1), CellValue::number(2.5)} << K(ParquetKind::Text);
        QTest::newRow("booleans") << QList<CellValue>{CellValue::boolean(true), m} << K(ParquetKind::Boolean);
        // A date may lie before 1970, so a midnight with a negative count must still be seen as
        // one.
        QTest::newRow("midnights") << QList<CellValue>{CellValue::date_time(3 * DAY), CellValue::date_time(-DAY)}
                                   << K(ParquetKind::Date);
        // One cell off midnight is enough to turn the whole column from Date into a timestamp.
        QTest::newRow("date-times") << QList<CellValue>{CellValue::date_time(3 * DAY), CellValue::date_time(5 * MS)}
                                    << K(ParquetKind::TimestampMillis);
        QTest::newRow("date-times finer than a millisecond")
            << QList<CellValue>{CellValue::date_time(5 * MS + 1)} << K(ParquetKind::TimestampMicros);
        QTest::newRow("times") << QList<CellValue>{CellValue::time_of_day(5 * MS)} << K(ParquetKind::TimeMillis);
        QTest::newRow("fine times") << QList<CellValue>{CellValue::time_of_day(5)} << K(ParquetKind::TimeMicros);
        QTest::newRow("durations") << QList<CellValue>{CellValue::duration(-5 * MS)} << K(ParquetKind::DurationMillis);
        QTest::newRow("durations finer than a millisecond")
            << QList<CellValue>{CellValue::duration(5)} << K(ParquetKind::Text);
        // A text that looks like a number stays text here, because the table has no column marked
        // with ColumnText::Numbers.
        QTest::newRow("numbers and text") << QList<CellValue>{CellValue::integer(1), CellValue::text(QStringLiteral("1"))}
                                          << K(ParquetKind::Text);
        QTest::newRow("dates and times") << QList<CellValue>{CellValue::date_time(0), CellValue::time_of_day(0)}
                                         << K(ParquetKind::Text);
        // With no value to go by, a column is Text, and so is a column without rows.
        QTest::newRow("nulls only") << QList<CellValue>{m, m} << K(ParquetKind::Text);
        QTest::newRow("no rows") << QList<CellValue>{} << K(ParquetKind::Text);
    }
    void column_kinds()
    {
        QFETCH(QList<CellValue>, cells);
        QFETCH(int, kind);
        DataTable t(cells.size(), 1);
        // The name must not be one that fixes a kind by its place: the first column called File
        // would be Text whatever its cells are.
        t.set_col_labels(Labels::texts({QStringLiteral("x")}));
        for (qsizetype r = 0; r < cells.size(); ++r)
            t.set(r, 0, cells[r]);
        QCOMPARE(static_cast<int>(parquet_column_kinds(t).at(0)), kind);
    }

    void typed_texts()
    {
        // Texts of a column that the appender found to read as numbers, booleans or dates are
        // stored as those values, empty texts as nulls; with keep_text every text stays text.
        NEED_DUCKDB();
        const auto T = [](const char *s) { return CellValue::text(QString::fromLatin1(s)); };
        DataTable t(3, 4);
        t.set_col_labels(Labels::texts({QStringLiteral("n"), QStringLiteral("b"), QStringLiteral("d"),
                                        QStringLiteral("id")}));
        // Texts stand beside cells that are already typed, since both must end up in the same
        // typed column. The empty cell in the boolean column is expected back as null.
        const QList<QList<CellValue>> rows{
            {T("10"), T("true"), T("2024-01-31"), T("00123")},
            {CellValue::integer(5), CellValue::boolean(false), CellValue::date_time(DAY), T("7")},
            {T("-2.5e1"), CellValue(), T("2024-02-01"), T("8")},
        };
        for (qsizetype r = 0; r < 3; ++r)
            for (qsizetype c = 0; c < 4; ++c)
                t.set(r, c, rows[r][c]);
        // One entry per column, in column order. The last keeps its texts, so "00123" does not
        // lose its zeros.
        t.set_column_text({ColumnText::Numbers, ColumnText::Booleans, ColumnText::Dates, ColumnText::Keep});
        QCOMPARE(parquet_column_kinds(t), (std::vector<ParquetKind>{ParquetKind::Double, ParquetKind::Boolean,
                                                                    ParquetKind::Date, ParquetKind::Text}));

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("t.parquet"));
        ParquetTuning tuning;
        write_parquet_tuned(t, path, {}, tuning);
        QJsonObject read = read_back(path);
        QJsonArray columns = read[QStringLiteral("columns")].toArray();
        QCOMPARE(columns.size(), 4);
        const QStringList types{QStringLiteral("DOUBLE"), QStringLiteral("BOOLEAN"), QStringLiteral("DATE"),
                                QStringLiteral("VARCHAR")};
        for (int c = 0; c < 4; ++c)
            QCOMPARE(columns[c].toObject()[QStringLiteral("type")].toString(), types[c]);
        const QJsonArray values = read[QStringLiteral("values")].toArray();
        // The texts are parsed and not copied: "-2.5e1" comes back as -25.0, and the integer 5 as
        // 5.0, because the column holds doubles.
        QCOMPARE(values[0].toArray(), (QJsonArray{QStringLiteral("10.0"), QStringLiteral("5.0"), QStringLiteral("-25.0")}));
        QCOMPARE(values[1].toArray(), (QJsonArray{QStringLiteral("true"), QStringLiteral("false"), QJsonValue()}));
        // The typed cell is one day after 1970-01-01 and the texts are parsed to the same kind, so
        // both read back in the same form.
        QCOMPARE(values[2].toArray(),
                 (QJsonArray{QStringLiteral("2024-01-31"), QStringLiteral("1970-01-02"), QStringLiteral("2024-02-01")}));
        QCOMPARE(values[3].toArray(), (QJsonArray{QStringLiteral("00123"), QStringLiteral("7"), QStringLiteral("8")}));

        // The second write goes over the first file. The columns must now be VARCHAR even where
        // cells were typed, and "10" must come back as it was written, not as 10.0.
        tuning.keep_text = true;
        write_parquet_tuned(t, path, {}, tuning);
        read = read_back(path);
        columns = read[QStringLiteral("columns")].toArray();
        for (int c = 0; c < 4; ++c)
            QCOMPARE(columns[c].toObject()[QStringLiteral("type")].toString(), QStringLiteral("VARCHAR"));
        QCOMPARE(read[QStringLiteral("values")].toArray()[0].toArray()[0].toString(), QStringLiteral("10"));
    }

    void front_columns()
    {
        // File, Sheet and Table are text and Row is INT64, whatever their cells; elsewhere the
        // same names are typed by their cells.
        DataTable t(1, 6);
        t.set_col_labels(Labels::texts({QStringLiteral("File"), QStringLiteral("Sheet"), QStringLiteral("Row"),
                                        QStringLiteral("Table"), QStringLiteral("Table"), QStringLiteral("File")}));
        // The cells are all the same integer, so a difference in kind can come from name and place
        // alone: Table is Text in fourth place and Int64 in fifth.
        t.set(0, 0, CellValue::integer(1));
        t.set(0, 1, CellValue::integer(1));
        t.set(0, 2, CellValue::integer(1));
        t.set(0, 3, CellValue::integer(1));
        t.set(0, 4, CellValue::integer(1));
        t.set(0, 5, CellValue::integer(1));
        const std::vector<ParquetKind> expected{ParquetKind::Text, ParquetKind::Text,  ParquetKind::Int64,
                                                ParquetKind::Text, ParquetKind::Int64, ParquetKind::Int64};
        QVERIFY(parquet_column_kinds(t) == expected);
    }

    void kinds_from_a_sample()
    {
        // A large table's column kinds come from a sample of its rows; the cells the sample
        // missed must still decide the kind, and the file must be the one a full read gives.
        const qsizetype rows = 1000;
        const QStringList names{QStringLiteral("Row"),        QStringLiteral("Float late"), QStringLiteral("Text late"),
                                QStringLiteral("Nulls first"), QStringLiteral("Time late"), QStringLiteral("Big late"),
                                QStringLiteral("Read late"),  QStringLiteral("Stays")};
        DataTable t(rows, names.size());
        t.set_col_labels(Labels::texts(names));
        const std::int64_t base = days_from_civil(2024, 6, 1) * DAY;
        // In six columns one or two rows decide the kind, and none of them is a multiple of 100.
        // Row and Stays have no such row and must stay as the sample finds them.
        for (qsizetype r = 0; r < rows; ++r)
        {
            t.set(r, 0, CellValue::integer(r + 2));
            t.set(r, 1, r == 501 ? CellValue::number(2.5) : CellValue::integer(r));
            t.set(r, 2, r == 333 ? CellValue::text(QStringLiteral("n/a")) : CellValue::integer(r));
            t.set(r, 3, r == 777 ? CellValue::integer(7) : CellValue::missing());
            // Row 5 is at ten o'clock and the others are midnights, so a sample without row 5
            // would suggest Date.
            t.set(r, 4, CellValue::date_time(base + (r % 30) * DAY + (r == 5 ? 10 * 3600 * USECS_PER_SECOND : 0)));
            // Row 998 alone would make the column Double; the large integer in row 999 then makes
            // it Text. A double does hold 2^60 exactly, yet Text is what is expected, so it is not
            // enough that this one value would survive.
            t.set(r, 5, r == 998   ? CellValue::number(0.5)
                        : r == 999 ? CellValue::integer(std::int64_t{1} << 60)
                                   : CellValue::integer(r));
            t.set(r, 6, CellValue::text(r == 401 ? QStringLiteral("2.5") : QString::number(r)));
            t.set(r, 7, CellValue::integer(-r));
        }
        t.set_column_text({ColumnText::Keep, ColumnText::Keep, ColumnText::Keep, ColumnText::Keep, ColumnText::Keep,
                           ColumnText::Keep, ColumnText::Numbers, ColumnText::Keep});
        const std::vector<ParquetKind> expected{ParquetKind::Int64, ParquetKind::Double,          ParquetKind::Text,
                                                ParquetKind::Int64, ParquetKind::TimestampMillis, ParquetKind::Text,
                                                ParquetKind::Double, ParquetKind::Int64};
        QVERIFY(parquet_column_kinds(t) == expected);

        QTemporaryDir dir;
        // Writes over the same path for each tuning and gives the file's bytes, or an empty array
        // when it cannot be opened.
        auto written = [&](const ParquetTuning &tuning) {
            const QString path = dir.filePath(QStringLiteral("t.parquet"));
            write_parquet_tuned(t, path, {}, tuning);
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        ParquetTuning full;
        // The threshold is one row above the table's size, so this tuning reads every row and
        // gives the file to compare with. The threshold of 1 below makes the same table count as a
        // large one.
        full.sample_rows = rows + 1;
        ParquetTuning sampled;
        sampled.sample_rows = 1;
        sampled.sample_size = 10; // every 100th row: none of the rows above that change a kind
        // The first size is 100663296 bytes, far more than this table needs; the second, 4000
        // bytes, splits it.
        for (const std::uint64_t group_bytes : {std::uint64_t{96} << 20, std::uint64_t{4000}})
        {
            // With small row groups the sample's size does not fit one, and every row is read.
            full.row_group_bytes = sampled.row_group_bytes = group_bytes;
            const QByteArray expected_file = written(full);
            // Without this check two files that could not be opened would compare equal and pass.
            QVERIFY(!expected_file.isEmpty());
            // The bytes are compared, not the values, so a sampled write may not differ even in
            // encoding, page limits or statistics.
            QVERIFY2(written(sampled) == expected_file, qPrintable(QString::number(group_bytes)));
        }
    }

    void every_kind_data()
    {
        QTest::addColumn<ParquetTuning>("tuning");
        // Tells every_kind whether more than one row group is expected, which also decides whether
        // its statistics can be checked.
        QTest::addColumn<bool>("groups");
        QTest::newRow("as written for users") << ParquetTuning{} << false;
        ParquetTuning small;
        small.row_group_bytes = 40000;
        small.page_bytes = 300;
        // The five region texts take 33 bytes in UTF-8, or 53 with a four-byte length before each,
        // well within 120.
        small.dictionary_bytes = 120; // the region texts fit, others give up on a dictionary
        small.threads = 3;
        QTest::newRow("small pages and row groups") << small << true;
        ParquetTuning one;
        one.threads = 1;
        one.page_bytes = 4096;
        QTest::newRow("one thread") << one << false;
        ParquetTuning tiny;
        tiny.page_bytes = 16; // a text column that gives up its dictionary has written pages with it already
        QTest::newRow("tiny pages") << tiny << false;
    }
    void every_kind()
    {
        QFETCH(ParquetTuning, tuning);
        QFETCH(bool, groups);
        NEED_DUCKDB();
        const DataTable t = every_kind_table(3000);
        QVERIFY(parquet_column_kinds(t) == EVERY_KIND_KINDS);
        QTemporaryDir dir;
        const QJsonObject read = write_and_compare(t, tuning, dir.path());
        QVERIFY(!read.isEmpty());

        // The schema: optional columns, dates and times local (not adjusted to UTC), in the unit promised.
        const QJsonArray schema = read[QStringLiteral("schema")].toArray();
        // Entry 0 of the schema is the root, so the entry of column c is at c + 1 and there is one
        // entry more than columns.
        QCOMPARE(schema.size(), t.cols() + 1);
        for (qsizetype c = 0; c < t.cols(); ++c)
        {
            const QJsonObject e = schema[c + 1].toObject();
            QCOMPARE(e[QStringLiteral("name")].toString(), t.col_labels().text(c));
            QCOMPARE(e[QStringLiteral("repetition_type")].toString(), QStringLiteral("OPTIONAL"));
        }
        auto logical = [&](int c) { return schema[c + 1].toObject()[QStringLiteral("logical_type")].toString(); };
        // DuckDB's type names do not show the unit, so it is read from the logical type: columns 9
        // and 10 are the two timestamps and 11 is the time of day.
        QVERIFY2(logical(9).contains(QLatin1String("isAdjustedToUTC=0")) && logical(9).contains(QLatin1String("MILLIS")),
                 qPrintable(logical(9)));
        QVERIFY2(logical(10).contains(QLatin1String("MICROS")), qPrintable(logical(10)));
        QVERIFY2(logical(11).contains(QLatin1String("isAdjustedToUTC=0")) && logical(11).contains(QLatin1String("MILLIS")),
                 qPrintable(logical(11)));
        QCOMPARE(schema[13].toObject()[QStringLiteral("type")].toString(), QStringLiteral("INT64")); // Span, ms

        // Every chunk: zstd, its nulls counted; the few regions as a dictionary, the notes plain.
        const QJsonArray chunks = read[QStringLiteral("chunks")].toArray();
        // There is one chunk per column and row group, so the count must divide evenly by the
        // columns, and the quotient is the number of row groups.
        QCOMPARE(chunks.size() % t.cols(), 0);
        const qsizetype row_groups = chunks.size() / t.cols();
        QCOMPARE(row_groups > 1, groups);
        // Null counts are kept per chunk, so they are added up by column over the row groups
        // before they are compared with the table.
        std::vector<std::int64_t> nulls(static_cast<std::size_t>(t.cols()), 0);
        for (const QJsonValue &v : chunks)
        {
            const QJsonObject chunk = v.toObject();
            QCOMPARE(chunk[QStringLiteral("compression")].toString(), QStringLiteral("ZSTD"));
            const QString column = chunk[QStringLiteral("path_in_schema")].toString();
            nulls[static_cast<std::size_t>(t.col_labels().index_of(column))] +=
                chunk[QStringLiteral("stats_null_count")].toString().toLongLong();
            const QString encodings = chunk[QStringLiteral("encodings")].toString();
            // The last row group may be small, and on a few values a dictionary need not pay off,
            // so the encodings are checked from 50 values on.
            const bool big_enough = chunk[QStringLiteral("num_values")].toString().toLongLong() >= 50;
            if (big_enough && (column == QLatin1String("Region") || column == QLatin1String("One value")))
                QVERIFY2(encodings.contains(QLatin1String("RLE_DICTIONARY")), qPrintable(encodings));
            if (big_enough && column.startsWith(QLatin1String("Note")))
                QVERIFY2(!encodings.contains(QLatin1String("DICTIONARY")), qPrintable(encodings));
        }
        for (qsizetype c = 0; c < t.cols(); ++c)
        {
            // The expected count is taken from the table's own cells, so it holds for columns with
            // gaps, for Nothing, where it equals the number of rows, and for columns with no
            // nulls.
            std::int64_t missing = 0;
            for (qsizetype r = 0; r < t.rows(); ++r)
                missing += t.at(r, c).is_missing() ? 1 : 0;
            QCOMPARE(nulls[static_cast<std::size_t>(c)], missing);
        }
        // With a single row group, chunk c belongs to column c and its bounds cover the whole
        // table. With more, the first chunks would describe a part of the rows.
        if (row_groups == 1)
        {
            // The statistics of a few columns over the whole table.
            auto chunk = [&](int c) { return chunks[c].toObject(); };
            // The Row column holds r + 2 for r from 0 to 2999.
            QCOMPARE(chunk(2)[QStringLiteral("stats_min_value")].toString(), QStringLiteral("2"));
            QCOMPARE(chunk(2)[QStringLiteral("stats_max_value")].toString(), QStringLiteral("3001"));
            // Texts are ordered by their UTF-8 bytes: the quotation mark is 0x22, below the
            // letters, and the Chinese name starts with 0xE8, above them.
            QCOMPARE(chunk(14)[QStringLiteral("stats_min_value")].toString(), QStringLiteral("\"West\""));
            QCOMPARE(chunk(14)[QStringLiteral("stats_max_value")].toString(), QStringLiteral("西南"));
            QCOMPARE(chunk(7)[QStringLiteral("stats_min_value")].toString(), QStringLiteral("false"));
            QCOMPARE(chunk(7)[QStringLiteral("stats_max_value")].toString(), QStringLiteral("true"));
            QVERIFY(chunk(18)[QStringLiteral("stats_min_value")].isNull()); // nulls only: no bounds
        }
    }

    void bad_cases_data()
    {
        QTest::addColumn<qsizetype>("rows");
        QTest::addColumn<qsizetype>("cols");
        QTest::newRow("zero rows: the schema only") << qsizetype(0) << qsizetype(6);
        // The number of columns in a full Excel sheet.
        QTest::newRow("16,384 columns") << qsizetype(3) << qsizetype(16384);
    }
    void bad_cases()
    {
        QFETCH(qsizetype, rows);
        QFETCH(qsizetype, cols);
        NEED_DUCKDB();
        QStringList names{QStringLiteral("File"), QStringLiteral("Sheet"), QStringLiteral("Row"), QStringLiteral("Table")};
        for (qsizetype c = names.size(); c < cols; ++c)
            names.append(QStringLiteral("列|%1").arg(c));
        DataTable t(rows, cols);
        t.set_col_labels(Labels::texts(names));
        // Column 2 is named apart because 2 is not divisible by 3, and Row is stored as INT64, so
        // it gets integers. File and Table get integers too and are stored as text.
        for (qsizetype r = 0; r < rows; ++r)
            for (qsizetype c = 0; c < cols; ++c)
                t.set(r, c, c == 2 || c % 3 == 0 ? CellValue::integer(r * c) : CellValue::text(QString::number(c)));
        QTemporaryDir dir;
        const QJsonObject read = write_and_compare(t, ParquetTuning{}, dir.path());
        QVERIFY(!read.isEmpty());
        QCOMPARE(read[QStringLiteral("columns")].toArray().size(), cols);
        // Row is BIGINT even in the table without rows, where there are no cells to tell its kind.
        QCOMPARE(read[QStringLiteral("columns")].toArray()[2].toObject()[QStringLiteral("type")].toString(),
                 QStringLiteral("BIGINT"));
    }

    void repeated_names()
    {
        // Field names must differ: the second Dup becomes Dup_1 (Dup_1 itself is taken, so
        // the third becomes Dup_2).
        NEED_DUCKDB();
        // The cells are left unset, since the names alone are examined.
        DataTable t(1, 4);
        t.set_col_labels(Labels::texts({QStringLiteral("Dup"), QStringLiteral("Dup"), QStringLiteral("Dup_1"),
                                        QStringLiteral("Dup")}));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("t.parquet"));
        write_parquet(t, path);
        const QJsonArray columns = read_back(path)[QStringLiteral("columns")].toArray();
        QStringList got;
        for (const QJsonValue &c : columns)
            got.append(c.toObject()[QStringLiteral("name")].toString());
        // A name that a column already has is not given away: the third column keeps Dup_1, so the
        // second becomes Dup_2 and the fourth Dup_3.
        QCOMPARE(got, (QStringList{QStringLiteral("Dup"), QStringLiteral("Dup_2"), QStringLiteral("Dup_1"),
                                   QStringLiteral("Dup_3")}));
    }

    void huge_texts()
    {
        // Long texts: a page is closed before a value would take it past the limit, so their
        // sum spreads over many pages (the format's sizes are 32-bit: real pages stop short of
        // 2 GB); one value longer than a page can hold is refused, and nothing is left behind.
        NEED_DUCKDB();
        ParquetTuning tuning;
        tuning.page_bytes = std::size_t(1) << 40; // never closed for size alone
        tuning.page_limit = 1 << 20;
        // Each text takes 300006 bytes in UTF-8, plus one or two for the row number. Three fit
        // into a page of 1048576 bytes, and a fourth would pass 1200000.
        const QString long_text = QString(300000, QLatin1Char('x')) + QStringLiteral("汉字");
        DataTable t(40, 2);
        t.set_col_labels(Labels::texts({QStringLiteral("Long"), QStringLiteral("n")}));
        for (qsizetype r = 0; r < t.rows(); ++r)
        {
            t.set(r, 0, r == 7 ? CellValue::missing() : CellValue::text(long_text + QString::number(r)));
            t.set(r, 1, CellValue::integer(r));
        }
        QTemporaryDir dir;
        QVERIFY(!write_and_compare(t, tuning, dir.path()).isEmpty());
        QFile f(dir.filePath(QStringLiteral("t.parquet")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The size before compression is the one to check, because long runs of the same letter
        // shrink to almost nothing and the compressed pages would look small under any limit.
        const std::vector<std::int64_t> sizes = page_sizes(f.readAll());
        // Row 7 is missing, which leaves 39 long texts; at three to a page they need 13 pages, and
        // the column n needs at least one more.
        QVERIFY2(sizes.size() >= 14, qPrintable(QString::number(sizes.size())));
        for (const std::int64_t size : sizes)
            QVERIFY(size <= static_cast<std::int64_t>(tuning.page_limit));

        // Too long for one page: refused, and the file already there is untouched.
        t.set(3, 0, CellValue::text(QString(2 << 20, QLatin1Char('y'))));
        const QString path = dir.filePath(QStringLiteral("t.parquet"));
        const QByteArray before = [&] {
            QFile g(path);
            return g.open(QIODevice::ReadOnly) ? g.readAll() : QByteArray();
        }();
        try
        {
            write_parquet_tuned(t, path, {}, tuning);
            // QFAIL returns from the test and does not throw, so it is not caught by the handler
            // below.
            QFAIL("a value longer than a page was written");
        }
        catch (const SheetfoldError &e)
        {
            // The message counts rows from 1, so the cell at index 3 is named as row 4.
            QVERIFY2(e.info().message.contains(QLatin1String("row 4 of the column \"Long\"")),
                     qPrintable(e.info().message));
        }
        QFile g(path);
        QVERIFY(g.open(QIODevice::ReadOnly));
        QCOMPARE(g.readAll(), before);
        // The leftover files looked for start with a dot, and entryList passes over such hidden
        // files on Unix unless QDir::Hidden is given.
        QCOMPARE(QDir(dir.path()).entryList({QStringLiteral(".sheetfold-*")}, QDir::Files | QDir::Hidden).size(), 0);
    }

    void progress_and_failure()
    {
        // Progress follows the row groups and ends at the whole; a folder that does not exist fails.
        const DataTable t = every_kind_table(2000);
        ParquetTuning tuning;
        // Small enough to split 2000 rows into several row groups; with the default size there
        // could be too few calls to see progress at all.
        tuning.row_group_bytes = 30000;
        QTemporaryDir dir;
        std::vector<qsizetype> seen;
        write_parquet_tuned(t, dir.filePath(QStringLiteral("p.parquet")),
                            [&](qsizetype done, qsizetype total) {
                                // QCOMPARE returns from the callback alone when it fails. The
                                // failure is still recorded, and the write goes on.
                                QCOMPARE(total, t.rows());
                                seen.push_back(done);
                            },
                            tuning);
        QVERIFY(seen.size() > 2);
        // Equal neighbours pass, so the count may repeat but must not go back.
        QVERIFY(std::is_sorted(seen.begin(), seen.end()));
        QCOMPARE(seen.back(), t.rows());
        // The writer must report the missing folder as its own error type and may not create the
        // folder.
        QVERIFY_THROWS_EXCEPTION(SheetfoldError,
                                 write_parquet(t, dir.filePath(QStringLiteral("no/such/folder/p.parquet"))));
    }
};

// Runs the tests on a QCoreApplication, so no display is needed. The .moc file has to be included
// below because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestParquetWriter)
#include "test_parquet_writer.moc"
