// Start-up: the language choice against saved settings and the system locale, the
// catalogue's telling entries, the compiled-in icons and the start sequence.
#include "client/app_settings.h"
#include "gui/widgets/gui_utility.h"
#include "gui/workflow/start_up.h"

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPalette>
#include <QStyle>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

using namespace sheetfold;

// Tests the start-up helpers one by one first and then the whole sequence through
// apply_start_up(). The home folder is a member so that it outlives each test that reads HOME, and
// it is deleted together with the test object.
class TestStartUp : public QObject
{
    Q_OBJECT
    QTemporaryDir home;

  private Q_SLOTS:
    // Runs once before the other slots. HOME must point at the temporary folder before
    // start_sequence() looks for the user's settings, or the test would depend on the real home
    // folder; init_resources() has to come before the icon tests ask for compiled-in files.
    void initTestCase()
    {
        QVERIFY(home.isValid());
        qputenv("HOME", QFile::encodeName(home.path()));
        init_resources();
    }

    // Each row gives the settings file's bytes, the system locale and the expected code. A saved
    // "en" or "zh" decides by itself and a saved "ja" ends in English. Every other content counts
    // as no choice and leaves the decision to the locale, where the zh_* locales give "zh" and the
    // other ones tested give "en".
    void language_choice_data()
    {
        QTest::addColumn<QByteArray>("settings"); // empty: no settings file
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("code");
        const auto row = [](const char *name, const char *settings, const char *locale, const char *code) {
            QTest::newRow(name) << QByteArray(settings) << QString::fromLatin1(locale) << QString::fromLatin1(code);
        };
        row("no file, zh_TW", "", "zh_TW", "zh");
        row("no file, zh_CN", "", "zh_CN", "zh");
        row("no file, ja_JP: no Japanese catalogue", "", "ja_JP", "en");
        row("no file, en_US", "", "en_US", "en");
        row("no file, fr_FR", "", "fr_FR", "en");
        row("no file, C locale", "", "C", "en");
        row("no file, unreadable locale", "", "", "en");
        row("saved en on a Chinese system", R"({"display_lang": "en"})", "zh_CN", "en");
        row("saved zh on an English system", R"({"display_lang": "zh"})", "en_US", "zh");
        // The Chinese locale is what makes this row telling: if "ja" were dropped like "fr" in the
        // next row, the locale would decide and the result would be "zh" instead of "en".
        row("saved ja: English, system not consulted", R"({"display_lang": "ja"})", "zh_CN", "en");
        row("saved fr counts as none", R"({"display_lang": "fr"})", "zh_CN", "zh");
        row("saved fr, English system", R"({"display_lang": "fr"})", "de_DE", "en");
        row("saved number counts as none", R"({"display_lang": 7})", "zh_CN", "zh");
        // The locale is English here so that a case-insensitive match would show: accepting "ZH"
        // would give "zh", while ignoring it gives "en".
        row("saved upper-case ZH counts as none", R"({"display_lang": "ZH"})", "en_GB", "en");
        row("saved null counts as none", R"({"display_lang": null})", "zh_SG", "zh");
        row("member absent", R"({"other": "zh"})", "zh_HK", "zh");
        // The array holds the right two strings but is not an object, so no member can be read
        // from it and zh_CN decides.
        row("array file counts as none", R"(["display_lang", "en"])", "zh_CN", "zh");
        row("text that is not JSON", "display_lang=en", "zh_CN", "zh");
        // The single space stands for a file that exists with zero bytes. A truly empty value
        // already means that no file is written, so language_choice() trims this one to nothing
        // when it writes the file.
        row("empty file", " ", "ja_JP", "en");
    }

    // Runs install_language() on the live application for one row, then checks both the returned
    // record and what translate() gives afterwards, so a catalogue that is loaded but not
    // installed would fail.
    void language_choice()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QString, locale);
        QFETCH(QString, code);

        QTemporaryDir folder;
        const QString path = settings_file_path(folder.path());
        // With empty settings the path is still passed on, but it names a file that does not
        // exist.
        if (!settings.isEmpty())
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The file object ends with this block, which closes and flushes it before
            // install_language() reads the path.
            f.write(settings.trimmed().isEmpty() ? QByteArray() : settings);
        }

        const StartLanguage chosen = install_language(*QCoreApplication::instance(), path, locale);
        // The guard also runs when a failed QCOMPARE returns early. Without it a Chinese catalogue
        // would stay installed, and the next English row would get "好的" where it expects "OK".
        // Either pointer may be null, as both are for English, hence the test before removal and
        // deletion.
        const auto cleanup = qScopeGuard([&] {
            for (QTranslator *t : {chosen.translator, chosen.qt_translator})
            {
                if (t)
                {
                    QCoreApplication::removeTranslator(t);
                    delete t;
                }
            }
        });
        QCOMPARE(chosen.code, code);
        QCOMPARE(chosen.translator != nullptr, code != QStringLiteral("en"));
        // Qt's own texts follow (message-box buttons, file dialogs): its catalogue comes with the
        // set-up's packages.
        QCOMPARE(chosen.qt_translator != nullptr, code == QStringLiteral("zh"));
        // The lookup uses a context of Qt's own, so it checks the second translator, not the
        // application's catalogue. With no translator installed, translate() returns the source
        // text, which is why English expects "Cancel".
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"),
                 code == QStringLiteral("zh") ? QStringLiteral("取消") : QStringLiteral("Cancel"));
        // The installed catalogue is in effect; English runs untranslated.
        QCOMPARE(QCoreApplication::translate("main", "OK"),
                 code == QStringLiteral("zh") ? QStringLiteral("好的") : QStringLiteral("OK"));
        // Chinese on Windows also takes its own font.
        QCOMPARE(language_font_family(QStringLiteral("Windows"), code),
                 code == QStringLiteral("zh") ? QStringLiteral("Microsoft Yahei") : QString());
        // Other platforms get an empty family for each code, Chinese included, so the font depends
        // on both arguments.
        QCOMPARE(language_font_family(QStringLiteral("Linux"), code), QString());
        QCOMPARE(language_font_family(QStringLiteral("MacOS"), code), QString());
    }

    // The path exists but cannot be opened as a file. This has to count as no saved choice: the
    // zh_CN locale then gives "zh", whereas a fallback straight to English would give "en".
    void a_directory_in_place_of_the_settings_file()
    {
        QTemporaryDir folder;
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("settings.json")));
        const StartLanguage chosen =
            install_language(*QCoreApplication::instance(), settings_file_path(folder.path()), QStringLiteral("zh_CN"));
        QCOMPARE(chosen.code, QStringLiteral("zh"));
        QCoreApplication::removeTranslator(chosen.translator);
        delete chosen.translator;
        QCoreApplication::removeTranslator(chosen.qt_translator);
        delete chosen.qt_translator;
    }

    // The same source text can differ by context: "OK" is "好的" under main but "应用" under CSV
    // Preview, so a lookup that ignored the context would fail one of the first two rows.
    void catalogue_entries_data()
    {
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("translation");
        // The translations hold Chinese characters, so this helper decodes UTF-8, unlike the
        // Latin-1 helper of language_choice_data().
        const auto row = [](const char *name, const char *context, const char *source, const char *translation) {
            QTest::newRow(name) << QString::fromUtf8(context) << QString::fromUtf8(source)
                                << QString::fromUtf8(translation);
        };
        row("main OK", "main", "OK", "好的");
        row("CSV Preview OK", "CSV Preview", "OK", "应用");
        row("language changed", "main", "Display Language has been changed to {0}", "程序显示语言已更改为{0}");
        row("restart", "main", "Restart application to take effect!", "需重启程序生效！");
        row("duration", "main", "It took {0} hours {1} minutes {2} seconds.", "耗时 {0} 时 {1} 分{2} 秒.");
        // The source is the lookup key and must match to the character, line breaks included. The
        // numbered placeholders have to survive translation so that values can still be filled in.
        row("summary", "main", "Summary\nFile(s): {0}\nSheet(s): {1}\nTable(s): {2}",
            "小结\n文件: {0}\n表单: {1}\n表格: {2}");
        // The language names translate to themselves. These rows still prove that the entries
        // exist, because QTranslator returns a null string for a missing entry, not the source
        // text.
        row("English stays", "MainWindow", "English", "English");
        row("Chinese stays", "MainWindow", "Chinese", "Chinese");
        row("Japanese stays", "MainWindow", "Japanese", "Japanese");
        row("form label", "MainWindow", "Select Files", "选择文件");
        row("log title", "main", "Activity Log", "活动日志");
    }

    // Asks a local translator directly, without installing it on the application. Nothing needs to
    // be undone afterwards, and a missing entry cannot hide behind the fallback to the source text
    // that QCoreApplication::translate() has.
    void catalogue_entries()
    {
        QFETCH(QString, context);
        QFETCH(QString, source);
        QFETCH(QString, translation);
        QTranslator translator;
        QVERIFY(load_catalogue(translator, QStringLiteral("zh")));
        QCOMPARE(translator.translate(context.toUtf8().constData(), source.toUtf8().constData()), translation);
    }

    // Loads every listed icon through the path helpers and decodes it, so a file left out of the
    // resources, a wrong prefix and a damaged image all fail, with the icon's name in the message.
    void compiled_in_icons()
    {
        const char *const svg[] = {"chatgpt_mapping.svg",
                                   "check_square_regular.svg",
                                   "china_flag.svg",
                                   "icon.svg",
                                   "icon_account.svg",
                                   "icon_add_sign.svg",
                                   "icon_blue_key.svg",
                                   "icon_bottom_alignment.svg",
                                   "icon_close.svg",
                                   "icon_cn.svg",
                                   "icon_copy.svg",
                                   "icon_csv_preview.svg",
                                   "icon_deselect_all.svg",
                                   "icon_deselect_files.svg",
                                   "icon_empty.svg",
                                   "icon_exclamation_mark.svg",
                                   "icon_export.svg",
                                   "icon_file_broken.svg",
                                   "icon_guide.svg",
                                   "icon_help.svg",
                                   "icon_import.svg",
                                   "icon_key.svg",
                                   "icon_log.svg",
                                   "icon_logout.svg",
                                   "icon_long.svg",
                                   "icon_mapping_tool.svg",
                                   "icon_not_full_circle.svg",
                                   "icon_origin_column.svg",
                                   "icon_peg.svg",
                                   "icon_raw_sheet.svg",
                                   "icon_release.svg",
                                   "icon_remove_column.svg",
                                   "icon_rename.svg",
                                   "icon_select_all.svg",
                                   "icon_show_different_levels.svg",
                                   "icon_top_alignment.svg",
                                   "icon_unpeg.svg",
                                   "japan_flag.svg",
                                   "manage_table.svg",
                                   "open_file_folder.svg",
                                   "select_files.svg",
                                   "square_regular.svg",
                                   "us_flag.svg"};
        // Guards the list itself: an entry lost by accident would otherwise just go untested.
        // Adding or removing an icon means changing this number too.
        QCOMPARE(std::size(svg), size_t(43));
        for (const char *name : svg)
        {
            QSvgRenderer renderer(set_svg_icon(QLatin1StringView(name)));
            QVERIFY2(renderer.isValid(), name);
        }
        const char *const other[] = {"apple.png",  "facebook.png", "google.png", "linkedin.png",
                                     "wechat.png", "chatgpt.png",  "icon.ico"};
        for (const char *name : other)
            QVERIFY2(!QImage(set_other_icon(QLatin1StringView(name))).isNull(), name);

        QCOMPARE(set_svg_icon(QStringLiteral("icon.svg")), QStringLiteral(":/icons/svg_icons/icon.svg"));
        // A leading "./" is dropped, so "./icon.ico" and "icon.ico" lead to the same resource
        // path.
        QCOMPARE(set_other_icon(QStringLiteral("./icon.ico")), QStringLiteral(":/icons/other_icons/icon.ico"));
    }

    // Comes after the language tests, and Qt Test runs the slots in the order they are declared.
    // Nothing here removes the translators that apply_start_up() installs, so the English rows of
    // language_choice() would see Chinese texts if they ran later.
    void start_sequence()
    {
        // A saved Chinese choice in the user's folder: the whole start sequence applies it.
        const QString folder = QDir(home.path()).filePath(QStringLiteral(".sheetfold"));
        QVERIFY(QDir().mkpath(folder));
        QFile f(settings_file_path(folder));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(R"({"display_lang": "zh"})");
        // Closing flushes the text; apply_start_up() reads the file through its own handle while f
        // is still in scope.
        f.close();

        auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
        // The cast gives null if the test's main created a plain QCoreApplication, and the next
        // line dereferences the pointer.
        QVERIFY(app);
        QCOMPARE(apply_start_up(*app), QStringLiteral("zh"));
        QCOMPARE(QApplication::style()->name(), QStringLiteral("fusion"));
        QCOMPARE(QApplication::applicationName(), QStringLiteral("Sheetfold"));
        QCOMPARE(QApplication::applicationVersion(), QStringLiteral("1.3.2"));
        QVERIFY(!QApplication::windowIcon().isNull());
        const QPalette palette = QApplication::palette();
        // The four samples cover the Disabled, Inactive and Active groups, so a palette that sets
        // its colours for one group alone would fail.
        QCOMPARE(palette.color(QPalette::Disabled, QPalette::Window), QColor(53, 53, 53));
        QCOMPARE(palette.color(QPalette::Inactive, QPalette::Base), QColor(25, 25, 25));
        QCOMPARE(palette.color(QPalette::Active, QPalette::Highlight), QColor(42, 130, 218));
        QCOMPARE(palette.color(QPalette::Disabled, QPalette::HighlightedText), QColor(Qt::black));
        QCOMPARE(QCoreApplication::translate("main", "OK"), QStringLiteral("好的"));
    }

    // Values are inserted in a single pass. With the values "a" and "{1}", "{0}-{1}-{0}" becomes
    // "a-{1}-a": the inserted "{1}" is not read as a placeholder again.
    void placeholders_are_filled_once()
    {
        QCOMPARE(fill_placeholders(QStringLiteral("{0}-{1}-{0}"), {QStringLiteral("a"), QStringLiteral("{1}")}),
                 QStringLiteral("a-{1}-a"));
        // With one value, index 2 has nothing to insert, "{x}" is no number and the last brace is
        // never closed, so all three stay as written.
        QCOMPARE(fill_placeholders(QStringLiteral("{2} {x} {"), {QStringLiteral("a")}), QStringLiteral("{2} {x} {"));
    }
};

QTEST_MAIN(TestStartUp)
#include "test_start_up.moc"
