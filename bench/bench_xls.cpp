// Throughput of the .xls reader on a generated workbook: cells per second, MB/s of workbook
// stream and peak memory.
//   bench_xls [rows]        generates a sheet of `rows` x 20 cells (default 200000, 4 million cells)
//                           into a temporary file and measures reading it in a fresh process
//   bench_xls FILE.xls [n]  reads FILE n times (default 3) and prints the figures
//   bench_xls --write FILE.xls [rows]  only writes the generated workbook

#include "../tests/core/xls_builder.h"
#include "core/read/workbook_reader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace xlsfix;

namespace
{

// Peak resident memory of this process image (unlike getrusage, not carried over an exec).
long peak_rss_kb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// A sheet like a typical export: a text column from a small set of values, text codes that
// repeat, integers (RK), decimals (NUMBER), dates and a formula column.
QByteArray generate(unsigned rows, std::size_t &cells)
{
    // A sheet holds at most 65536 rows: larger sizes are spread over several sheets.
    SstWriter sst;
    const unsigned distinct = rows / 10 + 50;
    for (unsigned i = 0; i < distinct; ++i)
        sst.add(QStringLiteral("item %1 of the catalogue").arg(i));
    QList<SheetSpec> sheets;
    cells = 0;
    for (unsigned first = 0; first < rows; first += 65536)
    {
        QByteArray sheet;
        const unsigned count = std::min(65536u, rows - first);
        sheet.reserve(static_cast<qsizetype>(count) * 20 * 16);
        for (unsigned r = 0; r < count; ++r)
        {
            const unsigned g = first + r;
            sheet += labelsst(r, 0, 0, g % 50);
            sheet += labelsst(r, 1, 0, 50 + (g * 7919u) % (distinct - 50));
            QList<std::pair<unsigned, std::uint32_t>> ints;
            for (unsigned c = 0; c < 8; ++c)
                ints.append({0, (((g * 31 + c) % 100000) << 2) | 2});
            sheet += mulrk(r, 2, ints);
            for (unsigned c = 10; c < 16; ++c)
                sheet += number(r, c, 0, g * 0.37 + c / 3.0);
            sheet += number(r, 16, 1, 40000.0 + g % 3000);
            sheet += number(r, 17, 2, 40000.5 + g % 3000);
            sheet += formula_number(r, 18, 0, g * 1.5);
            sheet += label8(r, 19, 0, QStringLiteral("note"));
            cells += 20;
        }
        sheets.append({QStringLiteral("Data %1").arg(sheets.size() + 1), sheet});
    }
    const QByteArray globals =
        format8(164, QStringLiteral("yyyy-mm-dd hh:mm")) + xf8(0) + xf8(14) + xf8(164) + sst.records();
    return workbook_stream(globals, sheets);
}

} // namespace

int measure(const QString &path, int repeats)
{
    const long rss_before = peak_rss_kb();
    QFile f(path);
    const double file_mb = f.size() / 1e6;
    double best = 1e300;
    std::size_t cells = 0;
    for (int i = 0; i < repeats; ++i)
    {
        QElapsedTimer t;
        t.start();
        const sheetfold::Workbook wb = sheetfold::read_spreadsheet_file(path);
        const double s = static_cast<double>(t.nsecsElapsed()) / 1e9;
        best = std::min(best, s);
        cells = 0;
        for (const auto &sheet : wb)
            for (const auto &c : sheet.table.cells())
                cells += c.is_empty_text() ? 0 : 1;
    }
    const long rss = peak_rss_kb();
    std::printf("read %zu cells from %.1f MB in %.3f s (best of %d, one thread): %.2f million cells/s, %.1f MB/s\n",
                cells, file_mb, best, repeats, cells / best / 1e6, file_mb / best);
    std::printf("peak RSS %.1f MB, %.1f MB of it while reading: %.1f bytes per cell (file mapped, text included)\n",
                rss / 1024.0, (rss - rss_before) / 1024.0, (rss - rss_before) * 1024.0 / static_cast<double>(cells));
    return 0;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() > 1 && QFile::exists(args[1]))
        return measure(args[1], args.size() > 2 ? args[2].toInt() : 3);

    const bool write_only = args.size() > 2 && args[1] == QLatin1String("--write");
    const unsigned rows =
        write_only ? (args.size() > 3 ? args[3].toUInt() : 200000) : (args.size() > 1 ? args[1].toUInt() : 200000);
    std::size_t cells = 0;
    QTemporaryDir dir;
    const QString path = write_only ? args[2] : dir.filePath(QStringLiteral("bench.xls"));
    {
        const QByteArray file = compound({{QStringLiteral("Workbook"), generate(rows, cells)}});
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(file) != file.size())
            return 1;
        std::printf("generated %zu cells, file %.1f MB\n", cells, file.size() / 1e6);
    }
    if (write_only)
        return 0;
    std::fflush(stdout);
    // A fresh process, so that the generator's memory does not hide the reader's.
    return QProcess::execute(app.applicationFilePath(), {path});
}
