#include "client/update_download.h"

#include "client/config.h"
#include "client/update_check.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSaveFile>
#include <QTimer>

#include <cstdlib>
#include <optional>

#if defined(Q_OS_WIN)
#include <windows.h>
// windows.h first
#include <softpub.h>
#include <wintrust.h>
#pragma comment(lib, "wintrust")
#endif

namespace sheetfold
{

DowloadSignals::DowloadSignals(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<ErrorInfo>();
}

DownloadOptions DownloadOptions::defaults()
{
    DownloadOptions o;
    o.base_url = CONF().UPDATE_BASE_URL;
    o.temp_root = QDir::tempPath();
    o.verify_checksum = installer_needs_checksum(CONF().CLIENT_SYSTEM);
    return o;
}

QString update_temp_dir(const QString &temp_root)
{
    return QDir(temp_root.isEmpty() ? QDir::tempPath() : temp_root).filePath(QStringLiteral("sf_temp"));
}

bool remove_update_temp_dir(const QString &temp_root)
{
    QDir dir(update_temp_dir(temp_root));
    return !dir.exists() || dir.removeRecursively();
}

bool is_allowed_download_url(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost"))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QString parse_sha256_listing(const QByteArray &listing)
{
    const QByteArray first = listing.trimmed().split(' ').value(0).split('\t').value(0).trimmed().toLower();
    if (first.size() != 64)
        return {};
    for (const char c : first)
    {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return {};
    }
    return QString::fromLatin1(first);
}

namespace
{

constexpr qint64 CHUNK = 64 * 1024;
constexpr qint64 MAX_CHECKSUM_LISTING = 4096;

[[noreturn]] void fail_download(const QString &message)
{
    throw SheetfoldError(ErrorKind::DownloadError, message);
}

QNetworkRequest make_request(const QUrl &url, int timeout_ms)
{
    QNetworkRequest request(url);
    // Each redirect is checked against the same address rule before it is followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    // The body is stored exactly as served, so its length and digest are those of the file.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setTransferTimeout(timeout_ms);
    return request;
}

// One GET, streamed: `on_data` sees each piece as it arrives, `on_length` the announced
// length (0 when none) once the headers are in. Throws on any transport failure, an
// unsafe redirect or a status other than 200.
class Fetch
{
  public:
    Fetch(QNetworkAccessManager &nam, const QUrl &url, const DownloadOptions &options)
        : url_(url), timeout_ms_(options.inactivity_timeout_ms), cancelled_(options.cancelled)
    {
        if (!is_allowed_download_url(url))
            fail_download(
                QStringLiteral("refusing to download from %1: only HTTPS is accepted").arg(url.toDisplayString()));
        reply_ = nam.get(make_request(url, timeout_ms_));
    }
    ~Fetch()
    {
        if (reply_)
        {
            reply_->abort();
            delete reply_;
        }
    }
    Fetch(const Fetch &) = delete;
    Fetch &operator=(const Fetch &) = delete;

    template <typename OnLength, typename OnData> void run(OnLength on_length, OnData on_data)
    {
        QEventLoop loop;
        bool headers_seen = false;
        auto stop = [this](const QString &why) {
            if (!error_)
                error_ = why;
            // Not from inside the reply's own signal: the reply may be reporting an error itself.
            QMetaObject::invokeMethod(reply_, &QNetworkReply::abort, Qt::QueuedConnection);
        };
        auto headers = [&] {
            if (headers_seen || error_)
                return;
            const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (!status.isValid())
                return;
            const int code = status.toInt();
            if (code >= 300 && code < 400)
                return; // a redirect being handled
            headers_seen = true;
            if (code != 200)
            {
                stop(QStringLiteral("%1 answered with HTTP status %2").arg(url_.toDisplayString()).arg(code));
                return;
            }
            bool ok = false;
            const qint64 length = reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
            on_length(ok && length > 0 ? length : 0);
        };
        auto drain = [&] {
            headers();
            while (!error_ && reply_->bytesAvailable() > 0)
            {
                const QByteArray piece = reply_->read(CHUNK);
                if (piece.isEmpty())
                    break;
                if (const std::optional<QString> why = on_data(piece))
                    stop(*why);
            }
        };
        QObject::connect(reply_, &QNetworkReply::redirected, reply_, [&, this](const QUrl &target) {
            const QUrl next = reply_->url().resolved(target);
            if (is_allowed_download_url(next))
                Q_EMIT reply_->redirectAllowed();
            else
                stop(QStringLiteral("refusing a redirect to %1").arg(next.toDisplayString()));
        });
        QObject::connect(reply_, &QNetworkReply::metaDataChanged, reply_, headers);
        QObject::connect(reply_, &QNetworkReply::readyRead, reply_, drain);
        QObject::connect(reply_, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer watch;
        watch.setInterval(100);
        QObject::connect(&watch, &QTimer::timeout, reply_, [&] {
            if (cancelled_ && cancelled_->load())
                stop(QStringLiteral("the download was cancelled"));
        });
        watch.start();
        if (!reply_->isFinished())
            loop.exec();
        watch.stop();
        if (!error_)
            drain();
        if (!error_ && reply_->error() != QNetworkReply::NoError)
        {
            if (reply_->error() == QNetworkReply::OperationCanceledError)
                error_ = QStringLiteral("no data from %1 for %2 seconds")
                             .arg(url_.toDisplayString())
                             .arg(timeout_ms_ / 1000);
            else
                error_ = reply_->errorString();
        }
        if (!error_ && !headers_seen)
            error_ = QStringLiteral("%1 gave no HTTP reply").arg(url_.toDisplayString());
        if (error_)
            fail_download(*error_);
    }

  private:
    QUrl url_;
    int timeout_ms_;
    std::shared_ptr<std::atomic<bool>> cancelled_;
    QNetworkReply *reply_ = nullptr;
    std::optional<QString> error_;
};

bool safe_file_name(const QString &name)
{
    return !name.isEmpty() && !name.startsWith(QLatin1Char('.')) && !name.contains(QLatin1Char('/')) &&
           !name.contains(QLatin1Char('\\'));
}

} // namespace

WorkerDownloadRequests::WorkerDownloadRequests(const QString &file_name)
    : WorkerDownloadRequests(file_name, DownloadOptions::defaults())
{
}

WorkerDownloadRequests::WorkerDownloadRequests(const QString &file_name, DownloadOptions options)
    : signals(new DowloadSignals), file_name_(file_name), options_(std::move(options))
{
    setAutoDelete(true);
}

WorkerDownloadRequests::~WorkerDownloadRequests()
{
    signals->deleteLater();
}

void WorkerDownloadRequests::run()
{
    try
    {
        work();
    }
    catch (...)
    {
        const ErrorInfo error = current_error(QStringLiteral("WorkerDownloadRequests"));
        try
        {
            Q_EMIT signals->general_err_signal(error);
        }
        catch (...)
        {
            // Nothing more can be reported (out of memory).
        }
    }
}

void WorkerDownloadRequests::work()
{
    if (!safe_file_name(file_name_))
        fail_download(QStringLiteral("not an installer file name: %1").arg(file_name_));
    if (options_.base_url.isEmpty())
        fail_download(QStringLiteral("no update address is configured"));
    const QUrl url = bucket_object_url(options_.base_url, installer_object_key(file_name_));

    QNetworkAccessManager nam;

    QString expected_digest;
    if (options_.verify_checksum)
    {
        QByteArray listing;
        const QUrl listing_url(url.toString() + QStringLiteral(".sha256"));
        Fetch fetch(nam, listing_url, options_);
        fetch.run([](qint64) {},
                  [&listing](const QByteArray &piece) -> std::optional<QString> {
                      listing += piece;
                      if (listing.size() > MAX_CHECKSUM_LISTING)
                          return QStringLiteral("the checksum listing is too long");
                      return std::nullopt;
                  });
        expected_digest = parse_sha256_listing(listing);
        if (expected_digest.isEmpty())
            throw SheetfoldError(ErrorKind::ChecksumError,
                                 QStringLiteral("%1 holds no SHA-256 digest").arg(listing_url.toDisplayString()));
    }

    const QString dir = update_temp_dir(options_.temp_root);
    if (!QDir().mkpath(dir))
        fail_download(QStringLiteral("cannot create the folder %1").arg(dir));
    const QString path = QDir(dir).filePath(file_name_);
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        fail_download(QStringLiteral("cannot write %1: %2").arg(path, out.errorString()));

    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 total = 0;
    qint64 received = 0;
    qint64 last_percent = -1;
    Fetch fetch(nam, url, options_);
    fetch.run([&total](qint64 length) { total = length; },
              [&](const QByteArray &piece) -> std::optional<QString> {
                  if (out.write(piece) != piece.size())
                      return QStringLiteral("cannot write %1: %2").arg(path, out.errorString());
                  hash.addData(piece);
                  received += piece.size();
                  if (total > 0)
                  {
                      // One signal per whole percent is all the indicator can show.
                      const qint64 percent = received * 100 / total;
                      if (percent != last_percent)
                      {
                          last_percent = percent;
                          Q_EMIT signals->download_process_signal(received, total);
                      }
                  }
                  return std::nullopt;
              });
    if (total > 0 && received != total)
        fail_download(QStringLiteral("the download ended after %1 of %2 bytes").arg(received).arg(total));
    if (options_.verify_checksum)
    {
        const QString actual = QString::fromLatin1(hash.result().toHex());
        if (actual != expected_digest)
        {
            out.cancelWriting();
            throw SheetfoldError(ErrorKind::ChecksumError,
                                 QStringLiteral("%1 does not match its published SHA-256 (expected %2, got %3)")
                                     .arg(file_name_, expected_digest, actual));
        }
    }
    if (!out.commit())
        fail_download(QStringLiteral("cannot write %1: %2").arg(path, out.errorString()));
    Q_EMIT signals->download_finish_signal(path);
}

namespace
{

#if defined(Q_OS_WIN)
bool signature_verified(const QString &path)
{
    const std::wstring file_path = path.toStdWString();
    WINTRUST_FILE_INFO file_info{};
    file_info.cbStruct = sizeof(file_info);
    file_info.pcwszFilePath = file_path.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file_info;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG status = WinVerifyTrust(nullptr, &action, &data);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(nullptr, &action, &data);
    return status == ERROR_SUCCESS;
}
#elif defined(Q_OS_MACOS)
bool signature_verified(const QString &path)
{
    // Gatekeeper's assessment of an installer package: signed with a trusted identity.
    return QProcess::execute(QStringLiteral("/usr/sbin/spctl"), {QStringLiteral("--assess"), QStringLiteral("--type"),
                                                                 QStringLiteral("install"), path}) == 0;
}
#endif

QString &pending_path()
{
    static QString path;
    return path;
}

void run_pending_start_file()
{
    const QString path = pending_path();
    if (!path.isEmpty())
        start_file(path);
}

} // namespace

bool start_file(const QString &path)
{
#if defined(Q_OS_WIN)
    if (!signature_verified(path))
    {
        qInfo("The installer's signature could not be verified; it is not started.");
        return false;
    }
    return QProcess::startDetached(path, {QStringLiteral("/SILENT")});
#elif defined(Q_OS_MACOS)
    if (!signature_verified(path))
    {
        qInfo("The installer package's signature could not be verified; it is not started.");
        return false;
    }
    // The package path reaches the script as an argument, never as part of its text.
    const QStringList script = {
        QStringLiteral("-e"),
        QStringLiteral("on run argv"),
        QStringLiteral("-e"),
        QStringLiteral("do shell script \"/usr/sbin/installer -pkg \" & quoted form of (item 1 of argv) & "
                       "\" -target /\" with prompt \"Enter Your Password to Upgrade Sheetfold:\" "
                       "with administrator privileges"),
        QStringLiteral("-e"),
        QStringLiteral("end run"),
        path};
    return QProcess::execute(QStringLiteral("/usr/bin/osascript"), script) == 0;
#else
    return QProcess::startDetached(QStringLiteral("xdg-open"), {path});
#endif
}

void start_file_at_exit(const QString &path)
{
    // The path's storage exists before the hook is registered, so it outlives the hook's run.
    QString &pending = pending_path();
    static const bool registered = [] { return std::atexit(run_pending_start_file) == 0; }();
    Q_UNUSED(registered);
    pending = path;
}

QString pending_start_file()
{
    return pending_path();
}

} // namespace sheetfold
