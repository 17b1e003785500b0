#pragma once

#include "core/read/data_table.h"
#include "core/engine/mapping_operations.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace sheetfold
{

// What is sent to the suggestion service: one list of distinct names per distinct set of
// names among the rows of a names table (the empty name included when a row has empty
// cells). Rows holding equal sets give one list; lists come in the order their first row
// stands, names in the order they first appear in it.
using PromptData = QList<QStringList>;
PromptData generate_prompt(const DataTable &names);

// The suggestion list: two text columns, "Original Columns" and "ChatGPT Generated Columns",
// one row per (asked name, suggested name) pair in the reply's order, each trimmed, rows
// labelled 0, 1, 2 ...
DataTable make_suggestion_list(const QList<QPair<QString, QString>> &pairs);

// Applies a suggestion list to every table (row) of a names table, in place. A cell takes a
// suggestion only when its name stands exactly in the list's first column; the suggestion is
// that of the first row matching it ignoring case; it must keep the level count ("|"), have
// no empty level and not repeat another cell of the row as it stands. Returns the number of
// cells changed.
qsizetype apply_suggestions(DataTable &names, const DataTable &suggestions);

// Applies a suggestion list to the mapping tool's working state: to the mapped table, whose
// new names the column dataset takes over cell by cell, and to the mapping columns, whose
// names follow their last filled table. A mapping column keeps its old name (and the tables
// pegged to it keep theirs) where the new one would repeat another mapping column's name or a
// name one of its tables already holds, so the state never holds a name twice in a row.
void apply_suggestions_to_state(MappingState &state, const DataTable &suggestions);

} // namespace sheetfold
