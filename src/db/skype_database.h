#pragma once
// One Skype database file: its connection, account, table list with row
// counts, column lists, generic rows and their caches, integrity check,
// recovery and backups. Queries and writes are members too, in their own
// sources. One connection serves every thread (SQLite's serialised mode);
// the caches are guarded by one mutex per database.

#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/login.h"
#include "db/message_stream.h"
#include "db/records.h"
#include "db/sqlite.h"
#include "core/value.h"

namespace parlaverse {

/// A table as the schema catalogue lists it.
struct TableInfo {
    std::string name;                        // as written in the schema
    std::string sql;                         // its CREATE statement
    std::optional<int64_t> rows;             // row count, once counted
    std::optional<std::vector<Row>> columns; // table-information rows, once read
};

class SkypeDatabase {
public:
    /// Opens the file; with truncate, creates it empty first (with missing
    /// folders). Never creates a file otherwise. Throws on failure, after
    /// logging "Error opening database %s." unless log_error is false.
    explicit SkypeDatabase(const std::filesystem::path& path, bool log_error = true, bool truncate = false);
    ~SkypeDatabase();
    SkypeDatabase(const SkypeDatabase&) = delete;
    SkypeDatabase& operator=(const SkypeDatabase&) = delete;

    /// Absolute path, links resolved; also the string form of the database.
    const std::string& filename() const { return m_filename; }
    const std::string& str() const { return m_filename; }
    const std::string& basefilename() const { return m_basefilename; }
    int64_t filesize() const { return m_filesize; }
    std::time_t last_modified() const { return m_last_modified; }
    void set_last_modified(std::time_t t) { m_last_modified = t; }
    bool backup_created() const { return m_backup_created; }

    /// The first Accounts row with derived "phone", "name" and "identity".
    const std::optional<Row>& account() const { return m_account; }
    /// The account's Skype name.
    const std::optional<std::string>& id() const { return m_id; }
    /// The login name: the account's liveid_membername, else its Skype name.
    const std::optional<std::string>& username() const { return m_username; }

    SkypeLoginBase& live() { return *m_live; }

    /// SQL expression of a row's title: the first non-blank name column, else
    /// "#" and the row id.
    std::string make_title_col(const std::string& table = "conversations",
                               const std::optional<std::string>& alias = std::nullopt);
    void update_accountinfo(bool log_error = true);
    /// Skype time (seconds since 1970 UTC) as local broken-down time.
    static std::tm stamp_to_date(int64_t timestamp);

    void register_consumer(const void* consumer);
    void unregister_consumer(const void* consumer);
    bool has_consumers() const;

    bool is_open() const { return m_connection.is_open(); }
    void close();

    /// Runs a statement, logging it first when log (default: setting LogSQL)
    /// is on; absent when the database is closed. Never commits.
    std::optional<Cursor> execute(const std::string& sql, const Params& params = std::vector<Value>{},
                                  std::optional<bool> log = std::nullopt);
    /// Makes the backup, runs an INSERT, UPDATE or DELETE, commits; the number
    /// of rows changed.
    int64_t execute_action(const std::string& sql);

    /// The table list in name order, read once or on refresh (all tables, or
    /// the one named).
    std::vector<TableInfo> get_tables(bool refresh = false, const std::optional<std::string>& table = std::nullopt);
    /// Table-information rows of the table; empty for an unknown table.
    std::vector<Row> get_table_columns(const std::string& table);
    /// Every row of the table, cached; empty for an unknown table.
    std::vector<Row> get_table_rows(const std::string& table, bool reload = false);
    /// The cached row of the table with that primary-key value, if any.
    std::optional<Row> get_table_object(const std::string& table, const Value& key) const;
    /// The table's record from the cache, if known.
    std::optional<TableInfo> get_table(const std::string& table) const;

    void clear_cache();
    void clear_cache_rows(const std::string& table, const std::optional<std::vector<Row>>& rows = std::nullopt);

    /// Problems "PRAGMA integrity_check" reports; empty for a sound file.
    std::vector<std::string> check_integrity();
    /// Copies every table and index into a new file; the errors met.
    std::vector<std::string> recover_data(const std::filesystem::path& target);
    /// Copies the file to its ".bak" name before the first change, when the
    /// setting DBDoBackup is on.
    void ensure_backup();
    void update_fileinfo();

    const Connection& connection() const { return m_connection; }

    // Chats, contacts and messages.

    /// Chats, newest activity first, with participants and linked older
    /// entries; chats without a display name are never listed. Filters: chat
    /// names (substring of the title, ASCII case ignored), author names
    /// (substring of a participant's names, case ignored), identities (exact).
    /// An unfiltered call returns the cached records unless reloading.
    std::vector<ChatPtr> get_conversations(const std::vector<std::string>& chat_names = {},
                                           const std::vector<std::string>& author_names = {},
                                           const std::vector<std::string>& identities = {}, bool reload = false,
                                           std::optional<bool> log = std::nullopt);
    /// Links newer chats to their older entries; the identities of the older entries.
    std::set<std::string> populate_conversation_links(const std::vector<ChatPtr>& chats);
    /// Message counts and first and last message times, linked entries included.
    void get_conversations_stats(const std::vector<ChatPtr>& chats, std::optional<bool> log = std::nullopt);
    /// Messages in time order, streamed.
    MessageStream get_messages(const MessageQuery& query = {});
    /// Contacts ordered by name, all or those of the given identities.
    std::vector<ContactPtr> get_contacts(const std::vector<std::string>& identities = {}, bool reload = false);
    /// The contact of a Skype name or phone number, or null.
    ContactPtr get_contact(const std::string& identity);
    /// Contact groups that have members, by id, each with "name".
    std::vector<Row> get_contactgroups();
    /// The display name of an identity: the account's own name, the contact's
    /// name, else the identity.
    std::string get_contact_name(const std::string& identity, const ContactPtr& contact = nullptr);
    /// The author's display name, falling back to the message's from_dispname.
    std::string get_author_name(const MessageRecord& message, const ContactPtr& contact = nullptr);
    std::vector<Row> get_smses();
    std::vector<Row> get_transfers();
    /// Videos that have a call, by id; of one chat when given.
    std::vector<Row> get_videos(const ChatPtr& chat = nullptr);
    /// Calls by id; of one chat when given.
    std::vector<Row> get_calls(const ChatPtr& chat = nullptr);
    /// Whether the chat's complete message list is cached.
    bool has_message_cache(int64_t chat_id) const;

private:
    friend class MessageStream;

    void read_table_list(const std::optional<std::string>& table);
    /// The names of a table's columns, lower-cased.
    std::set<std::string> column_names(const std::string& table);
    ContactPtr account_contact();
    std::vector<Row> cached_query(const std::string& key, const std::string& table, const std::string& sql);
    void store_message_cache(int64_t chat_id, std::vector<MessageRecord> messages);

    std::string m_filename;
    std::string m_basefilename;
    int64_t m_filesize = 0;
    std::time_t m_last_modified = 0;
    bool m_backup_created = false;
    std::set<const void*> m_consumers;
    std::optional<Row> m_account;
    std::optional<std::string> m_id;
    std::optional<std::string> m_username;

    mutable std::recursive_mutex m_cache_mutex;
    std::map<std::string, TableInfo> m_tables;
    std::optional<std::vector<TableInfo>> m_tables_list;
    std::map<std::string, std::vector<Row>> m_table_rows;
    std::map<std::string, std::map<Value, Row>> m_table_objects;

    // Query caches, guarded by m_cache_mutex.
    std::optional<std::vector<ChatPtr>> m_chats;
    std::optional<std::vector<ContactPtr>> m_contacts;
    std::map<std::string, ContactPtr> m_contacts_index;  // null: known to be absent
    std::map<std::string, std::vector<Row>> m_query_rows;
    std::map<int64_t, std::shared_ptr<const std::vector<MessageRecord>>> m_message_cache;

    Connection m_connection;
    std::unique_ptr<SkypeLoginBase> m_live;
};

}  // namespace parlaverse
