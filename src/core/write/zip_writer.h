#pragma once

#include <QByteArray>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sheetfold
{

class PendingFile;

// One piece of a member's deflate stream, compressed on its own: its bytes end at a byte
// boundary without closing the stream, so pieces written one after the other form one
// stream (closed by ZipWriter::end_member).
struct DeflatedPiece
{
    std::vector<char> bytes;   // room, reused from piece to piece: the piece is its first `size`
    std::size_t size = 0;
    std::uint32_t crc = 0;     // CRC-32 of the raw piece
    std::uint64_t raw_size = 0;
};

// Compresses pieces at the fastest level; one per thread, reused for many pieces.
class PieceCompressor
{
  public:
    PieceCompressor();
    ~PieceCompressor();
    PieceCompressor(const PieceCompressor &) = delete;
    PieceCompressor &operator=(const PieceCompressor &) = delete;

    void compress(std::string_view raw, DeflatedPiece &out);

  private:
    struct Stream;
    Stream *z_;
};

// Writes a zip file front to back into a pending file: small members whole, one large member
// as a stream of deflated pieces. ZIP64 records are written where sizes or offsets need them;
// a streamed member that may pass 4 GB must be begun with `zip64`. Throws SheetfoldError.
class ZipWriter
{
  public:
    explicit ZipWriter(PendingFile &out);

    void add(const QByteArray &name, std::string_view data);

    void begin_member(const QByteArray &name, bool zip64);
    void append(const DeflatedPiece &piece);
    void end_member();

    // Writes the central directory; nothing may be added after it.
    void finish();

  private:
    struct Member
    {
        QByteArray name;
        std::uint64_t offset = 0;
        std::uint64_t compressed = 0;
        std::uint64_t raw = 0;
        std::uint32_t crc = 0;
        bool zip64 = false;
    };
    void put(std::string_view bytes);
    std::string local_header(const Member &m) const;

    PendingFile &out_;
    std::uint64_t pos_ = 0;
    std::uint16_t dos_time_ = 0;
    std::uint16_t dos_date_ = 0;
    std::vector<Member> members_;
};

} // namespace sheetfold
