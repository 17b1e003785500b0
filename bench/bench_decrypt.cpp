// What decryption adds to reading a workbook: reads an .xlsx file as it is, then the same file
// encrypted with standard encryption (AES-128), and prints the median times of reading each,
// of the key derivation alone (a wrong password stops right after it) and the share of the
// rest (CPU times of the reading thread). Usage: bench_decrypt FILE.xlsx [RUNS]
#include "core/container/compound_file.h"
#include "core/container/ooxml_crypto.h"
#include "core/read/workbook_reader.h"

#include "../tests/core/ooxml_encrypt.h"

#include <QCoreApplication>
#include <QFile>

#include <ctime>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace sheetfold;

namespace
{
// Median CPU time of this thread: steady on a busy machine, and the work is single-threaded.
double median_ms(int runs, const std::function<void()> &work)
{
    std::vector<double> t;
    for (int i = 0; i < runs; ++i)
    {
        timespec a{}, b{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
        work();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
        t.push_back((b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

const std::uint8_t *bytes(const QByteArray &b)
{
    return reinterpret_cast<const std::uint8_t *>(b.constData());
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
    {
        std::fputs("usage: bench_decrypt FILE.xlsx [RUNS]\n", stderr);
        return 2;
    }
    QFile f(QString::fromLocal8Bit(argv[1]));
    if (!f.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray plain = f.readAll();
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const QString password = QStringLiteral("monthly report");
    const QByteArray encrypted = ooxml_encrypt::standard_file(plain, password);

    const double read_plain = median_ms(runs, [&] { read_ooxml(bytes(plain), static_cast<std::size_t>(plain.size())); });
    const double read_encrypted = median_ms(runs, [&] {
        read_xls(bytes(encrypted), static_cast<std::size_t>(encrypted.size()), {}, {password});
    });
    // The default password is tried first: two key derivations before the right one opens it.
    const double derive = median_ms(runs, [&] {
        const CompoundFile cf(bytes(encrypted), static_cast<std::size_t>(encrypted.size()));
        decrypt_ooxml_package(cf, QStringLiteral("wrong"));
    });
    const double decrypt = median_ms(runs, [&] {
        const CompoundFile cf(bytes(encrypted), static_cast<std::size_t>(encrypted.size()));
        decrypt_ooxml_package(cf, password);
    });
    const double beyond = decrypt - derive;
    std::printf("file %.1f MB, %d runs (medians)\n", plain.size() / 1e6, runs);
    std::printf("read plain         %8.1f ms\n", read_plain);
    std::printf("read encrypted     %8.1f ms\n", read_encrypted);
    std::printf("key derivation     %8.1f ms (x2: the default password is tried first)\n", derive);
    std::printf("decrypt the package %8.1f ms (key derivation included)\n", decrypt);
    std::printf("decryption beyond the key derivations: %.1f ms = %.1f %% of the plain read\n", beyond,
                100.0 * beyond / read_plain);
    return 0;
}
