#include "gui/login/login_window.h"

#include "client/config.h"
#include "client/passtoken.h"
#include "client/session.h"
#include "client/social_login.h"
#include "client/worker_login.h"
#include "core/signals_manager.h"
#include "gui/widgets/custom_widgets.h"
#include "gui/widgets/gui_utility.h"
#include "gui/workflow/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QSvgRenderer>
#include <QSvgWidget>
#include <QThreadPool>
#include <QToolBar>
#include <QUuid>

namespace sheetfold
{

namespace
{
QString tr_main(const char *text)
{
    return QCoreApplication::translate("main", text);
}

QString required_label(bool email_field)
{
    return email_field
               ? tr_main("EMAIL - <span style=\"color: red; font-style: italic;\">This field is required</span>")
               : tr_main("PASSWORD - <span style=\"color: red; font-style: italic;\">This field is required</span>");
}

// The service's address as it goes into a link of a rich-text label.
QString domain_for_link()
{
    return CONF().APP_DOMAIN.toHtmlEscaped();
}

// A user id worth signing in with: present, and neither 0 nor empty.
bool usable_user_id(const QVariant &id)
{
    if (!id.isValid() || id.isNull())
        return false;
    switch (id.typeId())
    {
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Double:
        return id.toDouble() != 0;
    case QMetaType::QString:
        return !id.toString().isEmpty();
    default:
        return false;
    }
}
} // namespace

LoginWindow::LoginWindow(const QString &lang_, bool auto_signin, QWidget *parent)
    : QMainWindow(parent), lang(lang_), threadpool(new QThreadPool(this))
{
    setupUi(this);
    setWindowTitle(CONF().APP_NAME + QStringLiteral(" v") + CONF().APP_VERSION);
    if (CONF().CLIENT_SYSTEM != QStringLiteral("MacOS"))
        setWindowIcon(QIcon(set_svg_icon(QStringLiteral("icon.svg"))));

    // The information line above the form, with its close button.
    label_info->setWordWrap(true);
    label_info->setOpenExternalLinks(true);
    label_info_widget->setAttribute(Qt::WA_StyledBackground, true);
    label_info_widget->setStyleSheet(
        QStringLiteral("#label_info_widget { border: 1px solid grey; border-radius: 2px; }"));
    button_info_close->setIcon(QIcon(set_svg_icon(QStringLiteral("icon_close.svg"))));
    button_info_close->setStyleSheet(QStringLiteral("border: none;"));
    connect(button_info_close, &QPushButton::clicked, this, [this] {
        on_social_login_fail(ErrorInfo{ErrorKind::Cancelled, QStringLiteral("sign-in cancelled"), {}});
    });
    label_info_widget->hide();
    button_info_close->hide();

    auto *logo = new QSvgWidget(set_svg_icon(QStringLiteral("icon_long.svg")), icon_widget);
    logo->setObjectName(QStringLiteral("logo"));
    logo->renderer()->setAspectRatioMode(Qt::KeepAspectRatio);
    icon_widget_layout->addWidget(logo);

    connect(lineEdit_email, &QLineEdit::textChanged, this, &LoginWindow::check_email_field);
    connect(lineEdit_password, &QLineEdit::textChanged, this, &LoginWindow::check_password_field);
    connect(lineEdit_email, &QLineEdit::returnPressed, this, &LoginWindow::edit_return_pressed);
    connect(lineEdit_password, &QLineEdit::returnPressed, this, &LoginWindow::edit_return_pressed);

    pushButton_login->setText(fill_placeholders(tr_main("CONNECT TO {0}"), {CONF().APP_NAME.toUpper()}));
    connect(pushButton_login, &QPushButton::clicked, this, &LoginWindow::connect_request);
    pushButton_login->setEnabled(false);

    label_reset_password->setText(fill_placeholders(
        tr_main("<a href=\"{0}/reset_password\" style=\"text-decoration: none;\">Forgot your password?<a>"),
        {domain_for_link()}));
    label_register->setText(fill_placeholders(
        tr_main("Need an account? <a href=\"{0}/register\" style=\"text-decoration: none;\">Register<a>"),
        {domain_for_link()}));

    build_social_toolbar();

    conn_progress_bar = new ProgressBar(bottom);
    conn_progress_bar->setObjectName(QStringLiteral("BlueProgressBar"));
    conn_progress_bar->setRange(0, 0);
    conn_progress_bar->hide();
    bottom_layout->addWidget(conn_progress_bar);

    if (auto_signin)
        auto_login();
    else
        QFile::remove(passtoken_path()); // a failed deletion is ignored
}

LoginWindow::~LoginWindow()
{
    if (worker_listen)
        worker_listen->stop(); // its current call still ends: wait for it below
    threadpool->waitForDone();
    delete main_window; // still open when the application quits with it
}

void LoginWindow::build_social_toolbar()
{
    social_toolbar = new QToolBar(tr_main("Social Login"), social_login_widget);
    social_toolbar->setObjectName(QStringLiteral("social_toolbar"));
    social_toolbar->setContentsMargins(0, 0, 0, 0);
    social_toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    social_toolbar->setIconSize(QSize(30, 30));
    social_toolbar->setMovable(false);
    // Tight buttons, so that all five icons fit beside the label in the narrow window.
    social_toolbar->setStyleSheet(QStringLiteral("QToolBar { border: none; spacing: 0px; }"
                                                 "QToolButton { padding: 0px; margin: 0px; }"));
    struct Provider
    {
        QString text;
        const char *type;
        QString tip;
    };
    const Provider providers[] = {
        {tr_main("WeChat"), "wechat", tr_main("Wechat login")},
        {tr_main("LinkedIn"), "linkedin", tr_main("LinkedIn login")},
        {tr_main("Google"), "google", tr_main("Google login")},
        {tr_main("Facebook"), "facebook", tr_main("Facebook login")},
        {tr_main("Apple"), "apple", tr_main("Apple login")},
    };
    for (const Provider &p : providers)
    {
        const QString type = QString::fromLatin1(p.type);
        QAction *action = social_toolbar->addAction(QIcon(set_other_icon(type + QStringLiteral(".png"))), p.text);
        action->setObjectName(type); // the login type handed to the sign-in worker
        action->setToolTip(p.tip);
        connect(action, &QAction::triggered, this, &LoginWindow::on_social_login_pressed);
    }
    social_login_widget_layout->addWidget(social_toolbar);
}

void LoginWindow::check_field(bool email_field)
{
    email = lineEdit_email->text();
    password = lineEdit_password->text();
    QLabel *label = email_field ? label_email : label_password;
    const QString &text = email_field ? email : password;
    if (text.isEmpty())
        label->setText(required_label(email_field));
    else
        label->setText(email_field ? tr_main("EMAIL") : tr_main("PASSWORD"));
    pushButton_login->setEnabled(!email.isEmpty() && !password.isEmpty());
}

void LoginWindow::check_email_field()
{
    check_field(true);
}

void LoginWindow::check_password_field()
{
    check_field(false);
}

void LoginWindow::edit_return_pressed()
{
    if (!email.isEmpty() && !password.isEmpty())
        connect_request();
}

void LoginWindow::connect_request()
{
    login_area->setEnabled(false);
    label_info->clear();
    label_info_widget->hide();
    label_email->setText(tr_main("EMAIL"));
    label_password->setText(tr_main("PASSWORD"));
    conn_progress_bar->show();
    start_login(login_body(email, password), false);
}

void LoginWindow::start_login(const JsonObject &body, bool automatic, const QByteArray &session)
{
    auto *worker = new WorkerLogin(body, automatic);
    worker->set_session_token(session);
    connect(worker->signals, &SignalsManager::login_request_success_signal, this,
            &LoginWindow::on_login_request_success);
    connect(worker->signals, &SignalsManager::login_request_failed_signal, this, &LoginWindow::on_login_request_fail);
    threadpool->start(worker);
}

void LoginWindow::show_info(const QString &html)
{
    label_info->setText(html);
    label_info_widget->show();
}

void LoginWindow::on_login_request_success(const QVariantMap &reply, int status)
{
    login_area->setEnabled(true);
    conn_progress_bar->hide();
    if (status == 401)
    {
        // The saved session has ended (logged out, expired or revoked): like a token that no
        // longer reads, it is deleted and the window waits for a manual login.
        clear_session();
        QFile::remove(passtoken_path()); // a failed deletion is ignored
        return;
    }
    if (status != 200)
    {
        show_info(tr_main("Cannot retrieve data from server"));
        return;
    }
    const QString category = reply.value(QStringLiteral("category")).toString();
    const QString message = reply.value(QStringLiteral("message")).toString();
    if (category == QStringLiteral("success"))
    {
        const QVariantMap reply_user = reply.value(QStringLiteral("user")).toMap();
        // Without a user to sign in as there is nothing to open: treat it like a bad reply.
        if (!usable_user_id(reply_user.value(QStringLiteral("id"))))
        {
            show_info(tr_main("Cannot retrieve data from server"));
            return;
        }
        latest_version = reply.value(QStringLiteral("latest_version")).toList().value(0).toMap();
        user = reply_user;
        set_session(user.value(QStringLiteral("id")),
                    usable_session_token(reply.value(QString::fromLatin1(SESSION_TOKEN_KEY))));
        launch_main();
    }
    else if (category == QStringLiteral("failure"))
    {
        if (message == QStringLiteral("no user"))
            label_email->setText(
                tr_main("EMAIL - <span style=\"color: red; font-style: italic;\">User not found</span>"));
        else if (message == QStringLiteral("wrong password"))
            label_password->setText(
                tr_main("PASSWORD - <span style=\"color: red; font-style: italic;\">Wrong password</span>"));
        else if (message == QStringLiteral("unverified email"))
            show_info(fill_placeholders(
                tr_main("Email not verified, <a href=\"{0}/account\" style=\"color: green;\">verify email</a>"),
                {domain_for_link()}));
    }
}

void LoginWindow::on_login_request_fail(const ErrorInfo &)
{
    login_area->setEnabled(true);
    conn_progress_bar->hide();
    show_info(tr_main("Cannot retrieve data from server"));
}

void LoginWindow::on_social_login_pressed()
{
    const auto *action = qobject_cast<const QAction *>(sender());
    start_social_login(action ? action->objectName() : QString());
}

void LoginWindow::start_social_login(const QString &login_type)
{
    show_info(fill_placeholders(tr_main("Complete authentication in browser... {0}s"),
                                {QString::number(SOCIAL_LOGIN_TIMEOUT)}));
    button_info_close->show();
    login_area->setEnabled(false);
    label_email->setText(tr_main("EMAIL"));
    label_password->setText(tr_main("PASSWORD"));
    conn_progress_bar->show();

    if (worker_listen)
        worker_listen->stop(); // a sign-in never runs beside another
    // The browser is opened from the user-interface thread; the worker may ask from its own.
    BrowserOpener browser = [this](const QUrl &url) {
        QMetaObject::invokeMethod(
            this, [url] { QDesktopServices::openUrl(url); }, Qt::QueuedConnection);
    };
    auto worker = std::make_shared<WorkerSocialLogin>(QUuid::createUuid().toString(QUuid::Id128), login_type,
                                                      SOCIAL_LOGIN_TIMEOUT, std::move(browser));
    const WorkerSocialLogin *raw = worker.get();
    connect(worker->signals, &SignalsManager::listen_server_finished, this, [this, raw](const QVariantMap &reply) {
        if (is_current_social(raw))
            on_social_login_success(reply);
    });
    connect(worker->signals, &SignalsManager::listen_server_failed, this, [this, raw](const ErrorInfo &error) {
        if (is_current_social(raw))
            on_social_login_fail(error);
    });
    connect(worker->signals, &SignalsManager::timer_signal, this, [this, raw](int seconds) {
        if (is_current_social(raw))
            update_label_timer(seconds);
    });
    worker_listen = worker;
    WorkerSocialLogin::start(*threadpool, worker);
}

bool LoginWindow::is_current_social(const WorkerSocialLogin *worker) const
{
    // A sign-in the window has already ended (success, failure, countdown, close button)
    // reports nothing more: its late failure must not disturb what the user does next.
    return worker_listen.get() == worker && worker_listen->is_running();
}

void LoginWindow::update_label_timer(int seconds)
{
    label_info->setText(
        fill_placeholders(tr_main("Complete authentication in browser... {0}s"), {QString::number(seconds)}));
    if (seconds <= 0)
        on_social_login_fail(ErrorInfo{ErrorKind::Timeout, QStringLiteral("the social sign-in timed out"), {}});
}

void LoginWindow::on_social_login_success(const QVariantMap &reply)
{
    if (worker_listen)
        worker_listen->stop();
    label_info_widget->hide();
    button_info_close->hide();
    on_login_request_success(reply, 200);
}

void LoginWindow::on_social_login_fail(const ErrorInfo &error)
{
    button_info_close->hide();
    if (worker_listen)
        worker_listen->stop();
    on_login_request_fail(error);
}

void LoginWindow::closeEvent(QCloseEvent *event)
{
    if (worker_listen)
        worker_listen->stop();
    QMainWindow::closeEvent(event);
}

void LoginWindow::launch_main()
{
    // A token that cannot be written does not stop the login: the next start asks again.
    // The file keeps the service's session token beside the user id, under its signature.
    make_private_folder(CONF().APP_FOLDER);
    const QVariant user_id = user.value(QStringLiteral("id"));
    write_passtoken(passtoken_path(),
                    gen_passtoken(QVariantMap{{QStringLiteral("user_id"), user_id},
                                              {QString::fromLatin1(PASSTOKEN_SESSION_KEY),
                                               QString::fromLatin1(session_token(user_id))}},
                                  PASSTOKEN_LIFETIME));

    auto *window = new MainWindow(latest_version, user, lang);
    window->setAttribute(Qt::WA_DeleteOnClose);
    main_window = window;
    // Every main window shares one signals object: connect it once.
    connect(MainWindow::signals, &SignalsManager::main_logout_signal, this, &LoginWindow::show_login_window,
            Qt::UniqueConnection);
    window->show();
    hidden_geometry = geometry();
    hide();
    Q_EMIT main_window_opened(window);
}

void LoginWindow::auto_login()
{
    const QString path = passtoken_path();
    if (!QFileInfo::exists(path))
        return;
    const QVariantMap payload = extract_passtoken(path);
    const QVariant user_id = payload.value(QStringLiteral("user_id"));
    const QByteArray session = usable_session_token(payload.value(QString::fromLatin1(PASSTOKEN_SESSION_KEY)));
    if (usable_user_id(user_id) && !session.isEmpty())
        start_login(auto_login_body(user_id), true, session);
    else
        QFile::remove(path); // expired, tampered or unreadable; a failed deletion is ignored
}

void LoginWindow::show_login_window()
{
    // Logging out ends the session at the service (a service out of reach does not hold the
    // log-out up: the session then runs out at its expiry) and deletes the saved login, so
    // the next start does not sign in again.
    const QByteArray session = session_token(user.value(QStringLiteral("id")));
    clear_session();
    QFile::remove(passtoken_path()); // a failed deletion is ignored
    if (!session.isEmpty())
        threadpool->start(new WorkerLogout(session));
    // Back where it was when the main window took over (a window system may otherwise place a
    // window shown again anywhere).
    if (hidden_geometry.isValid())
        setGeometry(hidden_geometry);
    show();
    raise();
    activateWindow();
}

} // namespace sheetfold
