/*
 * Sends a JSON request from a worker and reports the outcome through one of two signals. work
 * branches on the reply's category and packs the pairs from read_answer into the result map as a
 * list; answer_pairs unpacks that list on the receiving side. The list is needed because a
 * QVariantMap sorts its keys. fail reports the error it is given on the same failure signal that
 * work uses.
 */
#include "client/post_request.h"

#include "core/json/json_writer.h"

#include <QNetworkAccessManager>

namespace sheetfold
{

namespace
{

[[noreturn]] void bad_answer(const QString &message)
{
    throw SheetfoldError(ErrorKind::ValueError, message);
}

} // namespace

PostRequestRunnable::PostRequestRunnable(QUrl url_, JsonObject body_, HeaderList headers_, int timeout_ms_)
    : url(std::move(url_)), body(std::move(body_)), headers(std::move(headers_)), timeout_ms(timeout_ms_)
{
}

void PostRequestRunnable::work()
{
    // The manager belongs to the thread that uses it: this pool thread.
    QNetworkAccessManager manager;
    const ServiceReply reply = post_json(manager, url, body, timeout_ms, headers);
    const JsonObject object = reply_json(reply);
    // The map serves the lookup and the receiver; object is kept beside it because only object
    // still has the answer's order.
    QVariantMap map = JsonValue(object).to_variant_map();
    if (map.value(QStringLiteral("category")).toString() != QStringLiteral("success"))
    {
        // A text message is shown as it is, any other value as compact JSON such as {"code":3},
        // and a missing one is replaced by a sentence with the HTTP status.
        const JsonValue *message = object.find(QStringLiteral("message"));
        QString text;
        if (!message)
            text = QStringLiteral("the service answered without success (status %1)").arg(reply.status);
        else if (message->is_string())
            text = message->to_string();
        else
            text = QString::fromUtf8(write_json(*message, JsonFormat::compact()));
        result_sent();
        Q_EMIT signals->post_request_failed(ErrorInfo{ErrorKind::ServiceError, text, {}});
        return;
    }
    QVariantList ordered;
    // read_answer may throw, so it runs before result_sent and the signal. An answer
    // {"b":"x","a":"y"} is packed as [["b","x"],["a","y"]].
    for (const auto &[key, value] : read_answer(object))
        ordered.append(QVariant(QStringList{key, value}));
    map.insert(QString::fromLatin1(ORDERED_ANSWER_KEY), ordered);
    result_sent();
    Q_EMIT signals->post_request_finished(map);
}

void PostRequestRunnable::fail(const ErrorInfo &error)
{
    Q_EMIT signals->post_request_failed(error);
}

JsonObject mapping_body(const QVariant &user_id, const QList<QStringList> &prompt)
{
    JsonArray lists;
    for (const QStringList &names : prompt)
        lists.emplace_back(names);
    JsonObject body;
    body.insert(QStringLiteral("user_id"), JsonValue::from_variant(user_id));
    body.insert(QStringLiteral("prompt"), std::move(lists));
    return body;
}

QList<QPair<QString, QString>> read_answer(const JsonObject &reply)
{
    const JsonValue &answer = reply.value(QStringLiteral("message"))[QStringLiteral("answer")];
    if (!answer.is_object())
        bad_answer(QStringLiteral("the reply holds no answer"));
    QList<QPair<QString, QString>> out;
    // One value that is not text rejects the whole answer, so callers never get a partial list; an
    // empty answer object gives an empty list.
    for (const auto &[key, value] : answer.object())
    {
        if (!value.is_string())
            bad_answer(QStringLiteral("the suggestion for \"%1\" is not text").arg(key));
        out.append({key, value.to_string()});
    }
    return out;
}

QList<QPair<QString, QString>> answer_pairs(const QVariantMap &reply)
{
    QList<QPair<QString, QString>> out;
    // A map without the ordered list yields no pairs, and an entry that does not hold exactly two
    // texts is skipped.
    for (const QVariant &pair : reply.value(QString::fromLatin1(ORDERED_ANSWER_KEY)).toList())
    {
        const QStringList texts = pair.toStringList();
        if (texts.size() == 2)
            out.append({texts.at(0), texts.at(1)});
    }
    return out;
}

} // namespace sheetfold
