/*
 * Makes blocking HTTP calls and reads their replies as JSON. post_json and get_request both end in
 * send_request, which checks the address, then runs a local event loop until the reply finishes,
 * the deadline passes or the size limit is exceeded. An HTTP status such as 404 or 500 is
 * returned, not thrown, so judging it is left to the caller. reply_json and reply_object then work
 * on the returned body without touching the network.
 */
#include "client/service_client.h"

#include "client/config.h"
#include "core/error_info.h"
#include "core/json/json_reader.h"
#include "core/json/json_writer.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <memory>

namespace sheetfold
{

namespace
{
bool is_loopback_host(const QString &host)
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

[[noreturn]] void fail_with(ErrorKind kind, const QString &message)
{
    throw SheetfoldError(kind, message);
}
} // namespace

bool is_allowed_service_url(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QStringLiteral("https"))
        return true;
    return scheme == QStringLiteral("http") && is_loopback_host(url.host());
}

QUrl service_url(const QString &base, const QString &path)
{
    QString b = base;
    // All trailing slashes go, so a base ending in "//" joined with "/api" keeps one slash. The
    // path must bring its own leading slash.
    while (b.endsWith(QLatin1Char('/')))
        b.chop(1);
    // Strict parsing turns a malformed address into an invalid QUrl, which is_allowed_service_url
    // then refuses.
    return QUrl(b + path, QUrl::StrictMode);
}

ServiceReply send_request(QNetworkAccessManager &manager, const QByteArray &method, const QUrl &url,
                          const QByteArray &body, int timeout_ms, const HeaderList &headers)
{
    // This comes before a request is built. The message leaves out user info, query and fragment,
    // which may carry credentials.
    if (!is_allowed_service_url(url))
        fail_with(ErrorKind::InsecureUrlError,
                  QStringLiteral("refusing to call %1: only https, or plain http to this machine, is allowed")
                      .arg(url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment)));
    if (timeout_ms <= 0)
        timeout_ms = DEFAULT_TIMEOUT_MS;

    QNetworkRequest request(url);
    // A redirect comes back as its 3xx status, so body and headers are not sent on to an address
    // that skipped the check above.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (url.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0)
    {
        if (!QSslSocket::supportsSsl())
            fail_with(ErrorKind::ConnectionError, QStringLiteral("no TLS support is available for https calls"));
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
        request.setSslConfiguration(ssl);
    }
    for (const auto &header : headers)
        request.setRawHeader(header.first, header.second);

    // The pointer frees the reply on each throw below. Locals die in reverse order, so loop, the
    // context of both lambdas, goes before the reply, and neither lambda can run on dead
    // variables.
    std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, method, body));
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    bool timed_out = false;
    bool too_large = false;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        // The flag is set before abort because abort emits finished, which quits the loop; the
        // flag is what tells a time-out from another failure.
        timed_out = true;
        reply->abort();
    });
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &loop, [&](qint64 received, qint64) {
        // The size is checked while data arrives, not at the end. A reply of exactly
        // MAX_REPLY_BYTES passes, and the flag prevents a second abort.
        if (received > MAX_REPLY_BYTES && !too_large)
        {
            too_large = true;
            reply->abort();
        }
    });
    deadline.start(timeout_ms);
    // If the reply has already finished, no signal is left to quit the loop, so waiting must be
    // skipped.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    deadline.stop();

    // Both flags are tested before the status, since an aborted reply may already have one from
    // its headers. A limit of 1500 ms is reported as 1.5 seconds.
    if (timed_out)
        fail_with(ErrorKind::Timeout,
                  QStringLiteral("no reply from the service within %1 seconds").arg(timeout_ms / 1000.0));
    if (too_large)
        fail_with(ErrorKind::ConnectionError, QStringLiteral("the service's reply is too large"));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        fail_with(ErrorKind::ConnectionError, reply->errorString());
    ServiceReply out;
    out.status = status.toInt();
    out.body = reply->readAll();
    return out;
}

ServiceReply post_json(QNetworkAccessManager &manager, const QUrl &url, const JsonObject &body, int timeout_ms,
                       const HeaderList &headers)
{
    HeaderList all = headers;
    // setRawHeader replaces an earlier value, so a Content-Type in the caller's headers, coming
    // later, wins over this one.
    all.prepend({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    return send_request(manager, QByteArrayLiteral("POST"), url, write_json(body, JsonFormat::compact()), timeout_ms,
                        all);
}

ServiceReply get_request(QNetworkAccessManager &manager, const QUrl &url, int timeout_ms, const HeaderList &headers)
{
    return send_request(manager, QByteArrayLiteral("GET"), url, QByteArray(), timeout_ms, headers);
}

JsonObject reply_json(const ServiceReply &reply)
{
    JsonValue doc;
    try
    {
        doc = parse_json(reply.body);
    }
    catch (const SheetfoldError &e)
    {
        // The parse error is rethrown with the HTTP status, so an HTML error page sent with 502
        // can be recognised from the message.
        fail_with(ErrorKind::JSONDecodeError,
            QStringLiteral("the service's reply is not JSON (status %1): %2").arg(reply.status).arg(e.info().message));
    }
    JsonObject *object = doc.as_object();
    if (!object)
        fail_with(ErrorKind::JSONDecodeError,
                  QStringLiteral("the service's reply is not a JSON object (status %1)").arg(reply.status));
    // object points into the local doc, so its contents are moved out before doc is destroyed.
    return std::move(*object);
}

QVariantMap reply_object(const ServiceReply &reply)
{
    return JsonValue(reply_json(reply)).to_variant_map();
}

void add_device_fields(JsonObject &body)
{
    const auto &conf = CONF();
    // Without an address the member is still written, as null, so the body has the same members on
    // each machine.
    body.insert(QStringLiteral("mac_address"), conf.MAC_ADDRESS ? JsonValue(*conf.MAC_ADDRESS) : JsonValue());
    body.insert(QStringLiteral("system"), conf.SYSTEM_BUILD);
    body.insert(QStringLiteral("hostname"), conf.HOSTNAME);
    body.insert(QStringLiteral("version"), conf.APP_VERSION);
}

} // namespace sheetfold
