// Throughput of the .xlsx/.xlsm/.xlsb readers on one thread, beside the floor that no
// reader can beat: inflating the same sheet and shared-string parts and nothing else.
//
//   bench_xlsx [-r N] [--no-floor] DIR_OR_FILE...
//
// Prints files, sheets, grid cells, seconds, cells per second, MB/s of inflated XML, the
// zlib and libdeflate inflate floors with the ratio to each, and peak RSS per cell.

#include "core/container/little_endian.h"
#include "core/container/zip_archive.h"
#include "core/read/workbook_reader.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <libdeflate.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

using namespace sheetfold;

namespace
{

// One mapped workbook. data points into a mapping that ends when the QFile is destroyed, so file
// must live as long as data is used. Holding the QFile by pointer lets an Input move into the
// vector while the mapping stays where it is.
struct Input
{
    QString path;
    std::unique_ptr<QFile> file;
    const std::uint8_t *data = nullptr;
    std::size_t size = 0;
};

// Value in KiB of the first status line that starts with field, colon included, or 0 when it
// cannot be read.
long rss_kib(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(static_cast<qsizetype>(std::strlen(field))).trimmed().split(' ').value(0).toLong();
    return 0;
}

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU time of this thread: steadier than wall time on a machine shared with other work.
double cpu_now()
{
    timespec ts{};
    // This clock counts the calling thread alone, so work handed to other threads would not show
    // up in it.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Picks the parts whose inflation makes up the floor. xl/worksheets/sheet1.xml passes;
// xl/worksheets/_rels/sheet1.xml.rels fails on the further slash. The length test asks for at
// least five characters after the folder, and the comparison is case-sensitive.
bool wanted_part(const std::string &name)
{
    if (name == "xl/sharedStrings.xml" || name == "xl/sharedStrings.bin")
        return true;
    const std::string dir = "xl/worksheets/";
    return name.size() > dir.size() + 4 && name.compare(0, dir.size(), dir) == 0 &&
           name.find('/', dir.size()) == std::string::npos;
}

// Inflates the sheet and shared-string parts of every input; returns inflated bytes.
std::uint64_t inflate_floor(const std::vector<Input> &inputs, bool use_libdeflate, double &seconds, double &cpu)
{
    std::uint64_t total = 0;
    // The streamed output is overwritten on each read, because the floor needs the byte count and
    // not the content.
    std::vector<std::uint8_t> window(256 * 1024);
    // Grows to the largest part met and is then reused, so later parts seldom pay for an
    // allocation.
    std::vector<std::uint8_t> whole;
    libdeflate_decompressor *dec = libdeflate_alloc_decompressor();
    const double t0 = now();
    const double c0 = cpu_now();
    for (const Input &in : inputs)
    {
        // An archive that throws ends its own turn only: bytes counted before the error stay in
        // the total and the next input follows.
        try
        {
            ReadLimits lim;
            ZipArchive zip(in.data, in.size, lim);
            for (const ZipEntry &e : zip.entries())
            {
                if (!wanted_part(e.name))
                    continue;
                // Method 8 is deflate. Members stored in another way go through the stream in the
                // libdeflate pass too, so both passes cover the same parts.
                if (!use_libdeflate || e.method != 8)
                {
                    ZipMemberStream s(zip, e);
                    std::size_t n;
                    while ((n = s.read(window.data(), window.size())) > 0)
                        total += n;
                    continue;
                }
                const std::uint8_t *lh = in.data + e.local_header_offset;
                // The data follows the local header: 30 fixed bytes, then the name and the extra
                // field, whose lengths stand at offsets 26 and 28. A name of 24 characters with no
                // extra field puts the data at offset 54. The lengths come from the local header
                // because the central directory may hold a different extra field.
                const std::uint8_t *src = lh + 30 + le_u16(lh + 26) + le_u16(lh + 28);
                if (whole.size() < e.uncompressed_size)
                    whole.resize(e.uncompressed_size);
                // The buffer may be larger than this part, so the real output size comes back in
                // got. A part that fails to inflate adds nothing.
                std::size_t got = 0;
                if (libdeflate_deflate_decompress(dec, src, e.compressed_size, whole.data(), whole.size(), &got) ==
                    LIBDEFLATE_SUCCESS)
                    total += got;
            }
        }
        catch (...)
        {
        }
    }
    seconds = now() - t0;
    cpu = cpu_now() - c0;
    libdeflate_free_decompressor(dec);
    return total;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int repeat = 1;
    bool floors = true;
    std::vector<Input> inputs;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--no-floor") == 0)
        {
            floors = false;
            continue;
        }
        if (std::strcmp(argv[i], "-r") == 0 && i + 1 < argc)
        {
            // Text that is not a number gives 0 and is raised to one round.
            repeat = std::max(1, std::atoi(argv[++i]));
            continue;
        }
        const QString arg = QString::fromLocal8Bit(argv[i]);
        QStringList paths;
        if (QFileInfo(arg).isDir())
        {
            QDirIterator it(arg, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                paths << it.next();
            // The iterator promises no order; sorting makes runs over the same folder read the
            // files in the same order.
            paths.sort();
        }
        else
            paths << arg;
        for (const QString &p : paths)
        {
            // The suffix test ignores case and also applies to files named directly on the command
            // line.
            const QString low = p.toLower();
            if (!low.endsWith(QStringLiteral(".xlsx")) && !low.endsWith(QStringLiteral(".xlsm")) &&
                !low.endsWith(QStringLiteral(".xlsb")))
                continue;
            Input in;
            in.path = p;
            in.file = std::make_unique<QFile>(p);
            // An empty file cannot be mapped. Files skipped here never enter inputs, so they do
            // not count as failed.
            if (!in.file->open(QIODevice::ReadOnly) || in.file->size() == 0)
                continue;
            in.size = static_cast<std::size_t>(in.file->size());
            in.data = in.file->map(0, in.file->size());
            if (!in.data)
                continue;
            inputs.push_back(std::move(in));
        }
    }
    if (inputs.empty())
    {
        std::fprintf(stderr, "usage: bench_xlsx [-r N] DIR_OR_FILE...\n");
        return 2;
    }
    // Touch every page once so the first timed pass does not pay for reading the disk.
    std::uint64_t sum = 0;
    for (const Input &in : inputs)
        for (std::size_t k = 0; k < in.size; k += 4096)
            sum += in.data[k];

    double zlib_s = 0, deflate_s = 0, zlib_cpu = 0, deflate_cpu = 0;
    std::uint64_t xml_bytes = 0;
    if (floors)
    {
        // The zlib pass supplies the byte count for the MB/s figures; the second pass gives just
        // its times. With --no-floor the count and the floor times stay 0.
        xml_bytes = inflate_floor(inputs, false, zlib_s, zlib_cpu);
        inflate_floor(inputs, true, deflate_s, deflate_cpu);
    }

    // Read after the pages were touched, so mapped file pages already resident are in this figure
    // and drop out of the difference from the peak.
    const long rss_before = rss_kib("VmRSS:");
    double best = 1e100, best_cpu = 1e100;
    std::uint64_t grid_cells = 0, filled = 0, sheets = 0, failed = 0;
    std::vector<Workbook> keep;
    for (int round = 0; round < repeat; ++round)
    {
        // The workbooks of the last round are freed before the clock starts. That keeps their
        // release out of the timing and stops two rounds from adding up in the peak. Within a
        // round all workbooks stay alive together.
        keep.clear();
        keep.reserve(inputs.size());
        // Reset each round, so the printed counts describe the last round and do not grow with -r.
        grid_cells = filled = sheets = failed = 0;
        const double t0 = now();
        const double c0 = cpu_now();
        for (const Input &in : inputs)
        {
            try
            {
                keep.push_back(read_ooxml(in.data, in.size));
            }
            catch (const std::exception &e)
            {
                // A failing workbook still costs its time in the round. Its message appears in the
                // first round only, to avoid repeating it.
                ++failed;
                if (round == 0)
                    std::fprintf(stderr, "%s: %s\n", qPrintable(in.path), e.what());
            }
        }
        // The two minima are taken separately and may come from different rounds.
        best = std::min(best, now() - t0);
        best_cpu = std::min(best_cpu, cpu_now() - c0);
        // Counting happens after both clocks were read, so it costs the result nothing. A table of
        // 100 rows by 20 columns adds 2000 grid cells, however few of them are filled.
        for (const Workbook &wb : keep)
            for (const SheetData &s : wb)
            {
                ++sheets;
                grid_cells += static_cast<std::uint64_t>(s.table.rows() * s.table.cols());
                for (const CellValue &c : s.table.cells())
                    filled += !c.is_empty_text();
            }
    }
    const long peak = rss_kib("VmHWM:");
    std::printf("files %zu (failed %llu), sheets %llu, grid cells %llu (non-empty %llu), inflated XML %.1f MB\n",
                inputs.size(), static_cast<unsigned long long>(failed), static_cast<unsigned long long>(sheets),
                static_cast<unsigned long long>(grid_cells), static_cast<unsigned long long>(filled), xml_bytes / 1e6);
    std::printf("load (1 thread, best of %d): %.3f s, %.2f M cells/s, %.0f MB/s of XML\n", repeat, best,
                grid_cells / best / 1e6, xml_bytes / best / 1e6);
    std::printf("floor zlib inflate: %.3f s (load is %.2fx); floor libdeflate: %.3f s (load is %.2fx)\n", zlib_s,
                best / zlib_s, deflate_s, best / std::max(deflate_s, 1e-9));
    std::printf("CPU time: load %.3f s (%.2f M cells/s), zlib floor %.3f s (load is %.2fx), libdeflate floor %.3f s "
                "(load is %.2fx)\n",
                best_cpu, grid_cells / best_cpu / 1e6, zlib_cpu, best_cpu / std::max(zlib_cpu, 1e-9), deflate_cpu,
                best_cpu / std::max(deflate_cpu, 1e-9));
    // With a peak of 307200 KiB, 102400 KiB before loading and 4 million grid cells this prints
    // 52.4 bytes per cell. Without cells it prints 0 instead of dividing by zero.
    std::printf("peak RSS %.1f MB (before loading %.1f MB): %.1f bytes per grid cell above the start\n", peak / 1024.0,
                rss_before / 1024.0, grid_cells ? (peak - rss_before) * 1024.0 / grid_cells : 0.0);
    // The sum is used here so that the page-touching reads have a visible effect and cannot be
    // optimized away.
    return sum == 42 ? 1 : 0;
}
