/*
 * Puts the profile list above the open profile in a splitter and keeps the two in step. Activating
 * a row and choosing "Open" in a menu both lead to load_contact, which updates the heading, the
 * page, the buttons, the bold row and m_contact together. When new records arrive, the list is
 * filled first and the open profile is then looked up in it and loaded again, or closed if it is
 * gone. The menus come from the shared builders and act through the host, which is held by
 * reference and must outlive the tab.
 */
#include "gui/app/contacts_tab.h"

#include <fmt/format.h>
#include <wx/button.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/stattext.h>

#include <algorithm>

#include "core/log.h"
#include "gui/app/chats/chats_common.h"
#include "gui/app/contacts/contact_list_panel.h"
#include "gui/app/contacts/contact_menu.h"
#include "gui/app/contacts/contact_view.h"
#include "gui/controls/sortable_list.h"
#include "gui/controls/text_controls.h"

namespace parlaverse::gui {

namespace {

wxString u(const std::string& text) { return wxString::FromUTF8(text); }

}  // namespace

ContactsTab::ContactsTab(wxWindow* parent, ContactsTabHost& host) : wxPanel(parent), m_host(host) { build(); }

void ContactsTab::build() {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_split = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                   wxSP_LIVE_UPDATE | wxSP_NOBORDER | wxSP_3DSASH);
    m_split->SetMinimumPaneSize(FromDIP(100));
    // The hooks are given in the order open, menu, export menu. The last one reads m_list_panel,
    // which is assigned only after the panel's constructor returns, so the hooks must not be
    // called during construction.
    m_list_panel = new ContactListPanel(
        m_split, m_host,
        {[this](const ContactPtr& contact) { load_contact(contact); },
         [this](const std::vector<ContactPtr>& contacts) {
             // The builder returns a raw menu that the caller owns; the unique_ptr takes it over.
             return std::unique_ptr<wxMenu>(make_contact_menu(contacts, true));
         },
         [this] {
             // Selection and filter are read at the moment the menu is asked for, not when the tab
             // is built.
             return std::unique_ptr<wxMenu>(make_contacts_export_menu(
                 m_list_panel->selected_contacts(), m_list_panel->shown_contacts(), m_host, this));
         }});

    // The open profile.
    m_bottom = new wxPanel(m_split);
    auto* bottom_sizer = new wxBoxSizer(wxVERTICAL);
    auto* header = new wxBoxSizer(wxHORIZONTAL);
    // Without wxST_NO_AUTORESIZE the label would grow to its full text on every change, and the
    // ellipsis would never come into play.
    m_heading = new wxStaticText(m_bottom, wxID_ANY, "&Contact:", wxDefaultPosition, wxDefaultSize,
                                 wxST_ELLIPSIZE_END | wxST_NO_AUTORESIZE);
    wxFont bold = m_heading->GetFont();
    bold.MakeBold();
    m_heading->SetFont(bold);
    m_heading->SetMinSize(FromDIP(wxSize(50, -1)));  // a long name is cut short, not the buttons
    m_actions = new wxButton(m_bottom, wxID_ANY, "&Actions...");
    m_actions->SetToolTip("Open submenu");
    m_export = new wxButton(m_bottom, wxID_ANY, "&Export contact chats");
    m_export->SetToolTip("Export contact chats and messages to file");
    header->Add(m_heading, wxSizerFlags(1).CenterVertical().Border(wxRIGHT, FromDIP(5)));
    header->Add(m_actions, wxSizerFlags().CenterVertical().Border(wxRIGHT, FromDIP(5)));
    header->Add(m_export, wxSizerFlags().CenterVertical());
    m_view = new ContactView(m_bottom, m_host);
    bottom_sizer->Add(header, wxSizerFlags().Expand().Border(wxBOTTOM, FromDIP(3)));
    bottom_sizer->Add(m_view, wxSizerFlags(1).Expand());
    m_bottom->SetSizer(bottom_sizer);
    // Stays disabled until load_contact opens a profile.
    m_bottom->Disable();

    // A starting height only; the first resize replaces it with the list's share.
    m_split->SplitHorizontally(m_list_panel, m_bottom, FromDIP(100));
    sizer->Add(m_split, wxSizerFlags(1).Expand().Border(wxALL, FromDIP(5)));
    SetSizer(sizer);
    keep_list_share();

    m_actions->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (!m_contact) return;
        // The menu is freed at the end of the handler, after PopupMenu has returned. Its deferred
        // actions are queued on the tab by then and do not need it.
        std::unique_ptr<wxMenu> menu(make_contact_menu({m_contact}, false));
        // The button is a child of m_bottom, so its position is already in the coordinates
        // PopupMenu expects; adding its height opens the menu right below it.
        m_bottom->PopupMenu(menu.get(), m_actions->GetPosition() + wxPoint(0, m_actions->GetSize().y));
    });
    m_export->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (!m_contact) return;
        std::unique_ptr<wxMenu> menu(make_contact_export_menu(m_contact, m_host, this));
        m_bottom->PopupMenu(menu.get(), m_export->GetPosition() + wxPoint(0, m_export->GetSize().y));
    });
    // The profile's page takes the new theme's colours.
    Bind(wxEVT_SYS_COLOUR_CHANGED, [this](wxSysColourChangedEvent& event) {
        event.Skip();
        // Deferred so that the other handlers of the event have run before the page is rendered
        // with the current colours.
        CallAfter([this] {
            if (m_contact) m_view->show(m_contact);
        });
    });
}

void ContactsTab::keep_list_share() {
    // The list keeps a third of the tab's height until the person drags the
    // divider, and the share dragged to after that. Only a drag counts: the
    // splitter reports its own moves on resizing too.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        if (event.GetSize().y <= 0) return;
        // Skipping the event lets the sizer lay out the splitter, which has its new height only
        // afterwards. A share of one third of 600 pixels then puts the divider at 200.
        CallAfter([this] {
            int height = m_split->GetClientSize().y;
            if (m_split->IsSplit() && height > 0)
                m_split->SetSashPosition(static_cast<int>(height * m_list_share));
        });
    });
    m_split->Bind(wxEVT_SPLITTER_SASH_POS_CHANGING, [this](wxSplitterEvent& event) {
        event.Skip();
        // This event comes only from dragging, so the flag tells a drag from the splitter's own
        // moves when the final position is reported.
        m_list_sash_dragged = true;
    });
    m_split->Bind(wxEVT_SPLITTER_SASH_POS_CHANGED, [this](wxSplitterEvent& event) {
        event.Skip();
        int height = m_split->GetClientSize().y;
        if (!m_list_sash_dragged || height <= 0) return;
        m_list_sash_dragged = false;
        // Dragging to 150 of 600 pixels stores 0.25. The limits keep at least a tenth of the
        // height for either side.
        m_list_share = std::clamp(static_cast<double>(event.GetSashPosition()) / height, 0.1, 0.9);
    });
}

// ------------------------------------------------------------------ the list

void ContactsTab::set_contacts(const ContactPtr& account, const std::vector<ContactPtr>& contacts) {
    m_list_panel->set_contacts(account, contacts);
    if (!m_contact) return;
    // m_contact still holds the old record; the lookup returns the new record of the same profile.
    // Loading it renders the page again with the new data.
    if (ContactPtr fresh = m_list_panel->find(m_contact))
        load_contact(fresh);
    else
        load_contact(nullptr);
}

void ContactsTab::sort_newest_first() { m_list_panel->sort_newest_first(); }

const std::vector<ContactPtr>& ContactsTab::profiles() const { return m_list_panel->profiles(); }
std::vector<ContactPtr> ContactsTab::selected_contacts() const { return m_list_panel->selected_contacts(); }
std::vector<ContactPtr> ContactsTab::shown_contacts() const { return m_list_panel->shown_contacts(); }
SortableListView* ContactsTab::contact_list() const { return m_list_panel->list(); }
HintedTextCtrl* ContactsTab::list_filter() const { return m_list_panel->filter(); }
wxStaticText* ContactsTab::list_label() const { return m_list_panel->label(); }

// Accounts and contacts are numbered in separate tables, so an id may occur in both. A contact
// wins: with account 1 and contact 1 listed, the account is only remembered and the contact
// returned. The account comes back when no contact has the id, and null when nothing has.
ContactPtr ContactsTab::find_contact(int64_t id) const {
    ContactPtr account;
    for (const auto& profile : profiles()) {
        const Value& value = profile->row.get("id");
        if (value.is_null() || value.integer() != id) continue;
        if (!profile->is_account) return profile;
        account = profile;
    }
    return account;
}

wxMenu* ContactsTab::make_contact_menu(const std::vector<ContactPtr>& contacts, bool full) {
    // The namespace is needed: the bare name would find this member function and hide the builder.
    return gui::make_contact_menu(contacts, full, m_host, this,
                                  [this](const ContactPtr& contact) { load_contact(contact); });
}

void ContactsTab::on_delete_contacts(const std::vector<ContactPtr>& contacts) {
    m_host.delete_contacts(contacts);
}

// ----------------------------------------------------------- the open profile

wxString ContactsTab::heading() const { return m_heading->GetLabel(); }

void ContactsTab::set_heading(const ContactPtr& contact) {
    if (!contact) {
        m_heading->SetLabel("&Contact:");
        m_heading->UnsetToolTip();
    } else {
        std::string who = fmt::format(" {} ({}):", contact->name, contact->identity);
        // Only the profile's name passes through label_text; the fixed words keep the "&" that
        // marks their access key.
        m_heading->SetLabel((contact->is_account ? "Database a&ccount" : "&Contact") + label_text(who));
        // Holds the full name, which the label may have to cut short.
        m_heading->SetToolTip(u(contact->name + " (" + contact->identity + ")"));
    }
    m_bottom->Layout();  // the label is cut to the room it has
}

// The one place that changes the open profile; null closes it. Loading the profile that is already
// open is allowed and refreshes it.
void ContactsTab::load_contact(const ContactPtr& contact) {
    if (!contact) {
        set_heading(nullptr);
        m_view->show(nullptr);
        m_bottom->Disable();
        m_list_panel->set_open_contact(nullptr);
        m_contact = nullptr;
        return;
    }
    // Compared with the previous profile, so a refresh of the same one is not logged as an
    // opening.
    if (!same_profile(contact, m_contact))
        log::info("Opening {} {}.", contact->is_account ? "database account" : "contact", contact->name);
    m_list_panel->set_open_contact(contact);
    m_export->SetLabel(contact->is_account ? "&Export account chats" : "&Export contact chats");
    m_export->Enable(!m_host.contact_chats({contact}).empty());
    set_heading(contact);
    m_view->show(contact);
    // Enabling the panel does not override the export button's own state, so it stays grey for a
    // profile without chats.
    m_bottom->Enable();
    // Assigned last, because the comparison above needs the previous profile.
    m_contact = contact;
}

}  // namespace parlaverse::gui
