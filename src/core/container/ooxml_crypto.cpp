/*
 * Recognises and decrypts password-protected OOXML workbooks, whose encrypted bytes sit in streams
 * of a compound file. The entry function reads a version from the description stream and hands
 * over to one of two schemes: agile, described in XML, or standard, described by a binary header.
 * Both follow the same path: spin the salted password into a hash, derive keys from it, test the
 * password against a stored verifier, and only then read and decrypt the package. The agile scheme
 * adds a step, as the password only unlocks a second key that decrypts the package. A wrong
 * password comes back as a status, while damaged or unsupported input throws SheetfoldError.
 */
#include "core/container/ooxml_crypto.h"

#include "core/container/little_endian.h"
#include "core/error_info.h"

#include <QByteArray>
#include <QXmlStreamReader>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace sheetfold
{

namespace
{

using Bytes = std::vector<std::uint8_t>;

// Being noreturn, this and unsupported() can end a branch of a function that returns a value, as
// in hash_by_name() and aes(), without a dummy return after them.
[[noreturn]] void damaged(const QString &what)
{
    throw SheetfoldError(ErrorKind::FileFormatError,
                         QStringLiteral("password-protected workbook with damaged encryption: ") + what);
}

[[noreturn]] void unsupported(const QString &what)
{
    throw SheetfoldError(ErrorKind::FileFormatError,
                         QStringLiteral("password-protected workbook with unsupported encryption: ") + what);
}

// Key material is wiped when it goes out of scope.
struct Secret
{
    Bytes bytes;
    Secret() = default;
    explicit Secret(Bytes b) : bytes(std::move(b)) {}
    // Copying is disabled so that key bytes cannot be duplicated by accident; a move hands over
    // the buffer instead.
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;
    Secret(Secret &&) = default;
    // The old bytes are wiped before the new buffer replaces them, because the vector would
    // otherwise free them with the key still readable in memory.
    Secret &operator=(Secret &&o) noexcept
    {
        wipe();
        bytes = std::move(o.bytes);
        return *this;
    }
    ~Secret() { wipe(); }
    void wipe()
    {
        if (!bytes.empty())
            OPENSSL_cleanse(bytes.data(), bytes.size());
    }
};

std::array<std::uint8_t, 4> le32(std::uint32_t v)
{
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

// Yields the password as UTF-16 code units, low byte first and without a terminator: "A1" becomes
// 41 00 31 00. An empty password gives no bytes, so only the salt is hashed in the first round.
Secret password_bytes(QStringView password)
{
    Secret out;
    // Reserving the full length keeps push_back from reallocating, which would leave partial
    // copies of the password in freed memory that the Secret no longer reaches.
    out.bytes.reserve(static_cast<size_t>(password.size()) * 2);
    for (QChar c : password)
    {
        out.bytes.push_back(static_cast<std::uint8_t>(c.unicode() & 0xFF));
        out.bytes.push_back(static_cast<std::uint8_t>(c.unicode() >> 8));
    }
    return out;
}

struct MdCtxFree
{
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};
struct CipherCtxFree
{
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};

// One hash over several pieces, reusing a context.
class Hasher
{
  public:
    explicit Hasher(const EVP_MD *md) : md_(md), ctx_(EVP_MD_CTX_new())
    {
        if (!ctx_)
            throw std::bad_alloc();
    }
    // Digest length in bytes, for example 20 for SHA-1 and 64 for SHA-512. It is also the room
    // that finish(out) needs.
    std::size_t size() const { return static_cast<std::size_t>(EVP_MD_get_size(md_)); }
    // Each hash runs begin, add as often as needed, then finish. Starting again with begin resets
    // the context, so one Hasher serves thousands of rounds without a new allocation.
    void begin() { EVP_DigestInit_ex(ctx_.get(), md_, nullptr); }
    void add(const std::uint8_t *p, std::size_t n) { EVP_DigestUpdate(ctx_.get(), p, n); }
    void add(const Bytes &b) { add(b.data(), b.size()); }
    // The output may be a buffer that was passed to add() earlier, since its bytes are already
    // absorbed by then; spun_hash() relies on this.
    void finish(std::uint8_t *out)
    {
        unsigned n = 0;
        EVP_DigestFinal_ex(ctx_.get(), out, &n);
    }
    Bytes finish()
    {
        Bytes out(size());
        finish(out.data());
        return out;
    }

  private:
    const EVP_MD *md_;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx_;
};

const EVP_MD *hash_by_name(const QString &name)
{
    // Spelling variants are folded before the comparison, so "sha-512" and "SHA512" select the
    // same digest.
    const QString n = name.toUpper().remove(QLatin1Char('-'));
    if (n == QLatin1String("SHA1"))
        return EVP_sha1();
    if (n == QLatin1String("SHA256"))
        return EVP_sha256();
    if (n == QLatin1String("SHA384"))
        return EVP_sha384();
    if (n == QLatin1String("SHA512"))
        return EVP_sha512();
    unsupported(QStringLiteral("hash algorithm ") + name);
}

// Picks the cipher from the length of the key in bytes, so callers must cut the key to its exact
// size first: 16, 24 or 32.
const EVP_CIPHER *aes(std::size_t key_bytes, bool cbc)
{
    switch (key_bytes)
    {
    case 16:
        return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    case 24:
        return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    case 32:
        return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
    default:
        unsupported(QStringLiteral("key size of %1 bits").arg(key_bytes * 8));
    }
}

// Decrypts whole blocks without padding; `n` must be a multiple of the block size.
void aes_decrypt(const Bytes &key, const std::uint8_t *iv, bool cbc, const std::uint8_t *in, std::size_t n,
                 std::uint8_t *out)
{
    if (n % 16 != 0)
        damaged(QStringLiteral("the ciphertext is not a multiple of the block size"));
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), aes(key.size(), cbc), nullptr, key.data(), iv) != 1)
        throw std::bad_alloc();
    // With padding on, OpenSSL would hold back the last block and try to strip padding from it.
    // The test below that each piece yields as many bytes as it took in depends on this being off.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    int written = 0;
    int rest = 0;
    // EVP takes int lengths: feed large inputs in pieces.
    std::size_t done = 0;
    while (done < n)
    {
        // The limit of 2^30 bytes fits an int and is a multiple of 16, so each piece consists of
        // whole blocks. The context carries the CBC chaining from one piece to the next.
        const int piece = static_cast<int>(std::min<std::size_t>(n - done, 1u << 30));
        if (EVP_DecryptUpdate(ctx.get(), out + done, &written, in + done, piece) != 1)
            damaged(QStringLiteral("the ciphertext cannot be decrypted"));
        done += static_cast<std::size_t>(written);
        if (written != piece)
            damaged(QStringLiteral("the ciphertext cannot be decrypted"));
    }
    // All blocks have been written by now, so with padding off and whole blocks only this call
    // adds no bytes.
    EVP_DecryptFinal_ex(ctx.get(), out + done, &rest);
}

Bytes aes_decrypt(const Bytes &key, const Bytes &iv, bool cbc, const QByteArray &in)
{
    Bytes out(static_cast<size_t>(in.size()));
    // An empty iv is passed on as null, which suits ECB because that mode uses none.
    aes_decrypt(key, iv.empty() ? nullptr : iv.data(), cbc, reinterpret_cast<const std::uint8_t *>(in.constData()),
                out.size(), out.data());
    return out;
}

// The hash of `a` then `b`, cut to `size` bytes or padded with 0x36.
Bytes hash_fit(Hasher &h, const Bytes &a, const std::uint8_t *b, std::size_t bn, std::size_t size)
{
    h.begin();
    h.add(a);
    h.add(b, bn);
    Bytes out = h.finish();
    // With a 20-byte SHA-1 hash, a 32-byte key receives 12 bytes of 0x36 at its end, while a
    // 16-byte result is simply the first 16 bytes of the hash.
    out.resize(size, 0x36);
    return out;
}

// H0 = H(salt + password), then H(i + H) for i = 0 .. spin - 1.
Secret spun_hash(Hasher &h, const Bytes &salt, QStringView password, std::uint32_t spin)
{
    const Secret pw = password_bytes(password);
    Secret cur(Bytes(h.size()));
    h.begin();
    h.add(salt);
    h.add(pw.bytes);
    h.finish(cur.bytes.data());
    // Each round depends on the one before, so the work grows in step with the spin count and
    // cannot be split up. The counter goes in front of the hash as four little-endian bytes: round
    // 258 hashes 02 01 00 00, then the previous hash.
    for (std::uint32_t i = 0; i < spin; ++i)
    {
        const auto it = le32(i);
        h.begin();
        h.add(it.data(), it.size());
        h.add(cur.bytes);
        h.finish(cur.bytes.data());
    }
    return cur;
}

// ---- agile encryption -------------------------------------------------------------------

struct CipherParams
{
    std::uint32_t salt_size = 0;
    std::uint32_t block_size = 0;
    std::uint32_t key_bits = 0;
    std::uint32_t hash_size = 0;
    QString cipher;
    QString chaining;
    QString hash;
    Bytes salt;
};

// The two parameter sets are independent: password_key governs the derivation from the password
// and the unlocking of the package key, key_data governs the package itself. Their hash and key
// size may differ, so they must not be swapped.
struct AgileInfo
{
    CipherParams key_data;
    CipherParams password_key;
    std::uint32_t spin_count = 0;
    QByteArray verifier_input;
    QByteArray verifier_value;
    QByteArray key_value;
    QByteArray hmac_key;
    QByteArray hmac_value;
    bool has_integrity = false;
};

Bytes to_bytes(const QByteArray &b)
{
    return Bytes(b.begin(), b.end());
}

// A missing attribute reads as an empty string, which fails the conversion and is reported as
// damaged. Values beyond 32 bits are refused rather than truncated.
std::uint32_t number_attr(const QXmlStreamAttributes &a, const char *name)
{
    bool ok = false;
    const qulonglong v = a.value(QLatin1String(name)).toULongLong(&ok);
    if (!ok || v > 0xFFFFFFFFull)
        damaged(QStringLiteral("attribute %1").arg(QLatin1String(name)));
    return static_cast<std::uint32_t>(v);
}

// Bad characters are an error, but a missing attribute decodes to zero bytes without one. The
// length checks in decrypt_agile() have to deal with such empty values.
QByteArray base64_attr(const QXmlStreamAttributes &a, const char *name)
{
    const auto result = QByteArray::fromBase64Encoding(a.value(QLatin1String(name)).toLatin1(),
                                                       QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        damaged(QStringLiteral("attribute %1").arg(QLatin1String(name)));
    return *result;
}

CipherParams cipher_params(const QXmlStreamAttributes &a)
{
    CipherParams p;
    p.salt_size = number_attr(a, "saltSize");
    p.block_size = number_attr(a, "blockSize");
    p.key_bits = number_attr(a, "keyBits");
    p.hash_size = number_attr(a, "hashSize");
    p.cipher = a.value(QLatin1String("cipherAlgorithm")).toString();
    p.chaining = a.value(QLatin1String("cipherChaining")).toString();
    p.hash = a.value(QLatin1String("hashAlgorithm")).toString();
    p.salt = to_bytes(base64_attr(a, "saltValue"));
    if (p.cipher != QLatin1String("AES"))
        unsupported(QStringLiteral("cipher ") + p.cipher);
    if (p.chaining != QLatin1String("ChainingModeCBC"))
        unsupported(QStringLiteral("chaining ") + p.chaining);
    // Later code divides by this size and cuts IVs to it, so fixing it at 16, the AES block size,
    // also rules out a division by zero.
    if (p.block_size != 16)
        damaged(QStringLiteral("block size %1").arg(p.block_size));
    if (p.key_bits != 128 && p.key_bits != 192 && p.key_bits != 256)
        unsupported(QStringLiteral("key size of %1 bits").arg(p.key_bits));
    if (p.salt.size() != p.salt_size || p.salt_size < 1 || p.salt_size > 65536)
        damaged(QStringLiteral("salt size"));
    // An unknown hash name throws inside hash_by_name(). The match with the real digest length
    // lets decrypt_agile() use hash_size as a length for its keys and comparisons.
    if (static_cast<std::size_t>(EVP_MD_get_size(hash_by_name(p.hash))) != p.hash_size)
        damaged(QStringLiteral("hash size %1").arg(p.hash_size));
    return p;
}

AgileInfo parse_agile(const std::uint8_t *xml, std::size_t n)
{
    AgileInfo info;
    bool have_key_data = false;
    bool have_password = false;
    // The reader works on the caller's buffer without copying it, so the stream behind xml must
    // outlive this function. The values kept in info are copies.
    QXmlStreamReader reader(QByteArray::fromRawData(reinterpret_cast<const char *>(xml), static_cast<qsizetype>(n)));
    while (!reader.atEnd())
    {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes a = reader.attributes();
        if (reader.name() == QLatin1String("keyData"))
        {
            info.key_data = cipher_params(a);
            have_key_data = true;
        }
        else if (reader.name() == QLatin1String("dataIntegrity"))
        {
            info.hmac_key = base64_attr(a, "encryptedHmacKey");
            info.hmac_value = base64_attr(a, "encryptedHmacValue");
            // Set only when the element is present; decrypt_agile() performs the integrity check
            // on this condition.
            info.has_integrity = true;
        }
        else if (reader.name() == QLatin1String("encryptedKey") &&
                 reader.namespaceUri().endsWith(QLatin1String("keyEncryptor/password")) && !have_password)
        {
            info.password_key = cipher_params(a);
            info.spin_count = number_attr(a, "spinCount");
            info.verifier_input = base64_attr(a, "encryptedVerifierHashInput");
            info.verifier_value = base64_attr(a, "encryptedVerifierHashValue");
            info.key_value = base64_attr(a, "encryptedKeyValue");
            have_password = true;
        }
    }
    // The loop also ends on malformed XML, since atEnd() turns true after an error. This test must
    // therefore come before the collected values are used.
    if (reader.hasError())
        damaged(QStringLiteral("the encryption description cannot be read (") + reader.errorString() +
                QLatin1Char(')'));
    if (!have_key_data || !have_password)
        unsupported(QStringLiteral("no password key encryptor"));
    // The count comes from the file and sets how long spun_hash() runs, so it is bounded before
    // any hashing starts.
    if (info.spin_count > MAX_SPIN_COUNT)
        damaged(QStringLiteral("spin count %1 is out of range").arg(info.spin_count));
    return info;
}

DecryptedPackage decrypt_agile(const AgileInfo &info, const CompoundFile &file, int package_index, QStringView password)
{
    static constexpr std::uint8_t verifier_input_key[] = {0xfe, 0xa7, 0xd2, 0x76, 0x3b, 0x4b, 0x9e, 0x79};
    static constexpr std::uint8_t verifier_value_key[] = {0xd7, 0xaa, 0x0f, 0x6d, 0x30, 0x61, 0x34, 0x4e};
    static constexpr std::uint8_t key_value_key[] = {0x14, 0x6e, 0x0b, 0xe7, 0xab, 0xac, 0xd0, 0xd6};
    static constexpr std::uint8_t hmac_key_key[] = {0x5f, 0xb2, 0xad, 0x01, 0x0c, 0xb9, 0xe1, 0xf6};
    static constexpr std::uint8_t hmac_value_key[] = {0xa0, 0x67, 0x7f, 0x02, 0xb2, 0x2c, 0x84, 0x33};

    // The package's shape is checked before the (slow) key derivation; its bytes are read only
    // once the password is known to be right.
    const CipherParams &kd = info.key_data;
    // This is the size the directory states, available without reading the stream. The first 8
    // bytes hold the plain length and the rest must be whole cipher blocks.
    const std::uint64_t stream_size = file.entries().at(static_cast<size_t>(package_index)).size;
    if (stream_size < 8)
        damaged(QStringLiteral("the encrypted package is too short"));
    if ((stream_size - 8) % kd.block_size != 0)
        damaged(QStringLiteral("the ciphertext is not a multiple of the block size"));

    const CipherParams &pk = info.password_key;
    Hasher ph(hash_by_name(pk.hash));
    // The slow part runs once. The derived() helper then turns this one hash into a separate key
    // for each purpose by hashing it with an 8-byte constant and fitting the result to the key
    // length.
    const Secret spun = spun_hash(ph, pk.salt, password, info.spin_count);
    const std::size_t key_bytes = pk.key_bits / 8;
    auto derived = [&](const std::uint8_t *block_key) {
        return Secret(hash_fit(ph, spun.bytes, block_key, 8, key_bytes));
    };

    // The password is right when the decrypted verifier hashes to the decrypted hash.
    {
        const Secret k1 = derived(verifier_input_key);
        const Secret k2 = derived(verifier_value_key);
        if (info.verifier_input.size() % 16 || info.verifier_value.size() % 16)
            damaged(QStringLiteral("verifier"));
        Bytes input = aes_decrypt(k1.bytes, pk.salt, true, info.verifier_input);
        if (input.size() < pk.salt_size)
            damaged(QStringLiteral("verifier"));
        // Decryption yields whole blocks, but the hash covers only the first salt_size bytes. Any
        // block filling must be cut off, or the right password would fail.
        input.resize(pk.salt_size);
        const Bytes value = aes_decrypt(k2.bytes, pk.salt, true, info.verifier_value);
        ph.begin();
        ph.add(input);
        const Bytes expected = ph.finish();
        // The stored hash is filled up to whole blocks, so a 20-byte SHA-1 hash takes 32 bytes and
        // only the first 20 are compared. A stored value shorter than the digest also counts as a
        // wrong password.
        if (value.size() < expected.size() || CRYPTO_memcmp(value.data(), expected.data(), expected.size()) != 0)
            return {DecryptStatus::WrongPassword, {}};
    }

    Secret secret;
    {
        const Secret k3 = derived(key_value_key);
        secret = Secret(aes_decrypt(k3.bytes, pk.salt, true, info.key_value));
        // The decrypted value may be longer than the key because of block filling: a 192-bit key
        // needs 24 bytes but occupies 32. The size comes from the package's parameters, not from
        // those of the password key.
        if (secret.bytes.size() < kd.key_bits / 8)
            damaged(QStringLiteral("encrypted key"));
        secret.bytes.resize(kd.key_bits / 8);
    }

    const CompoundFile::Stream package = file.read_stream(package_index);
    const std::uint8_t *data = package.data();
    const std::size_t size = package.size();
    // The earlier block-size check used the directory's figure. Requiring the same size here makes
    // it hold for the bytes actually read, and guarantees the 8 bytes of the length field.
    if (size != stream_size)
        damaged(QStringLiteral("the encrypted package is cut short"));
    const std::uint64_t declared =
        le_u64(data);
    const std::size_t cipher_size = size - 8;
    // The declared length may be smaller than the ciphertext because of filling in the last block,
    // but never larger. This also makes the final resize a pure cut.
    if (declared > cipher_size)
        damaged(QStringLiteral("the package is shorter than it declares"));

    // From here on the package's own hash is used, which may differ from the one in ph.
    Hasher kh(hash_by_name(kd.hash));
    if (info.has_integrity)
    {
        // The HMAC key and the HMAC value are both encrypted with the package key. Their IVs
        // differ, as each is hashed from the package salt and its own constant.
        const Bytes iv1 = hash_fit(kh, kd.salt, hmac_key_key, 8, kd.block_size);
        Secret hmac_key(aes_decrypt(secret.bytes, iv1, true, info.hmac_key));
        const Bytes iv2 = hash_fit(kh, kd.salt, hmac_value_key, 8, kd.block_size);
        const Bytes hmac_value = aes_decrypt(secret.bytes, iv2, true, info.hmac_value);
        if (hmac_key.bytes.size() < kd.hash_size || hmac_value.size() < kd.hash_size)
            damaged(QStringLiteral("integrity check"));
        hmac_key.bytes.resize(kd.hash_size);
        // EVP_Q_mac wants the digest's name.
        const QByteArray md_name = QByteArray(EVP_MD_get0_name(hash_by_name(kd.hash)));
        std::array<std::uint8_t, EVP_MAX_MD_SIZE> mac{};
        std::size_t mac_len = 0;
        // The HMAC runs over the whole stream as stored, including the 8-byte length field, and
        // before anything is decrypted.
        if (!EVP_Q_mac(nullptr, "HMAC", nullptr, md_name.constData(), nullptr, hmac_key.bytes.data(),
                       hmac_key.bytes.size(), data, size, mac.data(), mac.size(), &mac_len) ||
            mac_len != kd.hash_size)
            damaged(QStringLiteral("integrity check"));
        if (CRYPTO_memcmp(mac.data(), hmac_value.data(), kd.hash_size) != 0)
            throw SheetfoldError(ErrorKind::FileFormatError,
                                 QStringLiteral("damaged encrypted workbook: the integrity check failed"));
    }

    DecryptedPackage out;
    out.status = DecryptStatus::Ok;
    out.bytes.resize(cipher_size);
    constexpr std::size_t SEGMENT = 4096;
    // Each 4096-byte segment is a CBC run of its own, with an IV hashed from the salt and the
    // segment number. For 5008 cipher bytes, segment 0 takes 4096 and segment 1 the remaining 912,
    // which is 57 whole blocks.
    for (std::size_t at = 0, segment = 0; at < cipher_size; at += SEGMENT, ++segment)
    {
        const auto index = le32(static_cast<std::uint32_t>(segment));
        const Bytes iv = hash_fit(kh, kd.salt, index.data(), index.size(), kd.block_size);
        const std::size_t n = std::min(SEGMENT, cipher_size - at);
        aes_decrypt(secret.bytes, iv.data(), true, data + 8 + at, n, out.bytes.data() + at);
    }
    // Drops the filling of the last block: with a declared length of 5000, the 5008 decrypted
    // bytes lose their last 8.
    out.bytes.resize(static_cast<std::size_t>(declared));
    return out;
}

// ---- standard encryption ----------------------------------------------------------------

DecryptedPackage decrypt_standard(const std::uint8_t *info, std::size_t n, const CompoundFile &file, int package_index,
                                  QStringView password)
{
    if (n < 12)
        damaged(QStringLiteral("encryption header"));
    // Offsets count from the start of the stream, version included, which is why the caller passes
    // the whole stream here but skips 8 bytes for the agile scheme.
    const std::uint32_t flags = le_u32(info + 4);
    const std::uint32_t header_size = le_u32(info + 8);
    // Comparing with n - 12 cannot wrap, as n is at least 12 here, whereas adding 12 to a huge
    // header_size could. The minimum of 32 covers the fields read below, the last of which ends at
    // byte 20.
    if (header_size < 32 || header_size > n - 12)
        damaged(QStringLiteral("encryption header"));
    const std::uint8_t *header = info + 12;
    const std::uint32_t alg_id = le_u32(header + 8);
    const std::uint32_t alg_hash = le_u32(header + 12);
    const std::uint32_t key_bits = le_u32(header + 16);
    if (!(flags & 0x20) || (alg_id != 0x660E && alg_id != 0x660F && alg_id != 0x6610 && alg_id != 0))
        unsupported(QStringLiteral("standard encryption other than AES"));
    if (alg_hash != 0x8004 && alg_hash != 0)
        unsupported(QStringLiteral("standard encryption hash other than SHA-1"));
    if (key_bits != 128 && key_bits != 192 && key_bits != 256)
        unsupported(QStringLiteral("key size of %1 bits").arg(key_bits));

    const std::uint8_t *verifier = header + header_size;
    const std::size_t verifier_room = n - 12 - header_size;
    // The 72 bytes are the salt size, a 16-byte salt, the 16-byte encrypted verifier, the hash
    // size and the 32-byte encrypted hash, at offsets 0, 4, 20, 36 and 40. The checks here cover
    // every read below.
    if (verifier_room < 4 + 16 + 16 + 4 + 32 || le_u32(verifier) != 16)
        damaged(QStringLiteral("password verifier"));
    const Bytes salt(verifier + 4, verifier + 20);
    const QByteArray encrypted_verifier(reinterpret_cast<const char *>(verifier + 20), 16);
    const std::uint32_t hash_size = le_u32(verifier + 36);
    const QByteArray encrypted_hash(reinterpret_cast<const char *>(verifier + 40), 32);
    if (hash_size != 20)
        damaged(QStringLiteral("password verifier"));

    Hasher h(EVP_sha1());
    // The spin count is fixed in this scheme and not stored in the file.
    const Secret spun = spun_hash(h, salt, password, 50000);
    const auto block0 = le32(0);
    Secret final_hash(hash_fit(h, spun.bytes, block0.data(), block0.size(), 20));
    Secret key;
    {
        // The key is stretched from two hashes over 64-byte pads, one of 0x36 and one of 0x5c,
        // whose first 20 bytes are XORed with the final hash. The remaining 44 bytes keep the pad
        // value.
        std::array<std::uint8_t, 64> pad{};
        pad.fill(0x36);
        for (std::size_t i = 0; i < 20; ++i)
            pad[i] ^= final_hash.bytes[i];
        h.begin();
        h.add(pad.data(), pad.size());
        Secret x1(h.finish());
        pad.fill(0x5c);
        for (std::size_t i = 0; i < 20; ++i)
            pad[i] ^= final_hash.bytes[i];
        h.begin();
        h.add(pad.data(), pad.size());
        Secret x2(h.finish());
        key.bytes = x1.bytes;
        key.bytes.insert(key.bytes.end(), x2.bytes.begin(), x2.bytes.end());
        // The two hashes give 40 bytes to cut from. A 128-bit key uses only the first 16 bytes of
        // x1; a 256-bit key takes all 20 of x1 and 12 of x2.
        key.bytes.resize(key_bits / 8);
        // The pad holds bytes derived from the password but is a plain array, so it has to be
        // wiped by hand.
        OPENSSL_cleanse(pad.data(), pad.size());
    }

    const Bytes v = aes_decrypt(key.bytes, {}, false, encrypted_verifier);
    const Bytes vh = aes_decrypt(key.bytes, {}, false, encrypted_hash);
    h.begin();
    h.add(v);
    const Bytes expected = h.finish();
    // The SHA-1 hash fills 20 of the 32 decrypted bytes, and the other 12 are ignored.
    if (CRYPTO_memcmp(expected.data(), vh.data(), 20) != 0)
        return {DecryptStatus::WrongPassword, {}};

    const CompoundFile::Stream package = file.read_stream(package_index);
    const std::uint8_t *data = package.data();
    const std::size_t size = package.size();
    if (size < 8)
        damaged(QStringLiteral("the encrypted package is too short"));
    const std::uint64_t declared =
        le_u64(data);
    // Some writers leave a few bytes beyond the last whole block: only whole blocks count.
    const std::size_t cipher_size = (size - 8) / 16 * 16;
    if (declared > cipher_size)
        damaged(QStringLiteral("the package is shorter than it declares"));
    DecryptedPackage out;
    out.status = DecryptStatus::Ok;
    out.bytes.resize(cipher_size);
    // ECB blocks do not depend on one another, so the package goes through in a single call with
    // no segments or IVs.
    aes_decrypt(key.bytes, nullptr, false, data + 8, cipher_size, out.bytes.data());
    out.bytes.resize(static_cast<std::size_t>(declared));
    return out;
}

} // namespace

// Both streams are required, as the description is useless without the package and the reverse.
bool is_encrypted_package(const CompoundFile &file)
{
    return file.find_stream(u"EncryptionInfo") >= 0 && file.find_stream(u"EncryptedPackage") >= 0;
}

// Looks the streams up itself, so it does not depend on an earlier is_encrypted_package() call; a
// missing stream throws instead of yielding a status.
DecryptedPackage decrypt_ooxml_package(const CompoundFile &file, QStringView password)
{
    const int info_index = file.find_stream(u"EncryptionInfo");
    const int package_index = file.find_stream(u"EncryptedPackage");
    if (info_index < 0 || package_index < 0)
        damaged(QStringLiteral("no encrypted package"));
    const CompoundFile::Stream info = file.read_stream(info_index);
    if (info.size() < 8)
        damaged(QStringLiteral("encryption header"));
    const std::uint8_t *p = info.data();
    // The version is two little-endian 16-bit numbers: the bytes 03 00 02 00 mean major 3, minor
    // 2, which selects the standard scheme.
    const unsigned major = p[0] | (p[1] << 8);
    const unsigned minor = p[2] | (p[3] << 8);
    if (major == 4 && minor == 4)
        return decrypt_agile(parse_agile(p + 8, info.size() - 8), file, package_index, password);
    // The minor number decides here: version 4.2 is standard, while 4.4 was already taken as agile
    // above.
    if ((major == 2 || major == 3 || major == 4) && minor == 2)
        return decrypt_standard(p, info.size(), file, package_index, password);
    unsupported(QStringLiteral("version %1.%2").arg(major).arg(minor));
}

} // namespace sheetfold
