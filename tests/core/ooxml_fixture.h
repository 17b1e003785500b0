/*
 * Assembles a complete workbook package in one QByteArray, so a reader can be tested without files
 * on disk. make_xlsx and make_xlsb grow the workbook part, its relationships and the list of parts
 * side by side, then pass the list to zip(), which writes the members and after them the central
 * directory. The .xlsb side frames its payloads with record(), and the other small helpers build
 * those payloads. Text is not escaped and sizes are not checked: callers supply valid XML and data
 * whose sizes fit in 32 bits.
 */
#pragma once

// Builds small .xlsx and .xlsb packages in memory for the reader tests: a zip writer
// (stored or deflated members) and the few parts a workbook needs.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <zlib.h>

#include <cstdint>
#include <cstring>

namespace fixture
{

struct Part
{
    QByteArray name;
    QByteArray data;
    // False stores the bytes as they are, under method 0. A Part built from just a name and data
    // is deflated.
    bool deflate = true;
};

// Low byte first. Bits above the sixteenth are dropped, so a length of 65536 would be written as
// 0.
inline void put16(QByteArray &b, std::uint32_t v)
{
    b.append(static_cast<char>(v & 0xFF));
    b.append(static_cast<char>((v >> 8) & 0xFF));
}
// Low half first, so 0x04034b50 comes out as the bytes 50 4B 03 04, the "PK" mark of a local
// header.
inline void put32(QByteArray &b, std::uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

inline QByteArray raw_deflate(const QByteArray &in)
{
    z_stream z{};
    // Negative window bits give a bare deflate stream without zlib's header and checksum, which is
    // the form a zip member holds.
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound needs the initialised stream, as the bound depends on its settings. With that
    // much room a single Z_FINISH call completes, so no output loop is needed.
    QByteArray out(static_cast<qsizetype>(deflateBound(&z, static_cast<uLong>(in.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // The buffer was sized for the worst case; cut it to the bytes really written, since
    // body.size() becomes the compressed size in the headers.
    out.resize(static_cast<qsizetype>(z.total_out));
    deflateEnd(&z);
    return out;
}

// How zip() lays out the archive, to cover what other writers do.
struct ZipStyle
{
    bool zip64 = false;           // ZIP64 extra fields and end records
    bool data_descriptor = false; // sizes after the data, zeros in the local header
    QByteArray prefix;            // bytes before the archive (a self-extracting stub)
};

// One pass over the parts writes each member to out and its directory entry to dir; dir is
// appended once the last member is in place. Members keep the order of the list.
inline QByteArray zip(const QList<Part> &parts, const ZipStyle &style = {})
{
    QByteArray out = style.prefix, dir;
    for (const Part &p : parts)
    {
        const QByteArray body = p.deflate ? raw_deflate(p.data) : p.data;
        // The checksum covers the uncompressed data, whether or not the member is deflated.
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef *>(p.data.constData()), static_cast<uInt>(p.data.size())));
        // Offsets count from the archive's start, the stub not included.
        const auto offset = static_cast<std::uint32_t>(out.size() - style.prefix.size());
        // Bit 3 of the flags announces a data descriptor. The directory entry repeats the flag but
        // still carries the real checksum.
        const std::uint16_t flags = style.data_descriptor ? 8 : 0;
        const bool dd = style.data_descriptor;
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, flags);
        put16(out, p.deflate ? 8 : 0);
        // Covers two 16-bit fields, modification time and date. Zero keeps the clock out of the
        // output.
        put32(out, 0);
        put32(out, dd ? 0 : crc);
        put32(out, dd ? 0 : static_cast<std::uint32_t>(body.size()));
        put32(out, dd ? 0 : static_cast<std::uint32_t>(p.data.size()));
        put16(out, static_cast<std::uint32_t>(p.name.size()));
        // No extra field here, even with zip64: the local header has the true 32-bit sizes, or
        // zeros with a descriptor, and the ZIP64 values stand in the directory alone.
        put16(out, 0);
        out += p.name;
        out += body;
        if (dd)
        {
            put32(out, 0x08074b50);
            put32(out, crc);
            put32(out, static_cast<std::uint32_t>(body.size()));
            put32(out, static_cast<std::uint32_t>(p.data.size()));
        }
        QByteArray extra;
        if (style.zip64)
        {
            // Tag 1 marks the ZIP64 field, and 24 is its length: three 64-bit values, each written
            // as a low half and a zero high half. The uncompressed size comes first here, while
            // the fixed part of the directory entry has the compressed size first.
            put16(extra, 1);
            put16(extra, 24);
            put32(extra, static_cast<std::uint32_t>(p.data.size()));
            put32(extra, 0);
            put32(extra, static_cast<std::uint32_t>(body.size()));
            put32(extra, 0);
            put32(extra, offset);
            put32(extra, 0);
        }
        // All ones in a 32-bit field sends the reader to the ZIP64 extra field. The extra field
        // must hold exactly the values marked this way, which are the two sizes and the offset.
        const std::uint32_t big = 0xFFFFFFFFu;
        put32(dir, 0x02014b50);
        // Version made by and version needed: 4.5 is the first with ZIP64, and 2.0 is enough for
        // deflate.
        put16(dir, style.zip64 ? 45 : 20);
        put16(dir, style.zip64 ? 45 : 20);
        put16(dir, flags);
        put16(dir, p.deflate ? 8 : 0);
        put32(dir, 0);
        put32(dir, crc);
        put32(dir, style.zip64 ? big : static_cast<std::uint32_t>(body.size()));
        put32(dir, style.zip64 ? big : static_cast<std::uint32_t>(p.data.size()));
        put16(dir, static_cast<std::uint32_t>(p.name.size()));
        put16(dir, static_cast<std::uint32_t>(extra.size()));
        // Zeros for comment length, disk number, internal attributes and external attributes.
        put16(dir, 0);
        put16(dir, 0);
        put16(dir, 0);
        put32(dir, 0);
        put32(dir, style.zip64 ? big : offset);
        dir += p.name;
        dir += extra;
    }
    // Must be taken before dir is appended, while the end of out is still where the directory will
    // start.
    const auto dir_offset = static_cast<std::uint32_t>(out.size() - style.prefix.size());
    out += dir;
    if (style.zip64)
    {
        const auto eocd64 = static_cast<std::uint32_t>(out.size() - style.prefix.size());
        put32(out, 0x06064b50);
        // Size of what follows this 8-byte field: 12 bytes of versions and disk numbers plus four
        // 64-bit values make 44.
        put32(out, 44);
        put32(out, 0);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        // Entries on this disk and entries in total, equal in a single-disk archive.
        for (int k = 0; k < 2; ++k)
        {
            put32(out, static_cast<std::uint32_t>(parts.size()));
            put32(out, 0);
        }
        put32(out, static_cast<std::uint32_t>(dir.size()));
        put32(out, 0);
        put32(out, dir_offset);
        put32(out, 0);
        // The locator is 20 bytes long and must stand directly before the end record, because a
        // reader steps back from there to find it. It points to the ZIP64 end record.
        put32(out, 0x07064b50);
        put32(out, 0);
        put32(out, eocd64);
        put32(out, 0);
        put32(out, 1);
    }
    // Readers look for this record from the end of the data. Its comment is empty, so it is the
    // last 22 bytes. With zip64 its counts, size and offset are all ones, which refers the reader
    // to the ZIP64 record.
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, style.zip64 ? 0xFFFF : static_cast<std::uint32_t>(parts.size()));
    put16(out, style.zip64 ? 0xFFFF : static_cast<std::uint32_t>(parts.size()));
    put32(out, style.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(dir.size()));
    put32(out, style.zip64 ? 0xFFFFFFFFu : dir_offset);
    put16(out, 0);
    return out;
}

struct Sheet
{
    // Goes into an attribute unescaped, so an ampersand must already be written as an entity.
    QByteArray name;
    QByteArray xml; // the whole worksheet part, or only the <sheetData> content (see make_xlsx)
    // Copied as it stands into the sheet's state attribute.
    QByteArray state = "visible";
};

// Declares the r prefix, so the cell XML may use it. Elements outside the sheet data, such as
// merged cells, need a whole part instead.
inline QByteArray worksheet(const QByteArray &sheet_data)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
           "<sheetData>" +
           sheet_data + "</sheetData></worksheet>";
}

// A workbook package. Sheet xml is a whole part when it starts with "<?xml", "<worksheet"
// or a UTF-16 byte-order mark, else the content of <sheetData>; shared strings and
// styles are whole parts (empty: left out).
inline QByteArray make_xlsx(const QList<Sheet> &sheets, const QByteArray &shared_strings = {},
                            const QByteArray &styles = {}, const QByteArray &workbook_pr = {},
                            const ZipStyle &zip_style = {})
{
    const QByteArray ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    QByteArray wb = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<workbook "
                    "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"" +
                    ns + "\">" + workbook_pr + "<sheets>";
    QByteArray rels = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships "
                      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    QList<Part> parts;
    for (int i = 0; i < sheets.size(); ++i)
    {
        // Sheet i uses i + 1 as sheetId, relationship id and file number; the shared number ties
        // the workbook entry to its part.
        const QByteArray n = QByteArray::number(i + 1);
        wb += "<sheet name=\"" + sheets[i].name + "\" sheetId=\"" + n + "\" state=\"" + sheets[i].state +
              "\" r:id=\"rId" + n + "\"/>";
        rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + ns + "/worksheet\" Target=\"worksheets/sheet" + n +
                ".xml\"/>";
        // The test looks at the very first bytes, so a whole part with a leading space would be
        // wrapped as if it were sheet data.
        const QByteArray &x = sheets[i].xml;
        parts.append(
            {"xl/worksheets/sheet" + n + ".xml",
             x.startsWith("<?xml") || x.startsWith("<worksheet") || x.startsWith("\xFF\xFE") ? x : worksheet(x)});
    }
    wb += "</sheets></workbook>";
    if (!shared_strings.isEmpty())
    {
        // The ids rIdS and rIdT cannot clash with the numbered ids of the sheets.
        rels += "<Relationship Id=\"rIdS\" Type=\"" + ns + "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
        parts.append({"xl/sharedStrings.xml", shared_strings});
    }
    if (!styles.isEmpty())
    {
        // This target starts at the package root, while the others are relative to xl/, so a
        // package with styles contains both forms.
        rels += "<Relationship Id=\"rIdT\" Type=\"" + ns + "/styles\" Target=\"/xl/styles.xml\"/>";
        parts.append({"xl/styles.xml", styles});
    }
    rels += "</Relationships>";
    // The workbook and its relationships are complete only now, so they are prepended, in reverse.
    // The archive then starts with the content types, followed by the package relationships, the
    // workbook, its relationships and the sheets.
    parts.prepend({"xl/_rels/workbook.xml.rels", rels});
    parts.prepend({"xl/workbook.xml", wb});
    parts.prepend({"_rels/.rels", "<?xml version=\"1.0\"?><Relationships "
                                  "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                  "<Relationship Id=\"rId1\" Type=\"" +
                                      ns + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"});
    // The list of types is left empty, so parts can be found through the relationships but not by
    // content type.
    parts.prepend({"[Content_Types].xml", "<?xml version=\"1.0\"?><Types "
                                          "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                                          "</Types>"});
    return zip(parts, zip_style);
}

// An item starting with "<" becomes the inner XML of its entry, which allows rich text runs; other
// items are wrapped as plain text. A cell refers to an item by its position in the list, counted
// from 0.
inline QByteArray sst(const QList<QByteArray> &items)
{
    QByteArray x = "<?xml version=\"1.0\"?><sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    for (const QByteArray &i : items)
        x += i.startsWith("<") ? QByteArray("<si>" + i + "</si>") : QByteArray("<si><t>" + i + "</t></si>");
    return x + "</sst>";
}

// ---------------------------------------------------------------------------------
// .xlsb records

inline QByteArray record(std::uint32_t type, const QByteArray &payload)
{
    // A record is its type, the payload length and the payload. Type and length are split into
    // 7-bit groups, low group first, with the high bit set while more groups follow.
    QByteArray r;
    // A type takes at most two bytes, so it must fit in 14 bits. 0x9C is written as 9C 01: the low
    // seven bits 1C plus the high bit, then 1.
    for (int k = 0; k < 2; ++k)
    {
        const std::uint32_t b = type & 0x7F;
        type >>= 7;
        r.append(static_cast<char>(b | (type ? 0x80 : 0)));
        if (!type)
            break;
    }
    auto n = static_cast<std::uint32_t>(payload.size());
    // The body runs at least once, so an empty payload still gets its length byte 0. A length of
    // 300 is written as AC 02.
    do
    {
        const std::uint32_t b = n & 0x7F;
        n >>= 7;
        r.append(static_cast<char>(b | (n ? 0x80 : 0)));
    } while (n);
    return r + payload;
}

// The length counts UTF-16 units, so a character outside the basic plane counts as two. There is
// no terminator: "rId1" takes 4 + 8 = 12 bytes.
inline QByteArray wide(const QString &s)
{
    QByteArray b;
    put32(b, static_cast<std::uint32_t>(s.size()));
    for (QChar c : s)
        put16(b, c.unicode());
    return b;
}

inline QByteArray u32(std::uint32_t v)
{
    QByteArray b;
    put32(b, v);
    return b;
}

inline QByteArray f64(double d)
{
    QByteArray b(8, '\0');
    std::memcpy(b.data(), &d, 8);
    return b;
}

// A cell record: column, style, then the value bytes.
inline QByteArray cell(std::uint32_t type, std::uint32_t col, std::uint32_t style, const QByteArray &value)
{
    // The value starts at byte 8 of the payload. No row is written: in .xlsb it comes from the row
    // record before the cells.
    return record(type, u32(col) + u32(style) + value);
}

struct BinSheet
{
    QString name;
    QByteArray records; // between the sheet data's begin and end records
    // First field of the sheet's record in the workbook part; the default matches Sheet's
    // "visible".
    std::uint32_t state = 0;
};

// Binary counterpart of make_xlsx. The relationships stay XML, while workbook, sheets and strings
// are records. The archive has the default ZipStyle, with its members deflated.
inline QByteArray make_xlsb(const QList<BinSheet> &sheets, const QList<QString> &strings = {},
                            const QByteArray &styles_records = {}, bool date1904 = false)
{
    const QByteArray ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    QByteArray book = record(0x83, {});
    // date1904 sets the lowest bit of the first field. The empty string at the end still takes
    // four bytes for its length.
    book += record(0x99, u32(date1904 ? 1 : 0) + u32(0) + wide(QString()));
    book += record(0x8F, {});
    QByteArray rels = "<?xml version=\"1.0\"?><Relationships "
                      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    QList<Part> parts;
    for (int i = 0; i < sheets.size(); ++i)
    {
        const QByteArray n = QByteArray::number(i + 1);
        // The relationship id written here must equal the Id in rels below, or the sheet's part
        // cannot be found.
        book += record(0x9C, u32(sheets[i].state) + u32(static_cast<std::uint32_t>(i + 1)) +
                                 wide(QStringLiteral("rId") + QString::number(i + 1)) + wide(sheets[i].name));
        rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + ns + "/worksheet\" Target=\"worksheets/sheet" + n +
                ".bin\"/>";
        parts.append({"xl/worksheets/sheet" + n + ".bin",
                      record(0x81, {}) + record(0x91, {}) + sheets[i].records + record(0x92, {}) + record(0x82, {})});
    }
    book += record(0x90, {}) + record(0x84, {});
    if (!strings.isEmpty())
    {
        // The count is written twice, as total and as distinct strings. Duplicates in the list are
        // not merged, so a cell's index is the position in strings.
        QByteArray s = record(0x9F, u32(static_cast<std::uint32_t>(strings.size())) +
                                        u32(static_cast<std::uint32_t>(strings.size())));
        // The zero byte before the text marks a plain string, without formatting runs or phonetic
        // data.
        for (const QString &t : strings)
            s += record(0x13, QByteArray(1, '\0') + wide(t));
        s += record(0xA0, {});
        rels += "<Relationship Id=\"rIdS\" Type=\"" + ns + "/sharedStrings\" Target=\"sharedStrings.bin\"/>";
        parts.append({"xl/sharedStrings.bin", s});
    }
    if (!styles_records.isEmpty())
    {
        rels += "<Relationship Id=\"rIdT\" Type=\"" + ns + "/styles\" Target=\"styles.bin\"/>";
        parts.append({"xl/styles.bin", styles_records});
    }
    rels += "</Relationships>";
    parts.prepend({"xl/_rels/workbook.bin.rels", rels});
    parts.prepend({"xl/workbook.bin", book});
    parts.prepend({"_rels/.rels", "<?xml version=\"1.0\"?><Relationships "
                                  "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                  "<Relationship Id=\"rId1\" Type=\"" +
                                      ns + "/officeDocument\" Target=\"xl/workbook.bin\"/></Relationships>"});
    return zip(parts);
}

} // namespace fixture
