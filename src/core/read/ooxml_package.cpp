/*
 * Reads the parts of a zipped spreadsheet package that the workbook readers have in common, and
 * lays out a sheet's cells as one rectangular grid. Small XML parts stream from the archive
 * through expat into a handler object, and relationship parts read that way lead from the package
 * root to the workbook and from there to styles, strings and sheets. Targets are turned into plain
 * part names first and looked up in the archive afterwards. The grid code takes cells in any
 * order, grows its rectangle as they arrive, and hands it over as a table in a final step that
 * also adds its size to the workbook's running count.
 */
#include "core/read/ooxml_package.h"

#include "core/error_info.h"

#include <expat.h>

#include <algorithm>
#include <exception>

namespace sheetfold
{

// Takes at most the first 300 bytes, which bounds the length of messages built from names found in
// the file. A character split by the cut comes out as a replacement character.
QString utf8_name(std::string_view s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(std::min<std::size_t>(s.size(), 300)));
}

namespace
{

// Cuts at the last colon, so "x:row" becomes "row" and a name without a prefix comes back whole.
// The result is a view into the argument and lives no longer than it.
std::string_view local_part(std::string_view name)
{
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// State shared by the expat callbacks of one parse, which reach it through the user data pointer.
// Expat is a C library, so an exception must not travel through it: callbacks store it here and
// parse_xml_part rethrows it.
struct ExpatContext
{
    XML_Parser parser = nullptr;
    XmlPartHandler *handler = nullptr;
    // Refilled for each start tag. Its views point into expat's own memory, so a handler must copy
    // what it wants to keep after start() returns.
    XmlPartHandler::Attrs attrs;
    // Expat may deliver one run of text in several pieces; they collect here until the next tag.
    std::string text;
    bool refused = false;
    std::exception_ptr failure;

    // Called before each start and end tag is reported, so the handler gets text in document order
    // and in one piece between two tags. Empty text is not reported.
    void flush_text()
    {
        if (!text.empty())
        {
            handler->text(text);
            text.clear();
        }
    }
    void stop(std::exception_ptr e)
    {
        // Expat can still make a few callbacks after a stop, so the first exception is kept as the
        // cause.
        if (!failure)
            failure = std::move(e);
        XML_StopParser(parser, XML_FALSE);
    }
};

void XMLCALL on_start(void *ud, const XML_Char *name, const XML_Char **atts)
{
    auto *c = static_cast<ExpatContext *>(ud);
    try
    {
        c->flush_text();
        c->attrs.clear();
        // Expat passes names and values alternately and ends the array with a null pointer, hence
        // the step of two.
        for (int i = 0; atts[i]; i += 2)
            c->attrs.emplace_back(local_part(atts[i]), std::string_view(atts[i + 1]));
        c->handler->start(local_part(name), c->attrs);
    }
    catch (...)
    {
        c->stop(std::current_exception());
    }
}

void XMLCALL on_end(void *ud, const XML_Char *name)
{
    auto *c = static_cast<ExpatContext *>(ud);
    try
    {
        c->flush_text();
        c->handler->end(local_part(name));
    }
    catch (...)
    {
        c->stop(std::current_exception());
    }
}

void XMLCALL on_text(void *ud, const XML_Char *s, int len)
{
    auto *c = static_cast<ExpatContext *>(ud);
    try
    {
        c->text.append(s, static_cast<std::size_t>(len));
        // The limit is 64 MiB (67,108,864 bytes) for the text between two tags. It is tested after
        // each piece, so the buffer passes it by one piece at most.
        if (c->text.size() > (64u << 20))
            throw_format_error(QStringLiteral("malformed XML: a text is too long"));
    }
    catch (...)
    {
        c->stop(std::current_exception());
    }
}

// Only sets a flag, because the error message needs the entry name, which parse_xml_part has.
// Stopping here ends the parse before entities declared in the DOCTYPE can be expanded.
void XMLCALL on_doctype(void *ud, const XML_Char *, const XML_Char *, const XML_Char *, int)
{
    auto *c = static_cast<ExpatContext *>(ud);
    c->refused = true;
    XML_StopParser(c->parser, XML_FALSE);
}

void XMLCALL on_entity(void *ud, const XML_Char *, int, const XML_Char *, int, const XML_Char *, const XML_Char *,
                       const XML_Char *, const XML_Char *)
{
    auto *c = static_cast<ExpatContext *>(ud);
    c->refused = true;
    XML_StopParser(c->parser, XML_FALSE);
}

struct ParserHolder
{
    XML_Parser p;
    ~ParserHolder() { XML_ParserFree(p); }
};

bool ends_with_ci(std::string_view s, std::string_view suffix)
{
    return s.size() >= suffix.size() && lower_ascii(s.substr(s.size() - suffix.size())) == lower_ascii(suffix);
}

} // namespace

// Returns the first match, compared exactly. An absent attribute and an empty one both give an
// empty view.
std::string_view attr_value(const XmlPartHandler::Attrs &attrs, std::string_view name)
{
    for (const auto &a : attrs)
        if (a.first == name)
            return a.second;
    return {};
}

// Feeds the part to expat in blocks of up to 64 KiB and checks for errors after each block. The
// handler has therefore already seen the events before a fault when this throws, and callers that
// catch the error may find partial results in it.
void parse_xml_part(ZipArchive &zip, const ZipEntry &entry, XmlPartHandler &handler)
{
    ParserHolder holder{XML_ParserCreate(nullptr)};
    if (!holder.p)
        throw std::bad_alloc();
    ExpatContext ctx;
    ctx.parser = holder.p;
    ctx.handler = &handler;
    XML_SetUserData(holder.p, &ctx);
    XML_SetElementHandler(holder.p, on_start, on_end);
    XML_SetCharacterDataHandler(holder.p, on_text);
    XML_SetStartDoctypeDeclHandler(holder.p, on_doctype);
    XML_SetEntityDeclHandler(holder.p, on_entity);
    ZipMemberStream in(zip, entry);
    std::vector<std::uint8_t> buf(64 * 1024);
    bool last = false;
    while (!last)
    {
        const std::size_t n = in.read(buf.data(), buf.size());
        // A read of zero bytes marks the end. It is still passed to expat as the final block,
        // since only then can expat report a document that stops with elements open.
        last = n == 0;
        const XML_Status st = XML_Parse(holder.p, reinterpret_cast<const char *>(buf.data()), static_cast<int>(n),
                                        last ? XML_TRUE : XML_FALSE);
        // The refusal and the stored exception are checked before the status: a stopped parser
        // also returns an error status, and its code would only say that parsing was aborted.
        if (ctx.refused)
            throw_format_error(
                QStringLiteral("XML with a DOCTYPE or ENTITY declaration is refused (%1)").arg(utf8_name(entry.name)));
        if (ctx.failure)
            std::rethrow_exception(ctx.failure);
        if (st != XML_STATUS_OK)
        {
            const XML_Error code = XML_GetErrorCode(holder.p);
            const QString what =
                code == XML_ERROR_INVALID_TOKEN || code == XML_ERROR_BAD_CHAR_REF || code == XML_ERROR_PARTIAL_CHAR
                    ? QStringLiteral("invalid character (invalid UTF-8?)")
                    : QString::fromUtf8(XML_ErrorString(code));
            throw_format_error(QStringLiteral("malformed XML in %1: %2 at line %3")
                                   .arg(utf8_name(entry.name), what)
                                   .arg(XML_GetCurrentLineNumber(holder.p)));
        }
    }
}

bool rel_type_is(std::string_view type, std::string_view suffix)
{
    // The type must be longer than the suffix, which keeps the index below in range. With
    // "a/styles" and "styles" the index is 8 - 6 - 1 = 1, the slash; "a/mystyles" fails because
    // the character there is "y".
    if (type.size() <= suffix.size())
        return false;
    return type[type.size() - suffix.size() - 1] == '/' && ends_with_ci(type, suffix);
}

// For the source "xl/workbook.xml", the target "../media/./a.xml#x" loses its fragment, is joined
// to "xl/../media/./a.xml" and ends as "media/a.xml". A target with a leading slash ignores the
// source folder.
std::string resolve_target(std::string_view source_part, std::string_view target)
{
    std::string t(target);
    std::replace(t.begin(), t.end(), '\\', '/');
    const std::size_t cut = t.find_first_of("#?");
    if (cut != std::string::npos)
        t.resize(cut);
    std::string joined;
    if (!t.empty() && t.front() == '/')
        joined = t.substr(1);
    else
    {
        const std::size_t slash = source_part.rfind('/');
        joined = slash == std::string_view::npos ? std::string() : std::string(source_part.substr(0, slash + 1));
        joined += t;
    }
    // Drop "." parts and resolve ".." parts.
    std::vector<std::string> parts;
    std::size_t i = 0;
    // The bound includes the size itself so that the last segment, which has no slash after it, is
    // handled by the same code; i then becomes size + 1 and the loop ends.
    while (i <= joined.size())
    {
        std::size_t j = joined.find('/', i);
        if (j == std::string::npos)
            j = joined.size();
        const std::string seg = joined.substr(i, j - i);
        if (seg == "..")
        {
            // A ".." above the package root is dropped, so the result never begins with one.
            if (!parts.empty())
                parts.pop_back();
        }
        else if (!seg.empty() && seg != ".")
            parts.push_back(seg);
        i = j + 1;
    }
    std::string out;
    for (const auto &p : parts)
    {
        if (!out.empty())
            out.push_back('/');
        out += p;
    }
    return out;
}

// The name is tried as written first, so an entry whose real name holds a percent sign is still
// found. Only when that fails are escapes decoded: "Sheet%201.xml" becomes "Sheet 1.xml". Null
// means that neither form exists.
const ZipEntry *find_part(const ZipArchive &zip, std::string_view name)
{
    if (const ZipEntry *e = zip.find(name))
        return e;
    if (name.find('%') == std::string_view::npos)
        return nullptr;
    std::string decoded;
    for (std::size_t i = 0; i < name.size(); ++i)
    {
        auto hex = [](char c) {
            return c >= '0' && c <= '9'   ? c - '0'
                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
        };
        // Decodes only a percent sign with two hex digits after it, such as "%2F" to 2 * 16 + 15 =
        // 47, a slash. An incomplete or invalid escape is copied unchanged.
        if (name[i] == '%' && i + 2 < name.size() && hex(name[i + 1]) >= 0 && hex(name[i + 2]) >= 0)
        {
            decoded.push_back(static_cast<char>(hex(name[i + 1]) * 16 + hex(name[i + 2])));
            i += 2;
        }
        else
            decoded.push_back(name[i]);
    }
    return zip.find(decoded);
}

std::vector<Relationship> read_relationships(ZipArchive &zip, std::string_view part)
{
    const std::size_t slash = part.rfind('/');
    const std::string folder = slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
    const std::string file(slash == std::string_view::npos ? part : part.substr(slash + 1));
    // "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels", and the empty part name gives
    // "_rels/.rels", the relationships of the package itself.
    const std::string rels_name = folder + "_rels/" + file + ".rels";
    const ZipEntry *e = find_part(zip, rels_name);
    std::vector<Relationship> out;
    if (!e)
        return out;
    struct Handler final : XmlPartHandler
    {
        std::string_view source;
        std::vector<Relationship> *out;
        void start(std::string_view name, const Attrs &attrs) override
        {
            if (name != "Relationship")
                return;
            Relationship r;
            r.id = std::string(attr_value(attrs, "Id"));
            r.type = std::string(attr_value(attrs, "Type"));
            const std::string_view mode = attr_value(attrs, "TargetMode");
            // External relationships stay in the list with an empty target, so callers must test
            // the target before looking up a part.
            if (mode != "External")
                r.target = resolve_target(source, attr_value(attrs, "Target"));
            out->push_back(std::move(r));
        }
    } h;
    h.source = part;
    h.out = &out;
    parse_xml_part(zip, *e, h);
    return out;
}

// Tries three sources in turn: the package relationships, the content types, then the usual names.
// A candidate counts only if its part exists, and the name returned is the archive's own spelling,
// which can differ from the one in the XML.
std::string find_workbook_part(ZipArchive &zip)
{
    // The package's own relationships name the main part.
    try
    {
        for (const auto &r : read_relationships(zip, ""))
            if (rel_type_is(r.type, "officeDocument") && !r.target.empty() && find_part(zip, r.target))
                return find_part(zip, r.target)->name;
    }
    catch (const SheetfoldError &)
    {
        // A broken package relationship part: the content types and the usual names may still tell.
    }
    if (const ZipEntry *ct = find_part(zip, "[Content_Types].xml"))
    {
        struct Handler final : XmlPartHandler
        {
            std::string found;
            void start(std::string_view name, const Attrs &attrs) override
            {
                if (name != "Override" || !found.empty())
                    return;
                // Lowercased because the strings below are all in lower case. The first matching
                // Override wins.
                const std::string type = lower_ascii(attr_value(attrs, "ContentType"));
                if (type.find("spreadsheetml.sheet.main") != std::string::npos ||
                    type.find("spreadsheetml.template.main") != std::string::npos ||
                    type.find("ms-excel.sheet.macroenabled.main") != std::string::npos ||
                    type.find("ms-excel.template.macroenabled.main") != std::string::npos ||
                    type.find("ms-excel.sheet.binary.macroenabled.main") != std::string::npos)
                    found = resolve_target("", attr_value(attrs, "PartName"));
            }
        } h;
        try
        {
            parse_xml_part(zip, *ct, h);
        }
        catch (const SheetfoldError &)
        {
        }
        // Reached even when the content types part is malformed: a name found before the error is
        // still used.
        if (!h.found.empty())
            if (const ZipEntry *e = find_part(zip, h.found))
                return e->name;
    }
    for (const char *guess : {"xl/workbook.xml", "xl/workbook.bin"})
        if (const ZipEntry *e = find_part(zip, guess))
            return e->name;
    throw_format_error(QStringLiteral("not a spreadsheet: the package holds no workbook"));
}

// A relationship type that matches none of these counts as a worksheet.
QString sheet_type_of(std::string_view rel_type)
{
    if (rel_type_is(rel_type, "chartsheet"))
        return QStringLiteral("chartsheet");
    if (rel_type_is(rel_type, "dialogsheet"))
        return QStringLiteral("dialogsheet");
    if (rel_type_is(rel_type, "xlMacrosheet") || rel_type_is(rel_type, "xlIntlMacrosheet"))
        return QStringLiteral("macrosheet");
    return QStringLiteral("worksheet");
}

WorkbookRelationships::WorkbookRelationships(ZipArchive &zip, const ZipEntry &workbook)
    : zip_(zip), rels_(read_relationships(zip, workbook.name))
{
    const Relationship *styles = nullptr;
    const Relationship *strings = nullptr;
    for (const auto &r : rels_)
    {
        // The map points into rels_, which must not change after this loop. With duplicate ids,
        // emplace keeps the first relationship.
        by_id_.emplace(r.id, &r);
        if (!styles && rel_type_is(r.type, "styles"))
            styles = &r;
        if (!strings && rel_type_is(r.type, "sharedStrings"))
            strings = &r;
    }
    if (styles && !styles->target.empty())
        styles_ = find_part(zip, styles->target);
    if (strings && !strings->target.empty())
        strings_ = find_part(zip, strings->target);
}

// An unknown id, an external target and a target absent from the archive all end in the same
// error. The type is set as soon as the relationship is known, even if the part then proves
// missing; with an unknown id it is left untouched.
const ZipEntry &WorkbookRelationships::sheet_part(const std::string &rid, const QString &sheet_name,
                                                  QString &type) const
{
    const auto it = by_id_.find(rid);
    const Relationship *rel = it == by_id_.end() ? nullptr : it->second;
    const ZipEntry *part = rel && !rel->target.empty() ? find_part(zip_, rel->target) : nullptr;
    if (rel)
        type = sheet_type_of(rel->type);
    if (!part)
        throw_format_error(QStringLiteral("damaged workbook: the part of sheet \"%1\" is missing").arg(sheet_name));
    return *part;
}

CellValue ErrorCells::get(std::string_view text)
{
    for (const auto &e : cache_)
        if (e.first == text)
            return e.second;
    CellValue v = CellValue::error(utf8_name(text));
    // At most 64 distinct texts are kept, which bounds both the memory and the linear search
    // above. Further texts still work but get a new cell on each call.
    if (cache_.size() < 64)
        cache_.emplace_back(std::string(text), v);
    return v;
}

GridBuilder::GridBuilder(const ReadLimits &limits, std::uint64_t &book_cells, std::uint64_t hint_rows,
                         std::uint32_t hint_cols)
    : max_cells_(static_cast<std::uint64_t>(std::max<std::int64_t>(limits.max_cells_per_sheet, 0))),
      max_book_cells_(static_cast<std::uint64_t>(std::max<std::int64_t>(limits.max_cells_per_workbook, 0))),
      book_cells_(book_cells), memory_(limits.memory)
{
    // The declared size only sets the first layout; the grid follows the cells. Room for it is
    // only made while the memory budget has it to spare.
    if (hint_cols > 0 && hint_cols <= 1024)
        width_ = hint_cols;
    if (width_ > 0 && hint_rows > 0)
    {
        // The reservation is capped by the sheet limit and by 16,777,216 cells, whatever size the
        // file declares. If the budget refuses it, the width hint stays in use and the memory
        // grows with the cells.
        const std::uint64_t want = std::min<std::uint64_t>({hint_rows * width_, max_cells_, 16u << 20});
        const auto bytes = static_cast<std::int64_t>(want * sizeof(CellValue));
        if (!memory_ || memory_->try_charge(bytes))
        {
            charged_cells_ = static_cast<std::size_t>(want);
            cells_.reserve(static_cast<std::size_t>(want));
        }
    }
}

void GridBuilder::charge_for(std::size_t cells)
{
    // The charge never falls below the vector's capacity, because that memory is held even when
    // fewer cells are in use. Only the difference from the last charge is passed on.
    cells = std::max(cells, cells_.capacity());
    if (memory_ && cells != charged_cells_)
    {
        if (cells > charged_cells_)
            memory_->charge(static_cast<std::int64_t>((cells - charged_cells_) * sizeof(CellValue)));
        else
            memory_->release(static_cast<std::int64_t>((charged_cells_ - cells) * sizeof(CellValue)));
    }
    charged_cells_ = cells;
}

// Changes the row width in place, so cell (r, c) moves from r * old_w + c to r * w + c. Row 0
// stays where it is. Narrowing drops the columns from w on, so w must cover the used columns.
void GridBuilder::relayout(std::uint32_t w)
{
    const std::size_t old_w = width_;
    if (w > old_w)
    {
        charge_for(static_cast<std::size_t>(rows_) * w);
        cells_.resize(static_cast<std::size_t>(rows_) * w);
        // Charges again in case the vector allocated more than was asked for. From width 2 to 4
        // with three rows, row 2 then moves from 4-5 to 8-9 before row 1 moves from 2-3 to 4-5;
        // the other order would overwrite row 2.
        charge_for(cells_.capacity());
        // Rows move to higher positions: go from the back.
        for (std::size_t r = rows_; r-- > 1;)
            for (std::size_t c = old_w; c-- > 0;)
                cells_[r * w + c] = std::move(cells_[r * old_w + c]);
    }
    else if (w < old_w)
    {
        // Rows move to lower positions here, so they go from the front. Shrinking a vector keeps
        // its capacity, so the charge stays as it is.
        for (std::size_t r = 1; r < rows_; ++r)
            for (std::size_t c = 0; c < w; ++c)
                cells_[r * w + c] = std::move(cells_[r * old_w + c]);
        cells_.resize(static_cast<std::size_t>(rows_) * w);
    }
    width_ = w;
}

// Makes room for a cell outside the used rectangle. The limit checks come before any change to the
// layout, so a refused cell leaves the grid as it was.
void GridBuilder::extend(std::uint32_t row, std::uint32_t col)
{
    // Tested first, so that row + 1 and col + 1 below cannot wrap around.
    if (row >= MAX_ROWS || col >= MAX_COLS)
        throw_format_error(QStringLiteral("cell reference beyond the spreadsheet limits (row %1, column %2; at most "
                                          "1048576 rows and 16384 columns)")
                               .arg(static_cast<qulonglong>(row) + 1)
                               .arg(static_cast<qulonglong>(col) + 1));
    const std::uint32_t nr = std::max(used_rows_, row + 1);
    const std::uint32_t nc = std::max(used_cols_, col + 1);
    // The limit applies to the whole rectangle, not to the filled cells: values only in A10 and J1
    // make 10 x 10 = 100 cells. The product can reach 2^34, hence the 64-bit arithmetic.
    if (static_cast<std::uint64_t>(nr) * nc > max_cells_)
        throw_format_error(QStringLiteral("sheet too large: %1 rows x %2 columns exceed %3 cells")
                               .arg(nr)
                               .arg(nc)
                               .arg(static_cast<qulonglong>(max_cells_)));
    // book_cells_ covers finished sheets only, so this sheet's full rectangle is added each time.
    if (book_cells_ + static_cast<std::uint64_t>(nr) * nc > max_book_cells_)
        throw_format_error(QStringLiteral("workbook too large: its sheets exceed %1 cells")
                               .arg(static_cast<qulonglong>(max_book_cells_)));
    if (nc > width_)
    {
        // Widen with room to spare, so that a sheet growing one column at a time is laid
        // out again only a few times.
        std::uint32_t w = std::max(nc, std::min<std::uint32_t>(MAX_COLS, width_ * 2));
        // A width of 4 that needs column 5 becomes 8, unless the spare columns would break the
        // sheet limit; then the exact width is used.
        if (static_cast<std::uint64_t>(w) * std::max(rows_, nr) > max_cells_)
            w = nc;
        relayout(w);
    }
    if (nr > rows_)
    {
        // Room to spare is only kept while it stays modest.
        const std::uint64_t want = static_cast<std::uint64_t>(nr) * width_;
        // Spare columns go when they alone would break the limit, or when they are many and the
        // grid is large. With width 1024 and 10 columns used, 1024 > 36 holds, and row 1025 takes
        // the grid past 1,048,576 cells, so the width drops to 10.
        if (width_ > nc && (want > max_cells_ || (width_ > 2 * nc + 16 && want > (1u << 20))))
            relayout(nc);
        // The vector grows by doubling: its new capacity is charged before it is allocated.
        const std::size_t cells = static_cast<std::size_t>(nr) * width_;
        if (cells > cells_.capacity())
            charge_for(std::max(cells, 2 * cells_.capacity()));
        cells_.resize(cells);
        // Replaces the estimate with the capacity the vector really has.
        charge_for(cells_.capacity());
        rows_ = nr;
    }
    used_rows_ = nr;
    used_cols_ = nc;
}

// Trims the spare columns so that the cells lie row by row without gaps, as the table is given
// only the used row and column counts. The builder gives up its cells here, so this is the last
// call on it.
DataTable GridBuilder::finish()
{
    if (used_rows_ == 0 || used_cols_ == 0)
        return DataTable();
    book_cells_ += static_cast<std::uint64_t>(used_rows_) * used_cols_;
    rows_ = used_rows_;
    cells_.resize(static_cast<std::size_t>(rows_) * width_);
    relayout(used_cols_);
    // Room reserved for a declared size far beyond the cells is given back.
    if (cells_.capacity() > 2 * cells_.size() + (64u << 10))
        cells_.shrink_to_fit();
    charge_for(cells_.capacity());
    charged_cells_ = 0; // the table holds the cells from here on, and the file keeps their charge
    return DataTable::from_cells(std::move(cells_), used_rows_, used_cols_);
}

// For "A1:J200" only "J200" is parsed, giving the 0-based row 199 and column 9. A reference
// without a colon is its own last cell. The outputs stay unchanged when the result is false.
bool parse_range_ref(std::string_view ref, std::uint32_t &last_row, std::uint32_t &last_col)
{
    const std::size_t colon = ref.find(':');
    return parse_cell_ref(colon == std::string_view::npos ? ref : ref.substr(colon + 1), last_row, last_col);
}

} // namespace sheetfold
