#include "gui/app/chats_tab.h"

#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/html/htmlwin.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/mstream.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>
#include <wx/utils.h>

#include <algorithm>
#include <cmath>

#include "core/conf.h"
#include "core/dates.h"
#include "core/error.h"
#include "core/log.h"
#include "core/media.h"
#include "core/text.h"
#include "core/unicode.h"
#include "core/util.h"
#include "db/contact_stats.h"
#include "db/skype_database.h"
#include "export/chat_export.h"
#include "export/export_objects.h"
#include "export/record_objects.h"
#include "export/stats_objects.h"
#include "export/template.h"
#include "export/template_texts.h"
#include "gui/controls/ask.h"
#include "gui/controls/colour_manager.h"
#include "gui/controls/control_util.h"
#include "gui/controls/dialogs.h"
#include "gui/controls/drawn.h"
#include "gui/controls/html_windows.h"
#include "gui/controls/range_slider.h"
#include "gui/controls/sortable_list.h"
#include "gui/controls/text_controls.h"
#include "gui/frame/guibase.h"
#include "gui/images/images.h"
#include "message/emoticons.h"
#include "message/render.h"

namespace parlaverse::gui {

namespace {

wxString u(const std::string& text) { return wxString::FromUTF8(text); }
std::string s(const wxString& text) { return text.ToStdString(wxConvUTF8); }

Date date_of(int64_t timestamp) {
    std::tm tm = local_time(timestamp);
    return Date{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

// The slider holds dates as UTC seconds of their midnight.
double date_value(const Date& date) { return static_cast<double>(days_from_civil(date)) * 86400.0; }
Date value_date(double value) { return civil_from_days(static_cast<int64_t>(std::floor(value / 86400.0))); }

// The date of the first eight digits of a text, when they make a valid "%Y%m%d".
std::optional<Date> digits_date(const std::string& text) {
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9') digits += c;
    if (digits.size() < 8) return std::nullopt;
    Date date{std::stoi(digits.substr(0, 4)), std::stoi(digits.substr(4, 2)), std::stoi(digits.substr(6, 2))};
    if (date.month < 1 || date.month > 12 || date.day < 1) return std::nullopt;
    if (civil_from_days(days_from_civil(date)) != date) return std::nullopt;
    return date;
}

// A busy panel for the length of a scope.
class Busy {
public:
    Busy(wxWindow* parent, const std::string& label) : m_panel(new BusyPanel(parent, u(label))) {}
    ~Busy() { m_panel->Close(); }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    BusyPanel* m_panel;
};

std::optional<wxImage> decode(const std::string& bytes) {
    if (bytes.empty()) return std::nullopt;
    wxLogNull quiet;
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    wxImage image;
    if (!image.LoadFile(stream, wxBITMAP_TYPE_ANY) || !image.IsOk()) return std::nullopt;
    return image;
}

wxSize conf_size(const char* name, wxSize fallback) {
    Json value = conf::get(name);
    if (!value.is_array() || value.size() < 2) return fallback;
    return wxSize(value[0].get<int>(), value[1].get<int>());
}

// Ampersands doubled so that a title shows them rather than mnemonics.
wxString label_text(const std::string& text) {
    wxString label = u(text);
    label.Replace("&", "&&");
    label.Replace("\n", " ");
    label.Replace("\r", " ");
    return label;
}

const std::vector<std::pair<std::string, std::string>> LIST_COLUMNS = {
    {"title", "Chat"},
    {"message_count", "Messages"},
    {"created_datetime", "Created"},
    {"first_message_datetime", "First message"},
    {"last_message_datetime", "Last message"},
    {"type_name", "Type"},
    {"people", "People"},
};

}  // namespace

// ----------------------------------------------------------------- building

ChatsTab::ChatsTab(wxWindow* parent, ChatsTabHost& host)
    : wxPanel(parent), m_host(host), m_db(host.db()), m_highlight_timer(this) {
    // Without an owner the timer notifies itself, apart from the highlight timer's handler here.
    m_avatar_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { decode_avatars(); });
    if (!wxFileSystem::HasHandlerForPath("memory:x")) wxFileSystem::AddHandler(new wxMemoryFSHandler);
    build();
}

ChatsTab::~ChatsTab() {
    m_highlight_timer.Stop();
    m_avatar_timer.Stop();
    if (m_view) m_view->SetDatabasePage(nullptr);
}

void ChatsTab::build() {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_split_list = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                        wxSP_LIVE_UPDATE | wxSP_NOBORDER | wxSP_3DSASH);
    m_split_list->SetMinimumPaneSize(100);

    // The chat list.
    auto* top = m_list_panel = new wxPanel(m_split_list);
    auto* top_sizer = new wxBoxSizer(wxVERTICAL);
    auto* top_row = new wxBoxSizer(wxHORIZONTAL);
    m_list_label = new wxStaticText(top, wxID_ANY, "A&ll chat entries in database:");
    m_list_filter = new HintedTextCtrl(top, "Filter list", true, false, wxID_ANY, "", wxDefaultPosition,
                                       FromDIP(wxSize(75, -1)), wxTE_PROCESS_ENTER);
    m_list_filter->SetToolTip("Filter items in chat list");
    auto* export_button = new wxButton(top, wxID_ANY, "Exp&ort chats");
    top_row->Add(m_list_label, wxSizerFlags().CenterVertical());
    top_row->AddStretchSpacer();
    top_row->Add(m_list_filter, wxSizerFlags().CenterVertical().Border(wxRIGHT, FromDIP(5)));
    top_row->Add(export_button, wxSizerFlags().CenterVertical());
    m_list = new SortableUltimateListCtrl(top, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT);
    m_list->SetColumnsMaxWidth(300);
    m_list->SetColumns(LIST_COLUMNS);
    auto when = [](const char* format) {
        return [format](const Row& row, const std::string& column) -> std::string {
            const Value& v = row.get(column);
            return v.is_null() ? std::string() : format_local(v.integer(), format);
        };
    };
    m_list->SetColumnFormatters({{"created_datetime", when("%Y-%m-%d")},
                                 {"first_message_datetime", when("%Y-%m-%d %H:%M")},
                                 {"last_message_datetime", when("%Y-%m-%d %H:%M")}});
    m_list->AssignImages({images::bitmap("AvatarDefault")});
    top_sizer->Add(top_row, wxSizerFlags().Expand().Border(wxBOTTOM, FromDIP(5)));
    top_sizer->Add(m_list, wxSizerFlags(1).Expand());
    top->SetSizer(top_sizer);

    // The opened chat: history and statistics, and the filter panel.
    m_bottom = new wxPanel(m_split_list);
    auto* bottom_sizer = new wxBoxSizer(wxVERTICAL);
    m_split_filter = new wxSplitterWindow(m_bottom, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                          wxSP_LIVE_UPDATE | wxSP_NOBORDER | wxSP_3DSASH);
    m_split_filter->SetMinimumPaneSize(100);
    m_history = new wxPanel(m_split_filter);
    auto* history_sizer = new wxBoxSizer(wxVERTICAL);
    auto* header = new wxBoxSizer(wxHORIZONTAL);
    auto* heading_row = new wxBoxSizer(wxHORIZONTAL);
    m_heading =
        new wxStaticText(m_history, wxID_ANY, "&Chat:", wxDefaultPosition, wxDefaultSize, wxST_ELLIPSIZE_END);
    wxFont bold = m_heading->GetFont();
    bold.MakeBold();
    m_heading->SetFont(bold);
    m_heading->SetMinSize(FromDIP(wxSize(50, -1)));  // a long title is cut short, not the tools
    m_toolbar = new wxToolBar(m_history, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                              wxTB_FLAT | wxTB_NODIVIDER | wxTB_HORIZONTAL);
    m_toolbar->SetToolBitmapSize(wxSize(24, 24));
    auto tool_bitmap = [](const char* name) { return resize_img(images::bitmap(name), wxSize(24, 24)); };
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
    m_actions = new wxButton(m_history, wxID_ANY, "&Actions...");
    m_actions->SetToolTip("Open submenu");
    auto* export_messages = new wxButton(m_history, wxID_ANY, "&Export messages to file");
    export_messages->SetToolTip("Export currently shown messages to a file");
    // The title has a line of its own, so that a long one is not cut to a
    // word by the tools beside it.
    heading_row->Add(m_heading, wxSizerFlags(1).CenterVertical());
    header->Add(m_toolbar, wxSizerFlags().CenterVertical());
    header->Add(m_actions, wxSizerFlags().CenterVertical().Border(wxLEFT, FromDIP(5)));
    header->Add(export_messages, wxSizerFlags().CenterVertical().Border(wxLEFT, FromDIP(5)));
    auto* body = new wxBoxSizer(wxHORIZONTAL);
    m_timeline = new ChatContentTimeline(m_history, wxID_ANY, wxDefaultPosition, FromDIP(wxSize(150, -1)));
    m_timeline->Hide();
    m_view = new ChatContentSTC(m_history);
    m_view->SetDatabasePage(this);
    m_stats = new ScrollingHtmlWindow(m_history);
    // The page's text takes the theme's colours: its background must too.
    ColourManager::Manage(m_stats, "BackgroundColour", std::string("BgColour"));
    m_stats->Hide();
    body->Add(m_timeline, wxSizerFlags().Expand().Border(wxRIGHT, FromDIP(5)));
    body->Add(m_view, wxSizerFlags(1).Expand());
    body->Add(m_stats, wxSizerFlags(1).Expand());
    history_sizer->Add(heading_row, wxSizerFlags().Expand().Border(wxBOTTOM, FromDIP(3)));
    history_sizer->Add(header, wxSizerFlags().Expand().Border(wxBOTTOM, FromDIP(3)));
    history_sizer->Add(body, wxSizerFlags(1).Expand());
    m_history->SetSizer(history_sizer);
    build_filter_panel(m_split_filter);
    m_split_filter->SplitVertically(m_history, m_filter_panel, -m_filter_panel->GetBestSize().x);
    m_split_filter->SetSashGravity(1.0);
    m_toolbar->ToggleTool(ID_FILTER, true);
    m_toolbar->EnableTool(ID_FILTER, false);
    bottom_sizer->Add(m_split_filter, wxSizerFlags(1).Expand());
    m_bottom->SetSizer(bottom_sizer);
    m_bottom->Disable();

    m_split_list->SplitHorizontally(top, m_bottom, 100);
    sizer->Add(m_split_list, wxSizerFlags(1).Expand().Border(wxALL, FromDIP(5)));
    SetSizer(sizer);

    // The list keeps its share of the page's height, a third until the
    // person drags the divider; the share dragged to is remembered. The
    // page's first sizes are the book's small initial ones, and the splitter
    // itself reports its own moves on resizing, so only a drag counts.
    if (Json share = conf::get("ChatListShare");
        share.is_number() && share.get<double>() > 0.1 && share.get<double>() < 0.9)
        m_list_share = share.get<double>();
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
        m_list_sash_dragged = true;
    });
    m_split_list->Bind(wxEVT_SPLITTER_SASH_POS_CHANGED, [this](wxSplitterEvent& event) {
        event.Skip();
        int height = m_split_list->GetClientSize().y;
        if (!m_list_sash_dragged || height <= 0) return;
        m_list_sash_dragged = false;
        m_list_share = std::clamp(static_cast<double>(event.GetSashPosition()) / height, 0.1, 0.9);
        conf::set("ChatListShare", m_list_share);
    });

    m_list_filter->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent& e) { on_list_filter(s(e.GetString())); });
    m_list->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent& e) {
        if (const Row* row = m_list->GetItemMappedData(e.GetIndex())) {
            auto it = m_by_id.find(row->get("id").integer());
            if (it != m_by_id.end()) load_chat(it->second);
        }
    });
    m_list->Bind(wxEVT_KEY_DOWN, &ChatsTab::on_list_key, this);
    m_list->Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, &ChatsTab::on_list_menu, this);
    m_list->Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent& e) {
        // The menu key: the selected chats.
        if (e.GetPosition() != wxDefaultPosition) return e.Skip();
        auto chats = selected_chats();
        if (chats.empty()) return;
        std::unique_ptr<wxMenu> menu(make_chat_menu(chats, true));
        PopupMenu(menu.get());
    });
    export_button->Bind(wxEVT_BUTTON,
                        [this, export_button](wxCommandEvent&) { m_host.show_export_menu(export_button); });
    m_actions->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (!m_chat) return;
        std::unique_ptr<wxMenu> menu(make_chat_menu({m_chat}, false));
        m_history->PopupMenu(menu.get(), m_actions->GetPosition() + wxPoint(0, m_actions->GetSize().y));
    });
    export_messages->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (!m_chat) return;
        std::vector<MessageRecord> messages;
        for (const auto* m : m_view->GetMessages()) messages.push_back(*m);
        m_host.export_chat_messages(m_chat, messages);
    });
    m_toolbar->Bind(wxEVT_TOOL, [this](wxCommandEvent& e) { on_tool(e.GetId()); });
    m_timeline->Bind(wxEVT_LISTBOX, [this](wxCommandEvent& e) {
        if (e.GetSelection() < 0) return;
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
        if (m_timeline->IsShown() && !m_highlight_timer.IsRunning()) m_highlight_timer.StartOnce(200);
    };
    m_view->GetTextCtrl()->Bind(wxEVT_STC_UPDATEUI, schedule);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        if (m_timeline->IsShown()) m_timeline->HighlightRows(m_view->GetVisibleMessages());
    });
    m_stats->Bind(wxEVT_HTML_LINK_CLICKED, &ChatsTab::on_stats_link, this);
    // A right click, on a link or not, offers copying the selection and selecting all.
    m_stats->Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent&) {
        wxMenu menu;
        wxString selection = m_stats->SelectionToText();
        menu.Append(wxID_COPY, "&Copy selection")->Enable(!selection.empty());
        menu.Append(wxID_SELECTALL, "&Select all");
        menu.Bind(
            wxEVT_MENU,
            [selection](wxCommandEvent&) {
                if (wxTheClipboard->Open()) {
                    wxTheClipboard->SetData(new wxTextDataObject(selection));
                    wxTheClipboard->Close();
                }
            },
            wxID_COPY);
        menu.Bind(
            wxEVT_MENU, [this](wxCommandEvent&) { m_stats->SelectAll(); }, wxID_SELECTALL);
        m_stats->PopupMenu(&menu);
    });
}

void ChatsTab::build_filter_panel(wxWindow* parent) {
    m_filter_panel = new wxPanel(parent);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* text_label = new wxStaticText(m_filter_panel, wxID_ANY, "Find messages with &text:");
    m_filter_text =
        new wxTextCtrl(m_filter_panel, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
    m_filter_text->SetToolTip("Find messages containing the exact text");
    auto* date_label = new wxStaticText(m_filter_panel, wxID_ANY, "Show messages from time perio&d:");
    auto* dates = new wxBoxSizer(wxHORIZONTAL);
    wxSize date_size(static_cast<int>(90 * COMBO_WIDTH_FACTOR), -1);
    m_date1 = new DatePickerCtrl(m_filter_panel, wxID_ANY, wxDefaultDateTime, wxDefaultPosition, date_size);
    m_date2 = new DatePickerCtrl(m_filter_panel, wxID_ANY, wxDefaultDateTime, wxDefaultPosition, date_size);
    for (auto* box : {m_date1, m_date2}) {
        box->SetFormat("%Y-%m-%d");
        box->SetToolTip("Date in the form YYYY-MM-DD");
    }
    m_date2->SetPopupAnchor(wxRIGHT);
    dates->Add(m_date1);
    dates->AddStretchSpacer();
    dates->Add(m_date2);
    m_slider = new RangeSlider(m_filter_panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "RangeSlider",
                               {}, {}, RangeSlider::Kind::Date, "%Y-%m-%d");
    m_slider->SetRange(std::nullopt, std::nullopt);
    auto* people_label = new wxStaticText(m_filter_panel, wxID_ANY, "Sho&w messages from:");
    m_participants = new wxListView(m_filter_panel, wxID_ANY, wxDefaultPosition, FromDIP(wxSize(-1, 150)),
                                    wxLC_REPORT | wxLC_NO_HEADER | wxLC_SINGLE_SEL | wxLC_HRULES);
    m_participants->EnableCheckBoxes(true);
    m_participants->InsertColumn(0, "");
    auto* apply = new wxButton(m_filter_panel, wxID_ANY, "A&pply filter");
    apply->SetToolTip("Filters the conversation by the specified text, date range and participants.");
    auto* export_button = new wxButton(m_filter_panel, wxID_ANY, "Expo&rt filter");
    export_button->SetToolTip(
        "Exports filtered messages straight to file, without showing them (showing thousands of messages "
        "gets "
        "slow).");
    auto* restore = new wxButton(m_filter_panel, wxID_ANY, "Restore i&nitial");
    restore->SetToolTip("Restores filter controls to initial values and reapplies filter.");
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(apply);
    buttons->Add(export_button, wxSizerFlags().Border(wxLEFT, FromDIP(5)));
    buttons->AddStretchSpacer();
    buttons->Add(restore, wxSizerFlags().Border(wxLEFT, FromDIP(5)));

    sizer->Add(text_label, wxSizerFlags().Border(wxTOP | wxLEFT | wxRIGHT, 5));
    sizer->Add(m_filter_text, wxSizerFlags().Expand().Border(wxALL, FromDIP(5)));
    sizer->Add(date_label, wxSizerFlags().Border(wxTOP | wxLEFT | wxRIGHT, 5));
    sizer->Add(dates, wxSizerFlags().Expand().Border(wxALL, FromDIP(5)));
    sizer->Add(m_slider, wxSizerFlags().Expand().Border(wxLEFT | wxRIGHT, 5));
    sizer->Add(people_label, wxSizerFlags().Border(wxTOP | wxLEFT | wxRIGHT, 5));
    sizer->Add(m_participants, wxSizerFlags(1).Expand().Border(wxALL, FromDIP(5)));
    sizer->Add(buttons, wxSizerFlags().Expand().Border(wxALL, FromDIP(5)));
    m_filter_panel->SetSizer(sizer);

    m_filter_text->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { apply_filter(); });
    apply->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { apply_filter(); });
    export_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { export_filter(); });
    restore->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { restore_filter(); });
    m_date1->Bind(wxEVT_TEXT, [this](wxCommandEvent& e) {
        e.Skip();
        on_date_text(0);
    });
    m_date2->Bind(wxEVT_TEXT, [this](wxCommandEvent& e) {
        e.Skip();
        on_date_text(1);
    });
    m_slider->Bind(wxEVT_SLIDER, [this](wxCommandEvent&) { on_slider(); });
    // A click on a row toggles its check (the check box toggles by itself,
    // selecting nothing); rows show no selection.
    m_participants->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& e) {
        long item = e.GetIndex();
        m_participants->CheckItem(item, !m_participants->IsItemChecked(item));
        m_participants->Select(item, false);
    });
    // A quick second click comes as a double-click, which selects nothing.
    m_participants->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent& e) {
        m_participants->CheckItem(e.GetIndex(), !m_participants->IsItemChecked(e.GetIndex()));
    });
}

// ------------------------------------------------------------------ the list

void ChatsTab::load_chats() {
    try {
        m_chats = m_db->get_conversations();
        m_db->get_conversations_stats(m_chats);
    } catch (const std::exception& e) {
        log::exception("Error reading chats of " + m_db->filename() + ".", e);
        status("Error reading chats of {}.", m_db->filename());
    }
    fill_list();
    m_list->SortListItems(4, false);  // "Last message", newest first
    m_list_sorted = true;
}

void ChatsTab::refresh_chats() {
    try {
        m_chats = m_db->get_conversations({}, {}, {}, true);
        m_db->get_conversations_stats(m_chats);
    } catch (const std::exception& e) {
        log::exception("Error reading chats of " + m_db->filename() + ".", e);
    }
    fill_list();
}

void ChatsTab::set_chats(const std::vector<ChatPtr>& chats) {
    m_chats = chats;
    if (m_chat) {
        auto it = std::find_if(m_chats.begin(), m_chats.end(),
                               [this](const ChatPtr& chat) { return chat->id == m_chat->id; });
        if (it == m_chats.end())
            close_chat();
        else
            set_heading(m_chat = *it);
    }
    fill_list();
    if (!m_list_sorted) {
        m_list->SortListItems(4, false);  // "Last message", newest first
        m_list_sorted = true;
    }
}

void ChatsTab::on_contact_renamed(const ContactPtr& contact) {
    if (!m_chat || !contact) return;
    bool takes_part = std::any_of(m_chat->participants.begin(), m_chat->participants.end(),
                                  [&](const ParticipantRecord& p) { return p.identity() == contact->identity; });
    if (!takes_part) return;
    std::set<std::string> checked = checked_participants();
    fill_participants();
    for (size_t i = 0; i < m_participant_ids.size(); ++i)
        m_participants->CheckItem(static_cast<long>(i), checked.count(m_participant_ids[i]) > 0);
    try {
        m_view->RefreshMessages();
    } catch (const std::exception& e) {
        report_load_error(e);
    }
    populate_chat_statistics();
}

void ChatsTab::fill_list() {
    m_by_id.clear();
    auto header = std::make_shared<const RowHeader>(
        std::vector<std::string>{"id", "title", "message_count", "created_datetime", "first_message_datetime",
                                 "last_message_datetime", "type_name", "people"});
    auto stamp = [](const Timestamp& t) { return t ? Value(*t) : Value(nullptr); };
    // Avatars: the other person's picture in a one-to-one chat, else the
    // default (image 0). Pictures not yet decoded show the default until
    // decode_avatars has them: hundreds of them would hold the window.
    auto avatar_of = [&](const ChatPtr& chat) -> int {
        ContactPtr other = other_person(chat);
        if (!other) return 0;
        auto [it, added] = m_list_avatars.emplace(other->identity, -1);
        if (added) m_avatar_queue.push_back(other);
        return std::max(it->second, 0);
    };
    std::vector<Row> rows;
    std::vector<std::vector<int>> row_images;
    for (const auto& chat : m_chats) {
        m_by_id[chat->id] = chat;
        rows.emplace_back(
            header, std::vector<Value>{Value(chat->id), Value(chat->title),
                                       chat->message_count ? Value(*chat->message_count) : Value(nullptr),
                                       stamp(chat->created_datetime), stamp(chat->first_message_datetime),
                                       stamp(chat->last_message_datetime), Value(chat->type_name),
                                       Value(chat->people)});
        row_images.push_back({avatar_of(chat)});
    }
    m_list->PopulateWithImages(rows, row_images);
    if (!m_avatar_queue.empty() && !m_avatar_timer.IsRunning()) m_avatar_timer.StartOnce(1);
    m_list_label->SetLabel(u(fmt::format("A&ll chat entries in database ({}):", m_chats.size())));
    if (m_chat) {
        auto it = m_by_id.find(m_chat->id);
        if (it != m_by_id.end()) set_bold_row(it->second, true);
    }
}

ContactPtr ChatsTab::other_person(const ChatPtr& chat) const {
    if (chat->type != CHATS_TYPE_SINGLE) return nullptr;
    for (const auto& p : chat->participants)
        if (p.contact && !p.contact->is_account && p.identity() != m_db->id().value_or("")) return p.contact;
    return nullptr;
}

void ChatsTab::decode_avatars() {
    // A slice at a time, so that input is answered between slices.
    wxSize avatar_size = images::bitmap("AvatarDefault").GetSize();
    auto start = std::chrono::steady_clock::now();
    bool any = false;
    while (!m_avatar_queue.empty() && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(20)) {
        ContactPtr contact = m_avatar_queue.front();
        m_avatar_queue.pop_front();
        int& index = m_list_avatars[contact->identity];
        index = 0;
        auto raw = get_avatar_raw(contact->row, ImageSize{avatar_size.x, avatar_size.y});
        if (auto image = raw ? decode(*raw) : std::nullopt) {
            m_list->AssignImages({wxBitmap(resize_img(*image, avatar_size))});
            index = m_list_images++;
            any = true;
        }
    }
    if (any) {
        for (long i = 0; i < m_list->GetItemCount(); ++i) {
            const Row* row = m_list->GetItemMappedData(i);
            auto it = row ? m_by_id.find(row->get("id").integer()) : m_by_id.end();
            if (it == m_by_id.end()) continue;
            ContactPtr other = other_person(it->second);
            auto found = other ? m_list_avatars.find(other->identity) : m_list_avatars.end();
            if (found != m_list_avatars.end() && found->second > 0) m_list->SetItemImages(i, {found->second});
        }
    }
    if (!m_avatar_queue.empty()) m_avatar_timer.StartOnce(1);
}

void ChatsTab::on_list_filter(const std::string& text) {
    m_list->SetFilter(std::string(trim(text)));
    if (m_chat) set_bold_row(m_chat, true);
}

void ChatsTab::set_bold_row(const ChatPtr& chat, bool bold) {
    for (long i = 0; i < m_list->GetItemCount(); ++i) {
        const Row* row = m_list->GetItemMappedData(i);
        if (!row || row->get("id").integer() != chat->id) continue;
        wxFont font = m_list->GetFont();
        if (bold) font.MakeBold();
        m_list->SetItemFont(i, font);
        if (bold) {
            // About half a page from the top when out of view.
            long top = m_list->GetTopItem(), page = m_list->GetCountPerPage();
            if (i < top || i >= top + page) {
                m_list->EnsureVisible(std::min<long>(m_list->GetItemCount() - 1, i + page / 2));
                m_list->EnsureVisible(std::max<long>(0, i - page / 2));
            }
        }
        break;
    }
}

std::vector<ChatPtr> ChatsTab::selected_chats() const {
    std::vector<ChatPtr> chats;
    for (long i = m_list->GetFirstSelected(); i >= 0; i = m_list->GetNextSelected(i)) {
        const Row* row = m_list->GetItemMappedData(i);
        if (!row) continue;
        auto it = m_by_id.find(row->get("id").integer());
        if (it != m_by_id.end()) chats.push_back(it->second);
    }
    return chats;
}

std::vector<ChatPtr> ChatsTab::shown_chats() const {
    std::vector<ChatPtr> chats;
    for (long i = 0; i < m_list->GetItemCount(); ++i) {
        const Row* row = m_list->GetItemMappedData(i);
        if (!row) continue;
        auto it = m_by_id.find(row->get("id").integer());
        if (it != m_by_id.end()) chats.push_back(it->second);
    }
    return chats;
}

void ChatsTab::on_list_key(wxKeyEvent& event) {
    if (event.GetKeyCode() == 'F' && event.CmdDown()) return m_list_filter->SetFocus();
    if (event.GetKeyCode() == WXK_F2) {
        auto chats = selected_chats();
        if (chats.size() == 1) {
            m_host.rename_chat(chats.front());
            return;
        }
    }
    event.Skip();
}

void ChatsTab::on_list_menu(wxListEvent& event) {
    auto chats = selected_chats();
    const Row* row = m_list->GetItemMappedData(event.GetIndex());
    if (row && !m_list->IsSelected(event.GetIndex())) {
        auto it = m_by_id.find(row->get("id").integer());
        chats.clear();
        if (it != m_by_id.end()) chats.push_back(it->second);
    }
    if (chats.empty()) return;
    std::unique_ptr<wxMenu> menu(make_chat_menu(chats, true));
    PopupMenu(menu.get());
}

wxMenu* ChatsTab::make_chat_menu(const std::vector<ChatPtr>& chats, bool full) {
    auto* menu = new wxMenu;
    auto bind = [this, menu](wxMenuItem* item, std::function<void()> fn) {
        menu->Bind(
            wxEVT_MENU, [fn = std::move(fn)](wxCommandEvent&) { fn(); }, item->GetId());
        return item;
    };
    bool one = chats.size() == 1;
    if (full) {
        wxString label = one ? "Open " + label_text(chats.front()->title_long_lc) + " "
                             : u(fmt::format("Open {} ", plural("chat", static_cast<int64_t>(chats.size()))));
        auto* item = bind(menu->Append(wxID_ANY, label), [this, chat = chats.front()] { load_chat(chat); });
        // GTK menus take no fonts of their own: the entry stays in the regular face.
        item->Enable(one);
        menu->AppendSeparator();
    }
    bind(menu->Append(wxID_ANY, u("&Copy " + (one ? std::string("title") : std::string("titles")))), [chats] {
        std::string text;
        for (const auto& c : chats) text += (text.empty() ? "" : "\n") + c->title;
        if (wxTheClipboard->Open()) {
            wxTheClipboard->SetData(new wxTextDataObject(u(text)));
            wxTheClipboard->Close();
        }
    });
    std::string account = m_db->id().value_or("");
    auto person = [](const ParticipantRecord& p) {
        std::string identity = p.identity();
        std::string name = p.contact ? p.contact->name : identity;
        return name.empty() || name == identity ? identity : name + " (" + identity + ")";
    };
    size_t others = 0;
    if (one)
        for (const auto& p : chats.front()->participants) others += p.identity() != account;
    bool plural_names = one ? others != 1 : true;
    bind(menu->Append(wxID_ANY, plural_names ? "Copy con&tact names" : "Copy con&tact name"),
         [chats, account, person, one] {
             std::string text;
             for (const auto& c : chats) {
                 if (!one) text += (text.empty() ? "" : "\n\n") + c->title_long + ":";
                 for (const auto& p : c->participants) {
                     if (p.identity() == account) continue;
                     if (!text.empty()) text += "\n";
                     text += (one ? "" : "  ") + person(p);
                 }
             }
             if (wxTheClipboard->Open()) {
                 wxTheClipboard->SetData(new wxTextDataObject(u(text)));
                 wxTheClipboard->Close();
             }
         });
    menu->AppendSeparator();
    auto has_column = [this](const std::string& table, const std::string& column) {
        try {
            for (const auto& row : m_db->get_table_columns(table))
                if (ascii_lower(row.get("name").text()) == column) return true;
        } catch (const std::exception&) {
        }
        return false;
    };
    bind(menu->Append(wxID_ANY, "Re&name"), [this, chat = chats.front()] {
        m_host.rename_chat(chat);
    })->Enable(one && has_column("conversations", "given_displayname"));
    auto* rename_menu = new wxMenu;
    bool contacts_named = one && has_column("contacts", "given_displayname");
    for (const auto& p : chats.front()->participants) {
        if (!one) break;
        std::string name = p.contact ? p.contact->name : p.identity();
        auto* item = rename_menu->Append(wxID_ANY, label_text(isolate(name) + " (" + p.identity() + ")"));
        item->Enable(contacts_named && p.contact);
        ContactPtr contact = p.contact;
        rename_menu->Bind(
            wxEVT_MENU,
            [this, contact](wxCommandEvent&) {
                if (contact) m_host.rename_contact(contact);
            },
            item->GetId());
    }
    menu->AppendSubMenu(rename_menu, "Ren&ame participant")->Enable(one);
    if (m_host.can_sync()) {
        menu->AppendSeparator();
        auto* online = new wxMenu;
        auto* sync_all = online->Append(wxID_ANY, "Synchronize &messages and profiles");
        auto* sync_profiles = online->Append(wxID_ANY, "Synchronize &profiles");
        online->Bind(
            wxEVT_MENU, [this, chats](wxCommandEvent&) { m_host.sync_chats(chats, true); },
            sync_all->GetId());
        online->Bind(
            wxEVT_MENU, [this, chats](wxCommandEvent&) { m_host.sync_chats(chats, false); },
            sync_profiles->GetId());
        menu->AppendSubMenu(online, "Update from on&line");
    }
    if (full) {
        menu->AppendSeparator();
        bind(menu->Append(wxID_ANY, one ? "&Export to file" : "&Export to files"),
             [this, chats] { m_host.start_export(chats, false, false); });
        bind(menu->Append(wxID_ANY, "Export &date range to file"),
             [this, chats] { m_host.start_export(chats, true, false); });
        if (!one) {
            auto* workbook = new wxMenu;
            auto* sheets = workbook->Append(wxID_ANY, "Chats on &separate sheets");
            auto* ranged = workbook->Append(wxID_ANY, "Chats in &date range on separate sheets");
            workbook->Bind(
                wxEVT_MENU, [this, chats](wxCommandEvent&) { m_host.start_export(chats, false, true); },
                sheets->GetId());
            workbook->Bind(
                wxEVT_MENU, [this, chats](wxCommandEvent&) { m_host.start_export(chats, true, true); },
                ranged->GetId());
            menu->AppendSubMenu(workbook, "Export to a single Excel &workbook");
        }
    }
    menu->AppendSeparator();
    bind(menu->Append(wxID_ANY, "Delete from database"), [this, chats] { m_host.delete_chats(chats); });
    return menu;
}

// ------------------------------------------------------------- opening a chat

wxString ChatsTab::heading() const { return m_heading->GetLabel(); }

void ChatsTab::set_heading(const ChatPtr& chat) {
    if (!chat) return m_heading->SetLabel("&Chat:");
    wxString title = label_text(chat->title_long);
    // The mnemonic on the word "chat" of the title, else in front.
    int at = title.Find("chat");
    if (at == wxNOT_FOUND) at = title.Find("Chat");
    if (at != wxNOT_FOUND) title = title.Left(at) + "&" + title.Mid(at);
    m_heading->SetLabel(title + ":");
    m_heading->SetToolTip(u(chat->title_long));
    m_history->Layout();  // the label is cut to the room it has
}

void ChatsTab::load_chat(const ChatPtr& chat, std::optional<int64_t> center_message_id, bool reload) {
    if (!chat) return;
    bool different = !m_chat || m_chat->id != chat->id;
    if (!different && !center_message_id && !reload) return;
    if (different) {
        log::info("Opening {}.", chat->title_long_lc);
        if (m_chat) set_bold_row(m_chat, false);
        set_bold_row(chat, true);
        set_heading(chat);
    }
    m_chat = chat;
    bool shown = center_message_id && m_view->IsMessageShown(*center_message_id);
    try {
        if (different || reload || (center_message_id && !shown)) {
            Busy busy(this, "Loading history for " + chat->title_long_lc + ".");
            try {
                m_db->get_conversations_stats({chat});
            } catch (const std::exception& e) {
                log::exception(fmt::format("Notice: failed to refresh {}.", chat->title_long_lc), e);
                status("Notice: failed to refresh {}.", chat->title_long_lc);
            }
            m_filter_text->ChangeValue("");
            m_filter.text.reset();
            DateRange range;
            if (chat->first_message_datetime) range.first = date_of(*chat->first_message_datetime);
            if (chat->last_message_datetime) range.last = date_of(*chat->last_message_datetime);
            m_filter.daterange = range;
            if (different) {
                m_start_range = range;
                fill_participants();
            }
            m_filter.participants = all_participants();
        }
        if (!different && center_message_id) {
            if (!shown) {
                check_all_participants();
                m_view->SetFilter(m_filter);
                m_view->Populate(chat, m_db.get(), std::nullopt, center_message_id);
                if (m_view->IsMessageShown(*center_message_id)) m_view->FocusMessage(*center_message_id);
            } else {
                m_view->FocusMessage(*center_message_id);
            }
        } else {
            m_view->SetFilter(m_filter);
            m_view->Populate(chat, m_db.get(), std::nullopt, center_message_id);
            if (center_message_id && !m_view->IsMessageShown(*center_message_id))
                m_view->RefreshMessages(center_message_id);
            if (center_message_id && m_view->IsMessageShown(*center_message_id))
                m_view->FocusMessage(*center_message_id);
        }
    } catch (const std::exception& e) {
        report_load_error(e);
    }
    update_dates_from_view(different);
    bool has_messages = !m_view->GetMessages().empty();
    m_toolbar->EnableTool(ID_FILTER, has_messages);
    if (m_first_chat) m_toolbar->ToggleTool(ID_FILTER, m_split_filter->IsSplit());
    m_first_chat = false;
    m_bottom->Enable();
    refresh_timeline();
    populate_chat_statistics();
}

void ChatsTab::report_load_error(const std::exception& e) {
    std::string title = m_chat ? m_chat->title_long_lc : std::string();
    status("Error loading {}: {}", title, e.what());
    log::exception(fmt::format("Error loading {}.", title), e);
    tell_quietly(u(fmt::format("Error loading {}:\n\n{}", title, format_exc(e))), "Error",
                wxOK | wxICON_ERROR);
}

void ChatsTab::update_dates_from_view(bool different) {
    auto messages = m_view->GetMessages();
    if (!m_chat) return;
    if (messages.empty() && !m_chat->first_message_datetime && !m_chat->last_message_datetime) {
        // A chat without messages has no dates: none of the chat shown before.
        m_start_range.reset();
        clear_dates();
        return;
    }
    if (messages.empty()) return;
    DateRange values{date_of(messages.front()->timestamp()), date_of(messages.back()->timestamp())};
    DateRange range = values;
    if (m_chat->first_message_datetime) range.first = date_of(*m_chat->first_message_datetime);
    if (m_chat->last_message_datetime) range.last = date_of(*m_chat->last_message_datetime);
    m_filter.daterange = range;
    if (!m_start_range || !m_start_range->first || !m_start_range->last || different) {
        m_start_range = values;
    }
    m_updating_dates = true;
    m_slider->SetRange(date_value(*range.first), date_value(*range.last));
    m_slider->SetValues(date_value(*values.first), date_value(*values.last));
    m_updating_dates = false;
    // Written here too: a slider over a single day may hold no values.
    m_updating_dates = true;
    m_date1->ChangeValue(u(format_date(*values.first)));
    m_date2->ChangeValue(u(format_date(*values.last)));
    m_updating_dates = false;
    wxDateTime from(static_cast<time_t>(date_value(*range.first))),
        to(static_cast<time_t>(date_value(*range.last)));
    m_date1->SetRange(from, to);
    m_date2->SetRange(from, to);
    on_slider();
}

void ChatsTab::clear_dates() {
    m_updating_dates = true;
    m_date1->ChangeValue("");
    m_date2->ChangeValue("");
    m_slider->Clear();
    m_updating_dates = false;
}

void ChatsTab::fill_participants() {
    m_participants->DeleteAllItems();
    m_participant_ids.clear();
    if (!m_chat) return;
    wxSize size = conf_size("AvatarImageSize", wxSize(32, 32));
    auto* images_list = new wxImageList(size.x, size.y, false);
    m_participants->AssignImageList(images_list, wxIMAGE_LIST_SMALL);
    images_list->Add(resize_img(images::bitmap("AvatarDefault"), size));
    long index = 0;
    for (const auto& p : m_chat->participants) {
        std::string identity = p.identity();
        int image = 0;
        if (p.contact) {
            auto raw = get_avatar_raw(p.contact->row, ImageSize{size.x, size.y});
            if (auto picture = raw ? decode(*raw) : std::nullopt)
                image = images_list->Add(wxBitmap(resize_img(*picture, size)));
        }
        std::string name = p.contact ? p.contact->name : m_db->get_contact_name(identity);
        std::string text = name_with_identity(name, identity);
        std::replace(text.begin(), text.end(), '\n', ' ');
        m_participants->InsertItem(index, u(text), image);
        if (m_participants->GetItemText(index).empty() && !text.empty()) {
            // The list refused the text: keep word characters, spaces and punctuation.
            wxString safe;
            for (wxUniChar c : u(text))
                safe += (wxIsalnum(c) || wxIsspace(c) || wxIspunct(c))
                            ? wxString(c)
                            : wxString::Format("#%u", c.GetValue());
            m_participants->SetItemText(index, safe);
        }
        m_participants->CheckItem(index, true);
        m_participant_ids.push_back(identity);
        ++index;
    }
    m_participants->SetColumnWidth(0, wxLIST_AUTOSIZE);
}

std::set<std::string> ChatsTab::all_participants() const {
    std::set<std::string> ids;
    if (m_chat)
        for (const auto& p : m_chat->participants) ids.insert(p.identity());
    return ids;
}

std::set<std::string> ChatsTab::checked_participants() const {
    std::set<std::string> ids;
    for (size_t i = 0; i < m_participant_ids.size(); ++i)
        if (m_participants->IsItemChecked(static_cast<long>(i))) ids.insert(m_participant_ids[i]);
    return ids;
}

void ChatsTab::check_all_participants() {
    for (long i = 0; i < m_participants->GetItemCount(); ++i) m_participants->CheckItem(i, true);
}

void ChatsTab::close_chat() {
    if (m_chat) set_bold_row(m_chat, false);
    m_chat.reset();
    m_filter = {};
    m_start_range.reset();
    set_heading(nullptr);
    m_filter_text->ChangeValue("");
    clear_dates();
    m_view->ClearAll();
    m_participants->DeleteAllItems();
    m_participant_ids.clear();
    m_timeline->Populate({}, {});
    m_timeline->Hide();
    m_toolbar->ToggleTool(ID_TIMELINE, false);
    show_stats(false);
    m_stats->SetPage("");
    m_stats_html.clear();
    m_toolbar->ToggleTool(ID_FILTER, false);
    m_toolbar->EnableTool(ID_FILTER, false);
    m_bottom->Disable();
    m_history->Layout();
}

// ------------------------------------------------------------------ filtering

ChatFilter ChatsTab::build_filter() const {
    ChatFilter filter;
    auto [left, right] = m_slider->GetValues();
    if (left && right) filter.daterange = DateRange{value_date(*left), value_date(*right)};
    filter.text = s(m_filter_text->GetValue());
    filter.participants = checked_participants();
    return filter;
}

bool ChatsTab::cmp_filter(const ChatFilter& filter) const {
    auto normal = [this](ChatFilter f) {
        if (!f.text) f.text = "";
        if (!f.participants) f.participants = all_participants();
        return f;
    };
    return normal(filter) == normal(m_view->GetFilter());
}

void ChatsTab::apply_filter() {
    if (!m_chat) return;
    ChatFilter filter = build_filter();
    if (cmp_filter(filter)) return;
    auto [focused, selected] = m_view->GetFocusedMessage(true);
    {
        Busy busy(this, "Filtering messages.");
        if (filter.daterange) m_filter.daterange = filter.daterange;
        m_filter.text = filter.text;
        m_filter.participants = filter.participants;
        m_view->SetFilter(m_filter);
        m_view->RefreshMessages();
        RefreshChatStatistics();
    }
    m_toolbar->EnableTool(ID_FILTER,
                          m_chat->message_count.value_or(0) > 0 || !m_view->GetRetrievedMessages().empty());
    if (focused && selected && m_view->IsMessageShown(*focused)) m_view->FocusMessage(*focused, true);
}

void ChatsTab::restore_filter() {
    if (!m_chat) return;
    m_filter_text->ChangeValue("");
    if (m_start_range && m_start_range->first && m_start_range->last) {
        m_slider->SetValues(date_value(*m_start_range->first), date_value(*m_start_range->last));
    }
    check_all_participants();
    if (cmp_filter(build_filter())) return;
    auto [focused, selected] = m_view->GetFocusedMessage();
    apply_filter();
    if (focused && m_view->IsMessageShown(*focused)) m_view->FocusMessage(*focused, selected);
}

void ChatsTab::export_filter() {
    if (!m_chat) return;
    std::string name = fill_name_template(conf::get_string("ExportChatTemplate"), chat_name_fields(*m_chat));
    auto target = m_host.ask_chat_save_target(m_chat, name);
    if (!target) return;
    std::vector<MessageRecord> messages;
    {
        Busy busy(this, "Filtering and exporting \"" + m_chat->title_long_lc + "\".");
        ChatFilter former = m_view->GetFilter();
        ChatFilter filter = m_filter;
        ChatFilter built = build_filter();
        if (built.daterange) filter.daterange = built.daterange;
        filter.text = built.text;
        filter.participants = built.participants;
        m_view->SetFilter(filter);
        m_view->RetrieveMessagesIfNeeded();
        for (const auto& m : m_view->GetRetrievedMessages())
            if (!m_view->IsMessageFilteredOut(m)) messages.push_back(m);
        m_view->SetFilter(former);
        // The view's shown set went with the filter: draw the former one again.
        m_view->RefreshMessages();
    }
    if (messages.empty()) {
        tell_quietly("Current filter leaves no data to export.", "Information", wxOK | wxICON_INFORMATION);
        return;
    }
    status("Filtering and exporting to {}.", target->path);
    log::info("Filtering and exporting to {}.", target->path);
    m_host.export_chat_messages(m_chat, std::move(messages), *target);
}

// ---------------------------------------------------------------------- dates

void ChatsTab::on_date_text(int side) {
    if (m_updating_dates) return;
    DatePickerCtrl* box = date_box(side);
    std::string text = s(box->GetValue());
    auto date = digits_date(text);
    if (!date) return;
    double value = date_value(*date);
    auto current = m_slider->GetValue(side);
    if (current && *current == value) return;
    m_typing_side = side;
    m_slider->SetValue(side, value);
    m_typing_side = -1;
    auto now = m_slider->GetValue(side);
    if (now && *now != value) {
        long from = 0, to = 0;
        box->GetSelection(&from, &to);
        m_updating_dates = true;
        box->ChangeValue(u(format_date(value_date(*now))));
        box->SetSelection(from, to);
        m_updating_dates = false;
    }
}

void ChatsTab::on_slider() {
    if (m_updating_dates) return;
    auto values = m_slider->GetValues();
    for (int side : {0, 1}) {
        if (side == m_typing_side) continue;
        auto value = side == 0 ? values.first : values.second;
        DatePickerCtrl* box = date_box(side);
        if (!value || !box->IsEnabled()) continue;
        wxString text = u(format_date(value_date(*value)));
        if (box->GetValue() == text) continue;
        long from = 0, to = 0;
        box->GetSelection(&from, &to);
        m_updating_dates = true;
        box->ChangeValue(text);
        box->SetSelection(from, to);
        m_updating_dates = false;
    }
}

// ------------------------------------------------------------- host callbacks

void ChatsTab::SetChatDateRange(const DateRange& range) {
    if (!range.first || !range.last) return;
    m_filter.daterange = range;
    m_slider->SetValues(date_value(*range.first), date_value(*range.last));
}

void ChatsTab::SetChatFilterText(const std::string& text) {
    m_filter.text = text;
    m_filter_text->ChangeValue(u(text));
}

void ChatsTab::SetChatParticipants(const std::set<std::string>& identities) {
    m_filter.participants = identities;
    for (size_t i = 0; i < m_participant_ids.size(); ++i)
        m_participants->CheckItem(static_cast<long>(i), identities.count(m_participant_ids[i]) > 0);
}

void ChatsTab::RefreshChatStatistics() {
    populate_chat_statistics();
    refresh_timeline();
}

void ChatsTab::refresh_timeline() {
    const auto& [entries, units] = m_view->GetTimelineData();
    m_timeline->Populate(entries, units);
    if (m_timeline->IsShown()) m_timeline->HighlightRows(m_view->GetVisibleMessages());
}

// ----------------------------------------------------------------- statistics

void ChatsTab::register_image(const std::string& name, const wxImage& image) {
    // A name already there (this page's, or another page's of the same file) is replaced.
    auto& names = m_host.memory_images();
    {
        wxFileSystem fs;
        std::unique_ptr<wxFSFile> present(fs.OpenFile("memory:" + u(name)));
        if (present) wxMemoryFSHandler::RemoveFile(u(name));
    }
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    wxMemoryFSHandler::AddFile(u(name), image, wxBITMAP_TYPE_PNG);
}

void ChatsTab::register_bytes(const std::string& name, const std::string& bytes) {
    auto& names = m_host.memory_images();
    {
        wxFileSystem fs;
        std::unique_ptr<wxFSFile> present(fs.OpenFile("memory:" + u(name)));
        if (present) wxMemoryFSHandler::RemoveFile(u(name));
    }
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    wxMemoryFSHandler::AddFile(u(name), bytes.data(), bytes.size());
}

void ChatsTab::populate_chat_statistics() {
    ChatStatistics* stats = m_chat ? m_view->GetStatisticsData() : nullptr;
    if (!stats || !m_chat) {
        m_stats_html.clear();
        m_stats->SetPage("");
        return;
    }
    std::string dbpath = m_db->filename();
    auto q = [](const std::string& part) { return url_quote(part, ""); };
    m_stats_files.clear();
    for (const auto& [id, entry] : stats->shared_media)
        if (entry.filepath) m_stats_files.insert(entry.filepath->string());
    for (const Row& transfer : stats->transfers)
        if (std::string path = transfer.get("filepath").text(); !path.empty()) m_stats_files.insert(path);

    // The participants: every author and every member of the chat.
    ScriptList people;
    std::set<std::string> seen;
    std::map<std::string, ContactPtr> contacts;
    auto add = [&](const std::string& identity) {
        if (!seen.insert(identity).second) return;
        ContactPtr contact;
        for (const auto& p : m_chat->participants)
            if (p.identity() == identity) contact = p.contact;
        if (!contact) contact = m_db->get_contact(identity);
        if (!contact) {
            contact = std::make_shared<ContactRecord>();
            contact->identity = identity;
            contact->name = identity;
        }
        contacts[identity] = contact;
        people.push_back(script_contact(contact));
    };
    for (const auto& author : stats->authors) add(author);
    for (const auto& p : m_chat->participants) add(p.identity());

    // Avatars.
    wxSize avatar_size = conf_size("AvatarImageSize", wxSize(32, 32));
    register_image("avatar__default.png", resize_img(images::image("AvatarDefault"), avatar_size));
    using Entries = std::map<std::string, ScriptValue>;
    auto as_map = [](const Entries& entries) {
        return ScriptValue::map(ScriptMap(entries.begin(), entries.end()));
    };
    Entries authorimages, authormaps;
    std::map<std::string, Entries> author_images;
    for (const auto& [identity, contact] : contacts) {
        std::string avatar = "avatar__default.png";
        if (contact->row.size() > 0) {
            auto raw = get_avatar_raw(contact->row, ImageSize{avatar_size.x, avatar_size.y});
            if (auto picture = raw ? decode(*raw) : std::nullopt) {
                avatar = q(identity) + "_" + q(dbpath) + ".bmp";
                register_image(avatar, resize_img(*picture, avatar_size));
            }
        }
        author_images[identity]["avatar"] = avatar;
    }

    // Histograms of hours and days on the chat's scale, each bar linking to its first message.
    Entries chat_images, chat_maps;
    Entries peaks;
    const auto& bins = stats->totalhist.days;
    peaks["day_bin_days"] =
        bins.size() > 1 ? days_from_civil(bins[1].first) - days_from_civil(bins[0].first) : 1;
    std::map<std::string, Entries> author_maps;
    for (const std::string type : {"hours", "days"}) {
        bool days = type == "days";
        wxSize unit =
            conf_size(days ? "PlotDaysUnitSize" : "PlotHoursUnitSize", days ? wxSize(13, 30) : wxSize(4, 30));
        wxColour colour(u(conf::get_string(days ? "PlotDaysColour" : "PlotHoursColour")));
        auto data_of = [&](const parlaverse::Histogram& hist) {
            std::vector<std::pair<std::string, double>> data;
            std::vector<std::optional<int64_t>> firsts;
            if (days) {
                for (const auto& [date, count] : hist.days) {
                    data.emplace_back(format_date(date), static_cast<double>(count));
                    auto it = hist.days_firsts.find(date);
                    firsts.push_back(it == hist.days_firsts.end() ? std::nullopt : std::optional(it->second));
                }
            } else {
                for (const auto& [hour, count] : hist.hours) {
                    data.emplace_back(std::to_string(hour), static_cast<double>(count));
                    auto it = hist.hours_firsts.find(hour);
                    firsts.push_back(it == hist.hours_firsts.end() ? std::nullopt
                                                                   : std::optional(it->second));
                }
            }
            return std::make_pair(data, firsts);
        };
        auto [total_data, total_firsts] = data_of(stats->totalhist);
        double maxval = 0;
        for (const auto& [label, value] : total_data) maxval = std::max(maxval, value);
        if (total_data.empty()) continue;
        peaks[type + "_peak"] = static_cast<int64_t>(maxval);
        auto draw = [&](const std::vector<std::pair<std::string, double>>& data,
                        const std::vector<std::optional<int64_t>>& firsts, const std::string& name) {
            auto hist = BuildHistogram(data, unit, colour, maxval);
            register_image(name, hist.bitmap.ConvertToImage());
            ScriptList areas;
            for (size_t i = 0; i < hist.bars.size() && i < firsts.size(); ++i) {
                if (!firsts[i]) continue;
                const auto& bar = hist.bars[i];
                areas.push_back(ScriptValue::list({fmt::format("{},{},{},{}", bar.x1, bar.y1, bar.x2, bar.y2),
                                                   fmt::format("message:{}", *firsts[i])}));
            }
            return ScriptValue::list(std::move(areas));
        };
        std::string chat_name = q(m_chat->identity) + "_" + type + "_" + q(dbpath) + ".png";
        chat_maps[type] = draw(total_data, total_firsts, chat_name);
        chat_images[type] = chat_name;
        for (const auto& [identity, hist] : stats->hists) {
            auto [data, firsts] = data_of(hist);
            if (data.empty()) continue;
            std::string name =
                q(identity) + "_" + type + "_" + q(m_chat->identity) + "_" + q(dbpath) + ".png";
            author_maps[identity][type] = draw(data, firsts, name);
            author_images[identity][type] = name;
        }
    }
    for (auto& [identity, entries] : author_images) authorimages[identity] = as_map(entries);
    for (auto& [identity, entries] : author_maps) authormaps[identity] = as_map(entries);

    // Emoticons used, and the chat's picture (its own, else its linked chat's), decoded once per chat.
    register_bytes("emoticon_transparent.gif", images::bytes("TransparentPixel"));
    for (const auto& [key, counts] : stats->emoticons) {
        if (auto* picture = emoticon_image(key))
            if (auto gif = b64decode(picture->GetData()); gif && !gif->empty())
                register_bytes("emoticon_" + key + ".gif", *gif);
    }
    std::optional<wxImage>& chat_picture = m_chat_pictures[m_chat->id];
    if (!m_chat_pictures_read.count(m_chat->id)) {
        m_chat_pictures_read.insert(m_chat->id);
        std::string raw(m_chat->row.get("meta_picture").bytes());
        if (raw.empty() && m_chat->linked_chat) raw = m_chat->linked_chat->row.get("meta_picture").bytes();
        if (!raw.empty()) chat_picture = decode(fix_image_raw(raw));
    }
    std::string chat_image;
    if (chat_picture) {
        chat_image = q(std::to_string(m_chat->id)) + "_" + q(dbpath) + ".bmp";
        register_image(chat_image, *chat_picture);
    }

    Entries expand;
    for (const auto& [name, on] : m_stats_expand) expand[name] = on;
    ScriptMap values{{"db", script_database(*m_db)},          {"participants", ScriptValue::list(people)},
                     {"chat", script_chat(m_chat)},           {"sort_by", m_stats_sort},
                     {"stats", script_statistics(*stats)},    {"images", as_map(chat_images)},
                     {"authorimages", as_map(authorimages)},  {"imagemaps", as_map(chat_maps)},
                     {"authorimagemaps", as_map(authormaps)}, {"expand", as_map(expand)}};
    for (auto& [name, value] : peaks) values.emplace_back(name, value);
    if (chat_picture) {
        values.emplace_back("chat_image", chat_image);
        values.emplace_back("chat_image_size", ScriptValue::map({{"width", chat_picture->GetWidth()},
                                                                 {"height", chat_picture->GetHeight()}}));
    }
    try {
        // The page's own colours follow the theme, as its texts' do.
        m_stats_html = u(fmt::format("<body bgcolor=\"{}\" text=\"{}\">", conf::get_string("BgColour"),
                                     conf::get_string("FgColour")) +
                         Template(std::string(template_text("STATS_HTML")), true, true).expand({}, values) +
                         "</body>");
    } catch (const std::exception& e) {
        log::exception("Error rendering the statistics of " + m_chat->title_long_lc + ".", e);
        m_stats_html.clear();
    }
    wxPoint pos = m_stats->GetViewStart();
    m_stats->Freeze();
    m_stats->SetPage(m_stats_html);
    m_stats->Scroll(pos.x, pos.y);
    m_stats->Thaw();
}

bool ChatsTab::stats_shown() const { return m_stats->IsShown(); }

void ChatsTab::show_stats(bool show) {
    if (show == m_stats->IsShown()) {
        m_toolbar->ToggleTool(ID_STATS, show);
        return;
    }
    bool focused = m_view->GetTextCtrl()->HasFocus() || m_stats->HasFocus();
    m_stats->Show(show);
    m_view->Show(!show);
    if (show) {
        m_timeline->Hide();
    } else if (m_toolbar->GetToolState(ID_TIMELINE)) {
        m_timeline->Show();
        refresh_timeline();
    }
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

void ChatsTab::on_stats_link(wxHtmlLinkEvent& event) { open_stats_link(s(event.GetLinkInfo().GetHref())); }

void ChatsTab::open_stats_link(const std::string& href) {
    if (href.starts_with("sort://")) {
        m_stats_sort = href.substr(7);
        populate_chat_statistics();
    } else if (href.starts_with("expand://")) {
        m_stats_expand[href.substr(9)] = !m_stats_expand[href.substr(9)];
        populate_chat_statistics();
    } else if (href.starts_with("contact:")) {
        m_host.open_contact(href.substr(8));
    } else if (href.starts_with("message:")) {
        int64_t id = 0;
        try {
            id = std::stoll(href.substr(8));
        } catch (const std::exception&) {
            return;
        }
        show_stats(false);
        m_view->FocusMessage(id);
    } else if (href == "picture") {
        save_chat_picture();
    } else {
        // The page's own files are those of the chat's statistics.
        LinkAction action =
            link_action(href, [this](const std::string& path) { return m_stats_files.count(path) > 0; });
        switch (action.kind) {
            case LinkAction::Anchor:
                m_stats->LoadPage(u(href));  // scrolls there
                break;
            case LinkAction::File:
                if (std::error_code ec; std::filesystem::exists(std::filesystem::u8path(action.target), ec))
                    open_file(action.target);
                else
                    tell_quietly(
                        u(fmt::format("The file \"{}\" cannot be found on this computer.", action.target)),
                        "Information", wxOK | wxICON_INFORMATION);
                break;
            case LinkAction::Address:
                open_address(action.target);
                break;
            case LinkAction::Word:
                show_stats(false);
                m_view->SetSearchBarVisible(true);
                m_view->Search(u(action.target), SearchableStyledTextCtrl::WHOLE_WORD);
                m_view->SetFocusSearch(false);
                break;
            case LinkAction::None:
                status("Not opening \"{}\".", href);
                break;
        }
    }
}

void ChatsTab::save_chat_picture() {
    if (!m_chat) return;
    std::string raw(m_chat->row.get("meta_picture").bytes());
    if (raw.empty() && m_chat->linked_chat) raw = m_chat->linked_chat->row.get("meta_picture").bytes();
    auto it = m_chat_pictures.find(m_chat->id);
    if (raw.empty() || it == m_chat_pictures.end() || !it->second) return;
    std::string format = get_file_type(fix_image_raw(raw), "image");
    if (auto slash = format.find('/'); slash != std::string::npos) format = format.substr(slash + 1);
    if (format.empty() || format == "image") format = "png";
    if (format == "jpeg") format = "jpg";
    auto path = m_host.ask_image_save_path(safe_filename(m_chat->title_long), format);
    if (!path) return;
    status("Exporting \"{}\".", *path);
    log::info("Exporting \"{}\".", *path);
    wxLogNull quiet;
    // The format follows the file's extension.
    if (it->second->SaveFile(u(*path)))
        open_file(*path);
    else
        status("Error saving {}.", *path);
}

// -------------------------------------------------------------- the toolbar

void ChatsTab::on_tool(int id) {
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
    if (m_split_list->IsSplit()) {
        m_list_sash = m_split_list->GetSashPosition();
        m_split_list->Unsplit(m_split_list->GetWindow1());
        m_toolbar->SetToolShortHelp(ID_MAXIMIZE, "Restore chat panel to default size  (Alt-M)");
        m_toolbar->ToggleTool(ID_MAXIMIZE, true);
    } else {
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
        m_filter_sash = m_split_filter->GetSashPosition();
        m_split_filter->Unsplit(m_filter_panel);
    } else {
        int sash =
            m_filter_sash > 0 ? m_filter_sash : m_split_filter->GetSize().x - m_filter_panel->GetBestSize().x;
        m_split_filter->SplitVertically(m_history, m_filter_panel, sash);
        m_participants->SetColumnWidth(0, m_participants->GetClientSize().x);
    }
    m_toolbar->ToggleTool(ID_FILTER, on);
}

}  // namespace parlaverse::gui
