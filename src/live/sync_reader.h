#pragma once
// What a sync's progress record says was written, read back from the
// database on the sync's own thread: the chat the record names, and fresh
// records (with their statistics) of the chats and contacts it wrote. A
// window takes them over on its own thread without reading anything there,
// and without sharing a record that another thread still fills.

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/worker.h"
#include "db/records.h"
#include "live/sync_text.h"

namespace parlaverse {
class SkypeDatabase;
}

namespace parlaverse::live {

/// What a record names as written. Records name chats at the end of their
/// messages when these changed and at the end of the chats step; contacts at
/// the end of the contacts step; the account when its profile changed.
struct SyncChanges {
    std::vector<std::string> chats;     // identities
    std::vector<std::string> contacts;  // identities
    bool account = false;
    /// Contacts were written that the record does not name (the chats step
    /// saves the people taking part).
    bool unnamed_contacts = false;
};

/// The changes a progress record names.
SyncChanges sync_changes(const WorkRecord& record);

/// One record with what it wrote.
struct SyncUpdate {
    WorkRecord record;
    /// The chat the record names, when the database has it.
    std::optional<SyncChatName> chat;
    /// Fresh records, with statistics, of the chats written.
    std::vector<ChatPtr> chats;
    /// Fresh records of the contacts written: those named, with statistics;
    /// with all_contacts every contact, without.
    std::vector<ContactPtr> contacts;
    bool all_contacts = false;
    /// The account was written (the window reads it once the work is idle:
    /// the database's account fields belong to the window thread).
    bool account = false;
};

/// Reads what records of one database's sync wrote; used by the sync's
/// thread only. Failures to read are logged and leave the update short.
/// What records name is read back together at most once per interval and
/// at the end of each step: a sync of many small chats would otherwise
/// spend about as long reading back as writing.
class SyncReader {
public:
    explicit SyncReader(SkypeDatabase& db, std::chrono::milliseconds interval = std::chrono::seconds(1))
        : m_db(db), m_interval(interval) {}

    SyncUpdate read(const WorkRecord& record);
    /// What records named since the last read (the work has ended or
    /// stopped); its record is empty.
    SyncUpdate flush();

private:
    void read_pending(SyncUpdate& update, const std::string& identity);
    std::optional<SyncChatName> chat_name(const std::string& identity, bool refresh);
    std::vector<ChatPtr> read_chats(const std::vector<std::string>& identities);
    std::vector<ContactPtr> read_contacts(const std::vector<std::string>& identities);

    SkypeDatabase& m_db;
    std::chrono::milliseconds m_interval;
    std::chrono::steady_clock::time_point m_last_read{};
    /// Named by records and not yet read back.
    SyncChanges m_pending;
    std::map<std::string, SyncChatName> m_names;
    /// Chats the database did not have when the sync reached them: read
    /// whole once their row is written, so that a window can list them.
    std::set<std::string> m_new_chats;
};

}  // namespace parlaverse::live
