#pragma once
// One Skype database file: its connection, account, table list with row
// counts, column lists, generic rows and their caches, integrity check,
// recovery and backups. Queries and writes are members too, in their own
// sources. One connection serves every thread (SQLite's serialised mode);
// the caches are guarded by one mutex per database.

#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/value.h"
#include "db/login.h"
#include "db/message_iterator.h"
#include "db/message_stream.h"
#include "db/records.h"
#include "db/sqlite.h"

namespace parlaverse {

/// A table as the schema catalogue lists it.
struct TableInfo {
    std::string name;                        // as written in the schema
    std::string sql;                         // its CREATE statement
    std::optional<int64_t> rows;             // row count, once counted
    std::optional<std::vector<Row>> columns; // table-information rows, once read
};

/// The database summary: values by key; a missing key reads as empty text.
struct GeneralStatistics {
    std::map<std::string, Value> values;
    std::string text(const std::string& key) const {
        auto it = values.find(key);
        return it == values.end() ? std::string() : it->second.text();
    }
};

class SkypeDatabase {
public:
    /// Opens the file; with truncate, creates it empty first (with missing
    /// folders). Never creates a file otherwise. With read_only the file can
    /// never be changed through this object (an input that must stay as it
    /// is). Throws on failure, after logging "Error opening database %s."
    /// unless log_error is false.
    explicit SkypeDatabase(const std::filesystem::path& path, bool log_error = true, bool truncate = false,
                           bool read_only = false);
    /// Virtual, as are close() and str(): a database made from something
    /// else (an export archive) closes and names itself its own way, also
    /// when held as a SkypeDatabase.
    virtual ~SkypeDatabase();
    SkypeDatabase(const SkypeDatabase&) = delete;
    SkypeDatabase& operator=(const SkypeDatabase&) = delete;

    /// Absolute path, links resolved; also the string form of the database.
    const std::string& filename() const { return m_filename; }
    virtual const std::string& str() const { return m_filename; }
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
    /// Holds off every other thread's writes while the lock lives. For a
    /// caller with a lock of its own around writes: taking this one first,
    /// as every write group does, keeps one order between the two.
    std::unique_lock<std::recursive_mutex> lock_writes() { return std::unique_lock(m_write_mutex); }
    virtual void close();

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
    /// Drops the cached rows of the table (all of them when rows is absent;
    /// for "_shared_files_" also the store's rows by message id).
    void clear_cache_rows(const std::string& table, const std::optional<std::vector<Row>>& rows = std::nullopt);

    /// Problems "PRAGMA integrity_check" reports; empty for a sound file.
    std::vector<std::string> check_integrity();
    /// Copies every table and index into a new file, replacing target only
    /// once complete; the errors met.
    std::vector<std::string> recover_data(const std::filesystem::path& target);
    /// Copies the file to its ".bak" name before the first change, when the
    /// setting DBDoBackup is on.
    void ensure_backup();
    void update_fileinfo();

    const Connection& connection() const { return m_connection; }
    /// A read-only connection of its own to this file, for another thread's
    /// message reads (MessageQuery::connection); closed when this database
    /// is closed or holds changes not yet committed, which another connection
    /// would not see.
    Connection open_reader() const;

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
    /// The transfers of one message, found by its guid (chatmsg_guid), in id
    /// order. Only the table's guids and ids stay in memory, read once per
    /// change of the table: a history's transfers can run to tens of
    /// megabytes, and an export needs a few at a time.
    std::vector<Row> get_message_transfers(std::string_view guid);
    /// Videos that have a call, by id; of one chat when given.
    std::vector<Row> get_videos(const ChatPtr& chat = nullptr);
    /// Calls by id; of one chat when given.
    std::vector<Row> get_calls(const ChatPtr& chat = nullptr);
    /// Whether the chat's complete message list is cached.
    bool has_message_cache(int64_t chat_id) const;

    // Contact statistics and the database summary (contact_stats.cpp).

    /// Fills the contacts' per-chat message statistics in place from three
    /// grouped queries (restricted to the one author when one contact is
    /// given); chats are those given, with statistics, an older linked entry
    /// counting under its newer chat. log defaults to the setting LogSQL.
    void get_contacts_stats(const std::vector<ContactPtr>& contacts, const std::vector<ChatPtr>& chats,
                            std::optional<bool> log = std::nullopt);
    /// The database summary: account names, row counts, chats, the latest
    /// (and with full the earliest) message, messages to and from the account,
    /// shares and shared files. SQL errors propagate.
    GeneralStatistics get_general_statistics(bool full = true);

    // Schema and internal tables.

    /// Adds the missing client tables and, unless create_only, the missing
    /// columns of the client tables present, all in one transaction.
    void ensure_schema(bool create_only = false);
    /// Creates the internal tables "_options_" and "_shared_files_" when missing.
    void ensure_internal_schema();
    /// The value of a per-database option, or absent; read once unless reloading.
    std::optional<Value> get_internal_option(const std::string& name, bool reload = false);
    /// Stores a per-database option (absent clears it); writes nothing when unchanged.
    void set_internal_option(const std::string& name, const std::optional<Value>& value);
    /// Creates a table from the given CREATE TABLE statement, else from the known
    /// one for its name (an unknown name without one does nothing), and records
    /// it in the table cache.
    void create_table(const std::string& table, const std::optional<std::string>& create_sql = std::nullopt);

    // Writing. Every operation makes the backup before its first change, runs
    // in one transaction that it commits before returning or rolls back when it
    // fails, and does nothing on a closed database. Inside a WriteGroup it runs
    // in a savepoint of the group's transaction instead, undone alone when it
    // fails. Names from a file reach SQL only as quoted identifiers; values
    // only as generated parameters.

    /// Groups the write operations made on this database while it lives (on
    /// the thread that made it) into one transaction, as a merge of many
    /// chats does: one commit instead of one per operation. An operation that
    /// fails inside the group rolls back its own changes only; commit() makes
    /// the rest lasting, and a group ended without commit() rolls every
    /// operation in it back. Operations of other threads wait for the group.
    class WriteGroup {
    public:
        explicit WriteGroup(SkypeDatabase& db);
        ~WriteGroup();
        WriteGroup(const WriteGroup&) = delete;
        WriteGroup& operator=(const WriteGroup&) = delete;
        void commit();

    private:
        struct State;
        std::unique_ptr<State> m_state;
    };

    /// The values with text destined for BLOB columns (by the declared types in
    /// columns, table-information rows) turned into BLOBs of its original bytes.
    static Row blobs_to_binary(const Row& values, const std::vector<Row>& columns);
    /// The same for values given in the order of names.
    static std::vector<Value> blobs_to_binary(const std::vector<Value>& values,
                                              const std::vector<std::string>& names,
                                              const std::vector<Row>& columns);
    /// A copy of the record with every listed column it lacks added as NULL.
    static Row fill_missing_fields(const Row& record, const std::vector<std::string>& names);

    /// Copies a chat of source into a new Conversations row; its id.
    std::optional<int64_t> insert_conversation(const ChatPtr& chat, SkypeDatabase& source);
    /// Copies messages of source_chat in source into chat, with their Chats
    /// rows, transfers, SMSes and (when given) shared files; the account's own
    /// messages get this database's account as author. The heartbeat runs
    /// every beat_count messages. The new message ids in insertion order.
    std::vector<int64_t> insert_messages(const ChatPtr& chat, MessageSource messages, SkypeDatabase& source,
                                         const ChatPtr& source_chat,
                                         const std::vector<Row>& shared_files = {},
                                         const std::function<void()>& heartbeat = nullptr,
                                         int64_t beat_count = 0);
    /// Stores the files of source's "_shared_files_" rows under the messages
    /// named by each row's "msg_id2"; the ids of the rows stored.
    std::vector<int64_t> insert_shared_files(const ChatPtr& chat, const std::vector<Row>& files,
                                             SkypeDatabase& source,
                                             const std::function<void()>& heartbeat = nullptr,
                                             int64_t beat_count = 0);
    /// Copies participants into chat, and their contacts this database lacks.
    void insert_participants(const ChatPtr& chat, const std::vector<ParticipantRecord>& participants,
                             SkypeDatabase& source);
    /// Inserts the account row and makes it this database's account.
    void insert_account(const Row& account);
    /// Copies contacts and adds them to the contact caches.
    void insert_contacts(const std::vector<ContactPtr>& contacts, SkypeDatabase& source);
    /// Overwrites the contact groups of the same name, inserts the others.
    void replace_contactgroups(const std::vector<Row>& groups, SkypeDatabase& source);
    /// The messages of records or of ids of this database, read lazily.
    MessageIterator message_iterator(MessageSource messages);
    /// The union of the id lists in the chat's message time order; ids of
    /// other chats are dropped.
    std::vector<int64_t> sort_message_ids(const ChatPtr& chat,
                                          const std::vector<std::vector<int64_t>>& id_lists);
    /// Deletes chats and contacts with every row that refers to them; the
    /// number of rows deleted per table.
    std::map<std::string, int64_t> delete_data(const std::vector<ChatPtr>& chats,
                                               const std::vector<ContactPtr>& contacts = {});
    /// Writes the columns of values that differ from original, addressing the
    /// row by rowid or else by original's primary-key values; false when the
    /// row cannot be addressed. log defaults to the setting LogSQL.
    bool update_row(const std::string& table, const Row& values, const Row& original,
                    std::optional<int64_t> rowid = std::nullopt, std::optional<bool> log = std::nullopt);
    /// Inserts the table's columns that values has; the new row id.
    std::optional<int64_t> insert_row(const std::string& table, const Row& values,
                                      std::optional<bool> log = std::nullopt);
    /// Deletes the row addressed by rowid or else by the values' primary key;
    /// false when the row cannot be addressed.
    bool delete_row(const std::string& table, const Row& values, std::optional<int64_t> rowid = std::nullopt,
                    std::optional<bool> log = std::nullopt);

    // Shared files stored beside the database. Paths of stored files are
    // taken only inside the share folder: a stored path that is absolute or
    // leads outside it (through ".." or links) is refused with a warning.

    /// The absolute share folder, whether it exists or not.
    std::filesystem::path get_share_path();
    /// The share folder that the settings template gives a database file
    /// (absolute path) that names no folder of its own.
    static std::filesystem::path default_share_path(const std::string& filename);
    /// The store row of the message, or absent.
    std::optional<Row> get_shared_file(int64_t message_id);
    /// The stored file's absolute path, whether on disk or not; absent without
    /// a row or for a path outside the share folder.
    std::optional<std::filesystem::path> get_shared_file_path(int64_t message_id);
    /// The stored file's bytes, or absent.
    std::optional<std::string> get_shared_file_content(int64_t message_id);
    /// How many stored files are on disk: all, or those sent by the contacts.
    int64_t get_shared_files_count(const std::vector<ContactPtr>& contacts = {});
    /// Stores content as the file of message (a Messages row with id, convo_id,
    /// author and timestamp), replacing the message's earlier file only once
    /// the new one is written; the row id, or absent when the file could not
    /// be written.
    std::optional<int64_t> store_shared_file(const Row& message, const std::string& content,
                                             const ShareMetadata& metadata = {});
    /// Stores the files of many messages in a row that have none stored yet
    /// (an import), inside a write scope or group the caller keeps open: the
    /// names, files and rows of store_shared_file, with the share folder
    /// found once, each file written once under its final name, and the rows
    /// inserted by one prepared statement, with no savepoint and no cached
    /// copy each.
    class SharedFileWriter {
    public:
        explicit SharedFileWriter(SkypeDatabase& db);
        ~SharedFileWriter();
        SharedFileWriter(const SharedFileWriter&) = delete;
        SharedFileWriter& operator=(const SharedFileWriter&) = delete;
        /// As store_shared_file, for a message without a stored file.
        std::optional<int64_t> store(const Row& message, const std::string& content,
                                     const ShareMetadata& metadata = {});

    private:
        struct State;
        std::unique_ptr<State> m_state;
    };
    /// Deletes the stored files and rows of the chats and the contacts (all
    /// when neither is given), and the share folder once it is empty; the
    /// number of rows deleted.
    int64_t delete_shared_files(const std::vector<ChatPtr>& chats = {},
                                const std::vector<ContactPtr>& contacts = {});
    /// Moves the share folder to folder (relative: inside the database's
    /// folder; absent: the default folder). The folder option changes only
    /// when every file moved.
    void rename_share_path(const std::optional<std::filesystem::path>& folder = std::nullopt);

protected:
    /// One write operation's transaction (a savepoint when nested); derived
    /// readers that fill a new file group many rows into one.
    class WriteScope;
    /// Reports another file's size and time as this database's own.
    void set_fileinfo(int64_t size, std::time_t modified) {
        m_filesize = size;
        m_last_modified = modified;
    }

private:
    friend class MessageStream;

    void read_table_list(const std::optional<std::string>& table);
    /// The names of a table's columns, lower-cased.
    std::set<std::string> column_names(const std::string& table);
    ContactPtr account_contact();

    // Write side helpers.
    /// The table's stored name ready for SQL (the given name when unknown).
    std::string table_sql_name(const std::string& table) const;
    /// Inserts the source's account when this database has none.
    void ensure_account(SkypeDatabase& source);
    /// Copies the source's transfers of file messages (guid, new message id)
    /// into chat, in message order and then by chatmsg_index.
    void copy_transfers(const ChatPtr& chat, const std::vector<std::pair<Value, int64_t>>& messages,
                        SkypeDatabase& source);
    /// Copies the source's SMSes of messages (source id, new id), each linked to the new message.
    void copy_smses(const std::vector<std::pair<int64_t, int64_t>>& messages, SkypeDatabase& source);
    /// After a rollback: drops the row caches and re-reads the table list and
    /// the account, which may hold what was rolled back.
    void reload_after_rollback() noexcept;
    /// Empties every cache of rows and records; the caller holds m_cache_mutex.
    void clear_cached_records();
    /// The WHERE clause addressing one row by rowid or by the primary-key
    /// values of record, its parameters appended to params; absent when the
    /// table has no primary key and no rowid is given.
    std::optional<std::string> row_key_clause(const std::vector<Row>& columns, const Row& record,
                                              std::optional<int64_t> rowid, std::vector<Value>& params);
    /// The share folder the settings template gives.
    std::filesystem::path template_share_path() const;
    /// recover_data's copying into the new file at target, attached for it.
    void recover_into(const std::filesystem::path& target, std::vector<std::string>& errors);
    /// The path of a store row's file when it lies inside the share folder
    /// (links and ".." followed); absent otherwise, with a warning naming the
    /// refused action when warn_action is given.
    std::optional<std::filesystem::path> shared_path_inside(const Row& row,
                                                            const std::filesystem::path& share,
                                                            const char* warn_action);
    /// The store rows sent by the contacts or (with chats) in the chats; all
    /// rows when neither is given. The WHERE clause, params appended.
    std::string shared_files_where(const std::vector<ChatPtr>& chats, const std::vector<ContactPtr>& contacts,
                                   std::vector<Value>& params) const;
    /// Moves every stored file from one folder into another, keeping the rows'
    /// names right; the moves made are appended to moved (from, to). False
    /// when a move fails.
    bool move_shared_files(const std::filesystem::path& from, const std::filesystem::path& to,
                           std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& moved);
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
    std::map<int64_t, Row> m_shared_files;  // store rows by message id
    // Transfer ids by their message's guid; dropped with the table's cached
    // rows and when a row of the table is written.
    void forget_transfer_ids(const std::string& table);
    // Drops every cache of a table's rows (its lower-case name); the caller
    // holds m_cache_mutex.
    void drop_table_cache(const std::string& key);
    // Transfer ids by a hash of their message guid, sorted: 16 bytes a
    // transfer, the guids compared on the rows read.
    std::shared_ptr<const std::vector<std::pair<uint64_t, int64_t>>> m_transfer_ids;

    // Write operations run one at a time per database; an operation called by
    // another joins its transaction as a savepoint (WriteScope).
    std::recursive_mutex m_write_mutex;
    int m_write_depth = 0;

    Connection m_connection;
    std::unique_ptr<SkypeLoginBase> m_live;
};

}  // namespace parlaverse
