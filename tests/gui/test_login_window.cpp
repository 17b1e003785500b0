/*
 * Checks the login window end to end: its field checks, the handling of replies, automatic login
 * from the saved token, log-out and the texts in English and Chinese. A DevServerProcess with two
 * accounts answers the requests, while other_replies hands made-up replies straight to the window.
 * Replies arrive through the event loop, so a test that signs in waits for main_window_open or for
 * login_area to be enabled again. The tests share the server, the token file and the list of
 * opened addresses; init clears the last two. The server must keep its port, since the
 * configuration holds the first address for the whole process.
 */
#include "../client/helpers/dev_server_process.h"

#include "client/config.h"
#include "client/passtoken.h"
#include "client/session.h"
#include "gui/login/login_window.h"
#include "gui/widgets/custom_widgets.h"
#include "gui/widgets/gui_utility.h"
#include "gui/workflow/main_window.h"
#include "gui/workflow/start_up.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QToolBar>
#include <QTranslator>

using namespace sheetfold;
using sheetfold::testing::DevServerProcess;

namespace
{
constexpr int WAIT_MS = 30'000;
// The window appends this to a field's caption, so the expected label is the caption followed by
// this text, as in "EMAIL - ...".
const QString REQUIRED =
    QStringLiteral(" - <span style=\"color: red; font-style: italic;\">This field is required</span>");
const QString CANNOT = QStringLiteral("Cannot retrieve data from server");

// Decodes literals as UTF-8, which the Chinese ones need: each of their characters takes several
// bytes.
QString u8s(const char *text)
{
    return QString::fromUtf8(text);
}

// Tells whether the handover is complete: the main window is shown and the login window hidden.
// The pointer is tested first because it is null until a login succeeds.
bool main_window_open(const LoginWindow &w)
{
    return w.main_window && w.main_window->isVisible() && !w.isVisible();
}

// WriteOnly truncates, so nothing of a longer earlier token is left behind. A failed QVERIFY
// returns from this helper only: the test is marked as failed, but its caller carries on.
void write_file(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
} // namespace

// Qt Test runs the private slots in the order of their declaration, and a slot ending in _data
// supplies the rows for the test of the same name. open_url is public, so it is not taken for a
// test.
class TestLoginWindow : public QObject
{
    Q_OBJECT
  public Q_SLOTS:
    // Stands in for the system's URL handler.
    void open_url(const QUrl &url) { opened.append(url.toString()); }

  private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void form_at_start();
    void field_checks_and_return();
    void password_replies_data();
    void password_replies();
    void other_replies_data();
    void other_replies();
    void login_logout_and_automatic_login();
    void unusable_token_is_deleted_data();
    void unusable_token_is_deleted();
    void close_button_shows_failure();
    void chinese_texts();
    void refused_connection();

  private:
    void sign_in(LoginWindow &w, const QString &email, const QString &password);

    QTemporaryDir home;
    std::unique_ptr<DevServerProcess> server;
    QStringList opened;
};

void TestLoginWindow::initTestCase()
{
    QVERIFY(home.isValid());
    if (!DevServerProcess::available())
        QSKIP("sheetfold-dev-server is not built");
    server = std::make_unique<DevServerProcess>(home.filePath(QStringLiteral("service.sqlite")));
    // Added first and so given id 1, the number the login tests and the hand-made tokens count on.
    QVERIFY(server->add_user(QStringLiteral("ann@example.test"), QStringLiteral("secret")));
    // The last argument leaves this account's email unverified, for the "unverified email" row.
    QVERIFY(server->add_user(QStringLiteral("new@example.test"), QStringLiteral("secret"), false));
    QVERIFY(server->start());

    // The configuration is made once per process, on first use: set its environment first.
    qputenv("HOME", home.path().toUtf8());
    const QString ini = home.filePath(QStringLiteral("deploy.ini"));
    // The layout QSettings itself uses for a key without a group: such keys stand under [General].
    write_file(ini, "[General]\nAPP_DOMAIN=" + server->base_url().toUtf8() + '\n');
    qputenv("SHEETFOLD_SETTINGS", ini.toUtf8());
    // Confirms that the configuration was made from this file. Had something called CONF()
    // earlier, the address would differ and the later tests would talk to the wrong place.
    QCOMPARE(CONF().APP_DOMAIN, server->base_url());

    init_resources();
    QApplication::setQuitOnLastWindowClosed(false);
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open_url");
}

void TestLoginWindow::init()
{
    // The window looks for a saved token when it is made, so each test must start without one.
    QFile::remove(passtoken_path());
    opened.clear();
}

// A main window is a top-level widget of its own and can outlive the login window on the test's
// stack, so it is looked up and closed here.
void TestLoginWindow::cleanup()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<MainWindow *>(w))
            w->close();
    QTest::qWait(0);
}

void TestLoginWindow::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

// Fills the form and clicks the button. It returns before the reply, so the caller has to wait for
// the outcome. Setting the text emits textChanged, which is what enables the button.
void TestLoginWindow::sign_in(LoginWindow &w, const QString &email, const QString &password)
{
    w.lineEdit_email->setText(email);
    w.lineEdit_password->setText(password);
    QVERIFY(w.pushButton_login->isEnabled());
    QTest::mouseClick(w.pushButton_login, Qt::LeftButton);
}

void TestLoginWindow::form_at_start()
{
    LoginWindow w(QStringLiteral("en"));
    QCOMPARE(w.objectName(), QStringLiteral("Login"));
    // Equal minimum and maximum sizes give the window a fixed size.
    QCOMPARE(w.minimumSize(), QSize(300, 564));
    QCOMPARE(w.maximumSize(), QSize(300, 564));
    QCOMPARE(w.windowTitle(), QStringLiteral("Sheetfold v") + CONF().APP_VERSION);
    QCOMPARE(w.label_email->text(), QStringLiteral("EMAIL"));
    QCOMPARE(w.label_password->text(), QStringLiteral("PASSWORD"));
    QCOMPARE(w.label_social_login->text(), QStringLiteral("Login with:"));
    QCOMPARE(w.lineEdit_email->maxLength(), 100);
    QCOMPARE(w.lineEdit_password->maxLength(), 200);
    QCOMPARE(w.lineEdit_password->echoMode(), QLineEdit::Password);
    QVERIFY(!w.pushButton_login->isEnabled());
    QCOMPARE(w.pushButton_login->text(), QStringLiteral("CONNECT TO SHEETFOLD"));
    const QString domain = server->base_url();
    QCOMPARE(w.label_reset_password->text(),
             u8s("<a href=\"") + domain +
                 u8s("/reset_password\" style=\"text-decoration: none;\">Forgot your password?<a>"));
    QCOMPARE(w.label_register->text(), u8s("Need an account? <a href=\"") + domain +
                                           u8s("/register\" style=\"text-decoration: none;\">Register<a>"));
    QVERIFY(w.label_reset_password->openExternalLinks());
    QVERIFY(w.label_info->openExternalLinks());
    // isHidden() is asked because this window is never shown: isVisible() would be false here for
    // any of its children, even one that was not hidden.
    QVERIFY(w.label_info_widget->isHidden());
    QVERIFY(w.button_info_close->isHidden());

    QCOMPARE(w.conn_progress_bar->objectName(), QStringLiteral("BlueProgressBar"));
    QCOMPARE(w.conn_progress_bar->minimum(), 0);
    // A range from 0 to 0 turns a QProgressBar into a busy indicator without a percentage.
    QCOMPARE(w.conn_progress_bar->maximum(), 0);
    QVERIFY(w.conn_progress_bar->isHidden());
    QCOMPARE(w.conn_progress_bar->parentWidget(), w.bottom);

    QCOMPARE(w.social_toolbar->windowTitle(), QStringLiteral("Social Login"));
    QCOMPARE(w.social_toolbar->iconSize(), QSize(30, 30));
    QStringList types;
    for (QAction *a : w.social_toolbar->actions())
    {
        types << a->objectName();
        QVERIFY(a->isEnabled());
    }
    // The order counts: the tooltip checks here and in chinese_texts take the first action to be
    // wechat.
    QCOMPARE(types, (QStringList{QStringLiteral("wechat"), QStringLiteral("linkedin"), QStringLiteral("google"),
                                 QStringLiteral("facebook"), QStringLiteral("apple")}));
    QCOMPARE(w.social_toolbar->actions().at(0)->toolTip(), QStringLiteral("Wechat login"));
}

void TestLoginWindow::field_checks_and_return()
{
    LoginWindow w(QStringLiteral("en"));
    w.show();
    // Real key events, so the checks run as they do for a user typing. The required mark appears
    // only once a field has been emptied, not on a fresh form.
    QTest::keyClicks(w.lineEdit_email, QStringLiteral("a"));
    QCOMPARE(w.label_email->text(), QStringLiteral("EMAIL"));
    QVERIFY(!w.pushButton_login->isEnabled());
    QTest::keyClick(w.lineEdit_email, Qt::Key_Backspace);
    QCOMPARE(w.label_email->text(), u8s("EMAIL") + REQUIRED);
    QCOMPARE(w.label_password->text(), QStringLiteral("PASSWORD")); // only the changed field's label

    // Spaces count as filled, and are kept exactly as typed.
    QTest::keyClicks(w.lineEdit_password, QStringLiteral("  "));
    QCOMPARE(w.password, QStringLiteral("  "));
    QVERIFY(!w.pushButton_login->isEnabled());
    // A single space is enough for the email too; with two spaces already in the password, both
    // fields now count as filled.
    QTest::keyClicks(w.lineEdit_email, QStringLiteral(" "));
    QVERIFY(w.pushButton_login->isEnabled());
    w.lineEdit_password->clear();
    QCOMPARE(w.label_password->text(), u8s("PASSWORD") + REQUIRED);
    QVERIFY(!w.pushButton_login->isEnabled());

    // Return with an empty password does nothing.
    QTest::keyClick(w.lineEdit_email, Qt::Key_Return);
    QVERIFY(w.login_area->isEnabled());
    QVERIFY(w.conn_progress_bar->isHidden());

    // Return with both filled signs in: the form is disabled and the busy bar shown until the reply.
    w.lineEdit_email->setText(QStringLiteral("ann@example.test"));
    QTest::keyClicks(w.lineEdit_password, QStringLiteral("secret"));
    QTest::keyClick(w.lineEdit_password, Qt::Key_Return);
    // Checked straight after the key press, before the event loop can handle the reply.
    QVERIFY(!w.login_area->isEnabled());
    QVERIFY(w.conn_progress_bar->isVisible());
    QCOMPARE(w.label_password->text(), QStringLiteral("PASSWORD"));
    QTRY_VERIFY_WITH_TIMEOUT(main_window_open(w), WAIT_MS);
    // The form is restored on success as well, because the same window comes back after a log-out.
    QVERIFY(w.login_area->isEnabled());
    QVERIFY(w.conn_progress_bar->isHidden());
}

void TestLoginWindow::password_replies_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("email_label");
    QTest::addColumn<QString>("password_label");
    QTest::addColumn<QString>("info");
    QTest::newRow("no user") << "bob@example.test"
                             << "secret"
                             << "EMAIL - <span style=\"color: red; font-style: italic;\">User not found</span>"
                             << "PASSWORD"
                             << "";
    // Differs from the real password only in the case of its first letter, so this also shows that
    // case matters.
    QTest::newRow("wrong password")
        << "ann@example.test"
        << "Secret"
        << "EMAIL"
        << "PASSWORD - <span style=\"color: red; font-style: italic;\">Wrong password</span>"
        << "";
    // {0} holds the place of the service's address, which password_replies fills in before
    // comparing.
    QTest::newRow("unverified email") << "new@example.test"
                                      << "secret"
                                      << "EMAIL"
                                      << "PASSWORD"
                                      << "Email not verified, <a href=\"{0}/account\" style=\"color: green;\">verify "
                                         "email</a>";
}

// Sends each row to the server. An error about a field goes into that field's label, anything else
// into the info line, and no row may leave a main window or a token file behind.
void TestLoginWindow::password_replies()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, email_label);
    QFETCH(QString, password_label);
    QFETCH(QString, info);
    LoginWindow w(QStringLiteral("en"));
    w.show();
    sign_in(w, email, password);
    // The click disabled the form, so its being enabled again means that the reply has been
    // handled.
    QTRY_VERIFY_WITH_TIMEOUT(w.login_area->isEnabled(), WAIT_MS);
    QVERIFY(w.conn_progress_bar->isHidden());
    QCOMPARE(w.label_email->text(), email_label);
    QCOMPARE(w.label_password->text(), password_label);
    // The info line is visible exactly when the row expects a text in it.
    QCOMPARE(w.label_info_widget->isVisible(), !info.isEmpty());
    QCOMPARE(w.label_info->text(), QString(info).replace(QStringLiteral("{0}"), server->base_url()));
    QVERIFY(w.isVisible());
    QVERIFY(!w.main_window);
    QVERIFY(!QFileInfo::exists(passtoken_path()));
}

void TestLoginWindow::other_replies_data()
{
    QTest::addColumn<QVariantMap>("reply");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("info");
    const QVariantMap success{{QStringLiteral("category"), QStringLiteral("success")},
                              {QStringLiteral("user"), QVariantMap{{QStringLiteral("id"), 1}}},
                              {QStringLiteral("latest_version"), QVariantList{}}};
    // The status outweighs the body: a complete success reply with 500 still counts as a failure.
    QTest::newRow("success with status 500") << success << 500 << CANNOT;
    // In password_replies the missing user is reported at the email field. With status 404 the
    // same kind of message is not read as such, and the general failure text appears instead.
    QTest::newRow("no user with status 404") << QVariantMap{{QStringLiteral("category"), QStringLiteral("failure")},
                                                            {QStringLiteral("message"), QStringLiteral("no user")}}
                                             << 404 << CANNOT;
    // A message or category the window does not know re-enables the form but shows no text.
    QTest::newRow("unlisted message") << QVariantMap{{QStringLiteral("category"), QStringLiteral("failure")},
                                                     {QStringLiteral("message"), QStringLiteral("locked")}}
                                      << 200 << "";
    QTest::newRow("unlisted category") << QVariantMap{{QStringLiteral("category"), QStringLiteral("maybe")}} << 200
                                       << "";
    // Without a user there is nobody to open the main window for, so this ends as a failure
    // despite its category.
    QTest::newRow("success without user")
        << QVariantMap{{QStringLiteral("category"), QStringLiteral("success")}} << 200 << CANNOT;
}

void TestLoginWindow::other_replies()
{
    QFETCH(QVariantMap, reply);
    QFETCH(int, status);
    QFETCH(QString, info);
    LoginWindow w(QStringLiteral("en"));
    w.show();
    // Puts the window by hand into the state it has during a request, so that the checks below
    // prove the handler restores it.
    w.login_area->setEnabled(false);
    w.conn_progress_bar->show();
    w.on_login_request_success(reply, status);
    QVERIFY(w.login_area->isEnabled());
    QVERIFY(w.conn_progress_bar->isHidden());
    QCOMPARE(w.label_info_widget->isVisible(), !info.isEmpty());
    QCOMPARE(w.label_info->text(), info);
    QCOMPARE(w.label_email->text(), QStringLiteral("EMAIL"));
    QCOMPARE(w.label_password->text(), QStringLiteral("PASSWORD"));
    QVERIFY(!w.main_window);
}

void TestLoginWindow::login_logout_and_automatic_login()
{
    // A QPointer becomes null when its window is deleted, which is how the test sees that the
    // log-out has destroyed it.
    QPointer<MainWindow> first;
    QByteArray session;
    {
        LoginWindow w(QStringLiteral("zh"));
        w.show();
        // The position is reliable only once the window system has shown the window, so the move
        // waits for that.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.move(70, 45);
        const QRect placed = w.geometry();
        sign_in(w, QStringLiteral("ann@example.test"), QStringLiteral("secret"));
        QTRY_VERIFY_WITH_TIMEOUT(main_window_open(w), WAIT_MS);
        first = w.main_window;
        QCOMPARE(first->user.value(QStringLiteral("id")).toLongLong(), 1);
        QCOMPARE(first->user.value(QStringLiteral("email")).toString(), QStringLiteral("ann@example.test"));
        QCOMPARE(first->latest_version.value(QStringLiteral("number")).toString(), QStringLiteral("1.3.2"));
        QCOMPARE(first->display_language, QStringLiteral("zh"));
        const QVariantMap saved = extract_passtoken(passtoken_path());
        QCOMPARE(saved.value(QStringLiteral("user_id")).toLongLong(), 1);
        // The service's session token is kept, signed, beside the user id.
        session = saved.value(QStringLiteral("session")).toString().toLatin1();
        QVERIFY(!session.isEmpty());
        QCOMPARE(session_token(1), session);
        // Masks out the read bits for group and others; an empty result means that only the owner
        // can read the token. The folder check below adds the execute bits, without which a
        // directory cannot be entered.
        QCOMPARE(QFileInfo(passtoken_path()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
        QCOMPARE(QFileInfo(CONF().APP_FOLDER).permissions() &
                     (QFileDevice::ReadOther | QFileDevice::ReadGroup | QFileDevice::ExeOther | QFileDevice::ExeGroup),
                 QFileDevice::Permissions());

        // The account and help menu open the service's pages.
        first->actionAccount_Settings->trigger();
        first->actionGetting_Started_Guide->trigger();
        first->actionNeed_Help->trigger();
        first->actionRelease_Notes->trigger();
        const QString d = server->base_url();
        // The handler appends in call order, so this checks both the addresses and which menu
        // entry opened which page.
        QCOMPARE(opened,
                 (QStringList{d + u8s("/account"), d + u8s("/docs"), d + u8s("/contact"), d + u8s("/release")}));

        // Log out: back to the login window as it was; the session ends at the service and
        // the saved login is deleted.
        first->actionLog_Out->trigger();
        // Waited for, because the main window is deleted through the event loop and not within
        // trigger().
        QTRY_VERIFY(!first);
        QVERIFY(w.isVisible());
        QCOMPARE(w.geometry(), placed); // back where it was
        QVERIFY(w.login_area->isEnabled());
        QCOMPARE(w.lineEdit_email->text(), QStringLiteral("ann@example.test"));
        QCOMPARE(w.lineEdit_password->text(), QStringLiteral("secret"));
        QVERIFY(w.conn_progress_bar->isHidden());
        QVERIFY(!QFileInfo::exists(passtoken_path()));
        QVERIFY(session_token(1).isEmpty());
        // The old session is tried directly at the service until it is refused with 401. Retrying
        // is needed because the window is back before the service has necessarily handled the
        // log-out.
        QTRY_COMPARE_WITH_TIMEOUT(server->call("GET", QStringLiteral("/dev/stats"), {}, session).first, 401, WAIT_MS);

        // And in again, with the same window: one log-out later it still comes back once.
        QTest::mouseClick(w.pushButton_login, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(main_window_open(w), WAIT_MS);
        // signals is a static member shared by main windows, so the spy is attached just before
        // the second log-out and must count one emission.
        QSignalSpy shown(MainWindow::signals, &SignalsManager::main_logout_signal);
        w.main_window->logout();
        QCOMPARE(shown.size(), 1);
        QTRY_VERIFY(!w.main_window);
        QVERIFY(w.isVisible());
        QVERIFY(!QFileInfo::exists(passtoken_path()));

        // After a log-out the next start asks again.
        LoginWindow after(QStringLiteral("en"));
        // Waits for work the constructor may have started; the short pause after it lets queued
        // results reach the window, so an unwanted login would show up.
        QVERIFY(after.threadpool->waitForDone(WAIT_MS));
        QTest::qWait(50);
        QVERIFY(!after.main_window);

        // Signed in, and the application closed without logging out: the login is kept.
        sign_in(w, QStringLiteral("ann@example.test"), QStringLiteral("secret"));
        QTRY_VERIFY_WITH_TIMEOUT(main_window_open(w), WAIT_MS);
        // Remembers the session left on disk at the end of this block. The next start must
        // exchange it for another one.
        session = extract_passtoken(passtoken_path()).value(QStringLiteral("session")).toString().toLatin1();
        QVERIFY(!session.isEmpty());
    }

    // The next start signs in with the saved token: no typing, form enabled, no busy bar.
    {
        LoginWindow next(QStringLiteral("en"));
        next.show();
        // Automatic login runs in the background and leaves the form usable, unlike a password
        // login, which disables it.
        QVERIFY(next.login_area->isEnabled());
        QVERIFY(next.conn_progress_bar->isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(main_window_open(next), WAIT_MS);
        QCOMPARE(next.user.value(QStringLiteral("id")).toLongLong(), 1);
        QVERIFY(next.lineEdit_email->text().isEmpty());
        // The automatic login swapped the saved session for a fresh one.
        const QByteArray fresh =
            extract_passtoken(passtoken_path()).value(QStringLiteral("session")).toString().toLatin1();
        // The exchange ends the old session at the service: below, the remembered one is refused
        // with 401 while the new one gets 200.
        QVERIFY(!fresh.isEmpty() && fresh != session);
        QCOMPARE(server->call("GET", QStringLiteral("/dev/stats"), {}, session).first, 401);
        QCOMPARE(server->call("GET", QStringLiteral("/dev/stats"), {}, fresh).first, 200);
    }

    // A saved login whose session the service no longer knows is deleted without a word.
    write_file(passtoken_path(), gen_passtoken({{QStringLiteral("user_id"), 1}, {QStringLiteral("session"), QString::fromLatin1(session)}}));
    LoginWindow revoked(QStringLiteral("en"));
    revoked.show();
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(passtoken_path()), WAIT_MS);
    QVERIFY(revoked.threadpool->waitForDone(WAIT_MS));
    QTest::qWait(50);
    QVERIFY(!revoked.main_window);
    // The user did not ask for this login, so its failure must not show a message.
    QVERIFY(revoked.label_info_widget->isHidden());
    QVERIFY(revoked.login_area->isEnabled());
}

void TestLoginWindow::unusable_token_is_deleted_data()
{
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<bool>("auto_signin");
    const QByteArray key = CONF().PASSTOKEN_SECRET_KEY().toUtf8();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QVariantMap ann{{QStringLiteral("user_id"), 1}};
    // Signed as if made one second more than a lifetime ago, so it ran out at now - 1.
    QTest::newRow("expired") << sign_passtoken(ann, PASSTOKEN_LIFETIME, key, now - PASSTOKEN_LIFETIME - 1) << true;
    QTest::newRow("other key") << sign_passtoken(ann, PASSTOKEN_LIFETIME, "another key 1234", now) << true;
    QByteArray tampered = sign_passtoken(ann, PASSTOKEN_LIFETIME, key, now);
    // Flips the lowest bit of the third character after the first dot, so the token keeps its
    // length but no longer matches its signature. With the dot at index 20, the character at 23
    // changes.
    tampered[tampered.indexOf('.') + 3] ^= 1;
    QTest::newRow("tampered") << tampered << true;
    QTest::newRow("garbage") << QByteArray("not a token") << true;
    // An id of 0 or an empty one counts as no user, even under a valid signature.
    QTest::newRow("user id 0") << sign_passtoken({{QStringLiteral("user_id"), 0}}, 100, key, now) << true;
    QTest::newRow("empty user id") << sign_passtoken({{QStringLiteral("user_id"), QString()}}, 100, key, now) << true;
    QTest::newRow("no user id") << sign_passtoken({{QStringLiteral("id"), 1}}, 100, key, now) << true;
    // ann holds only a user_id, so there is no session to offer the service.
    QTest::newRow("no session") << sign_passtoken(ann, 100, key, now) << true;
    // This token has both entries and a valid signature; it is the switched-off automatic login
    // that gets it deleted.
    const QVariantMap with_session{{QStringLiteral("user_id"), 1}, {QStringLiteral("session"), QString(43, u'A')}};
    QTest::newRow("valid, auto sign-in off") << sign_passtoken(with_session, 100, key, now) << false;
}

void TestLoginWindow::unusable_token_is_deleted()
{
    QFETCH(QByteArray, token);
    QFETCH(bool, auto_signin);
    // The folder may not exist yet when this test is run on its own. mkpath also succeeds when it
    // is already there.
    QDir().mkpath(CONF().APP_FOLDER);
    write_file(passtoken_path(), token);
    LoginWindow w(QStringLiteral("en"), auto_signin);
    w.show();
    // Checked without waiting, so the file must be gone by the time the window is made and shown,
    // before any reply could arrive.
    QVERIFY(!QFileInfo::exists(passtoken_path()));
    QVERIFY(w.threadpool->waitForDone(WAIT_MS));
    QTest::qWait(50);
    // A token that was wrongly accepted would have opened a main window by now. The checks after
    // it make sure that the user sees no trace of the attempt.
    QVERIFY(!w.main_window);
    QVERIFY(w.label_info_widget->isHidden());
    QCOMPARE(w.label_email->text(), QStringLiteral("EMAIL"));
}

void TestLoginWindow::close_button_shows_failure()
{
    LoginWindow w(QStringLiteral("en"));
    w.show();
    // No social login is running: the line and its button are shown by hand, so the click is
    // handled without a worker.
    w.label_info_widget->show();
    w.button_info_close->show();
    QTest::mouseClick(w.button_info_close, Qt::LeftButton);
    QVERIFY(w.button_info_close->isHidden());
    // The button hides only itself; the line stays to show the failure text.
    QVERIFY(w.label_info_widget->isVisible());
    QCOMPARE(w.label_info->text(), CANNOT);
    QVERIFY(w.login_area->isEnabled());
}

void TestLoginWindow::chinese_texts()
{
    QTranslator zh;
    QVERIFY(load_catalogue(zh, QStringLiteral("zh")));
    QVERIFY(QCoreApplication::installTranslator(&zh));
    LoginWindow w(QStringLiteral("zh"));
    // The catalogue is needed only while the constructor sets the texts. They stay Chinese after
    // its removal, and a failed check below cannot leave it installed.
    QCoreApplication::removeTranslator(&zh);
    const QString d = server->base_url();
    QCOMPARE(w.pushButton_login->text(), QStringLiteral("连接到 SHEETFOLD"));
    QCOMPARE(w.label_reset_password->text(),
             u8s("<a href=\"") + d + u8s("/reset_password\" style=\"text-decoration: none;\">忘记密码？<a>"));
    QCOMPARE(w.label_register->text(),
             u8s("还没有账户？<a href=\"") + d + u8s("/register\" style=\"text-decoration: none;\">注册<a>"));
    QCOMPARE(w.label_email->text(), QStringLiteral("邮箱"));
    QCOMPARE(w.label_social_login->text(), QStringLiteral("社交登录："));
    QCOMPARE(w.social_toolbar->actions().at(0)->toolTip(), QStringLiteral("微信登录"));
    // Installed again for the texts set later, by the field checks and the reply handlers.
    QVERIFY(QCoreApplication::installTranslator(&zh));
    w.lineEdit_email->setText(QStringLiteral("x"));
    w.lineEdit_email->clear();
    // The order allows one pass to check three texts: the failure fills the info line, and the
    // wrong-password reply after it marks the password label without clearing that line.
    w.on_login_request_fail(ErrorInfo{});
    w.on_login_request_success({{QStringLiteral("category"), QStringLiteral("failure")},
                                {QStringLiteral("message"), QStringLiteral("wrong password")}},
                               200);
    QCoreApplication::removeTranslator(&zh);
    QVERIFY(w.label_email->text().startsWith(QStringLiteral("邮箱 - ")));
    QVERIFY(w.label_email->text().contains(QStringLiteral("此项为必填项")));
    QVERIFY(w.label_password->text().contains(QStringLiteral("密码错误")));
    QCOMPARE(w.label_info->text(), QStringLiteral("无法从服务器获取数据"));
}

void TestLoginWindow::refused_connection()
{
    // Kept for the restart, because the login window goes on using the address the configuration
    // was made with.
    const quint16 port = server->port;
    server->stop();
    {
        LoginWindow w(QStringLiteral("en"));
        w.show();
        sign_in(w, QStringLiteral("ann@example.test"), QStringLiteral("secret"));
        // No reply ever comes, so it is the connection error that has to release the form.
        QTRY_VERIFY_WITH_TIMEOUT(w.login_area->isEnabled(), WAIT_MS);
        QVERIFY(w.label_info_widget->isVisible());
        QCOMPARE(w.label_info->text(), CANNOT);
        QVERIFY(w.conn_progress_bar->isHidden());
        QVERIFY(!w.main_window);

        // The next password login clears the line again.
        QVERIFY(server->start(port));
        QTest::mouseClick(w.pushButton_login, Qt::LeftButton);
        // Checked right after the click: the old failure text goes when the new attempt starts,
        // not when its reply arrives.
        QVERIFY(w.label_info_widget->isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(main_window_open(w), WAIT_MS);
    }
}

QTEST_MAIN(TestLoginWindow)
#include "test_login_window.moc"
