/*
 * Byte helpers append little-endian fields, record() puts the id and length in front of a body,
 * and the record makers return finished records that a caller joins with +. workbook_stream()
 * takes such runs of records, adds the sheet list and works out where each sheet starts;
 * compound() then spreads the stream over sectors and writes the tables that lead back to it.
 * xls() does both steps in one call. Encryption works on the finished workbook stream, so
 * rc4_encrypt() has to run after workbook_stream() and before compound(). SstWriter is the one
 * builder that keeps state between calls: add() collects strings and records() turns them into
 * bytes.
 */
#pragma once
// Builds small .xls files for tests: BIFF records, whole workbook streams and a compound-file
// container around them, so that each test can state exactly the bytes it needs.

#include <QByteArray>
#include <QCryptographicHash>
#include <QList>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace xlsfix
{

// Keeps only the low eight bits, so put16() can pass its value unmasked: put16(b, 0x0809) appends
// 09, then 08.
inline void put8(QByteArray &b, unsigned v)
{
    b.append(static_cast<char>(v & 0xFF));
}
inline void put16(QByteArray &b, unsigned v)
{
    put8(b, v);
    put8(b, v >> 8);
}
inline void put32(QByteArray &b, std::uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
// Copies the bit pattern of the double and writes its low half first. The shifts in put16() and
// put32() make the result the same on hosts of either byte order.
inline void put_f64(QByteArray &b, double v)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    put32(b, static_cast<std::uint32_t>(bits));
    put32(b, static_cast<std::uint32_t>(bits >> 32));
}
// Overwrites four bytes in place, low byte first, for offsets and tables known only after the
// buffer is laid out. The bytes from at to at + 3 must already exist.
inline void set32(QByteArray &b, qsizetype at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The length field has 16 bits and the body is not split here, so a body must stay below 65536
// bytes. Longer data has to be cut into CONTINUE records first, as SstWriter does.
inline QByteArray record(unsigned id, const QByteArray &body)
{
    QByteArray r;
    put16(r, id);
    put16(r, static_cast<unsigned>(body.size()));
    return r + body;
}

// Characters of a BIFF8 string: one byte each when every one fits, else UTF-16.
inline QByteArray chars8(const QString &s, bool wide)
{
    // With wide false only the low byte of each character survives, so callers take wide from
    // needs_wide() and store the same choice in the option byte.
    QByteArray b;
    for (QChar c : s)
    {
        if (wide)
            put16(b, c.unicode());
        else
            put8(b, c.unicode());
    }
    return b;
}
inline bool needs_wide(const QString &s)
{
    return std::any_of(s.begin(), s.end(), [](QChar c) { return c.unicode() > 0xFF; });
}
// A string with a 16-bit count and an option byte.
inline QByteArray ustr16(const QString &s)
{
    QByteArray b;
    const bool wide = needs_wide(s);
    // The count is in UTF-16 units, not bytes or code points: a character outside the basic plane
    // counts as two.
    put16(b, static_cast<unsigned>(s.size()));
    put8(b, wide ? 1 : 0);
    return b + chars8(s, wide);
}

// The six bytes that open the single-cell records: row, column and index of the cell format (XF).
inline QByteArray cell(unsigned row, unsigned col, unsigned xf)
{
    QByteArray b;
    put16(b, row);
    put16(b, col);
    put16(b, xf);
    return b;
}

inline QByteArray bof(unsigned type, unsigned version = 0x0600)
{
    QByteArray b;
    put16(b, version);
    put16(b, type);
    put16(b, 0x0DBB);
    put16(b, 0x07CC);
    // The two extra fields belong to BIFF8 only, which makes the whole record 20 bytes there and
    // 12 in earlier versions. rc4_encrypt() reads this length to find the record that follows.
    if (version >= 0x0600)
    {
        put32(b, 0);
        put32(b, 0x06);
    }
    return record(0x0809, b);
}
inline QByteArray eof()
{
    return record(0x000A, {});
}
inline QByteArray number(unsigned row, unsigned col, unsigned xf, double v)
{
    QByteArray b = cell(row, col, xf);
    put_f64(b, v);
    return record(0x0203, b);
}
// The value goes out as given, so the caller passes a number already packed in RK form.
inline QByteArray rk(unsigned row, unsigned col, unsigned xf, std::uint32_t value)
{
    QByteArray b = cell(row, col, xf);
    put32(b, value);
    return record(0x027E, b);
}
inline QByteArray mulrk(unsigned row, unsigned first_col, const QList<std::pair<unsigned, std::uint32_t>> &values)
{
    QByteArray b;
    put16(b, row);
    put16(b, first_col);
    for (const auto &v : values)
    {
        put16(b, v.first);
        put32(b, v.second);
    }
    // The last column follows from the number of values: first_col 2 with three values gives 4.
    // The list must not be empty, or the last column would come before the first.
    put16(b, first_col + static_cast<unsigned>(values.size()) - 1);
    return record(0x00BD, b);
}
// The index counts from 0 in the order of the SstWriter::add() calls. It is not checked against
// the table.
inline QByteArray labelsst(unsigned row, unsigned col, unsigned xf, std::uint32_t index)
{
    QByteArray b = cell(row, col, xf);
    put32(b, index);
    return record(0x00FD, b);
}
inline QByteArray label8(unsigned row, unsigned col, unsigned xf, const QString &s)
{
    return record(0x0204, cell(row, col, xf) + ustr16(s));
}
inline QByteArray boolerr(unsigned row, unsigned col, unsigned xf, unsigned value, bool is_error)
{
    QByteArray b = cell(row, col, xf);
    put8(b, value);
    put8(b, is_error ? 1 : 0);
    return record(0x0205, b);
}
// The formula itself is the integer 1 whatever the cached result says, so a test can tell a reader
// that takes the stored result from one that evaluates the formula. result8 must be exactly eight
// bytes, since the fields after it have fixed positions.
inline QByteArray formula_result(unsigned row, unsigned col, unsigned xf, const QByteArray &result8)
{
    QByteArray b = cell(row, col, xf) + result8;
    put16(b, 0); // options
    put32(b, 0); // cache
    put16(b, 3); // formula length: one tInt token
    put8(b, 0x1E);
    put16(b, 1);
    return record(0x0006, b);
}
inline QByteArray formula_number(unsigned row, unsigned col, unsigned xf, double v)
{
    QByteArray r;
    put_f64(r, v);
    return formula_result(row, col, xf, r);
}
// type 0 string (a STRING record follows), 1 boolean, 2 error, 3 empty string
inline QByteArray formula_special(unsigned row, unsigned col, unsigned xf, unsigned type, unsigned value = 0)
{
    QByteArray r;
    put8(r, type);
    put8(r, 0);
    put8(r, value);
    put8(r, 0);
    put8(r, 0);
    put8(r, 0);
    // FFFF in the top two bytes marks the result as something other than a number. Read as a
    // double, these bits would be a NaN, so they don't clash with an ordinary value from
    // formula_number().
    put16(r, 0xFFFF);
    return formula_result(row, col, xf, r);
}
inline QByteArray string8(const QString &s)
{
    return record(0x0207, ustr16(s));
}
inline QByteArray blank(unsigned row, unsigned col, unsigned xf)
{
    return record(0x0201, cell(row, col, xf));
}
inline QByteArray mulblank(unsigned row, unsigned first_col, unsigned last_col)
{
    QByteArray b;
    put16(b, row);
    put16(b, first_col);
    // Every blank cell gets format index 15, so the body has one 16-bit entry per column: columns
    // 2 to 4 give three entries.
    for (unsigned c = first_col; c <= last_col; ++c)
        put16(b, 15);
    put16(b, last_col);
    return record(0x00BE, b);
}
// Only the number format is set; the other fields of the 20-byte body are zero. format_id is the
// id that a format8() record defines, or a built-in one.
inline QByteArray xf8(unsigned format_id)
{
    QByteArray b;
    put16(b, 0);
    put16(b, format_id);
    b.append(16, '\0');
    return record(0x00E0, b);
}
inline QByteArray format8(unsigned id, const QString &code)
{
    QByteArray b;
    put16(b, id);
    return record(0x041E, b + ustr16(code));
}
inline QByteArray datemode(bool date1904)
{
    QByteArray b;
    put16(b, date1904 ? 1 : 0);
    return record(0x0022, b);
}
inline QByteArray codepage(unsigned cp)
{
    QByteArray b;
    put16(b, cp);
    return record(0x0042, b);
}
// Has the layout of an RC4 header, 6 + 48 = 54 bytes, but the 48 bytes are filler not derived from
// a password, and nothing else in the stream is encrypted.
inline QByteArray filepass_rc4()
{
    QByteArray b;
    put16(b, 1);
    put16(b, 1);
    put16(b, 1);
    b.append(48, '\x5A');
    return record(0x002F, b);
}

// Encrypts a version 8 workbook stream with the original RC4 scheme under `password`. The
// stream's globals must begin with filepass_placeholder() right after their BOF record.
inline QByteArray filepass_placeholder()
{
    // The 54 bytes are three 16-bit fields, then 16 bytes each of salt, encrypted verifier and
    // encrypted verifier hash. Reserving the final size lets rc4_encrypt() fill the record in
    // place, so the sheet offsets already in the stream stay right.
    return record(0x002F, QByteArray(54, '\0'));
}
inline QByteArray rc4_encrypt(QByteArray stream, const QString &password)
{
    auto md5 = [](const QByteArray &b) { return QCryptographicHash::hash(b, QCryptographicHash::Md5); };
    struct Rc4
    {
        unsigned char s[256];
        unsigned char i = 0, j = 0;
        explicit Rc4(const QByteArray &key)
        {
            for (int k = 0; k < 256; ++k)
                s[k] = static_cast<unsigned char>(k);
            // As an unsigned char, x wraps at 256, which is the modulo step of the RC4 key
            // schedule. The same holds for i and j in next().
            unsigned char x = 0;
            for (int k = 0; k < 256; ++k)
            {
                x = static_cast<unsigned char>(x + s[k] + static_cast<unsigned char>(key[k % key.size()]));
                std::swap(s[k], s[x]);
            }
        }
        char next()
        {
            i = static_cast<unsigned char>(i + 1);
            j = static_cast<unsigned char>(j + s[i]);
            std::swap(s[i], s[j]);
            return static_cast<char>(s[static_cast<unsigned char>(s[i] + s[j])]);
        }
    };
    // The password is hashed as UTF-16 little-endian, without a terminating zero.
    QByteArray pw;
    for (QChar c : password)
        put16(pw, c.unicode());
    const QByteArray salt = QByteArray::fromHex("0123456789abcdeffedcba9876543210");
    const QByteArray h0 = md5(pw).left(5);
    QByteArray buf;
    // Sixteen rounds of 5 hash bytes and 16 salt bytes make 336 bytes to hash. Of that hash again
    // only five bytes are kept, the 40-bit base for all block keys.
    for (int k = 0; k < 16; ++k)
        buf += h0 + salt;
    const QByteArray h1 = md5(buf).left(5);
    // Each block has its own key: MD5 over the five base bytes and the 32-bit block number, used
    // at its full 16 bytes.
    auto block_key = [&](std::uint32_t block) {
        QByteArray b = h1;
        put32(b, block);
        return md5(b);
    };
    const QByteArray verifier = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    // The verifier and its hash share one run of the block 0 keystream: the verifier takes bytes 0
    // to 15 and the hash bytes 16 to 31. A new Rc4 between the two loops would break the password
    // check.
    Rc4 v(block_key(0));
    QByteArray body;
    put16(body, 1);
    put16(body, 1);
    put16(body, 1);
    body += salt;
    for (char c : verifier)
        body.append(static_cast<char>(c ^ v.next()));
    for (char c : md5(verifier))
        body.append(static_cast<char>(c ^ v.next()));
    // Offset of the FILEPASS record, which is the length of the BOF record before it. With a BIFF8
    // BOF this is 4 + 16 = 20, so the body is written at 24 and the first record to encrypt starts
    // at 20 + 58 = 78.
    const qsizetype fp = 4 + (static_cast<unsigned char>(stream[2]) | (static_cast<unsigned char>(stream[3]) << 8));
    std::memcpy(stream.data() + fp + 4, body.constData(), 54);

    // Marks the bytes to encrypt by walking the records first, because the cipher runs in
    // 1024-byte blocks that ignore record borders. The lengths in the stream must be right, as the
    // walk steps from one header to the next.
    QList<bool> encrypt(stream.size(), false);
    for (qsizetype pos = fp + 58; pos + 4 <= stream.size();)
    {
        const unsigned id =
            static_cast<unsigned char>(stream[pos]) | (static_cast<unsigned char>(stream[pos + 1]) << 8);
        const qsizetype len =
            static_cast<unsigned char>(stream[pos + 2]) | (static_cast<unsigned char>(stream[pos + 3]) << 8);
        // Record headers and BOF bodies stay readable, and so do the first four bytes of a
        // sheet-list record (0x0085), which hold the sheet's stream offset. A reader needs these
        // before it can decrypt anything.
        if (id != 0x0809)
            for (qsizetype k = (id == 0x0085 ? 4 : 0); k < len; ++k)
                encrypt[pos + 4 + k] = true;
        pos += 4 + len;
    }
    for (qsizetype block = 0; block * 1024 < stream.size(); ++block)
    {
        Rc4 r(block_key(static_cast<std::uint32_t>(block)));
        for (qsizetype p = block * 1024; p < std::min(stream.size(), (block + 1) * 1024); ++p)
        {
            // A keystream byte is drawn for plain bytes too, so that the keystream position
            // follows the stream offset. The byte at 1030 takes the seventh byte of block 1
            // whether or not its neighbours are encrypted.
            const char k = r.next();
            if (encrypt[p])
                stream[p] = static_cast<char>(stream[p] ^ k);
        }
    }
    return stream;
}

// The shared-string table as a writer of the format lays it out: records of at most `limit`
// body bytes; a string header never split; characters that do not fit go on in a CONTINUE
// record that starts with a fresh option byte; rich-text runs and phonetic data split anywhere.
class SstWriter
{
  public:
    // The limit must be at least 11: the longest header (9 bytes) and one wide character. With
    // much smaller values, add() could find no room even in a fresh record and never finish.
    explicit SstWriter(int limit = 8224) : limit_(limit) {}

    // runs is the number of formatting runs, at four bytes each, and ext the size of the phonetic
    // data in bytes. Both are filled with dummy bytes after the characters.
    void add(const QString &s, int runs = 0, int ext = 0)
    {
        ++count_;
        const bool wide = needs_wide(s);
        QByteArray head;
        put16(head, static_cast<unsigned>(s.size()));
        put8(head, (wide ? 1 : 0) | (runs ? 0x08 : 0) | (ext ? 0x04 : 0));
        if (runs)
            put16(head, static_cast<unsigned>(runs));
        if (ext)
            put32(head, static_cast<std::uint32_t>(ext));
        const int csize = wide ? 2 : 1;
        // Starts a new record unless the header and at least one character fit. The header
        // therefore stays whole and is followed by text in the same record; an empty string needs
        // room for its header only.
        if (cur_.size() + head.size() + (s.isEmpty() ? 0 : csize) > limit_)
            flush();
        cur_ += head;
        const QByteArray body = chars8(s, wide);
        qsizetype done = 0;
        while (done < body.size())
        {
            // Rounds down to whole characters, so a UTF-16 unit is never cut in half. With 5 bytes
            // left and wide text, room is 4: two characters go in, the fifth byte stays unused,
            // and the next pass finds room 0 and opens a CONTINUE record.
            const qsizetype room = (limit_ - cur_.size()) / csize * csize;
            if (room == 0)
            {
                flush();
                put8(cur_, wide ? 1 : 0);
                continue;
            }
            const qsizetype take = std::min(room, body.size() - done);
            cur_ += body.mid(done, take);
            done += take;
        }
        raw(QByteArray(runs * 4, '\x01'));
        raw(QByteArray(ext, '\x02'));
    }

    QByteArray records() const
    {
        // Works on a copy, so strings can still be added and records() called again. Since the
        // open part is always appended, parts[0] exists even when no string was added.
        QList<QByteArray> parts = done_;
        parts.append(cur_);
        QByteArray first;
        put32(first, count_);
        // The total and the unique count are the same number because add() doesn't merge equal
        // strings.
        put32(first, count_);
        QByteArray out = record(0x00FC, first + parts[0]);
        for (qsizetype i = 1; i < parts.size(); ++i)
            out += record(0x003C, parts[i]);
        return out;
    }

  private:
    void flush()
    {
        done_.append(cur_);
        cur_.clear();
    }
    // Unlike the character loop, this starts a continuation without an option byte, since that
    // byte belongs only where characters go on.
    void raw(const QByteArray &b)
    {
        for (char c : b)
        {
            if (cur_.size() >= limit_)
                flush();
            cur_.append(c);
        }
    }

    int limit_;
    std::uint32_t count_ = 0;
    QList<QByteArray> done_;
    QByteArray cur_ = QByteArray();
};

// type goes into the sheet list and bof_type into the sheet's own BOF record. Nothing ties them
// together, so a sheet that isn't a worksheet needs both set.
struct SheetSpec
{
    SheetSpec(QString n, QByteArray r = {}, unsigned st = 0, unsigned ty = 0, unsigned bt = 0x0010)
        : name(std::move(n)), records(std::move(r)), state(st), type(ty), bof_type(bt)
    {
    }
    QString name;
    QByteArray records; // between the sheet's BOF and EOF
    unsigned state = 0; // 0 visible, 1 hidden, 2 very hidden
    unsigned type = 0;  // 0 worksheet, 1 macro sheet, 2 chart
    unsigned bof_type = 0x0010;
    QByteArray raw_name; // BIFF5: the name's bytes in the workbook's code page
};

// A workbook stream: globals (BOF, the given records, the sheet list, EOF), then each sheet.
inline QByteArray workbook_stream(const QByteArray &globals, const QList<SheetSpec> &sheets, unsigned version = 0x0600)
{
    const bool biff8 = version >= 0x0600;
    QList<QByteArray> bounds;
    for (const SheetSpec &s : sheets)
    {
        QByteArray b;
        // Placeholder for the sheet's stream offset, filled in below once the length of all the
        // globals is known.
        put32(b, 0);
        put8(b, s.state);
        put8(b, s.type);
        if (biff8)
        {
            const bool wide = needs_wide(s.name);
            put8(b, static_cast<unsigned>(s.name.size()));
            put8(b, wide ? 1 : 0);
            b += chars8(s.name, wide);
        }
        else
        {
            const QByteArray n = s.raw_name.isEmpty() ? s.name.toLatin1() : s.raw_name;
            put8(b, static_cast<unsigned>(n.size()));
            b += n;
        }
        bounds.append(b);
    }
    // Length of the globals, which is where the first sheet starts. It must count exactly what is
    // joined into out below. For BIFF8 with no extra globals and empty sheets A and B it is 20 + 4
    // + 2 * 13 = 50, so A starts at 50 and B, after 24 bytes of BOF and EOF, at 74.
    qsizetype size = bof(0x0005, version).size() + globals.size() + eof().size();
    for (const QByteArray &b : bounds)
        size += 4 + b.size();
    QByteArray sheet_bytes;
    for (qsizetype i = 0; i < sheets.size(); ++i)
    {
        set32(bounds[i], 0, static_cast<std::uint32_t>(size + sheet_bytes.size()));
        sheet_bytes += bof(sheets[i].bof_type, version) + sheets[i].records + eof();
    }
    QByteArray out = bof(0x0005, version) + globals;
    for (const QByteArray &b : bounds)
        out += record(0x0085, b);
    return out + eof() + sheet_bytes;
}

struct Stream
{
    QString name;
    QByteArray data;
};

// A compound file (512-byte sectors) holding the given streams under the root storage.
// Streams under 4096 bytes go to the mini stream. With `scatter`, every chain of regular sectors
// runs backwards through the file, so no stream lies in one piece.
inline QByteArray compound(const QList<Stream> &streams, bool scatter = false)
{
    constexpr std::uint32_t END = 0xFFFFFFFE, FREE = 0xFFFFFFFF, NONE = 0xFFFFFFFF;
    constexpr int SS = 512;
    const qsizetype n = streams.size();

    QByteArray mini;
    QList<std::uint32_t> minifat;
    // An empty stream keeps END as its start and takes no sector in either area.
    QList<std::uint32_t> starts(n, END);
    QList<qsizetype> big;
    for (qsizetype i = 0; i < n; ++i)
    {
        const QByteArray &d = streams[i].data;
        if (d.isEmpty())
            continue;
        if (d.size() >= 4096)
        {
            big.append(i);
            continue;
        }
        const auto first = static_cast<std::uint32_t>(minifat.size());
        // Mini sectors have 64 bytes. A stream of 100 bytes takes two: the first links to the
        // second, the second holds END, and 28 zero bytes pad the data. These chains run forwards
        // even with scatter.
        const qsizetype secs = (d.size() + 63) / 64;
        for (qsizetype k = 0; k < secs; ++k)
            minifat.append(k + 1 < secs ? first + static_cast<std::uint32_t>(k) + 1 : END);
        mini += d;
        mini.append(secs * 64 - d.size(), '\0');
        starts[i] = first;
    }
    QByteArray minifat_bytes;
    for (auto v : minifat)
        put32(minifat_bytes, v);

    auto sectors_for = [](qsizetype bytes) { return (bytes + SS - 1) / SS; };
    struct Block
    {
        QByteArray data;
        qsizetype first = 0;
        qsizetype count = 0;
    };
    // The order is fixed, as the code below picks blocks by index: 0 directory, 1 mini FAT, 2 mini
    // stream, and from 3 on the large streams in the order of big.
    QList<Block> blocks;
    // Four 128-byte entries fill a sector, so the root and n streams are rounded up to a multiple
    // of four. Two streams need one sector, four streams need two.
    blocks.append({QByteArray((1 + n + 3) / 4 * 4 * 128, '\0'), 0, 0}); // directory, filled below
    blocks.append({minifat_bytes, 0, 0});
    blocks.append({mini, 0, 0});
    for (qsizetype i : big)
        blocks.append({streams[i].data, 0, 0});
    qsizetype data_sectors = 0;
    for (Block &b : blocks)
    {
        b.count = sectors_for(b.data.size());
        data_sectors += b.count;
    }
    // The FAT must also describe its own sectors and those of the DIFAT, so its size is found by
    // trying. One FAT sector covers 128 sectors: 127 data sectors fit with fat = 1, while 128 need
    // fat = 2. The header lists 109 FAT sectors, and each DIFAT sector adds 127.
    qsizetype fat = 1, difat = 0;
    for (;; ++fat)
    {
        difat = fat > 109 ? (fat - 109 + 126) / 127 : 0;
        if (data_sectors + fat + difat <= fat * (SS / 4))
            break;
    }
    const qsizetype total = fat + difat + data_sectors;
    QList<std::uint32_t> table(fat * (SS / 4), FREE);
    // The FAT takes sectors 0 to fat - 1 and the DIFAT the ones right after. Their entries hold
    // the special marks for such sectors instead of chain links.
    for (qsizetype i = 0; i < fat; ++i)
        table[i] = 0xFFFFFFFD;
    for (qsizetype i = 0; i < difat; ++i)
        table[fat + i] = 0xFFFFFFFC;
    QByteArray body(total * SS, '\0');
    qsizetype next = fat + difat;
    QList<std::uint32_t> block_start;
    for (Block &b : blocks)
    {
        b.first = next;
        next += b.count;
        // chain[k] is the sector that holds piece k of the block. For first = 10 and count = 3,
        // scatter gives 12, 11, 10: the block starts at 12, and entry 10 holds END.
        QList<std::uint32_t> chain;
        for (qsizetype k = 0; k < b.count; ++k)
            chain.append(static_cast<std::uint32_t>(scatter ? b.first + b.count - 1 - k : b.first + k));
        for (qsizetype k = 0; k < chain.size(); ++k)
        {
            table[chain[k]] = k + 1 < chain.size() ? chain[k + 1] : END;
            const QByteArray piece = b.data.mid(k * SS, SS);
            std::memcpy(body.data() + chain[k] * SS, piece.constData(), static_cast<size_t>(piece.size()));
        }
        block_start.append(chain.isEmpty() ? END : chain[0]);
    }
    // Directory: the root entry and every stream as right-hand siblings of one another.
    QByteArray dir;
    auto entry = [&](const QString &name, unsigned type, std::uint32_t right, std::uint32_t child, std::uint32_t start,
                     std::uint32_t size) {
        QByteArray e;
        for (QChar c : name)
            put16(e, c.unicode());
        // Pads the name field to 64 bytes. With the terminating zero a name can have at most 31
        // characters; a longer one would push the later fields out of place.
        e.append(64 - e.size(), '\0');
        put16(e, name.isEmpty() ? 0 : static_cast<unsigned>(2 * (name.size() + 1)));
        put8(e, type);
        put8(e, 1);
        put32(e, NONE);
        put32(e, right);
        put32(e, child);
        e.append(16 + 4 + 16, '\0');
        put32(e, start);
        put32(e, size);
        put32(e, 0);
        dir += e;
    };
    // The root entry's start and size describe the mini stream, and its child is entry 1, the
    // first stream.
    entry(QStringLiteral("Root Entry"), 5, NONE, n > 0 ? 1 : NONE, mini.isEmpty() ? END : block_start[2],
          static_cast<std::uint32_t>(mini.size()));
    for (qsizetype i = 0; i < n; ++i)
    {
        const qsizetype bi = big.indexOf(i);
        const std::uint32_t start = bi >= 0 ? block_start[3 + bi] : starts[i];
        // Stream i is directory entry i + 1, so its right sibling is entry i + 2; the last one has
        // none.
        entry(streams[i].name, 2, i + 1 < n ? static_cast<std::uint32_t>(i + 2) : NONE, NONE, start,
              static_cast<std::uint32_t>(streams[i].data.size()));
    }
    // Fills the last sector with unused entries, which brings dir to the size reserved in
    // blocks[0].
    while (dir.size() % SS)
        entry(QString(), 0, NONE, NONE, 0, 0);
    {
        // The directory can be written only now because its entries need the start sectors. The
        // sector order must be the one used for the chains above, since the FAT already links the
        // sectors that way.
        const Block &b = blocks[0];
        for (qsizetype k = 0; k < b.count; ++k)
        {
            const std::uint32_t s = static_cast<std::uint32_t>(scatter ? b.first + b.count - 1 - k : b.first + k);
            std::memcpy(body.data() + s * SS, dir.constData() + k * SS, SS);
        }
    }
    // The FAT sectors are consecutive from sector 0, so the table goes out as one array at the
    // start of the body.
    for (qsizetype i = 0; i < table.size(); ++i)
        set32(body, i * 4, table[i]);
    for (qsizetype d = 0; d < difat; ++d)
    {
        const qsizetype at = (fat + d) * SS;
        for (int k = 0; k < 127; ++k)
        {
            // Carries on where the header's 109 entries end. FAT sector f has sector number f, so
            // the index itself is stored; the last four bytes of the sector link to the next DIFAT
            // sector.
            const qsizetype f = 109 + d * 127 + k;
            set32(body, at + 4 * k, f < fat ? static_cast<std::uint32_t>(f) : FREE);
        }
        set32(body, at + 4 * 127, d + 1 < difat ? static_cast<std::uint32_t>(fat + d + 1) : END);
    }

    QByteArray h;
    h += QByteArray::fromHex("D0CF11E0A1B11AE1");
    h.append(16, '\0');
    put16(h, 0x3E);
    put16(h, 3);
    put16(h, 0xFFFE);
    // Sector sizes as powers of two, 2^9 = 512 and 2^6 = 64. They must match SS and the 64-byte
    // rounding of the mini stream.
    put16(h, 9);
    put16(h, 6);
    h.append(6, '\0');
    put32(h, 0);
    put32(h, static_cast<std::uint32_t>(fat));
    put32(h, block_start[0]);
    put32(h, 0);
    // Size limit for the mini stream. It has to equal the bound used to sort the streams above, or
    // a reader would look for a stream in the wrong area.
    put32(h, 4096);
    put32(h, minifat.isEmpty() ? END : block_start[1]);
    put32(h, static_cast<std::uint32_t>(blocks[1].count));
    put32(h, difat ? static_cast<std::uint32_t>(fat) : END);
    put32(h, static_cast<std::uint32_t>(difat));
    // With the 76 bytes before them, the 109 entries bring the header to exactly 512 bytes, so
    // sector 0 starts right behind it.
    for (qsizetype i = 0; i < 109; ++i)
        put32(h, i < fat ? static_cast<std::uint32_t>(i) : FREE);
    return h + body;
}

// Offset in the file of the FAT entry of a sector (first FAT sector only).
inline qsizetype fat_entry_offset(std::uint32_t sector)
{
    // The entry for sector 3 is at 512 + 12 = 524, so a test can overwrite a link in the finished
    // file.
    return 512 + 4 * static_cast<qsizetype>(sector);
}

// Always builds a BIFF8 stream. For another version or an encrypted file, call workbook_stream()
// and compound() separately.
inline QByteArray xls(const QByteArray &globals, const QList<SheetSpec> &sheets, bool scatter = false)
{
    return compound({{QStringLiteral("Workbook"), workbook_stream(globals, sheets)}}, scatter);
}

} // namespace xlsfix
