#pragma once

#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sheetfold
{

// A read-only view of a Compound File Binary container: the sector-based "file system in a
// file" that holds the streams of an .xls workbook (and of an encrypted OOXML package).
// Everything read from the file is checked: sector numbers against the file, chains against
// loops, sizes against what the chains cover. Problems throw SheetfoldError.
class CompoundFile
{
  public:
    static constexpr std::uint32_t NO_ENTRY = 0xFFFFFFFFu;

    struct Entry
    {
        QString name;
        std::uint8_t type = 0; // 0 unused, 1 storage, 2 stream, 5 root storage
        std::uint32_t left = NO_ENTRY;
        std::uint32_t right = NO_ENTRY;
        std::uint32_t child = NO_ENTRY;
        std::uint32_t start = 0;
        std::uint64_t size = 0;
        bool top_level = false; // a direct child of the root storage
    };

    // The bytes of one stream: a view into the file when its sectors lie one after another,
    // otherwise an owned copy.
    class Stream
    {
      public:
        const std::uint8_t *data() const { return owned_.empty() ? view_ : owned_.data(); }
        std::size_t size() const { return size_; }

      private:
        friend class CompoundFile;
        const std::uint8_t *view_ = nullptr;
        std::size_t size_ = 0;
        std::vector<std::uint8_t> owned_;
    };

    static bool has_signature(const std::uint8_t *data, std::size_t size);

    // Reads the header, the allocation tables and the directory.
    CompoundFile(const std::uint8_t *data, std::size_t size);

    const std::vector<Entry> &entries() const { return entries_; }
    // Index of a stream by name, compared without regard to case: direct children of the
    // root storage first, then any stream of the file; -1 when there is none.
    int find_stream(QStringView name) const;
    Stream read_stream(int index) const;

  private:
    std::size_t sector_offset(std::uint32_t sector) const;
    bool sector_in_file(std::uint32_t sector) const;
    void copy_sector(std::uint32_t sector, std::uint8_t *out, std::size_t n) const;
    std::vector<std::uint32_t> chain(const std::vector<std::uint32_t> &table, std::uint32_t start,
                                     std::size_t max_length) const;
    std::vector<std::uint32_t> chain_in_file(const std::vector<std::uint32_t> &table, std::uint32_t start,
                                             std::size_t max_length) const;
    void read_fat();
    void read_directory();
    void mark_top_level();
    const std::vector<std::uint8_t> &mini_stream() const;

    const std::uint8_t *data_;
    std::size_t size_;
    unsigned sector_shift_ = 9;
    unsigned mini_shift_ = 6;
    std::uint32_t mini_cutoff_ = 4096;
    std::vector<std::uint32_t> fat_;
    std::vector<std::uint32_t> mini_fat_;
    std::vector<Entry> entries_;
    mutable std::vector<std::uint8_t> mini_stream_;
    mutable bool mini_stream_read_ = false;
};

} // namespace sheetfold
