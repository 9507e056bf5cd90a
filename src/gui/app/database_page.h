#pragma once
// The tab of one open database: a header with the file's title and the
// message search box, and a book of side tabs in a fixed order (search,
// chats, contacts, information, data tables, SQL window, online), of which
// the page holds those whose panels exist; each side tab is a class of its
// own, and the page hosts them. The page loads its data in stages (lists,
// then their statistics, both read beside the window thread) and may be
// closed only once they are in. It runs one operation at a time for its
// tabs, and the operations its tabs start on chats and contacts: renaming,
// deleting, exporting. The page is a consumer of its database for as long
// as it lives; the main window closes the database when the last consumer
// goes.

#include <wx/bookctrl.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/records.h"
#include "gui/app/background_read.h"
#include "gui/app/chats_tab.h"
#include "gui/app/contacts_tab.h"
#include "gui/app/export_run.h"
#include "gui/app/information_tab.h"
#include "gui/app/online_tab.h"
#include "gui/app/operation.h"
#include "gui/app/tables/tables_tab_host.h"
#include "gui/controls/drawn.h"

namespace parlaverse {
class SkypeDatabase;
}

namespace parlaverse::gui {

class ConfigurationEvent;
class NoteButton;
class SQLTab;
class TablesTab;
class SortableUltimateListCtrl;
class TextCtrlAutoComplete;
class WindowState;

/// The side tabs in page order; LastActivePage stores these numbers.
enum class PageTab { Search = 0, Chats, Contacts, Information, Tables, SQL, Online };

/// What the page changed in its chats and contacts, for the tabs showing them.
struct PageChange {
    /// Synced: fresh records of what an online sync wrote, which replace the
    /// page's records of the same chats and contacts (or join them).
    enum Kind { ChatRenamed, ContactRenamed, ChatsDeleted, AccountRenamed, Synced } kind;
    std::vector<ChatPtr> chats;
    std::vector<ContactPtr> contacts;
};

class DatabasePage : public wxPanel,
                     public ChatsTabHost,
                     public ContactsTabHost,
                     public InformationTabHost,
                     public OnlineTabHost,
                     public TablesTabHost {
public:
    /// Registers the page as a consumer of db and loads its data; the page
    /// is closable once the later stage of the load has ended.
    DatabasePage(wxWindow* parent, WindowState& state, const std::string& title,
                 std::shared_ptr<SkypeDatabase> db);
    ~DatabasePage() override;

    std::shared_ptr<SkypeDatabase> db() const override { return m_db; }
    const std::string& title() const { return m_title; }
    WindowState& window_state() const override { return m_state; }
    /// The names this page's tabs put in the window's in-memory image store;
    /// the page removes them when it goes.
    std::vector<std::string>& memory_images() override { return m_memory_images; }

    /// Whether nothing keeps the page from closing (its tab shows a close mark).
    bool is_ready_to_close() const { return m_ready; }
    /// Whether an online sync of the database runs.
    bool is_syncing() const;
    /// Whether a search runs.
    bool is_searching() const { return false; }
    /// The long operation running on the page ("Deletion", "Exporting"),
    /// which closing the page or the program stops; empty when none.
    std::string running_operation() const { return m_operation.label(); }
    /// Names of the tables whose grids hold unsaved changes.
    std::vector<std::string> unsaved_tables() const;
    /// Saves the unsaved grids; false when any save failed.
    bool save_unsaved();
    /// The shown side tab in page order (PageTab), for LastActivePage.
    int active_page_index() const;
    /// Stops the page's workers (checksums, searches, online) and its
    /// running operation, which is then undone.
    void stop_workers();
    /// Saves what the page remembers between runs (search history).
    void save_page_conf();

    /// The side tab book and the book index of a tab (absent while the page
    /// has no such tab).
    wxBookCtrlBase* notebook() const { return m_book; }
    std::optional<size_t> page_index(PageTab tab) const;
    /// Shows the side tab; false when the page has none such.
    bool select_tab(PageTab tab);
    TextCtrlAutoComplete* search_box() const { return m_search; }

    // The chats tab, its list and the open chat's view (null until the tabs
    // are made, a turn of the event loop after the page).
    ChatsTab* chats_tab() const { return m_chats_tab; }
    SortableUltimateListCtrl* chat_list() const;
    ChatContentSTC* chat_view() const;
    ChatContentTimeline* timeline() const;
    /// Shows the chat's history (its newest messages).
    void open_chat(int64_t chat_id);

    // Data, loaded in stages.
    const std::vector<ChatPtr>& chats() const override { return m_chats; }
    const std::vector<ContactPtr>& contacts() const { return m_contacts; }
    /// The database account as a contact record (null without an account).
    const ContactPtr& account_contact() const { return m_account_contact; }
    /// Reads the lists (chats, contacts) beside the window thread; the later
    /// stage follows 100 ms after they are in.
    void load_data();
    /// Statistics of chats and contacts, then the page becomes closable.
    void load_later_data();
    /// Marks the page ready to close and updates the tab's close mark.
    void update_tabheader();

    // The information tab (see information_tab.h).
    InformationTab* info_tab() const { return m_info; }
    void update_info_page(bool reload = true) {
        if (m_info) m_info->update(reload);
    }
    std::string info_value(const std::string& label) const { return m_info ? m_info->value(label) : ""; }
    bool is_info_ready() const { return m_info && m_info->is_ready(); }
    void check_integrity() { m_info->check_integrity(); }
    bool recover_to(const std::string& target) { return m_info->recover_to(target); }

    // Operations of the chat and contact tabs.
    /// Asks for a new display name of the chat and stores it (an empty name
    /// falls back to the chat's own names); whether the chat changed.
    bool rename_chat(const ChatPtr& chat) override;
    /// The same for a contact or the account.
    bool rename_contact(const ContactPtr& contact) override;
    /// Deletes the chats with their data after asking, and the contacts left
    /// without chats when the user agrees, beside the window thread; whether
    /// the deletion started.
    bool delete_chats(const std::vector<ChatPtr>& chats) override;
    /// The chat export flow: date range, dialog, then the export beside the
    /// window thread and its report; whether the export started. do_all
    /// skips chats without messages; do_singlefile makes one workbook; name
    /// is the workbook's default name (else from ExportDbTemplate).
    bool export_chats(const std::vector<ChatPtr>& chats, bool do_all = false, bool do_singlefile = false,
                      bool do_timerange = false, const std::string& name = "") override;
    /// The chats of the contacts for their export, contact by contact in the
    /// given order: each one's chats not yet taken, by chat type and then
    /// lower-cased long title.
    std::vector<ChatPtr> contact_chats(const std::vector<ContactPtr>& contacts) const override;
    /// Whether the table has the column (renaming needs given_displayname).
    bool has_column(const std::string& table, const std::string& column) const override;

    // What the chats tab asks of the page.
    /// The chats export menu under the button.
    void show_export_menu(wxWindow* button) override;
    void start_export(const std::vector<ChatPtr>& chats, bool date_range, bool single_workbook) override;
    void export_chat_messages(const ChatPtr& chat, std::vector<MessageRecord> messages,
                              std::optional<ChatSaveTarget> target = std::nullopt) override;
    std::optional<ChatSaveTarget> ask_chat_save_target(const ChatPtr& chat,
                                                       const std::string& default_name) override;
    void sync_chats(const std::vector<ChatPtr>& chats, bool messages) override;
    void open_contact(const std::string& contact_id) override;
    std::optional<std::string> ask_image_save_path(const std::string& default_name,
                                                   const std::string& format) override;

    // The contacts tab and what it asks of the page (database_page_contacts.cpp).
    ContactsTab* contacts_tab() const { return m_contacts_tab; }
    /// Deletes the profiles (never the account) with their one-to-one chats
    /// and all their messages after asking, beside the window thread; their
    /// group chats stay without them. Whether the deletion started.
    bool delete_contacts(const std::vector<ContactPtr>& contacts) override;
    /// The save-contacts dialog, then the export beside the window thread.
    bool export_contacts(const std::vector<ContactPtr>& contacts) override;
    void open_chat_at(int64_t chat_id, std::optional<int64_t> message_id) override;
    // The online tab (database_page_online.cpp).
    OnlineTab* online_tab() const { return m_online; }
    bool can_sync() const override;
    /// Synchronises the contacts (the account among them first) and then
    /// the chats, with their messages or only their rows and participants,
    /// on the online tab, which it shows.
    void sync_live(const std::vector<ContactPtr>& contacts, const std::vector<std::string>& chat_identities,
                   bool messages) override;
    /// After the database was made from an online login: shows the online
    /// tab and, unless the login entry syncs on opening anyway, logs in (with
    /// the password, else the login saved as the database was made) and
    /// syncs.
    void start_sync_after_login(const std::string& password = "");
    const std::vector<ChatPtr>& online_chats() const override { return m_chats; }
    void show_synced_chat(const std::string& identity) override;
    void take_synced(const live::SyncUpdate& update) override;
    void online_account_renamed() override;
    void online_work_done(bool account) override;

    /// Tabs that show chats or contacts hear of every change made here.
    void add_change_listener(std::function<void(const PageChange&)> listener);

    // What the information tab asks of the page.
    /// Says so and returns true while an operation runs ("… cannot {what}.").
    bool refuse_while_busy(const std::string& what) override;
    /// Starts an operation under a busy panel, the side tabs taking no input
    /// until it ends; false when another runs.
    bool begin_operation(const std::string& label, const wxString& busy_text, Operation::Work work,
                         Operation::Done done, std::function<void()> stopped = nullptr) override;
    void request_compare(wxWindow* button) override;

    // The data tables and SQL window tabs (database_page_tables.cpp).
    TablesTab* tables_tab() const { return m_tables_tab; }
    SQLTab* sql_tab() const { return m_sql_tab; }
    /// Shows the table in the data tables tab; false when it could not be loaded.
    bool open_table(const std::string& table);
    /// Before a deletion that touches the tables: the SQL window's result
    /// closed, the shown grid's changes undone, the tables' grids closed.
    void close_table_grids(const std::vector<std::string>& tables);
    /// The tab title carries a "*" while any table grid holds unsaved changes.
    void tables_changed() override;

private:
    void build_table_tabs();
    void load_tables_later();
    void save_sql_window_text();
    void tables_theme_changed();
    void tables_configuration(const ConfigurationEvent& event);
    void stop_table_reads();
    TablesTab* m_tables_tab = nullptr;
    SQLTab* m_sql_tab = nullptr;
    wxTimer m_tables_timer;

    void build_header(wxWindow* parent, wxSizer* sizer);
    void build_online_tab();
    void stop_online();
    /// The side tabs, made a turn of the event loop after the page.
    void build_tabs();
    /// Shows the side tab last shown for this file.
    void select_stored_tab();
    void add_tab(wxWindow* panel, PageTab tab, const wxString& label, const char* image);
    void on_configuration(ConfigurationEvent& event);
    void on_sys_colour_change(wxSysColourChangedEvent& event);
    void notify(const PageChange& change);
    void refresh_lists();
    void chats_deleted(const std::vector<ChatPtr>& chats, const std::vector<ContactPtr>& contacts,
                       std::vector<ContactPtr> affected, const std::set<int64_t>& deleting,
                       const std::map<std::string, int64_t>& counts);
    /// Starts the export; report follows a successful one.
    bool run_export(ChatExportJob job, std::function<void(const ChatExportResult&)> report);
    void export_failed(const std::exception& e);

    WindowState& m_state;
    std::string m_title;
    std::shared_ptr<SkypeDatabase> m_db;
    bool m_ready = false;
    bool m_alive = true;

    wxStaticText* m_header = nullptr;
    TextCtrlAutoComplete* m_search = nullptr;
    wxBookCtrlBase* m_book = nullptr;
    std::map<PageTab, wxWindow*> m_tabs;
    ChatsTab* m_chats_tab = nullptr;
    ContactsTab* m_contacts_tab = nullptr;
    std::vector<std::string> m_memory_images;

    InformationTab* m_info = nullptr;
    OnlineTab* m_online = nullptr;
    wxTimer m_login_timer;  // the automatic login after opening
    wxWeakRef<BusyPanel> m_loading;

    std::vector<ChatPtr> m_chats;
    std::vector<ContactPtr> m_contacts;
    ContactPtr m_account_contact;
    std::vector<std::function<void(const PageChange&)>> m_listeners;
    wxTimer m_later_timer, m_info_timer;
    // The lists, then their statistics, read beside the window thread.
    struct Lists;
    struct Later;
    BackgroundRead<std::shared_ptr<Lists>> m_list_reader;
    BackgroundRead<std::shared_ptr<Later>> m_later_reader;
    // One operation at a time: checks, recoveries, deletions and exports.
    Operation m_operation;
};

}  // namespace parlaverse::gui
