#include "export/template_helpers.h"

#include "core/conf.h"
#include "core/dates.h"
#include "core/media.h"
#include "core/text.h"
#include "core/util.h"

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
        {"img_size", fn([](ScriptArgs a) {
             ImageSize size = img_size(arg(a, 0).as_string());
             return ScriptValue::map({{"width", size.width}, {"height", size.height}});
         })},
    };
}

}  // namespace parlaverse::template_detail
