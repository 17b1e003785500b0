#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <optional>

namespace sheetfold
{

// The newest published version, as the login reply announces it.
struct LatestVersion
{
    QString number; // dotted, e.g. "1.4.0"
    bool mandatory = false;

    // Reads {"number": ..., "mandatory": ...}; a missing member gives an empty number / false.
    static LatestVersion from_map(const QVariantMap &map);
};

// The numeric components of a dotted version ("1.3.10" -> 1, 3, 10). Empty when the
// text is not one or more groups of decimal digits separated by single dots.
std::optional<QList<int>> parse_version(const QString &version);

// Compares two versions component by component as numbers; missing trailing
// components count as 0 (1.3 == 1.3.0). Returns <0, 0 or >0. Both must parse.
int compare_versions(const QList<int> &a, const QList<int> &b);

// True only when both texts are well-formed versions and `latest` is the higher one.
bool is_newer_version(const QString &running, const QString &latest);

// What the version check does for a build and the announced version.
enum class UpdateAction
{
    None,              // up to date, or the announced number is not a usable version
    DownloadMandatory, // direct build: open the update window at once, no Cancel
    OfferDownload,     // direct build: ask first ("Update" / "Later")
    StoreMandatory,    // store build: only an "Update" button, it opens the store page
    StoreOptional,     // store build: "Update" opens the store page, "Later" dismisses
};

UpdateAction decide_update(const QString &app_build, const QString &running, const LatestVersion &latest);

// The installer's file name for a system ("Windows", "MacOS", anything else) and version.
QString installer_file_name(const QString &app_name, const QString &client_system, const QString &number);

// The installer's object key in the update bucket: its folder follows the file name's ending.
QString installer_object_key(const QString &file_name);

// The bucket address of an object: the base address (ending with "/") and the key.
QUrl bucket_object_url(const QString &base_url, const QString &object_key);

// Whether the downloaded installer must match the SHA-256 published beside it. Windows
// and macOS installers are checked by their code signatures instead.
bool installer_needs_checksum(const QString &client_system);

// The store page of a store build ("mac_store", "win_store"); empty for other builds.
QUrl store_page_url(const QString &app_build, const QString &mac_store_app_id, const QString &win_store_product_id);

} // namespace sheetfold
