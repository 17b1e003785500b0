/*
 * Answers questions about tables of column names, in which each row lists the columns of one table
 * and "|" separates the levels of a name. Names are read through one helper that turns missing
 * cells into "", then cut to their last levels, so that columns can be grouped, counted and
 * selected at a chosen level. The flags in the resulting header lists start false, and a name
 * whose flag is still false ends up in the drop list. A second set of functions counts table
 * addresses and filters the rows of a mask table through a toggle table matched by row label.
 */
#include "core/engine/column_catalogue.h"

#include "core/error_info.h"

#include <QHash>
#include <QSet>

namespace sheetfold
{

QString name_at(const DataTable &names, qsizetype row, qsizetype col)
{
    const CellValue &v = names.at(row, col);
    if (v.is_text())
        return v.text_value();
    if (v.is_missing())
        return {};
    return v.to_text();
}

// Steps leftwards over one "|" per level. For "A|B|C" and level 2, pos goes 5, 3, 1 and the rest
// is "B|C"; level 3 finds no further "|" and returns the whole path. A level below 1 would give an
// empty name, hence require_level in the callers here.
QString level_name(const QString &path, int level)
{
    qsizetype pos = path.size();
    for (int k = 0; k < level; ++k)
    {
        // With pos at 0, pos - 1 would be -1, which lastIndexOf takes as "start from the last
        // character". The guard stops that, so "|A" at level 2 returns the whole path.
        pos = pos > 0 ? path.lastIndexOf(QLatin1Char('|'), pos - 1) : -1;
        if (pos < 0)
            return path;
    }
    return path.mid(pos + 1);
}

// An empty path counts as one level.
int level_count(const QString &path)
{
    return static_cast<int>(path.count(QLatin1Char('|'))) + 1;
}

// Empty cells are skipped, so an index into the result is not a column position once a gap has
// been passed.
QStringList row_names(const DataTable &names, qsizetype row)
{
    QStringList out;
    for (qsizetype c = 0; c < names.cols(); ++c)
    {
        QString n = name_at(names, row, c);
        if (!n.isEmpty())
            out.append(std::move(n));
    }
    return out;
}

DataTable add_suffix(const DataTable &names)
{
    DataTable out = names;
    for (qsizetype r = 0; r < names.rows(); ++r)
    {
        // Totals come first, then a running count of earlier occurrences. The first one keeps its
        // name: [Q|A, B, Q|A] becomes [Q|A, B, Q_1|A_1]. Suffixing every level keeps the two apart
        // at level 1 as well.
        QHash<QString, int> total;
        for (qsizetype c = 0; c < names.cols(); ++c)
            ++total[name_at(names, r, c)];
        QHash<QString, int> before;
        for (qsizetype c = 0; c < names.cols(); ++c)
        {
            const QString v = name_at(names, r, c);
            const int seen = before[v]++;
            if (v.isEmpty() || total.value(v) < 2 || seen == 0)
                continue;
            const QString suffix = QLatin1Char('_') + QString::number(seen);
            QStringList parts = v.split(QLatin1Char('|'));
            for (QString &p : parts)
                p += suffix;
            out.set(r, c, CellValue::text(parts.join(QLatin1Char('|'))));
        }
    }
    return out;
}

namespace
{
void require_level(int level)
{
    if (level < 1)
        throw SheetfoldError(ErrorKind::ValueError,
                             QStringLiteral("The header level must be at least 1, not %1.").arg(level));
}
} // namespace

HeaderLists generate_header_list(const DataTable &names, int level)
{
    require_level(level);
    HeaderLists out;
    if (names.rows() == 0)
        return out;
    QHash<QString, qsizetype> rows_having; // level-k name -> number of rows that hold it
    QStringList order;
    for (qsizetype r = 0; r < names.rows(); ++r)
    {
        // A table counts once per level name. "Sales|Total" and "Cost|Total" are both "Total" at
        // level 1; counted twice, they could make up for a table that lacks the name and pass it
        // off as shared.
        QSet<QString> in_row;
        for (qsizetype c = 0; c < names.cols(); ++c)
        {
            const QString n = name_at(names, r, c);
            if (n.isEmpty())
                continue;
            const QString k = level_name(n, level);
            if (in_row.contains(k))
                continue;
            in_row.insert(k);
            auto it = rows_having.find(k);
            if (it == rows_having.end())
            {
                rows_having.insert(k, 1);
                order.append(k);
            }
            else
                ++*it;
        }
    }
    for (const QString &k : order)
    {
        if (rows_having.value(k) == names.rows())
            out.shared.insert(k, false);
        else
            out.other.insert(k, false);
    }
    return out;
}

QStringList generate_drop_list(const QStringList &names, const HeadMap &shared_head, const HeadMap &other_head,
                               int level)
{
    require_level(level);
    QStringList drop;
    for (const QString &n : names)
    {
        const QString k = level_name(n, level);
        // The shared map is asked first, so its flag decides when a key is in both maps.
        auto it = shared_head.constFind(k);
        if (it == shared_head.constEnd())
        {
            it = other_head.constFind(k);
            if (it == other_head.constEnd())
                continue;
        }
        if (!*it)
            drop.append(n);
    }
    return drop;
}

// Addresses "a|S1|0", "a|S1|1" and "a|S2|0" give [1, 2, 3].
QList<int> generate_summary(const DataTable &table)
{
    QSet<QString> files;
    QSet<QString> sheets;
    const Labels &labels = table.row_labels();
    for (qsizetype r = 0; r < labels.size(); ++r)
    {
        const QString address = labels.text(r);
        files.insert(address.section(QLatin1Char('|'), 0, 0));
        // The table number never holds "|", so everything before the last one is the
        // file and the sheet, even when a file key or sheet name holds "|".
        const qsizetype last = address.lastIndexOf(QLatin1Char('|'));
        sheets.insert(last < 0 ? address : address.left(last));
    }
    return {static_cast<int>(files.size()), static_cast<int>(sheets.size()), static_cast<int>(table.rows())};
}

DataTable make_df_mask_toggle(const DataTable &df_mask, bool include)
{
    std::vector<CellValue> cells(static_cast<size_t>(df_mask.rows()), CellValue::boolean(include));
    DataTable out = DataTable::from_cells(std::move(cells), df_mask.rows(), 1);
    // make_df_mask_temp finds a row's flag through this label, so it must match the mask's own.
    out.set_row_labels(df_mask.row_labels());
    out.set_col_labels(Labels::texts({QStringLiteral("include")}));
    return out;
}

DataTable make_df_mask_temp(const DataTable &df_mask, const DataTable &df_mask_toggle)
{
    QHash<QString, bool> include;
    for (qsizetype r = 0; r < df_mask_toggle.rows(); ++r)
    {
        const QString label = df_mask_toggle.row_labels().text(r);
        // The first row with a label decides and later duplicates are ignored. A toggle table
        // without columns leaves the map empty, which keeps every row.
        if (!include.contains(label) && df_mask_toggle.cols() > 0)
        {
            const CellValue &v = df_mask_toggle.at(r, 0);
            // Anything but a Bool, a missing cell for instance, counts as included.
            include.insert(label, v.kind() == CellValue::Kind::Bool ? v.bool_value() : true);
        }
    }
    const qsizetype cols = df_mask.cols();
    std::vector<CellValue> cells;
    QStringList labels;
    for (qsizetype r = 0; r < df_mask.rows(); ++r)
    {
        const QString label = df_mask.row_labels().text(r);
        if (!include.value(label, true))
            continue;
        labels.append(label);
        const CellValue *row = df_mask.row_data(r);
        cells.insert(cells.end(), row, row + cols);
    }
    // Taken before the labels are moved away below. One label and cols cells were added per kept
    // row, so the cell count is rows * cols.
    const qsizetype rows = labels.size();
    DataTable out = DataTable::from_cells(std::move(cells), rows, cols);
    out.set_row_labels(Labels::texts(std::move(labels)));
    out.set_col_labels(df_mask.col_labels());
    return out;
}

} // namespace sheetfold
