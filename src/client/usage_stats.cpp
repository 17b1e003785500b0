#include "client/usage_stats.h"

#include "client/config.h"

#include <QHash>
#include <QJsonValue>

namespace sheetfold
{

namespace
{
const char HEX_DIGITS[] = "0123456789abcdef";

void append_escaped(QString &out, char16_t unit)
{
    out += QLatin1String("\\u");
    for (int shift = 12; shift >= 0; shift -= 4)
        out += QLatin1Char(HEX_DIGITS[(unit >> shift) & 0xF]);
}

// A JSON string literal holding printable ASCII only.
void append_ascii_string(QString &out, const QString &text)
{
    out += QLatin1Char('"');
    for (const QChar ch : text)
    {
        const char16_t c = ch.unicode();
        switch (c)
        {
        case u'"':
            out += QLatin1String("\\\"");
            break;
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        case u'\b':
            out += QLatin1String("\\b");
            break;
        case u'\f':
            out += QLatin1String("\\f");
            break;
        default:
            if (c < 0x20 || c > 0x7E)
                append_escaped(out, c);
            else
                out += ch;
        }
    }
    out += QLatin1Char('"');
}

void append_value(QString &out, bool value)
{
    out += value ? QLatin1String("true") : QLatin1String("false");
}

void append_value(QString &out, const QString &value)
{
    append_ascii_string(out, value);
}

template <class Pairs> QString readable_json_object(const Pairs &pairs)
{
    QString out;
    out += QLatin1Char('{');
    bool first = true;
    for (const auto &[key, value] : pairs)
    {
        if (!first)
            out += QLatin1String(", ");
        first = false;
        append_ascii_string(out, key);
        out += QLatin1String(": ");
        append_value(out, value);
    }
    out += QLatin1Char('}');
    return out;
}
} // namespace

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
    std::vector<std::pair<QString, bool>> pairs;
    pairs.reserve(static_cast<size_t>(map.size()));
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        pairs.emplace_back(it.key(), it.value());
    return readable_json_object(pairs);
}

QString stats_json_text(const MappingStat &map)
{
    return readable_json_object(map);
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

JsonBody make_stats_record(const QDateTime &start, const QDateTime &end, const QList<int> &cnt_summary, qsizetype rows,
                           qsizetype columns, const HeadMap &shared_head_origin, const HeadMap &other_head_origin,
                           const MappingStat &mapping)
{
    JsonBody stats;
    stats.add(QStringLiteral("start_time"), stats_time_text(start));
    stats.add(QStringLiteral("end_time"), stats_time_text(end));
    stats.add(QStringLiteral("files"), cnt_summary.value(0));
    stats.add(QStringLiteral("sheets"), cnt_summary.value(1));
    stats.add(QStringLiteral("tables"), cnt_summary.value(2));
    stats.add(QStringLiteral("rows"), static_cast<qint64>(rows));
    stats.add(QStringLiteral("columns"), static_cast<qint64>(columns));
    stats.add(QStringLiteral("shared_columns"), stats_json_text(shared_head_origin));
    stats.add(QStringLiteral("other_columns"), stats_json_text(other_head_origin));
    stats.add(QStringLiteral("mapping_dict"), stats_json_text(mapping));
    stats.add(QStringLiteral("system"), CONF().SYSTEM_BUILD);
    return stats;
}

} // namespace sheetfold
