#pragma once

#include <QByteArray>
#include <QTcpServer>

namespace sheetfold::devserver
{

// Request bodies larger than this are refused with 413 before they are read into memory.
constexpr qint64 MAX_BODY_BYTES = 1024 * 1024;
// The statistics upload carries whole records: it may send more.
constexpr qint64 MAX_STATS_BODY_BYTES = 8 * 1024 * 1024;
// A request line and headers larger than this are refused with 431.
constexpr qint64 MAX_HEAD_BYTES = 64 * 1024;
// A connection with no request in work is closed when no whole request has come for this long.
constexpr int DEFAULT_IDLE_TIMEOUT_MS = 30'000;

// The largest body a request to `path` may carry.
qint64 body_limit(const QByteArray &path);

// The listening socket of the service, in front of the HTTP server. It keeps every client
// connection to itself and reads the requests off it:
// - a head and a body are read only within their limits. A head over MAX_HEAD_BYTES (431), a
//   Content-Length over its path's limit (413), a body sent in chunks with no length given up
//   front (411) or a head that is no HTTP/1.x request (400) is answered as soon as its head
//   shows it, and the connection is closed; the bytes that follow are thrown away unread into
//   memory, since the socket reads only a small buffer ahead;
// - each whole request goes on to the HTTP server over a private socket pair that carries the
//   client's address, one at a time: the next goes only once the reply to the one before has
//   come back and been passed on, so replies leave in the order of their requests even when
//   one waits for a password check (pipelining), and a few further requests are read ahead;
// - a connection with no request in work is closed when its next whole request has not come
//   within the idle time after the last reply (or its opening), however slowly bytes trickle.
class ServiceListener : public QTcpServer
{
  public:
    explicit ServiceListener(int idle_timeout_ms = DEFAULT_IDLE_TIMEOUT_MS, QObject *parent = nullptr);

  protected:
    void incomingConnection(qintptr descriptor) override;

  private:
    int idle_timeout_ms;
};

} // namespace sheetfold::devserver
