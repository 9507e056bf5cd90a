#pragma once
// The chat history view: one chat's messages as styled read-only text with
// clickable links, over the window of messages read so far (newest first,
// older ones on demand), with filters, centring and navigation; and the
// timeline list beside it. A host page (the chats tab) is optional.

#include <wx/htmllbox.h>
#include <wx/menu.h>
#include <wx/timer.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/dates.h"
#include "db/records.h"
#include "gui/controls/styled_text.h"
#include "message/statistics.h"

namespace parlaverse {
class SkypeDatabase;
class MessageParser;
class Regex;
}  // namespace parlaverse

namespace parlaverse::gui {

/// Two local dates, either open.
struct DateRange {
    std::optional<Date> first, last;
    bool operator==(const DateRange&) const = default;
};

/// What the view shows of the retrieved messages; an absent part restricts nothing.
struct ChatFilter {
    std::optional<DateRange> daterange;
    std::optional<std::string> text;
    std::optional<std::set<std::string>> participants;  // author identities
    bool operator==(const ChatFilter&) const = default;
};

/// The page hosting the view (the chats tab): the view keeps its filter
/// controls in step. Every call has a do-nothing default.
class ChatHostPage {
public:
    virtual ~ChatHostPage() = default;
    /// The date slider values and the chat filter's date range.
    virtual void SetChatDateRange(const DateRange& range) { (void)range; }
    virtual void SetChatFilterText(const std::string& text) { (void)text; }
    virtual void SetChatParticipants(const std::set<std::string>& identities) { (void)identities; }
    /// The view redrew: statistics and timeline are to be read again
    /// (GetStatisticsData, GetTimelineData).
    virtual void RefreshChatStatistics() {}
};

/// Where the view's passing messages go (the program's status bar); none
/// by default. Its questions and what it opens go through ask.h.
void set_chat_status_hook(std::function<void(const std::string& text)> hook);

/// A link in the text: from its first character to its end.
struct ChatLink {
    enum Kind { URL, FILE, DATE, SCROLL, TEXT };
    Kind kind = TEXT;
    int end = 0;
    std::string target;         // the address, the file path, or the date link's title
    bool program_made = false;  // a file link the program made for a stored file
    DateRange range;            // a date link's range
};

class ChatContentSTC : public SearchableStyledTextCtrl {
public:
    /// Text styles, numbered as the styled text control knows them.
    enum Style {
        DEFAULT = 10,
        BOLD,
        TIMESTAMP,
        REMOTE,
        LOCAL,
        LINK,
        TINY,
        SPECIAL,
        BOLDDEFAULT,
        BOLDLINK,
        BOLDSPECIAL,
        REMOTEWEAK,
        LOCALWEAK,
        ITALIC,
        STRIKE
    };
    /// Zoom level to percentage, the presets.
    static const std::map<int, int>& ZOOM_LEVELS();
    static constexpr double ZOOM_MAX = 10.0;

    ChatContentSTC(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                   const wxSize& size = wxSize(300, 200), long style = 0);
    ~ChatContentSTC() override;

    /// The page to keep in step, or null for none; not owned.
    void SetDatabasePage(ChatHostPage* page) { m_page = page; }
    /// Shows the chat: its newest messages (or around the centre message), or
    /// the given messages from from_index on. A null chat empties the view.
    void Populate(ChatPtr chat, SkypeDatabase* db,
                  std::optional<std::vector<MessageRecord>> messages = std::nullopt,
                  std::optional<int64_t> center_message_id = std::nullopt,
                  std::optional<size_t> from_index = std::nullopt);
    /// Redraws from the retrieved messages, centred on the message when given.
    void RefreshMessages(std::optional<int64_t> center_message_id = std::nullopt);
    /// Reads the older and newer messages the filter needs.
    void RetrieveMessagesIfNeeded();
    /// Reads count older messages (default half of MaxHistoryInitialMessages) and redraws.
    void RetrieveMoreMessages(std::optional<int64_t> count = std::nullopt);
    void SetAutoRetrieve(bool on) { m_auto_retrieve = on; }
    bool GetAutoRetrieve() const { return m_auto_retrieve; }

    /// Sets the filter without redrawing.
    void SetFilter(const ChatFilter& filter);
    ChatFilter GetFilter() const { return m_filter; }
    /// Replaces the given parts of the filter and redraws (under a busy panel).
    void ApplyFilter(std::optional<DateRange> daterange, std::optional<std::string> text = std::nullopt,
                     std::optional<std::set<std::string>> participants = std::nullopt,
                     std::optional<std::string> datelabel = std::nullopt);
    bool IsMessageFilteredOut(const MessageRecord& message);

    /// Scrolls the shown message into view and selects it unless told not to.
    void FocusMessage(int64_t message_id, bool select = true);
    /// The message at the selection (then counted as selected) or at the top of the view.
    std::pair<std::optional<int64_t>, bool> GetFocusedMessage(bool selectedonly = false);
    bool IsMessageShown(int64_t id) const { return m_shown_index.count(id) > 0; }
    /// A shown message by index, negative from the end; null when out of range.
    const MessageRecord* GetMessage(long index) const;
    std::vector<const MessageRecord*> GetMessages() const;
    const std::vector<MessageRecord>& GetRetrievedMessages() const { return m_retrieved; }
    /// The shown messages at least partly in view.
    std::vector<const MessageRecord*> GetVisibleMessages();
    /// The (start, end) text position of a shown message.
    std::optional<std::pair<int, int>> GetMessagePosition(int64_t id) const;

    /// The last redraw's statistics; null before any.
    ChatStatistics* GetStatisticsData();
    /// The last redraw's timeline entries and units.
    const std::pair<std::vector<TimelineEntry>, std::vector<std::string>>& GetTimelineData() const {
        return m_timeline;
    }

    /// Focuses the next (direction > 0) or previous shown message of the author.
    void NextFromAuthor(const std::string& author, int64_t current, int direction);
    /// Focuses the first shown message of the next or previous "day", "week" or "month".
    void NextTime(const std::string& unit, int64_t current, int direction);
    /// The text size menu: Larger, Smaller, Reset and the percentages.
    wxMenu* MakeZoomMenu();
    double GetZoomPercent() const;
    /// Sets the zoom by percentage (1.0 is 100 %) and stores it in HistoryZoom.
    void SetZoomPercent(double percent);
    /// Empties the view and forgets the chat and its messages.
    void ClearAll();

    /// The link at a text position, with its start.
    std::optional<std::pair<int, ChatLink>> GetLinkAt(int pos) const;
    /// Acts on a link as a click does (at once, without the click's delay).
    void OpenLink(int pos);
    /// The date label last clicked.
    const std::string& GetDateLabel() const { return m_date_label; }
    ChatPtr GetChat() const { return m_chat; }
    /// The context menu for the message at a text position (the caller owns it).
    wxMenu* MakeContextMenu(std::optional<int64_t> message_id, std::optional<int> link_pos);

private:
    struct Writer;
    void set_style_specs();
    void redraw();
    void write_message(Writer& w, MessageParser& parser, MessageRecord& message);
    const Regex* text_pattern();
    /// The message's text as a person reads it (entities decoded, markup
    /// gone), which the text filter matches.
    std::string visible_text(const MessageRecord& message);
    std::optional<Timestamp> chat_first_time();
    std::optional<Timestamp> chat_last_time();
    void ensure_chat_stats();
    std::vector<MessageRecord> read_messages(
        bool ascending, std::optional<int64_t> from_time, std::optional<int64_t> limit, bool use_cache,
        const std::function<bool(const MessageRecord&)>& stop_after = {});
    void prepend(std::vector<MessageRecord> older);
    void update_host_dates();
    void on_hotspot(wxStyledTextEvent& event);
    void on_context_menu(wxContextMenuEvent& event);
    void on_zoom(wxStyledTextEvent& event);
    void on_link_timer(wxTimerEvent& event);
    void set_status(const std::string& text);
    void report_error(const std::string& text, const std::exception& e);
    void copy_message(int64_t id);
    std::optional<int64_t> message_at(int pos) const;

    SkypeDatabase* m_db = nullptr;
    ChatPtr m_chat;
    ChatHostPage* m_page = nullptr;
    std::unique_ptr<MessageParser> m_parser;
    std::unique_ptr<MessageParser> m_text_parser;  // the filter's, without statistics
    std::vector<MessageRecord> m_retrieved;
    std::vector<size_t> m_shown;                        // indexes into m_retrieved
    std::unordered_map<int64_t, size_t> m_shown_index;  // id to position in m_shown
    std::vector<std::pair<int, int>> m_positions;       // in m_shown order
    std::optional<int64_t> m_center_id;
    std::optional<size_t> m_center_index;
    std::map<int, ChatLink> m_links;
    std::string m_date_label;
    ChatFilter m_filter;
    std::unique_ptr<Regex> m_pattern;
    bool m_shown_reset = true;
    bool m_auto_retrieve = true;
    bool m_stats_checked = false;
    std::pair<std::vector<TimelineEntry>, std::vector<std::string>> m_timeline;
    wxTimer m_link_timer;
    int m_link_pos = -1;
    mutable bool m_zooming = false;
};

/// The narrow list of the chat's time periods beside the view, with message
/// counts; the periods in view are highlighted. Fires the list box
/// selection event.
class ChatContentTimeline : public wxHtmlListBox {
public:
    struct Entry {
        int64_t dt = 0;
        std::string label, label2, unit, count;
        std::optional<int64_t> message_id;  // the period's first message
    };

    ChatContentTimeline(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                        const wxSize& size = wxDefaultSize, long style = 0);

    void Populate(const std::vector<TimelineEntry>& timeline, const std::vector<std::string>& units);
    /// The first message id of a row.
    std::optional<int64_t> GetMessage(size_t index) const;
    const std::vector<Entry>& GetEntries() const { return m_entries; }
    void RefreshItems();
    void RefreshItem(size_t index);
    /// Highlights the rows that hold the messages' times; while tracking,
    /// brings them into view.
    void HighlightRows(const std::vector<const MessageRecord*>& messages);
    const std::set<size_t>& GetHighlighted() const { return m_highlighted; }
    bool IsTracking() const { return m_tracking; }

protected:
    wxString OnGetItem(size_t n) const override;

private:
    void on_select(wxCommandEvent& event);

    std::vector<Entry> m_entries;
    std::vector<std::string> m_units;
    std::set<size_t> m_highlighted;
    bool m_tracking = true;
    bool m_filled = false;
    wxTimer m_track_timer;
};

}  // namespace parlaverse::gui
