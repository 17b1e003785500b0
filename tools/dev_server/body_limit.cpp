/*
 * Puts a gate in front of an HTTP server: each accepted socket gets its own small parser, which
 * reads request heads from peeked bytes and counts off the bodies that follow. While the parser
 * answers Pass, the data stays in the socket for the server. On another verdict the connection
 * turns to refused for good, a JSON error is written straight to the socket, and a timer closes
 * it. The parser and the refused flag are shared state held by the socket's read handler, which
 * has to be connected before the socket is handed on.
 */
#include "body_limit.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace sheetfold::devserver
{

namespace
{
// How long a refused connection stays open for the client to read the answer.
constexpr int REFUSED_LINGER_MS = 2000;

// Follows the request framing of one connection from the bytes it peeks at.
class Framing
{
  public:
    enum class Verdict
    {
        // Nothing to object to so far; also the verdict on a head that is still incomplete.
        Pass,
        TooLarge,
        HeadTooLarge,
        LengthRequired,
        BadRequest,
    };

    // Takes the next bytes of the connection; anything but Pass ends the connection.
    Verdict feed(const QByteArray &bytes)
    {
        // One chunk can hold the end of a body, whole requests and the start of another head, so
        // the loop runs until the chunk is used up.
        qsizetype at = 0;
        while (at < bytes.size())
        {
            if (body_left > 0)
            {
                // With 100 body bytes due and 30 in the chunk, 30 are skipped and 70 stay due for
                // the next call.
                const qint64 take = std::min<qint64>(body_left, bytes.size() - at);
                body_left -= take;
                at += take;
                continue;
            }
            // Inside a request head: collect it up to the empty line.
            const qsizetype before = head.size();
            head += bytes.mid(at);
            const qsizetype end = head.indexOf("\r\n\r\n");
            if (end < 0)
            {
                // Without this check a head that never ends would grow in memory without bound.
                if (head.size() > MAX_HEAD_BYTES)
                    return Verdict::HeadTooLarge;
                return Verdict::Pass;
            }
            if (end + 4 > MAX_HEAD_BYTES)
                return Verdict::HeadTooLarge;
            // Moves past only this chunk's share of the head: with 10 bytes kept from before and
            // the empty line found at 20, 24 - 10 = 14 bytes are used.
            at += end + 4 - before;
            const Verdict verdict = read_head(head.left(end));
            // The buffer also took in whatever followed the head; that part is read again from the
            // chunk, as body or as the next head.
            head.clear();
            if (verdict != Verdict::Pass)
                return verdict;
        }
        return Verdict::Pass;
    }

  private:
    Verdict read_head(const QByteArray &text)
    {
        const QList<QByteArray> lines = text.split('\n');
        // Blank lines before a request line are allowed and skipped.
        qsizetype first = 0;
        while (first < lines.size() && lines.at(first).trimmed().isEmpty())
            ++first;
        if (first == lines.size())
            return Verdict::Pass;
        const QList<QByteArray> request_line = lines.at(first).trimmed().split(' ');
        if (request_line.size() < 2)
            return Verdict::BadRequest;
        QByteArray path = request_line.at(1);
        const qsizetype query = path.indexOf('?');
        if (query >= 0)
            path.truncate(query);
        // Without a Content-Length the request counts as having no body, so the next byte starts a
        // new head.
        qint64 length = 0;
        bool has_length = false;
        for (qsizetype i = first + 1; i < lines.size(); ++i)
        {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            // A chunked body has no length known up front, so its end could not be found by
            // counting.
            if (name == "transfer-encoding" && value.toLower() != "identity")
                return Verdict::LengthRequired;
            if (name == "content-length")
            {
                bool ok = false;
                const qint64 n = value.toLongLong(&ok);
                // A repeated Content-Length is accepted only when the values agree: 5 and 5 pass,
                // 5 and 6 do not.
                if (!ok || n < 0 || (has_length && n != length))
                    return Verdict::BadRequest;
                length = n;
                has_length = true;
            }
        }
        if (length > body_limit(path))
            return Verdict::TooLarge;
        // Set only for an accepted request; feed() skips this many bytes before it looks for
        // another head.
        body_left = length;
        return Verdict::Pass;
    }

    QByteArray head;
    qint64 body_left = 0;
};

QByteArray refusal(Framing::Verdict verdict)
{
    // The defaults serve BadRequest; Pass is listed only to complete the switch, as the caller
    // returns before asking for a refusal.
    int status = 400;
    QByteArray reason = "Bad Request";
    QString message = QStringLiteral("bad request");
    switch (verdict)
    {
    case Framing::Verdict::TooLarge:
        status = 413;
        reason = "Payload Too Large";
        message = QStringLiteral("the request body is too large");
        break;
    case Framing::Verdict::HeadTooLarge:
        status = 431;
        reason = "Request Header Fields Too Large";
        message = QStringLiteral("the request headers are too large");
        break;
    case Framing::Verdict::LengthRequired:
        status = 411;
        reason = "Length Required";
        message = QStringLiteral("the request body needs a Content-Length");
        break;
    case Framing::Verdict::BadRequest:
    case Framing::Verdict::Pass:
        break;
    }
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("category"), QStringLiteral("failure")},
                                                      {QStringLiteral("message"), message}})
                                .toJson(QJsonDocument::Compact);
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
           "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}
} // namespace

qint64 body_limit(const QByteArray &path)
{
    // The match is exact, so the caller has to cut off the query string first.
    return path == "/api/stats" ? MAX_STATS_BODY_BYTES : MAX_BODY_BYTES;
}

void BodyLimitedTcpServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor))
    {
        delete socket;
        return;
    }
    // Shared pointers, because the handler outlives this function and keeps both from one read to
    // the next.
    auto framing = std::make_shared<Framing>();
    auto refused = std::make_shared<bool>(false);
    // Connected before the HTTP server takes the socket, so this runs first on every read: it
    // sees each new byte once, while it is still waiting in the socket.
    connect(socket, &QTcpSocket::readyRead, socket, [socket, framing, refused] {
        if (*refused)
        {
            socket->readAll(); // thrown away: the server never sees it
            return;
        }
        const Framing::Verdict verdict = framing->feed(socket->peek(socket->bytesAvailable()));
        if (verdict == Framing::Verdict::Pass)
            return;
        *refused = true;
        // Empties the socket before the server's own read handler runs, so the refused bytes do
        // not reach it.
        socket->readAll();
        socket->write(refusal(verdict));
        socket->flush();
        // The socket is the timer's context, so the call is dropped if the socket is destroyed
        // first.
        QTimer::singleShot(REFUSED_LINGER_MS, socket, [socket] { socket->disconnectFromHost(); });
    });
    addPendingConnection(socket);
}

} // namespace sheetfold::devserver
