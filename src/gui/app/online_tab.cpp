/*
 * Builds the login and synchronisation page, turns clicks into work records for a background
 * worker, and shows what comes back. Window-thread methods queue a record with an action; while it
 * runs, on_progress reads each step on the worker's thread and posts it to on_live_result, and the
 * worker's own results arrive through on_worker_result. Posted calls change widgets on the window
 * thread and do nothing to them once m_stopped is set. m_login and m_worker are both null when the
 * database has no usable login object, so entry points test m_login before they queue.
 */
#include "gui/app/online_tab.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/html/htmlwin.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "core/conf.h"
#include "core/error.h"
#include "core/log.h"
#include "core/text.h"
#include "core/util.h"
#include "db/skype_database.h"
#include "export/template.h"
#include "export/template_texts.h"
#include "gui/app/about_dialog.h"
#include "gui/app/online/sync_panel.h"
#include "gui/app/page_text.h"
#include "gui/controls/ask.h"
#include "gui/controls/colour_manager.h"
#include "gui/controls/drawn.h"
#include "gui/frame/guibase.h"
#include "gui/images/images.h"
#include "live/live_thread.h"
#include "live/session.h"

namespace parlaverse::gui {

using namespace page_text;

namespace {

// A flag of a Login entry; the file is not type-checked.
bool flag(const Json& entry, const char* key, bool fallback) {
    // A missing key and a value of another type both give the fallback: an entry of {"auto": 1}
    // with fallback false reads as false, since 1 is not a boolean.
    auto it = entry.find(key);
    return it != entry.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

void save_settings() {
    run_once("save-settings", [] { conf::save(); });
}

wxStaticText* bold_title(wxWindow* parent, const wxString& text) {
    auto* label = new wxStaticText(parent, wxID_ANY, text);
    wxFont font = label->GetFont();
    font.MakeBold();
    font.SetPointSize(10);
    label->SetFont(font);
    return label;
}

// Also the label of sync_files without chats and of sync_items, whatever part of the database
// those update.
const char* const FULL_SYNC_LABEL = "Updating local database from Skype online service..";

}  // namespace

OnlineTab::OnlineTab(wxWindow* parent, OnlineTabHost& host)
    : wxPanel(parent), m_host(host), m_db(host.db()), m_path(m_db->filename()) {
    // The cast gives null when the live object is of another type; the page is then built but gets
    // no reader or worker, and update_liveinfo disables it.
    m_login = dynamic_cast<live::SkypeLogin*>(&m_db->live());
    build();
    // The widgets must exist before the worker does, because its results end in m_sync and the
    // login fields. The reader comes before the worker, whose callback flushes it.
    if (m_login) {
        m_reader = std::make_unique<live::SyncReader>(*m_db);
        m_worker = std::make_unique<live::LiveThread>(
            [this](WorkRecord result) {
                // What the last records named but were not yet read back with.
                auto left = std::make_shared<live::SyncUpdate>(m_reader->flush());
                // The flushed records go to the host before the result is handled, so that when
                // online_work_done is called the host already has everything the work wrote. The
                // shared pointer keeps the update alive until the window thread gets to it.
                CallAfter([this, left, result = std::move(result)] {
                    if (!m_stopped && (!left->chats.empty() || !left->contacts.empty())) m_host.take_synced(*left);
                    on_worker_result(result);
                });
            },
            *m_login);
        // Set after m_worker is assigned, because on_progress dereferences it without a check.
        m_login->set_progress([this](const WorkRecord& record) { return on_progress(record); });
    }
    // Skip lets other handlers see the event too. Rendering waits until the event is over, so it
    // reads the colours as those handlers left them in conf.
    Bind(wxEVT_SYS_COLOUR_CHANGED, [this](wxSysColourChangedEvent& event) {
        event.Skip();
        CallAfter([this] { render_fail_info(); });
    });
    if (wxWindow* top = wxGetTopLevelParent(parent))
        top->Bind(EVT_CONFIGURATION, &OnlineTab::on_configuration, this);
}

// The worker is joined here while the members and child widgets still exist. Unbind repeats the
// arguments of the Bind in the constructor, which wx needs to find that binding.
OnlineTab::~OnlineTab() {
    stop();
    if (wxWindow* top = wxGetTopLevelParent(GetParent()))
        top->Unbind(EVT_CONFIGURATION, &OnlineTab::on_configuration, this);
}

void OnlineTab::stop() {
    // The flag goes first, so that calls already posted to the window find it set and drop their
    // results. Joining comes before the progress callback is cleared: by then no worker call can
    // still be using it. The join blocks the window thread until the worker has finished.
    m_stopped = true;
    if (m_worker) {
        m_worker->stop();
        m_worker->join();
    }
    // The login outlives the page when others use the database.
    if (m_login) m_login->set_progress(nullptr);
    m_sync->stop_gauge();
}

bool OnlineTab::is_logged_in() const { return m_login && m_login->is_logged_in(); }

bool OnlineTab::is_working() const { return m_worker && m_worker->is_working(); }

// ------------------------------------------------------------------- layout

void OnlineTab::build() {
    // Creates the widgets with their parents, lays them out, and binds events last. Stored values
    // are not read here but in update_liveinfo, apart from the visibility of the files button.
    auto* splitter = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                          wxSP_LIVE_UPDATE | wxSP_NOBORDER);
    splitter->SetMinimumPaneSize(FromDIP(300));

    // Left: logging in.
    auto* left = new wxPanel(splitter);
    auto* left_sizer = new wxBoxSizer(wxVERTICAL);
    auto* grid = new wxFlexGridSizer(3, FromDIP(5), FromDIP(5));
    grid->AddGrowableCol(1, 1);
    m_user = new wxTextCtrl(left, wxID_ANY);
    // The name is read-only in the field; it changes through the dialog behind the Change button,
    // which writes it to the account row.
    m_user->Disable();
    m_change = new wxButton(left, wxID_ANY, "Change", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
    // Without wxTE_PROCESS_ENTER the field would send no wxEVT_TEXT_ENTER, and Enter would not log
    // in.
    m_password = new wxTextCtrl(left, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                wxTE_PASSWORD | wxTE_PROCESS_ENTER);
    grid->Add(new wxStaticText(left, wxID_ANY, "Username:"), wxSizerFlags().CentreVertical());
    grid->Add(m_user, wxSizerFlags(1).Expand());
    grid->Add(m_change, wxSizerFlags().CentreVertical());
    grid->Add(new wxStaticText(left, wxID_ANY, "&Password:"), wxSizerFlags().CentreVertical());
    grid->Add(m_password, wxSizerFlags(1).Expand());
    // Fills the third cell of the second row, as the grid places its children in order, three to a
    // row.
    grid->AddSpacer(0);

    m_remember = new wxCheckBox(left, wxID_ANY, "&Remember password");
    m_remember->SetToolTip("Store password for this database locally");
    m_auto_login = new wxCheckBox(left, wxID_ANY, "Log in &automatically");
    m_auto_login->SetToolTip(
        "Log in to Skype online service automatically on opening this database next time");
    m_auto_sync = new wxCheckBox(left, wxID_ANY, "Synchronize history &automatically");
    m_auto_sync->SetToolTip(
        "Update database from Skype online service automatically on opening this database "
        "next time");
    // Two lines: a failure's reason is often longer than the field is wide.
    m_login_status =
        new wxTextCtrl(left, wxID_ANY, "", wxDefaultPosition, wxSize(-1, 2 * GetCharHeight() + FromDIP(6)),
                       wxTE_READONLY | wxTE_MULTILINE | wxTE_NO_VSCROLL | wxTE_WORDWRAP | wxBORDER_NONE);
    ColourManager::Manage(m_login_status, "BackgroundColour", std::string("WidgetColour"));
    m_login_button =
        new NoteButton(left, "&Log in",
                       "After login, local database can be updated from Skype "
                       "online service.\nAdditionally, HTML export can download and include shared media.",
                       images::bitmap("ButtonLogin"));
    m_fail_info = new wxHtmlWindow(left, wxID_ANY, wxDefaultPosition, FromDIP(wxSize(-1, 130)),
                                   wxHW_SCROLLBAR_AUTO | wxBORDER_NONE);
    // Stays hidden until on_login_result reports a failure; set_logged_in_view hides it again.
    m_fail_info->Hide();

    left_sizer->Add(bold_title(left, "Log in to Skype online account"),
                    wxSizerFlags().Border(wxBOTTOM, FromDIP(10)));
    left_sizer->Add(grid, wxSizerFlags().Expand().Border(wxBOTTOM, FromDIP(5)));
    for (wxCheckBox* box : {m_remember, m_auto_login, m_auto_sync})
        left_sizer->Add(box, wxSizerFlags().Border(wxBOTTOM, FromDIP(3)));
    left_sizer->Add(m_login_status, wxSizerFlags().Expand().Border(wxTOP | wxBOTTOM, FromDIP(5)));
    left_sizer->Add(m_login_button, wxSizerFlags().Expand().Border(wxBOTTOM, FromDIP(10)));
    left_sizer->Add(m_fail_info, wxSizerFlags(1).Expand());
    // A gap before the divider.
    auto* left_outer = new wxBoxSizer(wxVERTICAL);
    left_outer->Add(left_sizer, wxSizerFlags(1).Expand().Border(wxRIGHT, FromDIP(10)));
    left->SetSizer(left_outer);

    // Right: synchronising.
    SyncPanel::Hooks hooks;
    hooks.sync_all = [this] { sync_all(); };
    hooks.sync_selected = [this] { choose_and_sync_chats(); };
    hooks.sync_files = [this] { choose_and_sync_files(); };
    hooks.stop = [this] { stop_sync(); };
    hooks.open_chat = [this](const std::string& identity) { m_host.show_synced_chat(identity); };
    hooks.option = [this](const std::string& key, bool value) { on_change_option(key, value); };
    m_sync = new SyncPanel(splitter, std::move(hooks));
    m_sync->show_files_button(conf::get_bool("ShareDirectoryEnabled"));

    // Split at the middle of the splitter's first size; growing, the login
    // side takes less than half of what is added.
    splitter->SetSashGravity(0.4);
    splitter->SplitVertically(left, m_sync, 0);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(splitter, wxSizerFlags(1).Expand().Border(wxALL, FromDIP(10)));
    SetSizer(sizer);

    m_change->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_change_live_user(); });
    // Fires on each edit by the user, so a remembered password follows the field as it is typed.
    // The null box tells the handler that no checkbox was the cause.
    m_password->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { on_change_ctrl_login(nullptr, true); });
    m_password->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { login(); });
    // The box is captured by value: each handler needs its own pointer, not the loop variable.
    for (wxCheckBox* box : {m_remember, m_auto_login, m_auto_sync})
        box->Bind(wxEVT_CHECKBOX, [this, box](wxCommandEvent&) { on_change_ctrl_login(box, false); });
    m_login_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { login(); });
    m_fail_info->Bind(wxEVT_HTML_LINK_CLICKED,
                      [](wxHtmlLinkEvent& event) { open_link(event.GetLinkInfo().GetHref()); });
}

void OnlineTab::render_fail_info() {
    // Stays empty if the template fails to expand, as the assignment is then never reached; the
    // notice is shown blank and m_fail_html is empty too.
    std::string html;
    try {
        // The notice is a box of its own on the panel's colour.
        html = fmt::format("<body bgcolor=\"{}\" text=\"{}\" link=\"{}\">", conf::get_string("WidgetColour"),
                           conf::get_string("FgColour"), conf::get_string("LinkColour")) +
               Template(std::string(template_text("LOGIN_FAIL_INFO")), true, true).expand() + "</body>";
    } catch (const std::exception& e) {
        log::exception("Error rendering the login failure notice.", e);
    }
    m_fail_html = html;
    m_fail_info->SetBackgroundColour(wxColour(u(conf::get_string("WidgetColour"))));
    m_fail_info->SetPage(u(html));
}

std::string OnlineTab::login_status() const { return m_login_status->GetValue().utf8_string(); }
std::string OnlineTab::progress_label() const { return m_sync->label_text(); }
std::string OnlineTab::status_text() const { return m_sync->status_text(); }
bool OnlineTab::is_fail_info_shown() const { return m_fail_info->IsShown(); }

// -------------------------------------------------------- the stored state

void OnlineTab::update_liveinfo() {
    // Without a login object the children of the tab are disabled, which takes the splitter and
    // both its sides with it, and no stored state is read.
    if (!m_login) {
        m_login_status->SetValue("Logging in to Skype online is not available in this build.");
        for (wxWindow* child : GetChildren()) child->Disable();
        return;
    }
    const std::string user = m_db->username().value_or("");
    // ChangeValue sends no text event. For the password field below this matters: SetValue would
    // run on_change_ctrl_login and write settings while they are only being shown.
    m_user->ChangeValue(u(user));
    m_login_button->SetLabel(u(fmt::format("&Log in as '{}'", user)));
    m_login_button->GetParent()->Layout();
    std::optional<std::string> password;
    // A password that cannot be decoded is logged and treated as absent, so the rest of the stored
    // state still shows.
    try {
        password = conf::get_stored_password(m_path);
    } catch (const std::exception& e) {
        log::error("Error decoding stored password: {}", format_exc(e));
    }
    m_password->ChangeValue(u(password.value_or("")));
    const Json entry = conf::get_login(m_path);
    // Each option counts only when the one above it is on: with store false, auto true and sync
    // true in the entry, all three boxes end up clear. set_login_controls reads these boxes, so it
    // has to come after them.
    m_remember->SetValue(flag(entry, "store", false));
    m_auto_login->SetValue(m_remember->GetValue() && flag(entry, "auto", false));
    m_auto_sync->SetValue(m_auto_login->GetValue() && flag(entry, "sync", false));
    m_sync->set_options(flag(entry, "sync_contacts", true), flag(entry, "sync_older", true));
    set_login_controls(true);
    if (is_logged_in()) {
        set_logged_in_view();
    } else {
        // Changing the name edits the account row, so the button needs one to exist.
        m_change->Enable(m_db->account().has_value());
        m_login_button->Enable();
        m_sync->set_state(false, false);
    }
    Layout();
}

void OnlineTab::set_login_controls(bool enabled) {
    // Keeps the boxes in a chain: even when enabled, automatic login needs Remember ticked and
    // automatic sync needs automatic login ticked. It reads the current ticks, so callers set
    // those first. The Change and Log in buttons are handled by the callers.
    m_password->Enable(enabled);
    m_remember->Enable(enabled);
    // Logging in automatically needs the password, syncing automatically the login.
    m_auto_login->Enable(enabled && m_remember->GetValue());
    m_auto_sync->Enable(enabled && m_auto_login->GetValue());
}

void OnlineTab::set_logged_in_view() {
    m_login_status->SetValue(u(fmt::format("Logged in to Skype as \"{}\"", m_db->username().value_or(""))));
    m_change->Disable();
    m_login_button->Disable();
    if (m_fail_info->IsShown()) {
        m_fail_info->Hide();
        m_fail_info->GetParent()->Layout();
    }
    // Passes m_working rather than false, so a view refresh during a sync keeps showing it as
    // running.
    m_sync->set_state(true, m_working);
}

void OnlineTab::on_change_ctrl_login(wxCheckBox* box, bool password_edited) {
    // Clears dependent boxes from the top down, then stores the result. Clearing Remember with all
    // three ticked also clears the other two, skips the storing branch, and ends in the branch
    // that drops the flag and the password.
    if (!m_remember->GetValue()) m_auto_login->SetValue(false);
    if (!m_auto_login->GetValue()) m_auto_sync->SetValue(false);
    // The password field's own state stands for whether the controls are enabled at present, so
    // this refresh does not unlock them during a login.
    set_login_controls(m_password->IsEnabled());
    const std::string password = m_password->GetValue().utf8_string();
    // Read before anything is written: it tells the last branch whether an earlier login was
    // remembered and has to be removed.
    const bool stored = flag(conf::get_login(m_path), "store", false);
    if (m_remember->GetValue()) {
        try {
            // The password is written only when it was edited or Remember was just clicked. A
            // click on one of the automatic boxes goes to the other branch and leaves the stored
            // password alone.
            if ((password_edited || box == m_remember) && !password.empty()) {
                conf::remember_password(m_path, password);
            } else {
                // An emptied field leaves nothing to remember.
                if (password_edited) conf::forget_password(m_path);
                conf::set_login_option(m_path, "store", true);
            }
            conf::set_login_option(m_path, "auto", m_auto_login->GetValue());
            conf::set_login_option(m_path, "sync", m_auto_sync->GetValue());
        } catch (const std::exception& e) {
            // No credential store took it: nothing is remembered, and the box says so.
            log::exception("Error remembering the password of " + m_path + ".", e);
            m_login_status->SetValue(u(format_exc(e)));
            m_remember->SetValue(false);
            m_auto_login->SetValue(false);
            m_auto_sync->SetValue(false);
            set_login_controls(m_password->IsEnabled());
        }
    }
    // Also reached after a failure above, which clears the box; a login remembered earlier is then
    // removed. Typing a password with Remember clear and nothing stored touches neither the flag
    // nor the store.
    if (!m_remember->GetValue() && (stored || box == m_remember)) {
        // Drops the automatic options and the secret at once, not at the next save.
        conf::set_login_option(m_path, "store", false);
        conf::forget_password(m_path);
    }
    save_settings();
}

void OnlineTab::on_change_option(const std::string& key, bool value) {
    conf::set_login_option(m_path, key, value);
    save_settings();
}

void OnlineTab::on_change_live_user() {
    const std::string current = m_db->username().value_or("");
    auto answer = ask_text(
        "Specify another login name for Skype online.\n\nThis should be the username that works "
        "for Microsoft Live login:",
        u(current), "", this);
    // No answer means the dialog was cancelled; a name of blanks only is also ignored.
    if (!answer) return;
    const std::string name(trim(answer->utf8_string()));
    if (name.empty() || !m_db->account()) return;
    // A copy, since the unchanged row is passed to update_row next to the new values.
    const Row account = *m_db->account();
    const std::string skypename = account.get("skypename").text();
    Row values = account;
    // Going back to the Skype name clears the separate login name. With skypename "sam" and
    // current name "sam.live", typing "sam" stores null, while typing "sam2" stores "sam2".
    values.set("liveid_membername", name == skypename && skypename != current ? Value(nullptr) : Value(name));
    try {
        m_db->update_row("Accounts", values, account);
    } catch (const std::exception& e) {
        log::exception("Error changing the login name in " + m_path + ".", e);
        m_login_status->SetValue(u(format_exc(e)));
        return;
    }
    // The account is read again before username(), so the field, the button and the host all show
    // the name as now stored.
    m_db->update_accountinfo();
    const std::string user = m_db->username().value_or("");
    m_user->ChangeValue(u(user));
    m_login_button->SetLabel(u(fmt::format("&Log in as '{}'", user)));
    m_login_button->GetParent()->Layout();
    m_host.online_account_renamed();
}

void OnlineTab::on_configuration(ConfigurationEvent& event) {
    event.Skip();
    // The lookups by key below need objects on both sides. A key missing from both compares equal,
    // null to null, and changes nothing.
    if (!event.opts1.is_object() || !event.opts2.is_object()) return;
    if (event.opts1.value("ShareDirectoryEnabled", Json()) !=
        event.opts2.value("ShareDirectoryEnabled", Json()))
        m_sync->show_files_button(conf::get_bool("ShareDirectoryEnabled"));
}

// ------------------------------------------------------------------- login

void OnlineTab::login(bool sync) {
    // Unlike login_and_sync, this refuses an empty password and puts the cursor in the field
    // instead of trying a saved login.
    if (!m_login || m_stopped) return;
    const std::string password = m_password->GetValue().utf8_string();
    if (password.empty()) {
        m_password->SetFocus();
        return;
    }
    queue_login(password, sync);
}

void OnlineTab::login_and_sync() {
    if (!m_login || m_stopped) return;
    // Already logged in, there is no login result to wait for, so the sync is started directly.
    if (is_logged_in()) {
        set_logged_in_view();
        sync_all();
        return;
    }
    // Without a password the login takes the one saved when the database was made.
    const std::string password = m_password->GetValue().utf8_string();
    queue_login(password.empty() ? std::nullopt : std::optional<std::string>(password), true);
}

void OnlineTab::queue_login(std::optional<std::string> password, bool sync) {
    // The controls stay locked until on_login_result unlocks them, which keeps a second login from
    // being queued from the page meanwhile.
    m_login_status->SetValue("Logging in to Skype..");
    set_login_controls(false);
    m_change->Disable();
    m_login_button->Disable();
    WorkRecord item;
    item.set("action", "login").set("sync", sync);
    // No password leaves the key out altogether, rather than sending an empty string.
    if (password) item.set("password", std::move(*password));
    m_worker->work(std::move(item));
}

void OnlineTab::on_login_result(const WorkRecord& result) {
    set_login_controls(true);
    const std::string user = m_db->username().value_or("");
    const auto* error = result.get<std::string>("error");
    // A login can end without an error and still not be logged in, so both are tested. The short
    // error text is preferred for the narrow status field, with the full text as fallback; the log
    // gets the full one.
    if (error || !is_logged_in()) {
        std::string why = error ? result.value_or<std::string>("error_short", *error)
                                : "No password given, and no saved login to resume.";
        if (error) log::error("Error logging in to Skype as \"{}\":\n\n{}", user, *error);
        m_login_status->SetValue(u(why));
        m_change->Enable(m_db->account().has_value());
        m_login_button->Enable();
        m_sync->set_state(false, false);
        // Rendered at each failure, so the notice has the current colours when shown.
        render_fail_info();
        m_fail_info->Show();
        m_fail_info->GetParent()->Layout();
        return;
    }
    set_logged_in_view();
    // The sync wish set in queue_login comes back in the result's opts, so the full sync starts
    // only after a successful login.
    const auto* opts = result.get<WorkRecord>("opts");
    if (opts && opts->value_or("sync", false)) sync_all();
}

// -------------------------------------------------------------------- work

void OnlineTab::begin_work(const std::string& label, const std::string& status, bool clear) {
    // With clear false the texts and the panel's earlier output are kept, for work added to a sync
    // already running. m_working is set here, before the caller queues its record, so that the
    // first progress finds it set.
    if (clear) m_texts.reset();
    m_working = true;
    m_sync->begin(label, status, clear);
    m_sync->set_state(true, true);
}

void OnlineTab::sync_all() {
    if (!m_login || m_stopped) return;
    begin_work(FULL_SYNC_LABEL, "", true);
    WorkRecord item;
    // Without a "chats" key the worker takes all chats, which is why the methods taking lists
    // guard against empty ones.
    item.set("action", "populate");
    m_worker->work(std::move(item));
}

void OnlineTab::sync_chats(const std::vector<std::string>& identities,
                           const std::vector<std::string>& titles) {
    // An empty list is refused here, unlike in sync_files, where it stands for all chats.
    if (!m_login || m_stopped || identities.empty()) return;
    const std::string chats = plural("chat", static_cast<int64_t>(identities.size()), commas());
    // The label carries only the count; the status line adds the titles, joined by commas.
    begin_work(fmt::format("Updating {} from Skype online service..", chats),
               fmt::format("Updating {} ({}) from Skype online service..", chats, join(titles, ", ")), true);
    WorkRecord item;
    item.set("action", "populate").set("chats", identities);
    m_worker->work(std::move(item));
}

void OnlineTab::sync_files(const std::vector<std::string>& identities) {
    if (!m_login || m_stopped) return;
    std::string label = identities.empty()
                            ? std::string(FULL_SYNC_LABEL)
                            : fmt::format("Updating {} from Skype online service..",
                                          plural("chat", static_cast<int64_t>(identities.size()), commas()));
    begin_work(label, "", true);
    WorkRecord item;
    item.set("action", "shared_files");
    // The key is left out for an empty list, so the worker sees a request without a chat filter.
    if (!identities.empty()) item.set("chats", identities);
    m_worker->work(std::move(item));
}

void OnlineTab::sync_items(const std::vector<std::string>& contacts, bool account,
                           const std::vector<std::string>& chats, bool messages) {
    if (!m_login || m_stopped) return;
    // Login runs directly here, so the window waits for it. If it throws, the reason goes to the
    // status field and the check below ends the call with nothing queued.
    if (!is_logged_in()) {
        // The one call to the service made on this thread: the person asked for it.
        if (auto password = conf::get_stored_password(m_path)) {
            try {
                m_login->login(std::nullopt, *password);
            } catch (const std::exception& e) {
                m_login_status->SetValue(u(format_exc(e)));
            }
        }
        if (!is_logged_in()) {
            m_password->SetFocus();
            return;
        }
        set_logged_in_view();
    }
    // An empty list would mean everything to the worker.
    if (!account && contacts.empty() && chats.empty()) return;
    // Added to a running sync, this keeps the texts and output so far; otherwise it starts afresh.
    begin_work(FULL_SYNC_LABEL, "", !m_working);
    auto queue = [this](const char* action, const char* key, const std::vector<std::string>& list) {
        WorkRecord item;
        item.set("action", action);
        if (key) item.set(key, list);
        m_worker->work(std::move(item));
    };
    // Up to three separate records, queued in this order. With messages false the chats go as
    // "chats" instead of "history".
    if (account) queue("account", nullptr, {});
    if (!contacts.empty()) queue("contacts", "contacts", contacts);
    if (!chats.empty()) queue(messages ? "history" : "chats", "chats", chats);
}

void OnlineTab::choose_chats(std::vector<std::string>& identities, std::vector<std::string>& titles) {
    // The titles are built from the sorted list, so an index chosen in the dialog fits both chats
    // and items. On cancel both output lists stay empty, which callers take as nothing to do.
    std::vector<ChatPtr> chats = live::sync_choice_order(m_host.online_chats());
    std::vector<wxString> items;
    for (const auto& chat : chats) items.push_back(u(live::sync_choice_title(*chat)));
    auto chosen = ask_choices("Select chats to update:", items, "", this);
    if (!chosen) return;
    for (int index : *chosen) {
        if (index < 0 || static_cast<size_t>(index) >= chats.size()) continue;
        identities.push_back(chats[static_cast<size_t>(index)]->identity);
        titles.push_back(items[static_cast<size_t>(index)].utf8_string());
    }
}

void OnlineTab::choose_and_sync_chats() {
    std::vector<std::string> identities, titles;
    choose_chats(identities, titles);
    if (!identities.empty()) sync_chats(identities, titles);
}

void OnlineTab::choose_and_sync_files() {
    int answer =
        ask("Download shared files and media for all existing chat messages in local database?\n\n"
            "Choosing \"No\" will allow to select specific chats only.",
            wxYES_NO | wxCANCEL | wxICON_QUESTION, this);
    if (answer == wxCANCEL) return;
    if (answer == wxYES) return sync_files();
    std::vector<std::string> identities, titles;
    choose_chats(identities, titles);
    // The check matters here: sync_files with an empty list would fetch the files of all chats,
    // although the user cancelled or chose none.
    if (!identities.empty()) sync_files(identities);
}

bool OnlineTab::stop_sync() {
    if (ask("Are you sure you want to stop synchronization?", wxOK | wxCANCEL | wxICON_QUESTION, this) !=
        wxOK)
        return false;
    // Asked after the dialog, because the work may have ended while the question was open.
    if (!is_working()) return false;
    m_sync->stop_gauge();
    // The panel shows the stopped state at once, but m_working stays true until the worker's done
    // result arrives.
    m_sync->set_state(is_logged_in(), false);
    m_worker->stop_work();
    return true;
}

// ------------------------------------------------------------------ records

bool OnlineTab::on_progress(const WorkRecord& record) {
    // The answer tells the sync whether to go on. An empty record only asks for it and posts
    // nothing.
    const bool working = m_worker->is_working();
    if (record.empty()) return working;
    auto update = std::make_shared<live::SyncUpdate>(m_reader->read(record));
    const std::string action = record.value_or<std::string>("action", "");
    // A record is passing when it is "info", or a "populate" that is neither a start nor an end,
    // and it wrote no chats, contacts or account. Only such records may be skipped; any other
    // carries data or a stage the window must see.
    const bool passing = (action == "info" || (action == "populate" && !record.has("start") &&
                                               !record.value_or("end", false))) &&
                         update->chats.empty() && update->contacts.empty() && !update->account;
    std::lock_guard lock(m_progress_mutex);
    if (!passing) {
        // In order after what was posted; a passing record held back is older than this one.
        m_latest_progress.reset();
        CallAfter([this, update] { on_live_result(*update); });
        return working;
    }
    // With one call posted at 0 ms and already run, records at 10 and 30 ms only replace each
    // other here, and one at 60 ms is posted. A start record at 40 ms would drop the one from 30
    // ms and be posted itself.
    m_latest_progress = update;
    const auto now = std::chrono::steady_clock::now();
    if (m_progress_posted || now - m_progress_at < std::chrono::milliseconds(50)) return working;
    m_progress_posted = true;
    m_progress_at = now;
    CallAfter([this] {
        std::shared_ptr<live::SyncUpdate> latest;
        {
            std::lock_guard held(m_progress_mutex);
            // Taken under the lock and shown after it, so the worker is not held up by drawing. It
            // is null when a record that had to be shown came in between and cleared it.
            latest = std::move(m_latest_progress);
            m_progress_posted = false;
        }
        if (latest) on_live_result(*latest);
    });
    return working;
}

void OnlineTab::show_lines(const live::SyncView& view) {
    for (const auto& line : view.lines)
        if (!line.empty()) log::info("{}", line);
}

void OnlineTab::on_live_result(const live::SyncUpdate& update) {
    if (m_stopped) return;
    std::optional<live::SyncChatName> name = update.chat;
    if (!name) {
        // The page knows its chats when the database could not be read meanwhile.
        const std::string identity = update.record.value_or<std::string>("chat", "");
        // An empty identity matches no chat, leaving the name unset for the texts to do without.
        for (const auto& chat : m_host.online_chats())
            if (!identity.empty() && chat->identity == identity) name = live::sync_chat_name(*chat);
    }
    live::SyncView view = m_texts.progress(update.record, name);
    // A stopped sync still reports its last steps; the gauge stays stopped.
    if (!m_working || !is_working()) view.gauge.reset();
    m_sync->apply(view);
    show_lines(view);
    // Done even when the work has been told to stop, as these records are already written to the
    // database.
    if (!update.chats.empty() || !update.contacts.empty()) m_host.take_synced(update);
    // Remembered until the work ends, when online_work_done passes it to the host.
    if (update.account) m_account_written = true;
}

void OnlineTab::on_worker_result(const WorkRecord& result) {
    if (m_stopped) return;
    // Login results take their own path. Of the others, an error without done is shown and the
    // work goes on, a done result ends it with or without an error, and the rest are ignored.
    const std::string action = result.value_or<std::string>("action", "");
    if (action == "login") return on_login_result(result);
    const bool done = result.value_or("done", false);
    if (result.has("error") && !done) {
        // The queued steps still run; the failure shows now and at the end.
        live::SyncView view = m_texts.failed(result);
        m_sync->apply(view);
        show_lines(view);
    } else if (done) {
        on_live_work_done(result);
    }
}

void OnlineTab::on_live_work_done(const WorkRecord& result) {
    live::SyncView view = m_texts.done(result);
    m_sync->finish(view);
    show_lines(view);
    // Cleared before the host is told, so that a call back into the tab from there finds no work
    // shown as running.
    m_working = false;
    m_sync->set_state(is_logged_in(), false);
    wxBell();
    m_host.online_work_done(m_account_written);
    // Reset after the host has had it, so the next work does not report an account written by this
    // one.
    m_account_written = false;
}

}  // namespace parlaverse::gui
