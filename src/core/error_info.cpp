/*
 * Carries failures between exceptions, ErrorInfo values and readable text. SheetfoldError takes an
 * ErrorInfo through a throw, and current_error turns the exception being handled back into one,
 * adding where it was caught. report() then prints the trace and the message, with error_kind_name
 * supplying the label.
 */
#include "core/error_info.h"

#include <new>
#include <stdexcept>

namespace sheetfold
{

// The returned view points at a string literal, so it stays valid for the whole run and needs no
// owner.
QLatin1String error_kind_name(ErrorKind kind)
{
    // There is no default case, which lets compilers that check switches warn when a new ErrorKind
    // has no name here.
    switch (kind)
    {
    case ErrorKind::OSError:
        return QLatin1String("OSError");
    case ErrorKind::FileNotFoundError:
        return QLatin1String("FileNotFoundError");
    case ErrorKind::FileFormatError:
        return QLatin1String("FileFormatError");
    case ErrorKind::PasswordProtectedError:
        return QLatin1String("PasswordProtectedError");
    case ErrorKind::WrongPasswordError:
        return QLatin1String("WrongPasswordError");
    case ErrorKind::PermissionError:
        return QLatin1String("PermissionError");
    case ErrorKind::NotADirectoryError:
        return QLatin1String("NotADirectoryError");
    case ErrorKind::UnicodeDecodeError:
        return QLatin1String("UnicodeDecodeError");
    case ErrorKind::LookupError:
        return QLatin1String("LookupError");
    case ErrorKind::JSONDecodeError:
        return QLatin1String("JSONDecodeError");
    case ErrorKind::ValueError:
        return QLatin1String("ValueError");
    case ErrorKind::TypeError:
        return QLatin1String("TypeError");
    case ErrorKind::KeyError:
        return QLatin1String("KeyError");
    case ErrorKind::MemoryError:
        return QLatin1String("MemoryError");
    case ErrorKind::RuntimeError:
        return QLatin1String("RuntimeError");
    case ErrorKind::ConnectionError:
        return QLatin1String("ConnectionError");
    case ErrorKind::InsecureUrlError:
        return QLatin1String("InsecureUrlError");
    case ErrorKind::Timeout:
        return QLatin1String("Timeout");
    case ErrorKind::ServiceError:
        return QLatin1String("ServiceError");
    case ErrorKind::SessionError:
        return QLatin1String("SessionError");
    case ErrorKind::Cancelled:
        return QLatin1String("Cancelled");
    case ErrorKind::IdTokenError:
        return QLatin1String("IdTokenError");
    case ErrorKind::ProxyError:
        return QLatin1String("ProxyError");
    case ErrorKind::GoogleAuthError:
        return QLatin1String("GoogleAuthError");
    case ErrorKind::GraphAPIError:
        return QLatin1String("GraphAPIError");
    case ErrorKind::LinkedInAuthError:
        return QLatin1String("LinkedInAuthError");
    case ErrorKind::SocialLoginError:
        return QLatin1String("SocialLoginError");
    case ErrorKind::DownloadError:
        return QLatin1String("DownloadError");
    case ErrorKind::ChecksumError:
        return QLatin1String("ChecksumError");
    }
    // Reached only by a value that matches no case, such as an integer cast to ErrorKind.
    return QLatin1String("RuntimeError");
}

// Trace lines come first, then the kind and message. A ValueError "bad" with the trace "in load"
// gives "in load", then "ValueError: bad", each ended by a newline; an empty trace leaves just the
// last line.
QString ErrorInfo::report() const
{
    QString out;
    for (const QString &line : trace)
        out += line + QLatin1Char('\n');
    out += error_kind_name(kind);
    out += QStringLiteral(": ") + message + QLatin1Char('\n');
    return out;
}

// what_ is built from info_ because the parameter has already been moved from. This relies on
// info_ being declared before what_ in the class, since members are initialised in declaration
// order.
SheetfoldError::SheetfoldError(ErrorInfo info) : info_(std::move(info)), what_(info_.message.toStdString()) {}

SheetfoldError::SheetfoldError(ErrorKind kind, const QString &message) : SheetfoldError(ErrorInfo{kind, message, {}}) {}

// Call it only while an exception is being handled: the bare throw below ends the program through
// std::terminate when there is none.
ErrorInfo current_error(const QString &where)
{
    ErrorInfo info;
    try
    {
        // Rethrows the current exception so the handlers can sort it by type. std::bad_alloc must
        // be tested before std::exception, its base, or it would be reported as a RuntimeError.
        throw;
    }
    catch (const SheetfoldError &e)
    {
        info = e.info();
    }
    catch (const std::bad_alloc &)
    {
        info = {ErrorKind::MemoryError, QStringLiteral("out of memory"), {}};
    }
    catch (const std::exception &e)
    {
        info = {ErrorKind::RuntimeError, QString::fromLocal8Bit(e.what()), {}};
    }
    catch (...)
    {
        info = {ErrorKind::RuntimeError, QStringLiteral("unknown failure"), {}};
    }
    // Prepending puts the outermost place first: "in read" caught again at "load" becomes "in
    // load", "in read". Only this copy changes, so a caller that rethrows the original exception
    // does not pass the added line on.
    if (!where.isEmpty())
        info.trace.prepend(QStringLiteral("in ") + where);
    return info;
}

} // namespace sheetfold
