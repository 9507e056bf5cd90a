/*
 * Implements the value type exchanged with scripts and the objects and sequences behind it.
 * Scalars and strings sit directly in a variant; lists, maps, functions, objects and sequences sit
 * behind shared pointers. Database values and JSON come in through the script_value overloads and
 * rows through RowObject, while script_text writes a value out as text, recursing through lists
 * and maps. Reading a value as the wrong type does not throw but gives false, zero, an empty
 * container or a null pointer, so callers that need the difference must test the type first.
 */
#include "export/script_value.h"

#include <charconv>
#include <cmath>

#include "core/json.h"
#include "core/text.h"

namespace parlaverse {

namespace {

// as_string, as_list and as_map return references to these when the type does not match, so they
// must outlive every caller.
const std::string EMPTY_STRING;
const ScriptValue::List EMPTY_LIST;
const ScriptValue::Map EMPTY_MAP;

// An empty function acts as a sequence that has ended. The end is not remembered: another next()
// calls the function again, so it must be able to answer nullopt repeatedly.
class FunctionSequence : public ScriptSequence {
public:
    explicit FunctionSequence(std::function<std::optional<ScriptValue>()> next) : m_next(std::move(next)) {}
    std::optional<ScriptValue> next() override { return m_next ? m_next() : std::nullopt; }

private:
    std::function<std::optional<ScriptValue>()> m_next;
};

// Can be read once only, since each item is moved out as it is handed over; past the end it keeps
// answering nullopt.
class VectorSequence : public ScriptSequence {
public:
    explicit VectorSequence(std::vector<ScriptValue> items) : m_items(std::move(items)) {}
    std::optional<ScriptValue> next() override {
        if (m_pos >= m_items.size()) return std::nullopt;
        return std::move(m_items[m_pos++]);
    }

private:
    std::vector<ScriptValue> m_items;
    size_t m_pos = 0;
};

// One node of a JSON document; the root is shared so that nested objects
// handed out stay valid however long a script keeps them.
class JsonObject : public ScriptObject {
public:
    // node must point into the document that root owns, and that document must not change
    // afterwards, because a growing container could move its nodes.
    JsonObject(std::shared_ptr<const Json> root, const Json* node) : m_root(std::move(root)), m_node(node) {}

    std::optional<ScriptValue> field(std::string_view name) const override {
        if (!m_node->is_object()) return std::nullopt;
        auto it = m_node->find(name);
        // A missing key gives nullopt, while a key whose value is JSON null gives nil through
        // wrap.
        if (it == m_node->end()) return std::nullopt;
        return wrap(*it);
    }
    std::optional<ScriptValue> item(int64_t index) const override {
        // Script indexes start at 1: in an array of three, 1 to 3 read elements 0 to 2, and 0, 4
        // or a negative index give nullopt.
        if (!m_node->is_array() || index < 1 || static_cast<uint64_t>(index) > m_node->size())
            return std::nullopt;
        return wrap((*m_node)[static_cast<size_t>(index - 1)]);
    }
    std::optional<int64_t> length() const override { return static_cast<int64_t>(m_node->size()); }
    std::vector<std::string> keys() const override {
        std::vector<std::string> out;
        if (m_node->is_object())
            for (const auto& [key, value] : m_node->items()) out.push_back(key);
        return out;
    }
    std::string text() const override { return json_text(*m_node); }

private:
    // Containers are handed out as pointers into the shared document, so walking down a large tree
    // copies no subtree; script_value would copy one.
    ScriptValue wrap(const Json& node) const {
        if (node.is_object() || node.is_array())
            return ScriptValue(std::make_shared<JsonObject>(m_root, &node));
        return script_value(node);
    }

    std::shared_ptr<const Json> m_root;
    const Json* m_node;
};

// For display, not for parsing back: strings are not quoted, so the single item "a, b" and the two
// items "a" and "b" both give [a, b]. A nil item leaves an empty place, as in [1, , 2].
void append_list_text(std::string& out, const ScriptValue::List& list) {
    out += "[";
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) out += ", ";
        out += script_text(list[i]);
    }
    out += "]";
}

void append_map_text(std::string& out, const ScriptValue::Map& map) {
    out += "{";
    for (size_t i = 0; i < map.size(); ++i) {
        if (i) out += ", ";
        out += map[i].first + ": " + script_text(map[i].second);
    }
    out += "}";
}

// Length of the longest prefix of a UTF-8 sequence at text that is still
// valid, 0 when its first byte cannot start one. Ranges per the Unicode
// table of well-formed byte sequences, so that "maximal subparts" of invalid
// input each become one replacement character.
size_t valid_prefix(std::string_view text, bool& complete) {
    auto b = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    // text must not be empty, as the first byte is read without a check.
    unsigned char c = b(0);
    complete = false;
    size_t need = 0;
    // Limits for the next continuation byte. Only the first one may have narrower limits: they
    // keep out overlong forms after E0 and F0, surrogates after ED, and code points above U+10FFFF
    // after F4.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
        complete = true;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        // Stray continuation bytes, C0 and C1 (which could only start overlong forms), and F5 to
        // FF.
        return 0;
    }
    size_t i = 1;
    for (; i <= need && i < text.size(); ++i) {
        unsigned char d = b(i);
        // The offending byte is not counted, so the caller looks at it again as a possible start:
        // E2 82 41 returns 2, and the 41 survives as the letter A.
        if (d < lo || d > hi) return i;
        lo = 0x80;
        hi = 0xBF;
    }
    // False when the text ran out first: a final E2 82 leaves i at 2 where 3 is needed.
    complete = i == need + 1;
    return i;
}

}  // namespace

ScriptValue ScriptValue::function(ScriptFunction fn) {
    ScriptValue v;
    v.m_data = std::make_shared<const ScriptFunction>(std::move(fn));
    return v;
}

// The items are const behind a shared pointer, so copies of the value share one list and none can
// change it for the others.
ScriptValue ScriptValue::list(List items) {
    ScriptValue v;
    v.m_data = std::make_shared<const List>(std::move(items));
    return v;
}

ScriptValue ScriptValue::map(Map entries) {
    ScriptValue v;
    v.m_data = std::make_shared<const Map>(std::move(entries));
    return v;
}

// Not a truth test: a nonzero number or a nonempty string gives false as well.
bool ScriptValue::as_bool() const {
    auto* b = std::get_if<bool>(&m_data);
    return b && *b;
}

// A double loses its fraction toward zero, so 2.9 gives 2 and -2.9 gives -2; bools and strings are
// not converted and give 0.
int64_t ScriptValue::as_int() const {
    if (auto* i = std::get_if<int64_t>(&m_data)) return *i;
    if (auto* d = std::get_if<double>(&m_data)) return static_cast<int64_t>(*d);
    return 0;
}

double ScriptValue::as_double() const {
    if (auto* d = std::get_if<double>(&m_data)) return *d;
    if (auto* i = std::get_if<int64_t>(&m_data)) return static_cast<double>(*i);
    return 0.0;
}

const std::string& ScriptValue::as_string() const {
    auto* s = std::get_if<std::string>(&m_data);
    return s ? *s : EMPTY_STRING;
}

const std::shared_ptr<const ScriptObject>& ScriptValue::as_object() const {
    static const std::shared_ptr<const ScriptObject> none;
    auto* p = std::get_if<std::shared_ptr<const ScriptObject>>(&m_data);
    return p ? *p : none;
}

const std::shared_ptr<ScriptSequence>& ScriptValue::as_sequence() const {
    static const std::shared_ptr<ScriptSequence> none;
    auto* p = std::get_if<std::shared_ptr<ScriptSequence>>(&m_data);
    return p ? *p : none;
}

const std::shared_ptr<const ScriptFunction>& ScriptValue::as_function() const {
    static const std::shared_ptr<const ScriptFunction> none;
    auto* p = std::get_if<std::shared_ptr<const ScriptFunction>>(&m_data);
    return p ? *p : none;
}

const ScriptValue::List& ScriptValue::as_list() const {
    auto* p = std::get_if<std::shared_ptr<const List>>(&m_data);
    return p && *p ? **p : EMPTY_LIST;
}

const ScriptValue::Map& ScriptValue::as_map() const {
    auto* p = std::get_if<std::shared_ptr<const Map>>(&m_data);
    return p && *p ? **p : EMPTY_MAP;
}

// Scans to the end so that the last of several equal keys wins: with a = 1 followed by a = 2 it
// finds 2. The pointer leads into the shared map and is valid only while some value still holds
// that map.
const ScriptValue* ScriptValue::find(std::string_view name) const {
    const ScriptValue* found = nullptr;
    for (const auto& [key, value] : as_map())
        if (key == name) found = &value;
    return found;
}

std::string ScriptValue::text() const { return script_text(*this); }

std::string ScriptJson::quote(std::string_view text) {
    return escape(Json(std::string(text)).dump(-1, ' ', true));
}

// Takes finished JSON, where these three characters can occur only inside strings, so the escapes
// read back as the same text. It keeps a script end tag within a string from being seen by an HTML
// parser when the JSON is embedded in a page.
std::string ScriptJson::escape(std::string_view json) {
    std::string out;
    out.reserve(json.size());
    for (char c : json) {
        if (c == '<') out += "\\u003c";
        else if (c == '>') out += "\\u003e";
        else if (c == '&') out += "\\u0026";
        else out += c;
    }
    return out;
}

std::shared_ptr<ScriptSequence> make_sequence(std::function<std::optional<ScriptValue>()> next) {
    return std::make_shared<FunctionSequence>(std::move(next));
}

std::shared_ptr<ScriptSequence> make_sequence(std::vector<ScriptValue> items) {
    return std::make_shared<VectorSequence>(std::move(items));
}

RowObject::RowObject(Row row, Derived derived) : m_row(std::move(row)), m_derived(std::move(derived)) {}

std::optional<ScriptValue> RowObject::field(std::string_view name) const {
    if (m_derived) {
        if (auto v = m_derived(name)) return v;
    }
    // Separates a column that holds NULL, which gives nil, from a name the row does not have,
    // which gives nullopt.
    if (!m_row.contains(name)) return std::nullopt;
    return script_value(m_row.get(name));
}

// Shows the raw columns only; derived fields are not listed.
std::string RowObject::text() const {
    std::string out = "{";
    for (size_t i = 0; i < m_row.size(); ++i) {
        if (i) out += ", ";
        out += m_row.names()[i] + ": " + m_row.values()[i].repr();
    }
    return out + "}";
}

ScriptValue script_value(const Value& value) {
    switch (value.type()) {
        case Value::Type::Integer:
            return value.integer();
        case Value::Type::Real:
            return value.real();
        case Value::Type::Text:
        case Value::Type::Blob:
            // Bytes are passed on unchecked, since a script may need them as they are; script_text
            // replaces invalid UTF-8 when the string is written.
            return value.bytes();
        default:
            return {};
    }
}

ScriptValue script_value(const Json& value) {
    // Copies the whole container to get a root that can be shared. Where a shared_ptr already
    // exists, the overload taking it avoids the copy.
    if (value.is_object() || value.is_array()) return script_value(std::make_shared<const Json>(value));
    switch (value.type()) {
        case Json::value_t::boolean:
            return value.get<bool>();
        case Json::value_t::number_integer:
            return value.get<int64_t>();
        // The JSON parser stores non-negative integers as unsigned, so this is the usual case for
        // them. Values above INT64_MAX become doubles and lose precision: 18446744073709551615
        // becomes about 1.8446744073709552e19.
        case Json::value_t::number_unsigned: {
            auto u = value.get<uint64_t>();
            if (u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(u);
            return static_cast<double>(u);
        }
        case Json::value_t::number_float:
            return value.get<double>();
        case Json::value_t::string:
            return value.get_ref<const std::string&>();
        case Json::value_t::binary: {
            const auto& bin = value.get_binary();
            return std::string(bin.begin(), bin.end());
        }
        default:
            return {};
    }
}

ScriptValue script_value(std::shared_ptr<const Json> value) {
    if (!value) return {};
    if (!value->is_object() && !value->is_array()) return script_value(*value);
    // Taken while value still owns the document, because the move leaves value empty.
    const Json* node = value.get();
    return ScriptValue(std::make_shared<JsonObject>(std::move(value), node));
}

std::shared_ptr<const ScriptObject> script_object(Row row, RowObject::Derived derived) {
    return std::make_shared<RowObject>(std::move(row), std::move(derived));
}

// 3.0 gives 3 and -0.0 gives 0. The finite and size tests also keep the integer cast within range.
std::string format_number(double value) {
    // Whole values below 1e16 read as integers; from there on the shortest
    // form switches to an exponent, as the program's other output does.
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e16)
        return std::to_string(static_cast<int64_t>(value));
    // Without a precision, to_chars writes the fewest digits that read back as the same double:
    // 0.1 stays 0.1 and 1e16 becomes 1e+16. It adds no terminating zero, so the string is built
    // from the end pointer.
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    if (ec != std::errc()) return "nan";
    return std::string(buf, end);
}

std::string script_text(const ScriptValue& value) {
    std::string out;
    // Nil writes nothing, so an empty field leaves no trace in the output.
    if (value.is_nil()) return out;
    if (value.is_bool()) return value.as_bool() ? "true" : "false";
    if (value.is_int()) return std::to_string(value.as_int());
    if (value.is_double()) return format_number(value.as_double());
    if (value.is_string()) {
        append_utf8_replacing(out, value.as_string());
        return out;
    }
    if (value.is_object()) return value.as_object() ? value.as_object()->text() : out;
    // Only a marker, because listing the items would use the sequence up.
    if (value.is_sequence()) return "<sequence>";
    if (value.is_function()) return "<function>";
    if (value.is_list()) append_list_text(out, value.as_list());
    if (value.is_map()) append_map_text(out, value.as_map());
    return out;
}

void append_utf8_replacing(std::string& out, std::string_view bytes) {
    if (is_valid_utf8(bytes)) {
        out.append(bytes);
        return;
    }
    static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
    size_t i = 0;
    // Each invalid part becomes one replacement character: 61 FF E2 82 62 gives a, one for FF, one
    // for E2 82 together, then b.
    while (i < bytes.size()) {
        bool complete = false;
        size_t n = valid_prefix(bytes.substr(i), complete);
        if (complete) {
            out.append(bytes.substr(i, n));
        } else {
            out.append(REPLACEMENT);
            // A byte that cannot start a sequence has length 0 and must still be stepped over, or
            // the loop would never end.
            if (n == 0) n = 1;
        }
        i += n;
    }
}

}  // namespace parlaverse
