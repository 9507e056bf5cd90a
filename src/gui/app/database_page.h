#pragma once
// The tab of one open database: for now a header naming the file, the list
// of its chats, and the history of the chat chosen in it with its timeline.
// The page is a consumer of its database for as long as
// it lives; the main window closes the database when the last consumer goes.

#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/stattext.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/records.h"
#include "gui/chat/chat_view.h"

namespace parlaverse {
class SkypeDatabase;
}

namespace parlaverse::gui {

class SortableUltimateListCtrl;

class DatabasePage : public wxPanel, public ChatHostPage {
public:
    DatabasePage(wxWindow* parent, const std::string& title, std::shared_ptr<SkypeDatabase> db,
                 const std::vector<std::string>& memory_images);

    const std::shared_ptr<SkypeDatabase>& db() const { return m_db; }
    const std::string& title() const { return m_title; }

    /// Whether nothing keeps the page from closing (its tab shows a close mark).
    bool is_ready_to_close() const { return m_ready; }
    /// Whether an online sync of the database runs.
    bool is_syncing() const { return false; }
    /// Names of the tables whose grids hold unsaved changes.
    std::vector<std::string> unsaved_tables() const { return {}; }
    /// Saves the unsaved grids; false when any save failed.
    bool save_unsaved() { return true; }
    /// Index of the inner tab shown (0, the first, while the page has one).
    int active_page_index() const { return 0; }
    /// Stops the page's workers (searches, online).
    void stop_workers() {}
    /// Saves what the page remembers between runs.
    void save_page_conf() {}

    SortableUltimateListCtrl* chat_list() const { return m_chats; }
    ChatContentSTC* chat_view() const { return m_view; }
    ChatContentTimeline* timeline() const { return m_timeline; }
    /// Shows the chat's history (its newest messages).
    void open_chat(int64_t chat_id);

    void RefreshChatStatistics() override;

private:
    void fill_chats();
    void on_select_chat(wxListEvent& event);

    std::map<int64_t, ChatPtr> m_chat_records;
    ChatContentSTC* m_view = nullptr;
    ChatContentTimeline* m_timeline = nullptr;

    std::string m_title;
    std::shared_ptr<SkypeDatabase> m_db;
    bool m_ready = false;
    wxStaticText* m_header = nullptr;
    SortableUltimateListCtrl* m_chats = nullptr;
};

}  // namespace parlaverse::gui
