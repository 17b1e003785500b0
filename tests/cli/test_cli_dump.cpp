/*
 * Runs the built sheetfold-cli with its dump command and checks the JSON on standard output, the
 * error text and the exit status. A readable file gives status 0 and its sheets as lists of [row,
 * column, kind, value] cells counted from 0. A file that cannot be read gives status 1 and a JSON
 * object with an error, while a bad command line gives status 2 and nothing on standard output.
 * The tests do not depend on each other: they use fixed data files or their own temporary folder.
 */
#include "cli_process.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace
{

QJsonObject json_of(const Run &r)
{
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(r.out, &err);
    // Output that does not parse gives an empty object, so the caller's comparison fails; the
    // warning shows the first 300 bytes to explain why.
    if (err.error != QJsonParseError::NoError)
        qWarning("not JSON (%s): %s", qPrintable(err.errorString()), r.out.left(300).constData());
    return doc.object();
}

QString data(const QString &rel)
{
    return QStringLiteral(SF_TEST_DATA_DIR "/") + rel;
}

} // namespace

class TestCliDump : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
    void workbook_cells_by_kind()
    {
        const QString file = data(u"loader/Book1.xlsx"_s);
        const Run r = run_cli({u"dump"_s, file});
        QCOMPARE(r.code, 0);
        const QJsonObject o = json_of(r);
        QCOMPARE(o.value(u"file"_s).toString(), file);
        const QJsonArray sheets = o.value(u"sheets"_s).toArray();
        QCOMPARE(sheets.size(), 3);

        const QJsonObject s1 = sheets.at(0).toObject();
        QCOMPARE(s1.value(u"name"_s).toString(), u"Sheet1"_s);
        QCOMPARE(s1.value(u"rows"_s).toInt(), 2);
        QCOMPARE(s1.value(u"cols"_s).toInt(), 2);
        const QJsonArray cells = s1.value(u"cells"_s).toArray();
        QCOMPARE(cells.size(), 4);
        QCOMPARE(cells.at(0).toArray(), (QJsonArray{0, 0, u"text"_s, u"N/A"_s}));
        QCOMPARE(cells.at(1).toArray(), (QJsonArray{0, 1, u"float"_s, 1.5}));
        // Only the value is compared here, as a double, so the test does not fix the kind of this
        // cell.
        QCOMPARE(cells.at(2).toArray().at(3).toDouble(), 7.0);
        QCOMPARE(cells.at(3).toArray(), (QJsonArray{1, 1, u"bool"_s, true}));

        // The empty sheet, and only the one non-empty cell of a grid from A1 to C5.
        QCOMPARE(sheets.at(1).toObject().value(u"cells"_s).toArray().size(), 0);
        const QJsonObject s3 = sheets.at(2).toObject();
        QCOMPARE(s3.value(u"rows"_s).toInt(), 5);
        QCOMPARE(s3.value(u"cols"_s).toInt(), 3);
        // Row 4 and column 2, counted from 0, are cell C5. The grid keeps its 5 by 3 size although
        // 14 of its cells are not listed.
        QCOMPARE(s3.value(u"cells"_s).toArray(), (QJsonArray{QJsonArray{4, 2, u"text"_s, u"x"_s}}));
    }

    void csv_as_the_loader_reads_it()
    {
        const Run r = run_cli({u"dump"_s, data(u"csv/gbk.csv"_s)});
        QCOMPARE(r.code, 0);
        const QJsonArray sheets = json_of(r).value(u"sheets"_s).toArray();
        QCOMPARE(sheets.size(), 1);
        const QJsonObject s = sheets.at(0).toObject();
        QCOMPARE(s.value(u"name"_s).toString(), u"gbk"_s);
        const QJsonArray cells = s.value(u"cells"_s).toArray();
        // Cells come row by row: with two in the first row, index 2 is the start of the second.
        QCOMPARE(cells.at(2).toArray(), (QJsonArray{1, 0, u"text"_s, u"张三"_s}));
        QCOMPARE(cells.last().toArray(), (QJsonArray{2, 1, u"text"_s, u"上海\n浦东"_s}));

        // Padding cells are empty text and left out; control characters survive the JSON.
        QTemporaryDir tmp;
        // The upper-case ending must still be read as CSV, and the sheet name comes out in lower
        // case, "odd".
        QFile f(tmp.filePath(u"Odd.CSV"_s));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The 11 bytes are a quoted field with a doubled quote, a tab and a backslash, then its
        // line end and a blank line. The control character is therefore in row 2, and only three
        // of the 3 by 2 cells hold text.
        f.write(QByteArray("a,\"q\"\"\t\\\"\n\n", 11) + QByteArray("\x01", 1) + "\n");
        f.close();
        const Run odd = run_cli({u"dump"_s, f.fileName()});
        QCOMPARE(odd.code, 0);
        const QJsonObject so = json_of(odd).value(u"sheets"_s).toArray().at(0).toObject();
        QCOMPARE(so.value(u"name"_s).toString(), u"odd"_s);
        QCOMPARE(so.value(u"rows"_s).toInt(), 3);
        QCOMPARE(so.value(u"cols"_s).toInt(), 2);
        QCOMPARE(so.value(u"cells"_s).toArray(),
                 (QJsonArray{QJsonArray{0, 0, u"text"_s, u"a"_s}, QJsonArray{0, 1, u"text"_s, u"q\"\t\\"_s},
                             QJsonArray{2, 0, u"text"_s, QString(QChar(1))}}));
    }

    void failures()
    {
        QTemporaryDir tmp;
        const QString bad = tmp.filePath(u"broken.xlsx"_s);
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a workbook at all");
        f.close();
        Run r = run_cli({u"dump"_s, bad});
        QCOMPARE(r.code, 1);
        QJsonObject o = json_of(r);
        QCOMPARE(o.value(u"file"_s).toString(), bad);
        QVERIFY(!o.contains(u"sheets"_s));
        QVERIFY2(o.value(u"error"_s).toString().startsWith(u"broken.xlsx: "_s), r.out.constData());

        r = run_cli({u"dump"_s, tmp.filePath(u"missing.csv"_s)});
        QCOMPARE(r.code, 1);
        QVERIFY(!json_of(r).value(u"error"_s).toString().isEmpty());

        // With no file named there is nothing to report on, so this counts as a bad command line,
        // not as an unreadable file.
        r = run_cli({u"dump"_s});
        QCOMPARE(r.code, 2);
        QVERIFY(r.out.isEmpty());
    }

    // dump takes its passwords like combine and inspect: given, or from a file.
    void passwords()
    {
        QTemporaryDir tmp;
        const QString locked = data(u"encrypted/locked.xlsx"_s);
        const QString list = tmp.filePath(u"passwords.txt"_s);
        QFile f(list);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The first password is wrong, so the workbook opens only if the second line is tried as
        // well.
        f.write("nope\nopen Sesame-24\n");
        f.close();

        Run r = run_cli({u"dump"_s, u"--password-file"_s, list, locked});
        QCOMPARE(r.code, 0);
        QCOMPARE(json_of(r).value(u"sheets"_s).toArray().at(0).toObject().value(u"name"_s).toString(), u"Harbour"_s);

        r = run_cli({u"dump"_s, u"--password"_s, u"nope"_s, locked});
        QCOMPARE(r.code, 1);
        QCOMPARE(json_of(r).value(u"error"_s).toString(), u"locked.xlsx: wrong password"_s);

        // An unreadable password file stops the run before the workbook is reported on: status 2
        // and no JSON, unlike a wrong password.
        r = run_cli({u"dump"_s, u"--password-file"_s, tmp.filePath(u"none.txt"_s), locked});
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains("--password-file: cannot read"), r.err.constData());
        QVERIFY(r.out.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCliDump)
#include "test_cli_dump.moc"
