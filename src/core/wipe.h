#pragma once

// Overwriting secrets (passwords) in memory once they are no longer needed.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace sheetfold
{

// Overwrites the text's characters with zeros, then empties it. Copies that share the
// text's buffer (Qt's implicit sharing) see the zeros too, which is the point: every copy of
// a password is wiped at once. Static text (a literal) is only emptied.
void wipe(QString &s);
void wipe(QByteArray &b);
// Wipes every text, then empties the list.
void wipe(QStringList &list);

} // namespace sheetfold
