/*
 * Makes RS256-signed compact tokens and the key set that verifies them, using OpenSSL for the key
 * and the signature. Signing and publishing both go through one accessor that generates the RSA
 * key on first need and then reuses it, so published numbers and signatures belong together. The
 * key id is fixed at construction and written into both the token header and the key set, which
 * lets a verifier pair them. OpenSSL failures surface as std::runtime_error.
 */
#include "token_signer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <stdexcept>

namespace sheetfold::devserver
{

namespace
{
QByteArray b64url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Gives the number as big-endian bytes without leading zeros, the form a key set needs before
// base64url. An exponent of 65537 gives the bytes 01 00 01, which encode as "AQAB".
QByteArray big_number_bytes(EVP_PKEY *key, const char *name)
{
    BIGNUM *bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1)
        throw std::runtime_error("cannot read the RSA key");
    QByteArray out(BN_num_bytes(bn), Qt::Uninitialized);
    BN_bn2bin(bn, reinterpret_cast<unsigned char *>(out.data()));
    BN_free(bn);
    return out;
}
} // namespace

struct TokenSigner::Key
{
    EVP_PKEY *pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
};

// Takes 16 of the 32 hex digits of a random UUID. No key is needed for it, so key_id() works
// before one exists.
TokenSigner::TokenSigner() : kid(QUuid::createUuid().toString(QUuid::Id128).left(16)) {}

// Defaulted here, where Key is complete, because unique_ptr has to delete it.
TokenSigner::~TokenSigner() = default;

TokenSigner::Key &TokenSigner::key()
{
    if (key_)
        return *key_;
    // Held locally until generation succeeds: on a throw key_ stays empty and the next call tries
    // again.
    auto made = std::make_unique<Key>();
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    const bool ok = ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048) == 1 &&
                    EVP_PKEY_generate(ctx, &made->pkey) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok)
        throw std::runtime_error("cannot make an RSA key");
    key_ = std::move(made);
    return *key_;
}

QByteArray TokenSigner::sign(const QJsonObject &claims, bool spoil)
{
    const QJsonObject header{{QStringLiteral("alg"), QStringLiteral("RS256")},
                             {QStringLiteral("kid"), kid},
                             {QStringLiteral("typ"), QStringLiteral("JWT")}};
    // The signature covers exactly these bytes, so the same string must be signed and returned.
    const QByteArray input = b64url(QJsonDocument(header).toJson(QJsonDocument::Compact)) + '.' +
                             b64url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    size_t length = 0;
    QByteArray signature;
    // With no output buffer, EVP_DigestSign only reports the room needed: 256 bytes for a 2048-bit
    // key.
    bool ok = md && EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key().pkey) == 1 &&
              EVP_DigestSign(md, nullptr, &length, reinterpret_cast<const unsigned char *>(input.constData()),
                             static_cast<size_t>(input.size())) == 1;
    if (ok)
    {
        signature.resize(static_cast<qsizetype>(length));
        ok = EVP_DigestSign(md, reinterpret_cast<unsigned char *>(signature.data()), &length,
                            reinterpret_cast<const unsigned char *>(input.constData()),
                            static_cast<size_t>(input.size())) == 1;
        signature.resize(static_cast<qsizetype>(length));
    }
    EVP_MD_CTX_free(md);
    if (!ok)
        throw std::runtime_error("cannot sign the token");
    // Flips one bit in the middle, byte 128 of 256. The length and encoding stay valid, so only
    // the signature check fails.
    if (spoil && !signature.isEmpty())
        signature[signature.size() / 2] = static_cast<char>(signature[signature.size() / 2] ^ 0x01);
    return input + '.' + b64url(signature);
}

QJsonObject TokenSigner::key_set()
{
    EVP_PKEY *pkey = key().pkey;
    const QJsonObject jwk{
        {QStringLiteral("kty"), QStringLiteral("RSA")},
        {QStringLiteral("use"), QStringLiteral("sig")},
        {QStringLiteral("alg"), QStringLiteral("RS256")},
        {QStringLiteral("kid"), kid},
        {QStringLiteral("n"), QString::fromLatin1(b64url(big_number_bytes(pkey, OSSL_PKEY_PARAM_RSA_N)))},
        {QStringLiteral("e"), QString::fromLatin1(b64url(big_number_bytes(pkey, OSSL_PKEY_PARAM_RSA_E)))}};
    return QJsonObject{{QStringLiteral("keys"), QJsonArray{jwk}}};
}

} // namespace sheetfold::devserver
