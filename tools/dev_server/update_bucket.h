#pragma once

#include <QString>

class QHttpServer;

namespace sheetfold::devserver
{

// The folder served as the update bucket: the environment variable
// SHEETFOLD_UPDATE_BUCKET, empty when it is not set.
QString update_bucket_folder();

// Serves a local update bucket: GET /update/<system folder>/<file> answers with the
// file <folder>/<system folder>/<file>, where the system folder is Windows, MacOS or
// Ubuntu (installers and their "<file>.sha256" listings). Point the application's
// UPDATE_BASE_URL at http://127.0.0.1:<port>/update/ and set the announced version
// with set-latest-version to run the whole update locally. Without a folder every
// request is answered 404.
void add_update_bucket_routes(QHttpServer &server, const QString &folder);

} // namespace sheetfold::devserver
