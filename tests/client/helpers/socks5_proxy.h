/*
 * Each accepted client gets its own Session, shared by the slots on its socket, and step() moves
 * that session through the handshake as bytes arrive. Input collects in one buffer, and a stage
 * acts only when its whole message is there, so messages may come split or joined. After a
 * permitted request the buffer feeds a second socket to the target port, and replies are copied
 * straight back. Closing either side closes the other.
 */
#pragma once
// A SOCKS5 proxy on a loopback port that asks for a user name and password (RFC 1928 and
// 1929) and relays CONNECT requests to loopback addresses only. Runs on the owning thread's
// event loop, which must keep running. Header-only.

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

#include <memory>

namespace sheetfold::testing
{

class Socks5Proxy
{
  public:
    Socks5Proxy(QString user_, QString password_) : user(std::move(user_)), password(std::move(password_))
    {
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket *client = server.nextPendingConnection())
                accept(client);
        });
        // Port 0 lets the system choose a free port, which port() then reports.
        server.listen(QHostAddress(QHostAddress::LocalHost), 0);
    }
    quint16 port() const { return server.serverPort(); }

    QTcpServer server;
    QString user;
    QString password;
    // Grows once the upstream socket connects, so a refused target or failed connect is not
    // counted.
    int tunnels = 0;      // CONNECT requests relayed
    int refused_auth = 0; // wrong user name or password

  private:
    struct Session
    {
        enum Stage
        {
            Greeting,
            Auth,
            Request,
            Relay
        } stage = Greeting;
        // Bytes received but not yet consumed; each stage removes just its own message.
        QByteArray in;
        // Null until a request is accepted; owned by the client socket as its child.
        QTcpSocket *upstream = nullptr;
    };

    void accept(QTcpSocket *client)
    {
        auto s = std::make_shared<Session>();
        QObject::connect(client, &QTcpSocket::disconnected, client, [client, s] {
            if (s->upstream)
                s->upstream->disconnectFromHost();
            client->deleteLater();
        });
        QObject::connect(client, &QTcpSocket::readyRead, client, [this, client, s] {
            s->in += client->readAll();
            step(client, *s);
        });
    }

    // disconnectFromHost() lets pending bytes go out first, so the client still gets the reply.
    static void fail(QTcpSocket *client, const QByteArray &reply)
    {
        client->write(reply);
        client->disconnectFromHost();
    }

    void step(QTcpSocket *client, Session &s)
    {
        if (s.stage == Session::Greeting)
        {
            // Lengths are read as unsigned because a plain char may be negative above 127.
            if (s.in.size() < 2 || s.in.size() < 2 + static_cast<unsigned char>(s.in[1]))
                return;
            const QByteArray methods = s.in.mid(2, static_cast<unsigned char>(s.in[1]));
            s.in.remove(0, 2 + methods.size());
            if (methods.contains('\x02'))
            {
                client->write(QByteArray("\x05\x02", 2));
                s.stage = Session::Auth;
            }
            else
            {
                return fail(client, QByteArray("\x05\xff", 2));
            }
        }
        // A separate if, not an else: bytes that came along with the previous message are handled
        // now, as no further readyRead may follow for them.
        if (s.stage == Session::Auth)
        {
            if (s.in.size() < 2)
                return;
            const int ulen = static_cast<unsigned char>(s.in[1]);
            // With user "bob" and password "pw", the password length sits at index 5, the password
            // starts at 6 and the message takes 8 bytes.
            if (s.in.size() < 3 + ulen)
                return;
            const int plen = static_cast<unsigned char>(s.in[2 + ulen]);
            if (s.in.size() < 3 + ulen + plen)
                return;
            const QString u = QString::fromUtf8(s.in.mid(2, ulen));
            const QString p = QString::fromUtf8(s.in.mid(3 + ulen, plen));
            s.in.remove(0, 3 + ulen + plen);
            if (u != user || p != password)
            {
                ++refused_auth;
                return fail(client, QByteArray("\x01\x01", 2));
            }
            client->write(QByteArray("\x01\x00", 2));
            s.stage = Session::Request;
        }
        if (s.stage == Session::Request)
        {
            if (s.in.size() < 5)
                return;
            QString host;
            qsizetype at = 4;
            const char type = s.in[3];
            if (type == 1)
            {
                if (s.in.size() < 10)
                    return;
                host = QHostAddress(qFromBigEndian<quint32>(s.in.constData() + 4)).toString();
                at = 8;
            }
            else if (type == 3)
            {
                const int len = static_cast<unsigned char>(s.in[4]);
                // For "localhost" the length is 9, so 16 bytes are needed and the port starts at
                // index 14.
                if (s.in.size() < 5 + len + 2)
                    return;
                host = QString::fromLatin1(s.in.mid(5, len));
                at = 5 + len;
            }
            else
            {
                // The explicit size keeps the zero bytes, at which a plain C string would end.
                return fail(client, QByteArray("\x05\x08\x00\x01\0\0\0\0\0\0", 10));
            }
            const quint16 port = qFromBigEndian<quint16>(s.in.constData() + at);
            s.in.remove(0, at + 2);
            if (host != QStringLiteral("127.0.0.1") && host != QStringLiteral("localhost"))
                return fail(client, QByteArray("\x05\x02\x00\x01\0\0\0\0\0\0", 10));
            s.stage = Session::Relay;
            auto *up = new QTcpSocket(client);
            s.upstream = up;
            // The reference to the session holds because the client's own slots keep it alive, and
            // this connection ends with the client.
            QObject::connect(up, &QTcpSocket::connected, client, [this, client, up, &s] {
                ++tunnels;
                client->write(QByteArray("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00", 10));
                // Sends on what the client wrote before the upstream was connected; step() leaves
                // such bytes in the buffer until then.
                up->write(s.in);
                s.in.clear();
            });
            QObject::connect(up, &QTcpSocket::readyRead, client, [client, up] { client->write(up->readAll()); });
            QObject::connect(up, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
            QObject::connect(up, &QTcpSocket::errorOccurred, client, [client, up](QAbstractSocket::SocketError) {
                // Only a failure outside the connected state gets a SOCKS error reply; during
                // relaying those bytes would corrupt the stream.
                if (up->state() != QAbstractSocket::ConnectedState)
                    fail(client, QByteArray("\x05\x05\x00\x01\0\0\0\0\0\0", 10));
            });
            up->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
            return;
        }
        if (s.stage == Session::Relay && s.upstream && s.upstream->state() == QAbstractSocket::ConnectedState &&
            !s.in.isEmpty())
        {
            s.upstream->write(s.in);
            s.in.clear();
        }
    }
};

} // namespace sheetfold::testing
