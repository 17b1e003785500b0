#pragma once

#include "client/json_body.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

namespace sheetfold
{

// The members of a JSON object text in the order they stand there (QJsonObject sorts them),
// each with the raw text of its value. Throws SheetfoldError ("JSONDecodeError") when the
// text is not one valid JSON object.
QList<QPair<QString, QByteArray>> raw_members(const QByteArray &json);

// One raw JSON value text (as raw_members gives it) parsed; undefined when it does not parse.
QJsonValue parse_value(const QByteArray &raw);

// A JSON object text as an ordered body: its top-level members keep the order they stand in.
JsonBody ordered_object(const QByteArray &json);

} // namespace sheetfold
