#pragma once

#include <QJsonObject>
#include <QSqlDatabase>
#include <QString>

#include <optional>

namespace sheetfold::devserver
{

// A session lasts as long as the application's auto-login token: 30 days.
constexpr qint64 SESSION_LIFETIME_S = 2'592'000;
constexpr int SESSION_TOKEN_BYTES = 32;

struct UserRow
{
    qint64 id = 0;
    QString email;
    QString username;
    QString password_hash; // empty for users who only sign in through a provider
    bool verified = false;

    // The user record the service hands out at login (never the hash).
    QJsonObject record() const;
};

// The development service's SQLite store. Each schema step is applied once, in order, and
// counted in SQLite's user_version; features that need tables of their own (statistics,
// social codes, registrations) append their steps to the list in dev_database.cpp.
class DevDatabase
{
  public:
    DevDatabase();
    ~DevDatabase();
    DevDatabase(const DevDatabase &) = delete;
    DevDatabase &operator=(const DevDatabase &) = delete;

    // Opens (creating where needed, owner-only) the database file and brings its schema up to date.
    bool open(const QString &path);
    QString error() const { return error_; }
    QSqlDatabase &db() { return db_; }

    // Adds a user, or for an existing e-mail address (compared without case) replaces the
    // password and verification state and ends all of that user's sessions. Gives the user's
    // id, or nothing on failure.
    std::optional<qint64> add_user(const QString &email, const QString &password, bool verified);
    std::optional<UserRow> user_by_email(const QString &email);
    std::optional<UserRow> user_by_id(qint64 id);

    // Records one accepted login (kind "password" or "auto") with the body's device fields.
    void record_login(qint64 user_id, const QString &kind, const QJsonObject &body);

    // Sign-in sessions. A token is 32 random bytes in base64url; the database keeps only its
    // SHA-256, with the user and the expiry. issue_session gives the token (empty on failure).
    QByteArray issue_session(qint64 user_id, qint64 lifetime_s = SESSION_LIFETIME_S);
    // The user of a token that was issued and has neither expired nor been revoked.
    std::optional<qint64> session_user(const QByteArray &token);
    // Ends a session; false when there was none for this token.
    bool revoke_session(const QByteArray &token);

    QString setting(const QString &key, const QString &fallback = {});
    bool set_setting(const QString &key, const QString &value);

    // The latest version record of the login reply: number and mandatory, from the settings.
    QJsonObject latest_version();

  private:
    bool migrate();
    std::optional<UserRow> user_where(const QString &condition, const QVariant &value);

    QString connection_;
    QSqlDatabase db_;
    QString error_;
};

// Settings keys of the latest version record.
inline const QString LATEST_VERSION_NUMBER = QStringLiteral("latest_version_number");
inline const QString LATEST_VERSION_MANDATORY = QStringLiteral("latest_version_mandatory");
inline const QString DEFAULT_LATEST_VERSION = QStringLiteral("1.3.2");

} // namespace sheetfold::devserver
