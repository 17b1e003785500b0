/*
 * Checks where the configuration takes its values from: built-in defaults, a deployment ini file,
 * and a key file in the user's folder. The tests steer it through two environment variables, HOME
 * and SHEETFOLD_SETTINGS, and construct a new configuration object after setting them. The
 * variables belong to the whole process, so tests that set SHEETFOLD_SETTINGS to a file empty it
 * again at their end. Order matters too: the defaults test expects that the application folder
 * does not exist yet, while the last test leaves a key file in it.
 */
#include "client/config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace sheetfold;

class TestConfig : public QObject
{
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase();
    void defaults_without_settings();
    void deployment_settings_override();
    void deployment_settings_order_data();
    void deployment_settings_order();
    void passtoken_key_is_per_user_and_private();

  private:
    // Shared by the tests of this class and removed with it, so files written by one test are
    // still there for the next.
    QTemporaryDir home;
};

void TestConfig::initTestCase()
{
    QVERIFY(home.isValid());
    // This must come before the first configuration object, because APP_FOLDER is built from HOME;
    // otherwise the tests would use the real home folder.
    qputenv("HOME", home.path().toUtf8());
}

void TestConfig::defaults_without_settings()
{
    // An empty value counts as no file named, the same as in the "nothing" row further down.
    qputenv("SHEETFOLD_SETTINGS", QByteArray());
    ProductionConfig c;
    QCOMPARE(c.APP_VERSION, QStringLiteral("1.3.2"));
    QCOMPARE(c.APP_NAME, QStringLiteral("Sheetfold"));
    QCOMPARE(c.APP_FOLDER, home.path() + QStringLiteral("/.sheetfold"));
    QCOMPARE(c.CLIENT_SYSTEM, QStringLiteral("Linux"));
    QCOMPARE(c.SYSTEM_BUILD, QStringLiteral("Linux"));
    QVERIFY(c.APP_DOMAIN.startsWith(QStringLiteral("https://")));
    QVERIFY(c.FACEBOOK_CLIENT_SECRET.isEmpty()); // no secret is built in
    QVERIFY(c.WECHAT_CLIENT_SECRET.isEmpty());
    QVERIFY(c.LINKEDIN_CLIENT_SECRET.isEmpty());
    QVERIFY(c.GOOGLE_CLIENT_CONFIG[QStringLiteral("web")][QStringLiteral("client_secret")].toString().isEmpty());
    QVERIFY(c.WECHAT_LOGIN_REDIRECT_URL.endsWith(QStringLiteral("/wechat_auth")));
    QVERIFY(!c.HOSTNAME.isEmpty());
    // This holds only while no earlier test has asked for the passtoken key, whose file lies in
    // this folder. Qt Test runs the slots in the order they are declared.
    QVERIFY(!QFileInfo::exists(c.APP_FOLDER)); // nothing is written at start-up
    DevelopmentConfig dev;
    QCOMPARE(dev.APP_DOMAIN, QStringLiteral("http://127.0.0.1:5000"));
}

void TestConfig::deployment_settings_override()
{
    const QString ini = home.filePath(QStringLiteral("deploy.ini"));
    QFile f(ini);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[General]\nAPP_DOMAIN=http://127.0.0.1:5999\nFACEBOOK_CLIENT_SECRET=0123456789abcdef0123456789abcdef\n"
            "GOOGLE_CLIENT_ID=abc.apps\nUPDATE_BASE_URL=https://bucket.example/\n");
    f.close();
    qputenv("SHEETFOLD_SETTINGS", ini.toUtf8());
    ProductionConfig c;
    QCOMPARE(c.settings_source, ini);
    QCOMPARE(c.APP_DOMAIN, QStringLiteral("http://127.0.0.1:5999"));
    // The ini file does not name this address: it is derived from APP_DOMAIN, so overriding the
    // domain has to move it as well.
    QCOMPARE(c.APPLE_LOGIN_REDIRECT_URL, QStringLiteral("http://127.0.0.1:5999/api/apple_auth"));
    QCOMPARE(c.FACEBOOK_CLIENT_SECRET, QStringLiteral("0123456789abcdef0123456789abcdef"));
    QCOMPARE(c.GOOGLE_CLIENT_CONFIG[QStringLiteral("web")][QStringLiteral("client_id")].toString(),
             QStringLiteral("abc.apps"));
    QCOMPARE(c.UPDATE_BASE_URL, QStringLiteral("https://bucket.example/"));
    qputenv("SHEETFOLD_SETTINGS", QByteArray());
}

void TestConfig::deployment_settings_order_data()
{
    // The variable names a file (which need not exist); the system-wide file counts only
    // when it exists.
    QTest::addColumn<bool>("env_set");
    QTest::addColumn<bool>("system_exists");
    QTest::addColumn<QString>("expected"); // "env", "system" or empty
    QTest::newRow("variable before the system file") << true << true << QStringLiteral("env");
    QTest::newRow("variable alone") << true << false << QStringLiteral("env");
    QTest::newRow("system file") << false << true << QStringLiteral("system");
    QTest::newRow("nothing") << false << false << QString();
}

void TestConfig::deployment_settings_order()
{
    QFETCH(bool, env_set);
    QFETCH(bool, system_exists);
    QFETCH(QString, expected);
    // This file is never created, so the "env" rows also show that a path from the variable is
    // returned without looking for the file.
    const QString env_file = home.filePath(QStringLiteral("named.ini"));
    const QString system_file = home.filePath(QStringLiteral("etc/sheetfold/sheetfold.ini"));
    // The rows share one home folder. Without this removal the system file made by the first row
    // would still exist in "variable alone" and "nothing".
    QDir(home.filePath(QStringLiteral("etc"))).removeRecursively();
    // QFile does not create parent folders, so the folder is made here even for rows that leave
    // the file out.
    QVERIFY(QDir().mkpath(QFileInfo(system_file).path()));
    if (system_exists)
    {
        QFile f(system_file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[General]\nAPP_DOMAIN=http://127.0.0.1:5998\n");
    }
    qputenv("SHEETFOLD_SETTINGS", env_set ? env_file.toUtf8() : QByteArray());
    const QString found = deployment_settings_path(system_file);
    // The variable is emptied before the comparison, since a failing QCOMPARE returns at once and
    // would leave it set for later tests.
    qputenv("SHEETFOLD_SETTINGS", QByteArray());
    QCOMPARE(found, expected == QStringLiteral("env")      ? env_file
                    : expected == QStringLiteral("system") ? system_file
                                                           : QString());
    QCOMPARE(QString::fromLatin1(SYSTEM_SETTINGS_PATH), QStringLiteral("/etc/sheetfold/sheetfold.ini"));
}

void TestConfig::passtoken_key_is_per_user_and_private()
{
    ProductionConfig a;
    const QString key = a.PASSTOKEN_SECRET_KEY();
    QCOMPARE(key.size(), 16);
    const QString path = a.APP_FOLDER + QStringLiteral("/passtoken_key");
    QVERIFY(QFileInfo::exists(path));
    // Masking with the two read bits leaves nothing when neither group nor others may read the key
    // file.
    QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    ProductionConfig b;
    // The second object has to find the stored key; a key generated per object would differ here,
    // and tokens signed earlier would stop verifying.
    QCOMPARE(b.PASSTOKEN_SECRET_KEY(), key); // stable across runs of the same user
}

QTEST_GUILESS_MAIN(TestConfig)
#include "test_config.moc"
