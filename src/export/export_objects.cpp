/*
 * Wraps the database, the message parser and the image catalogue as script values. The first two
 * become FieldsObject instances whose getter compares the requested name and hands back either a
 * value or a function built beforehand. Those functions that take a message unwrap its
 * MessageObject, so the parser works on the very record the script holds and not on a copy. The
 * database and the parser are captured as plain pointers and must outlive the values made here.
 */
#include "export/export_objects.h"

#include "db/skype_database.h"
#include "export/images.h"
#include "message/parser.h"

namespace parlaverse {

namespace {

// Missing trailing arguments read as nil, so the callbacks need no check of the argument count.
ScriptValue arg(ScriptArgs args, size_t index) { return index < args.size() ? args[index] : ScriptValue(); }

MessageRecord* message_of(const ScriptValue& value) {
    if (!value.is_object()) return nullptr;
    // The cast gives null for another kind of script object, which callers treat like a missing
    // message.
    auto* object = dynamic_cast<const MessageObject*>(value.as_object().get());
    return object ? &object->record() : nullptr;
}

// A plain record-like object over a fixed set of computed fields.
class FieldsObject : public ScriptObject {
public:
    using Getter = std::function<std::optional<ScriptValue>(std::string_view)>;
    explicit FieldsObject(Getter getter) : m_getter(std::move(getter)) {}
    std::optional<ScriptValue> field(std::string_view name) const override { return m_getter(name); }

private:
    Getter m_getter;
};

}  // namespace

std::optional<ScriptValue> MessageObject::field(std::string_view name) const {
    const MessageRecord& m = *m_record;
    // These two names are tested before the row, so they win over columns of the same name. An
    // absent value gives nil for a known field, while nullopt further down means there is no such
    // field.
    if (name == "datetime") return m.datetime ? ScriptValue(*m.datetime) : ScriptValue();
    if (name == "body_txt") return m.body_txt ? ScriptValue(*m.body_txt) : ScriptValue();
    if (!m.row.contains(name)) return std::nullopt;
    return script_value(m.row.get(name));
}

std::string MessageObject::text() const { return "<message " + std::to_string(m_record->id()) + ">"; }

ScriptValue script_database(SkypeDatabase& db) {
    SkypeDatabase* d = &db;
    auto author_name = ScriptValue::function([d](ScriptArgs a) -> ScriptValue {
        MessageRecord* m = message_of(arg(a, 0));
        return m ? d->get_author_name(*m) : std::string();
    });
    auto contact_name = ScriptValue::function(
        [d](ScriptArgs a) -> ScriptValue { return d->get_contact_name(arg(a, 0).text()); });
    return ScriptValue(std::make_shared<FieldsObject>(
        [d, author_name, contact_name](std::string_view name) -> std::optional<ScriptValue> {
            if (name == "filename") return ScriptValue(d->filename());
            if (name == "id") return d->id() ? ScriptValue(*d->id()) : ScriptValue();
            if (name == "username") return d->username() ? ScriptValue(*d->username()) : ScriptValue();
            if (name == "get_author_name") return author_name;
            if (name == "get_contact_name") return contact_name;
            return std::nullopt;
        }));
}

ScriptValue script_parser(MessageParser& parser) {
    MessageParser* p = &parser;
    auto parse = ScriptValue::function([p](ScriptArgs a) -> ScriptValue {
        MessageRecord* m = message_of(arg(a, 0));
        if (!m) return {};
        // The options are the third argument; the second is accepted but not read.
        ScriptValue given = arg(a, 2);
        ParseOptions options;
        if (const ScriptValue* v = given.find("format")) options.format = v->text();
        if (const ScriptValue* v = given.find("wrap")) options.wrap = v->truthy();
        if (const ScriptValue* v = given.find("export")) options.for_export = v->truthy();
        if (const ScriptValue* v = given.find("files_folder"); v && v->truthy())
            options.files_folder = std::filesystem::path(v->text());
        // A format other than "html", or none, goes to parse_text, which receives the format in
        // the options.
        if (options.format == "html") return p->parse_html(*m, options);
        return p->parse_text(*m, options);
    });
    return ScriptValue(
        std::make_shared<FieldsObject>([parse](std::string_view name) -> std::optional<ScriptValue> {
            if (name == "parse") return parse;
            return std::nullopt;
        }));
}

ScriptValue script_images() {
    ScriptMap entries;
    for (const auto& [name, data] : image_catalogue()) entries.emplace_back(name, data);
    return ScriptValue::map(std::move(entries));
}

}  // namespace parlaverse
