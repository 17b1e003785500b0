#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

namespace sheetfold
{

// The auto-login token: a JSON Web Signature in compact form (header, payload and signature,
// each base64url without padding, joined by dots), signed with HMAC-SHA-256. The payload is
// the caller's object with the expiry time added as "exp" (seconds since the epoch, UTC).

constexpr qint64 PASSTOKEN_LIFETIME = 2'592'000; // 30 days, in seconds

// A token for `payload` that expires `lifetime` seconds after `now` (seconds since the epoch).
// Gives an empty text when the key is empty.
QByteArray sign_passtoken(const QVariantMap &payload, qint64 lifetime, const QByteArray &key, qint64 now);

// The payload of a token that is well formed, signed with `key` and not expired at `now`,
// without its "exp" member; an empty map for anything else.
QVariantMap verify_passtoken(const QByteArray &token, const QByteArray &key, qint64 now);

// sign_passtoken under the configured signing key, from this moment.
QByteArray gen_passtoken(const QVariantMap &payload, qint64 lifetime = PASSTOKEN_LIFETIME);

// The payload of the token kept in the file at `path`, checked as verify_passtoken does
// under the configured key; an empty map for a missing, unreadable, invalid or expired token.
QVariantMap extract_passtoken(const QString &path);

// Replaces the file at `path` with the token (no line end), readable and writable by its
// owner only. Gives false when it could not be written.
bool write_passtoken(const QString &path, const QByteArray &token);

// The auto-login token file in the per-user folder.
QString passtoken_path();

} // namespace sheetfold
