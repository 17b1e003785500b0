#pragma once

// The small value types the engine's steps hand back and the workers' signals carry.

#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>

#include <chrono>

namespace sheetfold
{

using SheetPair = QPair<QString, QString>; // (file key, sheet name)
using SheetPairList = QList<SheetPair>;
using Duration = std::chrono::microseconds;

} // namespace sheetfold

Q_DECLARE_METATYPE(sheetfold::SheetPairList)
Q_DECLARE_METATYPE(sheetfold::Duration)
