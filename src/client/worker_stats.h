#pragma once

#include "core/json/json_value.h"
#include "core/worker.h"

#include <QByteArray>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <optional>

namespace sheetfold
{

// The upload of one statistics record waits at most this long for the service.
constexpr int STATS_TIMEOUT_MS = 30'000;

// A file claimed by a run that has not come back after this long is taken to belong to a
// run that died, and goes back into the queue.
constexpr qint64 STATS_STALE_CLAIM_MS = 15 * 60 * 1000;

// Records one combine run's statistics and sends the user's queue of records.
//
// The record is written to APP_FOLDER/stats/<user id>/stats-<8 hex digits>.json (4-space
// indentation, sorted keys, non-ASCII as is, written atomically). Then every file of that
// folder whose name contains "stats" and ends with ".json" is sent to "/api/stats" with the
// user's id: 200 with result "success" or status 500 delete the file, any other reply keeps
// it, and a file that does not read as a JSON object is deleted unsent. A 413 (a record too
// large for the service) is rejected for good as well. Each call carries the session token of
// the user's login (Authorization: Bearer); without a session the record only joins the
// queue, and a 401 (the session has ended) keeps the file, ends the run with one
// general_error_signal and forgets the session, so the queue waits for the next login. Before
// sending, a
// run claims a file by renaming it, so overlapping runs of one user never send one file
// twice. Every other failure (no network, a 200 reply that is not a JSON object, a folder
// that cannot be made or read, a broken file that cannot be deleted) ends the run with one
// general_error_signal; the files not yet handled stay for the next run.
class WorkerStats : public Worker
{
  public:
    // `base` is the service's address and `app_folder` the per-user folder; empty means the
    // configured APP_DOMAIN and APP_FOLDER.
    WorkerStats(QVariantMap user, JsonObject stats, QString base = {}, QString app_folder = {},
                int timeout_ms = STATS_TIMEOUT_MS);

    // The session token to send with; by default the current session's, when it is this user's.
    void set_session_token(const QByteArray &token) { session_token = token; }

  protected:
    void work() override;
    void fail(const ErrorInfo &error) override;
    QString name() const override { return QStringLiteral("WorkerStats"); }

  private:
    QByteArray session_token;
    QVariantMap user;
    JsonObject stats;
    QString base;
    QString app_folder;
    int timeout_ms;
};

// The folder of a user's pending records: app_folder/stats/<user id>.
QString stats_folder(const QString &app_folder, const QString &user_id);

// The user record's `id` as the text that names its folder; nothing when the record holds
// no whole, positive number there.
std::optional<QString> stats_user_id(const QVariantMap &user);

// Whether a file name is a pending record of the queue.
bool is_pending_stats_name(const QString &file_name);

// A fresh time-based (version 1) UUID: the current time in 100 ns steps since 1582-10-15,
// a random clock sequence and a random node id with the multicast bit set (no hardware
// address is used). Successive calls in one process give increasing times.
QUuid time_based_uuid();

// A JSON object's members in the order of its text; nothing when the text is not a JSON
// object.
std::optional<JsonObject> read_ordered_object(const QByteArray &json);

} // namespace sheetfold
