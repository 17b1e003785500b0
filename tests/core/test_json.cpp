// The JSON module: strict reading, the text forms it writes, numbers kept as their text.
#include "core/error_info.h"
#include "core/json/json_reader.h"
#include "core/json/json_writer.h"

#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <limits>

using namespace sheetfold;

// Lets text_forms_data() keep a JsonValue in a column of its test table and QFETCH take it out
// again. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(sheetfold::JsonValue)

namespace
{
JsonFormat dump_format()
{
    JsonFormat f = JsonFormat::python();
    f.ensure_ascii = false;
    f.named_escapes = false;
    return f;
}

// A random value: every kind, nested, with texts of any UTF-16 units (lone surrogates too).
JsonValue random_value(QRandomGenerator &random, int depth)
{
    // Below depth 4 all six kinds can come up; from there on only kinds 0 to 3, which hold no
    // children. This ends the recursion after at most four nested containers.
    const int kind = static_cast<int>(random.bounded(depth > 3 ? 4 : 6));
    switch (kind)
    {
    case 0:
        return JsonValue();
    case 1:
        return JsonValue(random.bounded(2) == 1);
    case 2: {
        // Several of these would change if they passed through a double: 1.10 would lose its zero,
        // 1E400 would overflow, and the long ones would be rounded.
        static const char *numbers[] = {"0",
                                        "-0",
                                        "7",
                                        "9007199254740993",
                                        "12345678901234567890",
                                        "1.10",
                                        "-2.5e-3",
                                        "1E400",
                                        "123456789012345678901234567890.000001"};
        // The result is dereferenced unchecked, so each entry has to be a valid JSON number. The
        // bound 9 must follow the length of the list.
        return *JsonValue::from_number_text(QByteArray(numbers[random.bounded(9)]));
    }
    case 3: {
        QString s;
        const int n = static_cast<int>(random.bounded(12));
        for (int i = 0; i < n; ++i)
        {
            // A quarter of the units are ASCII, control characters included, so that escapes come
            // up often. Another quarter are surrogates, mostly without a fitting partner, and the
            // rest come from the full 16-bit range.
            const quint32 pick = random.bounded(4);
            s += QChar(static_cast<char16_t>(pick == 0   ? random.bounded(0x80)
                                             : pick == 1 ? 0xD800 + random.bounded(0x800)
                                                         : random.bounded(0x10000)));
        }
        return JsonValue(s);
    }
    case 4: {
        JsonArray a;
        const int n = static_cast<int>(random.bounded(4));
        for (int i = 0; i < n; ++i)
            a.push_back(random_value(random, depth + 1));
        return JsonValue(std::move(a));
    }
    default: {
        JsonObject o;
        const int n = static_cast<int>(random.bounded(4));
        // Depth 4 confines the value behind the key to the kinds without children.
        for (int i = 0; i < n; ++i)
            o.insert(random_value(random, 4).to_string(QString::number(i)), random_value(random, depth + 1));
        return JsonValue(std::move(o));
    }
    }
}
} // namespace

class TestJson : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
    void kept_as_read_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("compact"); // the same value written again on one line
        // 9007199254740993 is 2^53 + 1, which a double would round to ...992, and 1E400 is beyond
        // its range. They come back unchanged only because the text itself is kept.
        QTest::newRow("numbers beyond a double")
            << QByteArray("[9007199254740993, 12345678901234567890, 1E400, -0, 1.10, 2e-5]")
            << QByteArray("[9007199254740993,12345678901234567890,1E400,-0,1.10,2e-5]");
        // The string "}" makes sure that a brace inside quotes does not close the object.
        QTest::newRow("member order, nested")
            << QByteArray("{\"z\": {\"y\": [1, {\"k\": 2, \"b\": []}], \"a\": \"}\"}, \"b\": {}, \"a\": null}")
            << QByteArray("{\"z\":{\"y\":[1,{\"k\":2,\"b\":[]}],\"a\":\"}\"},\"b\":{},\"a\":null}");
        QTest::newRow("a repeated key keeps its first place and takes the last value")
            << QByteArray("{\"k\": 1, \"j\": 2, \"k\": 3}") << QByteArray("{\"k\":3,\"j\":2}");
        QTest::newRow("escapes, pairs, half pairs, byte-order mark")
            << QByteArray("\xEF\xBB\xBF[\"\\u00e9\\ud83d\\ude00\\/\\ud800x\", \"\xF0\x9F\x93\x8A\"]")
            << QByteArray("[\"\xC3\xA9\xF0\x9F\x98\x80/\\ud800x\",\"\xF0\x9F\x93\x8A\"]");
    }

    void kept_as_read()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, compact);
        QCOMPARE(write_json(parse_json(text), JsonFormat::compact()), compact);
    }

    void numbers()
    {
        const JsonValue v = parse_json("[9007199254740993, 12345678901234567890, 5.0, 1.5, 1E400, 7, \"7\"]");
        // The exact value shows that the conversion does not go by way of a double.
        QCOMPARE(v[0].to_integer(), std::optional<qint64>(9007199254740993LL));
        // This number is above the largest qint64, about 9.22e18, so there is no integer to give;
        // it is neither clipped nor wrapped.
        QCOMPARE(v[1].to_integer(), std::nullopt);
        // A whole value counts as an integer even when it is written with a fraction.
        QCOMPARE(v[2].to_integer(), std::optional<qint64>(5));
        QCOMPARE(v[4].to_double(), std::numeric_limits<double>::infinity());
        // A string of digits is not a number and is not converted.
        QCOMPARE(v[6].to_integer(), std::nullopt);
        // As Qt's JSON module hands numbers on: whole numbers that fit as qlonglong.
        QCOMPARE(v[0].to_variant().typeId(), QMetaType::LongLong);
        // Too large for a qlonglong, the number is handed on as a double, at the cost of its last
        // digits.
        QCOMPARE(v[1].to_variant().typeId(), QMetaType::Double);
        QCOMPARE(v[2].to_variant(), QVariant(qlonglong(5)));
        QCOMPARE(v[3].to_variant(), QVariant(1.5));
        QCOMPARE(JsonValue().to_variant().typeId(), QMetaType::Nullptr);

        // Numbers made here: whole numbers as such, doubles as Python writes a float.
        QCOMPARE(JsonValue(qint64(-12)).number_text(), QByteArray("-12"));
        QCOMPARE(JsonValue(2.0).number_text(), QByteArray("2.0"));
        QCOMPARE(JsonValue(0.0001).number_text(), QByteArray("0.0001"));
        // Python changes to the exponent form at 1e16 and keeps 0.0001 in plain digits, so these
        // two values sit at the edges of the plain form.
        QCOMPARE(JsonValue(1e16).number_text(), QByteArray("1e+16"));
        QCOMPARE(JsonValue(1.0 / 3).number_text(), QByteArray("0.3333333333333333"));
        // JSON has no spelling for NaN, so the constructor turns it into null.
        QVERIFY(JsonValue(std::nan("")).is_null());
        // The JSON grammar allows no leading zero, no bare point at the end and no plus sign in
        // front; a plus is valid only in the exponent, as in the last check.
        QVERIFY(!JsonValue::from_number_text("01"));
        QVERIFY(!JsonValue::from_number_text("1."));
        QVERIFY(!JsonValue::from_number_text("+1"));
        QVERIFY(JsonValue::from_number_text("-0.5E+3"));
    }

    void text_forms_data()
    {
        QTest::addColumn<JsonValue>("value");
        // An index into the formats array of text_forms(): 0 python, 1 compact, 2 sorted file, 3
        // dump. Both places must change together.
        QTest::addColumn<int>("form");
        QTest::addColumn<QByteArray>("text");
        // One string for every escaping case: the characters with short escapes, a control
        // character without one, DEL, a two-byte character, one beyond U+FFFF, and half a
        // surrogate pair at the end.
        const QString odd = QStringLiteral("\"\\\n\r\t\b\f") + QChar(0x01) + QChar(0x7F) + QStringLiteral("é") +
                            QString::fromUtf8("\xF0\x9F\x98\x80") + QChar(0xDC00);
        QTest::newRow("python: non-ASCII escaped, DEL too")
            << JsonValue(odd) << 0
            << QByteArray("\"\\\"\\\\\\n\\r\\t\\b\\f\\u0001\\u007f\\u00e9\\ud83d\\ude00\\udc00\"");
        // Only what JSON requires is escaped, so DEL goes out raw. The half pair is the exception,
        // since UTF-8 cannot express it.
        QTest::newRow("compact: UTF-8, a half pair escaped")
            << JsonValue(odd) << 1
            << QByteArray("\"\\\"\\\\\\n\\r\\t\\b\\f\\u0001\x7F\xC3\xA9\xF0\x9F\x98\x80\\udc00\"");
        QTest::newRow("dump: backspace and form feed as \\u escapes")
            << JsonValue(odd) << 3
            << QByteArray("\"\\\"\\\\\\n\\r\\t\\u0008\\u000c\\u0001\x7F\xC3\xA9\xF0\x9F\x98\x80\\udc00\"");

        JsonObject o;
        // The first two keys are U+1F4CA and U+FF21, chosen because they sort differently by code
        // point and by UTF-16 unit.
        o.insert(QString::fromUtf8("\xF0\x9F\x93\x8A"), JsonArray{});
        o.insert(QString::fromUtf8("\xEF\xBC\xA1"), JsonObject());
        o.insert(QStringLiteral("b"), JsonArray{JsonValue(1), JsonValue(true), JsonValue()});
        o.insert(QStringLiteral("B"), QStringLiteral("x"));
        QTest::newRow("python: one line, own order")
            << JsonValue(o) << 0
            << QByteArray("{\"\\ud83d\\udcca\": [], \"\\uff21\": {}, \"b\": [1, true, null], \"B\": \"x\"}");
        // By UTF-16 units U+1F4CA would come first, as it begins with D83D, which is below FF21.
        // By code point it comes last, as expected here.
        QTest::newRow("sorted file: code-point order, empty containers closed")
            << JsonValue(o) << 2
            << QByteArray("{\n    \"B\": \"x\",\n    \"b\": [\n        1,\n        true,\n        null\n    ],\n"
                          "    \"\xEF\xBC\xA1\": {},\n    \"\xF0\x9F\x93\x8A\": []\n}");
    }

    void text_forms()
    {
        QFETCH(JsonValue, value);
        QFETCH(int, form);
        QFETCH(QByteArray, text);
        const JsonFormat formats[] = {JsonFormat::python(), JsonFormat::compact(), JsonFormat::sorted_file(),
                                      dump_format()};
        QCOMPARE(write_json(value, formats[form]), text);
    }

    void refused_text_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        const QString decode = QStringLiteral("JSONDecodeError");
        const QString unicode = QStringLiteral("UnicodeDecodeError");
        QTest::newRow("empty") << QByteArray() << decode << "Expecting value: line 1 column 1 (char 0)";
        // The two-byte é counts as one character: t is at char 8 although it is byte 9. The column
        // starts again after the line break.
        QTest::newRow("place counts characters and lines")
            << QByteArray("{\"\xC3\xA9\":\n  tru}") << decode << "Expecting value: line 2 column 3 (char 8)";
        QTest::newRow("trailing comma") << QByteArray("[1,]") << decode << "Expecting value: line 1 column 4 (char 3)";
        QTest::newRow("single quotes") << QByteArray("{'a': 1}") << decode
                                       << "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)";
        QTest::newRow("no colon") << QByteArray("{\"a\" 1}") << decode
                                  << "Expecting ':' delimiter: line 1 column 6 (char 5)";
        QTest::newRow("no comma") << QByteArray("[1 2]") << decode
                                  << "Expecting ',' delimiter: line 1 column 4 (char 3)";
        QTest::newRow("NaN") << QByteArray("[NaN]") << decode << "Expecting value: line 1 column 2 (char 1)";
        // A leading 0 is a complete number, so the error is about the 1 that follows it and not
        // about the number.
        QTest::newRow("leading zero") << QByteArray("01") << decode << "Extra data: line 1 column 2 (char 1)";
        // The number ends before the point, since no digit follows it. The point is then found
        // where a comma or bracket should be.
        QTest::newRow("open fraction") << QByteArray("[1.]") << decode
                                       << "Expecting ',' delimiter: line 1 column 3 (char 2)";
        QTest::newRow("lone minus") << QByteArray("-") << decode << "Expecting value: line 1 column 1 (char 0)";
        QTest::newRow("text after the value") << QByteArray("{} x") << decode << "Extra data: line 1 column 4 (char 3)";
        QTest::newRow("control character in a string")
            << QByteArray("[\"a\nb\"]") << decode << "Invalid control character at: line 1 column 4 (char 3)";
        // The error points at the opening quote, not at the end of the text where the search gave
        // up.
        QTest::newRow("unterminated string")
            << QByteArray("[\"ab") << decode << "Unterminated string starting at: line 1 column 2 (char 1)";
        // For escapes the place is the backslash, not the character that makes the escape invalid.
        QTest::newRow("bad escape") << QByteArray("[\"\\x\"]") << decode
                                    << "Invalid \\escape: line 1 column 3 (char 2)";
        QTest::newRow("bad \\u escape") << QByteArray("[\"\\u12G4\"]") << decode
                                        << "Invalid \\uXXXX escape: line 1 column 3 (char 2)";
        QTest::newRow("short \\u escape")
            << QByteArray("\"\\u12") << decode << "Invalid \\uXXXX escape: line 1 column 2 (char 1)";
        QTest::newRow("stray byte") << QByteArray("\"a\xFF\"") << unicode
                                    << "Invalid UTF-8 start byte: line 1 column 3 (char 2)";
        // C0 could only begin a needlessly long form of an ASCII character, so it is refused as a
        // start byte already.
        QTest::newRow("overlong form") << QByteArray("\"\xC0\x80\"") << unicode
                                       << "Invalid UTF-8 start byte: line 1 column 2 (char 1)";
        // Start and continuation bytes are well formed here, but together they spell a surrogate,
        // so the sequence as a whole is refused.
        QTest::newRow("encoded surrogate")
            << QByteArray("\"\xED\xA0\x80\"") << unicode << "Invalid UTF-8 sequence: line 1 column 2 (char 1)";
        QTest::newRow("beyond U+10FFFF") << QByteArray("\"\xF4\x90\x80\x80\"") << unicode
                                         << "Invalid UTF-8 sequence: line 1 column 2 (char 1)";
        // A three-byte sequence meets the closing quote in place of its third byte. The error is
        // placed at the start of the sequence.
        QTest::newRow("cut sequence") << QByteArray("\"\xE4\xB8\"") << unicode
                                      << "Invalid UTF-8 continuation byte: line 1 column 2 (char 1)";
        // The 513th bracket, at char 512, is the first one refused. The message spells the numbers
        // out, so it has to change if JSON_MAX_DEPTH does.
        QTest::newRow("too deep") << QByteArray(JSON_MAX_DEPTH + 1, '[') + QByteArray(JSON_MAX_DEPTH + 1, ']') << decode
                                  << "Nesting too deep: line 1 column 513 (char 512)";
    }

    void refused_text()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        try
        {
            parse_json(text);
            // Reached only when parse_json() accepts the text, which would otherwise pass
            // unnoticed.
            QFAIL("no error");
        }
        catch (const SheetfoldError &e)
        {
            QCOMPARE(QString(error_kind_name(e.info().kind)), kind);
            QCOMPARE(e.info().message, message);
        }
    }

    void nesting_up_to_the_limit()
    {
        // Exactly the limit must still be read and written; one level more is the "too deep" row
        // of refused_text_data().
        const QByteArray deepest = QByteArray(JSON_MAX_DEPTH, '[') + QByteArray(JSON_MAX_DEPTH, ']');
        QCOMPARE(write_json(parse_json(deepest), JsonFormat::compact()), deepest);
        // Valid JSON, but its outermost value is an array, which the object reader refuses.
        QVERIFY_THROWS_EXCEPTION(SheetfoldError, parse_json_object("[]"));
    }

    void many_members()
    {
        // Repeated keys in a large object are found through the index, not by a scan each.
        QByteArray text = "{";
        // 50,000 members share 20,000 keys, and "end" makes 20,001. It also follows the loop's
        // last comma, which would be an error before the brace.
        for (int i = 0; i < 50'000; ++i)
            text += "\"k" + QByteArray::number(i % 20'000) + "\": " + QByteArray::number(i) + ",";
        text += "\"end\": 0}";
        const JsonObject o = parse_json_object(text);
        QCOMPARE(o.size(), 20'001);
        QCOMPARE(o.begin()->key, QStringLiteral("k0"));
        // k0 is set at i = 0, 20000 and 40000. The last value wins while the key stays in first
        // place.
        QCOMPARE(o.value(QStringLiteral("k0")).number_text(), QByteArray("40000"));
    }

    void every_form_reads_back()
    {
        // A fixed seed gives the same values on each run, so a failure can be repeated.
        QRandomGenerator random(20261215);
        // The sorted form is left out, as it writes members in another order than the value holds
        // them.
        const JsonFormat formats[] = {JsonFormat::python(), JsonFormat::compact(), JsonFormat::indented(),
                                      dump_format()};
        for (int round = 0; round < 500; ++round)
        {
            const JsonValue value = random_value(random, 0);
            for (const JsonFormat &format : formats)
            {
                const QByteArray text = write_json(value, format);
                // Values are compared rather than texts, so each form may use its own spacing and
                // escapes. On failure the text that did not read back is printed.
                QVERIFY2(parse_json(text) == value, text.constData());
            }
        }
    }

    void variants()
    {
        // QVariantMap orders itself by key, which is why "a" is written first although it is
        // listed second. The invalid QVariant becomes null.
        const QVariantMap map{{QStringLiteral("b"), QVariantList{1, 2.5, QStringLiteral("x"), QVariant()}},
                              {QStringLiteral("a"), true}};
        const JsonValue v = JsonValue::from_variant(map);
        QCOMPARE(write_json(v, JsonFormat::compact()), QByteArray("{\"a\":true,\"b\":[1,2.5,\"x\",null]}"));
        QCOMPARE(v.to_variant_map().value(QStringLiteral("b")).toList().at(1), QVariant(2.5));
    }
};

QTEST_GUILESS_MAIN(TestJson)
#include "test_json.moc"
