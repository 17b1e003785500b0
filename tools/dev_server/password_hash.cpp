/*
 * Makes and checks password hashes kept as one text of four parts joined by "$": scheme,
 * iterations, salt and key, the last two in base64. Checking reads the iterations and salt back
 * from that text, derives the key again and compares, so hashes made with different iteration
 * counts stay valid side by side.
 */
#include "password_hash.h"

#include <QRandomGenerator>
#include <QStringList>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace sheetfold::devserver
{

namespace
{
constexpr int SALT_BYTES = 16;
// Checking demands exactly this key length, so changing it would make every hash already stored
// fail.
constexpr int KEY_BYTES = 32;
// Limits the work that a stored text can ask of one check.
constexpr int MAX_ITERATIONS = 10'000'000;
const QString SCHEME = QStringLiteral("pbkdf2_sha256");

// PBKDF2-HMAC-SHA-256 of the password's UTF-8 bytes. OpenSSL's runs about eight times as
// fast as a generic one, so a pool thread answers that many more logins a second.
QByteArray derive(const QString &password, const QByteArray &salt, int iterations)
{
    const QByteArray bytes = password.toUtf8();
    QByteArray key(KEY_BYTES, Qt::Uninitialized);
    const int ok = PKCS5_PBKDF2_HMAC(bytes.constData(), static_cast<int>(bytes.size()),
                                     reinterpret_cast<const unsigned char *>(salt.constData()),
                                     static_cast<int>(salt.size()), iterations, EVP_sha256(), KEY_BYTES,
                                     reinterpret_cast<unsigned char *>(key.data()));
    // An empty result marks failure, and equal_constant_time() never accepts an empty text, so a
    // failed derivation cannot match.
    return ok == 1 ? key : QByteArray();
}

// Compares in time that depends only on the lengths, never on where the texts differ.
bool equal_constant_time(const QByteArray &a, const QByteArray &b)
{
    return a.size() == b.size() && !a.isEmpty() && CRYPTO_memcmp(a.constData(), b.constData(), static_cast<std::size_t>(a.size())) == 0;
}
} // namespace

QString hash_password(const QString &password, int iterations)
{
    QByteArray salt(SALT_BYTES, Qt::Uninitialized);
    // Drawn from the system's random source for each hash, so equal passwords get different texts.
    QRandomGenerator::system()->generate(salt.begin(), salt.end());
    const QByteArray key = derive(password, salt, iterations);
    return SCHEME + QLatin1Char('$') + QString::number(iterations) + QLatin1Char('$') +
           QString::fromLatin1(salt.toBase64()) + QLatin1Char('$') + QString::fromLatin1(key.toBase64());
}

bool verify_password(const QString &password, const QString &stored)
{
    const QStringList parts = stored.split(QLatin1Char('$'));
    // Base64 has no "$", so a well-formed text always splits into four. An empty one gives a
    // single part and fails here.
    if (parts.size() != 4 || parts[0] != SCHEME)
        return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    if (!ok || iterations < 1 || iterations > MAX_ITERATIONS)
        return false;
    // Aborting on errors refuses a damaged text, where the default decoding would skip the bad
    // characters and go on.
    const auto salt = QByteArray::fromBase64Encoding(parts[2].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const auto key = QByteArray::fromBase64Encoding(parts[3].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!salt || !key || salt.decoded.isEmpty() || key.decoded.size() != KEY_BYTES)
        return false;
    return equal_constant_time(derive(password, salt.decoded, iterations), key.decoded);
}

} // namespace sheetfold::devserver
