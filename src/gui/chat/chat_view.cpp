/*
 * Shows one chat's messages as styled, clickable text, and beside it a list of time periods whose
 * rows light up for messages handed to it. Populate or a later read fills m_retrieved in time
 * order, the filter picks indexes from it into m_shown, and redraw writes those messages and
 * records where each one and each link lies. Lookup, navigation and menus work from these
 * positions and indexes, so they hold only until the next read or redraw. Link clicks come back as
 * new filters or further reads, and the time list is filled separately from timeline entries.
 */
#include "gui/chat/chat_view.h"

#include <wx/clipbrd.h>
#include <wx/evtloop.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>
#include <wx/wupdlock.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "core/conf.h"
#include "core/error.h"
#include "core/log.h"
#include "core/regex.h"
#include "core/util.h"
#include "db/skype_database.h"
#include "export/export_objects.h"
#include "export/template.h"
#include "export/template_texts.h"
#include "gui/controls/ask.h"
#include "gui/controls/colour_manager.h"
#include "gui/controls/drawn.h"
#include "message/parser.h"
#include "message/render.h"

namespace parlaverse::gui {

namespace fs = std::filesystem;

namespace {

// The hook sits in a function-local static, built on first use, and comes back by reference so
// that the setter and set_status share one slot.
std::function<void(const std::string&)>& status_hook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

// At least 1 whatever the setting says, because redraw uses the count as a divisor when it decides
// how often to yield.
int64_t initial_count() { return std::max<int64_t>(conf::get_int("MaxHistoryInitialMessages"), 1); }

// Local calendar date, not UTC, so a message is grouped under the day its reader saw. The C
// library counts years from 1900 and months from 0: March 2024 arrives as 124 and 2.
Date date_of(int64_t timestamp) {
    std::tm tm = local_time(timestamp);
    return Date{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

Date today() { return date_of(static_cast<int64_t>(std::time(nullptr))); }

// UTC seconds of a local date's midnight.
int64_t local_midnight(const Date& date) {
    // The zeroed struct leaves hour, minute and second at 0, which makes it midnight.
    std::tm tm{};
    tm.tm_year = date.year - 1900;
    tm.tm_mon = date.month - 1;
    tm.tm_mday = date.day;
    // -1 lets mktime work out whether summer time holds on that date. A fixed 0 would put midnight
    // an hour off for summer dates.
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
}

// The start of the period ("day", "week" or "month") holding the date.
Date period_start(const Date& date, const std::string& unit) {
    if (unit == "month") return Date{date.year, date.month, 1};
    if (unit == "week") {
        // Day 0 gives (0 + 7 + 3) % 7 = 3, a Thursday counted from Monday. The added 7 keeps the
        // remainder positive before 1970: day -1 gives (-1 + 7 + 3) % 7 = 2, a Wednesday.
        int64_t days = days_from_civil(date);
        int64_t weekday = ((days % 7) + 7 + 3) % 7;  // 1970-01-01 was a Thursday; 0 is Monday
        return civil_from_days(days - weekday);
    }
    // A day is its own start, and an unknown unit is treated the same way.
    return date;
}

std::string date_text(const Date& d) { return fmt::format("{:02}.{:02}.{:04}", d.day, d.month, d.year); }

// A literal pattern for PCRE2: the text quoted, its own "\E" kept literal.
std::string literal_pattern(const std::string& text) {
    // Between \Q and \E the pattern language takes characters literally, so only a "\E" inside the
    // text needs care. For a\Eb the quoting is closed, an escaped backslash and an E are written,
    // and quoting starts again before b.
    std::string out = "\\Q";
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\\E") == 0) {
            out += "\\E\\\\E\\Q";
            // Steps over the E, which was already written together with its backslash.
            ++i;
        } else {
            out += text[i];
        }
    }
    return out + "\\E";
}

// Gives a search match its look while keeping the colour of the text around it. A style without a
// bold twin, such as ITALIC, comes back unchanged.
int bold_of(int style) {
    switch (style) {
        case ChatContentSTC::DEFAULT:
            return ChatContentSTC::BOLDDEFAULT;
        case ChatContentSTC::LINK:
            return ChatContentSTC::BOLDLINK;
        case ChatContentSTC::SPECIAL:
            return ChatContentSTC::BOLDSPECIAL;
        default:
            return style;
    }
}

// A busy panel over the window while it lives.
class Busy {
public:
    // The panel is a child of the covered window. The destructor closes it on every way out of a
    // scope, exceptions included, and copying is off because two owners would close it twice.
    Busy(wxWindow* parent, const wxString& label) : m_panel(new BusyPanel(parent, label)) {}
    ~Busy() { m_panel->Close(); }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    BusyPanel* m_panel;
};

}  // namespace

// One hook serves every chat view in the program. A later call replaces the earlier hook, and an
// empty function makes set_status drop its text.
void set_chat_status_hook(std::function<void(const std::string&)> hook) { status_hook() = std::move(hook); }

// The text and its styles, built in memory and handed to the control at once.
struct ChatContentSTC::Writer {
    // Both strings keep the same length, one style byte for each byte of UTF-8 text, because
    // redraw pairs them by index. The text goes in through raw so that this holds.
    std::string text, styles;
    // While null, text is written without marking matches. redraw sets it only after the heading
    // and its links, so a search text never marks those.
    const Regex* highlight = nullptr;
    // Borrowed from the view, and it has to be set before link() is called.
    std::map<int, ChatLink>* links = nullptr;

    // A byte offset, which is also how the control counts positions, so it can be stored as a
    // document position. This works because the control is empty when the text is handed over.
    int pos() const { return static_cast<int>(text.size()); }
    void raw(std::string_view s, int style) {
        text.append(s);
        styles.append(s.size(), static_cast<char>(style));
    }
    // Cuts the text at the matches: with "hello" found in "say hello", bytes 0 to 4 keep the style
    // and 4 to 9 take its bold twin. Each call is searched on its own, so a match is marked only
    // where it lies within one piece of text.
    void add(std::string_view s, int style) {
        if (s.empty()) return;
        if (!highlight) return raw(s, style);
        size_t at = 0;
        for (const auto& m : highlight->find_all(s)) {
            // An empty match has nothing to mark, and at stays where it was.
            if (m.end() <= m.start()) continue;
            raw(s.substr(at, m.start() - at), style);
            raw(s.substr(m.start(), m.end() - m.start()), bold_of(style));
            at = m.end();
        }
        raw(s.substr(at), style);
    }
    void link(std::string_view s, int style, ChatLink link) {
        int start = pos();
        add(s, style);
        link.end = pos();
        // Links are keyed by their first position, with the end exclusive. Empty text registers
        // nothing, since it would claim the start position of whatever is written next.
        if (link.end > start) (*links)[start] = std::move(link);
    }
};

// Zoom levels of the control against the percentages offered to the user. Levels between these are
// legal too: GetZoomPercent measures them and SetZoomPercent computes them.
const std::map<int, int>& ChatContentSTC::ZOOM_LEVELS() {
    static const std::map<int, int> levels = {{-8, 25}, {-5, 50}, {-3, 80},  {0, 100},  {2, 120},
                                              {5, 150}, {7, 175}, {10, 200}, {15, 250}, {20, 300}};
    return levels;
}

ChatContentSTC::ChatContentSTC(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                               long style)
    : SearchableStyledTextCtrl(parent, id, pos, size, style, "ChatContentSTC"), m_link_timer(this) {
    auto* stc = GetTextCtrl();
    set_style_specs();
    // The text cannot be edited, so the caret is hidden; FocusMessage still moves it to make the
    // control scroll.
    stc->SetCaretWidth(0);
    stc->SetMarginLeft(10);
    for (int i = 0; i < 5; ++i) stc->SetMarginWidth(i, 0);
    stc->SetWrapMode(wxSTC_WRAP_WORD);
    // Without this, each full rewrite of the text would pile up in the undo history.
    stc->SetUndoCollection(false);
    // Read-only also stops changes made by the program, so Populate and redraw lift it around
    // their writes.
    stc->SetReadOnly(true);
    // The control's own menu is switched off so that on_context_menu can show the one built here.
    stc->UsePopUp(wxSTC_POPUP_NEVER);
    stc->SetHotspotActiveUnderline(true);
    stc->Bind(wxEVT_STC_HOTSPOT_CLICK, &ChatContentSTC::on_hotspot, this);
    stc->Bind(wxEVT_CONTEXT_MENU, &ChatContentSTC::on_context_menu, this);
    stc->Bind(wxEVT_STC_ZOOM, &ChatContentSTC::on_zoom, this);
    Bind(wxEVT_TIMER, &ChatContentSTC::on_link_timer, this, m_link_timer.GetId());
    // The text stores style numbers, not colours, so redefining the styles recolours what is
    // already shown without a redraw.
    ColourManager::Register(this, [this] { set_style_specs(); });

    double zoom = 1.0;
    try {
        zoom = conf::get_double("HistoryZoom");
    } catch (const std::exception&) {
        // an unreadable setting keeps the normal size
    }
    // Skipped at normal size, because SetZoomPercent also writes the setting back.
    if (zoom != 1.0) SetZoomPercent(zoom);
}

// A click may still be waiting on the timer; stopping it keeps that click from reaching a view
// being torn down.
ChatContentSTC::~ChatContentSTC() { m_link_timer.Stop(); }

void ChatContentSTC::set_style_specs() {
    auto* stc = GetTextCtrl();
    wxColour fg = ColourManager::GetColour(std::string("MessageTextColour"));
    wxColour bg = ColourManager::GetColour(std::string("BgColour"));
    wxFont font(wxFontInfo(static_cast<int>(conf::get_int("HistoryFontSize")))
                    .FaceName(wxString::FromUTF8(conf::get_string("HistoryFontName"))));
    stc->StyleSetFont(wxSTC_STYLE_DEFAULT, font);
    stc->StyleSetForeground(wxSTC_STYLE_DEFAULT, fg);
    stc->StyleSetBackground(wxSTC_STYLE_DEFAULT, bg);
    // Copies the default style over every other style. It has to follow the default's font and
    // colours and precede the single styles, which it would wipe out.
    stc->StyleClearAll();
    auto colour = [](const char* name) { return ColourManager::GetColour(std::string(name)); };
    // Relies on the style numbers being contiguous, with DEFAULT the lowest and STRIKE the
    // highest. A style added outside that span would miss the font and colours set here.
    for (int s = DEFAULT; s <= STRIKE; ++s) {
        stc->StyleSetFont(s, font);
        stc->StyleSetForeground(s, fg);
        stc->StyleSetBackground(s, bg);
    }
    for (int s : {BOLD, BOLDDEFAULT, REMOTE, LOCAL, BOLDLINK, BOLDSPECIAL}) stc->StyleSetBold(s, true);
    stc->StyleSetForeground(TIMESTAMP, colour("HistoryTimestampColour"));
    stc->StyleSetForeground(REMOTE, colour("HistoryRemoteAuthorColour"));
    stc->StyleSetForeground(REMOTEWEAK, colour("HistoryRemoteAuthorColour"));
    stc->StyleSetForeground(LOCAL, colour("HistoryLocalAuthorColour"));
    stc->StyleSetForeground(LOCALWEAK, colour("HistoryLocalAuthorColour"));
    for (int s : {LINK, BOLDLINK}) {
        stc->StyleSetForeground(s, colour("SkypeLinkColour"));
        // Hotspot styles are what make the control send the click event that on_hotspot handles,
        // so text in other styles cannot be clicked.
        stc->StyleSetHotSpot(s, true);
    }
    stc->StyleSetSize(TINY, 1);
    stc->StyleSetForeground(SPECIAL, colour("HistoryGreyColour"));
    stc->StyleSetForeground(BOLDSPECIAL, colour("HistoryGreyColour"));
    stc->StyleSetItalic(ITALIC, true);
    // Struck text is shown underlined, and write_message also sets it between tildes.
    stc->StyleSetUnderline(STRIKE, true);
    stc->SetCaretForeground(bg);
    stc->SetBackgroundColour(bg);
    stc->SetHotspotActiveForeground(true, colour("SkypeLinkColour"));
}

// Reading

void ChatContentSTC::ensure_chat_stats() {
    if (m_stats_checked || !m_chat || !m_db) return;
    // Set before the read, so a failing database is asked and reported once per chat and not again
    // on each redraw. Populate clears it for the next chat.
    m_stats_checked = true;
    try {
        // Statistics already filled in on the shared chat object are used as they are.
        if (!m_chat->message_count) m_db->get_conversations_stats({m_chat});
    } catch (const std::exception& e) {
        report_error("Error reading statistics of chat " + std::to_string(m_chat->id) + ".", e);
    }
}

// Two levels of absence: the outer value is empty when there is no chat, the inner one when the
// chat has no such time. Callers test both before dereferencing twice.
std::optional<Timestamp> ChatContentSTC::chat_first_time() {
    ensure_chat_stats();
    return m_chat ? std::optional<Timestamp>(m_chat->first_message_datetime) : std::nullopt;
}

std::optional<Timestamp> ChatContentSTC::chat_last_time() {
    ensure_chat_stats();
    return m_chat ? std::optional<Timestamp>(m_chat->last_message_datetime) : std::nullopt;
}

// Reads in the order asked for, oldest or newest first, and leaves m_retrieved alone. With
// from_time it goes on from a border already read; limit and stop_after each end the read, and
// with neither it runs to the end of the chat.
std::vector<MessageRecord> ChatContentSTC::read_messages(
    bool ascending, std::optional<int64_t> from_time, std::optional<int64_t> limit, bool use_cache,
    const std::function<bool(const MessageRecord&)>& stop_after) {
    std::vector<MessageRecord> result;
    if (!m_db || !m_chat) return result;
    MessageQuery query;
    query.chat = m_chat;
    query.ascending = ascending;
    query.use_cache = use_cache;
    // The bound takes in the border second too: messages of the same second
    // as one already read are told apart by id below.
    if (from_time) query.timestamp_from = ascending ? *from_time - 1 : *from_time + 1;
    // Ids already held from the border second. Going up from second 100 passes 99 as the bound and
    // going down passes 101, so those messages can come back and must not be added twice.
    std::set<int64_t> have;
    if (from_time)
        for (const auto& m : m_retrieved)
            if (m.timestamp() == *from_time) have.insert(m.id());
    if (!ascending && limit && !stop_after) {
        // Newest first over a chat with a linked older entry sorts the whole
        // history, every column of it, before the first row comes: the time
        // of the last row wanted, read first from the time column alone,
        // bounds the full read to about the rows wanted.
        MessageQuery probe = query;
        // With stop_after or without a limit the number of rows is not known beforehand, so this
        // first pass is made only for a plain limited read.
        probe.columns = {"timestamp"};
        probe.use_cache = false;
        // Rows of the border second come back first and are dropped later, so they are counted on
        // top. For 50 new messages with 2 already held, 52 times are read.
        probe.limit = *limit + static_cast<int64_t>(have.size());
        auto times = m_db->get_messages(probe);
        int64_t count = 0;
        std::optional<int64_t> last;
        while (auto row = times.next()) {
            ++count;
            last = row->timestamp();
        }
        // If the 52nd time is 1000, the full read is bounded at 999, which keeps every message of
        // second 1000. Fewer rows than asked for means the chat ends earlier, and no bound is set.
        if (last && count >= *probe.limit) query.timestamp_to = *last - 1;
    }
    auto stream = m_db->get_messages(query);
    while (auto message = stream.next()) {
        if (have.count(message->id())) continue;
        result.push_back(std::move(*message));
        // The message that triggers the stop has already been added and stays in the result.
        if (stop_after && stop_after(result.back())) break;
        if (limit && static_cast<int64_t>(result.size()) >= *limit) break;
    }
    return result;
}

// Expects messages newest first, as read_messages(false, ...) gives them, and turns them round so
// that m_retrieved stays oldest first. Every index held in m_shown is off after this, so the shown
// list must be built again before it is used.
void ChatContentSTC::prepend(std::vector<MessageRecord> older) {
    if (older.empty()) return;
    std::reverse(older.begin(), older.end());
    older.insert(older.end(), std::make_move_iterator(m_retrieved.begin()),
                 std::make_move_iterator(m_retrieved.end()));
    m_retrieved = std::move(older);
}

// Starts the view afresh for a chat. Without given messages it reads the newest ones, or
// everything back to the centre message and half a window beyond. The filter keeps its text and
// participants, but its dates are set to what was loaded.
void ChatContentSTC::Populate(ChatPtr chat, SkypeDatabase* db,
                              std::optional<std::vector<MessageRecord>> messages,
                              std::optional<int64_t> center_message_id, std::optional<size_t> from_index) {
    auto* stc = GetTextCtrl();
    stc->SetReadOnly(false);
    stc->ClearAll();
    stc->SetReadOnly(true);
    m_center_id.reset();
    m_center_index.reset();
    m_retrieved.clear();
    m_shown.clear();
    m_shown_index.clear();
    m_positions.clear();
    m_links.clear();
    m_timeline = {};
    // Both parsers are built for one chat and database, so they must not outlive the change below.
    m_parser.reset();
    m_text_parser.reset();
    m_chat = std::move(chat);
    m_db = db;
    m_stats_checked = false;
    m_date_label.clear();
    // A call without a chat or database ends here with an empty view, which is what ClearAll
    // relies on.
    if (!m_chat || !m_db) return;

    if (!messages) try {
            int64_t count = initial_count();
            // Newest first; once the centre message is met, half a window more
            // (it included) puts it in the middle.
            std::optional<int64_t> from_center;
            // With a count of 100, the centre message sets from_center to 0 and raises it to 1 at
            // once, and the read stops at 50: the centre and 49 older ones. If the id is never
            // met, the whole chat is read.
            auto stop = [&](const MessageRecord& m) {
                if (center_message_id && !from_center && m.id() == *center_message_id) from_center = 0;
                return from_center && ++*from_center >= std::max<int64_t>(count / 2, 1);
            };
            m_retrieved = center_message_id ? read_messages(false, std::nullopt, std::nullopt, false, stop)
                                            : read_messages(false, std::nullopt, count, true);
            // Read newest first, kept oldest first: the rest of the class takes front() as the
            // earliest message and back() as the latest.
            std::reverse(m_retrieved.begin(), m_retrieved.end());
        } catch (const std::exception& e) {
            report_error("Error loading messages of chat " + std::to_string(m_chat->id) + ".", e);
            m_retrieved.clear();
        }
    else {
        // Messages handed in are taken in the order given, so they must already run from oldest to
        // newest.
        m_retrieved = std::move(*messages);
    }
    // Shown from from_index on: the filter's range starts at that message.
    size_t first_shown = std::min(from_index.value_or(0), m_retrieved.empty() ? 0 : m_retrieved.size() - 1);
    if (!m_retrieved.empty()) {
        // from_index is capped at the last message, so an index past the end shows that message's
        // day. The range works in whole days, so earlier messages of the same day are shown too.
        DateRange range{date_of(m_retrieved[first_shown].timestamp()),
                        date_of(m_retrieved.back().timestamp())};
        ChatFilter filter = m_filter;
        filter.daterange = range;
        SetFilter(filter);
        m_shown_reset = false;  // what was read is what is shown: nothing more to read for it
    }
    RefreshMessages(center_message_id);
}

// Extends m_retrieved at both ends: backwards when a changed filter starts before what is held,
// forwards when the chat has later messages than the last one read. redraw calls it before it
// computes any index, as both steps move messages.
void ChatContentSTC::RetrieveMessagesIfNeeded() try {
    if (!m_db || !m_chat) return;
    if (m_shown_reset && m_filter.daterange && m_filter.daterange->first) {
        Date start = *m_filter.daterange->first;
        // Equality counts as missing too: if the first message held is from the start day itself,
        // earlier ones from that day may not have been read yet.
        if (m_retrieved.empty() || date_of(m_retrieved.front().timestamp()) >= start) {
            std::optional<int64_t> from;
            if (!m_retrieved.empty()) from = m_retrieved.front().timestamp();
            // The condition becomes true at the first message before the start day. That one is
            // kept as well, and the filter hides it.
            prepend(read_messages(false, from, std::nullopt, false,
                                  [&](const MessageRecord& m) { return date_of(m.timestamp()) < start; }));
        }
    }
    auto last = chat_last_time();
    if (last && *last && (m_retrieved.empty() || **last > m_retrieved.back().timestamp())) {
        std::optional<int64_t> from;
        if (!m_retrieved.empty()) from = m_retrieved.back().timestamp();
        // Has no limit, so all messages up to the newest are taken, and the border second is told
        // apart by id in read_messages.
        auto newer = read_messages(true, from, std::nullopt, false);
        m_retrieved.insert(m_retrieved.end(), std::make_move_iterator(newer.begin()),
                           std::make_move_iterator(newer.end()));
    }
} catch (const std::exception& e) {
    // m_chat is set whenever this handler runs, because the first line of the body returns without
    // one.
    report_error("Error loading messages of chat " + std::to_string(m_chat->id) + ".", e);
}

// Adds an older batch above what is shown, half the initial count unless told otherwise, and
// widens the date filter to all that is held. The message that was first stays the one in view.
void ChatContentSTC::RetrieveMoreMessages(std::optional<int64_t> count) {
    if (!m_db || !m_chat) return;
    int64_t n = std::max<int64_t>(count.value_or(initial_count() / 2), 1);
    std::optional<int64_t> from;
    if (!m_retrieved.empty())
        from = m_retrieved.front().timestamp();
    else if (m_filter.daterange && m_filter.daterange->first)
        from = local_midnight(*m_filter.daterange->first);
    if (!from) return;
    // The id is kept instead of the index, since prepending shifts all indexes.
    std::optional<int64_t> first_shown;
    if (!m_shown.empty()) first_shown = m_retrieved[m_shown.front()].id();
    {
        Busy busy(this, "Retrieving more messages.");
        try {
            prepend(read_messages(false, from, n, false));
        } catch (const std::exception& e) {
            report_error("Error loading messages of chat " + std::to_string(m_chat->id) + ".", e);
        }
        // A centre left set would make redraw show only a window around it and hide the messages
        // just fetched.
        m_center_id.reset();
        m_center_index.reset();
        if (!m_retrieved.empty()) {
            ChatFilter filter = m_filter;
            filter.daterange =
                DateRange{date_of(m_retrieved.front().timestamp()), date_of(m_retrieved.back().timestamp())};
            SetFilter(filter);
            // SetFilter raised this flag, but the range was taken from the messages already held,
            // so the redraw need not read for it.
            m_shown_reset = false;
            update_host_dates();
        }
        redraw();
        if (m_page) m_page->RefreshChatStatistics();
    }
    // redraw leaves the view at its end, so the former first message is scrolled back in, without
    // selecting it.
    if (first_shown) FocusMessage(*first_shown, false);
}

void ChatContentSTC::update_host_dates() {
    if (m_page && m_filter.daterange) m_page->SetChatDateRange(*m_filter.daterange);
}

// Filtering

void ChatContentSTC::SetFilter(const ChatFilter& filter) {
    // An equal filter must change nothing: the shown messages stay valid and no new read is
    // prompted.
    if (filter == m_filter) return;
    // The compiled pattern depends on the text alone, so a change of dates or participants keeps
    // it.
    if (filter.text != m_filter.text) m_pattern.reset();
    m_filter = filter;
    // From here until the next redraw no message counts as shown. The flag tells that redraw that
    // the new dates may reach back further than what was read.
    m_shown.clear();
    m_shown_index.clear();
    m_shown_reset = true;
}

// Null means no text filter, both for filtering and for highlighting. The pattern is compiled on
// first need and stays owned by m_pattern until SetFilter gets another text. It ignores case.
const Regex* ChatContentSTC::text_pattern() {
    if (!m_filter.text || m_filter.text->empty()) return nullptr;
    if (!m_pattern) m_pattern = std::make_unique<Regex>(literal_pattern(*m_filter.text), Regex::CASELESS);
    return m_pattern.get();
}

bool ChatContentSTC::IsMessageFilteredOut(const MessageRecord& message) {
    if (m_filter.participants && m_chat) {
        // A selection of every participant is treated as no restriction. It then also lets through
        // authors who are not in the participant list, whom a plain lookup would hide.
        std::set<std::string> all;
        for (const auto& p : m_chat->participants) all.insert(p.identity());
        if (!m_filter.participants->count(message.row.get("author").text()) && *m_filter.participants != all)
            return true;
    }
    if (m_filter.daterange && m_filter.daterange->first && m_filter.daterange->last) {
        // Both end days belong to the range, compared as local dates. A range with one end open
        // does not restrict anything here.
        Date d = date_of(message.timestamp());
        if (d < *m_filter.daterange->first || d > *m_filter.daterange->last) return true;
    }
    if (const Regex* pattern = text_pattern()) {
        // Searches what the reader sees and not the stored markup, so tag names and entities do
        // not match. A message without visible text never passes a text filter.
        std::string text = visible_text(message);
        if (text.empty() || !pattern->contains(text)) return true;
    }
    return false;
}

// Plain text of a message, for the text filter. Bodies without markup skip the parser, which
// matters since the filter asks this for every retrieved message that passes its other tests.
std::string ChatContentSTC::visible_text(const MessageRecord& message) {
    std::string body = message.row.get("body_xml").text();
    // Most bodies hold no markup or entities: they read as stored.
    if (!body.empty() && body.find_first_of("<&") == std::string::npos) return body;
    if (!m_db) return body;
    // A parser of its own, so messages read only to be tested do not enter the statistics that
    // GetStatisticsData takes from the drawing parser.
    if (!m_text_parser) m_text_parser = std::make_unique<MessageParser>(*m_db, m_chat, false);
    // parse gets a copy, because the caller's record is const.
    MessageRecord copy = message;
    try {
        // The tree's texts in order: what the view writes, without the
        // markers that the text format puts around bold and italics.
        auto dom = m_text_parser->parse(copy);
        return dom ? dom->itertext() : std::string();
    } catch (const std::exception& e) {
        log::exception(fmt::format("Error reading the text of message {}.", message.id()), e);
        // A body that cannot be parsed is searched as stored, so one bad message does not break
        // the filtering.
        return body;
    }
}

// An argument left out keeps that part of the filter, while an empty text clears the search. The
// label names the date link that was chosen, so redraw can mark it as the current one.
void ChatContentSTC::ApplyFilter(std::optional<DateRange> daterange, std::optional<std::string> text,
                                 std::optional<std::set<std::string>> participants,
                                 std::optional<std::string> datelabel) {
    if (!daterange && !text && !participants) return;
    ChatFilter filter = m_filter;
    if (daterange) filter.daterange = daterange;
    if (text) filter.text = text;
    if (participants) filter.participants = participants;
    if (filter == m_filter) return;
    Busy busy(this, "Filtering messages.");
    m_date_label = datelabel.value_or("");
    if (m_page) {
        // The page's own controls are brought in line with the filter before the redraw, whichever
        // link or menu item it came from.
        if (filter.daterange) m_page->SetChatDateRange(*filter.daterange);
        m_page->SetChatFilterText(filter.text.value_or(""));
        if (filter.participants) m_page->SetChatParticipants(*filter.participants);
    }
    SetFilter(filter);
    redraw();
    // redraw ends at the bottom, but a newly filtered view is read from its beginning.
    GetTextCtrl()->ScrollToLine(0);
    if (m_page) m_page->RefreshChatStatistics();
}

// Drawing

void ChatContentSTC::RefreshMessages(std::optional<int64_t> center_message_id) {
    // Without a new id, a centre set earlier and not yet used by a redraw is kept.
    if (center_message_id) m_center_id = center_message_id;
    redraw();
}

// Rebuilds the whole text: reads what is missing, picks the messages that pass the filter, writes
// heading and messages into memory and hands them over in one piece. Positions, links, statistics
// and timeline are all made anew on the way.
void ChatContentSTC::redraw() {
    auto* stc = GetTextCtrl();
    stc->SetReadOnly(false);
    stc->ClearAll();
    set_style_specs();  // the colours of now: the theme may have been set up after the view was made
    m_links.clear();
    m_positions.clear();
    m_shown.clear();
    m_shown_index.clear();
    // A new parser per redraw makes the statistics start from zero, so they count only what is
    // drawn this time.
    m_parser = m_db ? std::make_unique<MessageParser>(*m_db, m_chat, true) : nullptr;
    m_timeline = {};
    // An empty list ends here unless reading is allowed and the filter has a start date, in which
    // case the read below may still find messages.
    if (m_retrieved.empty() && !(m_auto_retrieve && m_filter.daterange && m_filter.daterange->first)) {
        Writer w;
        w.raw("\nNo messages to show.", SPECIAL);
        stc->AppendText(wxString::FromUTF8(w.text));
        stc->StartStyling(0);
        stc->SetStyling(static_cast<int>(w.text.size()), SPECIAL);
        stc->SetReadOnly(true);
        m_center_id.reset();
        return;
    }
    // Must come before the centre index is looked up, as reading older messages shifts every
    // index.
    if (m_auto_retrieve) RetrieveMessagesIfNeeded();
    stc->AppendText("Formatting messages..\n");
    // Paints the waiting text at once, before the locker below stops all painting until this
    // function ends.
    stc->Update();
    wxWindowUpdateLocker freeze(stc);
    stc->ClearAll();

    int64_t count = initial_count();
    m_center_index.reset();
    if (m_center_id)
        for (size_t i = 0; i < m_retrieved.size(); ++i)
            if (m_retrieved[i].id() == *m_center_id) {
                m_center_index = i;
                break;
            }
    for (size_t i = 0; i < m_retrieved.size(); ++i) {
        if (IsMessageFilteredOut(m_retrieved[i])) continue;
        if (m_center_index) {
            // Distance is counted over the retrieved messages, including ones the filter hides.
            // With a count of 100 and the centre at index 500, indexes 450 to 550 are candidates.
            int64_t distance = static_cast<int64_t>(i) - static_cast<int64_t>(*m_center_index);
            if (std::abs(distance) > count / 2) continue;
        }
        // The map gets the size before the push, which is the slot the message is about to take in
        // m_shown.
        m_shown_index[m_retrieved[i].id()] = m_shown.size();
        m_shown.push_back(i);
    }
    m_shown_reset = false;

    Writer w;
    w.links = &m_links;
    w.raw("\n", DEFAULT);
    if (!m_shown.empty()) {
        Date first = date_of(m_retrieved[m_shown.front()].timestamp());
        Date last = date_of(m_retrieved[m_shown.back()].timestamp());
        w.raw("History of  ", DEFAULT);
        w.raw(date_text(first), BOLD);
        if (last != first) {
            w.raw(" to ", DEFAULT);
            w.raw(date_text(last), BOLD);
        }
        PluralOptions options;
        options.sep = true;
        w.raw(fmt::format("  ({}). ", plural("message", static_cast<int64_t>(m_shown.size()), options)),
              DEFAULT);
    }
    auto first_time = chat_first_time();
    auto last_time = chat_last_time();
    if (m_auto_retrieve && m_chat && first_time && *first_time && last_time && *last_time) {
        // Offered only while the chat has messages older than the first one held.
        if (m_retrieved.empty() || m_retrieved.front().timestamp() > **first_time) {
            ChatLink link;
            link.kind = ChatLink::SCROLL;
            link.target = "Scroll back more.";
            w.link("Scroll back more.", LINK, link);
        }
        w.raw("\nShow from:  ", DEFAULT);
        Date first_date = date_of(**first_time), last_date = date_of(**last_time), now = today();
        std::vector<std::pair<std::string, DateRange>> links;
        const std::pair<const char*, int> steps[] = {{"day", 7},   {"week", 2}, {"day", 30}, {"month", 3},
                                                     {"month", 6}, {"year", 1}, {"year", 2}};
        for (auto [unit, n] : steps) {
            Date start = date_shift(now, unit, -n);
            // A span is offered only if it starts within the chat. On 10 May, with messages from 1
            // April to 20 April, "7 days" starts on 3 May and "3 months" on 10 February, so both
            // are left out; "30 days" starts on 10 April and stays.
            if (start >= first_date && start <= last_date)
                links.emplace_back(plural(unit, n), DateRange{start, last_date});
        }
        Date two = date_shift(now, "year", -2), four = date_shift(now, "year", -4);
        // Ranges that end in the past have no matching step above. Each needs the chat to begin
        // before the four-year mark, since otherwise the other links already cover it.
        if (two > first_date && four > first_date) links.emplace_back("2 to 4 years", DateRange{four, two});
        if (four > first_date) links.emplace_back("4 years and older", DateRange{first_date, four});
        links.emplace_back("From the beginning", DateRange{first_date, last_date});
        for (size_t i = 0; i < links.size(); ++i) {
            const auto& [title, range] = links[i];
            if (i) w.raw("  \u2022  ", SPECIAL);
            // The chosen range is shown bold instead of as a link, known by the clicked label or
            // by equal dates. A view centred on a message shows only a window, so no range counts
            // as current then.
            bool current = !m_center_id && (title == m_date_label || m_filter.daterange == range);
            if (current) {
                w.raw(title, BOLD);
            } else {
                ChatLink link;
                link.kind = ChatLink::DATE;
                link.target = title;
                link.range = range;
                w.link(title, LINK, link);
            }
        }
    }
    w.raw("\n\n", DEFAULT);

    // Switched on only now, so that the heading and the date links above stay unmarked.
    w.highlight = text_pattern();
    // Empty at first, so it differs from any date and the first message gets a day heading.
    std::optional<Date> previous;
    size_t written = 0;
    for (size_t index : m_shown) {
        MessageRecord& message = m_retrieved[index];
        Date d = date_of(message.timestamp());
        if (previous != d) {
            std::string day = get_locale_day_date(d.year, d.month, d.day);
            // The part before the first comma is set in bold and the rest plain. A date text
            // without a comma is bold throughout.
            auto comma = day.find(", ");
            w.raw("\n", DEFAULT);
            w.raw(comma == std::string::npos ? day : day.substr(0, comma), BOLD);
            if (comma != std::string::npos) w.raw(day.substr(comma), DEFAULT);
            w.raw("\n\n", DEFAULT);
            previous = d;
        }
        int start = w.pos();
        write_message(w, *m_parser, message);
        // One entry per shown message, in the order of m_shown, so a place in one list is the same
        // place in the other. The 2 leaves out the line breaks that end an ordinary message.
        m_positions.emplace_back(start, w.pos() - 2);
        // Lets the window repaint during a long write. Key presses and mouse clicks belong to
        // another event category and wait.
        if (++written % static_cast<size_t>(count) == 0)
            if (auto* loop = wxEventLoopBase::GetActive()) loop->YieldFor(wxEVT_CATEGORY_UI);
    }

    // The control takes styled text as pairs of a character byte and its style byte, so the buffer
    // is twice as long: "Hi" in style 3 becomes H, 3, i, 3.
    wxMemoryBuffer buffer(w.text.size() * 2);
    char* data = static_cast<char*>(buffer.GetWriteBuf(w.text.size() * 2));
    for (size_t i = 0; i < w.text.size(); ++i) {
        data[2 * i] = w.text[i];
        data[2 * i + 1] = w.styles[i];
    }
    // Tells the buffer how much was written; until then it counts as empty and nothing would be
    // added.
    buffer.UngetWriteBuf(w.text.size() * 2);
    stc->AddStyledText(buffer);
    // Statistics and timeline of what was drawn, taken once from this parser.
    if (m_parser) m_timeline = m_parser->get_timeline_stats();

    // The centre message can be missing, for instance when the filter hides it, and then the view
    // goes to its end as in an ordinary redraw.
    if (m_center_id && m_shown_index.count(*m_center_id))
        FocusMessage(*m_center_id);
    else
        stc->ScrollToLine(stc->GetLineCount());
    // The centre serves one redraw. Left set, it would keep later ones limited to its window.
    m_center_id.reset();
    m_center_index.reset();
    stc->SetReadOnly(true);
}

// Writes one message as a header line and a body. The body comes from the parsed tree, walked in
// document order so that the text reads as the sender wrote it.
void ChatContentSTC::write_message(Writer& w, MessageParser& parser, MessageRecord& message) {
    std::shared_ptr<const Element> dom;
    try {
        // A failed parse leaves dom null; the message then appears with its stored body below
        // instead of stopping the whole redraw.
        dom = parser.parse(message);
    } catch (const std::exception& e) {
        log::exception("Error parsing message " + std::to_string(message.id()) + ".", e);
    }
    std::string time = format_local(message.timestamp(), "%H:%M");
    std::string author = message.row.get("author").text();
    std::string name = m_db->get_author_name(message);
    // A message counts as the user's own when its author is the account the database belongs to.
    bool local = m_db->id() && *m_db->id() == author;
    int style = local ? LOCAL : REMOTE;
    const Element* status = dom ? dom->find_descendant("msgstatus") : nullptr;
    if (message.row.get("type").integer() == MESSAGE_TYPE_INFO) {
        // An info message continues on the name's line with no break after it, so it reads as a
        // sentence beginning with the author.
        w.raw(time, style);
        w.raw("\n" + name + " ", local ? LOCALWEAK : REMOTEWEAK);
    } else if (status) {
        w.raw(time + " " + name, style);
        w.add(status->text, SPECIAL);
        w.raw("\n", DEFAULT);
    } else {
        w.raw(time + " " + name + "\n", style);
    }
    if (!dom) {
        w.add(message.row.get("body_xml").text(), DEFAULT);
        w.raw("\n\n", DEFAULT);
        return;
    }

    bool ended_with_quote = false;
    // Trees are at most 256 levels deep (the parser's bound), so recursion stays shallow.
    std::function<void(const Element&)> write = [&](const Element& e) {
        // Each element has its text before its first child and its tail after its end. The tail
        // belongs to the parent, so it is written last and in the default style, outside the link
        // or bold text.
        const std::string& tag = e.tag;
        ended_with_quote = false;
        if (tag == "a") {
            auto href = e.get("href").value_or("");
            ChatLink link;
            // The fallback for an address of no known form: the link keeps its visible text as
            // target, and OpenLink decides whether that can be opened.
            link.kind = ChatLink::TEXT;
            link.target = e.text;
            if (href.rfind("file:", 0) == 0) {
                link.kind = ChatLink::FILE;
                link.target = url_to_path(href);
                // Records whether the element carries the mark of a link made by the program.
                // OpenLink opens a file only with that mark.
                link.program_made = e.get(LOCAL_LINK_ATTRIBUTE).has_value();
            } else {
                size_t n = 0;
                while (n < href.size() && href[n] >= 'a' && href[n] <= 'z') ++n;
                if (n > 0 && href.compare(n, 3, "://") == 0) {
                    link.kind = ChatLink::URL;
                    link.target = href;
                }
            }
            w.link(e.text, LINK, std::move(link));
        } else if (tag == "b" || tag == "i") {
            w.add(e.text, tag == "b" ? BOLD : ITALIC);
        } else if (tag == "s") {
            w.add("~" + e.text + "~", STRIKE);
        } else if (tag == "at") {
            // Some mentions already carry their @, so it is added only when missing.
            w.add(e.text.rfind("@", 0) == 0 ? e.text : "@" + e.text, BOLD);
        } else if (tag == "quote") {
            // The quotation marks are put into a copy, because the parsed tree is const.
            Element copy = e;
            copy.text = "\"" + copy.text;
            // The last child is expected to be the line naming the source, so the closing mark
            // goes just before it: on the tail of the child before it, or on the quote's own text
            // if there is at most one child.
            if (copy.children.size() > 1)
                copy.children[copy.children.size() - 2].tail += "\"";
            else
                copy.text += "\"";
            w.add(copy.text, DEFAULT);
            for (const auto& child : copy.children) write(child);
            w.add(e.tail, DEFAULT);
            // A quote followed by nothing but blanks ends the message with the break of its source
            // line, so one line break fewer is written after the body.
            ended_with_quote = e.tail.find_first_not_of(" \t\r\n") == std::string::npos;
            // The tail is already written; going on to the common code below would write children
            // and tail twice.
            return;
        } else if (tag == "quotefrom") {
            w.add("\n" + e.text + "\n", SPECIAL);
        } else if (tag == "bodystatus") {
            w.add(e.text, SPECIAL);
        } else if (tag == "ss" || tag == "blink" || tag == "font" || tag == "span" || tag == "flag" ||
                   tag == "pre" || tag == "xml") {
            // A tag not named in these branches loses its own text but keeps its children and
            // tail. That is how msgstatus, already written in the header line, is not repeated.
            w.add(e.text, DEFAULT);
        }
        for (const auto& child : e.children) write(child);
        w.add(e.tail, DEFAULT);
        if (!e.tail.empty()) ended_with_quote = false;
    };
    w.add(dom->text, DEFAULT);
    for (const auto& child : dom->children) write(child);
    w.raw(ended_with_quote ? "\n" : "\n\n", DEFAULT);
}

// Messages and positions

const MessageRecord* ChatContentSTC::GetMessage(long index) const {
    // A negative index counts from the end, so -1 is the last shown message. The pointer returned
    // leads into m_retrieved and is good only until messages are next read or replaced.
    long size = static_cast<long>(m_shown.size());
    if (index < 0) index += size;
    if (index < 0 || index >= size) return nullptr;
    return &m_retrieved[m_shown[static_cast<size_t>(index)]];
}

std::vector<const MessageRecord*> ChatContentSTC::GetMessages() const {
    // The pointers lead into m_retrieved, so a caller must not keep them across a read, a Populate
    // or a ClearAll.
    std::vector<const MessageRecord*> result;
    result.reserve(m_shown.size());
    for (size_t i : m_shown) result.push_back(&m_retrieved[i]);
    return result;
}

std::optional<std::pair<int, int>> ChatContentSTC::GetMessagePosition(int64_t id) const {
    auto it = m_shown_index.find(id);
    // While redraw is writing, m_shown is already complete but m_positions is still growing. A
    // message not written yet therefore has no position.
    if (it == m_shown_index.end() || it->second >= m_positions.size()) return std::nullopt;
    return m_positions[it->second];
}

std::vector<const MessageRecord*> ChatContentSTC::GetVisibleMessages() {
    auto* stc = GetTextCtrl();
    // Wrapped text takes several screen lines for one document line, so screen lines are converted
    // before positions are asked for.
    int first_line = stc->DocLineFromVisible(stc->GetFirstVisibleLine());
    int last_line = stc->DocLineFromVisible(stc->GetFirstVisibleLine() + stc->LinesOnScreen());
    int from = stc->PositionFromLine(first_line);
    int to = stc->GetLineEndPosition(std::min(last_line, stc->GetLineCount() - 1));
    std::vector<const MessageRecord*> result;
    // Positions rise from message to message, so a binary search finds the first one that ends at
    // or after the top of the screen. From there all that begin before the bottom are taken,
    // including partly visible ones.
    auto it = std::lower_bound(m_positions.begin(), m_positions.end(), from,
                               [](const std::pair<int, int>& p, int value) { return p.second < value; });
    for (; it != m_positions.end() && it->first <= to; ++it)
        result.push_back(&m_retrieved[m_shown[static_cast<size_t>(it - m_positions.begin())]]);
    return result;
}

ChatStatistics* ChatContentSTC::GetStatisticsData() {
    // Null before the first redraw and without a database. The object belongs to the parser of the
    // last redraw and goes away with the next one.
    return m_parser ? &m_parser->get_collected_stats() : nullptr;
}

// Scrolls only if the message's start is off the screen, so a message already in view does not
// jump. A message that is not shown is ignored.
void ChatContentSTC::FocusMessage(int64_t message_id, bool select) {
    auto position = GetMessagePosition(message_id);
    if (!position) return;
    auto* stc = GetTextCtrl();
    auto [start, end] = *position;
    int first = stc->PositionFromLine(stc->DocLineFromVisible(stc->GetFirstVisibleLine()));
    int last_line = stc->DocLineFromVisible(stc->GetFirstVisibleLine() + stc->LinesOnScreen());
    int last = stc->GetLineEndPosition(std::min(last_line, std::max(stc->GetLineCount() - 1, 0)));
    if (start < first || start > last) {
        int length = stc->GetLength();
        // Goes first past the end and then before the start, so that the message comes in with
        // some text around it. For positions 1000 to 1200 the caret visits 1250 and then 950.
        stc->GotoPos(std::min(end + 50, length));
        stc->EnsureCaretVisible();
        stc->GotoPos(std::max(start - 50, 0));
        stc->EnsureCaretVisible();
        stc->SetCurrentPos(std::max(start - 50, 0));
    }
    if (select) stc->SetSelection(start, end);
}

// Picks the message the user is likely looking at: the one with a selection in view, otherwise the
// first on screen. The flag returned tells which; with selectedonly the second way is not tried.
std::pair<std::optional<int64_t>, bool> ChatContentSTC::GetFocusedMessage(bool selectedonly) {
    auto* stc = GetTextCtrl();
    int first = stc->PositionFromLine(stc->DocLineFromVisible(stc->GetFirstVisibleLine()));
    int last_line = stc->DocLineFromVisible(stc->GetFirstVisibleLine() + stc->LinesOnScreen());
    int last = stc->GetLineEndPosition(std::min(last_line, std::max(stc->GetLineCount() - 1, 0)));
    long sel_start, sel_end;
    stc->GetSelection(&sel_start, &sel_end);
    std::optional<int> pos;
    bool selected = false;
    auto in_view = [&](long p) { return p >= first && p <= last; };
    if (sel_start != sel_end && (in_view(sel_start) || in_view(sel_end))) {
        pos = static_cast<int>(sel_start);
        selected = true;
    } else if (!selectedonly) {
        pos = first;
    }
    if (!pos) return {std::nullopt, false};
    // Finds the first message that ends after the position. A position between two messages
    // therefore gives the later one, unlike message_at, which gives the earlier.
    auto it = std::upper_bound(m_positions.begin(), m_positions.end(), *pos,
                               [](int value, const std::pair<int, int>& p) { return value < p.second; });
    if (it == m_positions.end()) return {std::nullopt, false};
    return {m_retrieved[m_shown[static_cast<size_t>(it - m_positions.begin())]].id(), selected};
}

std::optional<int64_t> ChatContentSTC::message_at(int pos) const {
    // The message under the position, or the one before it between two.
    auto it = std::upper_bound(m_positions.begin(), m_positions.end(), pos,
                               [](int value, const std::pair<int, int>& p) { return value < p.first; });
    // Before the first message there is only the heading, which belongs to no message.
    if (it == m_positions.begin()) return std::nullopt;
    --it;
    return m_retrieved[m_shown[static_cast<size_t>(it - m_positions.begin())]].id();
}

// Navigation

void ChatContentSTC::report_error(const std::string& text, const std::exception& e) {
    // The log gets the exception itself, while the status line gets one short sentence for the
    // user.
    log::exception(text, e);
    set_status(text + " " + e.what());
}

void ChatContentSTC::set_status(const std::string& text) {
    if (status_hook()) status_hook()(text);
}

void ChatContentSTC::NextFromAuthor(const std::string& author, int64_t current, int direction) {
    auto it = m_shown_index.find(current);
    if (it != m_shown_index.end()) {
        // A signed index, so that stepping back from the first message gives -1 and ends the loop.
        long i = static_cast<long>(it->second);
        for (i += direction > 0 ? 1 : -1;
             i >= 0 && i<static_cast<long>(m_shown.size()); i += direction> 0 ? 1 : -1) {
            const MessageRecord& m = m_retrieved[m_shown[static_cast<size_t>(i)]];
            if (m.row.get("author").text() == author) return FocusMessage(m.id());
        }
    }
    // Reached when the current message is no longer shown or no other by this author lies in that
    // direction.
    std::string name = m_db ? m_db->get_contact_name(author) : author;
    set_status(fmt::format("No {} message from {} found in current view.",
                           direction > 0 ? "next" : "previous", name));
}

void ChatContentSTC::NextTime(const std::string& unit, int64_t current, int direction) {
    auto it = m_shown_index.find(current);
    // A week is passed on as seven days, so that date_shift sees only the units day and month
    // here.
    auto next_start = [&](const Date& start, int count) {
        return unit == "week" ? date_shift(start, "day", 7 * count) : date_shift(start, unit, count);
    };
    if (it != m_shown_index.end()) {
        size_t i = it->second;
        Date start = period_start(date_of(m_retrieved[m_shown[i]].timestamp()), unit);
        if (direction > 0) {
            // From Wednesday 15 May by week, the period starts on 13 May and the target is 20 May.
            // The first message on or after it is taken, so weeks without messages are skipped.
            Date target = next_start(start, 1);
            for (size_t j = i + 1; j < m_shown.size(); ++j) {
                const MessageRecord& m = m_retrieved[m_shown[j]];
                if (date_of(m.timestamp()) >= target) return FocusMessage(m.id());
            }
        } else if (i > 0) {
            // From 15 May by week the target is Monday 6 May. If the message just before is from
            // 24 April, the target moves back to that week's Monday, 22 April, so a gap does not
            // end the search.
            Date target = next_start(start, -1);
            Date before = date_of(m_retrieved[m_shown[i - 1]].timestamp());
            if (before < target) target = period_start(before, unit);
            std::optional<int64_t> found;
            // Walks back to the earliest message not before the target, so the jump lands at the
            // beginning of the period and not at its end. Testing before decrementing keeps the
            // unsigned index from wrapping below 0.
            for (size_t j = i; j-- > 0;) {
                const MessageRecord& m = m_retrieved[m_shown[j]];
                if (date_of(m.timestamp()) < target) break;
                found = m.id();
            }
            if (found) return FocusMessage(*found);
        }
    }
    set_status(fmt::format("No {} {} found in current view.", direction > 0 ? "next" : "previous", unit));
}

// Zoom

double ChatContentSTC::GetZoomPercent() const {
    auto* stc = GetTextCtrl();
    int level = stc->GetZoom();
    // A level from the table gives its exact percentage, so it matches the menu entries. Only
    // other levels are measured, as the ratio of line heights at this level and at level 0.
    if (auto it = ZOOM_LEVELS().find(level); it != ZOOM_LEVELS().end()) return it->second / 100.0;
    // Measuring at level 0 must not count as a zoom change of its own.
    bool was = m_zooming;
    m_zooming = true;
    int height = stc->TextHeight(0);
    stc->SetZoom(0);
    int base = stc->TextHeight(0);
    stc->SetZoom(level);
    // Put back to its former value and not simply to false, so a caller that had set it keeps its
    // protection.
    m_zooming = was;
    return base > 0 ? static_cast<double>(height) / base : 1.0;
}

void ChatContentSTC::SetZoomPercent(double percent) {
    // An out-of-range value, whether from the setting or a caller, is pulled to the nearest limit,
    // and the limited value is what gets stored.
    percent = std::clamp(percent, 0.25, ZOOM_MAX);
    std::optional<int> level;
    for (auto [l, p] : ZOOM_LEVELS())
        if (std::abs(p / 100.0 - percent) < 1e-9) level = l;
    // Off the table, a tenth of the size counts as one level, with the fraction dropped: 0.65
    // gives 6 - 10 = -4, and 1.35 gives 3.
    if (!level)
        level = percent < 1 ? static_cast<int>(10 * percent) - 10 : static_cast<int>(10 * (percent - 1));
    // Setting the zoom sends the zoom event. Without the flag, on_zoom would store a measured
    // percentage in place of the exact one asked for.
    m_zooming = true;
    GetTextCtrl()->SetZoom(*level);
    m_zooming = false;
    conf::set("HistoryZoom", percent);
}

void ChatContentSTC::on_zoom(wxStyledTextEvent& event) {
    event.Skip();
    // Only zooming that began in the control itself, such as with the mouse wheel, is stored here.
    // Changes made by the methods of this class store their own value.
    if (!m_zooming) conf::set("HistoryZoom", GetZoomPercent());
}

wxMenu* ChatContentSTC::MakeZoomMenu() {
    // The caller takes over the menu. MakeContextMenu hands it to its own menu as a submenu, which
    // then deletes it.
    auto* menu = new wxMenu;
    double current = GetZoomPercent();
    auto* larger = menu->Append(wxID_ANY, wxString::FromUTF8("&Larger\t\uFF0B"));
    auto* smaller = menu->Append(wxID_ANY, wxString::FromUTF8("&Smaller\t\uFF0D"));
    auto* reset = menu->Append(wxID_ANY, "&Reset");
    larger->Enable(current < ZOOM_MAX);
    smaller->Enable(current > 0.25);
    menu->AppendSeparator();
    // A set keeps the sizes sorted. The current size is added too, so there is always an entry to
    // tick, and one that is in the table does not appear twice.
    std::set<double> percents;
    for (auto [l, p] : ZOOM_LEVELS()) percents.insert(p / 100.0);
    percents.insert(current);
    auto step = [this](int delta) {
        auto* stc = GetTextCtrl();
        m_zooming = true;
        stc->SetZoom(stc->GetZoom() + delta);
        m_zooming = false;
        conf::set("HistoryZoom", GetZoomPercent());
    };
    menu->Bind(
        wxEVT_MENU, [step](wxCommandEvent&) { step(1); }, larger->GetId());
    menu->Bind(
        wxEVT_MENU, [step](wxCommandEvent&) { step(-1); }, smaller->GetId());
    menu->Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { SetZoomPercent(1.0); }, reset->GetId());
    for (double p : percents) {
        auto* item = menu->AppendCheckItem(wxID_ANY, wxString::FromUTF8(round_float(p * 100, 4) + "%"));
        item->Check(std::abs(p - current) < 1e-9);
        menu->Bind(
            wxEVT_MENU, [this, p](wxCommandEvent&) { SetZoomPercent(p); }, item->GetId());
    }
    return menu;
}

// Links

std::optional<std::pair<int, ChatLink>> ChatContentSTC::GetLinkAt(int pos) const {
    // The candidate is the last link that starts at or before the position. With a link from 10 to
    // 20, positions 10 and 19 hit it and 20 does not.
    auto it = m_links.upper_bound(pos);
    if (it == m_links.begin()) return std::nullopt;
    --it;
    if (pos >= it->second.end) return std::nullopt;
    return std::make_pair(it->first, it->second);
}

void ChatContentSTC::on_hotspot(wxStyledTextEvent& event) {
    m_link_pos = event.GetPosition();
    // Acting at once would let the click's own release select text in what
    // the link redraws.
    m_link_timer.StartOnce(100);
}

void ChatContentSTC::on_link_timer(wxTimerEvent&) {
    if (m_link_pos >= 0) OpenLink(m_link_pos);
    // -1 means that no click is waiting.
    m_link_pos = -1;
}

void ChatContentSTC::OpenLink(int pos) {
    // The link found is a copy. This matters because filtering or scrolling back redraws the text
    // and clears m_links while the link is still in use.
    auto found = GetLinkAt(pos);
    if (!found) {
        // Link text without a registered target: a bare address.
        auto* stc = GetTextCtrl();
        // Widens from the clicked position over neighbouring text of the same style and takes that
        // run as the address.
        int start = pos, end = pos;
        int style = stc->GetStyleAt(pos);
        while (start > 0 && stc->GetStyleAt(start - 1) == style) --start;
        while (end < stc->GetLength() && stc->GetStyleAt(end) == style) ++end;
        std::string text = stc->GetTextRange(start, end).ToStdString(wxConvUTF8);
        if (is_safe_href(text, false)) open_address(text);
        return;
    }
    const ChatLink& link = found->second;
    switch (link.kind) {
        case ChatLink::FILE:
            // Only files the program stored itself open; a body's address is shown, never opened.
            if (!link.program_made) {
                set_status("Not opening \"" + link.target + "\": a file address from a message.");
                return;
            }
            // The error code form reports a failed check as a missing file instead of throwing out
            // of a timer handler.
            if (std::error_code ec; !fs::exists(fs::u8path(link.target), ec)) {
                tell_quietly(wxString::Format("The file \"%s\" cannot be found on this computer.",
                                                  wxString::FromUTF8(link.target)),
                                 wxString::FromUTF8(conf::get_string("Title")), wxOK | wxICON_INFORMATION);
                return;
            }
            open_file(link.target);
            return;
        case ChatLink::DATE:
            // The link's title goes along as the label, so that the redraw shows this range as the
            // current one.
            ApplyFilter(link.range, std::nullopt, std::nullopt, link.target);
            return;
        case ChatLink::SCROLL:
            RetrieveMoreMessages();
            return;
        case ChatLink::URL:
            if (is_safe_href(link.target, false)) open_address(link.target);
            return;
        case ChatLink::TEXT:
            if (is_safe_href(link.target, false)) open_address(link.target);
            return;
    }
}

// Context menu

void ChatContentSTC::copy_message(int64_t id) {
    auto it = m_shown_index.find(id);
    if (it == m_shown_index.end() || !m_db) return;
    MessageRecord& message = m_retrieved[m_shown[it->second]];
    try {
        // A parser of its own, so copying does not add the message to the statistics of the view a
        // second time.
        MessageParser parser(*m_db, m_chat);
        // The template works on a copy of the record, so what it does leaves the view's message as
        // it was.
        auto object = std::make_shared<MessageObject>(std::make_shared<MessageRecord>(message));
        std::string text =
            Template(template_text("MESSAGE_CLIPBOARD"), true, false)
                .expand({},
                        {{"m", object}, {"parser", script_parser(parser)}, {"db", script_database(*m_db)}});
        if (wxTheClipboard->Open()) {
            // The clipboard takes ownership of the data object, so it must not be deleted here.
            wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(text)));
            wxTheClipboard->Close();
        }
        set_status(fmt::format("Copied message #{} to clipboard.", id));
    } catch (const std::exception& e) {
        log::exception("Error copying message " + std::to_string(id) + ".", e);
    }
}

// Over a web or file link the menu is short, with copying of the selection and of the link's
// target. Elsewhere it is the full one, with the message items disabled when there is no message.
// The caller owns the result.
wxMenu* ChatContentSTC::MakeContextMenu(std::optional<int64_t> message_id, std::optional<int> link_pos) {
    auto* stc = GetTextCtrl();
    auto* menu = new wxMenu;
    auto* copy = menu->Append(wxID_ANY, "&Copy selection");
    copy->Enable(!stc->GetSelectedText().empty());
    menu->Bind(
        wxEVT_MENU, [stc](wxCommandEvent&) { stc->Copy(); }, copy->GetId());
    std::optional<std::pair<int, ChatLink>> link;
    if (link_pos) link = GetLinkAt(*link_pos);
    if (link && (link->second.kind == ChatLink::URL || link->second.kind == ChatLink::FILE)) {
        bool file = link->second.kind == ChatLink::FILE;
        // Kept by value, because the handler runs after the local link is gone.
        std::string target = link->second.target;
        // Takes off three leading slashes or backslashes, so "///srv/a" is copied as "srv/a".
        for (const char* lead : {"\\\\\\", "///"})
            if (target.rfind(lead, 0) == 0) target = target.substr(3);
        auto* item = menu->Append(wxID_ANY, wxString::Format("C&opy %s location", file ? "file" : "link"));
        menu->Bind(
            wxEVT_MENU,
            [target](wxCommandEvent&) {
                if (wxTheClipboard->Open()) {
                    wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(target)));
                    wxTheClipboard->Close();
                }
            },
            item->GetId());
        return menu;
    }
    auto* copy_message_item = menu->Append(wxID_ANY, "Copy &message");
    auto* select_all = menu->Append(wxID_ANY, "Select &all");
    menu->AppendSubMenu(MakeZoomMenu(), "&Text size");
    menu->AppendSeparator();
    auto* search = menu->Append(wxID_ANY, "&Search...");
    auto* date_menu = new wxMenu;
    auto* go_menu = new wxMenu;
    const MessageRecord* message = nullptr;
    if (message_id)
        if (auto it = m_shown_index.find(*message_id); it != m_shown_index.end())
            message = &m_retrieved[m_shown[it->second]];
    copy_message_item->Enable(message != nullptr);
    if (message) {
        // The handler gets the id and not the pointer, since the messages may have moved by the
        // time the item is chosen.
        int64_t id = message->id();
        menu->Bind(
            wxEVT_MENU, [this, id](wxCommandEvent&) { copy_message(id); }, copy_message_item->GetId());
    }
    menu->Bind(
        wxEVT_MENU, [stc](wxCommandEvent&) { stc->SelectAll(); }, select_all->GetId());
    menu->Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { SetFocusSearch(); }, search->GetId());

    // Without a message the dates below mean nothing, but the submenu that uses them is then
    // disabled.
    Date d = message ? date_of(message->timestamp()) : Date{};
    const std::pair<const char*, const char*> ranges[] = {
        {"Same &day", "day"}, {"Same &week", "week"}, {"Same &month", "month"}, {"Same &year", "year"}};
    for (auto [label, unit] : ranges) {
        auto* item = date_menu->Append(wxID_ANY, label);
        std::string u = unit;
        Date first = u == "year" ? Date{d.year, 1, 1} : period_start(d, u);
        // For 15 May 2024 the week runs from 13 to 19 May. A month ends a day before the next one
        // begins, which takes care of its length: for February 2024 that is 1 March less a day,
        // the 29th.
        Date last = u == "day"     ? d
                    : u == "week"  ? date_shift(first, "day", 6)
                    : u == "month" ? date_shift(date_shift(first, "month", 1), "day", -1)
                                   : Date{d.year, 12, 31};
        date_menu->Bind(
            wxEVT_MENU,
            [this, first, last](wxCommandEvent&) {
                // The empty text clears a search, so that all messages of the period appear around
                // the chosen one; the participants stay as they are.
                ApplyFilter(DateRange{first, last}, std::string());
            },
            item->GetId());
    }
    auto* date_item = menu->AppendSubMenu(date_menu, "&Filter by date...");
    // Disabled where the view may not read by itself, as the period may hold messages not yet
    // retrieved.
    date_item->Enable(message != nullptr && m_auto_retrieve);

    std::string author = message ? message->row.get("author").text() : "";
    int64_t id = message ? message->id() : 0;
    auto add_go = [&](const char* label, std::function<void()> fn) {
        auto* item = go_menu->Append(wxID_ANY, label);
        go_menu->Bind(
            wxEVT_MENU, [fn](wxCommandEvent&) { fn(); }, item->GetId());
    };
    add_go("&Previous from same author", [this, author, id] { NextFromAuthor(author, id, -1); });
    add_go("&Next from same author", [this, author, id] { NextFromAuthor(author, id, 1); });
    go_menu->AppendSeparator();
    add_go("Previous &day", [this, id] { NextTime("day", id, -1); });
    add_go("Next d&ay", [this, id] { NextTime("day", id, 1); });
    go_menu->AppendSeparator();
    add_go("Previous &week", [this, id] { NextTime("week", id, -1); });
    add_go("Next w&eek", [this, id] { NextTime("week", id, 1); });
    go_menu->AppendSeparator();
    add_go("Previous &month", [this, id] { NextTime("month", id, -1); });
    add_go("Next m&onth", [this, id] { NextTime("month", id, 1); });
    auto* go_item = menu->AppendSubMenu(go_menu, "&Go to...");
    go_item->Enable(message != nullptr);
    return menu;
}

void ChatContentSTC::on_context_menu(wxContextMenuEvent& event) {
    auto* stc = GetTextCtrl();
    std::optional<int64_t> message_id;
    std::optional<int> link_pos;
    wxPoint point = event.GetPosition();
    // The default position is how the toolkit reports that the menu was called from the keyboard.
    if (point == wxDefaultPosition) {
        // The menu key: the focused message.
        message_id = GetFocusedMessage().first;
        point = stc->PointFromPosition(stc->GetCurrentPos());
    } else {
        point = stc->ScreenToClient(point);
        // This form gives a negative value when no character is close to the pointer, which
        // separates a click on text from one on empty space.
        int pos = stc->CharPositionFromPointClose(point.x, point.y);
        if (pos >= 0) {
            link_pos = pos;
            message_id = message_at(pos);
        } else {
            int near = stc->CharPositionFromPoint(point.x, point.y);
            // A click in the empty space below the text counts as the last message; beside the
            // text it counts as the message on that line.
            message_id = near >= (m_positions.empty() ? 0 : m_positions.back().second) && !m_shown.empty()
                             ? std::optional(m_retrieved[m_shown.back()].id())
                             : message_at(near);
        }
    }
    // PopupMenu returns only after the menu is dismissed, so the menu can be freed at the end of
    // this function.
    std::unique_ptr<wxMenu> menu(MakeContextMenu(message_id, link_pos));
    stc->PopupMenu(menu.get(), point);
}

void ChatContentSTC::ClearAll() {
    // Goes first, while the filter is still there; without a chat Populate leaves the filter
    // alone, so it is reset separately along with its pattern.
    Populate(nullptr, nullptr);
    m_filter = {};
    m_pattern.reset();
}

// Timeline

ChatContentTimeline::ChatContentTimeline(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                                         const wxSize& size, long style)
    : wxHtmlListBox(parent, id, pos, size, style), m_track_timer(this) {
    ColourManager::Manage(this, "BackgroundColour", std::string("BgColour"));
    Bind(wxEVT_LISTBOX, &ChatContentTimeline::on_select, this);
    // Following the chat resumes when this timer fires, half a second after the last click on a
    // row.
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { m_tracking = true; }, m_track_timer.GetId());
    SetItemCount(0);
}

void ChatContentTimeline::Populate(const std::vector<TimelineEntry>& timeline,
                                   const std::vector<std::string>& units) {
    m_entries.clear();
    m_entries.reserve(timeline.size());
    for (const auto& t : timeline) {
        Entry e;
        e.dt = t.dt;
        e.label = t.label;
        e.label2 = t.label2;
        e.unit = t.unit;
        e.count = t.count;
        // A row leads to the first message of its period. A period without messages gets no id, so
        // GetMessage returns nothing for it.
        if (!t.messages.empty()) e.message_id = t.messages.front();
        m_entries.push_back(std::move(e));
    }
    m_units = units;
    // The highlight holds row indexes of the old list, which mean nothing for the new one.
    m_highlighted.clear();
    SetBackgroundColour(ColourManager::GetColour(std::string("BgColour")));
    // The first filling shows the newest rows at the bottom. Later ones keep the reader's place,
    // so the selection and top row are noted before the item count changes.
    bool first = !m_filled || GetItemCount() == 0;
    int selection = GetSelection();
    int top = static_cast<int>(GetVisibleBegin());
    SetItemCount(m_entries.size());
    RefreshItems();
    if (first && !m_entries.empty()) {
        ScrollToRow(m_entries.size() - 1);
        m_filled = true;
    } else {
        if (selection >= 0 && static_cast<size_t>(selection) < m_entries.size()) SetSelection(selection);
        if (static_cast<size_t>(top) < m_entries.size()) ScrollToRow(static_cast<size_t>(top));
    }
}

std::optional<int64_t> ChatContentTimeline::GetMessage(size_t index) const {
    return index < m_entries.size() ? m_entries[index].message_id : std::nullopt;
}

void ChatContentTimeline::RefreshItems() {
    if (IsShownOnScreen()) RefreshAll();
}

void ChatContentTimeline::RefreshItem(size_t index) {
    if (IsShownOnScreen() && index < m_entries.size()) RefreshRow(index);
}

wxString ChatContentTimeline::OnGetItem(size_t n) const {
    // The row may be asked for after the list has shrunk, and then it is drawn empty.
    if (n >= m_entries.size()) return "";
    const Entry& e = m_entries[n];
    bool bold = m_highlighted.count(n) > 0;
    wxColour fg = ColourManager::GetColour(std::string("FgColour"));
    if (IsSelected(n)) fg = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT);
    // Labels and counts go into HTML, so characters such as < and & must be escaped to show as
    // they are.
    auto esc = [](const std::string& s) { return escape_html(s); };
    auto b = [&](const std::string& s, bool on) { return on ? "<b>" + s + "</b>" : s; };
    const std::string indent = "&nbsp;&nbsp;&nbsp;&nbsp;";
    std::string label;
    if (e.unit == "year") {
        label = "<font size=5>" + b(esc(e.label), bold) + "</font>";
    } else if (e.unit == "month" || e.unit == "day") {
        label = std::string(e.unit == "month" ? "&nbsp;" : "") + "<font size=4>" + esc(e.label) +
                "</font> <font size=2>" + b(esc(e.label2), bold) + "</font>";
    } else if (e.unit == "date") {
        label = indent + "<font size=3>" + b(esc(e.label), bold) + "<sup>" + esc(e.label2) + "</sup></font>";
    } else if (e.unit == "hour") {
        label = indent + "<font size=3>" + b(esc(e.label), bold) + "</font>";
    } else {
        label = indent + "<font size=2>" + b(esc(e.label), bold) + "</font>";
    }
    std::string grey = ColourManager::ColourHex(std::string("DisabledColour"));
    // A table with two cells, which puts the label at the left edge and the count at the right in
    // the same line.
    return wxString::FromUTF8(
        "<table cellpadding=0 cellspacing=0 width=\"100%\"><tr><td nowrap><font color=\"" +
        fg.GetAsString(wxC2S_HTML_SYNTAX).ToStdString() + "\">" + label +
        "</font></td><td align=\"right\" nowrap><font size=1 color=\"" + grey + "\">" + esc(e.count) +
        "&nbsp;&nbsp;</font></td></tr></table>");
}

// Marks the rows whose period holds at least one of the given messages, each with its nearest
// coarser row above. If tracking is on, the list then scrolls to keep the marked rows in view.
void ChatContentTimeline::HighlightRows(const std::vector<const MessageRecord*>& messages) {
    std::set<size_t> rows;
    std::vector<int64_t> times;
    for (const auto* m : messages) times.push_back(m->timestamp());
    std::sort(times.begin(), times.end());
    // Units are ordered from coarse to fine, so a smaller rank is a longer period. An unknown unit
    // ranks after all others.
    auto rank = [this](const std::string& unit) {
        auto it = std::find(m_units.begin(), m_units.end(), unit);
        return it == m_units.end() ? static_cast<long>(m_units.size())
                                   : static_cast<long>(it - m_units.begin());
    };
    for (size_t i = 0; i < m_entries.size(); ++i) {
        int64_t start = m_entries[i].dt;
        std::optional<int64_t> end;
        // A heading and its first subdivision can start at the same time, so the end is the next
        // different start. With starts 100, 100 and 160, both first rows cover 100 up to 160; the
        // last row has no end.
        for (size_t j = i + 1; j < m_entries.size(); ++j)
            if (m_entries[j].dt != start) {
                end = m_entries[j].dt;
                break;
            }
        auto it = std::lower_bound(times.begin(), times.end(), start);
        // Times are sorted, so the first one not before the start decides: if it lies past the
        // end, the period is empty.
        if (it == times.end() || (end && *it >= *end)) continue;
        rows.insert(i);
        long r = rank(m_entries[i].unit);
        // Looks upward for the closest row of a longer period, so an hour row also lights up the
        // date it stands under.
        for (size_t k = i; k-- > 0;)
            if (rank(m_entries[k].unit) < r) {
                rows.insert(k);
                break;
            }
    }
    std::set<size_t> changed;
    // Rows in just one of the old and new sets are those whose look changes, and only these are
    // drawn again.
    std::set_symmetric_difference(rows.begin(), rows.end(), m_highlighted.begin(), m_highlighted.end(),
                                  std::inserter(changed, changed.end()));
    // Has to be stored before the rows are refreshed, because OnGetItem reads it to choose the
    // bold text.
    m_highlighted = std::move(rows);
    for (size_t i : changed) RefreshItem(i);
    if (!m_tracking || m_highlighted.empty() || m_units.empty()) return;
    std::vector<size_t> finest;
    // Only rows of the finest unit steer the scrolling, since a heading may stand far above the
    // messages in view.
    for (size_t i : m_highlighted)
        if (m_entries[i].unit == m_units.back()) finest.push_back(i);
    if (finest.empty()) return;
    size_t top = GetVisibleBegin();
    if (finest.front() > top) {
        size_t visible = GetVisibleEnd() > top ? GetVisibleEnd() - top : 1;
        size_t want = std::min(finest.back() + 1, m_entries.size() - 1);
        // Scrolls down just far enough to show one row beyond the last marked one. With top row
        // 10, 20 rows visible and 34 the last marked, 35 is wanted and the top becomes 36 - 20 =
        // 16.
        if (want >= top + visible) ScrollToRow(want + 1 > visible ? want + 1 - visible : 0);
    } else {
        // Going up, one row above the first marked one is left in view as context.
        ScrollToRow(finest.front() > 0 ? finest.front() - 1 : 0);
    }
}

void ChatContentTimeline::on_select(wxCommandEvent& event) {
    // A click makes the chat move, which would in turn scroll this list away under the pointer.
    // Tracking therefore pauses, and another click within the half second starts the wait again.
    m_tracking = false;
    m_track_timer.StartOnce(500);
    // Lets handlers outside this class, such as one that moves the chat to the chosen row, see the
    // event too.
    event.Skip();
}

}  // namespace parlaverse::gui
