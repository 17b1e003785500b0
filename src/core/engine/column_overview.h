#pragma once

// Which table holds which column name at one level, and which names probably mean the same:
// the drift between files, seen before combining.

#include "core/engine/mapping_operations.h"
#include "core/read/data_table.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace sheetfold
{

// The presence of names across tables at one header level.
struct ColumnPresence
{
    int level = 1;
    QStringList names;           // level-k names, in the order the column lists find them
    QStringList tables;          // table addresses, in the order of the names table's rows
    QStringList files;           // file keys, in the order of their first table
    QList<qsizetype> table_file; // per table: its file's position in `files`
    QList<int> table_count;      // per name: the number of tables holding it
    std::vector<std::uint8_t> held; // names x tables, row-major: 1 where the table holds the name
    std::vector<int> file_counts;   // names x files, row-major: tables of that file holding the name
    // Groups of two or more names that probably mean the same (see `similar_name_key`), each
    // in the order of `names`; groups in the order of their first name.
    QList<QStringList> groups;

    bool holds(qsizetype name, qsizetype table) const
    {
        return held[static_cast<size_t>(name * tables.size() + table)] != 0;
    }
    int file_count(qsizetype name, qsizetype file) const
    {
        return file_counts[static_cast<size_t>(name * files.size() + file)];
    }
    // Every table holds it: the name stands in the shared column list.
    bool shared(qsizetype name) const { return table_count.at(name) == tables.size(); }
};

// The presence matrix of a table of names (rows labelled by table address, as `df_mask`) at
// `level` (>= 1). Its names and their split into shared (every table) and other columns are
// those of `generate_header_list` at the same level.
ColumnPresence column_presence(const DataTable &names, int level);

// The file key of a table address: the text before its first "|".
QString address_file(const QString &address);

// What two names must share to probably mean the same: level by level, the letters and digits
// in lower case, words split at spaces, punctuation and lower-to-upper case changes, common
// abbreviations written out (amt, qty, no, desc, ...). Names with another level count never
// share a key.
QString similar_name_key(const QString &name);

// For each distinct non-blank name of `lists` (in order of first sight) whose group of
// similar names spells it otherwise most often: the name and that spelling, level by level
// (the first spelling seen wins a tie).
QList<QPair<QString, QString>> suggest_similar_names(const QList<QStringList> &lists);

// The cells of a table of names (the mapping tool's column dataset) whose level-k name is one
// of `names`, table by table in position order, and the name of the mapping column that
// gathers them: the whole name of the first cell holding the group's name held by most tables.
struct GroupCells
{
    QList<LeftCell> cells;
    QString mapping_name;
};
GroupCells group_cells(const DataTable &df_left, const QStringList &names, int level);

// The matrix as CSV text: the name, then per file (or per table when `by_table`) the number of
// its tables holding the name; CRLF line ends, fields quoted where they need it. With
// `with_groups`, a last column "Group" numbers the groups of similar names from 1 (in the
// order of `groups`) and stays empty for a name in no group.
QByteArray presence_csv(const ColumnPresence &presence, bool by_table, bool with_groups = false);

} // namespace sheetfold
