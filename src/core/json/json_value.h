#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <concepts>
#include <cstddef>
#include <optional>
#include <variant>
#include <vector>

namespace sheetfold
{

class JsonValue;
struct JsonMember;
class JsonParser;

using JsonArray = std::vector<JsonValue>;

// A JSON object that keeps its members in the order they were added or read (QJsonObject and
// QVariantMap sort them). A key stands once: setting it again replaces its value in its place.
class JsonObject
{
  public:
    // Declared here and defaulted below, where a member is a complete type.
    JsonObject();
    JsonObject(const JsonObject &);
    JsonObject(JsonObject &&) noexcept;
    JsonObject &operator=(const JsonObject &);
    JsonObject &operator=(JsonObject &&) noexcept;
    ~JsonObject();

    qsizetype size() const;
    bool is_empty() const;
    bool contains(const QString &key) const { return find(key) != nullptr; }
    // The member's value; null when there is no such member.
    const JsonValue &value(const QString &key) const;
    const JsonValue *find(const QString &key) const;
    // Adds a member at the end, or replaces the value of an existing one in its place.
    JsonObject &insert(const QString &key, JsonValue value);
    // Adds a member at the end without looking for the key: only for keys known to be new
    // (those of a map), where insert would search every member each time.
    JsonObject &append(const QString &key, JsonValue value);
    bool remove(const QString &key);
    QStringList keys() const;

    const JsonMember *begin() const;
    const JsonMember *end() const;

    bool operator==(const JsonObject &other) const; // the same members in the same order

  private:
    friend class JsonParser;
    std::vector<JsonMember> members_;
};

// One JSON value. A number keeps the text it was read or made with, so numbers that this
// program only passes on (ids, other members of a settings file) are written back exactly
// as they stood, whatever their size or precision.
class JsonValue
{
  public:
    enum class Type
    {
        Null,
        Bool,
        Number,
        String,
        Array,
        Object,
    };

    JsonValue() = default; // null
    JsonValue(std::nullptr_t) {}
    JsonValue(bool b) : data_(b) {}
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    JsonValue(T n) : data_(Number{QByteArray::number(n)})
    {
    }
    // Written in its shortest round-trip form as Python writes a float ("1.5", "2.0",
    // "1e+16"); NaN and the infinities, which JSON cannot hold, become null.
    JsonValue(double d);
    JsonValue(const QString &s) : data_(s) {}
    JsonValue(QString &&s) : data_(std::move(s)) {}
    JsonValue(QLatin1String s) : data_(QString(s)) {}
    JsonValue(const char *) = delete; // would become a bool; say QStringLiteral
    JsonValue(const QStringList &texts);
    JsonValue(JsonArray a) : data_(std::move(a)) {}
    JsonValue(JsonObject o) : data_(std::move(o)) {}

    // A number given as its JSON text ("12", "-0.5e3"); nothing when the text is no JSON number.
    static std::optional<JsonValue> from_number_text(const QByteArray &text);
    // Maps and hashes become objects (in their key order), lists arrays, numbers, texts and
    // flags themselves, other types their text (null when they have none); an invalid or
    // null variant gives null.
    static JsonValue from_variant(const QVariant &v);
    // The value as Qt's JSON module gives it: objects as QVariantMap, arrays as QVariantList,
    // null as a null std::nullptr_t variant, whole numbers that fit as qlonglong, others as double.
    QVariant to_variant() const;
    // An object as a QVariantMap (member order is lost); empty for any other value.
    QVariantMap to_variant_map() const;

    Type type() const { return static_cast<Type>(data_.index()); }
    bool is_null() const { return type() == Type::Null; }
    bool is_bool() const { return type() == Type::Bool; }
    bool is_number() const { return type() == Type::Number; }
    bool is_string() const { return type() == Type::String; }
    bool is_array() const { return type() == Type::Array; }
    bool is_object() const { return type() == Type::Object; }

    bool to_bool(bool fallback = false) const;
    // The text of a string value; `fallback` for any other value.
    QString to_string(const QString &fallback = {}) const;
    // The JSON text of a number; empty for any other value.
    QByteArray number_text() const;
    // The number as a double (huge numbers give an infinity); `fallback` for any other value.
    double to_double(double fallback = 0) const;
    // The number when it is a whole number within qint64 ("7", "-3", "2.0", "1e3").
    std::optional<qint64> to_integer() const;

    const JsonArray &array() const;   // empty for any other value
    const JsonObject &object() const; // empty for any other value
    JsonArray *as_array() { return std::get_if<JsonArray>(&data_); }
    JsonObject *as_object() { return std::get_if<JsonObject>(&data_); }

    // Member of an object, element of an array; null when absent.
    const JsonValue &operator[](const QString &key) const;
    const JsonValue &operator[](qsizetype index) const;

    bool operator==(const JsonValue &other) const;

  private:
    struct Number
    {
        QByteArray text;
        bool operator==(const Number &) const = default;
    };
    // The order of the alternatives is the order of Type.
    std::variant<std::monostate, bool, Number, QString, JsonArray, JsonObject> data_;
};

struct JsonMember
{
    QString key;
    JsonValue value;
    bool operator==(const JsonMember &) const = default;
};

inline JsonObject::JsonObject() = default;
inline JsonObject::JsonObject(const JsonObject &) = default;
inline JsonObject::JsonObject(JsonObject &&) noexcept = default;
inline JsonObject &JsonObject::operator=(const JsonObject &) = default;
inline JsonObject &JsonObject::operator=(JsonObject &&) noexcept = default;
inline JsonObject::~JsonObject() = default;

inline qsizetype JsonObject::size() const
{
    return static_cast<qsizetype>(members_.size());
}

inline bool JsonObject::is_empty() const
{
    return members_.empty();
}

inline const JsonMember *JsonObject::begin() const
{
    return members_.data();
}

inline const JsonMember *JsonObject::end() const
{
    return members_.data() + members_.size();
}

} // namespace sheetfold
