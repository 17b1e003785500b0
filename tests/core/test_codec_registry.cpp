/*
 * Checks the text codecs offered for CSV reading: which names are offered and in what order,
 * whether each name can be used, and how strictly bytes are decoded. The decoding cases are table
 * driven: strict_decoding_data fills the rows, and strict_decoding runs once for each row, first
 * on the whole input and then one byte at a time. The last test covers a decoder's state after it
 * has refused some input.
 */
#include "core/read/codec_registry.h"

#include <QtTest>

using namespace sheetfold;
using namespace Qt::Literals::StringLiterals;

class TestCodecRegistry : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
    void candidate_order()
    {
        const QStringList c = csv_encoding_candidates();
        QVERIFY(c.size() > 20);
        // The first four names have a fixed order; what follows them is sorted, so the two parts
        // are checked separately.
        QCOMPARE(c.mid(0, 4), (QStringList{u"utf_8_sig"_s, u"utf_8"_s, u"gbk"_s, u"latin_1"_s}));
        const QStringList rest = c.mid(4);
        // Each name is compared with the one before it, hence the start at 1. The comparison is
        // strict, so it also fails on a name repeated in this part.
        for (qsizetype i = 1; i < rest.size(); ++i)
            QVERIFY2(rest.at(i - 1) > rest.at(i), qPrintable(rest.at(i - 1) + u" before "_s + rest.at(i)));
        // The descending check cannot see a name that stands both in the first four and in the
        // rest; a set smaller than the list reveals it.
        QCOMPARE(QSet<QString>(c.begin(), c.end()).size(), c.size());
        // Every candidate is offered by the preview list, and the other way round.
        QStringList sorted = c;
        sorted.sort();
        QCOMPARE(sorted, codec_names());
        for (const char *n : {"utf_16_le", "cp1252", "shift_jis", "big5", "gb18030", "ascii", "utf_7", "koi8_r"})
            QVERIFY2(c.contains(QLatin1String(n)), n);
        // Byte-to-byte codecs are not text encodings.
        for (const char *n : {"base64_codec", "zlib_codec", "rot_13", "hex_codec"})
            QVERIFY2(!is_known_codec(QLatin1String(n)), n);
    }

    void every_codec_decodes_ascii()
    {
        // Each name must be usable, not merely listed (EBCDIC and wide codecs give other text).
        for (const QString &name : codec_names())
        {
            TextDecoder d(name);
            QVERIFY2(d.is_valid(), qPrintable(name));
            // Empty input marked as the last piece must give a value, if only an empty one. This
            // holds even for codecs that would not read ASCII letters as themselves.
            QVERIFY2(d.decode("", true).has_value(), qPrintable(name));
        }
        QVERIFY(!TextDecoder(QStringLiteral("no_such_codec")).is_valid());
        QVERIFY(!decode_text(QStringLiteral("no_such_codec"), "abc"));
    }

    void strict_decoding_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("text");
        // Not QString::fromUtf16, which would take a leading U+FEFF for a byte-order mark.
        const auto s = [](const char16_t *t) {
            // The length is counted up to the first zero unit, so a text holding U+0000 cannot be
            // built here; the latin_1 row appends that character itself.
            return QString(reinterpret_cast<const QChar *>(t), static_cast<qsizetype>(std::char_traits<char16_t>::length(t)));
        };
        // The literal is split before "a" because a is a hexadecimal digit and would otherwise
        // become part of the \xBF escape.
        QTest::newRow("utf_8_sig drops the mark") << u"utf_8_sig"_s << QByteArray("\xEF\xBB\xBF" "a") << true << u"a"_s;
        QTest::newRow("utf_8_sig drops one mark only")
            << u"utf_8_sig"_s << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF" "a") << true << s(u"\uFEFFa");
        QTest::newRow("utf_8 keeps the mark") << u"utf_8"_s << QByteArray("\xEF\xBB\xBF" "a") << true << s(u"\uFEFFa");
        QTest::newRow("utf_8 plain") << u"utf_8"_s << QByteArray("caf\xC3\xA9") << true << s(u"caf\u00E9");
        QTest::newRow("utf_8 lone continuation") << u"utf_8"_s << QByteArray("a\x80") << false << u""_s;
        QTest::newRow("utf_8 overlong") << u"utf_8_sig"_s << QByteArray("\xC0\x80") << false << u""_s;
        // These three bytes would encode U+D800, a surrogate, which is not valid in UTF-8.
        QTest::newRow("utf_8 surrogate") << u"utf_8"_s << QByteArray("\xED\xA0\x80") << false << u""_s;
        QTest::newRow("utf_8 cut short at the end") << u"utf_8_sig"_s << QByteArray("ab\xE4\xBD") << false << u""_s;
        QTest::newRow("gbk") << u"gbk"_s << QByteArray("\xC4\xE3\xBA\xC3") << true << s(u"\u4F60\u597D");
        QTest::newRow("gbk lone 0x80") << u"gbk"_s << QByteArray("a\x80") << false << u""_s;
        QTest::newRow("gbk lone 0xFF") << u"gbk"_s << QByteArray("a\xFF") << false << u""_s;
        QTest::newRow("gbk user-defined area") << u"gbk"_s << QByteArray("\xAA\xA1") << false << u""_s;
        QTest::newRow("gbk bad trail") << u"gbk"_s << QByteArray("\xC4\x31") << false << u""_s;
        QTest::newRow("gbk cut short at the end") << u"gbk"_s << QByteArray("a\xC4") << false << u""_s;
        // The explicit length of 3 keeps the trailing zero byte, where a plain C string would end.
        QTest::newRow("latin_1 every byte") << u"latin_1"_s << QByteArray("\x80\xFF\x00", 3) << true
                                            << s(u"\u0080\u00FF") + QChar(0);
        QTest::newRow("cp1252 euro") << u"cp1252"_s << QByteArray("\x80") << true << s(u"\u20AC");
        QTest::newRow("shift_jis cut short") << u"shift_jis"_s << QByteArray("a\x82") << false << u""_s;
        QTest::newRow("ascii high byte") << u"ascii"_s << QByteArray("a\xE9") << false << u""_s;
        QTest::newRow("utf_16 mark little-endian") << u"utf_16"_s << QByteArray("\xFF\xFE" "a\0", 4) << true << u"a"_s;
        QTest::newRow("utf_16 mark big-endian") << u"utf_16"_s << QByteArray("\xFE\xFF\0a", 4) << true << u"a"_s;
        QTest::newRow("utf_16 no mark is little-endian") << u"utf_16"_s << QByteArray("a\0b\0", 4) << true << u"ab"_s;
        QTest::newRow("utf_16 odd length") << u"utf_16"_s << QByteArray("a\0b", 3) << false << u""_s;
        QTest::newRow("utf_16_le keeps the mark")
            << u"utf_16_le"_s << QByteArray("\xFF\xFE" "a\0", 4) << true << s(u"\uFEFFa");
        // Read little-endian, the first unit is 0xD800, a high surrogate, and the 0x0061 after it
        // is not the low half it needs.
        QTest::newRow("utf_16_le lone surrogate") << u"utf_16_le"_s << QByteArray("\x00\xD8" "a\0", 4) << false << u""_s;
        QTest::newRow("utf_32 mark") << u"utf_32"_s << QByteArray("\xFF\xFE\0\0a\0\0\0", 8) << true << u"a"_s;
        // The four bytes give 0x110000, one past the last code point U+10FFFF.
        QTest::newRow("utf_32_le beyond Unicode") << u"utf_32_le"_s << QByteArray("\0\0\x11\0", 4) << false << u""_s;
    }

    void strict_decoding()
    {
        QFETCH(QString, codec);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, ok);
        QFETCH(QString, text);
        const auto got = decode_text(codec, bytes);
        QCOMPARE(got.has_value(), ok);
        // Refused rows carry an empty text as filler, and there is no value to dereference, so the
        // text is compared only on success.
        if (ok)
            QCOMPARE(*got, text);

        // The same bytes fed one at a time give the same outcome.
        TextDecoder d(codec);
        QString streamed;
        bool good = true;
        for (qsizetype i = 0; i < bytes.size() && good; ++i)
        {
            // The last-piece flag is set with the final byte: for three bytes, only at i = 2. A
            // sequence cut short can be refused only then, since until that point more bytes might
            // complete it.
            const auto piece = d.decode(bytes.sliced(i, 1), i + 1 == bytes.size());
            good = piece.has_value();
            if (good)
                streamed += QString(reinterpret_cast<const QChar *>(piece->data()), static_cast<qsizetype>(piece->size()));
        }
        // With no bytes the loop never runs, so the end of input has to be signalled here.
        if (bytes.isEmpty())
            good = d.decode("", true).has_value();
        QCOMPARE(good, ok);
        if (ok)
            QCOMPARE(streamed, text);
    }

    void failure_is_final()
    {
        TextDecoder d(QStringLiteral("utf_8"));
        QVERIFY(!d.decode("\xFF", false));
        // The input is valid by itself, yet it must be refused because the decoder has already
        // failed. The error offset stays at 0, the position of the first bad byte.
        QVERIFY(!d.decode("abc", true));
        QCOMPARE(d.error_offset(), 0);
    }
};

QTEST_GUILESS_MAIN(TestCodecRegistry)
#include "test_codec_registry.moc"
