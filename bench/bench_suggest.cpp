// The header band suggestion beside the load it follows: loads a folder, then proposes the
// common word and band several times, and prints both times (the best, the mean and the first
// one, right after the load), their ratio, the peak memory and the proposal (with the truth
// from the corpus manifest when there is one).
//
//   bench_suggest [DIR] [--repeat N] [--jobs N]
//
// DIR defaults to /tmp/corpus_medium (make it with make_corpus.py --preset medium); the
// manifest DIR.manifest.json beside it, when present, gives the expected word and band.

#include "core/engine/suggest_band.h"
#include "core/read/loader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <cstdio>

#include <sys/resource.h>

using namespace sheetfold;

namespace
{
// Finds the field by plain text search and returns the number after it, in the KiB that the kernel
// reports. The name must carry its colon: "VmHWM:" before "  204800 kB" gives 204800, since the
// rest is trimmed and cut at the first space. An unreadable file or an absent field gives -1.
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
// User plus system time of the whole process, all threads together, so with several threads at
// work it can grow faster than the wall clock. Callers take the difference of two readings.
double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    QString dir = QStringLiteral("/tmp/corpus_medium");
    int repeat = 5;
    int jobs = 0;
    for (qsizetype i = 0; i < args.size(); ++i)
    {
        if (args[i] == QLatin1String("--repeat") && i + 1 < args.size())
            repeat = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--jobs") && i + 1 < args.size())
            jobs = args[++i].toInt();
        else
            dir = args[i];
    }
    if (!QDir(dir).exists())
    {
        std::fprintf(stderr, "bench_suggest: no folder %s (make it with make_corpus.py)\n", qPrintable(dir));
        return 1;
    }

    LoadInput input = LoadInput::folder(dir);
    input.threads = jobs;
    QElapsedTimer clock;
    clock.start();
    double cpu = cpu_seconds();
    const LoadResult loaded = load_files(input);
    const double load_seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    const double load_cpu = cpu_seconds() - cpu;
    // The high-water mark never falls, so it has to be read here, before the suggestion runs. The
    // growth printed later is then what the suggestion added, and it is 0 when the suggestion
    // stayed under the peak of the load.
    const long long load_peak = status_kib("VmHWM:");
    double cells = 0;
    QStringList sheet_names;
    // Sheet names repeat from file to file. The set drops the repeats while the list keeps the
    // order of first sight: files with sheets A, B and then B, C give A, B, C.
    QSet<QString> seen;
    for (const auto &[file, sheets] : loaded.dataset_all)
        for (const auto &[name, table] : sheets)
        {
            // Both factors become double before the product, so a large grid cannot overflow an
            // integer.
            cells += static_cast<double>(table.rows()) * static_cast<double>(table.cols());
            if (!seen.contains(name))
            {
                seen.insert(name);
                sheet_names.append(name);
            }
        }
    std::printf("load      %8.3f s (cpu %.3f s)  %d files, %.0f grid cells, peak RSS %.1f MiB\n", load_seconds,
                load_cpu, loaded.handled, cells, static_cast<double>(load_peak) / 1024.0);

    const QStringList files = loaded.dataset_all.keys();
    // The first file and its first sheet stand for the table on show. The check for no files comes
    // first because begin() of an empty dataset must not be dereferenced.
    const SheetPair shown = files.isEmpty() ? SheetPair{}
                                            : SheetPair{files.first(), loaded.dataset_all.begin()->second.keys().value(0)};
    HeaderSuggestion s;
    double first = 0;
    // Larger than a real run could take, so the first measured time replaces it.
    double best = 1e30;
    double sum = 0;
    cpu = cpu_seconds();
    for (int i = 0; i < repeat; ++i)
    {
        clock.restart();
        s = suggest_header_band(loaded.dataset_all, files, sheet_names, SheetExclusions{}, shown);
        const double t = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        // The first run is kept apart but still counts towards the best and the mean.
        if (i == 0)
            first = t;
        best = std::min(best, t);
        sum += t;
    }
    // The CPU reading spans the whole loop, so this is a mean per run, while the wall time
    // compared with the load is the best run.
    const double suggest_cpu = (cpu_seconds() - cpu) / repeat;
    const long long peak = status_kib("VmHWM:");
    // A best run of 0.05 s after a load of 2 s prints as 2.50 % of the load time.
    std::printf("suggest   %8.3f s best, %.3f s mean of %d (cpu %.3f s each): %.2f %% of the load time (cpu %.2f %%), "
                "peak RSS %.1f MiB (+%.1f MiB over the load)\n",
                best, sum / repeat, repeat, suggest_cpu, 100.0 * best / load_seconds, 100.0 * suggest_cpu / load_cpu,
                static_cast<double>(peak) / 1024.0, static_cast<double>(peak - load_peak) / 1024.0);
    std::printf("          %8.3f s the first, right after the load: %.2f %% of the load time\n", first,
                100.0 * first / load_seconds);
    if (!s.found)
        std::printf("proposal  none: %s\n", qPrintable(s.reason));
    else
        std::printf("proposal  common word %s, upper %d, lower %d, anchor row %d of %s|%s; explains %d of %d sheets, "
                    "%d tables; runner-up %s%s\n",
                    qPrintable(s.best.common_word), s.key_upper_limit, s.key_lower_limit, s.anchor_row + 1,
                    qPrintable(s.anchor_file), qPrintable(s.anchor_sheet), s.best.explained_sheets, s.sheets,
                    s.best.explained_tables, qPrintable(s.runner_up.common_word), s.partial ? " (read in part)" : "");

    // cleanPath drops a trailing slash, so /tmp/corpus_medium/ still leads to
    // /tmp/corpus_medium.manifest.json beside the folder and not to a file inside it.
    QFile manifest_file(QDir::cleanPath(dir) + QStringLiteral(".manifest.json"));
    if (manifest_file.open(QIODevice::ReadOnly))
    {
        const QJsonObject m = QJsonDocument::fromJson(manifest_file.readAll()).object();
        const QString key = m.value(QStringLiteral("key")).toString();
        const int upper = m.value(QStringLiteral("key_upper_limit")).toInt();
        const int lower = m.value(QStringLiteral("key_lower_limit")).toInt();
        const int tables = m.value(QStringLiteral("totals")).toObject().value(QStringLiteral("tables")).toInt();
        // Equal means that a proposal was found, that word and both limits match, and that the
        // explained tables number as many as the manifest's total. A field absent from the
        // manifest reads as empty text or 0.
        const bool same = s.found && s.best.common_word == key && s.key_upper_limit == upper &&
                          s.key_lower_limit == lower && s.best.explained_tables == tables;
        std::printf("truth     common word %s, upper %d, lower %d, %d tables: %s\n", qPrintable(key), upper, lower,
                    tables, same ? "equal" : "DIFFERENT");
        // Exit code 2 tells a wrong proposal from a missing folder, which gives 1. Without a
        // readable manifest there is nothing to compare and the run ends with 0.
        return same ? 0 : 2;
    }
    return 0;
}
