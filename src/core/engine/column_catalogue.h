#pragma once

#include "core/read/data_table.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace sheetfold
{

// A column list: level-k name -> selected flag.
using HeadMap = QMap<QString, bool>;

struct HeaderLists
{
    HeadMap shared; // names every table has
    HeadMap other;  // names only some tables have
};

// The name a table of names holds at (row, column): text as it is, "" for empty or missing.
QString name_at(const DataTable &names, qsizetype row, qsizetype col);

// The last `level` "|"-separated parts of a column path (the whole path when it has fewer).
QString level_name(const QString &path, int level);

// The number of "|"-separated levels of a column path.
int level_count(const QString &path);

// Repeated names within each row made distinct: the n-th repeat (n >= 1) of a non-empty
// name gets "_n" appended to each of its levels. Counts are taken on the row as given.
DataTable add_suffix(const DataTable &names);

// The shared and other columns of a table of names at `level` (>= 1), every flag false.
// A table without rows gives two empty maps.
HeaderLists generate_header_list(const DataTable &names, int level);

// The names of one table's columns to leave out: those whose level-k name is a key of
// either map with the flag false. Names whose level-k name is in neither map stay.
QStringList generate_drop_list(const QStringList &names, const HeadMap &shared_head, const HeadMap &other_head,
                               int level);

// [distinct files, distinct file-and-sheet pairs, rows] among the table addresses that
// label the rows of `table`.
QList<int> generate_summary(const DataTable &table);

// A toggle table for `df_mask`: the same row labels, one column "include", every cell `include`.
DataTable make_df_mask_toggle(const DataTable &df_mask, bool include = true);

// The rows of `df_mask` whose "include" is true in `df_mask_toggle` (matched by label),
// in the order of `df_mask`. A row the toggle table lacks counts as included.
DataTable make_df_mask_temp(const DataTable &df_mask, const DataTable &df_mask_toggle);

// The non-empty names of one row of a table of names, in position order.
QStringList row_names(const DataTable &names, qsizetype row);

} // namespace sheetfold
