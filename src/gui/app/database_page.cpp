/*
 * Runs the page of one open database: its header, its tabs and the chat and contact records that
 * the tabs share. Loading goes in stages: the tabs are queued and a background read of the lists
 * starts, then timers begin the message statistics and the information tab. Background work gets
 * the database pointer and, where records are needed, copies of them; its results are put into the
 * shared records by callbacks on the window thread. Renaming and deleting write to the database
 * first, then change the records in memory, then call notify(), whose listeners refresh the tabs.
 * Deletions and exports run through m_operation, and neither starts while it is busy.
 */
#include "gui/app/database_page.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>
#include <wx/artprov.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/imaglist.h>
#include <wx/listbook.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/statbmp.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>
#include <wx/wupdlock.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "core/conf.h"
#include "core/dates.h"
#include "core/error.h"
#include "core/log.h"
#include "core/process_clock.h"
#include "core/text.h"
#include "core/unicode.h"
#include "core/util.h"
#include "db/chat_changes.h"
#include "db/contact_stats.h"
#include "db/skype_database.h"
#include "db/sqlite.h"
#include "export/chat_export.h"
#include "gui/app/login_dialog.h"
#include "gui/app/events.h"
#include "gui/app/export_run.h"
#include "gui/app/page_text.h"
#include "gui/app/window_state.h"
#include "gui/chat/chat_view.h"
#include "gui/controls/ask.h"
#include "gui/controls/colour_manager.h"
#include "gui/controls/drawn.h"
#include "gui/controls/sortable_list.h"
#include "gui/controls/text_controls.h"
#include "gui/frame/guibase.h"
#include "gui/images/images.h"

namespace fs = std::filesystem;

namespace parlaverse::gui {

using namespace page_text;

namespace {

// Callers compare the result with the empty string, so an answer of nothing but spaces counts as
// blank.
std::string trimmed(const wxString& text) { return std::string(trim(text.utf8_string())); }

// Control characters (line breaks in a file name) as spaces: the header is one line.
std::string one_line(std::string text) {
    // The cast matters: bytes of UTF-8 letters from 0x80 up can be negative as plain char and
    // would then pass for control characters.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return text;
}

// The first letter in upper case (ASCII).
std::string capitalize(std::string text) {
    // The cast keeps toupper() within its defined range for bytes above 0x7f. An empty text is
    // returned as it is.
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

// A date typed as YYYY-MM-DD as seconds at 00:00 UTC; absent when invalid.
std::optional<int64_t> parse_day(const std::string& text) {
    int y = 0, m = 0, d = 0;
    char tail = 0;
    // The extra %c catches trailing text: "2024-01-05x" yields four fields instead of three. The
    // length test turns away short forms such as "2024-1-5", which has 8 characters.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3 || text.size() != 10)
        return std::nullopt;
    std::chrono::year_month_day day{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(m)),
                                    std::chrono::day(static_cast<unsigned>(d))};
    // Turns away dates the calendar lacks, such as 2023-02-30.
    if (!day.ok()) return std::nullopt;
    // Days since 1970-01-01 times the seconds in a day: 1970-01-02 gives 1 * 86400 = 86400.
    return static_cast<int64_t>(std::chrono::sys_days(day).time_since_epoch().count()) * 86400;
}

}  // namespace

// What the page's background reads bring back.
struct DatabasePage::Lists {
    std::vector<ChatPtr> chats;
    std::vector<ContactPtr> contacts;
    // The exception's text when the read failed, else empty. The window thread then leaves the
    // page's lists as they were.
    std::string error;
};

// The work of the statistics stage: the worker fills the copies, and the window thread uses the
// pairs to carry the figures back to the originals.
struct DatabasePage::Later {
    std::vector<std::pair<ChatPtr, ChatPtr>> chats;  // original, copy
    std::vector<std::pair<ContactPtr, ContactPtr>> contacts;
    std::map<const ChatRecord*, ChatPtr> original_of;  // copies (linked entries too) to originals
    // The same copies as in the pairs, in the form the database calls take. Copies of linked chats
    // are not listed here, only reached through their chat.
    std::vector<ChatPtr> chat_copies;
    std::vector<ContactPtr> contact_copies;
    std::string error;
};

// ------------------------------------------------------------------ building

DatabasePage::DatabasePage(wxWindow* parent, WindowState& state, const std::string& title,
                           std::shared_ptr<SkypeDatabase> db)
    : wxPanel(parent), m_state(state), m_title(title), m_db(std::move(db)) {
    m_state.add_consumer(m_db, this);
    ColourManager::Manage(this, "BackgroundColour", std::string("WidgetColour"));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    build_header(this, sizer);

    // Tabs with large images on the left side.
    auto* book = new wxListbook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLB_LEFT);
    m_book = book;
    // add_tab() uses the tab's enum value as the index into this list, so the names below must
    // keep the order of PageTab.
    auto* icons = new wxImageList(32, 32);
    for (const char* name :
         {"PageSearch", "PageChats", "PageContacts", "PageInfo", "PageTables", "PageSQL", "PageOnline"}) {
        wxImage image = images::image(name);
        // An image list holds pictures of one size only, so others are scaled to fit.
        if (image.GetWidth() != 32 || image.GetHeight() != 32) image.Rescale(32, 32, wxIMAGE_QUALITY_HIGH);
        icons->Add(wxBitmap(image));
    }
    // Assigning, unlike setting, hands the list over to the book, which deletes it.
    book->AssignImageList(icons);
    sizer->Add(book, wxSizerFlags(1).Expand().Border(wxLEFT | wxRIGHT | wxBOTTOM, FromDIP(5)));
    SetSizer(sizer);

    Bind(wxEVT_SYS_COLOUR_CHANGED, &DatabasePage::on_sys_colour_change, this);
    // The handler sits on the top window, which outlives the page; the destructor has to unbind
    // it, or the window would call a deleted page.
    if (wxWindow* top = wxGetTopLevelParent(parent))
        top->Bind(EVT_CONFIGURATION, &DatabasePage::on_configuration, this);
    // Both timers send their events to this page, and the separate ids let each reach its own
    // handler.
    m_later_timer.SetOwner(this, wxWindow::NewControlId());
    m_info_timer.SetOwner(this, wxWindow::NewControlId());
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { load_later_data(); }, m_later_timer.GetId());
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { update_info_page(false); }, m_info_timer.GetId());

    // The page takes its place's size before the busy panel lets the window
    // lay it out: at its first, empty size its lists would get none.
    SetSize(parent->GetClientSize());
    Layout();
    m_loading = new BusyPanel(this, u(fmt::format("Loading \"{}\".", m_db->filename())));
    // The tabs are made in the next turn of the event loop, so that the
    // window answers input between making the page and making its tabs; the
    // lists read meanwhile arrive after them, their call queued later.
    CallAfter([this] { build_tabs(); });
    load_data();
    // Queued after build_tabs(), so the focus is set once the tabs exist. While build_header()
    // leaves the search box hidden, this does nothing.
    CallAfter([this] {
        if (!m_search || !m_search->IsShown()) return;
        m_search->SetFocus();
        m_search->SelectAll();
    });
}

DatabasePage::~DatabasePage() {
    // Set before the workers stop, so that a late call of load_later_data() returns at once.
    m_alive = false;
    stop_workers();
    // The store is the window's; another page of the same file puts its own back when it renders.
    for (const auto& name : m_memory_images) {
        // Opening the name first tells whether the store still has it; removing an absent one
        // would make wxWidgets log an error.
        wxFileSystem files;
        if (std::unique_ptr<wxFSFile>(files.OpenFile("memory:" + u(name))))
            wxMemoryFSHandler::RemoveFile(u(name));
    }
    if (wxWindow* top = wxGetTopLevelParent(GetParent()))
        top->Unbind(EVT_CONFIGURATION, &DatabasePage::on_configuration, this);
}

void DatabasePage::build_tabs() {
    log::debug(fmt::format("Window start: the tabs of {} are to be made at {:.0f} ms.", m_db->filename(),
                           ms_since_process_start()));
    // Holds back repainting while the tabs are inserted and selected in turn, which would
    // otherwise flicker.
    wxWindowUpdateLocker frozen(m_book);
    // The search, contacts, data tables, SQL window and online tabs join here
    // in page order as their panels land.
    m_chats_tab = new ChatsTab(m_book, *this);
    add_tab(m_chats_tab, PageTab::Chats, "Chats", "PageChats");
    m_contacts_tab = new ContactsTab(m_book, *this);
    add_tab(m_contacts_tab, PageTab::Contacts, "Contacts", "PageContacts");
    // The chats tab learns of new contact names before the lists are refreshed. Statistics of the
    // open chat are rebuilt only if that chat is among the renamed ones. The two tabs used here
    // were made just above, and the listener is added before the table and online tabs are built.
    add_change_listener([this](const PageChange& change) {
        if (change.kind == PageChange::ContactRenamed || change.kind == PageChange::AccountRenamed)
            for (const auto& contact : change.contacts) m_chats_tab->on_contact_renamed(contact);
        refresh_lists();
        if (change.kind == PageChange::ChatRenamed && m_chats_tab->chat())
            for (const auto& chat : change.chats)
                if (chat->id == m_chats_tab->chat()->id) m_chats_tab->populate_chat_statistics();
    });
    m_info = new InformationTab(m_book, *this);
    add_tab(m_info, PageTab::Information, "Information", "PageInfo");
    build_table_tabs();
    build_online_tab();
    // Each tab selected once lays itself out; then the one last shown.
    for (PageTab tab : {PageTab::Chats, PageTab::Search}) select_tab(tab);
    select_stored_tab();
    Layout();
    m_state.update_accelerators();
}

void DatabasePage::select_stored_tab() {
    // The setting maps file names to tab numbers. A value of another shape, or no entry for this
    // file, leaves the current tab selected.
    Json stored = conf::get("LastActivePage");
    if (!stored.is_object() || !stored.contains(m_db->filename()) || !stored[m_db->filename()].is_number_integer())
        return;
    int index = stored[m_db->filename()].get<int>();
    // The number is checked before it is cast to the enum. One that is in range but belongs to a
    // tab that was not made is ignored by select_tab().
    if (index >= 0 && index <= static_cast<int>(PageTab::Online) && active_page_index() != index)
        select_tab(static_cast<PageTab>(index));
}

void DatabasePage::build_header(wxWindow* parent, wxSizer* sizer) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // A long path is cut in its middle, keeping the file's name in view.
    m_header = new wxStaticText(parent, wxID_ANY, "Database", wxDefaultPosition, wxDefaultSize,
                                wxST_ELLIPSIZE_MIDDLE | wxST_NO_AUTORESIZE);
    wxFont font = m_header->GetFont();
    font.MakeBold();
    font.SetPointSize(font.GetPointSize() + 2);
    m_header->SetFont(font);
    auto* label = new wxStaticText(parent, wxID_ANY, "&Search in messages:");
    m_search = new TextCtrlAutoComplete(parent, {}, u(conf::get_string("HistorySearchDescription")), wxID_ANY,
                                        "", wxDefaultPosition, wxSize(FromDIP(300), -1), wxTE_PROCESS_ENTER);
    auto* toolbar =
        new wxToolBar(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTB_FLAT | wxTB_NODIVIDER);
    toolbar->AddTool(wxID_FORWARD, "",
                     wxArtProvider::GetBitmap(wxART_GO_FORWARD, wxART_TOOLBAR, wxSize(16, 16)),
                     "Start search");
    toolbar->Realize();
    // The search itself comes with the search tab: until then its controls
    // are made (the search history fills the box) but not shown.
    for (wxWindow* inert : std::initializer_list<wxWindow*>{label, m_search, toolbar}) inert->Hide();
    // Lets the label shrink below the width of its text, so that a long path is shortened instead
    // of pushing the controls beside it out of the row.
    m_header->SetMinSize(wxSize(FromDIP(100), -1));
    row->Add(m_header, wxSizerFlags(1).Centre().Border(wxRIGHT, FromDIP(15)));
    row->Add(label, wxSizerFlags().Centre().Border(wxRIGHT, FromDIP(5)));
    row->Add(m_search, wxSizerFlags().Centre().Border(wxRIGHT, FromDIP(5)));
    row->Add(toolbar, wxSizerFlags().Centre());
    sizer->Add(row, wxSizerFlags().Expand().Border(wxALL, FromDIP(5)));
}

// The last argument, the icon's name, is not used: the picture is found by the tab's number in the
// image list.
void DatabasePage::add_tab(wxWindow* panel, PageTab tab, const wxString& label, const char*) {
    // Keep page order among the tabs present.
    size_t at = 0;
    for (const auto& [other, window] : m_tabs)
        if (other < tab) ++at;
    m_tabs[tab] = panel;
    // With Chats and Contacts present, Information is counted past both and goes in at 2. The
    // false keeps the new page from being selected.
    m_book->InsertPage(at, panel, label, false, static_cast<int>(tab));
}

// A page's place in the book differs from its enum value as soon as an earlier tab is absent, so
// it is looked up by its window.
std::optional<size_t> DatabasePage::page_index(PageTab tab) const {
    auto it = m_tabs.find(tab);
    if (it == m_tabs.end()) return std::nullopt;
    int index = m_book->FindPage(it->second);
    if (index == wxNOT_FOUND) return std::nullopt;
    return static_cast<size_t>(index);
}

// False means that the tab does not exist; the selection is then unchanged.
bool DatabasePage::select_tab(PageTab tab) {
    auto index = page_index(tab);
    if (!index) return false;
    m_book->SetSelection(*index);
    return true;
}

// Gives the enum value and not the place in the book, so it can be compared with the stored number
// in select_stored_tab().
int DatabasePage::active_page_index() const {
    wxWindow* shown = m_book->GetCurrentPage();
    for (const auto& [tab, window] : m_tabs)
        if (window == shown) return static_cast<int>(tab);
    // Reached when the book has no current page, as before the tabs are built.
    return 0;
}

// Null until build_tabs() has run; the same goes for the two getters below.
SortableUltimateListCtrl* DatabasePage::chat_list() const {
    return m_chats_tab ? m_chats_tab->chat_list() : nullptr;
}

ChatContentSTC* DatabasePage::chat_view() const { return m_chats_tab ? m_chats_tab->chat_view() : nullptr; }

ChatContentTimeline* DatabasePage::timeline() const { return m_chats_tab ? m_chats_tab->timeline() : nullptr; }

// An id that is not among the loaded chats is ignored, as is a call before the tabs exist.
void DatabasePage::open_chat(int64_t chat_id) {
    auto it =
        std::find_if(m_chats.begin(), m_chats.end(), [&](const ChatPtr& c) { return c->id == chat_id; });
    if (it != m_chats.end() && m_chats_tab) m_chats_tab->load_chat(*it);
}

void DatabasePage::add_change_listener(std::function<void(const PageChange&)> listener) {
    m_listeners.push_back(std::move(listener));
}

// Listeners run at once, in the order they were added, so the one from build_tabs() refreshes the
// lists before those added after it are told.
void DatabasePage::notify(const PageChange& change) {
    for (const auto& listener : m_listeners) listener(change);
}

// The account is passed apart from the contacts, and may be null. Either tab may still be absent
// when this is called.
void DatabasePage::refresh_lists() {
    if (m_chats_tab) m_chats_tab->set_chats(m_chats);
    if (m_contacts_tab) m_contacts_tab->set_contacts(m_account_contact, m_contacts);
}

// ------------------------------------------------------------------- loading

void DatabasePage::load_data() {
    m_header->SetLabel(u(fmt::format("Database \"{}\":", one_line(m_db->filename()))));
    // The tooltip keeps the path unaltered, while the label above has its control characters
    // replaced.
    m_header->SetToolTip(u(m_db->filename()));
    // The search history: the last non-empty entry in the box.
    std::vector<std::string> history = conf::get_strings("SearchHistory");
    // save_page_conf() stores an empty last entry when the box was left empty. So {"a", "b"} puts
    // "b" in the box, while {"a", "b", ""} leaves it empty.
    if (!history.empty() && !history.back().empty()) m_search->SetValue(u(history.back()));
    // The empty entry has done its job and is dropped from the setting, so it does not turn up
    // among the choices.
    if (!history.empty() && history.back().empty()) {
        history.pop_back();
        conf::set("SearchHistory", Json(history));
    }
    std::vector<wxString> choices;
    for (const auto& entry : history) choices.push_back(u(entry));
    m_search->SetChoices(choices);
    // The lists are read beside the window thread, which answers input
    // meanwhile; the later stages follow once they are in.
    m_list_reader.start(
        this,
        [db = m_db](const std::atomic<bool>& stop) {
            auto lists = std::make_shared<Lists>();
            // Exceptions are caught on the worker and carried over as text, so that the window
            // thread can report them.
            try {
                lists->chats = db->get_conversations();
                lists->contacts = db->get_contacts();
            } catch (const std::exception& e) {
                // A failure after a stop request, as when the page closes, is neither logged nor
                // reported.
                if (stop) return lists;
                lists->error = format_exc(e);
                log::exception("Could not load chat list from " + db->filename() + ".", e);
            }
            return lists;
        },
        [this](std::shared_ptr<Lists> lists) {
            if (m_loading) m_loading->Close();
            // A failed read skips the statistics, which have no lists to work on, but still marks
            // the page as ready. The information and table stages below follow in both cases.
            if (!lists->error.empty()) {
                status("Could not load chat list from {}.", m_db->filename());
                update_tabheader();
            } else {
                m_chats = std::move(lists->chats);
                m_contacts = std::move(lists->contacts);
                // Cleared first, so that a database without an account ends up with null and not
                // with an earlier record.
                m_account_contact = nullptr;
                if (m_db->account()) {
                    // The account gets a contact record of its own, so that the contacts tab and
                    // the statistics can treat it like the others. Its is_account flag is what
                    // rename_contact() goes by.
                    m_account_contact = std::make_shared<ContactRecord>();
                    m_account_contact->row = *m_db->account();
                    m_account_contact->identity = m_db->id().value_or("");
                    m_account_contact->name = m_db->account()->get("name").text();
                    m_account_contact->is_account = true;
                }
                refresh_lists();
                log::debug(fmt::format("Window start: {} chats of {} listed at {:.0f} ms.", m_chats.size(),
                                       m_db->filename(), ms_since_process_start()));
                // The short delay lets the window show the filled lists before the copying for the
                // statistics begins.
                m_later_timer.StartOnce(100);
            }
            m_info_timer.StartOnce(500);
            load_tables_later();
        });
}

void DatabasePage::load_later_data() {
    // The page may be on its way out when the timer fires.
    if (!m_alive) return;
    // The statistics read every message, seconds on a large file: they are
    // gathered beside the window thread on copies of the records, whose
    // figures the window thread then takes over.
    auto copies = std::make_shared<Later>();
    // Besides copying, this notes which original each copy came from; the lookup is needed later,
    // when the contacts' chat links are turned back to the originals.
    auto copy_chat = [&](const ChatPtr& chat) {
        auto copy = std::make_shared<ChatRecord>(*chat);
        copies->original_of[copy.get()] = chat;
        return copy;
    };
    for (const auto& chat : m_chats) {
        ChatPtr copy = copy_chat(chat);
        // The copied record still points to the original linked chat. It gets a copy too, so that
        // the worker never writes to a record the window is reading.
        if (chat->linked_chat) copy->linked_chat = copy_chat(chat->linked_chat);
        copies->chats.emplace_back(chat, copy);
        copies->chat_copies.push_back(copy);
    }
    // The account goes first, if there is one, and is counted along with the contacts.
    std::vector<ContactPtr> everyone;
    if (m_account_contact) everyone.push_back(m_account_contact);
    everyone.insert(everyone.end(), m_contacts.begin(), m_contacts.end());
    for (const auto& contact : everyone) {
        auto copy = std::make_shared<ContactRecord>(*contact);
        copies->contacts.emplace_back(contact, copy);
        copies->contact_copies.push_back(copy);
    }

    m_later_reader.start(
        this,
        [later = copies, db = m_db](const std::atomic<bool>& stop) {
            // Closing the page stops the full scans at once, not after them.
            read_at_low_priority();
            // Chats are counted before contacts, because the contact statistics are given the same
            // chat copies.
            try {
                db->get_conversations_stats(later->chat_copies);
                db->get_contacts_stats(later->contact_copies, later->chat_copies);
            } catch (const std::exception& e) {
                if (stop) return later;
                later->error = format_exc(e);
                log::exception("Error loading additional data from " + db->filename() + ".", e);
            }
            return later;
        },
        [this](std::shared_ptr<Later> later) {
            // Only the figures are carried over, not whole records. A chat renamed while the
            // worker ran therefore keeps its new title, although the copy still has the old one.
            for (const auto& [chat, copy] : later->chats) {
                chat->message_count = copy->message_count;
                chat->first_message_datetime = copy->first_message_datetime;
                chat->last_message_datetime = copy->last_message_datetime;
                chat->created_datetime = copy->created_datetime;
                chat->last_activity_datetime = copy->last_activity_datetime;
                // A column that the copy's row lacks is skipped, so that it is not set on the
                // original.
                for (const char* column : {"creation_timestamp", "last_activity_timestamp"})
                    if (copy->row.header()->index(column)) chat->row.set(column, copy->row.get(column));
            }
            for (const auto& [contact, copy] : later->contacts) {
                contact->first_message_datetime = copy->first_message_datetime;
                contact->last_message_datetime = copy->last_message_datetime;
                contact->message_count_single = copy->message_count_single;
                contact->message_count_group = copy->message_count_group;
                contact->shared_files_count = copy->shared_files_count;
                // The copied entries hold weak pointers to the chat copies, which vanish along
                // with this result. Each is pointed at the original chat in the loop below.
                contact->conversations = copy->conversations;
                for (auto& row : contact->conversations) {
                    auto chat = row.chat.lock();
                    // A chat that is gone or unknown gives the end of the map, and the entry then
                    // gets an empty pointer.
                    auto it = chat ? later->original_of.find(chat.get()) : later->original_of.end();
                    row.chat = it != later->original_of.end() ? std::weak_ptr<ChatRecord>(it->second)
                                                              : std::weak_ptr<ChatRecord>();
                }
            }
            // The figures gathered up to an error have been taken over above all the same; only
            // the status text differs.
            if (later->error.empty())
                status("Opened Skype database {}.", m_db->filename());
            else
                status("Error loading additional data from {}: {}", m_db->filename(), later->error);
            refresh_lists();
            // Sorting waits for the next turn of the event loop, after the lists have been filled
            // with the new figures.
            CallAfter([this] {
                if (m_contacts_tab) m_contacts_tab->sort_newest_first();
            });
            update_tabheader();
        });
}

// Called when the statistics are in and also when the lists could not be read: ready means that
// loading has ended, not that it succeeded.
void DatabasePage::update_tabheader() {
    m_ready = true;
    m_state.update_notebook_header();
}

// The list reader's callback starts both timers, so the reader is stopped before them. The
// information tab is null if the page closes before its tabs were built.
void DatabasePage::stop_workers() {
    m_operation.stop();
    m_list_reader.stop();
    m_later_reader.stop();
    if (m_info) m_info->stop();
    stop_online();
    m_later_timer.Stop();
    m_info_timer.Stop();
    stop_table_reads();
}

void DatabasePage::save_page_conf() {
    std::vector<std::string> history = conf::get_strings("SearchHistory");
    // Removes the marker for an empty box left by an earlier save; the present state of the box is
    // added again below.
    if (!history.empty() && history.back().empty()) history.pop_back();
    std::string text = m_search ? m_search->GetValue().utf8_string() : "";
    // An earlier use of the same text is removed, so that it moves to the end: {a, b, c} with "a"
    // in the box becomes {b, c, a}.
    std::erase(history, text);
    // An empty box is stored too, as the last entry that load_data() looks for.
    history.push_back(text);
    // At least one entry is kept, whatever the setting says. The oldest go first: with a limit of
    // 3, {a, b, c, d} becomes {b, c, d}.
    size_t most = static_cast<size_t>(std::max<int64_t>(1, conf::get_int("MaxSearchHistory")));
    if (history.size() > most) history.erase(history.begin(), history.end() - static_cast<ptrdiff_t>(most));
    conf::set("SearchHistory", Json(history));
    save_sql_window_text();
}

// Names are compared without regard to ASCII case, as SQLite does for columns.
bool DatabasePage::has_column(const std::string& table, const std::string& column) const {
    for (const Row& row : m_db->get_table_columns(table))
        if (ascii_lower(row.get("name").text()) == ascii_lower(column)) return true;
    return false;
}

// True means that the caller must give up; the user has been told already, for example "Deletion
// is currently in progress, cannot export."
bool DatabasePage::refuse_while_busy(const std::string& what) {
    if (!m_operation.running()) return false;
    ask(u(fmt::format("{} is currently in progress, cannot {}.", m_operation.label(), what)),
        wxOK | wxICON_WARNING, this);
    return true;
}

// The callback done gets a null pointer on success and the exception on failure, while stopped
// runs instead of it when the operation was stopped.
bool DatabasePage::begin_operation(const std::string& label, const wxString& busy_text, Operation::Work work,
                                   Operation::Done done, std::function<void()> stopped) {
    // A weak reference turns null if the panel is destroyed before the operation ends, so closing
    // it later cannot touch a dead window.
    wxWeakRef<BusyPanel> busy = new BusyPanel(this, busy_text);
    // The side tabs take no input meanwhile: the work may be changing what they show.
    m_book->Disable();
    // Shared by both endings below, so that the panel closes and the tabs come back however the
    // work ends.
    auto end = [this, busy] {
        if (busy) busy->Close();
        m_book->Enable();
    };
    return m_operation.start(
        this, label, std::move(work),
        [end, done = std::move(done)](std::exception_ptr error) {
            // The page is made usable again before the caller's handler runs, because that handler
            // may open dialogs or refresh the tabs.
            end();
            done(error);
        },
        [end, stopped = std::move(stopped)] {
            end();
            if (stopped) stopped();
        });
}

// ------------------------------------------------------------ reactions

void DatabasePage::on_configuration(ConfigurationEvent& event) {
    // Skipping passes the event on to other handlers of the top window, such as those of other
    // pages.
    event.Skip();
    // The table tabs get the event before the tests below, which concern the share folder only.
    tables_configuration(event);
    bool share = false;
    if (!event.opts1.is_object() || !event.opts2.is_object()) return;
    // A setting missing on one side compares as null, so adding or dropping it counts as a change.
    for (const char* name : {"ShareDirectoryEnabled", "ShareDirectoryTemplate"})
        share = share || event.opts1.value(name, Json()) != event.opts2.value(name, Json());
    if (share && m_info) m_info->show_share_path();
}

void DatabasePage::on_sys_colour_change(wxSysColourChangedEvent& event) {
    event.Skip();
    // Deferred until the event has been through its other handlers. The information tab is made in
    // the same call as the chats tab, so the one null test covers both.
    CallAfter([this] {
        tables_theme_changed();
        if (!m_chats_tab) return;
        m_chats_tab->populate_chat_statistics();
        m_chats_tab->chat_list()->Refresh();
        m_info->update_account();
    });
}

void DatabasePage::request_compare(wxWindow* button) {
    // Posting queues a copy of the event, so this local one may go out of scope.
    DatabasePageEvent event(this, true, button);
    if (wxWindow* top = wxGetTopLevelParent(this)) wxPostEvent(top, event);
}

// ------------------------------------------------------------------ renaming

bool DatabasePage::rename_chat(const ChatPtr& chat) {
    // A database whose table lacks the column has nowhere to store a given name, so the request is
    // refused without a message.
    if (!chat || !has_column("Conversations", "given_displayname")) return false;
    const Value& given = chat->row.get("given_displayname");
    bool has_given = !given.is_null() && !given.text().empty();
    auto answer = ask_text("Give new display name for the conversation", u(chat->title), "", this);
    if (!answer) return false;
    std::string name = trimmed(*answer);
    // Nothing is written when the name is unchanged, or when it is blank and there is no given
    // name to remove.
    if (name == chat->title || (name.empty() && !has_given)) return false;
    // A blank answer removes the given name, so the user is told what will show instead. With no
    // fallback, the chat with id 12 becomes "#12".
    if (name.empty()) {
        auto fallback = chat_title_fallback(*chat);
        std::string to = fallback ? fmt::format("{} \"{}\"", fallback->field, trimmed(fallback->value))
                                  : fmt::format("\"#{}\"", chat->id);
        if (ask(u(fmt::format("Remove given display name, falling back to {}?", to)),
                wxOK | wxCANCEL | wxICON_QUESTION, this) != wxOK)
            return false;
    }
    try {
        // The qualified name is needed: inside the class a plain rename_chat would mean this
        // method.
        parlaverse::rename_chat(*m_db, *chat, name);
    } catch (const std::exception& e) {
        log::exception("Error renaming chat in " + m_db->filename() + ".", e);
        status("Error renaming chat: {}", format_exc(e));
        return false;
    }
    notify({PageChange::ChatRenamed, {chat}, {}});
    return true;
}

bool DatabasePage::rename_contact(const ContactPtr& contact) {
    if (!contact) return false;
    bool account = contact->is_account;
    if (!has_column(account ? "Accounts" : "Contacts", "given_displayname")) return false;
    // For the account the row held by the database object is used, if there is one; contacts carry
    // their own row.
    const Row& record = account && m_db->account() ? *m_db->account() : contact->row;
    const Value& given = record.get("given_displayname");
    bool has_given = !given.is_null() && !given.text().empty();
    auto answer = ask_text(u(fmt::format("Give new display name for {} \"{}\":",
                                         account ? "database account" : "contact", contact->identity)),
                           u(contact->name), "", this);
    if (!answer) return false;
    std::string name = trimmed(*answer);
    if (name == contact->name || (name.empty() && !has_given)) return false;
    std::string fallback_field, fallback;
    // The first field that is not blank becomes the name once the given one is removed. If
    // fullname and displayname are blank and skypename is "abc", the result is "abc".
    for (const char* field : {"fullname", "displayname", "skypename", "pstnnumber"}) {
        std::string value = std::string(trim(record.get(field).text()));
        if (!value.empty()) {
            fallback_field = field;
            fallback = value;
            break;
        }
    }
    if (name.empty() && ask(u(fmt::format("Remove given display name from \"{}\", falling back to {} \"{}\"?",
                                          contact->name, fallback_field, fallback)),
                            wxOK | wxCANCEL | wxICON_QUESTION, this) != wxOK)
        return false;
    // Removing the name stores NULL and not an empty text.
    Value stored = name.empty() ? Value(nullptr) : Value(name);
    try {
        // The change is made on a copy, so that update_row() gets both the new values and the row
        // as it was.
        Row values = record;
        values.set("given_displayname", stored);
        m_db->update_row(account ? "Accounts" : "Contacts", values, record);
    } catch (const std::exception& e) {
        log::exception("Error renaming contact in " + m_db->filename() + ".", e);
        status("Error renaming contact: {}", format_exc(e));
        return false;
    }
    // The record in memory changes only after the write succeeded; a failed one leaves it as it
    // was.
    contact->row.set("given_displayname", stored);
    contact->name = name.empty() ? fallback : name;
    contact->row.set("name", Value(contact->name));
    if (account) {
        // The account's row is read anew and replaces the changes made by hand above, then the
        // information tab is brought up to date.
        m_db->update_accountinfo();
        if (m_db->account()) contact->row = *m_db->account();
        m_info->update_account();
    }
    notify({account ? PageChange::AccountRenamed : PageChange::ContactRenamed, {}, {contact}});
    return true;
}

// ------------------------------------------------------------------ deleting

bool DatabasePage::delete_chats(const std::vector<ChatPtr>& chats) {
    if (chats.empty()) return false;
    // All the obstacles are collected before anything is said, so one message names them together:
    // "Live sync and search is currently ongoing, cannot delete."
    std::vector<std::string> running;
    if (is_syncing()) running.push_back("live sync");
    if (is_searching()) running.push_back("search");
    if (m_operation.running()) running.push_back(ascii_lower(m_operation.label()));
    if (!running.empty()) {
        ask(u(capitalize(fmt::format("{} is currently ongoing, cannot delete.", join(running, " and ")))),
            wxOK | wxICON_WARNING, this);
        return false;
    }
    bool one = chats.size() == 1;
    std::vector<std::string> titles;
    for (const auto& chat : chats) titles.push_back(chat->title_long);
    if (ask(u(fmt::format("Are you sure you want to delete {} {}?\n\n  {}", one ? "this" : "these",
                          one ? std::string("chat") : plural("chat", static_cast<int64_t>(chats.size())),
                          cut(join(titles, "\n  ")))),
            wxOK | wxCANCEL | wxICON_QUESTION, this) != wxOK)
        return false;
    if (ask(u(fmt::format("Are you really sure you want to delete {} {} and all their related data from the "
                          "database?\n\nThis action is not undoable.",
                          one ? "this" : "these", one ? "chat" : "chats")),
            wxOK | wxCANCEL | wxICON_WARNING, this) != wxOK)
        return false;

    // chats_deleted() uses these ids to take the chats out of the page's list.
    std::set<int64_t> deleting;
    for (const auto& chat : chats) deleting.insert(chat->id);
    // The plan is made from the page's own records, before anything is deleted: lonely holds the
    // contacts who would be left without messages, affected those whose statistics are gathered
    // again afterwards.
    ChatDeletionPlan plan = plan_chat_deletion(chats, m_chats, m_db->id());
    std::vector<ContactPtr> contacts = plan.lonely, affected = plan.affected;
    if (!contacts.empty()) {
        bool single = contacts.size() == 1;
        std::vector<std::string> lines;
        for (const auto& contact : contacts)
            lines.push_back(name_with_identity(contact->name, contact->identity));
        int answer =
            ask(u(fmt::format(
                    "{} will have no more messages in the database after deleting {} {}. Delete "
                    "{} {} also?\n\n  {}",
                    single ? "This contact" : plural("contact", static_cast<int64_t>(contacts.size())),
                    one ? "this" : "these",
                    one ? std::string("chat") : plural("chat", static_cast<int64_t>(chats.size())),
                    single ? "the" : "these", single ? "contact" : "contacts", cut(join(lines, "\n  ")))),
                wxYES_NO | wxCANCEL | wxICON_QUESTION, this);
        // Cancel gives up the whole deletion, whereas No keeps these contacts and still deletes
        // the chats.
        if (answer == wxCANCEL) return false;
        if (answer == wxNO) contacts.clear();
    }
    // Which tables are touched depends on whether contacts go as well, so this has to follow the
    // question above.
    std::vector<std::string> touched = plan.tables(!contacts.empty());
    std::vector<std::string> unsaved;
    for (const auto& table : unsaved_tables())
        for (const auto& name : touched)
            if (ascii_lower(name) == ascii_lower(table)) unsaved.push_back(table);
    if (!unsaved.empty() &&
        ask(u(fmt::format("There are unsaved changes in open data grids for the following "
                          "tables:\n  {}\n\nDiscard changes and continue?",
                          join(unsaved, "\n  "))),
            wxOK | wxCANCEL | wxICON_WARNING, this) != wxOK)
        return false;

    // Done only after the last question, so that a cancelled deletion leaves the open grids and
    // their unsaved changes alone.
    close_table_grids(touched);

    // The worker gets copies: the statistics may still be filling the page's records.
    std::vector<ChatPtr> chat_copies;
    for (const auto& chat : chats) chat_copies.push_back(std::make_shared<ChatRecord>(*chat));
    std::vector<ContactPtr> contact_copies;
    for (const auto& contact : contacts) contact_copies.push_back(std::make_shared<ContactRecord>(*contact));
    // Shared between the two callbacks: the worker fills it, and the window thread reads it once
    // the worker has finished.
    auto counts = std::make_shared<std::map<std::string, int64_t>>();
    // The result tells whether the deletion was started, not whether it succeeded. The work does
    // not look at its stop flag, so it does not break off between steps by itself.
    return begin_operation(
        "Deletion", "Deleting...",
        [db = m_db, chat_copies, contact_copies, counts](const std::atomic<bool>&) {
            *counts = db->delete_data(chat_copies, contact_copies);
        },
        [this, chats, contacts, affected, deleting, counts](std::exception_ptr error) mutable {
            // On an error the page's lists are not touched and no listener is told.
            if (error) {
                with_exception(error, [&](const std::exception& e) {
                    log::exception("Error deleting chats from " + m_db->filename() + ".", e);
                    status("Error deleting chats: {}", format_exc(e));
                    ask(u(fmt::format("Error deleting chats:\n\n{}", format_exc(e))), wxOK | wxICON_ERROR,
                        this);
                });
                return;
            }
            chats_deleted(chats, contacts, affected, deleting, *counts);
        });
}

void DatabasePage::chats_deleted(const std::vector<ChatPtr>& chats, const std::vector<ContactPtr>& contacts,
                                 std::vector<ContactPtr> affected, const std::set<int64_t>& deleting,
                                 const std::map<std::string, int64_t>& counts) {
    auto* busy = new BusyPanel(this, "Refreshing...");

    // Chats are matched by id and contacts by identity, since the worker dealt with copies and not
    // with these records.
    std::erase_if(m_chats, [&](const ChatPtr& chat) { return deleting.count(chat->id) > 0; });
    std::set<std::string> gone;
    for (const auto& contact : contacts) gone.insert(contact->identity);
    std::erase_if(m_contacts, [&](const ContactPtr& contact) { return gone.count(contact->identity) > 0; });
    // No statistics are gathered for contacts that were deleted themselves.
    std::erase_if(affected, [&](const ContactPtr& contact) { return gone.count(contact->identity) > 0; });
    // The account's figures may include messages from the deleted chats, so they are gathered
    // again as well.
    if (m_account_contact) affected.push_back(m_account_contact);
    // A failure here is only logged: the deletion has already happened, and the lists still have
    // to be refreshed.
    try {
        m_db->get_contacts_stats(affected, m_chats);
    } catch (const std::exception& e) {
        log::exception("Error collecting contact statistics of " + m_db->filename() + ".", e);
    }
    // Told after the new statistics are in, so that the refreshed lists show them.
    notify({PageChange::ChatsDeleted, chats, contacts});
    busy->Close();
    // The information tab is updated in the next turn of the event loop, and only if it had been
    // filled already.
    CallAfter([this] {
        if (is_info_ready()) update_info_page(true);
    });

    int64_t conversations = 0, messages = 0, deleted_contacts = 0, others = 0;
    // Tables other than the three named ones are summed up as related rows. Counts of 2
    // conversations, 30 messages and 6 participants read "2 conversations and 30 messages (and 6
    // related rows)".
    for (const auto& [table, count] : counts) {
        std::string name = ascii_lower(table);
        if (name == "conversations")
            conversations += count;
        else if (name == "messages")
            messages += count;
        else if (name == "contacts")
            deleted_contacts += count;
        else
            others += count;
    }
    std::vector<std::string> parts = {plural("conversation", conversations, commas()),
                                      plural("message", messages, commas())};
    if (deleted_contacts) parts.push_back(plural("contact", deleted_contacts, commas()));
    std::string text = join(parts, " and ");
    if (others) text += fmt::format(" (and {})", plural("related row", others, commas()));
    status_logged(fmt::format("Deleted {} from {}.", text, m_db->filename()));
    ask(u(fmt::format("Deleted {}.", text)), wxOK | wxICON_INFORMATION, this);
}

// ------------------------------------------------------------------- export

std::vector<ChatPtr> DatabasePage::contact_chats(const std::vector<ContactPtr>& contacts) const {
    std::vector<ChatPtr> result;
    // A chat shared by several of the contacts is listed once, with the first of them.
    std::set<int64_t> taken;
    for (const auto& contact : contacts) {
        std::vector<ChatPtr> own;
        for (const auto& chat : m_chats) {
            if (taken.count(chat->id)) continue;
            bool takes_part =
                std::any_of(chat->participants.begin(), chat->participants.end(),
                            [&](const ParticipantRecord& p) { return p.identity() == contact->identity; });
            if (takes_part) own.push_back(chat);
        }
        // Each contact's chats are ordered by type and then by title without regard to case; the
        // contacts keep the order they were given in.
        std::sort(own.begin(), own.end(), [](const ChatPtr& a, const ChatPtr& b) {
            if (a->type != b->type) return a->type < b->type;
            return unicode_lower(a->title_long) < unicode_lower(b->title_long);
        });
        for (const auto& chat : own) {
            taken.insert(chat->id);
            result.push_back(chat);
        }
    }
    return result;
}

bool DatabasePage::export_chats(const std::vector<ChatPtr>& chats, bool do_all, bool do_singlefile,
                                bool do_timerange, const std::string& name) {
    if (chats.empty() || refuse_while_busy("export")) return false;
    // A bound left absent sets no limit on that side.
    Timestamp start, end;
    if (do_timerange) {
        for (const auto& [which, blank, bound] :
             std::vector<std::tuple<std::string, std::string, Timestamp*>>{
                 {"start", "start from first", &start}, {"end", "end at last", &end}}) {
            auto answer =
                ask_text(u(fmt::format("Enter {} date as YYYY-MM-DD, or leave blank to {}:", which, blank)),
                         "", "Date range", this);
            // Cancelling either question ends the export, while a blank answer only leaves that
            // bound open.
            if (!answer) return false;
            std::string text = trimmed(*answer);
            if (text.empty()) continue;
            auto day = parse_day(text);
            if (!day) {
                ask(u(fmt::format("Invalid date value: '{}'.", text)), wxOK | wxICON_ERROR, this);
                return false;
            }
            *bound = day;
        }
    }
    FileRequest request;
    std::map<std::string, std::string> fields;
    if (do_singlefile) {
        if (m_db->account())
            for (size_t i = 0; i < m_db->account()->size(); ++i)
                fields[m_db->account()->names()[i]] = m_db->account()->values()[i].text();
        // Set after the account's columns, so the file's name replaces the account's own skypename
        // in the template.
        fields["skypename"] = fs::path(m_db->filename()).filename().string();
        request.message = "Save chats file";
        request.name = safe_filename(
            name.empty() ? fill_name_template(conf::get_string("ExportDbTemplate"), fields) : name);
        request.wildcard = CHAT_WILDCARD_SINGLEFILE;
    } else if (chats.size() == 1) {
        const ChatPtr& chat = chats.front();
        for (size_t i = 0; i < chat->row.size(); ++i)
            fields[chat->row.names()[i]] = chat->row.values()[i].text();
        // Added after the columns, so these titles win over columns of the same name.
        fields["title"] = chat->title;
        fields["title_long"] = chat->title_long;
        fields["title_long_lc"] = chat->title_long_lc;
        request.message = "Save chat";
        request.name = safe_filename(fill_name_template(conf::get_string("ExportChatTemplate"), fields));
        request.wildcard = CHAT_WILDCARD;
        request.filter_index = 2;
    } else {
        // A save dialog serves to choose a folder here: whatever name is typed is dropped below,
        // so asking about overwriting it would make no sense.
        request.message = "Choose folder where to save chat files";
        request.name = "Filename will be ignored";
        request.wildcard = CHAT_WILDCARD;
        request.filter_index = 2;
        request.overwrite_prompt = false;
    }
    request.folder = fs::current_path().string();
    FileAnswer answer = ask_file(request, this);
    if (answer.path.empty()) return false;
    // A single workbook is always xlsx, without shared files; otherwise the filter picked in the
    // dialog decides.
    ChatFormatChoice choice =
        do_singlefile ? ChatFormatChoice{"xlsx", false} : chat_format_choice(answer.filter_index);
    if (choice.files_folder && !check_shared_files_export_login(*m_db, this)) return false;
    std::string format = choice.format;
    bool multi = !do_singlefile && chats.size() > 1;
    // With several chats only the folder counts: "/data/out/Filename will be ignored" gives
    // "/data/out".
    fs::path target = multi ? fs::path(answer.path).parent_path() : fs::path(answer.path);
    ChatExportOptions options;
    options.multi = multi;
    options.files_folder = choice.files_folder;
    options.start = start;
    options.end = end;
    // Chats picked one by one are exported with noskip set; an export of all chats leaves it off.
    options.noskip = !do_all;
    std::string upper = format;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    std::string busy_text = chats.size() == 1 && !do_singlefile
                                ? fmt::format("Exporting to {}.", target.string())
                                : fmt::format("Exporting {}chats from \"{}\"\nas {} under {}.",
                                              do_all ? "all " : "", m_db->filename(), upper, target.string());
    status_logged(busy_text);
    bool single = chats.size() == 1 && !do_singlefile;
    ChatExportJob job{chats, target, format, m_db, std::move(options), u(busy_text), chats.size() > 1};
    // The report runs after this method has returned, so what it needs is captured by value.
    return run_export(std::move(job), [this, single, target, upper](const ChatExportResult& result) {
        if (single)
            status_logged(fmt::format("Exported {} to {}.", plural("message", result.messages, commas()),
                                      target.string()));
        else
            status_logged(fmt::format(
                "Exported {} and {} from {} as {} under {}.", plural("chat", result.chats, commas()),
                plural("message", result.messages, commas()), m_db->filename(), upper, target.string()));
        if (conf::get_bool("ExportFileAutoOpen")) (void)open_file(target.string());
    });
}

bool DatabasePage::run_export(ChatExportJob job, std::function<void(const ChatExportResult&)> report) {
    // There are three endings: an exception, no result (cancelled), or a result. Only the last
    // calls the report and then on_exported().
    auto done = [this, report = std::move(report)](std::optional<ChatExportResult> result,
                                                   std::exception_ptr error) {
        if (error) {
            with_exception(error, [&](const std::exception& e) { export_failed(e); });
            return;
        }
        if (!result) {
            status_logged("Export cancelled.");
            return;
        }
        report(*result);
        on_exported();
    };
    // A failure to start is thrown here directly and not through the callback, yet it is reported
    // in the same way.
    try {
        return start_chat_export(m_operation, this, std::move(job), std::move(done));
    } catch (const std::exception& e) {
        export_failed(e);
        return false;
    }
}

void DatabasePage::export_failed(const std::exception& e) {
    log::exception("Error exporting chats.", e);
    status("Error exporting chats: {}", format_exc(e));
    ask(u(fmt::format("Error exporting chats:\n\n{}", format_trace(e))), wxOK | wxICON_ERROR, this);
}

// ------------------------------------------------------- the chats tab's host

void DatabasePage::show_export_menu(wxWindow* button) {
    // Both lists are taken when the menu opens, so the actions work on what was selected and shown
    // at that moment.
    std::vector<ChatPtr> selected = m_chats_tab->selected_chats();
    std::vector<ChatPtr> shown = m_chats_tab->shown_chats();
    wxMenu menu;
    // The handler is bound to the submenu that holds the item. An item can be disabled on its own,
    // apart from the submenu around it.
    auto item = [&](wxMenu* into, const wxString& label, std::function<void()> action, bool enabled = true) {
        wxMenuItem* entry = into->Append(wxID_ANY, label);
        entry->Enable(enabled);
        into->Bind(
            wxEVT_MENU, [action = std::move(action)](wxCommandEvent&) { action(); }, entry->GetId());
    };
    // Deferred: the export's dialogs open after the menu has closed.
    auto later = [this](std::vector<ChatPtr> chats, bool all, bool single, bool range) {
        // The chats are captured by value, twice, because the deferred call runs after the menu
        // and this method are gone.
        return [this, chats = std::move(chats), all, single, range] {
            CallAfter([this, chats, all, single, range] { export_chats(chats, all, single, range); });
        };
    };
    // Appending hands a submenu over to the menu, which deletes it.
    auto* selected_menu = new wxMenu;
    item(selected_menu, "Into individual &files", later(selected, false, false, false));
    item(selected_menu, "Into a single &Excel workbook, with separate sheets",
         later(selected, false, true, false));
    menu.AppendSubMenu(selected_menu, "Export &selected chats")->Enable(!selected.empty());
    auto* all_menu = new wxMenu;
    item(all_menu, "Into individual &files", later(shown, true, false, false));
    item(all_menu, "Into a single &Excel workbook, with separate sheets", later(shown, true, true, false));
    menu.AppendSubMenu(all_menu, "Export &all chats")->Enable(!shown.empty());
    auto* range_menu = new wxMenu;
    // This submenu opens as soon as any chat is shown, so the items for selected chats need a test
    // of their own.
    item(range_menu, "Selected chats into individual &files", later(selected, false, false, true),
         !selected.empty());
    item(range_menu, "Selected chats into a single &Excel workbook, with separate sheets",
         later(selected, false, true, true), !selected.empty());
    range_menu->AppendSeparator();
    item(range_menu, "All chats into &individual files", later(shown, true, false, true));
    item(range_menu, "&All chats into a single Excel workbook, with separate sheets",
         later(shown, true, true, true));
    menu.AppendSubMenu(range_menu, "Export &date range")->Enable(!shown.empty());
    // The position is relative to the button's parent: a button at (10, 20) with height 30 opens
    // the menu at (10, 50).
    wxWindow* parent = button->GetParent();
    parent->PopupMenu(&menu, button->GetPosition() + wxPoint(0, button->GetSize().y));
}

void DatabasePage::start_export(const std::vector<ChatPtr>& chats, bool date_range, bool single_workbook) {
    // Mind the order of the flags: export_chats() takes the single file before the date range, the
    // reverse of the parameters here.
    export_chats(chats, false, single_workbook, date_range);
}

std::optional<ChatSaveTarget> DatabasePage::ask_chat_save_target(const ChatPtr& chat,
                                                                 const std::string& default_name) {
    FileRequest request;
    request.message = "Save chat";
    request.name = safe_filename(default_name.empty() ? chat->title_long : default_name);
    request.wildcard = CHAT_WILDCARD;
    request.filter_index = 2;
    request.folder = fs::current_path().string();
    FileAnswer answer = ask_file(request, this);
    if (answer.path.empty()) return std::nullopt;
    ChatFormatChoice choice = chat_format_choice(answer.filter_index);
    // A format that brings shared files along must pass the login check first; a refusal counts
    // the same as a cancelled dialog.
    if (choice.files_folder && !check_shared_files_export_login(*m_db, this)) return std::nullopt;
    return ChatSaveTarget{answer.path, choice.format, choice.files_folder};
}

void DatabasePage::export_chat_messages(const ChatPtr& chat, std::vector<MessageRecord> messages,
                                        std::optional<ChatSaveTarget> target) {
    if (!chat || refuse_while_busy("export")) return;
    // A caller that has already asked for the path passes it in; otherwise the dialog comes up
    // with a name built from the template.
    if (!target) {
        std::string name =
            fill_name_template(conf::get_string("ExportChatTemplate"), chat_name_fields(*chat));
        target = ask_chat_save_target(chat, name);
        if (!target) return;
    }
    ChatExportOptions options;
    // The export gets this set of messages through its options, together with the one chat it
    // belongs to.
    options.messages = std::move(messages);
    options.files_folder = target->files_folder;
    std::string text = fmt::format("Exporting to {}.", target->path);
    status_logged(text);
    std::string path = target->path;
    run_export({{chat}, path, target->format, m_db, std::move(options), u(text), false},
               [this, path](const ChatExportResult& result) {
                   status_logged(
                       fmt::format("Exported {} to {}.", plural("message", result.messages, commas()), path));
                   if (conf::get_bool("ExportFileAutoOpen")) (void)open_file(path);
               });
}

void DatabasePage::open_contact(const std::string& contact_id) {
    if (!m_contacts_tab) return;
    ContactPtr contact;
    // The id arrives as text, and stoll() throws when it is not a number or is too large. The
    // contact then stays null and nothing opens.
    try {
        contact = m_contacts_tab->find_contact(std::stoll(contact_id));
    } catch (const std::exception&) {
    }
    if (!contact) return;
    // The tab is brought to the front before the profile is loaded into it.
    select_tab(PageTab::Contacts);
    m_contacts_tab->load_contact(contact);
}

std::optional<std::string> DatabasePage::ask_image_save_path(const std::string& default_name,
                                                             const std::string& format) {
    FileRequest request;
    request.message = "Save image as";
    request.name = default_name;
    request.wildcard = IMAGE_WILDCARD;
    // The list of endings knows "jpg" and not "jpeg". A format missing from it falls back to png.
    auto it = std::find(IMAGE_EXTS.begin(), IMAGE_EXTS.end(), format == "jpeg" ? "jpg" : format);
    if (it == IMAGE_EXTS.end()) it = std::find(IMAGE_EXTS.begin(), IMAGE_EXTS.end(), "png");
    // The position in IMAGE_EXTS serves as the filter's index, so IMAGE_WILDCARD has to list the
    // formats in the same order.
    request.filter_index = static_cast<int>(it - IMAGE_EXTS.begin());
    request.folder = fs::current_path().string();
    FileAnswer answer = ask_file(request, this);
    if (answer.path.empty()) return std::nullopt;
    std::error_code ec;
    // The chosen folder becomes the current one, which is where the page's save dialogs start. A
    // failure to change it is ignored, since the path itself is still good.
    fs::current_path(fs::path(answer.path).parent_path(), ec);
    return answer.path;
}

}  // namespace parlaverse::gui
