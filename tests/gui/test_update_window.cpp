/*
 * Exercises the update flow from the version check to the start of the installer, with each
 * outside party replaced by a local one. A bucket server inside the test answers the downloads, a
 * stub xdg-open logs what it is asked to open, a hook in DialogSeam records and answers message
 * boxes, and UrlCatcher takes the store addresses. initTestCase() sets these up once through
 * environment variables and global hooks, and init() gives each test a new main window, default
 * answers and empty records. Since an installer starts only when the process ends, that step is
 * checked by running this same program again as a child.
 */
#include "../client/helpers/bucket_server.h"
#include "client/update_download.h"
#include "gui/update/update_flow.h"
#include "gui/update/update_window.h"
#include "gui/widgets/dialogs_seam.h"
#include "gui/widgets/water_progress.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace sheetfold;
using sheetfold::testing::BucketServer;

namespace
{
// The name is built from the system and the version, here 1.4.0. KEY_PATH ends in the same name,
// so the two have to change together.
const QString FILE_NAME = QStringLiteral("Sheetfold_ubuntu1.4.0.deb");
const QByteArray KEY_PATH = "/bucket/Ubuntu/Sheetfold_ubuntu1.4.0.deb";
// 16 bytes repeated 4000 times give a body of 64,000 bytes.
const QByteArray CONTENT = QByteArray("pretend package ").repeated(4000);

// Builds one line in the form sha256sum prints: the hex digest, two spaces, the file name and a
// line break. The digest belongs to the content passed in, so serving other bytes next to this
// listing makes a mismatch.
QByteArray listing_for(const QByteArray &content)
{
    return QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex() + "  " + FILE_NAME.toUtf8() + "\n";
}

// What a message box showed, as the seam saw it.
struct SeenBox
{
    QString title;
    QString text;
    QString informative;
    QStringList buttons;
    bool frameless = false;
    bool update_is_default = false;
};

// Describes an installed version 1.3.2 of the given build, so a latest version of 1.3.2 counts as
// the same and 1.4.0 or 2.0 as new. The last two values are the store ids that reappear in the
// addresses of check_version_store_builds_data(). The values are matched to the members by
// position.
UpdateSettings settings(const QString &build)
{
    return {build,
            QStringLiteral("1.3.2"),
            QStringLiteral("Sheetfold"),
            QStringLiteral("Linux"),
            QStringLiteral("1234567890"),
            QStringLiteral("9NBLGGH4NNS1")};
}

// Gives an empty result when the file cannot be opened, so a test can poll a log that the stub has
// not created yet.
QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Finds the windows through their parent, so a window counts from the moment it becomes a child of
// main until it is deleted, whether it is visible or not.
QList<UpdateWindow *> update_windows(QWidget *main)
{
    return main->findChildren<UpdateWindow *>();
}
} // namespace

// Receives the store addresses the flow hands to the system.
class UrlCatcher : public QObject
{
    Q_OBJECT
  public Q_SLOTS:
    // QDesktopServices calls this by the name "open" given to setUrlHandler(), so it must remain a
    // slot that takes a QUrl.
    void open(const QUrl &url) { opened.append(url); }

  public:
    QList<QUrl> opened;
};

class TestUpdateWindow : public QObject
{
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void downloads_then_installs();
    void failure_then_retry_data();
    void failure_then_retry();
    void cancel_and_mandatory();
    void check_version_direct_build();
    void check_version_store_builds_data();
    void check_version_store_builds();
    void update_box_without_hook();
    void start_file_opens_with_desktop_handler();
    void installer_starts_at_process_exit();
    void exit_hook_child();

  private:
    // TMPDIR points at root/tmp, so this is where the flow's download folder ends up.
    QString installer_path() const { return root.filePath(QStringLiteral("tmp/sf_temp/") + FILE_NAME); }
    QString stub_log() const { return root.filePath(QStringLiteral("xdg-open.log")); }

    QTemporaryDir root;
    std::unique_ptr<BucketServer> bucket;
    // Parent of the update windows and message boxes; resetting it deletes those still open.
    std::unique_ptr<QWidget> main;
    QList<SeenBox> boxes;
    // Replies for coming message boxes, used from the front, one for each box.
    QList<int> answers;
    UrlCatcher catcher;
};

// The order matters: the folders must exist before the variables name them, and the bucket must be
// running before its address can go into the settings file.
void TestUpdateWindow::initTestCase()
{
    // The child keeps the environment inherited from its parent. Going on would point SF_STUB_LOG
    // into the child's own temporary folder, and the parent would wait for a log that never
    // appears.
    if (qEnvironmentVariableIsSet("SF_EXIT_HOOK_CHILD"))
        return;
    QVERIFY(root.isValid());
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("tmp")));
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("home")));
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("bin")));
    qputenv("HOME", root.filePath(QStringLiteral("home")).toUtf8());
    qputenv("TMPDIR", root.filePath(QStringLiteral("tmp")).toUtf8());

    // The desktop's handler is a stub that notes what it was asked to open.
    QFile stub(root.filePath(QStringLiteral("bin/xdg-open")));
    QVERIFY(stub.open(QIODevice::WriteOnly));
    // Appends each argument on its own line. A path with a space that arrives as one argument
    // therefore gives one line, and a path split in two would show as two.
    stub.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$SF_STUB_LOG\"\n");
    stub.close();
    QVERIFY(stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("SF_STUB_LOG", stub_log().toUtf8());
    // The stub's folder goes first so that it is found before a real xdg-open; the rest of PATH
    // stays so that the script finds its tools.
    qputenv("PATH", root.filePath(QStringLiteral("bin")).toUtf8() + ':' + qgetenv("PATH"));

    // The application's update address points at the local bucket.
    bucket = std::make_unique<BucketServer>();
    QVERIFY(bucket->server.isListening());
    QFile ini(root.filePath(QStringLiteral("sheetfold.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[General]\nUPDATE_BASE_URL=" + bucket->base_url().toUtf8() + "\n");
    ini.close();
    qputenv("SHEETFOLD_SETTINGS", ini.fileName().toUtf8());

    // Records the box before answering, so tests can look at a box whose answer closed the main
    // window. With no answer queued it returns nullopt, which makes no choice for the user.
    DialogSeam::message_box = [this](QMessageBox &box) -> std::optional<int> {
        SeenBox seen{box.windowTitle(),
                     box.text(),
                     box.informativeText(),
                     {},
                     box.windowFlags().testFlag(Qt::FramelessWindowHint),
                     box.defaultButton() == box.button(QMessageBox::Ok)};
        for (QAbstractButton *b : box.buttons())
            seen.buttons.append(b->text());
        boxes.append(seen);
        if (answers.isEmpty())
            return std::nullopt;
        return answers.takeFirst();
    };
    // Handlers are registered by scheme, so both kinds of store address end in the catcher and no
    // store program is started.
    QDesktopServices::setUrlHandler(QStringLiteral("macappstore"), &catcher, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("ms-windows-store"), &catcher, "open");
}

// The URL handlers and the hook are global but refer to members of this object, so they are taken
// back before it is destroyed.
void TestUpdateWindow::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("macappstore"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("ms-windows-store"));
    DialogSeam::message_box = nullptr;
}

void TestUpdateWindow::init()
{
    if (qEnvironmentVariableIsSet("SF_EXIT_HOOK_CHILD"))
        return;
    // A package left by an earlier test would otherwise satisfy the checks that a file exists at
    // installer_path().
    QVERIFY(remove_update_temp_dir());
    bucket->requested.clear();
    // Set again for each test because failure_then_retry() installs an answer that refers to its
    // own local variables. The 404 for other paths is what makes the download of version 2.0 fail
    // in check_version_direct_build().
    bucket->answer = [](const QByteArray &path) {
        if (path == KEY_PATH)
            return BucketServer::reply(200, CONTENT);
        if (path == KEY_PATH + ".sha256")
            return BucketServer::reply(200, listing_for(CONTENT));
        return BucketServer::reply(404, "NoSuchKey");
    };
    boxes.clear();
    answers.clear();
    catcher.opened.clear();
    main = std::make_unique<QWidget>();
    // Shown so that the tests can tell a main window closed by the flow from one left alone.
    main->show();
}

void TestUpdateWindow::cleanup()
{
    if (qEnvironmentVariableIsSet("SF_EXIT_HOOK_CHILD"))
        return; // the child leaves its installer pending on purpose
    // Deletes the main window and, with it, the update windows it still owns.
    main.reset();
    // Replaces the path that downloads_then_installs() leaves pending, so that this process does
    // not hand an installer to the handler when it ends.
    start_file_at_exit(QString());
}

// Follows the path without errors: the window opens in its downloading state, the finished package
// enables Install, and the click hides the window and merely records the file to start.
void TestUpdateWindow::downloads_then_installs()
{
    UpdateWindow *w = on_app_update(main.get(), LatestVersion{QStringLiteral("1.4.0"), false}, false);
    QVERIFY(w->isVisible());
    QCOMPARE(w->windowTitle(), QStringLiteral("Update"));
    QCOMPARE(w->windowModality(), Qt::ApplicationModal);
    QVERIFY(w->windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(w->water_progress->size(), QSize(200, 200));
    // Downloading.
    QVERIFY(!w->btn_install->isEnabled());
    QVERIFY(w->btn_retry->isHidden());
    QVERIFY(!w->btn_cancel->isHidden());
    // The test has not run the event loop since the window opened, so the states checked up to
    // here are those before any reply has been handled.
    QCOMPARE(w->label->text(), QStringLiteral("Downloading new version ") + FILE_NAME);

    // Downloaded.
    QTRY_VERIFY(w->btn_install->isEnabled());
    QCOMPARE(w->label->text(),
             QStringLiteral("Press install, and wait for around 10 seconds for the program to restart itself."));
    QCOMPARE(w->focusWidget(), w->btn_install);
    QCOMPARE(w->water_progress->value(), 100);
    QFile file(installer_path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == CONTENT);

    QTest::mouseClick(w->btn_install, Qt::LeftButton);
    QVERIFY(!w->isVisible());
    QCOMPARE(pending_start_file(), installer_path()); // runs once the application has ended
}

// The second row succeeds as a transfer, with status 200, but its body does not hash to the digest
// in the listing. It must end like a failed download, with a message of its own.
void TestUpdateWindow::failure_then_retry_data()
{
    QTest::addColumn<QByteArray>("first_reply");
    QTest::addColumn<QString>("message");
    QTest::newRow("error status") << BucketServer::reply(500, "InternalError")
                                  << "There is error downloading new version, please retry.";
    QTest::newRow("tampered file")
        << BucketServer::reply(200, "not the published package")
        << "The downloaded file does not match its published checksum, so it was not opened. Please retry.";
}

void TestUpdateWindow::failure_then_retry()
{
    QFETCH(QByteArray, first_reply);
    QFETCH(QString, message);
    int attempts = 0;
    bucket->answer = [&](const QByteArray &path) {
        if (path.endsWith(".sha256"))
            return BucketServer::reply(200, listing_for(CONTENT));
        // Only package requests reach this line, as the listing is answered above. The first one
        // makes attempts 1 and gets the row's bad reply; the retry makes it 2 and gets the real
        // content.
        return ++attempts == 1 ? first_reply : BucketServer::reply(200, CONTENT);
    };
    UpdateWindow *w = on_app_update(main.get(), LatestVersion{QStringLiteral("1.4.0"), false}, false);

    // Failed.
    QTRY_VERIFY(!w->btn_retry->isHidden());
    QCOMPARE(w->label->text(), message);
    QVERIFY(!w->btn_install->isEnabled());
    QCOMPARE(w->focusWidget(), w->btn_retry);
    // After a failure no file may remain at the installer's path, least of all one whose digest
    // did not match.
    QVERIFY(!QFileInfo::exists(installer_path()));

    // Retry: Downloading again, then Downloaded.
    w->water_progress->setValue(40);
    QTest::mouseClick(w->btn_retry, Qt::LeftButton);
    QVERIFY(w->btn_retry->isHidden());
    QCOMPARE(w->label->text(), QStringLiteral("Downloading new version ") + FILE_NAME);
    // The bar was set to 40 by hand just above, so a lower value shows that the retry itself
    // started it afresh.
    QVERIFY(w->water_progress->value() < 40);
    QTRY_VERIFY(w->btn_install->isEnabled());
    // One failed request and one retry: the flow does not try again without being asked.
    QCOMPARE(attempts, 2);
    QVERIFY(QFileInfo::exists(installer_path()));
}

// Refusing an optional update ends the application, so both windows close. A mandatory one leaves
// just Install or Retry as a way on.
void TestUpdateWindow::cancel_and_mandatory()
{
    // Optional: Cancel closes the update window and the main window.
    UpdateWindow *w = on_app_update(main.get(), LatestVersion{QStringLiteral("1.4.0"), false}, false);
    QTest::mouseClick(w->btn_cancel, Qt::LeftButton);
    QVERIFY(!w->isVisible());
    QVERIFY(!main->isVisible());

    // Mandatory: no Cancel, and neither Escape nor closing the window gets around it.
    main->show();
    UpdateWindow *m = on_app_update(main.get(), LatestVersion{QStringLiteral("1.4.0"), true});
    QVERIFY(m->btn_cancel->isHidden());
    QTest::keyClick(m, Qt::Key_Escape);
    QVERIFY(m->isVisible());
    // close() returns false when the window ignores the close event, so this checks the refusal as
    // well as the visible result.
    QVERIFY(!m->close());
    QVERIFY(m->isVisible());
    QVERIFY(main->isVisible());
    QTRY_VERIFY(m->btn_install->isEnabled()); // let the download end before the window goes
}

void TestUpdateWindow::check_version_direct_build()
{
    // The old download folder goes; the same version asks nothing.
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("tmp/sf_temp/old"))));
    // The mandatory flag is set on purpose: with equal versions, 1.3.2 against 1.3.2, it must have
    // no effect, while the old download folder is removed all the same.
    check_version(main.get(), LatestVersion{QStringLiteral("1.3.2"), true}, settings(QStringLiteral("none_store")));
    QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("tmp/sf_temp"))));
    QVERIFY(boxes.isEmpty());
    QVERIFY(update_windows(main.get()).isEmpty());

    // Mandatory: the update window opens at once, without a box and without Cancel.
    check_version(main.get(), LatestVersion{QStringLiteral("2.0"), true}, settings(QStringLiteral("none_store")));
    QVERIFY(boxes.isEmpty());
    QCOMPARE(update_windows(main.get()).size(), 1);
    UpdateWindow *w = update_windows(main.get()).first();
    QVERIFY(w->isVisible());
    QVERIFY(w->btn_cancel->isHidden());
    // The file name follows the offered version, so 2.0 gives a name the bucket does not know; its
    // 404 brings up Retry.
    QCOMPARE(w->label->text(), QStringLiteral("Downloading new version Sheetfold_ubuntu2.0.deb"));
    QTRY_VERIFY(!w->btn_retry->isHidden()); // nothing published under that name
    // Deleted by hand so that the later counts of update windows start from zero.
    delete w;

    // Optional: "Later" leaves everything as it is.
    answers = {QMessageBox::Cancel};
    check_version(main.get(), LatestVersion{QStringLiteral("1.4.0"), false}, settings(QStringLiteral("none_store")));
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, QStringLiteral("Update"));
    QCOMPARE(boxes[0].text, QStringLiteral("Update Available"));
    QCOMPARE(boxes[0].informative, QStringLiteral("New version 1.4.0 is available."));
    QCOMPARE(boxes[0].buttons.size(), 2);
    QVERIFY(boxes[0].buttons.contains(QStringLiteral("Update")) && boxes[0].buttons.contains(QStringLiteral("Later")));
    QVERIFY(boxes[0].update_is_default);
    QVERIFY(boxes[0].frameless);
    QVERIFY(update_windows(main.get()).isEmpty());
    QVERIFY(main->isVisible());

    // "Update" opens the update window, with Cancel.
    answers = {QMessageBox::Ok};
    check_version(main.get(), LatestVersion{QStringLiteral("1.4.0"), false}, settings(QStringLiteral("none_store")));
    // The window from the mandatory case is gone and "Later" opened none, so exactly one means
    // that this answer opened it.
    QCOMPARE(update_windows(main.get()).size(), 1);
    w = update_windows(main.get()).first();
    QVERIFY(!w->btn_cancel->isHidden());
    QTRY_VERIFY(w->btn_install->isEnabled());
    QVERIFY(catcher.opened.isEmpty());
}

// A store build sends the user to the store and downloads nothing. The texts differ by whether the
// update is mandatory, the addresses by build, each carrying its id from settings().
void TestUpdateWindow::check_version_store_builds_data()
{
    QTest::addColumn<QString>("build");
    QTest::addColumn<bool>("mandatory");
    QTest::addColumn<QString>("informative");
    QTest::addColumn<QString>("store");
    const QString mac = QStringLiteral("macappstore://apps.apple.com/app/id1234567890?mt=12");
    const QString win = QStringLiteral("ms-windows-store://pdp/?ProductId=9NBLGGH4NNS1");
    QTest::newRow("mac, mandatory") << "mac_store" << true
                                    << "New version 1.4.0 is available. This update is mandatory. Please go to App "
                                       "Store to update Sheetfold."
                                    << mac;
    QTest::newRow("mac, optional") << "mac_store" << false << "New version 1.4.0 is available. This update is optional."
                                   << mac;
    QTest::newRow("win, optional") << "win_store" << false << "New version 1.4.0 is available. This update is optional."
                                   << win;
}

void TestUpdateWindow::check_version_store_builds()
{
    QFETCH(QString, build);
    QFETCH(bool, mandatory);
    QFETCH(QString, informative);
    QFETCH(QString, store);
    // A mandatory box has no "Later" button, so refusing is tried for optional updates alone.
    if (!mandatory)
    {
        answers = {QMessageBox::Cancel}; // "Later"
        check_version(main.get(), LatestVersion{QStringLiteral("1.4.0"), false}, settings(build));
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].buttons.size(), 2);
        QVERIFY(catcher.opened.isEmpty());
        QVERIFY(main->isVisible());
        // Emptied so that boxes[0] below is the second box and the count starts again at one.
        boxes.clear();
    }
    answers = {QMessageBox::Ok};
    check_version(main.get(), LatestVersion{QStringLiteral("1.4.0"), mandatory}, settings(build));
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].text, QStringLiteral("Update Available"));
    QCOMPARE(boxes[0].informative, informative);
    QCOMPARE(boxes[0].buttons.size(), mandatory ? 1 : 2);
    QCOMPARE(boxes[0].buttons.first(), QStringLiteral("Update"));
    // Comparing the whole list also catches an address that is opened twice.
    QCOMPARE(catcher.opened, QList<QUrl>{QUrl(store)});
    QVERIFY(!main->isVisible()); // the application ends
    QVERIFY(update_windows(main.get()).isEmpty());
    // No request of any kind reached the bucket, neither for the package nor for its checksum.
    QVERIFY(bucket->requested.isEmpty());
}

// With the hook removed the real box appears as a child of the main window, and check_version()
// returns while it is still open. The rest of the flow then runs from the click.
void TestUpdateWindow::update_box_without_hook()
{
    const auto hook = DialogSeam::message_box;
    DialogSeam::message_box = nullptr;
    check_version(main.get(), LatestVersion{QStringLiteral("1.4.0"), false}, settings(QStringLiteral("none_store")));
    // Put back before the first check, because a failing QVERIFY returns at once and would leave
    // the following tests without the hook.
    DialogSeam::message_box = hook;
    const QList<QMessageBox *> shown = main->findChildren<QMessageBox *>();
    QCOMPARE(shown.size(), 1);
    QMessageBox *box = shown.first();
    QVERIFY(box->isVisible());
    QVERIFY(!box->isModal()); // the main window goes on while the box waits
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    QTRY_COMPARE(update_windows(main.get()).size(), 1);
    QTRY_VERIFY(main->findChildren<QMessageBox *>().isEmpty()); // the box deletes itself
    // Waits for the download to end before cleanup() deletes the window.
    QTRY_VERIFY(update_windows(main.get()).first()->btn_install->isEnabled());
}

void TestUpdateWindow::start_file_opens_with_desktop_handler()
{
    // The stub appends to its log, so lines from an earlier test would spoil the exact comparison.
    QFile::remove(stub_log());
    QVERIFY(start_file(QStringLiteral("/some where/Sheetfold_ubuntu1.4.0.deb")));
    // The handler is a separate process that may write after start_file() has returned, so the log
    // is polled. The space in the path checks that it is passed as one argument.
    QTRY_COMPARE(read_all(stub_log()), QByteArray("/some where/Sheetfold_ubuntu1.4.0.deb\n"));
}

void TestUpdateWindow::installer_starts_at_process_exit()
{
    // A child copy of this test arranges the start and ends; only then the handler runs.
    QFile::remove(stub_log());
    QProcess child;
    // Copies this process's environment, including the PATH and SF_STUB_LOG set in initTestCase(),
    // so the child finds the same stub and writes to the log read here.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SF_EXIT_HOOK_CHILD"), root.filePath(QStringLiteral("child-ran")));
    child.setProcessEnvironment(env);
    // Naming the function makes Qt Test run that one slot in the child, besides the set-up and
    // clean-up slots.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("exit_hook_child")});
    QVERIFY(child.waitForFinished(60'000));
    // A Qt Test program returns its number of failures, but a skipped test also gives 0. The
    // marker file checked next proves that the child got through its checks.
    QCOMPARE(child.exitCode(), 0);
    QVERIFY(QFileInfo::exists(root.filePath(QStringLiteral("child-ran"))));
    QTRY_COMPARE(read_all(stub_log()), QByteArray("/tmp/child/Sheetfold_ubuntu9.9.deb\n"));
}

// The variable is both the switch and the marker's path. Without it the slot skips itself, as it
// does in a normal run of the whole class.
void TestUpdateWindow::exit_hook_child()
{
    const QString marker = qEnvironmentVariable("SF_EXIT_HOOK_CHILD");
    if (marker.isEmpty())
        QSKIP("runs only as the child of installer_starts_at_process_exit");
    on_upgrade(QStringLiteral("/tmp/child/Sheetfold_ubuntu9.9.deb"));
    // Nothing is started while the application still runs.
    QCOMPARE(pending_start_file(), QStringLiteral("/tmp/child/Sheetfold_ubuntu9.9.deb"));
    // The parent removed the log before starting the child, so a log found here would mean that
    // the handler had run too early.
    QVERIFY(!QFileInfo::exists(qEnvironmentVariable("SF_STUB_LOG")));
    QFile done(marker);
    // Opening for writing creates the empty marker. It comes last, so the file exists only if the
    // checks above passed.
    QVERIFY(done.open(QIODevice::WriteOnly));
}

// The main generated here serves the normal run and the child alike; the child's arguments and
// environment decide which one it is.
QTEST_MAIN(TestUpdateWindow)
#include "test_update_window.moc"
