/*
 * Fills a list control with a database's chats and turns each row back into its chat for opening,
 * renaming, menus and selection. A fill builds one value row per chat and an id lookup beside it;
 * later calls go from list index to row data to id to chat, so sorting and filtering cannot mix
 * chats up. Contact pictures are queued during the fill and decoded in short timer slices, which
 * then update the rows concerned. The open chat is kept as an id, and its bold row is set again
 * after each fill or filter.
 */
#include "gui/app/chats/chat_list_panel.h"

#include <fmt/format.h>
#include <wx/button.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <set>
#include <chrono>

#include "core/dates.h"
#include "core/text.h"
#include "db/contact_stats.h"
#include "db/skype_database.h"
#include "gui/app/chats/chats_common.h"
#include "gui/app/chats/chats_tab_host.h"
#include "gui/controls/control_util.h"
#include "gui/controls/sortable_list.h"
#include "gui/controls/text_controls.h"
#include "gui/images/images.h"

namespace parlaverse::gui {

namespace {

wxString u(const std::string& text) { return wxString::FromUTF8(text); }
std::string s(const wxString& text) { return text.ToStdString(wxConvUTF8); }

// Each key must match a name in the row header that set_chats builds. That header also carries
// "id", which has no column here but is what leads from a row back to its chat.
const std::vector<std::pair<std::string, std::string>> LIST_COLUMNS = {
    {"title", "Chat"},
    {"message_count", "Messages"},
    {"created_datetime", "Created"},
    {"first_message_datetime", "First message"},
    {"last_message_datetime", "Last message"},
    {"type_name", "Type"},
    {"people", "People"},
};
// Zero-based position of "last_message_datetime" in LIST_COLUMNS (title is 0, so this is 4); it
// has to follow when columns are added or moved before it.
constexpr int LAST_MESSAGE_COLUMN = 4;

}  // namespace

ChatListPanel::ChatListPanel(wxWindow* parent, ChatsTabHost& host, Hooks hooks)
    : wxPanel(parent), m_host(host), m_db(host.db()), m_hooks(std::move(hooks)) {
    // Without an owner the timer notifies itself.
    m_avatar_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { decode_avatars(); });
    build();
}

// The timer's handler uses this panel and its list, so ticks end before the members go.
ChatListPanel::~ChatListPanel() { m_avatar_timer.Stop(); }

void ChatListPanel::build() {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* top_row = new wxBoxSizer(wxHORIZONTAL);
    m_label = new wxStaticText(this, wxID_ANY, "A&ll chat entries in database:");
    // wxTE_PROCESS_ENTER lets the box report Enter as wxEVT_TEXT_ENTER, on which the filter is
    // applied below.
    m_filter = new HintedTextCtrl(this, "Filter list", true, false, wxID_ANY, "", wxDefaultPosition,
                                  FromDIP(wxSize(75, -1)), wxTE_PROCESS_ENTER);
    m_filter->SetToolTip("Filter items in chat list");
    auto* export_button = new wxButton(this, wxID_ANY, "Exp&ort chats");
    top_row->Add(m_label, wxSizerFlags().CenterVertical());
    top_row->AddStretchSpacer();
    top_row->Add(m_filter, wxSizerFlags().CenterVertical().Border(wxRIGHT, FromDIP(5)));
    top_row->Add(export_button, wxSizerFlags().CenterVertical());
    m_list = new SortableUltimateListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT);
    m_list->SetColumnsMaxWidth(FromDIP(300));
    m_list->SetColumns(LIST_COLUMNS);
    // Rows hold timestamps as integers, and text is made from them only through these formatters.
    // A null date gives an empty cell.
    auto when = [](const char* format) {
        return [format](const Row& row, const std::string& column) -> std::string {
            const Value& v = row.get(column);
            return v.is_null() ? std::string() : format_local(v.integer(), format);
        };
    };
    m_list->SetColumnFormatters({{"created_datetime", when("%Y-%m-%d")},
                                 {"first_message_datetime", when("%Y-%m-%d %H:%M")},
                                 {"last_message_datetime", when("%Y-%m-%d %H:%M")}});
    // The default picture has to be assigned before the others: it takes image index 0, which
    // set_chats and decode_avatars fall back on, and m_images counts on from 1. Its scaled size is
    // the size that decoded pictures are resized to.
    wxBitmap default_avatar = images::bitmap("AvatarDefault");
    m_avatar_size = FromDIP(default_avatar.GetSize());
    m_list->AssignImages({resize_img(default_avatar, m_avatar_size)});
    sizer->Add(top_row, wxSizerFlags().Expand().Border(wxBOTTOM, FromDIP(5)));
    sizer->Add(m_list, wxSizerFlags(1).Expand());
    SetSizer(sizer);

    m_filter->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent& e) { on_filter(s(e.GetString())); });
    m_list->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent& e) {
        if (ChatPtr chat = chat_at(e.GetIndex()); chat && m_hooks.open) m_hooks.open(chat);
    });
    m_list->Bind(wxEVT_KEY_DOWN, &ChatListPanel::on_key, this);
    m_list->Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, &ChatListPanel::on_menu, this);
    // Only the keyboard gives wxDefaultPosition. Mouse clicks carry a real position and are served
    // by on_menu, so without the check one right click could ask for two menus.
    m_list->Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent& e) {
        // The menu key: the selected chats.
        if (e.GetPosition() != wxDefaultPosition) return e.Skip();
        popup_menu(selected_chats());
    });
    export_button->Bind(wxEVT_BUTTON,
                        [this, export_button](wxCommandEvent&) { m_host.show_export_menu(export_button); });
}

// m_avatars is not cleared here, so a refill reuses the pictures already decoded and queues only
// contacts not met before.
void ChatListPanel::set_chats(const std::vector<ChatPtr>& chats) {
    m_chats = chats;
    m_by_id.clear();
    // The values of each row below must stand in the same order as these names.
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
        // emplace adds only an unknown identity, so a contact is queued once however often it
        // appears. While queued its index is -1, shown as max(-1, 0) = 0, the default; once
        // decoded as image 3, say, later fills return 3 directly.
        auto [it, added] = m_avatars.emplace(other->identity, -1);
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
    // A timer already running will reach the new entries too, since they join the same queue.
    if (!m_avatar_queue.empty() && !m_avatar_timer.IsRunning()) m_avatar_timer.StartOnce(1);
    m_label->SetLabel(u(fmt::format("A&ll chat entries in database ({}):", m_chats.size())));
    // The id is kept even when its chat is not among these, so a later fill that has the chat
    // makes it bold again.
    if (m_open_id && m_by_id.count(*m_open_id)) set_bold_row(*m_open_id, true);
}

void ChatListPanel::sort_newest_first() {
    m_list->SortListItems(LAST_MESSAGE_COLUMN, false);
    m_sorted = true;
}

// The former row loses its bold while its id is still known. If the filter hides the new chat's
// row, nothing is marked now, but the stored id lets on_filter mark it once the row shows.
void ChatListPanel::set_open_chat(const ChatPtr& chat) {
    if (m_open_id) set_bold_row(*m_open_id, false);
    m_open_id.reset();
    if (!chat) return;
    m_open_id = chat->id;
    set_bold_row(chat->id, true);
}

// Takes the first participant with a contact who is not the account, tested both by the contact's
// flag and by the database's own identity. Participants without a contact are passed over, so the
// result can be null for a one-to-one chat as well.
ContactPtr ChatListPanel::other_person(const ChatPtr& chat) const {
    if (chat->type != CHATS_TYPE_SINGLE) return nullptr;
    for (const auto& p : chat->participants)
        if (p.contact && !p.contact->is_account && p.identity() != m_db->id().value_or("")) return p.contact;
    return nullptr;
}

void ChatListPanel::decode_avatars() {
    // A slice at a time, so that input is answered between slices.
    auto start = std::chrono::steady_clock::now();
    std::set<std::string> decoded;
    // The time is checked before each picture, not during one, so a single slow picture can run
    // past the 20 ms.
    while (!m_avatar_queue.empty() &&
           std::chrono::steady_clock::now() - start < std::chrono::milliseconds(20)) {
        ContactPtr contact = m_avatar_queue.front();
        m_avatar_queue.pop_front();
        int& index = m_avatars[contact->identity];
        // Set before decoding, so a contact with no picture or an unreadable one stays on the
        // default and is not queued again.
        index = 0;
        auto raw = get_avatar_raw(contact->row, ImageSize{m_avatar_size.x, m_avatar_size.y});
        if (auto image = raw ? decode_picture(*raw) : std::nullopt) {
            m_list->AssignImages({wxBitmap(resize_img(*image, m_avatar_size))});
            // The panel counts the list's images itself: the first decoded picture gets 1, the
            // next 2. Each image added to the list must be matched by one step here, or later rows
            // show the wrong picture.
            index = m_images++;
            decoded.insert(contact->identity);
        }
    }
    // Only the rows of the pictures just decoded: setting every row's image
    // after each slice held the window longer than the slice itself.
    if (!decoded.empty()) {
        for (long i = 0; i < m_list->GetItemCount(); ++i) {
            ChatPtr chat = chat_at(i);
            ContactPtr other = chat ? other_person(chat) : nullptr;
            if (other && decoded.count(other->identity)) m_list->SetItemImages(i, {m_avatars[other->identity]});
        }
    }
    // A pause after each slice: a timer due at once would keep the toolkit's
    // drawing and pointer motion, which run after timers, waiting.
    if (!m_avatar_queue.empty()) m_avatar_timer.StartOnce(30);
}

void ChatListPanel::on_filter(const std::string& text) {
    m_list->SetFilter(std::string(trim(text)));
    // Set again because the filter changes which rows are shown; this also scrolls the open chat
    // into view if it passes the filter.
    if (m_open_id) set_bold_row(*m_open_id, true);
}

// Looks the row up by id among those shown and does nothing when it is not there. Starting from
// the list's own font, false brings back the plain look.
void ChatListPanel::set_bold_row(int64_t chat_id, bool bold) {
    for (long i = 0; i < m_list->GetItemCount(); ++i) {
        const Row* row = m_list->GetItemMappedData(i);
        if (!row || row->get("id").integer() != chat_id) continue;
        wxFont font = m_list->GetFont();
        if (bold) font.MakeBold();
        m_list->SetItemFont(i, font);
        if (bold) {
            // About half a page from the top when out of view.
            long top = m_list->GetTopItem(), page = m_list->GetCountPerPage();
            if (i < top || i >= top + page) {
                // Two steps place the row mid-page. With 200 rows, 20 a page and the top at 0, row
                // 100 first brings 110 into view (91 to 110), then 90 (90 to 109), leaving it ten
                // rows down. The min and max keep both targets inside the list.
                m_list->EnsureVisible(std::min<long>(m_list->GetItemCount() - 1, i + page / 2));
                m_list->EnsureVisible(std::max<long>(0, i - page / 2));
            }
        }
        break;
    }
}

// An index is valid only for the current sorting and filter, so it should be turned into a chat at
// once rather than stored.
ChatPtr ChatListPanel::chat_at(long index) const {
    const Row* row = m_list->GetItemMappedData(index);
    if (!row) return nullptr;
    auto it = m_by_id.find(row->get("id").integer());
    return it == m_by_id.end() ? nullptr : it->second;
}

std::vector<ChatPtr> ChatListPanel::selected_chats() const {
    std::vector<ChatPtr> chats;
    for (long i = m_list->GetFirstSelected(); i >= 0; i = m_list->GetNextSelected(i))
        if (ChatPtr chat = chat_at(i)) chats.push_back(chat);
    return chats;
}

std::vector<ChatPtr> ChatListPanel::shown_chats() const {
    std::vector<ChatPtr> chats;
    for (long i = 0; i < m_list->GetItemCount(); ++i)
        if (ChatPtr chat = chat_at(i)) chats.push_back(chat);
    return chats;
}

// CmdDown is Ctrl, or Command on macOS. F2 acts only on exactly one selected chat; with none or
// several it is skipped on to the list like other keys.
void ChatListPanel::on_key(wxKeyEvent& event) {
    if (event.GetKeyCode() == 'F' && event.CmdDown()) return m_filter->SetFocus();
    if (event.GetKeyCode() == WXK_F2) {
        auto chats = selected_chats();
        if (chats.size() == 1) {
            m_host.rename_chat(chats.front());
            return;
        }
    }
    event.Skip();
}

// A click that hits no row keeps the selection as the menu's subject.
void ChatListPanel::on_menu(wxListEvent& event) {
    auto chats = selected_chats();
    // A click on a row outside the selection is about that row alone.
    if (m_list->GetItemMappedData(event.GetIndex()) && !m_list->IsSelected(event.GetIndex())) {
        chats.clear();
        if (ChatPtr chat = chat_at(event.GetIndex())) chats.push_back(chat);
    }
    popup_menu(chats);
}

void ChatListPanel::popup_menu(const std::vector<ChatPtr>& chats) {
    if (chats.empty() || !m_hooks.menu) return;
    // PopupMenu does not take ownership and returns once the menu is dismissed, so the unique_ptr
    // keeps the menu alive just long enough. A null menu from the hook shows nothing.
    if (std::unique_ptr<wxMenu> menu = m_hooks.menu(chats)) PopupMenu(menu.get());
}

}  // namespace parlaverse::gui
