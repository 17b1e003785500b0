/*
 * Checks the CSV reader at three levels: the parser fed with UTF-16 pieces, parse_csv with a named
 * encoding, and read_csv_bytes and read_csv_file, which also choose the encoding or report file
 * errors. Most checks flatten the resulting table to lists of strings and compare them with rows
 * written out in the test. The data functions supply named cases to the test of the same name. The
 * rest covers delimiters, the record and cell limits, the sharing of equal texts and input of
 * several hundred kilobytes.
 */
#include "core/read/csv_reader.h"

#include "core/error_info.h"

#include <QFile>
#include <QtTest>

using namespace sheetfold;
using namespace Qt::Literals::StringLiterals;

using Rows = QList<QStringList>;

namespace
{

// A cell that is not text becomes a visible marker, so a missing value cannot pass for an empty
// text. A table with rows but no columns gives that many empty lists.
Rows rows_of(const DataTable &t)
{
    Rows out;
    for (qsizetype r = 0; r < t.rows(); ++r)
    {
        QStringList row;
        for (qsizetype c = 0; c < t.cols(); ++c)
        {
            const CellValue &v = t.at(r, c);
            if (!v.is_text())
                row.append(u"<not text>"_s);
            else
                row.append(v.text_value());
        }
        out.append(row);
    }
    return out;
}

// Parses UTF-16 text fed in pieces of `step` characters.
DataTable parse_in_pieces(const QString &text, qsizetype step, const CsvOptions &options = {})
{
    // The step must be positive or the loop would not advance. Seven characters in steps of 3 are
    // fed as 3, 3 and 1. Empty text is never fed at all, and finish alone makes the table.
    CsvParser p(options);
    const auto *data = reinterpret_cast<const char16_t *>(text.utf16());
    // When feed returns false the remaining pieces are dropped, and finish still returns the
    // table.
    for (qsizetype i = 0; i < text.size(); i += step)
        if (!p.feed(std::u16string_view(data + i, static_cast<std::size_t>(std::min(step, text.size() - i)))))
            break;
    return p.finish();
}

QByteArray fixture(const char *name)
{
    QFile f(QStringLiteral(SF_TEST_DATA_DIR "/csv/") + QLatin1String(name));
    // A missing fixture ends the whole run, because returning no bytes would look just like the
    // empty file that one case expects.
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return f.readAll();
}

} // namespace

class TestCsvReader : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
    void dialect_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Rows>("rows");
        QTest::newRow("empty input") << u""_s << Rows{};
        QTest::newRow("one line end is one empty record") << u"\n"_s << Rows{{}};
        QTest::newRow("no final line end") << u"a,b"_s << Rows{{u"a"_s, u"b"_s}};
        QTest::newRow("CR, LF and CR LF end records")
            << u"a\rb\nc\r\nd"_s << Rows{{u"a"_s}, {u"b"_s}, {u"c"_s}, {u"d"_s}};
        // The first CR ends "a"; the second CR and the LF together end an empty record, which is
        // padded to one empty field.
        QTest::newRow("CR CR LF is two records") << u"a\r\r\nb"_s << Rows{{u"a"_s}, {u""_s}, {u"b"_s}};
        QTest::newRow("trailing delimiter gives an empty field") << u"a,\n"_s << Rows{{u"a"_s, u""_s}};
        QTest::newRow("only delimiters") << u",,\n"_s << Rows{{u""_s, u""_s, u""_s}};
        // Inside quotes CR LF and a lone CR both come out as LF, so the expected texts differ from
        // the input here.
        QTest::newRow("quoted delimiter and line breaks")
            << u"\"a,b\",\"x\r\ny\",\"p\rq\",\"m\nn\"\n"_s
            << Rows{{u"a,b"_s, u"x\ny"_s, u"p\nq"_s, u"m\nn"_s}};
        // In the second field the outer two of the four quotes open and close it, and the inner
        // pair stands for one quote.
        QTest::newRow("doubled quote") << u"\"say \"\"hi\"\"\",\"\"\"\"\n"_s << Rows{{u"say \"hi\""_s, u"\""_s}};
        QTest::newRow("empty quoted field") << u"\"\",x\n"_s << Rows{{u""_s, u"x"_s}};
        QTest::newRow("quote inside an unquoted field is ordinary")
            << u"a\"b,c\"\"d\"\n"_s << Rows{{u"a\"b"_s, u"c\"\"d\""_s}};
        // After the closing quote the field goes on as unquoted text: cd is appended, and the next
        // quote is an ordinary character.
        QTest::newRow("text after a closing quote is kept")
            << u"\"ab\"cd\"e,\"x\" y\n"_s << Rows{{u"abcd\"e"_s, u"x y"_s}};
        // A quote opens a quoted field only as its first character. The space before "b" makes
        // that field unquoted, so its quotes stay.
        QTest::newRow("spaces are kept") << u" a , \"b\" \n"_s << Rows{{u" a "_s, u" \"b\" "_s}};
        QTest::newRow("quoted field open at the end")
            << u"a,\"b\nc,d\n"_s << Rows{{u"a"_s, u"b\nc,d\n"_s}};
        QTest::newRow("open quote alone at the end") << u"a,\""_s << Rows{{u"a"_s, u""_s}};
        QTest::newRow("closing quote at the very end") << u"a,\"b\""_s << Rows{{u"a"_s, u"b"_s}};
        QTest::newRow("NUL is an ordinary character")
            << QString(u"a"_s + QChar(0) + u",b\n"_s) << Rows{{QString(u"a"_s + QChar(0)), u"b"_s}};
        // All rows get the width of the widest record, here the 5 fields of the second. The first
        // row gains two empty texts and the blank line becomes five.
        QTest::newRow("ragged rows are padded, blank line is a row")
            << u"a,b,c\r\n1,2,3,4,5\r\n\r\nw,x,y,z\r\n"_s
            << Rows{{u"a"_s, u"b"_s, u"c"_s, u""_s, u""_s},
                    {u"1"_s, u"2"_s, u"3"_s, u"4"_s, u"5"_s},
                    {u""_s, u""_s, u""_s, u""_s, u""_s},
                    {u"w"_s, u"x"_s, u"y"_s, u"z"_s, u""_s}};
        // Blank records alone give no width to pad to, so the table has two rows and no columns.
        QTest::newRow("only blank lines") << u"\r\n\r\n"_s << Rows{{}, {}};
    }

    void dialect()
    {
        QFETCH(QString, text);
        QFETCH(Rows, rows);
        // Whole, and in every small piece size: record and quote states survive piece boundaries.
        for (qsizetype step : {qsizetype(1 << 20), qsizetype(1), qsizetype(2), qsizetype(3)})
        {
            const DataTable t = parse_in_pieces(text, step);
            QCOMPARE(rows_of(t), rows);
            QCOMPARE(t.rows(), rows.size());
            QCOMPARE(t.row_labels(), Labels::range(t.rows()));
            QCOMPARE(t.col_labels(), Labels::range(t.cols()));
        }
        // And through the byte path, which decodes in pieces of its own.
        const auto t = parse_csv(text.toUtf8(), u"utf_8"_s);
        QVERIFY(t);
        QCOMPARE(rows_of(*t), rows);
    }

    void other_delimiter()
    {
        CsvOptions o;
        o.delimiter = u';';
        // A comma after the closing quote is text when the delimiter is a semicolon.
        QCOMPARE(rows_of(parse_in_pieces(u"a;\"b;c\",d\n"_s, 4, o)), (Rows{{u"a"_s, u"b;c,d"_s}}));
        o.delimiter = u'\t';
        QCOMPARE(rows_of(parse_in_pieces(u"a\tb,c\n"_s, 100, o)), (Rows{{u"a"_s, u"b,c"_s}}));
    }

    void first_records_only()
    {
        CsvOptions o;
        // The limit counts records, not lines: the second record holds a line break in quotes and
        // must still come back whole.
        o.max_records = 2;
        const QString text = u"a\n\"b\nb\"\nc\nd\n"_s;
        QCOMPARE(rows_of(parse_in_pieces(text, 1, o)), (Rows{{u"a"_s}, {u"b\nb"_s}}));
        const auto t = parse_csv(QByteArray("a\nb\nc\n"), u"utf_8"_s, o);
        QVERIFY(t);
        QCOMPARE(t->rows(), 2);
    }

    void repeated_texts_share_one_block()
    {
        // "North" fills rows 0 and 1 of the first column, and "1" rows 0 and 2 of the second, so
        // equal texts are shared even when another text comes between them.
        const DataTable t = parse_in_pieces(u"North,1\nNorth,2\nSouth,1\n"_s, 5);
        QVERIFY(t.at(0, 0).block() != nullptr);
        QCOMPARE(t.at(0, 0).block(), t.at(1, 0).block());
        QCOMPARE(t.at(0, 1).block(), t.at(2, 1).block());
        QVERIFY(t.at(0, 0).block() != t.at(2, 0).block());
        // Exactly the two cells hold the block. A reference left behind by the parser would make
        // the count 3.
        QCOMPARE(t.at(0, 0).block()->refs.load(), 2u);
    }

    void huge_grid_is_refused()
    {
        // One wide record and many short ones would make a grid far larger than the file.
        CsvOptions o;
        o.max_cells = 1000;
        // 200 commas make 201 fields, and with ten short records the padded grid is 201 * 11 =
        // 2211 cells, from only 221 characters of text.
        QString text = QString(200, QLatin1Char(',')) + u"\n"_s;
        for (int i = 0; i < 10; ++i)
            text += u"x\n"_s;
        try
        {
            parse_in_pieces(text, 7, o);
            QFAIL("no error");
        }
        catch (const SheetfoldError &e)
        {
            QCOMPARE(e.info().message, u"sheet too large"_s);
        }
        // A grid of exactly the allowed size is accepted; the limit is inclusive.
        o.max_cells = 201 * 11;
        QCOMPARE(parse_in_pieces(text, 7, o).cols(), 201);
    }

    void encoding_candidates_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<Rows>("rows");
        // The same rows are expected from the UTF-8 and GBK fixtures, so only the decoding differs
        // between those cases.
        const Rows zh{{u"name"_s, u"city"_s}, {u"张三"_s, u"北京"_s}, {u"李四"_s, u"上海\n浦东"_s}};
        QTest::newRow("UTF-8 without mark is read by the first candidate") << fixture("utf8.csv") << u"utf_8_sig"_s << zh;
        QTest::newRow("UTF-8 with mark, mark removed") << fixture("utf8_bom.csv") << u"utf_8_sig"_s << zh;
        QTest::newRow("GBK") << fixture("gbk.csv") << u"gbk"_s << zh;
        // The first candidate that can decode the bytes wins, with no judgement of whether the
        // text makes sense. GBK comes before latin_1, so letters that happen to form GBK pairs are
        // read as Chinese characters.
        QTest::newRow("Windows-1252 whose letters pair up as GBK")
            << fixture("cp1252_gbk_pairs.csv") << u"gbk"_s
            << Rows{{QString::fromUtf16(u"M\u9EEEler"), QString::fromUtf16(u"\u8194ger")}};
        QTest::newRow("Windows-1252 read as latin_1")
            << fixture("cp1252.csv") << u"latin_1"_s << Rows{{u"café"_s, u"1"_s}, {u"résumé"_s, u"2"_s}};
        QTest::newRow("empty file") << fixture("empty.csv") << u"utf_8_sig"_s << Rows{};
        QTest::newRow("texts stay texts")
            << fixture("texts.csv") << u"utf_8_sig"_s
            << Rows{{u"N/A"_s, u"NA"_s, u"null"_s, u"123"_s, u" padded "_s, u"say \"hi\""_s, u"a\"b"_s}};
        QTest::newRow("mixed line ends")
            << fixture("mixed_line_ends.csv") << u"utf_8_sig"_s
            << Rows{{u"a"_s, u"x\ny"_s}, {u"b"_s, u"1\n2"_s}, {u"c"_s, u""_s}};
        // A UTF-16 file decodes under utf_8_sig when it is plain ASCII: its NULs are kept.
        QTest::newRow("UTF-16 without mark, ASCII only")
            << QByteArray("a\0,\0b\0\n\0", 8) << u"utf_8_sig"_s
            << Rows{{u"a"_s + QChar(0), QString(QChar(0)) + u"b"_s + QChar(0)}, {QString(QChar(0)), u""_s}};
        // The literal is in two parts because "a" is a hex digit and would otherwise join the
        // escape before it. QByteArray stops at the NUL, so the input is three bytes, and latin_1
        // maps each to the character of the same number.
        QTest::newRow("bytes beyond UTF-8 and GBK") << QByteArray("\xFF\xFE" "a\0") << u"latin_1"_s
                                                    << Rows{{QString::fromUtf16(u"\u00FF\u00FEa")}};
    }

    void encoding_candidates()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, encoding);
        QFETCH(Rows, rows);
        const CsvTable t = read_csv_bytes(bytes, u"f.csv"_s);
        QCOMPARE(t.encoding, encoding);
        QCOMPARE(rows_of(t.table), rows);
        for (qsizetype r = 0; r < t.table.rows(); ++r)
            for (qsizetype c = 0; c < t.table.cols(); ++c)
                QVERIFY(t.table.at(r, c).is_text()); // every CSV cell is text, empty ones empty text
    }

    void file_errors_name_the_file()
    {
        try
        {
            // The path and the key differ on purpose: the message must begin with the key, not
            // with the full path.
            read_csv_file(u"/nonexistent/dir/x.csv"_s, u"dir/x.csv"_s);
            QFAIL("no error");
        }
        catch (const SheetfoldError &e)
        {
            QVERIFY2(e.info().message.startsWith(u"dir/x.csv"_s), qPrintable(e.info().message));
        }
        // A folder named like a CSV file is not read as one.
        try
        {
            read_csv_file(QStringLiteral(SF_TEST_DATA_DIR), u"data.csv"_s);
            QFAIL("no error");
        }
        catch (const SheetfoldError &e)
        {
            QVERIFY2(e.info().message.startsWith(u"data.csv"_s), qPrintable(e.info().message));
        }
    }

    void large_file_in_many_pieces()
    {
        // Larger than one decoding step, with a CR LF and a multi-byte character on the step boundary.
        QByteArray bytes;
        // Each row is 14 bytes: three for one Chinese character, a quoted field with a CR LF
        // inside, and a CR LF at the end.
        const QByteArray row = "\xE5\x8C\x97,\"q\r\nq\",x\r\n";
        while (bytes.size() < 600 * 1024)
            bytes += row;
        const CsvTable t = read_csv_bytes(bytes, u"big.csv"_s);
        QCOMPARE(t.encoding, u"utf_8_sig"_s);
        // Only whole rows were appended, so the division is exact: 614404 / 14 = 43886 rows.
        QCOMPARE(t.table.rows(), bytes.size() / row.size());
        QCOMPARE(t.table.cols(), 3);
        // Checking every 997th row samples the whole length without comparing each cell; a row
        // lost or split earlier already shows in the row count.
        for (qsizetype r = 0; r < t.table.rows(); r += 997)
        {
            QCOMPARE(t.table.at(r, 0).text_value(), QString::fromUtf16(u"\u5317"));
            QCOMPARE(t.table.at(r, 1).text_value(), u"q\nq"_s);
        }
    }
};

QTEST_GUILESS_MAIN(TestCsvReader)
#include "test_csv_reader.moc"
