// sheetfold-cli dump FILE: every sheet of one file as the loader delivers it, as JSON:
//   {"file": F, "sheets": [{"name": N, "rows": R, "cols": C, "cells": [[row, col, kind, value], ...]}]}
// with only the non-empty cells; a file that cannot be read gives {"file": F, "error": M} and exit code 1.

#include "cli/cli_command.h"
#include "cli/cli_engine.h"

#include "core/json/json_writer.h"
#include "core/read/cell_value.h"
#include "core/read/loader.h"
#include "core/wipe.h"

#include <cstdio>
#include <string>

namespace sheetfold::cli
{

namespace
{

// Keys and texts as Python writes them with ensure_ascii off, but for backspace and form
// feed, which stand as \u escapes.
const JsonFormat DUMP_FORMAT = [] {
    JsonFormat f = JsonFormat::python();
    f.ensure_ascii = false;
    f.named_escapes = false;
    return f;
}();

// Fixes the format to DUMP_FORMAT, so the file name, sheet names, error message and cell texts are
// all escaped alike.
void append_json_string(QByteArray &out, const QString &s)
{
    sheetfold::append_json_string(out, s, DUMP_FORMAT);
}

// Adds the text as it stands, without quotes or escapes, so it suits only text that is already
// valid JSON, such as a finite number.
void append_text(QByteArray &out, const QString &s)
{
    out += s.toUtf8();
}

// Seconds of a span as an exact decimal ("5400", "1.5", "-0.25").
std::string seconds_text(std::int64_t usecs)
{
    std::string sign = usecs < 0 ? "-" : "";
    // Negating the smallest int64 would overflow, so a negative span is moved up by one before the
    // negation and the one is added back unsigned. For -250000 that is 249999 + 1 = 250000, which
    // leaves 0 whole seconds and a fraction of 250000.
    const auto mag = static_cast<std::uint64_t>(usecs < 0 ? -(usecs + 1) : usecs) + (usecs < 0 ? 1u : 0u);
    std::string out = sign + std::to_string(mag / 1000000u);
    std::uint64_t frac = mag % 1000000u;
    if (frac)
    {
        // The fraction is below 1000000, so six digits and the terminating zero fit.
        char buf[8];
        std::snprintf(buf, sizeof buf, "%06llu", static_cast<unsigned long long>(frac));
        std::string f = buf;
        // The padded zeros in front count and stay, those at the end go: 250000 becomes "25" and
        // the result "-0.25", while 50000 is padded to "050000" and becomes "05".
        while (!f.empty() && f.back() == '0')
            f.pop_back();
        out += '.' + f;
    }
    return out;
}

// Appends `, kind, value` of one non-empty cell.
void append_cell_value(QByteArray &out, const CellValue &v)
{
    switch (v.kind())
    {
    case CellValue::Kind::Text:
        out += "\"text\", ";
        append_json_string(out, v.text_value());
        break;
    case CellValue::Kind::Int:
        out += "\"int\", " + QByteArray::number(v.int_value());
        break;
    case CellValue::Kind::Float: {
        out += "\"float\", ";
        const QString t = float_text(v.float_value());
        // The suffix test takes in "-inf" as well as "inf". The kind stays "float", so a reader of
        // the dump must expect a string as the value here.
        if (t == QLatin1String("nan") || t.endsWith(QLatin1String("inf")))
            append_json_string(out, t); // JSON has no such numbers
        else
            append_text(out, t);
        break;
    }
    case CellValue::Kind::Bool:
        out += v.bool_value() ? "\"bool\", true" : "\"bool\", false";
        break;
    case CellValue::Kind::DateTime: {
        out += "\"datetime\", ";
        QString t = date_time_text(v.usecs());
        // Gives the form with a T between date and time, as in ISO 8601.
        t.replace(QLatin1Char(' '), QLatin1Char('T'));
        append_json_string(out, t);
        break;
    }
    case CellValue::Kind::Time:
        out += "\"time\", ";
        append_json_string(out, time_text(v.usecs()));
        break;
    case CellValue::Kind::Duration:
        out += "\"duration\", ";
        // Stands as a bare number: seconds_text puts a digit before the point and drops the point
        // when there is no fraction, as JSON requires.
        out += seconds_text(v.usecs()).c_str();
        break;
    case CellValue::Kind::Error:
        out += "\"error\", ";
        append_json_string(out, v.text_value());
        break;
    case CellValue::Kind::Empty:
    case CellValue::Kind::Missing:
        break;
    }
}

void write_out(const QByteArray &s)
{
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
}

const char *const DUMP_USAGE = "usage: sheetfold-cli dump [--password TEXT | --password-file FILE]... FILE\n";

// Reads the arguments, loads the one file, then prints either an error object or the sheets.
// Nothing goes to stdout before the load has ended, so a failed load still gives one complete JSON
// object.
int run_dump(const QStringList &args)
{
    QStringList files;
    QStringList passwords;
    // The passwords are wiped when the command ends, however it ends.
    struct WipeOnExit
    {
        // Holds a reference, so passwords added later are covered too. The guard is declared after
        // the list and therefore destroyed before it, while the list still exists.
        QStringList &list;
        ~WipeOnExit() { wipe(list); }
    } wipe_passwords{passwords};
    try
    {
        ArgReader in(args);
        while (!in.at_end())
        {
            // Each branch moves the reader on or throws. read_password_option leaves an option it
            // does not know in place, so option() can still name it in the message.
            if (!in.next_is_option())
                files << in.plain();
            else if (in.option() == QLatin1String("--"))
                in.flag();
            else if (!read_password_option(in, passwords))
                throw UsageError{QStringLiteral("unknown option %1").arg(in.option())};
        }
    }
    catch (const UsageError &e)
    {
        print_error("dump", e.message);
        std::fputs(DUMP_USAGE, stderr);
        return EXIT_USAGE;
    }
    if (files.size() != 1)
    {
        std::fputs(DUMP_USAGE, stderr);
        return EXIT_USAGE;
    }
    const QString file = files.first();
    QByteArray out = "{\"file\": ";
    append_json_string(out, file);

    // Set by a file report with an error, by a load that found no file to read, or by an
    // exception. Whichever it is, the sheets are not printed.
    std::optional<ErrorInfo> error;
    LoadResult loaded;
    try
    {
        LoadInput input = LoadInput::chosen_files({file});
        input.threads = 1;
        input.passwords = passwords;
        loaded = load_files(input, [&](const FileReport &r) {
            if (r.error)
                error = r.error;
        });
        if (loaded.total == 0)
            error = ErrorInfo{ErrorKind::ValueError,
                              QStringLiteral("not a file the loader reads (.xlsx, .xlsm, .xls, .xlsb, .csv)"),
                              {}};
    }
    catch (...)
    {
        // An exception from the load ends in the same error object and exit code 1 as a file
        // reported unreadable.
        error = current_error(QString());
    }
    if (error)
    {
        out += ", \"error\": ";
        append_json_string(out, error->message);
        out += "}\n";
        write_out(out);
        return 1;
    }

    out += ", \"sheets\": [";
    // Kept apart from the buffer, since `out` may have been emptied in between and cannot tell
    // whether a comma is due.
    bool first_sheet = true;
    for (const auto &[key, sheets] : loaded.dataset_all)
    {
        for (const auto &[name, table] : sheets)
        {
            if (!first_sheet)
                out += ", ";
            first_sheet = false;
            out += "{\"name\": ";
            append_json_string(out, name);
            out += ", \"rows\": " + QByteArray::number(table.rows()) +
                   ", \"cols\": " + QByteArray::number(table.cols()) + ", \"cells\": [";
            bool first_cell = true;
            for (qsizetype r = 0; r < table.rows(); ++r)
            {
                const CellValue *row = table.row_data(r);
                for (qsizetype c = 0; c < table.cols(); ++c)
                {
                    const CellValue &v = row[c];
                    // The test has to come before the bracket is opened: append_cell_value adds
                    // nothing for Empty and Missing, which would leave "[3, 1, ]", and that is not
                    // JSON.
                    if (v.is_empty_text() || v.is_missing())
                        continue;
                    if (!first_cell)
                        out += ", ";
                    first_cell = false;
                    // The position comes from the table's row and column labels, not from the loop
                    // indices.
                    out += '[' + QByteArray::number(table.row_labels().number(r)) + ", " +
                           QByteArray::number(table.col_labels().number(c)) + ", ";
                    append_cell_value(out, v);
                    out += ']';
                }
                // Checked once a row, so the buffer can pass 1 MiB (1048576 bytes) by about one
                // row, yet a large sheet is never held as text in full.
                if (out.size() > (qsizetype(1) << 20))
                {
                    write_out(out);
                    out.clear();
                }
            }
            out += "]}";
        }
    }
    out += "]}\n";
    write_out(out);
    return 0;
}

// Registered during static initialisation, in no fixed order relative to the commands of other
// source files.
const CommandRegistration dump_command({"dump",
                                        "dump [--password TEXT | --password-file FILE]... FILE    print every sheet "
                                        "of FILE as the loader reads it, as JSON",
                                        &run_dump});

} // namespace

} // namespace sheetfold::cli
