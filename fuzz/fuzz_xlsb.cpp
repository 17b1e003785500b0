// libFuzzer target for the .xlsb reader (binary record streams).
//
// An input starting with "PK" is read as a whole file. Any other input is a list of
// parts separated by "\n@@\n": the sheet's records, then optionally the shared strings,
// the styles and the workbook records. They are stored uncompressed in a package made
// around them, so that mutations reach the record reader directly.
// Besides crashes it checks that every sheet's grid is rectangular and that a failure
// carries a message.
// Seeds: fuzz/ooxml_seeds.py writes both kinds from the corpus and small fixtures.

#include "error_info.h"
#include "workbook_reader.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

using namespace sheetfold;

namespace
{

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void put16(std::string &b, std::uint32_t v)
{
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string &b, std::uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

std::string stored_zip(const std::vector<std::pair<std::string, std::string_view>> &parts)
{
    std::string out, dir;
    for (const auto &[name, data] : parts)
    {
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef *>(data.data()), static_cast<uInt>(data.size())));
        const auto offset = static_cast<std::uint32_t>(out.size());
        for (std::string *b : {&out, &dir})
        {
            const bool central = b == &dir;
            put32(*b, central ? 0x02014b50 : 0x04034b50);
            if (central)
                put16(*b, 20);
            put16(*b, 20);
            put16(*b, 0);
            put16(*b, 0);
            put32(*b, 0);
            put32(*b, crc);
            put32(*b, static_cast<std::uint32_t>(data.size()));
            put32(*b, static_cast<std::uint32_t>(data.size()));
            put16(*b, static_cast<std::uint32_t>(name.size()));
            put16(*b, 0);
            if (central)
            {
                put16(*b, 0);
                put16(*b, 0);
                put16(*b, 0);
                put32(*b, 0);
                put32(*b, offset);
            }
            *b += name;
            if (!central)
                b->append(data);
        }
    }
    const auto dir_offset = static_cast<std::uint32_t>(out.size());
    out += dir;
    put32(out, 0x06054b50);
    put32(out, 0);
    put16(out, static_cast<std::uint32_t>(parts.size()));
    put16(out, static_cast<std::uint32_t>(parts.size()));
    put32(out, static_cast<std::uint32_t>(dir.size()));
    put32(out, dir_offset);
    put16(out, 0);
    return out;
}

// A workbook part naming two sheets (the second hidden) over the same sheet part.
std::string default_book()
{
    std::string b;
    auto rec = [&b](std::uint8_t type_lo, std::uint8_t type_hi, const std::string &payload) {
        b.push_back(static_cast<char>(type_lo));
        if (type_hi)
            b.push_back(static_cast<char>(type_hi));
        b.push_back(static_cast<char>(payload.size()));
        b += payload;
    };
    auto wide = [](const std::string &s) {
        std::string w;
        put32(w, static_cast<std::uint32_t>(s.size()));
        for (char c : s)
            put16(w, static_cast<unsigned char>(c));
        return w;
    };
    std::string prop, one, two;
    put32(prop, 0);
    put32(prop, 0);
    prop += wide("");
    put32(one, 0);
    put32(one, 1);
    one += wide("rId1") + wide("A");
    put32(two, 1);
    put32(two, 2);
    two += wide("rId4") + wide("B");
    rec(0x83, 0x01, "");
    rec(0x99, 0x01, prop);
    rec(0x8F, 0x01, "");
    rec(0x9C, 0x01, one);
    rec(0x9C, 0x01, two);
    rec(0x90, 0x01, "");
    rec(0x84, 0x01, "");
    return b;
}

const char *const RELS_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ReadLimits limits;
    limits.max_cells_per_sheet = 1 << 20;
    limits.inflate_ratio_floor = 8 << 20;
    limits.max_inflated_bytes = 64 << 20;

    std::string package;
    const std::uint8_t *bytes = data;
    std::size_t len = size;
    if (!(size >= 2 && data[0] == 'P' && data[1] == 'K'))
    {
        std::vector<std::string_view> parts;
        std::string_view rest(reinterpret_cast<const char *>(data), size);
        for (;;)
        {
            const std::size_t at = rest.find("\n@@\n");
            parts.push_back(rest.substr(0, at));
            if (at == std::string_view::npos || parts.size() == 4)
                break;
            rest.remove_prefix(at + 4);
        }
        static const std::string book = default_book();
        const std::string ns(RELS_NS);
        const std::string rels = "<Relationships><Relationship Id=\"rId1\" Type=\"" + ns +
                                 "/worksheet\" Target=\"worksheets/sheet1.bin\"/><Relationship Id=\"rId2\" Type=\"" +
                                 ns +
                                 "/sharedStrings\" Target=\"sharedStrings.bin\"/><Relationship Id=\"rId3\" Type=\"" +
                                 ns + "/styles\" Target=\"styles.bin\"/><Relationship Id=\"rId4\" Type=\"" + ns +
                                 "/worksheet\" Target=\"worksheets/sheet1.bin\"/></Relationships>";
        std::vector<std::pair<std::string, std::string_view>> members = {
            {"xl/_rels/workbook.bin.rels", rels},
            {"xl/workbook.bin", parts.size() > 3 ? parts[3] : std::string_view(book)},
            {"xl/worksheets/sheet1.bin", parts[0]},
        };
        if (parts.size() > 1)
            members.emplace_back("xl/sharedStrings.bin", parts[1]);
        if (parts.size() > 2)
            members.emplace_back("xl/styles.bin", parts[2]);
        package = stored_zip(members);
        bytes = reinterpret_cast<const std::uint8_t *>(package.data());
        len = package.size();
    }
    try
    {
        const Workbook wb = read_xlsb(bytes, len, limits);
        for (const SheetData &s : wb)
        {
            check(static_cast<qsizetype>(s.table.cells().size()) == s.table.rows() * s.table.cols());
            check(s.table.rows() * s.table.cols() <= limits.max_cells_per_sheet);
        }
    }
    catch (const SheetfoldError &e)
    {
        check(!e.info().message.isEmpty());
    }
    return 0;
}
