#pragma once

#include "core/json/json_value.h"

#include <QByteArray>
#include <QStringView>

namespace sheetfold
{

// How JSON text is laid out; the presets are the forms Python's json module writes with the
// matching arguments.
struct JsonFormat
{
    // Spaces per level, each member and element on a line of its own; negative: one line.
    int indent = -1;
    QByteArray item_separator = ", "; // between members and elements (before the line end when indented)
    QByteArray key_separator = ": ";
    bool sort_keys = false;   // members by key in code-point order; otherwise in their own order
    bool ensure_ascii = true; // every character outside printable ASCII as \u escapes
    // Backspace and form feed as \b and \f; otherwise as \u0008 and \u000c.
    bool named_escapes = true;

    // json.dumps(value): one line, ", " and ": ", non-ASCII escaped.
    static JsonFormat python() { return {}; }
    // One line, "," and ":", non-ASCII as UTF-8: the service's request bodies.
    static JsonFormat compact() { return {-1, ",", ":", false, false, true}; }
    // 4-space indentation, "," and ": ", non-ASCII as UTF-8, members in their own order.
    static JsonFormat indented() { return {4, ",", ": ", false, false, true}; }
    // indented() with the members sorted by key: settings.json and the statistics files.
    static JsonFormat sorted_file() { return {4, ",", ": ", true, false, true}; }
};

// The JSON text of a value, with no line end after it. Numbers are written as their text,
// a character that is half of a surrogate pair on its own as a \u escape, control
// characters as escapes; "/" is not escaped.
QByteArray write_json(const JsonValue &value, const JsonFormat &format);
void append_json(QByteArray &out, const JsonValue &value, const JsonFormat &format);

// Code-point order, the order in which sort_keys puts the members (Python's order of text).
bool code_point_less(QStringView a, QStringView b);

// A JSON string literal (with its quotes) of `text`, appended to `out`.
void append_json_string(QByteArray &out, QStringView text, const JsonFormat &format);

} // namespace sheetfold
