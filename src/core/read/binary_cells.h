#pragma once

// Cell values as both binary workbook formats (.xls records and .xlsb records) store them.

#include <QString>

#include <cstdint>
#include <cstring>

namespace sheetfold
{

// An RK number: a 30-bit integer or the upper 30 bits of a double, divided by 100 when
// the lowest bit is set.
inline double rk_value(std::uint32_t rk)
{
    double v;
    if (rk & 2)
        v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    else
    {
        const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&v, &bits, sizeof v);
    }
    return (rk & 1) ? v / 100.0 : v;
}

// The text of a cell error code, as .xls and .xlsb records store it; a code the formats
// do not name reads as #N/A.
inline QString error_code_text(std::uint8_t code)
{
    switch (code)
    {
    case 0x00:
        return QStringLiteral("#NULL!");
    case 0x07:
        return QStringLiteral("#DIV/0!");
    case 0x0F:
        return QStringLiteral("#VALUE!");
    case 0x17:
        return QStringLiteral("#REF!");
    case 0x1D:
        return QStringLiteral("#NAME?");
    case 0x24:
        return QStringLiteral("#NUM!");
    case 0x2A:
        return QStringLiteral("#N/A");
    case 0x2B:
        return QStringLiteral("#GETTING_DATA");
    default:
        return QStringLiteral("#N/A");
    }
}

} // namespace sheetfold
