// Load benchmark: loads a corpus folder (made by make_corpus.py) as the loader does and prints
// cells per second, MB/s of inflated sheet XML, peak RSS and bytes per loaded cell, with one thread
// and with two, next to the inflate floor measured in the same run: a plain single-threaded inflate
// of every worksheet part and shared-strings part of the folder's .xlsx/.xlsm files.
//
//   bench_load DIR [--runs N]
//
// Each load runs in a child process of its own, so that its peak RSS is its own.

#include "core/read/loader.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#if __has_include(<libdeflate.h>)
#include <libdeflate.h>
// Chooses the inflater at build time: libdeflate where its header is found, zlib otherwise. The
// same macro picks the name printed beside the floor, so figures from the two kinds of build can
// be told apart.
#define BENCH_LIBDEFLATE 1
#else
#include <zlib.h>
#endif

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

using namespace sheetfold;

namespace
{

// ZIP fields are little-endian and may sit at odd addresses, so they are put together byte by
// byte: 34 12 reads as 0x1234.
std::uint32_t rd16(const unsigned char *p)
{
    return p[0] | (p[1] << 8);
}
// The low half comes first. Since rd16 returns an unsigned value, shifting the high half by 16
// cannot run into a sign bit.
std::uint32_t rd32(const unsigned char *p)
{
    return rd16(p) | (rd16(p + 2) << 16);
}

// The name is not null-terminated, hence the explicit length. A sheet needs more than 18
// characters, 14 for the folder and 4 for the ending, and no further slash:
// "xl/worksheets/sheet1.xml" passes, a part in a subfolder does not.
bool floor_part(const char *name, std::size_t len)
{
    if (len == 20 && std::memcmp(name, "xl/sharedStrings.xml", 20) == 0)
        return true;
    return len > 18 && std::memcmp(name, "xl/worksheets/", 14) == 0 && std::memcmp(name + len - 4, ".xml", 4) == 0 &&
           !std::memchr(name + 14, '/', len - 14);
}

struct FloorResult
{
    double seconds = 0;
    // Inflated size of the counted parts, the base of every MB/s figure; CSV bytes are kept apart
    // from it.
    std::uint64_t xml_bytes = 0;
    std::uint64_t csv_bytes = 0;
    int workbooks = 0;
};

// Inflates the sheet parts of every workbook below dir, output discarded.
FloorResult inflate_floor(const QString &dir)
{
    FloorResult r;
    std::vector<unsigned char> out;
#ifdef BENCH_LIBDEFLATE
    // Allocated before the clock starts and reused for all parts, so setting it up is not part of
    // the floor.
    libdeflate_decompressor *dec = libdeflate_alloc_decompressor();
#endif
    QElapsedTimer timer;
    timer.start();
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        const QString path = it.next();
        const QString lower = path.toLower();
        QFile f(path);
        if (lower.endsWith(QLatin1String(".csv")))
        {
            // CSV files have nothing to inflate, but reading them whole puts their file access
            // into the floor's time.
            if (f.open(QIODevice::ReadOnly))
                r.csv_bytes += static_cast<std::uint64_t>(f.readAll().size());
            continue;
        }
        if (!lower.endsWith(QLatin1String(".xlsx")) && !lower.endsWith(QLatin1String(".xlsm")))
            continue;
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const qint64 n = f.size();
        const unsigned char *m = f.map(0, n);
        if (!m || n < 22)
            continue;
        // The end-of-directory record is 22 bytes plus a comment of at most 65535, so the search
        // goes backwards from the last place it can start. For a file of 100000 bytes that is from
        // 99978 down to 34443.
        qint64 i = n - 22;
        const qint64 stop = std::max<qint64>(0, n - 22 - 65535);
        while (i >= stop && rd32(m + i) != 0x06054b50)
            --i;
        // The loop passed the lower limit without finding the signature, so the file is skipped
        // and not counted as a workbook.
        if (i < stop)
            continue;
        ++r.workbooks;
        // Within the end record, the entry count is at offset 10 and the start of the central
        // directory at offset 16.
        const std::uint32_t count = rd16(m + i + 10);
        const unsigned char *p = m + rd32(m + i + 16);
        // Stops at the stated count, at the end of the mapping or at the first entry without the
        // directory signature, whichever comes first.
        for (std::uint32_t k = 0; k < count && p + 46 <= m + n && rd32(p) == 0x02014b50; ++k)
        {
            // Sizes come from the central directory because a local header may leave them zero
            // when the archive was written as a stream.
            const std::uint32_t method = rd16(p + 10), csize = rd32(p + 20), usize = rd32(p + 24);
            const std::uint32_t nl = rd16(p + 28), xl = rd16(p + 30), cl = rd16(p + 32);
            if (floor_part(reinterpret_cast<const char *>(p) + 46, nl))
            {
                const unsigned char *lh = m + rd32(p + 42);
                // The local header has its own name and extra lengths, and its extra field may
                // differ from the directory's, so the data's start is worked out from the local
                // ones.
                const unsigned char *src = lh + 30 + rd16(lh + 26) + rd16(lh + 28);
                // Method 0 is stored data: there is nothing to inflate and its size is counted as
                // it is.
                if (method == 0)
                    r.xml_bytes += usize;
                else
                {
                    // The buffer only grows, so a small part after a large one does not cause the
                    // memory to be cleared again.
                    out.resize(std::max<std::size_t>(out.size(), usize));
#ifdef BENCH_LIBDEFLATE
                    std::size_t got = 0;
                    if (libdeflate_deflate_decompress(dec, src, csize, out.data(), usize, &got) == LIBDEFLATE_SUCCESS)
                        r.xml_bytes += got;
#else
                    z_stream z{};
                    // Negative window bits mean raw deflate, as ZIP entries carry no zlib header.
                    inflateInit2(&z, -15);
                    z.next_in = const_cast<unsigned char *>(src);
                    z.avail_in = csize;
                    z.next_out = out.data();
                    z.avail_out = usize;
                    inflate(&z, Z_FINISH);
                    r.xml_bytes += z.total_out;
                    inflateEnd(&z);
#endif
                }
            }
            // The next entry follows the 46 fixed bytes and this one's name, extra field and
            // comment.
            p += 46 + nl + xl + cl;
        }
    }
    r.seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
#ifdef BENCH_LIBDEFLATE
    libdeflate_free_decompressor(dec);
#endif
    return r;
}

long status_kib(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // The colon makes the whole field name match. A line such as "VmHWM:   2048 kB" gives 2048; a
    // missing field gives 0.
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toLong();
    return 0;
}

// User plus system time over all threads of the process, so it can exceed the elapsed time when
// two threads load.
double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One load in this process; prints "RESULT seconds cells text_bytes files failed base_kib peak_kib cpu_seconds".
int child(int threads, const QString &dir)
{
    // Taken before the load, so that the process's own starting size can be subtracted from the
    // peak.
    const long base = status_kib("VmRSS");
    const double cpu0 = cpu_seconds();
    LoadInput in = LoadInput::folder(dir);
    in.threads = threads;
    QElapsedTimer timer;
    timer.start();
    const LoadResult r = load_files(in);
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    const double cpu = cpu_seconds() - cpu0;
    // Read before the counting below, whose set of text blocks would otherwise add to the peak.
    const long peak = status_kib("VmHWM");
    std::uint64_t cells = 0, text_bytes = 0;
    std::unordered_set<const TextBlock *> seen;
    for (const auto &[key, sheets] : r.dataset_all)
        for (const auto &[name, table] : sheets)
        {
            cells += static_cast<std::uint64_t>(table.rows() * table.cols());
            // Cells may share a text block, so each block is counted once by its address, at two
            // bytes per unit of length. Equal texts held in separate blocks count separately.
            for (const CellValue &v : table.cells())
                if (const TextBlock *b = v.block(); b && seen.insert(b).second)
                    text_bytes += static_cast<std::uint64_t>(b->text.size()) * 2;
        }
    std::printf("RESULT %.6f %llu %llu %d %d %ld %ld %.6f\n", seconds, static_cast<unsigned long long>(cells),
                static_cast<unsigned long long>(text_bytes), r.total, r.failed, base, peak, cpu);
    // _Exit does not flush stdio buffers, so without this the RESULT line could be lost on its way
    // to the parent.
    std::fflush(stdout);
    std::_Exit(0); // the tables are not freed: freeing is no part of loading
}

struct Run
{
    // Larger than any real time, so the first run always replaces it.
    double seconds = 1e300;
    std::uint64_t cells = 0, text_bytes = 0;
    int files = 0, failed = 0;
    long base_kib = 0, peak_kib = 0;
    double cpu = 0;
};

// Keeps the fastest run whole: its memory and CPU figures belong to that same run and are not the
// best of each.
Run best_of(int threads, const QString &dir, int runs)
{
    Run best;
    for (int i = 0; i < runs; ++i)
    {
        QProcess p;
        p.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child"), QString::number(threads), dir});
        p.waitForFinished(-1);
        const QList<QByteArray> f = p.readAllStandardOutput().trimmed().split(' ');
        // The word RESULT and eight values make nine fields, in the order child() prints them; a
        // change there must be made here too. Anything else on the child's standard output also
        // ends the benchmark.
        if (f.size() != 9 || f[0] != "RESULT")
        {
            std::fprintf(stderr, "child failed: %s\n", p.readAllStandardError().constData());
            std::exit(1);
        }
        Run r;
        r.seconds = f[1].toDouble();
        r.cells = f[2].toULongLong();
        r.text_bytes = f[3].toULongLong();
        r.files = f[4].toInt();
        r.failed = f[5].toInt();
        r.base_kib = f[6].toLong();
        r.peak_kib = f[7].toLong();
        r.cpu = f[8].toDouble();
        if (r.seconds < best.seconds)
            best = r;
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    // The form best_of() uses to start this program again. It is checked first, so that the child
    // loads once and never starts children of its own.
    if (args.size() == 4 && args.at(1) == QLatin1String("--child"))
        return child(args.at(2).toInt(), args.at(3));
    if (args.size() < 2)
    {
        std::fputs("usage: bench_load DIR [--runs N]\n", stderr);
        return 2;
    }
    const QString dir = args.at(1);
    int runs = 3;
    if (const qsizetype at = args.indexOf(QStringLiteral("--runs")); at > 0 && at + 1 < args.size())
        runs = std::max(1, args.at(at + 1).toInt());

    QFile loadavg(QStringLiteral("/proc/loadavg"));
    if (loadavg.open(QIODevice::ReadOnly))
        std::printf("machine load average: %s", loadavg.readLine().constData());
    // The fastest of the runs is the floor, which leaves out a slow first pass that had to fill
    // the file cache.
    FloorResult floor;
    floor.seconds = 1e300;
    for (int i = 0; i < runs; ++i)
    {
        const FloorResult f = inflate_floor(dir);
        if (f.seconds < floor.seconds)
            floor = f;
    }
    const Run one = best_of(1, dir, runs);
    const Run two = best_of(2, dir, runs);

    const double mb = 1e6;
    std::printf("corpus %s: %d files (%d failed), %llu grid cells, %.1f MB sheet XML in %d workbooks, %.1f MB CSV\n",
                qPrintable(dir), one.files, one.failed, static_cast<unsigned long long>(one.cells),
                static_cast<double>(floor.xml_bytes) / mb, floor.workbooks, static_cast<double>(floor.csv_bytes) / mb);
    std::printf("inflate floor (%s, 1 thread): %.3f s, %.0f MB/s of XML\n",
#ifdef BENCH_LIBDEFLATE
                "libdeflate",
#else
                "zlib",
#endif
                floor.seconds, static_cast<double>(floor.xml_bytes) / mb / floor.seconds);
    for (const Run *r : {&one, &two})
    {
        const int t = r == &one ? 1 : 2;
        // Growth over the starting size, turned from KiB into bytes.
        const double used = static_cast<double>(r->peak_kib - r->base_kib) * 1024.0;
        // Cores busy is CPU time over elapsed time: 3 s of CPU in 2 s gives 1.50.
        std::printf("load, %d thread%s: %.3f s (cpu %.3f s, %.2f cores busy) = %.2f x floor, %.2f M cells/s, %.0f MB/s of XML, "
                    "peak RSS %.0f MB (%.0f MB above start), %.1f bytes per cell, distinct text %.1f MB\n",
                    t, t == 1 ? " " : "s", r->seconds, r->cpu, r->cpu / r->seconds, r->seconds / floor.seconds,
                    static_cast<double>(r->cells) / r->seconds / 1e6,
                    static_cast<double>(floor.xml_bytes) / mb / r->seconds, static_cast<double>(r->peak_kib) / 1024.0,
                    used / (1024.0 * 1024.0), used / static_cast<double>(std::max<std::uint64_t>(r->cells, 1)),
                    static_cast<double>(r->text_bytes) / mb);
    }
    const double used2 = static_cast<double>(two.peak_kib - two.base_kib) * 1024.0;
    // The memory allowed: 40 bytes per cell plus the distinct text. A million cells with 10 MB of
    // text may take 50 MB.
    const double budget = 40.0 * static_cast<double>(two.cells) + static_cast<double>(two.text_bytes);
    const auto mark = [](bool ok) { return ok ? "ok" : "MISSED"; };
    // The floor and memory targets are judged on the two-thread run, the cell rate on the
    // one-thread run. A missed target is only printed; the exit code stays 0.
    std::printf("targets: load <= 3 x floor: %.2f (%s); 1 thread >= 5 M cells/s: %.2f (%s); "
                "2 threads >= 1.7 x 1 thread: %.2f (%s); RSS below 40 B/cell + distinct text: %.0f of %.0f MB (%s)\n",
                two.seconds / floor.seconds, mark(two.seconds <= 3 * floor.seconds),
                static_cast<double>(one.cells) / one.seconds / 1e6,
                mark(static_cast<double>(one.cells) / one.seconds >= 5e6), one.seconds / two.seconds,
                mark(one.seconds / two.seconds >= 1.7), used2 / mb, budget / mb, mark(used2 <= budget));
    return 0;
}
