/*
 * Writes a zip archive front to back into a pending file, with deflate as the method of each
 * member. Small members go through add(), which compresses them in one call; a streamed one takes
 * begin_member(), append() for its pieces in order, and end_member(), which goes back to write the
 * header again with the final sizes and CRC. The pieces come from PieceCompressor, which shares no
 * state with the archive. pos_ tracks where the next byte goes and members_ what was written, from
 * which finish(), called last, builds the central directory.
 */
#include "core/write/zip_writer.h"

#include "core/write/output_file.h"

#include <QDateTime>

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <new>

namespace sheetfold
{

namespace
{
constexpr std::uint32_t SIG_LOCAL = 0x04034b50;
constexpr std::uint32_t SIG_CENTRAL = 0x02014b50;
constexpr std::uint32_t SIG_END = 0x06054b50;
constexpr std::uint32_t SIG_END64 = 0x06064b50;
constexpr std::uint32_t SIG_LOCATOR64 = 0x07064b50;
// Largest value of a 32-bit field. In a size or offset field it sends readers to a ZIP64 record
// for the real value, so a value equal to it already needs one.
constexpr std::uint32_t MAX32 = 0xFFFFFFFFu;
constexpr std::uint16_t ZIP64_EXTRA = 0x0001;
constexpr std::uint16_t VERSION_PLAIN = 20;
constexpr std::uint16_t VERSION_ZIP64 = 45;
constexpr std::uint16_t METHOD_DEFLATE = 8;

void le16(std::string &s, std::uint64_t v)
{
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void le32(std::string &s, std::uint64_t v)
{
    le16(s, v & 0xFFFF);
    le16(s, (v >> 16) & 0xFFFF);
}

void le64(std::string &s, std::uint64_t v)
{
    le32(s, v & MAX32);
    le32(s, v >> 32);
}

std::uint32_t crc_of(std::string_view data)
{
    return libdeflate_crc32(0, data.data(), data.size());
}

struct CompressorDeleter
{
    void operator()(libdeflate_compressor *c) const { libdeflate_free_compressor(c); }
};
} // namespace

// ISA-L's level 1: about three times as fast as zlib's fastest level on sheet XML, and its
// output is a little smaller. Its state and level buffer are kept for many pieces.
struct PieceCompressor::Stream
{
    isal_zstream z{};
    std::unique_ptr<std::uint8_t[]> level_buf{new std::uint8_t[ISAL_DEF_LVL1_DEFAULT]};
};

PieceCompressor::PieceCompressor() : z_(new Stream) {}

PieceCompressor::~PieceCompressor()
{
    delete z_;
}

// Each call starts a fresh deflate state, so a piece never refers back to data of another piece.
// Pieces can therefore be compressed in any order, as long as they are appended in the order of
// their raw data.
void PieceCompressor::compress(std::string_view raw, DeflatedPiece &out)
{
    isal_zstream &z = z_->z;
    isal_deflate_init(&z);
    // isal_deflate_init resets the level and its buffer, so both are set again for each piece.
    z.level = 1;
    z.level_buf = z_->level_buf.get();
    z.level_buf_size = ISAL_DEF_LVL1_DEFAULT;
    // A sync flush ends the piece on a byte boundary without a final block.
    z.flush = SYNC_FLUSH;
    z.end_of_stream = 0;
    out.crc = crc_of(raw);
    out.raw_size = raw.size();
    // Sheet XML shrinks to a tenth or less; the room grows when it does not.
    const std::size_t room = raw.size() / 4 + 1024;
    if (out.bytes.size() < room)
        out.bytes.resize(room);
    z.next_in = reinterpret_cast<std::uint8_t *>(const_cast<char *>(raw.data()));
    std::size_t in_left = raw.size();
    std::size_t used = 0;
    for (;;)
    {
        // ISA-L counts in 32-bit units; feed it at most 1 GiB at a time.
        const auto in_now = static_cast<std::uint32_t>(std::min<std::size_t>(in_left, 1u << 30));
        z.avail_in = in_now;
        // Set anew each round because a resize may have moved the buffer; next_in needs no such
        // care, as the compressor advances it itself.
        z.next_out = reinterpret_cast<std::uint8_t *>(out.bytes.data() + used);
        z.avail_out = static_cast<std::uint32_t>(std::min<std::size_t>(out.bytes.size() - used, 1u << 30));
        const std::uint32_t out_before = z.avail_out;
        if (const int rc = isal_deflate(&z); rc != COMP_OK)
            fail_output(QStringLiteral("Cannot compress the workbook's sheet: the compressor reported error %1").arg(rc));
        in_left -= in_now - z.avail_in;
        used += out_before - z.avail_out;
        // Done once every byte is in and the flush has been written with room to spare.
        if (z.avail_out == 0)
            out.bytes.resize(out.bytes.size() * 2);
        else if (in_left == 0 && z.internal_state.state == ZSTATE_NEW_HDR)
            break;
        else if (z.avail_out == out_before && z.avail_in == in_now)
            fail_output(QStringLiteral("Cannot compress the workbook's sheet: the compressor made no progress"));
    }
    out.size = used;
}

ZipWriter::ZipWriter(PendingFile &out) : out_(out)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    const int year = std::max(d.year(), 1980);
    // DOS dates count years from 1980, so an earlier clock is raised to that year above.
    // 2024-03-15 gives 44 << 9 | 3 << 5 | 15 = 22639.
    dos_date_ = static_cast<std::uint16_t>(((year - 1980) << 9) | (d.month() << 5) | d.day());
    // Five bits cannot hold 59, so seconds are kept in steps of two: 13:45:30 gives 28079.
    dos_time_ = static_cast<std::uint16_t>((t.hour() << 11) | (t.minute() << 5) | (t.second() / 2));
}

void ZipWriter::put(std::string_view bytes)
{
    out_.write(bytes.data(), bytes.size());
    pos_ += bytes.size();
}

// The length depends on the name and zip64, not on sizes or CRC. end_member relies on this to
// overwrite the header without touching the data after it.
std::string ZipWriter::local_header(const Member &m) const
{
    std::string h;
    le32(h, SIG_LOCAL);
    le16(h, m.zip64 ? VERSION_ZIP64 : VERSION_PLAIN);
    le16(h, 0);
    le16(h, METHOD_DEFLATE);
    le16(h, dos_time_);
    le16(h, dos_date_);
    le32(h, m.crc);
    le32(h, m.zip64 ? MAX32 : m.compressed);
    le32(h, m.zip64 ? MAX32 : m.raw);
    le16(h, static_cast<std::uint64_t>(m.name.size()));
    le16(h, m.zip64 ? 20 : 0);
    h.append(m.name.constData(), static_cast<std::size_t>(m.name.size()));
    if (m.zip64)
    {
        le16(h, ZIP64_EXTRA);
        le16(h, 16);
        le64(h, m.raw);
        le64(h, m.compressed);
    }
    return h;
}

void ZipWriter::add(const QByteArray &name, std::string_view data)
{
    // Kept per thread for later calls, since one libdeflate compressor must not serve two threads
    // at once.
    static thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> c(libdeflate_alloc_compressor(6));
    if (!c)
        throw std::bad_alloc();
    std::string packed(libdeflate_deflate_compress_bound(c.get(), data.size()), '\0');
    packed.resize(libdeflate_deflate_compress(c.get(), data.data(), data.size(), packed.data(), packed.size()));
    Member m;
    m.name = name;
    m.offset = pos_;
    m.crc = crc_of(data);
    m.raw = data.size();
    m.compressed = packed.size();
    m.zip64 = m.raw >= MAX32 || m.compressed >= MAX32;
    put(local_header(m));
    put(packed);
    members_.push_back(std::move(m));
}

void ZipWriter::begin_member(const QByteArray &name, bool zip64)
{
    Member m;
    m.name = name;
    m.offset = pos_;
    m.zip64 = zip64;
    put(local_header(m)); // sizes and CRC are filled in by end_member
    members_.push_back(std::move(m));
}

void ZipWriter::append(const DeflatedPiece &piece)
{
    Member &m = members_.back();
    // The first piece's CRC is taken as it is. Later ones are combined from the two CRCs and the
    // new piece's raw length, without reading the data again.
    m.crc = m.raw == 0 ? piece.crc
                       : static_cast<std::uint32_t>(crc32_combine(m.crc, piece.crc, static_cast<z_off_t>(piece.raw_size)));
    m.raw += piece.raw_size;
    m.compressed += piece.size;
    put(std::string_view(piece.bytes.data(), piece.size));
}

void ZipWriter::end_member()
{
    Member &m = members_.back();
    // An empty final block (fixed codes, end of block at once) closes the stream.
    static constexpr char FINAL_BLOCK[] = {0x03, 0x00};
    // The block takes ten bits: 1 for final, 01 for fixed codes, seven zeros for end of block.
    // Deflate fills bytes from the low bit, which gives 03 00.
    put(std::string_view(FINAL_BLOCK, 2));
    m.compressed += 2;
    if (!m.zip64 && (m.raw >= MAX32 || m.compressed >= MAX32))
        fail_output(QStringLiteral("Cannot write ") + out_.target() +
                    QStringLiteral(": a part of the workbook grew beyond 4 GB"));
    QFile &f = out_.file();
    const std::string header = local_header(m);
    if (!f.seek(static_cast<qint64>(m.offset)))
        fail_output(QStringLiteral("Cannot write ") + out_.target() + QStringLiteral(": ") + f.errorString());
    // Written past put(), so that pos_ stays at the end of the data; the second seek returns there
    // for the next member.
    out_.write(header.data(), header.size());
    if (!f.seek(static_cast<qint64>(pos_)))
        fail_output(QStringLiteral("Cannot write ") + out_.target() + QStringLiteral(": ") + f.errorString());
}

void ZipWriter::finish()
{
    const std::uint64_t cd_start = pos_;
    std::string cd;
    for (const Member &m : members_)
    {
        // The directory uses the 64-bit fields only for values that need them (a member begun
        // as ZIP64 but smaller keeps plain sizes here, which more readers accept).
        const bool big_sizes = m.raw >= MAX32 || m.compressed >= MAX32;
        const bool big_offset = m.offset >= MAX32;
        std::string extra;
        if (big_sizes)
        {
            // The ZIP64 values have a fixed order, raw, compressed, offset, and only those whose
            // 32-bit field is MAX32 are present. A small member that starts past 4 GB has just the
            // 8-byte offset.
            le64(extra, m.raw);
            le64(extra, m.compressed);
        }
        if (big_offset)
            le64(extra, m.offset);
        le32(cd, SIG_CENTRAL);
        le16(cd, VERSION_ZIP64);
        // A member begun as ZIP64 has a ZIP64 local header, so it asks for version 45 even when
        // its sizes are plain here.
        le16(cd, m.zip64 || big_offset ? VERSION_ZIP64 : VERSION_PLAIN);
        le16(cd, 0);
        le16(cd, METHOD_DEFLATE);
        le16(cd, dos_time_);
        le16(cd, dos_date_);
        le32(cd, m.crc);
        le32(cd, big_sizes ? MAX32 : m.compressed);
        le32(cd, big_sizes ? MAX32 : m.raw);
        le16(cd, static_cast<std::uint64_t>(m.name.size()));
        le16(cd, extra.empty() ? 0 : extra.size() + 4);
        le16(cd, 0); // comment
        le16(cd, 0); // disk
        le16(cd, 0); // internal attributes
        le32(cd, 0); // external attributes
        le32(cd, big_offset ? MAX32 : m.offset);
        cd.append(m.name.constData(), static_cast<std::size_t>(m.name.size()));
        if (!extra.empty())
        {
            le16(cd, ZIP64_EXTRA);
            le16(cd, extra.size());
            cd.append(extra);
        }
    }
    put(cd);
    const std::uint64_t cd_size = cd.size();
    const std::uint64_t count = members_.size();
    std::string end;
    const bool end64 = cd_start >= MAX32 || cd_size >= MAX32 || count >= 0xFFFF;
    if (end64)
    {
        // put(cd) has moved pos_ to the end of the directory, which is where this record, the
        // first in `end`, will land.
        const std::uint64_t end64_at = pos_;
        le32(end, SIG_END64);
        // Length of the rest of this record: 56 bytes in all, less 4 for the signature and 8 for
        // this field.
        le64(end, 44);
        le16(end, VERSION_ZIP64);
        le16(end, VERSION_ZIP64);
        le32(end, 0);
        le32(end, 0);
        le64(end, count);
        le64(end, count);
        le64(end, cd_size);
        le64(end, cd_start);
        le32(end, SIG_LOCATOR64);
        le32(end, 0);
        le64(end, end64_at);
        le32(end, 1);
    }
    le32(end, SIG_END);
    le16(end, 0);
    le16(end, 0);
    // Once the ZIP64 record exists, counts, size and offset here all hold their maximum, which
    // sends readers to it through the locator.
    le16(end, end64 ? 0xFFFF : count);
    le16(end, end64 ? 0xFFFF : count);
    le32(end, end64 ? MAX32 : cd_size);
    le32(end, end64 ? MAX32 : cd_start);
    le16(end, 0); // comment
    put(end);
}

} // namespace sheetfold
