#include "client/worker_login.h"

#include "client/config.h"
#include "client/session.h"

#include <QJsonValue>
#include <QNetworkAccessManager>

namespace sheetfold
{

WorkerLogin::WorkerLogin(JsonBody body_, bool auto_login_, QString base_, int timeout_ms_)
    : body(std::move(body_)), auto_login(auto_login_), base(base_.isEmpty() ? CONF().APP_DOMAIN : std::move(base_)),
      timeout_ms(timeout_ms_)
{
}

void WorkerLogin::work()
{
    // The manager belongs to the thread that uses it: this pool thread.
    QNetworkAccessManager manager;
    const QString path = auto_login ? QStringLiteral("/api/auto_login") : QStringLiteral("/api/client_login");
    const ServiceReply reply = post_json(manager, service_url(base, path), body, timeout_ms, bearer_header(session_token));
    const QVariantMap map = reply_object(reply);
    result_sent();
    Q_EMIT signals->login_request_success_signal(map, reply.status);
}

void WorkerLogin::fail(const ErrorInfo &error)
{
    Q_EMIT signals->login_request_failed_signal(error);
}

JsonBody login_body(const QString &email, const QString &password)
{
    JsonBody body;
    body.add(QStringLiteral("email"), email);
    body.add(QStringLiteral("password"), password);
    add_device_fields(body);
    return body;
}

JsonBody auto_login_body(const QVariant &user_id)
{
    JsonBody body;
    body.add(QStringLiteral("user_id"), QJsonValue::fromVariant(user_id));
    add_device_fields(body);
    return body;
}

} // namespace sheetfold
