#pragma once

#include "core/read/cell_value.h"
#include "core/read/data_table.h"

#include <QStringView>

#include <cstdint>
#include <optional>

namespace sheetfold
{

// Whether a text reads as a number: an optional sign, digits with at most one decimal point
// ("1.5", ".5", "1."), an optional exponent ("1e5", "2.5E-3"); no leading zero in the whole
// part beyond a single "0" ("0.5" passes, "00123" does not); no spaces. A whole number without
// point or exponent counts only within 2^53, where a double holds every integer; a value that
// overflows a double does not count. Gives the value (an integer cell or a number cell).
std::optional<CellValue> text_as_number(QStringView text);

// TRUE or FALSE in any letter case.
std::optional<bool> text_as_boolean(QStringView text);

// An ISO date "YYYY-MM-DD", optionally followed by " HH:MM:SS", of a real calendar day and
// time; gives microseconds since 1970-01-01.
std::optional<std::int64_t> text_as_date_time(QStringView text);

// What one column's cells look like, gathered cell by cell (while appending) and merged
// across parts of the column; `verdict` decides how its text cells may be stored.
class ColumnTextCheck
{
  public:
    void see(const CellValue &v)
    {
        switch (v.kind())
        {
        case CellValue::Kind::Text:
            flags_ |= TEXT;
            if ((flags_ & ALL_TEXT_FAILED) != ALL_TEXT_FAILED)
                see_text(v.text_value());
            return;
        case CellValue::Kind::Empty:
        case CellValue::Kind::Missing:
            return;
        case CellValue::Kind::Bool:
            flags_ |= BOOLEAN | NOT_DATE_VALUE;
            return;
        case CellValue::Kind::DateTime:
            flags_ |= DATE | NOT_BOOLEAN_VALUE;
            return;
        default:
            flags_ |= NOT_BOOLEAN_VALUE | NOT_DATE_VALUE;
            return;
        }
    }
    void merge(const ColumnTextCheck &o) { flags_ |= o.flags_; }
    ColumnText verdict() const;

  private:
    enum : std::uint8_t
    {
        TEXT = 1,                  // a non-empty text cell
        TEXT_NOT_NUMBER = 2,       // a text that does not read as a number
        TEXT_NOT_BOOLEAN = 4,      // a text other than TRUE/FALSE
        TEXT_NOT_DATE = 8,         // a text that is not an ISO date
        BOOLEAN = 16,              // a boolean cell
        DATE = 32,                 // a date-time cell
        NOT_BOOLEAN_VALUE = 64,    // a non-text cell that is not a boolean
        NOT_DATE_VALUE = 128,      // a non-text cell that is not a date-time
        ALL_TEXT_FAILED = TEXT_NOT_NUMBER | TEXT_NOT_BOOLEAN | TEXT_NOT_DATE,
    };
    void see_text(QStringView text);
    std::uint8_t flags_ = 0;
};

// The typed cell a text cell of a column with this verdict is stored as; the cell itself
// when it is not text or the verdict keeps text.
CellValue typed_text_cell(const CellValue &v, ColumnText verdict);

} // namespace sheetfold
