#pragma once

#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sheetfold
{

// The password a workbook gets when it is encrypted only to keep it from being changed: the
// program that wrote it opens it without asking, and so do we.
inline constexpr char16_t DEFAULT_WORKBOOK_PASSWORD[] = u"VelvetSweatshop";

// Decrypts a version 8 workbook stream whose records after the FILEPASS record at `filepass_pos`
// are RC4-encrypted (the original scheme or the CryptoAPI one). Returns the decrypted stream, or
// an empty vector when the password does not open it or the scheme is not one of these.
std::vector<std::uint8_t> decrypt_biff8(const std::uint8_t *stream, std::size_t size, std::size_t filepass_pos,
                                        QStringView password);

} // namespace sheetfold
