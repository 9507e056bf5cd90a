#pragma once
// What the chats tab and its parts reach beyond the tab: the database page
// that hosts it, with the database, the in-memory image names and the flows
// that ask the person (exports, renaming, deleting, the online tab).

#include <wx/window.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/records.h"

namespace parlaverse {
class SkypeDatabase;
}

namespace parlaverse::gui {

/// Where the filtered messages of a chat go: a file, its format ("html",
/// "txt", "csv", "xlsx") and whether shared files are copied beside it.
struct ChatSaveTarget {
    std::string path;
    std::string format;
    bool files_folder = false;
};

/// What the chats tab needs of the page it sits in. The page owns the
/// database, the dialogs of its export flows, renaming, deleting and the
/// online tab.
class ChatsTabHost {
public:
    virtual ~ChatsTabHost() = default;
    virtual std::shared_ptr<SkypeDatabase> db() const = 0;
    /// The page's names in the window's in-memory image store: the tab adds
    /// the names it registers, the page removes them when it closes.
    virtual std::vector<std::string>& memory_images() = 0;

    /// The export menu of the page under the button ("Exp&ort chats").
    virtual void show_export_menu(wxWindow* button) = 0;
    /// The chat export flow: the chats to files (asking for a date range
    /// first when date_range), or into one workbook with a sheet per chat.
    virtual void start_export(const std::vector<ChatPtr>& chats, bool date_range, bool single_workbook) = 0;
    /// The single-chat export of the given messages (those shown in the
    /// view, or those the filter leaves), into the target when given, else
    /// where the person chooses.
    virtual void export_chat_messages(const ChatPtr& chat, std::vector<MessageRecord> messages,
                                      std::optional<ChatSaveTarget> target = std::nullopt) = 0;
    /// The save-chat dialog with the shared-files folder check; absent when cancelled.
    virtual std::optional<ChatSaveTarget> ask_chat_save_target(const ChatPtr& chat,
                                                               const std::string& default_name) = 0;
    /// Renames the chat, or the contact, as the page does (asking for the
    /// name); whether it changed.
    virtual bool rename_chat(const ChatPtr& chat) = 0;
    virtual bool rename_contact(const ContactPtr& contact) = 0;
    /// Deletes the chats after asking; the page then hands the tab the chats
    /// left (ChatsTab::set_chats), which closes the open one if it went.
    virtual bool delete_chats(const std::vector<ChatPtr>& chats) = 0;
    /// Whether chats can be synchronised from the online service (the menu
    /// offers it only then).
    virtual bool can_sync() const { return false; }
    /// Synchronises the chats from the online service: with messages, or
    /// only the profiles of their participants.
    virtual void sync_chats(const std::vector<ChatPtr>& chats, bool messages) = 0;
    /// Switches to the contacts tab and opens the contact.
    virtual void open_contact(const std::string& contact_id) = 0;
    /// The save-image dialog with the name and the picture's own format
    /// ("png", "jpg", ...) preselected; absent when cancelled.
    virtual std::optional<std::string> ask_image_save_path(const std::string& default_name,
                                                           const std::string& format) = 0;
    /// A file was exported: the page refreshes what it shows of exports.
    virtual void on_exported() {}
};

}  // namespace parlaverse::gui
