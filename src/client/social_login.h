#pragma once

#include "client/service_client.h"
#include "core/json/json_value.h"
#include "core/worker.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkProxy;
class QThreadPool;
class QTimer;

namespace sheetfold
{

// How long the login window gives a social sign-in, in seconds.
constexpr int SOCIAL_LOGIN_TIMEOUT = 60;
// Pause after a code reply that is not "success" yet.
constexpr int CODE_POLL_PAUSE_MS = 3'000;
// A failed poll is repeated at once, but never sooner than this after the previous one
// started, so that a refused connection does not turn into a busy loop.
constexpr int CODE_POLL_MIN_SPACING_MS = 250;
// Provider calls with a time-out of their own, and the bound for those without one.
constexpr int PROVIDER_SHORT_TIMEOUT_MS = 10'000;
constexpr int PROVIDER_TIMEOUT_MS = 30'000;

// Opens an address in the system's web browser. Called on the worker's thread.
using BrowserOpener = std::function<void(const QUrl &)>;
// The platform's own handler (the shell's open operation, "open", "xdg-open").
BrowserOpener system_browser();

// Google's authorization-code flow of one sign-in: made while building the page address and
// used again for the exchange (it keeps the proof key whose challenge the page carried).
struct GoogleFlow
{
    QJsonObject web; // the "web" member of the client configuration
    QString redirect_uri;
    QString state;
    QString code_verifier;
    QUrl authorization_url() const;
};

// The Graph API client of one Facebook sign-in.
struct GraphApi
{
    QString version = QStringLiteral("v3.1");
    QString www_base;
    QString graph_base;
    QString client_id;
    QString redirect_uri;
    QUrl login_dialog_url(const QString &state) const;
};

// Letters, digits and _ . - ~ stay as they are; every other byte of the UTF-8 text is
// percent-encoded (so ":" and "/" are too).
QString percent_encode(const QString &text);

// The first 8 hexadecimal digits of a fresh random UUID.
QString random_hex8();

// The SOCKS5 proxy of a "socks5://user:password@host:port" setting; nothing for an empty
// setting (a direct connection). Throws SheetfoldError for any other text, without echoing it.
std::optional<QNetworkProxy> socks5_proxy(const QString &setting);

// Signs a user in through WeChat, LinkedIn, Google, Facebook or Apple: opens the provider's
// page in the browser, polls the account service for the code the provider redirected there,
// exchanges it for the user's profile, registers the profile and obtains an ordinary login
// reply. Reports exactly one of listen_server_finished (the login reply) and
// listen_server_failed per run. The countdown timer lives on the thread that constructs the
// worker (the user-interface thread) and ticks there.
class WorkerSocialLogin : public Worker
{
  public:
    // `base` is the service's address; empty means the configured APP_DOMAIN.
    WorkerSocialLogin(QString state, QString login_type, int timeout, BrowserOpener browser = system_browser(),
                      QString base = {});
    ~WorkerSocialLogin() override;

    // Runs the worker on the pool. The pool shares the worker with its caller while it runs
    // and hands its share back to the worker's own thread at the end, so the worker (and its
    // timer) is always destroyed on the thread that made it.
    static void start(QThreadPool &pool, const std::shared_ptr<WorkerSocialLogin> &worker);

    // Stops the countdown and turns the run flag off: the call in progress still ends, every
    // later step is skipped and the failure signal follows. Call on the constructing thread.
    void stop();
    // One tick of the countdown (constructing thread).
    void countdown();

    QUrl generate_login_url();
    void open_browser(const QUrl &address);
    // Polls the service until it has the code, the time is up or the worker is stopped;
    // gives the code, or empty text.
    QString listen_server_code();
    // The user record for the code; empty when the provider gave none. Throws on failure.
    JsonObject get_user_info(const QString &code);
    // The service's user id for the record; undefined when there is none. Throws on failure.
    std::optional<JsonValue> register_user(const JsonObject &user_info);
    // The login reply for the user id, whatever its HTTP status. Throws on failure.
    QVariantMap get_login_pass(const JsonValue &user_id);

    bool is_running() const { return switch_on.load(); }

    const QString state;
    const QString login_type;
    const int timeout;
    int time_remained;
    const QDateTime start_time;
    // The run flag ("switch"): written on the user-interface thread, read on the pool thread.
    std::atomic<bool> switch_on{true};
    QVariantMap code_resp;
    QVariantMap result;
    QTimer *timer;
    std::optional<GoogleFlow> flow;
    std::optional<GraphApi> graph_api;
    // The session token of the registration reply, for the automatic login that follows.
    QByteArray registered_session;

  protected:
    void work() override;
    void fail(const ErrorInfo &error) override;
    QString name() const override { return QStringLiteral("WorkerSocialLogin"); }

  private:
    JsonObject google_user_info(const QString &code);
    JsonObject facebook_user_info(const QString &code);
    JsonObject linkedin_user_info(const QString &code);
    JsonObject wechat_user_info(const QString &code);
    QNetworkAccessManager &network();
    QNetworkAccessManager &linkedin_network();
    // Sleeps up to `ms`, waking early when the worker is stopped or its time is up.
    void pause(int ms);
    bool time_left() const;
    void keep_secret(const QString &secret);
    QString redact(QString text) const;

    BrowserOpener browser;
    QString base;
    QElapsedTimer clock;
    std::unique_ptr<QNetworkAccessManager> manager;
    std::unique_ptr<QNetworkAccessManager> linkedin_manager;
    // Texts that must never reach a log or an error message (secrets, codes, tokens).
    QStringList secrets;
};

} // namespace sheetfold
