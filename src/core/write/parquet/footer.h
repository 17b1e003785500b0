#pragma once

// The file's footer: the schema, the row groups and their column chunks' metadata, in
// Thrift's compact protocol.

#include "core/write/output_writer.h"
#include "core/write/parquet_writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sheetfold::parquet
{

struct ChunkMeta
{
    std::int64_t offset = 0; // of the chunk's first page in the file
    std::int64_t dictionary_offset = -1;
    std::int64_t data_offset = 0;
    std::int64_t compressed = 0;
    std::int64_t uncompressed = 0;
    std::int64_t null_count = 0;
    std::int64_t nan_count = -1;
    bool has_min_max = false;
    std::string min, max;
};

struct GroupMeta
{
    std::int64_t rows = 0;
    std::int64_t offset = 0;
    std::vector<ChunkMeta> chunks;
};


std::string footer(const std::vector<std::string> &names, const std::vector<ParquetKind> &kinds,
                   const std::vector<GroupMeta> &groups, std::int64_t rows);

// Field names must differ: a repeated name gets _1, _2, ... (the first free one).
std::vector<std::string> field_names(const RowSource &table);

} // namespace sheetfold::parquet
