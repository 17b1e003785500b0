/*
 * Saves a DataTable as CSV or as an .xlsx workbook, whichever the filter text given to save_table
 * selects. Both writers fill a PendingFile beside the destination and call its commit last, so an
 * exception thrown before the rename leaves an existing destination as it was. CSV rows are
 * formatted into text blocks by several threads and written in table order; workbook cells are
 * handed to libxlsxwriter row by row, and the package is produced when the workbook is closed.
 * Each cell is written according to its kind, falling back to text where a workbook number or date
 * could not hold the value.
 */
#include "output_writer.h"

#include "error_info.h"
#include "parallel_run.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <xlsxwriter.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace sheetfold
{

QStringList output_file_types(qsizetype rows, qsizetype cols)
{
    QStringList out;
    // The header takes one sheet row beyond the data rows, so the row test is strict while the
    // column test admits the limit itself.
    if (rows < XLSX_ROW_LIMIT && cols <= XLSX_COL_LIMIT)
        out.append(FILTER_XLSX);
    out.append(FILTER_CSV_BOM);
    out.append(FILTER_CSV);
    return out;
}

OutputType output_type_for_filter(const QString &filter)
{
    if (filter == FILTER_CSV_BOM)
        return OutputType::CsvBom;
    if (filter == FILTER_CSV)
        return OutputType::Csv;
    // Any filter text other than the two CSV ones, an empty one included, selects a workbook.
    return OutputType::Xlsx;
}

QString output_extension(OutputType type)
{
    return type == OutputType::Xlsx ? QStringLiteral(".xlsx") : QStringLiteral(".csv");
}

QString ensure_extension(const QString &path, OutputType type)
{
    const QString ext = output_extension(type);
    // The comparison ignores the case of the path, so "A.CSV" is kept for CSV. A different
    // extension is not replaced: "a.xlsx" saved as CSV becomes "a.xlsx.csv".
    return path.toLower().endsWith(ext) ? path : path + ext;
}

QString default_output_name(const QDateTime &end)
{
    // No extension is added here; ensure_extension does that once the type is known. An end of 5
    // March 2024, 09:07:02 gives "Fact Table_24-03-05-09-07-02".
    return QStringLiteral("Fact Table_") + end.toString(QStringLiteral("yy-MM-dd-HH-mm-ss"));
}

QString default_output_path(const QString &root_file_folder, const QDateTime &end)
{
    // cleanPath drops a trailing slash, which matters because absolutePath cuts at the last one:
    // "/data/in/" would give "/data/in", while "/data/in" gives "/data". The file is thus proposed
    // beside the root folder, not inside it.
    const QString parent = QFileInfo(QDir::cleanPath(root_file_folder)).absolutePath();
    return QDir(parent).filePath(default_output_name(end));
}

namespace
{
[[noreturn]] void fail(const QString &message)
{
    throw SheetfoldError(QStringLiteral("OSError"), message);
}

std::filesystem::path fs_path(const QString &p)
{
    // Built from UTF-16 so that the path library does the conversion to the platform's own form,
    // and names outside ASCII survive on every system.
    return std::filesystem::path(p.toStdU16String());
}

// A file being written under a temporary name beside its destination. `commit` renames it
// into place (replacing an existing file in one step); otherwise it is removed.
class PendingFile
{
  public:
    // Checks the target and then opens the temporary file, so a constructed object owns an open,
    // empty file. If this throws, the destructor does not run, but no file has been created by
    // then either.
    explicit PendingFile(const QString &target) : target_(target)
    {
        const QFileInfo info(target);
        if (info.fileName().isEmpty())
            fail(QStringLiteral("No file name in ") + target);
        if (info.isDir())
            fail(target + QStringLiteral(" is a folder"));
        // The temporary file is put in the target's own folder because a rename replaces a file in
        // one step only within one file system.
        const QDir folder = info.absoluteDir();
        if (!folder.exists())
            fail(QStringLiteral("The folder ") + QDir::toNativeSeparators(folder.path()) +
                 QStringLiteral(" does not exist"));
        // Another name is tried only when the open failed and a file of that name exists. Any
        // other failure, such as a folder without write permission, would repeat with every name,
        // so it ends the loop and is reported.
        for (int attempt = 0; attempt < 16; ++attempt)
        {
            const QString name = QStringLiteral(".sheetfold-%1.tmp")
                                     .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
            file_.setFileName(folder.filePath(name));
            // Created new (never an existing file), with the usual permissions less the umask.
            if (file_.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                           QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                               QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther))
                return;
            if (file_.error() != QFileDevice::OpenError || !QFileInfo::exists(file_.fileName()))
                break;
        }
        fail(QStringLiteral("Cannot write in the folder ") + QDir::toNativeSeparators(folder.path()) +
             QStringLiteral(": ") + file_.errorString());
    }
    ~PendingFile()
    {
        if (!committed_)
        {
            // Closed before removal because some systems refuse to delete a file that is still
            // open.
            file_.close();
            QFile::remove(file_.fileName());
        }
    }
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    QFile &file() { return file_; }
    QString temp_path() const { return file_.fileName(); }

    void commit()
    {
        // write_xlsx has already closed its handle by this point, while write_csv still has
        // buffered bytes that must reach the file. A full disk may show up only in this flush.
        if (file_.isOpen())
        {
            if (!file_.flush())
                fail(QStringLiteral("Cannot write ") + target_ + QStringLiteral(": ") + file_.errorString());
            file_.close();
        }
        if (file_.error() != QFileDevice::NoError)
            fail(QStringLiteral("Cannot write ") + target_ + QStringLiteral(": ") + file_.errorString());
        // The contents must be on disk before the rename; otherwise a crash could leave the final
        // name pointing at a file whose data was never stored.
        sync_to_disk(file_.fileName());
        // A file that is replaced keeps its permissions.
        if (QFileInfo::exists(target_))
            QFile::setPermissions(file_.fileName(), QFile::permissions(target_));
        std::error_code ec;
        // The error_code overload is used so that a failure becomes a SheetfoldError like the
        // others, not a filesystem_error.
        std::filesystem::rename(fs_path(file_.fileName()), fs_path(target_), ec);
        if (ec)
            fail(QStringLiteral("Cannot replace ") + target_ + QStringLiteral(": ") +
                 QString::fromStdString(ec.message()));
        // Set only after the rename has succeeded; until then the destructor still removes the
        // temporary file.
        committed_ = true;
    }

  private:
    static void sync_to_disk(const QString &path)
    {
#ifdef Q_OS_UNIX
        // Opened afresh by path, since the bytes may have been written through another library's
        // handle. ReadWrite without Truncate leaves the contents alone.
        QFile f(path);
        if (f.open(QIODevice::ReadWrite) && ::fsync(f.handle()) != 0)
            fail(QStringLiteral("Cannot write ") + path);
#else
        Q_UNUSED(path);
#endif
    }

    QString target_;
    QFile file_;
    bool committed_ = false;
};

// UTF-16 to UTF-8, a lone surrogate written as U+FFFD.
void append_utf8(std::string &out, QStringView s)
{
    const char16_t *p = s.utf16();
    const char16_t *end = p + s.size();
    const size_t at = out.size();
    // Three bytes a unit is the most any input needs: units up to U+FFFF take at most three, and a
    // surrogate pair takes four for its two. The string is cut to the real length at the end.
    out.resize(at + static_cast<size_t>(s.size()) * 3);
    char *o = out.data() + at;
    while (p < end)
    {
        char32_t c = *p++;
        if (c < 0x80)
        {
            *o++ = static_cast<char>(c);
            continue;
        }
        // Joins a high surrogate with a low one right after it and consumes both. D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c < 0xDC00 && p < end && *p >= 0xDC00 && *p < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (*p++ - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;
        if (c < 0x800)
        {
            *o++ = static_cast<char>(0xC0 | (c >> 6));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            *o++ = static_cast<char>(0xE0 | (c >> 12));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        }
        else
        {
            // Two UTF-16 units became four bytes: within the room made for them.
            *o++ = static_cast<char>(0xF0 | (c >> 18));
            *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    out.resize(static_cast<size_t>(o - out.data()));
}

bool needs_quotes(const QString &s)
{
    // Only characters that would end a field or a record, or be taken for a quote, force quoting;
    // spaces at either end do not.
    for (const QChar ch : s)
    {
        const char16_t c = ch.unicode();
        if (c == u',' || c == u'"' || c == u'\n' || c == u'\r')
            return true;
    }
    return false;
}

void append_csv_text(std::string &out, const QString &s)
{
    if (!needs_quotes(s))
    {
        append_utf8(out, s);
        return;
    }
    out.push_back('"');
    const QStringView v(s);
    qsizetype from = 0;
    // Each piece copied runs up to and including a quote, and a second quote is added after it.
    // The text a"b is copied as a", then ", then b, giving "a""b" with the outer quotes.
    for (qsizetype i = s.indexOf(QLatin1Char('"')); i >= 0; i = s.indexOf(QLatin1Char('"'), from))
    {
        append_utf8(out, v.mid(from, i + 1 - from));
        out.push_back('"');
        from = i + 1;
    }
    append_utf8(out, v.mid(from));
    out.push_back('"');
}

// A number in its text form: the shortest digits that read back as the same number, in
// fixed notation with ".0" for whole values, or in scientific notation for very small and
// very large magnitudes (left to float_text, as are the values near those bounds).
void append_float(std::string &out, double v)
{
    const double a = std::fabs(v);
    // Written as a negated range so that NaN, for which every comparison is false, also goes to
    // float_text. Zero is named separately because it lies below the lower bound.
    if (!(a == 0.0 || (a >= 1e-3 && a < 1e15)))
    {
        append_utf8(out, float_text(v));
        return;
    }
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    out.append(buf, res.ptr);
    // 2.0 comes out of to_chars as "2" and becomes "2.0", so a whole float stays distinct from an
    // integer in the file.
    if (std::find(buf, res.ptr, '.') == res.ptr)
        out.append(".0");
}

// Writes exactly two digits and moves the caller's cursor; v must be below 100, or the first
// character would not be a digit.
void append_2(char *&o, unsigned v)
{
    *o++ = static_cast<char>('0' + v / 10);
    *o++ = static_cast<char>('0' + v % 10);
}

// yyyy-mm-dd hh:mm:ss[.ffffff] for the years 0 to 9999; other years by date_time_text.
void append_date_time(std::string &out, std::int64_t usecs)
{
    std::int64_t days = usecs / USECS_PER_DAY;
    std::int64_t rest = usecs % USECS_PER_DAY;
    // Division truncates toward zero, so times before the epoch need the remainder made positive
    // and the day moved back. One microsecond before the epoch gives day 0 and rest -1, corrected
    // to day -1 and the last microsecond of 1969-12-31.
    if (rest < 0)
    {
        rest += USECS_PER_DAY;
        --days;
    }
    std::int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    if (y < 0 || y > 9999)
    {
        append_utf8(out, date_time_text(usecs));
        return;
    }
    char buf[32];
    char *o = buf;
    // The year is written as two pairs of digits, which works only because the check above limits
    // it to four digits: 987 gives 09 and 87.
    append_2(o, static_cast<unsigned>(y / 100));
    append_2(o, static_cast<unsigned>(y % 100));
    *o++ = '-';
    append_2(o, m);
    *o++ = '-';
    append_2(o, d);
    *o++ = ' ';
    const auto secs = static_cast<unsigned>(rest / USECS_PER_SECOND);
    append_2(o, secs / 3600);
    *o++ = ':';
    append_2(o, secs / 60 % 60);
    *o++ = ':';
    append_2(o, secs % 60);
    out.append(buf, o);
    // The fraction appears only when it is not zero, and then with all six digits: 5 microseconds
    // give ".000005". The buffer holds exactly the point, six digits and the terminating zero.
    if (const auto micro = static_cast<unsigned>(rest % USECS_PER_SECOND))
    {
        char frac[8];
        std::snprintf(frac, sizeof frac, ".%06u", micro);
        out.append(frac);
    }
}

void append_csv_cell(std::string &out, const CellValue &cell)
{
    switch (cell.kind())
    {
    case CellValue::Kind::Empty:
    case CellValue::Kind::Missing:
        // Nothing is appended, so an empty cell and a missing one look the same in the file.
        return;
    case CellValue::Kind::Int: {
        // The longest 64-bit integer has 20 characters with its sign, so to_chars cannot run out
        // of room here.
        char buf[24];
        const auto res = std::to_chars(buf, buf + sizeof buf, cell.int_value());
        out.append(buf, res.ptr);
        return;
    }
    case CellValue::Kind::Text:
    case CellValue::Kind::Error:
        append_csv_text(out, cell.text_value());
        return;
    case CellValue::Kind::Float:
        if (std::isfinite(cell.float_value()))
            append_float(out, cell.float_value());
        else
            append_csv_text(out, cell.to_text());
        return;
    case CellValue::Kind::DateTime:
        append_date_time(out, cell.usecs());
        return;
    case CellValue::Kind::Bool:
        out.append(cell.bool_value() ? "True" : "False");
        return;
    default:
        // Kinds without a case of their own, times and durations among them, use their general
        // text form, quoted if it needs it.
        append_csv_text(out, cell.to_text());
        return;
    }
}

// Cells formatted per block of CSV rows (a few MB of text).
constexpr qsizetype CSV_BLOCK_CELLS = 256 * 1024;
// Rows between two progress reports while a workbook is filled; write_csv reports once per batch
// of blocks instead.
constexpr qsizetype PROGRESS_EVERY = 4096;

QString column_name(const DataTable &table, qsizetype c)
{
    return table.col_labels().text(c);
}
} // namespace

QByteArray csv_field(const CellValue &cell)
{
    std::string out;
    append_csv_cell(out, cell);
    return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

void write_csv(const DataTable &table, const QString &path, bool byte_order_mark, const RowProgress &progress)
{
    PendingFile pending(path);
    QFile &file = pending.file();
    // A short write counts as a failure too. The exception unwinds through pending, which removes
    // the partial file.
    auto write = [&](const std::string &bytes) {
        if (!bytes.empty() &&
            file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()))
            fail(QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + file.errorString());
    };
    const qsizetype cols = table.cols();
    // A record of one empty field is written as "" so that it does not read back as no record.
    auto end_record = [cols](std::string &buf, size_t record_start) {
        if (cols == 1 && buf.size() == record_start)
            buf.append("\"\"");
        buf.append("\r\n");
    };
    std::string head;
    if (byte_order_mark)
        head.append("\xEF\xBB\xBF");
    for (qsizetype c = 0; c < cols; ++c)
    {
        if (c)
            head.push_back(',');
        append_csv_text(head, column_name(table, c));
    }
    // The record starts after the three bytes of the byte order mark; counting from 0 would make a
    // single empty column name look non-empty, and its quotes would be left out.
    end_record(head, static_cast<size_t>(byte_order_mark ? 3 : 0));
    write(head);

    // Rows are formatted in blocks on several threads and written in order.
    const qsizetype rows = table.rows();
    const int threads = std::max(1, QThread::idealThreadCount());
    // Sized by cells, so wide tables get fewer rows per block: 10 columns give 262144 / 10 = 26214
    // rows. The inner max avoids dividing by zero for a table without columns, the outer one keeps
    // at least one row per block so that the loop advances.
    const qsizetype block_rows = std::max<qsizetype>(1, CSV_BLOCK_CELLS / std::max<qsizetype>(cols, 1));
    // One buffer per block of a batch, reused by later batches: clear keeps the capacity, so later
    // blocks seldom allocate.
    std::vector<std::string> blocks(static_cast<size_t>(threads));
    for (qsizetype first = 0; first < rows;)
    {
        const qsizetype batch_end = std::min(rows, first + block_rows * threads);
        // Rounds up so that a last, partly filled block is counted. As a batch spans at most
        // block_rows * threads rows, count never exceeds the number of buffers.
        const qsizetype count = (batch_end - first + block_rows - 1) / block_rows;
        // Each task fills only the buffer with its own index and reads the table, so the tasks
        // share no data that changes. The table must not be modified while this runs.
        run_in_order(count, threads, {}, [&](qsizetype b) {
            std::string &buf = blocks[static_cast<size_t>(b)];
            buf.clear();
            const qsizetype from = first + b * block_rows;
            const qsizetype to = std::min(batch_end, from + block_rows);
            for (qsizetype r = from; r < to; ++r)
            {
                const CellValue *row = table.row_data(r);
                const size_t record_start = buf.size();
                for (qsizetype c = 0; c < cols; ++c)
                {
                    if (c)
                        buf.push_back(',');
                    append_csv_cell(buf, row[c]);
                }
                end_record(buf, record_start);
            }
        });
        // Written after the whole batch is formatted and in index order, which keeps the rows in
        // table order whichever thread finished first.
        for (qsizetype b = 0; b < count; ++b)
            write(blocks[static_cast<size_t>(b)]);
        first = batch_end;
        if (progress)
            progress(first, rows);
    }
    // The file appears under its final name only here, after every row has been written; the
    // progress call below therefore reports a file already in place.
    pending.commit();
    if (progress)
        progress(rows, rows);
}

namespace
{
// Days from 1899-12-30 to 1970-01-01: the serial of the Unix epoch in the 1900 date system.
constexpr double SERIAL_OF_EPOCH = 25569.0;

// Owns a workbook until it is closed; a workbook never closed is still freed.
class Workbook
{
  public:
    Workbook(const QString &path, bool zip64)
    {
        const QByteArray file = QFile::encodeName(path);
        tmpdir_ = QFile::encodeName(QDir::tempPath());
        lxw_workbook_options options{};
        // In this mode libxlsxwriter keeps only the current row in memory and writes earlier ones
        // to temporary files. Cells must therefore be written in ascending row order, as
        // write_xlsx does; a cell for an earlier row would be lost.
        options.constant_memory = LXW_TRUE;
        options.tmpdir = tmpdir_.data();
        options.use_zip64 = zip64 ? LXW_TRUE : LXW_FALSE;
        wb_ = workbook_new_opt(file.constData(), &options);
        if (!wb_)
            fail(QStringLiteral("Cannot start the workbook ") + path);
    }
    ~Workbook()
    {
        if (wb_)
            lxw_workbook_free(wb_);
    }
    Workbook(const Workbook &) = delete;
    Workbook &operator=(const Workbook &) = delete;

    lxw_workbook *get() const { return wb_; }
    lxw_error close()
    {
        lxw_workbook *wb = wb_;
        // Cleared before the call because workbook_close frees the workbook even when it reports
        // an error; the destructor would otherwise free it a second time. After this, get returns
        // null.
        wb_ = nullptr;
        return workbook_close(wb);
    }

  private:
    QByteArray tmpdir_;
    lxw_workbook *wb_ = nullptr;
};

// The format belongs to the workbook and is freed with it, so callers only borrow the pointer.
lxw_format *number_format(lxw_workbook *wb, const char *code)
{
    lxw_format *f = workbook_add_format(wb);
    format_set_num_format(f, code);
    return f;
}
} // namespace

void write_xlsx(const DataTable &table, const QString &path, const RowProgress &progress)
{
    const qsizetype rows = table.rows();
    const qsizetype cols = table.cols();
    // Checked before any file is created. The extra row is the header, so the largest table
    // allowed has LXW_ROW_MAX - 1 data rows.
    if (rows + 1 > LXW_ROW_MAX || cols > LXW_COL_MAX)
        throw SheetfoldError(QStringLiteral("ValueError"),
                             QStringLiteral("A workbook sheet holds at most %1 rows and %2 columns; the table has "
                                            "%3 rows (with the header row) and %4 columns. Save it as CSV.")
                                 .arg(LXW_ROW_MAX)
                                 .arg(LXW_COL_MAX)
                                 .arg(rows + 1)
                                 .arg(cols));
    PendingFile pending(path);
    // libxlsxwriter opens the path itself, so this handle is given up; the empty file stays behind
    // and holds the name. commit sees the closed file and skips its flush.
    pending.file().close();

    // Large tables need the zip container's 64-bit extensions (parts beyond 4 GB).
    Workbook workbook(pending.temp_path(), rows * cols > 20'000'000);
    // The workbook is declared after pending and so destroyed before it: when something throws, it
    // is freed first and the temporary file is removed afterwards.
    lxw_workbook *wb = workbook.get();
    lxw_worksheet *ws = workbook_add_worksheet(wb, "Sheet1");
    if (!ws)
        fail(QStringLiteral("Cannot add a worksheet to ") + path);
    lxw_format *header = workbook_add_format(wb);
    format_set_bold(header);
    lxw_format *date = number_format(wb, "yyyy-mm-dd");
    lxw_format *date_time = number_format(wb, "yyyy-mm-dd hh:mm:ss");
    lxw_format *date_time_ms = number_format(wb, "yyyy-mm-dd hh:mm:ss.000");
    lxw_format *time = number_format(wb, "hh:mm:ss");
    lxw_format *time_ms = number_format(wb, "hh:mm:ss.000");
    // The brackets let the hours run past 24: a day and a half shows as 36:00:00, where plain hh
    // would show 12:00:00.
    lxw_format *duration = number_format(wb, "[h]:mm:ss");
    lxw_format *duration_ms = number_format(wb, "[h]:mm:ss.000");

    // Shared by all calls of write_text, so its capacity is reused from cell to cell.
    std::string text;
    // Positions in messages count from 1, the header row being row 1.
    auto check = [&](lxw_error err, lxw_row_t row, lxw_col_t col) {
        if (err != LXW_NO_ERROR)
            fail(QStringLiteral("Cannot write the cell at row %1, column %2 of %3: %4")
                     .arg(static_cast<qsizetype>(row) + 1)
                     .arg(static_cast<qsizetype>(col) + 1)
                     .arg(path, QString::fromUtf8(lxw_strerror(err))));
    };
    auto write_text = [&](lxw_row_t row, lxw_col_t col, const QString &s, lxw_format *format) {
        // Too long a text stops the save instead of being cut. The length is counted in UTF-16
        // units, so a character beyond the BMP counts as two.
        if (s.size() > XLSX_CELL_TEXT_LIMIT)
            throw SheetfoldError(QStringLiteral("ValueError"),
                                 QStringLiteral("The cell at row %1, column %2 holds %3 characters; a workbook cell "
                                                "holds at most %4. Save the table as CSV.")
                                     .arg(static_cast<qsizetype>(row) + 1)
                                     .arg(static_cast<qsizetype>(col) + 1)
                                     .arg(s.size())
                                     .arg(XLSX_CELL_TEXT_LIMIT));
        text.clear();
        append_utf8(text, s);
        check(worksheet_write_string(ws, row, col, text.c_str(), format), row, col);
    };

    for (qsizetype c = 0; c < cols; ++c)
        write_text(0, static_cast<lxw_col_t>(c), column_name(table, c), header);

    for (qsizetype r = 0; r < rows; ++r)
    {
        const CellValue *cells = table.row_data(r);
        // Sheet rows count from 0 and the header has row 0, so table row r goes to sheet row r +
        // 1.
        const auto row = static_cast<lxw_row_t>(r + 1);
        for (qsizetype c = 0; c < cols; ++c)
        {
            const CellValue &v = cells[c];
            const auto col = static_cast<lxw_col_t>(c);
            switch (v.kind())
            {
            case CellValue::Kind::Empty:
            case CellValue::Kind::Missing:
                break; // left empty
            case CellValue::Kind::Text:
            case CellValue::Kind::Error:
                write_text(row, col, v.text_value(), nullptr);
                break;
            case CellValue::Kind::Int: {
                // Beyond 2^53 a workbook number loses digits; the digits are kept as text.
                const std::int64_t i = v.int_value();
                // 2^53 itself, 9007199254740992, is still written as a number; 9007199254740993
                // has no exact double and goes out as text.
                if (i > (std::int64_t{1} << 53) || i < -(std::int64_t{1} << 53))
                    write_text(row, col, v.to_text(), nullptr);
                else
                    check(worksheet_write_number(ws, row, col, static_cast<double>(i), nullptr), row, col);
                break;
            }
            case CellValue::Kind::Float:
                // A workbook number cannot be NaN or infinite, so these are written as their text.
                if (std::isfinite(v.float_value()))
                    check(worksheet_write_number(ws, row, col, v.float_value(), nullptr), row, col);
                else
                    write_text(row, col, v.to_text(), nullptr);
                break;
            case CellValue::Kind::Bool:
                check(worksheet_write_boolean(ws, row, col, v.bool_value() ? 1 : 0, nullptr), row, col);
                break;
            case CellValue::Kind::DateTime: {
                const std::int64_t us = v.usecs();
                // Serials count days, with the time as a fraction: noon on 1970-01-01 is 25569.5.
                // Counted from 1899-12-30 they match the workbook's own from 1 March 1900 on,
                // which is 61. Earlier days are one too high: 28 February comes to 60 and must be
                // 59, and 1 January 1900 goes from 2 to 1, the lowest serial accepted below.
                double serial = SERIAL_OF_EPOCH + static_cast<double>(us) / static_cast<double>(USECS_PER_DAY);
                // The 1900 date system counts a 29 February 1900 that never was.
                if (serial < 61.0)
                    serial -= 1.0;
                if (serial < 1.0)
                {
                    write_text(row, col, v.to_text(), nullptr); // before 1900: no workbook date
                    break;
                }
                // A moment at exactly midnight is shown as a date alone, and the fraction of a
                // second only where there is one. This changes the display format, not the serial
                // stored.
                const bool whole_day = us % USECS_PER_DAY == 0;
                const bool has_ms = us % USECS_PER_SECOND != 0;
                check(worksheet_write_number(ws, row, col, serial,
                                             whole_day ? date : (has_ms ? date_time_ms : date_time)),
                      row, col);
                break;
            }
            case CellValue::Kind::Time: {
                // Brings any value into a single day, negative ones included, since % keeps the
                // sign: one hour before midnight, -1 h, becomes 23 h. The fraction written is thus
                // always at least 0 and below 1.
                const std::int64_t us = ((v.usecs() % USECS_PER_DAY) + USECS_PER_DAY) % USECS_PER_DAY;
                check(worksheet_write_number(ws, row, col, static_cast<double>(us) / static_cast<double>(USECS_PER_DAY),
                                             us % USECS_PER_SECOND ? time_ms : time),
                      row, col);
                break;
            }
            case CellValue::Kind::Duration: {
                const std::int64_t us = v.usecs();
                if (us < 0)
                {
                    write_text(row, col, v.to_text(), nullptr); // no negative times in a workbook
                    break;
                }
                // The value is in days and may exceed 1: 36 hours are stored as 1.5.
                check(worksheet_write_number(ws, row, col, static_cast<double>(us) / static_cast<double>(USECS_PER_DAY),
                                             us % USECS_PER_SECOND ? duration_ms : duration),
                      row, col);
                break;
            }
            }
        }
        if (progress && (r + 1) % PROGRESS_EVERY == 0)
            progress(r + 1, rows);
    }
    // The package is assembled and written to the temporary file here, so many write errors
    // surface only now. It must come before commit, which would otherwise rename the empty file
    // into place.
    const lxw_error err = workbook.close();
    if (err != LXW_NO_ERROR)
        fail(QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + QString::fromUtf8(lxw_strerror(err)));
    pending.commit();
    if (progress)
        progress(rows, rows);
}

QString save_table(const DataTable &table, const QString &path, const QString &filter, const RowProgress &progress)
{
    const OutputType type = output_type_for_filter(filter);
    const QString target = ensure_extension(path, type);
    if (type == OutputType::Xlsx)
        write_xlsx(table, target, progress);
    else
        write_csv(table, target, type == OutputType::CsvBom, progress);
    // Returns the path really written, which differs from the one passed in when an extension was
    // added.
    return target;
}

} // namespace sheetfold
