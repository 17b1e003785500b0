// The CSV files of the shared corpus against their reference dumps, which follow the loader's
// encoding candidates and dialect: the same encoding must win and give the same rows.

#include "core/read/csv_reader.h"
#include "core/read/loader.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace sheetfold;
using namespace Qt::Literals::StringLiterals;

// Each listed CSV file becomes a test row of its own: csv_files_data fills the table and Qt Test
// then runs csv_files once per row, so one mismatching file does not hide the results of the
// others.
class TestCorpusCsv : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
    void csv_files_data()
    {
        QTest::addColumn<QString>("rel");
        const QString corpus = QStringLiteral(SF_CORPUS_DIR);
        QFile list(corpus + u"/files.txt"_s);
        // Without the list of files the test is skipped rather than failed, so the suite still
        // runs where the corpus is absent.
        if (!list.open(QIODevice::ReadOnly))
            QSKIP("the shared corpus is not available");
        const QStringList lines = QString::fromUtf8(list.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &line : lines)
        {
            // Trimming also removes the CR that a list with CR LF line ends leaves on each name.
            const QString rel = line.trimmed();
            if (is_csv_key(rel))
                QTest::newRow(qPrintable(rel)) << rel;
        }
    }

    void csv_files()
    {
        QFETCH(QString, rel);
        const QString corpus = QStringLiteral(SF_CORPUS_DIR);
        QFile ref_file(corpus + u"/ref/"_s + rel + u".json"_s);
        QVERIFY(ref_file.open(QIODevice::ReadOnly));
        const QJsonObject ref = QJsonDocument::fromJson(ref_file.readAll()).object();
        QCOMPARE(ref.value(u"status"_s).toString(), u"ok"_s);

        // The relative name is passed twice: as part of the path to open and as the key of the
        // file.
        const CsvTable got = read_csv_file(corpus + u"/files/"_s + rel, rel);
        QCOMPARE(got.encoding, ref.value(u"encoding"_s).toString());
        QCOMPARE(csv_sheet_name(rel), ref.value(u"sheet_name"_s).toString());
        QCOMPARE(got.table.rows(), ref.value(u"nrows"_s).toInteger());
        QCOMPARE(got.table.cols(), ref.value(u"ncols"_s).toInteger());
        const QJsonArray rows = ref.value(u"rows"_s).toArray();
        for (qsizetype r = 0; r < got.table.rows(); ++r)
        {
            const QJsonArray row = rows.at(r).toArray();
            // Reading past the end of a QJsonArray gives an undefined value, whose toString is
            // empty. Without this check a short reference row would match empty cells.
            QCOMPARE(row.size(), got.table.cols());
            for (qsizetype c = 0; c < got.table.cols(); ++c)
            {
                const CellValue &v = got.table.at(r, c);
                QVERIFY(v.is_text());
                // Compared by hand so that a failure names the row and column and shows at most 80
                // characters of each text.
                if (v.text_value() != row.at(c).toString())
                    QFAIL(qPrintable(u"row %1 col %2: %3 != %4"_s.arg(r).arg(c).arg(v.text_value().left(80),
                                                                               row.at(c).toString().left(80))));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestCorpusCsv)
#include "test_corpus_csv.moc"
