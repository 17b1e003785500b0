/*
 * Writes error reports to an HTML file in the application folder. append_activity_log makes sure
 * of the folder, builds one entry and appends it, turning failures and exceptions into false.
 */
#include "gui/widgets/activity_log.h"

#include "client/config.h"

#include <QDir>
#include <QFile>

#include <ctime>

namespace sheetfold
{

QString activity_log_path(const QString &app_folder)
{
    return QDir(app_folder).filePath(QStringLiteral("activity_log.html"));
}

QByteArray activity_log_entry(const ErrorInfo &error, const QDateTime &when)
{
    const QDate d = when.date();
    const QTime t = when.time();
    std::tm tm{};
    // std::tm counts years from 1900 and months and year days from 0: 5 March 2024 becomes 124, 2
    // and 64.
    tm.tm_year = d.year() - 1900;
    tm.tm_mon = d.month() - 1;
    tm.tm_mday = d.day();
    tm.tm_hour = t.hour();
    tm.tm_min = t.minute();
    tm.tm_sec = t.second();
    // Qt numbers Monday 1 to Sunday 7, std::tm Sunday 0 to Saturday 6, so 7 wraps to 0.
    tm.tm_wday = d.dayOfWeek() % 7;
    tm.tm_yday = d.dayOfYear() - 1;
    char stamp[128];
    const size_t n = std::strftime(stamp, sizeof stamp, "%b %d %Y %I:%M%p", &tm);
    QByteArray out;
    out += "<h4 style=\"yellow\">";
    // fromRawData does not copy, but the append does, so stamp may go out of scope afterwards.
    out += QByteArray::fromRawData(stamp, static_cast<qsizetype>(n));
    out += "</h4>";
    out += "<div style=\"border: 1px solid grey; border-radius: 6px\">";
    out += error.report().toUtf8();
    out += "</div>";
    return out;
}

bool append_activity_log(const QString &app_folder, const ErrorInfo &error, const QDateTime &when)
{
    try
    {
        if (!make_private_folder(app_folder))
            return false;
        QFile f(activity_log_path(app_folder));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
            return false;
        const QByteArray entry = activity_log_entry(error, when);
        // A partial write counts as a failure.
        return f.write(entry) == entry.size();
    }
    catch (...)
    {
        return false;
    }
}

} // namespace sheetfold
