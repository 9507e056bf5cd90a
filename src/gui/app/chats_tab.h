#pragma once
// The "Chats" tab of a database page: the list of the database's chats and,
// below it, the opened chat's history with its timeline, a filter panel
// (text, date range, participants) and a statistics view. What reaches
// beyond the tab (exports through dialogs, renaming, deleting, the online
// tab, the in-memory image store) goes through its host, the database page.

#include <wx/image.h>
#include <wx/panel.h>
#include <wx/timer.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/records.h"
#include "gui/app/chats/chats_tab_host.h"
#include "gui/chat/chat_view.h"

class wxButton;
class wxHtmlLinkEvent;
class wxListEvent;
class wxListView;
class wxSplitterWindow;
class wxStaticText;
class wxToolBar;

namespace parlaverse {
class SkypeDatabase;
}

namespace parlaverse::gui {

class DatePickerCtrl;
class HintedTextCtrl;
class RangeSlider;
class ScrollingHtmlWindow;
class SortableUltimateListCtrl;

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
    void close_chat();
    void populate_chat_statistics();
    void show_stats(bool show);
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
    const std::vector<ChatPtr>& chats() const { return m_chats; }
    /// The chats selected in the list, and those the list's filter shows, in list order.
    std::vector<ChatPtr> selected_chats() const;
    std::vector<ChatPtr> shown_chats() const;
    const ChatFilter& chat_filter() const { return m_filter; }
    /// The filter's start range: what the chat showed when opened.
    const std::optional<DateRange>& start_range() const { return m_start_range; }

    SortableUltimateListCtrl* chat_list() const { return m_list; }
    HintedTextCtrl* list_filter() const { return m_list_filter; }
    ChatContentSTC* chat_view() const { return m_view; }
    ChatContentTimeline* timeline() const { return m_timeline; }
    ScrollingHtmlWindow* stats_view() const { return m_stats; }
    wxTextCtrl* filter_text() const { return m_filter_text; }
    DatePickerCtrl* date_box(int side) const { return side == 0 ? m_date1 : m_date2; }
    RangeSlider* range_slider() const { return m_slider; }
    wxListView* participant_list() const { return m_participants; }
    wxToolBar* toolbar() const { return m_toolbar; }
    wxPanel* filter_panel() const { return m_filter_panel; }
    /// The open chat's heading ("&Chat:" and its title).
    wxString heading() const;
    /// Whether the statistics view shows in place of the history.
    bool stats_shown() const;
    /// The statistics page last rendered.
    const wxString& stats_html() const { return m_stats_html; }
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
    void build_filter_panel(wxWindow* parent);
    void fill_list();
    /// The other person of a one-to-one chat (null for groups and the account's own).
    ContactPtr other_person(const ChatPtr& chat) const;
    /// Decodes queued list avatars for a few milliseconds, then yields to input.
    void decode_avatars();
    void set_bold_row(const ChatPtr& chat, bool bold);
    void set_heading(const ChatPtr& chat);
    void fill_participants();
    void update_dates_from_view(bool different);
    /// Empties the date boxes and the range slider.
    void clear_dates();
    void on_date_text(int side);
    void on_slider();
    void on_list_filter(const std::string& text);
    void on_list_key(wxKeyEvent& event);
    void on_list_menu(wxListEvent& event);
    void on_stats_link(wxHtmlLinkEvent& event);
    void on_tool(int id);
    void toggle_maximize();
    void save_chat_picture();
    void refresh_timeline();
    std::set<std::string> all_participants() const;
    std::set<std::string> checked_participants() const;
    void check_all_participants();
    void register_image(const std::string& name, const wxImage& image);
    void register_bytes(const std::string& name, const std::string& bytes);
    void report_load_error(const std::exception& e);

    ChatsTabHost& m_host;
    std::shared_ptr<SkypeDatabase> m_db;
    std::vector<ChatPtr> m_chats;
    std::map<int64_t, ChatPtr> m_by_id;
    ChatPtr m_chat;
    ChatFilter m_filter;
    std::optional<DateRange> m_start_range;
    std::vector<std::string> m_participant_ids;  // rows of the participant list
    std::string m_stats_sort = "name";
    std::map<std::string, bool> m_stats_expand{
        {"clouds", false}, {"emoticons", false}, {"shared_media", false}};
    std::set<std::string> m_stats_files;  // files the statistics list, the only ones its links open
    std::map<int64_t, std::optional<wxImage>> m_chat_pictures;  // decoded once per chat
    std::set<int64_t> m_chat_pictures_read;
    std::map<std::string, int> m_list_avatars;  // identity to the list's image index, -1 while queued
    std::deque<ContactPtr> m_avatar_queue;      // pictures still to decode for the list
    int m_list_images = 1;                      // AvatarDefault is the first
    wxString m_stats_html;
    bool m_first_chat = true;
    bool m_list_sorted = false;  // sorted by the last message once, then as the user sorts
    bool m_updating_dates = false;
    int m_typing_side = -1;  // the date box being typed in
    int m_list_sash = -1, m_filter_sash = -1;
    double m_list_share = 1.0 / 3;     // of the height, for the chat list
    bool m_list_sash_dragged = false;  // a drag of the divider is under way

    wxStaticText* m_list_label = nullptr;
    HintedTextCtrl* m_list_filter = nullptr;
    SortableUltimateListCtrl* m_list = nullptr;
    wxPanel* m_list_panel = nullptr;
    wxSplitterWindow* m_split_list = nullptr;
    wxSplitterWindow* m_split_filter = nullptr;
    wxPanel* m_bottom = nullptr;
    wxPanel* m_history = nullptr;
    wxStaticText* m_heading = nullptr;
    wxToolBar* m_toolbar = nullptr;
    wxButton* m_actions = nullptr;
    ChatContentSTC* m_view = nullptr;
    ChatContentTimeline* m_timeline = nullptr;
    ScrollingHtmlWindow* m_stats = nullptr;
    wxPanel* m_filter_panel = nullptr;
    wxTextCtrl* m_filter_text = nullptr;
    DatePickerCtrl* m_date1 = nullptr;
    DatePickerCtrl* m_date2 = nullptr;
    RangeSlider* m_slider = nullptr;
    wxListView* m_participants = nullptr;
    wxTimer m_highlight_timer;
    wxTimer m_avatar_timer;
};

}  // namespace parlaverse::gui
