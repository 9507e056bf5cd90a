#pragma once
// The profile list of the contacts tab: the database account first, then
// every contact, with their message statistics, a filter box with the shown
// count, the export buttons, and the open profile's row in bold.

#include <wx/panel.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/records.h"

class wxButton;
class wxListEvent;
class wxMenu;
class wxStaticText;

namespace parlaverse::gui {

class ContactsTabHost;
class HintedTextCtrl;
class SortableListView;

/// The list of a database's profiles, sortable and filterable by phrase.
/// Renaming (F2) and exporting the list go to the host; opening a profile,
/// the profile menu and the chats export menu to the tab.
class ContactListPanel : public wxPanel {
public:
    /// What the list asks of the tab.
    struct Hooks {
        /// A row was activated: its profile is to open.
        std::function<void(const ContactPtr&)> open;
        /// The menu for the profiles of a right click or of the menu key.
        std::function<std::unique_ptr<wxMenu>(const std::vector<ContactPtr>&)> menu;
        /// The chats export menu, to open under the button.
        std::function<std::unique_ptr<wxMenu>()> export_menu;
    };

    ContactListPanel(wxWindow* parent, ContactsTabHost& host, Hooks hooks);

    /// Shows the account (when there is one) and the contacts, keeping the
    /// list's sorting, filter and the open profile's bold row.
    void set_contacts(const ContactPtr& account, const std::vector<ContactPtr>& contacts);
    /// Measures the columns anew and sorts by the last message, newest first.
    void sort_newest_first();
    /// Shows the profile's row in bold, scrolled into view, and no other; null for none.
    void set_open_contact(const ContactPtr& contact);
    /// The listed profile that is the same as the given one (the account as
    /// the account, contacts by their row id), or null.
    ContactPtr find(const ContactPtr& contact) const;

    /// The profiles listed, the selected ones and those the filter shows, in list order.
    const std::vector<ContactPtr>& profiles() const { return m_profiles; }
    std::vector<ContactPtr> selected_contacts() const;
    std::vector<ContactPtr> shown_contacts() const;

    SortableListView* list() const { return m_list; }
    HintedTextCtrl* filter() const { return m_filter; }
    wxStaticText* label() const { return m_label; }
    /// The count label follows the rows shown.
    void update_label();

private:
    void build();
    void fix_widths();
    void set_bold_row(const ContactPtr& contact, bool bold);
    /// The profile of a list row, null when there is none.
    ContactPtr contact_at(long index) const;
    void on_filter(const std::string& text);
    void on_key(wxKeyEvent& event);
    void on_menu(wxListEvent& event);
    void popup_menu(const std::vector<ContactPtr>& contacts);

    ContactsTabHost& m_host;
    Hooks m_hooks;
    std::vector<ContactPtr> m_profiles;  // the account first; a row's "key" is its place here
    ContactPtr m_open;
    bool m_loaded = false;

    wxStaticText* m_label = nullptr;
    HintedTextCtrl* m_filter = nullptr;
    wxButton* m_export_chats = nullptr;
    SortableListView* m_list = nullptr;
};

/// Whether two records are the same profile: both the account, or contacts
/// of the same row id (of the same identity without ids).
bool same_profile(const ContactPtr& a, const ContactPtr& b);

}  // namespace parlaverse::gui
