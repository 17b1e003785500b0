/*
 * Implements the JSON tree: objects as an ordered list of members, and values as a variant that
 * keeps a number as its text. Keeping the text preserves long digits and the way a number was
 * written; to_double and to_integer convert it when asked. Reading is forgiving: a wrong type, a
 * missing key or an index out of range yields a fallback, an empty container or a shared null
 * instead of an error, so lookups can be chained. from_variant and to_variant translate whole
 * trees to and from Qt's variants by recursion.
 */
#include "core/json/json_value.h"

#include "core/read/cell_value.h"

#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

#include <cmath>
#include <limits>

namespace sheetfold
{

namespace
{
// One static null, so that the lookups returning a reference have something lasting to refer to
// when nothing is found.
const JsonValue &null_value()
{
    static const JsonValue null;
    return null;
}

// Whether `text` is one JSON number: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_number_text(const QByteArray &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    // Moves i over a run of digits and tells whether there was at least one, which is what makes
    // "-", "1." and "2e+" fail below.
    auto digits = [&] {
        const qsizetype from = i;
        while (i < n && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i > from;
    };
    if (i < n && text[i] == '-')
        ++i;
    if (i < n && text[i] == '0')
        ++i;
    else if (!digits())
        return false;
    if (i < n && text[i] == '.')
    {
        ++i;
        if (!digits())
            return false;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E'))
    {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (!digits())
            return false;
    }
    // Rejects anything left over: for "01" the zero is taken, i is 1 and n is 2.
    return i == n;
}

// Looks only for a point or an exponent, so it is meaningful just for text already known to be a
// number. "1e3" does not count, although its value is whole.
bool is_integer_text(const QByteArray &text)
{
    return !text.contains('.') && !text.contains('e') && !text.contains('E');
}

// 2^53: every whole number up to it is exact as a double.
constexpr double EXACT_DOUBLE_LIMIT = 9007199254740992.0;
} // namespace

// A missing key and a stored null look the same here; find() tells them apart.
const JsonValue &JsonObject::value(const QString &key) const
{
    const JsonValue *found = find(key);
    return found ? *found : null_value();
}

// The pointer leads into the member list, so adding or removing members can leave it dangling.
const JsonValue *JsonObject::find(const QString &key) const
{
    for (const JsonMember &member : members_)
        if (member.key == key)
            return &member.value;
    return nullptr;
}

// An existing key keeps its position and only its value changes; a new key goes to the end.
JsonObject &JsonObject::insert(const QString &key, JsonValue value)
{
    for (JsonMember &member : members_)
    {
        if (member.key == key)
        {
            member.value = std::move(value);
            return *this;
        }
    }
    members_.push_back(JsonMember{key, std::move(value)});
    return *this;
}

JsonObject &JsonObject::append(const QString &key, JsonValue value)
{
    // Checked only in builds with assertions. Skipping the search is what makes this cheaper than
    // insert(), and the caller has to know that the key is new, since find() would only ever reach
    // the first of two equal keys.
    Q_ASSERT(!contains(key));
    members_.push_back(JsonMember{key, std::move(value)});
    return *this;
}

bool JsonObject::remove(const QString &key)
{
    for (auto it = members_.begin(); it != members_.end(); ++it)
    {
        if (it->key == key)
        {
            members_.erase(it);
            return true;
        }
    }
    return false;
}

QStringList JsonObject::keys() const
{
    QStringList out;
    out.reserve(size());
    for (const JsonMember &member : members_)
        out.append(member.key);
    return out;
}

bool JsonObject::operator==(const JsonObject &other) const
{
    // Compares in stored order, so the same members in a different order are not equal.
    return members_ == other.members_;
}

JsonValue::JsonValue(double d)
{
    // NaN and the infinities have no JSON number form, so data_ is left as it was initialised for
    // them.
    if (std::isfinite(d))
        data_ = Number{float_text(d).toLatin1()};
}

JsonValue::JsonValue(const QStringList &texts)
{
    JsonArray a;
    a.reserve(static_cast<size_t>(texts.size()));
    for (const QString &text : texts)
        a.emplace_back(text);
    data_ = std::move(a);
}

std::optional<JsonValue> JsonValue::from_number_text(const QByteArray &text)
{
    // Guards what to_double and to_integer rely on: that stored number text follows the JSON
    // grammar.
    if (!is_number_text(text))
        return std::nullopt;
    JsonValue v;
    v.data_ = Number{text};
    return v;
}

JsonValue JsonValue::from_variant(const QVariant &v)
{
    switch (v.typeId())
    {
    case QMetaType::Bool:
        return JsonValue(v.toBool());
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    // Character types are taken as small integers, not as letters.
    case QMetaType::Char:
    case QMetaType::SChar:
        return JsonValue(v.toLongLong());
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UChar:
        return JsonValue(v.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return JsonValue(v.toDouble());
    case QMetaType::QString:
        return JsonValue(v.toString());
    case QMetaType::QStringList:
        return JsonValue(v.toStringList());
    case QMetaType::QVariantList: {
        JsonArray a;
        for (const QVariant &item : v.toList())
            a.push_back(from_variant(item));
        return JsonValue(std::move(a));
    }
    case QMetaType::QVariantMap: {
        JsonObject o;
        const QVariantMap map = v.toMap();
        // A QVariantMap holds a key once, so append() may skip the search; the members come out
        // sorted by key.
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            o.append(it.key(), from_variant(it.value()));
        return JsonValue(std::move(o));
    }
    case QMetaType::QVariantHash: {
        // A hash has no order of its own: take its keys sorted, as a map would give them.
        const QVariantHash hash = v.toHash();
        QStringList keys = hash.keys();
        keys.sort();
        JsonObject o;
        for (const QString &key : keys)
            o.append(key, from_variant(hash.value(key)));
        return JsonValue(std::move(o));
    }
    default:
        // Other types as their text where they have one (a date and time in ISO form), as
        // Qt's JSON module takes them.
        if (v.canConvert<QString>())
        {
            QString text = v.toString();
            // A type whose text is empty becomes null, as does one without any text; an empty
            // QString was handled above and stays a string.
            if (!text.isEmpty())
                return JsonValue(std::move(text));
        }
        return JsonValue();
    }
}

QVariant JsonValue::to_variant() const
{
    switch (type())
    {
    case Type::Null:
        // A valid variant holding nullptr, which differs from an invalid QVariant.
        return QVariant::fromValue(nullptr);
    case Type::Bool:
        return QVariant(std::get<bool>(data_));
    case Type::Number: {
        // Whole numbers come out as integers even when written otherwise, so 5.0 gives 5;
        // fractions and whole numbers beyond to_integer's reach become doubles.
        if (const std::optional<qint64> n = to_integer())
            return QVariant(static_cast<qlonglong>(*n));
        return QVariant(to_double());
    }
    case Type::String:
        return QVariant(std::get<QString>(data_));
    case Type::Array: {
        QVariantList out;
        out.reserve(static_cast<qsizetype>(array().size()));
        for (const JsonValue &item : array())
            out.append(item.to_variant());
        return out;
    }
    case Type::Object:
        return to_variant_map();
    }
    return {};
}

// QVariantMap sorts by key, so the member order is lost. A value that is not an object gives an
// empty map.
QVariantMap JsonValue::to_variant_map() const
{
    QVariantMap out;
    for (const JsonMember &member : object())
        out.insert(member.key, member.value.to_variant());
    return out;
}

bool JsonValue::to_bool(bool fallback) const
{
    // No conversion between types: the number 1 or the text "true" gives the fallback.
    const bool *b = std::get_if<bool>(&data_);
    return b ? *b : fallback;
}

QString JsonValue::to_string(const QString &fallback) const
{
    const QString *s = std::get_if<QString>(&data_);
    return s ? *s : fallback;
}

QByteArray JsonValue::number_text() const
{
    // An empty result means "not a number", since valid number text has at least one digit.
    const Number *n = std::get_if<Number>(&data_);
    return n ? n->text : QByteArray();
}

double JsonValue::to_double(double fallback) const
{
    const Number *n = std::get_if<Number>(&data_);
    if (!n)
        return fallback;
    // The text is a valid number, so the only way this fails is by range.
    bool ok = false;
    const double d = n->text.toDouble(&ok);
    if (ok)
        return d;
    return n->text.startsWith('-') ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
}

std::optional<qint64> JsonValue::to_integer() const
{
    const Number *n = std::get_if<Number>(&data_);
    if (!n)
        return std::nullopt;
    // Whole-number text is converted directly, because a double would round it: 9007199254740993
    // stays exact here but would become 9007199254740992. Beyond the 64-bit range there is no
    // result.
    if (is_integer_text(n->text))
    {
        bool ok = false;
        const qint64 v = n->text.toLongLong(&ok);
        return ok ? std::optional<qint64>(v) : std::nullopt;
    }
    const double d = to_double();
    // Text with a point or exponent goes through a double: "1e3" gives 1000, "1.5" nothing. "1e16"
    // gives nothing either, being above 2^53, though the same number written out in digits is
    // accepted above. The limit also keeps the cast below within range.
    if (!std::isfinite(d) || d != std::floor(d) || std::abs(d) > EXACT_DOUBLE_LIMIT)
        return std::nullopt;
    return static_cast<qint64>(d);
}

const JsonArray &JsonValue::array() const
{
    // Static, so the returned reference stays valid for values that are not arrays, and callers
    // can loop over the result without checking the type.
    static const JsonArray empty;
    const JsonArray *a = std::get_if<JsonArray>(&data_);
    return a ? *a : empty;
}

const JsonObject &JsonValue::object() const
{
    static const JsonObject empty;
    const JsonObject *o = std::get_if<JsonObject>(&data_);
    return o ? *o : empty;
}

const JsonValue &JsonValue::operator[](const QString &key) const
{
    // Works on any type: a value that is not an object acts as an empty one, so a chain of lookups
    // through a missing part ends in null.
    return object().value(key);
}

const JsonValue &JsonValue::operator[](qsizetype index) const
{
    const JsonArray &a = array();
    // A negative index does not count from the end; it gives null, like one past the last item.
    return index >= 0 && index < static_cast<qsizetype>(a.size()) ? a[static_cast<size_t>(index)] : null_value();
}

bool JsonValue::operator==(const JsonValue &other) const
{
    // The types must match as well as the contents, so the number 1 and the text "1" differ.
    return data_ == other.data_;
}

} // namespace sheetfold
