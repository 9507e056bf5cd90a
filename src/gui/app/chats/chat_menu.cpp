/*
 * Builds the popup menu for one or several chats and wires its entries to actions. Copying titles
 * and names is done here through the clipboard, while renaming, synchronising, exporting and
 * deleting go to the host. Which entries appear, and which are enabled, depends on the number of
 * chats, on the full or short form, and on the columns the database has. The handlers hold their
 * own copies of the chat pointers but refer to the host, so the host has to outlive the menu.
 */
#include "gui/app/chats/chat_menu.h"

#include <fmt/format.h>
#include <wx/clipbrd.h>
#include <wx/menu.h>

#include "core/text.h"
#include "core/unicode.h"
#include "core/util.h"
#include "db/skype_database.h"
#include "gui/app/chats/chats_common.h"
#include "gui/app/chats/chats_tab_host.h"

namespace parlaverse::gui {

namespace {

wxString u(const std::string& text) { return wxString::FromUTF8(text); }

void copy_text(const std::string& text) {
    if (wxTheClipboard->Open()) {
        // The clipboard takes ownership of the data object, so it is not deleted here.
        wxTheClipboard->SetData(new wxTextDataObject(u(text)));
        wxTheClipboard->Close();
    }
}

}  // namespace

wxMenu* make_chat_menu(const std::vector<ChatPtr>& chats, bool full, ChatsTabHost& host,
                       std::function<void(const ChatPtr&)> open) {
    auto* menu = new wxMenu;
    // Handlers are bound on the menu by the item's id, and the item is handed back so that a call
    // can go on to enable or disable it.
    auto bind = [menu](wxMenuItem* item, std::function<void()> fn) {
        menu->Bind(
            wxEVT_MENU, [fn = std::move(fn)](wxCommandEvent&) { fn(); }, item->GetId());
        return item;
    };
    std::shared_ptr<SkypeDatabase> db = host.db();
    bool one = chats.size() == 1;
    if (full) {
        wxString label = one ? "Open " + label_text(chats.front()->title_long_lc) + " "
                             : u(fmt::format("Open {} ", plural("chat", static_cast<int64_t>(chats.size()))));
        auto* item = bind(menu->Append(wxID_ANY, label), [open, chat = chats.front()] { open(chat); });
        // GTK menus take no fonts of their own: the entry stays in the regular face.
        item->Enable(one);
        menu->AppendSeparator();
    }
    // The chats are captured by value because the caller's vector may be a temporary, as it is for
    // the "Actions" button.
    bind(menu->Append(wxID_ANY, u("&Copy " + (one ? std::string("title") : std::string("titles")))), [chats] {
        std::string text;
        for (const auto& c : chats) text += (text.empty() ? "" : "\n") + c->title;
        copy_text(text);
    });
    std::string account = db->id().value_or("");
    // A contact named "Ann" with identity "ann1" gives "Ann (ann1)"; without a contact, or when
    // the name is empty or equals the identity, the identity stands alone.
    auto person = [](const ParticipantRecord& p) {
        std::string identity = p.identity();
        std::string name = p.contact ? p.contact->name : identity;
        return name.empty() || name == identity ? identity : name + " (" + identity + ")";
    };
    size_t others = 0;
    // The account's own entry is not counted, so a chat between the account and one other person
    // gets the singular label.
    if (one)
        for (const auto& p : chats.front()->participants) others += p.identity() != account;
    bool plural_names = one ? others != 1 : true;
    bind(menu->Append(wxID_ANY, plural_names ? "Copy con&tact names" : "Copy con&tact name"),
         [chats, account, person, one] {
             // One chat gives a plain line per person. Several give a block per chat, headed by
             // its long title and a colon, with the people indented by two spaces and a blank line
             // between blocks. The account itself is left out.
             std::string text;
             for (const auto& c : chats) {
                 if (!one) text += (text.empty() ? "" : "\n\n") + c->title_long + ":";
                 for (const auto& p : c->participants) {
                     if (p.identity() == account) continue;
                     if (!text.empty()) text += "\n";
                     text += (one ? "" : "  ") + person(p);
                 }
             }
             copy_text(text);
         });
    menu->AppendSeparator();
    // Column names are compared in lower case, so the name passed in must be lower case too. A
    // failed read counts as the column being absent, which disables the entry rather than breaking
    // the menu.
    auto has_column = [&db](const std::string& table, const std::string& column) {
        try {
            for (const auto& row : db->get_table_columns(table))
                if (ascii_lower(row.get("name").text()) == column) return true;
        } catch (const std::exception&) {
        }
        return false;
    };
    bind(menu->Append(wxID_ANY, "Re&name"), [&host, chat = chats.front()] {
        host.rename_chat(chat);
    })->Enable(one && has_column("conversations", "given_displayname"));
    auto* rename_menu = new wxMenu;
    bool contacts_named = one && has_column("contacts", "given_displayname");
    for (const auto& p : chats.front()->participants) {
        // With several chats the submenu stays empty, and its entry is disabled below.
        if (!one) break;
        std::string name = p.contact ? p.contact->name : p.identity();
        auto* item = rename_menu->Append(wxID_ANY, label_text(isolate(name) + " (" + p.identity() + ")"));
        item->Enable(contacts_named && p.contact);
        // The handler keeps its own reference to the contact, as the loop's participant is not
        // captured.
        ContactPtr contact = p.contact;
        rename_menu->Bind(
            wxEVT_MENU,
            [&host, contact](wxCommandEvent&) {
                if (contact) host.rename_contact(contact);
            },
            item->GetId());
    }
    menu->AppendSubMenu(rename_menu, "Ren&ame participant")->Enable(one);
    if (host.can_sync()) {
        menu->AppendSeparator();
        auto* online = new wxMenu;
        auto* sync_all = online->Append(wxID_ANY, "Synchronize &messages and profiles");
        auto* sync_profiles = online->Append(wxID_ANY, "Synchronize &profiles");
        // These entries are bound on the submenu that holds them; the flag tells the host whether
        // messages are wanted as well as profiles.
        online->Bind(
            wxEVT_MENU, [&host, chats](wxCommandEvent&) { host.sync_chats(chats, true); }, sync_all->GetId());
        online->Bind(
            wxEVT_MENU, [&host, chats](wxCommandEvent&) { host.sync_chats(chats, false); },
            sync_profiles->GetId());
        menu->AppendSubMenu(online, "Update from on&line");
    }
    if (full) {
        menu->AppendSeparator();
        // The two flags of the export calls are the date range and the single workbook, in that
        // order.
        bind(menu->Append(wxID_ANY, one ? "&Export to file" : "&Export to files"),
             [&host, chats] { host.start_export(chats, false, false); });
        bind(menu->Append(wxID_ANY, "Export &date range to file"),
             [&host, chats] { host.start_export(chats, true, false); });
        if (!one) {
            auto* workbook = new wxMenu;
            auto* sheets = workbook->Append(wxID_ANY, "Chats on &separate sheets");
            auto* ranged = workbook->Append(wxID_ANY, "Chats in &date range on separate sheets");
            workbook->Bind(
                wxEVT_MENU, [&host, chats](wxCommandEvent&) { host.start_export(chats, false, true); },
                sheets->GetId());
            workbook->Bind(
                wxEVT_MENU, [&host, chats](wxCommandEvent&) { host.start_export(chats, true, true); },
                ranged->GetId());
            menu->AppendSubMenu(workbook, "Export to a single Excel &workbook");
        }
    }
    menu->AppendSeparator();
    bind(menu->Append(wxID_ANY, "Delete from database"), [&host, chats] { host.delete_chats(chats); });
    return menu;
}

}  // namespace parlaverse::gui
