/*
 * Serializes the metadata at the end of a Parquet file in Thrift's compact encoding, and makes the
 * column names unique for it. footer writes one struct in a single pass: schema, row count, row
 * groups with their column chunks, then column orders. Each list states its length before its
 * elements, so adding or dropping an element means changing that count too. Names, kinds and each
 * group's chunks are matched by index and must share one column order. The returned string is the
 * struct alone, without the length and magic bytes that follow it in a file.
 */
#include "core/write/parquet/footer.h"

#include "core/write/parquet/column_kinds.h"
#include "core/write/parquet/format.h"
#include "core/write/parquet/thrift_compact.h"

#include <QHash>
#include <QSet>
#include <QStringList>

namespace sheetfold::parquet
{

namespace
{
void write_schema_element(CompactWriter &w, const std::string &name, ParquetKind kind)
{
    w.element_begin();
    w.i32(1, physical_type(kind));
    // Every column is optional, so missing cells can be nulls.
    w.i32(3, OPTIONAL_FIELD);
    w.binary(4, name);
    // The converted type (for older readers), then the logical type.
    auto time_unit = [&](int id, bool millis) {
        // Runs inside the field 10 union its caller has opened. The unit is a nested union: an
        // empty struct under 1 for milliseconds or 2 for microseconds.
        w.begin(id);
        w.boolean(1, false); // not adjusted to UTC: local times
        w.begin(2);
        w.empty(millis ? 1 : 2);
        w.end();
        w.end();
    };
    switch (kind)
    {
    case ParquetKind::Text:
        w.i32(6, CONVERTED_UTF8);
        w.begin(10);
        w.empty(1);
        w.end();
        break;
    case ParquetKind::Date:
        w.i32(6, CONVERTED_DATE);
        w.begin(10);
        w.empty(6);
        w.end();
        break;
    case ParquetKind::TimeMillis:
    case ParquetKind::TimeMicros:
        w.i32(6, kind == ParquetKind::TimeMillis ? CONVERTED_TIME_MILLIS : CONVERTED_TIME_MICROS);
        w.begin(10);
        time_unit(7, kind == ParquetKind::TimeMillis);
        w.end();
        break;
    case ParquetKind::TimestampMillis:
    case ParquetKind::TimestampMicros:
        w.i32(6, kind == ParquetKind::TimestampMillis ? CONVERTED_TIMESTAMP_MILLIS : CONVERTED_TIMESTAMP_MICROS);
        w.begin(10);
        time_unit(8, kind == ParquetKind::TimestampMillis);
        w.end();
        break;
    // No annotation is written for these, so a duration column reads back as plain 64-bit
    // integers.
    case ParquetKind::Int64:
    case ParquetKind::Double:
    case ParquetKind::Boolean:
    case ParquetKind::DurationMillis:
        break;
    }
    w.end();
}
} // namespace

std::string footer(const std::vector<std::string> &names, const std::vector<ParquetKind> &kinds,
                   const std::vector<GroupMeta> &groups, std::int64_t rows)
{
    std::string out;
    CompactWriter w(out);
    w.top_begin();
    w.i32(1, 2);
    // The root element comes first and has a child count but no type, so 3 columns make a list of
    // 4.
    w.list(2, CT_STRUCT, names.size() + 1);
    w.element_begin();
    w.binary(4, "schema");
    w.i32(5, static_cast<std::int32_t>(names.size()));
    w.end();
    for (std::size_t c = 0; c < names.size(); ++c)
        write_schema_element(w, names[c], kinds[c]);
    w.i64(3, rows);
    w.list(4, CT_STRUCT, groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g)
    {
        const GroupMeta &group = groups[g];
        std::int64_t compressed = 0;
        std::int64_t uncompressed = 0;
        w.element_begin();
        w.list(1, CT_STRUCT, group.chunks.size());
        for (std::size_t c = 0; c < group.chunks.size(); ++c)
        {
            const ChunkMeta &chunk = group.chunks[c];
            // Zero is a real offset; only a negative one means no dictionary. The encoding count,
            // the third encoding and field 11 must all follow this flag.
            const bool dictionary = chunk.dictionary_offset >= 0;
            compressed += chunk.compressed;
            uncompressed += chunk.uncompressed;
            w.element_begin();
            w.i64(2, 0); // no metadata outside the footer
            w.begin(3);
            w.i32(1, physical_type(kinds[c]));
            w.list(2, CT_I32, dictionary ? 3 : 2);
            w.element_i32(PLAIN);
            w.element_i32(RLE);
            if (dictionary)
                w.element_i32(RLE_DICTIONARY);
            w.list(3, CT_BINARY, 1);
            w.element_binary(names[c]);
            w.i32(4, CODEC_ZSTD);
            // The value count includes nulls, so it equals the group's rows in every column.
            w.i64(5, group.rows);
            w.i64(6, chunk.uncompressed);
            w.i64(7, chunk.compressed);
            // Page offsets are relative to their chunk: offset 1000 with data_offset 200 and
            // dictionary_offset 0 gives 1200 here and 1000 in field 11.
            w.i64(9, chunk.offset + chunk.data_offset);
            if (dictionary)
                w.i64(11, chunk.offset + chunk.dictionary_offset);
            w.begin(12);
            w.i64(3, chunk.null_count);
            if (chunk.has_min_max)
            {
                w.binary(5, chunk.max);
                w.binary(6, chunk.min);
            }
            // A negative count leaves the field out, while zero is written as a real count.
            if (chunk.nan_count >= 0)
                w.i64(9, chunk.nan_count);
            w.end();
            w.end(); // meta_data
            w.end(); // column chunk
        }
        w.i64(2, uncompressed);
        w.i64(3, group.rows);
        w.i64(5, group.offset);
        w.i64(6, compressed);
        // The ordinal has 16 bits, so groups from 32768 on go without one instead of wrapping to a
        // negative number.
        if (g <= 32767)
            w.i16(7, static_cast<std::int16_t>(g));
        w.end();
    }
    w.binary(6, "Sheetfold");
    w.list(7, CT_STRUCT, names.size());
    for (std::size_t c = 0; c < names.size(); ++c)
    {
        w.element_begin();
        w.empty(1); // the order the column's type defines
        w.end();
    }
    w.end();
    return out;
}

// Field names must differ: a repeated name gets _1, _2, ... (the first free one).
std::vector<std::string> field_names(const RowSource &table)
{
    const qsizetype cols = table.cols();
    QStringList names;
    names.reserve(cols);
    for (qsizetype c = 0; c < cols; ++c)
        names.append(table.column_name(c));
    // Every original name is taken from the start, so a suffixed name cannot clash with a later
    // column: a, a, a_1 becomes a, a_2, a_1.
    QSet<QString> taken(names.begin(), names.end());
    QHash<QString, int> seen;
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(cols));
    for (qsizetype c = 0; c < cols; ++c)
    {
        QString name = names.at(c);
        // A new key starts at 0, which marks the first use, and that column keeps its name. The
        // counter persists, so later repeats do not retry used suffixes.
        int &next = seen[name]; // the next suffix to try for this name
        if (next == 0)
            next = 1;
        else
        {
            QString candidate;
            do
                candidate = name + QLatin1Char('_') + QString::number(next++);
            while (taken.contains(candidate));
            taken.insert(candidate);
            name = candidate;
        }
        const QByteArray utf8 = name.toUtf8();
        out.emplace_back(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    }
    return out;
}

} // namespace sheetfold::parquet
