#pragma once
// What the contacts tab and its parts reach beyond the tab: the database
// page that hosts it, with the database, its chats, the in-memory image
// names and the flows that ask the person (exports, renaming, deleting,
// the online tab).

#include <wx/window.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/records.h"

namespace parlaverse {
class SkypeDatabase;
}

namespace parlaverse::gui {

/// What the contacts tab needs of the page it sits in.
class ContactsTabHost {
public:
    virtual ~ContactsTabHost() = default;
    virtual std::shared_ptr<SkypeDatabase> db() const = 0;
    /// The page's names in the window's in-memory image store: the tab adds
    /// the names it registers, the page removes them when it closes.
    virtual std::vector<std::string>& memory_images() = 0;
    /// The page's chats, whose titles a profile's chats show.
    virtual const std::vector<ChatPtr>& chats() const = 0;
    /// The chats of the profiles, profile by profile in the given order:
    /// each one's chats not yet taken, by chat type and lower-cased long title.
    virtual std::vector<ChatPtr> contact_chats(const std::vector<ContactPtr>& contacts) const = 0;
    /// Whether the table has the column (renaming needs given_displayname).
    virtual bool has_column(const std::string& table, const std::string& column) const = 0;

    /// Renames the contact or the account, asking for the name; whether it changed.
    virtual bool rename_contact(const ContactPtr& contact) = 0;
    /// Deletes the profiles (never the account) with their one-to-one chats
    /// and all their messages after asking; whether the deletion started.
    virtual bool delete_contacts(const std::vector<ContactPtr>& contacts) = 0;
    /// The chat export flow over the chats (see DatabasePage::export_chats).
    virtual bool export_chats(const std::vector<ChatPtr>& chats, bool do_all, bool do_singlefile,
                              bool do_timerange, const std::string& name) = 0;
    /// The save-contacts dialog, then the export of the profiles; whether it started.
    virtual bool export_contacts(const std::vector<ContactPtr>& contacts) = 0;
    /// Switches to the chats tab and opens the chat, centred on the message when given.
    virtual void open_chat_at(int64_t chat_id, std::optional<int64_t> message_id) = 0;
    /// The save-image dialog with the name and the picture's own format
    /// ("png", "jpg", ...) preselected; absent when cancelled.
    virtual std::optional<std::string> ask_image_save_path(const std::string& default_name,
                                                           const std::string& format) = 0;

    /// Whether profiles can be synchronised from the online service (the
    /// menu offers it only then).
    virtual bool can_sync() const = 0;
    /// Synchronises from the online service: the profiles (the account among
    /// them meaning the account), and the chats of the identities, with
    /// their history, or only their rows and participants without messages.
    virtual void sync_live(const std::vector<ContactPtr>& contacts,
                           const std::vector<std::string>& chat_identities, bool messages) = 0;
};

}  // namespace parlaverse::gui
