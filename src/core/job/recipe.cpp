/*
 * Saves a job description as JSON, reads it back, and re-applies it to input that may have changed
 * since. Reading goes from read_recipe to parse_recipe, which checks members through RecipeReader
 * and throws a SheetfoldError at the first one it cannot use, so a caller gets a complete Recipe
 * or none. The functions that re-apply a recipe take it as const, match files, sheets, tables and
 * columns by name, and append what no longer fits to a RecipeDrift passed along by the caller.
 * They never clear that object, so one run should start with a fresh one. RecipeDrift then renders
 * itself as JSON or as text lines.
 */
#include "core/job/recipe.h"

#include "core/engine/column_settings.h"
#include "core/error_info.h"
#include "core/json/json_reader.h"
#include "core/json/json_writer.h"
#include "core/read/loader.h"
#include "core/write/output_file.h"
#include "core/write/output_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <initializer_list>

namespace sheetfold
{

namespace
{
// Used by both recipe_bytes and parse_recipe, so the two must change together. The format holds
// neither fractions of a second nor a time zone, so both are lost in a saved file.
const QString DATE_TIME_FORMAT = QStringLiteral("yyyy-MM-ddTHH:mm:ss");

JsonValue sheet_pairs_json(const SheetPairList &pairs)
{
    JsonArray out;
    for (const SheetPair &p : pairs)
    {
        JsonObject o;
        o.append(QStringLiteral("file"), p.first);
        o.append(QStringLiteral("sheet"), p.second);
        out.push_back(std::move(o));
    }
    return out;
}

JsonObject exclusions_json(const SheetExclusions &excluded)
{
    QStringList sheets = excluded.keys();
    // Sorted by code point, so equal exclusions are appended in one order whatever order keys()
    // returns. The file keys under each sheet keep their own order.
    std::sort(sheets.begin(), sheets.end(), [](const QString &a, const QString &b) { return code_point_less(a, b); });
    JsonObject out;
    for (const QString &s : sheets)
        out.append(s, JsonValue(excluded.value(s)));
    return out;
}

// A file key that names a file inside the root folder: relative, without a ".." step.
bool stays_inside(const QString &key)
{
    // On a system without drive letters QDir takes "C:/data" for a relative path, so the pattern
    // is what refuses it there.
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    if (key.isEmpty() || QDir::isAbsolutePath(key) || key.startsWith(QLatin1Char('/')) ||
        key.startsWith(QLatin1Char('\\')) || drive.match(key).hasMatch())
        return false;
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    // Both kinds of slash split the key on every platform, so "a\..\b" is refused like "a/../b".
    // Only a whole ".." step counts: "a..b/c.csv" passes, while "a/../b.csv" fails although it
    // would resolve to a path inside the root.
    const QStringList steps = key.split(separators);
    return !steps.contains(QStringLiteral(".."));
}

// A plain file name: no folder part, not "." or "..".
bool plain_file_name(const QString &name)
{
    // Both slashes are refused whatever the platform, as is an embedded null character, which JSON
    // text can carry as an escape. parse_recipe applies this to the name as written and
    // recipe_output_path applies it again once the dates are filled in.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QChar(0));
}

// Reads the members of a recipe, naming the member in every refusal.
class RecipeReader
{
  public:
    // Never returns, which is why the callers below use a pointer or value right after their check
    // without a further branch. The text in "what" has to continue a sentence that starts with the
    // quoted member name.
    [[noreturn]] static void bad(const QString &member, const QString &what)
    {
        throw SheetfoldError(ErrorKind::ValueError,
                             QStringLiteral("Not a usable recipe: \"%1\" %2").arg(member, what));
    }

    // Builds the dotted path used in messages: "input" and "mode" give "input.mode". An empty
    // "where" stands for the top level and adds no dot.
    static QString join(const QString &where, const QString &key)
    {
        return where.isEmpty() ? key : where + QLatin1Char('.') + key;
    }

    // Refuses unknown members instead of skipping them. A misspelled optional member such as
    // "take_new_file" would otherwise go unnoticed and its default would apply.
    static void only(const JsonObject &o, const QString &where, std::initializer_list<const char *> allowed)
    {
        for (const JsonMember &m : o)
        {
            const bool known = std::any_of(allowed.begin(), allowed.end(),
                                           [&](const char *a) { return m.key == QLatin1String(a); });
            if (!known)
                bad(join(where, m.key), QStringLiteral("is not a member this program knows."));
        }
    }

    // With "required" set the result is never null, because a missing member ends in bad(). With
    // it unset the caller must test for null before using the pointer.
    static const JsonValue *get(const JsonObject &o, const QString &where, const char *key, bool required)
    {
        const JsonValue *v = o.find(QLatin1String(key));
        if (!v && required)
            bad(join(where, QLatin1String(key)), QStringLiteral("is missing."));
        return v;
    }

    // Hands out a reference and not a copy, so the parsed document has to outlive it. In
    // parse_recipe doc_value lives until the function returns.
    static const JsonObject &object(const JsonObject &o, const QString &where, const char *key)
    {
        const JsonValue *v = get(o, where, key, true);
        if (!v->is_object())
            bad(join(where, QLatin1String(key)), QStringLiteral("is not an object."));
        return v->object();
    }

    // The fallback stands in only for a missing member. An empty text is returned as it is, so
    // callers that need content, such as those for "input.folder" and "common_word", test for that
    // themselves.
    static QString text(const JsonObject &o, const QString &where, const char *key, bool required,
                        const QString &fallback = {})
    {
        const JsonValue *v = get(o, where, key, required);
        if (!v)
            return fallback;
        if (!v->is_string())
            bad(join(where, QLatin1String(key)), QStringLiteral("is not text."));
        return v->to_string();
    }

    static bool flag(const JsonObject &o, const QString &where, const char *key, bool fallback)
    {
        const JsonValue *v = get(o, where, key, false);
        if (!v)
            return fallback;
        if (!v->is_bool())
            bad(join(where, QLatin1String(key)), QStringLiteral("is neither true nor false."));
        return v->to_bool();
    }

    // Both bounds are inclusive. The range is tested on the 64-bit value before the cast, so
    // 4294967297 is refused and does not wrap around to 1.
    static int whole(const JsonObject &o, const QString &where, const char *key, int min, int max)
    {
        const JsonValue *v = get(o, where, key, true);
        const std::optional<qint64> n = v->to_integer();
        if (!v->is_number() || !n || *n < min || *n > max)
            bad(join(where, QLatin1String(key)), QStringLiteral("is not a whole number from %1 to %2.").arg(min).arg(max));
        return static_cast<int>(*n);
    }

    // Keeps order and repeats. The index in a refusal counts from 0, so "input.files[2]" is the
    // third entry.
    static QStringList texts(const JsonValue &v, const QString &member)
    {
        if (!v.is_array())
            bad(member, QStringLiteral("is not a list."));
        QStringList out;
        qsizetype i = 0;
        for (const JsonValue &e : v.array())
        {
            if (!e.is_string())
                bad(member + QStringLiteral("[%1]").arg(i), QStringLiteral("is not text."));
            out.append(e.to_string());
            ++i;
        }
        return out;
    }

    static QStringList texts(const JsonObject &o, const QString &where, const char *key)
    {
        const JsonValue *v = get(o, where, key, true);
        return texts(*v, join(where, QLatin1String(key)));
    }

    // File keys get joined to the root folder later on, so a key that is absolute or climbs with
    // ".." would lead out of it. Stops at the first such key and names its position.
    static void inside_root(const QStringList &keys, const QString &member)
    {
        for (qsizetype i = 0; i < keys.size(); ++i)
            if (!stays_inside(keys[i]))
                bad(member + QStringLiteral("[%1]").arg(i),
                    QStringLiteral("names \"%1\", which is not a path inside the input folder.").arg(keys[i]));
    }
};

QSet<QString> set_of(const QStringList &l)
{
    return QSet<QString>(l.begin(), l.end());
}

// The row labels of a table as a set.
QSet<QString> labels_of(const DataTable &t)
{
    QSet<QString> out;
    for (qsizetype r = 0; r < t.rows(); ++r)
        out.insert(t.row_labels().text(r));
    return out;
}
} // namespace

// Stores the three tables and derives mapping_columns from them: each name that differs from the
// detected one in the same cell, once, row by row. Detected "Qty", "Amount" with names "Quantity",
// "Amount" gives just "Quantity".
void set_recipe_mapping(Recipe &recipe, const DataTable &df_origin, const DataTable &df_mask,
                        const DataTable &df_mask_toggle)
{
    recipe.df_origin = df_origin;
    recipe.df_mask = df_mask;
    recipe.df_mask_toggle = df_mask_toggle;
    recipe.mapping_columns.clear();
    // The comparison needs the names as add_suffix makes them distinct, which is also where
    // apply_recipe_mapping starts. Compared with the raw names, a column that merely got a suffix
    // would count as mapped.
    const DataTable detected = add_suffix(df_origin);
    QSet<QString> seen;
    // Both tables bound the loops, so if their sizes differ only the cells they share are
    // compared.
    for (qsizetype r = 0; r < df_mask.rows() && r < detected.rows(); ++r)
        for (qsizetype c = 0; c < df_mask.cols() && c < detected.cols(); ++c)
        {
            const QString name = name_at(df_mask, r, c);
            if (!name.isEmpty() && name != name_at(detected, r, c) && !seen.contains(name))
            {
                seen.insert(name);
                recipe.mapping_columns.append(name);
            }
        }
}

// Re-expresses the recipe relative to another folder. File keys also occur in the exclusions, the
// missing-word pairs and the row labels of three tables, and CSV sheet names derive from them, so
// all of these have to move together. With root "/data/in" and new root "/data", "a.xlsx" becomes
// "a.xlsx" under "in". A new root that is not above a file gives a key with "..", which
// parse_recipe refuses.
void move_recipe_root(Recipe &recipe, const QString &new_root)
{
    // Compares cleaned paths, so "/data/in/" and "/data/in" count as the same folder and the
    // recipe stays untouched.
    if (QDir::cleanPath(recipe.root) == QDir::cleanPath(new_root))
        return;
    const QDir to(new_root);
    QHash<QString, QString> key_of;
    QHash<QString, QString> sheet_of; // CSV sheets, named after their keys
    for (QString &key : recipe.files)
    {
        const QString moved = QDir::toNativeSeparators(to.relativeFilePath(join_root_key(recipe.root, key)));
        // Both maps are filled under the old key, so this has to happen before "key", a reference
        // into recipe.files, is overwritten at the end of the loop.
        key_of.insert(key, moved);
        if (is_csv_key(key))
            sheet_of.insert(csv_sheet_name(key), csv_sheet_name(moved));
        key = moved;
    }
    // A name without an entry, such as a worksheet of a workbook, comes back unchanged.
    const auto sheet = [&](const QString &s) { return sheet_of.value(s, s); };
    for (QString &s : recipe.sheets)
        s = sheet(s);
    // Built afresh because the sheet names that serve as keys can change too, not just the file
    // keys listed under them.
    SheetExclusions excluded;
    for (auto it = recipe.excluded.cbegin(); it != recipe.excluded.cend(); ++it)
    {
        QStringList keys;
        for (const QString &k : it.value())
            keys.append(key_of.value(k, k));
        excluded.insert(sheet(it.key()), keys);
    }
    recipe.excluded = excluded;
    for (SheetPair &p : recipe.sheets_missing_keyword)
        p = {key_of.value(p.first, p.first), sheet(p.second)};
    for (DataTable *t : {&recipe.df_origin, &recipe.df_mask, &recipe.df_mask_toggle})
    {
        QStringList labels;
        for (qsizetype i = 0; i < t->rows(); ++i)
        {
            QString label = t->row_labels().text(i);
            for (auto it = key_of.cbegin(); it != key_of.cend(); ++it)
            {
                // The bar belongs to the test: without it the key "a.xls" would also match a label
                // that starts with "a.xlsx|".
                if (!label.startsWith(it.key() + QLatin1Char('|')))
                    continue;
                QString rest = label.mid(it.key().size() + 1);
                // What follows the file key is a sheet name, a bar and a tail. Splitting at the
                // last bar keeps a sheet name that itself contains a bar whole: "My|Sheet|0" gives
                // "My|Sheet" and "|0".
                const qsizetype bar = rest.lastIndexOf(QLatin1Char('|'));
                if (bar > 0)
                    rest = sheet(rest.left(bar)) + rest.mid(bar);
                label = it.value() + QLatin1Char('|') + rest;
                // One replacement per label. If "a.csv" moves to "in/a.csv" while another
                // "in/a.csv" moves to "in/in/a.csv", going on could match the label just rewritten
                // and move it twice.
                break;
            }
            labels.append(label);
        }
        t->set_row_labels(Labels::texts(labels));
    }
    // Set last, since the loop over the files joins each old key to the old root.
    recipe.root = QDir::cleanPath(new_root);
}

// Every member name written here must also stand in the matching list given to RecipeReader::only
// in parse_recipe. A name added here alone makes the program refuse its own recipes.
QByteArray recipe_bytes(const Recipe &recipe)
{
    JsonObject doc;
    doc.append(QStringLiteral("format"), RECIPE_FORMAT);
    doc.append(QStringLiteral("saved"), recipe.saved.toString(DATE_TIME_FORMAT));

    JsonObject input;
    input.append(QStringLiteral("folder"), recipe.root);
    input.append(QStringLiteral("mode"), recipe.folder_mode ? QStringLiteral("folder") : QStringLiteral("files"));
    input.append(QStringLiteral("files"), JsonValue(recipe.files));
    input.append(QStringLiteral("take_new_files"), recipe.take_new_files);
    doc.append(QStringLiteral("input"), std::move(input));

    doc.append(QStringLiteral("sheets"), JsonValue(recipe.sheets));
    doc.append(QStringLiteral("exclusions"), exclusions_json(recipe.excluded));
    doc.append(QStringLiteral("common_word"), recipe.common_word);

    // The rows as the preview shows them, counted from 1, and the limits they give.
    JsonObject band;
    band.append(QStringLiteral("start_row"), recipe.head_start + 1);
    band.append(QStringLiteral("end_row"), recipe.head_end + 1);
    band.append(QStringLiteral("anchor_row"), recipe.anchor_row + 1);
    // The limits repeat what the rows already say. parse_recipe refuses a band whose rows and
    // limits disagree, so an edit by hand has to change both or leave one group out entirely.
    band.append(QStringLiteral("upper"), recipe.key_upper_limit());
    band.append(QStringLiteral("lower"), recipe.key_lower_limit());
    doc.append(QStringLiteral("band"), std::move(band));

    doc.append(QStringLiteral("level"), recipe.level);
    JsonObject columns;
    columns.append(QStringLiteral("chosen"), JsonValue(recipe.columns_chosen));
    columns.append(QStringLiteral("known"), JsonValue(recipe.columns_known));
    columns.append(QStringLiteral("take_new"), recipe.take_new_columns);
    doc.append(QStringLiteral("columns"), std::move(columns));

    JsonObject mapping;
    mapping.append(QStringLiteral("origin"), column_names_json(recipe.df_origin));
    mapping.append(QStringLiteral("names"), column_names_json(recipe.df_mask));
    mapping.append(QStringLiteral("include"), table_choices_json(recipe.df_mask_toggle));
    mapping.append(QStringLiteral("mapping_columns"), JsonValue(recipe.mapping_columns));
    doc.append(QStringLiteral("mapping"), std::move(mapping));

    doc.append(QStringLiteral("missing_common_word"), sheet_pairs_json(recipe.sheets_missing_keyword));

    JsonObject output;
    output.append(QStringLiteral("type"), output_format_name(recipe.output_type));
    output.append(QStringLiteral("folder"), recipe.output_folder);
    output.append(QStringLiteral("name"), recipe.output_name);
    output.append(QStringLiteral("keep_text"), recipe.keep_text);
    doc.append(QStringLiteral("output"), std::move(output));

    QByteArray out = write_json(doc, JsonFormat::indented());
    out.append('\n');
    return out;
}

void write_recipe(const QString &path, const Recipe &recipe)
{
    // The bytes are complete before the file object exists, so an exception while building them
    // cannot touch the target path. commit() must come after the whole content is written.
    const QByteArray bytes = recipe_bytes(recipe);
    PendingFile file(path);
    file.write(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    file.commit();
}

// base_folder resolves a relative "input.folder" or "output.folder"; when it is empty such paths
// stay relative. The checks run in the order of the code, so a document with several mistakes
// reports only the first.
Recipe parse_recipe(const QByteArray &bytes, const QString &base_folder)
{
    using R = RecipeReader;
    JsonValue doc_value;
    try
    {
        doc_value = parse_json(bytes);
    }
    catch (const SheetfoldError &e)
    {
        // Whatever kind the JSON reader's error had, the caller sees a ValueError, the kind used
        // for each refusal in this function.
        throw SheetfoldError(ErrorKind::ValueError, QStringLiteral("Not a recipe: ") + e.info().message);
    }
    if (!doc_value.is_object())
        throw SheetfoldError(ErrorKind::ValueError, QStringLiteral("Not a recipe: it is not a JSON object."));
    const JsonObject &doc = doc_value.object();

    // The version first, so a newer layout is refused as such and not for a member it added.
    const JsonValue *format = doc.find(QStringLiteral("format"));
    if (!format)
        R::bad(QStringLiteral("format"), QStringLiteral("is missing: this is not a recipe."));
    // A value that is no whole number gives an empty optional, which never equals the filled one,
    // so text or a fraction is refused by the same comparison.
    if (format->to_integer() != std::optional<qint64>(RECIPE_FORMAT))
        R::bad(QStringLiteral("format"),
               QStringLiteral("is %1; this program reads recipes of format %2 only.")
                   .arg(format->is_number() ? QString::fromUtf8(format->number_text())
                                            : QStringLiteral("not a number"))
                   .arg(RECIPE_FORMAT));
    R::only(doc, {},
            {"format", "saved", "input", "sheets", "exclusions", "common_word", "band", "level", "columns", "mapping",
             "missing_common_word", "output"});

    Recipe r;
    const QString saved = R::text(doc, {}, "saved", false);
    // A missing or empty "saved" is accepted and leaves the member at its default. Only text that
    // does not fit the format is refused.
    if (!saved.isEmpty())
    {
        r.saved = QDateTime::fromString(saved, DATE_TIME_FORMAT);
        if (!r.saved.isValid())
            R::bad(QStringLiteral("saved"), QStringLiteral("is not a date and time (%1).").arg(DATE_TIME_FORMAT));
    }

    const QString in = QStringLiteral("input");
    const JsonObject &input = R::object(doc, {}, "input");
    R::only(input, in, {"folder", "mode", "files", "take_new_files"});
    r.root = R::text(input, in, "folder", true);
    if (r.root.isEmpty())
        R::bad(QStringLiteral("input.folder"), QStringLiteral("is empty."));
    // Resolved against the given base folder and not the working directory, then cleaned: base
    // "/jobs" and folder "in/../data" give "/jobs/data".
    if (QDir::isRelativePath(r.root) && !base_folder.isEmpty())
        r.root = QDir(base_folder).absoluteFilePath(r.root);
    r.root = QDir::cleanPath(r.root);
    const QString mode = R::text(input, in, "mode", false, QStringLiteral("folder"));
    if (mode != QLatin1String("folder") && mode != QLatin1String("files"))
        R::bad(QStringLiteral("input.mode"), QStringLiteral("is \"%1\", not \"folder\" or \"files\".").arg(mode));
    r.folder_mode = mode == QLatin1String("folder");
    r.files = R::texts(input, in, "files");
    R::inside_root(r.files, QStringLiteral("input.files"));
    // If left out, the flag follows the mode: true for "folder", false for "files".
    r.take_new_files = R::flag(input, in, "take_new_files", r.folder_mode);

    // An empty list is accepted here, and recipe_sheets reads it as all sheets.
    r.sheets = R::texts(doc, {}, "sheets");
    if (const JsonValue *ex = R::get(doc, {}, "exclusions", false))
    {
        if (!ex->is_object())
            R::bad(QStringLiteral("exclusions"), QStringLiteral("is not an object."));
        // The member names here are sheet names, so there is no fixed list to check them against.
        for (const JsonMember &m : ex->object())
        {
            const QString member = QStringLiteral("exclusions.") + m.key;
            const QStringList keys = R::texts(m.value, member);
            R::inside_root(keys, member);
            r.excluded.insert(m.key, keys);
        }
    }

    r.common_word = R::text(doc, {}, "common_word", true);
    // Text that is not empty but splits into no key text at all is refused as well.
    if (r.common_word.isEmpty() || split_key_texts(r.common_word).isEmpty())
        R::bad(QStringLiteral("common_word"), QStringLiteral("is empty."));

    const QString bd = QStringLiteral("band");
    const JsonObject &band = R::object(doc, {}, "band");
    R::only(band, bd, {"start_row", "end_row", "anchor_row", "upper", "lower"});
    // The bound, 16777216, also keeps the sum of both limits further down well within an int.
    constexpr int MAX_ROW = 1 << 24;
    const bool has_rows = band.contains(QStringLiteral("start_row")) || band.contains(QStringLiteral("end_row")) ||
                          band.contains(QStringLiteral("anchor_row"));
    const bool has_limits = band.contains(QStringLiteral("upper")) || band.contains(QStringLiteral("lower"));
    // One row member is enough to enter this branch, and then all three are required. The same
    // goes for "upper" and "lower" when they are given beside the rows.
    if (has_rows)
    {
        r.head_start = R::whole(band, bd, "start_row", 1, MAX_ROW) - 1;
        r.head_end = R::whole(band, bd, "end_row", 1, MAX_ROW) - 1;
        r.anchor_row = R::whole(band, bd, "anchor_row", 1, MAX_ROW) - 1;
        // Also catches a reversed band: with start 5 and end 3 no anchor can lie between them, so
        // any value is refused.
        if (r.anchor_row < r.head_start || r.anchor_row > r.head_end)
            R::bad(QStringLiteral("band.anchor_row"),
                   QStringLiteral("is outside the header rows %1 to %2.").arg(r.head_start + 1).arg(r.head_end + 1));
        // Has to follow the three assignments above, because the expected limits are computed from
        // the rows stored in r.
        if (has_limits && (R::whole(band, bd, "upper", 0, MAX_ROW) != r.key_upper_limit() ||
                           R::whole(band, bd, "lower", 0, MAX_ROW) != r.key_lower_limit()))
            R::bad(QStringLiteral("band.upper"),
                   QStringLiteral("and \"band.lower\" disagree with the rows (they give %1 and %2).")
                       .arg(r.key_upper_limit())
                       .arg(r.key_lower_limit()));
    }
    else if (has_limits)
    {
        const int upper = R::whole(band, bd, "upper", 0, MAX_ROW);
        const int lower = R::whole(band, bd, "lower", 0, MAX_ROW);
        // Limits alone do not say where the header begins, so the band is laid from the first row.
        // Upper 1 and lower 2 give anchor 1 and end 3, counted from 0, which are rows 2 and 4 as
        // recipe_bytes writes them.
        r.head_start = 0;
        r.anchor_row = upper;
        r.head_end = upper + lower;
    }
    else
        R::bad(bd, QStringLiteral("has neither the header rows nor the limits."));

    r.level = R::whole(doc, {}, "level", 1, 10000);

    const QString co = QStringLiteral("columns");
    const JsonObject &columns = R::object(doc, {}, "columns");
    R::only(columns, co, {"chosen", "known", "take_new"});
    r.columns_chosen = R::texts(columns, co, "chosen");
    r.columns_known = R::texts(columns, co, "known");
    r.take_new_columns = R::flag(columns, co, "take_new", false);

    const QString ma = QStringLiteral("mapping");
    const JsonObject &mapping = R::object(doc, {}, "mapping");
    R::only(mapping, ma, {"origin", "names", "include", "mapping_columns"});
    // Runs one of the table readers on a part of "mapping" and puts the member's name in front of
    // its error. The lookup stays outside the try, so a missing part is reported once and not
    // wrapped a second time.
    const auto table_part = [&](const char *key, auto read) {
        const JsonObject &part = R::object(mapping, ma, key);
        try
        {
            return read(part);
        }
        catch (const SheetfoldError &e)
        {
            R::bad(R::join(ma, QLatin1String(key)), QStringLiteral("is not usable: ") + e.info().message);
        }
    };
    r.df_origin = table_part("origin", column_names_from_json);
    r.df_mask = table_part("names", column_names_from_json);
    r.df_mask_toggle = table_part("include", table_choices_from_json);
    // Labels are compared as sets because apply_recipe_mapping finds rows by label, so their order
    // may differ. Columns are paired by position, which is why both tables need the same number of
    // them.
    if (labels_of(r.df_origin) != labels_of(r.df_mask) || r.df_origin.cols() != r.df_mask.cols())
        R::bad(QStringLiteral("mapping.names"), QStringLiteral("lists other tables or positions than \"mapping.origin\"."));
    if (const JsonValue *mc = R::get(mapping, ma, "mapping_columns", false))
        r.mapping_columns = R::texts(*mc, QStringLiteral("mapping.mapping_columns"));

    if (const JsonValue *missing = R::get(doc, {}, "missing_common_word", false))
    {
        if (!missing->is_array())
            R::bad(QStringLiteral("missing_common_word"), QStringLiteral("is not a list."));
        qsizetype i = 0;
        for (const JsonValue &e : missing->array())
        {
            const QString member = QStringLiteral("missing_common_word[%1]").arg(i++);
            if (!e.is_object())
                R::bad(member, QStringLiteral("is not an object."));
            R::only(e.object(), member, {"file", "sheet"});
            r.sheets_missing_keyword.append(
                {R::text(e.object(), member, "file", true), R::text(e.object(), member, "sheet", true)});
        }
    }

    const QString ou = QStringLiteral("output");
    const JsonObject &output = R::object(doc, {}, "output");
    R::only(output, ou, {"type", "folder", "name", "keep_text"});
    const QString type = R::text(output, ou, "type", true);
    const std::optional<OutputFormat> named = output_format_named(type);
    if (!named)
        R::bad(QStringLiteral("output.type"), QStringLiteral("is \"%1\", not xlsx, csv, csv-bom or parquet.").arg(type));
    r.output_type = *named;
    // May stay empty, in which case recipe_output_path chooses the folder when the recipe is run.
    r.output_folder = R::text(output, ou, "folder", false);
    if (!r.output_folder.isEmpty() && QDir::isRelativePath(r.output_folder) && !base_folder.isEmpty())
        r.output_folder = QDir(base_folder).absoluteFilePath(r.output_folder);
    r.output_name = R::text(output, ou, "name", false, RECIPE_DEFAULT_OUTPUT_NAME);
    if (!plain_file_name(r.output_name))
        R::bad(QStringLiteral("output.name"),
               QStringLiteral("\"%1\" is not a plain file name (the folder goes in \"output.folder\").")
                   .arg(r.output_name));
    r.keep_text = R::flag(output, ou, "keep_text", false);
    return r;
}

// Passes the recipe's own absolute folder as the base, so relative folders in it keep working when
// the recipe is moved along with its data.
Recipe read_recipe(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SheetfoldError(ErrorKind::OSError,
                             QStringLiteral("Cannot read ") + path + QStringLiteral(": ") + file.errorString());
    // Far more than any real recipe; a larger file is not one.
    constexpr qint64 MAX_RECIPE_BYTES = qint64(1) << 30;
    // Tested before readAll, so an oversized file is refused without being loaded into memory.
    if (file.size() > MAX_RECIPE_BYTES)
        throw SheetfoldError(ErrorKind::ValueError, QStringLiteral("Not a recipe: %1 is too large.").arg(path));
    return parse_recipe(file.readAll(), QFileInfo(path).absolutePath());
}

// Fills every "{date}" or "{date:format}" in the output name with the given time:
// "total_{date:HHmm}" at five past nine gives "total_0905". The result is joined to the folder and
// passed through ensure_extension with the recipe's output type.
QString recipe_output_path(const Recipe &recipe, const QString &root, const QDateTime &now)
{
    static const QRegularExpression date(QStringLiteral("\\{date(?::([^}]*))?\\}"));
    QString name;
    qsizetype from = 0;
    // The matches run over the stored name and not over the text being built, so whatever a date
    // inserts is not searched again.
    for (auto it = date.globalMatch(recipe.output_name); it.hasNext();)
    {
        const QRegularExpressionMatch m = it.next();
        name += recipe.output_name.mid(from, m.capturedStart() - from);
        // hasCaptured tells a missing format from an empty one: "{date}" takes the default
        // pattern, whereas "{date:}" uses its own empty format.
        name += now.toString(m.hasCaptured(1) ? m.captured(1) : QStringLiteral("yy-MM-dd-HH-mm-ss"));
        from = m.capturedEnd();
    }
    name += recipe.output_name.mid(from);
    // Needed although parse_recipe checks the name too: a Recipe can also be filled in directly,
    // and a format such as "yyyy/MM" would then bring in a folder step.
    if (!plain_file_name(name))
        throw SheetfoldError(ErrorKind::ValueError,
                             QStringLiteral("The recipe's output name gives \"%1\", which is not a plain file name.")
                                 .arg(name));
    // Only the folder of the default path is used and its file name is dropped. It depends on the
    // "root" argument, not on recipe.root.
    const QString folder =
        recipe.output_folder.isEmpty() ? QFileInfo(default_output_path(root, now)).path() : recipe.output_folder;
    return ensure_extension(QDir(folder).filePath(name), recipe.output_type);
}

// Looks at the lists alone. The two "taken" flags may be set on a run without any differences, so
// they do not count. A list added to the class has to be added here too, or its entries would not
// show as a change.
bool RecipeDrift::empty() const
{
    return new_files.isEmpty() && files_gone.isEmpty() && sheets_gone.isEmpty() && sheets_missing_keyword.isEmpty() &&
           columns_missing.isEmpty() && new_columns.isEmpty() && tables_gone.isEmpty() && new_tables.isEmpty() &&
           names_not_applied.isEmpty();
}

// Writes all lists, empty ones included, so a reader finds the same members each time; lines()
// leaves empty ones out.
JsonObject RecipeDrift::to_json() const
{
    JsonObject o;
    o.append(QStringLiteral("changed"), !empty());
    o.append(QStringLiteral("blocking"), blocking());
    o.append(QStringLiteral("new_files"), JsonValue(new_files));
    o.append(QStringLiteral("new_files_taken"), new_files_taken);
    o.append(QStringLiteral("files_gone"), JsonValue(files_gone));
    o.append(QStringLiteral("sheets_gone"), JsonValue(sheets_gone));
    o.append(QStringLiteral("sheets_missing_common_word"), sheet_pairs_json(sheets_missing_keyword));
    o.append(QStringLiteral("columns_missing"), JsonValue(columns_missing));
    o.append(QStringLiteral("new_columns"), JsonValue(new_columns));
    o.append(QStringLiteral("new_columns_taken"), new_columns_taken);
    o.append(QStringLiteral("tables_gone"), JsonValue(tables_gone));
    o.append(QStringLiteral("new_tables"), JsonValue(new_tables));
    o.append(QStringLiteral("names_not_applied"), JsonValue(names_not_applied));
    return o;
}

QStringList RecipeDrift::lines() const
{
    QStringList out;
    // Adds a heading with the count and then the items, indented by two spaces: two files give
    // "Files gone (2):" and two lines below it. An empty list adds nothing, so without differences
    // the whole result is empty.
    const auto list = [&](const QString &head, const QStringList &items) {
        if (items.isEmpty())
            return;
        out.append(head.arg(items.size()));
        for (const QString &i : items)
            out.append(QStringLiteral("  ") + i);
    };
    list(new_files_taken ? QStringLiteral("New files (%1, combined):")
                         : QStringLiteral("Files the recipe does not use (%1, not combined):"),
         new_files);
    list(QStringLiteral("Files gone (%1):"), files_gone);
    list(QStringLiteral("Chosen sheet names no file has any more (%1):"), sheets_gone);
    QStringList missing;
    for (const SheetPair &p : sheets_missing_keyword)
        missing.append(p.first + QStringLiteral(" - ") + p.second);
    list(QStringLiteral("Sheets without the common word (%1):"), missing);
    list(QStringLiteral("Chosen columns missing (%1):"), columns_missing);
    list(new_columns_taken ? QStringLiteral("New columns (%1, chosen):")
                           : QStringLiteral("New columns (%1, not chosen):"),
         new_columns);
    list(QStringLiteral("Tables whose address no longer exists (%1):"), tables_gone);
    list(QStringLiteral("New tables (%1, included):"), new_tables);
    list(QStringLiteral("Mapped names kept as detected, as they would stand twice in their table (%1):"),
         names_not_applied);
    return out;
}

// Returns the keys to combine. With the recipe listing b, a and the folder now holding a, b, c,
// the result is b, a, c if new files are taken and b, a if not; c is noted as new either way. A
// file that was found but is not in "loaded" is left out of the result, and if the recipe lists
// it, it is not reported as gone.
QStringList recipe_files(const Recipe &recipe, const QStringList &found, const Dataset &loaded, RecipeDrift &drift)
{
    const QSet<QString> saved = set_of(recipe.files);
    const QSet<QString> now = set_of(found);
    // Both settings are needed: with a fixed choice of files, new ones are reported but not
    // combined, even if take_new_files is set.
    drift.new_files_taken = recipe.folder_mode && recipe.take_new_files;
    // The recipe's files in the recipe's order (the order of the rows), then the new ones.
    QStringList out;
    for (const QString &k : recipe.files)
    {
        if (!now.contains(k))
            drift.files_gone.append(k);
        else if (loaded.contains(k))
            out.append(k);
    }
    for (const QString &k : found)
        if (!saved.contains(k))
        {
            drift.new_files.append(k);
            if (drift.new_files_taken && loaded.contains(k))
                out.append(k);
        }
    return out;
}

// Chosen sheets come back in the recipe's order. Without a choice all sheets are returned in the
// order they first appear in the loaded files, each name once. A chosen sheet counts as gone only
// if no loaded file has it.
QStringList recipe_sheets(const Recipe &recipe, const Dataset &loaded, RecipeDrift &drift)
{
    QStringList all;
    QSet<QString> seen;
    for (const auto &[file, sheets] : loaded)
        for (const auto &entry : sheets)
            if (!seen.contains(entry.first))
            {
                seen.insert(entry.first);
                all.append(entry.first);
            }
    if (recipe.sheets.isEmpty())
        return all;
    QStringList out;
    for (const QString &s : recipe.sheets)
    {
        if (seen.contains(s))
            out.append(s);
        else
            drift.sheets_gone.append(s);
    }
    return out;
}

// Sheets that already lacked the word when the recipe was saved are not reported again. File and
// sheet are compared as a pair, so the same sheet name in another file still counts as new.
void note_missing_keyword(const Recipe &recipe, const SheetPairList &missing, RecipeDrift &drift)
{
    QSet<SheetPair> before;
    for (const SheetPair &p : recipe.sheets_missing_keyword)
        before.insert(p);
    for (const SheetPair &p : missing)
        if (!before.contains(p))
            drift.sheets_missing_keyword.append(p);
}

// Starts from the names detected now and lays the saved ones over them, matching tables by label
// and columns by detected name, not by position. If "Qty" was saved as "Quantity" and the columns
// now read "Price", "Qty", the result is "Price", "Quantity".
RecipeMapping apply_recipe_mapping(const Recipe &recipe, const DataTable &df_origin, RecipeDrift &drift)
{
    RecipeMapping out;
    out.df_mask = add_suffix(df_origin);
    out.df_mask_toggle = update_df_mask_toggle(make_df_mask_toggle(out.df_mask), recipe.df_mask_toggle);

    // Columns are matched by their detected name, made distinct as after a render.
    const DataTable saved_origin = add_suffix(recipe.df_origin);
    // Two separate indexes, because the saved origin and names tables need the same labels but not
    // the same row order.
    QHash<QString, qsizetype> saved_row;
    QHash<QString, qsizetype> names_row;
    for (qsizetype r = 0; r < saved_origin.rows(); ++r)
        saved_row.insert(saved_origin.row_labels().text(r), r);
    for (qsizetype r = 0; r < recipe.df_mask.rows(); ++r)
        names_row.insert(recipe.df_mask.row_labels().text(r), r);

    QSet<QString> now;
    const qsizetype cols = out.df_mask.cols();
    for (qsizetype r = 0; r < out.df_mask.rows(); ++r)
    {
        const QString label = out.df_mask.row_labels().text(r);
        now.insert(label);
        const auto s = saved_row.constFind(label);
        const auto n = names_row.constFind(label);
        // A table the recipe does not know keeps the detected names it already has in df_mask.
        if (s == saved_row.constEnd() || n == names_row.constEnd())
        {
            drift.new_tables.append(label);
            continue;
        }
        QHash<QString, QString> renamed;
        for (qsizetype c = 0; c < saved_origin.cols(); ++c)
        {
            const QString detected = name_at(saved_origin, *s, c);
            if (!detected.isEmpty())
                renamed.insert(detected, name_at(recipe.df_mask, *n, c));
        }
        QStringList detected(cols);
        QStringList names(cols);
        QList<bool> mapped(cols, false);
        for (qsizetype c = 0; c < cols; ++c)
        {
            detected[c] = name_at(out.df_mask, r, c);
            names[c] = detected[c];
            const auto to = renamed.constFind(detected[c]);
            // Empty cells, columns the recipe has not seen, emptied names and names equal to the
            // detected one all stay as detected and are not marked as mapped.
            if (!detected[c].isEmpty() && to != renamed.constEnd() && !to->isEmpty() && *to != detected[c])
            {
                names[c] = *to;
                mapped[c] = true;
            }
        }
        // A mapped name that stands twice goes back to its detected name, until none repeats.
        for (bool repeat = true; repeat;)
        {
            repeat = false;
            // Counted again on each pass, because going back can cause a new clash. With A, B, C
            // mapped to X, A, X, the first column returns to A, which now clashes with the second,
            // so that returns to B; the result is A, B, X. Each pass undoes at most one mapping
            // and only mapped columns are undone, so the loop ends.
            QHash<QString, int> count;
            for (const QString &name : names)
                if (!name.isEmpty())
                    ++count[name];
            for (qsizetype c = 0; c < cols && !repeat; ++c)
                if (mapped[c] && count.value(names[c]) > 1)
                {
                    drift.names_not_applied.append(label + QStringLiteral(": ") + names[c]);
                    names[c] = detected[c];
                    mapped[c] = false;
                    repeat = true;
                }
        }
        for (qsizetype c = 0; c < cols; ++c)
            if (mapped[c])
                out.df_mask.set(r, c, CellValue::text(names[c]));
    }
    // The reverse check: saved tables whose label did not turn up in the loop above.
    for (qsizetype r = 0; r < saved_origin.rows(); ++r)
        if (!now.contains(saved_origin.row_labels().text(r)))
            drift.tables_gone.append(saved_origin.row_labels().text(r));
    return out;
}

// Works on its own copy of the lists and only switches columns on, so one that arrives switched on
// stays on even if the recipe did not choose it. "shared" is searched first; a name present in
// both lists is switched on there alone.
HeaderLists apply_recipe_columns(const Recipe &recipe, HeaderLists lists, RecipeDrift &drift)
{
    for (const QString &name : recipe.columns_chosen)
    {
        if (lists.shared.contains(name))
            lists.shared[name] = true;
        else if (lists.other.contains(name))
            lists.other[name] = true;
        else
            drift.columns_missing.append(name);
    }
    const QSet<QString> known = set_of(recipe.columns_known);
    drift.new_columns_taken = recipe.take_new_columns;
    // New means absent from columns_known, not merely unchosen. With A and B known, A chosen and C
    // added since, A is switched on, B is left as it came, and C is reported and switched on only
    // if take_new_columns is set.
    for (HeadMap *map : {&lists.shared, &lists.other})
        for (auto it = map->begin(); it != map->end(); ++it)
            if (!known.contains(it.key()))
            {
                drift.new_columns.append(it.key());
                if (recipe.take_new_columns)
                    *it = true;
            }
    return lists;
}

} // namespace sheetfold
