#pragma once
// The writing side of an archive import: the reading thread's events made
// into the database's rows, on the thread that runs export_read.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/read_ahead.h"
#include "db/write_support.h"
#include "live/archive_rows.h"
#include "live/archive_tar.h"
#include "live/skype_export.h"

namespace parlaverse::live {

// The writing side of an import: the reading thread's events made into
// rows, contacts, participants and shared files, on the thread that runs
// export_read. One object per export_read.
class SkypeExport::Reader {
public:
    Reader(SkypeExport& db, const ExportProgress& progress, bool tar);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    /// Commits what was written so far.
    void commit();
    /// After a failure: the chat being read keeps what was read of it.
    void abort() noexcept;
    /// Ends the reading: the final counts to the callback.
    void finish();

    /// Writes what the reading thread queues until it ends: false when the
    /// progress callback stopped the reading. The reading thread's failure
    /// is thrown after everything read before it is written.
    bool write(Channel<ReadBatch>& channel);

private:
    struct ContactState {
        int64_t id = 0;
        bool created = false;  // by this reader
        bool named = false;
    };
    struct Chat {
        int64_t id = 0;
        bool skip = false;
        bool service = false;  // the service's own (its call log), never imported
        std::string identity;
        int type = 0;
        std::optional<std::string> displayname, topic;
        std::set<std::string> participants;
        bool members_done = false;
        int64_t messages = 0;
        int64_t service_messages = 0;  // read in a service chat, and dropped with it
        std::map<std::pair<std::string, int64_t>, int64_t> edits;  // (author, time) to row id
    };
    static constexpr const char* SHARE_INDEX = "_parlaverse_import_shared_files_msg_id";
    static inline const std::vector<std::string> MESSAGE_COLUMNS = {
        "is_permanent",  "convo_id",       "pk_id",        "guid",          "author",
        "from_dispname", "body_xml",       "timestamp",    "timestamp__ms", "edited_timestamp",
        "edited_by",     "dialog_partner", "chatmsg_type", "type",          "identities"};

    // Writing

    void begin_write();
    void after_write();
    std::optional<Cursor> execute(const std::string& sql, std::vector<Value> params);
    WorkRecord counts_record() const;
    bool report(bool new_chat);
    bool is_known(const std::string& identity) const;
    void ensure_contact(const std::string& identity, const std::optional<std::string>& name = std::nullopt);
    void ensure_participant(Chat& chat, const std::string& identity);

    // Events

    bool apply(ReadEvent& event);
    void set_account(const std::string& id);
    bool start_chat();
    void chat_id(const Scalar& value);
    void chat_members(const Scalar& value);
    void single_members();
    void add_members(const std::vector<std::string>& members);
    void end_chat();

    // Messages

    bool end_message(ParsedMessage& m);
    std::optional<MessageRow> finalize(ParsedMessage& m);
    int64_t insert_message(MessageRow& row);
    void store_file(const MessageRow& row);

    SkypeExport& m_db;
    const ExportProgress& m_progress;
    MediaIndex m_media;
    bool m_log_sql;
    bool m_share;
    std::optional<SkypeDatabase::WriteScope> m_scope;
    int64_t m_batch = 0;
    std::optional<write::RowInserter> m_messages, m_participants;
    std::optional<SkypeDatabase::SharedFileWriter> m_files;

    std::string m_account;
    std::map<std::string, ContactState> m_contacts;
    std::optional<Chat> m_chat;
    int64_t m_chats = 0, m_message_count = 0, m_shared_files = 0;
    // What the archive holds that the database does not get, by reason:
    // "service_chats" (the service's own, as its call log) with their
    // "service_chat_messages", "unreadable_chats", "other_events" (kinds that
    // are no messages, as history-disclosure notices), "unreadable_messages",
    // and "edit_versions" (earlier versions folded into their message).
    std::map<std::string, int64_t> m_skipped;
    bool m_stopped = false;
    bool m_files_cached = false;
};

}  // namespace parlaverse::live
