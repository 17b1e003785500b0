// The combine with its stages overlapped (tables found as each file is read, CSV, the workbook
// and Parquet written from the tables as they are appended) against the same combine stage
// after stage.
#include "core/container/zip_archive.h"
#include "core/engine/column_catalogue.h"
#include "core/engine/table_append.h"
#include "core/engine/table_detection.h"
#include "core/read/loader.h"
#include "core/write/output_writer.h"
#include "core/write/parquet_writer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <mutex>

using namespace sheetfold;

namespace
{
void write_file(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The sheet of a written workbook, as XML (the rest differs only by the time it was written).
QByteArray workbook_sheet(const QString &path)
{
    const QByteArray bytes = read_file(path);
    ZipArchive zip(reinterpret_cast<const std::uint8_t *>(bytes.constData()), static_cast<std::size_t>(bytes.size()),
                   ReadLimits{});
    const ZipEntry *entry = zip.find("xl/worksheets/sheet1.xml");
    if (!entry)
        return {};
    ZipMemberStream in(zip, *entry);
    QByteArray out;
    std::uint8_t buffer[65536];
    while (const std::size_t n = in.read(buffer, sizeof buffer))
        out.append(reinterpret_cast<const char *>(buffer), static_cast<qsizetype>(n));
    return out;
}

// Every column selected at the level of the first table's names.
struct Columns
{
    DataTable df_mask;
    int level = 0;
    HeaderLists lists;
};

Columns all_columns(const RenderResult &render, int level)
{
    Columns c;
    c.df_mask = add_suffix(render.df_origin);
    c.level = level > 0 ? level : level_count(name_at(render.df_origin, 0, 0));
    c.lists = generate_header_list(c.df_mask, c.level);
    for (HeadMap *map : {&c.lists.shared, &c.lists.other})
        for (auto it = map->begin(); it != map->end(); ++it)
            *it = true;
    return c;
}
} // namespace

class TestCombinePipeline : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString input;

  private Q_SLOTS:
    void initTestCase()
    {
        input = dir.filePath(QStringLiteral("in"));
        QVERIFY(QDir().mkpath(input));
        // Two tables in one sheet, under a title row; a column name used twice.
        write_file(input + QStringLiteral("/a.csv"), "Monthly report,,,\n"
                                                     "Region,Sales,Sales,Sales\n"
                                                     ",Q1,Q2,Q1\n"
                                                     "North,10,20,1\n"
                                                     "South,5,7,2\n"
                                                     ",,,\n"
                                                     "Region,Sales,,\n"
                                                     ",Q1,,\n"
                                                     "East,\" 3 \",,\n");
        // Other columns, a text with a comma and a line break, one row only.
        write_file(input + QStringLiteral("/b.csv"), "Region,Note,Sales\n,,Q2\nWest,\"a,b\nc\",8\n");
        // No common word at all.
        write_file(input + QStringLiteral("/c.csv"), "Total,70\nChecked by,Ann\n");
        // A file that cannot be read.
        write_file(input + QStringLiteral("/d.xlsx"), "not a workbook");
        // Many rows, so that the writer works in several pieces.
        QByteArray many = "Region,Sales\n,Q1\n";
        for (int i = 0; i < 3000; ++i)
            many += "R" + QByteArray::number(i % 7) + "," + QByteArray::number(i * 0.5) + "\n";
        write_file(input + QStringLiteral("/e.csv"), many);
    }

    void same_as_staged_data()
    {
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("bom");
        QTest::newRow("one thread") << 1 << 0 << false;
        QTest::newRow("three threads, byte-order mark") << 3 << 0 << true;
        QTest::newRow("level 1") << 2 << 1 << false;
    }

    void same_as_staged()
    {
        QFETCH(int, threads);
        QFETCH(int, level);
        QFETCH(bool, bom);
        const QString key = QStringLiteral("Region");
        const SheetExclusions none;

        // Stage after stage.
        LoadInput input_staged = LoadInput::folder(input);
        input_staged.threads = threads;
        LoadResult staged_load = load_files(input_staged);
        QCOMPARE(staged_load.failed, 1);
        QStringList sheets;
        for (const auto &[file, file_sheets] : staged_load.dataset_all)
            for (const auto &entry : file_sheets)
                sheets.append(entry.first);
        RenderResult staged = render_tables(staged_load.dataset_all, staged_load.dataset_all.keys(), sheets, none, key,
                                            0, 1, {}, threads);
        const Columns staged_columns = all_columns(staged, level);
        const DataTable combined = append_tables(staged.dataset_new, staged_columns.df_mask,
                                                 staged_columns.lists.shared, staged_columns.lists.other,
                                                 staged_columns.level, {}, threads);
        const QString staged_csv = dir.filePath(QStringLiteral("staged.csv"));
        write_csv(combined, staged_csv, bom);

        // Overlapped: each file's tables found on the thread that read it, its cells let go of.
        const QStringList key_texts = split_key_texts(key);
        std::mutex mutex;
        QHash<QString, FileDetection> found;
        LoadInput input_pipelined = LoadInput::folder(input);
        input_pipelined.threads = threads;
        input_pipelined.on_file_read = [&](qsizetype index, const QString &file_key, SheetMap &file_sheets) {
            QVERIFY(index >= 0);
            FileDetection d = detect_file(file_key, file_sheets, nullptr, none, key_texts, 0, 1);
            for (auto &entry : file_sheets)
                entry.second = DataTable();
            const std::lock_guard lock(mutex);
            found.insert(file_key, std::move(d));
        };
        LoadResult pipelined_load = load_files(input_pipelined);
        QCOMPARE(pipelined_load.failed, 1);
        QCOMPARE(found.size(), 4); // the failed file is never handed on
        const QStringList files = pipelined_load.dataset_all.keys();
        QCOMPARE(files, staged_load.dataset_all.keys());
        for (const auto &[file, file_sheets] : pipelined_load.dataset_all)
            for (const auto &entry : file_sheets)
                QCOMPARE(entry.second.rows(), 0); // the sheets are kept by name only
        std::vector<FileDetection> detections;
        for (const QString &f : files)
            detections.push_back(found.take(f));
        RenderResult pipelined = gather_render(files, std::move(detections));

        QVERIFY(pipelined.df_origin == staged.df_origin);
        QCOMPARE(pipelined.counts, staged.counts);
        QCOMPARE(pipelined.counts.value(2), 4);
        QCOMPARE(pipelined.sheets_missing_keyword, staged.sheets_missing_keyword);
        QCOMPARE(pipelined.sheets_missing_keyword.size(), 1);
        QCOMPARE(pipelined.dataset_new.keys(), staged.dataset_new.keys());

        const Columns columns = all_columns(pipelined, level);
        const AppendPlan plan(pipelined.dataset_new, columns.df_mask, columns.lists.shared, columns.lists.other,
                              columns.level);
        QCOMPARE(plan.rows(), combined.rows());
        QCOMPARE(plan.cols(), combined.cols());
        for (qsizetype c = 0; c < plan.cols(); ++c)
            QCOMPARE(plan.names().at(c), combined.col_labels().text(c));
        const QString pipelined_csv = dir.filePath(QStringLiteral("pipelined.csv"));
        qsizetype last_done = -1;
        write_csv(plan, pipelined_csv, bom, [&](qsizetype done, qsizetype total) {
            QVERIFY(done >= last_done && done <= total);
            QCOMPARE(total, plan.rows());
            last_done = done;
        });
        QCOMPARE(last_done, plan.rows());
        const QByteArray expected = read_file(staged_csv);
        QVERIFY(expected.size() > 30000);
        QVERIFY(read_file(pipelined_csv) == expected);

        // The tables as slices of the loaded sheets, as the window keeps them: the same cells
        // (empty text read as missing, empty rows left out) and the same files.
        const RenderResult sliced = render_tables(staged_load.dataset_all, staged_load.dataset_all.keys(), sheets,
                                                  none, key, 0, 1, {}, threads, true);
        QVERIFY(sliced.dataset_new.empty());
        QVERIFY(sliced.df_origin == staged.df_origin);
        QCOMPARE(sliced.table_slices.keys(), staged.dataset_new.keys());
        for (const auto &[file, file_sheets] : staged.dataset_new)
            for (const auto &[sheet, tables] : file_sheets)
                for (const auto &[number, table] : tables)
                {
                    const TableSlice *slice = sliced.table_slices.find(file)->find(sheet)->find(number);
                    QVERIFY(slice);
                    DataTable copy = slice->to_table();
                    copy.set_col_labels(table.col_labels());
                    QVERIFY(copy == table);
                }
        CombinedPlan from_slices(sliced.table_slices, staged_columns.df_mask, staged_columns.lists.shared,
                                 staged_columns.lists.other, staged_columns.level);
        const QString sliced_csv = dir.filePath(QStringLiteral("sliced.csv"));
        write_csv(from_slices, sliced_csv, bom);
        QVERIFY(read_file(sliced_csv) == expected);
        from_slices.check_column_text(threads);
        QVERIFY(std::vector<ColumnText>(from_slices.column_text(), from_slices.column_text() + from_slices.cols()) ==
                combined.column_text());

        // The workbook: the same verdicts on the columns' texts, the same sheet, typed or not.
        QVERIFY(plan.column_text() == nullptr);
        AppendPlan checked(pipelined.dataset_new, columns.df_mask, columns.lists.shared, columns.lists.other,
                           columns.level);
        checked.check_column_text(threads);
        QVERIFY(checked.column_text() != nullptr);
        QVERIFY(std::vector<ColumnText>(checked.column_text(), checked.column_text() + checked.cols()) ==
                combined.column_text());
        QVERIFY(std::count(combined.column_text().begin(), combined.column_text().end(), ColumnText::Keep) <
                combined.cols()); // some column's texts read as numbers
        for (const bool keep_text : {false, true})
        {
            const QString staged_xlsx = dir.filePath(QStringLiteral("staged.xlsx"));
            const QString pipelined_xlsx = dir.filePath(QStringLiteral("pipelined.xlsx"));
            write_xlsx(combined, staged_xlsx, {}, keep_text);
            write_xlsx(checked, pipelined_xlsx, {}, keep_text);
            const QByteArray sheet = workbook_sheet(staged_xlsx);
            QVERIFY(sheet.size() > 30000);
            QVERIFY(workbook_sheet(pipelined_xlsx) == sheet);
            write_xlsx(from_slices, pipelined_xlsx, {}, keep_text);
            QVERIFY(workbook_sheet(pipelined_xlsx) == sheet);

            // Parquet, as it is by default and in small row groups handed over a few rows at a
            // time, with dictionaries too small to keep (the chunks read again from the plan),
            // and with its column kinds taken from a sample of its rows.
            ParquetTuning small;
            small.row_group_bytes = 8192;
            small.stretch_rows = 3;
            small.dictionary_bytes = 16;
            small.threads = threads;
            ParquetTuning sampled;
            sampled.sample_rows = 1;
            sampled.sample_size = 16;
            sampled.stretch_rows = 7;
            sampled.threads = threads;
            for (ParquetTuning tuning : {ParquetTuning(), small, sampled})
            {
                tuning.keep_text = keep_text;
                const QString staged_parquet = dir.filePath(QStringLiteral("staged.parquet"));
                const QString pipelined_parquet = dir.filePath(QStringLiteral("pipelined.parquet"));
                write_parquet_tuned(combined, staged_parquet, {}, tuning);
                write_parquet_tuned(checked, pipelined_parquet, {}, tuning);
                const QByteArray parquet = read_file(staged_parquet);
                QVERIFY(parquet.size() > 1000);
                QVERIFY(read_file(pipelined_parquet) == parquet);
                write_parquet_tuned(from_slices, pipelined_parquet, {}, tuning);
                QVERIFY(read_file(pipelined_parquet) == parquet);
            }
        }
    }

    // A plan refuses what append_tables refuses, before anything is written.
    void plan_failures()
    {
        LoadInput in = LoadInput::folder(input);
        LoadResult loaded = load_files(in);
        RenderResult render = render_tables(loaded.dataset_all, loaded.dataset_all.keys(),
                                            {QStringLiteral("a"), QStringLiteral("b")}, {}, QStringLiteral("Region"),
                                            0, 1);
        Columns columns = all_columns(render, 0);
        // Every table left out by the names table.
        const DataTable empty_mask;
        QVERIFY_THROWS_EXCEPTION(
            SheetfoldError, AppendPlan(render.dataset_new, empty_mask, columns.lists.shared, columns.lists.other, 2));
    }
};

QTEST_GUILESS_MAIN(TestCombinePipeline)
#include "test_combine_pipeline.moc"
