/*
 * Runs the login window's social sign-in against a DevServerProcess, from the click on a toolbar
 * action to the main window. QDesktopServices is redirected to open_url, which records each
 * address and, when follow is set, walks through the sign-in page in place of a user. With follow
 * off the sign-in stays pending, so the other tests can look at the countdown and at the ways of
 * stopping worker_listen. The settings file and SHEETFOLD_SETTINGS must be in place before the
 * first CONF() call.
 */
#include "../client/helpers/dev_server_process.h"
#include "../client/helpers/sign_in_browser.h"

#include "client/config.h"
#include "client/passtoken.h"
#include "client/social_login.h"
#include "gui/login/login_window.h"
#include "gui/widgets/custom_widgets.h"
#include "gui/widgets/gui_utility.h"
#include "gui/workflow/main_window.h"
#include "gui/workflow/start_up.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QToolBar>
#include <QTranslator>

using namespace sheetfold;
using sheetfold::testing::DevServerProcess;

namespace
{
// An upper bound: the QTRY macros return as soon as their condition holds, so the full time is
// spent only on a failure.
constexpr int WAIT_MS = 30'000;
const QString CANNOT = QStringLiteral("Cannot retrieve data from server");

QString countdown_text(int seconds)
{
    return QStringLiteral("Complete authentication in browser... %1s").arg(seconds);
}

// Returns null for a type without an action. Callers use the result at once, so the type must be
// the objectName of an action in the toolbar.
QAction *social_action(const LoginWindow &w, const QString &type)
{
    for (QAction *a : w.social_toolbar->actions())
        if (a->objectName() == type)
            return a;
    return nullptr;
}
} // namespace

class TestLoginSocial : public QObject
{
    Q_OBJECT
  public Q_SLOTS:
    // Stands in for the system's browser.
    void open_url(const QUrl &url)
    {
        opened.append(url);
        if (follow)
            followed = sheetfold::testing::follow_sign_in_page(url);
    }

  private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void countdown_line();
    void countdown_at_zero_fails();
    void close_button_stops_the_worker();
    void closing_the_window_stops_the_worker();
    void sign_in_through_wechat();

  private:
    // Declared before server, so it is destroyed after it: the server's database file lies in this
    // directory.
    QTemporaryDir home;
    std::unique_ptr<DevServerProcess> server;
    QList<QUrl> opened;
    bool follow = false;
    bool followed = false;
};

void TestLoginSocial::initTestCase()
{
    QVERIFY(home.isValid());
    qputenv("HOME", home.path().toUtf8());
    if (!DevServerProcess::available())
        QSKIP("sheetfold-dev-server is not built");
    const QString ini = home.filePath(QStringLiteral("deploy.ini"));
    server = std::make_unique<DevServerProcess>(home.filePath(QStringLiteral("service.sqlite")));
    // The server gets the path before the file exists, because the settings are filled from
    // base_url() once it is running.
    server->extra_args = {QStringLiteral("--play-providers"), ini};
    QVERIFY(server->start());

    // The configuration is made once per process, on first use: write its settings first.
    QSettings s(ini, QSettings::IniFormat);
    s.setValue(QStringLiteral("APP_DOMAIN"), server->base_url());
    s.setValue(QStringLiteral("WECHAT_CLIENT_ID"), QStringLiteral("wx0123456789abcdef"));
    s.setValue(QStringLiteral("WECHAT_CLIENT_SECRET"), QStringLiteral("0a46fc85654be9ab03e7805a8788162e"));
    s.setValue(QStringLiteral("WECHAT_OPEN_URL"), server->base_url());
    s.setValue(QStringLiteral("WECHAT_API_URL"), server->base_url());
    // Writes the file now. QSettings may otherwise hold the values back until after CONF() has
    // read it.
    s.sync();
    qputenv("SHEETFOLD_SETTINGS", ini.toUtf8());
    QCOMPARE(CONF().APP_DOMAIN, server->base_url());

    init_resources();
    // Tests close and hide windows freely; the last one to close would otherwise ask the
    // application to quit.
    QApplication::setQuitOnLastWindowClosed(false);
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open_url");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open_url");
}

// A login left over from an earlier test would let the next window sign in by itself.
void TestLoginSocial::init()
{
    QFile::remove(passtoken_path());
    opened.clear();
    follow = false;
    followed = false;
}

void TestLoginSocial::cleanup()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<MainWindow *>(w))
            w->close();
    // Handles posted events, deferred deletions included, so that closed windows are gone before
    // the next test.
    QTest::qWait(0);
}

void TestLoginSocial::cleanupTestCase()
{
    // The handlers refer to this object by pointer and must be removed before it is destroyed.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

void TestLoginSocial::countdown_line()
{
    LoginWindow w(QStringLiteral("en"));
    w.show();
    for (QAction *a : w.social_toolbar->actions())
        QVERIFY(a->isEnabled());
    // Clearing an empty field changes nothing and emits no signal, so it needs some text first.
    w.lineEdit_email->setText(QStringLiteral("x"));
    w.lineEdit_email->clear(); // the label now says the field is required

    social_action(w, QStringLiteral("google"))->trigger();
    // trigger() returns before the event loop runs again, so the line still shows the full 60
    // seconds.
    QCOMPARE(w.label_info->text(), countdown_text(60));
    QVERIFY(w.label_info_widget->isVisible());
    QVERIFY(w.button_info_close->isVisible());
    QVERIFY(!w.login_area->isEnabled());
    QVERIFY(w.conn_progress_bar->isVisible());
    QCOMPARE(w.label_email->text(), QStringLiteral("EMAIL"));
    QVERIFY(w.worker_listen);
    QCOMPARE(w.worker_listen->login_type, QStringLiteral("google"));
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(w.worker_listen->state).hasMatch());
    QCOMPARE(w.worker_listen->timeout, 60);

    // The browser shows the provider's page; the line counts down on this thread.
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, WAIT_MS);
    // The state in the address ties the opened page to the attempt this worker listens for.
    QVERIFY(opened.first().toString().contains(w.worker_listen->state));
    QTRY_COMPARE_WITH_TIMEOUT(w.label_info->text(), countdown_text(59), 5'000);

    // Chinese text of the line.
    QTranslator zh;
    QVERIFY(load_catalogue(zh, QStringLiteral("zh")));
    QVERIFY(QCoreApplication::installTranslator(&zh));
    w.update_label_timer(42);
    // The line is translated when it is set, so it stays Chinese. Removal comes before the
    // comparison because a failed QCOMPARE returns at once.
    QCoreApplication::removeTranslator(&zh);
    QCOMPARE(w.label_info->text(), QStringLiteral("请在浏览器中完成验证... 42秒"));
}

void TestLoginSocial::countdown_at_zero_fails()
{
    LoginWindow w(QStringLiteral("en"));
    w.show();
    social_action(w, QStringLiteral("apple"))->trigger();
    const auto worker = w.worker_listen;
    // Calls the last step of the countdown directly instead of waiting 60 seconds for it.
    w.update_label_timer(0);
    QCOMPARE(w.label_info->text(), CANNOT);
    QVERIFY(w.label_info_widget->isVisible());
    QVERIFY(w.button_info_close->isHidden());
    QVERIFY(w.login_area->isEnabled());
    QVERIFY(w.conn_progress_bar->isHidden());
    QVERIFY(!worker->is_running());
    QVERIFY(!worker->timer->isActive());

    // The worker ends its call and reports its failure, which changes nothing more: the user
    // may already be signing in by password.
    w.conn_progress_bar->show();
    QVERIFY(w.threadpool->waitForDone(WAIT_MS));
    // Lets the event loop deliver what the worker sent from its own thread.
    QTest::qWait(50);
    QVERIFY(w.conn_progress_bar->isVisible());
}

void TestLoginSocial::close_button_stops_the_worker()
{
    LoginWindow w(QStringLiteral("en"));
    w.show();
    social_action(w, QStringLiteral("wechat"))->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, WAIT_MS);
    QTest::mouseClick(w.button_info_close, Qt::LeftButton);
    // Stopping takes effect at once for the window, while the pool thread may still be inside a
    // call.
    QVERIFY(!w.worker_listen->is_running());
    QVERIFY(w.button_info_close->isHidden());
    QCOMPARE(w.label_info->text(), CANNOT);
    QVERIFY(w.login_area->isEnabled());
    // The worker ends after its current poll.
    QVERIFY(w.threadpool->waitForDone(WAIT_MS));
    QCOMPARE(w.label_info->text(), CANNOT);
    QVERIFY(w.label_info_widget->isVisible());
}

void TestLoginSocial::closing_the_window_stops_the_worker()
{
    LoginWindow w(QStringLiteral("en"));
    w.show();
    social_action(w, QStringLiteral("linkedin"))->trigger();
    QVERIFY(w.worker_listen->is_running());
    // close() only hides a window that lives on the stack, so its worker can still be examined.
    w.close();
    QVERIFY(!w.worker_listen->is_running());
    QVERIFY(w.threadpool->waitForDone(WAIT_MS));
}

void TestLoginSocial::sign_in_through_wechat()
{
    // Must be set before the click, as open_url reads it when the page is opened.
    follow = true;
    LoginWindow w(QStringLiteral("en"));
    w.show();
    social_action(w, QStringLiteral("wechat"))->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(w.main_window && w.main_window->isVisible() && !w.isVisible(), WAIT_MS);
    QVERIFY(followed);
    QVERIFY(w.label_info_widget->isHidden());
    QVERIFY(w.button_info_close->isHidden());
    QVERIFY(!w.worker_listen->is_running());
    QCOMPARE(w.main_window->user.value(QStringLiteral("username")).toString(), QStringLiteral("微信用户"));
    const qint64 id = w.user.value(QStringLiteral("id")).toLongLong();
    QVERIFY(id > 0);
    // The saved login names the same user as the window, which is what a later automatic login
    // relies on.
    QCOMPARE(extract_passtoken(passtoken_path()).value(QStringLiteral("user_id")).toLongLong(), id);
}

// The generated file included below is needed because the Q_OBJECT class is defined in a source
// file, not in a header.
QTEST_MAIN(TestLoginSocial)
#include "test_login_social.moc"
