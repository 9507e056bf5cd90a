// The database page's flows for its contacts tab: deleting profiles,
// exporting the profile list, opening a profile's chats in the chats tab,
// and synchronising profiles through the online tab.
#include "gui/app/database_page.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "core/conf.h"
#include "core/error.h"
#include "core/log.h"
#include "core/text.h"
#include "core/util.h"
#include "db/contact_changes.h"
#include "db/skype_database.h"
#include "export/chat_export.h"
#include "gui/app/page_text.h"
#include "gui/app/unexpected_errors.h"
#include "gui/controls/ask.h"
#include "gui/controls/drawn.h"

namespace fs = std::filesystem;

namespace parlaverse::gui {

using namespace page_text;

namespace {

// What a deletion of profiles works on beside the window thread: copies of
// the records whose figures change, paired with the page's own.
struct ContactDeletion {
    std::vector<ChatPtr> single_chats;                        // copies, deleted
    std::vector<ContactPtr> contacts;                         // copies, deleted
    // The worker changes only the second record of a pair. The first belongs to the page and is
    // written on the window thread once the operation has ended well.
    std::vector<std::pair<ChatPtr, ChatPtr>> groups;          // original, copy without the deleted people
    // A group chat here is the same object as the copy in groups, so figures read through groups
    // are seen through this list too.
    std::vector<ChatPtr> remaining;                           // copies of every chat left, groups among them
    // The account is among them when the page has one, besides the people who stay in the group
    // chats.
    std::vector<std::pair<ContactPtr, ContactPtr>> affected;  // original, copy: statistics change
    std::map<std::string, int64_t> counts;                    // rows deleted per table
};

// Copying the record alone would leave linked_chat pointing at the page's object, so that chat is
// copied as well. This goes one level deep: a link held by the linked chat itself stays shared.
// The chat must not be null.
ChatPtr chat_copy(const ChatPtr& chat) {
    auto copy = std::make_shared<ChatRecord>(*chat);
    if (chat->linked_chat) copy->linked_chat = std::make_shared<ChatRecord>(*chat->linked_chat);
    return copy;
}

}  // namespace

// Works in three steps: questions and preparation here, deletion and reading of figures on copies
// in the first lambda, then updating the page's records in the second. True means only that the
// operation began; its outcome is told by the second lambda. Cancelling any question returns
// before grids or records are touched.
bool DatabasePage::delete_contacts(const std::vector<ContactPtr>& contacts) {
    // From here on the plan's contacts count, not the ones passed in; a plan without contacts ends
    // the call with no question asked.
    ContactDeletionPlan plan = plan_contact_deletion(contacts, m_chats, m_db->id());
    if (plan.contacts.empty() || refuse_while_busy("delete")) return false;
    bool one = plan.contacts.size() == 1;
    std::vector<std::string> lines;
    for (const auto& contact : plan.contacts) lines.push_back(contact->name + " (" + contact->identity + ")");
    if (ask(u(fmt::format(
                "Are you sure you want to delete {} from the database?\n\n{}\n\nThis will delete their "
                "1:1 {}, all their other messages, and any other related data.",
                one ? std::string("this contact") : plural("contact", plan.contacts), cut(join(lines, "\n")),
                one ? "chat" : "chats")),
            wxOK | wxCANCEL | wxICON_QUESTION, this) != wxOK)
        return false;
    if (ask(u(fmt::format("Are you really sure you want to delete {} {} and all related data from the "
                          "database?\n\nThis action is not undoable.",
                          one ? "this" : "these", one ? "contact" : "contacts")),
            wxOK | wxCANCEL | wxICON_WARNING, this) != wxOK)
        return false;
    // Table names are compared in lower case, so a grid on "contacts" matches "Contacts" in the
    // plan. The list keeps the spelling of the grid for the question.
    std::vector<std::string> unsaved;
    for (const auto& table : unsaved_tables())
        for (const auto& name : ContactDeletionPlan::tables())
            if (ascii_lower(name) == ascii_lower(table)) unsaved.push_back(table);
    if (!unsaved.empty() &&
        ask(u(fmt::format("There are unsaved changes in open data grids for the following "
                          "tables:\n  {}\n\nDiscard changes and continue?",
                          join(unsaved, "\n  "))),
            wxOK | wxCANCEL | wxICON_WARNING, this) != wxOK)
        return false;
    // Comes after the last question, because closing the grids throws away their unsaved edits and
    // a cancel must keep them.
    close_table_grids(ContactDeletionPlan::tables());

    // The worker gets copies: it deletes, then reads the figures that change
    // (the group chats' and their people's) anew, on records of its own.
    auto work = std::make_shared<ContactDeletion>();
    // Needed twice: now to strip the people from the group copies, and after the deletion to take
    // them off the page's list.
    std::set<std::string> gone = plan.identities();
    std::set<int64_t> single_ids;
    for (const auto& chat : plan.single_chats) {
        work->single_chats.push_back(chat_copy(chat));
        single_ids.insert(chat->id);
    }
    for (const auto& contact : plan.contacts)
        work->contacts.push_back(std::make_shared<ContactRecord>(*contact));
    // Remembers each group's copy by chat id, so that the list of remaining chats below reuses it
    // instead of making a second copy that would miss the new figures.
    std::map<int64_t, ChatPtr> group_copies;
    std::set<std::string> people;
    for (const auto& chat : plan.group_chats) {
        ChatPtr copy = chat_copy(chat);
        // Must precede the collecting of people, which should name only those who stay in the
        // group.
        drop_participants(*copy, gone);
        for (const auto& p : copy->participants) people.insert(p.identity());
        group_copies[chat->id] = copy;
        work->groups.emplace_back(chat, copy);
    }
    // With chats 1 (one-to-one, to be deleted), 2 (a planned group) and 3 (untouched), the list
    // gets the existing copy of 2 and a fresh copy of 3.
    for (const auto& chat : m_chats) {
        if (single_ids.count(chat->id)) continue;
        auto it = group_copies.find(chat->id);
        work->remaining.push_back(it != group_copies.end() ? it->second : chat_copy(chat));
    }
    // Added whenever it exists, without looking for it among the participants.
    if (m_account_contact)
        work->affected.emplace_back(m_account_contact, std::make_shared<ContactRecord>(*m_account_contact));
    // Contacts who share no planned group chat keep their figures and are not read again.
    for (const auto& contact : m_contacts)
        if (people.count(contact->identity) && !gone.count(contact->identity))
            work->affected.emplace_back(contact, std::make_shared<ContactRecord>(*contact));

    // The deleted chats go to the listeners, while the longer list, with the group chats, decides
    // whether the open chat must close.
    std::vector<ChatPtr> chats_gone = plan.single_chats, all_chats = plan.single_chats;
    all_chats.insert(all_chats.end(), plan.group_chats.begin(), plan.group_chats.end());
    std::vector<ContactPtr> contacts_gone = plan.contacts;
    // Both lambdas hold the same work object, which carries the results from one to the other. The
    // worker has its own reference to the database and does not go through the page.
    bool started = begin_operation(
        "Deletion", "Deleting...",
        [db = m_db, work](const std::atomic<bool>&) {
            work->counts = db->delete_data(work->single_chats, work->contacts);
            // These lists hold the same pointers as the pairs, so what is read into them is found
            // again in work.
            std::vector<ChatPtr> groups;
            for (const auto& [original, copy] : work->groups) groups.push_back(copy);
            std::vector<ContactPtr> affected;
            for (const auto& [original, copy] : work->affected) affected.push_back(copy);
            // The deletion is done: figures that fail to read leave the old ones shown.
            try {
                // Follows the deletion, so that the figures leave out the removed rows. Groups
                // come before contacts, whose figures are read with the remaining chats, these
                // groups among them.
                db->get_conversations_stats(groups);
                db->get_contacts_stats(affected, work->remaining);
            } catch (const std::exception& e) {
                // The exception must stop here: passed on, it would take the error path of the
                // second lambda, and the page would go on listing chats and contacts that are
                // already deleted.
                log::exception("Error collecting statistics of " + db->filename() + ".", e);
            }
        },
        [this, work, chats_gone, contacts_gone, single_ids, gone](std::exception_ptr error) {
            // Leaves the page's chats and contacts as they were, since nothing below has run yet.
            if (error) {
                with_exception(error, [&](const std::exception& e) {
                    log::exception("Error deleting contacts from " + m_db->filename() + ".", e);
                    status("Error deleting contacts: {}", format_exc(e));
                    ask(u(fmt::format("Error deleting contacts:\n\n{}", format_exc(e))), wxOK | wxICON_ERROR,
                        this);
                });
                return;
            }
            auto* busy = new BusyPanel(this, "Refreshing...");
            std::erase_if(m_chats, [&](const ChatPtr& chat) { return single_ids.count(chat->id) > 0; });
            std::erase_if(m_contacts,
                          [&](const ContactPtr& contact) { return gone.count(contact->identity) > 0; });
            // The figures are written into the existing records rather than replacing them, so
            // whoever holds a pointer to such a chat sees the new values.
            for (const auto& [chat, copy] : work->groups) {
                chat->participants = copy->participants;
                chat->people = copy->people;
                chat->message_count = copy->message_count;
                chat->first_message_datetime = copy->first_message_datetime;
                chat->last_message_datetime = copy->last_message_datetime;
            }
            // Built after the erasing above, so a deleted chat cannot be found in it.
            std::map<int64_t, ChatPtr> by_id;
            for (const auto& chat : m_chats) by_id[chat->id] = chat;
            for (const auto& [contact, copy] : work->affected) {
                contact->first_message_datetime = copy->first_message_datetime;
                contact->last_message_datetime = copy->last_message_datetime;
                contact->message_count_single = copy->message_count_single;
                contact->message_count_group = copy->message_count_group;
                contact->shared_files_count = copy->shared_files_count;
                contact->conversations = copy->conversations;
                // The rows come from the worker's record and must refer to the page's chats, not
                // to copies that go away with work. A row whose chat is no longer listed gets an
                // empty reference.
                for (auto& row : contact->conversations) {
                    auto it = by_id.find(row.id);
                    row.chat = it != by_id.end() ? std::weak_ptr<ChatRecord>(it->second)
                                                 : std::weak_ptr<ChatRecord>();
                }
            }
            // Listeners are told last, when lists, figures and chat references already agree with
            // each other.
            notify({PageChange::ChatsDeleted, chats_gone, contacts_gone});
            busy->Close();
            // Waits for a later turn of the event loop, and asks only then whether the information
            // tab is ready.
            CallAfter([this] {
                if (is_info_ready()) update_info_page(true);
            });

            int64_t people_gone = 0, conversations = 0, messages = 0, others = 0;
            // The conditional picks the variable to add to. Counts of Contacts 1, Conversations 2,
            // Messages 40 and Participants 3 give 1, 2 and 40, with the 3 going to others.
            for (const auto& [table, count] : work->counts) {
                std::string name = ascii_lower(table);
                (name == "contacts"        ? people_gone
                 : name == "conversations" ? conversations
                 : name == "messages"      ? messages
                                           : others) += count;
            }
            std::string text = join(std::vector<std::string>{plural("contact", people_gone, commas()),
                                                             plural("conversation", conversations, commas()),
                                                             plural("message", messages, commas())},
                                    " and ");
            if (others) text += fmt::format(" (and {})", plural("related row", others, commas()));
            status_logged(fmt::format("Deleted {} from {}.", text, m_db->filename()));
            ask(u(fmt::format("Deleted {}.", text)), wxOK | wxICON_INFORMATION, this);
        });
    if (!started) return false;
    // The open chat goes when the deletion changes it: deleted, or without its people's messages.
    if (m_chats_tab && m_chats_tab->chat())
        for (const auto& chat : all_chats)
            if (chat->id == m_chats_tab->chat()->id) {
                // The loop must end here, as its condition reads the id of the open chat, which
                // has just been closed.
                m_chats_tab->close_chat();
                break;
            }
    return true;
}

// Asks for the target on the window thread, then writes from copies beside it. False covers an
// empty list, a busy page and a cancelled dialog; a failure while writing is reported later.
bool DatabasePage::export_contacts(const std::vector<ContactPtr>& contacts) {
    if (contacts.empty() || refuse_while_busy("export")) return false;
    // The account's columns become fields for the file name template, names and values being
    // matched by position. Without an account only the field set below is filled.
    std::map<std::string, std::string> fields;
    if (m_db->account())
        for (size_t i = 0; i < m_db->account()->size(); ++i)
            fields[m_db->account()->names()[i]] = m_db->account()->values()[i].text();
    // Holds the database's file name without its folder, "/data/main.db" giving "main.db". Set
    // after the loop, it replaces an account column of the same name.
    fields["skypename"] = fs::path(m_db->filename()).filename().string();
    FileRequest request;
    request.message = "Save contacts";
    // Cleaned after filling, since the field values too may hold characters that a file name
    // cannot.
    request.name = safe_filename(fill_name_template(conf::get_string("ExportContactsTemplate"), fields));
    request.wildcard = CONTACT_WILDCARD;
    request.filter_index = 2;  // HTML
    request.folder = fs::current_path().string();
    FileAnswer answer = ask_file(request, this);
    if (answer.path.empty()) return false;
    // Brings the chosen filter into the range of the extensions: -1 becomes 0, and with four
    // extensions 9 becomes 3. The extensions must not be empty, or the subtraction would wrap
    // around.
    size_t index =
        std::min<size_t>(static_cast<size_t>(std::max(answer.filter_index, 0)), CONTACT_EXTS.size() - 1);
    // The format follows the chosen filter, not the ending of the path.
    std::string format = CONTACT_EXTS[index], path = answer.path;
    status_logged(fmt::format("Exporting {}.", path));
    // The page's records may change on the window thread while the export runs, so it reads its
    // own.
    std::vector<ContactPtr> copies;
    for (const auto& contact : contacts) copies.push_back(std::make_shared<ContactRecord>(*contact));
    return begin_operation(
        "Export", "Exporting contacts.",
        [db = m_db, copies, path, format](const std::atomic<bool>&) {
            // The qualified name is needed because the member function of the same name hides the
            // free one.
            parlaverse::export_contacts(copies, path, format, *db);
        },
        [path](std::exception_ptr error) {
            if (error) {
                with_exception(error, [](const std::exception& e) { except_hook(e); });
                return;
            }
            // Reached only after a successful export, so a file left by a failed one is not
            // opened.
            if (conf::get_bool("ExportFileAutoOpen")) (void)open_file(path);
        });
}

// Does nothing for a chat the page does not list, or before the chats tab is made.
void DatabasePage::open_chat_at(int64_t chat_id, std::optional<int64_t> message_id) {
    auto it =
        std::find_if(m_chats.begin(), m_chats.end(), [&](const ChatPtr& c) { return c->id == chat_id; });
    if (it == m_chats.end() || !m_chats_tab) return;
    // The chat's statistics view is switched off and the tab shown before loading, so that the
    // messages are what comes into view. Without a message id the tab gets the empty value and
    // decides the place itself.
    m_chats_tab->show_stats(false);
    select_tab(PageTab::Chats);
    m_chats_tab->load_chat(*it, message_id);
}

}  // namespace parlaverse::gui
