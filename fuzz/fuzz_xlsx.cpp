// libFuzzer target for the .xlsx/.xlsm reader (zip directory, inflate, XML parts). The input
// is a whole package or the sheet XML, shared strings, styles and workbook part (see
// ooxml_fuzz_package.h); the styles are named by an absolute target.
// Seeds: fuzz/ooxml_seeds.py writes both kinds from the corpus and small fixtures.

#include "ooxml_fuzz_package.h"

using namespace sheetfold;
using namespace sheetfold::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const std::string workbook =
        "<workbook xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        "<workbookPr date1904=\"0\"/><sheets><sheet name=\"A\" sheetId=\"1\" r:id=\"rId1\"/>"
        "<sheet name=\"B\" sheetId=\"2\" state=\"hidden\" r:id=\"rId4\"/></sheets></workbook>";
    return fuzz_package(data, size, {"xml", "/xl/styles.xml", workbook, &read_ooxml});
}
