#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace sheetfold
{

// What an ID token must satisfy besides a good signature.
struct IdTokenRules
{
    QStringList issuers; // accepted "iss" values
    QString audience;    // the client id that "aud" must name
    qint64 now = 0;      // the current time, seconds since the epoch
    qint64 leeway = 30;  // seconds of clock difference tolerated for "exp" and "iat"
};

// A verified ID token: its claims, and the raw JSON text of its payload (whose member
// order the claims object does not keep).
struct IdToken
{
    QJsonObject claims;
    QByteArray payload_json;
};

// Verifies a compact ID token (JSON Web Signature, RS256 only) against a published key set
// (a JSON Web Key Set document, {"keys": [...]}, of RSA keys) and checks its issuer, audience,
// expiry and issue time. Throws SheetfoldError with kind "IdTokenError" naming the first
// check that failed; the message never holds the token itself.
IdToken verify_id_token(const QByteArray &token, const QByteArray &jwks_json, const IdTokenRules &rules);

// base64url without padding, as JSON Web Signatures use it.
QByteArray base64url(const QByteArray &bytes);

} // namespace sheetfold
