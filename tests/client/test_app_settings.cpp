/*
 * Checks how saving one setting rewrites the JSON settings file on disk, with a new temporary
 * folder per test. The tests call save_app_setting, compare the raw file content through read_all,
 * and read the language back with read_saved_language. Saving works on what the file already
 * holds: present members are kept, and the whole text is laid out anew with sorted keys. Content
 * that is no JSON object makes the save throw, and the file keeps its old bytes.
 */
#include "client/app_settings.h"
#include "core/json/json_value.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace sheetfold;

namespace
{
// A file that cannot be opened reads as empty, so a missing settings file shows up as a failed
// comparison in the caller.
QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

class TestAppSettings : public QObject
{
    Q_OBJECT
  private Q_SLOTS:
    void writes_sorted_indented_raw_text();
    void other_members_survive();
    void refuses_what_is_no_object();
};

void TestAppSettings::writes_sorted_indented_raw_text()
{
    QTemporaryDir dir;
    // Neither folder of this path exists yet, so the first save has to create both.
    const QString folder = dir.filePath(QStringLiteral("nested/.sheetfold"));
    // The keys are saved in the order zz, display_lang, list and must come out as display_lang,
    // list, zz. The value mixes non-ASCII text, which stays as it is, with a quote and a newline,
    // which must be escaped.
    save_app_setting(folder, QStringLiteral("zz"), QStringLiteral("Grüße 😀 \"q\"\n"));
    save_app_setting(folder, QStringLiteral("display_lang"), QStringLiteral("zh"));
    save_app_setting(folder, QStringLiteral("list"), JsonArray{1, 2.5, true, JsonValue()});
    QCOMPARE(
        QString::fromUtf8(read_all(settings_file_path(folder))),
        QStringLiteral("{\n    \"display_lang\": \"zh\",\n    \"list\": [\n        1,\n        2.5,\n        true,\n"
                       "        null\n    ],\n    \"zz\": \"Grüße 😀 \\\"q\\\"\\n\"\n}"));
    QCOMPARE(read_saved_language(settings_file_path(folder)), std::optional<QString>(QStringLiteral("zh")));
}

void TestAppSettings::other_members_survive()
{
    // Numbers beyond a double, nested members, characters beyond the BMP (escaped and not):
    // saving the language changes nothing of them but the layout (sorted keys at every level,
    // 4-space indentation, non-ASCII as itself).
    QTemporaryDir dir;
    const QString path = settings_file_path(dir.path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // 9007199254740993 is 2^53 + 1, which a double would round to 9007199254740992, and -0.50 and
    // 1.10 would lose their last zero. They survive only if number text is carried over unparsed.
    f.write("{\"zeta\": {\"b\": [1, {\"y\": 2, \"x\": -0.50}], \"a\": 12345678901234567890}, "
            "\"big\": 9007199254740993, \"display_lang\": \"en\", "
            "\"emoji\": \"\\ud83d\\ude00 \xF0\x9F\x98\x80\", \"f\": 1.10}");
    // Closing flushes the buffered text, which save_app_setting then reads through its own file
    // handle.
    f.close();
    save_app_setting(dir.path(), QStringLiteral("display_lang"), QStringLiteral("zh"));
    QCOMPARE(read_all(path), QByteArray("{\n"
                                        "    \"big\": 9007199254740993,\n"
                                        "    \"display_lang\": \"zh\",\n"
                                        "    \"emoji\": \"\xF0\x9F\x98\x80 \xF0\x9F\x98\x80\",\n"
                                        "    \"f\": 1.10,\n"
                                        "    \"zeta\": {\n"
                                        "        \"a\": 12345678901234567890,\n"
                                        "        \"b\": [\n"
                                        "            1,\n"
                                        "            {\n"
                                        "                \"x\": -0.50,\n"
                                        "                \"y\": 2\n"
                                        "            }\n"
                                        "        ]\n"
                                        "    }\n"
                                        "}"));
    QCOMPARE(read_saved_language(path), std::optional<QString>(QStringLiteral("zh")));
}

void TestAppSettings::refuses_what_is_no_object()
{
    QTemporaryDir dir;
    const QString path = settings_file_path(dir.path());
    // The first content is valid JSON but an array; the second is an object with a trailing comma,
    // which JSON does not allow.
    for (const QByteArray &content : {QByteArray("[\"display_lang\", \"zh\"]"), QByteArray("{\"a\": 1,}")})
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        // The result is an optional that holds an empty string; std::nullopt would fail this
        // comparison.
        QCOMPARE(read_saved_language(path), std::optional<QString>(QString()));
        QVERIFY_THROWS_EXCEPTION(SheetfoldError,
                                 save_app_setting(dir.path(), QStringLiteral("display_lang"), QStringLiteral("zh")));
        QCOMPARE(read_all(path), content); // left as it was
    }
}

QTEST_GUILESS_MAIN(TestAppSettings)
#include "test_app_settings.moc"
