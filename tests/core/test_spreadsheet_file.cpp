/*
 * Checks that the kind of a spreadsheet file is told from its bytes and that the matching reader
 * is then used, whatever the file is called. The helpers build small workbooks in memory: a zip
 * package, a compound file and a bare record stream; one older sample is read from the test data
 * folder. The sniff test passes these bytes on directly, while the reading and failure tests write
 * them to a temporary folder and open them by path. Qt Test calls each slot ending in _data first
 * to fill the rows of the test it is named after.
 */
#include "core/error_info.h"
#include "core/read/workbook_reader.h"
#include "xls_builder.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace sheetfold;
using namespace xlsfix;

// Lets the enum be stored in a test data column and fetched again, which Qt does through its
// meta-type system. The macro has to stand outside any namespace, hence the qualified name.
Q_DECLARE_METATYPE(sheetfold::SpreadsheetFormat)

namespace
{

// The CRC-32 that zip uses, computed bit by bit with the low bit first. The register starts with
// all bits set and is inverted at the end, so empty input gives 0.
std::uint32_t crc32_of(const QByteArray &b)
{
    std::uint32_t c = 0xFFFFFFFFu;
    for (char ch : b)
    {
        // char may be signed. Without the cast, a byte from 0x80 up would be sign-extended and
        // disturb the upper 24 bits.
        c ^= static_cast<std::uint8_t>(ch);
        // 0 - (c & 1) is all ones when the low bit is set and zero otherwise, so the constant is
        // mixed in only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// A zip archive of stored (uncompressed) members.
QByteArray stored_zip(const QList<std::pair<QByteArray, QByteArray>> &members)
{
    // The members and their directory grow side by side and are joined at the end, because the
    // directory comes after all members.
    QByteArray out, central;
    for (const auto &m : members)
    {
        // Taken before anything is written for this member: the directory must point to the start
        // of its local header, which is 0 for the first one.
        const auto offset = static_cast<std::uint32_t>(out.size());
        const std::uint32_t crc = crc32_of(m.second);
        // The run of fields that the local header and the directory entry have in common, in the
        // same order. The size is written twice, as packed and unpacked size, which are equal for
        // stored data.
        auto common = [&](QByteArray &b) {
            put16(b, 20);
            put16(b, 0);
            put16(b, 0); // stored
            put16(b, 0);
            put16(b, 0x21);
            put32(b, crc);
            put32(b, static_cast<std::uint32_t>(m.second.size()));
            put32(b, static_cast<std::uint32_t>(m.second.size()));
            put16(b, static_cast<unsigned>(m.first.size()));
            put16(b, 0);
        };
        put32(out, 0x04034b50);
        common(out);
        out += m.first + m.second;
        put32(central, 0x02014b50);
        // The directory entry has one more field than the local header ahead of the common run.
        put16(central, 20);
        common(central);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, offset);
        central += m.first;
    }
    QByteArray end;
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    // The number of entries is written twice, for this disk and for the whole archive; they agree
    // because there is only one disk.
    put16(end, static_cast<unsigned>(members.size()));
    put16(end, static_cast<unsigned>(members.size()));
    put32(end, static_cast<std::uint32_t>(central.size()));
    // The offset of the directory. It equals the size of out because central is appended directly
    // after it, so nothing may be added to out from here on.
    put32(end, static_cast<std::uint32_t>(out.size()));
    put16(end, 0);
    return out + central + end;
}

// Five parts that refer to each other: the package relationships lead to the workbook, and its
// sheet "Zipped" leads through rId1 to sheet1.xml, where A1 holds 7. Renaming a part or an id
// means changing it wherever it is referred to.
QByteArray minimal_xlsx()
{
    return stored_zip(
        {{"[Content_Types].xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
          "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
          "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
          "ContentType=\"application/xml\"/><Override PartName=\"/xl/workbook.xml\" "
          "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/><Override "
          "PartName=\"/xl/worksheets/sheet1.xml\" "
          "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/></Types>"},
         {"_rels/.rels",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
          "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
          "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
          "Target=\"xl/workbook.xml\"/></Relationships>"},
         {"xl/workbook.xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook "
          "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
          "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets><sheet "
          "name=\"Zipped\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
         {"xl/_rels/workbook.xml.rels",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
          "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
          "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
          "Target=\"worksheets/sheet1.xml\"/></Relationships>"},
         {"xl/worksheets/sheet1.xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet "
          "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData><row r=\"1\"><c r=\"A1\"><v>"
          "7</v></c></row></sheetData></worksheet>"}});
}

// The three builders hold the same value 7 but name their sheets Binary, Bare and Zipped, so the
// sheet name read back tells which content was read.
QByteArray small_xls()
{
    return xls(xf8(0), {{QStringLiteral("Binary"), number(0, 0, 0, 7.0)}});
}

QByteArray bare_biff()
{
    // A version 8 workbook stream without its compound-file container.
    return workbook_stream(xf8(0), {{QStringLiteral("Bare"), number(0, 0, 0, 7.0)}});
}

// Only the two stream names resemble an encrypted workbook; the contents are filler. It must be
// refused as password-protected without any real encryption data to look at.
QByteArray encrypted_package()
{
    return compound({{QStringLiteral("EncryptionInfo"), QByteArray(300, '\1')},
                     {QStringLiteral("EncryptedPackage"), QByteArray(5000, '\2')}});
}

} // namespace

class TestSpreadsheetFile : public QObject
{
    Q_OBJECT
  private Q_SLOTS:
    void sniff_data();
    void sniff();
    void read_by_content_data();
    void read_by_content();
    void failures_data();
    void failures();
    void missing_file();
};

void TestSpreadsheetFile::sniff_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<SpreadsheetFormat>("format");
    QTest::newRow("zip") << minimal_xlsx() << SpreadsheetFormat::Zip;
    // An archive without members consists of its end record alone, so it starts with other bytes
    // than a zip that has members.
    QTest::newRow("empty zip") << QByteArray::fromHex("504b0506000000000000000000000000000000000000")
                               << SpreadsheetFormat::Zip;
    QTest::newRow("compound file") << small_xls() << SpreadsheetFormat::Compound;
    // Sniffing tells the container only. That the content is encrypted comes out on reading, as
    // failures_data expects.
    QTest::newRow("encrypted package") << encrypted_package() << SpreadsheetFormat::Compound;
    QTest::newRow("bare BIFF8") << bare_biff() << SpreadsheetFormat::Biff;
    QFile biff2(QStringLiteral(SF_TEST_DATA_DIR "/xls/biff2.xls"));
    // QVERIFY leaves the function when it fails, so without the sample file the rows below are not
    // added either.
    QVERIFY(biff2.open(QIODevice::ReadOnly));
    QTest::newRow("bare BIFF2") << biff2.readAll() << SpreadsheetFormat::Biff;
    QTest::newRow("empty") << QByteArray() << SpreadsheetFormat::Unknown;
    QTest::newRow("text") << QByteArray("a,b,c\n1,2,3\n") << SpreadsheetFormat::Unknown;
    // The first six bytes of the eight-byte compound file signature: a partial match must not
    // count.
    QTest::newRow("signature cut short") << QByteArray::fromHex("d0cf11e0a1b1") << SpreadsheetFormat::Unknown;
    // The record id and version are those of a BIFF8 stream but the type field is ffff, so the id
    // alone must not be enough.
    QTest::newRow("BOF id with an unknown type")
        << QByteArray::fromHex("090810000006ffff0000000000000000") << SpreadsheetFormat::Unknown;
}

void TestSpreadsheetFile::sniff()
{
    QFETCH(QByteArray, bytes);
    QFETCH(SpreadsheetFormat, format);
    QCOMPARE(sniff_spreadsheet(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                               static_cast<std::size_t>(bytes.size())),
             format);
}

void TestSpreadsheetFile::read_by_content_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("file_name");
    QTest::addColumn<QString>("sheet");
    // The suffix never decides the reader.
    QTest::newRow("xls named .xlsx") << small_xls() << QStringLiteral("really_binary.xlsx") << QStringLiteral("Binary");
    QTest::newRow("bare stream") << bare_biff() << QStringLiteral("old.xls") << QStringLiteral("Bare");
    QTest::newRow("zip named .xls") << minimal_xlsx() << QStringLiteral("really_zipped.xls")
                                    << QStringLiteral("Zipped");
}

void TestSpreadsheetFile::read_by_content()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, file_name);
    QFETCH(QString, sheet);
    QTemporaryDir dir;
    const QString path = dir.filePath(file_name);
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    // Closing flushes the buffered bytes to disk before the reader opens the file by its path.
    f.close();
    const Workbook wb = read_spreadsheet_file(path);
    QCOMPARE(wb.size(), size_t{1});
    QCOMPARE(wb[0].name, sheet);
    // A stored 7.0 and the XML text 7 must both read as "7", without a decimal part.
    QCOMPARE(wb[0].table.at(0, 0).to_text(), QStringLiteral("7"));
}

void TestSpreadsheetFile::failures_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty file") << QByteArray() << QStringLiteral("unsupported file format");
    QTest::newRow("text file") << QByteArray("not,a,workbook\n") << QStringLiteral("unsupported file format");
    QTest::newRow("encrypted package") << encrypted_package() << QStringLiteral("password-protected workbook");
    // Here the compound file itself is ordinary and the sign of encryption is a record inside the
    // workbook stream, so it is found by another route than in the row above.
    QTest::newRow("encrypted records") << xls(filepass_rc4() + xf8(0), {{QStringLiteral("S"), number(0, 0, 0, 1.0)}})
                                       << QStringLiteral("password-protected workbook");
    // The container is valid but holds no workbook stream, so recognising a compound file does not
    // yet make it readable.
    QTest::newRow("other compound document") << compound({{QStringLiteral("WordDocument"), QByteArray(700, 'w')}})
                                             << QStringLiteral("unsupported file format");
}

void TestSpreadsheetFile::failures()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QTemporaryDir dir;
    // Every row uses the same .xls name, so differences in the outcome come from the bytes alone.
    const QString path = dir.filePath(QStringLiteral("book.xls"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    // Stays in place if nothing is thrown. It begins like none of the expected messages, so the
    // check below fails and prints "(loaded)".
    QString got = QStringLiteral("(loaded)");
    try
    {
        read_spreadsheet_file(path);
    }
    catch (const SheetfoldError &e)
    {
        got = e.info().message;
    }
    // Only the start is compared, which leaves room for details after it.
    QVERIFY2(got.startsWith(message), qPrintable(got));
}

// The wording for a missing file is left open: it is enough that a SheetfoldError with some text
// arrives.
void TestSpreadsheetFile::missing_file()
{
    QTemporaryDir dir;
    bool failed = false;
    try
    {
        read_spreadsheet_file(dir.filePath(QStringLiteral("missing.xls")));
    }
    catch (const SheetfoldError &e)
    {
        failed = !e.info().message.isEmpty();
    }
    QVERIFY(failed);
}

QTEST_GUILESS_MAIN(TestSpreadsheetFile)
#include "test_spreadsheet_file.moc"
