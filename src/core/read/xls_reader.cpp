// Reader of .xls workbooks: the BIFF record stream (versions 2 to 8) inside a compound file,
// or bare. Every record is bounds-checked; the grid is sized from the cells actually present
// (a first pass over the sheet's records), never from the declared dimensions.

#include "core/container/compound_file.h"
#include "core/container/little_endian.h"
#include "core/container/xls_crypto.h"
#include "core/error_info.h"
#include "core/read/binary_cells.h"
#include "core/read/number_format.h"
#include "core/read/workbook_reader.h"
#include "core/container/ooxml_crypto.h"
#include "core/container/xls_crypto.h"

#include <QByteArrayView>
#include <QHash>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace sheetfold
{

namespace
{

// Record ids.
enum : std::uint16_t
{
    R_BLANK2 = 0x0001,
    R_INTEGER2 = 0x0002,
    R_NUMBER2 = 0x0003,
    R_LABEL2 = 0x0004,
    R_BOOLERR2 = 0x0005,
    R_FORMULA = 0x0006, // BIFF2 and BIFF5/8
    R_STRING2 = 0x0007,
    R_BOF2 = 0x0009,
    R_EOF = 0x000A,
    R_FORMAT2 = 0x001E, // BIFF2/3
    R_DATEMODE = 0x0022,
    R_FILEPASS = 0x002F,
    R_CONTINUE = 0x003C,
    R_CODEPAGE = 0x0042,
    R_XF2 = 0x0043,
    R_WSBOOL = 0x0081,
    R_BOUNDSHEET = 0x0085,
    R_MULRK = 0x00BD,
    R_RSTRING = 0x00D6,
    R_XF = 0x00E0,
    R_SST = 0x00FC,
    R_LABELSST = 0x00FD,
    R_NUMBER = 0x0203,
    R_LABEL = 0x0204,
    R_BOOLERR = 0x0205,
    R_FORMULA3 = 0x0206,
    R_STRING = 0x0207,
    R_BOF3 = 0x0209,
    R_XF3 = 0x0243,
    R_RK = 0x027E,
    R_FORMULA4 = 0x0406,
    R_BOF4 = 0x0409,
    R_FORMAT = 0x041E, // BIFF4 and later
    R_XF4 = 0x0443,
    R_BOF = 0x0809,
};

// Substream types of a BOF record.
enum : std::uint16_t
{
    DT_GLOBALS = 0x0005,
    DT_VB_MODULE = 0x0006,
    DT_WORKSHEET = 0x0010,
    DT_CHART = 0x0020,
    DT_MACRO = 0x0040,
    DT_WORKSPACE = 0x0100,
};

// Columns beyond the widest any spreadsheet program allows are taken as damage.
constexpr std::uint32_t MAX_COLUMNS = 16384;

[[noreturn]] void corrupt(const QString &what)
{
    throw SheetfoldError(ErrorKind::FileFormatError, QStringLiteral("corrupt workbook: ") + what);
}

[[noreturn]] void cut_short()
{
    corrupt(QStringLiteral("a record is cut short"));
}

bool is_bof(std::uint16_t id)
{
    return id == R_BOF || id == R_BOF4 || id == R_BOF3 || id == R_BOF2;
}

struct Record
{
    std::uint16_t id = 0;
    std::uint16_t len = 0;
    const std::uint8_t *p = nullptr;
    std::size_t next = 0; // position of the record after this one
};

// Walks the records of a stream; a record that claims more bytes than the stream holds is an error.
class RecordReader
{
  public:
    RecordReader(const std::uint8_t *s, std::size_t n, std::size_t pos) : s_(s), n_(n), pos_(pos) {}
    bool next(Record &r)
    {
        if (pos_ + 4 > n_)
            return false;
        r.id = le_u16(s_ + pos_);
        r.len = le_u16(s_ + pos_ + 2);
        if (pos_ + 4 + r.len > n_)
            corrupt(QStringLiteral("a record runs past the end of the workbook stream"));
        r.p = s_ + pos_ + 4;
        pos_ += 4 + std::size_t{r.len};
        r.next = pos_;
        return true;
    }

  private:
    const std::uint8_t *s_;
    std::size_t n_;
    std::size_t pos_;
};

// The next record of the substream being read (from its BOF record on), passing over the
// substreams nested in it (embedded charts); false after its EOF record or at the end.
bool next_own_record(RecordReader &rr, Record &r, int &depth)
{
    while (rr.next(r))
    {
        if (is_bof(r.id))
            ++depth;
        else if (r.id == R_EOF)
        {
            if (--depth <= 0)
                return false;
        }
        else if (depth <= 1)
            return true;
    }
    return false;
}

// Reads a record's body and then the bodies of the CONTINUE records right after it, as one
// sequence. Character data that crosses into a CONTINUE record starts there with a fresh
// option byte (whose low bit says whether the characters are one or two bytes wide).
class PieceReader
{
  public:
    PieceReader(const std::uint8_t *s, std::size_t n, const Record &r)
        : s_(s), n_(n), p_(r.p), left_(r.len), next_(r.next)
    {
    }

    bool at_end() { return left_ == 0 && !next_piece(); }
    std::uint8_t u8()
    {
        while (left_ == 0)
            if (!next_piece())
                cut_short();
        --left_;
        return *p_++;
    }
    std::uint16_t u16()
    {
        const std::uint8_t a = u8();
        return static_cast<std::uint16_t>(a | (u8() << 8));
    }
    std::uint32_t u32()
    {
        const std::uint32_t a = u16();
        return a | (static_cast<std::uint32_t>(u16()) << 16);
    }
    void skip(std::size_t k)
    {
        while (k > 0)
        {
            while (left_ == 0)
                if (!next_piece())
                    cut_short();
            const std::size_t t = std::min(k, left_);
            p_ += t;
            left_ -= t;
            k -= t;
        }
    }
    QString chars(std::size_t count, bool wide)
    {
        QString out(static_cast<qsizetype>(count), Qt::Uninitialized);
        char16_t *o = reinterpret_cast<char16_t *>(out.data());
        std::size_t done = 0;
        while (done < count)
        {
            if (left_ == 0)
            {
                // Text that stops early keeps the characters it has, as other readers do.
                if (!next_piece() || left_ == 0)
                {
                    out.truncate(static_cast<qsizetype>(done));
                    exhausted_ = true;
                    return out;
                }
                wide = (u8() & 1) != 0;
                continue;
            }
            if (wide)
            {
                const std::size_t t = std::min(count - done, left_ / 2);
                if (t == 0)
                {
                    // one stray byte: a wide character cannot be split
                    out.truncate(static_cast<qsizetype>(done));
                    exhausted_ = true;
                    return out;
                }
                for (std::size_t i = 0; i < t; ++i)
                    o[done + i] = static_cast<char16_t>(le_u16(p_ + 2 * i));
                p_ += 2 * t;
                left_ -= 2 * t;
                done += t;
            }
            else
            {
                const std::size_t t = std::min(count - done, left_);
                for (std::size_t i = 0; i < t; ++i)
                    o[done + i] = p_[i];
                p_ += t;
                left_ -= t;
                done += t;
            }
        }
        return out;
    }
    // A string with a 16-bit count and an option byte (rich-text runs and phonetic data skipped).
    QString unicode_string(bool rich_allowed)
    {
        const std::size_t count = u16();
        const std::uint8_t flags = u8();
        std::size_t runs = 0;
        std::size_t ext = 0;
        if (rich_allowed && (flags & 0x08))
            runs = u16();
        if (rich_allowed && (flags & 0x04))
            ext = u32();
        QString s = chars(count, (flags & 1) != 0);
        if (!exhausted_)
        {
            skip(runs * 4);
            skip(ext);
        }
        return s;
    }

    // True once a string stopped early for want of data.
    bool exhausted() const { return exhausted_; }

  private:
    bool next_piece()
    {
        if (next_ + 4 > n_ || le_u16(s_ + next_) != R_CONTINUE)
            return false;
        const std::size_t len = le_u16(s_ + next_ + 2);
        if (next_ + 4 + len > n_)
            corrupt(QStringLiteral("a record runs past the end of the workbook stream"));
        p_ = s_ + next_ + 4;
        left_ = len;
        next_ += 4 + len;
        return true;
    }

    const std::uint8_t *s_;
    std::size_t n_;
    const std::uint8_t *p_;
    std::size_t left_;
    std::size_t next_;
    bool exhausted_ = false;
};

// Decodes the byte strings of BIFF2-5 in the workbook's code page.
class ByteDecoder
{
  public:
    void set_codepage(std::uint16_t cp)
    {
        codepage_ = cp;
        decoder_.reset();
    }
    QString decode(const std::uint8_t *p, std::size_t n)
    {
        bool ascii = true;
        for (std::size_t i = 0; i < n && ascii; ++i)
            ascii = p[i] < 0x80;
        if (ascii)
            return QString::fromLatin1(reinterpret_cast<const char *>(p), static_cast<qsizetype>(n));
        if (!decoder_)
            open();
        if (!decoder_)
            return QString::fromLatin1(reinterpret_cast<const char *>(p), static_cast<qsizetype>(n));
        decoder_->resetState();
        return decoder_->decode(QByteArrayView(p, static_cast<qsizetype>(n)));
    }

  private:
    void open()
    {
        QByteArray name;
        switch (codepage_)
        {
        case 367:   // ASCII: the high half is read as the Western code page, as writers meant it
        case 1200:  // UTF-16 only appears in BIFF8, whose byte strings are Latin-1
        case 32769: // the Western code page of the first versions
        case 0:
            name = codepage_ == 1200 ? "ISO-8859-1" : "windows-1252";
            break;
        case 932:
            name = "Shift_JIS";
            break;
        case 936:
            name = "GBK";
            break;
        case 949:
            name = "windows-949";
            break;
        case 950:
            name = "Big5";
            break;
        case 10000:
        case 32768:
            name = "macintosh";
            break;
        case 10006:
            name = "x-mac-greek";
            break;
        case 10007:
            name = "x-mac-cyrillic";
            break;
        case 10029:
            name = "x-mac-centraleurroman";
            break;
        case 10079:
            name = "x-mac-icelandic";
            break;
        case 10081:
            name = "x-mac-turkish";
            break;
        default:
            if (codepage_ >= 1250 && codepage_ <= 1258)
                name = "windows-" + QByteArray::number(codepage_);
            else if (codepage_ == 874)
                name = "windows-874";
            else
                name = "IBM" + QByteArray::number(codepage_);
        }
        decoder_ = std::make_unique<QStringDecoder>(name.constData());
        if (!decoder_->isValid())
            decoder_ = std::make_unique<QStringDecoder>("windows-1252");
        if (!decoder_->isValid())
            decoder_.reset();
    }

    std::uint16_t codepage_ = 1252;
    std::unique_ptr<QStringDecoder> decoder_;
};

// Holds the workbook's own reference to each shared-string block while the sheets are read.
struct SharedStrings
{
    std::vector<TextBlock *> blocks;
    SharedStrings() = default;
    SharedStrings(const SharedStrings &) = delete;
    SharedStrings &operator=(const SharedStrings &) = delete;
    ~SharedStrings()
    {
        for (TextBlock *b : blocks)
            if (b && b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
                delete b;
    }
    CellValue cell(std::uint32_t index) const
    {
        return index < blocks.size() ? CellValue::shared_text(blocks[index]) : CellValue();
    }
};

struct BoundSheet
{
    std::uint32_t offset = 0;
    QString name;
    QString type;
    QString state;
};

struct Workbook8
{
    int biff = 8;
    bool date1904 = false;
    ByteDecoder bytes;
    QHash<int, QString> format_codes;       // BIFF5/8: by format id
    std::vector<QString> format_list;       // BIFF2-4: by position
    std::vector<std::uint16_t> xf_formats;  // format of each XF
    std::vector<NumberFormatKind> xf_kinds; // what the format makes of a number
    std::vector<NumberFormatKind> list_kinds;
    std::vector<BoundSheet> sheets;
    SharedStrings sst;
    MemoryCharge *memory = nullptr; // charged with the shared strings as they are stored

    NumberFormatKind kind_of_xf(std::uint16_t xf) const
    {
        return xf < xf_kinds.size() ? xf_kinds[xf] : NumberFormatKind::Number;
    }
    NumberFormatKind kind_of_format_index(unsigned idx) const
    {
        return idx < list_kinds.size() ? list_kinds[idx] : NumberFormatKind::Number;
    }

    // A byte string with an 8-bit (or 16-bit) length at p, within a record of `avail` bytes.
    QString byte_string(const std::uint8_t *p, std::size_t avail, int len_bytes)
    {
        if (avail < static_cast<std::size_t>(len_bytes))
            cut_short();
        // Text that stops early keeps the bytes it has.
        const std::size_t n = std::min<std::size_t>(len_bytes == 1 ? p[0] : le_u16(p), avail - len_bytes);
        return bytes.decode(p + len_bytes, n);
    }
};

void read_sst(Workbook8 &wb, const std::uint8_t *s, std::size_t n, const Record &r)
{
    PieceReader in(s, n, r);
    if (r.len < 8)
        cut_short();
    in.u32(); // total references, unused
    const std::uint32_t unique = in.u32();
    // Never reserve by a declared count beyond what the stream could hold (3 bytes a string at least).
    const std::size_t room = std::min<std::size_t>(unique, n / 3);
    wb.memory->charge(static_cast<std::int64_t>(room * sizeof(TextBlock *)));
    wb.sst.blocks.reserve(room);
    try
    {
        for (std::uint32_t i = 0; i < unique && !in.exhausted() && !in.at_end(); ++i)
        {
            QString t = in.unicode_string(true);
            if (!t.isEmpty())
                wb.memory->charge(text_bytes(t.size()));
            wb.sst.blocks.push_back(t.isEmpty() ? nullptr : new TextBlock(std::move(t)));
        }
    }
    catch (const SheetfoldError &e)
    {
        // A table cut short keeps the strings read so far; cells past them read as empty text.
        // A file beyond the memory budget fails whole.
        if (e.info().kind == ErrorKind::MemoryError)
            throw;
    }
}

void finish_formats(Workbook8 &wb)
{
    if (wb.biff >= 5)
    {
        wb.xf_kinds.resize(wb.xf_formats.size());
        for (std::size_t i = 0; i < wb.xf_formats.size(); ++i)
        {
            const int id = wb.xf_formats[i];
            wb.xf_kinds[i] = classify_number_format(id, wb.format_codes.value(id));
        }
        return;
    }
    // Versions 2-4 store every format in the file and refer to them by position.
    wb.list_kinds.resize(wb.format_list.size());
    for (std::size_t i = 0; i < wb.format_list.size(); ++i)
        wb.list_kinds[i] =
            wb.format_list[i].isEmpty() ? NumberFormatKind::Number : classify_number_format(164, wb.format_list[i]);
    wb.xf_kinds.resize(wb.xf_formats.size());
    for (std::size_t i = 0; i < wb.xf_formats.size(); ++i)
        wb.xf_kinds[i] = wb.kind_of_format_index(wb.xf_formats[i]);
}

[[noreturn]] void password_protected()
{
    throw SheetfoldError(ErrorKind::PasswordProtectedError, QStringLiteral("password-protected workbook"));
}

// No password given opens it: "password-protected workbook"; some were given: "wrong password".
[[noreturn]] void not_opened(const QStringList &passwords)
{
    if (passwords.isEmpty())
        password_protected();
    throw SheetfoldError(ErrorKind::WrongPasswordError, QStringLiteral("wrong password"));
}

// The records that describe the workbook as a whole: code page, date system, formats, cell
// styles, the sheet list and the shared strings. In versions 2-4 they open the sheet's own stream.
// Returns the stream position of a FILEPASS record when the records after it are encrypted
// (and stops there), or 0.
std::size_t read_globals(Workbook8 &wb, const std::uint8_t *s, std::size_t n, std::size_t pos, bool want_sheets,
                         bool decrypted)
{
    RecordReader rr(s, n, pos);
    Record r;
    int depth = 0;
    struct RawSheet
    {
        std::uint32_t offset;
        std::uint8_t state;
        std::uint8_t type;
        const std::uint8_t *name;
        std::size_t avail;
    };
    std::vector<RawSheet> raw_sheets;
    struct RawFormat
    {
        int id;
        const std::uint8_t *p;
        std::size_t avail;
        int len_bytes;
    };
    std::vector<RawFormat> raw_formats;

    while (next_own_record(rr, r, depth))
    {
        switch (r.id)
        {
        case R_FILEPASS:
            if (decrypted)
                break;
            if (wb.biff < 5)
                password_protected();
            return static_cast<std::size_t>(r.p - s) - 4;
        case R_CODEPAGE:
            if (r.len >= 2)
                wb.bytes.set_codepage(le_u16(r.p));
            break;
        case R_DATEMODE:
            if (r.len >= 2)
                wb.date1904 = le_u16(r.p) == 1;
            break;
        case R_FORMAT:
            if (wb.biff >= 8)
            {
                if (r.len < 5)
                    cut_short();
                PieceReader in(s, n, r);
                const int id = in.u16();
                wb.format_codes.insert(id, in.unicode_string(false));
            }
            else if (wb.biff >= 5)
            {
                if (r.len < 3)
                    cut_short();
                raw_formats.push_back({le_u16(r.p), r.p + 2, std::size_t{r.len} - 2, 1});
            }
            else
            {
                if (r.len < 3)
                    cut_short();
                raw_formats.push_back({-1, r.p + 2, std::size_t{r.len} - 2, 1});
            }
            break;
        case R_FORMAT2:
            if (wb.biff <= 3)
                raw_formats.push_back({-1, r.p, r.len, 1});
            break;
        case R_XF:
            if (wb.biff >= 5)
            {
                if (r.len < 4)
                    cut_short();
                wb.xf_formats.push_back(le_u16(r.p + 2));
            }
            break;
        case R_XF4:
        case R_XF3:
            if (r.len < 2)
                cut_short();
            wb.xf_formats.push_back(r.p[1]);
            break;
        case R_XF2:
            if (r.len < 3)
                cut_short();
            wb.xf_formats.push_back(r.p[2] & 0x3F);
            break;
        case R_BOUNDSHEET:
            if (want_sheets)
            {
                if (r.len < 7)
                    cut_short();
                raw_sheets.push_back({le_u32(r.p), r.p[4], r.p[5], r.p + 6, std::size_t{r.len} - 6});
            }
            break;
        case R_SST:
            if (want_sheets && wb.biff >= 8)
                read_sst(wb, s, n, r);
            break;
        default:
            break;
        }
    }

    // Byte strings are decoded once the code page is known, wherever its record stood.
    for (const RawFormat &f : raw_formats)
    {
        QString code = wb.byte_string(f.p, f.avail, f.len_bytes);
        if (f.id >= 0)
            wb.format_codes.insert(f.id, code);
        else
            wb.format_list.push_back(code);
    }
    for (const RawSheet &rs : raw_sheets)
    {
        BoundSheet b;
        b.offset = rs.offset;
        if (rs.type == 0x06)
            continue; // a Visual Basic module, not a sheet
        b.type = rs.type == 0x02   ? QStringLiteral("chartsheet")
                 : rs.type == 0x01 ? QStringLiteral("macrosheet")
                                   : QStringLiteral("worksheet");
        const int state = rs.state & 0x03;
        b.state = state == 0   ? QStringLiteral("visible")
                  : state == 1 ? QStringLiteral("hidden")
                               : QStringLiteral("veryHidden");
        if (wb.biff >= 8)
        {
            if (rs.avail < 2)
                cut_short();
            const std::size_t count = rs.name[0];
            const bool wide = rs.name[1] & 1;
            if (rs.avail < 2 + count * (wide ? 2 : 1))
                cut_short();
            b.name.resize(static_cast<qsizetype>(count));
            for (std::size_t i = 0; i < count; ++i)
                b.name[static_cast<qsizetype>(i)] =
                    QChar(wide ? le_u16(rs.name + 2 + 2 * i) : static_cast<std::uint16_t>(rs.name[2 + i]));
        }
        else
        {
            b.name = wb.byte_string(rs.name, rs.avail, 1);
        }
        wb.sheets.push_back(std::move(b));
    }
    finish_formats(wb);
    return 0;
}

struct PendingString
{
    bool active = false;
    std::uint32_t row = 0;
    std::uint32_t col = 0;
};

// Reads one sheet's records twice: first to find the extent of the cells present, then to fill
// a grid of exactly that size. Returns the dialog flag seen in the sheet's options.
class SheetReader
{
  public:
    // book_cells counts the grid cells of the workbook's sheets read so far, against the
    // workbook's cap; each grid and each text of its own is charged to limits.memory.
    SheetReader(Workbook8 &wb, const std::uint8_t *s, std::size_t n, std::size_t begin, const ReadLimits &limits,
                std::int64_t &book_cells)
        : wb_(wb), s_(s), n_(n), begin_(begin), limits_(limits), book_cells_(book_cells)
    {
    }

    DataTable read(bool cells_wanted)
    {
        pass(false);
        if (!cells_wanted || !any_)
            return DataTable();
        const std::int64_t rows = std::int64_t{max_row_} + 1;
        const std::int64_t cols = std::int64_t{max_col_} + 1;
        if (rows * cols > limits_.max_cells_per_sheet)
            throw SheetfoldError(ErrorKind::FileFormatError, QStringLiteral("sheet too large"));
        if (book_cells_ + rows * cols > limits_.max_cells_per_workbook)
            throw SheetfoldError(ErrorKind::FileFormatError, QStringLiteral("workbook too large: its sheets exceed %1 cells")
                                                   .arg(limits_.max_cells_per_workbook));
        limits_.memory->charge(rows * cols * static_cast<std::int64_t>(sizeof(CellValue)));
        book_cells_ += rows * cols;
        table_ = DataTable(rows, cols);
        cols_ = cols;
        cells_ = table_.cells_mut().data();
        pass(true);
        cells_ = nullptr;
        return std::move(table_);
    }
    bool dialog() const { return dialog_; }

  private:
    void extend(std::uint32_t row, std::uint32_t col)
    {
        if (col >= MAX_COLUMNS)
            corrupt(QStringLiteral("a cell lies beyond the last column"));
        any_ = true;
        max_row_ = std::max(max_row_, row);
        max_col_ = std::max(max_col_, col);
    }
    // Empty text neither widens the grid nor needs a value, but still replaces an earlier cell.
    void blank(std::uint32_t row, std::uint32_t col)
    {
        if (fill_ && any_ && row <= max_row_ && col <= max_col_)
            put(row, col, CellValue());
    }
    template <typename Make> void text_cell(std::uint32_t row, std::uint32_t col, bool empty, Make make)
    {
        if (empty)
            blank(row, col);
        else
            cell(row, col, make);
    }
    void put(std::uint32_t row, std::uint32_t col, CellValue v)
    {
        cells_[static_cast<std::size_t>(row) * static_cast<std::size_t>(cols_) + col] = std::move(v);
    }
    // Records a cell in the first pass, stores its value in the second; the value is only made then.
    template <typename Make> void cell(std::uint32_t row, std::uint32_t col, Make make)
    {
        if (!fill_)
            extend(row, col);
        else
            put(row, col, make());
    }
    void need(const Record &r, std::size_t k)
    {
        if (r.len < k)
            cut_short();
    }
    // A cell with a text of its own, charged to the memory budget before it is stored.
    CellValue own_text(const QString &text)
    {
        if (!text.isEmpty())
            limits_.memory->charge(text_bytes(text.size()));
        return CellValue::text(text);
    }
    CellValue number(double v, std::uint16_t xf) const { return number_cell(v, wb_.kind_of_xf(xf), wb_.date1904); }
    CellValue number2(double v, const std::uint8_t *attr) const
    {
        return number_cell(v, wb_.kind_of_format_index(attr[1] & 0x3F), wb_.date1904);
    }
    QString string_of(const Record &r, std::size_t offset)
    {
        if (wb_.biff >= 8)
        {
            PieceReader in(s_, n_, r);
            in.skip(offset);
            return in.unicode_string(false);
        }
        return wb_.byte_string(r.p + offset, r.len - offset, wb_.biff == 2 ? 1 : 2);
    }
    // The cached result of a formula: a number, or (marked by 0xFFFF in its top bytes) a
    // string that follows in a STRING record, a boolean, an error or an empty string.
    void formula(std::uint32_t row, std::uint32_t col, const std::uint8_t *res,
                 CellValue (SheetReader::*num)(double) const)
    {
        if (le_u16(res + 6) != 0xFFFF)
        {
            const double v = le_f64(res);
            cell(row, col, [&] { return (this->*num)(v); });
            return;
        }
        switch (res[0])
        {
        case 0:
            // The text follows in a STRING record, which places it.
            pending_ = {true, row, col};
            blank(row, col);
            break;
        case 1:
            cell(row, col, [&] { return CellValue::boolean(res[2] != 0); });
            break;
        case 2:
            cell(row, col, [&] { return CellValue::error(error_code_text(res[2])); });
            break;
        default:
            blank(row, col);
            break;
        }
    }
    CellValue num_xf(double v) const { return number(v, xf_); }
    CellValue num_attr(double v) const { return number2(v, attr_); }

    void pass(bool fill)
    {
        fill_ = fill;
        pending_ = {};
        RecordReader rr(s_, n_, begin_);
        Record r;
        int depth = 0;
        const int biff = wb_.biff;
        while (next_own_record(rr, r, depth))
        {
            if (r.id != R_STRING && r.id != R_STRING2 && r.id != R_CONTINUE && pending_.active &&
                (r.id == R_LABELSST || r.id == R_NUMBER || r.id == R_RK || r.id == R_MULRK || r.id == R_LABEL ||
                 r.id == R_BOOLERR || r.id == R_FORMULA || r.id == R_FORMULA3 || r.id == R_FORMULA4 ||
                 (biff == 2 && (r.id == R_INTEGER2 || r.id == R_NUMBER2 || r.id == R_LABEL2 || r.id == R_BOOLERR2))))
                pending_.active = false; // the formula's string never came
            if (biff == 2)
                record2(r);
            else
                record(r);
        }
    }

    void record(const Record &r)
    {
        switch (r.id)
        {
        case R_LABELSST: {
            need(r, 10);
            const std::uint32_t idx = le_u32(r.p + 6);
            const bool empty = idx >= wb_.sst.blocks.size() || !wb_.sst.blocks[idx];
            text_cell(le_u16(r.p), le_u16(r.p + 2), empty, [&] { return wb_.sst.cell(idx); });
            break;
        }
        case R_NUMBER: {
            need(r, 14);
            const double v = le_f64(r.p + 6);
            const std::uint16_t xf = le_u16(r.p + 4);
            cell(le_u16(r.p), le_u16(r.p + 2), [&] { return number(v, xf); });
            break;
        }
        case R_RK: {
            need(r, 10);
            const double v = rk_value(le_u32(r.p + 6));
            const std::uint16_t xf = le_u16(r.p + 4);
            cell(le_u16(r.p), le_u16(r.p + 2), [&] { return number(v, xf); });
            break;
        }
        case R_MULRK: {
            need(r, 6);
            const std::uint32_t row = le_u16(r.p);
            const std::uint32_t first = le_u16(r.p + 2);
            const std::size_t count = (std::size_t{r.len} - 6) / 6;
            for (std::size_t i = 0; i < count; ++i)
            {
                const std::uint8_t *e = r.p + 4 + 6 * i;
                const std::uint16_t xf = le_u16(e);
                const double v = rk_value(le_u32(e + 2));
                cell(row, first + static_cast<std::uint32_t>(i), [&] { return number(v, xf); });
            }
            break;
        }
        case R_LABEL:
        case R_RSTRING: {
            need(r, 8);
            text_cell(le_u16(r.p), le_u16(r.p + 2), le_u16(r.p + 6) == 0,
                      [&] { return own_text(string_of(r, 6)); });
            break;
        }
        case R_BOOLERR: {
            need(r, 8);
            const std::uint8_t value = r.p[6];
            const bool is_error = r.p[7] != 0;
            cell(le_u16(r.p), le_u16(r.p + 2),
                 [&] { return is_error ? CellValue::error(error_code_text(value)) : CellValue::boolean(value != 0); });
            break;
        }
        case R_FORMULA:
        case R_FORMULA3:
        case R_FORMULA4: {
            need(r, 14);
            xf_ = le_u16(r.p + 4);
            formula(le_u16(r.p), le_u16(r.p + 2), r.p + 6, &SheetReader::num_xf);
            break;
        }
        case R_STRING:
            if (pending_.active)
            {
                pending_.active = false;
                need(r, 2);
                text_cell(pending_.row, pending_.col, le_u16(r.p) == 0,
                          [&] { return own_text(string_of(r, 0)); });
            }
            break;
        case R_WSBOOL:
            if (r.len >= 2 && (le_u16(r.p) & 0x0010))
                dialog_ = true;
            break;
        default:
            break;
        }
    }

    // The first version: each cell carries its own three attribute bytes in place of a style index.
    void record2(const Record &r)
    {
        switch (r.id)
        {
        case R_INTEGER2: {
            need(r, 9);
            const std::uint16_t v = le_u16(r.p + 7);
            attr_ = r.p + 4;
            cell(le_u16(r.p), le_u16(r.p + 2), [&] { return number2(v, attr_); });
            break;
        }
        case R_NUMBER2: {
            need(r, 15);
            const double v = le_f64(r.p + 7);
            attr_ = r.p + 4;
            cell(le_u16(r.p), le_u16(r.p + 2), [&] { return number2(v, attr_); });
            break;
        }
        case R_LABEL2: {
            need(r, 8);
            text_cell(le_u16(r.p), le_u16(r.p + 2), r.p[7] == 0, [&] { return own_text(string_of(r, 7)); });
            break;
        }
        case R_BOOLERR2: {
            need(r, 9);
            const std::uint8_t value = r.p[7];
            const bool is_error = r.p[8] != 0;
            cell(le_u16(r.p), le_u16(r.p + 2),
                 [&] { return is_error ? CellValue::error(error_code_text(value)) : CellValue::boolean(value != 0); });
            break;
        }
        case R_FORMULA: {
            need(r, 15);
            attr_ = r.p + 4;
            formula(le_u16(r.p), le_u16(r.p + 2), r.p + 7, &SheetReader::num_attr);
            break;
        }
        case R_STRING2:
            if (pending_.active)
            {
                pending_.active = false;
                need(r, 1);
                text_cell(pending_.row, pending_.col, r.p[0] == 0, [&] { return own_text(string_of(r, 0)); });
            }
            break;
        default:
            break;
        }
    }

    Workbook8 &wb_;
    const std::uint8_t *s_;
    std::size_t n_;
    std::size_t begin_;
    const ReadLimits &limits_;
    std::int64_t &book_cells_;
    bool fill_ = false;
    bool any_ = false;
    bool dialog_ = false;
    std::uint32_t max_row_ = 0;
    std::uint32_t max_col_ = 0;
    DataTable table_;
    std::int64_t cols_ = 0;
    CellValue *cells_ = nullptr;
    PendingString pending_;
    std::uint16_t xf_ = 0;
    const std::uint8_t *attr_ = nullptr;
};

struct Bof
{
    int biff = 8;
    std::uint16_t type = 0;
};

Bof parse_bof(const Record &r)
{
    Bof b;
    switch (r.id)
    {
    case R_BOF2:
        b.biff = 2;
        break;
    case R_BOF3:
        b.biff = 3;
        break;
    case R_BOF4:
        b.biff = 4;
        break;
    default:
        b.biff = (r.len >= 2 && le_u16(r.p) >= 0x0600) ? 8 : 5;
        break;
    }
    b.type = r.len >= 4 ? le_u16(r.p + 2) : std::uint16_t{DT_WORKSHEET};
    return b;
}

Workbook read_biff(const std::uint8_t *s, std::size_t n, const ReadLimits &limits, const QStringList &passwords,
                   bool decrypted = false)
{
    RecordReader rr(s, n, 0);
    Record first;
    if (!rr.next(first) || !is_bof(first.id))
        corrupt(QStringLiteral("the workbook stream does not start with a BOF record"));
    const Bof bof = parse_bof(first);

    Workbook8 wb;
    wb.memory = limits.memory;
    std::int64_t book_cells = 0;
    wb.biff = bof.biff;
    if (wb.biff >= 8)
        wb.bytes.set_codepage(1200);
    Workbook out;

    if (bof.type == DT_GLOBALS && wb.biff >= 5)
    {
        if (const std::size_t filepass = read_globals(wb, s, n, 0, true, decrypted))
        {
            // Encrypted with the default password only to keep it from being changed, it opens
            // without asking; otherwise the given passwords are tried in turn.
            std::vector<std::uint8_t> plain = decrypt_biff8(s, n, filepass, DEFAULT_WORKBOOK_PASSWORD);
            for (qsizetype i = 0; plain.empty() && i < passwords.size(); ++i)
                plain = decrypt_biff8(s, n, filepass, passwords.at(i));
            if (plain.empty())
                not_opened(passwords);
            return read_biff(plain.data(), plain.size(), limits, passwords, true);
        }
        // Sheets listed twice at one place share one table: a damaged or hostile sheet list
        // cannot multiply the memory a sheet takes.
        QHash<std::uint32_t, std::pair<DataTable, bool>> read_at;
        for (const BoundSheet &b : wb.sheets)
        {
            SheetData sheet;
            sheet.name = b.name;
            sheet.type = b.type;
            sheet.state = b.state;
            if (const auto it = read_at.constFind(b.offset); it != read_at.constEnd())
            {
                sheet.table = it->first;
                if (it->second && sheet.type == QLatin1String("worksheet"))
                    sheet.type = QStringLiteral("dialogsheet");
                out.push_back(std::move(sheet));
                continue;
            }
            RecordReader at(s, n, b.offset);
            Record r;
            if (b.offset >= n || !at.next(r) || !is_bof(r.id))
                corrupt(QStringLiteral("sheet \"%1\" is not where the workbook says").arg(b.name));
            const Bof sb = parse_bof(r);
            SheetReader reader(wb, s, n, b.offset, limits, book_cells);
            sheet.table = reader.read(sb.type != DT_CHART && sb.type != DT_VB_MODULE);
            if (reader.dialog() && sheet.type == QLatin1String("worksheet"))
                sheet.type = QStringLiteral("dialogsheet");
            read_at.insert(b.offset, {sheet.table, reader.dialog()});
            out.push_back(std::move(sheet));
        }
        return out;
    }
    if (bof.type == DT_WORKSHEET || bof.type == DT_MACRO || bof.type == DT_CHART)
    {
        // A file of one sheet (the usual form before workbooks held several): its style and
        // format records come first in the same stream.
        if (read_globals(wb, s, n, 0, false, decrypted))
            password_protected();
        SheetData sheet;
        sheet.name = QStringLiteral("Sheet 1");
        if (bof.type == DT_MACRO)
            sheet.type = QStringLiteral("macrosheet");
        else if (bof.type == DT_CHART)
            sheet.type = QStringLiteral("chartsheet");
        SheetReader reader(wb, s, n, 0, limits, book_cells);
        sheet.table = reader.read(bof.type != DT_CHART);
        out.push_back(std::move(sheet));
        return out;
    }
    if (bof.type == DT_WORKSPACE)
        throw SheetfoldError(ErrorKind::FileFormatError,
                             QStringLiteral("unsupported file format: a version 4 workbook"));
    corrupt(QStringLiteral("the workbook stream starts with an unknown substream type"));
}

} // namespace

Workbook read_xls(const std::uint8_t *data, std::size_t size, const ReadLimits &given, const QStringList &passwords)
{
    const ReadScope scope(given);
    const ReadLimits &limits = scope.limits();
    if (CompoundFile::has_signature(data, size))
    {
        const CompoundFile cf(data, size);
        if (is_encrypted_package(cf))
        {
            // The default password first (a package encrypted only against changes), then the
            // given ones; the decrypted package is read as any .xlsx/.xlsm/.xlsb.
            DecryptedPackage package = decrypt_ooxml_package(cf, DEFAULT_WORKBOOK_PASSWORD);
            for (qsizetype i = 0; package.status != DecryptStatus::Ok && i < passwords.size(); ++i)
                package = decrypt_ooxml_package(cf, passwords.at(i));
            if (package.status != DecryptStatus::Ok)
                not_opened(passwords);
            return read_ooxml(package.bytes.data(), package.bytes.size(), limits);
        }
        if (cf.find_stream(u"EncryptionInfo") >= 0 || cf.find_stream(u"EncryptedPackage") >= 0)
            password_protected();
        int idx = cf.find_stream(u"Workbook");
        if (idx < 0)
            idx = cf.find_stream(u"Book");
        if (idx < 0)
            throw SheetfoldError(ErrorKind::FileFormatError,
                                 QStringLiteral("unsupported file format: the compound file holds no workbook stream"));
        const CompoundFile::Stream stream = cf.read_stream(idx);
        return read_biff(stream.data(), stream.size(), limits, passwords);
    }
    if (size >= 4 && is_bof(le_u16(data)))
        return read_biff(data, size, limits, passwords);
    throw SheetfoldError(ErrorKind::FileFormatError, QStringLiteral("unsupported file format: not an .xls workbook"));
}

} // namespace sheetfold
