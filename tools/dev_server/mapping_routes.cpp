// Offline column-name suggestions for the mapping assistant.
#include "mapping_routes.h"

#include "http_helpers.h"

#include <QHash>
#include <QHttpServer>
#include <QList>
#include <QStringList>

#include <cmath>

namespace sheetfold::devserver
{

namespace
{

const QHash<QString, QString> &abbreviations()
{
    static const QHash<QString, QString> table{
        {QStringLiteral("amt"), QStringLiteral("amount")},       {QStringLiteral("qty"), QStringLiteral("quantity")},
        {QStringLiteral("no"), QStringLiteral("number")},        {QStringLiteral("num"), QStringLiteral("number")},
        {QStringLiteral("nbr"), QStringLiteral("number")},       {QStringLiteral("nr"), QStringLiteral("number")},
        {QStringLiteral("desc"), QStringLiteral("description")}, {QStringLiteral("addr"), QStringLiteral("address")},
        {QStringLiteral("dept"), QStringLiteral("department")},  {QStringLiteral("tel"), QStringLiteral("phone")},
        {QStringLiteral("ph"), QStringLiteral("phone")},         {QStringLiteral("pct"), QStringLiteral("percent")},
        {QStringLiteral("yr"), QStringLiteral("year")},          {QStringLiteral("mth"), QStringLiteral("month")},
        {QStringLiteral("cust"), QStringLiteral("customer")},    {QStringLiteral("acct"), QStringLiteral("account")},
        {QStringLiteral("id"), QStringLiteral("identifier")},    {QStringLiteral("dt"), QStringLiteral("date")},
        {QStringLiteral("avg"), QStringLiteral("average")},      {QStringLiteral("tot"), QStringLiteral("total")},
    };
    return table;
}

// The comparison key of one level.
QString level_key(const QString &level)
{
    QString spaced;
    spaced.reserve(level.size() + 8);
    for (qsizetype i = 0; i < level.size(); ++i)
    {
        const QChar ch = level.at(i);
        if (ch.isLetterOrNumber())
        {
            // camelCase and letter/digit changes start a new word
            if (i > 0 && ch.isUpper() && level.at(i - 1).isLower())
                spaced += QLatin1Char(' ');
            spaced += ch.toLower();
        }
        else
            spaced += QLatin1Char(' ');
    }
    QStringList words = spaced.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString &word : words)
        word = abbreviations().value(word, word);
    return words.join(QLatin1Char(' '));
}

struct Group
{
    QList<QHash<QString, int>> counts; // per level: spelling -> occurrences
    QList<QStringList> first_seen;     // per level: spellings in order of first sight
};

} // namespace

QJsonObject suggest_names(const QJsonArray &prompt)
{
    QHash<QString, Group> groups;
    QStringList names; // distinct names in order of first sight
    QHash<QString, QString> key_of;
    for (const QJsonValue &list : prompt)
        for (const QJsonValue &value : list.toArray())
        {
            const QString name = value.toString();
            if (name.trimmed().isEmpty())
                continue;
            const QStringList levels = name.split(QLatin1Char('|'));
            QString key = key_of.value(name);
            if (key.isEmpty())
            {
                QStringList keys;
                for (const QString &level : levels)
                    keys.append(level_key(level));
                key = QString::number(levels.size()) + QLatin1Char('#') + keys.join(QLatin1Char('|'));
                key_of.insert(name, key);
                names.append(name);
            }
            Group &group = groups[key];
            if (group.counts.isEmpty())
            {
                group.counts.resize(levels.size());
                group.first_seen.resize(levels.size());
            }
            for (qsizetype i = 0; i < levels.size(); ++i)
            {
                const QString spelling = levels.at(i).trimmed();
                if (!group.counts[i].contains(spelling))
                    group.first_seen[i].append(spelling);
                ++group.counts[i][spelling];
            }
        }

    QJsonObject answer;
    for (const QString &name : names)
    {
        const Group &group = groups.value(key_of.value(name));
        QStringList canonical;
        for (qsizetype i = 0; i < group.counts.size(); ++i)
        {
            QString best;
            int best_count = 0;
            for (const QString &spelling : group.first_seen.at(i))
            {
                const int count = group.counts.at(i).value(spelling);
                if (count > best_count && !spelling.isEmpty())
                {
                    best = spelling;
                    best_count = count;
                }
            }
            canonical.append(best.isEmpty() ? name.split(QLatin1Char('|')).value(i) : best);
        }
        const QString suggestion = canonical.join(QLatin1Char('|'));
        if (suggestion != name)
            answer.insert(name, suggestion);
    }
    return answer;
}

namespace
{

QHttpServerResponse receive_mapping(ServiceContext &context, const QHttpServerRequest &request)
{
    const auto body = request_object(request);
    if (!body)
        return context.db.session_user(bearer_token(request)) ? failure_reply(QStringLiteral("cannot read the request"))
                                                               : unauthorized_reply();
    const QJsonValue user_id = body->value(QStringLiteral("user_id"));
    const double id = user_id.toDouble(NAN);
    const auto session_user = context.db.session_user(bearer_token(request));
    if (!session_user || !user_id.isDouble() || id != static_cast<double>(*session_user))
        return unauthorized_reply();
    if (!std::isfinite(id) || id != std::floor(id) || id < 1 || id > 9e15 ||
        !context.db.user_by_id(static_cast<qint64>(id)))
        return failure_reply(QStringLiteral("no user"));
    const QJsonValue prompt = body->value(QStringLiteral("prompt"));
    bool readable = prompt.isArray();
    for (const QJsonValue &list : prompt.toArray())
    {
        readable = readable && list.isArray();
        for (const QJsonValue &name : list.toArray())
            readable = readable && name.isString();
    }
    if (!readable)
        return failure_reply(QStringLiteral("the prompt must be lists of column names"));
    return json_reply(QJsonObject{
        {QStringLiteral("category"), QStringLiteral("success")},
        {QStringLiteral("message"), QJsonObject{{QStringLiteral("answer"), suggest_names(prompt.toArray())}}}});
}

} // namespace

void add_mapping_routes(QHttpServer &server, ServiceContext &context)
{
    server.route(QStringLiteral("/mapping"), QHttpServerRequest::Method::Post,
                 [&context](const QHttpServerRequest &request) { return receive_mapping(context, request); });
}

} // namespace sheetfold::devserver
