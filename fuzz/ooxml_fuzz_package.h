// The harness the .xlsx and .xlsb fuzz targets share.
//
// An input starting with "PK" is read as a whole file, so that the zip layer is fuzzed on
// real packages. Any other input is a list of parts separated by "\n@@\n": the sheet, then
// optionally the shared strings, the styles and the workbook part. They are stored
// uncompressed in a package made around them, so that mutations reach the part readers
// directly instead of garbling a deflate stream.
// Besides crashes it checks that every sheet's grid is rectangular and that a failure
// carries a message.

#pragma once

#include "core/error_info.h"
#include "fuzz_limits.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

namespace sheetfold::fuzzing
{

inline void check(bool ok)
{
    if (!ok)
        std::abort();
}

inline void put16(std::string &b, std::uint32_t v)
{
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>((v >> 8) & 0xFF));
}

inline void put32(std::string &b, std::uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// A zip of stored members.
inline std::string stored_zip(const std::vector<std::pair<std::string, std::string_view>> &parts)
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

// What differs between the two package kinds.
struct PackageKind
{
    std::string_view ext;           // of the parts: "xml" or "bin"
    std::string_view styles_target; // as the workbook's relationships name it
    std::string_view workbook;      // the workbook part used when the input gives none
    Workbook (*read)(const std::uint8_t *data, std::size_t size, const ReadLimits &limits);
};

inline int fuzz_package(const std::uint8_t *data, std::size_t size, const PackageKind &kind)
{
    const ReadLimits limits = fuzz_limits();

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
        const std::string ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
        const std::string ext(kind.ext);
        const std::string rels = "<Relationships><Relationship Id=\"rId1\" Type=\"" + ns +
                                 "/worksheet\" Target=\"worksheets/sheet1." + ext +
                                 "\"/><Relationship Id=\"rId2\" Type=\"" + ns +
                                 "/sharedStrings\" Target=\"sharedStrings." + ext +
                                 "\"/><Relationship Id=\"rId3\" Type=\"" + ns + "/styles\" Target=\"" +
                                 std::string(kind.styles_target) + "\"/><Relationship Id=\"rId4\" Type=\"" + ns +
                                 "/worksheet\" Target=\"worksheets/sheet1." + ext + "\"/></Relationships>";
        std::vector<std::pair<std::string, std::string_view>> members = {
            {"xl/_rels/workbook." + ext + ".rels", rels},
            {"xl/workbook." + ext, parts.size() > 3 ? parts[3] : kind.workbook},
            {"xl/worksheets/sheet1." + ext, parts[0]},
        };
        if (parts.size() > 1)
            members.emplace_back("xl/sharedStrings." + ext, parts[1]);
        if (parts.size() > 2)
            members.emplace_back("xl/styles." + ext, parts[2]);
        package = stored_zip(members);
        bytes = reinterpret_cast<const std::uint8_t *>(package.data());
        len = package.size();
    }
    try
    {
        const Workbook wb = kind.read(bytes, len, limits);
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

} // namespace sheetfold::fuzzing
