#pragma once

#include "ui_login.h"

#include "core/error_info.h"
#include "core/json/json_value.h"

#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QVariantMap>

#include <memory>

class QCloseEvent;
class QThreadPool;
class QToolBar;

namespace sheetfold
{

class MainWindow;
class ProgressBar;
class WorkerSocialLogin;

// The first window: signs the user in to the account service by e-mail and password or
// automatically from the token of the previous login, then opens the main window and hides
// itself until the main window logs out.
class LoginWindow : public QMainWindow, public Ui_Login
{
    Q_OBJECT
  public:
    // `auto_signin` off deletes the saved token instead of signing in with it.
    explicit LoginWindow(const QString &lang, bool auto_signin = true, QWidget *parent = nullptr);
    ~LoginWindow() override;

    // Field checks, run on every change of either field.
    void check_email_field();
    void check_password_field();
    // Return in either field: signs in when both fields are filled.
    void edit_return_pressed();
    // Password login with the fields' texts.
    void connect_request();
    // Every login reply (password or automatic) and every failure to get one.
    void on_login_request_success(const QVariantMap &reply, int status);
    void on_login_request_fail(const sheetfold::ErrorInfo &error);
    // Saves a fresh token, opens the main window and hides this one.
    void launch_main();
    // Signs in with the saved token, or deletes a token that does not read.
    void auto_login();
    // Back from the main window's log-out, as the window was when hidden; ends the session.
    void show_login_window();
    // A social action: starts the sign-in through the provider the action names.
    void on_social_login_pressed();
    // The countdown of the social sign-in; at 0 the sign-in has failed.
    void update_label_timer(int seconds);
    // The login reply at the end of a social sign-in.
    void on_social_login_success(const QVariantMap &reply);
    // A social sign-in that failed or was cancelled (the information line's close button).
    void on_social_login_fail(const sheetfold::ErrorInfo &error);

    QString lang;
    QString email;
    QString password;
    QVariantMap user;
    QVariantMap latest_version;
    QThreadPool *threadpool;
    ProgressBar *conn_progress_bar;
    QToolBar *social_toolbar;
    // The main window of the current login (deleted when it closes).
    QPointer<MainWindow> main_window;
    // The current social sign-in worker; absent until the first social sign-in.
    std::shared_ptr<WorkerSocialLogin> worker_listen;
    // Where the window was when the main window replaced it; it comes back there.
    QRect hidden_geometry;

  Q_SIGNALS:
    // The main window of a sign-in was made and shown (by launch_main).
    void main_window_opened(sheetfold::MainWindow *window);

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    void start_login(const JsonObject &body, bool automatic, const QByteArray &session = {});
    void show_info(const QString &html);
    void check_field(bool email_field);
    void build_social_toolbar();
    void start_social_login(const QString &login_type);
    // Whether a signal of this worker still counts: it is the current one and not stopped.
    bool is_current_social(const WorkerSocialLogin *worker) const;
};

} // namespace sheetfold
