#pragma once

#include "core/json/json_value.h"

#include <QByteArray>

namespace sheetfold
{

// Deeper nesting than this is refused, so hostile text cannot exhaust the stack.
constexpr int JSON_MAX_DEPTH = 512;

// Reads one JSON text in UTF-8 (a leading byte-order mark is skipped), strictly: no
// trailing commas, comments, NaN or Infinity, single quotes, control characters inside
// strings or text after the value. Object members keep the order of the text; a key that
// stands twice keeps its first place and takes its last value. Numbers keep their text.
// Throws SheetfoldError of kind "JSONDecodeError" with the place of the fault ("Expecting
// value: line 1 column 5 (char 4)"), or "UnicodeDecodeError" when a string holds bytes that
// are not UTF-8.
JsonValue parse_json(const QByteArray &utf8, int max_depth = JSON_MAX_DEPTH);

// parse_json of a text that must hold one object; another value throws a "JSONDecodeError"
// as well.
JsonObject parse_json_object(const QByteArray &utf8);

} // namespace sheetfold
