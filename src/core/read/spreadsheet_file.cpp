// Opening a spreadsheet file: the reader is chosen by what the bytes are, never by the suffix.

#include "core/container/compound_file.h"
#include "core/error_info.h"
#include "core/read/mapped_file.h"
#include "core/read/workbook_reader.h"

#include <cstring>

namespace sheetfold
{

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
        const unsigned id = data[0] | (data[1] << 8);
        const unsigned len = data[2] | (data[3] << 8);
        const unsigned type = data[6] | (data[7] << 8);
        const bool bof_id = id == 0x0009 || id == 0x0209 || id == 0x0409 || id == 0x0809;
        const bool known_type = type == 0x0005 || type == 0x0010 || type == 0x0020 || type == 0x0040 || type == 0x0100;
        if (bof_id && len >= 4 && len <= 32 && size >= 4 + len && known_type)
            return SpreadsheetFormat::Biff;
    }
    return SpreadsheetFormat::Unknown;
}

namespace
{
Workbook read_bytes(const std::uint8_t *data, std::size_t n, const ReadLimits &limits, const QStringList &passwords)
{
    switch (sniff_spreadsheet(data, n))
    {
    case SpreadsheetFormat::Zip:
        return read_xlsx(data, n, limits);
    case SpreadsheetFormat::Compound:
    case SpreadsheetFormat::Biff:
        // read_xls also recognises an encrypted package inside a compound file.
        return read_xls(data, n, limits, passwords);
    case SpreadsheetFormat::Unknown:
        break;
    }
    throw SheetfoldError(QStringLiteral("FileFormatError"),
                         QStringLiteral("unsupported file format: not a spreadsheet workbook"));
}
} // namespace

Workbook read_spreadsheet_file(const QString &path, const ReadLimits &limits, const QStringList &passwords)
{
    // Readers get the file's bytes as one block: a guarded memory map, or a copy.
    const MappedFile file(path);
    if (file.size() == 0)
        throw SheetfoldError(QStringLiteral("FileFormatError"),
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
