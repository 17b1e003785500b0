#include "client/post_request.h"

#include "client/json_order.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QNetworkAccessManager>

namespace sheetfold
{

namespace
{

[[noreturn]] void bad_answer(const QString &message)
{
    throw SheetfoldError(ErrorKind::ValueError, message);
}

QByteArray member(const QList<QPair<QString, QByteArray>> &members, const QString &key)
{
    for (const auto &[k, raw] : members)
        if (k == key)
            return raw;
    return {};
}

} // namespace

PostRequestRunnable::PostRequestRunnable(QUrl url_, JsonBody body_, HeaderList headers_, int timeout_ms_)
    : url(std::move(url_)), body(std::move(body_)), headers(std::move(headers_)), timeout_ms(timeout_ms_)
{
}

void PostRequestRunnable::work()
{
    // The manager belongs to the thread that uses it: this pool thread.
    QNetworkAccessManager manager;
    const ServiceReply reply = post_json(manager, url, body, timeout_ms, headers);
    QVariantMap map = reply_object(reply);
    if (map.value(QStringLiteral("category")).toString() != QStringLiteral("success"))
    {
        const QVariant message = map.value(QStringLiteral("message"));
        QString text = message.typeId() == QMetaType::QString
                           ? message.toString()
                           : QString::fromUtf8(json_encode(QJsonValue::fromVariant(message)));
        if (!message.isValid())
            text = QStringLiteral("the service answered without success (status %1)").arg(reply.status);
        result_sent();
        Q_EMIT signals->post_request_failed(ErrorInfo{ErrorKind::ServiceError, text, {}});
        return;
    }
    QVariantList ordered;
    for (const auto &[key, value] : read_answer(reply.body))
        ordered.append(QVariant(QStringList{key, value}));
    map.insert(QString::fromLatin1(ORDERED_ANSWER_KEY), ordered);
    result_sent();
    Q_EMIT signals->post_request_finished(map);
}

void PostRequestRunnable::fail(const ErrorInfo &error)
{
    Q_EMIT signals->post_request_failed(error);
}

JsonBody mapping_body(const QVariant &user_id, const QList<QStringList> &prompt)
{
    QJsonArray lists;
    for (const QStringList &names : prompt)
        lists.append(QJsonArray::fromStringList(names));
    JsonBody body;
    body.add(QStringLiteral("user_id"), QJsonValue::fromVariant(user_id));
    body.add(QStringLiteral("prompt"), lists);
    return body;
}

QList<QPair<QString, QString>> read_answer(const QByteArray &reply_body)
{
    const QByteArray message = member(raw_members(reply_body), QStringLiteral("message"));
    if (!parse_value(message).isObject())
        bad_answer(QStringLiteral("the reply holds no answer"));
    const QByteArray answer = member(raw_members(message), QStringLiteral("answer"));
    if (!parse_value(answer).isObject())
        bad_answer(QStringLiteral("the reply holds no answer"));
    QList<QPair<QString, QString>> out;
    for (const auto &[key, raw] : raw_members(answer))
    {
        const QJsonValue value = parse_value(raw);
        if (!value.isString())
            bad_answer(QStringLiteral("the suggestion for \"%1\" is not text").arg(key));
        out.append({key, value.toString()});
    }
    return out;
}

QList<QPair<QString, QString>> answer_pairs(const QVariantMap &reply)
{
    QList<QPair<QString, QString>> out;
    for (const QVariant &pair : reply.value(QString::fromLatin1(ORDERED_ANSWER_KEY)).toList())
    {
        const QStringList texts = pair.toStringList();
        if (texts.size() == 2)
            out.append({texts.at(0), texts.at(1)});
    }
    return out;
}

} // namespace sheetfold
