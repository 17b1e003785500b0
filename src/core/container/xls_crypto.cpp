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

// RC4 starts afresh with a new key every 1024 stream bytes, so block 2 covers offsets 2048 to
// 3071.
constexpr std::size_t BLOCK = 1024;

// The RC4 key stream. The constructor mixes the key into the table and next() hands out one byte
// at a time, changing the table as it goes, so bytes must be drawn in order, including those for
// positions that are not encrypted. The key must not be empty, because its size is used as a
// divisor.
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
        // The sum is computed as an int and must wrap to stay inside the table: 200 + 100 = 300
        // becomes index 44.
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

// Lowest byte first on any host: 0x0102 gives 02 01 00 00.
QByteArray le32(std::uint32_t v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
}

// Splits each code unit by hand so that the hashed bytes do not depend on the host's byte order;
// no terminator is added.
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
        // A 40-bit CryptoAPI key keeps 5 bytes of the hash and gets 11 zero bytes behind them. RC4
        // mixes in the key length, so the padding changes the key stream and cannot be left out.
        QByteArray k = QCryptographicHash::hash(QByteArray(base + le32(block)), hash).left(key_bytes);
        if (k.size() < 16)
            k.append(16 - k.size(), '\0');
        return k;
    }
    // Decrypts the stored verifier and its stored hash with the key of block 0, then hashes the
    // verifier and compares. One key stream runs through both fields, so the verifier has to be
    // decrypted first: it takes key bytes 0 to 15 and the hash takes those from 16 on.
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

// Reads the FILEPASS data and builds the matching RC4 scheme. An unknown version, a field out of
// range and a wrong password all come back the same way, with valid still false.
Scheme scheme_for(const std::uint8_t *p, std::size_t len, QStringView password)
{
    Scheme s;
    if (len < 6 || le_u16(p) != 1)
        return s; // not RC4 (the older XOR obfuscation)
    const std::uint16_t major = le_u16(p + 2);
    const std::uint16_t minor = le_u16(p + 4);
    if (major == 1 && minor == 1)
    {
        // The 48 bytes after the version are salt, verifier and verifier hash, 16 bytes each, at
        // offsets 6, 22 and 38.
        if (len < 6 + 48)
            return s;
        const std::uint8_t *salt = p + 6;
        // Only 5 bytes of the password hash go on. They are joined with the salt 16 times, 16 x 21
        // = 336 bytes, and the first 5 bytes of that buffer's MD5 become the base.
        const QByteArray h0 = QCryptographicHash::hash(utf16le(password), QCryptographicHash::Md5).left(5);
        QByteArray buf;
        for (int i = 0; i < 16; ++i)
            buf += QByteArray(h0 + bytes(salt, 16));
        s.base = QCryptographicHash::hash(buf, QCryptographicHash::Md5).left(5);
        s.hash = QCryptographicHash::Md5;
        // The base has 5 bytes, but each block key is the whole 16-byte MD5 made from it.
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
        // The lower bound covers the fixed header fields, among them the key size read at offset
        // 16. The upper bound keeps the verifier offset computed below from overflowing.
        if (header_size < 32 || header_size > len)
            return s;
        const std::uint8_t *header = p + 14;
        const std::size_t verifier_at = 14 + std::size_t{header_size};
        // The verifier part takes 60 bytes: salt size, 16-byte salt, 16-byte verifier, hash size
        // and 20-byte hash.
        if (verifier_at + 4 + 16 + 16 + 4 + 20 > len)
            return s;
        std::uint32_t key_bits = le_u32(header + 16);
        // A key size of zero stands for 40 bits.
        if (key_bits == 0)
            key_bits = 40;
        // Whole bytes only, 5 to 16 of them, which is what block_key can cut or pad to a 16-byte
        // key.
        if (key_bits < 40 || key_bits > 128 || key_bits % 8)
            return s;
        const std::uint8_t *v = p + verifier_at;
        // The offsets used below hold only for a 16-byte salt and a 20-byte SHA-1 hash.
        if (le_u32(v) != 16 || le_u32(v + 36) != 20)
            return s;
        s.hash = QCryptographicHash::Sha1;
        // Here the salt comes before the password and one hash is enough; the block number is
        // added later in block_key.
        s.base = QCryptographicHash::hash(QByteArray(bytes(v + 4, 16) + utf16le(password)), QCryptographicHash::Sha1);
        s.key_bytes = static_cast<int>(key_bits / 8);
        s.valid = s.verify(v + 20, v + 40, 20);
        return s;
    }
    return s;
}

// ---- XOR obfuscation (the oldest scheme): a 16-byte array made from the password ----------

constexpr std::uint16_t XOR_INITIAL_CODE[15] = {0xE1F0, 0x1D0F, 0xCC9C, 0x84C0, 0x110C, 0x0E10, 0xF1CE, 0x313E,
                                                0x1872, 0xE139, 0xD40F, 0x84F9, 0x280C, 0xA96A, 0x4EC3};
// Seven entries for each of up to 15 password characters, 105 in all, which xor_key reads from the
// end backwards.
constexpr std::uint16_t XOR_MATRIX[105] = {
    0xAEFC, 0x4DD9, 0x9BB2, 0x2745, 0x4E8A, 0x9D14, 0x2A09, 0x7B61, 0xF6C2, 0xFDA5, 0xEB6B, 0xC6F7, 0x9DCF, 0x2BBF,
    0x4563, 0x8AC6, 0x05AD, 0x0B5A, 0x16B4, 0x2D68, 0x5AD0, 0x0375, 0x06EA, 0x0DD4, 0x1BA8, 0x3750, 0x6EA0, 0xDD40,
    0xD849, 0xA0B3, 0x5147, 0xA28E, 0x553D, 0xAA7A, 0x44D5, 0x6F45, 0xDE8A, 0xAD35, 0x4A4B, 0x9496, 0x390D, 0x721A,
    0xEB23, 0xC667, 0x9CEF, 0x29FF, 0x53FE, 0xA7FC, 0x5FD9, 0x47D3, 0x8FA6, 0x0F6D, 0x1EDA, 0x3DB4, 0x7B68, 0xF6D0,
    0xB861, 0x60E3, 0xC1C6, 0x93AD, 0x377B, 0x6EF6, 0xDDEC, 0x45A0, 0x8B40, 0x06A1, 0x0D42, 0x1A84, 0x3508, 0x6A10,
    0xAA51, 0x4483, 0x8906, 0x022D, 0x045A, 0x08B4, 0x1168, 0x76B4, 0xED68, 0xCAF1, 0x85C3, 0x1BA7, 0x374E, 0x6E9C,
    0x3730, 0x6E60, 0xDCC0, 0xA9A1, 0x4363, 0x86C6, 0x1DAD, 0x3331, 0x6662, 0xCCC4, 0x89A9, 0x0373, 0x06E6, 0x0DCC,
    0x1021, 0x2042, 0x4084, 0x8108, 0x1231, 0x2462, 0x48C4};
constexpr std::uint8_t XOR_PAD[15] = {0xBB, 0xFF, 0xFF, 0xBA, 0xFF, 0xFF, 0xB9, 0x80,
                                      0x00, 0xBE, 0x0F, 0x00, 0xBF, 0x0F, 0x00};

// The password as the scheme takes it: one byte a character (its low byte, or its high byte
// when the low one is zero), at most 15.
QByteArray xor_password(QStringView password)
{
    QByteArray out;
    for (QChar c : password.left(15))
    {
        const std::uint16_t u = c.unicode();
        out.append(static_cast<char>((u & 0xFF) ? (u & 0xFF) : (u >> 8)));
    }
    return out;
}

// Folds the password into the 16-bit key. The length selects the start value, so the password must
// have 1 to 15 bytes. Characters are taken from the last to the first, so the last one always uses
// entries 104 to 98, whatever the length.
std::uint16_t xor_key(const QByteArray &pw)
{
    std::uint16_t key = XOR_INITIAL_CODE[pw.size() - 1];
    int element = 104;
    for (qsizetype i = pw.size() - 1; i >= 0; --i)
    {
        std::uint8_t c = static_cast<std::uint8_t>(pw[i]);
        for (int bit = 0; bit < 7; ++bit, --element)
        {
            // Bits 6 down to 0 are tested in turn by shifting left; bit 7 of a character has no
            // effect on the key.
            if (c & 0x40)
                key ^= XOR_MATRIX[element];
            c = static_cast<std::uint8_t>(c << 1);
        }
    }
    return key;
}

// Hashes the length byte and the characters from back to front, so the length is mixed in last.
std::uint16_t xor_verifier(const QByteArray &pw)
{
    std::uint16_t v = 0;
    const QByteArray bytes_ = QByteArray(1, static_cast<char>(pw.size())) + pw;
    for (qsizetype i = bytes_.size() - 1; i >= 0; --i)
    {
        const std::uint16_t high = (v & 0x4000) ? 1 : 0;
        // Rotates the value left within 15 bits before the XOR: 0x4000 becomes 0x0001.
        v = static_cast<std::uint16_t>((((v << 1) & 0x7FFF) | high) ^ static_cast<std::uint8_t>(bytes_[i]));
    }
    return static_cast<std::uint16_t>(v ^ 0xCE4B);
}

// XOR, then a rotation right by one bit: a result of 0x03 becomes 0x81.
std::uint8_t xor_ror(std::uint8_t a, std::uint8_t b)
{
    const std::uint8_t x = a ^ b;
    return static_cast<std::uint8_t>((x >> 1) | (x << 7));
}

// Builds the 16 bytes that are XORed over the data: password characters first, padding behind
// them. Even positions are combined with the low key byte and odd ones with the high byte.
std::array<std::uint8_t, 16> xor_array(const QByteArray &pw)
{
    const std::uint16_t key = xor_key(pw);
    const auto high = static_cast<std::uint8_t>(key >> 8);
    const auto low = static_cast<std::uint8_t>(key & 0xFF);
    std::array<std::uint8_t, 16> out{};
    qsizetype index = pw.size();
    // An odd length leaves the last character without a partner, so padding byte 0 fills the odd
    // position after it. With 3 characters, position 3 gets the padding and position 2 the last
    // character.
    if (index % 2 == 1)
    {
        out[static_cast<size_t>(index)] = xor_ror(XOR_PAD[0], high);
        --index;
        out[static_cast<size_t>(index)] = xor_ror(static_cast<std::uint8_t>(pw[pw.size() - 1]), low);
    }
    while (index > 0)
    {
        --index;
        out[static_cast<size_t>(index)] = xor_ror(static_cast<std::uint8_t>(pw[index]), high);
        --index;
        out[static_cast<size_t>(index)] = xor_ror(static_cast<std::uint8_t>(pw[index]), low);
    }
    index = 15;
    qsizetype pad = 15 - pw.size();
    // Fills from the back in pairs. With 3 characters pad starts at 12, so positions 15 down to 4
    // take padding bytes 12 down to 1.
    while (pad > 0)
    {
        out[static_cast<size_t>(index--)] = xor_ror(XOR_PAD[pad--], high);
        out[static_cast<size_t>(index--)] = xor_ror(XOR_PAD[pad--], low);
    }
    return out;
}

bool exempt(std::uint16_t id)
{
    // BOF, FILEPASS, the sharing and revision headers and INTERFACEHDR stay in the clear.
    return id == 0x0809 || id == 0x002F || id == 0x0194 || id == 0x0195 || id == 0x00E1 || id == 0x0196 || id == 0x0138;
}

// Decrypts the records after FILEPASS (ending at `first`) obfuscated with the XOR scheme; the
// first data byte of a record takes the array at (its stream offset + the record's size) mod 16.
std::vector<std::uint8_t> decrypt_xor(const std::uint8_t *stream, std::size_t size, std::size_t first,
                                      std::uint16_t key, std::uint16_t verifier, QStringView password)
{
    const QByteArray pw = xor_password(password);
    // The empty check comes first because xor_key uses the length minus one as an index. Both
    // stored values must match.
    if (pw.isEmpty() || xor_verifier(pw) != verifier || xor_key(pw) != key)
        return {};
    const std::array<std::uint8_t, 16> array = xor_array(pw);
    std::vector<std::uint8_t> out(stream, stream + size);
    std::size_t pos = first;
    while (pos + 4 <= size)
    {
        const std::uint16_t id = le_u16(stream + pos);
        const std::size_t len = le_u16(stream + pos + 2);
        const std::size_t body = pos + 4;
        // A last record that claims more than the stream holds is cut at the end; pos then passes
        // size and the loop stops.
        const std::size_t end = std::min(size, body + len);
        if (!exempt(id))
        {
            // Uses the declared length even if the record is cut. A body at 104 with 10 bytes
            // starts at 114 % 16 = 2.
            std::size_t index = (body + len) % 16;
            for (std::size_t p = body; p < end; ++p, index = (index + 1) % 16)
            {
                if (id == 0x0085 && p < body + 4)
                    continue; // the stream position of a sheet in the sheet list stays in the clear
                const std::uint8_t x = out[p] ^ array[index];
                // Rotates left by three bits after the XOR: 0x21 becomes 0x09. The order of the
                // two steps matters.
                out[p] = static_cast<std::uint8_t>((x >> 5) | (x << 3));
            }
        }
        pos = body + len;
    }
    return out;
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
    const std::uint8_t *fp = stream + filepass_pos + 4;
    if (fp_len == 4) // the older workbooks' record: key and verifier of the XOR scheme only
        return decrypt_xor(stream, size, filepass_pos + 4 + fp_len, le_u16(fp), le_u16(fp + 2), password);
    // The longer form puts a type word in front, 0 for XOR, which moves key and verifier on by two
    // bytes.
    if (fp_len >= 6 && le_u16(fp) == 0)
        return decrypt_xor(stream, size, filepass_pos + 4 + fp_len, le_u16(fp + 2), le_u16(fp + 4), password);
    const Scheme scheme = scheme_for(fp, fp_len, password);
    if (!scheme.valid)
        return {};

    std::vector<std::uint8_t> out(stream, stream + size);
    // Every byte is XORed with the key stream at its own position in its 1024-byte block;
    // record headers take up key-stream positions without being encrypted.
    std::vector<std::uint8_t> mask(size, 0);
    // First pass: walk the record headers and mark the bytes that are encrypted. The second pass
    // can then go block by block, although records cross block borders.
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
    // The first block usually starts before this offset. With first at 1500, block 1 starts at
    // 1024 and 476 key bytes are drawn and dropped before the first usable one.
    const std::size_t first = filepass_pos + 4 + fp_len;
    for (std::size_t block = first / BLOCK; block * BLOCK < size; ++block)
    {
        const std::size_t start = block * BLOCK;
        const std::size_t stop = std::min(size, start + BLOCK);
        // A block with no marked byte needs no key, which saves a hash and a table setup.
        if (std::find(mask.begin() + static_cast<std::ptrdiff_t>(std::max(start, first)),
                      mask.begin() + static_cast<std::ptrdiff_t>(stop),
                      std::uint8_t{1}) == mask.begin() + static_cast<std::ptrdiff_t>(stop))
            continue;
        Rc4 rc4(scheme.block_key(static_cast<std::uint32_t>(block)));
        for (std::size_t p = start; p < stop; ++p)
        {
            // Drawn for every position, marked or not, to keep the key stream in step with the
            // offset.
            const std::uint8_t k = rc4.next();
            if (p >= first && mask[p])
                out[p] ^= k;
        }
    }
    return out;
}

} // namespace sheetfold
