// The combine job on a folder of workbooks, stage by stage (load, detect, plan, write CSV, xlsx
// and Parquet), then whole as sheetfold-cli runs it. Prints the time, throughput and peak memory
// of every stage.
//
//   bench_engine [DIR] [--key TEXT] [--upper N] [--lower N] [--jobs N] [--floor SECONDS]
//                [--out DIR] [--no-xlsx] [--no-parquet] [--repeat N]
//
// DIR defaults to /tmp/corpus_medium (make it with make_corpus.py --preset medium). Each
// stage is also given as a multiple of the floor: the seconds a plain single-threaded inflate
// of the same files' sheet and shared-string parts takes, measured first in the same run
// (or given with --floor). The stages are the job's own (CombineJob's load, detect, map and
// plan, write), run apart: the files are all loaded before any is detected. Peak memory is read
// from /proc/self/status (VmHWM), reset before each stage through /proc/self/clear_refs where
// the kernel allows it. Then each whole combine is run again as sheetfold-cli runs it, each
// file's tables found as soon as it is read, and timed as a whole.
// Every stage also gives its minor page faults and system time, and so does each whole combine.
// --repeat N writes the outputs N times over, in turn, for figures steadier than one run's (the
// combine totals take the last round's).

#include "core/allocator_tuning.h"
#include "core/engine/column_catalogue.h"
#include "core/job/combine_job.h"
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

// The job for every table of the folder, cut at the common word `key` with the band's limits.
CombineSpec folder_spec(const QString &dir, const QString &key, int upper, int lower, int jobs)
{
    CombineSpec spec;
    spec.folder = dir;
    spec.common_word = key;
    spec.key_upper_limit = upper;
    spec.key_lower_limit = lower;
    spec.jobs = jobs;
    return spec;
}

// The combine as sheetfold-cli runs it: the combine job, whole.
void pipelined_combine(const QString &dir, const QString &key, int upper, int lower, int jobs, const QString &out_dir,
                       OutputFormat format)
{
    const QString name = QStringLiteral("combine to %1 pipelined").arg(output_format_name(format));
    const QByteArray label = name.toLatin1();
    reset_peak();
    const Faults before = faults_now();
    const double cpu_before = cpu_seconds();
    QElapsedTimer clock;
    clock.start();

    CombineSpec spec = folder_spec(dir, key, upper, lower, jobs);
    spec.format = format;
    spec.output = QDir(out_dir).filePath(QStringLiteral("bench_pipelined"));
    // Held to the end so that letting go of it is not timed, as the command line never does.
    auto *job = new CombineJob(std::move(spec));
    job->load();
    const double detected = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    job->detect();
    job->map();
    job->plan();
    job->write();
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
    delete job;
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
                "letting go of each stage's input",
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

    // The combine job's stages one by one (each file detected after the whole load, so that
    // loading and detection are timed apart).
    CombineSpec spec = folder_spec(dir, key, upper, lower, jobs);
    spec.detect_while_loading = false;
    CombineJob job(std::move(spec));

    Timer load_timer("load");
    job.load();
    const double cells = grid_cells(job.loaded());
    load_timer.done(cells, 0);
    std::printf("             %d files (%d failed), %.0f grid cells\n", job.result().total - job.result().failed,
                job.result().failed, cells);

    Timer render_timer("detect");
    job.detect();
    render_timer.done(cells, 0);
    std::printf("             %d sheets, %d tables\n", job.result().counts[1], job.result().counts[2]);

    Timer append_timer("plan");
    job.map();
    job.plan();
    const qsizetype rows = job.result().rows;
    const double out_cells = static_cast<double>(rows) * static_cast<double>(job.result().cols);
    append_timer.done(out_cells, static_cast<double>(rows));
    std::printf("             %lld rows x %lld columns\n", static_cast<long long>(rows),
                static_cast<long long>(job.result().cols));
    const double to_append = total.nsecsElapsed() / 1e9;

    double csv_seconds = 0, csv_cpu = 0;
    double xlsx_seconds = 0, xlsx_cpu = 0;
    double parquet_seconds = 0, parquet_cpu = 0;
    const QString out_path = QDir(out_dir).filePath(QStringLiteral("bench_out"));
    for (int round = 0; round < repeat; ++round)
    {
        Timer csv_timer("write csv");
        const QString csv_path = write_combined(job.combined(), out_path, OutputFormat::CsvBom, {}, false, jobs);
        csv_timer.done(out_cells, static_cast<double>(rows));
        std::printf("             %.1f MB\n", static_cast<double>(QFileInfo(csv_path).size()) / 1e6);
        csv_seconds = stages.back().seconds;
        csv_cpu = stages.back().cpu;

        if (xlsx)
        {
            Timer xlsx_timer("write xlsx");
            const QString xlsx_path = write_combined(job.combined(), out_path, OutputFormat::Xlsx, {}, false, jobs);
            xlsx_timer.done(out_cells, static_cast<double>(rows));
            std::printf("             %.1f MB\n", static_cast<double>(QFileInfo(xlsx_path).size()) / 1e6);
            xlsx_seconds = stages.back().seconds;
            xlsx_cpu = stages.back().cpu;
        }

        if (parquet)
        {
            Timer parquet_timer("write parquet");
            const QString parquet_path =
                write_combined(job.combined(), out_path, OutputFormat::Parquet, {}, false, jobs);
            parquet_timer.done(out_cells, static_cast<double>(rows));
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
    {
        release_free_memory();
        pipelined_combine(dir, key, upper, lower, jobs, out_dir, OutputFormat::CsvBom);
        if (xlsx)
            pipelined_combine(dir, key, upper, lower, jobs, out_dir, OutputFormat::Xlsx);
        if (parquet)
            pipelined_combine(dir, key, upper, lower, jobs, out_dir, OutputFormat::Parquet);
    }
    return 0;
}
