/*
 * Serves files from a local folder over HTTP, turning the two parts of the request path into a
 * checked real path or a 404. The path check runs on every request, so files added later are found
 * without a restart.
 */
#include "update_bucket.h"

#include <QDir>
#include <QFileInfo>
#include <QHttpServer>

namespace sheetfold::devserver
{

QString update_bucket_folder()
{
    return qEnvironmentVariable("SHEETFOLD_UPDATE_BUCKET");
}

namespace
{
bool is_system_folder(const QString &name)
{
    // The match is exact, case included: "windows" is refused.
    return name == QLatin1String("Windows") || name == QLatin1String("MacOS") || name == QLatin1String("Ubuntu");
}

// The file to serve, or empty: only plain files directly inside a system folder.
QString object_path(const QString &folder, const QString &system, const QString &file)
{
    // The leading-dot test refuses ".." as well as hidden files.
    if (folder.isEmpty() || !is_system_folder(system) || file.isEmpty() || file.startsWith(QLatin1Char('.')) ||
        file.contains(QLatin1Char('/')) || file.contains(QLatin1Char('\\')))
        return {};
    const QFileInfo info(QDir(folder).filePath(system + QLatin1Char('/') + file));
    // Both paths have their links resolved, so a link leading out of the folder is refused. The
    // added slash keeps "/srv/bucket2/a" from passing as inside "/srv/bucket".
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (!info.isFile() || root.isEmpty() || !info.canonicalFilePath().startsWith(root + QLatin1Char('/')))
        return {};
    return info.canonicalFilePath();
}
} // namespace

void add_update_bucket_routes(QHttpServer &server, const QString &folder)
{
    // The folder is captured by value because the handler runs after this function has returned.
    server.route(QStringLiteral("/update/<arg>/<arg>"), QHttpServerRequest::Method::Get,
                 [folder](const QString &system, const QString &file) {
                     const QString path = object_path(folder, system, file);
                     if (path.isEmpty())
                         return QHttpServerResponse(QByteArrayLiteral("text/plain"), QByteArrayLiteral("NoSuchKey\n"),
                                                    QHttpServerResponse::StatusCode::NotFound);
                     return QHttpServerResponse::fromFile(path);
                 });
}

} // namespace sheetfold::devserver
