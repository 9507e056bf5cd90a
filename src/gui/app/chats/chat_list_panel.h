#pragma once
// The chat list of the chats tab: a database's chats with their pictures,
// a filter box and a count, the open chat's row in bold.

#include <wx/panel.h>
#include <wx/timer.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/records.h"

class wxListEvent;
class wxMenu;
class wxStaticText;

namespace parlaverse {
class SkypeDatabase;
}

namespace parlaverse::gui {

class ChatsTabHost;
class HintedTextCtrl;
class SortableUltimateListCtrl;

/// The list of a database's chats, sortable and filterable, with the count
/// above it. One-to-one chats show the other person's picture, decoded a
/// slice at a time after the list shows (the default picture until then).
/// Renaming (F2) and the export menu go to the host; opening a chat and the
/// chat menu to the tab.
class ChatListPanel : public wxPanel {
public:
    /// What the list asks of the tab.
    struct Hooks {
        /// A row was activated: its chat is to open.
        std::function<void(const ChatPtr&)> open;
        /// The menu for the chats of a right click or of the menu key.
        std::function<std::unique_ptr<wxMenu>(const std::vector<ChatPtr>&)> menu;
    };

    ChatListPanel(wxWindow* parent, ChatsTabHost& host, Hooks hooks);
    ~ChatListPanel() override;

    /// Shows these chats, keeping the list's sorting, its filter and the
    /// open chat's bold row; the count follows.
    void set_chats(const std::vector<ChatPtr>& chats);
    /// Sorts by the last message, newest first.
    void sort_newest_first();
    /// Whether sort_newest_first has sorted the list; after that, fills keep
    /// whatever sorting the person chose.
    bool sorted() const { return m_sorted; }
    /// Shows the chat's row in bold, scrolled into view, and the former open
    /// chat's row no longer; null for none.
    void set_open_chat(const ChatPtr& chat);

    /// The chats given, the selected ones and those the filter shows, in list order.
    const std::vector<ChatPtr>& chats() const { return m_chats; }
    std::vector<ChatPtr> selected_chats() const;
    std::vector<ChatPtr> shown_chats() const;

    SortableUltimateListCtrl* list() const { return m_list; }
    HintedTextCtrl* filter() const { return m_filter; }

private:
    void build();
    /// The other person of a one-to-one chat (null for groups and the account's own).
    ContactPtr other_person(const ChatPtr& chat) const;
    /// Decodes queued avatars for a few milliseconds, then yields to input.
    void decode_avatars();
    void set_bold_row(int64_t chat_id, bool bold);
    /// The chat of a list row, null when there is none.
    ChatPtr chat_at(long index) const;
    void on_filter(const std::string& text);
    void on_key(wxKeyEvent& event);
    void on_menu(wxListEvent& event);
    void popup_menu(const std::vector<ChatPtr>& chats);

    ChatsTabHost& m_host;
    std::shared_ptr<SkypeDatabase> m_db;
    Hooks m_hooks;
    std::vector<ChatPtr> m_chats;
    std::map<int64_t, ChatPtr> m_by_id;
    std::optional<int64_t> m_open_id;
    bool m_sorted = false;  // sorted by the last message once, then as the person sorts
    wxSize m_avatar_size;
    std::map<std::string, int> m_avatars;   // identity to the list's image index, -1 while queued
    std::deque<ContactPtr> m_avatar_queue;  // pictures still to decode
    int m_images = 1;                       // the default picture is the first
    wxTimer m_avatar_timer;

    wxStaticText* m_label = nullptr;
    HintedTextCtrl* m_filter = nullptr;
    SortableUltimateListCtrl* m_list = nullptr;
};

}  // namespace parlaverse::gui
