#pragma once

#include "core/read/data_table.h"
#include "core/read/workbook_reader.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace sheetfold
{

// The CSV dialect every file is read with:
// - the delimiter (a comma unless told otherwise) separates fields; CR, LF and CR LF end a record;
// - a field that begins with a double quote is quoted: inside it the delimiter and line breaks
//   are text, a doubled quote stands for one quote, and a line break (CR, LF or CR LF) reads as LF;
//   text after the closing quote up to the next delimiter or line end is appended as is;
// - a quote inside a field that did not begin with one is an ordinary character;
// - no space is stripped; an empty line is a record without fields;
// - at the end of the input an open quoted field ends, holding everything up to the end.
// Every field is text; empty fields are empty text. Rows are padded at their end with empty
// text to the widest record, so an empty line becomes a row of empty texts.
//
// The parser accepts every decoded text: it rejects nothing, so the choice of encoding rests on
// decoding alone. (Rejecting texts would hand them on to the codecs after latin_1 in the
// candidate list, and utf_16_le or utf_7 turn almost any byte string into plausible-looking
// wrong text; a kept NUL or a long last field is the smaller harm.)
struct CsvOptions
{
    char16_t delimiter = u',';
    // Stop after this many records (the preview reads the first rows); -1 reads them all.
    std::int64_t max_records = -1;
    // A grid (records x widest record) larger than this is refused with "sheet too large".
    std::int64_t max_cells = ReadLimits{}.max_cells_per_sheet;
    // Charged with the cells and texts as they are made, when set ("too large for the memory
    // budget").
    MemoryCharge *memory = nullptr;
};

// Streaming parser over decoded text: feed the text piece by piece, then finish().
// Repeated short field texts share one text block.
class CsvParser
{
  public:
    explicit CsvParser(const CsvOptions &options = {});
    ~CsvParser();
    CsvParser(const CsvParser &) = delete;
    CsvParser &operator=(const CsvParser &) = delete;

    // Returns false once max_records records are complete (no further input is needed).
    // Throws SheetfoldError("sheet too large") when the grid outgrows max_cells.
    bool feed(std::u16string_view text);
    // Ends the input and gives the table (labels 0..n-1 on both axes).
    DataTable finish();
    std::int64_t records() const;
    // Tells the parser that the text fed so far is this share (0..1) of the whole input, so
    // that it can make room for the rest at once.
    void reserve_for(double share);

    struct Impl;

  private:
    std::unique_ptr<Impl> d;
};

// Decodes the bytes with one codec and parses them. Nothing when the codec is unknown or a
// byte sequence does not decode.
std::optional<DataTable> parse_csv(QByteArrayView bytes, const QString &codec, const CsvOptions &options = {});

struct CsvTable
{
    DataTable table;
    QString encoding; // the candidate that read the file
};

// Reads a CSV file as the loader does: the encoding candidates in order, the first one under
// which the whole file decodes wins. Throws SheetfoldError "Cannot find encoding for <key>"
// when none does, and an OSError naming the key when the file cannot be read at all.
CsvTable read_csv_bytes(QByteArrayView bytes, const QString &key, const ReadLimits &limits = {});
CsvTable read_csv_file(const QString &path, const QString &key, const ReadLimits &limits = {});

} // namespace sheetfold
