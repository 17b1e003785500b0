#pragma once

#include "client/service_client.h"
#include "core/worker.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace sheetfold
{

// The service session of the signed-in user. Every login reply of the service carries a
// random session token (`session_token`); the application keeps it here for the life of the
// login and in its signed auto-login file, and sends it as "Authorization: Bearer <token>"
// with the automatic login, the statistics and the mapping requests. The token is a secret:
// it is never printed, logged or put into an error text.

// The reply member that carries the token.
inline constexpr auto SESSION_TOKEN_KEY = "session_token";
// The auto-login file's payload member that keeps the token beside `user_id`.
inline constexpr auto PASSTOKEN_SESSION_KEY = "session";

// The user's id as text ("17" for 17, 17.0 or "17"); empty for anything else.
QString session_user_text(const QVariant &user_id);

// A token as the service issues it (base64url text of sensible length); empty otherwise.
QByteArray usable_session_token(const QVariant &value);

// The session of this process, shared by every thread. set_session replaces it (an empty
// token clears it); session_token gives the token only when the session is `user_id`'s.
void set_session(const QVariant &user_id, const QByteArray &token);
void clear_session();
QByteArray session_token(const QVariant &user_id);

// The Authorization header of a token; no header for an empty token.
HeaderList bearer_header(const QByteArray &token);

// Ends a session at the service ("/api/logout" with the token). Whatever happens (the
// service unreachable, the session already gone), it reports nothing: logging out never
// waits for the service, and an unrevoked session still runs out at its expiry.
class WorkerLogout : public Worker
{
  public:
    // `base` is the service's address; empty means the configured APP_DOMAIN.
    explicit WorkerLogout(QByteArray token, QString base = {}, int timeout_ms = LOGOUT_TIMEOUT_MS);

    static constexpr int LOGOUT_TIMEOUT_MS = 10'000;

  protected:
    void work() override;
    void fail(const ErrorInfo &) override {}
    QString name() const override { return QStringLiteral("WorkerLogout"); }

  private:
    QByteArray token;
    QString base;
    int timeout_ms;
};

} // namespace sheetfold
