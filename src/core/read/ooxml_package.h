#pragma once

// What the .xlsx/.xlsm and .xlsb readers share: the package (relationships, the
// workbook part, small XML parts read with expat) and the building of a sheet's grid.

#include "core/read/cell_value.h"
#include "core/read/number_format.h"
#include "core/read/workbook_reader.h"
#include "core/container/zip_archive.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sheetfold
{

[[noreturn]] void throw_format_error(const QString &message);

QString utf8_name(std::string_view s);

// Receives the events of a small XML part. Names are local names (prefix removed);
// attribute values and texts are decoded UTF-8.
class XmlPartHandler
{
  public:
    using Attrs = std::vector<std::pair<std::string_view, std::string_view>>;
    virtual ~XmlPartHandler() = default;
    virtual void start(std::string_view name, const Attrs &attrs) = 0;
    virtual void end(std::string_view) {}
    virtual void text(std::string_view) {}
};
// Parses a small part with expat, streaming it from the archive. Refuses DOCTYPE and
// entity declarations; throws on malformed XML.
void parse_xml_part(ZipArchive &zip, const ZipEntry &entry, XmlPartHandler &handler);
std::string_view attr_value(const XmlPartHandler::Attrs &attrs, std::string_view name);

struct Relationship
{
    std::string id;
    std::string type;   // the full type URI
    std::string target; // resolved to a part name (no leading '/'); empty for external targets
};
// The relationships of a part (read from <folder>/_rels/<name>.rels); empty when it has none.
std::vector<Relationship> read_relationships(ZipArchive &zip, std::string_view part);
// The type URI ends in "/<suffix>" (compared without regard to case).
bool rel_type_is(std::string_view type, std::string_view suffix);
// A relationship target resolved against the folder of the part it belongs to.
std::string resolve_target(std::string_view source_part, std::string_view target);
// A part by name; tolerates case differences and percent-escaped names.
const ZipEntry *find_part(const ZipArchive &zip, std::string_view name);

// The name of the package's workbook part (xl/workbook.xml, xl/workbook.bin, ...).
std::string find_workbook_part(ZipArchive &zip);

Workbook read_xlsx_package(ZipArchive &zip, const std::string &workbook_part);
Workbook read_xlsb_package(ZipArchive &zip, const std::string &workbook_part);

// Sheet type from the relationship that points at the sheet part.
QString sheet_type_of(std::string_view rel_type);

// The workbook part's relationships as both workbook readers use them: its styles and
// shared-strings parts, and each sheet's part by relationship id.
class WorkbookRelationships
{
  public:
    WorkbookRelationships(ZipArchive &zip, const ZipEntry &workbook);

    const ZipEntry *styles() const { return styles_; }
    const ZipEntry *shared_strings() const { return strings_; }
    // The part of a sheet and its type ("worksheet", "chartsheet", ...); throws a format
    // error naming the sheet when the part is missing.
    const ZipEntry &sheet_part(const std::string &rid, const QString &sheet_name, QString &type) const;

  private:
    const ZipArchive &zip_;
    std::vector<Relationship> rels_;
    std::unordered_map<std::string, const Relationship *> by_id_;
    const ZipEntry *styles_ = nullptr;
    const ZipEntry *strings_ = nullptr;
};

// Shared error cells: one text block per distinct error text of a workbook.
class ErrorCells
{
  public:
    CellValue get(std::string_view text);

  private:
    std::vector<std::pair<std::string, CellValue>> cache_;
};

// Builds one sheet's grid from cells arriving in any order. Only non-empty values are
// placed; the grid runs from A1 to the last row and column that hold one. Refuses cell
// references beyond the spreadsheet limits and grids above the cell cap before allocating.
class GridBuilder
{
  public:
    static constexpr std::uint32_t MAX_ROWS = 1048576;
    static constexpr std::uint32_t MAX_COLS = 16384;

    // book_cells counts the grid cells of the workbook's sheets read so far; it is
    // checked against the workbook's cap and grows by this sheet's grid in finish(). The
    // grid's memory is charged to limits.memory as it grows.
    GridBuilder(const ReadLimits &limits, std::uint64_t &book_cells, std::uint64_t hint_rows, std::uint32_t hint_cols);

    void put(std::uint32_t row, std::uint32_t col, CellValue &&v)
    {
        if (row >= used_rows_ || col >= used_cols_) [[unlikely]]
            extend(row, col);
        cells_[static_cast<std::size_t>(row) * width_ + col] = std::move(v);
    }
    DataTable finish();

  private:
    void extend(std::uint32_t row, std::uint32_t col);
    void relayout(std::uint32_t new_width);

    std::vector<CellValue> cells_;
    std::uint32_t width_ = 0;     // columns laid out per row
    std::uint32_t rows_ = 0;      // rows laid out
    std::uint32_t used_rows_ = 0; // one past the last row holding a value
    std::uint32_t used_cols_ = 0;
    // Keeps the memory charge equal to the cells laid out (charged before they are allocated).
    void charge_for(std::size_t cells);

    std::uint64_t max_cells_;
    std::uint64_t max_book_cells_;
    std::uint64_t &book_cells_;
    MemoryCharge *memory_;
    std::size_t charged_cells_ = 0;
};

// Parses an A1-style reference ("B12", "$B$12" is not accepted); false when it is not
// one. row and col come back 0-based and may lie beyond the sheet limits.
inline bool parse_cell_ref(std::string_view ref, std::uint32_t &row, std::uint32_t &col)
{
    const char *p = ref.data();
    const char *e = p + ref.size();
    std::uint64_t c = 0;
    for (; p < e; ++p)
    {
        const unsigned u = static_cast<unsigned>((*p | 0x20) - 'a'); // either case
        if (u > 25 || (*p & 0x40) == 0)
            break;
        if (c < (1u << 24))
            c = c * 26 + u + 1;
    }
    if (p == ref.data() || p == e)
        return false;
    std::uint64_t r = 0;
    const char *digits = p;
    for (; p < e; ++p)
    {
        const unsigned d = static_cast<unsigned>(*p - '0');
        if (d > 9)
            return false;
        if (r < (1u << 30))
            r = r * 10 + d;
    }
    if (p == digits || r == 0)
        return false;
    row = static_cast<std::uint32_t>(std::min<std::uint64_t>(r - 1, 0xFFFFFFF0u));
    col = static_cast<std::uint32_t>(std::min<std::uint64_t>(c - 1, 0xFFFFFFF0u));
    return true;
}
// Parses a dimension or range reference "A1:J200" (or "A1"); false when it is not one.
bool parse_range_ref(std::string_view ref, std::uint32_t &last_row, std::uint32_t &last_col);

} // namespace sheetfold
