#pragma once
// Test helpers for the account-service client: the development service run as a child
// process on a free loopback port, and a tiny HTTP server that answers with canned bytes.
// Header-only so the GUI tests can include it as well.

#include <QByteArray>
#include <QEventLoop>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <utility>

namespace sheetfold::testing
{

class DevServerProcess
{
  public:
    explicit DevServerProcess(QString db_path) : db(std::move(db_path)) {}
    ~DevServerProcess() { stop(); }
    DevServerProcess(const DevServerProcess &) = delete;
    DevServerProcess &operator=(const DevServerProcess &) = delete;

    static QString binary() { return QStringLiteral(SF_BINARY_DIR "/tools/dev_server/sheetfold-dev-server"); }
    static bool available() { return QFileInfo(binary()).isExecutable(); }

    // Runs one command of the server's command line against the database.
    bool command(const QStringList &args)
    {
        QProcess p;
        p.start(binary(), QStringList{QStringLiteral("--db"), db} + args);
        return p.waitForFinished(60'000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    bool add_user(const QString &email, const QString &password, bool verified = true)
    {
        QStringList args{QStringLiteral("add-user"), email, password};
        if (!verified)
            args << QStringLiteral("--unverified");
        return command(args);
    }

    // Starts serving (port 0: a free one) and waits for the port it prints.
    bool start(quint16 wanted = 0)
    {
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(binary(),
                      QStringList{QStringLiteral("--port"), QString::number(wanted), QStringLiteral("--db"), db} +
                          extra_args);
        if (!process.waitForStarted(30'000))
            return false;
        static const QRegularExpression listening(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
        QByteArray seen;
        while (process.waitForReadyRead(30'000))
        {
            seen += process.readAllStandardOutput();
            const auto match = listening.match(QString::fromUtf8(seen));
            if (match.hasMatch())
            {
                port = static_cast<quint16>(match.captured(1).toUInt());
                return port != 0;
            }
        }
        return false;
    }
    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(10'000))
        {
            process.kill();
            process.waitForFinished(10'000);
        }
    }
    QString base_url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }

    // One plain HTTP call to the running service on this thread (whose event loop runs while
    // it waits): status and body; status 0 when no reply came.
    std::pair<int, QByteArray> call(const QByteArray &method, const QString &path, const QByteArray &body = {},
                                    const QByteArray &token = {})
    {
        QNetworkAccessManager manager;
        QNetworkRequest request(QUrl(base_url() + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token);
        std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, method, body));
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(60'000, &loop, &QEventLoop::quit);
        if (!reply->isFinished())
            loop.exec();
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    }

    // Signs in by password; the session token of the reply, or empty text.
    QByteArray login(const QString &email, const QString &password)
    {
        const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("email"), email},
                                                          {QStringLiteral("password"), password}})
                                    .toJson(QJsonDocument::Compact);
        const auto [status, reply] = call(QByteArrayLiteral("POST"), QStringLiteral("/api/client_login"), body);
        if (status != 200)
            return {};
        return QJsonDocument::fromJson(reply).object().value(QStringLiteral("session_token")).toString().toLatin1();
    }

    QString db;
    QStringList extra_args; // further serving options, e.g. --play-providers FILE
    quint16 port = 0;
    QProcess process;
};

// A loopback port that nothing listens on (taken from the system, then released).
inline quint16 unused_port()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress(QHostAddress::LocalHost), 0))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// Answers every request, once its body has arrived, with the given raw response bytes;
// with an empty response it reads the request and never answers. Runs on the thread that
// owns it, whose event loop must keep running.
class CannedHttpServer
{
  public:
    explicit CannedHttpServer(QByteArray raw_response) : response(std::move(raw_response))
    {
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection())
            {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    qsizetype length = 0;
                    for (const QByteArray &line : buffer->left(end).split('\n'))
                        if (line.toLower().startsWith("content-length:"))
                            length = line.mid(15).trimmed().toLongLong();
                    if (buffer->size() < end + 4 + length)
                        return;
                    ++requests;
                    if (!response.isEmpty())
                    {
                        socket->write(response);
                        socket->disconnectFromHost();
                    }
                });
            }
        });
        server.listen(QHostAddress(QHostAddress::LocalHost), 0);
    }
    QString base_url() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()); }

    static QByteArray http(int status, const QByteArray &reason, const QByteArray &content_type, const QByteArray &body)
    {
        return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Type: " + content_type +
               "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }

    QTcpServer server;
    QByteArray response;
    int requests = 0;
};

} // namespace sheetfold::testing
