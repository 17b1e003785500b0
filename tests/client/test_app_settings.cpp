#include "client/app_settings.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace sheetfold;

class TestAppSettings : public QObject
{
    Q_OBJECT
  private Q_SLOTS:
    void writes_sorted_indented_raw_text();
};

void TestAppSettings::writes_sorted_indented_raw_text()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("nested/.sheetfold"));
    save_app_setting(folder, QStringLiteral("zz"), QJsonValue(QStringLiteral("Grüße 😀 \"q\"\n")));
    save_app_setting(folder, QStringLiteral("display_lang"), QJsonValue(QStringLiteral("zh")));
    save_app_setting(folder, QStringLiteral("list"), QJsonArray{1, 2.5, true, QJsonValue()});
    QFile f(settings_file_path(folder));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(f.readAll()),
             QStringLiteral("{\n    \"display_lang\": \"zh\",\n    \"list\": [\n        1,\n        2.5,\n        true,\n"
                            "        null\n    ],\n    \"zz\": \"Grüße 😀 \\\"q\\\"\\n\"\n}"));
    QCOMPARE(read_saved_language(settings_file_path(folder)), std::optional<QString>(QStringLiteral("zh")));
}

QTEST_GUILESS_MAIN(TestAppSettings)
#include "test_app_settings.moc"
