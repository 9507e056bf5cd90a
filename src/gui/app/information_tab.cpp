/*
 * Shows one database's account details and figures in a scrolled page, and starts integrity
 * checks, recovery and changes of the shared files path. Figures are kept as text by label in
 * m_figures, so they can arrive before the controls exist; building the page copies them in. A
 * refresh blanks the figures, reads the statistics on a worker, shows them on the window thread,
 * and then starts a second worker for the checksums, whose return enables the buttons. Integrity
 * checks and recovery run as the host's operations instead, and the host can refuse them while it
 * is busy. The workers hold the database or its path themselves, while the callbacks that touch
 * controls run on the window thread.
 */
#include "gui/app/information_tab.h"

#include <wx/button.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <filesystem>

#include "core/conf.h"
#include "core/dates.h"
#include "core/error.h"
#include "core/log.h"
#include "core/text.h"
#include "db/contact_stats.h"
#include "gui/app/page_text.h"
#include "gui/app/window_state.h"
#include "gui/controls/ask.h"
#include "gui/controls/colour_manager.h"
#include "gui/images/images.h"

namespace fs = std::filesystem;

namespace parlaverse::gui {

using namespace page_text;

namespace {

// These are both the captions in the grid and the keys of m_figures and m_values, so a label
// passed to set() must match its entry here letter for letter, or the figure is stored but never
// displayed. The order is the row order, and the empty entry makes a gap between the figures on
// content and those on the file.
const std::vector<std::string> LABELS = {"Conversations",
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

// The tab starts without child controls and with m_db taken from the host. Until build() has run,
// the methods that may be called earlier check m_built, m_account_panel or the label's presence in
// m_values.
InformationTab::InformationTab(wxWindow* parent, InformationTabHost& host)
    : wxScrolledWindow(parent), m_host(host), m_db(host.db()) {
    ColourManager::Manage(this, "BackgroundColour", std::string("BgColour"));
    // The controls are made when the tab first shows; the figures wait in m_figures.
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        // Skipped so that the show event still reaches the toolkit's other handlers. Building
        // waits for CallAfter, outside the event itself; if several shows queue several calls, the
        // check at the top of build() lets the first one through and ends the rest.
        event.Skip();
        if (event.IsShown() && !m_built) CallAfter([this] { build(); });
    });
}

// The workers' callbacks use this object, so they are stopped before its members go.
InformationTab::~InformationTab() { stop(); }

// Stops both readers, since either may be the one running: the checksums start after the summary
// has returned. It does not touch an integrity check or recovery, which belong to the host's
// operation.
void InformationTab::stop() {
    m_summary.stop();
    m_checksums.stop();
}

// Makes the controls once, on the window thread, and then fills them from what has been gathered
// so far. The flag is set first, because show_figures() and show_share_path() at the end go
// through code that does nothing to the buttons while m_built is false.
void InformationTab::build() {
    if (m_built) return;
    m_built = true;
    // Held until Thaw() at the end, so that the page is drawn once and not control by control.
    Freeze();
    SetScrollRate(FromDIP(10), FromDIP(10));
    auto* columns = new wxBoxSizer(wxHORIZONTAL);
    auto bold_title = [&](const wxString& text) {
        auto* label = new wxStaticText(this, wxID_ANY, text);
        wxFont font = label->GetFont();
        font.MakeBold();
        font.SetPointSize(10);
        label->SetFont(font);
        return label;
    };

    // Left: the account, and comparing with another database.
    auto* left = new wxBoxSizer(wxVERTICAL);
    left->Add(bold_title("Main account information"), wxSizerFlags().Border(wxBOTTOM, FromDIP(5)));
    // The account has a panel and sizer of its own, so update_account() can throw away and remake
    // its contents without touching the rest of the page.
    m_account_panel = new wxPanel(this);
    m_account_sizer = new wxBoxSizer(wxHORIZONTAL);
    m_account_panel->SetSizer(m_account_sizer);
    left->Add(m_account_panel, wxSizerFlags(1).Expand());
    m_compare = new NoteButton(
        this, "Compare and &merge",
        "Choose another database or an archive to compare with, in order to merge their "
        "differences.",
        images::bitmap("ButtonCompare"), wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_RAISED);
    m_compare->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { m_host.request_compare(m_compare); });
    left->Add(m_compare, wxSizerFlags().Expand().Border(wxTOP, FromDIP(10)));

    // Right: the database's figures.
    auto* right = new wxBoxSizer(wxVERTICAL);
    right->Add(bold_title("Database information"), wxSizerFlags().Border(wxBOTTOM, FromDIP(5)));
    auto* grid = new wxFlexGridSizer(2, FromDIP(3), FromDIP(10));
    grid->AddGrowableCol(1, 1);
    for (const auto& name : LABELS) {
        // The grid has two columns, so a gap takes two spacers; a single one would shift every
        // later label into the value column.
        if (name.empty()) {
            grid->AddSpacer(FromDIP(10));
            grid->AddSpacer(FromDIP(10));
            continue;
        }
        auto* label = new wxStaticText(this, wxID_ANY, u(name + ":"));
        ColourManager::Manage(label, "ForegroundColour", std::string("DisabledColour"));
        // A read-only text control rather than a static label, so that the value can be selected
        // and copied.
        auto* value = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                     wxTE_READONLY | wxBORDER_NONE);
        ColourManager::Manage(value, "BackgroundColour", std::string("BgColour"));
        // A path longer than the column shows whole in the tooltip.
        value->Bind(wxEVT_TEXT, [value](wxCommandEvent& event) {
            event.Skip();
            value->SetToolTip(value->GetValue());
        });
        grid->Add(label, wxSizerFlags().CentreVertical());
        grid->Add(value, wxSizerFlags(1).Expand());
        m_values[name] = value;
        // Label and value are remembered together, since show_share_path() hides or shows the
        // whole row.
        if (name == "Shared files path") m_share_row = {label, value};
    }
    right->Add(grid, wxSizerFlags().Expand());
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* check = new wxButton(this, wxID_ANY, "Check for corruption");
    check->SetToolTip("Check database integrity for corruption and recovery.");
    auto* share = new wxButton(this, wxID_ANY, "Set shared files path");
    share->SetToolTip("Set or clear database-specific path for local shared files cache");
    auto* refresh = new wxButton(this, wxID_ANY, "Refresh");
    for (wxButton* button : {check, share, refresh})
        buttons->Add(button, wxSizerFlags().Border(wxRIGHT, FromDIP(5)));
    m_button_check = check;
    m_button_share = share;
    m_button_refresh = refresh;
    check->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { check_integrity(); });
    share->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { set_share_path(); });
    refresh->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { update(true); });
    right->AddStretchSpacer();
    right->Add(buttons, wxSizerFlags().Border(wxTOP, FromDIP(10)));

    columns->Add(left, wxSizerFlags(1).Expand().Border(wxALL, FromDIP(10)));
    columns->Add(right, wxSizerFlags(1).Expand().Border(wxALL, FromDIP(10)));
    SetSizer(columns);
    // These come after the controls and sizers exist: show_figures() writes through m_values, and
    // show_share_path() needs the row and its button. FitInside() then sizes the scrolled area to
    // the finished contents.
    update_account();
    show_figures();
    show_share_path();
    Layout();
    FitInside();
    Thaw();
}

// Rebuilds the account panel from the database's current account row. Before build() there is no
// panel and the call does nothing; build() calls it again, so nothing is lost. Without an account
// the default picture stands beside an empty grid.
void InformationTab::update_account() {
    if (!m_account_panel) return;
    m_account_panel->Freeze();
    // True destroys the child windows as well as the sizer items; otherwise the old picture and
    // texts would stay on the panel under the new ones.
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
                // The smaller of the two ratios keeps the proportions and fits both sides. With a
                // box of 150, a picture of 300 by 200 gives 0.5 and 0.75, so 0.5 is taken and it
                // becomes 150 by 100.
                double scale = std::min(static_cast<double>(box) / image.GetWidth(),
                                        static_cast<double>(box) / image.GetHeight());
                // The floor of 1 matters for very narrow pictures: 2000 by 4 scales by 0.075, and
                // its height of 0.3 would be cut to 0, which is no valid image size. Enlarging
                // uses nearest-pixel scaling, shrinking the smoother method.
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
            // A field with no value for this account gets no row at all.
            auto value = format_contact_field(*account, field);
            if (!value) continue;
            auto* label = new wxStaticText(m_account_panel, wxID_ANY, u(field_title + ":"));
            ColourManager::Manage(label, "ForegroundColour", std::string("DisabledColour"));
            // A value with a line break needs a multiline control to show its lines. Its label is
            // then aligned to the top, beside the first line, instead of being centred.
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
    FitInside();
    m_account_panel->Thaw();
}

// A label not set yet reads as empty text, so callers need not tell a missing figure from a blank
// one.
std::string InformationTab::value(const std::string& label) const {
    auto it = m_figures.find(label);
    return it == m_figures.end() ? "" : it->second;
}

// Stores the figure first and then updates the control if there is one. Before build() m_values is
// empty, so the stored text is what show_figures() puts on the page later.
void InformationTab::set(const std::string& label, const std::string& value) {
    m_figures[label] = value;
    auto it = m_values.find(label);
    if (it != m_values.end()) static_cast<wxTextCtrl*>(it->second)->SetValue(u(value));
}

// Copies the stored figures into the controls; with no controls made yet the loop has nothing to
// do.
void InformationTab::show_figures() {
    for (const auto& [label, window] : m_values) static_cast<wxTextCtrl*>(window)->SetValue(u(value(label)));
    update_buttons();
}

// m_ready turns true when the first round of figures is complete and stays so; m_reading is true
// during each round. Check and Refresh therefore wait for every round, while the shared path
// button waits for the first one and for its setting.
void InformationTab::update_buttons() {
    if (!m_built) return;
    m_button_check->Enable(m_ready && !m_reading);
    m_button_refresh->Enable(m_ready && !m_reading);
    m_button_share->Enable(conf::get_bool("ShareDirectoryEnabled") && m_ready);
}

// Reads the path again from the database and matches the row and button to the
// ShareDirectoryEnabled setting. The figure is stored even before the controls exist. A read error
// is logged and leaves the earlier text in place.
void InformationTab::show_share_path() {
    bool enabled = conf::get_bool("ShareDirectoryEnabled");
    if (enabled) {
        try {
            set("Shared files path", m_db->get_share_path().string());
        } catch (const std::exception& e) {
            log::exception("Error reading the shared files path of " + m_db->filename() + ".", e);
        }
    }
    if (!m_built) return;
    // Hiding changes the space the rows take, hence the Layout() below.
    for (wxWindow* window : m_share_row) window->Show(enabled);
    m_button_share->Show(enabled);
    update_buttons();
    Layout();
}

// Starts a round of reading: summary first, then checksums. With reload, the database's cache is
// dropped and its file and account information read anew before the worker starts; without it,
// what the database already holds is used. A closed database leaves the page as it is.
void InformationTab::update(bool reload) {
    if (!m_db->is_open()) return;
    m_reading = true;
    if (reload) {
        m_db->clear_cache();
        m_db->update_fileinfo();
        m_db->update_accountinfo();
        update_account();
    }
    // Blanked first, so that a figure the new statistics lack does not keep its value from the
    // round before.
    for (const auto& label : LABELS)
        if (!label.empty()) set(label, "");
    set("SHA-1 checksum", "Analyzing...");
    set("MD5 checksum", "Analyzing...");
    update_buttons();
    // Checksums of an earlier round no longer belong here.
    m_checksums.stop();
    // The summary counts every message, a second or more on a large file:
    // read beside the window thread, shown when back, and the checksums
    // follow it.
    m_summary.start(
        this,
        [db = m_db](const std::atomic<bool>& stop) {
            read_at_low_priority();
            GeneralStatistics stats;
            try {
                stats = db->get_general_statistics(true);
            } catch (const std::exception& e) {
                // An error that comes after a stop was asked for is not logged, as nobody waits
                // for the result any more.
                if (!stop) log::exception("Error reading statistics of " + db->filename() + ".", e);
            }
            // After an error this is still returned, without its figures. The callback then runs
            // as usual, so the file's own details are shown, the checksums start and the buttons
            // are enabled in the end.
            return stats;
        },
        [this](GeneralStatistics stats) {
            // The order keeps the two readings of the same file apart: the checksums begin once
            // the statistics are done.
            show_summary(stats);
            start_checksums();
        });
}

// Turns the statistics into the page's texts. A key that is missing or null leaves its row blank,
// as update() left it, so that an unknown count is not shown as zero.
void InformationTab::show_summary(const GeneralStatistics& stats) {
    auto number = [&](const std::string& key) -> std::optional<int64_t> {
        auto it = stats.values.find(key);
        if (it == stats.values.end() || it->second.is_null()) return std::nullopt;
        return it->second.integer();
    };
    if (auto n = number("chats")) set("Conversations", format_thousands(*n));
    if (auto n = number("contacts")) set("Contacts", format_thousands(*n));
    // With 12 messages, 5 of them sent and 7 received, the text is "12 (5 sent and 7 received)".
    // The bracket is left out when the sent count is unknown; an unknown received count shows as
    // 0.
    if (auto n = number("messages")) {
        std::string text = format_thousands(*n);
        if (auto sent = number("messages_from"))
            text += fmt::format(" ({} sent and {} received)", format_thousands(*sent),
                                format_thousands(number("messages_to").value_or(0)));
        set("Messages", text);
    }
    // The other shares and the files on disk are added to the transfers' text only when above
    // zero, and are not shown at all when the transfer count itself is unknown.
    if (auto n = number("transfers")) {
        std::string text = plural("file transfer", *n, commas());
        if (auto shares = number("shares"); shares && *shares > 0)
            text += ", " + plural("other share", *shares, commas());
        if (auto local = number("shared_files"); local && *local > 0)
            text += fmt::format(", {} locally on disk", format_thousands(*local));
        set("File sharing", text);
    }
    // The two rows differ only in the prefix of their keys: "lastmessage_" with "dt" reads the
    // time of the last message, "firstmessage_" that of the first.
    for (const auto& [label, prefix] : std::vector<std::pair<std::string, std::string>>{
             {"Last message", "lastmessage_"}, {"First message", "firstmessage_"}}) {
        if (stats.text(prefix + "dt").empty() && stats.text(prefix + "from").empty()) continue;
        std::string text = stats.text(prefix + "dt") + " " + stats.text(prefix + "from");
        bool own = m_db->id() && stats.text(prefix + "skypename") == *m_db->id();
        // A missing chat type counts as a single chat. There the sender already tells which chat
        // it is, unless the account owner wrote the message, so the chat's name is added for own
        // messages and for other chat types.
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
}

// Reads the file for its digests on a worker and ends the round that update() began. The path is
// copied in, so the worker needs nothing of the tab. If the digests fail, the error text stands in
// both rows and the round still ends.
void InformationTab::start_checksums() {
    m_checksums.start(
        this, [path = m_db->filename()](const std::atomic<bool>& stop) {
            read_at_low_priority();
            return file_digests(path, stop);
        },
        [this](FileDigests sums) {
            set("SHA-1 checksum", sums.error.empty() ? sums.sha1 : sums.error);
            set("MD5 checksum", sums.error.empty() ? sums.md5 : sums.error);
            // Set before the calls below, because both go by these flags when they enable the
            // buttons.
            m_ready = true;
            m_reading = false;
            show_share_path();
            update_buttons();
        });
}

// ------------------------------------------------------- integrity, recovery

void InformationTab::check_integrity() {
    // The host is asked before the status line changes, so a refused check leaves no message that
    // it is running.
    if (m_host.refuse_while_busy("check integrity")) return;
    const std::string filename = m_db->filename();
    status("Checking integrity of {}.", filename);
    // Shared between the worker, which fills the list, and the callback, which reads it
    // afterwards; both closures keep it alive once this method has returned.
    auto errors = std::make_shared<std::vector<std::string>>();
    m_host.begin_operation(
        "Integrity check", u(fmt::format("Checking integrity of {}.", filename)),
        [db = m_db, errors](const std::atomic<bool>&) { *errors = db->check_integrity(); },
        [this, errors](std::exception_ptr error) {
            // A check that throws is treated as one found error, replacing the list. A file too
            // damaged to be checked thus still leads to the offer of recovery.
            with_exception(error, [&](const std::exception& e) { *errors = {format_exc(e)}; });
            integrity_checked(*errors);
        },
        nullptr);
}

// Reports the outcome and, if there were errors, leads through the question and the choice of a
// file to recover_to(). Answering anything but Yes, or choosing no file, ends it with nothing
// written.
void InformationTab::integrity_checked(const std::vector<std::string>& errors) {
    const std::string& filename = m_db->filename();
    if (errors.empty()) {
        ask("No database errors detected.", wxOK | wxICON_INFORMATION, this);
        return;
    }
    log::info("Errors found in {}: {}", filename, join(errors, ", "));
    // The log line above has the full list; the question shows one passed through cut().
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
    // For a database called main.db the name offered is "main (recovered)", in the same folder, so
    // the suggestion differs from the source.
    request.name = fs::path(filename).stem().string() + " (recovered)";
    request.wildcard = "SQLite database (*.db)|*.db|All files|*.*";
    FileAnswer answer = ask_file(request, this);
    if (answer.path.empty()) return;
    recover_to(answer.path);
}

// Checks the target and starts the recovery. False means that it was refused before starting;
// otherwise the result is that of begin_operation(), and success or failure of the recovery itself
// is reported by the callback.
bool InformationTab::recover_to(const std::string& target_in) {
    const std::string& filename = m_db->filename();
    std::error_code ec;
    // The target need not exist yet, which weakly_canonical() allows: it resolves the part that
    // does and tidies the rest. Without this, a path with ".." or a link in it would slip past the
    // comparisons below, which go by text. If resolving fails, the plain absolute path is used.
    fs::path target = fs::weakly_canonical(fs::absolute(target_in), ec);
    if (ec) target = fs::absolute(target_in);
    if (target.string() == filename) {
        ask(u(fmt::format("Cannot recover data from {} to itself.", filename)), wxOK | wxICON_WARNING, this);
        return false;
    }
    // Another file the program holds open or fills is no target either.
    WindowState& state = m_host.window_state();
    if (state.is_importing(target.string())) {
        ask(u(fmt::format("{} is currently being imported to, cannot recover data to it.", target.string())),
            wxOK | wxICON_WARNING, this);
        return false;
    }
    if (state.find_database(target.string()) || state.has_page(target.string())) {
        ask(u(fmt::format("{} is currently open in {}, cannot recover data to it.", target.string(),
                          conf::get_string("Title"))),
            wxOK | wxICON_WARNING, this);
        return false;
    }
    // Asked after the checks of the target, so that the more exact refusal comes first.
    if (m_host.refuse_while_busy("recover data")) return false;
    status_logged(fmt::format("Recovering data from {} to {}.", filename, target.string()));
    // Noted before the work starts, since afterwards the file may exist either way. Both clean-ups
    // below use it to remove a file that the recovery made and to leave one that was there before.
    bool existed = fs::exists(target, ec);
    auto errors = std::make_shared<std::vector<std::string>>();
    return m_host.begin_operation(
        "Recovery", u(fmt::format("Recovering data from {}\nto {}.", filename, target.string())),
        [db = m_db, errors, target](const std::atomic<bool>&) { *errors = db->recover_data(target); },
        [this, errors, target, existed](std::exception_ptr error) {
            const std::string& source = m_db->filename();
            if (error) {
                // A file the recovery itself began is no recovered database.
                std::error_code failed;
                // The error code form does not throw, so a file that cannot be removed does not
                // hide the recovery's own error, which is reported next.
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
            // This closure holds copies and not the tab, which may be closing when it runs.
            std::error_code failed;
            if (!existed) fs::remove(target, failed);
        });
}

// Edits the database's own ShareDirectory option. The dialog starts with the stored text, or empty
// if none is stored, and not with the resolved path shown on the page.
void InformationTab::set_share_path() {
    std::optional<Value> option = m_db->get_internal_option("ShareDirectory");
    std::string current = option && !option->is_null() ? option->text() : "";
    auto answer =
        ask_text("Set relative or absolute path for local shared files folder\nor leave blank for default:",
                 u(current), "", this);
    // No answer means the dialog was cancelled and changes nothing; an empty answer is different
    // and clears the path. Spaces around the text are trimmed before it is compared, so they alone
    // do not count as a change.
    if (!answer) return;
    std::string value(trim(answer->utf8_string()));
    if (value == current) return;
    try {
        // Blank text is passed as nullopt, not as an empty path, to go back to the default folder.
        m_db->rename_share_path(value.empty() ? std::nullopt : std::optional<fs::path>(value));
    } catch (const std::exception& e) {
        log::exception("Error setting the shared files path of " + m_db->filename() + ".", e);
        status("Error setting shared files path: {}", format_exc(e));
        ask(u(fmt::format("Error setting shared files path:\n\n{}", format_exc(e))), wxOK | wxICON_ERROR,
            this);
    }
    // Runs after a failure too, so that the row shows what the database now gives and not what was
    // typed.
    show_share_path();
}

}  // namespace parlaverse::gui
