#pragma once

// How values are laid out in pages: little-endian plain values, unsigned LEB128, bit packing
// and the run-length / bit-packed hybrid of definition levels and dictionary indices.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace sheetfold::parquet
{

inline void put_le32(std::string &out, std::uint32_t v)
{
    char b[4];
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<char>(v >> (8 * i));
    out.append(b, 4);
}

template <class T> std::string le_bytes(T v)
{
    std::string out(sizeof(T), '\0');
    std::memcpy(out.data(), &v, sizeof(T)); // the platforms we build for are little-endian
    return out;
}
static_assert(std::endian::native == std::endian::little, "values are written in the machine's byte order");

inline void put_uleb(std::string &out, std::uint64_t v)
{
    while (v >= 0x80)
    {
        out.push_back(static_cast<char>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

// `count` values of `width` bits each, least significant bit first, padded with zeros to a
// multiple of eight values.
template <class T> void put_bit_packed(std::string &out, const T *v, std::size_t count, int width)
{
    const std::size_t padded = (count + 7) / 8 * 8;
    const std::size_t at = out.size();
    out.resize(at + padded * static_cast<std::size_t>(width) / 8); // the padding's bits are zeros
    char *o = out.data() + at;
    std::uint64_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        acc |= static_cast<std::uint64_t>(v[i]) << bits;
        bits += width;
        while (bits >= 8)
        {
            *o++ = static_cast<char>(acc & 0xFF);
            acc >>= 8;
            bits -= 8;
        }
    }
    if (bits > 0)
        *o = static_cast<char>(acc & 0xFF);
}

// The run-length / bit-packed hybrid: runs of eight or more equal values as a repeated run,
// everything between them bit-packed in groups of eight.
template <class T> void put_hybrid(std::string &out, const T *v, std::size_t n, int width)
{
    const int value_bytes = (width + 7) / 8;
    auto literal = [&](std::size_t from, std::size_t count) {
        put_uleb(out, ((count + 7) / 8) << 1 | 1);
        put_bit_packed(out, v + from, count, width);
    };
    std::size_t literal_from = 0;
    std::size_t i = 0;
    while (i < n)
    {
        std::size_t j = i + 1;
        while (j < n && v[j] == v[i])
            ++j;
        if (j - i < 8)
        {
            i = j;
            continue;
        }
        // A bit-packed run ends on a group of eight: the repeated value fills the last group.
        if (i > literal_from)
        {
            const std::size_t pad = (8 - (i - literal_from) % 8) % 8;
            literal(literal_from, i - literal_from + pad);
            i += pad;
        }
        put_uleb(out, static_cast<std::uint64_t>(j - i) << 1);
        const auto value = static_cast<std::uint32_t>(v[i]);
        for (int b = 0; b < value_bytes; ++b)
            out.push_back(static_cast<char>(value >> (8 * b)));
        i = j;
        literal_from = j;
    }
    if (literal_from < n)
        literal(literal_from, n - literal_from);
}

inline int bit_width(std::uint64_t max_value)
{
    return std::max(1, static_cast<int>(std::bit_width(max_value)));
}

} // namespace sheetfold::parquet
