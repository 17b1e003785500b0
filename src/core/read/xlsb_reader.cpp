// Reader of .xlsb workbooks: the same package as .xlsx (zip, XML relationships), with
// the workbook, styles, shared strings and sheets held as binary record streams. Every
// record is a varint type, a varint size and that many bytes; each part is read record
// by record from its inflating stream.

#include "core/container/little_endian.h"
#include "core/container/zip_archive.h"
#include "core/error_info.h"
#include "core/read/binary_cells.h"
#include "core/read/number_format.h"
#include "core/read/ooxml_package.h"
#include "core/read/workbook_reader.h"

#include <cstring>
#include <map>
#include <unordered_map>

namespace sheetfold
{

namespace
{

// Record types used here.
enum : std::uint32_t
{
    ROW_HDR = 0x00,
    CELL_BLANK = 0x01,
    CELL_RK = 0x02,
    CELL_ERROR = 0x03,
    CELL_BOOL = 0x04,
    CELL_REAL = 0x05,
    CELL_ST = 0x06,
    CELL_ISST = 0x07,
    FMLA_STRING = 0x08,
    FMLA_NUM = 0x09,
    FMLA_BOOL = 0x0A,
    FMLA_ERROR = 0x0B,
    SHORT_BLANK = 0x0C, // the "short" cells follow the previous cell of their row
    SHORT_RK = 0x0D,
    SHORT_ERROR = 0x0E,
    SHORT_BOOL = 0x0F,
    SHORT_REAL = 0x10,
    SHORT_ST = 0x11,
    SHORT_ISST = 0x12,
    SST_ITEM = 0x13,
    FMT = 0x2C,
    XF = 0x2F,
    SHORT_RSTRING = 0x3D,
    CELL_RSTRING = 0x3E,
    BEGIN_SHEET_DATA = 0x91,
    END_SHEET_DATA = 0x92,
    WS_DIM = 0x94,
    WB_PROP = 0x99,
    BUNDLE_SH = 0x9C,
    BEGIN_CELL_XFS = 0x269,
    END_CELL_XFS = 0x26A,
};

constexpr std::uint32_t MAX_RECORD = 64u << 20;

class RecordReader
{
  public:
    RecordReader(ByteSource &src, std::string part) : src_(src), part_(std::move(part))
    {
        // The buffer of the last reader on this thread is taken over (a load reads many parts).
        buf_.swap(spare());
        if (buf_.size() < 256 * 1024)
            buf_.resize(256 * 1024);
    }
    ~RecordReader()
    {
        if (buf_.size() <= 4 * 256 * 1024)
            buf_.swap(spare());
    }
    RecordReader(const RecordReader &) = delete;
    RecordReader &operator=(const RecordReader &) = delete;

    // The next record; false at the end of the stream.
    bool next()
    {
        pos_ += size;
        if (!ensure(1))
            return false;
        std::uint32_t t = 0;
        std::size_t i = 0;
        for (int k = 0; k < 2; ++k)
        {
            if (!ensure(i + 1))
                cut_short();
            const std::uint8_t b = buf_[pos_ + i++];
            t |= static_cast<std::uint32_t>(b & 0x7F) << (7 * k);
            if (!(b & 0x80))
                break;
            if (k == 1)
                damaged("a record type is too long");
        }
        std::uint32_t n = 0;
        for (int k = 0; k < 4; ++k)
        {
            if (!ensure(i + 1))
                cut_short();
            const std::uint8_t b = buf_[pos_ + i++];
            n |= static_cast<std::uint32_t>(b & 0x7F) << (7 * k);
            if (!(b & 0x80))
                break;
            if (k == 3)
                damaged("a record size is too long");
        }
        if (n > MAX_RECORD)
            damaged("a record is too long");
        if (!ensure(i + n))
            cut_short();
        pos_ += i;
        type = t;
        size = n;
        data = buf_.data() + pos_;
        return true;
    }

    [[noreturn]] void cut_short() const
    {
        throw_format_error(QStringLiteral("damaged .xlsb workbook: a record is cut short in %1").arg(utf8_name(part_)));
    }
    [[noreturn]] void damaged(const char *what) const
    {
        throw_format_error(
            QStringLiteral("damaged .xlsb workbook: %1 in %2").arg(QString::fromUtf8(what), utf8_name(part_)));
    }

    std::uint32_t type = 0;
    const std::uint8_t *data = nullptr;
    std::uint32_t size = 0;

  private:
    static std::vector<std::uint8_t> &spare()
    {
        static thread_local std::vector<std::uint8_t> buffer;
        return buffer;
    }

    // At least n bytes from pos_ on in the buffer; false when the stream ends first.
    bool ensure(std::size_t n)
    {
        while (len_ - pos_ < n)
        {
            if (eof_)
                return false;
            if (pos_ > 0)
            {
                std::memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
                len_ -= pos_;
                pos_ = 0;
                data = nullptr;
            }
            if (n > buf_.size())
                buf_.resize(std::max(n, buf_.size() * 2));
            const std::size_t got = src_.read(buf_.data() + len_, buf_.size() - len_);
            if (got == 0)
                eof_ = true;
            len_ += got;
        }
        return true;
    }

    ByteSource &src_;
    std::string part_;
    std::vector<std::uint8_t> buf_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    bool eof_ = false;
};

// Reads the fields of one record, refusing to read past its end.
class Fields
{
  public:
    explicit Fields(const RecordReader &r, std::size_t skip = 0) : r_(r), p_(r.data + skip), e_(r.data + r.size) {}

    bool at_end() const { return p_ == e_; }
    std::uint32_t u32_or(std::uint32_t fallback)
    {
        if (e_ - p_ < 4)
        {
            p_ = e_;
            return fallback;
        }
        return u32();
    }
    // Like wide_string(), but false instead of an error when the text does not fit.
    bool try_wide_string(QString &out, bool nullable)
    {
        if (e_ - p_ < 4)
            return false;
        const std::uint32_t n = le_u32(p_);
        if (!(nullable && n == 0xFFFFFFFFu) && n > static_cast<std::uint32_t>(e_ - p_ - 4) / 2)
            return false;
        out = wide_string(nullable);
        return true;
    }

    std::uint8_t u8()
    {
        need(1);
        return *p_++;
    }
    std::uint16_t u16()
    {
        need(2);
        const std::uint16_t v = le_u16(p_);
        p_ += 2;
        return v;
    }
    std::uint32_t u32()
    {
        need(4);
        const std::uint32_t v = le_u32(p_);
        p_ += 4;
        return v;
    }
    double f64()
    {
        need(8);
        const double d = le_f64(p_);
        p_ += 8;
        return d;
    }
    // XLWideString: a 32-bit count and that many UTF-16 units. A nullable one with
    // the count 0xFFFFFFFF is null (given as empty).
    QString wide_string(bool nullable = false)
    {
        const std::uint32_t n = u32();
        if (nullable && n == 0xFFFFFFFFu)
            return {};
        if (n > static_cast<std::uint32_t>(e_ - p_) / 2)
            r_.damaged("a text runs past the end of its record");
        QString s(static_cast<qsizetype>(n), Qt::Uninitialized);
        char16_t *out = reinterpret_cast<char16_t *>(s.data());
        for (std::uint32_t i = 0; i < n; ++i)
            out[i] = static_cast<char16_t>(le_u16(p_ + 2 * i));
        p_ += 2 * static_cast<std::size_t>(n);
        return s;
    }
    // RichStr: flags, the text, then runs and phonetic data that are not needed.
    QString rich_string()
    {
        u8();
        return wide_string();
    }

  private:
    void need(std::size_t n)
    {
        if (static_cast<std::size_t>(e_ - p_) < n)
            r_.damaged("a record is too short for its fields");
    }
    const RecordReader &r_;
    const std::uint8_t *p_;
    const std::uint8_t *e_;
};

struct BookInfo
{
    struct Sheet
    {
        QString name;
        QString state;
        std::string rid;
    };
    std::vector<Sheet> sheets;
    bool date1904 = false;
};

// A sheet entry: state, tab id, relationship id, name, from skip bytes into the record.
bool read_bundle_sheet(const RecordReader &r, std::size_t skip, BookInfo::Sheet &out)
{
    if (r.size < skip)
        return false;
    Fields f(r, skip);
    const std::uint32_t state = f.u32_or(0xFFFFFFFFu);
    f.u32_or(0);
    QString rid, name;
    if (state > 2 || !f.try_wide_string(rid, true) || !f.try_wide_string(name, false) || (skip > 0 && !f.at_end()))
        return false;
    out.name = name;
    out.state = state == 1   ? QStringLiteral("hidden")
                : state == 2 ? QStringLiteral("veryHidden")
                             : QStringLiteral("visible");
    out.rid = rid.toStdString();
    return true;
}

BookInfo read_book(ZipArchive &zip, const ZipEntry &part)
{
    ZipMemberStream in(zip, part);
    RecordReader r(in, part.name);
    BookInfo info;
    while (r.next())
    {
        if (r.type == BUNDLE_SH)
        {
            // Early writers put four more bytes in front of the sheet's fields: when the
            // usual layout does not fit the record, that one is tried.
            BookInfo::Sheet s;
            if (!read_bundle_sheet(r, 0, s) && !read_bundle_sheet(r, 4, s))
                r.damaged("a sheet entry does not fit its record");
            info.sheets.push_back(std::move(s));
        }
        else if (r.type == WB_PROP)
        {
            Fields f(r);
            info.date1904 = (f.u32() & 1) != 0;
        }
    }
    return info;
}

std::vector<NumberFormatKind> read_styles_bin(ZipArchive &zip, const ZipEntry &part)
{
    ZipMemberStream in(zip, part);
    RecordReader r(in, part.name);
    std::map<int, QString> codes;
    std::vector<int> xf_formats;
    bool in_cell_xfs = false;
    while (r.next())
    {
        switch (r.type)
        {
        case FMT: {
            Fields f(r);
            const int id = f.u16();
            codes[id] = f.wide_string();
            break;
        }
        case BEGIN_CELL_XFS:
            in_cell_xfs = true;
            break;
        case END_CELL_XFS:
            in_cell_xfs = false;
            break;
        case XF:
            if (in_cell_xfs)
            {
                Fields f(r);
                f.u16(); // parent
                xf_formats.push_back(f.u16());
            }
            break;
        default:
            break;
        }
    }
    return cell_format_kinds(xf_formats, codes);
}

class SharedStringsBin
{
  public:
    SharedStringsBin() = default;
    SharedStringsBin(const SharedStringsBin &) = delete;
    SharedStringsBin &operator=(const SharedStringsBin &) = delete;
    ~SharedStringsBin()
    {
        for (TextBlock *b : blocks)
            if (b && b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
                delete b;
    }
    std::vector<TextBlock *> blocks; // none for an empty string
};

// Each string is charged to the memory budget as it is stored.
void read_strings_bin(ZipArchive &zip, const ZipEntry &part, SharedStringsBin &out)
{
    MemoryCharge &memory = *zip.limits().memory;
    ZipMemberStream in(zip, part);
    RecordReader r(in, part.name);
    while (r.next())
    {
        if (r.type != SST_ITEM)
            continue;
        Fields f(r);
        QString s = f.rich_string();
        if (out.blocks.size() == out.blocks.capacity())
        {
            const std::size_t room = std::max<std::size_t>(64, out.blocks.size() * 2);
            memory.charge(static_cast<std::int64_t>((room - out.blocks.capacity()) * sizeof(TextBlock *)));
            out.blocks.reserve(room);
        }
        if (s.isEmpty())
        {
            out.blocks.push_back(nullptr);
            continue;
        }
        memory.charge(text_bytes(s.size()));
        out.blocks.push_back(new TextBlock(std::move(s)));
    }
}

// A cell with a text of its own, charged to the memory budget before it is stored.
CellValue own_text(MemoryCharge &memory, const QString &text)
{
    if (!text.isEmpty())
        memory.charge(text_bytes(text.size()));
    return CellValue::text(text);
}

struct BinContext
{
    const SharedStringsBin &strings;
    const std::vector<NumberFormatKind> &styles;
    bool date1904;
    const ReadLimits &limits;
    std::uint64_t &book_cells;
};

DataTable read_sheet_bin(ZipArchive &zip, const ZipEntry &part, const BinContext &ctx, const QString &sheet_name)
{
    ZipMemberStream in(zip, part);
    RecordReader r(in, part.name);
    std::uint32_t hint_rows = 0, hint_cols = 0;
    bool in_data = false;
    std::unique_ptr<GridBuilder> grid;
    std::int64_t row = 0;
    std::int64_t col = -1;
    std::vector<CellValue> error_cells(256);
    auto error_cell = [&](std::uint8_t code) -> CellValue {
        CellValue &c = error_cells[code];
        if (c.kind() != CellValue::Kind::Error)
            c = CellValue::error(error_code_text(code));
        return c;
    };
    while (r.next())
    {
        const std::uint32_t t = r.type;
        if (!in_data)
        {
            if (t == WS_DIM)
            {
                Fields f(r);
                f.u32();
                const std::uint32_t last_row = f.u32();
                f.u32();
                const std::uint32_t last_col = f.u32();
                if (last_row < GridBuilder::MAX_ROWS && last_col < GridBuilder::MAX_COLS)
                {
                    hint_rows = last_row + 1;
                    hint_cols = last_col + 1;
                }
            }
            else if (t == BEGIN_SHEET_DATA)
            {
                in_data = true;
                grid = std::make_unique<GridBuilder>(ctx.limits, ctx.book_cells, hint_rows, hint_cols);
            }
            continue;
        }
        if (t == END_SHEET_DATA)
            break;
        if (t == ROW_HDR)
        {
            Fields f(r);
            const std::uint32_t rw = f.u32();
            if (rw >= GridBuilder::MAX_ROWS)
                throw_format_error(QStringLiteral("cell reference beyond the spreadsheet limits (row %1 in sheet "
                                                  "\"%2\"; at most 1048576 rows and 16384 columns)")
                                       .arg(static_cast<qulonglong>(rw) + 1)
                                       .arg(sheet_name));
            row = rw;
            col = -1;
            continue;
        }
        const bool full = t <= FMLA_ERROR || t == CELL_RSTRING;
        const bool short_cell = (t >= SHORT_BLANK && t <= SHORT_ISST) || t == SHORT_RSTRING;
        if (!full && !short_cell)
            continue;
        Fields f(r);
        if (full)
        {
            const std::uint32_t c = f.u32();
            if (c >= GridBuilder::MAX_COLS)
                throw_format_error(QStringLiteral("cell reference beyond the spreadsheet limits (column %1 in sheet "
                                                  "\"%2\"; at most 1048576 rows and 16384 columns)")
                                       .arg(static_cast<qulonglong>(c) + 1)
                                       .arg(sheet_name));
            col = c;
        }
        else
        {
            ++col;
            if (col >= GridBuilder::MAX_COLS)
                throw_format_error(QStringLiteral("cell reference beyond the spreadsheet limits (more than 16384 "
                                                  "columns in sheet \"%1\")")
                                       .arg(sheet_name));
        }
        const std::uint32_t style = f.u32() & 0xFFFFFF;
        const NumberFormatKind kind = style < ctx.styles.size() ? ctx.styles[style] : NumberFormatKind::Number;
        const auto ur = static_cast<std::uint32_t>(row);
        const auto uc = static_cast<std::uint32_t>(col);
        switch (t)
        {
        case CELL_RK:
        case SHORT_RK:
            grid->put(ur, uc, number_cell(rk_value(f.u32()), kind, ctx.date1904));
            break;
        case CELL_REAL:
        case SHORT_REAL:
        case FMLA_NUM:
            grid->put(ur, uc, number_cell(f.f64(), kind, ctx.date1904));
            break;
        case CELL_BOOL:
        case SHORT_BOOL:
        case FMLA_BOOL:
            grid->put(ur, uc, CellValue::boolean(f.u8() != 0));
            break;
        case CELL_ERROR:
        case SHORT_ERROR:
        case FMLA_ERROR:
            grid->put(ur, uc, error_cell(f.u8()));
            break;
        case CELL_ST:
        case SHORT_ST:
        case FMLA_STRING: {
            CellValue v = own_text(*ctx.limits.memory, f.wide_string());
            if (!v.is_empty_text())
                grid->put(ur, uc, std::move(v));
            break;
        }
        case CELL_RSTRING:
        case SHORT_RSTRING: {
            CellValue v = own_text(*ctx.limits.memory, f.rich_string());
            if (!v.is_empty_text())
                grid->put(ur, uc, std::move(v));
            break;
        }
        case CELL_ISST:
        case SHORT_ISST: {
            const std::uint32_t idx = f.u32();
            if (idx >= ctx.strings.blocks.size())
                throw_format_error(QStringLiteral("shared string index out of range: %1 in sheet \"%2\" (row %3)")
                                       .arg(idx)
                                       .arg(sheet_name)
                                       .arg(row + 1));
            CellValue v = CellValue::shared_text(ctx.strings.blocks[idx]);
            if (!v.is_empty_text())
                grid->put(ur, uc, std::move(v));
            break;
        }
        default: // blank cells
            break;
        }
    }
    return grid ? grid->finish() : DataTable();
}

} // namespace

Workbook read_xlsb_package(ZipArchive &zip, const std::string &workbook_part)
{
    const ZipEntry *wb_entry = find_part(zip, workbook_part);
    if (!wb_entry)
        throw_format_error(QStringLiteral("not a spreadsheet: the package holds no workbook"));
    const BookInfo info = read_book(zip, *wb_entry);
    const WorkbookRelationships rels(zip, *wb_entry);
    std::vector<NumberFormatKind> styles;
    if (const ZipEntry *e = rels.styles())
        styles = read_styles_bin(zip, *e);
    SharedStringsBin strings;
    if (const ZipEntry *e = rels.shared_strings())
        read_strings_bin(zip, *e, strings);
    std::uint64_t book_cells = 0;
    const BinContext ctx{strings, styles, info.date1904, zip.limits(), book_cells};

    Workbook book;
    book.reserve(info.sheets.size());
    for (const auto &s : info.sheets)
    {
        SheetData sheet;
        sheet.name = s.name;
        sheet.state = s.state;
        const ZipEntry &part = rels.sheet_part(s.rid, s.name, sheet.type);
        if (sheet.type != QStringLiteral("chartsheet"))
            sheet.table = read_sheet_bin(zip, part, ctx, s.name);
        book.push_back(std::move(sheet));
    }
    return book;
}

} // namespace sheetfold
