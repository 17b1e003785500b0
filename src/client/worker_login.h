#pragma once

#include "client/service_client.h"
#include "core/worker.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

namespace sheetfold
{

// Posts one login body to the account service: "/api/auto_login" when `auto_login` is set,
// else "/api/client_login". A reply whose body reads as a JSON object is reported by
// login_request_success_signal with its HTTP status, whatever the status; every failure
// (refused address, network, time-out, body that is no JSON object) by
// login_request_failed_signal.
class WorkerLogin : public Worker
{
  public:
    // `base` is the service's address; empty means the configured APP_DOMAIN.
    WorkerLogin(JsonObject body, bool auto_login, QString base = {}, int timeout_ms = LOGIN_TIMEOUT_MS);

    // The session token the automatic login proves itself with (an Authorization: Bearer
    // header; the body keeps its fields). The service answers 401 without a live one.
    void set_session_token(const QByteArray &token) { session_token = token; }

  protected:
    void work() override;
    void fail(const ErrorInfo &error) override;
    QString name() const override { return QStringLiteral("WorkerLogin"); }

  private:
    JsonObject body;
    bool auto_login;
    QString base;
    int timeout_ms;
    QByteArray session_token;
};

// The password-login body: email, password (as typed), then the device fields.
JsonObject login_body(const QString &email, const QString &password);

// The automatic-login body: user_id, then the device fields.
JsonObject auto_login_body(const QVariant &user_id);

} // namespace sheetfold
