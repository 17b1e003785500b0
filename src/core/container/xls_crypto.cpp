#include "core/container/xls_crypto.h"

#include "core/container/little_endian.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QStringBuilder>

#include <algorithm>
#include <array>
#include <cstring>

namespace sheetfold
{

namespace
{

constexpr std::size_t BLOCK = 1024;

class Rc4
{
  public:
    explicit Rc4(const QByteArray &key)
    {
        for (int i = 0; i < 256; ++i)
            s_[i] = static_cast<std::uint8_t>(i);
        std::uint8_t j = 0;
        for (int i = 0; i < 256; ++i)
        {
            j = static_cast<std::uint8_t>(j + s_[i] + static_cast<std::uint8_t>(key[i % key.size()]));
            std::swap(s_[i], s_[j]);
        }
    }
    std::uint8_t next()
    {
        i_ = static_cast<std::uint8_t>(i_ + 1);
        j_ = static_cast<std::uint8_t>(j_ + s_[i_]);
        std::swap(s_[i_], s_[j_]);
        return s_[static_cast<std::uint8_t>(s_[i_] + s_[j_])];
    }

  private:
    std::array<std::uint8_t, 256> s_{};
    std::uint8_t i_ = 0;
    std::uint8_t j_ = 0;
};

QByteArray bytes(const std::uint8_t *p, std::size_t n)
{
    return QByteArray(reinterpret_cast<const char *>(p), static_cast<qsizetype>(n));
}

QByteArray le32(std::uint32_t v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
}

QByteArray utf16le(QStringView s)
{
    QByteArray b;
    for (QChar c : s)
    {
        b.append(static_cast<char>(c.unicode() & 0xFF));
        b.append(static_cast<char>(c.unicode() >> 8));
    }
    return b;
}

// How the key of each 1024-byte block is made, and whether the password opens the stream.
struct Scheme
{
    bool valid = false;
    QCryptographicHash::Algorithm hash = QCryptographicHash::Md5;
    QByteArray base;    // hashed with the block number to give the block's key
    int key_bytes = 16; // bytes of the block hash used; the rest of a 16-byte key is zero

    QByteArray block_key(std::uint32_t block) const
    {
        QByteArray k = QCryptographicHash::hash(QByteArray(base + le32(block)), hash).left(key_bytes);
        if (k.size() < 16)
            k.append(16 - k.size(), '\0');
        return k;
    }
    bool verify(const std::uint8_t *verifier, const std::uint8_t *verifier_hash, int hash_size) const
    {
        Rc4 rc4(block_key(0));
        QByteArray v(16, '\0'), h(hash_size, '\0');
        for (int i = 0; i < 16; ++i)
            v[i] = static_cast<char>(verifier[i] ^ rc4.next());
        for (int i = 0; i < hash_size; ++i)
            h[i] = static_cast<char>(verifier_hash[i] ^ rc4.next());
        return QCryptographicHash::hash(v, hash).left(hash_size) == h;
    }
};

Scheme scheme_for(const std::uint8_t *p, std::size_t len, QStringView password)
{
    Scheme s;
    if (len < 6 || le_u16(p) != 1)
        return s; // not RC4 (the older XOR obfuscation)
    const std::uint16_t major = le_u16(p + 2);
    const std::uint16_t minor = le_u16(p + 4);
    if (major == 1 && minor == 1)
    {
        if (len < 6 + 48)
            return s;
        const std::uint8_t *salt = p + 6;
        const QByteArray h0 = QCryptographicHash::hash(utf16le(password), QCryptographicHash::Md5).left(5);
        QByteArray buf;
        for (int i = 0; i < 16; ++i)
            buf += QByteArray(h0 + bytes(salt, 16));
        s.base = QCryptographicHash::hash(buf, QCryptographicHash::Md5).left(5);
        s.hash = QCryptographicHash::Md5;
        s.key_bytes = 16;
        s.valid = s.verify(p + 22, p + 38, 16);
        return s;
    }
    if ((major == 2 || major == 3 || major == 4) && minor == 2)
    {
        // CryptoAPI: flags, header size, header (with the key size), then the verifier.
        if (len < 14)
            return s;
        const std::uint32_t header_size = le_u32(p + 10);
        if (header_size < 32 || header_size > len)
            return s;
        const std::uint8_t *header = p + 14;
        const std::size_t verifier_at = 14 + std::size_t{header_size};
        if (verifier_at + 4 + 16 + 16 + 4 + 20 > len)
            return s;
        std::uint32_t key_bits = le_u32(header + 16);
        if (key_bits == 0)
            key_bits = 40;
        if (key_bits < 40 || key_bits > 128 || key_bits % 8)
            return s;
        const std::uint8_t *v = p + verifier_at;
        if (le_u32(v) != 16 || le_u32(v + 36) != 20)
            return s;
        s.hash = QCryptographicHash::Sha1;
        s.base = QCryptographicHash::hash(QByteArray(bytes(v + 4, 16) + utf16le(password)), QCryptographicHash::Sha1);
        s.key_bytes = static_cast<int>(key_bits / 8);
        s.valid = s.verify(v + 20, v + 40, 20);
        return s;
    }
    return s;
}

bool exempt(std::uint16_t id)
{
    // BOF, FILEPASS, the sharing and revision headers and INTERFACEHDR stay in the clear.
    return id == 0x0809 || id == 0x002F || id == 0x0194 || id == 0x0195 || id == 0x00E1 || id == 0x0196 || id == 0x0138;
}

} // namespace

std::vector<std::uint8_t> decrypt_biff8(const std::uint8_t *stream, std::size_t size, std::size_t filepass_pos,
                                        QStringView password)
{
    if (filepass_pos + 4 > size)
        return {};
    const std::size_t fp_len = le_u16(stream + filepass_pos + 2);
    if (filepass_pos + 4 + fp_len > size)
        return {};
    const Scheme scheme = scheme_for(stream + filepass_pos + 4, fp_len, password);
    if (!scheme.valid)
        return {};

    std::vector<std::uint8_t> out(stream, stream + size);
    // Every byte is XORed with the key stream at its own position in its 1024-byte block;
    // record headers take up key-stream positions without being encrypted.
    std::vector<std::uint8_t> mask(size, 0);
    std::size_t pos = filepass_pos + 4 + fp_len;
    while (pos + 4 <= size)
    {
        const std::uint16_t id = le_u16(stream + pos);
        const std::size_t len = le_u16(stream + pos + 2);
        const std::size_t body = pos + 4;
        const std::size_t end = std::min(size, body + len);
        if (!exempt(id))
        {
            // The stream position of a sheet in the sheet list is not encrypted.
            const std::size_t from = id == 0x0085 ? std::min(end, body + 4) : body;
            std::fill(mask.begin() + static_cast<std::ptrdiff_t>(from), mask.begin() + static_cast<std::ptrdiff_t>(end),
                      std::uint8_t{1});
        }
        pos = body + len;
    }
    const std::size_t first = filepass_pos + 4 + fp_len;
    for (std::size_t block = first / BLOCK; block * BLOCK < size; ++block)
    {
        const std::size_t start = block * BLOCK;
        const std::size_t stop = std::min(size, start + BLOCK);
        if (std::find(mask.begin() + static_cast<std::ptrdiff_t>(std::max(start, first)),
                      mask.begin() + static_cast<std::ptrdiff_t>(stop),
                      std::uint8_t{1}) == mask.begin() + static_cast<std::ptrdiff_t>(stop))
            continue;
        Rc4 rc4(scheme.block_key(static_cast<std::uint32_t>(block)));
        for (std::size_t p = start; p < stop; ++p)
        {
            const std::uint8_t k = rc4.next();
            if (p >= first && mask[p])
                out[p] ^= k;
        }
    }
    return out;
}

} // namespace sheetfold
