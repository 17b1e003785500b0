/*
 * Reads a compound file, the OLE2 container of sectors, allocation tables and a directory, from
 * bytes in memory. The constructor works in a fixed order, since each step needs the one before:
 * header fields, sector table, mini sector table, directory, then the marks on the root's own
 * entries. After that find_stream turns a name into a directory position and read_stream turns the
 * position into bytes, loading the mini stream on first need. Broken structure throws a
 * FileFormatError, while sectors missing at the end of the file mostly just shorten what is read.
 */
#include "core/container/compound_file.h"

#include "core/container/little_endian.h"
#include "core/error_info.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace sheetfold
{

namespace
{
// Numbers up to this one name real sectors; the values above it are marks, such as the two below.
constexpr std::uint32_t MAX_REGULAR_SECTOR = 0xFFFFFFFAu;
constexpr std::uint32_t END_OF_CHAIN = 0xFFFFFFFEu;
constexpr std::uint32_t FREE_SECTOR = 0xFFFFFFFFu;
constexpr std::size_t HEADER_SIZE = 512;
constexpr std::size_t HEADER_DIFAT_ENTRIES = 109;
constexpr std::size_t ENTRY_SIZE = 128;
constexpr std::uint8_t SIGNATURE[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

[[noreturn]] void corrupt(const char *what)
{
    throw SheetfoldError(ErrorKind::FileFormatError, QStringLiteral("corrupt compound file: ") + QLatin1String(what));
}
} // namespace

// The size is tested first, so a buffer shorter than the signature is never compared.
bool CompoundFile::has_signature(const std::uint8_t *data, std::size_t size)
{
    return size >= sizeof SIGNATURE && std::memcmp(data, SIGNATURE, sizeof SIGNATURE) == 0;
}

// The bytes are not copied: data_ keeps pointing into the caller's buffer, which has to outlive
// this object.
CompoundFile::CompoundFile(const std::uint8_t *data, std::size_t size) : data_(data), size_(size)
{
    if (!has_signature(data, size))
        throw SheetfoldError(ErrorKind::FileFormatError, QStringLiteral("not a compound file"));
    if (size < HEADER_SIZE)
        corrupt("the header is cut short");
    // The byte-order mark at 0x1C is not checked: some writers leave it wrong and nothing else
    // in the file depends on it.
    sector_shift_ = le_u16(data + 0x1E);
    mini_shift_ = le_u16(data + 0x20);
    // Sectors may be 128 to 65536 bytes. The lower bound lets at least one 128-byte directory
    // entry fit in a sector, and the upper one keeps the shifts and buffers small.
    if (sector_shift_ < 7 || sector_shift_ > 16)
        corrupt("unsupported sector size");
    if (mini_shift_ < 2 || mini_shift_ >= sector_shift_)
        corrupt("unsupported mini sector size");
    mini_cutoff_ = le_u32(data + 0x38);
    // With a cutoff of zero no stream would count as small, and read_stream would look for small
    // ones in the wrong table.
    if (mini_cutoff_ == 0)
        mini_cutoff_ = 4096;
    read_fat();

    const std::size_t sector_size = std::size_t{1} << sector_shift_;
    const std::uint32_t mini_fat_start = le_u32(data + 0x3C);
    // A mark instead of a sector number means there is no mini table. It then stays empty, and
    // chain() rejects a small stream that names a mini sector.
    if (mini_fat_start <= MAX_REGULAR_SECTOR)
    {
        // Sectors past the end of the file hold no entries: the table ends before them.
        const auto sectors = chain_in_file(fat_, mini_fat_start, std::numeric_limits<std::size_t>::max());
        mini_fat_.resize(sectors.size() * (sector_size / 4), FREE_SECTOR);
        std::vector<std::uint8_t> buf(sector_size);
        for (std::size_t i = 0; i < sectors.size(); ++i)
        {
            copy_sector(sectors[i], buf.data(), sector_size);
            for (std::size_t k = 0; k < sector_size / 4; ++k)
                mini_fat_[i * (sector_size / 4) + k] = le_u32(buf.data() + 4 * k);
        }
    }
    read_directory();
    mark_top_level();
}

std::size_t CompoundFile::sector_offset(std::uint32_t sector) const
{
    // The header takes the place of one sector, so sector 0 starts one sector into the file: with
    // 512-byte sectors, sector 0 is at 512 and sector 3 at 2048.
    return (static_cast<std::size_t>(sector) + 1) << sector_shift_;
}

bool CompoundFile::sector_in_file(std::uint32_t sector) const
{
    // Only the first byte has to lie in the file, so a last sector that is cut short still counts.
    return sector <= MAX_REGULAR_SECTOR && sector_offset(sector) < size_;
}

// Copies up to n bytes of a sector; bytes past the end of the file read as zero.
void CompoundFile::copy_sector(std::uint32_t sector, std::uint8_t *out, std::size_t n) const
{
    const std::size_t off = sector_offset(sector);
    const std::size_t avail = off < size_ ? std::min(n, size_ - off) : 0;
    if (avail)
        std::memcpy(out, data_ + off, avail);
    if (avail < n)
        std::memset(out + avail, 0, n - avail);
}

// Follows the table from `start`, where each entry names the next sector: with table[4] = 7 and
// table[7] the end mark, start 4 gives {4, 7}. An end mark as start gives an empty list. Reaching
// max_length ends the walk without an error, even if the chain goes on.
std::vector<std::uint32_t> CompoundFile::chain(const std::vector<std::uint32_t> &table, std::uint32_t start,
                                               std::size_t max_length) const
{
    std::vector<std::uint32_t> out;
    std::vector<bool> seen;
    std::uint32_t cur = start;
    while (cur != END_OF_CHAIN && out.size() < max_length)
    {
        // The end mark was ruled out by the loop condition, so a number beyond the table is either
        // a free mark or damage. A free mark closes a chain only after at least one sector; as the
        // very start it is an error.
        if (cur >= table.size())
        {
            // A chain closed with a free mark instead of an end mark is a common writer slip.
            if (cur == FREE_SECTOR && !out.empty())
                break;
            corrupt("a sector chain leaves the allocation table");
        }
        if (seen.empty())
            seen.resize(table.size());
        // Since no sector may come twice, the walk is bounded by the table's size even when
        // max_length is unlimited.
        if (seen[cur])
            corrupt("a sector chain loops");
        seen[cur] = true;
        out.push_back(cur);
        cur = table[cur];
    }
    return out;
}

// The chain up to its first sector that lies outside the file: what follows it cannot be read,
// so nothing is ever sized by it.
std::vector<std::uint32_t> CompoundFile::chain_in_file(const std::vector<std::uint32_t> &table, std::uint32_t start,
                                                       std::size_t max_length) const
{
    std::vector<std::uint32_t> out = chain(table, start, max_length);
    // Everything from the first outside sector on is dropped, including later ones that do lie in
    // the file: if only 900 is outside, {3, 900, 5} becomes {3}. Keeping 5 would move its bytes to
    // the wrong place.
    const auto outside = std::find_if(out.begin(), out.end(), [&](std::uint32_t s) { return !sector_in_file(s); });
    out.erase(outside, out.end());
    return out;
}

// Collects the numbers of the sectors that hold the allocation table, first from the header's
// slots and then from the chain of index sectors, and loads them one after another into fat_, so
// that fat_[s] is the entry of sector s.
void CompoundFile::read_fat()
{
    const std::size_t sector_size = std::size_t{1} << sector_shift_;
    // Counts the sectors after the header, a partial last one included: with 512-byte sectors,
    // 1536 bytes give 2 and 1537 bytes give 3.
    const std::size_t sectors_in_file = size_ > sector_size ? (size_ - 1) / sector_size : 0;
    // A table sector lies in the file, so there can be no more of them than sectors.
    const std::size_t max_fat_sectors = sectors_in_file + 1;
    const std::uint32_t declared = le_u32(data_ + 0x2C);

    std::vector<std::uint32_t> fat_sectors;
    // Unused slots hold marks rather than sector numbers and are skipped.
    auto add = [&](std::uint32_t s) {
        if (s <= MAX_REGULAR_SECTOR && fat_sectors.size() < max_fat_sectors)
            fat_sectors.push_back(s);
    };
    for (std::size_t i = 0; i < HEADER_DIFAT_ENTRIES; ++i)
        add(le_u32(data_ + 0x4C + 4 * i));

    std::uint32_t difat = le_u32(data_ + 0x44);
    std::vector<bool> seen;
    std::vector<std::uint8_t> buf(sector_size);
    // A declared count of zero is taken as unknown; the index chain is then followed to its end.
    while (difat <= MAX_REGULAR_SECTOR && fat_sectors.size() < max_fat_sectors &&
           (declared == 0 || fat_sectors.size() < declared))
    {
        if (!sector_in_file(difat))
            corrupt("an allocation table index sector lies outside the file");
        if (seen.empty())
            seen.resize(sectors_in_file + 1);
        // An index sector full of free marks adds nothing, so the limit on table sectors alone
        // would not stop a loop.
        if (difat >= seen.size() || seen[difat])
            corrupt("the allocation table index loops");
        seen[difat] = true;
        copy_sector(difat, buf.data(), sector_size);
        // The last four bytes of an index sector name the next one, so a 512-byte sector holds 127
        // table sector numbers and one link.
        const std::size_t per = sector_size / 4 - 1;
        for (std::size_t k = 0; k < per; ++k)
            add(le_u32(buf.data() + 4 * k));
        difat = le_u32(buf.data() + 4 * per);
    }
    // Slots are taken a whole header or index sector at a time, which can give more than the
    // declared count.
    if (declared > 0 && declared < fat_sectors.size())
        fat_sectors.resize(declared);
    if (fat_sectors.empty())
        corrupt("no allocation table");

    const std::size_t per = sector_size / 4;
    // A table sector's place decides which sectors it describes: with 128 entries each, the one at
    // place 2 covers sectors 256 to 383. One that cannot be read must therefore still take up its
    // room.
    fat_.assign(fat_sectors.size() * per, FREE_SECTOR);
    for (std::size_t i = 0; i < fat_sectors.size(); ++i)
    {
        if (!sector_in_file(fat_sectors[i]))
            continue; // its entries stay free; chains through them fail where they are used
        copy_sector(fat_sectors[i], buf.data(), sector_size);
        for (std::size_t k = 0; k < per; ++k)
            fat_[i * per + k] = le_u32(buf.data() + 4 * k);
    }
}

void CompoundFile::read_directory()
{
    const std::size_t sector_size = std::size_t{1} << sector_shift_;
    const auto sectors = chain_in_file(fat_, le_u32(data_ + 0x30), std::numeric_limits<std::size_t>::max());
    std::vector<std::uint8_t> buf(sector_size);
    for (std::uint32_t s : sectors)
    {
        copy_sector(s, buf.data(), sector_size);
        for (std::size_t off = 0; off + ENTRY_SIZE <= sector_size; off += ENTRY_SIZE)
        {
            const std::uint8_t *p = buf.data() + off;
            Entry e;
            e.type = p[66];
            // Entries of other types are kept as type 0, not dropped, because left, right, child
            // and the result of find_stream are positions in entries_.
            if (e.type != 1 && e.type != 2 && e.type != 5)
                e.type = 0;
            // The stored length is in bytes and the name field holds 32 UTF-16 units. Closing
            // zeros are cut off: "Book" stored with length 10 gives 5 units, then 4.
            std::size_t chars = std::min<std::size_t>(le_u16(p + 64) / 2, 32);
            while (chars > 0 && le_u16(p + 2 * (chars - 1)) == 0)
                --chars;
            e.name.resize(static_cast<qsizetype>(chars));
            for (std::size_t i = 0; i < chars; ++i)
                e.name[static_cast<qsizetype>(i)] = QChar(le_u16(p + 2 * i));
            e.left = le_u32(p + 68);
            e.right = le_u32(p + 72);
            e.child = le_u32(p + 76);
            e.start = le_u32(p + 116);
            // Version 3 files (512-byte sectors) only use the low half of the size.
            e.size = sector_shift_ == 9 ? le_u32(p + 120)
                                        : (le_u32(p + 120) | (static_cast<std::uint64_t>(le_u32(p + 124)) << 32));
            entries_.push_back(std::move(e));
        }
    }
    // The code after this uses entries_[0] as the root without checking again.
    if (entries_.empty() || entries_[0].type != 5)
        corrupt("the directory has no root entry");
}

// Walks the tree of siblings under the root by left and right links. Child links are not followed,
// so what lies inside a storage stays unmarked. The range and seen checks end the walk at "no
// entry" links, which exceed any position, and at links that loop.
void CompoundFile::mark_top_level()
{
    std::vector<bool> seen(entries_.size());
    std::vector<std::uint32_t> todo{entries_[0].child};
    while (!todo.empty())
    {
        const std::uint32_t i = todo.back();
        todo.pop_back();
        if (i >= entries_.size() || seen[i])
            continue;
        seen[i] = true;
        entries_[i].top_level = true;
        todo.push_back(entries_[i].left);
        todo.push_back(entries_[i].right);
    }
}

// The first pass takes only streams directly under the root, the second a stream anywhere, so a
// root stream wins over one of the same name in a storage that comes earlier in the directory. The
// result is the index for read_stream, or -1.
int CompoundFile::find_stream(QStringView name) const
{
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t i = 0; i < entries_.size(); ++i)
        {
            const Entry &e = entries_[i];
            if (e.type == 2 && (pass == 1 || e.top_level) && name.compare(e.name, Qt::CaseInsensitive) == 0)
                return static_cast<int>(i);
        }
    return -1;
}

const std::vector<std::uint8_t> &CompoundFile::mini_stream() const
{
    if (!mini_stream_read_)
    {
        mini_stream_read_ = true;
        const std::size_t sector_size = std::size_t{1} << sector_shift_;
        const Entry &root = entries_[0];
        // The limit may be one sector too many: 1024 bytes in 512-byte sectors allow 3. The copy
        // loop below stops at n, so the extra one is not used.
        const auto sectors = chain_in_file(
            fat_, root.start, static_cast<std::size_t>(std::min<std::uint64_t>(root.size / sector_size + 1, SIZE_MAX)));
        // Sized by the sectors in the file (a last one cut short by the end of the file reads
        // as zeros to its end), never by the declared size alone.
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(root.size, sectors.size() * sector_size));
        mini_stream_.resize(n);
        for (std::size_t i = 0; i < sectors.size() && i * sector_size < n; ++i)
            copy_sector(sectors[i], mini_stream_.data() + i * sector_size, std::min(sector_size, n - i * sector_size));
    }
    return mini_stream_;
}

// Gives a stream either as a view into the file's bytes or as a copy of its own. An index out of
// range, such as the -1 of find_stream, gives an empty stream. A view is valid only while the
// caller's buffer is.
CompoundFile::Stream CompoundFile::read_stream(int index) const
{
    Stream out;
    if (index < 0 || static_cast<std::size_t>(index) >= entries_.size())
        return out;
    const Entry &e = entries_[static_cast<std::size_t>(index)];
    if (e.size == 0)
        return out;

    // With a cutoff of 4096, a stream of 4095 bytes lies in mini sectors and one of 4096 in
    // regular ones. The root is excepted because its data is the mini stream itself.
    if (e.size < mini_cutoff_ && e.type != 5)
    {
        const std::vector<std::uint8_t> &ms = mini_stream();
        const std::size_t mini_size = std::size_t{1} << mini_shift_;
        const auto sectors = chain(mini_fat_, e.start, static_cast<std::size_t>((e.size + mini_size - 1) / mini_size));
        // The mini sectors are checked against the mini stream before anything is allocated.
        std::size_t present = 0;
        for (std::uint32_t s : sectors)
        {
            const std::size_t off = static_cast<std::size_t>(s) * mini_size;
            if (off >= ms.size())
                corrupt("a stream lies outside the mini stream");
            present += std::min(mini_size, ms.size() - off);
            if (ms.size() - off < mini_size)
                break;
        }
        // A chain with fewer mini sectors than the size calls for shortens the stream.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(e.size, present));
        out.owned_.resize(n);
        std::size_t got = 0;
        for (std::uint32_t s : sectors)
        {
            const std::size_t off = static_cast<std::size_t>(s) * mini_size;
            // The subtraction cannot wrap: the loop above checked every offset up to a cut-short
            // mini sector, and this loop stops there too. A 100-byte stream in 64-byte mini
            // sectors copies 64 bytes, then 36.
            const std::size_t k = std::min({mini_size, n - got, ms.size() - off});
            std::memcpy(out.owned_.data() + got, ms.data() + off, k);
            got += k;
            if (k < mini_size)
                break;
        }
        out.owned_.resize(got);
        out.size_ = got;
        return out;
    }

    const std::size_t sector_size = std::size_t{1} << sector_shift_;
    const std::uint64_t wanted_sectors = (e.size + sector_size - 1) / sector_size;
    // Only the sectors in the file count: a chain that ends early or leaves the file shortens
    // the stream, and the declared size is never trusted further.
    auto sectors = chain(fat_, e.start, static_cast<std::size_t>(std::min<std::uint64_t>(wanted_sectors, SIZE_MAX)));
    // Only a first sector outside the file is an error; a later one ends the stream before it.
    if (!sectors.empty() && !sector_in_file(sectors[0]))
        corrupt("a stream lies outside the file");
    sectors.erase(std::find_if(sectors.begin(), sectors.end(), [&](std::uint32_t s) { return !sector_in_file(s); }),
                  sectors.end());
    std::size_t present = 0;
    if (!sectors.empty())
        present = (sectors.size() - 1) * sector_size + std::min(sector_size, size_ - sector_offset(sectors.back()));
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(e.size, present));
    if (sectors.empty() || n == 0)
        return out;

    // Sectors numbered in an unbroken row lie side by side in the file, so {5, 6, 7} can be handed
    // out without copying, while {5, 7, 6} has to be put together.
    bool contiguous = true;
    for (std::size_t i = 1; i < sectors.size() && contiguous; ++i)
        contiguous = sectors[i] == sectors[0] + i;
    if (contiguous)
    {
        const std::size_t off = sector_offset(sectors[0]);
        out.view_ = data_ + off;
        out.size_ = std::min(n, size_ - off); // a file cut short ends the stream where it ends
        return out;
    }

    out.owned_.resize(n);
    std::size_t got = 0;
    for (std::uint32_t s : sectors)
    {
        if (got == n)
            break;
        const std::size_t off = sector_offset(s);
        const std::size_t k = std::min({sector_size, n - got, size_ - off});
        std::memcpy(out.owned_.data() + got, data_ + off, k);
        got += k;
        if (k < sector_size)
            break;
    }
    // If the sector cut short by the end of the file stands in mid-chain, copying stopped there
    // and got is less than n; the stream then ends at the gap.
    out.owned_.resize(got);
    out.size_ = got;
    return out;
}

} // namespace sheetfold
