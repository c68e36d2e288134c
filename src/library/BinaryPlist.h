#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

// A property-list value of the kinds the library stores: dictionary (keys in
// their written order), array, integer, text, data and Boolean.
struct PlistValue {
    using Array = std::vector<PlistValue>;
    using Dictionary = std::vector<std::pair<QString, PlistValue>>;

    std::variant<bool, int64_t, QString, QByteArray, Array, Dictionary> value;

    PlistValue() : value(false) { }
    PlistValue(bool b) : value(b) { }
    PlistValue(int64_t i) : value(i) { }
    PlistValue(int i) : value(int64_t(i)) { }
    PlistValue(QString s) : value(std::move(s)) { }
    PlistValue(const char* s) : value(QString::fromUtf8(s)) { }
    PlistValue(QByteArray d) : value(std::move(d)) { }
    PlistValue(Array a) : value(std::move(a)) { }
    PlistValue(Dictionary d) : value(std::move(d)) { }

    const bool* asBool() const { return std::get_if<bool>(&value); }
    const int64_t* asInteger() const { return std::get_if<int64_t>(&value); }
    const QString* asString() const { return std::get_if<QString>(&value); }
    const QByteArray* asData() const { return std::get_if<QByteArray>(&value); }
    const Array* asArray() const { return std::get_if<Array>(&value); }
    const Dictionary* asDictionary() const { return std::get_if<Dictionary>(&value); }

    // The value of `key` in a dictionary (the last one when written twice).
    const PlistValue* find(const QString& key) const;

    bool operator==(const PlistValue& other) const { return value == other.value; }
};

class BinaryPlistError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The platform's binary property-list format ("bplist00"). Writing is
// deterministic: the same value always gives the same bytes. Reading checks
// every offset, length and reference against the data, refuses cycles,
// deeper nesting than `maximumDepth` and kinds it does not know.
namespace BinaryPlist {

inline constexpr qsizetype maximumSize = 16 * 1024 * 1024;
inline constexpr int maximumDepth = 32;

QByteArray encode(const PlistValue& root);
// Throws BinaryPlistError.
PlistValue decode(const QByteArray& bytes);

} // namespace BinaryPlist
