#include "client/session.h"

#include "client/config.h"

#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QRegularExpression>

#include <cmath>

namespace sheetfold
{

namespace
{
struct Session
{
    QString user;
    QByteArray token;
};

QMutex &session_mutex()
{
    static QMutex mutex;
    return mutex;
}

Session &current()
{
    static Session session;
    return session;
}
} // namespace

QString session_user_text(const QVariant &user_id)
{
    switch (user_id.typeId())
    {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double: {
        const double number = user_id.toDouble();
        if (!std::isfinite(number) || number < 1 || number > 9.0e15 || number != std::floor(number))
            return {};
        return QString::number(static_cast<qint64>(number));
    }
    case QMetaType::QString: {
        static const QRegularExpression digits(QStringLiteral("^[1-9][0-9]{0,14}$"));
        const QString text = user_id.toString();
        return digits.match(text).hasMatch() ? text : QString();
    }
    default:
        return {};
    }
}

QByteArray usable_session_token(const QVariant &value)
{
    if (value.typeId() != QMetaType::QString)
        return {};
    static const QRegularExpression base64url(QStringLiteral("^[A-Za-z0-9_-]{16,512}$"));
    const QString text = value.toString();
    return base64url.match(text).hasMatch() ? text.toLatin1() : QByteArray();
}

void set_session(const QVariant &user_id, const QByteArray &token)
{
    const QMutexLocker lock(&session_mutex());
    const QString user = session_user_text(user_id);
    if (user.isEmpty() || token.isEmpty())
        current() = Session{};
    else
        current() = Session{user, token};
}

void clear_session()
{
    const QMutexLocker lock(&session_mutex());
    current() = Session{};
}

QByteArray session_token(const QVariant &user_id)
{
    const QString user = session_user_text(user_id);
    const QMutexLocker lock(&session_mutex());
    return !user.isEmpty() && current().user == user ? current().token : QByteArray();
}

HeaderList bearer_header(const QByteArray &token)
{
    if (token.isEmpty())
        return {};
    return {{QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token}};
}

WorkerLogout::WorkerLogout(QByteArray token_, QString base_, int timeout_ms_)
    : token(std::move(token_)), base(base_.isEmpty() ? CONF().APP_DOMAIN : std::move(base_)), timeout_ms(timeout_ms_)
{
}

void WorkerLogout::work()
{
    if (token.isEmpty())
        return;
    // The manager belongs to the thread that uses it: this pool thread.
    QNetworkAccessManager manager;
    post_json(manager, service_url(base, QStringLiteral("/api/logout")), JsonObject(), timeout_ms,
              bearer_header(token));
}

} // namespace sheetfold
