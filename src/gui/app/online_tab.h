#pragma once
// The "Online" tab of a database page: logging in to the online service for
// the database, what the program remembers of that login (the password in
// the credential store, the flags in the database's Login entry), and
// synchronising the database from the service with progress and stop.
//
// The tab owns the online worker of its database (LiveThread) and is the
// progress callback of the database's login: both call it on the worker's
// thread, which reads there what each record wrote (SyncReader) and queues
// the record to this window; the callback's answer is whether the worker
// still works, so that stopping ends the sync at its next step. The worker
// is stopped and joined before the tab goes, so nothing is queued to a
// window that is gone.

#include <wx/panel.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/worker.h"
#include "db/records.h"
#include "live/sync_reader.h"
#include "live/sync_text.h"

class wxButton;
class wxCheckBox;
class wxHtmlWindow;
class wxTextCtrl;
class wxStaticText;

namespace parlaverse {
class SkypeDatabase;
}

namespace parlaverse::live {
class LiveThread;
class SkypeLogin;
}  // namespace parlaverse::live

namespace parlaverse::gui {

class ConfigurationEvent;
class NoteButton;
class SortableListView;
class SyncPanel;

/// What the tab needs of its page.
class OnlineTabHost {
public:
    virtual ~OnlineTabHost() = default;
    virtual std::shared_ptr<SkypeDatabase> db() const = 0;
    /// The page's chats, for the chat choice and the titles of new rows.
    virtual const std::vector<ChatPtr>& online_chats() const = 0;
    /// Opens the chat on the chats tab.
    virtual void show_synced_chat(const std::string& identity) = 0;
    /// Takes over the fresh records a sync record wrote, for the page's tabs.
    virtual void take_synced(const live::SyncUpdate& update) = 0;
    /// The account's login name changed: the page's account information follows.
    virtual void online_account_renamed() = 0;
    /// A piece of online work has ended; account: the sync wrote the account.
    virtual void online_work_done(bool account) = 0;
};

class OnlineTab : public wxPanel {
public:
    OnlineTab(wxWindow* parent, OnlineTabHost& host);
    ~OnlineTab() override;

    /// Whether the online service's client is there (else the tab is disabled).
    bool is_available() const { return m_login != nullptr; }
    bool is_logged_in() const;
    /// Whether the worker has work (a login or a sync).
    bool is_working() const;
    /// Shows the stored state: user name, remembered password and flags,
    /// and the login's state.
    void update_liveinfo();
    /// Logs in with the password field's text on the worker; sync: start a
    /// full sync once logged in. Nothing happens with an empty password.
    void login(bool sync = false);
    /// Logs in with the remembered password or the saved login, then syncs,
    /// as after logging in (a database just made from an online login).
    void login_and_sync();

    // Work; each is what its button does past the button's own questions.
    /// A full sync ("S&ynchronize history in local database").
    void sync_all();
    /// A sync of the given chats only; titles name them in the texts.
    void sync_chats(const std::vector<std::string>& identities, const std::vector<std::string>& titles);
    /// Shared files of the chats (all chats when none given).
    void sync_files(const std::vector<std::string>& identities = {});
    /// Queues the account (when among them), the contacts, then the chats
    /// with their messages or only their rows and participants. Logs in on
    /// this thread first when a password is remembered; without a login it
    /// focuses the password field and queues nothing.
    void sync_items(const std::vector<std::string>& contacts, bool account,
                    const std::vector<std::string>& chats, bool messages);
    /// "Stop synchronizing": asks first; whether the work was told to stop.
    bool stop_sync();
    /// Stops the worker and waits for it; the tab takes no more work.
    void stop();
    /// Renders the login failure notice anew (a changed theme).
    void render_fail_info();

    // What tests and pictures look at.
    std::string login_status() const;
    std::string progress_label() const;
    std::string status_text() const;
    bool is_fail_info_shown() const;
    /// The login failure notice as last rendered.
    const std::string& fail_info_html() const { return m_fail_html; }
    wxTextCtrl* user_field() const { return m_user; }
    wxTextCtrl* password_field() const { return m_password; }
    wxCheckBox* remember_box() const { return m_remember; }
    wxCheckBox* auto_login_box() const { return m_auto_login; }
    wxCheckBox* auto_sync_box() const { return m_auto_sync; }
    wxButton* change_button() const { return m_change; }
    NoteButton* login_button() const { return m_login_button; }
    SyncPanel* sync_panel() const { return m_sync; }

private:
    void build();
    void on_change_ctrl_login(wxCheckBox* box, bool password_edited);
    void on_change_option(const std::string& key, bool value);
    void on_change_live_user();
    void on_configuration(ConfigurationEvent& event);
    void queue_login(std::optional<std::string> password, bool sync);
    void choose_chats(std::vector<std::string>& identities, std::vector<std::string>& titles);
    void choose_and_sync_chats();
    void choose_and_sync_files();
    void begin_work(const std::string& label, const std::string& status, bool clear);
    void set_login_controls(bool enabled);
    void set_logged_in_view();

    // On the worker's thread.
    bool on_progress(const WorkRecord& record);
    // On the window thread.
    void on_live_result(const live::SyncUpdate& update);
    void on_worker_result(const WorkRecord& result);
    void on_login_result(const WorkRecord& result);
    void on_live_work_done(const WorkRecord& result);
    void show_lines(const live::SyncView& view);

    OnlineTabHost& m_host;
    std::shared_ptr<SkypeDatabase> m_db;
    std::string m_path;
    live::SkypeLogin* m_login = nullptr;

    wxTextCtrl* m_user = nullptr;
    wxButton* m_change = nullptr;
    wxTextCtrl* m_password = nullptr;
    wxCheckBox* m_remember = nullptr;
    wxCheckBox* m_auto_login = nullptr;
    wxCheckBox* m_auto_sync = nullptr;
    wxTextCtrl* m_login_status = nullptr;
    NoteButton* m_login_button = nullptr;
    wxHtmlWindow* m_fail_info = nullptr;
    std::string m_fail_html;
    SyncPanel* m_sync = nullptr;

    live::SyncTexts m_texts;
    bool m_working = false;  // the view shows work running
    bool m_account_written = false;
    bool m_stopped = false;  // stop() was called: results are dropped
    // Read and written on the worker's thread only.
    std::unique_ptr<live::SyncReader> m_reader;
    // Records that only move the label and gauge (one per message saved)
    // reach the window at most every 50 ms, the newest winning: the window
    // thread shows progress without taking the machine from the sync.
    std::mutex m_progress_mutex;
    std::shared_ptr<live::SyncUpdate> m_latest_progress;  // guarded
    bool m_progress_posted = false;                       // guarded
    std::chrono::steady_clock::time_point m_progress_at;   // sync thread only
    // Last: stopped and joined first, before anything its calls touch goes.
    std::unique_ptr<live::LiveThread> m_worker;
};

}  // namespace parlaverse::gui
