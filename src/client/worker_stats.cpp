#include "client/worker_stats.h"

#include "client/config.h"
#include "client/service_client.h"
#include "client/session.h"
#include "core/error_info.h"
#include "core/json/json_reader.h"
#include "core/json/json_writer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace sheetfold
{

namespace
{
const QString CLAIM_MARK = QStringLiteral(".claim-");

std::filesystem::path native_path(const QString &path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

[[noreturn]] void fail_with(ErrorKind kind, const QString &message)
{
    throw SheetfoldError(kind, message);
}

// A pending file taken out of the queue by this run: renamed to a name no other run lists
// as pending. Unless it is removed, it gets its name back when the claim ends, so a failure
// while it is held leaves it in the queue.
class Claim
{
  public:
    explicit Claim(QString original) : original_(std::move(original)) {}
    ~Claim()
    {
        if (held_)
            restore();
    }
    Claim(const Claim &) = delete;
    Claim &operator=(const Claim &) = delete;

    // Renames the file; false when another run took it first (or it is gone). The rename
    // replaces nothing (the claimed name is new) and succeeds for one run only.
    bool take()
    {
        claimed_ = original_ + CLAIM_MARK + QString::number(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char('-') +
                   QString::number(QRandomGenerator::global()->generate(), 16);
        std::error_code error;
        std::filesystem::rename(native_path(original_), native_path(claimed_), error);
        held_ = !error;
        return held_;
    }
    const QString &path() const { return claimed_; }

    bool remove()
    {
        if (!QFile::remove(claimed_))
            return false;
        held_ = false;
        return true;
    }
    // Puts the file back into the queue. Should that fail, the claim is picked up again
    // once it is stale (restore_stale_claims).
    void restore()
    {
        held_ = false;
        QFile::rename(claimed_, original_);
    }

  private:
    QString original_;
    QString claimed_;
    bool held_ = false;
};

// Claims left behind by a run that never finished (the process ended while it sent) go
// back into the queue. QFile::rename never replaces a file, and of two runs restoring the
// same claim only one finds it.
void restore_stale_claims(const QString &folder)
{
    static const QRegularExpression claimed(QStringLiteral("^(.+\\.json)\\.claim-(\\d{1,15})-[0-9a-f]+$"));
    const QDir dir(folder);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden, QDir::NoSort);
    for (const QString &name : names)
    {
        const QRegularExpressionMatch match = claimed.match(name);
        if (!match.hasMatch())
            continue;
        const qint64 age = now - match.captured(2).toLongLong();
        if (age < STATS_STALE_CLAIM_MS && age > -STATS_STALE_CLAIM_MS)
            continue;
        QFile::rename(dir.filePath(name), dir.filePath(match.captured(1)));
    }
}

// Writes the record as a new queue file. Gives false when it could not be written.
bool write_record(const QString &folder, const JsonObject &stats)
{
    const QByteArray content = write_json(stats, JsonFormat::sorted_file());
    const QDir dir(folder);
    // The name's eight digits are the low bits of the time, which repeat every seven minutes
    // or so: never write over a record that is still waiting.
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const QString name = QStringLiteral("stats-") + time_based_uuid().toString(QUuid::WithoutBraces).left(8) +
                             QStringLiteral(".json");
        const QString path = dir.filePath(name);
        if (QFileInfo::exists(path))
            continue;
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        // Readable by its owner only, from before the record is written into it.
        constexpr auto owner_only = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        if (!file.setPermissions(owner_only))
        {
            file.cancelWriting();
            return false;
        }
        file.write(content);
        return file.commit() && QFile::setPermissions(path, owner_only);
    }
    return false;
}
} // namespace

WorkerStats::WorkerStats(QVariantMap user_, JsonObject stats_, QString base_, QString app_folder_, int timeout_ms_)
    : session_token(sheetfold::session_token(user_.value(QStringLiteral("id")))), user(std::move(user_)),
      stats(std::move(stats_)), base(base_.isEmpty() ? CONF().APP_DOMAIN : std::move(base_)),
      app_folder(app_folder_.isEmpty() ? CONF().APP_FOLDER : std::move(app_folder_)), timeout_ms(timeout_ms_)
{
}

void WorkerStats::fail(const ErrorInfo &error)
{
    Q_EMIT signals->general_error_signal(error);
}

void WorkerStats::work()
{
    const std::optional<QString> user_id = stats_user_id(user);
    if (!user_id)
        fail_with(ErrorKind::ValueError, QStringLiteral("the user record holds no user id"));
    const QString folder = stats_folder(app_folder, *user_id);
    if (!make_private_folder(app_folder) || !make_private_folder(QDir(app_folder).filePath(QStringLiteral("stats"))) ||
        !make_private_folder(folder))
        fail_with(ErrorKind::OSError, QStringLiteral("cannot create the statistics folder %1").arg(folder));

    // A record that cannot be written is lost; the queue is still sent.
    write_record(folder, stats);
    // Without a session of this user the service takes nothing: the queue waits for a login.
    if (session_token.isEmpty())
        return;

    restore_stale_claims(folder);
    const QFileInfo folder_info(folder);
    if (!folder_info.isDir() || !folder_info.isReadable() || !folder_info.isExecutable())
        fail_with(ErrorKind::OSError, QStringLiteral("cannot read the statistics folder %1").arg(folder));
    const QDir dir(folder);
    // Regular files only: a pipe named like a record would hold the read for good.
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden, QDir::NoSort);

    // The manager belongs to the thread that uses it: this pool thread.
    QNetworkAccessManager manager;
    const QUrl url = service_url(base, QStringLiteral("/api/stats"));
    const JsonValue user_id_value = JsonValue::from_variant(user.value(QStringLiteral("id")));
    for (const QString &name : names)
    {
        if (!is_pending_stats_name(name))
            continue;
        Claim claim(dir.filePath(name));
        if (!claim.take())
            continue; // another run of this user has it

        std::optional<JsonObject> record;
        QFile file(claim.path());
        if (file.open(QIODevice::ReadOnly))
            record = read_ordered_object(file.readAll());
        file.close();
        if (!record)
        {
            if (!claim.remove())
                fail_with(ErrorKind::OSError,
                          QStringLiteral("cannot delete the unreadable statistics file %1").arg(dir.filePath(name)));
            continue;
        }

        JsonObject body;
        body.insert(QStringLiteral("user_id"), user_id_value);
        body.insert(QStringLiteral("stats"), std::move(*record));
        const ServiceReply reply = post_json(manager, url, body, timeout_ms, bearer_header(session_token));
        if (reply.status == 401)
        {
            // The session has ended (logged out elsewhere, expired): keep the record, stop
            // here, and send nothing more until a new login brings a new session.
            claim.restore();
            if (sheetfold::session_token(user.value(QStringLiteral("id"))) == session_token)
                clear_session();
            fail_with(ErrorKind::SessionError, QStringLiteral("the service no longer accepts this login; the statistics are "
                                                     "kept and sent after the next login"));
        }
        // 500 and 413 (too large to be taken ever): rejected for good.
        bool done = reply.status == 500 || reply.status == 413;
        if (reply.status == 200)
        {
            const QVariantMap answer = reply_object(reply);
            const QVariant result = answer.value(QStringLiteral("result"));
            done = result.typeId() == QMetaType::QString && result.toString() == QStringLiteral("success");
        }
        if (!done || !claim.remove())
            claim.restore();
    }
}

QString stats_folder(const QString &app_folder, const QString &user_id)
{
    return QDir(app_folder).filePath(QStringLiteral("stats/") + user_id);
}

std::optional<QString> stats_user_id(const QVariantMap &user)
{
    const QVariant id = user.value(QStringLiteral("id"));
    switch (id.typeId())
    {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = id.toDouble();
        if (!std::isfinite(number) || number < 1 || number > 9.0e15 || number != std::floor(number))
            return std::nullopt;
        return QString::number(static_cast<qint64>(number));
    }
    case QMetaType::QString: {
        static const QRegularExpression digits(QStringLiteral("^[1-9][0-9]{0,14}$"));
        const QString text = id.toString();
        if (!digits.match(text).hasMatch())
            return std::nullopt;
        return text;
    }
    default:
        return std::nullopt;
    }
}

bool is_pending_stats_name(const QString &file_name)
{
    return file_name.endsWith(QStringLiteral(".json")) && file_name.contains(QStringLiteral("stats"));
}

QUuid time_based_uuid()
{
    // 100 ns steps between 1582-10-15 and 1970-01-01.
    constexpr quint64 GREGORIAN_OFFSET = 0x01B21DD213814000ULL;
    static std::atomic<quint64> last{0};
    const auto since_epoch =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const quint64 now = static_cast<quint64>(since_epoch / 100) + GREGORIAN_OFFSET;
    quint64 previous = last.load();
    quint64 stamp = 0;
    do
    {
        stamp = now > previous ? now : previous + 1;
    } while (!last.compare_exchange_weak(previous, stamp));

    QRandomGenerator *random = QRandomGenerator::global();
    const quint16 clock_seq = static_cast<quint16>((random->generate() & 0x3FFFu) | 0x8000u); // RFC 4122 variant
    const quint64 node = (random->generate64() & 0xFFFFFFFFFFFFULL) | 0x010000000000ULL;      // multicast bit
    return QUuid(static_cast<uint>(stamp & 0xFFFFFFFFu), static_cast<ushort>((stamp >> 32) & 0xFFFFu),
                 static_cast<ushort>(((stamp >> 48) & 0x0FFFu) | 0x1000u), static_cast<uchar>(clock_seq >> 8),
                 static_cast<uchar>(clock_seq & 0xFFu), static_cast<uchar>(node >> 40), static_cast<uchar>(node >> 32),
                 static_cast<uchar>(node >> 24), static_cast<uchar>(node >> 16), static_cast<uchar>(node >> 8),
                 static_cast<uchar>(node));
}

std::optional<JsonObject> read_ordered_object(const QByteArray &json)
{
    try
    {
        return parse_json_object(json);
    }
    catch (const SheetfoldError &)
    {
        return std::nullopt;
    }
}

} // namespace sheetfold
