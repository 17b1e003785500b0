#pragma once

#include "core/read/data_table.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <vector>

namespace sheetfold
{

// The mapping tool's working state. Every table has one row in each of the four tables,
// labelled by its address and in the same order.
//   df_left:          the name of every column that is not pegged; "" where the table has no
//                     column at that position and where its column there is pegged.
//   df_right:         one column per mapping column, labelled with its name, in order of
//                     creation; a filled cell holds the name the pegged column had before.
//   df_address:       the same columns; a filled cell holds the position (an integer cell)
//                     the pegged column came from.
//   df_toggle_tables: one column "include" of flags.
struct MappingState
{
    DataTable df_left;
    DataTable df_right;
    DataTable df_address;
    DataTable df_toggle_tables;
};

// A selected cell of the column dataset: the table's address and the column position.
struct LeftCell
{
    QString table;
    qsizetype position = 0;
    bool operator==(const LeftCell &o) const = default;
};

// A selected cell of the mapping area: the table's address and the mapping column's index.
struct RightCell
{
    QString table;
    qsizetype column = 0;
    bool operator==(const RightCell &o) const = default;
};

// A cell the user chose, as the enabling rules see it: its table and its shown value.
struct ChosenCell
{
    QString table;
    QString value;
};

// A pegged cell that could not be given back: the name it would have taken and its table.
struct RefusedCell
{
    QString name;
    QString table;
    bool operator==(const RefusedCell &o) const = default;
};

// A fresh working state: the column dataset is a copy of the names, no mapping column.
MappingState make_mapping_state(const DataTable &df_mask, const DataTable &df_toggle_tables);

// Whether a row of a toggle table takes part (a cell that is not a flag counts as true).
bool is_included(const DataTable &toggle, qsizetype row);

// The rows of the state whose table is included, in order (matched by address).
std::vector<qsizetype> shown_rows(const MappingState &state);

// The given rows of a table, in the given order, with their labels.
DataTable take_rows(const DataTable &table, const std::vector<qsizetype> &rows);

// The mapping columns' names in their order.
QStringList mapping_column_names(const MappingState &state);

// What the working state stands for: the column dataset with every pegged column's origin
// holding its mapping column's name. Same shape, labels and empty cells as the names it
// was made from.
DataTable mapped_table(const MappingState &state);

// Renames the non-empty selected cells. A cell keeps its name when the new name is already
// a name of its table's row (its column-dataset cells, itself included, and the names of
// the mapping columns holding one of its columns). Returns those tables' addresses.
QStringList rename_cells(MappingState &state, const QList<LeftCell> &selected, const QString &new_name);

// Pegs the selected cells to the mapping column `mapping_name`, which is added at the right
// end (and kept, even when empty) if there is none of that name. A cell that is empty or
// whose table holds the mapping name at another position stays and is reported; a table
// already pegged to that column keeps its cell silently. Returns the reported addresses.
QStringList peg_cells(MappingState &state, const QList<LeftCell> &selected, const QString &mapping_name);

// Gives the selected filled mapping-area cells back to their origin positions; the mapping
// columns stay. A cell whose name the table's row already holds elsewhere (a rename or a
// peg after it was pegged can cause that) stays pegged and is returned, so that no table
// ever holds a name twice.
QList<RefusedCell> unpeg_cells(MappingState &state, const QList<RightCell> &selected);

// Deletes the mapping columns of the selected cells after giving every table's pegged cell
// in them back, hidden tables included. A column that keeps a refused cell (see unpeg)
// stays with only the refused cells.
QList<RefusedCell> remove_mapping_columns(MappingState &state, const QList<RightCell> &selected);

// Ctrl+D: every shown cell holding one of the names of the selection, plus the other
// selected cells that are not empty; empty cells drop out. Nothing when nothing is selected.
QList<LeftCell> expand_selection(const MappingState &state, const QList<LeftCell> &selected);

// Takes over a new toggle table; false (nothing changed) when it equals the working one.
bool toggle_tables(MappingState &state, const DataTable &toggle);

// The enabling rules of the column dataset's actions.
// Peg: no two cells in one table, and at least one not empty.
bool peg_rule(const QList<ChosenCell> &cells);
// Rename: the non-empty cells hold exactly one distinct name.
bool rename_rule(const QList<ChosenCell> &cells);
// Origin: exactly one cell is not empty.
bool origin_rule(const QList<ChosenCell> &cells);
// Raw: at least one cell, all in one table.
bool raw_rule(const QList<ChosenCell> &cells);

// The texts of the duplicate warnings (context "main").
QString duplicate_warning_title();
QString rename_warning_text(const QString &new_name, const QStringList &tables);
QString peg_warning_text(const QString &mapping_name, const QStringList &tables);
QString restore_warning_text(const QList<RefusedCell> &refused);

// The first rows of a loaded sheet for viewing; missing cells become empty text when asked.
DataTable raw_sheet_head(const DataTable &sheet, qsizetype count = 200, bool missing_as_empty = false);

// A table address split into file key, sheet name and number. Names may hold "|" themselves:
// the split that names a loaded file and one of its sheets is taken. False when none does.
bool split_table_address(const Dataset &dataset_all, const QString &address, QString &file_key, QString &sheet,
                         int &number);

// What the raw sheet window shows for one table: the sheet's first 200 rows with text
// trimmed, and the table's header band (-1, -1 when its common-word row is not among them).
struct RawSheetView
{
    QString file_key;
    QString sheet;
    DataTable rows;
    int header_start = -1;
    int header_end = -1;
};
// Throws SheetfoldError when the address names no loaded sheet.
RawSheetView raw_sheet_view(const Dataset &dataset_all, const QString &address, const QString &key, int key_upper_limit,
                            int key_lower_limit);

} // namespace sheetfold
