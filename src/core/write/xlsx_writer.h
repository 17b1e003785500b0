#pragma once

#include "core/write/output_file.h"
#include "core/write/output_writer.h"

namespace sheetfold
{

// write_xlsx with its work divided as given.
void write_xlsx_tuned(const DataTable &table, const QString &path, const RowProgress &progress,
                      const WriterTuning &tuning);
void write_xlsx_tuned(const RowSource &rows, const QString &path, const RowProgress &progress,
                      const WriterTuning &tuning);

} // namespace sheetfold
