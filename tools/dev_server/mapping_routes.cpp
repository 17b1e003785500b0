// Offline column-name suggestions for the mapping assistant.
#include "mapping_routes.h"

#include "http_helpers.h"

#include "core/engine/column_overview.h"

#include <QHttpServer>
#include <QList>
#include <QStringList>


namespace sheetfold::devserver
{

// Converts the JSON lists, has suggest_similar_names() choose the spellings and turns its pairs
// into one object. A value of the wrong type would become an empty list or text here, which is why
// receive_mapping() refuses such prompts first.
QJsonObject suggest_names(const QJsonArray &prompt)
{
    QList<QStringList> lists;
    for (const QJsonValue &list : prompt)
    {
        QStringList names;
        // Repeated names are kept, because how often a spelling occurs decides which one wins.
        for (const QJsonValue &value : list.toArray())
            names.append(value.toString());
        lists.append(names);
    }
    QJsonObject answer;
    for (const auto &[name, suggestion] : suggest_similar_names(lists))
        answer.insert(name, suggestion);
    return answer;
}

namespace
{

QHttpServerResponse receive_mapping(ServiceContext &context, const QHttpServerRequest &request)
{
    // The session comes first, so a caller without one gets the same 401 whatever the body holds.
    const auto session_user = context.db.session_user(bearer_token(request));
    if (!session_user)
        return unauthorized_reply();
    const auto body = request_object(request);
    if (!body)
        return bad_request(NOT_AN_OBJECT);
    const std::optional<qint64> user_id = user_id_value(body->value(QStringLiteral("user_id")));
    if (!user_id)
        return bad_request(QStringLiteral("user_id must be a whole number from 1"));
    // A valid session may ask only in its own user's name; naming another user gets the same reply
    // as having no session.
    if (*user_id != *session_user)
        return unauthorized_reply();
    if (!context.db.user_by_id(*user_id))
        return failure_reply(QStringLiteral("no user"));
    const QJsonValue prompt = body->value(QStringLiteral("prompt"));
    // The flag can only go from true to false. toArray() of anything else is an empty array, so
    // the loops are harmless on a wrong type: [["a"], "b"] is refused at "b", while an empty
    // prompt passes.
    bool readable = prompt.isArray();
    for (const QJsonValue &list : prompt.toArray())
    {
        readable = readable && list.isArray();
        for (const QJsonValue &name : list.toArray())
            readable = readable && name.isString();
    }
    if (!readable)
        return bad_request(QStringLiteral("the prompt must be lists of column names"));
    return json_reply(QJsonObject{
        {QStringLiteral("category"), QStringLiteral("success")},
        {QStringLiteral("message"), QJsonObject{{QStringLiteral("answer"), suggest_names(prompt.toArray())}}}});
}

} // namespace

void add_mapping_routes(QHttpServer &server, ServiceContext &context)
{
    // The handler keeps a reference, so the context must live as long as requests are served.
    server.route(QStringLiteral("/mapping"), QHttpServerRequest::Method::Post,
                 [&context](const QHttpServerRequest &request) { return receive_mapping(context, request); });
}

} // namespace sheetfold::devserver
