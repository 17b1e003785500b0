#include "client/app_settings.h"

#include "client/config.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>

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
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return QString();
    const QJsonObject obj = doc.object();
    const auto it = obj.constFind(QStringLiteral("display_lang"));
    if (it == obj.constEnd())
        return std::nullopt;
    if (it->isString())
        return it->toString();
    // Any other JSON value is no language code; keep its text so it is simply unknown.
    return QString::fromUtf8(QJsonDocument(QJsonArray{*it}).toJson(QJsonDocument::Compact));
}

namespace
{
void append_json_string(QByteArray &out, const QString &s)
{
    out += '"';
    for (qsizetype i = 0; i < s.size(); ++i)
    {
        const QChar ch = s.at(i);
        const char16_t c = ch.unicode();
        if (ch.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate())
        {
            // a character beyond the BMP: encode the pair as one
            out += QStringView(s).mid(i, 2).toUtf8();
            ++i;
            continue;
        }
        switch (c)
        {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (c < 0x20)
                out += QStringLiteral("\\u%1").arg(static_cast<unsigned>(c), 4, 16, QLatin1Char('0')).toLatin1();
            else
                out += QString(ch).toUtf8();
        }
    }
    out += '"';
}

void dump(QByteArray &out, const QJsonValue &v, int indent, int level)
{
    const QByteArray pad(indent * (level + 1), ' ');
    const QByteArray close_pad(indent * level, ' ');
    switch (v.type())
    {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out += "null";
        break;
    case QJsonValue::Bool:
        out += v.toBool() ? "true" : "false";
        break;
    case QJsonValue::Double: {
        const double d = v.toDouble();
        const auto i = static_cast<qint64>(d);
        if (static_cast<double>(i) == d && std::abs(d) < 9.007199254740992e15)
            out += QByteArray::number(i);
        else
            out += QByteArray::number(d, 'g', 17);
        break;
    }
    case QJsonValue::String:
        append_json_string(out, v.toString());
        break;
    case QJsonValue::Array: {
        const QJsonArray a = v.toArray();
        if (a.isEmpty())
        {
            out += "[]";
            break;
        }
        out += "[\n";
        for (qsizetype i = 0; i < a.size(); ++i)
        {
            out += pad;
            dump(out, a.at(i), indent, level + 1);
            out += i + 1 < a.size() ? ",\n" : "\n";
        }
        out += close_pad + ']';
        break;
    }
    case QJsonValue::Object: {
        const QJsonObject o = v.toObject();
        if (o.isEmpty())
        {
            out += "{}";
            break;
        }
        QStringList keys = o.keys();
        std::sort(keys.begin(), keys.end()); // by code unit, as the keys are compared in the file
        out += "{\n";
        for (qsizetype i = 0; i < keys.size(); ++i)
        {
            out += pad;
            append_json_string(out, keys.at(i));
            out += ": ";
            dump(out, o.value(keys.at(i)), indent, level + 1);
            out += i + 1 < keys.size() ? ",\n" : "\n";
        }
        out += close_pad + '}';
        break;
    }
    }
}
} // namespace

QByteArray dump_sorted_json(const QJsonValue &value, int indent)
{
    QByteArray out;
    dump(out, value, indent, 0);
    return out;
}

void save_app_setting(const QString &app_folder, const QString &key, const QJsonValue &value)
{
    if (!make_private_folder(app_folder))
        throw SheetfoldError(ErrorKind::OSError, QStringLiteral("Cannot create folder ") + app_folder);
    const QString path = settings_file_path(app_folder);
    QJsonObject obj;
    QFile in(path);
    if (in.exists())
    {
        if (!in.open(QIODevice::ReadOnly))
            throw SheetfoldError(ErrorKind::OSError, QStringLiteral("Cannot read ") + path);
        QJsonParseError err{};
        const QJsonDocument doc = QJsonDocument::fromJson(in.readAll(), &err);
        if (err.error != QJsonParseError::NoError)
            throw SheetfoldError(ErrorKind::JSONDecodeError, err.errorString() + QStringLiteral(" in ") + path);
        if (!doc.isObject())
            throw SheetfoldError(ErrorKind::TypeError, path + QStringLiteral(" does not hold a JSON object"));
        obj = doc.object();
    }
    obj[key] = value;
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        throw SheetfoldError(ErrorKind::OSError, QStringLiteral("Cannot write ") + path);
    out.write(dump_sorted_json(obj));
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
