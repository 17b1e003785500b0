/*
 * Carries column names out to a suggestion service and brings the answers back. Distinct name
 * lists are gathered from a names table, the reply's pairs become a two-column table, and that
 * table is then applied to a names table or to the whole mapping state. The state version first
 * applies the suggestions to its mapped table, then searches for a combination of renames in which
 * no table repeats a name. It writes to the state only once such a combination is found, so giving
 * up leaves the state as it was.
 */
#include "core/engine/ai_mapping.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <vector>

namespace sheetfold
{

namespace
{

// A missing cell and an empty text both come out as "", so callers need only isEmpty(). Other
// kinds are compared by their text form.
QString name_of(const CellValue &cell)
{
    return cell.is_missing() ? QString() : cell.to_text();
}

// An Int cell in the address table is the position of a column within that table's row. Test this
// before calling int_value(); the range of the position is left to the caller.
bool is_pegged(const DataTable &df_address, qsizetype row, qsizetype col)
{
    return df_address.at(row, col).kind() == CellValue::Kind::Int;
}

// The level checks of a suggestion for a name: same count of "|" levels, none blank.
bool fits_levels(const QString &name, const QString &suggestion)
{
    // split() keeps empty parts, so "A|" has two levels and fails on the blank second one. An
    // empty suggestion is one blank level and is refused as well.
    const QStringList levels = suggestion.split(QLatin1Char('|'));
    if (levels.size() != name.split(QLatin1Char('|')).size())
        return false;
    return std::none_of(levels.begin(), levels.end(), [](const QString &l) { return l.trimmed().isEmpty(); });
}

} // namespace

PromptData generate_prompt(const DataTable &names)
{
    PromptData out;
    QSet<QStringList> seen;
    for (qsizetype r = 0; r < names.rows(); ++r)
    {
        QStringList row;
        for (qsizetype c = 0; c < names.cols(); ++c)
        {
            const QString name = name_of(names.at(r, c));
            if (!row.contains(name))
                row.append(name);
        }
        // Only the key is sorted, the list that goes out keeps its own order. Rows [B, A] and [A,
        // B] both have the key [A, B], so just [B, A] is sent.
        QStringList key = row;
        key.sort();
        if (seen.contains(key))
            continue;
        seen.insert(key);
        out.append(row);
    }
    return out;
}

DataTable make_suggestion_list(const QList<QPair<QString, QString>> &pairs)
{
    std::vector<CellValue> cells;
    cells.reserve(static_cast<size_t>(pairs.size()) * 2);
    for (const auto &[original, suggested] : pairs)
    {
        cells.push_back(CellValue::text(original.trimmed()));
        cells.push_back(CellValue::text(suggested.trimmed()));
    }
    DataTable out = DataTable::from_cells(std::move(cells), pairs.size(), 2);
    // The labels are translated, which is harmless to matching because apply_suggestions reads the
    // columns by position.
    out.set_col_labels(Labels::texts({QCoreApplication::translate("mapping_tool", "Original Columns"),
                                      QCoreApplication::translate("mapping_tool", "ChatGPT Generated Columns")}));
    out.set_row_labels(Labels::range(pairs.size()));
    return out;
}

qsizetype apply_suggestions(DataTable &names, const DataTable &suggestions)
{
    if (suggestions.cols() < 2)
        return 0;
    // Two lookups with different strictness: the exact spelling must have been asked, while the
    // answer is found ignoring case. With rows (Qty, Quantity) and (QTY, Count), both spellings
    // become Quantity.
    QSet<QString> asked;
    QHash<QString, QString> by_lower; // first row wins
    for (qsizetype r = 0; r < suggestions.rows(); ++r)
    {
        const QString original = name_of(suggestions.at(r, 0));
        asked.insert(original);
        const QString lower = original.toLower();
        if (!by_lower.contains(lower))
            by_lower.insert(lower, name_of(suggestions.at(r, 1)));
    }

    qsizetype changed = 0;
    for (qsizetype r = 0; r < names.rows(); ++r)
        for (qsizetype c = 0; c < names.cols(); ++c)
        {
            const QString name = name_of(names.at(r, c));
            if (name.isEmpty() || !asked.contains(name))
                continue;
            const QString suggestion = by_lower.value(name.toLower());
            if (suggestion == name || !fits_levels(name, suggestion))
                continue;
            bool repeated = false;
            // The row is compared as it stands now, including cells already renamed to the left.
            // For [A, B] with A to B and B to C, A is refused because B is still there, then B
            // becomes C, giving [A, C] and one change.
            for (qsizetype o = 0; o < names.cols() && !repeated; ++o)
                repeated = o != c && name_of(names.at(r, o)) == suggestion;
            if (repeated)
                continue;
            names.set(r, c, CellValue::text(suggestion));
            ++changed;
        }
    return changed;
}

void apply_suggestions_to_state(MappingState &state, const DataTable &suggestions)
{
    DataTable mapped = mapped_table(state);
    apply_suggestions(mapped, suggestions);

    const qsizetype rows = state.df_left.rows();
    const qsizetype cols = state.df_left.cols();
    const qsizetype mapping_cols = state.df_right.cols();
    const QStringList old_names = mapping_column_names(state);

    // The name each mapping column would take: the one its last filled table holds now.
    QStringList wanted = old_names;
    // Rows are walked downwards and each pegged one overwrites the last, so the lowest pegged
    // table decides. A position outside the row is ignored, and a column pegged nowhere keeps its
    // old name.
    for (qsizetype r = 0; r < rows; ++r)
        for (qsizetype j = 0; j < mapping_cols; ++j)
        {
            if (!is_pegged(state.df_address, r, j))
                continue;
            const auto position = static_cast<qsizetype>(state.df_address.at(r, j).int_value());
            if (position >= 0 && position < cols)
                wanted[j] = name_of(mapped.at(r, position));
        }

    // Tables and mapping columns that keep what they had, grown until no row repeats a name.
    std::vector<bool> row_kept(static_cast<size_t>(rows), false);
    std::vector<bool> col_kept(static_cast<size_t>(mapping_cols), false);
    // Each restart follows at least one flag going from false to true, and flags are never
    // cleared, so there are at most rows + mapping_cols restarts.
    for (;;)
    {
        // Every round starts again from the untouched state, so a table marked as kept gets its
        // old names back in full.
        DataTable left = state.df_left;
        for (qsizetype r = 0; r < rows; ++r)
        {
            if (row_kept[static_cast<size_t>(r)])
                continue;
            for (qsizetype c = 0; c < cols; ++c)
                if (!name_of(left.at(r, c)).isEmpty())
                    left.set(r, c, CellValue::text(name_of(mapped.at(r, c))));
        }
        QStringList new_names = old_names;
        for (qsizetype j = 0; j < mapping_cols; ++j)
            if (!col_kept[static_cast<size_t>(j)])
                new_names[j] = wanted[j];

        // Two mapping columns never share a name: a renamed one that would meet a name
        // already taken (an unchanged column's, or an earlier renamed one's) keeps its own.
        bool marked = false;
        // Unchanged names are entered before any renamed one, so they win wherever they stand.
        // With old names [A, B] and wanted [B, B], the second column is unchanged and the first
        // keeps A.
        QSet<QString> taken;
        for (qsizetype j = 0; j < mapping_cols; ++j)
            if (new_names[j] == old_names[j])
                taken.insert(old_names[j]);
        for (qsizetype j = 0; j < mapping_cols; ++j)
        {
            if (new_names[j] == old_names[j])
                continue;
            if (taken.contains(new_names[j]))
            {
                col_kept[static_cast<size_t>(j)] = true;
                marked = true;
            }
            else
                taken.insert(new_names[j]);
        }
        if (marked)
            continue;

        // No table holds a name twice among its columns and the mapping columns it is pegged to.
        bool repeated_anywhere = false;
        for (qsizetype r = 0; r < rows; ++r)
        {
            QSet<QString> seen;
            bool repeated = false;
            for (qsizetype c = 0; c < cols && !repeated; ++c)
            {
                const QString name = name_of(left.at(r, c));
                if (name.isEmpty())
                    continue;
                repeated = seen.contains(name);
                seen.insert(name);
            }
            for (qsizetype j = 0; j < mapping_cols && !repeated; ++j)
            {
                if (!is_pegged(state.df_address, r, j))
                    continue;
                repeated = seen.contains(new_names[j]);
                seen.insert(new_names[j]);
            }
            if (!repeated)
                continue;
            repeated_anywhere = true;
            // Both the table and its renamed pegged columns go back to their old names. Another
            // table pegged to such a column may now clash in turn, which is why a new round is
            // needed.
            if (!row_kept[static_cast<size_t>(r)])
            {
                row_kept[static_cast<size_t>(r)] = true;
                marked = true;
            }
            for (qsizetype j = 0; j < mapping_cols; ++j)
                if (is_pegged(state.df_address, r, j) && !col_kept[static_cast<size_t>(j)] &&
                    new_names[j] != old_names[j])
                {
                    col_kept[static_cast<size_t>(j)] = true;
                    marked = true;
                }
        }
        if (marked)
            continue;
        if (repeated_anywhere)
            return; // the state held a repeated name already: leave it as it was
        // The address cells hold positions, not names, so only labels change there. Both tables
        // must receive the same list to keep their mapping columns named alike.
        state.df_left = std::move(left);
        state.df_right.set_col_labels(Labels::texts(new_names));
        state.df_address.set_col_labels(Labels::texts(new_names));
        return;
    }
}

} // namespace sheetfold
