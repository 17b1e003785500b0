#pragma once

#include "output_writer.h"

namespace sheetfold
{

// How write_xlsx divides its work; tests use small pieces and forced ZIP64 records to reach
// the paths that otherwise only very large tables take.
struct XlsxWriterTuning
{
    qsizetype piece_cells = 256 * 1024; // cells formatted and compressed as one piece
    bool force_zip64 = false;
};

void write_xlsx_tuned(const DataTable &table, const QString &path, const RowProgress &progress,
                      const XlsxWriterTuning &tuning);

} // namespace sheetfold
