/*
 * Wraps chat, contact, participant and message records as script objects whose fields are worked
 * out when a template reads them. Each wrapper gives script_object the record's raw row and a
 * lambda holding what the derived fields need; RowObject::field asks the lambda first and turns to
 * the row's columns when it answers nullopt. A null chat, contact or message becomes nil. Related
 * records are wrapped without reading their fields, so a loop such as chat, participant, contact,
 * conversation, chat is followed one read at a time and never recurses by itself.
 */
#include "export/record_objects.h"

#include <string_view>

#include "db/contact_stats.h"

namespace parlaverse {

namespace {

// An absent value becomes a nil that counts as an answer, not nullopt, so RowObject::field stops
// here and does not go on to a raw column of the same name.
ScriptValue optional_value(const std::optional<int64_t>& value) {
    return value ? ScriptValue(*value) : ScriptValue();
}

}  // namespace

ScriptValue script_chat(const ChatPtr& chat) {
    if (!chat) return {};
    // The record, not a copy: statistics filled in later show up too.
    return script_object(chat->row, [chat](std::string_view name) -> std::optional<ScriptValue> {
        const ChatRecord& c = *chat;
        if (name == "id") return ScriptValue(c.id);
        if (name == "identity") return ScriptValue(c.identity);
        if (name == "type") return ScriptValue(c.type);
        if (name == "title") return ScriptValue(c.title);
        if (name == "title_long") return ScriptValue(c.title_long);
        if (name == "title_long_lc") return ScriptValue(c.title_long_lc);
        if (name == "type_name") return ScriptValue(c.type_name);
        if (name == "people") return ScriptValue(c.people);
        if (name == "created_datetime") return optional_value(c.created_datetime);
        if (name == "last_activity_datetime") return optional_value(c.last_activity_datetime);
        if (name == "message_count") return optional_value(c.message_count);
        if (name == "first_message_datetime") return optional_value(c.first_message_datetime);
        if (name == "last_message_datetime") return optional_value(c.last_message_datetime);
        // Goes one step only: the linked chat's own linked_chat is looked up when it is read, and
        // a chat without a link gives nil.
        if (name == "linked_chat") return script_chat(c.linked_chat);
        if (name == "participants") {
            // Built anew on each read of the field, so a template that needs the list several
            // times does less work by keeping it in a variable.
            ScriptList items;
            items.reserve(c.participants.size());
            for (const auto& p : c.participants) items.push_back(script_participant(p));
            return ScriptValue::list(std::move(items));
        }
        // Tells RowObject::field that the name is not derived; returning nil instead would hide
        // the raw columns.
        return std::nullopt;
    });
}

ScriptValue script_contact(const ContactPtr& contact) {
    if (!contact) return {};
    return script_object(contact->row, [contact](std::string_view name) -> std::optional<ScriptValue> {
        const ContactRecord& c = *contact;
        if (name == "identity") return ScriptValue(c.identity);
        if (name == "name") return ScriptValue(c.name);
        if (name == "phone") return c.phone ? ScriptValue(*c.phone) : ScriptValue();
        if (name == "is_account") return ScriptValue(c.is_account);
        if (name == "first_message_datetime") return optional_value(c.first_message_datetime);
        if (name == "last_message_datetime") return optional_value(c.last_message_datetime);
        if (name == "message_count_single") return optional_value(c.message_count_single);
        if (name == "message_count_group") return optional_value(c.message_count_group);
        if (name == "shared_files_count") return optional_value(c.shared_files_count);
        if (name == "fields") {
            // The filled profile fields as {title, text} pairs, in display order.
            ScriptList items;
            // A field is left out both when the formatter gives nothing and when it gives an empty
            // text, so templates can print each pair without a check.
            for (const auto& [field, title] : c.is_account ? account_field_titles() : contact_field_titles())
                if (auto text = format_contact_field(c, field); text && !text->empty())
                    items.push_back(ScriptValue::list({title, *text}));
            return ScriptValue::list(std::move(items));
        }
        if (name == "conversations") {
            ScriptList items;
            for (const auto& s : c.conversations) {
                // The statistics hold the chat weakly, so it may be gone by now. Then chat is nil
                // and title_long is missing from the entry, while the id, counts and times are
                // still given.
                auto chat = s.chat.lock();
                ScriptMap entry{{"id", s.id},
                                {"message_count", s.message_count},
                                {"ratio", s.ratio ? ScriptValue(*s.ratio) : ScriptValue()},
                                {"first_message_datetime", optional_value(s.first_message_datetime)},
                                {"last_message_datetime", optional_value(s.last_message_datetime)},
                                {"first_message_id", optional_value(s.first_message_id)},
                                {"last_message_id", optional_value(s.last_message_id)},
                                {"chat", script_chat(chat)}};
                if (chat) entry.emplace_back("title_long", chat->title_long);
                items.push_back(ScriptValue::map(std::move(entry)));
            }
            return ScriptValue::list(std::move(items));
        }
        return std::nullopt;
    });
}

ScriptValue script_participant(const ParticipantRecord& participant) {
    // The participant comes by reference and may not outlive the script object, so the lambda
    // captures the contact pointer and the identity text rather than the participant. The identity
    // is therefore fixed at this moment, while the contact's fields are still read live.
    ContactPtr contact = participant.contact;
    std::string identity = participant.identity();
    return script_object(participant.row, [contact, identity](std::string_view name) -> std::optional<ScriptValue> {
        if (name == "identity") return ScriptValue(identity);
        if (name == "contact") return script_contact(contact);
        return std::nullopt;
    });
}

ScriptValue script_message(std::shared_ptr<const MessageRecord> message) {
    if (!message) return {};
    const Row row = message->row;
    return script_object(row, [message](std::string_view name) -> std::optional<ScriptValue> {
        if (name == "datetime") return optional_value(message->datetime);
        return std::nullopt;
    });
}

}  // namespace parlaverse
