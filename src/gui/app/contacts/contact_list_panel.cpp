/*
 * Builds the panel that lists a database's profiles, with a filter box and export buttons above
 * the list. set_contacts keeps the records in m_profiles and gives each list row its index there
 * as a key; contact_at follows that key back, so opening, selecting, exporting and the menus work
 * however the rows are sorted or filtered. The open contact is remembered in m_open and shown in
 * bold, which is set again after the rows are refilled, sorted or filtered. Renaming and contact
 * export go to the host, while opening a profile and building menus go through the hooks, which
 * may be unset.
 */
#include "gui/app/contacts/contact_list_panel.h"

#include <fmt/format.h>
#include <wx/button.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

#include "core/dates.h"
#include "core/text.h"
#include "gui/app/contacts/contacts_tab_host.h"
#include "gui/controls/sortable_list.h"
#include "gui/controls/text_controls.h"

namespace parlaverse::gui {

namespace {

wxString u(const std::string& text) { return wxString::FromUTF8(text); }
std::string s(const wxString& text) { return text.ToStdString(wxConvUTF8); }

// The first of each pair is the key that set_contacts also uses in its row header; the two must
// match for a column to find its value.
const std::vector<std::pair<std::string, std::string>> LIST_COLUMNS = {
    {"identity", "Account"},
    {"name", "Name"},
    {"phone", "Phone"},
    {"first_message_datetime", "First message"},
    {"last_message_datetime", "Last message"},
    {"message_count_single", "1:1 messages"},
    {"message_count_group", "Group chat messages"},
};
// Zero-based position in LIST_COLUMNS: identity is 0 and last_message_datetime is 4. It has to
// follow any reordering of the columns.
constexpr int LAST_MESSAGE_COLUMN = 4;

}  // namespace

// Compares by the strongest evidence at hand. An account equals only another account, whatever the
// ids; otherwise ids decide when both rows have one, and identities only when an id is null. Two
// contacts with id 7 match even if their identities differ. A null pointer matches nothing, not
// even another null.
bool same_profile(const ContactPtr& a, const ContactPtr& b) {
    if (!a || !b) return false;
    if (a->is_account || b->is_account) return a->is_account == b->is_account;
    const Value &id_a = a->row.get("id"), &id_b = b->row.get("id");
    if (!id_a.is_null() && !id_b.is_null()) return id_a.integer() == id_b.integer();
    return a->identity == b->identity;
}

ContactListPanel::ContactListPanel(wxWindow* parent, ContactsTabHost& host, Hooks hooks)
    : wxPanel(parent), m_host(host), m_hooks(std::move(hooks)) {
    build();
}

void ContactListPanel::build() {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* top_row = new wxBoxSizer(wxHORIZONTAL);
    m_label = new wxStaticText(this, wxID_ANY, "A&ll profiles in database:");
    m_filter = new HintedTextCtrl(this, "Filter list", true, false, wxID_ANY, "", wxDefaultPosition,
                                  FromDIP(wxSize(75, -1)), wxTE_PROCESS_ENTER);
    m_filter->SetToolTip("Filter items in contacts list");
    auto* export_contacts = new wxButton(this, wxID_ANY, "Exp&ort contacts");
    m_export_chats = new wxButton(this, wxID_ANY, "Exp&ort chats");
    top_row->Add(m_label, wxSizerFlags().CenterVertical());
    top_row->AddStretchSpacer();
    top_row->Add(m_filter, wxSizerFlags().CenterVertical().Border(wxRIGHT, FromDIP(5)));
    top_row->Add(export_contacts, wxSizerFlags().CenterVertical().Border(wxRIGHT, FromDIP(5)));
    top_row->Add(m_export_chats, wxSizerFlags().CenterVertical());
    m_list = new SortableListView(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT);
    m_list->SetColumnsMaxWidth(FromDIP(300));
    m_list->SetColumns(LIST_COLUMNS);
    // A null time shows as an empty cell, so integer() is not called on it.
    auto when = [](const Row& row, const std::string& column) -> std::string {
        const Value& v = row.get(column);
        return v.is_null() ? std::string() : format_local(v.integer(), "%Y-%m-%d %H:%M");
    };
    m_list->SetColumnFormatters({{"first_message_datetime", when}, {"last_message_datetime", when}});
    sizer->Add(top_row, wxSizerFlags().Expand().Border(wxBOTTOM, FromDIP(5)));
    sizer->Add(m_list, wxSizerFlags(1).Expand());
    SetSizer(sizer);

    m_filter->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent& e) { on_filter(s(e.GetString())); });
    m_list->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent& e) {
        if (ContactPtr contact = contact_at(e.GetIndex()); contact && m_hooks.open) m_hooks.open(contact);
    });
    m_list->Bind(wxEVT_KEY_DOWN, &ContactListPanel::on_key, this);
    m_list->Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, &ContactListPanel::on_menu, this);
    // A right click with the mouse carries a real position and is passed on here, since on_menu
    // already answers it.
    m_list->Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent& e) {
        // The menu key: the selected profiles.
        if (e.GetPosition() != wxDefaultPosition) return e.Skip();
        popup_menu(selected_contacts());
    });
    export_contacts->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        std::vector<ContactPtr> shown = shown_contacts();
        if (!shown.empty()) m_host.export_contacts(shown);
    });
    m_export_chats->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (!m_hooks.export_menu) return;
        // The menu opens at the button's lower left corner: for a button at y 4 and 26 high, at y
        // 30 of the panel. PopupMenu returns once the menu is dismissed, so the unique_ptr
        // outlives its use.
        if (std::unique_ptr<wxMenu> menu = m_hooks.export_menu())
            PopupMenu(menu.get(), m_export_chats->GetPosition() + wxPoint(0, m_export_chats->GetSize().y));
    });
}

// Replaces the records and the rows together, as the keys in the rows are indexes into m_profiles.
// The account, if there is one, takes key 0 and the contacts follow in the order given.
void ContactListPanel::set_contacts(const ContactPtr& account, const std::vector<ContactPtr>& contacts) {
    m_profiles.clear();
    if (account) m_profiles.push_back(account);
    m_profiles.insert(m_profiles.end(), contacts.begin(), contacts.end());
    auto header = std::make_shared<const RowHeader>(
        std::vector<std::string>{"key", "identity", "name", "phone", "first_message_datetime",
                                 "last_message_datetime", "message_count_single", "message_count_group"});
    // Absent values become null rather than zero or empty text; the date formatter relies on this.
    auto optional = [](const auto& value) { return value ? Value(*value) : Value(nullptr); };
    std::vector<Row> rows;
    rows.reserve(m_profiles.size());
    for (size_t i = 0; i < m_profiles.size(); ++i) {
        const ContactRecord& c = *m_profiles[i];
        rows.emplace_back(
            header, std::vector<Value>{Value(static_cast<int64_t>(i)), Value(c.identity), Value(c.name),
                                       optional(c.phone), optional(c.first_message_datetime),
                                       optional(c.last_message_datetime), optional(c.message_count_single),
                                       optional(c.message_count_group)});
    }
    m_list->Populate(rows);
    fix_widths();
    m_loaded = true;
    update_label();
    if (m_open) {
        // The open contact is swapped for its counterpart among the new records, so no outdated
        // record is kept. If it is gone, m_open becomes null and no row is bold.
        m_open = find(m_open);
        if (m_open) set_bold_row(m_open, true);
    }
}

void ContactListPanel::fix_widths() {
    // The identity and the name have room of their own; the others fit their texts.
    m_list->SetColumnWidth(0, FromDIP(150));
    m_list->SetColumnWidth(1, FromDIP(250));
}

// The fixed widths come after the reset, which would otherwise undo them. Marking the open row
// again also scrolls to it if sorting moved it out of view.
void ContactListPanel::sort_newest_first() {
    m_list->ResetColumnWidths();
    m_list->SortListItems(LAST_MESSAGE_COLUMN, false);
    fix_widths();
    if (m_open) set_bold_row(m_open, true);
}

void ContactListPanel::update_label() {
    // Until the first set_contacts the label stays without a count, even if a filter is entered.
    if (!m_loaded) return;
    m_label->SetLabel(u(fmt::format("A&ll profiles in database ({}):", m_list->GetItemCount())));
    Layout();
}

ContactPtr ContactListPanel::find(const ContactPtr& contact) const {
    for (const auto& profile : m_profiles)
        if (same_profile(profile, contact)) return profile;
    return nullptr;
}

// The old row loses its bold font before m_open changes, while it can still be found.
void ContactListPanel::set_open_contact(const ContactPtr& contact) {
    if (m_open) set_bold_row(m_open, false);
    m_open = contact;
    if (m_open) set_bold_row(m_open, true);
}

// Only the first matching row is changed. When the filter hides the contact, no row matches and
// nothing happens.
void ContactListPanel::set_bold_row(const ContactPtr& contact, bool bold) {
    for (long i = 0; i < m_list->GetItemCount(); ++i) {
        if (!same_profile(contact_at(i), contact)) continue;
        wxFont font = m_list->GetFont();
        if (bold) font.MakeBold();
        m_list->SetItemFont(i, font);
        if (bold) {
            // About half a page from the top when out of view.
            long top = m_list->GetTopItem(), page = m_list->GetCountPerPage();
            // Two steps leave room on both sides. With 100 rows, a page of 20, the top at 0 and i
            // at 50, the first call scrolls down to show row 60 and the second back up to row 40,
            // leaving row 50 about ten rows from the top.
            if (i < top || i >= top + page) {
                m_list->EnsureVisible(std::min<long>(m_list->GetItemCount() - 1, i + page / 2));
                m_list->EnsureVisible(std::max<long>(0, i - page / 2));
            }
        }
        break;
    }
}

// Goes from the displayed position to the record by the row's key. Returns null when the position
// has no row or the key lies outside m_profiles, so callers check the result.
ContactPtr ContactListPanel::contact_at(long index) const {
    const Row* row = m_list->GetItemMappedData(index);
    if (!row) return nullptr;
    int64_t key = row->get("key").integer();
    if (key < 0 || key >= static_cast<int64_t>(m_profiles.size())) return nullptr;
    return m_profiles[static_cast<size_t>(key)];
}

std::vector<ContactPtr> ContactListPanel::selected_contacts() const {
    std::vector<ContactPtr> contacts;
    for (long i = m_list->GetFirstSelected(); i >= 0; i = m_list->GetNextSelected(i))
        if (ContactPtr contact = contact_at(i)) contacts.push_back(contact);
    return contacts;
}

// Follows the list's present order and leaves out rows the filter hides, so the contact export
// covers just what is on view.
std::vector<ContactPtr> ContactListPanel::shown_contacts() const {
    std::vector<ContactPtr> contacts;
    for (long i = 0; i < m_list->GetItemCount(); ++i)
        if (ContactPtr contact = contact_at(i)) contacts.push_back(contact);
    return contacts;
}

void ContactListPanel::on_filter(const std::string& text) {
    m_list->SetFilter(std::string(trim(text)));
    if (m_open) set_bold_row(m_open, true);
    update_label();
}

// F2 renames only when exactly one profile is selected. Other keys, and F2 with none or several
// selected, are skipped so that the list handles them itself.
void ContactListPanel::on_key(wxKeyEvent& event) {
    if (event.GetKeyCode() == 'F' && event.CmdDown()) return m_filter->SetFocus();
    if (event.GetKeyCode() == WXK_F2) {
        auto contacts = selected_contacts();
        if (contacts.size() == 1) {
            m_host.rename_contact(contacts.front());
            return;
        }
    }
    event.Skip();
}

void ContactListPanel::on_menu(wxListEvent& event) {
    auto contacts = selected_contacts();
    // A click on a row outside the selection is about that row alone.
    if (m_list->GetItemMappedData(event.GetIndex()) && !m_list->IsSelected(event.GetIndex())) {
        // With rows 2 and 3 selected, a right click on row 5 gives a menu for row 5 only, while
        // one on row 3 covers both.
        contacts.clear();
        if (ContactPtr contact = contact_at(event.GetIndex())) contacts.push_back(contact);
    }
    popup_menu(contacts);
}

// The hook may return null, in which case no menu opens. The menu is owned here and deleted after
// PopupMenu returns.
void ContactListPanel::popup_menu(const std::vector<ContactPtr>& contacts) {
    if (contacts.empty() || !m_hooks.menu) return;
    if (std::unique_ptr<wxMenu> menu = m_hooks.menu(contacts)) PopupMenu(menu.get());
}

}  // namespace parlaverse::gui
