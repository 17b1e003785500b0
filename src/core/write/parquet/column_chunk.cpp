#include "core/write/parquet/column_chunk.h"

#include <array>

namespace sheetfold::parquet
{

void trim(TaskScratch &s)
{
    trim(s.body);
    trim(s.compressed);
    trim(s.header);
}
void trim(ColumnScratch &s)
{
    trim(s.defined);
    trim(s.values);
    trim(s.dict);
    trim(s.indices);
    trim(s.levels);
    trim(s.bits);
}

// Hands the cells of rows [from, from + n) to the encoders of neighbouring columns, from column
// c0 on: they are pointed at from the row source first (into `cells`, room for n addresses an
// encoder; a cell made on the fly goes to `made`, room for n), then handed over row by row.
void encode_stretch(const RowSource &table, std::span<ChunkEncoder> encoders, qsizetype c0, qsizetype from,
                    qsizetype n, const CellValue **cells, CellValue *made)
{
    const std::size_t width = encoders.size();
    table.point_block(from, n, c0, c0 + static_cast<qsizetype>(width), cells, made);
    // The addresses of each column's cells in this stretch, from row `from` on.
    std::array<const CellValue *const *, MAX_TASK_COLS> column{};
    for (std::size_t i = 0; i < width; ++i)
        column[i] = cells + static_cast<qsizetype>(i) * n;
    // Rows are read in order; the cells of the rows a little ahead, then their text blocks and
    // characters, are asked for early, since they lie elsewhere in memory.
    constexpr qsizetype CELL_AHEAD = 32, BLOCK_AHEAD = 16, TEXT_AHEAD = 8;
    for (qsizetype k = 0; k < n; ++k)
    {
#if defined(__GNUC__)
        if (k + CELL_AHEAD < n)
            for (std::size_t i = 0; i < width; ++i)
                __builtin_prefetch(column[i][k + CELL_AHEAD]);
#endif
        if (k + BLOCK_AHEAD < n)
            for (std::size_t i = 0; i < width; ++i)
                encoders[i].prefetch_text(*column[i][k + BLOCK_AHEAD]);
        if (k + TEXT_AHEAD < n)
            for (std::size_t i = 0; i < width; ++i)
                encoders[i].prefetch_characters(*column[i][k + TEXT_AHEAD]);
        for (std::size_t i = 0; i < width; ++i)
            encoders[i].add(from + k, *column[i][k]);
    }
}

} // namespace sheetfold::parquet
