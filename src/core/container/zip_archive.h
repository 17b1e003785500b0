#pragma once

#include "core/container/read_limits.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sheetfold
{

// A source of bytes read front to back in chunks (a zip member being inflated, a
// buffer in memory). read() fills at most cap bytes and returns 0 only at the end.
class ByteSource
{
  public:
    virtual ~ByteSource() = default;
    virtual std::size_t read(std::uint8_t *out, std::size_t cap) = 0;
};

struct ZipEntry
{
    std::string name; // as stored, with '\' turned into '/'
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0; // as declared: a hint, never trusted
    std::uint64_t local_header_offset = 0;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint32_t crc32 = 0; // of the member's bytes, from the zip directory
};

// The central directory of a zip file held in memory (a memory map). Members are
// read through ZipMemberStream; every inflated byte counts against the archive's
// budget so that no member, and no number of members, can inflate without bound.
class ZipArchive
{
  public:
    // Throws SheetfoldError ("not a zip file", "damaged zip file: ...").
    ZipArchive(const std::uint8_t *data, std::size_t size, const ReadLimits &limits);

    const std::vector<ZipEntry> &entries() const { return entries_; }
    // Exact name, compared without regard to ASCII case and with a leading '/' ignored.
    const ZipEntry *find(std::string_view name) const;

    const ReadLimits &limits() const { return limits_; }
    const std::uint8_t *data() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    friend class ZipMemberStream;
    const std::uint8_t *data_;
    std::size_t size_;
    ReadLimits limits_;
    std::vector<ZipEntry> entries_;
    std::unordered_map<std::string, std::size_t> index_; // lower-case name -> entry
    std::uint64_t inflated_total_ = 0;                   // over all members read so far
};

// Streams one member of a ZipArchive: stored members are copied, deflated ones
// inflated chunk by chunk. Throws SheetfoldError on damage ("damaged member ..." when the
// bytes do not match the member's CRC-32, checked once all of them were read) and on
// inflation beyond the archive's limits ("zip bomb: ...").
class ZipMemberStream final : public ByteSource
{
  public:
    ZipMemberStream(ZipArchive &zip, const ZipEntry &entry);
    ~ZipMemberStream() override;
    ZipMemberStream(const ZipMemberStream &) = delete;
    ZipMemberStream &operator=(const ZipMemberStream &) = delete;

    std::size_t read(std::uint8_t *out, std::size_t cap) override;
    std::uint64_t produced() const { return produced_; }

  private:
    void account(std::size_t n);
    void check_crc(const std::uint8_t *bytes, std::size_t n);

    ZipArchive &zip_;
    const ZipEntry &entry_;
    const std::uint8_t *src_ = nullptr;
    std::uint64_t src_len_ = 0;
    std::uint64_t src_pos_ = 0;
    std::uint64_t produced_ = 0;
    std::uint64_t cap_ = 0; // the most this member may inflate to
    bool deflated_ = false; // method 8; otherwise stored
    struct Inflater;
    std::unique_ptr<Inflater> z_; // made when the first deflated bytes are asked for
    bool done_ = false;
    std::uint32_t crc_ = 0; // of the bytes handed out so far
};

// The text with its ASCII letters in lower case (zip member names are matched without
// regard to case).
std::string lower_ascii(std::string_view s);

// Reads a whole member into a string (for small parts), within the archive's limits.
std::string read_zip_member(ZipArchive &zip, const ZipEntry &entry);

} // namespace sheetfold
