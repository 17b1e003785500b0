/*
 * Shows which column names occur in which tables and files, and which names are probably different
 * spellings of one another. Everything about similarity rests on one comparison key: names are
 * split into levels and words, lower-cased, and known abbreviations written out, and names with
 * equal keys form a group. The presence data is built in one pass over the cells, then reordered
 * so that names are sorted, and can be exported as CSV. The same key also drives the suggestion of
 * a common spelling, while collecting the cells of a chosen group works on the exact level names
 * passed in.
 */
#include "core/engine/column_overview.h"

#include "core/engine/column_catalogue.h"
#include "core/write/output_writer.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace sheetfold
{

namespace
{

// Looked up by whole words that are already in lower case, so keys must be lower-case single
// words. A replacement is not looked up again. The table is built on the first call and the
// reference stays valid afterwards.
const QHash<QString, QString> &abbreviations()
{
    static const QHash<QString, QString> table{
        {QStringLiteral("amt"), QStringLiteral("amount")},       {QStringLiteral("qty"), QStringLiteral("quantity")},
        {QStringLiteral("no"), QStringLiteral("number")},        {QStringLiteral("num"), QStringLiteral("number")},
        {QStringLiteral("nbr"), QStringLiteral("number")},       {QStringLiteral("nr"), QStringLiteral("number")},
        {QStringLiteral("desc"), QStringLiteral("description")}, {QStringLiteral("addr"), QStringLiteral("address")},
        {QStringLiteral("dept"), QStringLiteral("department")},  {QStringLiteral("tel"), QStringLiteral("phone")},
        {QStringLiteral("ph"), QStringLiteral("phone")},         {QStringLiteral("pct"), QStringLiteral("percent")},
        {QStringLiteral("yr"), QStringLiteral("year")},          {QStringLiteral("mth"), QStringLiteral("month")},
        {QStringLiteral("cust"), QStringLiteral("customer")},    {QStringLiteral("acct"), QStringLiteral("account")},
        {QStringLiteral("id"), QStringLiteral("identifier")},    {QStringLiteral("dt"), QStringLiteral("date")},
        {QStringLiteral("avg"), QStringLiteral("average")},      {QStringLiteral("tot"), QStringLiteral("total")},
    };
    return table;
}

// The comparison key of one level of a name.
QString level_key(const QString &level)
{
    // Letters and digits are kept in lower case and everything else becomes a space. "CustNo."
    // turns into "cust no " and then "customer number", the same key as "customer_number".
    QString spaced;
    spaced.reserve(level.size() + 8);
    for (qsizetype i = 0; i < level.size(); ++i)
    {
        // Only a step from lower to upper case splits a word, so "QTY" stays whole and "OrderID"
        // gives "order" and "id".
        const QChar ch = level.at(i);
        if (ch.isLetterOrNumber())
        {
            // a lower-case letter followed by an upper-case one starts a new word (camel case)
            if (i > 0 && ch.isUpper() && level.at(i - 1).isLower())
                spaced += QLatin1Char(' ');
            spaced += ch.toLower();
        }
        else
            spaced += QLatin1Char(' ');
    }
    // Skipping empty parts makes runs of separators count as one. A level without letters or
    // digits has an empty key.
    QStringList words = spaced.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString &word : words)
        word = abbreviations().value(word, word);
    return words.join(QLatin1Char(' '));
}

} // namespace

// An address without "|" is returned whole.
QString address_file(const QString &address)
{
    return address.section(QLatin1Char('|'), 0, 0);
}

QString similar_name_key(const QString &name)
{
    const QStringList levels = name.split(QLatin1Char('|'));
    QStringList keys;
    keys.reserve(levels.size());
    for (const QString &level : levels)
        keys.append(level_key(level));
    // "Qty|Amt" gives "2#quantity|amount". The level count in front keeps names of different depth
    // apart and makes the key non-empty even for a name such as "$", which suggest_similar_names
    // relies on.
    return QString::number(levels.size()) + QLatin1Char('#') + keys.join(QLatin1Char('|'));
}

ColumnPresence column_presence(const DataTable &names, int level)
{
    ColumnPresence out;
    out.level = level;
    const qsizetype n_tables = names.rows();
    const Labels &labels = names.row_labels();
    QHash<QString, qsizetype> file_pos;
    for (qsizetype r = 0; r < n_tables; ++r)
    {
        // Row labels may be text or numbers; numbers are written out so that both kinds can serve
        // as addresses.
        const QString address = labels.is_text() ? labels.text(r) : QString::number(labels.number(r));
        out.tables.append(address);
        const QString file = address_file(address);
        auto it = file_pos.find(file);
        if (it == file_pos.end())
        {
            // The size before the append is the index the file is about to take, so table_file can
            // point into files.
            it = file_pos.insert(file, out.files.size());
            out.files.append(file);
        }
        out.table_file.append(it.value());
    }

    // One pass over the cells. Tables mostly repeat the same whole names, so each whole name
    // is looked up once and mapped to its level-k name's number in order of first sight.
    QHash<QString, int> whole_to_name;
    QHash<QString, int> level_to_name;
    QStringList seen;                 // level-k names in order of first sight
    std::vector<qsizetype> last_row;  // per name: the last table counted
    std::vector<std::vector<int>> held_by(static_cast<size_t>(n_tables)); // per table: its names
    for (qsizetype r = 0; r < n_tables; ++r)
        for (qsizetype c = 0; c < names.cols(); ++c)
        {
            const QString n = name_at(names, r, c);
            if (n.isEmpty())
                continue;
            auto it = whole_to_name.constFind(n);
            int k;
            if (it != whole_to_name.cend())
                k = it.value();
            else
            {
                const QString ln = level_name(n, level);
                auto lt = level_to_name.constFind(ln);
                if (lt != level_to_name.cend())
                    k = lt.value();
                else
                {
                    // The name's number is its index in seen, and last_row grows in step with it.
                    // Both appends must stay together.
                    k = static_cast<int>(seen.size());
                    level_to_name.insert(ln, k);
                    seen.append(ln);
                    // -1 stands for "no table yet". A start of 0 would make the first table look
                    // already counted.
                    last_row.push_back(-1);
                }
                whole_to_name.insert(n, k);
            }
            // Tables are visited in rising order, so remembering the last one is enough to count a
            // name once per table, even when two whole names share a level-k name.
            if (last_row[static_cast<size_t>(k)] == r)
                continue;
            last_row[static_cast<size_t>(k)] = r;
            held_by[static_cast<size_t>(r)].push_back(k);
        }

    // The column lists keep their names sorted; the matrix keeps the same order.
    std::vector<int> order(static_cast<size_t>(seen.size()));
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int>(i);
    std::sort(order.begin(), order.end(), [&](int a, int b) { return seen.at(a) < seen.at(b); });
    // The inverse of order, from number by first sight to sorted place. For seen = [c, a, b],
    // order is [1, 2, 0] and position is [2, 0, 1].
    std::vector<int> position(order.size());
    for (size_t i = 0; i < order.size(); ++i)
    {
        position[static_cast<size_t>(order[i])] = static_cast<int>(i);
        out.names.append(seen.at(order[i]));
    }

    const qsizetype n_names = out.names.size();
    // Both matrices are flat with one run per name: held has n_tables entries per name,
    // file_counts one per file. With 4 tables, name 2 in table 1 is at 2 * 4 + 1 = 9.
    out.held.assign(static_cast<size_t>(n_names * n_tables), 0);
    out.file_counts.assign(static_cast<size_t>(n_names * out.files.size()), 0);
    out.table_count.fill(0, n_names);
    // A name is in a table's list at most once, so each step adds exactly one table to the name's
    // total and to its file's count.
    for (qsizetype r = 0; r < n_tables; ++r)
        for (int k : held_by[static_cast<size_t>(r)])
        {
            const qsizetype at = position[static_cast<size_t>(k)];
            out.held[static_cast<size_t>(at * n_tables + r)] = 1;
            ++out.table_count[at];
            ++out.file_counts[static_cast<size_t>(at * out.files.size() + out.table_file.at(r))];
        }

    // Names arrive sorted, so the members of a group are sorted and groups follow the order of
    // their first member.
    QHash<QString, qsizetype> group_of; // key -> position in groups
    QList<QStringList> groups;
    for (const QString &n : std::as_const(out.names))
    {
        const QString key = similar_name_key(n);
        auto it = group_of.find(key);
        if (it == group_of.end())
        {
            group_of.insert(key, groups.size());
            groups.append(QStringList{n});
        }
        else
            groups[it.value()].append(n);
    }
    // A group of one has no similar name to show and is dropped.
    for (QStringList &g : groups)
        if (g.size() > 1)
            out.groups.append(std::move(g));
    return out;
}

QList<QPair<QString, QString>> suggest_similar_names(const QList<QStringList> &lists)
{
    struct Group
    {
        QList<QHash<QString, int>> counts; // per level: spelling -> occurrences
        QList<QStringList> first_seen;     // per level: spellings in order of first sight
    };
    QHash<QString, Group> groups;
    QStringList names; // distinct names in order of first sight
    // Doubles as the record of names already met: value() gives an empty key only for a new name,
    // since real keys begin with the level count.
    QHash<QString, QString> key_of;
    for (const QStringList &list : lists)
        for (const QString &name : list)
        {
            if (name.trimmed().isEmpty())
                continue;
            const QStringList levels = name.split(QLatin1Char('|'));
            QString key = key_of.value(name);
            if (key.isEmpty())
            {
                key = similar_name_key(name);
                key_of.insert(name, key);
                names.append(name);
            }
            Group &group = groups[key];
            // All names in a group have the same number of levels, because the count is part of
            // the key. Sizing the lists by the first name is therefore enough for the indexing
            // below.
            if (group.counts.isEmpty())
            {
                group.counts.resize(levels.size());
                group.first_seen.resize(levels.size());
            }
            for (qsizetype i = 0; i < levels.size(); ++i)
            {
                const QString spelling = levels.at(i).trimmed();
                // This test must come before the increment, whose operator[] creates the entry and
                // would hide that the spelling is new.
                if (!group.counts[i].contains(spelling))
                    group.first_seen[i].append(spelling);
                // Every occurrence is a vote, not every distinct name, so a spelling used in many
                // lists outweighs a rare one.
                ++group.counts[i][spelling];
            }
        }

    QList<QPair<QString, QString>> answer;
    for (const QString &name : std::as_const(names))
    {
        const Group &group = groups.value(key_of.value(name));
        QStringList canonical;
        for (qsizetype i = 0; i < group.counts.size(); ++i)
        {
            QString best;
            int best_count = 0;
            for (const QString &spelling : group.first_seen.at(i))
            {
                const int count = group.counts.at(i).value(spelling);
                // The strict comparison over first_seen gives a tie to the spelling met first.
                // With "Qty" twice and "Quantity" once, "Qty" wins and the answer is the single
                // pair (Quantity, Qty). Levels are decided independently, so the result may be a
                // combination that none of the names had.
                if (count > best_count && !spelling.isEmpty())
                {
                    best = spelling;
                    best_count = count;
                }
            }
            // When the group has only blank spellings at this level, the name keeps its own text
            // there, spaces included.
            canonical.append(best.isEmpty() ? name.split(QLatin1Char('|')).value(i) : best);
        }
        const QString suggestion = canonical.join(QLatin1Char('|'));
        if (suggestion != name)
            answer.append({name, suggestion});
    }
    return answer;
}

GroupCells group_cells(const DataTable &df_left, const QStringList &names, int level)
{
    GroupCells out;
    QHash<QString, int> tables_holding;
    QHash<QString, QString> first_whole; // level-k name -> the whole name of its first cell
    const Labels &labels = df_left.row_labels();
    for (qsizetype r = 0; r < df_left.rows(); ++r)
    {
        QSet<QString> in_row;
        for (qsizetype c = 0; c < df_left.cols(); ++c)
        {
            const QString whole = name_at(df_left, r, c);
            if (whole.isEmpty())
                continue;
            const QString k = level_name(whole, level);
            if (!names.contains(k))
                continue;
            // Every matching cell is recorded, also a second one in the same row, while
            // tables_holding below counts the row once.
            out.cells.append({labels.is_text() ? labels.text(r) : QString::number(labels.number(r)), c});
            if (!first_whole.contains(k))
                first_whole.insert(k, whole);
            if (!in_row.contains(k))
            {
                in_row.insert(k);
                ++tables_holding[k];
            }
        }
    }
    // The mapping name is the whole name first seen for the level name held by the most tables; a
    // tie goes to the one earlier in names. If nothing matched, best stays 0 and mapping_name is
    // left unset.
    int best = 0;
    for (const QString &n : names)
        if (tables_holding.value(n) > best)
        {
            best = tables_holding.value(n);
            out.mapping_name = first_whole.value(n);
        }
    return out;
}

QByteArray presence_csv(const ColumnPresence &presence, bool by_table, bool with_groups)
{
    const QStringList &heads = by_table ? presence.tables : presence.files;
    // Groups are numbered from 1, so the 0 that value() returns for an unknown name can mean "no
    // group".
    QHash<QString, qsizetype> group_number;
    if (with_groups)
        for (qsizetype g = 0; g < presence.groups.size(); ++g)
            for (const QString &n : presence.groups.at(g))
                group_number.insert(n, g + 1);
    QByteArray out = csv_field(CellValue::text(QStringLiteral("Name")));
    for (const QString &h : heads)
        out += ',' + csv_field(CellValue::text(h));
    if (with_groups)
        out += ",Group";
    out += "\r\n";
    for (qsizetype k = 0; k < presence.names.size(); ++k)
    {
        out += csv_field(CellValue::text(presence.names.at(k)));
        // The cells must follow the order of heads: 1 or 0 per table, or the number of tables per
        // file. With two tables and groups, a row reads "Amt,1,0,1" when Amt is in the first table
        // and in group 1.
        for (qsizetype i = 0; i < heads.size(); ++i)
            out +=
                ',' + QByteArray::number(by_table ? static_cast<int>(presence.holds(k, i)) : presence.file_count(k, i));
        if (with_groups)
        {
            // The comma is written even without a group, so every row has as many fields as the
            // header.
            out += ',';
            if (const qsizetype g = group_number.value(presence.names.at(k)); g > 0)
                out += QByteArray::number(g);
        }
        out += "\r\n";
    }
    return out;
}

} // namespace sheetfold
