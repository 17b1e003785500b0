/*
 * Posts a login body, built by one of the two free functions, from a pool thread and hands the
 * outcome on as a Qt signal, either from work() or from fail().
 */
#include "client/worker_login.h"

#include "client/config.h"
#include "client/session.h"

#include <QNetworkAccessManager>

namespace sheetfold
{

// The emptiness test on base_ is done before the branch that moves from it, so the parameter is
// still whole when it is examined.
WorkerLogin::WorkerLogin(JsonObject body_, bool auto_login_, QString base_, int timeout_ms_)
    : body(std::move(body_)), auto_login(auto_login_), base(base_.isEmpty() ? CONF().APP_DOMAIN : std::move(base_)),
      timeout_ms(timeout_ms_)
{
}

void WorkerLogin::work()
{
    // The manager belongs to the thread that uses it: this pool thread.
    QNetworkAccessManager manager;
    const QString path = auto_login ? QStringLiteral("/api/auto_login") : QStringLiteral("/api/client_login");
    // The token goes along on both paths; unless set_session_token was called it is an empty
    // array.
    const ServiceReply reply = post_json(manager, service_url(base, path), body, timeout_ms, bearer_header(session_token));
    const QVariantMap map = reply_object(reply);
    result_sent();
    Q_EMIT signals->login_request_success_signal(map, reply.status);
}

void WorkerLogin::fail(const ErrorInfo &error)
{
    Q_EMIT signals->login_request_failed_signal(error);
}

JsonObject login_body(const QString &email, const QString &password)
{
    JsonObject body;
    body.insert(QStringLiteral("email"), email);
    body.insert(QStringLiteral("password"), password);
    add_device_fields(body);
    return body;
}

JsonObject auto_login_body(const QVariant &user_id)
{
    JsonObject body;
    body.insert(QStringLiteral("user_id"), JsonValue::from_variant(user_id));
    add_device_fields(body);
    return body;
}

} // namespace sheetfold
