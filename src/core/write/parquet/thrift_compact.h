/*
 * Appends Thrift compact-protocol bytes straight to a caller-owned string, which must outlive the
 * writer. Field headers hold the distance from the previous field id, so the writer keeps the last
 * id of the open struct and stacks those of the enclosing ones. Each begin, element_begin or
 * top_begin therefore needs its own end, and a list call must be followed by exactly as many
 * elements as it announced.
 */
#pragma once

// Thrift's compact protocol, as far as the footer and the page headers use it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sheetfold::parquet
{

enum CompactType : std::uint8_t
{
    CT_TRUE = 1,
    CT_FALSE = 2,
    CT_BYTE = 3,
    CT_I16 = 4,
    CT_I32 = 5,
    CT_I64 = 6,
    CT_BINARY = 8,
    CT_LIST = 9,
    CT_STRUCT = 12,
};

class CompactWriter
{
  public:
    explicit CompactWriter(std::string &out) : out_(out) {}

    void i32(int id, std::int32_t v)
    {
        field(id, CT_I32);
        varint(zigzag(v));
    }
    void i16(int id, std::int16_t v)
    {
        field(id, CT_I16);
        varint(zigzag(v));
    }
    void i64(int id, std::int64_t v)
    {
        field(id, CT_I64);
        varint(zigzag(v));
    }
    void i8(int id, std::int8_t v)
    {
        field(id, CT_BYTE);
        out_.push_back(static_cast<char>(v));
    }
    // The value travels in the header's type nibble, so no byte follows.
    void boolean(int id, bool v) { field(id, v ? CT_TRUE : CT_FALSE); }
    void binary(int id, std::string_view v)
    {
        field(id, CT_BINARY);
        element_binary(v);
    }
    // A struct-valued field; close it with end().
    void begin(int id)
    {
        field(id, CT_STRUCT);
        push();
    }
    // An empty struct-valued field (the marker structs of logical types).
    void empty(int id)
    {
        begin(id);
        end();
    }
    void end()
    {
        // The zero byte is the stop marker; restoring the outer id keeps the next sibling's delta
        // right.
        out_.push_back(0);
        last_ = stack_.back();
        stack_.pop_back();
    }
    void list(int id, CompactType element, std::size_t size)
    {
        field(id, CT_LIST);
        // Size 15 in the high nibble means a varint size follows: 3 i32s give 0x35, 15 give 0xF5
        // 0x0F.
        if (size < 15)
            out_.push_back(static_cast<char>((size << 4) | element));
        else
        {
            out_.push_back(static_cast<char>(0xF0 | element));
            varint(size);
        }
    }
    // List elements.
    void element_i32(std::int32_t v) { varint(zigzag(v)); }
    void element_binary(std::string_view v)
    {
        varint(v.size());
        out_.append(v);
    }
    void element_begin() { push(); }
    // The outermost struct is written without a field header.
    void top_begin() { push(); }

  private:
    static std::uint64_t zigzag(std::int64_t v)
    {
        // Keeps small negatives short: 0, -1, 1, -2 become 0, 1, 2, 3.
        return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
    }
    void varint(std::uint64_t v)
    {
        // Seven bits a byte, lowest first, the high bit meaning more follow: 300 gives 0xAC 0x02.
        while (v >= 0x80)
        {
            out_.push_back(static_cast<char>((v & 0x7F) | 0x80));
            v >>= 7;
        }
        out_.push_back(static_cast<char>(v));
    }
    void field(int id, CompactType type)
    {
        const int delta = id - last_;
        // Field 3 after field 1 as an i32 is the single byte 0x25; a repeated, lower or distant id
        // is written in full.
        if (delta > 0 && delta <= 15)
            out_.push_back(static_cast<char>((delta << 4) | type));
        else
        {
            out_.push_back(static_cast<char>(type));
            varint(zigzag(id));
        }
        last_ = id;
    }
    void push()
    {
        stack_.push_back(last_);
        last_ = 0;
    }

    std::string &out_;
    std::vector<int> stack_;
    int last_ = 0;
};

} // namespace sheetfold::parquet
