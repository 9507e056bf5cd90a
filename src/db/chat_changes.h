#pragma once
// Changes to chats that the window asks for and the rules behind them:
// renaming a chat (its titles fall back as the chat list reads them) and
// planning a deletion (which contacts are left without chats, which tables
// the deletion touches). The window asks the person; these decide.

#include <optional>
#include <string>
#include <vector>

#include "db/records.h"

namespace parlaverse {

class SkypeDatabase;

/// Where a chat's title comes from: the column and its text.
struct TitleSource {
    std::string field;
    std::string value;
};

/// The column a chat's title falls back to without its given display name:
/// the first non-blank of the columns the chat list reads titles from.
/// Absent when none has text (the title is then "#id").
std::optional<TitleSource> chat_title_fallback(const ChatRecord& chat);

/// "Chat with NAME" or "Group chat "NAME"" from the chat's title, and its
/// lower-cased first letter form.
void set_long_titles(ChatRecord& chat);

/// Stores the chat's given display name (an empty name removes it) and sets
/// the record's titles as the chat list would read them anew. Throws when
/// the database refuses.
void rename_chat(SkypeDatabase& db, ChatRecord& chat, const std::string& name);

/// What deleting chats does beyond them.
struct ChatDeletionPlan {
    /// Contacts of the chats that take part in no other chat, by lower-cased
    /// name: offered for deletion too. Never the account.
    std::vector<ContactPtr> lonely;
    /// Every contact of the chats but the account: their statistics change.
    std::vector<ContactPtr> affected;
    /// The tables the deletion touches, with contacts or without.
    std::vector<std::string> tables(bool with_contacts) const;
};

/// The plan for deleting chats out of all the chats listed; account is the
/// database account's identity.
ChatDeletionPlan plan_chat_deletion(const std::vector<ChatPtr>& chats, const std::vector<ChatPtr>& all,
                                    const std::optional<std::string>& account);

}  // namespace parlaverse
