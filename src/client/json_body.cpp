/*
 * Builds JSON object text from pieces: each value is encoded to bytes when it is added, and
 * to_json joins the stored bytes in list order. Both add overloads go through put, which keeps
 * keys unique, while json_encode serves values and keys alike. A nested body is stored as its text
 * at that moment, so later changes to it do not reach the outer one.
 */
#include "client/json_body.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace sheetfold
{

QByteArray json_encode(const QJsonValue &value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    if (value.isUndefined())
        return QByteArrayLiteral("null");
    // A scalar: write it as the only element of an array and take the brackets off.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // Compact output puts no space inside the brackets, so cutting one byte from each end is
    // exact: [true] becomes true.
    return wrapped.mid(1, wrapped.size() - 2);
}

void JsonBody::put(const QString &key, QByteArray encoded)
{
    for (auto &member : members_)
    {
        if (member.first == key)
        {
            member.second = std::move(encoded);
            return;
        }
    }
    members_.append({key, std::move(encoded)});
}

JsonBody &JsonBody::add(const QString &key, const QJsonValue &value)
{
    put(key, json_encode(value));
    return *this;
}

JsonBody &JsonBody::add(const QString &key, const JsonBody &value)
{
    put(key, value.to_json());
    return *this;
}

QByteArray JsonBody::to_json() const
{
    QByteArray out;
    out += '{';
    bool first = true;
    for (const auto &member : members_)
    {
        if (!first)
            out += ',';
        first = false;
        out += json_encode(QJsonValue(member.first));
        out += ':';
        out += member.second;
    }
    out += '}';
    return out;
}

QStringList JsonBody::keys() const
{
    QStringList out;
    for (const auto &member : members_)
        out.append(member.first);
    return out;
}

} // namespace sheetfold
