/*
 * Sets the application up before its first window and handles its command line. apply_start_up
 * gives it icon, identity, style and palette, then calls install_language and picks a font from
 * the language code that comes back. install_language has one translator tried against the
 * catalogues and either hands it to the application or deletes it. The command line is a separate
 * path: parse_start_arguments sorts the strings into options and paths, and import_after_sign_in
 * holds the paths until the login window announces a main window.
 */
#include "gui/workflow/start_up.h"

#include "client/app_settings.h"
#include "client/config.h"
#include "gui/login/login_window.h"
#include "gui/widgets/gui_utility.h"
#include "gui/workflow/main_window.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QStyleFactory>
#include <QTranslator>

#include <memory>

namespace sheetfold
{

bool load_catalogue(QTranslator &translator, const QString &code)
{
    return translator.load(QStringLiteral(":/langs/translations/sheetfold_") + code + QStringLiteral(".qm"));
}

bool load_qt_catalogue(QTranslator &translator, const QString &code)
{
    // Our codes name the language; Qt's catalogues are named by locale (qtbase_zh_CN.qm).
    const QLocale locale = code == QStringLiteral("zh") ? QLocale(QLocale::Chinese, QLocale::China) : QLocale(code);
    // QTranslator builds the file name from these parts and the locale's languages, going from
    // specific to general, so code "de" can end at qtbase_de.qm.
    return translator.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

StartLanguage install_language(QCoreApplication &app, const QString &settings_path, const QString &system_locale_name)
{
    // The callback passed to choose_language loads straight into this object, so a catalogue
    // accepted there needs no second load before it is installed.
    auto *translator = new QTranslator(&app);
    const LanguageChoice choice =
        choose_language(read_saved_language(settings_path), system_locale_name,
                        [translator](const QString &code) { return load_catalogue(*translator, code); });
    // This return also passes over Qt's own catalogue, so both translator pointers in the result
    // are null.
    if (!choice.install_translator)
    {
        delete translator;
        return {choice.code, nullptr};
    }
    QCoreApplication::installTranslator(translator);
    // Qt's own texts (file dialogs, message-box buttons) in the same language, where the
    // system has Qt's catalogue for it.
    auto *qt_translator = new QTranslator(&app);
    if (load_qt_catalogue(*qt_translator, choice.code))
        QCoreApplication::installTranslator(qt_translator);
    else
    {
        // Without a catalogue the object has no use. The pointer is cleared as well, because it is
        // returned to the caller and must not point to a deleted object.
        delete qt_translator;
        qt_translator = nullptr;
    }
    return {choice.code, translator, qt_translator};
}

QString language_font_family(const QString &client_system, const QString &code)
{
    // Both strings must match exactly, case included. For "Windows" with "en" the result is empty,
    // and apply_start_up then leaves the font alone.
    if (client_system == QStringLiteral("Windows") && code == QStringLiteral("zh"))
        return QStringLiteral("Microsoft Yahei");
    return {};
}

QString apply_start_up(QApplication &app)
{
    // Comes first because later steps read compiled-in resources, such as the ":/langs"
    // catalogues.
    init_resources();
    const auto &conf = CONF();
    if (conf.CLIENT_SYSTEM != QStringLiteral("MacOS"))
        QApplication::setWindowIcon(QIcon(set_svg_icon(QStringLiteral("icon.svg"))));
    QApplication::setApplicationName(conf.APP_NAME);
    QApplication::setApplicationVersion(conf.APP_VERSION);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(dark_palette());

    // Must come before the font is chosen, since the family depends on the language code.
    const StartLanguage language = install_language(app, settings_file_path(conf.APP_FOLDER), QLocale::system().name());

    const QString family = language_font_family(conf.CLIENT_SYSTEM, language.code);
    if (!family.isEmpty())
        QApplication::setFont(QFont(family));
    return language.code;
}

StartArguments parse_start_arguments(const QStringList &arguments)
{
    StartArguments out;
    bool options = true;
    for (const QString &arg : arguments)
    {
        // The first "--" ends the options, and whatever follows is a path: "-v -- -x.csv" sets
        // version and adds the path "-x.csv". A lone "-" is too short to be an option and becomes
        // a path too.
        if (options && arg == QLatin1String("--"))
            options = false;
        else if (options && (arg == QLatin1String("-h") || arg == QLatin1String("--help")))
            out.help = true;
        else if (options && (arg == QLatin1String("-v") || arg == QLatin1String("--version")))
            out.version = true;
        else if (options && arg.size() > 1 && arg.startsWith(QLatin1Char('-')))
        {
            // Keeps the first unknown option: "-a -b" leaves "-a" here.
            if (out.error.isEmpty())
                out.error = arg;
        }
        else if (!arg.isEmpty())
            out.paths << arg;
    }
    return out;
}

QString start_usage()
{
    return QStringLiteral("usage: sheetfold [FILE|FOLDER]...\n"
                          "Combines many spreadsheet files (.xlsx .xls .xlsm .xlsb .csv) into one table.\n"
                          "Files and folders given are imported once you have signed in.\n\n"
                          "  -h, --help     show this help\n"
                          "  -v, --version  show the version\n");
}

void import_after_sign_in(LoginWindow &login, const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    // Only the first main window imports them: after a log-out the next sign-in starts empty.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(&login, &LoginWindow::main_window_opened, &login,
                                   [connection, paths](MainWindow *window) {
                                       // The handle sits in a shared pointer because connect
                                       // returns it after the lambda has already captured its
                                       // copy. Disconnecting before the import means that a window
                                       // opened during it would not import again.
                                       QObject::disconnect(*connection);
                                       window->import_paths(paths);
                                   });
}

} // namespace sheetfold
