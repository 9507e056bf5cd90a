/*
 * Ties together the chat list, the history view, the statistics page, the timeline and the filter
 * panel, and keeps them on the same chat. Opening a chat hands its record to the panels, fills the
 * view through the filter, and then derives the dates, timeline and statistics from what the view
 * holds, so the view has to be populated before the rest. Changes of the filter come back through
 * callbacks that refresh statistics and timeline. The toolbar's check tools double as state, and
 * the methods that show or hide a part also set its tool. Many public methods just pass on to the
 * list, filter or statistics panel, which own that state.
 */
#include "gui/app/chats_tab.h"

#include <fmt/format.h>
#include <wx/button.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/stattext.h>
#include <wx/toolbar.h>

#include <algorithm>

#include "core/conf.h"
#include "core/error.h"
#include "core/log.h"
#include "db/skype_database.h"
#include "gui/app/chats/chat_filter_panel.h"
#include "gui/app/chats/chat_list_panel.h"
#include "gui/app/chats/chat_menu.h"
#include "gui/app/chats/chat_stats_view.h"
#include "gui/app/chats/chats_common.h"
#include "gui/controls/ask.h"
#include "gui/controls/control_util.h"
#include "gui/frame/guibase.h"
#include "gui/images/images.h"

namespace parlaverse::gui {

namespace {

wxString u(const std::string& text) { return wxString::FromUTF8(text); }

}  // namespace

// ----------------------------------------------------------------- building

ChatsTab::ChatsTab(wxWindow* parent, ChatsTabHost& host)
    : wxPanel(parent), m_host(host), m_db(host.db()), m_highlight_timer(this) {
    build();
}

ChatsTab::~ChatsTab() {
    // The child windows outlive this destructor's body, so the timer is stopped and the view is
    // told to forget the tab before the tab's members go.
    m_highlight_timer.Stop();
    if (m_view) m_view->SetDatabasePage(nullptr);
}

void ChatsTab::build() {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_split_list = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                        wxSP_LIVE_UPDATE | wxSP_NOBORDER | wxSP_3DSASH);
    m_split_list->SetMinimumPaneSize(FromDIP(100));

    // The list gets two callbacks: one opens a chat, the other builds the full menu and passes its
    // ownership to the list.
    m_list_panel = new ChatListPanel(m_split_list, m_host,
                                     {[this](const ChatPtr& chat) { load_chat(chat); },
                                      [this](const std::vector<ChatPtr>& chats) {
                                          return std::unique_ptr<wxMenu>(make_chat_menu(chats, true));
                                      }});

    // The opened chat: history and statistics, and the filter panel.
    m_bottom = new wxPanel(m_split_list);
    auto* bottom_sizer = new wxBoxSizer(wxVERTICAL);
    m_split_filter = new wxSplitterWindow(m_bottom, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                          wxSP_LIVE_UPDATE | wxSP_NOBORDER | wxSP_3DSASH);
    m_split_filter->SetMinimumPaneSize(FromDIP(100));
    // The history comes first because it creates the view and the toolbar, which the filter panel
    // and its callback use.
    m_history = build_history(m_split_filter);
    // A filter the panel applied redraws the view: its statistics, timeline
    // and the filter tool follow.
    m_filter_panel = new ChatFilterPanel(m_split_filter, m_host, m_view, this, [this] {
        // The filter tool stays enabled for a chat that has messages even if the filter leaves
        // none of them, so the person can still reach the panel and loosen it.
        RefreshChatStatistics();
        if (m_chat)
            m_toolbar->EnableTool(
                ID_FILTER, m_chat->message_count.value_or(0) > 0 || !m_view->GetRetrievedMessages().empty());
    });
    // A negative position counts from the right edge, which gives the filter panel its best width.
    // The gravity of 1.0 then lets the history take up all changes in width.
    m_split_filter->SplitVertically(m_history, m_filter_panel, -m_filter_panel->GetBestSize().x);
    m_split_filter->SetSashGravity(1.0);
    // The tool is down to match the panel, which starts open, but is disabled until a chat is
    // loaded.
    m_toolbar->ToggleTool(ID_FILTER, true);
    m_toolbar->EnableTool(ID_FILTER, false);
    bottom_sizer->Add(m_split_filter, wxSizerFlags(1).Expand());
    m_bottom->SetSizer(bottom_sizer);
    // The lower half is enabled by load_chat and disabled again by close_chat.
    m_bottom->Disable();

    m_split_list->SplitHorizontally(m_list_panel, m_bottom, FromDIP(100));
    sizer->Add(m_split_list, wxSizerFlags(1).Expand().Border(wxALL, FromDIP(5)));
    SetSizer(sizer);
    keep_list_share();
}

wxPanel* ChatsTab::build_history(wxWindow* parent) {
    auto* history = new wxPanel(parent);
    auto* history_sizer = new wxBoxSizer(wxVERTICAL);
    auto* header = new wxBoxSizer(wxHORIZONTAL);
    auto* heading_row = new wxBoxSizer(wxHORIZONTAL);
    m_heading =
        new wxStaticText(history, wxID_ANY, "&Chat:", wxDefaultPosition, wxDefaultSize, wxST_ELLIPSIZE_END);
    wxFont bold = m_heading->GetFont();
    bold.MakeBold();
    m_heading->SetFont(bold);
    m_heading->SetMinSize(FromDIP(wxSize(50, -1)));  // a long title is cut short, not the tools
    m_toolbar = new wxToolBar(history, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                              wxTB_FLAT | wxTB_NODIVIDER | wxTB_HORIZONTAL);
    wxSize tool_size = FromDIP(wxSize(24, 24));
    m_toolbar->SetToolBitmapSize(tool_size);
    auto tool_bitmap = [tool_size](const char* name) { return resize_img(images::bitmap(name), tool_size); };
    m_toolbar->AddCheckTool(ID_TIMELINE, "", tool_bitmap("ToolbarTimeline"), wxNullBitmap,
                            "Toggle timeline panel  (Alt-J)");
    m_toolbar->AddCheckTool(ID_MAXIMIZE, "", tool_bitmap("ToolbarMaximize"), wxNullBitmap,
                            "Maximize chat panel  (Alt-M)");
    m_toolbar->AddTool(ID_TEXT, "", tool_bitmap("ToolbarText"), "Set chat history text size");
    m_toolbar->AddCheckTool(ID_STATS, "", tool_bitmap("ToolbarStats"), wxNullBitmap,
                            "Toggle chat statistics  (Alt-I)");
    m_toolbar->AddCheckTool(ID_FILTER, "", tool_bitmap("ToolbarFilter"), wxNullBitmap,
                            "Toggle filter panel  (Alt-G)");
    m_toolbar->Realize();
    m_actions = new wxButton(history, wxID_ANY, "&Actions...");
    m_actions->SetToolTip("Open submenu");
    auto* export_messages = new wxButton(history, wxID_ANY, "&Export messages to file");
    export_messages->SetToolTip("Export currently shown messages to a file");
    // The title has a line of its own, so that a long one is not cut to a
    // word by the tools beside it.
    heading_row->Add(m_heading, wxSizerFlags(1).CenterVertical());
    header->Add(m_toolbar, wxSizerFlags().CenterVertical());
    header->Add(m_actions, wxSizerFlags().CenterVertical().Border(wxLEFT, FromDIP(5)));
    header->Add(export_messages, wxSizerFlags().CenterVertical().Border(wxLEFT, FromDIP(5)));
    // The timeline, the view and the statistics share one row. The view and the statistics take
    // the same stretch and show_stats swaps them.
    auto* body = new wxBoxSizer(wxHORIZONTAL);
    m_timeline = new ChatContentTimeline(history, wxID_ANY, wxDefaultPosition, FromDIP(wxSize(150, -1)));
    m_timeline->Hide();
    m_view = new ChatContentSTC(history);
    // Makes the tab the receiver of the view's requests for date range, text and participants; the
    // destructor undoes it.
    m_view->SetDatabasePage(this);
    m_stats = new ChatStatsView(history, m_host, m_view, [this] { show_stats(false); });
    m_stats->Hide();
    body->Add(m_timeline, wxSizerFlags().Expand().Border(wxRIGHT, FromDIP(5)));
    body->Add(m_view, wxSizerFlags(1).Expand());
    body->Add(m_stats, wxSizerFlags(1).Expand());
    history_sizer->Add(heading_row, wxSizerFlags().Expand().Border(wxBOTTOM, FromDIP(3)));
    history_sizer->Add(header, wxSizerFlags().Expand().Border(wxBOTTOM, FromDIP(3)));
    history_sizer->Add(body, wxSizerFlags(1).Expand());
    history->SetSizer(history_sizer);

    m_actions->Bind(wxEVT_BUTTON, [this, history](wxCommandEvent&) {
        if (!m_chat) return;
        // The pointer keeps the menu alive while it is open, since PopupMenu returns after it
        // closes. It opens just below the button.
        std::unique_ptr<wxMenu> menu(make_chat_menu({m_chat}, false));
        history->PopupMenu(menu.get(), m_actions->GetPosition() + wxPoint(0, m_actions->GetSize().y));
    });
    export_messages->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (!m_chat) return;
        // The view hands out pointers to its messages, while the host takes records of its own, so
        // they are copied.
        std::vector<MessageRecord> messages;
        for (const auto* m : m_view->GetMessages()) messages.push_back(*m);
        m_host.export_chat_messages(m_chat, messages);
    });
    m_toolbar->Bind(wxEVT_TOOL, [this](wxCommandEvent& e) { on_tool(e.GetId()); });
    m_timeline->Bind(wxEVT_LISTBOX, [this](wxCommandEvent& e) {
        if (e.GetSelection() < 0) return;
        // A timeline row need not stand for a message; one without an id does nothing.
        if (auto id = m_timeline->GetMessage(static_cast<size_t>(e.GetSelection())))
            m_view->FocusMessage(*id, false);
    });
    m_timeline->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
        e.Skip();
        m_timeline->SetSelection(wxNOT_FOUND);
    });
    // Highlighting the timeline rows in view, at most every 200 milliseconds.
    auto schedule = [this](wxEvent& e) {
        e.Skip();
        // A running timer is left alone rather than restarted, so the rows are also highlighted
        // during steady scrolling and not only once it ends.
        if (m_timeline->IsShown() && !m_highlight_timer.IsRunning()) m_highlight_timer.StartOnce(200);
    };
    m_view->GetTextCtrl()->Bind(wxEVT_STC_UPDATEUI, schedule);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        // The timeline may have been hidden during the delay, so this is checked again.
        if (m_timeline->IsShown()) m_timeline->HighlightRows(m_view->GetVisibleMessages());
    });
    return history;
}

void ChatsTab::keep_list_share() {
    // The list keeps its share of the page's height, a third until the
    // person drags the divider; the share dragged to is remembered. The
    // page's first sizes are the book's small initial ones, and the splitter
    // itself reports its own moves on resizing, so only a drag counts.
    if (Json share = conf::get("ChatListShare");
        share.is_number() && share.get<double>() > 0.1 && share.get<double>() < 0.9)
        m_list_share = share.get<double>();
    // The sash is moved after the resize has been handled, when the splitter has its new height. A
    // share of 0.25 in a height of 600 puts it at 150. The split is checked twice because the list
    // can be hidden in between.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        if (event.GetSize().y <= 0 || !m_split_list->IsSplit()) return;
        CallAfter([this] {
            int height = m_split_list->GetClientSize().y;
            if (m_split_list->IsSplit() && height > 0)
                m_split_list->SetSashPosition(static_cast<int>(height * m_list_share));
        });
    });
    m_split_list->Bind(wxEVT_SPLITTER_SASH_POS_CHANGING, [this](wxSplitterEvent& event) {
        event.Skip();
        // Marks a drag, which the handler below uses up; moves without this mark do not change the
        // share.
        m_list_sash_dragged = true;
    });
    m_split_list->Bind(wxEVT_SPLITTER_SASH_POS_CHANGED, [this](wxSplitterEvent& event) {
        event.Skip();
        int height = m_split_list->GetClientSize().y;
        if (!m_list_sash_dragged || height <= 0) return;
        m_list_sash_dragged = false;
        // A sash at 150 in a height of 600 gives 0.25. The limits keep either half from being
        // squeezed out when the window changes size.
        m_list_share = std::clamp(static_cast<double>(event.GetSashPosition()) / height, 0.1, 0.9);
        conf::set("ChatListShare", m_list_share);
    });
}

// ------------------------------------------------------------------ the list

void ChatsTab::load_chats() {
    // Starting from the present list means that a failed read leaves it as it was. If the chats
    // are read and only their statistics fail, the new chats are still shown.
    std::vector<ChatPtr> chats = m_list_panel->chats();
    try {
        chats = m_db->get_conversations();
        m_db->get_conversations_stats(chats);
    } catch (const std::exception& e) {
        log::exception("Error reading chats of " + m_db->filename() + ".", e);
        status("Error reading chats of {}.", m_db->filename());
    }
    m_list_panel->set_chats(chats);
    m_list_panel->sort_newest_first();
}

void ChatsTab::refresh_chats() {
    // Unlike load_chats, this leaves the sorting alone and reports a failure to the log only.
    std::vector<ChatPtr> chats = m_list_panel->chats();
    try {
        chats = m_db->get_conversations({}, {}, {}, true);
        m_db->get_conversations_stats(chats);
    } catch (const std::exception& e) {
        log::exception("Error reading chats of " + m_db->filename() + ".", e);
    }
    m_list_panel->set_chats(chats);
}

// The open chat is found again by its id, as the new list may hold other record objects. If it is
// gone the chat is closed; otherwise the panels move to the new record without reloading the
// history.
void ChatsTab::set_chats(const std::vector<ChatPtr>& chats) {
    if (m_chat) {
        auto it = std::find_if(chats.begin(), chats.end(),
                               [this](const ChatPtr& chat) { return chat->id == m_chat->id; });
        if (it == chats.end()) {
            close_chat();
        } else {
            set_chat_record(*it);
            set_heading(m_chat);
        }
    }
    m_list_panel->set_chats(chats);
    if (!m_list_panel->sorted()) m_list_panel->sort_newest_first();
}

const std::vector<ChatPtr>& ChatsTab::chats() const { return m_list_panel->chats(); }
std::vector<ChatPtr> ChatsTab::selected_chats() const { return m_list_panel->selected_chats(); }
std::vector<ChatPtr> ChatsTab::shown_chats() const { return m_list_panel->shown_chats(); }
SortableUltimateListCtrl* ChatsTab::chat_list() const { return m_list_panel->list(); }
HintedTextCtrl* ChatsTab::list_filter() const { return m_list_panel->filter(); }

wxMenu* ChatsTab::make_chat_menu(const std::vector<ChatPtr>& chats, bool full) {
    // The namespace is needed: inside the class the bare name means this method, which would hide
    // the free function.
    return gui::make_chat_menu(chats, full, m_host, [this](const ChatPtr& chat) { load_chat(chat); });
}

// Nothing is redrawn unless the contact takes part in the open chat. A failure to refresh the
// messages is reported, and the statistics are rendered all the same.
void ChatsTab::on_contact_renamed(const ContactPtr& contact) {
    if (!m_chat || !contact) return;
    bool takes_part =
        std::any_of(m_chat->participants.begin(), m_chat->participants.end(),
                    [&](const ParticipantRecord& p) { return p.identity() == contact->identity; });
    if (!takes_part) return;
    m_filter_panel->refill_participants();
    try {
        m_view->RefreshMessages();
    } catch (const std::exception& e) {
        report_load_error(e);
    }
    populate_chat_statistics();
}

// ------------------------------------------------------------- opening a chat

wxString ChatsTab::heading() const { return m_heading->GetLabel(); }

// Null gives the bare heading. Otherwise "Group chat" becomes "Group &chat:", and a title without
// the word gets no mnemonic. Ampersands of the title itself are doubled beforehand, so the one
// added here is the only mnemonic.
void ChatsTab::set_heading(const ChatPtr& chat) {
    if (!chat) return m_heading->SetLabel("&Chat:");
    wxString title = label_text(chat->title_long);
    // The mnemonic on the word "chat" of the title, else in front.
    int at = title.Find("chat");
    if (at == wxNOT_FOUND) at = title.Find("Chat");
    if (at != wxNOT_FOUND) title = title.Left(at) + "&" + title.Mid(at);
    m_heading->SetLabel(title + ":");
    // The tooltip carries the full title, since the label may be cut short.
    m_heading->SetToolTip(u(chat->title_long));
    m_history->Layout();  // the label is cut to the room it has
}

void ChatsTab::set_chat_record(const ChatPtr& chat) {
    // The tab, the filter panel and the statistics each hold the record, so it should be changed
    // here and not in one of them alone.
    m_chat = chat;
    m_filter_panel->set_chat(chat);
    m_stats->set_chat(chat);
}

// Opens a chat, or moves to a message in the open one. For another chat, or on reload, the filter
// is reset and the view populated. For the open chat with a message to find, the view is populated
// again only if the message is not shown. Asking for the open chat with neither a message nor a
// reload does nothing.
void ChatsTab::load_chat(const ChatPtr& chat, std::optional<int64_t> center_message_id, bool reload) {
    if (!chat) return;
    bool different = !m_chat || m_chat->id != chat->id;
    if (!different && !center_message_id && !reload) return;
    if (different) {
        log::info("Opening {}.", chat->title_long_lc);
        m_list_panel->set_open_chat(chat);
        set_heading(chat);
    }
    // The record is handed on before the filter panel is reset, so that the panel works with the
    // new chat.
    set_chat_record(chat);
    // Asked before the view is populated, while it still shows its old content. The answer matters
    // only when the same chat stays open; another chat is loaded in any case.
    bool shown = center_message_id && m_view->IsMessageShown(*center_message_id);
    try {
        if (different || reload || (center_message_id && !shown)) {
            BusyScope busy(this, "Loading history for " + chat->title_long_lc + ".");
            try {
                // Fresh statistics are wanted but not required: a failure gives a notice, and the
                // chat is still loaded with the numbers it has.
                m_db->get_conversations_stats({chat});
            } catch (const std::exception& e) {
                log::exception(fmt::format("Notice: failed to refresh {}.", chat->title_long_lc), e);
                status("Notice: failed to refresh {}.", chat->title_long_lc);
            }
            m_filter_panel->reset(different);
        }
        if (!different && center_message_id) {
            if (!shown) {
                // The message may be hidden by the participant filter, so everyone is checked
                // before the view is filled around it.
                m_filter_panel->check_all_participants();
                m_view->SetFilter(m_filter_panel->chat_filter());
                m_view->Populate(chat, m_db.get(), std::nullopt, center_message_id);
                if (m_view->IsMessageShown(*center_message_id)) m_view->FocusMessage(*center_message_id);
            } else {
                // The message is already on show, so focusing it is enough and the person's filter
                // stays as it is.
                m_view->FocusMessage(*center_message_id);
            }
        } else {
            m_view->SetFilter(m_filter_panel->chat_filter());
            m_view->Populate(chat, m_db.get(), std::nullopt, center_message_id);
            // If populating did not bring the message in, the view is refreshed around it as a
            // second try, and it is focused only if that worked.
            if (center_message_id && !m_view->IsMessageShown(*center_message_id))
                m_view->RefreshMessages(center_message_id);
            if (center_message_id && m_view->IsMessageShown(*center_message_id))
                m_view->FocusMessage(*center_message_id);
        }
    } catch (const std::exception& e) {
        // Reported without returning, so that the controls below are still brought in line with
        // whatever the view holds.
        report_load_error(e);
    }
    // From here on the controls follow the view's content, so these steps have to stay behind the
    // populating above.
    m_filter_panel->update_dates_from_view(different);
    bool has_messages = !m_view->GetMessages().empty();
    m_toolbar->EnableTool(ID_FILTER, has_messages);
    // At the first chat the tool is set from the actual state of the split; later changes go
    // through toggle_filter, which sets it itself.
    if (m_first_chat) m_toolbar->ToggleTool(ID_FILTER, m_split_filter->IsSplit());
    m_first_chat = false;
    m_bottom->Enable();
    refresh_timeline();
    populate_chat_statistics();
}

// The error goes to the status bar, the log and a message box. The title is empty if no chat is
// open.
void ChatsTab::report_load_error(const std::exception& e) {
    std::string title = m_chat ? m_chat->title_long_lc : std::string();
    status("Error loading {}: {}", title, e.what());
    log::exception(fmt::format("Error loading {}.", title), e);
    tell_quietly(u(fmt::format("Error loading {}:\n\n{}", title, format_exc(e))), "Error",
                 wxOK | wxICON_ERROR);
}

void ChatsTab::close_chat() {
    m_list_panel->set_open_chat(nullptr);
    // Takes the chat from the tab and both panels before the controls are emptied, so that nothing
    // set off below finds the old record.
    set_chat_record(nullptr);
    m_filter_panel->clear();
    set_heading(nullptr);
    m_view->ClearAll();
    m_timeline->Populate({}, {});
    m_timeline->Hide();
    // The timeline tool has to be released before show_stats, which would otherwise bring the
    // timeline back because its tool is down.
    m_toolbar->ToggleTool(ID_TIMELINE, false);
    show_stats(false);
    m_stats->clear();
    m_toolbar->ToggleTool(ID_FILTER, false);
    m_toolbar->EnableTool(ID_FILTER, false);
    m_bottom->Disable();
    m_history->Layout();
}

// ------------------------------------------------------------------ filtering

ChatFilter ChatsTab::build_filter() const { return m_filter_panel->build_filter(); }
bool ChatsTab::cmp_filter(const ChatFilter& filter) const { return m_filter_panel->cmp_filter(filter); }
void ChatsTab::apply_filter() { m_filter_panel->apply_filter(); }
void ChatsTab::restore_filter() { m_filter_panel->restore_filter(); }
void ChatsTab::export_filter() { m_filter_panel->export_filter(); }
const ChatFilter& ChatsTab::chat_filter() const { return m_filter_panel->chat_filter(); }
const std::optional<DateRange>& ChatsTab::start_range() const { return m_filter_panel->start_range(); }
wxTextCtrl* ChatsTab::filter_text() const { return m_filter_panel->text(); }
DatePickerCtrl* ChatsTab::date_box(int side) const { return m_filter_panel->date_box(side); }
RangeSlider* ChatsTab::range_slider() const { return m_filter_panel->slider(); }
wxListView* ChatsTab::participant_list() const { return m_filter_panel->participant_list(); }

// ------------------------------------------------------------- host callbacks

void ChatsTab::SetChatDateRange(const DateRange& range) { m_filter_panel->set_date_range(range); }

void ChatsTab::SetChatFilterText(const std::string& text) { m_filter_panel->set_text(text); }

void ChatsTab::SetChatParticipants(const std::set<std::string>& identities) {
    m_filter_panel->set_participants(identities);
}

void ChatsTab::RefreshChatStatistics() {
    // Both read from the view, so the view must already hold the filtered messages when this is
    // called.
    populate_chat_statistics();
    refresh_timeline();
}

void ChatsTab::refresh_timeline() {
    const auto& [entries, units] = m_view->GetTimelineData();
    // Filled even while hidden; the highlighting waits until it is on show.
    m_timeline->Populate(entries, units);
    if (m_timeline->IsShown()) m_timeline->HighlightRows(m_view->GetVisibleMessages());
}

// ----------------------------------------------------------------- statistics

void ChatsTab::populate_chat_statistics() { m_stats->populate(); }

ScrollingHtmlWindow* ChatsTab::stats_view() const { return m_stats; }

const wxString& ChatsTab::stats_html() const { return m_stats->html(); }

void ChatsTab::open_stats_link(const std::string& href) { m_stats->open_link(href); }

bool ChatsTab::stats_shown() const { return m_stats->IsShown(); }

void ChatsTab::show_stats(bool show) {
    if (show == m_stats->IsShown()) {
        // Nothing to switch, but the tool is still set, as the call may come from somewhere other
        // than the toolbar.
        m_toolbar->ToggleTool(ID_STATS, show);
        return;
    }
    // The focus is asked for before the windows change places, because hiding the focused one
    // loses it. It is moved on below only if the view or the statistics had it.
    bool focused = m_view->GetTextCtrl()->HasFocus() || m_stats->HasFocus();
    m_stats->Show(show);
    m_view->Show(!show);
    if (show) {
        // The timeline is hidden while its tool stays down, and that state decides below whether
        // to bring it back.
        m_timeline->Hide();
    } else if (m_toolbar->GetToolState(ID_TIMELINE)) {
        m_timeline->Show();
        refresh_timeline();
    }
    // The timeline and the text size act on the history, so their tools rest while the statistics
    // cover it.
    m_toolbar->EnableTool(ID_TIMELINE, !show);
    m_toolbar->EnableTool(ID_TEXT, !show);
    m_toolbar->ToggleTool(ID_STATS, show);
    if (focused) {
        if (show)
            m_stats->SetFocus();
        else
            m_view->GetTextCtrl()->SetFocus();
    }
    m_history->Layout();
}

// -------------------------------------------------------------- the toolbar

void ChatsTab::on_tool(int id) {
    // The toolbar has already flipped a check tool when its event arrives, so the state read here
    // is the one wanted.
    switch (id) {
        case ID_TIMELINE:
            m_timeline->Show(m_toolbar->GetToolState(ID_TIMELINE));
            refresh_timeline();
            m_history->Layout();
            break;
        case ID_MAXIMIZE:
            toggle_maximize();
            break;
        case ID_TEXT: {
            std::unique_ptr<wxMenu> menu(m_view->MakeZoomMenu());
            wxRect rect = get_tool_rect(m_toolbar, ID_TEXT);
            m_toolbar->PopupMenu(menu.get(), rect.GetBottomLeft());
            break;
        }
        case ID_STATS:
            show_stats(m_toolbar->GetToolState(ID_STATS));
            break;
        case ID_FILTER:
            toggle_filter(m_toolbar->GetToolState(ID_FILTER));
            break;
        default:
            break;
    }
}

void ChatsTab::toggle_maximize() {
    // The split itself tells which way to go, so this works from any caller, and the tool is set
    // to match afterwards.
    if (m_split_list->IsSplit()) {
        // The position is kept for restoring, since the splitter does not hold on to it once it is
        // unsplit.
        m_list_sash = m_split_list->GetSashPosition();
        m_split_list->Unsplit(m_split_list->GetWindow1());
        m_toolbar->SetToolShortHelp(ID_MAXIMIZE, "Restore chat panel to default size  (Alt-M)");
        m_toolbar->ToggleTool(ID_MAXIMIZE, true);
    } else {
        // Unsplitting hid the list, so it has to be shown before it is put back. Without a kept
        // position its share of the height is used.
        m_list_panel->Show();
        m_split_list->SplitHorizontally(
            m_list_panel, m_bottom,
            m_list_sash > 0 ? m_list_sash : static_cast<int>(m_split_list->GetClientSize().y * m_list_share));
        m_toolbar->SetToolShortHelp(ID_MAXIMIZE, "Maximize chat panel  (Alt-M)");
        m_toolbar->ToggleTool(ID_MAXIMIZE, false);
    }
}

void ChatsTab::toggle_filter(bool on) {
    if (on == m_split_filter->IsSplit()) {
        m_toolbar->ToggleTool(ID_FILTER, on);
        return;
    }
    if (!on) {
        // Kept so that the panel comes back at the width the person gave it.
        m_filter_sash = m_split_filter->GetSashPosition();
        m_split_filter->Unsplit(m_filter_panel);
    } else {
        // Without a kept position the panel gets its best width at the right: a splitter 900 wide
        // and a panel of 250 put the sash at 650.
        int sash =
            m_filter_sash > 0 ? m_filter_sash : m_split_filter->GetSize().x - m_filter_panel->GetBestSize().x;
        m_split_filter->SplitVertically(m_history, m_filter_panel, sash);
        // The column is fitted after the split, when the panel has its new width.
        m_filter_panel->fit_participant_column();
    }
    m_toolbar->ToggleTool(ID_FILTER, on);
}

}  // namespace parlaverse::gui
