#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <exception>
#include <string>

namespace sheetfold
{

// The kinds of failure, whichever layer raises them. Each is logged and shown by a short
// class-like name (error_kind_name), the same as the value's own name here.
enum class ErrorKind
{
    // Files, text and values
    OSError,
    FileNotFoundError,
    FileFormatError,
    PasswordProtectedError,
    WrongPasswordError,
    PermissionError,
    NotADirectoryError,
    UnicodeDecodeError,
    LookupError,
    JSONDecodeError,
    ValueError,
    TypeError,
    KeyError,
    MemoryError,
    RuntimeError,
    // The account service and the network
    ConnectionError,
    InsecureUrlError,
    Timeout,
    ServiceError,
    SessionError,
    Cancelled,
    // Sign-in
    IdTokenError,
    ProxyError,
    GoogleAuthError,
    GraphAPIError,
    LinkedInAuthError,
    SocialLoginError,
    // Updates
    DownloadError,
    ChecksumError,
};

// The name a kind is logged and shown by ("FileFormatError").
QLatin1String error_kind_name(ErrorKind kind);

// What a failure carries from where it happened to where it is shown: its kind, its
// message, and where known the trace of places it passed through, outermost first.
struct ErrorInfo
{
    ErrorKind kind = ErrorKind::RuntimeError;
    QString message;
    QStringList trace;

    // The report as the activity log records it: the trace lines, then "kind: message".
    QString report() const;
    bool operator==(const ErrorInfo &o) const = default;
};

// The one exception type the engine throws. Its ErrorInfo travels unchanged to the front end.
class SheetfoldError : public std::exception
{
  public:
    explicit SheetfoldError(ErrorInfo info);
    SheetfoldError(ErrorKind kind, const QString &message);
    const char *what() const noexcept override { return what_.c_str(); }
    const ErrorInfo &info() const { return info_; }

  private:
    ErrorInfo info_;
    std::string what_;
};

// Turns whatever was caught into an ErrorInfo (use inside a catch block), adding
// the given place as the outermost trace line.
ErrorInfo current_error(const QString &where);

} // namespace sheetfold

Q_DECLARE_METATYPE(sheetfold::ErrorInfo)
