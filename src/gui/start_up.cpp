/*
 * Prepares the application object before the first window appears. apply_start_up runs the steps
 * in a fixed order: the resources come first because load_catalogue reads from a resource path,
 * and the font comes last because it depends on the language code that install_language returns.
 */
#include "gui/start_up.h"

#include "client/app_settings.h"
#include "client/config.h"
#include "gui/gui_utility.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QLocale>
#include <QStyleFactory>
#include <QTranslator>

namespace sheetfold
{

bool load_catalogue(QTranslator &translator, const QString &code)
{
    return translator.load(QStringLiteral(":/langs/translations/sheetfold_") + code + QStringLiteral(".qm"));
}

StartLanguage install_language(QCoreApplication &app, const QString &settings_path, const QString &system_locale_name)
{
    // Created before the choice is made, because the callback loads catalogues straight into it; a
    // catalogue that loaded is then ready to install without a second read.
    auto *translator = new QTranslator(&app);
    const LanguageChoice choice =
        choose_language(read_saved_language(settings_path), system_locale_name,
                        [translator](const QString &code) { return load_catalogue(*translator, code); });
    if (!choice.install_translator)
    {
        // Without this the unused translator would live as long as the application, its parent.
        delete translator;
        return {choice.code, nullptr};
    }
    QCoreApplication::installTranslator(translator);
    return {choice.code, translator};
}

QString language_font_family(const QString &client_system, const QString &code)
{
    // Both must match: "MacOS" with "zh" gives an empty string, and apply_start_up then leaves the
    // font alone.
    if (client_system == QStringLiteral("Windows") && code == QStringLiteral("zh"))
        return QStringLiteral("Microsoft Yahei");
    return {};
}

QString apply_start_up(QApplication &app)
{
    init_resources();
    const auto &conf = CONF();
    if (conf.CLIENT_SYSTEM != QStringLiteral("MacOS"))
        QApplication::setWindowIcon(QIcon(set_svg_icon(QStringLiteral("icon.svg"))));
    QApplication::setApplicationName(conf.APP_NAME);
    QApplication::setApplicationVersion(conf.APP_VERSION);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(dark_palette());

    const StartLanguage language = install_language(app, settings_file_path(conf.APP_FOLDER), QLocale::system().name());

    const QString family = language_font_family(conf.CLIENT_SYSTEM, language.code);
    if (!family.isEmpty())
        QApplication::setFont(QFont(family));
    return language.code;
}

} // namespace sheetfold
