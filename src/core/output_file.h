#pragma once

#include <QFile>
#include <QString>
#include <QStringView>

#include <string>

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
};

// Throws SheetfoldError("OSError", message).
[[noreturn]] void fail_output(const QString &message);

// UTF-16 to UTF-8, a lone surrogate written as U+FFFD.
void append_utf8(std::string &out, QStringView s);

} // namespace sheetfold
