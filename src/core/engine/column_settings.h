#pragma once

#include "core/json/json_value.h"
#include "core/read/data_table.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace sheetfold
{

// The column settings file: a JSON array of two objects, the names by column position and
// table address, then {"include": {address: flag}}.
struct ColumnSettings
{
    DataTable names;  // rows: table addresses; columns: the file's positions, in file order
    DataTable toggle; // rows: table addresses; one column "include" of flags
};

// The file's bytes for the committed names and table choices: 4-space indentation, members
// sorted by key (positions numerically, addresses by code point), non-ASCII unescaped.
QByteArray column_settings_bytes(const DataTable &df_mask, const DataTable &df_mask_toggle);

// The file's two halves, also used inside a recipe: the names by position and table address,
// and the table choices by address. Reading throws SheetfoldError ("ValueError") with what is
// wrong, without naming the file.
JsonObject column_names_json(const DataTable &names);
JsonObject table_choices_json(const DataTable &df_mask_toggle);
DataTable column_names_from_json(const JsonObject &names);
DataTable table_choices_from_json(const JsonObject &include);

// Writes the file in one step (a failed write leaves an existing file as it was).
void write_column_settings(const QString &path, const DataTable &df_mask, const DataTable &df_mask_toggle);

// Reads a settings file. Throws SheetfoldError when it is not UTF-8 JSON, not an array of
// two objects of objects, its second object has no "include", a name is not text, a choice
// is not true or false, or the positions do not all list the same tables.
ColumnSettings parse_column_settings(const QByteArray &bytes);
ColumnSettings read_column_settings(const QString &path);

// The names of `df_mask` with the file's names put onto the tables whose addresses match,
// position by position; unchanged when the file has another number of positions.
DataTable update_df_mask(const DataTable &df_mask, const DataTable &file_names);

// The table choices of `df_mask_toggle` with the file's choices for the tables it lists.
DataTable update_df_mask_toggle(const DataTable &df_mask_toggle, const DataTable &file_toggle);

// "Settings_" followed by yy-MM-dd-HH-mm-ss of `now`, then ".json".
QString default_settings_file_name(const QDateTime &now);

} // namespace sheetfold
