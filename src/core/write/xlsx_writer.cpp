// The workbook writer: one worksheet holding the header row and every row of a table, as
// inline strings, numbers, booleans and dated numbers. The sheet's XML is formatted and
// compressed in pieces on several threads and written in order, so memory stays small
// however large the table is.

#include "core/write/xlsx_writer.h"

#include "core/engine/column_text.h"
#include "core/error_info.h"
#include "core/write/output_file.h"
#include "core/parallel_run.h"
#include "core/write/zip_writer.h"

#include <QDateTime>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>

namespace sheetfold
{

namespace
{
// 2^20 rows, and the header takes one of them, so a table fits with at most 1048575 rows of its
// own.
constexpr qsizetype SHEET_ROW_MAX = 1048576;
// 2^14 columns, A to XFD, so a column name within the limit has at most three letters.
constexpr qsizetype SHEET_COL_MAX = 16384;
// Days from 1899-12-30 to 1970-01-01: the serial of the Unix epoch in the 1900 date system.
constexpr double SERIAL_OF_EPOCH = 25569.0;
// A sheet whose XML may grow past this is written with ZIP64 records (leaves room below
// 4 GB for the compressed form, which can be a little larger than the raw one).
constexpr std::uint64_t PLAIN_ZIP_LIMIT = 0xF0000000u;

// Cell formats, by their index in styles.xml's cellXfs.
enum Style : int
{
    // Counting starts at 1 because index 0 is the plain default format, for which style() writes
    // no attribute. The order must follow the xf elements in STYLES one for one: an entry added to
    // just one of the two shifts the format of every cell after it.
    STYLE_HEADER = 1,
    STYLE_DATE,
    STYLE_DATE_TIME,
    STYLE_DATE_TIME_MS,
    STYLE_TIME,
    STYLE_TIME_MS,
    STYLE_DURATION,
    STYLE_DURATION_MS,
};

// The part names here have to match the member names that write_xlsx_tuned gives the zip, each
// with a leading slash added.
constexpr std::string_view CONTENT_TYPES =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/docProps/app.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>"
    "<Override PartName=\"/docProps/core.xml\" ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
    "<Override PartName=\"/xl/styles.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
    "<Override PartName=\"/xl/workbook.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
    "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
    "</Types>";

// Relationship ids count per .rels part, so the rId1 here, the workbook, has nothing to do with
// the rId1 of WORKBOOK_RELS, the sheet.
constexpr std::string_view ROOT_RELS =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"xl/workbook.xml\"/>"
    "<Relationship Id=\"rId2\" "
    "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
    "Target=\"docProps/core.xml\"/>"
    "<Relationship Id=\"rId3\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties\" "
    "Target=\"docProps/app.xml\"/>"
    "</Relationships>";

constexpr std::string_view APP_PROPERTIES =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
    "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
    "<Application>Sheetfold</Application></Properties>";

// The sheet's r:id is looked up in WORKBOOK_RELS, which leads it to worksheets/sheet1.xml.
constexpr std::string_view WORKBOOK =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
    "<bookViews><workbookView xWindow=\"0\" yWindow=\"0\" windowWidth=\"16384\" windowHeight=\"8192\"/></bookViews>"
    "<sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";

// Targets are relative to xl/, the folder of the workbook part, unlike those in ROOT_RELS, which
// start at the package root.
constexpr std::string_view WORKBOOK_RELS =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
    "Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId2\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>"
    "</Relationships>";

// The header row's bold font and the number formats of dates, times and durations.
constexpr std::string_view STYLES =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<numFmts count=\"7\">"
    "<numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd\"/>"
    "<numFmt numFmtId=\"165\" formatCode=\"yyyy-mm-dd hh:mm:ss\"/>"
    "<numFmt numFmtId=\"166\" formatCode=\"yyyy-mm-dd hh:mm:ss.000\"/>"
    "<numFmt numFmtId=\"167\" formatCode=\"hh:mm:ss\"/>"
    "<numFmt numFmtId=\"168\" formatCode=\"hh:mm:ss.000\"/>"
    "<numFmt numFmtId=\"169\" formatCode=\"[h]:mm:ss\"/>"
    "<numFmt numFmtId=\"170\" formatCode=\"[h]:mm:ss.000\"/>"
    "</numFmts>"
    "<fonts count=\"2\">"
    "<font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
    "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
    "</fonts>"
    "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
    "<cellXfs count=\"9\">"
    "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
    "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/>"
    "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
    "<xf numFmtId=\"165\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
    "<xf numFmtId=\"166\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
    "<xf numFmtId=\"167\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
    "<xf numFmtId=\"168\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
    "<xf numFmtId=\"169\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
    "<xf numFmtId=\"170\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
    "</cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "<dxfs count=\"0\"/><tableStyles count=\"0\"/>"
    "</styleSheet>";

// Leaves the worksheet element open. The dimension, the views and the sheetData start tag follow
// in write_xlsx_tuned, in the order the schema fixes.
constexpr std::string_view SHEET_START =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">";

// Closes the sheetData opened after SHEET_START, so it has to be written even when the table has
// no rows or columns.
constexpr std::string_view SHEET_END =
    "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
    "footer=\"0.3\"/></worksheet>";

// Creation and modification get the same moment, as the workbook is written in one go.
std::string core_properties(const QDateTime &now)
{
    // The Z in the format is a literal, so the time has to be turned into UTC first or the stamp
    // would claim the wrong zone.
    const std::string when = now.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")).toStdString();
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<cp:coreProperties "
           "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
           "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
           "<dcterms:created xsi:type=\"dcterms:W3CDTF\">" +
           when +
           "</dcterms:created>"
           "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">" +
           when + "</dcterms:modified></cp:coreProperties>";
}

// The 24 is no check on the buffer: the caller must have reserved the space. The longest 64-bit
// value takes 20 digits, so the conversion itself cannot run out, and no terminating zero is
// written.
char *put_uint(char *o, std::uint64_t v)
{
    return std::to_chars(o, o + 24, v).ptr;
}

// Column letters: 0 is A, 25 is Z, 26 is AA.
char *put_column(char *o, qsizetype col)
{
    // Four letters are more than any column below SHEET_COL_MAX needs; the array relies on that
    // limit having been checked.
    char tmp[4];
    int n = 0;
    // Letters are digits from 1 to 26 with no zero, hence the c - 1 in both places. Column 26
    // starts as c = 27: 26 % 26 gives A, c becomes 1, which gives A again, so AA. Column 701 gives
    // Z, then c = 26 gives Z, so ZZ.
    for (qsizetype c = col + 1; c > 0; c = (c - 1) / 26)
        tmp[n++] = static_cast<char>('A' + (c - 1) % 26);
    // The loop above found the last letter first, so they are copied out backwards.
    while (n)
        *o++ = tmp[--n];
    return o;
}

// Writes exactly seven bytes, four hex digits between "_x" and "_", which is what
// MAX_BYTES_PER_UNIT counts on. The value must fit 16 bits, since higher ones are dropped.
char *put_hex_unit(char *o, unsigned v)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    o = put(o, "_x");
    for (int shift = 12; shift >= 0; shift -= 4)
        *o++ = HEX[(v >> shift) & 0xF];
    *o++ = '_';
    return o;
}

// Lower case counts too: put_hex_unit writes capitals, but a cell's own text may hold an escape in
// either form.
bool is_hex(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// The most bytes one UTF-16 unit of text becomes ("_x005F_", "_x0001_").
constexpr std::size_t MAX_BYTES_PER_UNIT = 7;

// Cell text as XML character data in UTF-8. Characters XML cannot carry (control characters,
// U+FFFE, U+FFFF) and the carriage return (which XML readers turn into a line feed) are
// written as _xHHHH_, and an underscore that would read as the start of such an escape as
// _x005F_; a lone surrogate becomes U+FFFD.
char *put_text(char *o, QStringView s)
{
    const char16_t *p = s.utf16();
    const char16_t *end = p + s.size();
    while (p < end)
    {
        // One UTF-16 unit, not yet a whole character: a surrogate passes the tests below and is
        // dealt with by put_utf8_unit, which gets the rest of the text for that.
        const char32_t c = *p++;
        if (c < 0x80)
        {
            // The short way for ordinary ASCII. The underscore is kept out because it may need the
            // escape check below.
            if (c >= 0x20 && c != u'&' && c != u'<' && c != u'>' && c != u'_')
            {
                *o++ = static_cast<char>(c);
                continue;
            }
            switch (c)
            {
            case u'&':
                o = put(o, "&amp;");
                break;
            case u'<':
                o = put(o, "&lt;");
                break;
            case u'>':
                o = put(o, "&gt;");
                break;
            case u'_':
                // p is already past the underscore, so six more units make up an escape. The text
                // "_x0041_" is written as "_x005F_x0041_"; left alone, a reader would show it as
                // "A". The length test comes first so that p[5] stays inside the text.
                if (end - p >= 6 && p[0] == u'x' && is_hex(p[1]) && is_hex(p[2]) && is_hex(p[3]) && is_hex(p[4]) &&
                    p[5] == u'_')
                    o = put_hex_unit(o, u'_');
                else
                    *o++ = '_';
                break;
            // Of the control characters, XML keeps these two as they are in element text.
            case u'\t':
            case u'\n':
                *o++ = static_cast<char>(c);
                break;
            default:
                o = put_hex_unit(o, static_cast<unsigned>(c));
                break;
            }
            continue;
        }
        // Both would encode to valid UTF-8, but XML 1.0 forbids them and a parser would reject the
        // whole sheet.
        if (c == 0xFFFE || c == 0xFFFF)
        {
            o = put_hex_unit(o, static_cast<unsigned>(c));
            continue;
        }
        o = put_utf8_unit(o, c, p, end);
    }
    return o;
}

// The four characters XML itself treats as white space; others, such as the no-break space, do not
// count.
bool is_space(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// Writes the rows of one sheet; `row` counts from 1 as the sheet does.
class RowFormatter
{
  public:
    // `column_text`: one verdict per column for the text cells, or null to keep every text.
    explicit RowFormatter(OutputBuffer &out, const ColumnText *column_text = nullptr)
        : out_(out), column_text_(column_text)
    {
    }

    // Column names go through text_cell, so an empty name leaves its cell out and the length limit
    // for cells holds for names as well.
    void header(const RowSource &source)
    {
        begin_row(1);
        for (qsizetype c = 0; c < source.cols(); ++c)
            text_cell(c, source.column_name(c), STYLE_HEADER);
        end_row();
    }

    // The rows from `at` up to row `to` (sheet rows one below, under the header), stopping
    // once the buffer has passed `budget` after a cell; gives where it stopped. A row left
    // open is continued by the next call, its first cell then naming its place.
    CellPos rows(const RowSource &source, CellPos at, qsizetype to, std::size_t budget)
    {
        const qsizetype cols = source.cols();
        // The pointers of one row, filled anew by each point_row call; they are used up before the
        // next row is asked for, as is the scratch value passed along with them.
        std::vector<const CellValue *> pointers(static_cast<std::size_t>(cols));
        CellValue made;
        for (qsizetype r = at.row; r < to; ++r)
        {
            source.point_row(r, pointers.data(), made);
            const CellValue *const *cells = pointers.data();
            qsizetype c = 0;
            // The row's start tag is already in the piece before, so only the formatter's state is
            // set up again. A position with column 0 means the row has not been started and goes
            // through begin_row.
            if (r == at.row && at.col > 0)
            {
                // Table row 0 is sheet row 2: one for counting from 1 and one for the header.
                row_ = r + 2;
                // Matches no column, so the first cell written carries its reference. The
                // formatter is a new one for each piece and cannot know whether the cells just
                // before were left out.
                next_col_ = -1;
                c = at.col;
            }
            else
                begin_row(r + 2);
            for (; c < cols; ++c)
            {
                // Only text cells are read as another type, and only in a column with a verdict
                // other than Keep; the rest are written as their own kind.
                if (column_text_ && cells[c]->kind() == CellValue::Kind::Text &&
                    column_text_[c] != ColumnText::Keep)
                    cell(c, typed_text_cell(*cells[c], column_text_[c]));
                else
                    cell(c, *cells[c]);
                // The budget can be passed by one cell, since the test comes after writing it.
                // After the last column it is skipped so that the row is closed in this piece; a
                // returned column is therefore either 0 or a cell still to be written.
                if (out_.size() >= budget && c + 1 < cols)
                    return {r, c + 1};
            }
            end_row();
            // When the last row of the range is done, the loop ends by itself, and {to, 0} below
            // reports the range as complete.
            if (out_.size() >= budget && r + 1 < to)
                return {r + 1, 0};
        }
        return {to, 0};
    }

  private:
    // Rows without any cells get their element too. Setting next_col_ to 0 lets a cell in column A
    // go without a reference.
    void begin_row(std::int64_t row)
    {
        row_ = row;
        next_col_ = 0;
        // Eight bytes of tag, up to 24 that put_uint allows itself and two to close fit within 40.
        char *o = out_.room(40);
        o = put(o, "<row r=\"");
        o = put_uint(o, static_cast<std::uint64_t>(row));
        o = put(o, "\">");
        out_.done(o);
    }

    void end_row() { out_.append("</row>"); }

    // "<c", with the cell's reference only when cells before it in the row were left out.
    char *open(char *o, qsizetype col)
    {
        o = put(o, "<c");
        // With B5 empty, A5 leaves next_col_ at 1, so column 2 differs and is written with r="C5".
        // A reader places a cell without a reference right after the one before it, so leaving
        // this out would shift C5 into B5.
        if (col != next_col_)
        {
            o = put(o, " r=\"");
            o = put_column(o, col);
            o = put_uint(o, static_cast<std::uint64_t>(row_));
            *o++ = '"';
        }
        next_col_ = col + 1;
        return o;
    }

    // Style 0 is the default a reader assumes anyway, and leaving it out saves bytes in each plain
    // cell.
    char *style(char *o, int s)
    {
        if (s)
        {
            o = put(o, " s=\"");
            o = put_uint(o, static_cast<std::uint64_t>(s));
            *o++ = '"';
        }
        return o;
    }

    // Writes the text inside the cell itself, with no shared string table, so pieces can be
    // formatted independently of one another.
    void text_cell(qsizetype col, const QString &s, int style_id = 0)
    {
        // No cell at all, just as for a missing value. This also makes front() and back() below
        // valid.
        if (s.isEmpty())
            return;
        // Counted in UTF-16 units before escaping. The message gives the sheet's row and a column
        // counted from 1, not the table's indexes.
        if (s.size() > XLSX_CELL_TEXT_LIMIT)
            throw SheetfoldError(ErrorKind::ValueError,
                                 QStringLiteral("The cell at row %1, column %2 holds %3 characters; a workbook cell "
                                                "holds at most %4. Save the table as CSV.")
                                     .arg(row_)
                                     .arg(col + 1)
                                     .arg(s.size())
                                     .arg(XLSX_CELL_TEXT_LIMIT));
        // Reserved for the worst case so that put_text needs no checks: ten units reserve 96 + 70
        // bytes. The 96 cover the tags, the reference, the style and xml:space together.
        char *o = out_.room(96 + MAX_BYTES_PER_UNIT * static_cast<std::size_t>(s.size()));
        o = open(o, col);
        o = style(o, style_id);
        // Without xml:space="preserve" a reader may drop the white space at the ends of the text.
        if (is_space(s.front().unicode()) || is_space(s.back().unicode()))
            o = put(o, " t=\"inlineStr\"><is><t xml:space=\"preserve\">");
        else
            o = put(o, " t=\"inlineStr\"><is><t>");
        o = put_text(o, s);
        o = put(o, "</t></is></c>");
        out_.done(o);
    }

    // The value must be finite, as to_chars would write "inf" or "nan", which is no number to a
    // reader. Callers see to that first.
    void number_cell(qsizetype col, double v, int style_id = 0)
    {
        char *o = out_.room(96);
        o = open(o, col);
        o = style(o, style_id);
        o = put(o, "><v>");
        // Gives the shortest digits that read back as the same double, with a point whatever the
        // locale; 32 bytes are enough for any of them.
        o = std::to_chars(o, o + 32, v).ptr;
        o = put(o, "</v></c>");
        out_.done(o);
    }

    // Kinds a workbook has no fitting value for fall back to their text form, so the content stays
    // readable. Fallbacks go through text_cell and so bear no number format.
    void cell(qsizetype col, const CellValue &v)
    {
        switch (v.kind())
        {
        case CellValue::Kind::Empty:
        case CellValue::Kind::Missing:
            return; // left empty
        case CellValue::Kind::Text:
        case CellValue::Kind::Error:
            text_cell(col, v.text_value());
            return;
        case CellValue::Kind::Int: {
            // Beyond 2^53 a workbook number (a double) holds only some integers, such as 1e16:
            // those are written as numbers, the others keep their digits as text.
            const std::int64_t i = v.int_value();
            // Up to 2^53 every integer is exact, which spares the check. Beyond it,
            // 9007199254740993 (2^53 + 1) would be rounded and becomes text, while 10^16 is exact
            // and stays a number.
            if ((i > (std::int64_t{1} << 53) || i < -(std::int64_t{1} << 53)) && !double_holds(i))
            {
                text_cell(col, v.to_text());
                return;
            }
            char *o = out_.room(64);
            o = open(o, col);
            o = put(o, "><v>");
            o = std::to_chars(o, o + 24, i).ptr;
            o = put(o, "</v></c>");
            out_.done(o);
            return;
        }
        case CellValue::Kind::Float:
            // A workbook number cannot be infinite or NaN.
            if (std::isfinite(v.float_value()))
                number_cell(col, v.float_value());
            else
                text_cell(col, v.to_text());
            return;
        case CellValue::Kind::Bool: {
            char *o = out_.room(48);
            o = open(o, col);
            o = v.bool_value() ? put(o, " t=\"b\"><v>1</v></c>") : put(o, " t=\"b\"><v>0</v></c>");
            out_.done(o);
            return;
        }
        case CellValue::Kind::DateTime: {
            const std::int64_t us = v.usecs();
            // Zero microseconds give 25569, 1970-01-01; noon on that day gives 25569.5.
            double serial = SERIAL_OF_EPOCH + static_cast<double>(us) / static_cast<double>(USECS_PER_DAY);
            // The 1900 date system counts a 29 February 1900 that never was.
            if (serial < 61.0)
                serial -= 1.0;
            // Tested after the shift: 1900-01-01 counts 2, is lowered to 1 and stays a date, while
            // 1899-12-31 ends at 0 and becomes text. 1900-02-28 goes from 60 to 59, and 1900-03-01
            // keeps its 61.
            if (serial < 1.0)
            {
                text_cell(col, v.to_text()); // before 1900: no workbook date
                return;
            }
            // Tested on the whole microseconds, not on the serial, whose fraction is rounded. A
            // remainder of zero also holds for the negative values before 1970.
            const bool whole_day = us % USECS_PER_DAY == 0;
            // Any part of a second counts, even one below a millisecond, though the format shows
            // three decimals.
            const bool has_ms = us % USECS_PER_SECOND != 0;
            number_cell(col, serial, whole_day ? STYLE_DATE : (has_ms ? STYLE_DATE_TIME_MS : STYLE_DATE_TIME));
            return;
        }
        case CellValue::Kind::Time: {
            // Brings the value into one day, also from below zero, as % keeps the sign in C++:
            // 25:00 becomes 01:00, and minus one hour becomes 23:00.
            const std::int64_t us = ((v.usecs() % USECS_PER_DAY) + USECS_PER_DAY) % USECS_PER_DAY;
            // A time is a fraction of a day, so 06:00 is 0.25.
            number_cell(col, static_cast<double>(us) / static_cast<double>(USECS_PER_DAY),
                        us % USECS_PER_SECOND ? STYLE_TIME_MS : STYLE_TIME);
            return;
        }
        case CellValue::Kind::Duration: {
            const std::int64_t us = v.usecs();
            if (us < 0)
            {
                text_cell(col, v.to_text()); // no negative times in a workbook
                return;
            }
            // Counted in days and not wrapped: 36 hours are 1.5, which the [h] format shows as
            // 36:00:00 instead of starting again after 24.
            number_cell(col, static_cast<double>(us) / static_cast<double>(USECS_PER_DAY),
                        us % USECS_PER_SECOND ? STYLE_DURATION_MS : STYLE_DURATION);
            return;
        }
        }
    }

    // Whether a double holds the integer exactly (2^63 itself is out of the integer's range).
    static bool double_holds(std::int64_t i)
    {
        // May round, for the largest integers up to 2^63 itself.
        const auto d = static_cast<double>(i);
        // The range is tested before casting back, because casting a double outside the range of
        // int64 is undefined behaviour.
        return d < 9223372036854775808.0 && d >= -9223372036854775808.0 && static_cast<std::int64_t>(d) == i;
    }

    // Belongs to the caller, like the verdicts in column_text_, and must outlive the formatter.
    OutputBuffer &out_;
    const ColumnText *column_text_ = nullptr;
    // The sheet row being written, used for cell references and for the error message in
    // text_cell.
    std::int64_t row_ = 0;
    // The column a reader would give the next cell if it had no reference; -1 when that is
    // unknown.
    qsizetype next_col_ = 0;
};

// Whether the sheet's XML may pass the plain zip container's 4 GB: a bound from the cell
// count and the text lengths, the texts summed on several threads.
bool may_need_zip64(const RowSource &table, int threads)
{
    const auto rows = static_cast<std::uint64_t>(table.rows());
    const auto cols = static_cast<std::uint64_t>(table.cols());
    // A fixed part for the sheet's start and end, 48 bytes for each row's tags and 96 for each
    // cell's markup or number. Text content is added later.
    std::uint64_t bound = 4096 + (rows + 1) * 48 + rows * cols * 96;
    for (qsizetype c = 0; c < table.cols(); ++c)
        bound += 96 + MAX_BYTES_PER_UNIT * static_cast<std::uint64_t>(table.column_name(c).size());
    // Large tables are settled here without reading a cell: a million rows by 50 columns already
    // count 4.8 billion bytes, above the limit of about 4.03 billion.
    if (bound >= PLAIN_ZIP_LIMIT)
        return true;
    std::atomic<std::uint64_t> total{bound};
    // About 262144 cells a block, so 20 columns give 13107 rows. The inner max avoids a division
    // by zero when there are no columns, the outer one a block of no rows.
    const qsizetype block_rows = std::max<qsizetype>(1, (qsizetype{1} << 18) / std::max<qsizetype>(table.cols(), 1));
    // The block count is rounded up; the last block is cut to the table's end inside.
    run_in_order((table.rows() + block_rows - 1) / block_rows, threads, {}, [&](qsizetype b) {
        // The total only grows, so once it is past the limit the answer is known and the remaining
        // blocks need not be read.
        if (total.load(std::memory_order_relaxed) >= PLAIN_ZIP_LIMIT)
            return;
        std::uint64_t sum = 0;
        const qsizetype to = std::min(table.rows(), (b + 1) * block_rows);
        // Each block has its own pointers and scratch value. The source's point_row is still
        // called from several threads at once and must allow that.
        std::vector<const CellValue *> cells(static_cast<std::size_t>(table.cols()));
        CellValue made;
        for (qsizetype r = b * block_rows; r < to; ++r)
        {
            table.point_row(r, cells.data(), made);
            for (qsizetype c = 0; c < table.cols(); ++c)
                sum += static_cast<std::uint64_t>(cells[static_cast<std::size_t>(c)]->text_size());
        }
        // Each unit counts as if it had to be escaped. The bound may thus choose ZIP64 for a sheet
        // that would have fitted, which costs a few bytes; the opposite mistake would overflow the
        // sizes.
        total.fetch_add(MAX_BYTES_PER_UNIT * sum, std::memory_order_relaxed);
    });
    return total.load() >= PLAIN_ZIP_LIMIT;
}
} // namespace

void write_xlsx_tuned(const DataTable &table, const QString &path, const RowProgress &progress,
                      const WriterTuning &tuning)
{
    // The temporary adapter lives until the call returns, which is as long as it is needed.
    write_xlsx_tuned(TableRows(table), path, progress, tuning);
}

void write_xlsx_tuned(const RowSource &table, const QString &path, const RowProgress &progress,
                      const WriterTuning &tuning)
{
    const qsizetype rows = table.rows();
    const qsizetype cols = table.cols();
    // Checked before the pending file is made, so a table that is too large is refused before any
    // output begins.
    if (rows + 1 > SHEET_ROW_MAX || cols > SHEET_COL_MAX)
        throw SheetfoldError(ErrorKind::ValueError,
                             QStringLiteral("A workbook sheet holds at most %1 rows and %2 columns; the table has "
                                            "%3 rows (with the header row) and %4 columns. Save it as CSV.")
                                 .arg(SHEET_ROW_MAX)
                                 .arg(SHEET_COL_MAX)
                                 .arg(rows + 1)
                                 .arg(cols));
    const int threads = std::max(1, QThread::idealThreadCount());
    // Null stands for keeping every text as it is, which is how RowFormatter takes it.
    const ColumnText *column_text = tuning.keep_text ? nullptr : table.column_text();
    // Has to be known before the sheet's member begins, when its real size is not. Forcing it
    // skips the scan of the texts.
    const bool zip64 = tuning.force_zip64 || may_need_zip64(table, threads);

    PendingFile pending(path);
    ZipWriter zip(pending);
    zip.add("[Content_Types].xml", CONTENT_TYPES);
    zip.add("_rels/.rels", ROOT_RELS);
    zip.add("docProps/app.xml", APP_PROPERTIES);
    zip.add("docProps/core.xml", core_properties(QDateTime::currentDateTime()));
    zip.add("xl/workbook.xml", WORKBOOK);
    zip.add("xl/_rels/workbook.xml.rels", WORKBOOK_RELS);
    zip.add("xl/styles.xml", STYLES);
    // This member stays open while the pieces are appended, so no other member can be added until
    // end_member.
    zip.begin_member("xl/worksheets/sheet1.xml", zip64);

    // Each slot has its own text buffer, compressed piece and compressor, so that threads working
    // on different slots share none of them.
    const auto slots = static_cast<std::size_t>(piece_slots(threads));
    std::vector<std::string> storage(slots);
    std::vector<DeflatedPiece> pieces(slots);
    std::vector<std::unique_ptr<PieceCompressor>> compressors;
    for (std::size_t i = 0; i < slots; ++i)
        compressors.push_back(std::make_unique<PieceCompressor>());

    {
        // The sheet's start and the header row.
        OutputBuffer head(storage[0]);
        head.append(SHEET_START);
        char *o = head.room(64);
        o = put(o, "<dimension ref=\"A1");
        // The range of the header and all rows: 3 columns and 10 rows give A1:C11. A single cell
        // or a table without columns leaves just A1.
        if (cols > 0 && (cols > 1 || rows > 0))
        {
            *o++ = ':';
            o = put_column(o, cols - 1);
            o = put_uint(o, static_cast<std::uint64_t>(rows) + 1);
        }
        o = put(o, "\"/>");
        head.done(o);
        head.append("<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"/></sheetViews>"
                    "<sheetFormatPr defaultRowHeight=\"15\"/><sheetData>");
        // No verdicts are passed, so a column name such as "2024" stays text. Without columns no
        // row is written at all.
        if (cols > 0)
            RowFormatter(head).header(table);
        // Slot 0 is free to use here, as the threads have not started yet.
        compressors[0]->compress(head.view(), pieces[0]);
        zip.append(pieces[0]);
    }

    // The rows, in pieces formatted and compressed on several threads and written in order.
    auto format = [&](int slot, CellPos at, qsizetype to) -> CellPos {
        const auto i = static_cast<std::size_t>(slot);
        OutputBuffer out(storage[i]);
        // May stop before `to` when the piece is full; the position handed back tells
        // write_in_pieces where the next piece has to start, possibly inside a row.
        const CellPos stop = RowFormatter(out, column_text).rows(table, at, to, tuning.piece_bytes);
        compressors[i]->compress(out.view(), pieces[i]);
        return stop;
    };
    // Appends a slot's piece to the open member. The order of these calls is the order of the rows
    // in the sheet.
    auto emit = [&](int slot) { zip.append(pieces[static_cast<std::size_t>(slot)]); };
    // Wide tables get fewer rows a piece, but at least one. The size in bytes is held down
    // separately by the budget in rows().
    const qsizetype piece_rows = std::max<qsizetype>(1, tuning.piece_cells / std::max<qsizetype>(cols, 1));
    if (cols > 0)
        write_in_pieces(rows, piece_rows, threads, format, emit, progress);

    // Slot 0 is used again, now that write_in_pieces has returned and its last piece has been
    // appended.
    compressors[0]->compress(SHEET_END, pieces[0]);
    zip.append(pieces[0]);
    // The sheet's member is ended first, then the archive, and the file is committed last. An
    // exception thrown before that leaves without the commit.
    zip.end_member();
    zip.finish();
    pending.commit();
    // Reports the end once the file is committed, also for a table without columns, which never
    // reaches write_in_pieces.
    if (progress)
        progress(rows, rows);
}

void write_xlsx(const DataTable &table, const QString &path, const RowProgress &progress, bool keep_text)
{
    // Everything but keep_text stays at its default, here and in the overload below.
    WriterTuning tuning;
    tuning.keep_text = keep_text;
    write_xlsx_tuned(table, path, progress, tuning);
}

void write_xlsx(const RowSource &rows, const QString &path, const RowProgress &progress, bool keep_text)
{
    WriterTuning tuning;
    tuning.keep_text = keep_text;
    write_xlsx_tuned(rows, path, progress, tuning);
}

} // namespace sheetfold
