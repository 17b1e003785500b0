// The Parquet writer: one file of row groups, each holding one column chunk per column. A
// chunk is a series of data pages (format version 1), PLAIN encoded or, for texts with few
// distinct values, dictionary encoded, each page compressed with zstd; every chunk carries
// its statistics. The footer (schema, row groups, chunk metadata) is written in Thrift's
// compact protocol. Row groups are encoded one at a time, their columns on several threads,
// so memory stays at about one row group however large the table is.

#include "core/write/parquet_writer.h"

#include "core/parallel_run.h"
#include "core/write/output_file.h"
#include "core/write/parquet/column_chunk.h"
#include "core/write/parquet/column_kinds.h"
#include "core/write/parquet/footer.h"
#include "core/write/parquet/format.h"
#include "core/write/parquet/value_encoding.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <utility>
#include <vector>

namespace sheetfold
{

using namespace parquet;

std::vector<ParquetKind> parquet_column_kinds(const DataTable &table)
{
    const TableRows rows(table);
    return resolve_kinds(rows, scan_table(rows, 0, false, column_verdicts(rows, false)).bits);
}

void write_parquet_tuned(const DataTable &table, const QString &path, const RowProgress &progress,
                         const ParquetTuning &tuning)
{
    write_parquet_tuned(TableRows(table), path, progress, tuning);
}

void write_parquet_tuned(const RowSource &table, const QString &path, const RowProgress &progress,
                         const ParquetTuning &tuning)
{
    const int threads = tuning.threads > 0 ? tuning.threads : std::max(1, QThread::idealThreadCount());
    const qsizetype rows = table.rows();
    const qsizetype cols = table.cols();
    const ColumnText *verdicts = column_verdicts(table, tuning.keep_text);
    // The column kinds come first, for the encoders. A large table is first read only in a
    // sample of its rows: when that says it fits one row group, the kinds are taken from the
    // sample, every cell's kind is noted as it is encoded, and a column the sample took for
    // another kind is encoded again at the end (a full read of the kinds costs about a sixth
    // of the write). Otherwise every row is read, and the row groups follow the rows' sizes.
    const qsizetype step =
        rows >= tuning.sample_rows ? std::max<qsizetype>(1, rows / std::max<qsizetype>(1, tuning.sample_size)) : 1;
    TableScan scan = scan_table(table, threads, step == 1, verdicts, step);
    const bool sampled = step > 1 && scan.read_bytes * static_cast<std::uint64_t>(step) <= tuning.row_group_bytes;
    if (step > 1 && !sampled)
        scan = scan_table(table, threads, true, verdicts);
    std::vector<ParquetKind> kinds = resolve_kinds(table, scan.bits);
    const std::vector<std::string> names = field_names(table);
    // Each task encodes one or a few neighbouring columns, reading their cells row by row;
    // there are several tasks a thread so that they share out evenly (one slow column must not
    // hold up the end), and those with texts (the slow ones) start first.
    const qsizetype task_cols = std::clamp<qsizetype>(cols / (static_cast<qsizetype>(threads) * 4), 1, MAX_TASK_COLS);
    std::vector<std::pair<qsizetype, qsizetype>> tasks;
    for (qsizetype c = 0; c < cols; c += task_cols)
        tasks.emplace_back(c, std::min(cols, c + task_cols));
    auto texts_in = [&](const std::pair<qsizetype, qsizetype> &task) {
        return std::count(kinds.begin() + task.first, kinds.begin() + task.second, ParquetKind::Text);
    };
    std::stable_sort(tasks.begin(), tasks.end(), [&](const auto &a, const auto &b) { return texts_in(a) > texts_in(b); });

    Pool<TaskScratch> task_pool;
    Pool<ColumnScratch> column_pool;
    Pool<std::string> chunk_pool;
    PendingFile pending(path);
    pending.write("PAR1", 4);
    std::int64_t offset = 4;
    std::vector<GroupMeta> groups;
    for (qsizetype first = 0; first < rows;)
    {
        // The row group: rows until their data passes the size (at least one row).
        qsizetype end = sampled ? rows : first;
        std::uint64_t bytes = 0;
        while (end < rows && (end == first || bytes < tuning.row_group_bytes))
            bytes += scan.bytes[static_cast<std::size_t>(end++)] + static_cast<std::uint64_t>(cols) / 8;

        std::vector<ChunkResult> chunks(static_cast<std::size_t>(cols));
        // Each task's encoders live for the whole row group and take its rows in order, a
        // stretch at a time: the cells of a stretch are pointed at from the row source (the
        // task's columns only), then handed over row by row.
        struct TaskState
        {
            TaskScratch task;
            std::vector<ColumnScratch> scratch;
            std::vector<ChunkEncoder> encoders;
            qsizetype next = 0; // the first row not yet encoded
        };
        std::vector<std::unique_ptr<TaskState>> states(tasks.size());
        run_in_order(static_cast<qsizetype>(tasks.size()), threads, {}, [&](qsizetype t) {
            const auto [c0, c1] = tasks[static_cast<std::size_t>(t)];
            auto state = std::make_unique<TaskState>();
            state->next = first;
            state->task = task_pool.take();
            state->scratch.reserve(static_cast<std::size_t>(c1 - c0));
            state->encoders.reserve(static_cast<std::size_t>(c1 - c0));
            for (qsizetype c = c0; c < c1; ++c)
            {
                state->scratch.push_back(column_pool.take());
                ChunkResult &chunk = chunks[static_cast<std::size_t>(c)];
                chunk.bytes = chunk_pool.take();
                state->encoders.emplace_back(table, c, first, end, kinds[static_cast<std::size_t>(c)], tuning, chunk,
                                             state->task, state->scratch.back(),
                                             verdicts ? verdicts[c] : ColumnText::Keep);
                if (sampled)
                    state->encoders.back().note_kinds();
            }
            states[static_cast<std::size_t>(t)] = std::move(state);
        });
        // The threads take the waiting tasks a stretch at a time: each task once, in the order
        // of the tasks (texts first), then the one with the most time left by its last
        // stretch, so that they finish together; no thread waits for another between stretches.
        std::mutex waiting_mutex;
        using Waiting = std::pair<double, qsizetype>; // the time left, and the task's place (negated)
        std::priority_queue<Waiting> waiting;
        for (std::size_t t = 0; t < tasks.size(); ++t)
            waiting.emplace(std::numeric_limits<double>::infinity(), -static_cast<qsizetype>(t));
        std::atomic<bool> failed{false};
        const qsizetype stretch = std::max<qsizetype>(1, tuning.stretch_rows);
        run_in_order(threads, threads, {}, [&](qsizetype) {
            std::vector<const CellValue *> block(static_cast<std::size_t>(stretch * MAX_TASK_COLS));
            std::vector<CellValue> made(static_cast<std::size_t>(stretch));
            while (true)
            {
                std::size_t t = 0;
                {
                    std::lock_guard lock(waiting_mutex);
                    if (waiting.empty() || failed)
                        return;
                    t = static_cast<std::size_t>(-waiting.top().second);
                    waiting.pop();
                }
                TaskState &state = *states[t];
                const auto started = std::chrono::steady_clock::now();
                const qsizetype from = state.next;
                const qsizetype to = std::min(end, from + stretch);
                const qsizetype n = to - from;
                try
                {
                    encode_stretch(table, state.encoders, tasks[t].first, from, n, block.data(), made.data());
                }
                catch (...)
                {
                    failed = true;
                    throw;
                }
                const auto took = std::chrono::steady_clock::now() - started;
                state.next = to;
                if (to < end)
                {
                    const double left = static_cast<double>(took.count()) * static_cast<double>(end - to) /
                                        static_cast<double>(n);
                    std::lock_guard lock(waiting_mutex);
                    waiting.emplace(left, -static_cast<qsizetype>(t));
                }
            }
        });
        run_in_order(static_cast<qsizetype>(tasks.size()), threads, {}, [&](qsizetype t) {
            std::unique_ptr<TaskState> state = std::move(states[static_cast<std::size_t>(t)]);
            for (std::size_t i = 0; i < state->encoders.size(); ++i)
            {
                state->encoders[i].finish();
                column_pool.give(std::move(state->scratch[i]));
            }
            state->encoders.clear();
            task_pool.give(std::move(state->task));
        });
        if (sampled)
        {
            // The kinds of every cell are known now; the columns whose kind the sample missed
            // are encoded again, each on its own, reading their rows once more.
            std::vector<std::uint16_t> seen = scan.bits;
            for (qsizetype c = 0; c < cols; ++c)
                seen[static_cast<std::size_t>(c)] |= chunks[static_cast<std::size_t>(c)].seen_bits;
            const std::vector<ParquetKind> found = resolve_kinds(table, seen);
            std::vector<qsizetype> again;
            for (qsizetype c = 0; c < cols; ++c)
                if (found[static_cast<std::size_t>(c)] != kinds[static_cast<std::size_t>(c)])
                    again.push_back(c);
            kinds = found;
            run_in_order(static_cast<qsizetype>(again.size()), threads, {}, [&](qsizetype i) {
                const qsizetype c = again[static_cast<std::size_t>(i)];
                ChunkResult &chunk = chunks[static_cast<std::size_t>(c)];
                std::string bytes_room = std::move(chunk.bytes);
                chunk = ChunkResult();
                chunk.bytes = std::move(bytes_room);
                TaskScratch task = task_pool.take();
                ColumnScratch scratch = column_pool.take();
                {
                    ChunkEncoder encoder(table, c, first, end, kinds[static_cast<std::size_t>(c)], tuning, chunk, task,
                                         scratch, verdicts ? verdicts[c] : ColumnText::Keep);
                    std::vector<const CellValue *> cells(static_cast<std::size_t>(stretch));
                    std::vector<CellValue> made(static_cast<std::size_t>(stretch));
                    for (qsizetype from = first; from < end; from += stretch)
                        encode_stretch(table, {&encoder, 1}, c, from, std::min(stretch, end - from), cells.data(),
                                       made.data());
                    encoder.finish();
                }
                column_pool.give(std::move(scratch));
                task_pool.give(std::move(task));
            });
        }
        GroupMeta group;
        group.rows = end - first;
        group.offset = offset;
        group.chunks.resize(static_cast<std::size_t>(cols));
        for (qsizetype c = 0; c < cols; ++c)
        {
            ChunkResult &chunk = chunks[static_cast<std::size_t>(c)];
            ChunkMeta &meta = group.chunks[static_cast<std::size_t>(c)];
            meta.offset = offset;
            meta.dictionary_offset = chunk.dictionary_offset;
            meta.data_offset = chunk.data_offset;
            meta.compressed = static_cast<std::int64_t>(chunk.head.size() + chunk.bytes.size());
            meta.uncompressed = chunk.uncompressed;
            meta.null_count = chunk.null_count;
            meta.nan_count = chunk.nan_count;
            meta.has_min_max = chunk.has_min_max;
            meta.min = std::move(chunk.min);
            meta.max = std::move(chunk.max);
            pending.write(chunk.head.data(), chunk.head.size());
            pending.write(chunk.bytes.data(), chunk.bytes.size());
            offset += meta.compressed;
            chunk_pool.give(std::move(chunk.bytes));
        }
        groups.push_back(std::move(group));
        first = end;
        if (progress)
            progress(first, rows);
    }
    scan = {};

    const std::string meta = footer(names, kinds, groups, rows);
    pending.write(meta.data(), meta.size());
    std::string tail;
    put_le32(tail, static_cast<std::uint32_t>(meta.size()));
    tail.append("PAR1");
    pending.write(tail.data(), tail.size());
    pending.commit();
    if (progress)
        progress(rows, rows);
}

void write_parquet(const DataTable &table, const QString &path, const RowProgress &progress, bool keep_text)
{
    write_parquet(TableRows(table), path, progress, keep_text);
}

void write_parquet(const RowSource &rows, const QString &path, const RowProgress &progress, bool keep_text)
{
    ParquetTuning tuning;
    tuning.keep_text = keep_text;
    write_parquet_tuned(rows, path, progress, tuning);
}

} // namespace sheetfold
