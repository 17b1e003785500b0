#pragma once

#include <QString>

class QApplication;
class QCoreApplication;
class QTranslator;

namespace sheetfold
{

// Loads the Chinese (or another) catalogue of a language code from the compiled-in
// resources into `translator`; false when there is no catalogue for that code.
bool load_catalogue(QTranslator &translator, const QString &code);

// The display language picked at start and the translator installed for it
// (owned by the application object; null when English needs none).
struct StartLanguage
{
    QString code;
    QTranslator *translator = nullptr;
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

} // namespace sheetfold
