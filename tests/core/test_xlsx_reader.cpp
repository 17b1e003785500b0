#include "error_info.h"
#include "ooxml_corpus.h"
#include "ooxml_fixture.h"
#include "workbook_reader.h"

#include <QFile>
#include <QTest>

using namespace sheetfold;

namespace
{

Workbook load(const QByteArray &bytes, const ReadLimits &limits = {})
{
    return read_xlsx(reinterpret_cast<const std::uint8_t *>(bytes.constData()), static_cast<std::size_t>(bytes.size()),
                     limits);
}

// "kind:text" of a cell, the way the tables below spell expectations.
QString repr(const CellValue &v)
{
    static const char *names[] = {"empty", "text", "int",  "float", "datetime",
                                  "time",  "duration", "bool", "missing", "error"};
    return QString::fromLatin1(names[static_cast<int>(v.kind())]) + QLatin1Char(':') + v.to_text();
}

// Every non-empty cell as "r,c=kind:text", row by row.
[[maybe_unused]] QStringList cells_of(const DataTable &t)
{
    QStringList out;
    for (qsizetype r = 0; r < t.rows(); ++r)
        for (qsizetype c = 0; c < t.cols(); ++c)
            if (!t.at(r, c).is_empty_text())
                out << QStringLiteral("%1,%2=").arg(r).arg(c) + repr(t.at(r, c));
    return out;
}

[[maybe_unused]] QString error_of(const QByteArray &bytes, const ReadLimits &limits = {})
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

[[maybe_unused]] const QByteArray STYLES =
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<numFmts count=\"4\"><numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd hh:mm\"/>"
    "<numFmt numFmtId=\"165\" formatCode=\"[h]:mm:ss\"/><numFmt numFmtId=\"166\" formatCode=\"0.00&quot;d&quot;\"/>"
    "<numFmt numFmtId=\"167\" formatCode=\"mm:ss\"/></numFmts>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"14\"/></cellStyleXfs>"
    "<cellXfs count=\"7\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/><xf numFmtId=\"165\"/>"
    "<xf numFmtId=\"166\"/><xf numFmtId=\"20\"/><xf numFmtId=\"167\"/></cellXfs>"
    "<dxfs><dxf><numFmt numFmtId=\"14\" formatCode=\"0\"/></dxf></dxfs></styleSheet>";

} // namespace

class TestXlsxReader : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
    void corpus_data();
    void corpus();
};

// Deliberate differences from the reference dumps, with the reason: the whole file
// ("refused") or the cells whose differences are expected.
struct CorpusException
{
    QString reason;
    bool refused = false;
    QStringList allowed;
};
static const QMap<QString, CorpusException> CORPUS_EXCEPTIONS = {
    {QStringLiteral("poi/test-data/spreadsheet/poc-xmlbomb.xlsx"),
     {QStringLiteral("its shared strings declare entities: any DOCTYPE is refused instead of read around"), true, {}}},
    {QStringLiteral("readxl/tests/testthat/sheets/new_line_errors.xlsx"),
     {QStringLiteral("_x005F_x000D_ is an escaped underscore followed by the text x000D_; the reference decodes it "
                     "twice (two other readers agree with us)"),
      false,
      {QStringLiteral("Blad1: [2,0]")}}},
    {QStringLiteral("sheetjs/LONumbers.xlsx"),
     {QStringLiteral("formats D, H, S (one date letter, first in the code) and upper-case elapsed brackets [H], [HH], "
                     "[S], [SS], HH[M], and A/P alone: the reference reads them as plain numbers, we as dates, times and "
                     "durations like the spreadsheet program"),
      false,
      {QStringLiteral("Sheet1: [9,"), QStringLiteral("Sheet1: [13,"), QStringLiteral("Sheet1: [14,"),
       QStringLiteral("Sheet1: [15,"), QStringLiteral("Sheet1: [16,"), QStringLiteral("Sheet1: [19,"),
       QStringLiteral("Sheet1: [20,"), QStringLiteral("Sheet1: [21,"), QStringLiteral("Sheet1: [23,"),
       QStringLiteral("Sheet1: [24,"), QStringLiteral("Sheet1: [33,"), QStringLiteral("Sheet1: [35,")}}},
};

void TestXlsxReader::corpus_data()
{
    QTest::addColumn<QString>("file");
    const QStringList files = corpus::files_with({QStringLiteral(".xlsx"), QStringLiteral(".xlsm")});
    if (files.isEmpty())
        QSKIP("the shared corpus is absent");
    for (const QString &f : files)
        QTest::newRow(qPrintable(f)) << f;
}

void TestXlsxReader::corpus()
{
    QFETCH(QString, file);
    QFile f(corpus::corpus_dir() + QStringLiteral("/files/") + file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    const QJsonObject ref = corpus::reference(file);
    const bool readable = ref.value(QStringLiteral("status")).toString() == QLatin1String("ok");
    const CorpusException exception = CORPUS_EXCEPTIONS.value(file);
    Workbook wb;
    QString error;
    try
    {
        wb = load(bytes);
    }
    catch (const SheetfoldError &e)
    {
        error = e.info().message;
        QVERIFY2(!error.isEmpty(), "an error without a message");
    }
    if (exception.refused)
    {
        QVERIFY2(!error.isEmpty(), "expected to be refused");
        return;
    }
    if (!readable)
    {
        QVERIFY2(!error.isEmpty(), "no reference reader opens this file, yet it loaded");
        return;
    }
    QVERIFY2(error.isEmpty(), qPrintable(error));
    corpus::Options opt;
    opt.allowed = exception.allowed;
    const QStringList diffs = corpus::compare_workbook(wb, ref, opt);
    QVERIFY2(diffs.isEmpty(), qPrintable(diffs.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestXlsxReader)
#include "test_xlsx_reader.moc"
