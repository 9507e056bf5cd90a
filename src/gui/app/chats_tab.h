#pragma once
// The "Chats" tab of a database page: the list of the database's chats and,
// below it, the opened chat's history with its timeline, a filter panel
// (text, date range, participants) and a statistics view. The list, the
// filter panel and the statistics view are parts of their own
// (gui/app/chats/); the tab hosts them, keeps the history and its toolbar,
// and wires them together. What reaches beyond the tab (exports through
// dialogs, renaming, deleting, the online tab, the in-memory image store)
// goes through its host, the database page.

#include <wx/panel.h>
#include <wx/timer.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/records.h"
#include "gui/app/chats/chats_tab_host.h"
#include "gui/chat/chat_view.h"

class wxButton;
class wxListView;
class wxSplitterWindow;
class wxStaticText;
class wxTextCtrl;
class wxToolBar;

namespace parlaverse {
class SkypeDatabase;
}

namespace parlaverse::gui {

class ChatFilterPanel;
class ChatListPanel;
class ChatStatsView;
class DatePickerCtrl;
class HintedTextCtrl;
class RangeSlider;
class ScrollingHtmlWindow;
class SortableUltimateListCtrl;

/// The chats tab: the chat list above, the open chat's history, timeline,
/// statistics and filter below, and the chat menus. It keeps the open chat
/// and hands each part what it shows.
class ChatsTab : public wxPanel, public ChatHostPage {
public:
    ChatsTab(wxWindow* parent, ChatsTabHost& host);
    ~ChatsTab() override;

    /// Reads the chats with their statistics and fills the list, sorted by
    /// the last message, newest first.
    void load_chats();
    /// Refills the list from the database's chats (after renames or deletes).
    void refresh_chats();
    /// Shows these chats (the page's, read in stages), keeping the list's
    /// sorting, filter and the open chat; closes the open chat when it is
    /// no longer among them.
    void set_chats(const std::vector<ChatPtr>& chats);
    /// A contact got a new name: the participant row, messages and
    /// statistics of the open chat show it when the contact takes part.
    void on_contact_renamed(const ContactPtr& contact);
    /// Opens a chat, optionally centred on a message.
    void load_chat(const ChatPtr& chat, std::optional<int64_t> center_message_id = std::nullopt,
                   bool reload = false);
    /// Closes the open chat: the history, filter and statistics go empty.
    void close_chat();
    /// Renders the statistics of the open chat again.
    void populate_chat_statistics();
    /// Shows the statistics in place of the history, or the history again.
    void show_stats(bool show);
    /// Shows or hides the filter panel.
    void toggle_filter(bool on);
    /// The filter of the panel's controls.
    ChatFilter build_filter() const;
    /// Whether the filter equals the one applied in the view.
    bool cmp_filter(const ChatFilter& filter) const;
    /// Applies the panel's filter ("A&pply filter").
    void apply_filter();
    /// "Restore i&nitial".
    void restore_filter();
    /// "Expo&rt filter".
    void export_filter();

    ChatPtr chat() const { return m_chat; }
    const std::vector<ChatPtr>& chats() const;
    /// The chats selected in the list, and those the list's filter shows, in list order.
    std::vector<ChatPtr> selected_chats() const;
    std::vector<ChatPtr> shown_chats() const;
    /// The filter applied to the view.
    const ChatFilter& chat_filter() const;
    /// The filter's start range: what the chat showed when opened.
    const std::optional<DateRange>& start_range() const;

    /// The parts.
    ChatListPanel* list_panel() const { return m_list_panel; }
    ChatFilterPanel* filter_panel() const { return m_filter_panel; }

    /// Controls of the tab and its parts.
    SortableUltimateListCtrl* chat_list() const;
    HintedTextCtrl* list_filter() const;
    ChatContentSTC* chat_view() const { return m_view; }
    ChatContentTimeline* timeline() const { return m_timeline; }
    ScrollingHtmlWindow* stats_view() const;
    wxTextCtrl* filter_text() const;
    DatePickerCtrl* date_box(int side) const;
    RangeSlider* range_slider() const;
    wxListView* participant_list() const;
    wxToolBar* toolbar() const { return m_toolbar; }
    /// The open chat's heading ("&Chat:" and its title).
    wxString heading() const;
    /// Whether the statistics view shows in place of the history.
    bool stats_shown() const;
    /// The statistics page last rendered.
    const wxString& stats_html() const;
    /// Acts on a statistics link as a click does.
    void open_stats_link(const std::string& href);
    /// The chat menu for the chats: full (list) or short ("&Actions...").
    wxMenu* make_chat_menu(const std::vector<ChatPtr>& chats, bool full);

    // ChatHostPage
    void SetChatDateRange(const DateRange& range) override;
    void SetChatFilterText(const std::string& text) override;
    void SetChatParticipants(const std::set<std::string>& identities) override;
    void RefreshChatStatistics() override;

    /// Tool identifiers.
    enum { ID_TIMELINE = wxID_HIGHEST + 300, ID_MAXIMIZE, ID_TEXT, ID_STATS, ID_FILTER };

private:
    void build();
    wxPanel* build_history(wxWindow* parent);
    void keep_list_share();
    /// The open chat's record, which the filter panel and the statistics show too.
    void set_chat_record(const ChatPtr& chat);
    void set_heading(const ChatPtr& chat);
    void on_tool(int id);
    void toggle_maximize();
    void refresh_timeline();
    void report_load_error(const std::exception& e);

    ChatsTabHost& m_host;
    std::shared_ptr<SkypeDatabase> m_db;
    ChatPtr m_chat;
    bool m_first_chat = true;
    int m_list_sash = -1, m_filter_sash = -1;
    double m_list_share = 1.0 / 3;     // of the height, for the chat list
    bool m_list_sash_dragged = false;  // a drag of the divider is under way

    ChatListPanel* m_list_panel = nullptr;
    ChatFilterPanel* m_filter_panel = nullptr;
    ChatStatsView* m_stats = nullptr;
    wxSplitterWindow* m_split_list = nullptr;
    wxSplitterWindow* m_split_filter = nullptr;
    wxPanel* m_bottom = nullptr;
    wxPanel* m_history = nullptr;
    wxStaticText* m_heading = nullptr;
    wxToolBar* m_toolbar = nullptr;
    wxButton* m_actions = nullptr;
    ChatContentSTC* m_view = nullptr;
    ChatContentTimeline* m_timeline = nullptr;
    wxTimer m_highlight_timer;
};

}  // namespace parlaverse::gui
