#include "client/app_settings.h"

#include "client/config.h"
#include "core/json/json_reader.h"
#include "core/json/json_writer.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace sheetfold
{

QString settings_file_path(const QString &app_folder)
{
    return QDir(app_folder).filePath(QStringLiteral("settings.json"));
}

std::optional<QString> read_saved_language(const QString &settings_path)
{
    QFile f(settings_path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    JsonValue doc;
    try
    {
        doc = parse_json(f.readAll());
    }
    catch (const SheetfoldError &)
    {
        return QString();
    }
    if (!doc.is_object())
        return QString();
    const JsonValue *lang = doc.object().find(QStringLiteral("display_lang"));
    if (!lang)
        return std::nullopt;
    if (lang->is_string())
        return lang->to_string();
    // Any other JSON value is no language code; keep its text so it is simply unknown.
    return QString::fromUtf8(write_json(*lang, JsonFormat::compact()));
}

JsonValue read_app_setting(const QString &settings_path, const QString &key)
{
    QFile f(settings_path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    try
    {
        const JsonValue doc = parse_json(f.readAll());
        if (!doc.is_object())
            return {};
        const JsonValue *member = doc.object().find(key);
        return member ? *member : JsonValue();
    }
    catch (const SheetfoldError &)
    {
        return {};
    }
}

void save_app_setting(const QString &app_folder, const QString &key, const JsonValue &value)
{
    if (!make_private_folder(app_folder))
        throw SheetfoldError(ErrorKind::OSError, QStringLiteral("Cannot create folder ") + app_folder);
    const QString path = settings_file_path(app_folder);
    JsonValue doc = JsonObject();
    QFile in(path);
    if (in.exists())
    {
        if (!in.open(QIODevice::ReadOnly))
            throw SheetfoldError(ErrorKind::OSError, QStringLiteral("Cannot read ") + path);
        try
        {
            doc = parse_json(in.readAll());
        }
        catch (const SheetfoldError &e)
        {
            throw SheetfoldError(e.info().kind, e.info().message + QStringLiteral(" in ") + path);
        }
        if (!doc.is_object())
            throw SheetfoldError(ErrorKind::TypeError, path + QStringLiteral(" does not hold a JSON object"));
    }
    // The other members, numbers included, are written back exactly as they were read.
    doc.as_object()->insert(key, value);
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        throw SheetfoldError(ErrorKind::OSError, QStringLiteral("Cannot write ") + path);
    out.write(write_json(doc, JsonFormat::sorted_file()));
    if (!out.commit())
        throw SheetfoldError(ErrorKind::OSError, QStringLiteral("Cannot write ") + path);
}

QString system_language_code(const QString &locale_name)
{
    if (locale_name.size() < 2 || locale_name == QStringLiteral("C"))
        return QStringLiteral("en");
    return locale_name.toLower().left(2);
}

LanguageChoice choose_language(const std::optional<QString> &saved, const QString &system_locale_name,
                               const std::function<bool(const QString &)> &catalogue_loads)
{
    const QString en = QStringLiteral("en");
    auto with_catalogue = [&](const QString &code) -> LanguageChoice {
        if (catalogue_loads(code))
            return {code, true};
        return {en, false};
    };
    if (saved && *saved == en)
        return {en, false};
    if (saved && (*saved == QStringLiteral("zh") || *saved == QStringLiteral("ja")))
        return with_catalogue(*saved);
    const QString sys = system_language_code(system_locale_name);
    if (sys == QStringLiteral("zh") || sys == QStringLiteral("ja"))
        return with_catalogue(sys);
    return {en, false};
}

} // namespace sheetfold
