/*
 * Signs and checks compact HMAC tokens and keeps one in a file. gen_passtoken and
 * extract_passtoken supply the configured key and the current time to sign_passtoken and
 * verify_passtoken, which take both as arguments and read no clock or settings. Verification goes
 * from size and shape to the signature, then to header and claims, so JSON is parsed only after
 * the signature has matched. Refusals come back as empty values or false.
 */
#include "client/passtoken.h"

#include "client/config.h"
#include "core/json/json_writer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMessageAuthenticationCode>
#include <QSaveFile>

#include <cmath>

#include <openssl/crypto.h>

namespace sheetfold
{

namespace
{
constexpr auto BASE64URL = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
constexpr qint64 MAX_TOKEN_BYTES = 64 * 1024;

const QString EXP = QStringLiteral("exp");

QByteArray signature(const QByteArray &signing_input, const QByteArray &key)
{
    return QMessageAuthenticationCode::hash(signing_input, key, QCryptographicHash::Sha256);
}

// Compares in time that depends only on the lengths, never on where the texts differ.
bool equal_constant_time(const QByteArray &a, const QByteArray &b)
{
    // CRYPTO_memcmp reads the same number of bytes from both sides, so the sizes must be compared
    // first.
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), static_cast<std::size_t>(a.size())) == 0;
}

bool decode_part(const QByteArray &part, QByteArray &out)
{
    // Empty input would decode without an error, so a missing part has to be refused here.
    if (part.isEmpty())
        return false;
    // Without the abort flag Qt skips invalid characters, and differing texts could decode to the
    // same bytes.
    auto result = QByteArray::fromBase64Encoding(part, BASE64URL | QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return false;
    out = *result;
    return true;
}

bool decode_object(const QByteArray &part, QJsonObject &out)
{
    QByteArray raw;
    if (!decode_part(part, raw))
        return false;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(raw, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    out = doc.object();
    return true;
}
} // namespace

QByteArray sign_passtoken(const QVariantMap &payload, qint64 lifetime, const QByteArray &key, qint64 now)
{
    if (key.isEmpty())
        return {};
    JsonObject header;
    header.insert(QStringLiteral("alg"), QStringLiteral("HS256"));
    header.insert(QStringLiteral("typ"), QStringLiteral("JWT"));
    JsonObject claims;
    // An "exp" in the caller's payload is dropped, so lifetime alone sets the expiry.
    for (auto it = payload.cbegin(); it != payload.cend(); ++it)
        if (it.key() != EXP)
            claims.insert(it.key(), JsonValue::from_variant(it.value()));
    claims.insert(EXP, now + lifetime);
    // The signature covers the encoded text with its dot, not the JSON behind it; verify_passtoken
    // can therefore check the received bytes without writing the JSON again.
    const QByteArray signing_input = write_json(header, JsonFormat::compact()).toBase64(BASE64URL) + '.' +
                                     write_json(claims, JsonFormat::compact()).toBase64(BASE64URL);
    return signing_input + '.' + signature(signing_input, key).toBase64(BASE64URL);
}

QVariantMap verify_passtoken(const QByteArray &token, const QByteArray &key, qint64 now)
{
    if (key.isEmpty() || token.size() > MAX_TOKEN_BYTES)
        return {};
    // split keeps empty parts: "a..c" still counts as three, and its empty middle is left for
    // decode_part to refuse.
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() != 3)
        return {};
    QByteArray given;
    if (!decode_part(parts[2], given))
        return {};
    const QByteArray signing_input = parts[0] + '.' + parts[1];
    if (!equal_constant_time(signature(signing_input, key), given))
        return {};
    // Signed by us; still check the header, so that only this one algorithm is ever accepted.
    QJsonObject header;
    QJsonObject claims;
    if (!decode_object(parts[0], header) || !decode_object(parts[1], claims))
        return {};
    if (header.value(QStringLiteral("alg")).toString() != QStringLiteral("HS256"))
        return {};
    const QJsonValue exp = claims.value(EXP);
    if (!exp.isDouble())
        return {};
    const double expiry = exp.toDouble();
    // The expiry second itself is already too late: a token made at 1000 with lifetime 60 passes
    // at 1059 and fails at 1060.
    if (!std::isfinite(expiry) || expiry <= static_cast<double>(now))
        return {};
    // A token whose only claim was "exp" gives an empty map too, which callers cannot tell from a
    // refusal.
    claims.remove(EXP);
    return claims.toVariantMap();
}

QByteArray gen_passtoken(const QVariantMap &payload, qint64 lifetime)
{
    return sign_passtoken(payload, lifetime, CONF().PASSTOKEN_SECRET_KEY().toUtf8(),
                          QDateTime::currentSecsSinceEpoch());
}

QVariantMap extract_passtoken(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // One byte past the limit is read so that an overlong token still exceeds it in
    // verify_passtoken, instead of being cut to a permitted length.
    const QByteArray token = file.read(MAX_TOKEN_BYTES + 1).trimmed();
    return verify_passtoken(token, CONF().PASSTOKEN_SECRET_KEY().toUtf8(), QDateTime::currentSecsSinceEpoch());
}

bool write_passtoken(const QString &path, const QByteArray &token)
{
    // sign_passtoken gives an empty token when there is no key; stopping here leaves an existing
    // file as it was.
    if (token.isEmpty())
        return false;
    constexpr auto owner_only = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write keeps
    // the old token.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The temporary file gets owner-only permissions before the token is written into it.
    if (!file.setPermissions(owner_only) || file.write(token) != token.size())
    {
        file.cancelWriting();
        return false;
    }
    if (!file.commit())
        return false;
    // The new token is already in place here, so false at this point means that only the
    // permission change failed.
    return QFile::setPermissions(path, owner_only);
}

QString passtoken_path()
{
    return QDir(CONF().APP_FOLDER).filePath(QStringLiteral("auto_login_info"));
}

} // namespace sheetfold
