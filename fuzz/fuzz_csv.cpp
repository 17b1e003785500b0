// libFuzzer target for the CSV reader and the codec registry.
// The first byte picks a codec, a delimiter, a piece size and whether only the first records
// are read; the rest is the file. Besides crashes it checks that
// - the loader's reading succeeds (latin_1 decodes everything) and gives a rectangular grid of text;
// - decoding and parsing are independent of how the input is cut into pieces.
// Seed it with tests/data/csv/*.csv (any leading byte).

#include "core/read/codec_registry.h"
#include "core/read/csv_reader.h"
#include "core/error_info.h"
#include "fuzz_limits.h"

#include <cstdint>
#include <cstdlib>

using namespace sheetfold;

namespace
{

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void check_grid(const DataTable &t)
{
    check(static_cast<qsizetype>(t.cells().size()) == t.rows() * t.cols());
    for (const CellValue &v : t.cells())
        check(v.is_text());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const unsigned sel = data[0];
    const QByteArrayView bytes(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    const ReadLimits limits = fuzzing::fuzz_limits();

    try
    {
        const CsvTable t = read_csv_bytes(bytes, QStringLiteral("fuzz.csv"), limits);
        check(!t.encoding.isEmpty());
        check_grid(t.table);
    }
    catch (const SheetfoldError &e)
    {
        check(e.info().message == QLatin1String("sheet too large") ||
              e.info().message.startsWith(QLatin1String("too large for the memory budget")));
    }

    const QStringList &names = codec_names();
    const QString codec = names.at(static_cast<qsizetype>(sel % static_cast<unsigned>(names.size())));
    static const char16_t delimiters[] = {u',', u';', u'\t', u' '};
    CsvOptions options;
    options.delimiter = delimiters[(sel >> 3) & 3];
    options.max_records = (sel & 0x80) ? 3 : -1;
    options.max_cells = 1 << 20;
    const std::size_t piece = 1 + ((sel >> 5) & 3);

    const auto text = decode_text(codec, bytes);

    // Decoding in small pieces gives the same text, or fails alike.
    {
        TextDecoder dec(codec);
        QString streamed;
        bool ok = true;
        const std::size_t step = 1 + (sel % 5);
        const auto total = static_cast<std::size_t>(bytes.size());
        std::size_t at = 0;
        do
        {
            const std::size_t len = std::min(step, total - at);
            const auto piece = dec.decode(bytes.sliced(static_cast<qsizetype>(at), static_cast<qsizetype>(len)),
                                          at + len == total);
            ok = piece.has_value();
            if (ok)
                streamed.append(reinterpret_cast<const QChar *>(piece->data()), static_cast<qsizetype>(piece->size()));
            at += len;
        } while (ok && at < total);
        check(ok == text.has_value());
        check(!ok || streamed == *text);
    }
    std::optional<DataTable> whole;
    try
    {
        whole = parse_csv(bytes, codec, options);
    }
    catch (const SheetfoldError &)
    {
        return 0;
    }
    check(whole.has_value() == text.has_value() || options.max_records >= 0);
    if (!whole || !text)
        return 0;
    check_grid(*whole);
    CsvParser parser(options);
    const auto *p = reinterpret_cast<const char16_t *>(text->utf16());
    const auto n = static_cast<std::size_t>(text->size());
    for (std::size_t i = 0; i < n; i += piece)
        if (!parser.feed(std::u16string_view(p + i, std::min(piece, n - i))))
            break;
    check(parser.finish() == *whole);
    return 0;
}
