#include "core/error_info.h"

#include <new>
#include <stdexcept>

namespace sheetfold
{

QString ErrorInfo::report() const
{
    QString out;
    for (const QString &line : trace)
        out += line + QLatin1Char('\n');
    out += kind + QStringLiteral(": ") + message + QLatin1Char('\n');
    return out;
}

SheetfoldError::SheetfoldError(ErrorInfo info) : info_(std::move(info)), what_(info_.message.toStdString()) {}

SheetfoldError::SheetfoldError(const QString &kind, const QString &message)
    : SheetfoldError(ErrorInfo{kind, message, {}})
{
}

ErrorInfo current_error(const QString &where)
{
    ErrorInfo info;
    try
    {
        throw;
    }
    catch (const SheetfoldError &e)
    {
        info = e.info();
    }
    catch (const std::bad_alloc &)
    {
        info = {QStringLiteral("MemoryError"), QStringLiteral("out of memory"), {}};
    }
    catch (const std::exception &e)
    {
        info = {QStringLiteral("RuntimeError"), QString::fromLocal8Bit(e.what()), {}};
    }
    catch (...)
    {
        info = {QStringLiteral("RuntimeError"), QStringLiteral("unknown failure"), {}};
    }
    if (!where.isEmpty())
        info.trace.prepend(QStringLiteral("in ") + where);
    return info;
}

} // namespace sheetfold
