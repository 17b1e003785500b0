// One memory budget for a whole load: sparse grids, shared strings and long texts are charged
// as they are built, and the file that would pass the budget fails while the others load.

#include "core/read/loader.h"
#include "ooxml_fixture.h"
#include "xls_builder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace sheetfold;
using namespace Qt::Literals::StringLiterals;

namespace
{

void write_file(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Two cells, at A1 and at row 2001, column 100: a grid of 200,100 cells (3.2 MB) from a few
// hundred bytes.
QByteArray sparse(const QString &format)
{
    if (format == u"xlsx")
        return fixture::make_xlsx({{"S", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
                                         "<row r=\"2001\"><c r=\"CV2001\"><v>2</v></c></row>"}});
    if (format == u"xlsb")
    {
        auto row = [](std::uint32_t r) { return fixture::record(0x00, fixture::u32(r) + QByteArray(13, '\0')); };
        return fixture::make_xlsb({{u"S"_s, row(0) + fixture::cell(0x05, 0, 0, fixture::f64(1)) + row(2000) +
                                                fixture::cell(0x05, 99, 0, fixture::f64(2))}});
    }
    if (format == u"xls")
        return xlsfix::xls(xlsfix::xf8(0),
                           {{u"S"_s, xlsfix::number(0, 0, 0, 1.0) + xlsfix::number(2000, 99, 0, 2.0)}});
    // CSV: a first record of 100 fields, then 2000 empty lines padded to its width.
    return QByteArray(99, ',') + QByteArray(2001, '\n');
}

LoadResult load(const QStringList &files, std::int64_t max_memory, QStringList *errors = nullptr)
{
    LoadInput in = LoadInput::chosen_files(files);
    in.threads = 1;
    in.limits.max_memory = max_memory;
    return load_files(in, [&](const FileReport &f) {
        if (f.error && errors)
            errors->append(f.error->message);
    });
}

} // namespace

class TestMemoryBudget : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
    void default_budget()
    {
        // A quarter of physical memory: at least a few hundred megabytes on any machine that
        // runs the tests, and what a load gets unless told otherwise.
        QVERIFY(default_memory_budget() >= (256LL << 20));
        QCOMPARE(ReadLimits().max_memory, default_memory_budget());
    }

    void sparse_grid_fails_alone_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("xlsx") << u"xlsx"_s;
        QTest::newRow("xlsb") << u"xlsb"_s;
        QTest::newRow("xls") << u"xls"_s;
        QTest::newRow("csv") << u"csv"_s;
    }

    // Under a 2 MB budget the sparse file fails with the budget's message; a small file
    // beside it still loads. With room enough both load.
    void sparse_grid_fails_alone()
    {
        QFETCH(QString, format);
        QTemporaryDir tmp;
        const QString big = tmp.filePath(u"sparse."_s + format);
        const QString small = tmp.filePath(u"small.csv"_s);
        write_file(big, sparse(format));
        write_file(small, "Region,Sales\nNorth,10\n");

        QStringList errors;
        LoadResult r = load({big, small}, 2 << 20, &errors);
        QCOMPARE(r.failed, 1);
        QCOMPARE(r.dataset_all.keys(), QStringList{u"small.csv"_s});
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.at(0).startsWith(u"sparse."_s + format + u": too large for the memory budget: "_s),
                 qPrintable(errors.at(0)));

        r = load({big, small}, 64 << 20);
        QCOMPARE(r.failed, 0);
        const DataTable t = r.dataset_all.value(u"sparse."_s + format).begin()->second;
        QCOMPARE(t.rows(), 2001);
        QCOMPARE(t.cols(), 100);
    }

    // Each of two files fits the budget; together they do not: the second one read fails.
    void files_share_one_budget()
    {
        QTemporaryDir tmp;
        const QString a = tmp.filePath(u"a.xlsx"_s);
        const QString b = tmp.filePath(u"b.xls"_s);
        write_file(a, sparse(u"xlsx"_s));
        write_file(b, sparse(u"xls"_s));
        QStringList errors;
        const LoadResult r = load({a, b}, 5 << 20, &errors);
        QCOMPARE(r.dataset_all.keys(), QStringList{u"a.xlsx"_s});
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.at(0).contains(u"too large for the memory budget"_s), qPrintable(errors.at(0)));
        QCOMPARE(load({a, b}, 12 << 20).failed, 0);
    }

    // Empty shared strings still take their place in the table: charged as they are stored.
    void shared_strings_are_charged()
    {
        QByteArray sst = "<sst>";
        for (int i = 0; i < 300000; ++i)
            sst += "<si/>";
        sst += "<si><t>x</t></si></sst>";
        QTemporaryDir tmp;
        const QString f = tmp.filePath(u"strings.xlsx"_s);
        write_file(f, fixture::make_xlsx({{"S", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>300000</v></c></row>"}}, sst));
        QStringList errors;
        QCOMPARE(load({f}, 1 << 20, &errors).failed, 1);
        QVERIFY2(errors.value(0).contains(u"too large for the memory budget"_s), qPrintable(errors.value(0)));
        const LoadResult r = load({f}, 64 << 20);
        QCOMPARE(r.failed, 0);
        QCOMPARE(r.dataset_all.value(u"strings.xlsx"_s).begin()->second.rows(), 1);
    }

    // A shared string split into many rich-text runs, each well under the text cap, is capped
    // as a whole (inline strings join their runs the same way).
    void rich_text_runs_are_capped_together()
    {
        const QByteArray run = "<r><t>" + QByteArray(4 << 20, 'a') + "</t></r>";
        QByteArray sst = "<sst><si>";
        sst.reserve(17 * run.size() + 32);
        for (int i = 0; i < 17; ++i)
            sst += run;
        sst += "</si></sst>";
        const QByteArray bytes =
            fixture::make_xlsx({{"S", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"}}, sst);
        ReadLimits limits;
        limits.max_inflate_ratio = 100000; // highly repetitive on purpose
        QString error;
        try
        {
            read_ooxml(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                      static_cast<std::size_t>(bytes.size()), limits);
        }
        catch (const SheetfoldError &e)
        {
            error = e.info().message;
        }
        QVERIFY2(error.contains(u"a text is longer than 67108864 bytes"_s), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(TestMemoryBudget)
#include "test_memory_budget.moc"
