// The contacts tab of a database page on the tiny database: opening
// profiles, the list's filter and count, the profile menu's entries and
// copies, renaming with F2, and deleting profiles (never the account; a
// group chat stays without the deleted person).
#include "gui/app/contacts_tab.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/menu.h>
#include <wx/stattext.h>

#include <algorithm>
#include <filesystem>

#include "core/conf.h"
#include "core/text.h"
#include "core/util.h"
#include "db/skype_database.h"
#include "gui/app/chats_tab.h"
#include "gui/app/contacts/contact_list_panel.h"
#include "gui/app/contacts/contact_view.h"
#include "gui/app/database_page.h"
#include "gui/controls/sortable_list.h"
#include "gui/controls/text_controls.h"
#include "gui_test.h"
#include "support/fixtures.h"
#include "window_test.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace parlaverse::gui::test {
namespace {

class ContactsTabTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        start();
        page = open_page(parlaverse::test::tiny_database(dir.path()));
        ASSERT_NE(page, nullptr);
        tab = page->contacts_tab();
        ASSERT_NE(tab, nullptr);
        ASSERT_TRUE(page->select_tab(PageTab::Contacts));
        pump(50ms);
    }

    ContactPtr profile(const std::string& identity) const {
        for (const auto& c : tab->profiles())
            if (c->identity == identity) return c;
        ADD_FAILURE() << identity;
        return nullptr;
    }
    // The list row of the profile, or -1.
    long row_of(const std::string& identity) const {
        SortableListView* list = tab->contact_list();
        for (long i = 0; i < list->GetItemCount(); ++i)
            if (list->GetItemMappedData(i)->get("identity").text() == identity) return i;
        return -1;
    }
    // Whether the row shows in bold (a row without a font of its own does not).
    bool bold(long row) const {
        wxFont font = tab->contact_list()->GetItemFont(row);
        return font.IsOk() && font.GetWeight() == wxFONTWEIGHT_BOLD;
    }
    // Chooses a menu entry as a click does.
    static void choose(wxMenu* menu, const wxString& label) {
        int id = menu->FindItem(label);
        ASSERT_NE(id, wxNOT_FOUND) << label;
        wxMenu* owner = nullptr;
        menu->FindItem(id, &owner);
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(owner);
        owner->ProcessEvent(event);
    }
    // Types into the filter box as a person does: the box reports each change as Enter.
    void filter(const std::string& text) {
        HintedTextCtrl* box = tab->list_filter();
        box->SetValue(text);
        wxCommandEvent event(wxEVT_TEXT_ENTER, box->GetId());
        event.SetEventObject(box);
        event.SetString(text);
        box->ProcessWindowEvent(event);
    }
    static bool enabled(wxMenu* menu, const wxString& label) {
        int id = menu->FindItem(label);
        EXPECT_NE(id, wxNOT_FOUND) << label;
        return id != wxNOT_FOUND && menu->IsEnabled(id);
    }
    static std::string clipboard() {
        wxTextDataObject data;
        if (!wxTheClipboard->Open()) return "";
        wxTheClipboard->GetData(data);
        wxTheClipboard->Close();
        return data.GetText().utf8_string();
    }
    bool finished() {
        return pump_until([&] { return page->running_operation().empty(); }, 20s);
    }
    int64_t contact_rows(const std::string& identity) {
        auto cursor = page->db()->execute("SELECT COUNT(*) AS n FROM Contacts WHERE skypename = ?",
                                          std::vector<Value>{Value(identity)});
        return cursor->next()->get("n").integer();
    }

    DatabasePage* page = nullptr;
    ContactsTab* tab = nullptr;
};

// The account comes first; a profile opens with its heading, and its export
// button only when it has chats; the profile's chat link opens the chat.
TEST_F(ContactsTabTest, OpeningProfilesSetsTheHeadingAndTheExportButton) {
    ASSERT_FALSE(tab->profiles().empty());
    EXPECT_TRUE(tab->profiles().front()->is_account);
    EXPECT_FALSE(tab->actions_button()->IsEnabled());
    struct Case {
        std::string identity;
        std::string heading;
        wxString button;
        bool exportable;
    };
    ContactPtr account = tab->profiles().front();
    for (const auto& c :
         {Case{"jose.nunez", "&Contact José Núñez (jose.nunez):", "&Export contact chats", false},
          Case{account->identity, "Database a&ccount " + account->name + " (" + account->identity + "):",
               "&Export account chats", true},
          Case{"mehmet.yilmaz", "&Contact Mehmet Yılmaz (mehmet.yilmaz):", "&Export contact chats", true}}) {
        SCOPED_TRACE(c.identity);
        tab->load_contact(profile(c.identity));
        EXPECT_EQ(tab->heading().utf8_string(), c.heading);
        EXPECT_EQ(tab->export_button()->GetLabel(), c.button);
        EXPECT_EQ(tab->export_button()->IsEnabled(), c.exportable);
        EXPECT_TRUE(tab->actions_button()->IsEnabled());
        EXPECT_TRUE(bold(row_of(c.identity)));
        EXPECT_NE(tab->profile_view()->html().Find("Skype name"), wxNOT_FOUND);
    }
    tab->profile_view()->open_link("chat://40");
    ASSERT_NE(page->chats_tab()->chat(), nullptr);
    EXPECT_EQ(page->chats_tab()->chat()->id, 40);
    EXPECT_EQ(page->active_page_index(), static_cast<int>(PageTab::Chats));

    tab->load_contact(nullptr);
    EXPECT_EQ(tab->heading(), "&Contact:");
    EXPECT_FALSE(tab->actions_button()->IsEnabled());
    EXPECT_FALSE(bold(row_of("mehmet.yilmaz")));
}

// Filtering while a profile is open keeps its row bold and counts the rows shown.
TEST_F(ContactsTabTest, FilteringKeepsTheOpenRowBoldAndCountsTheRows) {
    long all = tab->contact_list()->GetItemCount();
    EXPECT_EQ(tab->list_label()->GetLabel(), wxString::Format("A&ll profiles in database (%ld):", all));
    tab->load_contact(profile("mehmet.yilmaz2"));
    filter("yilmaz");
    ASSERT_TRUE(pump_until([&] { return tab->contact_list()->GetItemCount() == 3; }));
    EXPECT_EQ(tab->list_label()->GetLabel(), "A&ll profiles in database (3):");
    for (const char* identity : {"mehmet.yilmaz", "mehmet.yilmaz2", "mehmet.yilmaz3"})
        EXPECT_EQ(bold(row_of(identity)), std::string(identity) == "mehmet.yilmaz2") << identity;
    filter("");
    ASSERT_TRUE(pump_until([&] { return tab->contact_list()->GetItemCount() == all; }));
    EXPECT_TRUE(bold(row_of("mehmet.yilmaz2")));
}

// The menu's copies: names, profiles (the account's marked as such) and the chats' names.
TEST_F(ContactsTabTest, MenuCopiesNamesProfilesAndChatNames) {
    ContactPtr account = tab->profiles().front(), mehmet = profile("mehmet.yilmaz");
    std::unique_ptr<wxMenu> menu(tab->make_contact_menu({account, mehmet}, true));
    EXPECT_FALSE(enabled(menu.get(), "Open 2 contacts "));
    choose(menu.get(), "&Copy names");
    EXPECT_EQ(clipboard(), account->name + "\n" + mehmet->name);
    choose(menu.get(), "Copy &profiles");
    std::string profiles = clipboard();
    EXPECT_EQ(profiles.rfind("Database account\nSkype name: " + account->identity + "\n", 0), 0u) << profiles;
    EXPECT_NE(profiles.find("\n\nSkype name: mehmet.yilmaz\nDisplay name: Mehmet Yılmaz"), std::string::npos)
        << profiles;
    choose(menu.get(), "Copy c&hat names");
    std::vector<std::string> titles;
    for (const auto& chat : page->contact_chats({account, mehmet})) titles.push_back(chat->title_long);
    EXPECT_EQ(clipboard(), join(titles, "\n"));

    // One contact without chats: singular entries, nothing to export; no sync without the online tab.
    std::unique_ptr<wxMenu> lone(tab->make_contact_menu({profile("jose.nunez")}, true));
    for (const char* label : {"Open contact ", "&Copy name", "Copy &profile", "Re&name contact", "Delete"})
        EXPECT_TRUE(enabled(lone.get(), label)) << label;
    for (const char* label : {"Copy c&hat names", "&Export chats", "Update from on&line"})
        EXPECT_FALSE(enabled(lone.get(), label)) << label;
}

// F2 in the list renames the selected profile through the page; the list and
// the open profile show the new name.
TEST_F(ContactsTabTest, RenamingWithF2ShowsTheNewName) {
    tab->load_contact(profile("jose.nunez"));
    SortableListView* list = tab->contact_list();
    long index = row_of("jose.nunez");
    ASSERT_GE(index, 0);
    list->EnsureVisible(index);
    pump(50ms);
    wxRect rect;
    ASSERT_TRUE(list->GetItemRect(index, rect));
    wxUIActionSimulator sim;
    click_at(sim, list, wxPoint(rect.x + 40, rect.y + rect.height / 2));
    ASSERT_TRUE(pump_until([&] { return list->IsSelected(index) && wxWindow::FindFocus() == list; }, 2s));
    texts = {"Pepe"};
    sim.Char(WXK_F2);
    ASSERT_TRUE(pump_until([&] { return profile("jose.nunez")->name == "Pepe"; }, 2s));
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back(), "Give new display name for contact \"jose.nunez\":");
    EXPECT_EQ(offered.back(), "José Núñez");
    pump(50ms);
    EXPECT_EQ(list->GetItemMappedData(row_of("jose.nunez"))->get("name").text(), "Pepe");
    EXPECT_EQ(tab->heading().utf8_string(), "&Contact Pepe (jose.nunez):");
    EXPECT_TRUE(bold(row_of("jose.nunez")));
}

// A profile's picture shows from the in-memory files under its full-size
// name, and its link saves it where the person chooses, then opens it.
TEST_F(ContactsTabTest, ThePictureShowsAndSaves) {
    tab->load_contact(profile("mehmet.yilmaz"));
    std::string prefix = "mehmet.yilmaz_" + url_quote(page->db()->filename(), "") + "_fullsize.";
    const auto& names = page->memory_images();
    auto it =
        std::find_if(names.begin(), names.end(), [&](const std::string& n) { return n.starts_with(prefix); });
    ASSERT_NE(it, names.end());
    EXPECT_NE(tab->profile_view()->html().Find(wxString::FromUTF8("memory:" + *it)), wxNOT_FOUND);
    EXPECT_NE(std::find(names.begin(), names.end(), "avatar__default__large.png"), names.end());

    file_answer = (dir.path() / "Mehmet.png").string();
    tab->profile_view()->open_link("avatar");
    EXPECT_EQ(file_requests.back(), "Save image as");
    EXPECT_TRUE(fs::exists(file_answer));
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.back(), file_answer);
}

// "Exp&ort contacts" writes the profiles the filter shows, under the name
// the template makes of the account.
TEST_F(ContactsTabTest, ExportingTheListWritesTheShownProfiles) {
    conf::set("ExportFileAutoOpen", false);
    filter("yilmaz");
    ASSERT_TRUE(pump_until([&] { return tab->contact_list()->GetItemCount() == 3; }));
    std::string offered_name;
    fs::path target = dir.path() / "contacts.html";
    file_hook = [&](const FileRequest& request) {
        offered_name = request.name;
        return FileAnswer{target.string(), request.filter_index};
    };
    ASSERT_TRUE(page->export_contacts(tab->shown_contacts()));
    ASSERT_TRUE(finished());
    EXPECT_EQ(file_requests.back(), "Save contacts");
    EXPECT_EQ(offered_name, safe_filename("Skype contacts for " + tab->profiles().front()->name));
    std::string html = parlaverse::test::read_file(target);
    for (const char* identity : {"mehmet.yilmaz", "mehmet.yilmaz2", "mehmet.yilmaz3"})
        EXPECT_NE(html.find(identity), std::string::npos) << identity;
    EXPECT_EQ(html.find("jose.nunez"), std::string::npos);
}

// The account is never deleted: alone nothing happens and the menu offers no
// deletion; among others only the others go.
TEST_F(ContactsTabTest, TheAccountIsNeverDeleted) {
    ContactPtr account = tab->profiles().front();
    std::unique_ptr<wxMenu> menu(tab->make_contact_menu({account}, true));
    EXPECT_FALSE(enabled(menu.get(), "Delete"));
    EXPECT_FALSE(page->delete_contacts({account}));
    EXPECT_TRUE(asked.empty());

    SortableListView* list = tab->contact_list();
    for (const char* identity : {"", "jose.nunez", "lee.minjun"}) {
        std::string id = *identity ? identity : account->identity;
        list->Select(row_of(id));
    }
    std::vector<ContactPtr> selected = tab->selected_contacts();
    ASSERT_EQ(selected.size(), 3u);
    answers = {wxOK, wxOK, wxOK};
    tab->on_delete_contacts(selected);
    ASSERT_TRUE(finished());
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(
        asked[0],
        "Are you sure you want to delete 2 contacts from the database?\n\nJosé Núñez (jose.nunez)\n김서연 "
        "(lee.minjun)\n\nThis will delete their 1:1 chats, all their other messages, and any other related "
        "data.");
    EXPECT_EQ(asked[1],
              "Are you really sure you want to delete these contacts and all related data from the "
              "database?\n\nThis action is not undoable.");
    EXPECT_EQ(asked[2].rfind("Deleted 2 contacts and 0 conversations and ", 0), 0u) << asked[2];
    EXPECT_TRUE(tab->profiles().front()->is_account);
    EXPECT_EQ(row_of("jose.nunez"), -1);
    EXPECT_EQ(row_of("lee.minjun"), -1);
    EXPECT_GE(row_of(account->identity), 0);
    EXPECT_EQ(contact_rows("jose.nunez"), 0);
    EXPECT_EQ(contact_rows("lee.minjun"), 0);
    auto accounts = page->db()->execute("SELECT COUNT(*) AS n FROM Accounts");
    EXPECT_EQ(accounts->next()->get("n").integer(), 1);
}

// Deleting a contact deletes their one-to-one chat and keeps their group
// chats, without them among the people and without their messages; the
// open chat and the open profile close.
TEST_F(ContactsTabTest, DeletingAGroupMemberKeepsTheChatWithoutThem) {
    auto chat_of = [&](int64_t id) -> ChatPtr {
        for (const auto& chat : page->chats())
            if (chat->id == id) return chat;
        return nullptr;
    };
    ChatPtr group = chat_of(239);
    ASSERT_NE(group, nullptr);
    ASSERT_NE(chat_of(40), nullptr);  // their one-to-one chat
    auto takes_part = [&] {
        return std::any_of(group->participants.begin(), group->participants.end(),
                           [](const ParticipantRecord& p) { return p.identity() == "mehmet.yilmaz"; });
    };
    ASSERT_TRUE(takes_part());
    size_t people = group->participants.size();
    auto theirs = [&] {
        std::string ids = std::to_string(group->id);
        if (group->linked_chat) ids += ", " + std::to_string(group->linked_chat->id);
        auto cursor =
            page->db()->execute("SELECT COUNT(*) AS n FROM Messages WHERE convo_id IN (" + ids +
                                ") AND author = 'mehmet.yilmaz' AND type IN (" + message_types_sql() + ")");
        return cursor->next()->get("n").integer();
    };
    int64_t written = theirs(), before = group->message_count.value_or(0);
    ASSERT_GT(written, 0);
    page->chats_tab()->load_chat(group);
    tab->load_contact(profile("mehmet.yilmaz"));
    answers = {wxOK, wxOK, wxOK};
    ASSERT_TRUE(page->delete_contacts({profile("mehmet.yilmaz")}));
    ASSERT_TRUE(finished());
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(
        asked[0].rfind("Are you sure you want to delete this contact from the database?\n\nMehmet Yılmaz "
                       "(mehmet.yilmaz)\n\nThis will delete their 1:1 chat,",
                       0),
        0u)
        << asked[0];
    EXPECT_EQ(asked[2].rfind("Deleted 1 contact and 1 conversation and ", 0), 0u) << asked[2];
    EXPECT_EQ(chat_of(40), nullptr);
    ASSERT_EQ(chat_of(239), group);
    EXPECT_EQ(group->participants.size(), people - 1);
    EXPECT_FALSE(takes_part());
    std::vector<std::string> left;
    for (const auto& p : group->participants) left.push_back(p.identity());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(group->people, std::to_string(people - 1) + " (" + join(left, ", ") + ")");
    // Their messages went, and the chat's count was read anew.
    EXPECT_EQ(theirs(), 0);
    EXPECT_EQ(group->message_count, before - written);
    EXPECT_EQ(page->chats_tab()->chat(), nullptr);
    EXPECT_EQ(tab->contact(), nullptr);
    EXPECT_EQ(row_of("mehmet.yilmaz"), -1);
    EXPECT_EQ(contact_rows("mehmet.yilmaz"), 0);
}

}  // namespace
}  // namespace parlaverse::gui::test
