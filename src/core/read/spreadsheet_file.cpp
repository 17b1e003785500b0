// Opening a spreadsheet file: the reader is chosen by what the bytes are, never by the suffix.

#include "core/container/compound_file.h"
#include "core/container/little_endian.h"
#include "core/container/zip_archive.h"
#include "core/error_info.h"
#include "core/read/mapped_file.h"
#include "core/read/ooxml_package.h"
#include "core/read/workbook_reader.h"

#include <cstring>

namespace sheetfold
{

namespace
{

// An encrypted OOXML package is a compound file holding an "EncryptedPackage" stream.
bool holds_encrypted_package(const std::uint8_t *data, std::size_t size)
{
    static const char name[] = "EncryptedPackage";
    std::uint8_t pattern[32];
    for (int i = 0; i < 16; ++i)
    {
        pattern[2 * i] = static_cast<std::uint8_t>(name[i]);
        pattern[2 * i + 1] = 0;
    }
    const std::uint8_t *end = data + size;
    for (const std::uint8_t *p = data; p + 32 <= end; ++p)
    {
        p = static_cast<const std::uint8_t *>(std::memchr(p, 'E', static_cast<std::size_t>(end - p)));
        if (!p || p + 32 > end)
            break;
        if (std::memcmp(p, pattern, 32) == 0)
            return true;
    }
    return false;
}

} // namespace

SpreadsheetFormat sniff_spreadsheet(const std::uint8_t *data, std::size_t size)
{
    if (size >= 4 && data[0] == 'P' && data[1] == 'K' &&
        ((data[2] == 3 && data[3] == 4) || (data[2] == 5 && data[3] == 6) || (data[2] == 7 && data[3] == 8)))
        return SpreadsheetFormat::Zip;
    if (CompoundFile::has_signature(data, size))
        return SpreadsheetFormat::Compound;
    if (size >= 8)
    {
        // A bare BIFF stream opens with a BOF record of a plausible length and substream type.
        const unsigned id = le_u16(data);
        const unsigned len = le_u16(data + 2);
        const unsigned type = le_u16(data + 6);
        const bool bof_id = id == 0x0009 || id == 0x0209 || id == 0x0409 || id == 0x0809;
        const bool known_type = type == 0x0005 || type == 0x0010 || type == 0x0020 || type == 0x0040 || type == 0x0100;
        if (bof_id && len >= 4 && len <= 32 && size >= 4 + len && known_type)
            return SpreadsheetFormat::Biff;
    }
    return SpreadsheetFormat::Unknown;
}

Workbook read_ooxml(const std::uint8_t *data, std::size_t size, const ReadLimits &limits)
{
    if (CompoundFile::has_signature(data, size))
    {
        if (holds_encrypted_package(data, size))
            throw_format_error(QStringLiteral("password-protected workbook"));
        throw_format_error(QStringLiteral("not a zip file (an OLE compound file, such as a .xls workbook)"));
    }
    const ReadScope scope(limits);
    ZipArchive zip(data, size, scope.limits());
    // The workbook part tells the two kinds apart: XML (.xlsx, .xlsm) or binary records (.xlsb).
    const std::string wb = find_workbook_part(zip);
    if (wb.size() >= 4 && lower_ascii(std::string_view(wb).substr(wb.size() - 4)) == ".bin")
        return read_xlsb_package(zip, wb);
    return read_xlsx_package(zip, wb);
}

namespace
{
Workbook read_bytes(const std::uint8_t *data, std::size_t n, const ReadLimits &limits, const QStringList &passwords)
{
    switch (sniff_spreadsheet(data, n))
    {
    case SpreadsheetFormat::Zip:
        return read_ooxml(data, n, limits);
    case SpreadsheetFormat::Compound:
    case SpreadsheetFormat::Biff:
        // read_xls also recognises an encrypted package inside a compound file.
        return read_xls(data, n, limits, passwords);
    case SpreadsheetFormat::Unknown:
        break;
    }
    throw SheetfoldError(ErrorKind::FileFormatError,
                         QStringLiteral("unsupported file format: not a spreadsheet workbook"));
}
} // namespace

Workbook read_spreadsheet_file(const QString &path, const ReadLimits &limits, const QStringList &passwords)
{
    // Readers get the file's bytes as one block: a guarded memory map, or a copy.
    const MappedFile file(path);
    if (file.size() == 0)
        throw SheetfoldError(ErrorKind::FileFormatError,
                             QStringLiteral("unsupported file format: the file is empty"));
    Workbook book;
    try
    {
        book = read_bytes(file.data(), file.size(), limits, passwords);
    }
    catch (...)
    {
        // A file that changed under the reader fails for that reason, whatever the reader made of it.
        file.check_unchanged();
        throw;
    }
    file.check_unchanged();
    return book;
}

} // namespace sheetfold
