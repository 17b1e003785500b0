// Typed CSV reading: column typing, quoting, missing cells, strict decoding, the record limit.
#include "core/read/csv_typed.h"
#include "core/error_info.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace sheetfold;
using namespace Qt::StringLiterals;

namespace
{
// One column read from the given lines (one value per line).
DataTable column_of(const QStringList &values)
{
    // Values are joined by a line break with none after the last, so an empty string between two
    // others becomes a blank line, the case that must read as a missing cell.
    return read_csv_typed(values.join(u'\n').toUtf8(), u"utf_8"_s, {});
}

// The kind is put in front of the value, so a comparison fails on a wrong type even where the
// digits agree: int:1, float:1.0 and text:1 are three different results.
QString describe(const CellValue &v)
{
    switch (v.kind())
    {
    case CellValue::Kind::Missing:
        return u"missing"_s;
    case CellValue::Kind::Int:
        return u"int:"_s + QString::number(v.int_value());
    case CellValue::Kind::Float:
        return u"float:"_s + v.to_text();
    case CellValue::Kind::Bool:
        return v.bool_value() ? u"bool:true"_s : u"bool:false"_s;
    // Empty text shares the tag of other text and comes out as "text:", which keeps it apart from
    // "missing".
    case CellValue::Kind::Text:
    case CellValue::Kind::Empty:
        return u"text:"_s + v.text_value();
    default:
        return u"other"_s;
    }
}

QStringList described(const DataTable &t, qsizetype col)
{
    QStringList out;
    for (qsizetype r = 0; r < t.rows(); ++r)
        out << describe(t.at(r, col));
    return out;
}
} // namespace

class TestCsvTyped : public QObject
{
    Q_OBJECT
  private Q_SLOTS:
    void column_types_data()
    {
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QStringList>("expected");
        // An empty cell does not stop a column from being integers, and the plus sign of +7 is not
        // kept.
        QTest::newRow("integers, empty is missing")
            << QStringList{u"1"_s, u""_s, u"-42"_s, u"+7"_s, u"0"_s}
            << QStringList{u"int:1"_s, u"missing"_s, u"int:-42"_s, u"int:7"_s, u"int:0"_s};
        // One decimal or exponent turns the whole column to floats, so the plain 1 comes back as
        // 1.0.
        QTest::newRow("mixed integers and decimals are floats")
            << QStringList{u"1"_s, u"2.5"_s, u".5"_s, u"1e3"_s, u"-2.5E-1"_s}
            << QStringList{u"float:1.0"_s, u"float:2.5"_s, u"float:0.5"_s, u"float:1000.0"_s, u"float:-0.25"_s};
        // Read as a number, 007 would lose its zeros. The type belongs to the column, so 12
        // becomes text along with it.
        QTest::newRow("leading zero keeps the column text")
            << QStringList{u"007"_s, u"12"_s} << QStringList{u"text:007"_s, u"text:12"_s};
        // The column must not fall back to floats here, since a double cannot hold all 23 digits.
        QTest::newRow("integer beyond 64 bits keeps the column text")
            << QStringList{u"12345678901234567890123"_s, u"1.5"_s}
            << QStringList{u"text:12345678901234567890123"_s, u"text:1.5"_s};
        QTest::newRow("booleans in any case")
            << QStringList{u"True"_s, u"FALSE"_s, u""_s, u"true"_s}
            << QStringList{u"bool:true"_s, u"bool:false"_s, u"missing"_s, u"bool:true"_s};
        // The space in " 2" must survive, so cells are neither trimmed nor matched against words
        // for missing data.
        QTest::newRow("one word makes text; NA and spaces stay text")
            << QStringList{u"1"_s, u"NA"_s, u" 2"_s} << QStringList{u"text:1"_s, u"text:NA"_s, u"text: 2"_s};
        QTest::newRow("not numbers") << QStringList{u"1e"_s, u"."_s, u"-"_s, u"0x10"_s, u"inf"_s}
                                     << QStringList{u"text:1e"_s, u"text:."_s, u"text:-"_s, u"text:0x10"_s,
                                                    u"text:inf"_s};
        QTest::newRow("booleans mixed with numbers are text")
            << QStringList{u"true"_s, u"1"_s} << QStringList{u"text:true"_s, u"text:1"_s};
    }
    void column_types()
    {
        QFETCH(QStringList, values);
        QFETCH(QStringList, expected);
        const DataTable t = column_of(values);
        // No value in the table holds a comma, so the default delimiter gives a single column.
        QCOMPARE(t.cols(), 1);
        QCOMPARE(described(t, 0), expected);
    }

    void quoting_and_shape()
    {
        // Semicolons inside quotes, doubled quotes, a line break inside quotes, a quoted empty
        // field, a short record and a blank line.
        const QByteArray csv = "a;\"b;c\";1\n\"say \"\"hi\"\"\";\"x\ny\";\"\"\nz\n\nq;r;3;extra\n";
        CsvTypedOptions options;
        options.delimiter = u';';
        const DataTable t = read_csv_typed(csv, u"utf_8"_s, options);
        // The line break inside quotes does not end a record, the blank line counts as one, and
        // the final line break adds none: a, say "hi", z, blank, q.
        QCOMPARE(t.rows(), 5);
        // The longest record, q;r;3;extra, sets the width. Shorter ones are filled up with missing
        // cells.
        QCOMPARE(t.cols(), 4);
        // Labels count from zero, so the fifth row is "4" and the fourth column "3".
        QCOMPARE(t.row_labels().text(4), u"4"_s);
        QCOMPARE(t.col_labels().text(3), u"3"_s);
        QCOMPARE(described(t, 0), (QStringList{u"text:a"_s, u"text:say \"hi\""_s, u"text:z"_s, u"missing"_s,
                                               u"text:q"_s}));
        QCOMPARE(described(t, 1), (QStringList{u"text:b;c"_s, u"text:x\ny"_s, u"missing"_s, u"missing"_s,
                                               u"text:r"_s}));
        // The quoted empty field of the second record is missing, just like the absent fields
        // below it, and so the column can still be integers.
        QCOMPARE(described(t, 2),
                 (QStringList{u"int:1"_s, u"missing"_s, u"missing"_s, u"missing"_s, u"int:3"_s}));
        // With a comma the same text is one column per record.
        const DataTable comma = read_csv_typed("a;b;1\nc;d;2\n", u"utf_8"_s, {});
        QCOMPARE(comma.cols(), 1);
        QCOMPARE(comma.at(0, 0).text_value(), u"a;b;1"_s);
    }

    void decoding_is_strict()
    {
        const QByteArray gbk = QByteArray::fromHex("d6d0cec42c31"); // "中文,1" in GBK
        const DataTable t = read_csv_typed(gbk, u"gbk"_s, {});
        QCOMPARE(t.at(0, 0).text_value(), QString::fromUtf8("中文"));
        QCOMPARE(t.at(0, 1).int_value(), 1);
        try
        {
            // The last argument names the source. It has to turn up in the message, so that a user
            // can tell which file failed.
            read_csv_typed(gbk, u"utf_8"_s, {}, u"data.csv"_s);
            QFAIL("undecodable bytes were accepted");
        }
        catch (const SheetfoldError &e)
        {
            QCOMPARE(e.info().kind, ErrorKind::UnicodeDecodeError);
            QVERIFY(e.info().message.contains(u"data.csv"_s));
        }
        QVERIFY_THROWS_EXCEPTION(SheetfoldError, read_csv_typed("a", u"no_such_codec"_s, {}));

        // The first records are read although a bad byte follows them closely.
        CsvTypedOptions two;
        // The bad byte opens the third record, just past this limit. Decoding the whole input
        // before counting records would make this call fail.
        two.max_records = 2;
        const DataTable head = read_csv_typed("1,a\n2,b\n\xff,c\n", u"utf_8"_s, two);
        QCOMPARE(head.rows(), 2);
        QCOMPARE(head.at(1, 0).int_value(), 2);
        // One record more brings the bad byte within the limit, and the same input is refused.
        two.max_records = 3;
        QVERIFY_THROWS_EXCEPTION(SheetfoldError, read_csv_typed("1,a\n2,b\n\xff,c\n", u"utf_8"_s, two));
    }

    void file_reading_stops_at_the_limit()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"big.csv"_s);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QByteArray body;
        for (int i = 0; i < 300000; ++i)
            body += QByteArray::number(i) + ",x\n";
        body += "\xff\xfe,bad\n"; // past the limit: never decoded by the preview
        f.write(body);
        // Closing writes out what is still buffered, so the reads below see the whole file.
        f.close();

        CsvTypedOptions first;
        first.max_records = 200;
        const DataTable head = read_csv_typed_file(path, u"utf_8"_s, first);
        QCOMPARE(head.rows(), 200);
        // Line i starts with the number i, so row 199 must hold 199.
        QCOMPARE(head.at(199, 0).int_value(), 199);

        // The whole file crosses many reading pieces and fails at its last line.
        QVERIFY_THROWS_EXCEPTION(SheetfoldError, read_csv_typed_file(path, u"utf_8"_s, {}));
        // Latin-1 has a character for every byte, so the last line now decodes and adds one row to
        // the 300000.
        const DataTable all = read_csv_typed_file(path, u"latin_1"_s, {});
        QCOMPARE(all.rows(), 300001);
        QCOMPARE(all.at(299999, 0).text_value(), u"299999"_s); // the last line made the column text

        // A file that cannot be opened is reported by the same exception type as bad content.
        QVERIFY_THROWS_EXCEPTION(SheetfoldError, read_csv_typed_file(dir.filePath(u"none.csv"_s), u"utf_8"_s, {}));
    }
};

QTEST_GUILESS_MAIN(TestCsvTyped)
#include "test_csv_typed.moc"
