#pragma once

#include "core/read/data_table.h"
#include "core/read/workbook_reader.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>

namespace sheetfold
{

// Typed reading of a CSV file with one codec and one delimiter, as the CSV preview does it:
// - decoding is strict: a byte sequence the codec does not map fails the reading;
// - records and fields follow the CsvParser dialect (double-quote quoting, doubled quotes,
//   line breaks inside quotes); there is no header row, both axes are labelled 0, 1, 2, ...;
// - an empty field (quoted or not) is a missing cell; a record shorter than the widest one is
//   padded with missing cells, and a blank line is a row of missing cells (the row numbers stay
//   those of the file's records);
// - each column then takes one type from its non-missing cells (see type_columns).
struct CsvTypedOptions
{
    char16_t delimiter = u',';
    // Stop after this many records; -1 reads them all.
    std::int64_t max_records = -1;
    std::int64_t max_cells = ReadLimits{}.max_cells_per_sheet;
};

// Types every column of a table of text cells, in place. Empty text becomes missing. A column is
// - integers when every value is an optional sign and decimal digits, without a superfluous
//   leading zero ("0" and "-0" pass, "007" does not), within 64 bits;
// - else numbers (floating point) when every value is an integer as above or a decimal number:
//   sign, digits with an optional fraction (".5", "1.", "1.25"), optional exponent ("1e5",
//   "2.5E-3"), again without a superfluous leading zero in the whole part; integers too large for
//   64 bits never count, so long identifiers are not rounded;
// - else booleans when every value is "true" or "false" in any letter case;
// - else text, every value kept exactly as in the file.
// Spaces around a value are not allowed in numbers or booleans; "NA", "null" and the like stay
// text. A column without values stays all missing.
void type_columns(DataTable &table);

// Reads CSV bytes. Throws SheetfoldError: "LookupError" for an unknown codec,
// "UnicodeDecodeError" when a byte does not decode, "ValueError" when the grid is too large.
// `source` names the input in the messages.
DataTable read_csv_typed(QByteArrayView bytes, const QString &codec, const CsvTypedOptions &options,
                         const QString &source = QString());

// Reads a file piece by piece (the file is never held whole in memory); with max_records set it
// stops reading once that many records are complete. Throws as above, and "OSError" /
// "FileNotFoundError" when the file cannot be read.
DataTable read_csv_typed_file(const QString &path, const QString &codec, const CsvTypedOptions &options);

} // namespace sheetfold
