#pragma once

// Numbers as the binary containers and workbook formats store them: little-endian, at any
// byte offset (no alignment assumed).

#include <QtEndian>

#include <bit>
#include <cstdint>

namespace sheetfold
{

inline std::uint16_t le_u16(const std::uint8_t *p)
{
    return qFromLittleEndian<std::uint16_t>(p);
}

inline std::uint32_t le_u32(const std::uint8_t *p)
{
    return qFromLittleEndian<std::uint32_t>(p);
}

inline std::uint64_t le_u64(const std::uint8_t *p)
{
    return qFromLittleEndian<std::uint64_t>(p);
}

inline double le_f64(const std::uint8_t *p)
{
    return std::bit_cast<double>(le_u64(p));
}

} // namespace sheetfold
