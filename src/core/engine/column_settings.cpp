#include "core/engine/column_settings.h"

#include "core/engine/column_catalogue.h"
#include "core/error_info.h"

#include <QFile>
#include <QHash>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>
#include <utility>
#include <vector>

namespace sheetfold
{

namespace
{
// A JSON string: quotes, backslashes and control characters escaped, everything else as UTF-8.
QByteArray json_string(const QString &s)
{
    QByteArray out;
    out.reserve(s.size() + 2);
    out += '"';
    qsizetype from = 0;
    auto flush = [&](qsizetype to) {
        if (to > from)
            out += QStringView(s).mid(from, to - from).toUtf8();
    };
    for (qsizetype i = 0; i < s.size(); ++i)
    {
        const char16_t c = s.at(i).unicode();
        if (c >= 0x20 && c != u'"' && c != u'\\')
            continue;
        flush(i);
        from = i + 1;
        switch (c)
        {
        case u'"':
            out += "\\\"";
            break;
        case u'\\':
            out += "\\\\";
            break;
        case u'\n':
            out += "\\n";
            break;
        case u'\r':
            out += "\\r";
            break;
        case u'\t':
            out += "\\t";
            break;
        case u'\b':
            out += "\\b";
            break;
        case u'\f':
            out += "\\f";
            break;
        default:
            out += QByteArray("\\u00") + QByteArray::number(c, 16).rightJustified(2, '0');
        }
    }
    flush(s.size());
    out += '"';
    return out;
}

// Code-point order (UTF-16 code-unit order differs for characters beyond the BMP).
bool code_point_less(const QString &a, const QString &b)
{
    const QList<uint> x = a.toUcs4();
    const QList<uint> y = b.toUcs4();
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

// The rows of a table as (label, row) sorted by label, each label once (its first row).
std::vector<std::pair<QString, qsizetype>> sorted_rows(const DataTable &table)
{
    std::vector<std::pair<QString, qsizetype>> rows;
    QHash<QString, bool> seen;
    for (qsizetype r = 0; r < table.rows(); ++r)
    {
        const QString label = table.row_labels().text(r);
        if (seen.contains(label))
            continue;
        seen.insert(label, true);
        rows.emplace_back(label, r);
    }
    std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return code_point_less(a.first, b.first); });
    return rows;
}
} // namespace

QByteArray column_settings_bytes(const DataTable &df_mask, const DataTable &df_mask_toggle)
{
    const auto mask_rows = sorted_rows(df_mask);
    const auto toggle_rows = sorted_rows(df_mask_toggle);
    QByteArray out = "[\n";
    // The names, by position in numeric order.
    if (df_mask.cols() == 0)
        out += "    {}";
    else
    {
        out += "    {\n";
        for (qsizetype c = 0; c < df_mask.cols(); ++c)
        {
            out += "        " + json_string(QString::number(c)) + ": ";
            if (mask_rows.empty())
                out += "{}";
            else
            {
                out += "{\n";
                for (size_t i = 0; i < mask_rows.size(); ++i)
                {
                    out += "            " + json_string(mask_rows[i].first) + ": " +
                           json_string(name_at(df_mask, mask_rows[i].second, c));
                    out += i + 1 < mask_rows.size() ? ",\n" : "\n";
                }
                out += "        }";
            }
            out += c + 1 < df_mask.cols() ? ",\n" : "\n";
        }
        out += "    }";
    }
    out += ",\n    {\n        \"include\": ";
    if (toggle_rows.empty())
        out += "{}";
    else
    {
        out += "{\n";
        for (size_t i = 0; i < toggle_rows.size(); ++i)
        {
            const CellValue &v = df_mask_toggle.at(toggle_rows[i].second, 0);
            const bool include = v.kind() == CellValue::Kind::Bool ? v.bool_value() : true;
            out += "            " + json_string(toggle_rows[i].first) + ": " + (include ? "true" : "false");
            out += i + 1 < toggle_rows.size() ? ",\n" : "\n";
        }
        out += "        }";
    }
    out += "\n    }\n]";
    return out;
}

void write_column_settings(const QString &path, const DataTable &df_mask, const DataTable &df_mask_toggle)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw SheetfoldError(ErrorKind::OSError,
                             QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + file.errorString());
    file.write(column_settings_bytes(df_mask, df_mask_toggle));
    if (!file.commit())
        throw SheetfoldError(ErrorKind::OSError,
                             QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + file.errorString());
}

namespace
{
struct JsonMember;

// A JSON value that keeps the order of object members as written.
struct Json
{
    enum class Type
    {
        Null,
        Bool,
        Number,
        String,
        Array,
        Object,
    };
    Type type = Type::Null;
    bool boolean = false;
    QString string;
    std::vector<Json> array;
    std::vector<JsonMember> object; // a vector of an incomplete type: allowed, unlike a pair of one
};

struct JsonMember
{
    JsonMember(QString k, Json v) : first(std::move(k)), second(std::move(v)) {}
    QString first;
    Json second;
};

[[noreturn]] void bad_json(const QString &what, qsizetype at)
{
    throw SheetfoldError(ErrorKind::JSONDecodeError, what + QStringLiteral(" at character %1").arg(at + 1));
}

class JsonParser
{
  public:
    explicit JsonParser(const QString &text) : s_(text) {}

    Json parse_document()
    {
        Json v = value(0);
        skip_space();
        if (i_ != s_.size())
            bad_json(QStringLiteral("Extra data"), i_);
        return v;
    }

  private:
    static constexpr int MAX_DEPTH = 64;

    void skip_space()
    {
        while (i_ < s_.size())
        {
            const char16_t c = s_[i_].unicode();
            if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r')
                break;
            ++i_;
        }
    }
    // Steps past the character c when it comes next.
    bool take(char16_t c)
    {
        if (i_ < s_.size() && s_[i_].unicode() == c)
        {
            ++i_;
            return true;
        }
        return false;
    }

    bool take_word(const char *word)
    {
        qsizetype j = i_;
        for (const char *p = word; *p; ++p, ++j)
            if (j >= s_.size() || s_[j].unicode() != static_cast<char16_t>(*p))
                return false;
        i_ = j;
        return true;
    }

    Json value(int depth)
    {
        if (depth > MAX_DEPTH)
            bad_json(QStringLiteral("Too deeply nested"), i_);
        skip_space();
        if (i_ >= s_.size())
            bad_json(QStringLiteral("Expecting value"), i_);
        Json v;
        const char16_t c = s_[i_].unicode();
        if (c == u'{')
        {
            v.type = Json::Type::Object;
            ++i_;
            skip_space();
            if (take(u'}'))
                return v;
            QHash<QString, size_t> where;
            while (true)
            {
                skip_space();
                if (i_ >= s_.size() || s_[i_] != QLatin1Char('"'))
                    bad_json(QStringLiteral("Expecting property name enclosed in double quotes"), i_);
                QString key = string();
                skip_space();
                if (!take(u':'))
                    bad_json(QStringLiteral("Expecting ':' delimiter"), i_);
                Json member = value(depth + 1);
                // A repeated key keeps its first place and takes the last value.
                const auto it = where.constFind(key);
                if (it != where.constEnd())
                    v.object[*it].second = std::move(member);
                else
                {
                    where.insert(key, v.object.size());
                    v.object.emplace_back(std::move(key), std::move(member));
                }
                skip_space();
                if (take(u','))
                    continue;
                if (take(u'}'))
                    return v;
                bad_json(QStringLiteral("Expecting ',' delimiter"), i_);
            }
        }
        if (c == u'[')
        {
            v.type = Json::Type::Array;
            ++i_;
            skip_space();
            if (take(u']'))
                return v;
            while (true)
            {
                v.array.push_back(value(depth + 1));
                skip_space();
                if (take(u','))
                    continue;
                if (take(u']'))
                    return v;
                bad_json(QStringLiteral("Expecting ',' delimiter"), i_);
            }
        }
        if (c == u'"')
        {
            v.type = Json::Type::String;
            v.string = string();
            return v;
        }
        if (take_word("true"))
        {
            v.type = Json::Type::Bool;
            v.boolean = true;
            return v;
        }
        if (take_word("false"))
        {
            v.type = Json::Type::Bool;
            return v;
        }
        if (take_word("null"))
            return v;
        if (c == u'-' || (c >= u'0' && c <= u'9'))
        {
            number();
            v.type = Json::Type::Number;
            return v;
        }
        bad_json(QStringLiteral("Expecting value"), i_);
    }

    void number()
    {
        auto digits = [&] {
            const qsizetype from = i_;
            while (i_ < s_.size() && s_[i_] >= QLatin1Char('0') && s_[i_] <= QLatin1Char('9'))
                ++i_;
            return i_ > from;
        };
        const qsizetype start = i_;
        if (s_[i_] == QLatin1Char('-'))
            ++i_;
        if (!digits())
            bad_json(QStringLiteral("Expecting value"), start);
        if (take(u'.'))
        {
            if (!digits())
                bad_json(QStringLiteral("Invalid number"), start);
        }
        if (i_ < s_.size() && (s_[i_] == QLatin1Char('e') || s_[i_] == QLatin1Char('E')))
        {
            ++i_;
            if (i_ < s_.size() && (s_[i_] == QLatin1Char('+') || s_[i_] == QLatin1Char('-')))
                ++i_;
            if (!digits())
                bad_json(QStringLiteral("Invalid number"), start);
        }
    }

    int hex4()
    {
        if (i_ + 4 > s_.size())
            bad_json(QStringLiteral("Invalid \\uXXXX escape"), i_);
        bool ok = false;
        const int v = s_.mid(i_, 4).toInt(&ok, 16);
        if (!ok)
            bad_json(QStringLiteral("Invalid \\uXXXX escape"), i_);
        i_ += 4;
        return v;
    }

    QString string()
    {
        const qsizetype start = i_;
        ++i_; // opening quote
        QString out;
        while (true)
        {
            if (i_ >= s_.size())
                bad_json(QStringLiteral("Unterminated string starting"), start);
            const char16_t c = s_[i_++].unicode();
            if (c == u'"')
                return out;
            if (c < 0x20)
                bad_json(QStringLiteral("Invalid control character"), i_ - 1);
            if (c != u'\\')
            {
                out.append(QChar(c));
                continue;
            }
            if (i_ >= s_.size())
                bad_json(QStringLiteral("Unterminated string starting"), start);
            const char16_t e = s_[i_++].unicode();
            switch (e)
            {
            case u'"':
            case u'\\':
            case u'/':
                out.append(QChar(e));
                break;
            case u'b':
                out.append(QChar(u'\b'));
                break;
            case u'f':
                out.append(QChar(u'\f'));
                break;
            case u'n':
                out.append(QChar(u'\n'));
                break;
            case u'r':
                out.append(QChar(u'\r'));
                break;
            case u't':
                out.append(QChar(u'\t'));
                break;
            case u'u':
                out.append(QChar(static_cast<char16_t>(hex4())));
                break;
            default:
                bad_json(QStringLiteral("Invalid \\escape"), i_ - 2);
            }
        }
    }

    const QString &s_;
    qsizetype i_ = 0;
};

[[noreturn]] void bad_settings(const QString &what)
{
    throw SheetfoldError(ErrorKind::ValueError, QStringLiteral("Not a column settings file: ") + what);
}
} // namespace

ColumnSettings parse_column_settings(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        throw SheetfoldError(ErrorKind::UnicodeDecodeError, QStringLiteral("The file is not UTF-8 text."));
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    const Json doc = JsonParser(text).parse_document();
    if (doc.type != Json::Type::Array || doc.array.size() != 2)
        bad_settings(QStringLiteral("it is not an array of two objects."));
    const Json &names = doc.array[0];
    const Json &choices = doc.array[1];
    if (names.type != Json::Type::Object || choices.type != Json::Type::Object)
        bad_settings(QStringLiteral("it is not an array of two objects."));

    ColumnSettings out;
    // The names: one column per member in file order; the tables listed by the first.
    QStringList positions;
    QStringList addresses;
    QHash<QString, qsizetype> row_of;
    for (const auto &[position, column] : names.object)
    {
        if (column.type != Json::Type::Object)
            bad_settings(QStringLiteral("the names of position \"%1\" are not an object.").arg(position));
        if (positions.isEmpty())
            for (const auto &member : column.object)
            {
                row_of.insert(member.first, addresses.size());
                addresses.append(member.first);
            }
        else if (static_cast<qsizetype>(column.object.size()) != addresses.size())
            bad_settings(QStringLiteral("position \"%1\" lists other tables than position \"%2\".")
                             .arg(position, positions.first()));
        positions.append(position);
    }
    const qsizetype cols = positions.size();
    const qsizetype rows = addresses.size();
    std::vector<CellValue> cells(static_cast<size_t>(rows * cols));
    for (qsizetype c = 0; c < cols; ++c)
        for (const auto &[address, name] : names.object[static_cast<size_t>(c)].second.object)
        {
            const auto row = row_of.constFind(address);
            if (row == row_of.constEnd())
                bad_settings(QStringLiteral("position \"%1\" lists the table %2 that position \"%3\" lacks.")
                                 .arg(positions.at(c), address, positions.first()));
            if (name.type != Json::Type::String)
                bad_settings(
                    QStringLiteral("the name of %1 at position \"%2\" is not text.").arg(address, positions.at(c)));
            cells[static_cast<size_t>(*row * cols + c)] = CellValue::text(name.string);
        }
    out.names = DataTable::from_cells(std::move(cells), rows, cols);
    out.names.set_row_labels(Labels::texts(addresses));
    out.names.set_col_labels(Labels::texts(positions));

    const Json *include = nullptr;
    for (const auto &member : choices.object)
        if (member.first == QLatin1String("include"))
            include = &member.second;
    if (!include)
        bad_settings(QStringLiteral("the table choices have no \"include\"."));
    if (include->type != Json::Type::Object)
        bad_settings(QStringLiteral("\"include\" is not an object."));
    std::vector<CellValue> flags;
    QStringList toggled;
    for (const auto &[address, flag] : include->object)
    {
        if (flag.type != Json::Type::Bool)
            bad_settings(QStringLiteral("the choice of %1 is neither true nor false.").arg(address));
        flags.push_back(CellValue::boolean(flag.boolean));
        toggled.append(address);
    }
    out.toggle = DataTable::from_cells(std::move(flags), toggled.size(), 1);
    out.toggle.set_row_labels(Labels::texts(toggled));
    out.toggle.set_col_labels(Labels::texts({QStringLiteral("include")}));
    return out;
}

ColumnSettings read_column_settings(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SheetfoldError(ErrorKind::OSError,
                             QStringLiteral("Cannot read ") + path + QStringLiteral(": ") + file.errorString());
    return parse_column_settings(file.readAll());
}

DataTable update_df_mask(const DataTable &df_mask, const DataTable &file_names)
{
    if (file_names.cols() != df_mask.cols())
        return df_mask;
    QHash<QString, qsizetype> file_row;
    for (qsizetype r = 0; r < file_names.rows(); ++r)
        file_row.insert(file_names.row_labels().text(r), r);
    DataTable out = df_mask;
    for (qsizetype r = 0; r < df_mask.rows(); ++r)
    {
        const auto found = file_row.constFind(df_mask.row_labels().text(r));
        if (found == file_row.constEnd())
            continue;
        for (qsizetype c = 0; c < df_mask.cols(); ++c)
            out.set(r, c, file_names.at(*found, c));
    }
    return out;
}

DataTable update_df_mask_toggle(const DataTable &df_mask_toggle, const DataTable &file_toggle)
{
    QHash<QString, qsizetype> file_row;
    for (qsizetype r = 0; r < file_toggle.rows(); ++r)
        file_row.insert(file_toggle.row_labels().text(r), r);
    DataTable out = df_mask_toggle;
    if (file_toggle.cols() == 0 || df_mask_toggle.cols() == 0)
        return out;
    for (qsizetype r = 0; r < df_mask_toggle.rows(); ++r)
    {
        const auto found = file_row.constFind(df_mask_toggle.row_labels().text(r));
        if (found != file_row.constEnd())
            out.set(r, 0, file_toggle.at(*found, 0));
    }
    return out;
}

QString default_settings_file_name(const QDateTime &now)
{
    return QStringLiteral("Settings_") + now.toString(QStringLiteral("yy-MM-dd-HH-mm-ss")) + QStringLiteral(".json");
}

} // namespace sheetfold
