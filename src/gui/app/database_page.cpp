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
#include "core/text.h"
#include "core/unicode.h"
#include "core/util.h"
#include "db/chat_changes.h"
#include "db/contact_stats.h"
#include "db/skype_database.h"
#include "db/sqlite.h"
#include "export/chat_export.h"
#include "gui/controls/ask.h"
#include "gui/app/events.h"
#include "gui/app/export_run.h"
#include "gui/app/window_state.h"
#include "gui/chat/chat_view.h"
#include "gui/controls/colour_manager.h"
#include "gui/controls/drawn.h"
#include "gui/controls/sortable_list.h"
#include "gui/controls/text_controls.h"
#include "gui/frame/guibase.h"
#include "gui/images/images.h"

namespace fs = std::filesystem;

namespace parlaverse::gui {

namespace {

wxString u(const std::string& text) { return wxString::FromUTF8(text); }

// Long texts in messages: cut to 500 characters plus "..".
std::string cut(const std::string& text, size_t limit = 500) {
    std::wstring wide = u(text).ToStdWstring();
    if (wide.size() <= limit) return text;
    return wxString(wide.substr(0, limit)).utf8_string() + "..";
}

std::string join(const std::vector<std::string>& items, const std::string& separator) {
    std::string result;
    for (const auto& item : items) result += (result.empty() ? "" : separator) + item;
    return result;
}

PluralOptions commas() {
    PluralOptions options;
    options.sep = true;
    return options;
}

std::string trimmed(const wxString& text) { return std::string(trim(text.utf8_string())); }

void status_logged(const std::string& text) { status_text(text, true, true); }

// Control characters (line breaks in a file name) as spaces: the header is one line.
std::string one_line(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return text;
}

// The first letter in upper case (ASCII).
std::string capitalize(std::string text) {
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

// A date typed as YYYY-MM-DD as seconds at 00:00 UTC; absent when invalid.
std::optional<int64_t> parse_day(const std::string& text) {
    int y = 0, m = 0, d = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3 || text.size() != 10)
        return std::nullopt;
    std::chrono::year_month_day day{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(m)),
                                    std::chrono::day(static_cast<unsigned>(d))};
    if (!day.ok()) return std::nullopt;
    return static_cast<int64_t>(std::chrono::sys_days(day).time_since_epoch().count()) * 86400;
}

// The lower-case hexadecimal SHA-1 and MD5 of a file, read in 1 MiB blocks;
// an error text instead when the file cannot be read.
struct Checksums {
    std::string sha1, md5, error;
};

Checksums file_checksums(const std::string& path, const std::atomic<bool>& stop) {
    Checksums result;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        result.error = std::strerror(errno);
        return result;
    }
    GChecksum* sha1 = g_checksum_new(G_CHECKSUM_SHA1);
    GChecksum* md5 = g_checksum_new(G_CHECKSUM_MD5);
    std::vector<unsigned char> buffer(1048576);
    while (!stop) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            result.error = std::strerror(errno);
            break;
        }
        if (got == 0) break;
        g_checksum_update(sha1, buffer.data(), got);
        g_checksum_update(md5, buffer.data(), got);
    }
    ::close(fd);
    if (result.error.empty()) {
        result.sha1 = g_checksum_get_string(sha1);
        result.md5 = g_checksum_get_string(md5);
    }
    g_checksum_free(sha1);
    g_checksum_free(md5);
    return result;
}

const std::vector<std::string> INFO_LABELS = {"Conversations",
                                              "Contacts",
                                              "File sharing",
                                              "Messages",
                                              "Last message",
                                              "First message",
                                              "",
                                              "Full path",
                                              "Shared files path",
                                              "File size",
                                              "Last modified",
                                              "SHA-1 checksum",
                                              "MD5 checksum"};

}  // namespace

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
    auto* icons = new wxImageList(32, 32);
    for (const char* name :
         {"PageSearch", "PageChats", "PageContacts", "PageInfo", "PageTables", "PageSQL", "PageOnline"}) {
        wxImage image = images::image(name);
        if (image.GetWidth() != 32 || image.GetHeight() != 32) image.Rescale(32, 32, wxIMAGE_QUALITY_HIGH);
        icons->Add(wxBitmap(image));
    }
    book->AssignImageList(icons);
    // The search, contacts, data tables, SQL window and online tabs join here
    // in page order as their panels land.
    m_chats_tab = new ChatsTab(book, *this);
    add_tab(m_chats_tab, PageTab::Chats, "Chats", "PageChats");
    add_change_listener([this](const PageChange& change) {
        if (change.kind == PageChange::ContactRenamed || change.kind == PageChange::AccountRenamed)
            for (const auto& contact : change.contacts) m_chats_tab->on_contact_renamed(contact);
        refresh_lists();
        if (change.kind == PageChange::ChatRenamed && m_chats_tab->chat())
            for (const auto& chat : change.chats)
                if (chat->id == m_chats_tab->chat()->id) m_chats_tab->populate_chat_statistics();
    });
    m_info = new wxScrolledWindow(book);
    build_info_tab(m_info);
    add_tab(m_info, PageTab::Information, "Information", "PageInfo");
    sizer->Add(book, wxSizerFlags(1).Expand().Border(wxLEFT | wxRIGHT | wxBOTTOM, FromDIP(5)));
    SetSizer(sizer);

    Bind(wxEVT_SYS_COLOUR_CHANGED, &DatabasePage::on_sys_colour_change, this);
    if (wxWindow* top = wxGetTopLevelParent(parent))
        top->Bind(EVT_CONFIGURATION, &DatabasePage::on_configuration, this);
    m_later_timer.SetOwner(this, wxWindow::NewControlId());
    m_info_timer.SetOwner(this, wxWindow::NewControlId());
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { load_later_data(); }, m_later_timer.GetId());
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { update_info_page(false); }, m_info_timer.GetId());

    // Each tab selected once lays itself out; then the one last shown.
    for (PageTab tab : {PageTab::Information, PageTab::Chats, PageTab::Search}) select_tab(tab);
    Json stored = conf::get("LastActivePage");
    if (stored.is_object() && stored.contains(m_db->filename()) &&
        stored[m_db->filename()].is_number_integer()) {
        int index = stored[m_db->filename()].get<int>();
        if (index >= 0 && index <= static_cast<int>(PageTab::Online)) select_tab(static_cast<PageTab>(index));
    }

    // The page takes its place's size before the busy panel lets the window
    // lay it out: at its first, empty size its lists would get none.
    SetSize(parent->GetClientSize());
    Layout();
    m_loading = new BusyPanel(this, u(fmt::format("Loading \"{}\".", m_db->filename())));
    load_data();
    CallAfter([this] {
        if (!m_search || !m_search->IsShown()) return;
        m_search->SetFocus();
        m_search->SelectAll();
    });
}

DatabasePage::~DatabasePage() {
    m_alive = false;
    stop_workers();
    // The store is the window's; another page of the same file puts its own back when it renders.
    for (const auto& name : m_memory_images) {
        wxFileSystem files;
        if (std::unique_ptr<wxFSFile>(files.OpenFile("memory:" + u(name)))) wxMemoryFSHandler::RemoveFile(u(name));
    }
    if (wxWindow* top = wxGetTopLevelParent(GetParent()))
        top->Unbind(EVT_CONFIGURATION, &DatabasePage::on_configuration, this);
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
    m_header->SetMinSize(wxSize(FromDIP(100), -1));
    row->Add(m_header, wxSizerFlags(1).Centre().Border(wxRIGHT, FromDIP(15)));
    row->Add(label, wxSizerFlags().Centre().Border(wxRIGHT, FromDIP(5)));
    row->Add(m_search, wxSizerFlags().Centre().Border(wxRIGHT, FromDIP(5)));
    row->Add(toolbar, wxSizerFlags().Centre());
    sizer->Add(row, wxSizerFlags().Expand().Border(wxALL, FromDIP(5)));
}

void DatabasePage::add_tab(wxWindow* panel, PageTab tab, const wxString& label, const char*) {
    // Keep page order among the tabs present.
    size_t at = 0;
    for (const auto& [other, window] : m_tabs)
        if (other < tab) ++at;
    m_tabs[tab] = panel;
    m_book->InsertPage(at, panel, label, false, static_cast<int>(tab));
}

std::optional<size_t> DatabasePage::page_index(PageTab tab) const {
    auto it = m_tabs.find(tab);
    if (it == m_tabs.end()) return std::nullopt;
    int index = m_book->FindPage(it->second);
    if (index == wxNOT_FOUND) return std::nullopt;
    return static_cast<size_t>(index);
}

bool DatabasePage::select_tab(PageTab tab) {
    auto index = page_index(tab);
    if (!index) return false;
    m_book->SetSelection(*index);
    return true;
}

int DatabasePage::active_page_index() const {
    wxWindow* shown = m_book->GetCurrentPage();
    for (const auto& [tab, window] : m_tabs)
        if (window == shown) return static_cast<int>(tab);
    return 0;
}

SortableUltimateListCtrl* DatabasePage::chat_list() const { return m_chats_tab->chat_list(); }

ChatContentSTC* DatabasePage::chat_view() const { return m_chats_tab->chat_view(); }

ChatContentTimeline* DatabasePage::timeline() const { return m_chats_tab->timeline(); }

void DatabasePage::open_chat(int64_t chat_id) {
    auto it = std::find_if(m_chats.begin(), m_chats.end(), [&](const ChatPtr& c) { return c->id == chat_id; });
    if (it != m_chats.end()) m_chats_tab->load_chat(*it);
}

void DatabasePage::add_change_listener(std::function<void(const PageChange&)> listener) {
    m_listeners.push_back(std::move(listener));
}

void DatabasePage::notify(const PageChange& change) {
    for (const auto& listener : m_listeners) listener(change);
}

void DatabasePage::refresh_lists() { m_chats_tab->set_chats(m_chats); }

// ------------------------------------------------------------------- loading

void DatabasePage::load_data() {
    m_header->SetLabel(u(fmt::format("Database \"{}\":", one_line(m_db->filename()))));
    m_header->SetToolTip(u(m_db->filename()));
    // The search history: the last non-empty entry in the box.
    std::vector<std::string> history = conf::get_strings("SearchHistory");
    if (!history.empty() && !history.back().empty()) m_search->SetValue(u(history.back()));
    if (!history.empty() && history.back().empty()) {
        history.pop_back();
        conf::set("SearchHistory", Json(history));
    }
    std::vector<wxString> choices;
    for (const auto& entry : history) choices.push_back(u(entry));
    m_search->SetChoices(choices);
    // The lists are read beside the window thread, which answers input
    // meanwhile; the later stages follow once they are in.
    struct Lists {
        std::vector<ChatPtr> chats;
        std::vector<ContactPtr> contacts;
        std::string error;
    };
    auto lists = std::make_shared<Lists>();
    if (m_list_stop) *m_list_stop = true;
    if (m_list_reader.joinable()) m_list_reader.join();
    m_list_stop = std::make_shared<std::atomic<bool>>(false);
    auto stop = m_list_stop;
    m_list_reader = std::thread([this, stop, lists, db = m_db] {
        InterruptScope interruptible(*stop);
        try {
            lists->chats = db->get_conversations();
            lists->contacts = db->get_contacts();
        } catch (const std::exception& e) {
            if (*stop) return;
            lists->error = format_exc(e);
            log::exception("Could not load chat list from " + db->filename() + ".", e);
        }
        if (*stop) return;
        CallAfter([this, stop, lists] {
            if (*stop) return;
            if (m_loading) m_loading->Close();
            if (!lists->error.empty()) {
                status("Could not load chat list from {}.", m_db->filename());
                update_tabheader();
            } else {
                m_chats = std::move(lists->chats);
                m_contacts = std::move(lists->contacts);
                m_account_contact = nullptr;
                if (m_db->account()) {
                    m_account_contact = std::make_shared<ContactRecord>();
                    m_account_contact->row = *m_db->account();
                    m_account_contact->identity = m_db->id().value_or("");
                    m_account_contact->name = m_db->account()->get("name").text();
                    m_account_contact->is_account = true;
                }
                refresh_lists();
                m_later_timer.StartOnce(100);
            }
            m_info_timer.StartOnce(500);
        });
    });
}

void DatabasePage::load_later_data() {
    if (!m_alive) return;
    // The statistics read every message, seconds on a large file: they are
    // gathered beside the window thread on copies of the records, whose
    // figures the window thread then takes over.
    struct Later {
        std::vector<std::pair<ChatPtr, ChatPtr>> chats;  // original, copy
        std::vector<std::pair<ContactPtr, ContactPtr>> contacts;
        std::map<const ChatRecord*, ChatPtr> original_of;  // copies (linked entries too) to originals
        std::vector<ChatPtr> chat_copies;
        std::vector<ContactPtr> contact_copies;
        std::string error;
    };
    auto later = std::make_shared<Later>();
    auto copy_chat = [&](const ChatPtr& chat) {
        auto copy = std::make_shared<ChatRecord>(*chat);
        later->original_of[copy.get()] = chat;
        return copy;
    };
    for (const auto& chat : m_chats) {
        ChatPtr copy = copy_chat(chat);
        if (chat->linked_chat) copy->linked_chat = copy_chat(chat->linked_chat);
        later->chats.emplace_back(chat, copy);
        later->chat_copies.push_back(copy);
    }
    std::vector<ContactPtr> everyone;
    if (m_account_contact) everyone.push_back(m_account_contact);
    everyone.insert(everyone.end(), m_contacts.begin(), m_contacts.end());
    for (const auto& contact : everyone) {
        auto copy = std::make_shared<ContactRecord>(*contact);
        later->contacts.emplace_back(contact, copy);
        later->contact_copies.push_back(copy);
    }

    if (m_later_stop) *m_later_stop = true;
    if (m_later_reader.joinable()) m_later_reader.join();
    m_later_stop = std::make_shared<std::atomic<bool>>(false);
    auto stop = m_later_stop;
    m_later_reader = std::thread([this, stop, later, db = m_db] {
        // Closing the page stops the full scans at once, not after them.
        InterruptScope interruptible(*stop);
        try {
            db->get_conversations_stats(later->chat_copies);
            db->get_contacts_stats(later->contact_copies, later->chat_copies);
        } catch (const std::exception& e) {
            if (*stop) return;
            later->error = format_exc(e);
            log::exception("Error loading additional data from " + db->filename() + ".", e);
        }
        if (*stop) return;
        CallAfter([this, stop, later] {
            if (*stop) return;
            for (const auto& [chat, copy] : later->chats) {
                chat->message_count = copy->message_count;
                chat->first_message_datetime = copy->first_message_datetime;
                chat->last_message_datetime = copy->last_message_datetime;
                chat->created_datetime = copy->created_datetime;
                chat->last_activity_datetime = copy->last_activity_datetime;
                for (const char* column : {"creation_timestamp", "last_activity_timestamp"})
                    if (copy->row.header()->index(column)) chat->row.set(column, copy->row.get(column));
            }
            for (const auto& [contact, copy] : later->contacts) {
                contact->first_message_datetime = copy->first_message_datetime;
                contact->last_message_datetime = copy->last_message_datetime;
                contact->message_count_single = copy->message_count_single;
                contact->message_count_group = copy->message_count_group;
                contact->shared_files_count = copy->shared_files_count;
                contact->conversations = copy->conversations;
                for (auto& row : contact->conversations) {
                    auto chat = row.chat.lock();
                    auto it = chat ? later->original_of.find(chat.get()) : later->original_of.end();
                    row.chat = it != later->original_of.end() ? std::weak_ptr<ChatRecord>(it->second)
                                                              : std::weak_ptr<ChatRecord>();
                }
            }
            if (later->error.empty())
                status("Opened Skype database {}.", m_db->filename());
            else
                status("Error loading additional data from {}: {}", m_db->filename(), later->error);
            refresh_lists();
            update_tabheader();
        });
    });
}

void DatabasePage::update_tabheader() {
    m_ready = true;
    m_state.update_notebook_header();
}

void DatabasePage::stop_workers() {
    m_operation.stop();
    for (auto* stop : {&m_list_stop, &m_later_stop, &m_info_stop, &m_hash_stop})
        if (*stop) **stop = true;
    for (auto* worker : {&m_list_reader, &m_later_reader, &m_info_reader, &m_hasher})
        if (worker->joinable()) worker->join();
    m_later_timer.Stop();
    m_info_timer.Stop();
}

void DatabasePage::save_page_conf() {
    std::vector<std::string> history = conf::get_strings("SearchHistory");
    if (!history.empty() && history.back().empty()) history.pop_back();
    std::string text = m_search ? m_search->GetValue().utf8_string() : "";
    std::erase(history, text);
    history.push_back(text);
    size_t most = static_cast<size_t>(std::max<int64_t>(1, conf::get_int("MaxSearchHistory")));
    if (history.size() > most) history.erase(history.begin(), history.end() - static_cast<ptrdiff_t>(most));
    conf::set("SearchHistory", Json(history));
}

bool DatabasePage::has_column(const std::string& table, const std::string& column) const {
    for (const Row& row : m_db->get_table_columns(table))
        if (ascii_lower(row.get("name").text()) == ascii_lower(column)) return true;
    return false;
}

bool DatabasePage::refuse_while_busy(const std::string& what) {
    if (!m_operation.running()) return false;
    ask(u(fmt::format("{} is currently in progress, cannot {}.", m_operation.label(), what)),
        wxOK | wxICON_WARNING, this);
    return true;
}

bool DatabasePage::begin_operation(const std::string& label, const wxString& busy_text, Operation::Work work,
                                   Operation::Done done, std::function<void()> stopped) {
    wxWeakRef<BusyPanel> busy = new BusyPanel(this, busy_text);
    // The side tabs take no input meanwhile: the work may be changing what they show.
    m_book->Disable();
    auto end = [this, busy] {
        if (busy) busy->Close();
        m_book->Enable();
    };
    return m_operation.start(
        this, label, std::move(work),
        [end, done = std::move(done)](std::exception_ptr error) {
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
    event.Skip();
    bool share = false;
    if (!event.opts1.is_object() || !event.opts2.is_object()) return;
    for (const char* name : {"ShareDirectoryEnabled", "ShareDirectoryTemplate"})
        share = share || event.opts1.value(name, Json()) != event.opts2.value(name, Json());
    if (share) show_share_path();
}

void DatabasePage::on_sys_colour_change(wxSysColourChangedEvent& event) {
    event.Skip();
    CallAfter([this] {
        m_chats_tab->populate_chat_statistics();
        m_chats_tab->chat_list()->Refresh();
        update_accountinfo();
    });
}

// ---------------------------------------------------------- information tab

void DatabasePage::build_info_tab(wxWindow* parent) {
    auto* scrolled = static_cast<wxScrolledWindow*>(parent);
    scrolled->SetScrollRate(FromDIP(10), FromDIP(10));
    ColourManager::Manage(scrolled, "BackgroundColour", std::string("BgColour"));
    auto* columns = new wxBoxSizer(wxHORIZONTAL);
    auto bold_title = [&](const wxString& text) {
        auto* label = new wxStaticText(scrolled, wxID_ANY, text);
        wxFont font = label->GetFont();
        font.MakeBold();
        font.SetPointSize(10);
        label->SetFont(font);
        return label;
    };

    // Left: the account, and comparing with another database.
    auto* left = new wxBoxSizer(wxVERTICAL);
    left->Add(bold_title("Main account information"), wxSizerFlags().Border(wxBOTTOM, FromDIP(5)));
    m_account_panel = new wxPanel(scrolled);
    m_account_sizer = new wxBoxSizer(wxHORIZONTAL);
    m_account_panel->SetSizer(m_account_sizer);
    left->Add(m_account_panel, wxSizerFlags(1).Expand());
    m_compare = new NoteButton(
        scrolled, "Compare and &merge",
        "Choose another database or an archive to compare with, in order to merge their "
        "differences.",
        images::bitmap("ButtonCompare"), wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_RAISED);
    m_compare->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        DatabasePageEvent event(this, true, m_compare);
        if (wxWindow* top = wxGetTopLevelParent(this)) wxPostEvent(top, event);
    });
    left->Add(m_compare, wxSizerFlags().Expand().Border(wxTOP, FromDIP(10)));

    // Right: the database's figures.
    auto* right = new wxBoxSizer(wxVERTICAL);
    right->Add(bold_title("Database information"), wxSizerFlags().Border(wxBOTTOM, FromDIP(5)));
    auto* grid = new wxFlexGridSizer(2, FromDIP(3), FromDIP(10));
    grid->AddGrowableCol(1, 1);
    for (const auto& name : INFO_LABELS) {
        if (name.empty()) {
            grid->AddSpacer(FromDIP(10));
            grid->AddSpacer(FromDIP(10));
            continue;
        }
        auto* label = new wxStaticText(scrolled, wxID_ANY, u(name + ":"));
        ColourManager::Manage(label, "ForegroundColour", std::string("DisabledColour"));
        auto* value = new wxTextCtrl(scrolled, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                     wxTE_READONLY | wxBORDER_NONE);
        ColourManager::Manage(value, "BackgroundColour", std::string("BgColour"));
        // A path longer than the column shows whole in the tooltip.
        value->Bind(wxEVT_TEXT, [value](wxCommandEvent& event) {
            event.Skip();
            value->SetToolTip(value->GetValue());
        });
        grid->Add(label, wxSizerFlags().CentreVertical());
        grid->Add(value, wxSizerFlags(1).Expand());
        m_info_values[name] = value;
        if (name == "Shared files path") m_share_row = {label, value};
    }
    right->Add(grid, wxSizerFlags().Expand());
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* check = new wxButton(scrolled, wxID_ANY, "Check for corruption");
    check->SetToolTip("Check database integrity for corruption and recovery.");
    auto* share = new wxButton(scrolled, wxID_ANY, "Set shared files path");
    share->SetToolTip("Set or clear database-specific path for local shared files cache");
    auto* refresh = new wxButton(scrolled, wxID_ANY, "Refresh");
    for (wxButton* button : {check, share, refresh}) {
        button->Disable();
        buttons->Add(button, wxSizerFlags().Border(wxRIGHT, FromDIP(5)));
    }
    m_button_check = check;
    m_button_share = share;
    m_button_refresh = refresh;
    check->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { check_integrity(); });
    share->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { set_share_path(); });
    refresh->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { update_info_page(true); });
    right->AddStretchSpacer();
    right->Add(buttons, wxSizerFlags().Border(wxTOP, FromDIP(10)));

    columns->Add(left, wxSizerFlags(1).Expand().Border(wxALL, FromDIP(10)));
    columns->Add(right, wxSizerFlags(1).Expand().Border(wxALL, FromDIP(10)));
    scrolled->SetSizer(columns);
    update_accountinfo();
    show_share_path();
}

void DatabasePage::update_accountinfo() {
    if (!m_account_panel) return;
    m_account_panel->Freeze();
    m_account_sizer->Clear(true);
    wxBitmap picture = images::bitmap("AvatarDefaultLarge");
    const std::optional<Row>& account = m_db->account();
    if (account) {
        if (auto raw = get_avatar_raw(*account)) {
            wxLogNull quiet;  // a picture that does not decode keeps the default one
            wxMemoryInputStream stream(raw->data(), raw->size());
            wxImage image;
            if (image.LoadFile(stream, wxBITMAP_TYPE_PNG) && image.IsOk()) {
                // Fitted into 150 pixels either way: a small picture is not left a dot.
                int box = FromDIP(150);
                double scale = std::min(static_cast<double>(box) / image.GetWidth(),
                                        static_cast<double>(box) / image.GetHeight());
                image.Rescale(std::max(1, static_cast<int>(image.GetWidth() * scale)),
                              std::max(1, static_cast<int>(image.GetHeight() * scale)),
                              scale > 1 ? wxIMAGE_QUALITY_NEAREST : wxIMAGE_QUALITY_HIGH);
                picture = wxBitmap(image);
            }
        }
    }
    m_account_sizer->Add(new wxStaticBitmap(m_account_panel, wxID_ANY, picture),
                         wxSizerFlags().Top().Border(wxRIGHT, FromDIP(10)));
    auto* grid = new wxFlexGridSizer(2, FromDIP(3), FromDIP(10));
    grid->AddGrowableCol(1, 1);
    if (account) {
        for (const auto& [field, field_title] : account_field_titles()) {
            auto value = format_contact_field(*account, field);
            if (!value) continue;
            auto* label = new wxStaticText(m_account_panel, wxID_ANY, u(field_title + ":"));
            ColourManager::Manage(label, "ForegroundColour", std::string("DisabledColour"));
            long style =
                wxTE_READONLY | wxBORDER_NONE | (value->find('\n') != std::string::npos ? wxTE_MULTILINE : 0);
            auto* text = new wxTextCtrl(m_account_panel, wxID_ANY, u(*value), wxDefaultPosition,
                                        wxSize(-1, FromDIP(35)), style);
            text->SetMinSize(wxSize(-1, FromDIP(35)));
            ColourManager::Manage(text, "BackgroundColour", std::string("BgColour"));
            bool multiline = style & wxTE_MULTILINE;
            grid->Add(label, multiline ? wxSizerFlags().Top().Border(wxTOP, FromDIP(3))
                                       : wxSizerFlags().CentreVertical());
            grid->Add(text, wxSizerFlags(1).Expand());
        }
    }
    m_account_sizer->Add(grid, wxSizerFlags(1).Expand());
    m_account_panel->Layout();
    if (m_info) m_info->FitInside();
    m_account_panel->Thaw();
}

std::string DatabasePage::info_value(const std::string& label) const {
    auto it = m_info_values.find(label);
    if (it == m_info_values.end()) return "";
    return static_cast<wxTextCtrl*>(it->second)->GetValue().utf8_string();
}

void DatabasePage::show_share_path() {
    bool enabled = conf::get_bool("ShareDirectoryEnabled");
    for (wxWindow* window : m_share_row) window->Show(enabled);
    if (m_button_share) m_button_share->Enable(enabled && m_info_ready);
    if (m_button_share) m_button_share->Show(enabled);
    if (enabled) {
        try {
            static_cast<wxTextCtrl*>(m_info_values["Shared files path"])
                ->SetValue(u(m_db->get_share_path().string()));
        } catch (const std::exception& e) {
            log::exception("Error reading the shared files path of " + m_db->filename() + ".", e);
        }
    }
    if (m_info) m_info->Layout();
}

void DatabasePage::update_info_page(bool reload) {
    if (!m_alive || !m_db->is_open()) return;
    m_button_refresh->Disable();
    if (reload) {
        m_db->clear_cache();
        m_db->update_fileinfo();
        m_db->update_accountinfo();
        update_accountinfo();
    }
    auto set = [this](const std::string& label, const std::string& value) {
        static_cast<wxTextCtrl*>(m_info_values[label])->SetValue(u(value));
    };
    for (const auto& [label, window] : m_info_values) set(label, "");
    set("SHA-1 checksum", "Analyzing...");
    set("MD5 checksum", "Analyzing...");
    // Checksums of an earlier round no longer belong here.
    if (m_hash_stop) *m_hash_stop = true;
    // The summary counts every message, a second or more on a large file:
    // read beside the window thread, shown when back, and the checksums
    // follow it.
    if (m_info_stop) *m_info_stop = true;
    if (m_info_reader.joinable()) m_info_reader.join();
    m_info_stop = std::make_shared<std::atomic<bool>>(false);
    auto stop = m_info_stop;
    m_info_reader = std::thread([this, stop, set, db = m_db] {
        GeneralStatistics stats;
        InterruptScope interruptible(*stop);
        try {
            stats = db->get_general_statistics(true);
        } catch (const std::exception& e) {
            if (*stop) return;
            log::exception("Error reading statistics of " + db->filename() + ".", e);
        }
        if (*stop) return;
        CallAfter([this, stop, stats, set] {
            if (*stop || !m_alive) return;
            auto number = [&](const std::string& key) -> std::optional<int64_t> {
                auto it = stats.values.find(key);
                if (it == stats.values.end() || it->second.is_null()) return std::nullopt;
                return it->second.integer();
            };
            if (auto n = number("chats")) set("Conversations", format_thousands(*n));
            if (auto n = number("contacts")) set("Contacts", format_thousands(*n));
            if (auto n = number("messages")) {
                std::string text = format_thousands(*n);
                if (auto sent = number("messages_from"))
                    text += fmt::format(" ({} sent and {} received)", format_thousands(*sent),
                                        format_thousands(number("messages_to").value_or(0)));
                set("Messages", text);
            }
            if (auto n = number("transfers")) {
                std::string text = plural("file transfer", *n, commas());
                if (auto shares = number("shares"); shares && *shares > 0)
                    text += ", " + plural("other share", *shares, commas());
                if (auto local = number("shared_files"); local && *local > 0)
                    text += fmt::format(", {} locally on disk", format_thousands(*local));
                set("File sharing", text);
            }
            for (const auto& [label, prefix] : std::vector<std::pair<std::string, std::string>>{
                     {"Last message", "lastmessage_"}, {"First message", "firstmessage_"}}) {
                if (stats.text(prefix + "dt").empty() && stats.text(prefix + "from").empty()) continue;
                std::string text = stats.text(prefix + "dt") + " " + stats.text(prefix + "from");
                bool own = m_db->id() && stats.text(prefix + "skypename") == *m_db->id();
                bool group = number(prefix + "chattype").value_or(CHATS_TYPE_SINGLE) != CHATS_TYPE_SINGLE;
                bool known = !stats.text(prefix + "chat").empty();
                if (known && (own || group)) text += " in " + stats.text(prefix + "chat");
                set(label, text);
            }
            set("Full path", m_db->filename());
            set("File size", fmt::format("{} ({})", format_bytes(static_cast<double>(m_db->filesize())),
                                         format_bytes(static_cast<double>(m_db->filesize()), 2, false)));
            set("Last modified", format_local(m_db->last_modified(), "%Y-%m-%d %H:%M:%S"));
            show_share_path();
            start_checksums();
        });
    });
}

void DatabasePage::start_checksums() {
    if (m_hash_stop) *m_hash_stop = true;
    if (m_hasher.joinable()) m_hasher.join();
    m_hash_stop = std::make_shared<std::atomic<bool>>(false);
    auto stop = m_hash_stop;
    std::string path = m_db->filename();
    m_hasher = std::thread([this, stop, path] {
        Checksums sums = file_checksums(path, *stop);
        if (*stop) return;
        CallAfter([this, stop, sums] {
            if (*stop) return;
            auto set = [this](const std::string& label, const std::string& value) {
                static_cast<wxTextCtrl*>(m_info_values[label])->SetValue(u(value));
            };
            set("SHA-1 checksum", sums.error.empty() ? sums.sha1 : sums.error);
            set("MD5 checksum", sums.error.empty() ? sums.md5 : sums.error);
            m_info_ready = true;
            m_button_check->Enable();
            m_button_refresh->Enable();
            show_share_path();
        });
    });
}

// ------------------------------------------------------- integrity, recovery

void DatabasePage::check_integrity() {
    if (refuse_while_busy("check integrity")) return;
    const std::string filename = m_db->filename();
    status("Checking integrity of {}.", filename);
    auto errors = std::make_shared<std::vector<std::string>>();
    begin_operation(
        "Integrity check", u(fmt::format("Checking integrity of {}.", filename)),
        [db = m_db, errors](const std::atomic<bool>&) { *errors = db->check_integrity(); },
        [this, errors](std::exception_ptr error) {
            with_exception(error, [&](const std::exception& e) { *errors = {format_exc(e)}; });
            integrity_checked(*errors);
        });
}

void DatabasePage::integrity_checked(const std::vector<std::string>& errors) {
    const std::string& filename = m_db->filename();
    if (errors.empty()) {
        ask("No database errors detected.", wxOK | wxICON_INFORMATION, this);
        return;
    }
    log::info("Errors found in {}: {}", filename, join(errors, ", "));
    std::string listed = cut(join(errors, "\n- "));
    if (ask(u(fmt::format(
                "A number of errors were found in {}:\n\n- {}\n\nRecover as much as possible to a new "
                "database?",
                filename, listed)),
            wxYES_NO | wxICON_WARNING, this) != wxYES)
        return;
    FileRequest request;
    request.message = "Save recovered data as";
    request.folder = fs::path(filename).parent_path().string();
    request.name = fs::path(filename).stem().string() + " (recovered)";
    request.wildcard = "SQLite database (*.db)|*.db|All files|*.*";
    FileAnswer answer = ask_file(request, this);
    if (answer.path.empty()) return;
    recover_to(answer.path);
}

bool DatabasePage::recover_to(const std::string& target_in) {
    const std::string& filename = m_db->filename();
    std::error_code ec;
    fs::path target = fs::weakly_canonical(fs::absolute(target_in), ec);
    if (ec) target = fs::absolute(target_in);
    if (target.string() == filename) {
        ask(u(fmt::format("Cannot recover data from {} to itself.", filename)), wxOK | wxICON_WARNING, this);
        return false;
    }
    // Another file the program holds open or fills is no target either.
    if (m_state.is_importing(target.string())) {
        ask(u(fmt::format("{} is currently being imported to, cannot recover data to it.", target.string())),
            wxOK | wxICON_WARNING, this);
        return false;
    }
    if (m_state.find_database(target.string()) || m_state.has_page(target.string())) {
        ask(u(fmt::format("{} is currently open in {}, cannot recover data to it.", target.string(),
                          conf::get_string("Title"))),
            wxOK | wxICON_WARNING, this);
        return false;
    }
    if (refuse_while_busy("recover data")) return false;
    status_logged(fmt::format("Recovering data from {} to {}.", filename, target.string()));
    bool existed = fs::exists(target, ec);
    auto errors = std::make_shared<std::vector<std::string>>();
    return begin_operation(
        "Recovery", u(fmt::format("Recovering data from {}\nto {}.", filename, target.string())),
        [db = m_db, errors, target](const std::atomic<bool>&) { *errors = db->recover_data(target); },
        [this, errors, target, existed](std::exception_ptr error) {
            const std::string& source = m_db->filename();
            if (error) {
                // A file the recovery itself began is no recovered database.
                std::error_code failed;
                if (!existed) fs::remove(target, failed);
                with_exception(error, [&](const std::exception& e) {
                    log::exception("Error recovering data from " + source + ".", e);
                    status("Error recovering data from {}: {}", source, format_exc(e));
                    ask(u(fmt::format("Error recovering data from {}:\n\n{}", source, format_exc(e))),
                        wxOK | wxICON_ERROR, this);
                });
                return;
            }
            status_logged(fmt::format("Recovery to {} complete.", target.string()));
            std::string extra;
            if (!errors->empty())
                extra = "\n\nErrors occurred during the recovery, more details in log window:\n\n- " +
                        cut(join(*errors, "\n- "));
            ask(u(fmt::format("Recovery to {} complete.{}", target.string(), extra)),
                wxOK | wxICON_INFORMATION, this);
            // The new file in its folder, in the file manager.
            (void)show_file(target.string());
        },
        // Stopped halfway (the page closing): the half-made file goes.
        [target, existed] {
            std::error_code failed;
            if (!existed) fs::remove(target, failed);
        });
}

void DatabasePage::set_share_path() {
    std::optional<Value> option = m_db->get_internal_option("ShareDirectory");
    std::string current = option && !option->is_null() ? option->text() : "";
    auto answer =
        ask_text("Set relative or absolute path for local shared files folder\nor leave blank for default:",
                 u(current), "", this);
    if (!answer) return;
    std::string value = trimmed(*answer);
    if (value == current) return;
    try {
        m_db->rename_share_path(value.empty() ? std::nullopt : std::optional<fs::path>(value));
    } catch (const std::exception& e) {
        log::exception("Error setting the shared files path of " + m_db->filename() + ".", e);
        status("Error setting shared files path: {}", format_exc(e));
        ask(u(fmt::format("Error setting shared files path:\n\n{}", format_exc(e))), wxOK | wxICON_ERROR,
            this);
    }
    show_share_path();
}

// ------------------------------------------------------------------ renaming

bool DatabasePage::rename_chat(const ChatPtr& chat) {
    if (!chat || !has_column("Conversations", "given_displayname")) return false;
    const Value& given = chat->row.get("given_displayname");
    bool has_given = !given.is_null() && !given.text().empty();
    auto answer = ask_text("Give new display name for the conversation", u(chat->title), "", this);
    if (!answer) return false;
    std::string name = trimmed(*answer);
    if (name == chat->title || (name.empty() && !has_given)) return false;
    if (name.empty()) {
        auto fallback = chat_title_fallback(*chat);
        std::string to = fallback ? fmt::format("{} \"{}\"", fallback->field, trimmed(fallback->value))
                                  : fmt::format("\"#{}\"", chat->id);
        if (ask(u(fmt::format("Remove given display name, falling back to {}?", to)),
                wxOK | wxCANCEL | wxICON_QUESTION, this) != wxOK)
            return false;
    }
    try {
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
    Value stored = name.empty() ? Value(nullptr) : Value(name);
    try {
        Row values = record;
        values.set("given_displayname", stored);
        m_db->update_row(account ? "Accounts" : "Contacts", values, record);
    } catch (const std::exception& e) {
        log::exception("Error renaming contact in " + m_db->filename() + ".", e);
        status("Error renaming contact: {}", format_exc(e));
        return false;
    }
    contact->row.set("given_displayname", stored);
    contact->name = name.empty() ? fallback : name;
    contact->row.set("name", Value(contact->name));
    if (account) {
        m_db->update_accountinfo();
        if (m_db->account()) contact->row = *m_db->account();
        update_accountinfo();
    }
    notify({account ? PageChange::AccountRenamed : PageChange::ContactRenamed, {}, {contact}});
    return true;
}

// ------------------------------------------------------------------ deleting

bool DatabasePage::delete_chats(const std::vector<ChatPtr>& chats) {
    if (chats.empty()) return false;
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

    std::set<int64_t> deleting;
    for (const auto& chat : chats) deleting.insert(chat->id);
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
        if (answer == wxCANCEL) return false;
        if (answer == wxNO) contacts.clear();
    }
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

    // The worker gets copies: the statistics may still be filling the page's records.
    std::vector<ChatPtr> chat_copies;
    for (const auto& chat : chats) chat_copies.push_back(std::make_shared<ChatRecord>(*chat));
    std::vector<ContactPtr> contact_copies;
    for (const auto& contact : contacts) contact_copies.push_back(std::make_shared<ContactRecord>(*contact));
    auto counts = std::make_shared<std::map<std::string, int64_t>>();
    return begin_operation(
        "Deletion", "Deleting...",
        [db = m_db, chat_copies, contact_copies, counts](const std::atomic<bool>&) {
            *counts = db->delete_data(chat_copies, contact_copies);
        },
        [this, chats, contacts, affected, deleting, counts](std::exception_ptr error) mutable {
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

    std::erase_if(m_chats, [&](const ChatPtr& chat) { return deleting.count(chat->id) > 0; });
    std::set<std::string> gone;
    for (const auto& contact : contacts) gone.insert(contact->identity);
    std::erase_if(m_contacts, [&](const ContactPtr& contact) { return gone.count(contact->identity) > 0; });
    std::erase_if(affected, [&](const ContactPtr& contact) { return gone.count(contact->identity) > 0; });
    if (m_account_contact) affected.push_back(m_account_contact);
    try {
        m_db->get_contacts_stats(affected, m_chats);
    } catch (const std::exception& e) {
        log::exception("Error collecting contact statistics of " + m_db->filename() + ".", e);
    }
    notify({PageChange::ChatsDeleted, chats, contacts});
    busy->Close();
    CallAfter([this] {
        if (m_info_ready) update_info_page(true);
    });

    int64_t conversations = 0, messages = 0, deleted_contacts = 0, others = 0;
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
    Timestamp start, end;
    if (do_timerange) {
        for (const auto& [which, blank, bound] :
             std::vector<std::tuple<std::string, std::string, Timestamp*>>{
                 {"start", "start from first", &start}, {"end", "end at last", &end}}) {
            auto answer =
                ask_text(u(fmt::format("Enter {} date as YYYY-MM-DD, or leave blank to {}:", which, blank)),
                         "", "Date range", this);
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
        fields["skypename"] = fs::path(m_db->filename()).filename().string();
        request.message = "Save chats file";
        request.name = safe_filename(
            name.empty() ? fill_name_template(conf::get_string("ExportDbTemplate"), fields) : name);
        request.wildcard = CHAT_WILDCARD_SINGLEFILE;
    } else if (chats.size() == 1) {
        const ChatPtr& chat = chats.front();
        for (size_t i = 0; i < chat->row.size(); ++i)
            fields[chat->row.names()[i]] = chat->row.values()[i].text();
        fields["title"] = chat->title;
        fields["title_long"] = chat->title_long;
        fields["title_long_lc"] = chat->title_long_lc;
        request.message = "Save chat";
        request.name = safe_filename(fill_name_template(conf::get_string("ExportChatTemplate"), fields));
        request.wildcard = CHAT_WILDCARD;
        request.filter_index = 2;
    } else {
        request.message = "Choose folder where to save chat files";
        request.name = "Filename will be ignored";
        request.wildcard = CHAT_WILDCARD;
        request.filter_index = 2;
        request.overwrite_prompt = false;
    }
    request.folder = fs::current_path().string();
    FileAnswer answer = ask_file(request, this);
    if (answer.path.empty()) return false;
    ChatFormatChoice choice =
        do_singlefile ? ChatFormatChoice{"xlsx", false} : chat_format_choice(answer.filter_index);
    std::string format = choice.format;
    bool multi = !do_singlefile && chats.size() > 1;
    fs::path target = multi ? fs::path(answer.path).parent_path() : fs::path(answer.path);
    ChatExportOptions options;
    options.multi = multi;
    options.files_folder = choice.files_folder;
    options.start = start;
    options.end = end;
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
    std::vector<ChatPtr> selected = m_chats_tab->selected_chats();
    std::vector<ChatPtr> shown = m_chats_tab->shown_chats();
    wxMenu menu;
    auto item = [&](wxMenu* into, const wxString& label, std::function<void()> action, bool enabled = true) {
        wxMenuItem* entry = into->Append(wxID_ANY, label);
        entry->Enable(enabled);
        into->Bind(
            wxEVT_MENU, [action = std::move(action)](wxCommandEvent&) { action(); }, entry->GetId());
    };
    // Deferred: the export's dialogs open after the menu has closed.
    auto later = [this](std::vector<ChatPtr> chats, bool all, bool single, bool range) {
        return [this, chats = std::move(chats), all, single, range] {
            CallAfter([this, chats, all, single, range] { export_chats(chats, all, single, range); });
        };
    };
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
    item(range_menu, "Selected chats into individual &files", later(selected, false, false, true),
         !selected.empty());
    item(range_menu, "Selected chats into a single &Excel workbook, with separate sheets",
         later(selected, false, true, true), !selected.empty());
    range_menu->AppendSeparator();
    item(range_menu, "All chats into &individual files", later(shown, true, false, true));
    item(range_menu, "&All chats into a single Excel workbook, with separate sheets",
         later(shown, true, true, true));
    menu.AppendSubMenu(range_menu, "Export &date range")->Enable(!shown.empty());
    wxWindow* parent = button->GetParent();
    parent->PopupMenu(&menu, button->GetPosition() + wxPoint(0, button->GetSize().y));
}

void DatabasePage::start_export(const std::vector<ChatPtr>& chats, bool date_range, bool single_workbook) {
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
    return ChatSaveTarget{answer.path, choice.format, choice.files_folder};
}

void DatabasePage::export_chat_messages(const ChatPtr& chat, std::vector<MessageRecord> messages,
                                        std::optional<ChatSaveTarget> target) {
    if (!chat || refuse_while_busy("export")) return;
    if (!target) {
        std::string name =
            fill_name_template(conf::get_string("ExportChatTemplate"), chat_name_fields(*chat));
        target = ask_chat_save_target(chat, name);
        if (!target) return;
    }
    ChatExportOptions options;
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

void DatabasePage::sync_chats(const std::vector<ChatPtr>&, bool) {
    // Synchronising goes through the online tab; can_sync() keeps the menu
    // from offering it until the page has one.
}

void DatabasePage::open_contact(const std::string&) {
    // Contacts open in the contacts tab; without it a statistics link to a
    // contact stays where it is.
    select_tab(PageTab::Contacts);
}

std::optional<std::string> DatabasePage::ask_image_save_path(const std::string& default_name,
                                                             const std::string& format) {
    FileRequest request;
    request.message = "Save image as";
    request.name = default_name;
    request.wildcard = IMAGE_WILDCARD;
    auto it = std::find(IMAGE_EXTS.begin(), IMAGE_EXTS.end(), format == "jpeg" ? "jpg" : format);
    if (it == IMAGE_EXTS.end()) it = std::find(IMAGE_EXTS.begin(), IMAGE_EXTS.end(), "png");
    request.filter_index = static_cast<int>(it - IMAGE_EXTS.begin());
    request.folder = fs::current_path().string();
    FileAnswer answer = ask_file(request, this);
    if (answer.path.empty()) return std::nullopt;
    std::error_code ec;
    fs::current_path(fs::path(answer.path).parent_path(), ec);
    return answer.path;
}

}  // namespace parlaverse::gui
