/*
 * Keeps accounts, logins, sessions and settings in one SQLite database, reached through a Qt SQL
 * connection that belongs to the object. open() has to succeed before the other calls: it prepares
 * the file, opens it, turns on foreign keys and runs the schema steps the file has not had yet.
 * The queries after that bind their values, and the calls that report a failure text leave it in
 * error_. A session token leaves in plain form once, from issue_session(), and is stored, looked
 * up and revoked by its hash.
 */
#include "dev_database.h"

#include "password_hash.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QUuid>
#include <QVariant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sheetfold::devserver
{

namespace
{
// Schema steps, oldest first. Never edit a step that has shipped: append a new one.
const QStringList &schema_steps()
{
    // A step's position is its version number: a file with user_version 3 has had steps[0] to
    // steps[2] and goes on with steps[3], the stats table. Inserting or reordering entries would
    // make existing files skip one step or repeat another. Each entry holds a single statement,
    // because Qt's SQLite driver runs one per exec().
    static const QStringList steps = {
        QStringLiteral("CREATE TABLE users ("
                       " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                       " email TEXT NOT NULL UNIQUE COLLATE NOCASE,"
                       " username TEXT NOT NULL DEFAULT '',"
                       " password_hash TEXT NOT NULL DEFAULT '',"
                       " verified INTEGER NOT NULL DEFAULT 0,"
                       " created_at TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE logins ("
                       " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                       " user_id INTEGER NOT NULL REFERENCES users(id),"
                       " kind TEXT NOT NULL,"
                       " mac_address TEXT, system TEXT, hostname TEXT, version TEXT,"
                       " at TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE stats ("
                       " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                       " user_id INTEGER NOT NULL REFERENCES users(id),"
                       " start_time TEXT, end_time TEXT, system TEXT,"
                       " raw_json TEXT NOT NULL,"
                       " received_at TEXT NOT NULL)"),
        QStringLiteral("CREATE INDEX stats_by_user ON stats (user_id)"),
        QStringLiteral("CREATE TABLE social_codes ("
                       " login_type TEXT NOT NULL, state TEXT NOT NULL, code TEXT NOT NULL,"
                       " received_at INTEGER NOT NULL,"
                       " PRIMARY KEY (login_type, state))"),
        QStringLiteral("CREATE TABLE social_accounts ("
                       " login_type TEXT NOT NULL, provider_id TEXT NOT NULL,"
                       " user_id INTEGER NOT NULL REFERENCES users(id),"
                       " registration TEXT NOT NULL, registered_at INTEGER NOT NULL,"
                       " PRIMARY KEY (login_type, provider_id))"),
        // Sign-in sessions: only a hash of each token is kept.
        QStringLiteral("CREATE TABLE sessions ("
                       " token_hash TEXT PRIMARY KEY,"
                       " user_id INTEGER NOT NULL REFERENCES users(id),"
                       " created_at INTEGER NOT NULL,"
                       " expires_at INTEGER NOT NULL)"),
    };
    return steps;
}

// Local time to the second, without an offset, such as 2024-05-01T14:30:00. It serves as a record
// only; session expiry uses epoch seconds, which compare as numbers whatever the time zone.
QString now_text()
{
    return QDateTime::currentDateTime().toString(Qt::ISODate);
}

// A missing member, a JSON null and a value of another type all become a null of text type, stored
// as SQL NULL. A number is dropped, not turned into text.
QVariant text_or_null(const QJsonValue &v)
{
    return v.isString() ? QVariant(v.toString()) : QVariant(QMetaType(QMetaType::QString));
}

// The database holds password hashes and session hashes: its file is readable and writable
// by its owner only. A new file is made with those permissions from the start (SQLite gives
// its journal the same ones); an older file is brought down to them.
bool make_owner_only_file(const QString &path, QString &error)
{
    const QByteArray native = QFile::encodeName(path);
    // Without O_TRUNC an existing database keeps its contents. The mode given here counts only
    // when the call creates the file.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        error = QStringLiteral("cannot create %1").arg(path);
        return false;
    }
    // This is what narrows a file that existed before. It works on the descriptor, so it changes
    // the very file opened above.
    const bool ok = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    if (!ok)
        error = QStringLiteral("cannot restrict the permissions of %1").arg(path);
    return ok;
}

// Gives 64 hex digits. There is no salt, so the same token gives the same text and its row can be
// found by primary key.
QString token_hash(const QByteArray &token)
{
    return QString::fromLatin1(QCryptographicHash::hash(token, QCryptographicHash::Sha256).toHex());
}
} // namespace

QJsonObject UserRow::record() const
{
    return QJsonObject{
        {QStringLiteral("id"), id}, {QStringLiteral("email"), email}, {QStringLiteral("username"), username}};
}

// Qt keeps connections in a process-wide list by name, and adding a name again replaces the
// earlier connection. A fresh UUID lets several instances live side by side.
DevDatabase::DevDatabase() : connection_(QUuid::createUuid().toString(QUuid::WithoutBraces)) {}

DevDatabase::~DevDatabase()
{
    // db_ is still invalid when open() was never called, and then there is no connection to
    // remove.
    if (db_.isValid())
    {
        db_.close();
        // The handle has to be dropped before removeDatabase(), which otherwise finds the
        // connection still in use. A copy taken through db() must be gone by then too.
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(connection_);
    }
}

bool DevDatabase::open(const QString &path)
{
    db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
    if (!db_.isValid())
    {
        error_ = QStringLiteral("the SQLite driver of Qt Sql is not available");
        return false;
    }
    // This has to come before db_.open(), since SQLite would create a missing file with its own
    // default permissions. SQLite's in-memory name is left out, or a real file called ":memory:"
    // would appear.
    if (path != QStringLiteral(":memory:") && !make_owner_only_file(path, error_))
        return false;
    db_.setDatabaseName(path);
    if (!db_.open())
    {
        error_ = db_.lastError().text();
        return false;
    }
    QSqlQuery pragma(db_);
    // SQLite keeps this setting per connection, not in the file, so it is made at each open. It
    // has no effect inside a transaction, hence its place before migrate().
    pragma.exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    return migrate();
}

bool DevDatabase::migrate()
{
    QSqlQuery q(db_);
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
    {
        error_ = q.lastError().text();
        return false;
    }
    // A new file reports 0, so it gets the whole list. A count equal to the list's size leaves the
    // loop below with nothing to do.
    const int done = q.value(0).toInt();
    const QStringList &steps = schema_steps();
    for (int i = done; i < steps.size(); ++i)
    {
        db_.transaction();
        QSqlQuery step(db_);
        if (!step.exec(steps[i]) || !step.exec(QStringLiteral("PRAGMA user_version = %1").arg(i + 1)))
        {
            error_ = step.lastError().text();
            db_.rollback();
            return false;
        }
        db_.commit();
    }
    return true;
}

std::optional<qint64> DevDatabase::add_user(const QString &email, const QString &password, bool verified)
{
    // Hashing comes first so that its time is not spent inside the transaction below.
    const QString hash = hash_password(password);
    QSqlQuery q(db_);
    if (auto existing = user_by_email(email))
    {
        // A new password ends every session of the account: whoever signed in with the old
        // one (or took its token) signs in again. Both happen, or neither.
        if (!db_.transaction())
        {
            error_ = db_.lastError().text();
            return std::nullopt;
        }
        q.prepare(QStringLiteral("UPDATE users SET password_hash = ?, verified = ? WHERE id = ?"));
        q.addBindValue(hash);
        q.addBindValue(verified ? 1 : 0);
        q.addBindValue(existing->id);
        bool ok = q.exec();
        if (ok)
        {
            q.prepare(QStringLiteral("DELETE FROM sessions WHERE user_id = ?"));
            q.addBindValue(existing->id);
            ok = q.exec();
        }
        if (!ok || !db_.commit())
        {
            error_ = q.lastError().text();
            db_.rollback();
            return std::nullopt;
        }
        return existing->id;
    }
    q.prepare(QStringLiteral(
        "INSERT INTO users (email, username, password_hash, verified, created_at) VALUES (?, ?, ?, ?, ?)"));
    q.addBindValue(email);
    q.addBindValue(email.section(QLatin1Char('@'), 0, 0));
    q.addBindValue(hash);
    q.addBindValue(verified ? 1 : 0);
    q.addBindValue(now_text());
    if (!q.exec())
    {
        error_ = q.lastError().text();
        return std::nullopt;
    }
    return q.lastInsertId().toLongLong();
}

// The condition becomes part of the SQL text, so it must be a fixed text from the code with
// exactly one placeholder; data goes in through value. No matching row and a failed query both
// give nothing, and error_ is left as it was.
std::optional<UserRow> DevDatabase::user_where(const QString &condition, const QVariant &value)
{
    QSqlQuery q(db_);
    q.prepare(QStringLiteral("SELECT id, email, username, password_hash, verified FROM users WHERE ") + condition);
    q.addBindValue(value);
    if (!q.exec() || !q.next())
        return std::nullopt;
    // The indexes below follow the column order of the SELECT, so the two have to change together.
    UserRow row;
    row.id = q.value(0).toLongLong();
    row.email = q.value(1).toString();
    row.username = q.value(2).toString();
    row.password_hash = q.value(3).toString();
    row.verified = q.value(4).toInt() != 0;
    return row;
}

std::optional<UserRow> DevDatabase::user_by_email(const QString &email)
{
    return user_where(QStringLiteral("email = ?"), email);
}

std::optional<UserRow> DevDatabase::user_by_id(qint64 id)
{
    return user_where(QStringLiteral("id = ?"), id);
}

void DevDatabase::record_login(qint64 user_id, const QString &kind, const QJsonObject &body)
{
    QSqlQuery q(db_);
    q.prepare(QStringLiteral("INSERT INTO logins (user_id, kind, mac_address, system, hostname, version, at)"
                             " VALUES (?, ?, ?, ?, ?, ?, ?)"));
    // Values bind by position, in the order of the column list above.
    q.addBindValue(user_id);
    q.addBindValue(kind);
    q.addBindValue(text_or_null(body.value(QStringLiteral("mac_address"))));
    q.addBindValue(text_or_null(body.value(QStringLiteral("system"))));
    q.addBindValue(text_or_null(body.value(QStringLiteral("hostname"))));
    q.addBindValue(text_or_null(body.value(QStringLiteral("version"))));
    q.addBindValue(now_text());
    q.exec();
}

QByteArray DevDatabase::issue_session(qint64 user_id, qint64 lifetime_s)
{
    // The bytes may start uninitialized because the operating system's random source fills the
    // whole array next.
    QByteArray raw(SESSION_TOKEN_BYTES, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    // 32 bytes give 43 characters without padding, from an alphabet that needs no escaping in a
    // header or URL.
    const QByteArray token = raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QSqlQuery q(db_);
    // Old rows are cleared whenever a session is issued. This only keeps the table small:
    // session_user() checks the expiry itself, so a row left over does not work as a session.
    q.prepare(QStringLiteral("DELETE FROM sessions WHERE expires_at <= ?"));
    q.addBindValue(now);
    q.exec();
    q.prepare(QStringLiteral("INSERT INTO sessions (token_hash, user_id, created_at, expires_at) VALUES (?, ?, ?, ?)"));
    q.addBindValue(token_hash(token));
    q.addBindValue(user_id);
    q.addBindValue(now);
    // With now at 1000 and a lifetime of 60, the session is good through second 1059 and over at
    // 1060. The cleanup's <= and the lookup's > agree on that boundary.
    q.addBindValue(now + lifetime_s);
    if (!q.exec())
    {
        error_ = q.lastError().text();
        return {};
    }
    return token;
}

std::optional<qint64> DevDatabase::session_user(const QByteArray &token)
{
    // Issued tokens have 43 characters, so the limit turns away oversized input before it is
    // hashed and looked up.
    if (token.isEmpty() || token.size() > 512)
        return std::nullopt;
    QSqlQuery q(db_);
    q.prepare(QStringLiteral("SELECT user_id FROM sessions WHERE token_hash = ? AND expires_at > ?"));
    q.addBindValue(token_hash(token));
    q.addBindValue(QDateTime::currentSecsSinceEpoch());
    if (!q.exec() || !q.next())
        return std::nullopt;
    return q.value(0).toLongLong();
}

// Expiry is not looked at: a session past its time whose row is still there counts as ended here.
// A second call with the same token gives false, as does a failed query.
bool DevDatabase::revoke_session(const QByteArray &token)
{
    QSqlQuery q(db_);
    q.prepare(QStringLiteral("DELETE FROM sessions WHERE token_hash = ?"));
    q.addBindValue(token_hash(token));
    return q.exec() && q.numRowsAffected() > 0;
}

// The fallback stands in both for a key that was never set and for a query that fails.
QString DevDatabase::setting(const QString &key, const QString &fallback)
{
    QSqlQuery q(db_);
    q.prepare(QStringLiteral("SELECT value FROM settings WHERE key = ?"));
    q.addBindValue(key);
    if (q.exec() && q.next())
        return q.value(0).toString();
    return fallback;
}

bool DevDatabase::set_setting(const QString &key, const QString &value)
{
    QSqlQuery q(db_);
    // One statement covers both cases, relying on key being the primary key; "excluded" is
    // SQLite's name for the row that could not be inserted.
    q.prepare(QStringLiteral("INSERT INTO settings (key, value) VALUES (?, ?)"
                             " ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
    q.addBindValue(key);
    q.addBindValue(value);
    if (!q.exec())
    {
        error_ = q.lastError().text();
        return false;
    }
    return true;
}

QJsonObject DevDatabase::latest_version()
{
    // Only the exact text "1" makes the version mandatory; "true" or "yes" reads as false, as does
    // a setting that was never stored.
    return QJsonObject{
        {QStringLiteral("number"), setting(LATEST_VERSION_NUMBER, DEFAULT_LATEST_VERSION)},
        {QStringLiteral("mandatory"), setting(LATEST_VERSION_MANDATORY, QStringLiteral("0")) == QStringLiteral("1")}};
}

} // namespace sheetfold::devserver
