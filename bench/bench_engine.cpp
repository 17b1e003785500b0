// The whole combine on a folder of workbooks: load, detect, append, write CSV, xlsx and Parquet.
// Prints the time, throughput and peak memory of every stage.
//
//   bench_engine [DIR] [--key TEXT] [--upper N] [--lower N] [--jobs N] [--floor SECONDS]
//                [--out DIR] [--no-xlsx] [--no-parquet] [--keep] [--repeat N]
//
// DIR defaults to /tmp/corpus_medium (make it with make_corpus.py --preset medium). Each
// stage is also given as a multiple of the floor: the seconds a plain single-threaded inflate
// of the same files' sheet and shared-string parts takes, measured first in the same run
// (or given with --floor). Like sheetfold-cli combine, the run lets go of the
// loaded sheets after detection and of the tables after appending; with --keep it holds them
// all to the end, as the window does. Peak memory is read from /proc/self/status
// (VmHWM), reset before each stage through /proc/self/clear_refs where the kernel allows it.
// Then, unless --keep is given, each whole combine is run again as sheetfold-cli runs it, with
// its stages overlapped (see pipelined_combine), and timed as a whole.
// Every stage also gives its minor page faults and system time, and so does each whole combine.
// --repeat N writes the outputs N times over, in turn, for figures steadier than one run's (the
// combine totals take the last round's).

#include "core/allocator_tuning.h"
#include "core/engine/column_catalogue.h"
#include "core/read/loader.h"
#include "core/write/output_writer.h"
#include "core/parallel_run.h"
#include "core/engine/table_append.h"
#include "core/engine/table_detection.h"
#include "core/container/zip_archive.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <mutex>
#include <optional>

#include <libdeflate.h>

#include <sys/resource.h>

using namespace sheetfold;

namespace
{
long long status_kib(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray all = f.readAll();
    const qsizetype at = all.indexOf(field);
    if (at < 0)
        return -1;
    return all.mid(at + qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
}

bool reset_peak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

// Minor page faults and system seconds of the process so far: on a freshly started virtual
// machine every first touch of a page is slow, so a stage's faults matter beside its time.
struct Faults
{
    long long minor = 0;
    double system = 0;
};

Faults faults_now()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return {u.ru_minflt, static_cast<double>(u.ru_stime.tv_sec) + static_cast<double>(u.ru_stime.tv_usec) / 1e6};
}

double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Stage
{
    const char *name;
    double seconds;
    double cpu;
    double cells;
    double rows;
    long long peak_kib;
    long long minor_faults;
    double system;
};

std::vector<Stage> stages;
std::optional<double> floor_seconds;
std::optional<double> floor_cpu;

class Timer
{
  public:
    explicit Timer(const char *name) : name_(name)
    {
        reset_peak();
        faults_ = faults_now();
        cpu_ = cpu_seconds();
        clock_.start();
    }
    void done(double cells, double rows)
    {
        const double s = static_cast<double>(clock_.nsecsElapsed()) / 1e9;
        const Faults f = faults_now();
        stages.push_back({name_, s, cpu_seconds() - cpu_, cells, rows, status_kib("VmHWM:"), f.minor - faults_.minor,
                          f.system - faults_.system});
        const Stage &st = stages.back();
        std::printf("%-12s %8.3f s (cpu %6.3f s)  %7.2f M cells/s  %9.0f rows/s  peak RSS %7.1f MiB (now %7.1f)",
                    st.name, st.seconds, st.cpu, st.cells / st.seconds / 1e6, st.rows / st.seconds,
                    static_cast<double>(st.peak_kib) / 1024.0, static_cast<double>(status_kib("VmRSS:")) / 1024.0);
        if (floor_seconds)
            std::printf("  %5.1fx floor", st.seconds / *floor_seconds);
        if (floor_cpu)
            std::printf(" (cpu %5.1fx)", st.cpu / *floor_cpu);
        std::printf("  %lld minor faults, system %.3f s\n", st.minor_faults, st.system);
        std::fflush(stdout);
    }

  private:
    const char *name_;
    Faults faults_;
    double cpu_ = 0;
    QElapsedTimer clock_;
};

// Inflates every worksheet part and shared-string part of every .xlsx/.xlsm below `dir`
// (whole-buffer, one thread, output discarded) and reads the CSV files; gives the seconds.
double inflate_floor(const QString &dir)
{
    libdeflate_decompressor *dec = libdeflate_alloc_decompressor();
    std::vector<unsigned char> out;
    QElapsedTimer clock;
    clock.start();
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        const QString path = it.next();
        const QString lower = path.toLower();
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = f.readAll();
        if (!lower.endsWith(QLatin1String(".xlsx")) && !lower.endsWith(QLatin1String(".xlsm")))
            continue;
        const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.constData());
        const auto size = static_cast<std::size_t>(bytes.size());
        try
        {
            ZipArchive zip(data, size, ReadLimits{});
            for (const ZipEntry &e : zip.entries())
            {
                const bool sheet = e.name.rfind("xl/worksheets/", 0) == 0 && e.name.size() > 4 &&
                                   e.name.compare(e.name.size() - 4, 4, ".xml") == 0;
                if ((!sheet && e.name != "xl/sharedStrings.xml") || e.method != 8 || e.local_header_offset + 30 > size)
                    continue;
                const std::uint8_t *h = data + e.local_header_offset;
                const std::size_t start = e.local_header_offset + 30 + (h[26] | h[27] << 8) + (h[28] | h[29] << 8);
                if (start + e.compressed_size > size)
                    continue;
                out.resize(e.uncompressed_size);
                libdeflate_deflate_decompress(dec, data + start, e.compressed_size, out.data(), out.size(), nullptr);
            }
        }
        catch (const SheetfoldError &)
        {
        }
    }
    libdeflate_free_decompressor(dec);
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

// The combine as sheetfold-cli runs it: each file's tables found on the thread that read it as
// soon as it is read (its cells let go of at once), then CSV or a workbook written straight
// from the tables as they are appended, or Parquet from the appended table.
void pipelined_combine(const QString &dir, const QString &key, int upper, int lower, int jobs, const QString &out_dir,
                       const QString &filter)
{
    const QString name = QStringLiteral("combine to %1 pipelined").arg(
        filter == FILTER_XLSX ? QStringLiteral("xlsx") : filter == FILTER_PARQUET ? QStringLiteral("parquet")
                                                                                  : QStringLiteral("csv"));
    const QByteArray label = name.toLatin1();
    reset_peak();
    const Faults before = faults_now();
    const double cpu_before = cpu_seconds();
    QElapsedTimer clock;
    clock.start();

    const QStringList key_texts = split_key_texts(key);
    std::mutex mutex;
    QHash<QString, FileDetection> found;
    LoadInput input = LoadInput::folder(dir);
    input.threads = jobs;
    input.on_file_read = [&](qsizetype, const QString &file_key, SheetMap &sheets) {
        FileDetection detection = detect_file(file_key, sheets, nullptr, {}, key_texts, upper, lower);
        for (auto &entry : sheets)
            entry.second = DataTable();
        const std::lock_guard lock(mutex);
        found.insert(file_key, std::move(detection));
    };
    LoadResult loaded = load_files(input);
    const QStringList files = loaded.dataset_all.keys();
    std::vector<FileDetection> detections;
    for (const QString &f : files)
        detections.push_back(found.take(f));
    loaded.dataset_all.clear();
    RenderResult render = gather_render(files, std::move(detections));
    const double detected = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    const DataTable df_mask = add_suffix(render.df_origin);
    const int level = level_count(name_at(render.df_origin, 0, 0));
    HeaderLists lists = generate_header_list(df_mask, level);
    for (auto it = lists.shared.begin(); it != lists.shared.end(); ++it)
        *it = true;
    for (auto it = lists.other.begin(); it != lists.other.end(); ++it)
        *it = true;
    const QString path = QDir(out_dir).filePath(QStringLiteral("bench_pipelined"));
    if (filter == FILTER_CSV_BOM)
    {
        const AppendPlan plan(render.dataset_new, df_mask, lists.shared, lists.other, level);
        write_csv(plan, ensure_extension(path, OutputType::CsvBom), true);
    }
    else if (filter == FILTER_XLSX)
    {
        AppendPlan plan(render.dataset_new, df_mask, lists.shared, lists.other, level);
        plan.check_column_text(jobs);
        write_xlsx(plan, ensure_extension(path, OutputType::Xlsx));
    }
    else
    {
        const DataTable combined = append_tables(render.dataset_new, df_mask, lists.shared, lists.other, level);
        release_in_parallel(render.dataset_new, jobs);
        save_table(combined, path, filter);
    }
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    const double cpu = cpu_seconds() - cpu_before;
    const Faults after = faults_now();
    std::printf("%s %.3f s (cpu %.3f s; load with detection %.3f s)", label.constData(), seconds, cpu, detected);
    if (floor_seconds)
        std::printf("  %.1fx floor", seconds / *floor_seconds);
    if (floor_cpu)
        std::printf(" (cpu %.1fx)", cpu / *floor_cpu);
    std::printf("  %lld minor faults, system %.3f s, peak RSS %.1f MiB\n", after.minor - before.minor,
                after.system - before.system, static_cast<double>(status_kib("VmHWM:")) / 1024.0);
    std::fflush(stdout);
    release_in_parallel(render.dataset_new, jobs);
}

double grid_cells(const Dataset &d)
{
    double n = 0;
    for (const auto &[file, sheets] : d)
        for (const auto &[name, t] : sheets)
            n += static_cast<double>(t.rows()) * static_cast<double>(t.cols());
    return n;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString dir = QStringLiteral("/tmp/corpus_medium");
    QString key = QStringLiteral("Region");
    int upper = 0, lower = 1, jobs = 0;
    QString out_dir;
    bool xlsx = true;
    bool parquet = true;
    bool keep = false;
    int repeat = 1;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i)
    {
        const QString &a = args[i];
        auto next = [&] { return i + 1 < args.size() ? args[++i] : QString(); };
        if (a == QLatin1String("--key"))
            key = next();
        else if (a == QLatin1String("--upper"))
            upper = next().toInt();
        else if (a == QLatin1String("--lower"))
            lower = next().toInt();
        else if (a == QLatin1String("--jobs"))
            jobs = next().toInt();
        else if (a == QLatin1String("--floor"))
            floor_seconds = next().toDouble();
        else if (a == QLatin1String("--out"))
            out_dir = next();
        else if (a == QLatin1String("--no-xlsx"))
            xlsx = false;
        else if (a == QLatin1String("--no-parquet"))
            parquet = false;
        else if (a == QLatin1String("--keep"))
            keep = true;
        else if (a == QLatin1String("--repeat"))
            repeat = std::max(1, next().toInt());
        else
            dir = a;
    }
    if (!QFileInfo(dir).isDir())
    {
        std::fprintf(stderr, "bench_engine: no folder %s (make it with make_corpus.py)\n", qPrintable(dir));
        return 2;
    }
    QTemporaryDir temp;
    if (out_dir.isEmpty())
        out_dir = temp.path();
    std::printf("corpus %s, common word %s, upper %d, lower %d, %s%s\n", qPrintable(dir), qPrintable(key), upper, lower,
                keep ? "keeping everything" : "letting go of each stage's input",
                reset_peak() ? "" : " (peak RSS not resettable: figures are peaks so far)");
    if (!floor_seconds)
    {
        inflate_floor(dir); // once to warm the file cache
        const double cpu_before = cpu_seconds();
        floor_seconds = inflate_floor(dir);
        floor_cpu = cpu_seconds() - cpu_before;
        std::printf("floor        %8.3f s (cpu %6.3f s): plain inflate of the sheet parts, one thread\n",
                    *floor_seconds, *floor_cpu);
    }
    QElapsedTimer total;
    total.start();

    Timer load_timer("load");
    LoadInput input = LoadInput::folder(dir);
    input.threads = jobs;
    LoadResult loaded = load_files(input);
    const double cells = grid_cells(loaded.dataset_all);
    load_timer.done(cells, 0);
    std::printf("             %d files (%d failed), %.0f grid cells\n", loaded.handled, loaded.failed, cells);

    Timer render_timer("detect");
    QStringList sheets;
    for (const auto &[file, file_sheets] : loaded.dataset_all)
        for (const auto &entry : file_sheets)
            if (!sheets.contains(entry.first))
                sheets.append(entry.first);
    RenderResult render = render_tables(loaded.dataset_all, loaded.dataset_all.keys(), sheets, {}, key, upper, lower);
    if (!keep)
    {
        release_in_parallel(loaded.dataset_all, jobs);
    }
    render_timer.done(cells, 0);
    std::printf("             %d sheets, %d tables\n", render.counts[1], render.counts[2]);
    if (render.df_origin.rows() == 0)
    {
        std::fprintf(stderr, "bench_engine: no table found\n");
        return 1;
    }

    Timer append_timer("append");
    const DataTable df_mask = add_suffix(render.df_origin);
    const int level = level_count(name_at(render.df_origin, 0, 0));
    HeaderLists lists = generate_header_list(df_mask, level);
    for (auto it = lists.shared.begin(); it != lists.shared.end(); ++it)
        *it = true;
    for (auto it = lists.other.begin(); it != lists.other.end(); ++it)
        *it = true;
    DataTable combined = append_tables(render.dataset_new, df_mask, lists.shared, lists.other, level);
    if (!keep)
    {
        release_in_parallel(render.dataset_new, jobs);
    }
    const double out_cells = static_cast<double>(combined.rows()) * static_cast<double>(combined.cols());
    append_timer.done(out_cells, static_cast<double>(combined.rows()));
    std::printf("             %lld rows x %lld columns\n", static_cast<long long>(combined.rows()),
                static_cast<long long>(combined.cols()));
    const double to_append = total.nsecsElapsed() / 1e9;

    double csv_seconds = 0, csv_cpu = 0;
    double xlsx_seconds = 0, xlsx_cpu = 0;
    double parquet_seconds = 0, parquet_cpu = 0;
    for (int round = 0; round < repeat; ++round)
    {
        Timer csv_timer("write csv");
        const QString csv_path = save_table(combined, QDir(out_dir).filePath(QStringLiteral("bench_out")), FILTER_CSV_BOM);
        csv_timer.done(out_cells, static_cast<double>(combined.rows()));
        std::printf("             %.1f MB\n", static_cast<double>(QFileInfo(csv_path).size()) / 1e6);
        csv_seconds = stages.back().seconds;
        csv_cpu = stages.back().cpu;

        if (xlsx)
        {
            Timer xlsx_timer("write xlsx");
            const QString xlsx_path =
                save_table(combined, QDir(out_dir).filePath(QStringLiteral("bench_out")), FILTER_XLSX);
            xlsx_timer.done(out_cells, static_cast<double>(combined.rows()));
            std::printf("             %.1f MB\n", static_cast<double>(QFileInfo(xlsx_path).size()) / 1e6);
            xlsx_seconds = stages.back().seconds;
            xlsx_cpu = stages.back().cpu;
        }

        if (parquet)
        {
            Timer parquet_timer("write parquet");
            const QString parquet_path =
                save_table(combined, QDir(out_dir).filePath(QStringLiteral("bench_out")), FILTER_PARQUET);
            parquet_timer.done(out_cells, static_cast<double>(combined.rows()));
            const auto parquet_size = static_cast<double>(QFileInfo(parquet_path).size());
            std::printf("             %.1f MB (%.2f of the CSV's size), %.2fx the CSV's time (cpu %.2fx)\n",
                        parquet_size / 1e6, parquet_size / static_cast<double>(QFileInfo(csv_path).size()),
                        stages.back().seconds / csv_seconds, stages.back().cpu / csv_cpu);
            parquet_seconds = stages.back().seconds;
            parquet_cpu = stages.back().cpu;
        }
    }

    long long overall_peak = 0;
    for (const Stage &s : stages)
        overall_peak = std::max(overall_peak, s.peak_kib);
    double cpu_to_append = 0;
    for (const Stage &s : stages)
        if (qstrncmp(s.name, "write ", 6) != 0)
            cpu_to_append += s.cpu;
    auto summary = [&](const char *what, double seconds, double cpu) {
        std::printf("%s %.3f s (cpu %.3f s)", what, seconds, cpu);
        if (floor_seconds)
            std::printf("  %.1fx floor", seconds / *floor_seconds);
        if (floor_cpu)
            std::printf(" (cpu %.1fx)", cpu / *floor_cpu);
        std::printf("\n");
    };
    summary("combine to csv ", to_append + csv_seconds, cpu_to_append + csv_cpu);
    if (xlsx)
        summary("combine to xlsx", to_append + xlsx_seconds, cpu_to_append + xlsx_cpu);
    if (parquet)
        summary("combine to parquet", to_append + parquet_seconds, cpu_to_append + parquet_cpu);
    long long faults_to_append = 0;
    double system_to_append = 0;
    for (const Stage &s : stages)
        if (qstrncmp(s.name, "write ", 6) != 0)
        {
            faults_to_append += s.minor_faults;
            system_to_append += s.system;
        }
    for (const Stage &s : stages)
        if (qstrncmp(s.name, "write ", 6) == 0)
            std::printf("combine to %-7s %lld minor faults, system %.3f s\n", s.name + 6, faults_to_append + s.minor_faults,
                        system_to_append + s.system);
    std::printf("peak RSS %.1f MiB overall, %.1f MiB while loading (ratio %.2f)\n",
                static_cast<double>(overall_peak) / 1024.0, static_cast<double>(stages.front().peak_kib) / 1024.0,
                static_cast<double>(overall_peak) / static_cast<double>(stages.front().peak_kib));
    // The combine as the command line runs it, stages overlapped, after the staged figures.
    if (!keep)
    {
        combined = DataTable();
        release_free_memory();
        pipelined_combine(dir, key, upper, lower, jobs, out_dir, FILTER_CSV_BOM);
        if (xlsx)
            pipelined_combine(dir, key, upper, lower, jobs, out_dir, FILTER_XLSX);
        if (parquet)
            pipelined_combine(dir, key, upper, lower, jobs, out_dir, FILTER_PARQUET);
    }
    return 0;
}
