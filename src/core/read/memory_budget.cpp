#include "core/read/memory_budget.h"

#include "core/error_info.h"

#include <algorithm>

namespace sheetfold
{

namespace
{
// Bytes taken from the shared budget at a time, beyond what is needed at once.
constexpr std::int64_t STEP = 4 << 20;
} // namespace

QString memory_text(std::int64_t bytes)
{
    if (bytes >= (std::int64_t{1} << 30))
        return QString::number(static_cast<double>(bytes) / (1 << 30), 'f', 1) + QStringLiteral(" GB");
    if (bytes >= (1 << 20))
        return QString::number(bytes >> 20) + QStringLiteral(" MB");
    if (bytes >= (1 << 10))
        return QString::number(bytes >> 10) + QStringLiteral(" KB");
    return QString::number(bytes) + QStringLiteral(" bytes");
}

bool MemoryBudget::take(std::int64_t n)
{
    std::int64_t now = used_.load(std::memory_order_relaxed);
    do
    {
        if (n > limit_ - now)
            return false;
    } while (!used_.compare_exchange_weak(now, now + n, std::memory_order_relaxed));
    return true;
}

MemoryCharge::~MemoryCharge()
{
    // A file that was read keeps what it holds; everything else goes back.
    const std::int64_t held = kept_ ? std::clamp<std::int64_t>(used_, 0, taken_) : 0;
    budget_.give_back(taken_ - held);
}

bool MemoryCharge::take_for_used()
{
    const std::int64_t need = used_ - taken_;
    // Some room beyond the need, so that the next charges stay local; at the end of the
    // budget only the need itself.
    if (budget_.take(need + STEP))
    {
        taken_ += need + STEP;
        return true;
    }
    if (budget_.take(need))
    {
        taken_ += need;
        return true;
    }
    return false;
}

bool MemoryCharge::try_charge(std::int64_t n)
{
    used_ += n;
    if (used_ <= taken_ || take_for_used())
        return true;
    used_ -= n;
    return false;
}

void MemoryCharge::take_more(std::int64_t n)
{
    if (take_for_used())
        return;
    used_ -= n;
    const std::int64_t left = std::max<std::int64_t>(budget_.limit() - budget_.used(), 0) + taken_ - used_;
    throw SheetfoldError(ErrorKind::MemoryError,
                         QStringLiteral("too large for the memory budget: its grids and texts need more than the "
                                        "%1 left of the %2 one load may take")
                             .arg(memory_text(left), memory_text(budget_.limit())));
}

} // namespace sheetfold
