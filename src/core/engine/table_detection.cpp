/*
 * Cuts sheets into tables at the rows that hold a common word and flattens each header band into
 * one name per column. The chosen sheets of a file are trimmed and searched, the rows found become
 * split points, and each stretch between them yields names plus either copied cells or a slice of
 * the sheet. Files are examined in parallel, each filling its own outcome, and the outcomes are
 * then gathered in order into one result. Trimming writes to the sheets, so nothing else should
 * use them during a render.
 */
#include "core/engine/table_detection.h"

#include "core/error_info.h"
#include "core/parallel_run.h"

#include <QSet>

#include <algorithm>
#include <chrono>

namespace sheetfold
{

// "Total||A~B" gives the two texts "Total" and "A|B". The texts are not trimmed here, and an empty
// key gives an empty list, which matches no row.
QStringList split_key_texts(const QString &key)
{
    QStringList out;
    const QStringList parts = key.split(QLatin1Char('|'), Qt::SkipEmptyParts);
    out.reserve(parts.size());
    for (QString p : parts)
        out.append(p.replace(QLatin1Char('~'), QLatin1Char('|')));
    return out;
}

// The combined table looks up its name rows by this text, so a change of format must be made in
// AppendPlan::lay_out as well. Table 2 of sheet Data in file f is "f|Data|2".
QString table_address(const QString &file_key, const QString &sheet, int number)
{
    return file_key + QLatin1Char('|') + sheet + QLatin1Char('|') + QString::number(number);
}

namespace
{
// Looking at the two end characters avoids building a trimmed string for the many texts that need
// none.
bool needs_trim(const QString &s)
{
    return !s.isEmpty() && (s.front().isSpace() || s.back().isSpace());
}
} // namespace

// Trims the whole sheet in place, not just the rows that match, and returns the matching rows in
// ascending order, each once. detect_tables relies on that order.
std::vector<qsizetype> trim_and_find_key_rows(DataTable &sheet, const QStringList &key_texts)
{
    std::vector<qsizetype> key_rows;
    const qsizetype rows = sheet.rows();
    const qsizetype cols = sheet.cols();
    if (rows == 0 || cols == 0)
        return key_rows;
    // Texts are shared between cells, so each distinct block is trimmed once.
    QHash<const TextBlock *, CellValue> trimmed;
    // Cells are read through a const reference, and only set() goes through `sheet`, so a cell
    // that is already trimmed causes no write.
    const DataTable &view = sheet;
    for (qsizetype r = 0; r < rows; ++r)
    {
        bool is_key_row = false;
        for (qsizetype c = 0; c < cols; ++c)
        {
            const CellValue &cell = view.at(r, c);
            if (cell.kind() != CellValue::Kind::Text)
                continue;
            const CellValue *value = &cell;
            if (needs_trim(cell.text_value()))
            {
                const TextBlock *block = cell.block();
                // Only texts that still need trimming are looked up, so an address that comes to
                // be used by an already trimmed block is not mistaken for the old one.
                auto it = trimmed.constFind(block);
                if (it == trimmed.constEnd())
                    it = trimmed.insert(block, CellValue::text(cell.text_value().trimmed()));
                CellValue replacement = *it;
                sheet.set(r, c, std::move(replacement));
                // Read again after set(), because the reference taken before it may no longer be
                // the current cell.
                value = &view.at(r, c);
            }
            // Once the row has matched, only the comparison is skipped. The loop goes on so that
            // the remaining cells are trimmed too.
            if (!is_key_row && value->kind() == CellValue::Kind::Text)
            {
                const QString &t = value->text_value();
                for (const QString &k : key_texts)
                    if (t == k)
                    {
                        is_key_row = true;
                        break;
                    }
            }
        }
        if (is_key_row)
            key_rows.push_back(r);
    }
    return key_rows;
}

namespace
{
// Decides the fate of columns without a header: only this many rows below the header are looked
// at, so a first value further down does not keep the column.
constexpr qsizetype BODY_ROWS_TESTED = 10;

// One header cell while the header is flattened; `missing` marks a cell still to be filled.
struct HeadCell
{
    QString text;
    bool missing = false;
};

// Turns the rows from `first` up to, but not including, `end` into one table. The caller ensures
// there is at least one row.
DetectedTable flatten_table(const DataTable &sheet, qsizetype first, qsizetype end, qsizetype height, bool sliced)
{
    const qsizetype cols = sheet.cols();
    // The next table can begin before the band is full: with a height of 3 and only 2 rows, both
    // are header and the body is empty.
    const qsizetype head_rows = std::min(height, end - first);
    const qsizetype body_first = first + head_rows;
    const qsizetype body_rows = end - body_first;

    // The head in text form, row by row.
    std::vector<HeadCell> head(static_cast<size_t>(head_rows * cols));
    auto head_at = [&](qsizetype r, qsizetype c) -> HeadCell & { return head[static_cast<size_t>(r * cols + c)]; };
    for (qsizetype r = 0; r < head_rows; ++r)
    {
        const CellValue *row = sheet.row_data(first + r);
        for (qsizetype c = 0; c < cols; ++c)
            head_at(r, c).text = row[c].to_text();
    }

    // Columns: unnamed, removed or kept as they are.
    std::vector<qsizetype> kept;
    kept.reserve(static_cast<size_t>(cols));
    const qsizetype tested = std::min(BODY_ROWS_TESTED, body_rows);
    for (qsizetype c = 0; c < cols; ++c)
    {
        bool head_empty = true;
        for (qsizetype r = 0; r < head_rows && head_empty; ++r)
            head_empty = head_at(r, c).text.isEmpty();
        // One text anywhere in the band is enough to keep the column, whatever its body holds.
        if (!head_empty)
        {
            kept.push_back(c);
            continue;
        }
        bool body_empty = true;
        for (qsizetype r = 0; r < tested && body_empty; ++r)
            body_empty = sheet.at(body_first + r, c).is_empty_text();
        if (body_empty)
            continue;
        // Every header row gets the word, so with two header rows the name is "Unnamed|Unnamed".
        // Doing this before the filling keeps the column from taking over its left neighbour's
        // name.
        for (qsizetype r = 0; r < head_rows; ++r)
            head_at(r, c).text = QStringLiteral("Unnamed");
        kept.push_back(c);
    }
    const auto kept_count = static_cast<qsizetype>(kept.size());

    // The kept head: "|" shown as "~", empty cells to be filled.
    std::vector<HeadCell> h(static_cast<size_t>(head_rows * kept_count));
    auto at = [&](qsizetype r, qsizetype j) -> HeadCell & { return h[static_cast<size_t>(r * kept_count + j)]; };
    for (qsizetype r = 0; r < head_rows; ++r)
        for (qsizetype j = 0; j < kept_count; ++j)
        {
            HeadCell &cell = at(r, j);
            cell.text = std::move(head_at(r, kept[static_cast<size_t>(j)]).text);
            // "|" separates the header rows in a column name, so one inside a cell would look like
            // an extra level. split_key_texts turns "~" back for the search.
            cell.text.replace(QLatin1Char('|'), QLatin1Char('~'));
            cell.missing = cell.text.isEmpty();
        }
    // Fill down, then right, then up.
    for (qsizetype j = 0; j < kept_count; ++j)
        for (qsizetype r = 1; r < head_rows; ++r)
            if (at(r, j).missing && !at(r - 1, j).missing)
                at(r, j) = at(r - 1, j);
    // This handles a heading over several columns: "Sales" above "Q1" and "Q2" gives "Sales|Q1"
    // and "Sales|Q2". Filling down comes first so that "Id" above an empty cell becomes "Id|Id"
    // and does not take the lower text of the column on its left.
    for (qsizetype r = 0; r < head_rows; ++r)
        for (qsizetype j = 1; j < kept_count; ++j)
            if (at(r, j).missing && !at(r, j - 1).missing)
                at(r, j) = at(r, j - 1);
    // Reaches cells with nothing above them or to their left, such as an empty first column top
    // over "Id". No cell is missing afterwards, because each kept column has at least one text.
    for (qsizetype j = 0; j < kept_count; ++j)
        for (qsizetype r = head_rows - 2; r >= 0; --r)
            if (at(r, j).missing && !at(r + 1, j).missing)
                at(r, j) = at(r + 1, j);

    DetectedTable table;
    table.names.reserve(kept_count);
    for (qsizetype j = 0; j < kept_count; ++j)
    {
        QString path;
        for (qsizetype r = 0; r < head_rows; ++r)
        {
            if (r)
                path += QLatin1Char('|');
            path += at(r, j).text;
        }
        table.names.append(path);
    }

    // The data rows: kept columns, empty text as missing, all-missing rows left out.
    if (sliced)
    {
        std::vector<qsizetype> rows;
        rows.reserve(static_cast<size_t>(body_rows));
        // The slice stores sheet row numbers and leaves the cells alone, so empty texts are still
        // in it; point_block turns them into missing when it reads.
        for (qsizetype r = body_first; r < end; ++r)
        {
            const CellValue *row = sheet.row_data(r);
            for (qsizetype c : kept)
                if (!row[c].is_empty_text() && !row[c].is_missing())
                {
                    rows.push_back(r);
                    break;
                }
        }
        // Room was reserved for the whole body, and the slice holds on to this list, so the unused
        // part is given back.
        rows.shrink_to_fit();
        table.slice = TableSlice(sheet, std::move(rows), std::move(kept));
        return table;
    }
    std::vector<CellValue> cells;
    std::vector<std::int64_t> labels;
    cells.reserve(static_cast<size_t>(body_rows * kept_count));
    labels.reserve(static_cast<size_t>(body_rows));
    for (qsizetype r = body_first; r < end; ++r)
    {
        const CellValue *row = sheet.row_data(r);
        bool any = false;
        // The row is written straight away and taken back below if it proves empty, which saves a
        // separate pass to test it.
        for (qsizetype c : kept)
        {
            const CellValue &v = row[c];
            if (v.is_empty_text() || v.is_missing())
                cells.push_back(CellValue::missing());
            else
            {
                cells.push_back(v);
                any = true;
            }
        }
        // The sheet's own row label is kept, so the Row column still shows the place in the sheet
        // after empty rows have been left out.
        if (any)
            labels.push_back(sheet.row_labels().number(r));
        else
            cells.resize(cells.size() - static_cast<size_t>(kept_count));
    }
    // Counted from the labels, so the division by the number of columns is avoided and a table
    // without columns works too.
    const auto data_rows = static_cast<qsizetype>(labels.size());
    table.data = DataTable::from_cells(std::move(cells), data_rows, kept_count);
    table.data.set_row_labels(Labels::numbers(std::move(labels)));
    table.data.set_col_labels(Labels::texts(table.names));
    return table;
}
} // namespace

// `key_rows` must be ascending. Rows above the first split point belong to no table, and the last
// table runs to the end of the sheet.
std::vector<DetectedTable> detect_tables(const DataTable &sheet, const std::vector<qsizetype> &key_rows,
                                         int key_upper_limit, int key_lower_limit, bool sliced)
{
    // Widened before adding, so two large limits do not overflow an int. A single negative limit
    // can pass here; render_tables refuses it earlier.
    const qsizetype height = static_cast<qsizetype>(key_upper_limit) + key_lower_limit + 1;
    if (height < 1)
        throw SheetfoldError(ErrorKind::ValueError,
                             QStringLiteral("The header band must hold at least one row (rows above the common "
                                            "word: %1, rows below it: %2).")
                                 .arg(key_upper_limit)
                                 .arg(key_lower_limit));
    // Split points: each key row moved up by the rows above the common word, repeats
    // dropped. A split point at or past the sheet's end would start a table of no rows
    // (possible when the common-word row lies above the band), so it starts none.
    std::vector<qsizetype> splits;
    splits.reserve(key_rows.size());
    for (qsizetype r : key_rows)
    {
        // With 2 rows above the common word, key rows 1, 2 and 20 give 0, 0 and 18: the first two
        // meet at the top of the sheet and start one table, rows 0 to 17, and the second starts at
        // 18.
        const qsizetype p = std::max<qsizetype>(r - key_upper_limit, 0);
        if (p >= sheet.rows())
            continue;
        if (splits.empty() || p > splits.back())
            splits.push_back(p);
    }
    std::vector<DetectedTable> tables;
    tables.reserve(splits.size());
    for (size_t i = 0; i < splits.size(); ++i)
    {
        const qsizetype end = i + 1 < splits.size() ? splits[i + 1] : sheet.rows();
        tables.push_back(flatten_table(sheet, splits[i], end, height, sliced));
    }
    return tables;
}

// render_tables calls this before it touches any sheet, so a refused band leaves the texts
// untrimmed. Zero for both is allowed and means a header of one row.
void check_band_limits(int key_upper_limit, int key_lower_limit)
{
    // A negative limit puts the common word's row outside the header band: its tables would
    // take header rows for data.
    if (key_upper_limit < 0 || key_lower_limit < 0)
        throw SheetfoldError(ErrorKind::ValueError,
                             QStringLiteral("The common word's row must lie inside the header band (rows above the "
                                            "common word: %1, rows below it: %2; neither may be negative).")
                                 .arg(key_upper_limit)
                                 .arg(key_lower_limit));
}

// A null `sheets_chosen` takes every sheet, whereas an empty set takes none. Sheets passed over
// are neither trimmed nor reported.
FileDetection detect_file(const QString &file_key, SheetMap &sheets, const QSet<QString> *sheets_chosen,
                          const SheetExclusions &sheets_exl_files, const QStringList &key_texts, int key_upper_limit,
                          int key_lower_limit, bool sliced)
{
    FileDetection out;
    for (auto &[sheet_name, sheet] : sheets)
    {
        if (sheets_chosen && !sheets_chosen->contains(sheet_name))
            continue;
        const auto left_out = sheets_exl_files.constFind(sheet_name);
        if (left_out != sheets_exl_files.constEnd() && left_out->contains(file_key))
            continue;
        FileDetection::Sheet outcome;
        outcome.name = sheet_name;
        const std::vector<qsizetype> key_rows = trim_and_find_key_rows(sheet, key_texts);
        // A sheet without the common word, or without any cells, is recorded as missing instead of
        // being skipped, so it still counts as examined.
        if (key_rows.empty())
            outcome.missing = true;
        else
            outcome.tables = detect_tables(sheet, key_rows, key_upper_limit, key_lower_limit, sliced);
        out.sheets.push_back(std::move(outcome));
    }
    return out;
}

// `detections` must hold an entry for each file, in the same order. Its tables are moved out, so
// it is spent afterwards.
RenderResult gather_render(const QStringList &files, std::vector<FileDetection> &&detections, bool sliced)
{
    RenderResult result;
    struct Entry
    {
        QString address;
        QStringList names;
    };
    std::vector<Entry> entries;
    qsizetype widest = 0;
    int sheet_count = 0;
    const int total = static_cast<int>(files.size());
    for (int i = 0; i < total; ++i)
    {
        const QString &file_key = files.at(i);
        // Only the container that matches `sliced` is filled. The entry is created even for a file
        // or sheet without tables, so each file keeps its place when positions are counted later.
        auto *file_tables = sliced ? nullptr : &result.dataset_new[file_key];
        auto *file_slices = sliced ? &result.table_slices[file_key] : nullptr;
        for (FileDetection::Sheet &outcome : detections[static_cast<size_t>(i)].sheets)
        {
            auto *sheet_tables = sliced ? nullptr : &(*file_tables)[outcome.name];
            auto *sheet_slices = sliced ? &(*file_slices)[outcome.name] : nullptr;
            ++sheet_count;
            if (outcome.missing)
            {
                result.sheets_missing_keyword.append({file_key, outcome.name});
                continue;
            }
            for (size_t t = 0; t < outcome.tables.size(); ++t)
            {
                // Numbers start at 1 in every sheet and serve both as the key in the data set and
                // as the last part of the address.
                const int number = static_cast<int>(t) + 1;
                widest = std::max(widest, outcome.tables[t].names.size());
                entries.push_back({table_address(file_key, outcome.name, number), outcome.tables[t].names});
                if (sliced)
                    (*sheet_slices)[QString::number(number)] = std::move(outcome.tables[t].slice);
                else
                    (*sheet_tables)[QString::number(number)] = std::move(outcome.tables[t].data);
            }
        }
    }

    const auto table_count = static_cast<qsizetype>(entries.size());
    if (table_count > 0)
    {
        // All rows are as wide as the widest table. With tables of 3 and 5 names, the first row
        // ends in 2 cells left as they were constructed.
        std::vector<CellValue> cells(static_cast<size_t>(table_count * widest));
        QStringList labels;
        labels.reserve(table_count);
        for (qsizetype r = 0; r < table_count; ++r)
        {
            const Entry &e = entries[static_cast<size_t>(r)];
            labels.append(e.address);
            for (qsizetype j = 0; j < e.names.size(); ++j)
                cells[static_cast<size_t>(r * widest + j)] = CellValue::text(e.names.at(j));
        }
        result.df_origin = DataTable::from_cells(std::move(cells), table_count, widest);
        result.df_origin.set_row_labels(Labels::texts(std::move(labels)));
    }
    // Files, sheets and tables, in that order; the sheets include those without the common word.
    result.counts = {total, sheet_count, static_cast<int>(table_count)};
    return result;
}

RenderResult render_tables(Dataset &datapack, const QStringList &filenames_selected,
                           const QStringList &sheetnames_selected, const SheetExclusions &sheets_exl_files,
                           const QString &key, int key_upper_limit, int key_lower_limit, const FileProgress &progress,
                           int threads, bool sliced)
{
    const auto started = std::chrono::steady_clock::now();
    check_band_limits(key_upper_limit, key_lower_limit);
    const QStringList key_texts = split_key_texts(key);
    const QSet<QString> sheets_chosen(sheetnames_selected.begin(), sheetnames_selected.end());

    // A file chosen twice is rendered once.
    QStringList files;
    {
        // Beyond the double result, a repeated file would have two threads trimming the same
        // sheets at once. The first mention decides the order.
        QSet<QString> seen;
        for (const QString &f : filenames_selected)
            if (!seen.contains(f))
            {
                seen.insert(f);
                files.append(f);
            }
    }

    // The files are examined on several threads (each trims only its own sheets); progress
    // is reported as each file starts, in file order, and the results are gathered in order.
    const int total = static_cast<int>(files.size());
    // Sized up front so that each thread writes only its own element and needs no lock.
    std::vector<FileDetection> outcomes(static_cast<size_t>(total));
    run_in_order(
        total, threads,
        [&](qsizetype i) {
            if (progress)
                progress(files.at(i), static_cast<int>(i) + 1, total);
        },
        [&](qsizetype i) {
            const QString &file_key = files.at(i);
            SheetMap *sheets = datapack.find(file_key);
            // A file that is not loaded leaves its outcome empty: it adds no sheets but still
            // counts among the files.
            if (!sheets)
                return;
            outcomes[static_cast<size_t>(i)] = detect_file(file_key, *sheets, &sheets_chosen, sheets_exl_files,
                                                           key_texts, key_upper_limit, key_lower_limit, sliced);
        });

    RenderResult result = gather_render(files, std::move(outcomes), sliced);
    // Measured from before the band check, so it covers the trimming, the detection and the
    // gathering.
    result.elapsed = std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - started);
    return result;
}

} // namespace sheetfold
