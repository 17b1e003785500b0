// libFuzzer target for the .xlsb reader (binary record streams). The input is a whole
// package or the sheet's records, shared strings, styles and workbook records (see
// ooxml_fuzz_package.h).
// Seeds: fuzz/ooxml_seeds.py writes both kinds from the corpus and small fixtures.

#include "ooxml_fuzz_package.h"

using namespace sheetfold;
using namespace sheetfold::fuzzing;

namespace
{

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const std::string book = default_book();
    return fuzz_package(data, size, {"bin", "styles.bin", book, &read_ooxml});
}
