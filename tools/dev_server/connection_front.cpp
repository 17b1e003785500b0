#include "connection_front.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

#include <sys/socket.h>
#include <unistd.h>

namespace sheetfold::devserver
{

namespace
{
// How much the client socket reads ahead of what has been taken from it.
constexpr qint64 CLIENT_READ_AHEAD = 64 * 1024;
// Whole requests read ahead on one connection while an earlier one is in work.
constexpr int MAX_READ_AHEAD_REQUESTS = 8;
// How long a refused connection stays open for the client to read the answer.
constexpr int REFUSED_LINGER_MS = 2000;

// The HTTP server's end of a connection's socket pair: it shows the client's address.
class InnerSocket : public QTcpSocket
{
  public:
    InnerSocket(const QHostAddress &client, QObject *parent) : QTcpSocket(parent), client(client) {}
    void show_client_address() { setPeerAddress(client); }

  private:
    QHostAddress client;
};

QByteArray refusal(int status, const QByteArray &reason, const QString &message)
{
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("category"), QStringLiteral("failure")},
                                                      {QStringLiteral("message"), message}})
                                .toJson(QJsonDocument::Compact);
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
           "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// What a request head says about the request's framing.
struct RequestHead
{
    QByteArray refused; // the whole answer when the request is refused; empty otherwise
    qint64 body_bytes = 0;
    bool close_after = false;
};

RequestHead read_request_head(const QByteArray &text)
{
    RequestHead head;
    const QList<QByteArray> lines = text.trimmed().split('\n');
    const QList<QByteArray> request_line = lines.first().trimmed().split(' ');
    if (request_line.size() != 3 || request_line.at(0).isEmpty() || !request_line.at(2).startsWith("HTTP/1."))
    {
        head.refused = refusal(400, "Bad Request", QStringLiteral("the request line is not HTTP/1.x"));
        return head;
    }
    QByteArray path = request_line.at(1);
    const qsizetype query = path.indexOf('?');
    if (query >= 0)
        path.truncate(query);
    bool has_length = false;
    bool keep_alive = request_line.at(2) != "HTTP/1.0";
    for (qsizetype i = 1; i < lines.size(); ++i)
    {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        const QByteArray name = line.left(std::max<qsizetype>(colon, 0)).toLower();
        if (name.isEmpty() || std::any_of(name.cbegin(), name.cend(), [](char c) { return c <= ' ' || c == 127; }))
        {
            head.refused = refusal(400, "Bad Request", QStringLiteral("a request header has no valid name"));
            return head;
        }
        const QByteArray value = line.mid(colon + 1).trimmed().toLower();
        if (name == "transfer-encoding" && value != "identity")
        {
            head.refused = refusal(411, "Length Required", QStringLiteral("the request body needs a Content-Length"));
            return head;
        }
        if (name == "content-length")
        {
            bool ok = false;
            const qint64 n = value.toLongLong(&ok);
            if (!ok || n < 0 || (has_length && n != head.body_bytes))
            {
                head.refused = refusal(400, "Bad Request", QStringLiteral("the Content-Length is not one number"));
                return head;
            }
            head.body_bytes = n;
            has_length = true;
        }
        if (name == "connection")
        {
            if (value.contains("close"))
                keep_alive = false;
            else if (value.contains("keep-alive"))
                keep_alive = true;
        }
    }
    if (head.body_bytes > body_limit(path))
        head.refused = refusal(413, "Payload Too Large", QStringLiteral("the request body is too large"));
    head.close_after = !keep_alive;
    return head;
}

// The Content-Length of a reply head from the HTTP server (it always gives one); -1: none.
qint64 reply_length(const QByteArray &head)
{
    for (const QByteArray &line : head.split('\n'))
    {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
        {
            bool ok = false;
            const qint64 n = line.mid(colon + 1).trimmed().toLongLong(&ok);
            return ok && n >= 0 ? n : -1;
        }
    }
    return -1;
}

// One client connection: reads its requests, hands them on in turn, passes the replies back.
class Connection : public QObject
{
  public:
    Connection(QTcpSocket *client_socket, QTcpSocket *backend_socket, int idle_timeout_ms, QObject *parent)
        : QObject(parent), client(client_socket), backend(backend_socket), idle_ms(idle_timeout_ms)
    {
        client->setParent(this);
        backend->setParent(this);
        client->setReadBufferSize(CLIENT_READ_AHEAD);
        deadline.setSingleShot(true);
        connect(&deadline, &QTimer::timeout, this, &Connection::on_deadline);
        connect(client, &QTcpSocket::readyRead, this, &Connection::read_requests);
        connect(client, &QTcpSocket::disconnected, this, &Connection::on_client_gone);
        connect(client, &QTcpSocket::bytesWritten, this, &Connection::on_client_bytes_written);
        connect(backend, &QTcpSocket::readyRead, this, &Connection::read_reply);
        connect(backend, &QTcpSocket::disconnected, this, &Connection::on_backend_gone);
        deadline.start(idle_ms);
        read_requests();
    }

  private:
    struct Request
    {
        QByteArray bytes;
        bool close_after = false;
        bool refused = false; // `bytes` is the answer itself
    };

    bool client_open() const { return client->state() == QAbstractSocket::ConnectedState; }

    void read_requests()
    {
        if (no_more_requests)
        {
            client->skip(client->bytesAvailable()); // thrown away: a refused or closing connection
            send_next();
            return;
        }
        while (!no_more_requests && waiting.size() < MAX_READ_AHEAD_REQUESTS && waiting_bytes() < MAX_STATS_BODY_BYTES)
        {
            if (input.isEmpty())
            {
                if (client->bytesAvailable() <= 0)
                    break;
                input = client->read(CLIENT_READ_AHEAD);
            }
            if (body_left < 0 && !take_head())
                continue;
            const qint64 take = std::min<qint64>(body_left, input.size());
            current.bytes += input.left(take);
            input.remove(0, take);
            body_left -= take;
            if (body_left == 0)
                queue_current();
        }
        if (no_more_requests)
        {
            input.clear();
            client->skip(client->bytesAvailable());
        }
        send_next();
    }

    qint64 waiting_bytes() const
    {
        qint64 sum = 0;
        for (const Request &request : waiting)
            sum += request.bytes.size();
        return sum;
    }

    // Moves the input into the head being read; true once a whole head is there.
    bool take_head()
    {
        const qsizetype before = current.bytes.size();
        current.bytes += input;
        input.clear();
        // Empty lines before a request line are allowed and skipped.
        if (before == 0)
        {
            qsizetype blank = 0;
            while (blank < current.bytes.size() && (current.bytes[blank] == '\r' || current.bytes[blank] == '\n'))
                ++blank;
            current.bytes.remove(0, blank);
        }
        const qsizetype end = current.bytes.indexOf("\r\n\r\n", std::max<qsizetype>(0, before - 3));
        if (end < 0 || end + 4 > MAX_HEAD_BYTES)
        {
            if (current.bytes.size() > MAX_HEAD_BYTES)
                refuse(refusal(431, "Request Header Fields Too Large",
                               QStringLiteral("the request headers are too large")));
            return false;
        }
        input = current.bytes.mid(end + 4);
        current.bytes.truncate(end + 4);
        const RequestHead head = read_request_head(current.bytes.left(end));
        if (!head.refused.isEmpty())
        {
            refuse(head.refused);
            return false;
        }
        body_left = head.body_bytes;
        current.close_after = head.close_after;
        return true;
    }

    void queue_current()
    {
        if (current.close_after)
            no_more_requests = true;
        waiting.append(std::move(current));
        current = Request();
        body_left = -1;
    }

    // The answer goes out in its turn, after the replies to the requests before it.
    void refuse(const QByteArray &answer)
    {
        current = Request{answer, true, true};
        queue_current();
    }

    void send_next()
    {
        if (in_work || waiting.isEmpty())
            return;
        Request next = waiting.takeFirst();
        if (next.refused)
        {
            answer_and_close(next.bytes);
            return;
        }
        in_work = true;
        close_after_reply = next.close_after;
        deadline.stop();
        backend->write(next.bytes);
    }

    void read_reply()
    {
        while (backend->bytesAvailable() > 0)
        {
            QByteArray bytes = backend->readAll();
            if (!in_work)
                continue; // nothing was asked
            if (reply_left < 0)
            {
                reply_head += bytes;
                const qsizetype end = reply_head.indexOf("\r\n\r\n");
                if (end < 0)
                    continue;
                bytes = reply_head.mid(end + 4);
                QByteArray head = reply_head.left(end + 2);
                reply_head.clear();
                reply_left = std::max<qint64>(reply_length(head), 0);
                if (close_after_reply)
                    head += "Connection: close\r\n";
                pass_on(head + "\r\n");
            }
            const qint64 take = std::min<qint64>(reply_left, bytes.size());
            pass_on(bytes.left(take));
            reply_left -= take;
            if (reply_left == 0)
                reply_done();
        }
    }

    void pass_on(const QByteArray &bytes)
    {
        if (client_open() && !bytes.isEmpty())
            client->write(bytes);
    }

    void reply_done()
    {
        in_work = false;
        reply_left = -1;
        if (!client_open())
        {
            finish();
            return;
        }
        if (close_after_reply)
        {
            client->disconnectFromHost(); // once the reply has gone out
            return;
        }
        deadline.start(idle_ms);
        read_requests();
    }

    // Answers, lets the client read the answer, then closes; what it still sends is dropped.
    void answer_and_close(const QByteArray &answer)
    {
        no_more_requests = true;
        lingering = true;
        pass_on(answer);
        client->flush();
        on_client_bytes_written();
        deadline.start(REFUSED_LINGER_MS);
    }

    void on_client_bytes_written()
    {
        if (!lingering || write_side_shut || client->bytesToWrite() > 0 || !client_open())
            return;
        // The answer has gone: end the sending side, so the client sees the end of the reply
        // while its own unread bytes are still being taken and dropped.
        ::shutdown(static_cast<int>(client->socketDescriptor()), SHUT_WR);
        write_side_shut = true;
    }

    void on_deadline()
    {
        if (in_work)
            return;
        client->abort();
        finish();
    }

    // The HTTP server drops a connection whose request it cannot parse: the client hears why.
    void on_backend_gone()
    {
        if (in_work && reply_left < 0 && reply_head.isEmpty() && client_open())
        {
            in_work = false;
            answer_and_close(refusal(400, "Bad Request", QStringLiteral("the request cannot be read")));
            return;
        }
        finish();
    }

    void on_client_gone()
    {
        no_more_requests = true;
        if (!in_work)
            finish();
    }

    // Ends the connection; the HTTP server's end of the pair closes with it. Never while a
    // request is in work: its reply is still to come on that socket.
    void finish()
    {
        if (finished)
            return;
        finished = true;
        deadline.stop();
        client->abort();
        backend->abort();
        deleteLater();
    }

    QTcpSocket *client;
    QTcpSocket *backend;
    int idle_ms;
    QTimer deadline;

    QByteArray input;       // read from the client, not yet part of a request
    Request current;        // the request being read
    qint64 body_left = -1;  // bytes of its body still to read; -1: reading its head
    QList<Request> waiting; // whole requests, in order
    bool no_more_requests = false;

    bool in_work = false; // a request is with the HTTP server
    bool close_after_reply = false;
    QByteArray reply_head;
    qint64 reply_left = -1; // bytes of the reply body still to pass on; -1: reading its head

    bool lingering = false;
    bool write_side_shut = false;
    bool finished = false;
};
} // namespace

qint64 body_limit(const QByteArray &path)
{
    return path == "/api/stats" ? MAX_STATS_BODY_BYTES : MAX_BODY_BYTES;
}

ServiceListener::ServiceListener(int idle_timeout_ms, QObject *parent)
    : QTcpServer(parent), idle_timeout_ms(idle_timeout_ms)
{
}

void ServiceListener::incomingConnection(qintptr descriptor)
{
    auto *client = new QTcpSocket(this);
    int pair[2];
    if (!client->setSocketDescriptor(descriptor) || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    {
        delete client; // closes the descriptor
        return;
    }
    auto *inner = new InnerSocket(client->peerAddress(), this);
    auto *backend = new QTcpSocket(this);
    const bool inner_ok = inner->setSocketDescriptor(pair[0]);
    if (!inner_ok || !backend->setSocketDescriptor(pair[1]))
    {
        delete inner; // closes its descriptor once it holds it
        delete backend;
        if (!inner_ok)
            ::close(pair[0]);
        ::close(pair[1]);
        delete client;
        return;
    }
    inner->show_client_address();
    new Connection(client, backend, idle_timeout_ms, this);
    // The HTTP server takes its end of the pair as a new connection.
    addPendingConnection(inner);
}

} // namespace sheetfold::devserver
