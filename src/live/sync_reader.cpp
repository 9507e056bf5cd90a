/*
 * Turns the progress records of a sync into updates holding fresh database rows. Each record is
 * first reduced to the identities it names as written, and these gather in a pending set. The set
 * is read back when a whole step ends or the interval has passed, and flush takes whatever
 * remains, so it has to be called once the work is over. Chat names are cached between records,
 * and a chat first seen without a row is held apart until the row can be read.
 */
#include "live/sync_reader.h"

#include <algorithm>

#include "core/log.h"
#include "core/text.h"
#include "db/chat_changes.h"
#include "db/skype_database.h"

namespace parlaverse::live {

namespace {

// Identities go into SQL as parameters, this many at a time.
constexpr size_t CHUNK = 500;

// A missing key gives an empty list, so callers need not tell it from a list without entries.
std::vector<std::string> strings(const WorkRecord& record, const char* key) {
    const auto* values = record.get<std::vector<std::string>>(key);
    return values ? *values : std::vector<std::string>{};
}

void add_unique(std::vector<std::string>& list, const std::string& item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

}  // namespace

// Only a populate record with its end flag set names changes; anything else gives an empty result.
// A record with "chat" speaks for that chat alone, one without it for the whole step.
SyncChanges sync_changes(const WorkRecord& record) {
    SyncChanges changes;
    if (record.value_or<std::string>("action", "") != "populate" || !record.value_or("end", false))
        return changes;
    const std::string table = record.value_or<std::string>("table", "");
    const std::string chat = record.value_or<std::string>("chat", "");
    if (table == "accounts") {
        changes.account = !strings(record, "identities").empty();
    } else if (table == "contacts") {
        changes.contacts = strings(record, "identities");
    } else if (table == "messages" && !chat.empty()) {
        // The end of a chat's messages comes even when nothing changed, so the chat is named only
        // if a message was new or updated.
        if (record.value_or<int64_t>("new", 0) || record.value_or<int64_t>("updated", 0))
            changes.chats = {chat};
    } else if (table == "chats" && chat.empty()) {
        changes.chats = strings(record, "identities");
        // The chats step reports people it saved as counts only, so the result can say that
        // contacts changed but not which.
        changes.unnamed_contacts = record.value_or<int64_t>("contact_count_new", 0) ||
                                   record.value_or<int64_t>("contact_count_updated", 0);
    }
    return changes;
}

SyncUpdate SyncReader::read(const WorkRecord& record) {
    SyncUpdate update;
    update.record = record;
    const std::string table = record.value_or<std::string>("table", "");
    const std::string identity = record.value_or<std::string>("chat", "");
    const bool populate = record.value_or<std::string>("action", "") == "populate";
    SyncChanges changes = sync_changes(record);
    if (populate && !identity.empty()) {
        const bool start = record.value_or("start", false);
        // A chats record after the start follows the writing of the chat's row.
        const bool row_written = table == "chats" && !start;
        // After the row was written the cached name may be out of date, so it is read again; for
        // other records the cache will do.
        update.chat = chat_name(identity, row_written);
        // No name at the start means the database has no row for the chat yet, or that it could
        // not be read.
        if (table == "chats" && start && !update.chat) m_new_chats.insert(identity);
        // The chat is queued as soon as its row can be read, ahead of the end of its messages, and
        // then forgotten so that this happens once.
        if (update.chat && m_new_chats.count(identity) && (row_written || record.value_or("end", false))) {
            add_unique(changes.chats, identity);
            m_new_chats.erase(identity);
        }
    }
    update.account = changes.account;
    for (const auto& chat : changes.chats) add_unique(m_pending.chats, chat);
    for (const auto& contact : changes.contacts) add_unique(m_pending.contacts, contact);
    m_pending.unnamed_contacts = m_pending.unnamed_contacts || changes.unnamed_contacts;
    // The end of one chat's messages carries an identity and so does not count as the end of a
    // step. Otherwise many small chats would each force a read.
    const bool step_end = populate && record.value_or("end", false) && identity.empty();
    const auto now = std::chrono::steady_clock::now();
    if (step_end || now - m_last_read >= m_interval) {
        read_pending(update, identity);
        m_last_read = now;
    }
    return update;
}

// Reads regardless of the interval, for changes gathered after the last read.
SyncUpdate SyncReader::flush() {
    SyncUpdate update;
    read_pending(update, "");
    m_last_read = std::chrono::steady_clock::now();
    return update;
}

void SyncReader::read_pending(SyncUpdate& update, const std::string& identity) {
    // The set is taken over and emptied before reading, so a failure below does not bring the same
    // identities back on the next read.
    SyncChanges pending = std::move(m_pending);
    m_pending = {};
    try {
        update.chats = read_chats(pending.chats);
        for (const auto& chat : update.chats) {
            m_names[chat->identity] = sync_chat_name(*chat);
            // The name put in the update earlier may come from the cache, so it is replaced by the
            // one just read.
            if (!identity.empty() && chat->identity == identity) update.chat = m_names[identity];
        }
        // Reading every contact covers the named ones as well, so those need no query of their
        // own.
        if (pending.unnamed_contacts) {
            update.contacts = m_db.get_contacts({}, true);
            update.all_contacts = true;
        } else if (!pending.contacts.empty()) {
            update.contacts = read_contacts(pending.contacts);
        }
    } catch (const std::exception& e) {
        log::exception("Error reading what the sync wrote into " + m_db.filename() + ".", e);
    }
}

// Only names that were found are cached. A chat not yet in the database is therefore queried again
// by the next record that names it.
std::optional<SyncChatName> SyncReader::chat_name(const std::string& identity, bool refresh) {
    if (!refresh)
        if (auto it = m_names.find(identity); it != m_names.end()) return it->second;
    try {
        if (!m_db.get_table("conversations")) return std::nullopt;
        auto cursor = m_db.execute("SELECT *, " + m_db.make_title_col("conversations") +
                                       " AS title FROM Conversations WHERE identity = ? LIMIT 1",
                                   std::vector<Value>{Value(identity)});
        auto row = cursor ? cursor->next() : std::nullopt;
        if (!row) return std::nullopt;
        ChatPtr chat = chat_from_row(std::move(*row));
        set_long_titles(*chat);
        return m_names[identity] = sync_chat_name(*chat);
    } catch (const std::exception& e) {
        log::exception("Error reading chat " + identity + " from " + m_db.filename() + ".", e);
        return std::nullopt;
    }
}

std::vector<ChatPtr> SyncReader::read_chats(const std::vector<std::string>& identities) {
    std::vector<ChatPtr> chats;
    // Kept across the chunks, since an older entry and its newer chat may fall into different
    // ones.
    std::set<int64_t> seen;
    // With 1200 identities the chunks hold 500, 500 and 200; an empty list runs no query.
    for (size_t at = 0; at < identities.size(); at += CHUNK) {
        std::vector<std::string> chunk(
            identities.begin() + static_cast<ptrdiff_t>(at),
            identities.begin() + static_cast<ptrdiff_t>(std::min(at + CHUNK, identities.size())));
        // An older entry's identity brings its newer chat, which may come twice.
        for (auto& chat : m_db.get_conversations({}, {}, chunk))
            if (seen.insert(chat->id).second) chats.push_back(std::move(chat));
    }
    // Statistics are filled in one call for all chats, after duplicates are gone.
    if (!chats.empty()) m_db.get_conversations_stats(chats);
    return chats;
}

std::vector<ContactPtr> SyncReader::read_contacts(const std::vector<std::string>& identities) {
    std::vector<ContactPtr> contacts = m_db.get_contacts(identities, true);
    if (contacts.empty() || !m_db.get_table("participants")) return contacts;
    // Their statistics need the chats they take part in, read fresh as well.
    std::vector<std::string> chat_identities;
    // A chat shared by contacts of different chunks comes back from each query, as DISTINCT works
    // only within one. The set keeps it listed once.
    std::set<std::string> listed;
    for (size_t at = 0; at < identities.size(); at += CHUNK) {
        size_t end = std::min(at + CHUNK, identities.size());
        std::vector<Value> params;
        for (size_t i = at; i < end; ++i) params.emplace_back(identities[i]);
        std::vector<std::string> holders(params.size(), "?");
        auto cursor = m_db.execute(
            "SELECT DISTINCT c.identity AS identity FROM Participants p JOIN Conversations c ON c.id = "
            "p.convo_id "
            "WHERE p.identity IN (" +
                join(holders, ", ") + ")",
            params);
        if (cursor)
            while (auto row = cursor->next())
                if (std::string chat = row->get("identity").text(); listed.insert(chat).second)
                    chat_identities.push_back(chat);
    }
    // The chats go through read_chats so that they carry their own statistics before those of the
    // contacts are worked out.
    m_db.get_contacts_stats(contacts, read_chats(chat_identities));
    return contacts;
}

}  // namespace parlaverse::live
