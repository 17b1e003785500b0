#pragma once

#include "core/container/read_limits.h" // default_memory_budget

#include <QString>

#include <atomic>
#include <cstdint>

namespace sheetfold
{

// "512 MB", "4.0 GB": a byte count for messages.
QString memory_text(std::int64_t bytes);

// The memory one whole load may take for the grids and texts it keeps, shared by the files
// read at the same time (thread-safe).
class MemoryBudget
{
  public:
    explicit MemoryBudget(std::int64_t limit) : limit_(limit) {}
    MemoryBudget(const MemoryBudget &) = delete;
    MemoryBudget &operator=(const MemoryBudget &) = delete;

    std::int64_t limit() const { return limit_; }
    std::int64_t used() const { return used_.load(std::memory_order_relaxed); }
    // Takes n bytes; false, taking nothing, when that would pass the limit.
    bool take(std::int64_t n);
    void give_back(std::int64_t n) { used_.fetch_sub(n, std::memory_order_relaxed); }

  private:
    const std::int64_t limit_;
    std::atomic<std::int64_t> used_{0};
};

// One file's share of a budget, charged by its reader as grids and texts are built (before
// they are allocated). Bytes are taken from the budget a few megabytes at a time, so that
// threads seldom meet on it. When the charge ends without keep() (the file failed), all of
// it goes back to the budget; after keep() what the file holds stays taken for the load.
// One thread uses a charge.
class MemoryCharge
{
  public:
    explicit MemoryCharge(MemoryBudget &budget) : budget_(budget) {}
    ~MemoryCharge();
    MemoryCharge(const MemoryCharge &) = delete;
    MemoryCharge &operator=(const MemoryCharge &) = delete;

    // Throws SheetfoldError ("too large for the memory budget: ...") when the budget cannot
    // cover n more bytes; nothing is charged then.
    void charge(std::int64_t n)
    {
        used_ += n;
        if (used_ > taken_) [[unlikely]]
            take_more(n);
    }
    // Like charge(), but false instead of an error: for room that is only an optimisation.
    bool try_charge(std::int64_t n);
    void release(std::int64_t n) { used_ -= n; }
    std::int64_t used() const { return used_; }
    // Releases down to an earlier used() (an attempt whose result was dropped).
    void release_to(std::int64_t mark)
    {
        if (used_ > mark)
            used_ = mark;
    }
    void keep() { kept_ = true; }

  private:
    bool take_for_used();
    void take_more(std::int64_t n);

    MemoryBudget &budget_;
    std::int64_t used_ = 0;  // bytes the file holds by the reader's count
    std::int64_t taken_ = 0; // bytes taken from the budget (used_ and some room)
    bool kept_ = false;
};

// What a text block with this many characters takes: the block, the string's header and
// characters, and the allocator's share.
constexpr std::int64_t text_bytes(std::int64_t chars)
{
    return 96 + 2 * chars;
}

} // namespace sheetfold
