#include "core/write/output_writer.h"

#include "core/error_info.h"
#include "core/write/output_file.h"
#include "core/parallel_run.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <fcntl.h>
#endif

namespace sheetfold
{

QStringList output_file_types(qsizetype rows, qsizetype cols)
{
    QStringList out;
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
    return OutputType::Xlsx;
}

QString output_extension(OutputType type)
{
    return type == OutputType::Xlsx ? QStringLiteral(".xlsx") : QStringLiteral(".csv");
}

QString ensure_extension(const QString &path, OutputType type)
{
    const QString ext = output_extension(type);
    return path.toLower().endsWith(ext) ? path : path + ext;
}

QString default_output_name(const QDateTime &end)
{
    return QStringLiteral("Fact Table_") + end.toString(QStringLiteral("yy-MM-dd-HH-mm-ss"));
}

QString default_output_path(const QString &root_file_folder, const QDateTime &end)
{
    const QString parent = QFileInfo(QDir::cleanPath(root_file_folder)).absolutePath();
    return QDir(parent).filePath(default_output_name(end));
}

namespace
{
[[noreturn]] void fail(const QString &message)
{
    throw SheetfoldError(ErrorKind::OSError, message);
}

std::filesystem::path fs_path(const QString &p)
{
    return std::filesystem::path(p.toStdU16String());
}

void sync_to_disk(const QString &path)
{
#ifdef Q_OS_UNIX
    QFile f(path);
    if (f.open(QIODevice::ReadWrite) && ::fsync(f.handle()) != 0)
        fail(QStringLiteral("Cannot write ") + path);
#else
    Q_UNUSED(path);
#endif
}

// A CSV field of text at `o` (room for 3 bytes per UTF-16 unit and 2 more): the text in
// UTF-8, quoted with its quotes doubled when it holds a comma, a quote or a line break.
char *put_csv_text(char *o, QStringView s)
{
    char *const start = o;
    const char16_t *p = s.utf16();
    const char16_t *end = p + s.size();
    bool special = false;
    while (p < end)
    {
        const char32_t c = *p++;
        if (c < 0x80)
        {
            special |= c == u',' || c == u'"' || c == u'\n' || c == u'\r';
            *o++ = static_cast<char>(c);
            continue;
        }
        o = put_utf8_unit(o, c, p, end);
    }
    if (!special)
        return o;
    // Quoted in place from the back (UTF-8 continuation bytes are never a quote). A quote
    // took one byte of its three, so the doubled quotes and the two around fit the room.
    const auto quotes = std::count(start, o, '"');
    char *const quoted_end = o + quotes + 2;
    char *w = quoted_end;
    *--w = '"';
    for (const char *r = o; r > start;)
    {
        const char ch = *--r;
        *--w = ch;
        if (ch == '"')
            *--w = '"';
    }
    *--w = '"';
    return quoted_end;
}

void put_csv_text(OutputBuffer &out, QStringView s)
{
    out.done(put_csv_text(out.room(3 * static_cast<std::size_t>(s.size()) + 2), s));
}

// A number in its text form: the shortest digits that read back as the same number, in
// fixed notation with ".0" for whole values, or in scientific notation for very small and
// very large magnitudes (left to float_text, as are the values near those bounds).
void put_float(OutputBuffer &out, double v)
{
    const double a = std::fabs(v);
    if (!(a == 0.0 || (a >= 1e-3 && a < 1e15)))
    {
        put_csv_text(out, float_text(v));
        return;
    }
    char *o = out.room(64);
    char *const end = std::to_chars(o, o + 62, v, std::chars_format::fixed).ptr;
    if (std::find(o, end, '.') == end)
        out.done(put(end, ".0"));
    else
        out.done(end);
}

void put_2(char *&o, unsigned v)
{
    *o++ = static_cast<char>('0' + v / 10);
    *o++ = static_cast<char>('0' + v % 10);
}

// yyyy-mm-dd hh:mm:ss[.ffffff] for the years 0 to 9999; other years by date_time_text.
void put_date_time(OutputBuffer &out, std::int64_t usecs)
{
    std::int64_t days = usecs / USECS_PER_DAY;
    std::int64_t rest = usecs % USECS_PER_DAY;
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
        put_csv_text(out, date_time_text(usecs));
        return;
    }
    char *o = out.room(32);
    put_2(o, static_cast<unsigned>(y / 100));
    put_2(o, static_cast<unsigned>(y % 100));
    *o++ = '-';
    put_2(o, m);
    *o++ = '-';
    put_2(o, d);
    *o++ = ' ';
    const auto secs = static_cast<unsigned>(rest / USECS_PER_SECOND);
    put_2(o, secs / 3600);
    *o++ = ':';
    put_2(o, secs / 60 % 60);
    *o++ = ':';
    put_2(o, secs % 60);
    if (auto micro = static_cast<unsigned>(rest % USECS_PER_SECOND))
    {
        *o++ = '.';
        for (int i = 5; i >= 0; --i)
        {
            o[i] = static_cast<char>('0' + micro % 10);
            micro /= 10;
        }
        o += 6;
    }
    out.done(o);
}

void put_csv_cell(OutputBuffer &out, const CellValue &cell)
{
    switch (cell.kind())
    {
    case CellValue::Kind::Empty:
    case CellValue::Kind::Missing:
        return;
    case CellValue::Kind::Int: {
        char *o = out.room(24);
        out.done(std::to_chars(o, o + 24, cell.int_value()).ptr);
        return;
    }
    case CellValue::Kind::Text:
    case CellValue::Kind::Error:
        put_csv_text(out, cell.text_value());
        return;
    case CellValue::Kind::Float:
        if (std::isfinite(cell.float_value()))
            put_float(out, cell.float_value());
        else
            put_csv_text(out, cell.to_text());
        return;
    case CellValue::Kind::DateTime:
        put_date_time(out, cell.usecs());
        return;
    case CellValue::Kind::Bool:
        out.append(cell.bool_value() ? std::string_view("True") : std::string_view("False"));
        return;
    default:
        put_csv_text(out, cell.to_text());
        return;
    }
}

QString column_name(const DataTable &table, qsizetype c)
{
    return table.col_labels().text(c);
}
} // namespace

PendingFile::PendingFile(const QString &target) : target_(target)
{
    const QFileInfo info(target);
    if (info.fileName().isEmpty())
        fail(QStringLiteral("No file name in ") + target);
    if (info.isDir())
        fail(target + QStringLiteral(" is a folder"));
    const QDir folder = info.absoluteDir();
    if (!folder.exists())
        fail(QStringLiteral("The folder ") + QDir::toNativeSeparators(folder.path()) +
             QStringLiteral(" does not exist"));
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

PendingFile::~PendingFile()
{
    if (!committed_)
    {
        file_.close();
        QFile::remove(file_.fileName());
    }
}

void PendingFile::write(const char *bytes, std::size_t size)
{
    if (size != 0 && file_.write(bytes, static_cast<qint64>(size)) != static_cast<qint64>(size))
        fail(QStringLiteral("Cannot write ") + target_ + QStringLiteral(": ") + file_.errorString());
    written_ += size;
#ifdef Q_OS_LINUX
    // Large files: have the kernel start writing each few megabytes out now, so that the
    // flush to disk before the rename has little left to wait for.
    constexpr std::uint64_t WRITEBACK_STEP = 8u << 20;
    if (written_ - writeback_from_ >= WRITEBACK_STEP && file_.flush())
    {
        ::sync_file_range(file_.handle(), static_cast<off64_t>(writeback_from_),
                          static_cast<off64_t>(written_ - writeback_from_), SYNC_FILE_RANGE_WRITE);
        writeback_from_ = written_;
    }
#endif
}

void PendingFile::commit()
{
    if (file_.isOpen())
    {
        if (!file_.flush())
            fail(QStringLiteral("Cannot write ") + target_ + QStringLiteral(": ") + file_.errorString());
        file_.close();
    }
    if (file_.error() != QFileDevice::NoError)
        fail(QStringLiteral("Cannot write ") + target_ + QStringLiteral(": ") + file_.errorString());
    sync_to_disk(file_.fileName());
    // A file that is replaced keeps its permissions.
    if (QFileInfo::exists(target_))
        QFile::setPermissions(file_.fileName(), QFile::permissions(target_));
    std::error_code ec;
    std::filesystem::rename(fs_path(file_.fileName()), fs_path(target_), ec);
    if (ec)
        fail(QStringLiteral("Cannot replace ") + target_ + QStringLiteral(": ") +
             QString::fromStdString(ec.message()));
    committed_ = true;
}

void fail_output(const QString &message)
{
    fail(message);
}

QByteArray csv_field(const CellValue &cell)
{
    std::string storage;
    OutputBuffer out(storage);
    put_csv_cell(out, cell);
    return QByteArray(out.view().data(), static_cast<qsizetype>(out.size()));
}

void write_in_pieces(qsizetype rows, qsizetype piece_rows, int threads,
                     const std::function<CellPos(int slot, CellPos from, qsizetype to)> &format,
                     const std::function<void(int slot)> &emit, const RowProgress &progress)
{
    std::vector<CellPos> stops(static_cast<std::size_t>(threads));
    for (qsizetype first = 0; first < rows;)
    {
        const qsizetype batch_end = std::min(rows, first + piece_rows * threads);
        const qsizetype count = (batch_end - first + piece_rows - 1) / piece_rows;
        auto piece_end = [&](qsizetype b) { return std::min(batch_end, first + (b + 1) * piece_rows); };
        run_in_order(count, threads, {}, [&](qsizetype b) {
            stops[static_cast<std::size_t>(b)] = format(static_cast<int>(b), {first + b * piece_rows, 0}, piece_end(b));
        });
        for (qsizetype b = 0; b < count; ++b)
        {
            emit(static_cast<int>(b));
            for (CellPos at = stops[static_cast<std::size_t>(b)]; at.row < piece_end(b);)
            {
                at = format(threads, at, piece_end(b));
                emit(threads);
            }
        }
        first = batch_end;
        if (progress)
            progress(first, rows);
    }
}

void write_csv_tuned(const DataTable &table, const QString &path, bool byte_order_mark, const RowProgress &progress,
                     const WriterTuning &tuning)
{
    PendingFile pending(path);
    const qsizetype cols = table.cols();
    std::string head_storage;
    OutputBuffer head(head_storage);
    if (byte_order_mark)
        head.append("\xEF\xBB\xBF");
    for (qsizetype c = 0; c < cols; ++c)
    {
        if (c)
            head.append(",");
        put_csv_text(head, column_name(table, c));
    }
    // A record of one empty field is written as "" so that it does not read back as no record.
    if (cols == 1 && table.col_labels().text(0).isEmpty())
        head.append("\"\"");
    head.append("\r\n");
    pending.write(head.view().data(), head.size());

    // Rows are formatted in pieces on several threads and written in order.
    const int threads = std::max(1, QThread::idealThreadCount());
    std::vector<std::string> storage(static_cast<std::size_t>(threads) + 1);
    std::vector<std::size_t> lengths(storage.size());
    auto format = [&](int slot, CellPos at, qsizetype to) -> CellPos {
        OutputBuffer buf(storage[static_cast<std::size_t>(slot)]);
        CellPos stop{to, 0};
        for (qsizetype r = at.row; r < to; ++r)
        {
            const CellValue *row = table.row_data(r);
            const std::size_t record_start = buf.size();
            qsizetype c = r == at.row ? at.col : 0;
            for (; c < cols; ++c)
            {
                if (c)
                {
                    char *o = buf.room(1);
                    *o = ',';
                    buf.done(o + 1);
                }
                put_csv_cell(buf, row[c]);
                if (buf.size() >= tuning.piece_bytes && c + 1 < cols)
                    break;
            }
            if (c < cols)
            {
                stop = {r, c + 1};
                break;
            }
            if (cols == 1 && buf.size() == record_start)
                buf.append("\"\"");
            buf.append("\r\n");
            if (buf.size() >= tuning.piece_bytes && r + 1 < to)
            {
                stop = {r + 1, 0};
                break;
            }
        }
        lengths[static_cast<std::size_t>(slot)] = buf.size();
        return stop;
    };
    auto emit = [&](int slot) {
        pending.write(storage[static_cast<std::size_t>(slot)].data(), lengths[static_cast<std::size_t>(slot)]);
    };
    const qsizetype piece_rows = std::max<qsizetype>(1, tuning.piece_cells / std::max<qsizetype>(cols, 1));
    write_in_pieces(table.rows(), piece_rows, threads, format, emit, progress);
    pending.commit();
    if (progress)
        progress(table.rows(), table.rows());
}

void write_csv(const DataTable &table, const QString &path, bool byte_order_mark, const RowProgress &progress)
{
    write_csv_tuned(table, path, byte_order_mark, progress, WriterTuning{});
}

QString save_table(const DataTable &table, const QString &path, const QString &filter, const RowProgress &progress)
{
    const OutputType type = output_type_for_filter(filter);
    const QString target = ensure_extension(path, type);
    if (type == OutputType::Xlsx)
        write_xlsx(table, target, progress);
    else
        write_csv(table, target, type == OutputType::CsvBom, progress);
    return target;
}

} // namespace sheetfold
