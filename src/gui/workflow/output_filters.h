#pragma once

// The save dialog's filter texts, one per output format. They are also stored in the settings
// file ("last_output_filter"), so they stay as they are.

#include "core/write/output_writer.h"

#include <QString>

namespace sheetfold
{

inline const QString FILTER_XLSX = QStringLiteral("Excel(*.xlsx)");
inline const QString FILTER_CSV_BOM = QStringLiteral("CSV utf-8-sig(*.csv)");
inline const QString FILTER_CSV = QStringLiteral("CSV utf-8(*.csv)");
inline const QString FILTER_PARQUET = QStringLiteral("Parquet (*.parquet)");

inline QString filter_of(OutputFormat format)
{
    switch (format)
    {
    case OutputFormat::Xlsx:
        return FILTER_XLSX;
    case OutputFormat::CsvBom:
        return FILTER_CSV_BOM;
    case OutputFormat::Csv:
        return FILTER_CSV;
    case OutputFormat::Parquet:
        break;
    }
    return FILTER_PARQUET;
}

// The format a filter text selects: either CSV text selects CSV, the Parquet text Parquet,
// anything else the workbook.
inline OutputFormat format_of_filter(const QString &filter)
{
    if (filter == FILTER_CSV_BOM)
        return OutputFormat::CsvBom;
    if (filter == FILTER_CSV)
        return OutputFormat::Csv;
    if (filter == FILTER_PARQUET)
        return OutputFormat::Parquet;
    return OutputFormat::Xlsx;
}

} // namespace sheetfold
