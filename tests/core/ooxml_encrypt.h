/*
 * standard_file derives one key from the password and a fixed salt through standard_key, then uses
 * it for both streams: EncryptionInfo, which lets a reader check the password, and
 * EncryptedPackage, which holds the data. The small helpers supply the little-endian integers,
 * UTF-16 text, hashes and AES blocks both are built from. Salt and verifier are constants, so
 * equal input gives equal streams.
 */
#pragma once

// Encrypts a package with standard encryption (AES-128, SHA-1) into a compound file, for the
// tests and the decryption benchmark.

#include "xls_builder.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <openssl/evp.h>

#include <cstdint>

namespace ooxml_encrypt
{

using xlsfix::compound;

inline QByteArray le32(std::uint32_t v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
}

inline QByteArray sha1(const QByteArray &b)
{
    return QCryptographicHash::hash(b, QCryptographicHash::Sha1);
}

// With padding off, `plain` must be whole 16-byte blocks, which callers ensure with zeros; the
// update then emits everything and no final call is needed.
inline QByteArray aes_ecb_encrypt(const QByteArray &key, const QByteArray &plain)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                       nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    QByteArray out(plain.size(), '\0');
    int n = 0;
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &n,
                      reinterpret_cast<const unsigned char *>(plain.constData()), static_cast<int>(plain.size()));
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

inline QByteArray utf16le(const QString &s)
{
    QByteArray b;
    for (QChar c : s)
        b += static_cast<char>(c.unicode() & 0xFF), b += static_cast<char>(c.unicode() >> 8);
    return b;
}

// The AES-128 key of standard encryption for `password` and `salt`.
inline QByteArray standard_key(const QString &password, const QByteArray &salt)
{
    QByteArray h = sha1(salt + utf16le(password));
    // The round number goes before the previous hash here, but the closing block number 0 goes
    // after it.
    for (std::uint32_t i = 0; i < 50000; ++i)
        h = sha1(le32(i) + h);
    h = sha1(h + le32(0));
    QByteArray pad(64, '\x36');
    for (int i = 0; i < 20; ++i)
        pad[i] = static_cast<char>(pad[i] ^ h[i]);
    return sha1(pad).left(16);
}

// A compound file with a package encrypted by standard encryption (AES-128, SHA-1).
inline QByteArray standard_file(const QByteArray &package, const QString &password, int cut_ciphertext = 0)
{
    const QByteArray salt = QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10");
    const QByteArray key = standard_key(password, salt);
    const QByteArray verifier = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    QByteArray verifier_hash = sha1(verifier);
    // A SHA-1 hash has 20 bytes; 12 zeros make two AES blocks, while the length stored below stays
    // 20.
    verifier_hash.append(QByteArray(12, '\0'));

    QByteArray header;
    header += le32(0x24) + le32(0) + le32(0x660E) + le32(0x8004) + le32(128) + le32(0x18) + le32(0) + le32(0);
    header += utf16le(QStringLiteral("Microsoft Enhanced RSA and AES Cryptographic Provider")) + QByteArray(2, '\0');
    QByteArray info = QByteArray::fromHex("03000200") + le32(0x24) + le32(static_cast<std::uint32_t>(header.size()));
    info += header + le32(16) + salt + aes_ecb_encrypt(key, verifier) + le32(20) + aes_ecb_encrypt(key, verifier_hash);

    QByteArray plain = package;
    // 20 bytes gain 12 zeros; the outer modulo keeps 32 bytes from gaining a needless block.
    plain.append(QByteArray((16 - plain.size() % 16) % 16, '\0'));
    // The eight-byte prefix holds the unpadded size, so a reader can drop the zeros.
    QByteArray encrypted = le32(static_cast<std::uint32_t>(package.size())) + le32(0) + aes_ecb_encrypt(key, plain);
    // Cutting after the prefix is written leaves it announcing the full size, which gives a
    // truncated stream.
    encrypted.chop(cut_ciphertext);
    return compound({{QStringLiteral("EncryptionInfo"), info}, {QStringLiteral("EncryptedPackage"), encrypted}});
}


} // namespace ooxml_encrypt
