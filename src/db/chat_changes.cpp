/*
 * Renames chats in the database and works out what a deletion would involve, without deleting
 * anything itself. A rename writes the row first, then brings the record's short title, long title
 * and lower-cased form into line with it. The deletion plan compares the participants of the chats
 * to delete with those of the chats that remain, so the caller must pass the full chat list as
 * well as the selection.
 */
#include "db/chat_changes.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/text.h"
#include "core/unicode.h"
#include "db/skype_database.h"

namespace parlaverse {

namespace {

// The chat list's own title columns (SkypeDatabase::make_title_col), less
// the given display name.
const std::vector<std::string> FALLBACKS = {"fullname",  "displayname", "meta_topic", "liveid_membername",
                                            "skypename", "pstnnumber",  "identity"};

// Works on whole UTF-8 characters rather than bytes, so a first letter of several bytes is lowered
// intact. Empty text returns early because there is no first character to index.
std::string lower_first(const std::string& text) {
    auto chars = utf8_chars(text);
    if (chars.empty()) return text;
    chars[0] = unicode_lower(chars[0]);
    return join(chars, "");
}

}  // namespace

std::optional<TitleSource> chat_title_fallback(const ChatRecord& chat) {
    for (const auto& field : FALLBACKS) {
        const Value& value = chat.row.get(field);
        // Trimming only decides whether the column counts as blank; the value returned keeps its
        // surrounding spaces.
        if (value.is_null() || trim(value.text()).empty()) continue;
        return TitleSource{field, value.text()};
    }
    return std::nullopt;
}

// Reads chat.title, so it has to run after the title has been set, as rename_chat does.
void set_long_titles(ChatRecord& chat) {
    chat.title_long =
        chat.type == CHATS_TYPE_SINGLE ? "Chat with " + chat.title : "Group chat \"" + chat.title + "\"";
    chat.title_long_lc = lower_first(chat.title_long);
}

void rename_chat(SkypeDatabase& db, ChatRecord& chat, const std::string& name) {
    // Edits a copy so that chat.row still holds the stored values when update_row receives both.
    // The record changes only after that call returns, so an exception leaves it as it was.
    Row values = chat.row;
    values.set("given_displayname", name.empty() ? Value(nullptr) : Value(name));
    db.update_row("Conversations", values, chat.row);
    chat.row.set("given_displayname", values.get("given_displayname"));
    if (!name.empty()) {
        chat.title = name;
    } else {
        auto fallback = chat_title_fallback(chat);
        // With no usable column, a chat with id 42 is titled "#42".
        chat.title = fallback ? fallback->value : "#" + std::to_string(chat.id);
    }
    chat.row.set("title", Value(chat.title));
    set_long_titles(chat);
}

std::vector<std::string> ChatDeletionPlan::tables(bool with_contacts) const {
    std::vector<std::string> names = {"Calls",      "Chats",         "Conversations", "MediaDocuments",
                                      "Messages",   "Participants",  "Transfers",     "Videos",
                                      "Voicemails", "_shared_files_"};
    if (with_contacts) names.insert(names.end(), {"Contacts", "ContactGroups"});
    return names;
}

ChatDeletionPlan plan_chat_deletion(const std::vector<ChatPtr>& chats, const std::vector<ChatPtr>& all,
                                    const std::optional<std::string>& account) {
    std::set<int64_t> deleting;
    for (const auto& chat : chats) deleting.insert(chat->id);
    // Identities still present in a chat that stays; being here keeps a contact out of the lonely
    // list.
    std::set<std::string> elsewhere;
    for (const auto& chat : all)
        if (!deleting.count(chat->id))
            for (const auto& participant : chat->participants) elsewhere.insert(participant.identity());
    ChatDeletionPlan plan;
    // Keyed by identity, so a contact met in several deleted chats is offered once.
    std::map<std::string, ContactPtr> lonely;
    for (const auto& chat : chats) {
        for (const auto& participant : chat->participants) {
            const ContactPtr& contact = participant.contact;
            if (!contact || contact->is_account || (account && contact->identity == *account)) continue;
            if (std::find(plan.affected.begin(), plan.affected.end(), contact) == plan.affected.end())
                plan.affected.push_back(contact);
            // A participant without a Contacts row has nothing to delete.
            if (contact->row.get("id").is_null() || elsewhere.count(participant.identity())) continue;
            lonely[contact->identity] = contact;
        }
    }
    for (const auto& [identity, contact] : lonely) plan.lonely.push_back(contact);
    std::sort(plan.lonely.begin(), plan.lonely.end(), [](const ContactPtr& a, const ContactPtr& b) {
        return unicode_lower(a->name) < unicode_lower(b->name);
    });
    return plan;
}

}  // namespace parlaverse
