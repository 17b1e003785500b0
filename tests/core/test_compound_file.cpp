// The compound-file container against chains that promise more than the file holds.

#include "core/container/compound_file.h"
#include "core/error_info.h"

#include <QByteArray>
#include <QTest>

#include <cstring>

#if defined(Q_OS_LINUX)
#include <sys/resource.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define SF_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SF_ASAN 1
#endif
#endif

using namespace sheetfold;

namespace
{

constexpr std::uint32_t END = 0xFFFFFFFE, FREE = 0xFFFFFFFF, FAT_MARK = 0xFFFFFFFD;
constexpr int SHIFT = 16; // 64 KiB sectors: one table sector lists 16384 of them
constexpr int SS = 1 << SHIFT;
constexpr std::uint32_t PER_FAT = SS / 4;

void set32(QByteArray &b, qsizetype at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void set16(QByteArray &b, qsizetype at, unsigned v)
{
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

enum class Hostile
{
    StreamChain,  // the workbook stream's chain runs on through sectors the file does not have
    MiniFatChain, // the mini allocation table's chain does
    MiniStream,   // the root's mini stream chain does, with a declared size of gigabytes
};

// A compound file of four 64 KiB sectors (header, table, directory, one data sector) whose
// allocation table sends one chain through every sector number it can name, almost all of
// them past the end of the file: read as declared, the chain covers a gigabyte.
QByteArray hostile_file(Hostile kind)
{
    QByteArray f(4 * SS, '\0');
    const char sig[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    std::memcpy(f.data(), sig, 8);
    set16(f, 0x18, 0x3E);
    set16(f, 0x1A, 4);
    set16(f, 0x1C, 0xFFFE);
    set16(f, 0x1E, SHIFT);
    set16(f, 0x20, 6);
    set32(f, 0x2C, 1);  // one table sector
    set32(f, 0x30, 1);  // the directory in sector 1
    set32(f, 0x38, 4096);
    set32(f, 0x3C, kind == Hostile::MiniFatChain ? 2 : END);
    set32(f, 0x40, kind == Hostile::MiniFatChain ? 1 : 0);
    set32(f, 0x44, END);
    set32(f, 0x4C, 0); // the table in sector 0
    for (int i = 1; i < 109; ++i)
        set32(f, 0x4C + 4 * i, FREE);

    // The table (sector 0 at file offset SS): 0 is the table, 1 the directory, 2 onward one chain.
    const qsizetype fat = SS;
    set32(f, fat + 0, FAT_MARK);
    set32(f, fat + 4, END);
    // 2, then backwards from the last sector number to 3: never in one piece.
    set32(f, fat + 8, PER_FAT - 1);
    for (std::uint32_t s = PER_FAT - 1; s >= 3; --s)
        set32(f, fat + 4 * s, s > 3 ? s - 1 : END);

    // The directory (sector 1): the root entry and one stream.
    const qsizetype dir = 2 * SS;
    auto entry = [&](qsizetype at, const char16_t *name, unsigned type, std::uint32_t child, std::uint32_t start,
                     std::uint64_t size) {
        qsizetype n = 0;
        for (; name[n]; ++n)
            set16(f, at + 2 * n, name[n]);
        set16(f, at + 64, static_cast<unsigned>(2 * (n + 1)));
        f[at + 66] = static_cast<char>(type);
        set32(f, at + 68, FREE);
        set32(f, at + 72, FREE);
        set32(f, at + 76, child);
        set32(f, at + 116, start);
        set32(f, at + 120, static_cast<std::uint32_t>(size));
        set32(f, at + 124, static_cast<std::uint32_t>(size >> 32));
    };
    const bool mini_stream = kind == Hostile::MiniStream;
    entry(dir, u"Root Entry", 5, 1, mini_stream ? 2 : END, mini_stream ? (16ull << 30) : 0);
    // A small stream lives in the mini stream; a big one in the regular sectors.
    if (kind == Hostile::StreamChain)
        entry(dir + 128, u"Workbook", 2, FREE, 2, 16ull << 30);
    else
        entry(dir + 128, u"Workbook", 2, FREE, 0, 100);
    return f;
}

} // namespace

class TestCompoundFile : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
    void chains_beyond_the_file_data();
    void chains_beyond_the_file();
};

void TestCompoundFile::chains_beyond_the_file_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("stream chain") << static_cast<int>(Hostile::StreamChain);
    QTest::newRow("mini table chain") << static_cast<int>(Hostile::MiniFatChain);
    QTest::newRow("mini stream chain") << static_cast<int>(Hostile::MiniStream);
}

// Whatever the chains promise, what is read (and allocated) follows the bytes in the file.
// Outside sanitizer builds the address space is capped a little above its current size while
// the file is read, so an allocation sized by the chain fails the test instead of passing slowly.
void TestCompoundFile::chains_beyond_the_file()
{
    QFETCH(int, kind);
    const QByteArray f = hostile_file(static_cast<Hostile>(kind));
    const auto *data = reinterpret_cast<const std::uint8_t *>(f.constData());
    const auto size = static_cast<std::size_t>(f.size());

#if defined(Q_OS_LINUX) && !defined(SF_ASAN)
    rlimit old{};
    getrlimit(RLIMIT_AS, &old);
    long pages = 0;
    if (FILE *statm = std::fopen("/proc/self/statm", "r"))
    {
        if (std::fscanf(statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    const bool capped = pages > 0;
    if (capped)
    {
        rlimit cap = old;
        cap.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (256u << 20);
        setrlimit(RLIMIT_AS, &cap);
    }
#endif
    std::size_t stream_size = 0;
    QString error;
    try
    {
        const CompoundFile cf(data, size);
        const int idx = cf.find_stream(u"Workbook");
        stream_size = idx >= 0 ? cf.read_stream(idx).size() : 0;
    }
    catch (const SheetfoldError &e)
    {
        error = e.info().message;
    }
    catch (const std::bad_alloc &)
    {
        error = QStringLiteral("allocation failed");
    }
#if defined(Q_OS_LINUX) && !defined(SF_ASAN)
    if (capped)
        setrlimit(RLIMIT_AS, &old);
#endif
    // A stream cut short by the end of the file, or a clear error: never an allocation by the chain.
    QVERIFY2(error.isEmpty() || error.startsWith(QStringLiteral("corrupt compound file")), qPrintable(error));
    QVERIFY(stream_size <= size);
}

QTEST_GUILESS_MAIN(TestCompoundFile)
#include "test_compound_file.moc"
