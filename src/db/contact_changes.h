#pragma once
// Changes to contacts that the window asks for and the rules behind them:
// planning the deletion of profiles (which chats go with them, which stay
// without them, which tables it touches), the texts copied of profiles, the
// order of a profile's chats, and what to fetch when profiles are
// synchronised from the online service. The window asks the person; these
// decide.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/records.h"

namespace parlaverse {

/// What deleting profiles does.
struct ContactDeletionPlan {
    /// The profiles to delete by lower-cased name; never the account.
    std::vector<ContactPtr> contacts;
    /// Their one-to-one chats, deleted with them.
    std::vector<ChatPtr> single_chats;
    /// Their group chats, which stay without them.
    std::vector<ChatPtr> group_chats;
    /// Every identity deleted.
    std::set<std::string> identities() const;
    /// The tables the deletion touches.
    static const std::vector<std::string>& tables();
};

/// The plan for deleting profiles out of all the chats listed; account is the
/// database account's identity. The account record, and a contact record of
/// the account's own identity (whose deletion would take every message the
/// account wrote), are left out.
ContactDeletionPlan plan_contact_deletion(const std::vector<ContactPtr>& contacts,
                                          const std::vector<ChatPtr>& chats,
                                          const std::optional<std::string>& account);

/// Removes the people from the chat's participants and writes its people
/// text anew: "N (a, b, ...)" with the count and the sorted identities.
void drop_participants(ChatRecord& chat, const std::set<std::string>& identities);

/// The profiles as copied: per profile "Database account" on a line of its
/// own for the account, then "Title: value" for every field with a value,
/// profiles separated by an empty line.
std::string profile_text(const std::vector<ContactPtr>& contacts);

/// Sorts a profile's chats descending by the field: counts, ratios and
/// times with a missing value the smallest, anything else (the chat's long
/// title) as text, a missing one empty.
void sort_profile_chats(std::vector<ContactChatStats>& chats, const std::string& field);

/// What synchronising profiles fetches besides the profiles themselves.
enum class ContactSync {
    AllChats,     // their chats with messages
    SingleChats,  // only their one-to-one chats with messages
    Profiles,     // no chats
};

/// The identities of the chats to fetch for the profiles out of their
/// chats: the chats chosen, plus each profile's own identity when no chosen
/// chat has it, so that a one-to-one chat missing from the database is
/// fetched too.
std::vector<std::string> contact_sync_chats(const std::vector<ContactPtr>& contacts,
                                            const std::vector<ChatPtr>& chats, ContactSync what);

}  // namespace parlaverse
