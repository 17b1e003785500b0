/*
 * Reads a zip file held in memory: the constructor finds the end record, works out how far the
 * recorded offsets are off, and turns the central directory into entries_ plus an index by
 * lowercased name. A ZipMemberStream opened on one of those entries hands out the member's bytes
 * piece by piece, copied or inflated. Each piece passes account(), which also adds to a total that
 * the archive's streams share, and then check_crc(), which compares the sum once the end is
 * reached. Callers therefore need to read until read() returns 0. Damage and exceeded limits are
 * reported by throwing through fail().
 */
#include "core/container/zip_archive.h"

#include "core/container/little_endian.h"
#include "core/error_info.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <algorithm>
#include <cstring>

namespace sheetfold
{

namespace
{

[[noreturn]] void fail(const QString &message)
{
    throw SheetfoldError(ErrorKind::FileFormatError, message);
}

QString member_name(const ZipEntry &e)
{
    // The cut at 200 bytes keeps error messages short; a name in the directory can have up to
    // 65535.
    return QString::fromUtf8(e.name.data(), static_cast<qsizetype>(std::min<std::size_t>(e.name.size(), 200)));
}

constexpr std::uint32_t SIG_LOCAL = 0x04034b50;
constexpr std::uint32_t SIG_CENTRAL = 0x02014b50;
constexpr std::uint32_t SIG_EOCD = 0x06054b50;
constexpr std::uint32_t SIG_EOCD64 = 0x06064b50;
constexpr std::uint32_t SIG_EOCD64_LOCATOR = 0x07064b50;

} // namespace

// Changes A to Z only, whatever the locale, and leaves the bytes of multi-byte UTF-8 characters
// alone. Index keys and lookups must both go through it, or they would not meet.
std::string lower_ascii(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The bytes are not copied, so data must stay readable for as long as the archive and its streams
// are in use.
ZipArchive::ZipArchive(const std::uint8_t *data, std::size_t size, const ReadLimits &limits)
    : data_(data), size_(size), limits_(limits)
{
    if (size < 22)
        fail(size == 0 ? QStringLiteral("not a zip file (the file is empty)") : QStringLiteral("not a zip file"));
    // The end record sits in the last 22 + 65535 bytes (its comment may be that long).
    std::size_t eocd = std::size_t(-1);
    const std::size_t lowest = size > 22 + 65535 ? size - 22 - 65535 : 0;
    // Searches backwards, so the end record nearest the end of the file wins. The test runs before
    // the decrement: the body sees size - 22 down to lowest, and a 22-byte file gets one round
    // with i = 0.
    for (std::size_t i = size - 22 + 1; i-- > lowest;)
    {
        if (data[i] == 0x50 && le_u32(data + i) == SIG_EOCD)
        {
            eocd = i;
            break;
        }
    }
    if (eocd == std::size_t(-1))
    {
        if (size >= 4 && le_u32(data) == SIG_LOCAL)
            fail(QStringLiteral("damaged zip file: the zip directory is missing (the file may be cut short)"));
        fail(QStringLiteral("not a zip file"));
    }
    std::uint64_t count = le_u16(data + eocd + 10);
    std::uint64_t cd_size = le_u32(data + eocd + 12);
    std::uint64_t cd_offset = le_u32(data + eocd + 16);
    std::uint64_t cd_end_limit = eocd;
    if (eocd >= 20 && le_u32(data + eocd - 20) == SIG_EOCD64_LOCATOR)
    {
        std::uint64_t off64 = le_u64(data + eocd - 20 + 8);
        auto is_record = [&](std::uint64_t at) {
            // The order matters: at <= eocd - 20 comes first so that the subtraction cannot wrap,
            // and the 56 bytes of the record are known to fit before its signature is read.
            return at <= eocd - 20 && eocd - 20 - at >= 56 && le_u32(data + at) == SIG_EOCD64;
        };
        // With data in front of the archive the recorded offset is short by its size;
        // the record usually sits right before its locator.
        if (!is_record(off64) && eocd >= 20 + 56 && is_record(eocd - 20 - 56))
            off64 = eocd - 20 - 56;
        // Without a valid ZIP64 record the 32-bit values read above stand.
        if (is_record(off64))
        {
            count = le_u64(data + off64 + 32);
            cd_size = le_u64(data + off64 + 40);
            cd_offset = le_u64(data + off64 + 48);
            cd_end_limit = off64;
        }
    }
    if (cd_size > cd_end_limit)
        fail(QStringLiteral("damaged zip file: the zip directory lies outside the file"));
    // Data put before the archive (a self-extracting stub) shifts every offset.
    const std::uint64_t cd_start = cd_end_limit - cd_size;
    std::uint64_t shift = 0;
    // The directory is expected to end right at the end record. If it has 100 bytes and that
    // record is at 1100, cd_start is 1000; a recorded offset of 900 then gives a shift of 100,
    // provided an entry's signature is found at 1000. If it is found at 900 instead, the offsets
    // are right and there is merely a gap before the end record.
    if (cd_offset != cd_start)
    {
        if (cd_offset > cd_start)
            fail(QStringLiteral("damaged zip file: the zip directory lies outside the file"));
        if (cd_start + 4 <= size && le_u32(data + cd_start) == SIG_CENTRAL)
            shift = cd_start - cd_offset;
        else if (cd_offset + 4 <= size && le_u32(data + cd_offset) == SIG_CENTRAL)
            shift = 0;
        else
            fail(QStringLiteral("damaged zip file: the zip directory lies outside the file"));
    }
    std::uint64_t p = cd_offset + shift;
    const std::uint64_t end = std::min<std::uint64_t>(p + cd_size, cd_end_limit);
    // A directory record takes at least 46 bytes, so cd_size / 46 keeps a false count from
    // reserving a huge amount of memory.
    entries_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, cd_size / 46)));
    // The signatures steer this loop, not count, which is used only for the reservation and the
    // check for an empty result.
    while (p + 46 <= end && le_u32(data + p) == SIG_CENTRAL)
    {
        const std::uint8_t *h = data + p;
        ZipEntry e;
        e.flags = le_u16(h + 8);
        e.method = le_u16(h + 10);
        e.crc32 = le_u32(h + 16);
        e.compressed_size = le_u32(h + 20);
        e.uncompressed_size = le_u32(h + 24);
        const std::uint16_t name_len = le_u16(h + 28);
        const std::uint16_t extra_len = le_u16(h + 30);
        const std::uint16_t comment_len = le_u16(h + 32);
        e.local_header_offset = le_u32(h + 42);
        const std::uint64_t next = p + 46 + name_len + extra_len + comment_len;
        // Checked before the name and extra field are touched, since both lie between h + 46 and
        // next.
        if (next > end)
            fail(QStringLiteral("damaged zip file: the zip directory is cut short"));
        e.name.assign(reinterpret_cast<const char *>(h + 46), name_len);
        std::replace(e.name.begin(), e.name.end(), '\\', '/');
        // ZIP64: the sizes and offset that do not fit in 32 bits are in extra field 1.
        const std::uint8_t *x = h + 46 + name_len;
        const std::uint8_t *x_end = x + extra_len;
        while (x + 4 <= x_end)
        {
            const std::uint16_t id = le_u16(x);
            const std::uint16_t len = le_u16(x + 2);
            const std::uint8_t *v = x + 4;
            if (v + len > x_end)
                break;
            if (id == 1)
            {
                const std::uint8_t *v_end = v + len;
                // The 64-bit values come in this fixed order, and one is present only if its
                // 32-bit field is all ones. When only compressed_size is 0xFFFFFFFF, the first 8
                // bytes are the compressed size.
                if (e.uncompressed_size == 0xFFFFFFFFu && v + 8 <= v_end)
                {
                    e.uncompressed_size = le_u64(v);
                    v += 8;
                }
                if (e.compressed_size == 0xFFFFFFFFu && v + 8 <= v_end)
                {
                    e.compressed_size = le_u64(v);
                    v += 8;
                }
                if (e.local_header_offset == 0xFFFFFFFFu && v + 8 <= v_end)
                    e.local_header_offset = le_u64(v);
            }
            x = v + len;
        }
        e.local_header_offset += shift;
        // The size before push_back is the position the new entry is about to get. Positions,
        // unlike pointers, stay right if entries_ has to grow.
        index_.emplace(lower_ascii(e.name), entries_.size());
        entries_.push_back(std::move(e));
        p = next;
    }
    if (entries_.empty() && count != 0)
        fail(QStringLiteral("damaged zip file: the zip directory is unreadable"));
}

const ZipEntry *ZipArchive::find(std::string_view name) const
{
    // Part names may be written with a leading slash, while the directory normally has none.
    while (!name.empty() && name.front() == '/')
        name.remove_prefix(1);
    auto it = index_.find(lower_ascii(name));
    if (it == index_.end())
        return nullptr;
    // Points into entries_, so it must not outlive the archive.
    return &entries_[it->second];
}

// ISA-L's inflater: as fast as a one-step inflate into a buffer of the whole member, while
// streaming into the reader's own small buffer (no memory the size of the member, and the
// bytes are still in the cache when they are read).
struct ZipMemberStream::Inflater
{
    inflate_state state;
};

ZipMemberStream::ZipMemberStream(ZipArchive &zip, const ZipEntry &entry) : zip_(zip), entry_(entry)
{
    const std::uint64_t size = zip.size_;
    const std::uint64_t off = entry.local_header_offset;
    // off > size is tested first to keep size - off from wrapping; the 30 bytes are the fixed part
    // of a local header.
    if (off > size || size - off < 30 || le_u32(zip.data_ + off) != SIG_LOCAL)
        fail(QStringLiteral("damaged zip file: the member %1 is missing").arg(member_name(entry)));
    if (entry.flags & 1)
        fail(QStringLiteral("password-protected workbook (encrypted zip member %1)").arg(member_name(entry)));
    const std::uint8_t *lh = zip.data_ + off;
    // The name and extra lengths come from the local header, because its extra field may differ in
    // length from the one in the directory.
    const std::uint64_t start = off + 30 + le_u16(lh + 26) + le_u16(lh + 28);
    if (start > size)
        fail(QStringLiteral("damaged zip file: the member %1 is cut short").arg(member_name(entry)));
    src_ = zip.data_ + start;
    const std::uint64_t avail = size - start;
    if (entry.method == 0)
    {
        if (entry.compressed_size > avail)
            fail(QStringLiteral("damaged zip file: the member %1 is cut short").arg(member_name(entry)));
        src_len_ = entry.compressed_size;
    }
    else if (entry.method == 8)
    {
        // A writer that streamed the member may leave its size at 0 here; the deflate
        // stream marks its own end, so the rest of the file serves as input then.
        src_len_ = entry.compressed_size == 0 ? avail : std::min(entry.compressed_size, avail);
        deflated_ = true;
    }
    else
    {
        fail(QStringLiteral("unsupported zip compression method %1 in %2").arg(entry.method).arg(member_name(entry)));
    }
    const ReadLimits &lim = zip.limits_;
    // The floor lets small members exceed the ratio. With a floor of 1000000 and a ratio of 100,
    // 5000 compressed bytes may yield 1000000 and 50000 may yield 5000000, both still subject to
    // max_inflated_bytes.
    const std::uint64_t by_ratio = std::max<std::uint64_t>(
        static_cast<std::uint64_t>(std::max<std::int64_t>(lim.inflate_ratio_floor, 0)),
        src_len_ * static_cast<std::uint64_t>(std::max<std::int64_t>(lim.max_inflate_ratio, 1)));
    cap_ = std::min<std::uint64_t>(by_ratio,
                                   static_cast<std::uint64_t>(std::max<std::int64_t>(lim.max_inflated_bytes, 0)));
}

// Defined here, where Inflater is a complete type, as deleting it through z_ requires.
ZipMemberStream::~ZipMemberStream() = default;

void ZipMemberStream::account(std::size_t n)
{
    produced_ += n;
    // Reading the same member again through a new stream counts again.
    zip_.inflated_total_ += n;
    const auto total_cap = static_cast<std::uint64_t>(std::max<std::int64_t>(zip_.limits_.max_inflated_bytes, 0));
    if (produced_ > cap_ || zip_.inflated_total_ > total_cap)
    {
        if (zip_.inflated_total_ > total_cap || produced_ >= total_cap)
            fail(QStringLiteral("zip bomb: the workbook inflates beyond %1 bytes").arg(total_cap));
        fail(QStringLiteral("zip bomb: %1 inflates more than %2 times its compressed size")
                 .arg(member_name(entry_))
                 .arg(zip_.limits_.max_inflate_ratio));
    }
}

// Adds the bytes handed out to the running CRC-32; at the end of the member the sum must be
// the one the zip directory records.
void ZipMemberStream::check_crc(const std::uint8_t *bytes, std::size_t n)
{
    if (n)
        crc_ = static_cast<std::uint32_t>(libdeflate_crc32(crc_, bytes, n));
    // read() has to set done_ before calling this, or the comparison is missed.
    if (done_ && crc_ != entry_.crc32)
        fail(QStringLiteral("damaged member %1: its bytes do not match its CRC-32").arg(member_name(entry_)));
}

std::size_t ZipMemberStream::read(std::uint8_t *out, std::size_t cap)
{
    // A zero cap also returns 0, so 0 means the end only when there was room for output.
    if (done_ || cap == 0)
        return 0;
    if (!deflated_)
    {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(cap, src_len_ - src_pos_));
        std::memcpy(out, src_ + src_pos_, n);
        src_pos_ += n;
        // A stored member ends on the call after its last byte, and only that call compares the
        // CRC-32.
        if (n == 0)
            done_ = true;
        account(n);
        check_crc(out, n);
        return n;
    }
    if (!z_)
    {
        z_ = std::make_unique<Inflater>();
        isal_inflate_init(&z_->state);
        z_->state.crc_flag = ISAL_DEFLATE; // raw deflate; the CRC-32 is checked here
    }
    inflate_state &z = z_->state;
    std::size_t got = 0;
    // Inflating can consume input, such as a block header, without producing output. Returning 0
    // then would look like the end, so it goes on until there are bytes or the stream finishes.
    while (got == 0)
    {
        // ISA-L counts in 32-bit units; feed it at most 1 GiB at a time.
        const std::uint64_t in_left = src_len_ - src_pos_;
        const auto in_now = static_cast<std::uint32_t>(std::min<std::uint64_t>(in_left, 1u << 30));
        z.next_in = const_cast<std::uint8_t *>(src_ + src_pos_);
        z.avail_in = in_now;
        z.next_out = out;
        z.avail_out = static_cast<std::uint32_t>(std::min<std::size_t>(cap, 1u << 30));
        const std::uint32_t out_before = z.avail_out;
        const int rc = isal_inflate(&z);
        // Counts only what ISA-L took: with 1000 bytes offered and 200 left over, src_pos_ moves
        // by 800 and the next round starts at the first untaken byte.
        src_pos_ += in_now - z.avail_in;
        got = out_before - z.avail_out;
        if (rc < 0 || rc == ISAL_NEED_DICT)
            fail(QStringLiteral("damaged zip file: corrupt compressed data in %1").arg(member_name(entry_)));
        if (z.block_state == ISAL_BLOCK_FINISH)
        {
            done_ = true;
            break;
        }
        if (got == 0 && src_pos_ >= src_len_)
            fail(QStringLiteral("damaged zip file: the member %1 is cut short").arg(member_name(entry_)));
        // Neither input taken nor output made means that another round would change nothing and
        // the loop would never end.
        if (got == 0 && z.avail_in == in_now)
            fail(QStringLiteral("damaged zip file: corrupt compressed data in %1").arg(member_name(entry_)));
    }
    account(got);
    check_crc(out, got);
    return got;
}

std::string read_zip_member(ZipArchive &zip, const ZipEntry &entry)
{
    ZipMemberStream s(zip, entry);
    std::string out;
    // The recorded size is only a hint, capped at 1 MiB. The spare 4096 bytes let the last read,
    // which returns 0, happen without growing the buffer when the hint is exact.
    out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(entry.uncompressed_size, 1u << 20)) + 4096);
    std::size_t len = 0;
    for (;;)
    {
        // A full buffer must grow before the next read, as a zero cap would be taken for the end.
        // A 3 MiB member starts with 1052672 bytes and doubles twice, to 4210688.
        if (len == out.size())
            out.resize(out.size() * 2);
        const std::size_t n = s.read(reinterpret_cast<std::uint8_t *>(out.data()) + len, out.size() - len);
        if (n == 0)
            break;
        len += n;
    }
    out.resize(len);
    return out;
}

} // namespace sheetfold
