#include "client/id_token.h"

#include "core/error_info.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QList>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>
#include <optional>

namespace sheetfold
{

namespace
{
constexpr qsizetype MAX_TOKEN_BYTES = 16 * 1024;
constexpr int MIN_RSA_BITS = 2048;

[[noreturn]] void refuse(const QString &message)
{
    throw SheetfoldError(ErrorKind::IdTokenError, message);
}

struct PkeyFree
{
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree
{
    void operator()(EVP_PKEY_CTX *p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree
{
    void operator()(EVP_MD_CTX *p) const { EVP_MD_CTX_free(p); }
};
struct BnFree
{
    void operator()(BIGNUM *p) const { BN_free(p); }
};
struct ParamBldFree
{
    void operator()(OSSL_PARAM_BLD *p) const { OSSL_PARAM_BLD_free(p); }
};
struct ParamFree
{
    void operator()(OSSL_PARAM *p) const { OSSL_PARAM_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Strict base64url (no padding, no other characters); nothing when the text is not one.
std::optional<QByteArray> from_base64url(const QByteArray &text)
{
    if (text.contains('=') || text.contains('+') || text.contains('/'))
        return std::nullopt;
    auto decoded =
        QByteArray::fromBase64Encoding(text, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded;
}

std::unique_ptr<BIGNUM, BnFree> big_number(const QByteArray &bytes)
{
    return std::unique_ptr<BIGNUM, BnFree>(
        BN_bin2bn(reinterpret_cast<const unsigned char *>(bytes.constData()), static_cast<int>(bytes.size()), nullptr));
}

// An RSA public key from its modulus and exponent (big-endian bytes).
Pkey rsa_public_key(const QByteArray &n, const QByteArray &e)
{
    auto bn_n = big_number(n);
    auto bn_e = big_number(e);
    std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> build(OSSL_PARAM_BLD_new());
    if (!bn_n || !bn_e || !build || OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, bn_n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, bn_e.get()) != 1)
        return nullptr;
    std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(build.get()));
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY *key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    return Pkey(key);
}

bool verify_rs256(EVP_PKEY *key, const QByteArray &signed_text, const QByteArray &signature)
{
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
    if (!md || EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key) != 1)
        return false;
    return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                            static_cast<size_t>(signature.size()),
                            reinterpret_cast<const unsigned char *>(signed_text.constData()),
                            static_cast<size_t>(signed_text.size())) == 1;
}

// The RSA signing key of the key set with this key id.
Pkey find_key(const QByteArray &jwks_json, const QString &kid)
{
    const QJsonDocument doc = QJsonDocument::fromJson(jwks_json);
    if (!doc.isObject() || !doc.object().value(QStringLiteral("keys")).isArray())
        refuse(QStringLiteral("the provider's published keys do not read as a key set"));
    const QJsonArray keys = doc.object().value(QStringLiteral("keys")).toArray();
    for (const QJsonValue &v : keys)
    {
        const QJsonObject k = v.toObject();
        if (k.value(QStringLiteral("kid")).toString() != kid || k.value(QStringLiteral("kty")).toString() != u"RSA")
            continue;
        if (k.contains(QStringLiteral("use")) && k.value(QStringLiteral("use")).toString() != u"sig")
            continue;
        if (k.contains(QStringLiteral("alg")) && k.value(QStringLiteral("alg")).toString() != u"RS256")
            continue;
        const auto n = from_base64url(k.value(QStringLiteral("n")).toString().toLatin1());
        const auto e = from_base64url(k.value(QStringLiteral("e")).toString().toLatin1());
        if (!n || !e || n->isEmpty() || e->isEmpty())
            continue;
        Pkey key = rsa_public_key(*n, *e);
        if (key && EVP_PKEY_get_bits(key.get()) >= MIN_RSA_BITS)
            return key;
    }
    refuse(QStringLiteral("the ID token's signing key is not among the provider's published keys"));
}

QJsonObject json_part(const QByteArray &part, const char *what)
{
    const auto bytes = from_base64url(part);
    const QJsonDocument doc = bytes ? QJsonDocument::fromJson(*bytes) : QJsonDocument();
    if (!doc.isObject())
        refuse(QStringLiteral("the ID token's %1 does not read").arg(QLatin1String(what)));
    return doc.object();
}

bool names_audience(const QJsonObject &claims, const QString &audience)
{
    const QJsonValue aud = claims.value(QStringLiteral("aud"));
    if (aud.isString())
        return aud.toString() == audience;
    if (!aud.isArray())
        return false;
    const QJsonArray list = aud.toArray();
    if (!list.contains(QJsonValue(audience)))
        return false;
    // A token for several parties must have been issued to this client.
    return list.size() == 1 || claims.value(QStringLiteral("azp")).toString() == audience;
}
} // namespace

QByteArray base64url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

IdToken verify_id_token(const QByteArray &token, const QByteArray &jwks_json, const IdTokenRules &rules)
{
    if (token.isEmpty() || token.size() > MAX_TOKEN_BYTES)
        refuse(QStringLiteral("the ID token is missing or too long"));
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() != 3)
        refuse(QStringLiteral("the ID token is not a compact signed token"));

    const QJsonObject header = json_part(parts[0], "header");
    // Only the algorithm the provider signs with: never "none", never a shared-key one.
    if (header.value(QStringLiteral("alg")).toString() != u"RS256")
        refuse(QStringLiteral("the ID token is not signed with RS256"));
    const QString kid = header.value(QStringLiteral("kid")).toString();
    if (kid.isEmpty())
        refuse(QStringLiteral("the ID token names no signing key"));
    const auto signature = from_base64url(parts[2]);
    if (!signature || signature->isEmpty())
        refuse(QStringLiteral("the ID token's signature does not read"));
    const Pkey key = find_key(jwks_json, kid);
    if (!verify_rs256(key.get(), parts[0] + '.' + parts[1], *signature))
        refuse(QStringLiteral("the ID token's signature does not verify"));

    IdToken out;
    out.claims = json_part(parts[1], "claims");
    out.payload_json = *from_base64url(parts[1]);
    const QJsonObject &claims = out.claims;
    if (!rules.issuers.contains(claims.value(QStringLiteral("iss")).toString()))
        refuse(QStringLiteral("the ID token comes from another issuer"));
    if (!names_audience(claims, rules.audience))
        refuse(QStringLiteral("the ID token was issued for another client"));
    const QJsonValue exp = claims.value(QStringLiteral("exp"));
    if (!exp.isDouble())
        refuse(QStringLiteral("the ID token carries no expiry time"));
    // Compared as numbers of the token's own kind: a huge value must not overflow a conversion.
    if (static_cast<double>(rules.now - rules.leeway) >= exp.toDouble())
        refuse(QStringLiteral("the ID token has expired"));
    const QJsonValue iat = claims.value(QStringLiteral("iat"));
    if (iat.isDouble() && iat.toDouble() > static_cast<double>(rules.now + rules.leeway))
        refuse(QStringLiteral("the ID token was issued in the future"));
    return out;
}

} // namespace sheetfold
