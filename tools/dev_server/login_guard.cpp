/*
 * Holds back, runs and counts password checks. check() looks up the delay owed, waits it out on a
 * timer if there is one, and start_check() then hashes on a pool thread and posts the outcome back
 * to the guard's own thread. The counters and the failure table are not touched by the pool
 * threads, so they need no lock as long as callers stay on the guard's thread. The guard does not
 * judge outcomes itself: the caller reports them through record_failure() and record_success(),
 * which set the next delay.
 */
#include "login_guard.h"

#include "password_hash.h"

#include <QDateTime>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace sheetfold::devserver
{

namespace
{
// Above this many entries, each recorded failure also sweeps the table in forget_old().
constexpr int MAX_KEYS = 10'000;

// Checked when there is no account, or an account with no password: made once, like a real
// user's hash, so that checking against it costs the same.
const QString &dummy_hash()
{
    static const QString hash = hash_password(QStringLiteral("no account has this password"));
    return hash;
}

// One account from one address: the count that slows guessing at an account without letting
// a guesser elsewhere delay its owner.
QString account_key(const QString &account, const QString &address)
{
    // Lower case makes "Ann@x" and "ann@x" share one count. The prefixes keep both kinds of key
    // apart in one table, and forget_old() tells them apart by "address:".
    return QStringLiteral("account:") + account.toLower() + QLatin1Char('|') + address;
}

QString address_key(const QString &address)
{
    return QStringLiteral("address:") + address;
}
} // namespace

LoginGuard::LoginGuard(QObject *parent) : QObject(parent)
{
    pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, 4));
    pool.start([] { dummy_hash(); }); // made before the first login needs it
}

LoginGuard::~LoginGuard()
{
    // A running task still uses `this` to post its outcome, so the guard must outlive it. Outcomes
    // posted but not yet delivered are dropped with the object, and their `done` never runs.
    pool.waitForDone();
}

bool LoginGuard::start_check(const QString &password, const QString &stored,
                             std::function<void(std::optional<bool>)> &done)
{
    // With 4 threads, 54 checks are admitted and the next is refused. `done` is moved from only
    // after this test, so on false the caller can still use it.
    if (in_pool >= pool.maxThreadCount() + MAX_QUEUED)
        return false;
    ++in_pool;
    pool.start([this, password, stored, done = std::move(done)]() mutable {
        const bool match = verify_password(password, stored.isEmpty() ? dummy_hash() : stored);
        QMetaObject::invokeMethod(
            this,
            [this, match, done = std::move(done)] {
                // Lowered before `done` runs, so a check started from inside `done` finds the slot
                // free.
                --in_pool;
                done(match);
            },
            Qt::QueuedConnection);
    });
    return true;
}

bool LoginGuard::check(const QString &account, const QString &address, const QString &password,
                       const QString &stored, std::function<void(std::optional<bool>)> done)
{
    const int delay = delay_ms(account, address);
    if (delay <= 0)
        return start_check(password, stored, done);
    if (delayed >= MAX_DELAYED)
        return false;
    ++delayed;
    QTimer::singleShot(delay, this, [this, password, stored, done = std::move(done)]() mutable {
        --delayed;
        if (!start_check(password, stored, done)) // takes `done` only when it queues the check
            done(std::nullopt);
    });
    return true;
}

int LoginGuard::delay_for(const QString &key, int free_failures, qint64 now)
{
    const auto it = failures.constFind(key);
    if (it == failures.cend() || now - it->last_ms >= FORGET_AFTER_MS || it->count < free_failures)
        return 0;
    // With 3 free failures, the third gives 1000 ms, the fourth 2000, and the eighth 32,000, cut
    // to 30,000. The limit of 15 keeps the shift within an int however high the count grows.
    const int doublings = std::min(it->count - free_failures, 15);
    return std::min(1000 << doublings, MAX_DELAY_MS);
}

int LoginGuard::delay_ms(const QString &account, const QString &address)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    return std::max(delay_for(account_key(account, address), FREE_FAILURES, now),
                    delay_for(address_key(address), ADDRESS_FREE_FAILURES, now));
}

void LoginGuard::count_failure(const QString &key, qint64 now)
{
    Failures &f = failures[key];
    // A new entry has last_ms 0, so it takes this branch too and starts from 0.
    if (now - f.last_ms >= FORGET_AFTER_MS)
        f.count = 0;
    ++f.count;
    f.last_ms = now;
}

void LoginGuard::forget_old(qint64 now)
{
    if (failures.size() <= MAX_KEYS)
        return;
    failures.removeIf([now](const auto &entry) {
        // Drops what has expired and what causes no delay yet: an address with 5 failures goes, an
        // account key with 3 stays.
        return now - entry.value().last_ms >= FORGET_AFTER_MS || entry.value().count < FREE_FAILURES ||
               (entry.key().startsWith(QLatin1String("address:")) && entry.value().count < ADDRESS_FREE_FAILURES);
    });
}

void LoginGuard::record_failure(const QString &account, const QString &address)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    count_failure(account_key(account, address), now);
    count_failure(address_key(address), now);
    forget_old(now);
}

void LoginGuard::record_success(const QString &account, const QString &address)
{
    // The address keeps its own count, so signing in to one account does not wipe out failures at
    // others from there.
    failures.remove(account_key(account, address));
}

} // namespace sheetfold::devserver
