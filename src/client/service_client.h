#pragma once

#include "core/json/json_value.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QVariantMap>

class QNetworkAccessManager;

namespace sheetfold
{

// Time-outs of the account-service calls, in milliseconds. Calls that name none of their
// own get the generous default, so a dead connection never holds a worker for good.
constexpr int LOGIN_TIMEOUT_MS = 30'000;
constexpr int SOCIAL_CODE_TIMEOUT_MS = 10'000;
constexpr int REGISTER_TIMEOUT_MS = 30'000;
constexpr int MAPPING_TIMEOUT_MS = 45'000;
constexpr int DEFAULT_TIMEOUT_MS = 120'000;

// Replies larger than this are refused rather than held in memory.
constexpr qint64 MAX_REPLY_BYTES = 16 * 1024 * 1024;

// Whether a call may go to this address: https to any host; plain http only to a loopback
// host (the local development service); nothing else.
bool is_allowed_service_url(const QUrl &url);

// The base address of the service followed by a path such as "/api/client_login".
QUrl service_url(const QString &base, const QString &path);

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One reply as received: its HTTP status and its body. The status is read whatever it is.
struct ServiceReply
{
    int status = 0;
    QByteArray body;
};

// Sends one request and waits for its whole reply on the calling thread, which needs no
// running event loop of its own (a worker's thread). The manager must belong to that thread.
// Throws SheetfoldError when the address is refused, on a network failure (no HTTP reply at
// all), when the time-out passes (a time-out <= 0 means DEFAULT_TIMEOUT_MS) and for an
// oversized reply. Certificates are always verified; redirects are not followed.
ServiceReply send_request(QNetworkAccessManager &manager, const QByteArray &method, const QUrl &url,
                          const QByteArray &body, int timeout_ms, const HeaderList &headers = {});

// POST with a JSON body (Content-Type application/json), written in one line with "," and
// ":" and non-ASCII characters as UTF-8.
ServiceReply post_json(QNetworkAccessManager &manager, const QUrl &url, const JsonObject &body, int timeout_ms,
                       const HeaderList &headers = {});

// GET without a body.
ServiceReply get_request(QNetworkAccessManager &manager, const QUrl &url, int timeout_ms,
                         const HeaderList &headers = {});

// The reply's body read as a JSON object, its members in the order received; throws
// SheetfoldError ("JSONDecodeError") when it is not one.
JsonObject reply_json(const ServiceReply &reply);
// The same as a map, as the callers that pass it on take it.
QVariantMap reply_object(const ServiceReply &reply);

// The device fields every login body ends with: mac_address (null when the machine has
// none), system, hostname, version.
void add_device_fields(JsonObject &body);

} // namespace sheetfold
