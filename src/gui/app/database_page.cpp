#include "gui/app/database_page.h"

#include <wx/sizer.h>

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
    m_chats = new SortableUltimateListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                           wxLC_REPORT | wxLC_SINGLE_SEL);
    m_chats->SetColumns({{"title", "Chat"},
                         {"type", "Type"},
                         {"people", "People"},
                         {"created", "Created"},
                         {"last", "Last activity"}});
    sizer->Add(m_header, wxSizerFlags().Border(wxALL, FromDIP(10)));
    sizer->Add(m_chats, wxSizerFlags(1).Expand().Border(wxLEFT | wxRIGHT | wxBOTTOM, FromDIP(10)));
    SetSizer(sizer);
    fill_chats();
    m_ready = true;
}

void DatabasePage::fill_chats() {
    auto header = std::make_shared<const RowHeader>(
        std::vector<std::string>{"title", "type", "people", "created", "last"});
    auto when = [](const std::optional<int64_t>& stamp) {
        return stamp ? Value(format_local(*stamp)) : Value(nullptr);
    };
    std::vector<Row> rows;
    try {
        for (const auto& chat : m_db->get_conversations()) {
            rows.emplace_back(header, std::vector<Value>{Value(chat->title_long), Value(chat->type_name),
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
