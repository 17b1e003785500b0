#pragma once

#include <QStringList>

#include "core/container/read_limits.h"
#include "core/read/data_table.h"
#include "core/read/memory_budget.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace sheetfold
{

// The limits a reader works with: those given, with a memory charge of its own when the
// caller set none (a file read on its own). Readers open one at their entry.
class ReadScope
{
  public:
    explicit ReadScope(const ReadLimits &limits) : limits_(limits)
    {
        if (!limits_.memory)
        {
            budget_ = std::make_unique<MemoryBudget>(limits.max_memory);
            charge_ = std::make_unique<MemoryCharge>(*budget_);
            limits_.memory = charge_.get();
        }
    }
    const ReadLimits &limits() const { return limits_; }
    MemoryCharge &memory() const { return *limits_.memory; }

  private:
    std::unique_ptr<MemoryBudget> budget_;
    std::unique_ptr<MemoryCharge> charge_;
    ReadLimits limits_;
};

struct SheetData
{
    QString name;
    QString type = QStringLiteral("worksheet"); // worksheet, chartsheet, dialogsheet, macrosheet
    QString state = QStringLiteral("visible");  // visible, hidden, veryHidden
    DataTable table;                            // labels 0..n-1 on both axes, from A1
};
using Workbook = std::vector<SheetData>;

// Each reader takes the whole file's bytes (a memory map in practice) and gives every
// sheet in workbook order, or throws SheetfoldError with a message naming the cause
// ("password-protected workbook", "sheet too large", "not a zip file", ...).
// read_ooxml reads a zip package, .xlsx, .xlsm or .xlsb alike: its workbook part decides.
Workbook read_ooxml(const std::uint8_t *data, std::size_t size, const ReadLimits &limits = {});
// Encrypted workbooks (.xls, and .xlsx/.xlsm/.xlsb packages in a compound file) open with the
// default password or with one of `passwords`, tried in turn; otherwise the error is
// "password-protected workbook" when no password was given, else "wrong password".
Workbook read_xls(const std::uint8_t *data, std::size_t size, const ReadLimits &limits = {},
                  const QStringList &passwords = {});

enum class SpreadsheetFormat
{
    Unknown,
    Zip,      // xlsx, xlsm or xlsb: told apart by the workbook part
    Compound, // xls (BIFF) or an encrypted OOXML package
    Biff,     // a bare BIFF stream (old .xls without a compound file)
};
SpreadsheetFormat sniff_spreadsheet(const std::uint8_t *data, std::size_t size);

// Opens (memory-maps) a spreadsheet file and reads it with the reader its content
// calls for, whatever its suffix.
Workbook read_spreadsheet_file(const QString &path, const ReadLimits &limits = {},
                                const QStringList &passwords = {});

} // namespace sheetfold
