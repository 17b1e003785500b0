#pragma once

#include <QDeadlineTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <optional>

namespace sheetfold::devserver
{

// Password checks of the login route, kept off the service's event loop and out of reach of
// guessing:
// - each check runs on a pool of its own with a few threads, so at most that many hashes are
//   worked out at once and every other route keeps answering; up to MAX_QUEUED further checks
//   wait in the pool's queue and are answered in turn; beyond that, new ones are turned away;
// - an unknown account (or one with no password) is checked against a dummy hash made the
//   same way, so "no user" and "wrong password" take the same time;
// - after FREE_FAILURES failed logins of one account from one address, or
//   ADDRESS_FREE_FAILURES from one address (many people may share one), each further attempt
//   of that account from that address, or from that address, waits before it is checked: one
//   second, doubling with each failure, at most MAX_DELAY_MS. Failures never slow the account
//   from another address, so nobody can hold someone else's login back from elsewhere. A
//   failure is forgotten FORGET_AFTER_MS after the last one; a correct password clears the
//   count of its account from its address. At most MAX_DELAYED attempts wait out a delay.
class LoginGuard : public QObject
{
  public:
    static constexpr int FREE_FAILURES = 3;
    static constexpr int ADDRESS_FREE_FAILURES = 20;
    static constexpr int MAX_DELAY_MS = 30'000;
    static constexpr qint64 FORGET_AFTER_MS = 15 * 60 * 1000;
    static constexpr int MAX_QUEUED = 50;
    static constexpr int MAX_DELAYED = 1000;

    explicit LoginGuard(QObject *parent = nullptr);
    ~LoginGuard() override;

    // Checks `password` against `stored` (empty: the dummy hash, which never matches) once the
    // delay of the account from this address, and of the address, has passed. `done` runs
    // later on this object's thread with the outcome, or with nothing when the queue was full
    // once the delay had passed. Gives false, running nothing, when too many checks are
    // waiting already.
    bool check(const QString &account, const QString &address, const QString &password, const QString &stored,
               std::function<void(std::optional<bool>)> done);

    void record_failure(const QString &account, const QString &address);
    void record_success(const QString &account, const QString &address);

    // How long the next attempt of this account from this address waits, in milliseconds.
    int delay_ms(const QString &account, const QString &address);

  private:
    struct Failures
    {
        int count = 0;
        qint64 last_ms = 0;
    };
    int delay_for(const QString &key, int free_failures, qint64 now);
    void count_failure(const QString &key, qint64 now);
    void forget_old(qint64 now);
    bool start_check(const QString &password, const QString &stored, std::function<void(std::optional<bool>)> &done);

    QThreadPool pool;
    int in_pool = 0; // checks handed to the pool: running or queued
    int delayed = 0;
    QHash<QString, Failures> failures;
};

} // namespace sheetfold::devserver
