/*
 * Plans the deletion of contacts and prepares what is shown, sorted, copied or fetched for them.
 * It works on records in memory only and runs no database statements. People are matched by
 * identity throughout: the deletion plan uses identities to find the chats concerned, and the set
 * it yields has the form drop_participants takes to update a group chat that stays.
 */
#include "db/contact_changes.h"

#include <algorithm>
#include <map>

#include "core/text.h"
#include "core/unicode.h"
#include "db/contact_stats.h"

namespace parlaverse {

std::set<std::string> ContactDeletionPlan::identities() const {
    std::set<std::string> result;
    for (const auto& contact : contacts) result.insert(contact->identity);
    return result;
}

const std::vector<std::string>& ContactDeletionPlan::tables() {
    static const std::vector<std::string> names = {
        "Alerts",     "CallMembers",   "Calls",         "ChatMembers",    "Chats",
        "Contacts",   "ContactGroups", "Conversations", "MediaDocuments", "MessageAnnotations",
        "Messages",   "Participants",  "Transfers",     "VideoMessages",  "Videos",
        "Voicemails", "_shared_files_"};
    return names;
}

// Goes through the contacts first, because the chats are then chosen by the identities gathered on
// the way. Null entries and the account are skipped and so pull no chats into the plan.
ContactDeletionPlan plan_contact_deletion(const std::vector<ContactPtr>& contacts,
                                          const std::vector<ChatPtr>& chats,
                                          const std::optional<std::string>& account) {
    ContactDeletionPlan plan;
    std::set<std::string> seen;
    for (const auto& contact : contacts) {
        if (!contact || contact->is_account || (account && contact->identity == *account)) continue;
        // The set serves twice: it drops repeated identities here and is the lookup for chat
        // participants below.
        if (seen.insert(contact->identity).second) plan.contacts.push_back(contact);
    }
    std::stable_sort(plan.contacts.begin(), plan.contacts.end(),
                     [](const ContactPtr& a, const ContactPtr& b) {
                         return unicode_lower(a->name) < unicode_lower(b->name);
                     });
    for (const auto& chat : chats) {
        bool theirs = std::any_of(chat->participants.begin(), chat->participants.end(),
                                  [&](const ParticipantRecord& p) { return seen.count(p.identity()) > 0; });
        // A chat needs just one of the deleted people to be included, and its type alone decides
        // which list it joins.
        if (!theirs) continue;
        (chat->type == CHATS_TYPE_SINGLE ? plan.single_chats : plan.group_chats).push_back(chat);
    }
    return plan;
}

// Changes only the record in memory. Identities that are not participants have no effect.
void drop_participants(ChatRecord& chat, const std::set<std::string>& identities) {
    std::erase_if(chat.participants,
                  [&](const ParticipantRecord& p) { return identities.count(p.identity()) > 0; });
    std::vector<std::string> ids;
    for (const auto& p : chat.participants) ids.push_back(p.identity());
    std::sort(ids.begin(), ids.end());
    // With bob and anna left, the text becomes "2 (anna, bob)"; with nobody left it is "0 ()".
    chat.people = std::to_string(chat.participants.size()) + " (" + join(ids, ", ") + ")";
}

std::string profile_text(const std::vector<ContactPtr>& contacts) {
    std::vector<std::string> profiles;
    for (const auto& contact : contacts) {
        std::vector<std::string> lines;
        // The account has its own field list as well as this heading, so its lines differ in
        // choice and order from a contact's.
        if (contact->is_account) lines.emplace_back("Database account");
        for (const auto& [field, title] :
             contact->is_account ? account_field_titles() : contact_field_titles())
            if (auto text = format_contact_field(*contact, field); text && !text->empty())
                lines.push_back(title + ": " + *text);
        profiles.push_back(join(lines, "\n"));
    }
    return join(profiles, "\n\n");
}

void sort_profile_chats(std::vector<ContactChatStats>& chats, const std::string& field) {
    // Any field name not tested here ends up as the last message time, so the lambda may be used
    // only after the numeric check below.
    auto number = [&](const ContactChatStats& c) -> std::optional<double> {
        if (field == "message_count") return static_cast<double>(c.message_count);
        if (field == "ratio") return c.ratio;
        const Timestamp& stamp =
            field == "first_message_datetime" ? c.first_message_datetime : c.last_message_datetime;
        return stamp ? std::optional<double>(static_cast<double>(*stamp)) : std::nullopt;
    };
    bool numeric = field == "message_count" || field == "ratio" || field == "first_message_datetime" ||
                   field == "last_message_datetime";
    if (numeric) {
        // Stable, so chats with equal values keep the order they had before.
        std::stable_sort(chats.begin(), chats.end(),
                         [&](const ContactChatStats& a, const ContactChatStats& b) {
                             return number(a) > number(b);  // absent compares below any value
                         });
        return;
    }
    auto text = [&](const ContactChatStats& c) {
        // The statistics hold only a weak reference to the chat. If the chat is gone its text is
        // empty, which puts it last in descending order.
        auto chat = c.chat.lock();
        if (!chat) return std::string();
        if (field == "title_long") return unicode_lower(chat->title_long);
        return unicode_lower(chat->row.get(field).text());
    };
    std::stable_sort(chats.begin(), chats.end(),
                     [&](const ContactChatStats& a, const ContactChatStats& b) { return text(a) > text(b); });
}

std::vector<std::string> contact_sync_chats(const std::vector<ContactPtr>& contacts,
                                            const std::vector<ChatPtr>& chats, ContactSync what) {
    std::vector<std::string> result;
    if (what == ContactSync::Profiles) return result;
    // Shared by both loops, so an identity chosen as a chat is not added again as a contact. For
    // contact anna with chats anna and g1, SingleChats gives just anna, and AllChats gives anna
    // and g1 in the order of the chats.
    std::set<std::string> taken;
    for (const auto& chat : chats) {
        if (what == ContactSync::SingleChats && chat->type != CHATS_TYPE_SINGLE) continue;
        if (taken.insert(chat->identity).second) result.push_back(chat->identity);
    }
    for (const auto& contact : contacts)
        if (taken.insert(contact->identity).second) result.push_back(contact->identity);
    return result;
}

}  // namespace parlaverse
