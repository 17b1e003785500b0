#include "core/write/output_writer.h"

#include "core/allocator_tuning.h"
#include "core/error_info.h"
#include "core/thread_pool.h"
#include "core/write/output_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>

namespace sheetfold
{

bool fits_workbook(qsizetype rows, qsizetype cols)
{
    return rows < XLSX_ROW_LIMIT && cols <= XLSX_COL_LIMIT;
}

QList<OutputFormat> output_formats_for(qsizetype rows, qsizetype cols)
{
    QList<OutputFormat> out;
    if (fits_workbook(rows, cols))
        out.append(OutputFormat::Xlsx);
    out.append({OutputFormat::CsvBom, OutputFormat::Csv, OutputFormat::Parquet});
    return out;
}

QString output_format_name(OutputFormat format)
{
    switch (format)
    {
    case OutputFormat::Xlsx:
        return QStringLiteral("xlsx");
    case OutputFormat::CsvBom:
        return QStringLiteral("csv-bom");
    case OutputFormat::Csv:
        return QStringLiteral("csv");
    case OutputFormat::Parquet:
        break;
    }
    return QStringLiteral("parquet");
}

std::optional<OutputFormat> output_format_named(const QString &name)
{
    for (OutputFormat f : {OutputFormat::Xlsx, OutputFormat::CsvBom, OutputFormat::Csv, OutputFormat::Parquet})
        if (name == output_format_name(f))
            return f;
    return std::nullopt;
}

OutputFormat output_format_for_path(const QString &path)
{
    if (path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        return OutputFormat::Csv;
    if (path.endsWith(QLatin1String(".parquet"), Qt::CaseInsensitive))
        return OutputFormat::Parquet;
    return OutputFormat::Xlsx;
}

QString output_extension(OutputFormat type)
{
    switch (type)
    {
    case OutputFormat::Xlsx:
        return QStringLiteral(".xlsx");
    case OutputFormat::Parquet:
        return QStringLiteral(".parquet");
    case OutputFormat::CsvBom:
    case OutputFormat::Csv:
        break;
    }
    return QStringLiteral(".csv");
}

QString ensure_extension(const QString &path, OutputFormat type)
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

// A CSV field of text at `o` (room for 3 bytes per UTF-16 unit and 2 more): the text in
// UTF-8, quoted with its quotes doubled when it holds a comma, a quote or a line break
// (unless `quote` is false: then the bare text form).
char *put_csv_text(char *o, QStringView s, bool quote = true)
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
    if (!special || !quote)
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

void put_csv_text(OutputBuffer &out, QStringView s, bool quote = true)
{
    out.done(put_csv_text(out.room(3 * static_cast<std::size_t>(s.size()) + 2), s, quote));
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

void put_csv_cell(OutputBuffer &out, const CellValue &cell, bool quote = true)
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
        put_csv_text(out, cell.text_value(), quote);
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
        put_csv_text(out, cell.to_text(), quote);
        return;
    }
}

} // namespace

void fail_output(const QString &message)
{
    fail(message);
}

void put_text_form(OutputBuffer &out, const CellValue &cell)
{
    put_csv_cell(out, cell, false);
}

QByteArray csv_field(const CellValue &cell)
{
    std::string storage;
    OutputBuffer out(storage);
    put_csv_cell(out, cell);
    return QByteArray(out.view().data(), static_cast<qsizetype>(out.size()));
}

int piece_slots(int threads)
{
    // A spare slot or two beyond one per helper, so that a helper can go on to its next piece
    // while its last one waits to be written (memory grows by a piece per slot).
    threads = std::max(1, threads);
    return threads + std::min(threads, 2);
}

void write_in_pieces(qsizetype rows, qsizetype piece_rows, int threads,
                     const std::function<CellPos(int slot, CellPos from, qsizetype to)> &format,
                     const std::function<void(int slot)> &emit, const RowProgress &progress)
{
    if (rows <= 0)
        return;
    piece_rows = std::max<qsizetype>(1, piece_rows);
    const qsizetype count = (rows + piece_rows - 1) / piece_rows;
    const int slots = piece_slots(threads);
    const int helpers_wanted = static_cast<int>(std::clamp<qsizetype>(threads, 1, count)) - 1;
    auto piece_end = [&](qsizetype b) { return std::min(rows, (b + 1) * piece_rows); };

    // A slot holds the pieces b, b + slots, b + 2 * slots, ... in turn. A part of a piece is
    // `ready` once formatted, and the slot is handed back to its thread once it is written.
    struct Slot
    {
        bool ready = false;
        bool last = false; // the ready part ends its piece
    };
    std::vector<Slot> state(static_cast<std::size_t>(slots));
    std::mutex mutex;
    std::condition_variable to_writer, to_helpers;
    qsizetype next = 0;    // the next piece to take
    qsizetype written = 0; // pieces written whole
    bool stop = false;     // a failure on either side
    std::exception_ptr failure;

    // Formats the part of piece b that starts at `at` (the lock is let go meanwhile), marks it
    // ready and moves `at` past it; true when the part ends the piece.
    auto format_part = [&](std::unique_lock<std::mutex> &lock, qsizetype b, CellPos &at) {
        const int slot = static_cast<int>(b % slots);
        lock.unlock();
        at = format(slot, at, piece_end(b));
        lock.lock();
        Slot &s = state[static_cast<std::size_t>(slot)];
        s.ready = true;
        s.last = at.row >= piece_end(b);
        return s.last;
    };

    auto help = [&] {
        try
        {
            for (;;)
            {
                std::unique_lock lock(mutex);
                if (stop || next >= count)
                    return;
                const qsizetype b = next++;
                Slot &s = state[static_cast<std::size_t>(b % slots)];
                // The slot's last piece must be written before its buffer is filled again.
                to_helpers.wait(lock, [&] { return stop || written > b - slots; });
                if (stop)
                    return;
                for (CellPos at{b * piece_rows, 0};;)
                {
                    const bool last = format_part(lock, b, at);
                    to_writer.notify_one();
                    if (last)
                        break;
                    to_helpers.wait(lock, [&] { return stop || !s.ready; });
                    if (stop)
                        return;
                }
            }
        }
        catch (...)
        {
            const std::lock_guard lock(mutex);
            if (!failure)
                failure = std::current_exception();
            stop = true;
            to_writer.notify_one();
            to_helpers.notify_all();
        }
    };

    // The calling thread writes the pieces in order and, rather than wait for one, formats the
    // next piece not taken yet (one at a time): every piece itself when no helper is free.
    prepare_thread_arena();
    ThreadPool::Helpers helpers(help);
    helpers.add(helpers_wanted);
    auto finish = [&] {
        {
            const std::lock_guard lock(mutex);
            stop = true;
        }
        to_helpers.notify_all();
        helpers.join();
    };
    try
    {
        qsizetype own = -1; // the caller's piece while it is being formatted
        CellPos own_at;     // where its next part starts
        for (qsizetype b = 0; b < count; ++b)
        {
            const int slot = static_cast<int>(b % slots);
            Slot &s = state[static_cast<std::size_t>(slot)];
            bool last = false;
            while (!last)
            {
                {
                    std::unique_lock lock(mutex);
                    while (!stop && !s.ready)
                    {
                        if (own == b)
                        {
                            // Its part before was written: the next one.
                            if (format_part(lock, b, own_at))
                                own = -1;
                        }
                        else if (own < 0 && next < count && written > next - slots)
                        {
                            own = next++;
                            own_at = {own * piece_rows, 0};
                            if (format_part(lock, own, own_at))
                                own = -1;
                        }
                        else
                            to_writer.wait(lock);
                    }
                    if (stop)
                        break;
                    last = s.last;
                }
                emit(slot);
                {
                    const std::lock_guard lock(mutex);
                    s.ready = false;
                    if (last)
                        written = b + 1;
                }
                to_helpers.notify_all();
            }
            if (!last)
                break; // a helper failed
            if (progress)
                progress(piece_end(b), rows);
            helpers.add_up_to(helpers_wanted);
        }
    }
    catch (...)
    {
        {
            const std::lock_guard lock(mutex);
            if (!failure)
                failure = std::current_exception();
        }
        finish();
        std::rethrow_exception(failure);
    }
    finish();
    if (failure)
        std::rethrow_exception(failure);
}

namespace
{
void write_csv_rows(const RowSource &source, const QString &path, bool byte_order_mark, const RowProgress &progress,
                    const WriterTuning &tuning)
{
    PendingFile pending(path);
    const qsizetype cols = source.cols();
    const qsizetype rows = source.rows();
    std::string head_storage;
    OutputBuffer head(head_storage);
    if (byte_order_mark)
        head.append("\xEF\xBB\xBF");
    for (qsizetype c = 0; c < cols; ++c)
    {
        if (c)
            head.append(",");
        put_csv_text(head, source.column_name(c));
    }
    // A record of one empty field is written as "" so that it does not read back as no record.
    if (cols == 1 && source.column_name(0).isEmpty())
        head.append("\"\"");
    head.append("\r\n");
    pending.write(head.view().data(), head.size());

    // Rows are formatted in pieces on several threads and written in order.
    const int threads = std::max(1, QThread::idealThreadCount());
    std::vector<std::string> storage(static_cast<std::size_t>(piece_slots(threads)));
    std::vector<std::size_t> lengths(storage.size());
    std::vector<std::vector<const CellValue *>> pointers(storage.size(),
                                                         std::vector<const CellValue *>(static_cast<std::size_t>(cols)));
    std::vector<CellValue> scratch(storage.size());
    auto format = [&](int slot, CellPos at, qsizetype to) -> CellPos {
        OutputBuffer buf(storage[static_cast<std::size_t>(slot)]);
        const CellValue **row = pointers[static_cast<std::size_t>(slot)].data();
        CellValue &made = scratch[static_cast<std::size_t>(slot)];
        CellPos stop{to, 0};
        for (qsizetype r = at.row; r < to; ++r)
        {
            source.point_row(r, row, made);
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
                put_csv_cell(buf, *row[c]);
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
    write_in_pieces(rows, piece_rows, threads, format, emit, progress);
    pending.commit();
    if (progress)
        progress(rows, rows);
}
} // namespace

void write_csv_tuned(const DataTable &table, const QString &path, bool byte_order_mark, const RowProgress &progress,
                     const WriterTuning &tuning)
{
    write_csv_rows(TableRows(table), path, byte_order_mark, progress, tuning);
}

void write_csv(const DataTable &table, const QString &path, bool byte_order_mark, const RowProgress &progress)
{
    write_csv_tuned(table, path, byte_order_mark, progress, WriterTuning{});
}

void write_csv(const RowSource &rows, const QString &path, bool byte_order_mark, const RowProgress &progress)
{
    write_csv_rows(rows, path, byte_order_mark, progress, WriterTuning{});
}

void RowSource::point_block(qsizetype r0, qsizetype n, qsizetype c0, qsizetype c1, const CellValue **out,
                            CellValue *made) const
{
    std::vector<const CellValue *> row(static_cast<std::size_t>(cols()));
    for (qsizetype i = 0; i < n; ++i)
    {
        point_row(r0 + i, row.data(), made[i]);
        for (qsizetype c = c0; c < c1; ++c)
            out[(c - c0) * n + i] = row[static_cast<std::size_t>(c)];
    }
}

QString save_table(const DataTable &table, const QString &path, OutputFormat format, const RowProgress &progress,
                   bool keep_text)
{
    return save_table(TableRows(table), path, format, progress, keep_text);
}

QString save_table(const RowSource &rows, const QString &path, OutputFormat format, const RowProgress &progress,
                   bool keep_text)
{
    const OutputFormat type = format;
    const QString target = ensure_extension(path, type);
    if (type == OutputFormat::Xlsx)
        write_xlsx(rows, target, progress, keep_text);
    else if (type == OutputFormat::Parquet)
        write_parquet(rows, target, progress, keep_text);
    else
        write_csv(rows, target, type == OutputFormat::CsvBom, progress);
    return target;
}

} // namespace sheetfold
