/*
 * Builds wxMenu trees whose entries carry their own action, so a caller only pops up the menu and
 * needs no ids or handlers. The profiles are copied into the entries, which therefore act on the
 * list as it was when the menu was built. Actions go to the host or the clipboard. Those wrapped
 * by the deferring helper are queued on the owner window, which must outlive the open menu. The
 * profile menu asks the host for chats, columns and online access while it is being built, to word
 * and grey its entries, while the export menus leave gathering the chats until an entry is chosen.
 */
#include "gui/app/contacts/contact_menu.h"

#include <fmt/format.h>
#include <wx/clipbrd.h>
#include <wx/menu.h>
#include <wx/window.h>

#include "core/text.h"
#include "core/util.h"
#include "db/contact_changes.h"
#include "gui/app/contacts/contacts_tab_host.h"

namespace parlaverse::gui {

namespace {

wxString u(const std::string& text) { return wxString::FromUTF8(text); }

void copy_text(const std::string& text) {
    // Opening fails while another program holds the clipboard; the copy is then dropped silently.
    if (wxTheClipboard->Open()) {
        // The clipboard takes ownership of the data object, so it must not be deleted here.
        wxTheClipboard->SetData(new wxTextDataObject(u(text)));
        wxTheClipboard->Close();
    }
}

// The word in plural form unless the count is one.
std::string form(const std::string& word, int64_t count) { return count == 1 ? word : plural(word); }
// An empty list counts as 0 and so takes the plural, like two or more.
std::string form(const std::string& word, const std::vector<ChatPtr>& items) {
    return form(word, static_cast<int64_t>(items.size()));
}

// Appends an entry that calls fn when chosen.
wxMenuItem* add(wxMenu* menu, const wxString& label, std::function<void()> fn, bool enabled = true) {
    // wxID_ANY gives the entry an id of its own, and the handler is bound to that id alone; the
    // entries of one menu therefore never trigger each other.
    wxMenuItem* item = menu->Append(wxID_ANY, label);
    item->Enable(enabled);
    // Bound to the menu rather than to a window, the handler disappears together with the menu.
    menu->Bind(
        wxEVT_MENU, [fn = std::move(fn)](wxCommandEvent&) { fn(); }, item->GetId());
    return item;
}

// An action run on the owner's next turn: its dialogs open after the menu has closed.
std::function<void()> later(wxWindow* owner, std::function<void()> fn) {
    // CallAfter queues its own copy of fn, so the action survives the menu, which may be destroyed
    // as soon as the popup returns.
    return [owner, fn = std::move(fn)] { owner->CallAfter(fn); };
}

}  // namespace

wxMenu* make_contact_menu(const std::vector<ContactPtr>& contacts, bool full, ContactsTabHost& host,
                          wxWindow* owner, std::function<void(const ContactPtr&)> open) {
    auto* menu = new wxMenu;
    bool one = contacts.size() == 1;
    // True only for the account on its own. Picked together with contacts it is worded as a
    // contact, and the Delete entry below stays enabled.
    bool account = one && contacts.front()->is_account;
    std::string kind = account ? "account" : "contact";
    auto count = static_cast<int64_t>(contacts.size());
    // Looked up once and shared by the copying, synchronising and export entries.
    std::vector<ChatPtr> chats = host.contact_chats(contacts);

    if (full) {
        std::string label =
            one ? fmt::format("Open {} ", kind) : fmt::format("Open {} ", plural("contact", count));
        // With several profiles the entry stays visible but greyed, as the tab shows one open
        // profile at a time. The first profile is captured either way, so the list must not be
        // empty.
        add(
            menu, u(label), [open, contact = contacts.front()] { open(contact); }, one);
        menu->AppendSeparator();
    }
    add(menu, u("&Copy " + form("name", count)), [contacts] {
        std::vector<std::string> names;
        for (const auto& c : contacts) names.push_back(c->name);
        copy_text(join(names, "\n"));
    });
    add(menu, u("Copy &" + form("profile", count)), [contacts] { copy_text(profile_text(contacts)); });
    add(
        menu, u("Copy " + form("c&hat name", chats)),
        [chats] {
            std::vector<std::string> titles;
            for (const auto& c : chats) titles.push_back(c->title_long);
            copy_text(join(titles, "\n"));
        },
        !chats.empty());

    menu->AppendSeparator();
    // The table asked follows the record's kind. With several profiles the check stops at the
    // count and the host is not asked.
    bool renamable = one && host.has_column(account ? "Accounts" : "Contacts", "given_displayname");
    add(menu, u("Re&name " + kind),
        later(owner, [&host, contact = contacts.front()] { host.rename_contact(contact); }), renamable);

    menu->AppendSeparator();
    auto* online = new wxMenu;
    std::string profiles = form("profile", count);
    bool any_account =
        std::any_of(contacts.begin(), contacts.end(), [](const ContactPtr& c) { return c->is_account; });
    // The account counts as several here: alone it has a count of 1, but 2 is passed and the
    // plural comes out, whereas a single contact gets the singular.
    std::string singles = form("1:1 chat", any_account ? 2 : count);
    // Returns the action for one scope. The inner lambda copies the lists again because this one
    // is gone when the menu is used. The chats of the scope are worked out on choosing, and the
    // last argument is false for profiles alone, which asks the host to leave messages out.
    auto sync = [&host, contacts, chats](ContactSync what) {
        return [&host, contacts, chats, what] {
            host.sync_live(contacts, contact_sync_chats(contacts, chats, what),
                           what != ContactSync::Profiles);
        };
    };
    add(online, u(fmt::format("Synchronize &all chats and {}", profiles)), sync(ContactSync::AllChats));
    add(online, u(fmt::format("Synchronize {} and {}", singles, profiles)), sync(ContactSync::SingleChats));
    add(online, u(fmt::format("Synchronize &{}", profiles)), sync(ContactSync::Profiles));
    // Greying the submenu's own entry shuts off its three actions together. The parent menu owns
    // the submenu from here on.
    menu->AppendSubMenu(online, "Update from on&line")->Enable(host.can_sync());

    if (full) {
        menu->AppendSeparator();
        // The two flags are the host's do_singlefile and do_timerange; do_all stays false and the
        // name empty.
        auto exporting = [&host, owner, chats](bool single, bool range) {
            return later(
                owner, [&host, chats, single, range] { host.export_chats(chats, false, single, range, ""); });
        };
        add(menu, "&Export chats", exporting(false, false), !chats.empty());
        add(menu, "Export chats &date range", exporting(false, true), !chats.empty());
        if (!one) {
            auto* workbook = new wxMenu;
            add(workbook, "Chats on &separate sheets", exporting(true, false));
            add(workbook, "Chats in &date range on separate sheets", exporting(true, true));
            menu->AppendSubMenu(workbook, "Export to a single Excel &workbook")->Enable(!chats.empty());
        }
    }
    menu->AppendSeparator();
    // A list holding the account beside contacts is passed whole, as the host's deletion is
    // declared never to touch the account.
    add(menu, "Delete", later(owner, [&host, contacts] { host.delete_contacts(contacts); }), !account);
    return menu;
}

wxMenu* make_contacts_export_menu(const std::vector<ContactPtr>& selected,
                                  const std::vector<ContactPtr>& shown, ContactsTabHost& host,
                                  wxWindow* owner) {
    auto* menu = new wxMenu;
    // The chats are gathered when chosen: for every contact of a large list it takes a while.
    auto exporting = [&host, owner](std::vector<ContactPtr> contacts, bool all, bool single, bool range) {
        return later(owner, [&host, contacts = std::move(contacts), all, single, range] {
            host.export_chats(host.contact_chats(contacts), all, single, range, "");
        });
    };
    auto* selected_menu = new wxMenu;
    add(selected_menu, "Into individual &files", exporting(selected, false, false, false));
    add(selected_menu, "Into a single &Excel workbook, with separate sheets",
        exporting(selected, false, true, false));
    menu->AppendSubMenu(selected_menu, "Export chats of &selected contacts")->Enable(!selected.empty());
    auto* all_menu = new wxMenu;
    // "All" means the rows the filter shows, not every profile of the database.
    add(all_menu, "Into individual &files", exporting(shown, true, false, false));
    add(all_menu, "Into a single &Excel workbook, with separate sheets", exporting(shown, true, true, false));
    menu->AppendSubMenu(all_menu, "Export chats of &all contacts")->Enable(!shown.empty());
    auto* range_menu = new wxMenu;
    // This submenu mixes both lists, so the entries for selected contacts are greyed one by one,
    // while the submenu itself depends on the shown rows.
    add(range_menu, "Chats of selected contacts into individual &files",
        exporting(selected, false, false, true), !selected.empty());
    add(range_menu, "Chats of selected contacts into a single &Excel workbook, with separate sheets",
        exporting(selected, false, true, true), !selected.empty());
    range_menu->AppendSeparator();
    add(range_menu, "Chats of all contacts into &individual files", exporting(shown, true, false, true));
    add(range_menu, "Chats of &all contacts into a single Excel workbook, with separate sheets",
        exporting(shown, true, true, true));
    menu->AppendSubMenu(range_menu, "Export chats in &date range")->Enable(!shown.empty());
    return menu;
}

wxMenu* make_contact_export_menu(const ContactPtr& contact, ContactsTabHost& host, wxWindow* owner) {
    auto* menu = new wxMenu;
    // A contact without a name is called by its identity: an empty name with identity "ann" gives
    // "Chats with ann".
    std::string name = "Chats with " + (contact->name.empty() ? contact->identity : contact->name);
    auto exporting = [&host, owner, contact, name](bool single, bool range) {
        return later(owner, [&host, contact, name, single, range] {
            // The name is handed over only for a single workbook; individual files get an empty
            // one.
            host.export_chats(host.contact_chats({contact}), false, single, range, single ? name : "");
        });
    };
    // Nothing is greyed in this menu: the tab disables its export button while the profile has no
    // chats.
    add(menu, "To individual &files", exporting(false, false));
    add(menu, "&Date range to individual files", exporting(false, true));
    auto* workbook = new wxMenu;
    add(workbook, "Chats on &separate sheets", exporting(true, false));
    add(workbook, "Chats in &date range on separate sheets", exporting(true, true));
    menu->AppendSubMenu(workbook, "To a single Excel &workbook");
    return menu;
}

}  // namespace parlaverse::gui
