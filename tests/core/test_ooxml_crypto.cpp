// Encrypted OOXML packages: the corpus's password-protected workbooks open with their published
// passwords; standard encryption (a small package encrypted here); wrong passwords; damaged
// headers refused with a clear message.
#include "core/container/ooxml_crypto.h"
#include "core/error_info.h"

#include "ooxml_encrypt.h"
#include "xls_builder.h"

#include <QFile>
#include <QTest>

using namespace sheetfold;
using xlsfix::compound;
using namespace ooxml_encrypt;

namespace
{
// The compound file is built over the caller's bytes, so the array has to live as long as the
// call. A wrong password comes back as a status in the result, while damaged or unsupported
// encryption throws a SheetfoldError; the tests check the two outcomes separately.
DecryptedPackage decrypt(const QByteArray &file, const QString &password)
{
    const CompoundFile cf(reinterpret_cast<const std::uint8_t *>(file.constData()),
                          static_cast<std::size_t>(file.size()));
    return decrypt_ooxml_package(cf, password);
}

// Gives the message of the error thrown, or an empty string when decryption returns normally. A
// wrong password does not throw, so it gives an empty string too, and a check for a message prefix
// then fails as it should.
QString error_of(const QByteArray &file, const QString &password)
{
    try
    {
        decrypt(file, password);
    }
    catch (const SheetfoldError &e)
    {
        return e.info().message;
    }
    return {};
}

// An agile description with one attribute of the password key encryptor replaced.
QByteArray agile_file(const QString &spin_count, const QByteArray &package)
{
    // The XML carries binary values as base64. The 16 bytes agree with saltSize="16", and the same
    // salt serves both the package and the password key.
    const QByteArray salt = QByteArray(16, '\x11').toBase64();
    // One filler block stands in all three encrypted attributes. It is not derived from any
    // password, so this file is fit for testing refusals, not for opening.
    const QByteArray block = QByteArray(16, '\x22').toBase64();
    // The spin count is passed as text so that a case can put in a value that is no number at all.
    // The three-argument arg() fills %1, %2 and %3 in a single pass.
    const QString xml =
        QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?> "
            "<encryption xmlns=\"http://schemas.microsoft.com/office/2006/encryption\" "
            " xmlns:p=\"http://schemas.microsoft.com/office/2006/keyEncryptor/password\"> "
            "<keyData saltSize=\"16\" blockSize=\"16\" keyBits=\"256\" hashSize=\"64\" cipherAlgorithm=\"AES\" "
            " cipherChaining=\"ChainingModeCBC\" hashAlgorithm=\"SHA512\" saltValue=\"%1\"/> "
            "<keyEncryptors><keyEncryptor uri=\"http://schemas.microsoft.com/office/2006/keyEncryptor/password\"> "
            "<p:encryptedKey spinCount=\"%3\" saltSize=\"16\" blockSize=\"16\" keyBits=\"256\" hashSize=\"64\" "
            "cipherAlgorithm=\"AES\" "
            " cipherChaining=\"ChainingModeCBC\" hashAlgorithm=\"SHA512\" saltValue=\"%1\" "
            "encryptedVerifierHashInput=\"%2\" "
            " encryptedVerifierHashValue=\"%2\" "
            "encryptedKeyValue=\"%2\"/></keyEncryptor></keyEncryptors></encryption> ")
            .arg(QString::fromLatin1(salt), QString::fromLatin1(block), spin_count);
    // The stream starts with major and minor version as little-endian 16-bit numbers (4 and 4),
    // then a 32-bit flags field; the XML begins at byte 8.
    const QByteArray info = QByteArray::fromHex("04000400") + le32(0x40) + xml.toUtf8();
    return compound({{QStringLiteral("EncryptionInfo"), info}, {QStringLiteral("EncryptedPackage"), package}});
}
} // namespace

// Qt Test runs each private slot as a test, and a slot with a _data partner once for every row
// that the partner adds.
class TestOoxmlCrypto : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
    void corpus_workbooks_open_with_their_passwords_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("password");
        QTest::newRow("agile SHA-512, xlsx") << "poi/test-data/spreadsheet/protected_passtika.xlsx"
                                             << "tika";
        QTest::newRow("agile SHA-512, xlsb") << "poi/test-data/spreadsheet/protected_passtika.xlsb"
                                             << "tika";
        QTest::newRow("agile, sentence") << "poi/test-data/poifs/protected_sha512.xlsx"
                                         << "this is a test";
        // The password is Cyrillic, outside Latin-1, so this row fails if the password is ever
        // narrowed to 8-bit characters before it is hashed.
        QTest::newRow("agile, written by another office suite")
            << "xlnt/tests/data/6_encrypted_libre.xlsx" << QStringLiteral("\u043F\u0430\u0440\u043E\u043B\u044C");
        QTest::newRow("agile xlsb") << "sheetjs/2013/apachepoi_password.xls.xlsb"
                                    << "password";
    }

    void corpus_workbooks_open_with_their_passwords()
    {
        QFETCH(QString, file);
        QFETCH(QString, password);
        // SF_CORPUS_DIR must be a string literal, since it is joined to "/files/" at compile time.
        // Without the corpus the row is skipped, not failed.
        QFile f(QStringLiteral(SF_CORPUS_DIR "/files/") + file);
        if (!f.open(QIODevice::ReadOnly))
            QSKIP("the real-world test files are not beside the project");
        const QByteArray bytes = f.readAll();
        // One letter too many, such as "tikax" for "tika", has to be reported as a wrong password
        // and must not throw.
        QCOMPARE(decrypt(bytes, password + QLatin1Char('x')).status, DecryptStatus::WrongPassword);
        const DecryptedPackage opened = decrypt(bytes, password);
        QCOMPARE(opened.status, DecryptStatus::Ok);
        QVERIFY(opened.bytes.size() > 100);
        // A workbook package is a ZIP archive, so the right key shows in the local header
        // signature. The size check before it keeps this four-byte read within the data.
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(opened.bytes.data()), 4), QByteArray("PK\x03\x04"));
    }

    void standard_encryption()
    {
        // The length is not a multiple of the 16-byte AES block, so the last block needs filling
        // up, and the comparison below shows that the filling is cut off again.
        QByteArray package("PK\x03\x04 a package of 37 bytes, not a block");
        const QByteArray file = standard_file(package, QStringLiteral("Secret1!"));
        // Differs from the real password in the case of one letter.
        QCOMPARE(decrypt(file, QStringLiteral("secret1!")).status, DecryptStatus::WrongPassword);
        const DecryptedPackage opened = decrypt(file, QStringLiteral("Secret1!"));
        QCOMPARE(opened.status, DecryptStatus::Ok);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(opened.bytes.data()),
                            static_cast<qsizetype>(opened.bytes.size())),
                 package);
        // A package shorter than it declares is damaged.
        QVERIFY(error_of(standard_file(package, QStringLiteral("p"), 16), QStringLiteral("p"))
                    .startsWith(QStringLiteral("password-protected workbook with damaged encryption")));
    }

    void damaged_headers_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("message");
        // The encrypted package starts with its plain size as a 64-bit little-endian number, here
        // 16 in two halves, followed by 32 bytes of ciphertext, which is two whole blocks.
        const QByteArray package = le32(16) + le32(0) + QByteArray(32, '\x33');
        // 4000000000 still fits an unsigned 32-bit number, so the expected message comes from a
        // limit on the range; text that does not parse is the next row's case.
        QTest::newRow("spin count out of range")
            << agile_file(QStringLiteral("4000000000"), package) << "password-protected workbook with damaged encryption: spin count 4000000000";
        QTest::newRow("spin count not a number")
            << agile_file(QStringLiteral("many"), package) << "password-protected workbook with damaged encryption: attribute spinCount";
        // Three extra bytes make 35 bytes of ciphertext, two blocks and a remainder.
        QTest::newRow("ciphertext not whole blocks")
            << agile_file(QStringLiteral("10"), package + "abc")
            << "password-protected workbook with damaged encryption: the ciphertext is not a multiple of the block size";
        // The bytes 05 00 07 00 read as version 5.7.
        QTest::newRow("unknown version") << compound({{QStringLiteral("EncryptionInfo"),
                                                       QByteArray::fromHex("0500070000000000")},
                                                      {QStringLiteral("EncryptedPackage"), package}})
                                         << "password-protected workbook with unsupported encryption: version 5.7";
        // Two bytes end before the version field is complete.
        QTest::newRow("short header") << compound({{QStringLiteral("EncryptionInfo"), QByteArray::fromHex("0300")},
                                                   {QStringLiteral("EncryptedPackage"), package}})
                                      << "password-protected workbook with damaged encryption: encryption header";
        // Version and flags are valid here, so reading gets as far as the XML, which breaks off
        // inside its first tag.
        QTest::newRow("broken description")
            << compound({{QStringLiteral("EncryptionInfo"), QByteArray::fromHex("0400040040000000") + "<encryption"},
                         {QStringLiteral("EncryptedPackage"), package}})
            << "password-protected workbook with damaged encryption: the encryption description cannot be read";
    }

    void damaged_headers()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, message);
        const QString error = error_of(file, QStringLiteral("password"));
        // Compares the beginning only, so a message may go on with further detail.
        QVERIFY2(error.startsWith(message), qPrintable(error));
    }
};

// Runs without a GUI application. The moc file has to be included below because the Q_OBJECT class
// is defined in this source file.
QTEST_GUILESS_MAIN(TestOoxmlCrypto)
#include "test_ooxml_crypto.moc"
