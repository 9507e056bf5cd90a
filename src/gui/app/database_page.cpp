#include "gui/app/database_page.h"

#include <wx/sizer.h>
#include <wx/splitter.h>

#include "core/dates.h"
#include "core/log.h"
#include "core/util.h"
#include "db/skype_database.h"
#include "gui/controls/sortable_list.h"
#include "gui/frame/guibase.h"

namespace parlaverse::gui {

DatabasePage::DatabasePage(wxWindow* parent, const std::string& title, std::shared_ptr<SkypeDatabase> db,
                           const std::vector<std::string>&)
    : wxPanel(parent), m_title(title), m_db(std::move(db)) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_header = new wxStaticText(this, wxID_ANY, wxString::FromUTF8(m_db->filename()));
    wxFont font = m_header->GetFont();
    font.MakeBold();
    font.SetPointSize(font.GetPointSize() + 2);
    m_header->SetFont(font);
    // The chat list above, the chosen chat's history and timeline below.
    auto* splitter = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                          wxSP_LIVE_UPDATE | wxSP_NOBORDER);
    splitter->SetMinimumPaneSize(FromDIP(80));
    m_chats = new SortableUltimateListCtrl(splitter, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                           wxLC_REPORT | wxLC_SINGLE_SEL);
    m_chats->SetColumns({{"title", "Chat"},
                         {"type", "Type"},
                         {"people", "People"},
                         {"created", "Created"},
                         {"last", "Last activity"}});
    auto* history = new wxPanel(splitter);
    auto* history_sizer = new wxBoxSizer(wxHORIZONTAL);
    m_view = new ChatContentSTC(history);
    m_view->SetDatabasePage(this);
    m_timeline = new ChatContentTimeline(history, wxID_ANY, wxDefaultPosition, wxSize(FromDIP(160), -1));
    history_sizer->Add(m_view, wxSizerFlags(1).Expand());
    history_sizer->Add(m_timeline, wxSizerFlags().Expand().Border(wxLEFT, FromDIP(5)));
    history->SetSizer(history_sizer);
    splitter->SplitHorizontally(m_chats, history, FromDIP(180));
    splitter->SetSashGravity(0.2);
    sizer->Add(m_header, wxSizerFlags().Border(wxALL, FromDIP(10)));
    sizer->Add(splitter, wxSizerFlags(1).Expand().Border(wxLEFT | wxRIGHT | wxBOTTOM, FromDIP(10)));
    SetSizer(sizer);
    m_chats->Bind(wxEVT_LIST_ITEM_SELECTED, &DatabasePage::on_select_chat, this);
    m_chats->Bind(wxEVT_LIST_ITEM_ACTIVATED, &DatabasePage::on_select_chat, this);
    m_timeline->Bind(wxEVT_LISTBOX, [this](wxCommandEvent& event) {
        int index = event.GetSelection();
        if (index < 0) return;
        if (auto id = m_timeline->GetMessage(static_cast<size_t>(index))) m_view->FocusMessage(*id);
    });
    fill_chats();
    m_ready = true;
}

void DatabasePage::on_select_chat(wxListEvent& event) {
    const Row* row = m_chats->GetItemMappedData(event.GetIndex());
    if (row) open_chat(row->get("id").integer());
}

void DatabasePage::open_chat(int64_t chat_id) {
    auto it = m_chat_records.find(chat_id);
    if (it == m_chat_records.end() || (m_view->GetChat() && m_view->GetChat()->id == chat_id)) return;
    m_view->Populate(it->second, m_db.get());
    RefreshChatStatistics();
}

void DatabasePage::RefreshChatStatistics() {
    const auto& [entries, units] = m_view->GetTimelineData();
    m_timeline->Populate(entries, units);
    m_timeline->HighlightRows(m_view->GetVisibleMessages());
}

void DatabasePage::fill_chats() {
    auto header = std::make_shared<const RowHeader>(
        std::vector<std::string>{"id", "title", "type", "people", "created", "last"});
    auto when = [](const std::optional<int64_t>& stamp) {
        return stamp ? Value(format_local(*stamp)) : Value(nullptr);
    };
    std::vector<Row> rows;
    try {
        for (const auto& chat : m_db->get_conversations()) {
            m_chat_records[chat->id] = chat;
            rows.emplace_back(header, std::vector<Value>{Value(chat->id), Value(chat->title_long), Value(chat->type_name),
                                                         Value(chat->people), when(chat->created_datetime),
                                                         when(chat->last_activity_datetime)});
        }
    } catch (const std::exception& e) {
        log::exception("Error reading chats of " + m_db->filename() + ".", e);
        status("Error reading chats of {}.", m_db->filename());
    }
    m_chats->Populate(rows);
}

}  // namespace parlaverse::gui
