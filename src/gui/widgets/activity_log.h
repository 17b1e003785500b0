#pragma once

#include "core/error_info.h"

#include <QDateTime>
#include <QString>

namespace sheetfold
{

QString activity_log_path(const QString &app_folder);

// One entry of the activity log: a heading with the local time, then the report in a
// grey box. The time follows the C library pattern "%b %d %Y %I:%M%p" in the process's
// current C locale.
QByteArray activity_log_entry(const ErrorInfo &error, const QDateTime &when);

// Appends one entry (creating the folder and the file). Every failure is dropped:
// writing the log must never disturb the user. Returns whether it was written.
bool append_activity_log(const QString &app_folder, const ErrorInfo &error,
                         const QDateTime &when = QDateTime::currentDateTime());

} // namespace sheetfold
