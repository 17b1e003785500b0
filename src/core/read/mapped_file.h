#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

class QFile;

namespace sheetfold
{

// The bytes of one input file for the readers, mapped into memory (read into a buffer where
// mapping is not possible). Another program may cut the file short or rewrite it while it is
// read: on Unix-like systems the mapped range is registered with a process-wide SIGBUS handler
// that, for a page the file no longer has, puts zero bytes in its place and notes it, so the
// reader goes on harmlessly and the read then fails through check_unchanged() instead of the
// process being killed. Throws SheetfoldError ("OSError").
class MappedFile
{
  public:
    explicit MappedFile(const QString &path);
    ~MappedFile();
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    const std::uint8_t *data() const { return data_; }
    std::size_t size() const { return size_; }

    // Throws SheetfoldError ("OSError", "the file was cut short while it was read" or "the file
    // changed while it was read") when a page went missing under the mapping, or when the
    // file's size or modification time differ from those it had when it was opened.
    void check_unchanged() const;

  private:
    const std::uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
    QByteArray copy_; // where the file could not be mapped
    std::unique_ptr<QFile> qfile_; // where the platform maps through Qt
    int fd_ = -1;
    void *map_ = nullptr;
    int slot_ = -1; // the guard's slot of the mapping
    std::int64_t mtime_ns_ = 0;
};

} // namespace sheetfold
