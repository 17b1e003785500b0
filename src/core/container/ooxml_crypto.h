#pragma once

// Encrypted OOXML packages: a compound file holding an "EncryptionInfo" stream (how the key is
// made and checked) and an "EncryptedPackage" stream (the .xlsx/.xlsm/.xlsb zip, encrypted).
// Agile encryption (AES in CBC mode with SHA-1/SHA-256/SHA-384/SHA-512, data-integrity HMAC)
// and standard encryption (AES in ECB mode with SHA-1) are read.

#include "core/container/compound_file.h"

#include <QStringView>

#include <cstdint>
#include <vector>

namespace sheetfold
{

// Whether the compound file holds an encrypted OOXML package.
bool is_encrypted_package(const CompoundFile &file);

// A spin count above this is refused as damaged, so that a hostile file cannot make the key
// derivation take minutes (the programs that write these files use 100,000).
inline constexpr std::uint32_t MAX_SPIN_COUNT = 10'000'000;

// The outcome of trying one password.
enum class DecryptStatus
{
    Ok,
    WrongPassword,
};

struct DecryptedPackage
{
    DecryptStatus status = DecryptStatus::WrongPassword;
    std::vector<std::uint8_t> bytes; // the zip package, when the password opened it
};

// Decrypts the package with `password`. A password that does not open it gives WrongPassword;
// a damaged or unsupported encryption header, a ciphertext of the wrong length or a failed
// integrity check throws SheetfoldError naming the cause. The caller wipes the result when done
// with it if it wishes; keys are wiped here.
DecryptedPackage decrypt_ooxml_package(const CompoundFile &file, QStringView password);

} // namespace sheetfold
