#include "core/wipe.h"

#include <openssl/crypto.h>

namespace sheetfold
{

namespace
{
// The whole allocated room from the first character on (a shortened text keeps its old
// characters behind its end); data held by another owner (a literal) is left alone.
template <class Text, class Unit> void cleanse(Text &t)
{
    if (t.data_ptr().isMutable() && t.capacity() > 0)
        OPENSSL_cleanse(const_cast<Unit *>(t.constData()), static_cast<size_t>(t.capacity()) * sizeof(Unit));
    t.clear();
}
} // namespace

void wipe(QString &s)
{
    cleanse<QString, QChar>(s);
}

void wipe(QByteArray &b)
{
    cleanse<QByteArray, char>(b);
}

void wipe(QStringList &list)
{
    // Walked without detaching the list: each handle copy shares the text's buffer.
    for (const QString &s : std::as_const(list))
    {
        QString shared = s;
        cleanse<QString, QChar>(shared);
    }
    list.clear();
}

} // namespace sheetfold
