/*
 * Checks the signed token that keeps a user logged in: how it is made, when it expires, which
 * changed forms are refused, and how it is stored in a file. The first tests pass key and time
 * explicitly to sign_passtoken and verify_passtoken, so expiry is tested by shifting a number
 * instead of waiting. The file test uses gen_passtoken and extract_passtoken, which take no key or
 * time from the caller and work with the configuration set up in initTestCase. A token that is
 * refused yields an empty map.
 */
#include "client/config.h"
#include "client/passtoken.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QTemporaryDir>
#include <QTest>

using namespace sheetfold;

namespace
{
const QByteArray KEY = "0123456789abcdef";
// A fixed moment in seconds, from which the expiry times below are counted.
constexpr qint64 NOW = 1'700'000'000;

QVariantMap user(qint64 id)
{
    return QVariantMap{{QStringLiteral("user_id"), id}};
}

// Tokens use the URL-safe Base64 alphabet without padding; the forged tokens below must be encoded
// the same way, or they would be refused for their encoding alone.
QByteArray b64(const QByteArray &raw)
{
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}
} // namespace

class TestPasstoken : public QObject
{
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase();
    void round_trip_and_expiry();
    void rejected_tokens_data();
    void rejected_tokens();
    void token_file();

  private:
    QTemporaryDir home;
};

void TestPasstoken::initTestCase()
{
    QVERIFY(home.isValid());
    qputenv("HOME", home.path().toUtf8());
    // The file does not exist. Naming it keeps a system-wide settings file from being used, and
    // the configuration stays at its defaults.
    qputenv("SHEETFOLD_SETTINGS", home.filePath(QStringLiteral("none.ini")).toUtf8());
}

void TestPasstoken::round_trip_and_expiry()
{
    // A lifetime of 100 s from NOW gives an expiry of 1'700'000'100, and the two dots separate
    // header, claims and signature.
    const QByteArray token = sign_passtoken(user(42), 100, KEY, NOW);
    QCOMPARE(token.count('.'), 2);
    const QList<QByteArray> parts = token.split('.');
    const QVariantMap header =
        QJsonDocument::fromJson(QByteArray::fromBase64(parts[0], QByteArray::Base64UrlEncoding)).toVariant().toMap();
    QCOMPARE(header.value(QStringLiteral("alg")).toString(), QStringLiteral("HS256"));
    const QVariantMap claims =
        QJsonDocument::fromJson(QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding)).toVariant().toMap();
    QCOMPARE(claims.value(QStringLiteral("exp")).toLongLong(), NOW + 100);

    // The result equals the signed map exactly, so the added exp claim is taken out again before
    // the claims are returned.
    QCOMPARE(verify_passtoken(token, KEY, NOW), user(42));
    QCOMPARE(verify_passtoken(token, KEY, NOW + 99), user(42));
    QVERIFY(verify_passtoken(token, KEY, NOW + 100).isEmpty()); // expired at its expiry second
    QVERIFY(verify_passtoken(token, KEY, NOW + 100'000).isEmpty());

    // A new login renews the token: its lifetime counts from the moment it was made.
    const qint64 later = NOW + 4 * 86'400;
    const QByteArray renewed = sign_passtoken(user(42), PASSTOKEN_LIFETIME, KEY, later);
    // A token made at NOW would have expired 10 s before this moment. The renewed one was made
    // four days, or 345'600 s, later and is still valid.
    QVERIFY(verify_passtoken(renewed, KEY, NOW + PASSTOKEN_LIFETIME + 10) == user(42));
    QVERIFY(verify_passtoken(renewed, KEY, later + PASSTOKEN_LIFETIME).isEmpty());

    QVERIFY(sign_passtoken(user(1), 100, QByteArray(), NOW).isEmpty()); // never sign without a key
}

void TestPasstoken::rejected_tokens_data()
{
    QTest::addColumn<QByteArray>("token");
    const QByteArray good = sign_passtoken(user(42), 100, KEY, NOW);
    const QList<QByteArray> p = good.split('.');
    QTest::newRow("wrong key") << sign_passtoken(user(42), 100, "fedcba9876543210", NOW);
    // The signature covers header and claims, so a new claims part with the old signature p[2]
    // must not verify.
    QTest::newRow("other user, old signature")
        << QByteArray(p[0] + '.' + b64("{\"user_id\":43,\"exp\":" + QByteArray::number(NOW + 100) + '}') + '.' + p[2]);
    QTest::newRow("longer life, old signature") << QByteArray(
        p[0] + '.' + b64("{\"user_id\":42,\"exp\":" + QByteArray::number(NOW + 9'999'999) + '}') + '.' + p[2]);
    QByteArray flipped = good;
    // The third character from the end carries six full bits of the signature. In the last one two
    // bits are unused, so changing it might decode to the same bytes. The condition makes sure
    // that the character really changes.
    flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == 'A' ? 'B' : 'A';
    QTest::newRow("signature changed") << flipped;
    QTest::newRow("signature cut") << good.left(good.size() - 1);
    // The trailing dot keeps three parts, so this tests an empty signature and not a wrong number
    // of parts.
    QTest::newRow("no signature") << QByteArray(p[0] + '.' + p[1] + '.');
    QTest::newRow("alg none") << QByteArray(b64("{\"alg\":\"none\",\"typ\":\"JWT\"}") + '.' + p[1] + '.');
    QTest::newRow("two parts") << QByteArray(p[0] + '.' + p[1]);
    QTest::newRow("four parts") << QByteArray(good + ".x");
    QTest::newRow("not base64") << QByteArray("a*b.c!d.e$f");
    QTest::newRow("empty") << QByteArray();
    // This token is correctly signed with KEY, so the missing exp claim is the one reason left to
    // refuse it.
    QTest::newRow("no expiry") << [] {
        const QByteArray head = b64("{\"alg\":\"HS256\",\"typ\":\"JWT\"}");
        const QByteArray body = b64("{\"user_id\":42}");
        const QByteArray sig = QMessageAuthenticationCode::hash(head + '.' + body, KEY, QCryptographicHash::Sha256);
        return QByteArray(head + '.' + body + '.' + b64(sig));
    }();
}

void TestPasstoken::rejected_tokens()
{
    QFETCH(QByteArray, token);
    // Checked at NOW, when the unchanged token is still valid, so a refusal cannot come from its
    // expiry.
    QVERIFY(verify_passtoken(token, KEY, NOW).isEmpty());
}

void TestPasstoken::token_file()
{
    const QString path = passtoken_path();
    QCOMPARE(QFileInfo(path).dir().path(), CONF().APP_FOLDER);
    QVERIFY(extract_passtoken(path).isEmpty()); // no file
    // write_passtoken does not create folders, as the last check of this test shows, so the folder
    // is made first.
    QVERIFY(QDir().mkpath(CONF().APP_FOLDER));

    QVERIFY(write_passtoken(path, gen_passtoken(user(7))));
    QCOMPARE(extract_passtoken(path), user(7));
    QCOMPARE(QFileInfo(path).permissions() &
                 (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
             QFileDevice::Permissions());
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray stored = f.readAll();
    f.close();
    QVERIFY(!stored.endsWith('\n'));
    QCOMPARE(stored.count('.'), 2);

    // Replacing keeps the owner-only permissions, and an expired token reads as empty.
    QVERIFY(write_passtoken(path, gen_passtoken(user(8), -1)));
    QVERIFY(extract_passtoken(path).isEmpty());
    QVERIFY(!(QFileInfo(path).permissions() & QFileDevice::ReadOther));

    QVERIFY(f.open(QIODevice::WriteOnly));
    // The bytes 0xff and 0xfe never occur in UTF-8; a damaged file must read as empty like a
    // missing one.
    f.write("\xff\xfe garbage");
    f.close();
    QVERIFY(extract_passtoken(path).isEmpty());

    QVERIFY(!write_passtoken(home.filePath(QStringLiteral("missing/dir/token")), gen_passtoken(user(9))));
}

QTEST_GUILESS_MAIN(TestPasstoken)
#include "test_passtoken.moc"
