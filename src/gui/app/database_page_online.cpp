// The page's side of its online tab: making the tab and the automatic login
// after opening, the syncs the chats and contacts tabs ask for, and taking
// over what a sync wrote into the page's chats and contacts, which the
// page's tabs then hear of.

#include <wx/textctrl.h>
#include <wx/timer.h>

#include <algorithm>
#include <set>

#include "core/conf.h"
#include "core/log.h"
#include "core/unicode.h"
#include "db/skype_database.h"
#include "gui/app/database_page.h"
#include "gui/app/online_tab.h"
#include "live/session.h"

namespace parlaverse::gui {

namespace {

bool login_flag(const Json& entry, const char* key) {
    auto it = entry.find(key);
    return it != entry.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

void DatabasePage::build_online_tab() {
    m_online = new OnlineTab(m_book, *this);
    add_tab(m_online, PageTab::Online, "Online", "PageOnline");
    m_online->update_liveinfo();
    // The open chat shows what a sync wrote into it.
    add_change_listener([this](const PageChange& change) {
        if (change.kind != PageChange::Synced || !m_chats_tab || !m_chats_tab->chat()) return;
        for (const auto& chat : change.chats)
            if (chat->id == m_chats_tab->chat()->id) return m_chats_tab->load_chat(chat, std::nullopt, true);
    });
    m_login_timer.SetOwner(this, wxWindow::NewControlId());
    Bind(
        wxEVT_TIMER,
        [this](wxTimerEvent&) {
            // A login asked for meanwhile (a database just made) is not repeated,
            // and without a remembered password there is nothing to log in with.
            if (!m_online || m_online->is_logged_in() || m_online->is_working()) return;
            if (!conf::get_stored_password(m_db->filename())) return;
            m_online->login(login_flag(conf::get_login(m_db->filename()), "sync"));
        },
        m_login_timer.GetId());
    if (m_online->is_available() && login_flag(conf::get_login(m_db->filename()), "auto"))
        m_login_timer.StartOnce(1000);
}

void DatabasePage::stop_online() {
    m_login_timer.Stop();
    if (m_online) m_online->stop();
}

bool DatabasePage::is_syncing() const { return m_online && m_online->is_working(); }

bool DatabasePage::can_sync() const { return dynamic_cast<live::SkypeLogin*>(&m_db->live()) != nullptr; }

void DatabasePage::sync_chats(const std::vector<ChatPtr>& chats, bool messages) {
    if (messages) {
        std::vector<std::string> identities;
        for (const auto& chat : chats) identities.push_back(chat->identity);
        return sync_live({}, identities, true);
    }
    // Only the profiles of the people taking part.
    std::vector<ContactPtr> people;
    std::set<std::string> seen;
    for (const auto& chat : chats)
        for (const auto& participant : chat->participants) {
            std::string identity = participant.identity();
            if (identity.empty() || !seen.insert(identity).second) continue;
            ContactPtr contact = participant.contact;
            if (!contact) {
                contact = std::make_shared<ContactRecord>();
                contact->identity = identity;
            }
            people.push_back(contact);
        }
    sync_live(people, {}, false);
}

void DatabasePage::sync_live(const std::vector<ContactPtr>& contacts,
                             const std::vector<std::string>& chat_identities, bool messages) {
    if (!m_online) return;
    select_tab(PageTab::Online);
    bool account = false;
    std::vector<std::string> others;
    std::set<std::string> seen;
    for (const auto& contact : contacts) {
        if (!contact) continue;
        if (contact->is_account || (m_db->id() && contact->identity == *m_db->id()))
            account = true;
        else if (seen.insert(contact->identity).second)
            others.push_back(contact->identity);
    }
    m_online->sync_items(others, account, chat_identities, messages);
}

void DatabasePage::start_sync_after_login(const std::string& password) {
    if (!m_alive) return;
    // The tabs are made on the turn after the page.
    if (!m_online) return CallAfter([this, password] { start_sync_after_login(password); });
    select_tab(PageTab::Online);
    const Json entry = conf::get_login(m_db->filename());
    if (login_flag(entry, "auto") && login_flag(entry, "sync") && m_online->is_available()) return;
    m_login_timer.Stop();
    // In the field only, as if typed: remembered only if the person ticks the box.
    if (!password.empty()) m_online->password_field()->ChangeValue(wxString::FromUTF8(password));
    m_online->login_and_sync();
}

void DatabasePage::show_synced_chat(const std::string& identity) {
    auto it = std::find_if(m_chats.begin(), m_chats.end(),
                           [&](const ChatPtr& c) { return c->identity == identity; });
    if (it == m_chats.end() || !m_chats_tab) return;
    select_tab(PageTab::Chats);
    m_chats_tab->load_chat(*it);
}

void DatabasePage::take_synced(const live::SyncUpdate& update) {
    std::vector<ChatPtr> chats;
    for (const auto& fresh : update.chats) {
        auto it = std::find_if(m_chats.begin(), m_chats.end(),
                               [&](const ChatPtr& c) { return c->id == fresh->id; });
        if (it != m_chats.end())
            *it = fresh;
        else
            m_chats.insert(m_chats.begin(), fresh);  // the newest activity
        chats.push_back(fresh);
    }
    std::vector<ContactPtr> contacts;
    for (const auto& fresh : update.contacts) {
        auto it = std::find_if(m_contacts.begin(), m_contacts.end(),
                               [&](const ContactPtr& c) { return c->identity == fresh->identity; });
        if (it != m_contacts.end()) {
            if (update.all_contacts) {
                // Read without statistics: the figures stay those known.
                fresh->first_message_datetime = (*it)->first_message_datetime;
                fresh->last_message_datetime = (*it)->last_message_datetime;
                fresh->message_count_single = (*it)->message_count_single;
                fresh->message_count_group = (*it)->message_count_group;
                fresh->shared_files_count = (*it)->shared_files_count;
                fresh->conversations = (*it)->conversations;
            }
            *it = fresh;
        } else {
            auto at = std::upper_bound(
                m_contacts.begin(), m_contacts.end(), fresh,
                [](const auto& a, const auto& b) { return unicode_lower(a->name) < unicode_lower(b->name); });
            m_contacts.insert(at, fresh);
        }
        contacts.push_back(fresh);
    }
    // The statistics name the reader's copies of the chats: the page's own instead.
    for (const auto& contact : contacts)
        for (auto& row : contact->conversations) {
            auto it = std::find_if(m_chats.begin(), m_chats.end(),
                                   [&](const ChatPtr& c) { return c->id == row.id; });
            row.chat = it != m_chats.end() ? std::weak_ptr<ChatRecord>(*it) : std::weak_ptr<ChatRecord>();
        }
    notify({PageChange::Synced, chats, contacts});
}

void DatabasePage::online_account_renamed() {
    if (m_info) m_info->update_account();
    if (m_account_contact && m_db->account()) {
        m_account_contact->row = *m_db->account();
        notify({PageChange::AccountRenamed, {}, {m_account_contact}});
    }
}

void DatabasePage::online_work_done(bool account) {
    // Read now that the worker is idle: the database's account is the window thread's.
    try {
        update_info_page(true);
    } catch (const std::exception& e) {
        // Another program may hold the file locked (the sync may have failed for that).
        log::exception("Error refreshing the information of " + m_db->filename() + ".", e);
    }
    if (account && m_db->account()) {
        if (!m_account_contact) {
            m_account_contact = std::make_shared<ContactRecord>();
            m_account_contact->is_account = true;
        }
        m_account_contact->row = *m_db->account();
        m_account_contact->identity = m_db->id().value_or("");
        m_account_contact->name = m_db->account()->get("name").text();
        notify({PageChange::Synced, {}, {m_account_contact}});
    }
}

}  // namespace parlaverse::gui
