#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <memory>

namespace sheetfold::devserver
{

// The played providers' ID-token signer: an RSA key made on first use, published as a key set,
// signing compact tokens with RS256.
class TokenSigner
{
  public:
    TokenSigner();
    ~TokenSigner();
    TokenSigner(const TokenSigner &) = delete;
    TokenSigner &operator=(const TokenSigner &) = delete;

    // A compact signed token of the claims; `spoil` breaks its signature.
    QByteArray sign(const QJsonObject &claims, bool spoil = false);
    // The key set document: {"keys": [{kty, use, alg, kid, n, e}]}.
    QJsonObject key_set();
    QString key_id() const { return kid; }

  private:
    struct Key;
    Key &key();
    std::unique_ptr<Key> key_;
    QString kid;
};

} // namespace sheetfold::devserver
