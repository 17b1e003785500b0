/*
 * Checks the functions that decide about an update, with no network and no files: comparing
 * version numbers, choosing an action for a build, naming the installer and its place in the
 * bucket, building store addresses and reading the service's reply. The larger checks are
 * table-driven: a method ending in _data fills rows, and Qt Test runs its partner once for each
 * row. Columns are looked up by their text name at run time, so a name in addColumn and its QFETCH
 * must stay the same. The tests share no state and can run in any order.
 */
#include "client/update_check.h"

#include <QTest>

using namespace sheetfold;

// The decide_update table carries UpdateAction values through Qt's meta-type system, so the type
// is declared to it here, at global scope and ahead of its first use as a column.
Q_DECLARE_METATYPE(sheetfold::UpdateAction)

class TestUpdateCheck : public QObject
{
    Q_OBJECT
  private Q_SLOTS:
    void newer_version_data();
    void newer_version();
    void decide_update_data();
    void decide_update();
    void installer_names_data();
    void installer_names();
    void store_pages();
    void latest_version_from_reply();
};

// The comparison is strict: a row expects true only if latest is greater than running, so equal
// numbers give false.
void TestUpdateCheck::newer_version_data()
{
    QTest::addColumn<QString>("running");
    QTest::addColumn<QString>("latest");
    QTest::addColumn<bool>("newer");
    QTest::newRow("equal") << "1.3.2"
                           << "1.3.2" << false;
    QTest::newRow("newer patch") << "1.3.2"
                                 << "1.3.3" << true;
    QTest::newRow("older patch") << "1.3.3"
                                 << "1.3.2" << false;
    // Components are numbers: 10 > 2, whatever the digit count.
    QTest::newRow("1.3.10 over 1.3.2") << "1.3.2"
                                       << "1.3.10" << true;
    QTest::newRow("1.3.2 under 1.3.10") << "1.3.10"
                                        << "1.3.2" << false;
    QTest::newRow("2.0 over 1.3.2") << "1.3.2"
                                    << "2.0" << true;
    QTest::newRow("1.3.2 under 2.0") << "2.0"
                                     << "1.3.2" << false;
    // The shorter number is filled up with zeros: 1.3 is compared as 1.3.0, which equals the other
    // side and is therefore not newer.
    QTest::newRow("missing component is 0") << "1.3"
                                            << "1.3.0" << false;
    QTest::newRow("longer and newer") << "1.3"
                                      << "1.3.0.1" << true;
    // The component 02 reads as the number 2, so both sides are equal.
    QTest::newRow("leading zeros") << "1.3.2"
                                   << "1.3.02" << false;
    QTest::newRow("empty latest") << "1.3.2"
                                  << "" << false;
    // Not a version: never offered (the number becomes part of a file name).
    QTest::newRow("path in number") << "1.3.2"
                                    << "9/../../x" << false;
    QTest::newRow("suffix") << "1.3.2"
                            << "1.4.0-beta" << false;
    QTest::newRow("empty component") << "1.3.2"
                                     << "1..4" << false;
    QTest::newRow("trailing dot") << "1.3.2"
                                  << "1.4." << false;
    QTest::newRow("sign") << "1.3.2"
                          << "+2.0" << false;
    // The second component is above 2,147,483,647, the largest 32-bit int. It must make the whole
    // text unusable instead of wrapping round to some other number.
    QTest::newRow("huge component") << "1.3.2"
                                    << "1.99999999999" << false;
}

void TestUpdateCheck::newer_version()
{
    QFETCH(QString, running);
    QFETCH(QString, latest);
    QFETCH(bool, newer);
    QCOMPARE(is_newer_version(running, latest), newer);
}

void TestUpdateCheck::decide_update_data()
{
    QTest::addColumn<QString>("build");
    QTest::addColumn<QString>("number");
    QTest::addColumn<bool>("mandatory");
    QTest::addColumn<UpdateAction>("action");
    // The mandatory flag is set, yet the result is None: the flag matters only once the offered
    // number is newer than 1.3.2.
    QTest::newRow("direct, same") << "none_store"
                                  << "1.3.2" << true << UpdateAction::None;
    QTest::newRow("direct, optional") << "none_store"
                                      << "1.4.0" << false << UpdateAction::OfferDownload;
    QTest::newRow("direct, mandatory") << "none_store"
                                       << "2.0" << true << UpdateAction::DownloadMandatory;
    QTest::newRow("mac store, optional") << "mac_store"
                                         << "1.3.10" << false << UpdateAction::StoreOptional;
    QTest::newRow("mac store, mandatory") << "mac_store"
                                          << "1.4" << true << UpdateAction::StoreMandatory;
    QTest::newRow("win store, optional") << "win_store"
                                         << "1.4.0" << false << UpdateAction::StoreOptional;
    QTest::newRow("win store, mandatory") << "win_store"
                                          << "1.4.0" << true << UpdateAction::StoreMandatory;
    QTest::newRow("store, older") << "win_store"
                                  << "1.3.1" << true << UpdateAction::None;
}

void TestUpdateCheck::decide_update()
{
    QFETCH(QString, build);
    QFETCH(QString, number);
    QFETCH(bool, mandatory);
    QFETCH(UpdateAction, action);
    // The namespace is spelled out because the bare name would find this test method, which hides
    // the function under test.
    QCOMPARE(sheetfold::decide_update(build, QStringLiteral("1.3.2"), LatestVersion{number, mandatory}), action);
}

void TestUpdateCheck::installer_names_data()
{
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("file_name");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("checksum");
    QTest::newRow("Windows") << "Windows"
                             << "Sheetfold_win_1.4.0.exe"
                             << "Windows/Sheetfold_win_1.4.0.exe" << false;
    QTest::newRow("MacOS") << "MacOS"
                           << "Sheetfold_mac_1.4.0.pkg"
                           << "MacOS/Sheetfold_mac_1.4.0.pkg" << false;
    // The Linux package has no underscore before the version, and its folder is Ubuntu, not the
    // system's name.
    QTest::newRow("Linux") << "Linux"
                           << "Sheetfold_ubuntu1.4.0.deb"
                           << "Ubuntu/Sheetfold_ubuntu1.4.0.deb" << true;
    // A system that is neither Windows nor MacOS gets the Ubuntu package, checksum included.
    QTest::newRow("other") << "FreeBSD"
                           << "Sheetfold_ubuntu1.4.0.deb"
                           << "Ubuntu/Sheetfold_ubuntu1.4.0.deb" << true;
}

void TestUpdateCheck::installer_names()
{
    QFETCH(QString, system);
    QFETCH(QString, file_name);
    QFETCH(QString, key);
    QFETCH(bool, checksum);
    QCOMPARE(installer_file_name(QStringLiteral("Sheetfold"), system, QStringLiteral("1.4.0")), file_name);
    // The key is worked out from the file name alone, so the folder has to follow from how the
    // name is built.
    QCOMPARE(installer_object_key(file_name), key);
    QCOMPARE(installer_needs_checksum(system), checksum);
    QCOMPARE(bucket_object_url(QStringLiteral("https://bucket.example/updates/"), key).toString(),
             QStringLiteral("https://bucket.example/updates/") + key);
}

void TestUpdateCheck::store_pages()
{
    QCOMPARE(store_page_url(QStringLiteral("mac_store"), QStringLiteral("1234567890"), QString()).toString(),
             QStringLiteral("macappstore://apps.apple.com/app/id1234567890?mt=12"));
    QCOMPARE(store_page_url(QStringLiteral("win_store"), QString(), QStringLiteral("9NBLGGH4NNS1")).toString(),
             QStringLiteral("ms-windows-store://pdp/?ProductId=9NBLGGH4NNS1"));
    // A build from no store has no page, even when both product ids are given.
    QVERIFY(store_page_url(QStringLiteral("none_store"), QStringLiteral("1"), QStringLiteral("2")).isEmpty());
}

void TestUpdateCheck::latest_version_from_reply()
{
    // The blanks around the number must be trimmed, since the same text later goes into a file
    // name.
    const LatestVersion v = LatestVersion::from_map(
        QVariantMap{{QStringLiteral("number"), QStringLiteral(" 1.4.0 ")}, {QStringLiteral("mandatory"), true}});
    QCOMPARE(v.number, QStringLiteral("1.4.0"));
    QVERIFY(v.mandatory);
    // An empty reply gives an empty number, which is_newer_version treats as nothing newer.
    const LatestVersion empty = LatestVersion::from_map({});
    QVERIFY(empty.number.isEmpty());
    QVERIFY(!empty.mandatory);
}

QTEST_GUILESS_MAIN(TestUpdateCheck)
#include "test_update_check.moc"
