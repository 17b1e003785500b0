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

// The largest body a request to `path` may carry.
qint64 body_limit(const QByteArray &path);

// The listening socket of the service. It watches every connection's bytes before the HTTP
// server reads them (it only peeks, so the server still gets them all) and follows the
// requests' framing: a request whose Content-Length passes its path's limit, whose head is
// too large, or that sends its body in chunks (no length given up front) is answered at once
// with 413, 431 or 411, its bytes are thrown away unread, and the connection is closed.
class BodyLimitedTcpServer : public QTcpServer
{
  public:
    using QTcpServer::QTcpServer;

  protected:
    void incomingConnection(qintptr descriptor) override;
};

} // namespace sheetfold::devserver
