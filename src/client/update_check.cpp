#include "client/update_check.h"

#include <QStringList>

#include <algorithm>

namespace sheetfold
{

LatestVersion LatestVersion::from_map(const QVariantMap &map)
{
    LatestVersion v;
    v.number = map.value(QStringLiteral("number")).toString().trimmed();
    v.mandatory = map.value(QStringLiteral("mandatory")).toBool();
    return v;
}

std::optional<QList<int>> parse_version(const QString &version)
{
    if (version.isEmpty())
        return std::nullopt;
    QList<int> parts;
    for (const QString &part : version.split(QLatin1Char('.')))
    {
        // Digits only, and short enough to fit an int.
        if (part.isEmpty() || part.size() > 9)
            return std::nullopt;
        for (const QChar c : part)
        {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        }
        parts.append(part.toInt());
    }
    return parts;
}

int compare_versions(const QList<int> &a, const QList<int> &b)
{
    const qsizetype n = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i)
    {
        const int x = i < a.size() ? a[i] : 0;
        const int y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

bool is_newer_version(const QString &running, const QString &latest)
{
    const auto r = parse_version(running);
    const auto l = parse_version(latest);
    return r && l && compare_versions(*r, *l) < 0;
}

UpdateAction decide_update(const QString &app_build, const QString &running, const LatestVersion &latest)
{
    if (!is_newer_version(running, latest.number))
        return UpdateAction::None;
    if (app_build == QLatin1String("mac_store") || app_build == QLatin1String("win_store"))
        return latest.mandatory ? UpdateAction::StoreMandatory : UpdateAction::StoreOptional;
    return latest.mandatory ? UpdateAction::DownloadMandatory : UpdateAction::OfferDownload;
}

QString installer_file_name(const QString &app_name, const QString &client_system, const QString &number)
{
    if (client_system == QLatin1String("Windows"))
        return app_name + QStringLiteral("_win_") + number + QStringLiteral(".exe");
    if (client_system == QLatin1String("MacOS"))
        return app_name + QStringLiteral("_mac_") + number + QStringLiteral(".pkg");
    return app_name + QStringLiteral("_ubuntu") + number + QStringLiteral(".deb");
}

QString installer_object_key(const QString &file_name)
{
    if (file_name.endsWith(QLatin1String(".exe")))
        return QStringLiteral("Windows/") + file_name;
    if (file_name.endsWith(QLatin1String(".pkg")))
        return QStringLiteral("MacOS/") + file_name;
    return QStringLiteral("Ubuntu/") + file_name;
}

QUrl bucket_object_url(const QString &base_url, const QString &object_key)
{
    QString base = base_url;
    if (!base.isEmpty() && !base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return QUrl(base + object_key);
}

bool installer_needs_checksum(const QString &client_system)
{
    return client_system != QLatin1String("Windows") && client_system != QLatin1String("MacOS");
}

QUrl store_page_url(const QString &app_build, const QString &mac_store_app_id, const QString &win_store_product_id)
{
    if (app_build == QLatin1String("mac_store"))
    {
        QUrl url;
        url.setScheme(QStringLiteral("macappstore"));
        url.setHost(QStringLiteral("apps.apple.com"));
        url.setPath(QStringLiteral("/app/id") + mac_store_app_id);
        url.setQuery(QStringLiteral("mt=12"));
        return url;
    }
    if (app_build == QLatin1String("win_store"))
        return QUrl(QStringLiteral("ms-windows-store://pdp/?ProductId=") + win_store_product_id);
    return {};
}

} // namespace sheetfold
