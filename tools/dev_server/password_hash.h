#pragma once

#include <QByteArray>
#include <QString>

namespace sheetfold::devserver
{

// Passwords are kept as salted PBKDF2-HMAC-SHA-256, in the text form
// "pbkdf2_sha256$<iterations>$<salt, base64>$<key, base64>"; never in the clear.
constexpr int PASSWORD_ITERATIONS = 200'000;

QString hash_password(const QString &password, int iterations = PASSWORD_ITERATIONS);

// Whether `password` matches the stored hash; the keys are compared in constant time.
// A malformed stored text never matches.
bool verify_password(const QString &password, const QString &stored);

} // namespace sheetfold::devserver
