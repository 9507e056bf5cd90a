#include "export/template_helpers.h"

#include <algorithm>
#include <cctype>
#include <ctime>

#include "core/conf.h"
#include "core/dates.h"
#include "core/error.h"
#include "core/json.h"
#include "core/media.h"
#include "core/sql_name.h"
#include "core/text.h"
#include "core/unicode.h"
#include "core/util.h"
#include "db/contact_stats.h"
#include "export/template_texts.h"

namespace parlaverse::template_detail {

namespace {

const ScriptValue& arg(ScriptArgs args, size_t index) {
    static const ScriptValue nil;
    return index < args.size() ? args[index] : nil;
}

std::string text_arg(ScriptArgs args, size_t index, const std::string& fallback = "") {
    const ScriptValue& value = arg(args, index);
    return value.is_nil() ? fallback : value.text();
}

// The settings, read by name when a template asks: conf.DisabledColour.
class ConfObject : public ScriptObject {
public:
    std::optional<ScriptValue> field(std::string_view name) const override {
        if (!conf::has(name)) return std::nullopt;
        return script_value(conf::get(name));
    }
    std::string text() const override { return "<settings>"; }
};

// A count given as a number, or as anything with a length.
std::optional<int64_t> count_arg(const ScriptValue& value) {
    if (value.is_number()) return value.as_int();
    if (value.is_list()) return static_cast<int64_t>(value.as_list().size());
    if (value.is_string()) return to_int(value.as_string());
    if (value.is_object() && value.as_object()) return value.as_object()->length();
    return std::nullopt;
}

ScriptValue plural_helper(ScriptArgs args) {
    PluralOptions options;
    const ScriptValue& given = arg(args, 2);
    if (const ScriptValue* v = given.find("numbers")) options.numbers = v->truthy();
    if (const ScriptValue* v = given.find("single")) options.single = v->text();
    if (const ScriptValue* v = given.find("sep"))
        options.sep = v->truthy() && !(v->is_string() && v->as_string().empty());
    if (const ScriptValue* v = given.find("pref")) options.pref = v->text();
    if (const ScriptValue* v = given.find("suf")) options.suf = v->text();
    return plural(text_arg(args, 0), count_arg(arg(args, 1)), options);
}

template <typename F>
ScriptValue fn(F&& f) {
    return ScriptValue::function(std::forward<F>(f));
}

ScriptValue optional_text(const std::optional<std::string>& text) {
    return text ? ScriptValue(*text) : ScriptValue();
}

// What json_script writes as null: Lua tables cannot hold nil.
class JsonNull : public ScriptObject {
public:
    std::optional<ScriptValue> field(std::string_view) const override { return std::nullopt; }
    std::string text() const override { return "null"; }
};

// Map keys sorted, so that a page comes out the same on every run (Lua
// tables have no order).
Json to_json(const ScriptValue& value, int depth = 0) {
    if (depth > 100) throw Error("ValueError", "a value is nested too deeply for JSON");
    if (value.is_nil() || (value.is_object() && dynamic_cast<const JsonNull*>(value.as_object().get())))
        return nullptr;
    if (value.is_bool()) return value.as_bool();
    if (value.is_int()) return value.as_int();
    if (value.is_double()) return value.as_double();
    if (value.is_list()) {
        Json out = Json::array();
        for (const auto& item : value.as_list()) out.push_back(to_json(item, depth + 1));
        return out;
    }
    if (value.is_map()) {
        auto entries = value.as_map();
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        // Appended to the object's list directly: its operator[] searches the
        // keys one by one, which made large maps (a chat's timeline)
        // quadratic. Of equal keys the last value counts, as with operator[].
        Json out = Json::object();
        auto& items = out.get_ref<Json::object_t&>();
        items.reserve(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first) continue;
            items.Container::emplace_back(entries[i].first, to_json(entries[i].second, depth + 1));
        }
        return out;
    }
    return value.text();
}

// JSON for a page's script: "<", ">" and "&" as escapes, so that no value
// can end the script element or open markup. JSON made in C++ goes back as
// the same object, which an echo writes straight from its text: a long
// chat's timeline map is never copied into a script string as well.
ScriptValue json_script(const ScriptValue& value) {
    if (value.is_object() && std::dynamic_pointer_cast<const ScriptJson>(value.as_object())) return value;
    return ScriptJson::escape(json_text(to_json(value)));
}

// The text's lines wrapped at width characters between words, a word longer
// than width on a line of its own; an empty line stays one empty line.
ScriptValue wrap_text(const std::string& text, size_t width) {
    ScriptList lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string current;
        size_t current_length = 0;
        size_t pos = 0;
        while (pos < line.size()) {
            while (pos < line.size() && std::isspace(static_cast<unsigned char>(line[pos]))) ++pos;
            size_t word_end = pos;
            while (word_end < line.size() && !std::isspace(static_cast<unsigned char>(line[word_end]))) ++word_end;
            if (word_end == pos) break;
            std::string_view word = line.substr(pos, word_end - pos);
            size_t length = char_count(word);
            if (!current.empty() && current_length + 1 + length > width) {
                lines.emplace_back(current);
                current.clear();
                current_length = 0;
            }
            if (!current.empty()) {
                current += ' ';
                ++current_length;
            }
            current += word;
            current_length += length;
            pos = word_end;
        }
        lines.emplace_back(current);
        if (end == text.size()) break;
        start = end + 1;
    }
    return ScriptValue::list(std::move(lines));
}

// A literal for a value; a row with a column name gives the column's stored
// value, so that BLOBs stay BLOBs.
ScriptValue sql_value_helper(ScriptArgs args) {
    const ScriptValue& value = arg(args, 0);
    if (value.is_object() && !arg(args, 1).is_nil()) {
        if (const auto* row = dynamic_cast<const RowObject*>(value.as_object().get()))
            return format_sql_value(row->row().get(arg(args, 1).text()));
    }
    if (value.is_nil()) return format_sql_value(Value());
    if (value.is_bool()) return format_sql_value(Value(int64_t(value.as_bool() ? 1 : 0)));
    if (value.is_int()) return format_sql_value(Value(value.as_int()));
    if (value.is_double()) return format_sql_value(Value(value.as_double()));
    return format_sql_value(Value(value.text()));
}

// A field of a record given as an object or a table, as an SQL value.
Value record_field(const ScriptValue& record, const std::string& name) {
    ScriptValue value;
    if (record.is_object() && record.as_object()) {
        if (auto v = record.as_object()->field(name)) value = *v;
    } else if (const ScriptValue* v = record.find(name)) {
        value = *v;
    }
    if (value.is_nil()) return Value();
    if (value.is_bool()) return Value(int64_t(value.as_bool() ? 1 : 0));
    if (value.is_int()) return Value(value.as_int());
    if (value.is_double()) return Value(value.as_double());
    const std::string& text = value.is_string() ? value.as_string() : value.text();
    return is_valid_utf8(text) ? Value(text) : Value::blob(text);
}

ScriptValue field_titles(const std::vector<std::pair<std::string, std::string>>& titles) {
    ScriptList list;
    for (const auto& [field, title] : titles) list.push_back(ScriptValue::list({field, title}));
    return ScriptValue::list(std::move(list));
}

// Weekday (capitalised, as some locales write it in lower case), ", " and
// the "%d. %B %Y" date of a time, in local time and the current locale.
std::string locale_day_date(int64_t timestamp) {
    std::tm tm = local_time(timestamp);
    std::string text = get_locale_day_date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    auto chars = utf8_chars(text);
    if (chars.empty()) return text;
    std::string out = unicode_upper(chars[0]);
    for (size_t i = 1; i < chars.size(); ++i) out += chars[i];
    return out;
}

}  // namespace

ScriptMap default_globals() {
    return {
        {"conf", ScriptValue(std::make_shared<ConfObject>())},
        {"plural", fn(plural_helper)},
        {"format_bytes", fn([](ScriptArgs a) {
             return format_bytes(arg(a, 0).as_double(),
                                 arg(a, 1).is_nil() ? 2 : static_cast<int>(arg(a, 1).as_int()),
                                 arg(a, 2).is_nil() || arg(a, 2).truthy());
         })},
        {"format_count", fn([](ScriptArgs a) {
             return format_count(arg(a, 0).as_int(),
                                 arg(a, 1).is_nil() ? 3 : static_cast<int>(arg(a, 1).as_int()));
         })},
        {"format_seconds",
         fn([](ScriptArgs a) { return format_seconds(arg(a, 0).as_double(), text_arg(a, 1)); })},
        {"file_url", fn([](ScriptArgs a) { return path_to_url(text_arg(a, 0)); })},
        {"format_thousands", fn([](ScriptArgs a) { return format_thousands(arg(a, 0).as_int()); })},
        {"round_float", fn([](ScriptArgs a) {
             return round_float(arg(a, 0).as_double(),
                                arg(a, 1).is_nil() ? 1 : static_cast<int>(arg(a, 1).as_int()));
         })},
        {"ellipsize", fn([](ScriptArgs a) {
             return ellipsize(text_arg(a, 0),
                              arg(a, 1).is_nil() ? 50 : static_cast<size_t>(arg(a, 1).as_int()),
                              arg(a, 2).truthy(), text_arg(a, 3, ".."));
         })},
        {"url_quote", fn([](ScriptArgs a) { return url_quote(text_arg(a, 0), text_arg(a, 1, "/")); })},
        {"b64encode", fn([](ScriptArgs a) { return b64encode(arg(a, 0).as_string()); })},
        {"format_local", fn([](ScriptArgs a) {
             std::string format = text_arg(a, 1, "%Y-%m-%d %H:%M:%S");
             return format_local(arg(a, 0).as_int(), format.c_str());
         })},
        {"get_file_type", fn([](ScriptArgs a) {
             return get_file_type(arg(a, 0).as_string(), text_arg(a, 1), text_arg(a, 2));
         })},
        {"get_mime_type", fn([](ScriptArgs a) {
             return optional_text(get_mime_type(arg(a, 0).as_string(), text_arg(a, 1), text_arg(a, 2)));
         })},
        {"now", fn([](ScriptArgs) { return ScriptValue(static_cast<int64_t>(std::time(nullptr))); })},
        {"locale_day_date", fn([](ScriptArgs a) { return locale_day_date(arg(a, 0).as_int()); })},
        {"json_null", ScriptValue(std::make_shared<JsonNull>())},
        {"json_script", fn([](ScriptArgs a) { return json_script(arg(a, 0)); })},
        {"wrap_text", fn([](ScriptArgs a) {
             return wrap_text(text_arg(a, 0), arg(a, 1).is_nil() ? 80 : static_cast<size_t>(arg(a, 1).as_int()));
         })},
        {"format_sql_value", fn(sql_value_helper)},
        {"CONTACT_FIELD_TITLES", field_titles(contact_field_titles())},
        {"ACCOUNT_FIELD_TITLES", field_titles(account_field_titles())},
        {"format_contact_field", fn([](ScriptArgs a) {
             std::string field = text_arg(a, 1);
             Row row;
             for (const std::string& name : {field, std::string("skypeout_precision"),
                                             std::string("skypeout_balance_currency")})
                 row.set(name, record_field(arg(a, 0), name));
             return optional_text(format_contact_field(row, field));
         })},
        {"fix_image_raw", fn([](ScriptArgs a) { return fix_image_raw(arg(a, 0).as_string()); })},
        {"template_text", fn([](ScriptArgs a) { return std::string(template_text(text_arg(a, 0))); })},
        {"format_sql_name", fn([](ScriptArgs a) { return format_sql_name(text_arg(a, 0)); })},
        {"img_size", fn([](ScriptArgs a) {
             ImageSize size = img_size(arg(a, 0).as_string());
             return ScriptValue::map({{"width", size.width}, {"height", size.height}});
         })},
    };
}

}  // namespace parlaverse::template_detail
