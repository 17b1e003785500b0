#pragma once

#include <QFile>
#include <QString>
#include <QStringView>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace sheetfold
{

// A file being written under a temporary name beside its destination. `commit` flushes it
// to disk and renames it into place (replacing an existing file in one step, keeping that
// file's permissions); a file never committed is removed. Throws SheetfoldError ("OSError").
class PendingFile
{
  public:
    explicit PendingFile(const QString &target);
    ~PendingFile();
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    QFile &file() { return file_; }
    QString temp_path() const { return file_.fileName(); }
    const QString &target() const { return target_; }

    // Writes all of `bytes` or throws.
    void write(const char *bytes, std::size_t size);
    void commit();

  private:
    QString target_;
    QFile file_;
    bool committed_ = false;
    std::uint64_t written_ = 0;        // bytes handed to the file so far
    std::uint64_t writeback_from_ = 0; // where the kernel was last asked to start writing back
};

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

  private:
    std::string &s_;
    std::size_t len_ = 0;
};

// Copies a literal without its terminating zero; gives the end.
template <std::size_t N> char *put(char *o, const char (&lit)[N])
{
    std::memcpy(o, lit, N - 1);
    return o + N - 1;
}

} // namespace sheetfold
