#pragma once
// Values that C++ hands to scripts (templates) and gets back from them. The
// scripting side never sees our record types: it sees objects whose fields
// are read by name on demand, sequences read one item at a time, and
// functions. Later modules expose their records by implementing ScriptObject.

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.h"
#include "core/value.h"

namespace parlaverse {

class ScriptValue;
class ScriptObject;
class ScriptSequence;

using ScriptArgs = std::span<const ScriptValue>;
/// A C++ function callable from scripts; exceptions it throws reach the
/// script as errors and, uncaught there, the caller of the script unchanged.
using ScriptFunction = std::function<ScriptValue(ScriptArgs)>;

/// One value: nil, boolean, integer, number, string (bytes, normally UTF-8),
/// object, sequence, function, or a small eager list or map.
class ScriptValue {
public:
    using List = std::vector<ScriptValue>;
    /// Entries in order; a later entry wins over an earlier one of the same name.
    using Map = std::vector<std::pair<std::string, ScriptValue>>;

    ScriptValue() = default;
    ScriptValue(std::nullptr_t) {}
    // Only a real bool: pointers and lambdas must not turn into booleans.
    template <std::same_as<bool> B>
    ScriptValue(B value) : m_data(value) {}
    template <std::integral T>
    requires(!std::same_as<T, bool>) ScriptValue(T value) : m_data(static_cast<int64_t>(value)) {}
    ScriptValue(double value) : m_data(value) {}
    ScriptValue(std::string text) : m_data(std::move(text)) {}
    ScriptValue(std::string_view text) : m_data(std::string(text)) {}
    ScriptValue(const char* text) : m_data(std::string(text)) {}
    template <std::derived_from<ScriptObject> T>
    ScriptValue(std::shared_ptr<T> object) : m_data(std::shared_ptr<const ScriptObject>(std::move(object))) {}
    template <std::derived_from<ScriptSequence> T>
    ScriptValue(std::shared_ptr<T> sequence) : m_data(std::shared_ptr<ScriptSequence>(std::move(sequence))) {}

    static ScriptValue function(ScriptFunction fn);
    static ScriptValue list(List items);
    static ScriptValue map(Map entries);

    bool is_nil() const { return m_data.index() == 0; }
    bool is_bool() const { return std::holds_alternative<bool>(m_data); }
    bool is_int() const { return std::holds_alternative<int64_t>(m_data); }
    bool is_double() const { return std::holds_alternative<double>(m_data); }
    bool is_number() const { return is_int() || is_double(); }
    bool is_string() const { return std::holds_alternative<std::string>(m_data); }
    bool is_object() const { return std::holds_alternative<std::shared_ptr<const ScriptObject>>(m_data); }
    bool is_sequence() const { return std::holds_alternative<std::shared_ptr<ScriptSequence>>(m_data); }
    bool is_function() const { return std::holds_alternative<std::shared_ptr<const ScriptFunction>>(m_data); }
    bool is_list() const { return std::holds_alternative<std::shared_ptr<const List>>(m_data); }
    bool is_map() const { return std::holds_alternative<std::shared_ptr<const Map>>(m_data); }

    /// Truth as scripts see it: only nil and false are false.
    bool truthy() const { return !is_nil() && !(is_bool() && !as_bool()); }

    // Typed reads; a value of another type gives the type's empty value
    // (a number of either kind reads as the other).
    bool as_bool() const;
    int64_t as_int() const;
    double as_double() const;
    const std::string& as_string() const;
    const std::shared_ptr<const ScriptObject>& as_object() const;
    const std::shared_ptr<ScriptSequence>& as_sequence() const;
    const std::shared_ptr<const ScriptFunction>& as_function() const;
    const List& as_list() const;
    const Map& as_map() const;

    /// The entry of a map value, absent for other values and missing names.
    const ScriptValue* find(std::string_view name) const;

    /// The text form that templates write: see script_text.
    std::string text() const;

private:
    std::variant<std::monostate, bool, int64_t, double, std::string, std::shared_ptr<const ScriptObject>,
                 std::shared_ptr<ScriptSequence>, std::shared_ptr<const ScriptFunction>,
                 std::shared_ptr<const List>, std::shared_ptr<const Map>>
        m_data;
};

using ScriptMap = ScriptValue::Map;
using ScriptList = ScriptValue::List;

/// A record-like value whose fields are computed when a script reads them.
class ScriptObject {
public:
    virtual ~ScriptObject() = default;
    /// The field of that name; absent when the object has none (reads as nil).
    virtual std::optional<ScriptValue> field(std::string_view name) const = 0;
    /// The item at a 1-based position, for list-like objects.
    virtual std::optional<ScriptValue> item(int64_t /*index*/) const { return std::nullopt; }
    /// The number of items (list-like) or fields, when the object knows it.
    virtual std::optional<int64_t> length() const { return std::nullopt; }
    /// The field names in their natural order, for iteration; may be empty.
    virtual std::vector<std::string> keys() const { return {}; }
    /// What a template writes for the object itself.
    virtual std::string text() const { return "<object>"; }
    /// Appends text() to out; objects holding long text append it without
    /// a copy in between.
    virtual void append_text(std::string& out) const { out += text(); }
    /// About how much memory the object keeps alive outside the script's
    /// own heap. The script's collector only sees a small box per object;
    /// counting this makes it run often enough that objects dropped by a
    /// loop over a long chat do not pile up.
    virtual size_t held_bytes() const { return 0; }
};

/// JSON text already made safe for a page's script ("<", ">" and "&" as
/// escapes): the json_script helper writes it as it is. For large values
/// made in C++ (a long chat's timeline map), which as script values would be
/// held several times over on their way to text.
class ScriptJson : public ScriptObject {
public:
    explicit ScriptJson(std::string text) : m_text(std::move(text)) {}
    std::optional<ScriptValue> field(std::string_view) const override { return std::nullopt; }
    std::string text() const override { return m_text; }
    void append_text(std::string& out) const override { out += m_text; }
    size_t held_bytes() const override { return m_text.size(); }
    /// A string as a JSON string literal (non-ASCII as escapes) for a script.
    static std::string quote(std::string_view text);
    /// JSON text with "<", ">" and "&" escaped, so that no value can end the
    /// script element or open markup.
    static std::string escape(std::string_view json);

private:
    std::string m_text;
};

/// A lazy, single-pass series of values: each next() reads one more item, so
/// a script looping over it never holds all items at once.
class ScriptSequence {
public:
    virtual ~ScriptSequence() = default;
    /// The next item, or absent at the end.
    virtual std::optional<ScriptValue> next() = 0;
};

/// A sequence that calls next for each item.
std::shared_ptr<ScriptSequence> make_sequence(std::function<std::optional<ScriptValue>()> next);
/// A sequence over items held in memory.
std::shared_ptr<ScriptSequence> make_sequence(std::vector<ScriptValue> items);

/// A database row as an object: columns by name, then fields from derived
/// (consulted first, so it may also replace a column) for anything else.
class RowObject : public ScriptObject {
public:
    using Derived = std::function<std::optional<ScriptValue>(std::string_view name)>;
    explicit RowObject(Row row, Derived derived = {});
    std::optional<ScriptValue> field(std::string_view name) const override;
    std::optional<int64_t> length() const override { return static_cast<int64_t>(m_row.size()); }
    std::vector<std::string> keys() const override { return m_row.names(); }
    std::string text() const override;
    const Row& row() const { return m_row; }

private:
    Row m_row;
    Derived m_derived;
};

/// An SQL value: NULL as nil, BLOBs as their raw bytes.
ScriptValue script_value(const Value& value);
/// JSON scalars as values; objects and arrays as objects over a shared copy,
/// read lazily (keys in order, array items from 1).
ScriptValue script_value(const Json& value);
ScriptValue script_value(std::shared_ptr<const Json> value);
/// A row as a RowObject.
std::shared_ptr<const ScriptObject> script_object(Row row, RowObject::Derived derived = {});

/// A number as the program writes numbers: whole values without a decimal
/// point, others in their shortest exact form ("0.1", "1e+16").
std::string format_number(double value);

/// Text form of a value as templates write it: nil as nothing, booleans as
/// "true"/"false", numbers by format_number, strings as UTF-8 (invalid bytes
/// become U+FFFD), objects by their text(), lists and maps in brackets.
std::string script_text(const ScriptValue& value);

/// Appends bytes as UTF-8, each maximal invalid sequence replaced by U+FFFD.
void append_utf8_replacing(std::string& out, std::string_view bytes);

}  // namespace parlaverse
