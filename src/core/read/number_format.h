#pragma once

#include <QString>

#include <map>
#include <vector>

namespace sheetfold
{

class CellValue;

// What a cell's number format makes of a number stored in it.
enum class NumberFormatKind
{
    Number,   // a plain number
    DateTime, // a date or a date with time
    Time,     // a time of day only (h:mm, h:mm:ss AM/PM)
    Duration, // an elapsed time ([h]:mm:ss, [mm]:ss)
};

// Classifies a number format by its built-in id (0-163) and its format code (empty for
// built-in ids without a code). Codes are scanned outside quotes, escapes and [colour]
// sections; only the first section decides.
NumberFormatKind classify_number_format(int format_id, const QString &code);

// The kind of each cell format of a workbook, from the number-format id each one names
// and the workbook's own format codes by id (built-in ids need none).
std::vector<NumberFormatKind> cell_format_kinds(const std::vector<int> &format_ids,
                                                const std::map<int, QString> &codes);

// The built-in kinds: ids 14-22, 27-36, 45-47, 50-58 are dates or times.
NumberFormatKind builtin_number_format_kind(int format_id);

// A number stored in a cell, as the cell kind its number format makes of it: the one
// rule of every workbook reader. Whole numbers come as integers; a date beyond the years
// 1 to 9999, or a duration too long to count, is the error #VALUE!.
CellValue number_cell(double v, NumberFormatKind kind, bool date1904);

} // namespace sheetfold
