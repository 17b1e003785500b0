#pragma once

#include <QString>
#include <QStringList>

class QApplication;
class QCoreApplication;
class QTranslator;

namespace sheetfold
{

class LoginWindow;

// Loads the Chinese (or another) catalogue of a language code from the compiled-in
// resources into `translator`; false when there is no catalogue for that code.
bool load_catalogue(QTranslator &translator, const QString &code);

// Loads Qt's own catalogue (qtbase) of a language code from Qt's translations folder; false
// when the system has none for it.
bool load_qt_catalogue(QTranslator &translator, const QString &code);

// The display language picked at start and the translator installed for it
// (owned by the application object; null when English needs none).
struct StartLanguage
{
    QString code;
    QTranslator *translator = nullptr;
    QTranslator *qt_translator = nullptr; // Qt's own catalogue; null when the system has none
};

// Reads the saved language from `settings_path`, weighs it against the system locale
// name (such as "zh_CN") and installs the matching catalogue on `app`.
StartLanguage install_language(QCoreApplication &app, const QString &settings_path, const QString &system_locale_name);

// The font family the application uses for a language on a platform (CONF().CLIENT_SYSTEM);
// empty when the platform default serves.
QString language_font_family(const QString &client_system, const QString &code);

// The start sequence up to the first window: icon, name, version, style, palette,
// language and font. Returns the chosen language code.
QString apply_start_up(QApplication &app);

// The application's command line (after Qt took its own options): files and folders to
// import, and the options. Scanning goes on past an unknown option, so that --help and
// --version are seen before the application object exists.
struct StartArguments
{
    bool help = false;
    bool version = false;
    QStringList paths;
    QString error; // the first unknown option; empty when every argument was understood
};
StartArguments parse_start_arguments(const QStringList &arguments);
// The --help text of the application.
QString start_usage();

// Imports `paths` into the main window of the first sign-in (none when `paths` is empty).
void import_after_sign_in(LoginWindow &login, const QStringList &paths);

} // namespace sheetfold
