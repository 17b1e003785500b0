#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace sheetfold
{

// A JSON object that keeps its members in the order they were added (QJsonObject sorts
// them). Used for request bodies, whose member order is part of the service interface.
class JsonBody
{
  public:
    // Adds a member at the end, or replaces the value of an existing one in its place.
    JsonBody &add(const QString &key, const QJsonValue &value);
    JsonBody &add(const QString &key, const JsonBody &value);

    // Compact UTF-8 JSON text of the object.
    QByteArray to_json() const;
    QStringList keys() const;
    bool is_empty() const { return members_.isEmpty(); }

  private:
    void put(const QString &key, QByteArray encoded);
    QList<QPair<QString, QByteArray>> members_; // key -> encoded value
};

// Compact JSON text of any value (undefined is written as null).
QByteArray json_encode(const QJsonValue &value);

} // namespace sheetfold
