#pragma once
// The "Contacts" tab of a database page: the database account and all its
// contacts with their message statistics above, the open profile below as a
// page with its picture, fields and chats. The list, the profile view and
// the menus are parts of their own (gui/app/contacts/); the tab hosts them,
// keeps the open profile and wires them together. What reaches beyond the
// tab (exports through dialogs, renaming, deleting, the chats tab, the
// online tab, the in-memory image store) goes through its host, the
// database page.

#include <wx/panel.h>

#include <memory>
#include <string>
#include <vector>

#include "db/records.h"
#include "gui/app/contacts/contacts_tab_host.h"

class wxButton;
class wxMenu;
class wxSplitterWindow;
class wxStaticText;

namespace parlaverse::gui {

class ContactListPanel;
class ContactView;
class HintedTextCtrl;
class ScrollingHtmlWindow;
class SortableListView;

/// The contacts tab: the profile list above, the open profile below.
class ContactsTab : public wxPanel {
public:
    ContactsTab(wxWindow* parent, ContactsTabHost& host);

    /// Shows the account (null without one) and the contacts, keeping the
    /// list's sorting and filter; the open profile is shown again from its
    /// fresh record, or closed when it is no longer among them.
    void set_contacts(const ContactPtr& account, const std::vector<ContactPtr>& contacts);
    /// The statistics are in: the list is measured anew and sorted by the
    /// last message, newest first.
    void sort_newest_first();
    /// Opens a profile (shows it below the list, its row in bold); null
    /// closes the open one.
    void load_contact(const ContactPtr& contact);
    /// Deletes the profiles after asking (never the account).
    void on_delete_contacts(const std::vector<ContactPtr>& contacts);

    /// The open profile, or null.
    ContactPtr contact() const { return m_contact; }
    /// The listed profile with this row id (the account's for the account
    /// when no contact has it), or null.
    ContactPtr find_contact(int64_t id) const;
    /// The profiles listed, selected, and shown by the filter, in list order.
    const std::vector<ContactPtr>& profiles() const;
    std::vector<ContactPtr> selected_contacts() const;
    std::vector<ContactPtr> shown_contacts() const;
    /// The profile menu: full (list) or short ("&Actions...").
    wxMenu* make_contact_menu(const std::vector<ContactPtr>& contacts, bool full);

    /// The parts and controls.
    ContactListPanel* list_panel() const { return m_list_panel; }
    SortableListView* contact_list() const;
    HintedTextCtrl* list_filter() const;
    wxStaticText* list_label() const;
    ContactView* profile_view() const { return m_view; }
    wxButton* export_button() const { return m_export; }
    wxButton* actions_button() const { return m_actions; }
    /// The open profile's heading ("&Contact:" and its name).
    wxString heading() const;

private:
    void build();
    void keep_list_share();
    void set_heading(const ContactPtr& contact);

    ContactsTabHost& m_host;
    ContactPtr m_contact;
    double m_list_share = 1.0 / 3;     // of the height, for the list
    bool m_list_sash_dragged = false;  // the person moved the divider

    ContactListPanel* m_list_panel = nullptr;
    wxSplitterWindow* m_split = nullptr;
    wxPanel* m_bottom = nullptr;
    wxStaticText* m_heading = nullptr;
    wxButton* m_actions = nullptr;
    wxButton* m_export = nullptr;
    ContactView* m_view = nullptr;
};

}  // namespace parlaverse::gui
