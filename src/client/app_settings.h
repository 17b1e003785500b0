#pragma once

#include "core/error_info.h"
#include "core/json/json_value.h"
#include <QString>

#include <functional>
#include <optional>

namespace sheetfold
{

// settings.json: one JSON object, 4-space indentation, keys sorted, non-ASCII kept
// as is, no line end after the closing brace.
QString settings_file_path(const QString &app_folder);

// The saved "display_lang": empty when the file is missing or not a JSON object,
// nullopt when the member is absent, otherwise the member as text (a number gives
// its JSON text, which is never a language code).
std::optional<QString> read_saved_language(const QString &settings_path);

// One member of the settings file; null when the file is missing, unreadable or not a JSON
// object, or has no such member.
JsonValue read_app_setting(const QString &settings_path, const QString &key);

// Sets one member and writes the whole object back atomically; the other members stay
// exactly as they were (numbers keep their text). Throws SheetfoldError when the folder
// cannot be made, the file is not a JSON object, or writing fails; the old file is then
// unchanged.
void save_app_setting(const QString &app_folder, const QString &key, const JsonValue &value);

// The language choice of the start sequence. `catalogue_loads` tries to load the
// catalogue of a code and says whether it loaded.
struct LanguageChoice
{
    QString code;               // "en", "zh" or "ja"
    bool install_translator{};  // a catalogue was loaded and must be installed
};
LanguageChoice choose_language(const std::optional<QString> &saved, const QString &system_locale_name,
                               const std::function<bool(const QString &code)> &catalogue_loads);

// "zh_CN" -> "zh"; empty or unreadable -> "en".
QString system_language_code(const QString &locale_name);

} // namespace sheetfold
