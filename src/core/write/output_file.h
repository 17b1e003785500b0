#pragma once

#include "core/write/output_writer.h"

#include <QFile>
#include <QString>
#include <QStringView>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace sheetfold
{

// A file being written beside its destination, out of sight until it is complete. Where the
// file system allows (Linux, O_TMPFILE) it has no name at all while it is written, so a save
// stopped in any way leaves nothing behind; elsewhere it is a hidden ".sheetfold-<16 hex
// digits>.tmp" that is removed when the process is ended by SIGTERM, SIGINT or SIGHUP (not by
// SIGKILL: such files older than a day are removed the next time a file is saved into that
// folder). `commit` flushes it to disk and puts it in place (replacing an existing file in one
// step, keeping that file's permissions); a file never committed is removed. Write errors
// give the system's reason ("No space left on device"). Throws SheetfoldError ("OSError").
class PendingFile
{
  public:
    explicit PendingFile(const QString &target);
    ~PendingFile();
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    QFile &file() { return file_; } // unbuffered: its writes and seeks go straight to the file
    // The temporary file's name; empty while the file has none.
    QString temp_path() const { return file_.fileName(); }
    bool unnamed() const { return unnamed_; }
    const QString &target() const { return target_; }

    // Writes all of `bytes` or throws.
    void write(const char *bytes, std::size_t size);
    void commit();

    // Tests: never use an unnamed file (as on file systems without O_TMPFILE).
    static void set_unnamed_allowed(bool allowed);

  private:
    QString target_;
    QFile file_;
    bool unnamed_ = false;
    int guard_slot_ = -1; // where a named file is registered for removal on a signal
    bool committed_ = false;
    std::uint64_t written_ = 0;        // bytes handed to the file so far
    std::uint64_t writeback_from_ = 0; // where the kernel was last asked to start writing back
    std::uint64_t flushed_to_ = 0;     // how much had been written when a flush was last asked for
    class Flusher;
    std::unique_ptr<Flusher> flusher_; // flushes a large file to disk while it is written
};

// Removes the temporary files of our own pattern (".sheetfold-" and 16 hexadecimal digits and
// ".tmp", regular files owned by this user) older than a day from a folder; gives how many.
int remove_stale_temporaries(const QString &folder);

// Throws SheetfoldError("OSError", message).
[[noreturn]] void fail_output(const QString &message);

// A growing byte buffer written through a raw cursor: `room` makes space for n more bytes and
// gives where to write them, `done` records how far was written. The storage is kept by the
// caller so that its capacity serves piece after piece.
class OutputBuffer
{
  public:
    explicit OutputBuffer(std::string &storage) : s_(storage) {}
    char *room(std::size_t n)
    {
        if (len_ + n > s_.size())
            s_.resize(std::max(s_.size() * 2, len_ + n + 65536));
        return s_.data() + len_;
    }
    void done(const char *end) { len_ = static_cast<std::size_t>(end - s_.data()); }
    void append(std::string_view v)
    {
        char *o = room(v.size());
        std::memcpy(o, v.data(), v.size());
        done(o + v.size());
    }
    std::size_t size() const { return len_; }
    std::string_view view() const { return {s_.data(), len_}; }
    void clear() { len_ = 0; }

  private:
    std::string &s_;
    std::size_t len_ = 0;
};

// Writes the UTF-16 unit c, 0x80 or above, as UTF-8 at o (room for 4 bytes). A high
// surrogate followed by a low one at p becomes one character (p moves past the low one); a
// lone surrogate becomes U+FFFD. Gives the end.
inline char *put_utf8_unit(char *o, char32_t c, const char16_t *&p, const char16_t *end)
{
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
        *o++ = static_cast<char>(0xF0 | (c >> 18));
        *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *o++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return o;
}

// How the writers divide their work. Tests use small numbers to reach the paths that
// otherwise only very large tables or very long texts take.
struct WriterTuning
{
    qsizetype piece_cells = 64 * 1024;   // cells formatted (and compressed) as one piece
    std::size_t piece_bytes = 16u << 20; // a piece is cut short once its text passes this
    bool force_zip64 = false;            // workbooks only
    bool keep_text = false;              // workbooks: every text cell as text, whatever column_text says
};

// A place in a table: before cell `col` of row `row`.
struct CellPos
{
    qsizetype row = 0;
    qsizetype col = 0;
};

// Formats the rows [0, rows) in pieces on up to `threads` threads while the calling thread
// writes the finished pieces in order: pool helpers (see thread_pool.h) as many as are free,
// and the calling thread, which formats the next piece itself rather than wait (all of them
// when no helper is free). format(slot, from, to) formats (and may compress) into the slot's
// own buffer from `from` up to row `to`, and gives where it stopped: the end, or earlier once
// the piece has grown past the byte budget (long texts), having formatted at least one cell;
// the same thread then goes on with the piece, in the same slot, once that part has been
// written, so memory stays bounded whatever the texts. emit(slot) writes a slot's part; it
// runs on the calling thread only. The slots are 0 .. piece_slots(threads) - 1, each used by
// one thread at a time. progress(rows done) follows each piece. A failure on either side stops
// the helpers and is rethrown once they have stopped.
int piece_slots(int threads);
void write_in_pieces(qsizetype rows, qsizetype piece_rows, int threads,
                     const std::function<CellPos(int slot, CellPos from, qsizetype to)> &format,
                     const std::function<void(int slot)> &emit, const RowProgress &progress);

// write_csv with its work divided as given.
void write_csv_tuned(const DataTable &table, const QString &path, bool byte_order_mark, const RowProgress &progress,
                     const WriterTuning &tuning);

// Appends the cell's text form as the CSV writer writes it, in UTF-8 but never quoted (a
// missing cell and empty text give nothing).
void put_text_form(OutputBuffer &out, const CellValue &cell);

// Copies a literal without its terminating zero; gives the end.
template <std::size_t N> char *put(char *o, const char (&lit)[N])
{
    std::memcpy(o, lit, N - 1);
    return o + N - 1;
}

} // namespace sheetfold
