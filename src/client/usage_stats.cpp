#include "client/usage_stats.h"

#include "client/config.h"
#include "core/json/json_writer.h"

#include <QHash>

namespace sheetfold
{

QString stats_time_text(const QDateTime &time)
{
    const QDateTime local = time.toLocalTime();
    const int msecs = local.time().msec();
    QString text = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (msecs != 0)
        text += QLatin1Char('.') + QStringLiteral("%1").arg(msecs, 3, 10, QLatin1Char('0')) + QLatin1String("000");
    return text;
}

QString stats_json_text(const HeadMap &map)
{
    JsonObject object;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        object.append(it.key(), it.value());
    return QString::fromLatin1(write_json(object, JsonFormat::python()));
}

QString stats_json_text(const MappingStat &map)
{
    JsonObject object;
    for (const auto &[original, mapped] : map)
        object.append(original, mapped);
    return QString::fromLatin1(write_json(object, JsonFormat::python()));
}

MappingStat generate_mapping_stat(const DataTable &df_origin, const DataTable &df_mask)
{
    MappingStat out;
    // The two tables normally share their row labels in the same order; match by label all
    // the same, so a reordered mask still pairs each table with its own names.
    const Labels &origin_rows = df_origin.row_labels();
    const Labels &mask_rows = df_mask.row_labels();
    const bool same_rows = origin_rows == mask_rows;
    QHash<QString, qsizetype> mask_row_of;
    if (!same_rows)
    {
        for (qsizetype r = mask_rows.size() - 1; r >= 0; --r)
            mask_row_of.insert(mask_rows.text(r), r);
    }
    for (qsizetype r = 0; r < df_origin.rows(); ++r)
    {
        qsizetype mask_row = r;
        if (!same_rows)
        {
            const auto it = mask_row_of.constFind(origin_rows.text(r));
            if (it == mask_row_of.constEnd())
                continue;
            mask_row = *it;
        }
        for (qsizetype c = 0; c < df_origin.cols(); ++c)
        {
            const QString original = name_at(df_origin, r, c);
            if (original.isEmpty() || c >= df_mask.cols())
                continue;
            const QString mapped = name_at(df_mask, mask_row, c);
            if (mapped != original)
                out[original] = mapped;
        }
    }
    return out;
}

JsonObject make_stats_record(const QDateTime &start, const QDateTime &end, const QList<int> &cnt_summary,
                             qsizetype rows, qsizetype columns, const HeadMap &shared_head_origin,
                             const HeadMap &other_head_origin, const MappingStat &mapping)
{
    JsonObject stats;
    stats.insert(QStringLiteral("start_time"), stats_time_text(start));
    stats.insert(QStringLiteral("end_time"), stats_time_text(end));
    stats.insert(QStringLiteral("files"), cnt_summary.value(0));
    stats.insert(QStringLiteral("sheets"), cnt_summary.value(1));
    stats.insert(QStringLiteral("tables"), cnt_summary.value(2));
    stats.insert(QStringLiteral("rows"), static_cast<qint64>(rows));
    stats.insert(QStringLiteral("columns"), static_cast<qint64>(columns));
    stats.insert(QStringLiteral("shared_columns"), stats_json_text(shared_head_origin));
    stats.insert(QStringLiteral("other_columns"), stats_json_text(other_head_origin));
    stats.insert(QStringLiteral("mapping_dict"), stats_json_text(mapping));
    stats.insert(QStringLiteral("system"), CONF().SYSTEM_BUILD);
    return stats;
}

} // namespace sheetfold
