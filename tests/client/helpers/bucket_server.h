#pragma once
// A stand-in update bucket on a loopback port for the download and update-window tests.
// Header-only so the GUI tests can include it as well.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

namespace sheetfold::testing
{

// `answer` gives the raw reply for a request path (an empty reply: the request is never
// answered). Every reply closes its connection. Runs on the owning thread's event loop.
class BucketServer
{
  public:
    BucketServer()
    {
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection())
            {
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QObject::destroyed, &server, [this, socket] { pending.remove(socket); });
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    QByteArray &seen = pending[socket];
                    seen += socket->readAll();
                    if (!seen.contains("\r\n\r\n"))
                        return;
                    const QByteArray path = seen.left(seen.indexOf("\r\n")).split(' ').value(1);
                    pending.remove(socket);
                    requested.append(path);
                    const QByteArray reply = answer ? answer(path) : QByteArray();
                    if (reply.isEmpty())
                        return;
                    socket->write(reply);
                    socket->disconnectFromHost();
                });
            }
        });
        server.listen(QHostAddress(QHostAddress::LocalHost), 0);
    }
    QString base_url() const { return QStringLiteral("http://127.0.0.1:%1/bucket/").arg(server.serverPort()); }

    static QByteArray reply(int status, const QByteArray &body, bool with_length = true)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " X\r\nConnection: close\r\n";
        if (with_length)
            head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        return head + "\r\n" + body;
    }

    QTcpServer server;
    std::function<QByteArray(const QByteArray &path)> answer;
    QList<QByteArray> requested;
    QHash<QTcpSocket *, QByteArray> pending;
};

} // namespace sheetfold::testing
