// libFuzzer target for the JSON reader and writer. Besides crashes it checks that
// - the reader either gives a value or throws its one error type;
// - every form the writer has reads back as the same value, and writing that again gives
//   the same text (numbers keep their text, order is kept, half pairs survive as escapes).
// Seed it with any JSON texts (settings.json, column settings files, service replies).

#include "core/error_info.h"
#include "core/json/json_reader.h"
#include "core/json/json_writer.h"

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
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    JsonValue value;
    try
    {
        value = parse_json(text);
    }
    catch (const SheetfoldError &)
    {
        return 0;
    }
    JsonFormat dump = JsonFormat::python();
    dump.ensure_ascii = false;
    dump.named_escapes = false;
    for (const JsonFormat &format :
         {JsonFormat::python(), JsonFormat::compact(), JsonFormat::indented(), JsonFormat::sorted_file(), dump})
    {
        const QByteArray written = write_json(value, format);
        const JsonValue back = parse_json(written);
        if (!format.sort_keys)
            check(back == value);
        check(write_json(back, format) == written);
    }
    return 0;
}
