#pragma once

// The numbers of the Parquet format the writer uses, and the limits it keeps to.

#include "core/error_info.h"

#include <QString>

#include <cstddef>
#include <cstdint>

namespace sheetfold::parquet
{

enum PhysicalType : std::int32_t
{
    BOOLEAN = 0,
    INT32 = 1,
    INT64 = 2,
    DOUBLE = 5,
    BYTE_ARRAY = 6,
};

enum ConvertedType : std::int32_t
{
    CONVERTED_UTF8 = 0,
    CONVERTED_DATE = 6,
    CONVERTED_TIME_MILLIS = 7,
    CONVERTED_TIME_MICROS = 8,
    CONVERTED_TIMESTAMP_MILLIS = 9,
    CONVERTED_TIMESTAMP_MICROS = 10,
};

enum Encoding : std::int32_t
{
    PLAIN = 0,
    RLE = 3,
    RLE_DICTIONARY = 8,
};

enum PageType : std::int32_t
{
    DATA_PAGE = 0,
    DICTIONARY_PAGE = 2,
};

constexpr std::int32_t CODEC_ZSTD = 6;
constexpr std::int32_t OPTIONAL_FIELD = 1;

// Rows of one data page at most (its value count is a 32-bit number; this keeps pages of
// nulls or of tiny dictionary indices to a sensible size).
constexpr qsizetype PAGE_ROWS_MAX = 1 << 20;
// Rows of one dictionary-indexed data page at most: its rows' indices are held until it is written.
constexpr qsizetype DICTIONARY_PAGE_ROWS = 1 << 17;
// The most neighbouring columns one encoding task takes.
constexpr qsizetype MAX_TASK_COLS = 4;
// Longest min/max statistic kept for a text column; longer ones are left out.
constexpr std::size_t TEXT_STATISTIC_MAX = 256;

[[noreturn]] inline void fail(ErrorKind kind, const QString &message)
{
    throw SheetfoldError(kind, message);
}

} // namespace sheetfold::parquet
