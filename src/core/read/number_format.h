#pragma once

#include <QString>

namespace sheetfold
{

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

// The built-in kinds: ids 14-22, 27-36, 45-47, 50-58 are dates or times.
NumberFormatKind builtin_number_format_kind(int format_id);

} // namespace sheetfold
