// libFuzzer target: any bytes handed to the .xls reader either load or fail with SheetfoldError.
#include "core/error_info.h"
#include "fuzz_limits.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const sheetfold::ReadLimits limits = sheetfold::fuzzing::fuzz_limits();
    try
    {
        const sheetfold::Workbook wb = sheetfold::read_xls(data, size, limits);
        std::size_t cells = 0;
        for (const auto &sheet : wb)
            for (const auto &c : sheet.table.cells())
                cells += c.to_text().size();
        (void)cells;
    }
    catch (const sheetfold::SheetfoldError &)
    {
    }
    return 0;
}
