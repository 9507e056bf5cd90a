/*
 * Lays out the sync controls, turns clicks into calls of the hooks given at construction, and
 * shows the progress of the work from the records passed in. A run goes through begin, then apply
 * for each record, then finish, which reuses apply once the gauge has stopped. The pulse timer is
 * shared by these steps: while it runs, the gauge moves without a known percentage, and a fixed
 * value can only stand once it is stopped. Enabling and disabling the controls is separate, so the
 * caller has to pair these steps with set_state.
 */
#include "gui/app/online/sync_panel.h"

#include <wx/checkbox.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "gui/app/page_text.h"
#include "gui/controls/colour_manager.h"
#include "gui/controls/drawn.h"
#include "gui/controls/sortable_list.h"
#include "gui/images/images.h"

namespace parlaverse::gui {

using namespace page_text;

namespace {

// One header is built on first use and shared by the rows. Its names must keep the order in which
// add_row lists the values. "identity" has no column in the list; it travels with the row so that
// activating it can tell which chat to open.
std::shared_ptr<const RowHeader> row_header() {
    static auto header = std::make_shared<const RowHeader>(
        std::vector<std::string>{"title", "updates", "from", "until", "identity"});
    return header;
}

}  // namespace

SyncPanel::SyncPanel(wxWindow* parent, Hooks hooks) : wxPanel(parent), m_hooks(std::move(hooks)) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* title = new wxStaticText(this, wxID_ANY, "Update database from Skype online");
    wxFont font = title->GetFont();
    font.MakeBold();
    font.SetPointSize(10);
    title->SetFont(font);
    auto* note = new wxStaticText(this, wxID_ANY, "Note: this may take a long time.");
    ColourManager::Manage(note, "ForegroundColour", std::string("DisabledColour"));

    m_list = new SortableListView(this, wxID_ANY, wxDefaultPosition, FromDIP(wxSize(-1, 90)));
    m_list->SetColumnsMaxWidth(FromDIP(300));
    m_list->SetColumns({{"title", "Chat"}, {"updates", "Updates"}, {"from", "From"}, {"until", "Until"}});

    m_gauge = new wxGauge(this, wxID_ANY, 100, wxDefaultPosition, FromDIP(wxSize(300, 15)),
                          wxGA_HORIZONTAL | wxGA_SMOOTH);
    // Without auto-resize a new text leaves the label at the width the sizer gave it, and a long
    // one ends in an ellipsis.
    m_label = new wxStaticText(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                               wxST_ELLIPSIZE_END | wxST_NO_AUTORESIZE);
    m_status = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, FromDIP(wxSize(-1, 90)),
                              wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH);

    m_contacts = new wxCheckBox(this, wxID_ANY, "Update existing &contact information");
    m_contacts->SetToolTip("Update profile fields of existing contacts from online data");
    m_older = new wxCheckBox(this, wxID_ANY, "Check &older database chats for messages to sync");
    m_older->SetToolTip(
        "Check all older chats in database for messages to sync from online, may take a long while");
    m_contacts->SetValue(true);
    m_older->SetValue(true);

    wxBitmap sync_image = images::bitmap("ButtonLogin");
    m_sync = new NoteButton(this, "S&ynchronize history in local database",
                            "Query Skype online services for new messages and save them in local database.",
                            sync_image);
    m_selected = new NoteButton(this, "Synchronize selec&ted chats",
                                "Select specific chats to update in local database.", sync_image);
    m_files = new NoteButton(this, "Synchronize shared files only",
                             "Download shared files and media of existing messages.", sync_image);
    m_stop = new NoteButton(this, "Stop synchronizing", "Cease querying the online service.",
                            images::bitmap("ButtonStop"));

    sizer->Add(title, wxSizerFlags().Border(wxBOTTOM, FromDIP(3)));
    sizer->Add(note, wxSizerFlags().Border(wxBOTTOM, FromDIP(5)));
    // The list and the status text both have proportion 1, so they share the spare height equally.
    sizer->Add(m_list, wxSizerFlags(1).Expand().Border(wxBOTTOM, FromDIP(5)));
    sizer->Add(m_gauge, wxSizerFlags().Border(wxBOTTOM, FromDIP(3)));
    sizer->Add(m_label, wxSizerFlags().Expand().Border(wxBOTTOM, FromDIP(3)));
    sizer->Add(m_status, wxSizerFlags(1).Expand().Border(wxBOTTOM, FromDIP(5)));
    sizer->Add(m_contacts, wxSizerFlags().Border(wxBOTTOM, FromDIP(3)));
    sizer->Add(m_older, wxSizerFlags().Border(wxBOTTOM, FromDIP(5)));
    // Two columns filled row by row: sync and selected above, files and stop below.
    auto* buttons = new wxFlexGridSizer(2, FromDIP(3), FromDIP(3));
    buttons->AddGrowableCol(0, 1);
    buttons->AddGrowableCol(1, 1);
    for (NoteButton* button : {m_sync, m_selected, m_files, m_stop})
        buttons->Add(button, wxSizerFlags().Expand());
    sizer->Add(buttons, wxSizerFlags().Expand());
    // A gap after the divider.
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(sizer, wxSizerFlags(1).Expand().Border(wxLEFT, FromDIP(10)));
    SetSizer(outer);

    // The hook is copied into the handler, so a button keeps the function it had at construction;
    // an empty hook makes the click do nothing.
    auto bind = [](NoteButton* button, const std::function<void()>& hook) {
        button->Bind(wxEVT_BUTTON, [hook](wxCommandEvent&) {
            if (hook) hook();
        });
    };
    bind(m_sync, m_hooks.sync_all);
    bind(m_selected, m_hooks.sync_selected);
    bind(m_files, m_hooks.sync_files);
    bind(m_stop, m_hooks.stop);
    for (auto [box, key] : {std::pair{m_contacts, "sync_contacts"}, std::pair{m_older, "sync_older"}})
        box->Bind(wxEVT_CHECKBOX, [this, key = std::string(key)](wxCommandEvent& event) {
            if (m_hooks.option) m_hooks.option(key, event.IsChecked());
        });
    m_list->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent& event) {
        const Row* row = m_list->GetItemMappedData(event.GetIndex());
        if (row && m_hooks.open_chat) m_hooks.open_chat(row->get("identity").text());
    });
    // The timer is a member, so it is destroyed before the base class deletes the child gauge, and
    // no tick can reach a deleted gauge.
    m_pulse.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { m_gauge->Pulse(); });
    set_state(false, false);
}

// Logged out, everything here is disabled, whatever working says. Logged in and idle, all but the
// stop button are enabled; logged in and working, the stop button and the chat list are.
void SyncPanel::set_state(bool logged_in, bool working) {
    for (wxWindow* control :
         std::initializer_list<wxWindow*>{m_contacts, m_older, m_sync, m_selected, m_files})
        control->Enable(logged_in && !working);
    m_stop->Enable(logged_in && working);
    m_list->Enable(logged_in);
}

// SetValue sends no checkbox event, so loading stored options does not call the option hook back.
void SyncPanel::set_options(bool sync_contacts, bool sync_older) {
    m_contacts->SetValue(sync_contacts);
    m_older->SetValue(sync_older);
}

// Clearing comes before the status is added, so with clear the new status starts from an empty
// text. An empty status leaves the text as it is.
void SyncPanel::begin(const std::string& label, const std::string& status, bool clear) {
    if (clear) {
        m_list->DeleteAllItems();
        m_status->Clear();
    }
    m_label->SetLabel(u(label));
    if (!status.empty())
        m_status->SetValue(u(live::append_status(m_status->GetValue().utf8_string(), {status})));
    // Moves the gauge at once, as the first tick comes only after 100 ms.
    m_gauge->Pulse();
    m_pulse.Start(100);
}

// A field missing from the record leaves its control unchanged.
void SyncPanel::apply(const live::SyncView& view) {
    if (view.label) m_label->SetLabel(u(*view.label));
    if (view.gauge && *view.gauge == live::SyncView::PULSE) {
        // Starting a running timer would restart its interval: with records every 50 ms, the 100
        // ms tick would never come.
        if (!m_pulse.IsRunning()) m_pulse.Start(100);
    } else if (view.gauge) {
        // The timer stops first, or its next tick would set the gauge pulsing again over the
        // value.
        m_pulse.Stop();
        m_gauge->SetValue(*view.gauge);
    }
    if (!view.lines.empty()) {
        m_status->SetValue(u(live::append_status(m_status->GetValue().utf8_string(), view.lines)));
        // The whole text was replaced, so the view is moved back to the newest lines.
        m_status->ShowPosition(m_status->GetLastPosition());
    }
    if (view.row) add_row(*view.row);
}

// Works on a copy because a PULSE in the last record must be dropped, or apply would restart the
// timer just stopped. A plain value such as 100 passes through and is shown.
void SyncPanel::finish(const live::SyncView& view) {
    stop_gauge();
    live::SyncView shown = view;
    // Only a completed work fills the gauge; any other leaves it where it stood.
    if (shown.gauge && *shown.gauge == live::SyncView::PULSE) shown.gauge.reset();
    apply(shown);
}

void SyncPanel::stop_gauge() {
    m_pulse.Stop();
    // A pulsing gauge keeps moving until it is given a value.
    m_gauge->SetValue(m_gauge->GetValue());
}

void SyncPanel::show_files_button(bool show) {
    m_files->Show(show);
    // Show only changes visibility; the sizer has to run again to rearrange the buttons.
    Layout();
}

std::string SyncPanel::label_text() const { return m_label->GetLabel().utf8_string(); }

std::string SyncPanel::status_text() const { return m_status->GetValue().utf8_string(); }

// Appends without looking for an earlier row of the same identity, then refits the columns to the
// new content.
void SyncPanel::add_row(const live::SyncedChatRow& row) {
    m_list->AppendRow(Row(row_header(), {Value(row.title), Value(row.updates), Value(row.from),
                                         Value(row.until), Value(row.identity)}));
    m_list->ResetColumnWidths();
}

}  // namespace parlaverse::gui
