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
constexpr int MAX_KEYS = 10'000;

// Checked when there is no account, or an account with no password: made once, like a real
// user's hash, so that checking against it costs the same.
const QString &dummy_hash()
{
    static const QString hash = hash_password(QStringLiteral("no account has this password"));
    return hash;
}

QString account_key(const QString &account)
{
    return QStringLiteral("account:") + account.toLower();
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
    pool.waitForDone();
}

bool LoginGuard::check(const QString &account, const QString &address, const QString &password,
                       const QString &stored, std::function<void(bool)> done)
{
    if (waiting >= MAX_WAITING)
        return false;
    ++waiting;
    auto run = [this, password, stored, done = std::move(done)]() mutable {
        pool.start([this, password, stored, done = std::move(done)]() mutable {
            const bool match = verify_password(password, stored.isEmpty() ? dummy_hash() : stored);
            QMetaObject::invokeMethod(
                this,
                [this, match, done = std::move(done)] {
                    --waiting;
                    done(match);
                },
                Qt::QueuedConnection);
        });
    };
    const int delay = delay_ms(account, address);
    if (delay > 0)
        QTimer::singleShot(delay, this, std::move(run));
    else
        run();
    return true;
}

int LoginGuard::delay_for(const QString &key, int free_failures, qint64 now)
{
    const auto it = failures.constFind(key);
    if (it == failures.cend() || now - it->last_ms >= FORGET_AFTER_MS || it->count < free_failures)
        return 0;
    const int doublings = std::min(it->count - free_failures, 15);
    return std::min(1000 << doublings, MAX_DELAY_MS);
}

int LoginGuard::delay_ms(const QString &account, const QString &address)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    return std::max(delay_for(account_key(account), FREE_FAILURES, now),
                    delay_for(address_key(address), ADDRESS_FREE_FAILURES, now));
}

void LoginGuard::count_failure(const QString &key, qint64 now)
{
    Failures &f = failures[key];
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
        return now - entry.value().last_ms >= FORGET_AFTER_MS || entry.value().count < FREE_FAILURES ||
               (entry.key().startsWith(QLatin1String("address:")) && entry.value().count < ADDRESS_FREE_FAILURES);
    });
}

void LoginGuard::record_failure(const QString &account, const QString &address)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    count_failure(account_key(account), now);
    count_failure(address_key(address), now);
    forget_old(now);
}

void LoginGuard::record_success(const QString &account)
{
    failures.remove(account_key(account));
}

} // namespace sheetfold::devserver
