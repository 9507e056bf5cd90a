// The events of an archive import written into the database: contacts,
// participants, chats, messages and shared files.
#include "live/archive_writer.h"

#include <strings.h>

#include <cctype>
#include <exception>

#include "core/conf.h"
#include "core/error.h"
#include "core/log.h"
#include "core/sql_name.h"
#include "core/text.h"
#include "identifiers/identifiers.h"
#include "message/share.h"

namespace fs = std::filesystem;

namespace parlaverse::live {

using identifiers::id_to_identity;

namespace {

// Rows written before the open transaction is committed mid-chat, and the
// least a finished chat must have added before its end commits.
constexpr int64_t BATCH_ROWS = 50000;
constexpr int64_t CHAT_COMMIT_ROWS = 10000;

// Whether text holds needle (lower-case ASCII) in any case. Compares only
// where the first character matches: run for every message body.
bool contains_nocase(const std::string& text, std::string_view needle) {
    // An empty needle has no first character to read below, so it is answered here.
    if (needle.empty()) return true;
    // Keeps the unsigned subtraction below from wrapping. With 12 characters of text and a needle
    // of 9, the last start tried is 3.
    if (needle.size() > text.size()) return false;
    const char lower = needle[0];
    const char upper = lower >= 'a' && lower <= 'z' ? static_cast<char>(lower - 'a' + 'A') : lower;
    for (size_t i = 0, last = text.size() - needle.size(); i <= last; ++i)
        if ((text[i] == lower || text[i] == upper) &&
            strncasecmp(text.data() + i + 1, needle.data() + 1, needle.size() - 1) == 0)
            return true;
    return false;
}

}  // namespace

SkypeExport::Reader::Reader(SkypeExport& db, const ExportProgress& progress, bool tar)
    : m_db(db),
      m_progress(progress),
      m_media(db.m_archive, tar),
      m_log_sql(conf::get_bool("LogSQL")),
      m_share(conf::get_bool("ShareDirectoryEnabled")) {
    // The rows only append to tables without indexes, so a page cache
    // of 8 MiB holds every page an insert touches; a larger one would
    // only fill with pages written before and grow with the archive.
    db.connection().exec("PRAGMA cache_size = -8192");
    auto columns = db.get_table_columns("messages");
    m_messages.emplace(db.connection(), format_sql_name("Messages"), MESSAGE_COLUMNS, columns, m_log_sql);
    m_participants.emplace(db.connection(), format_sql_name("Participants"),
                           std::vector<std::string>{"is_permanent", "convo_id", "identity"},
                           db.get_table_columns("participants"), m_log_sql);
    // An account already in the database is used until an Account event replaces it.
    if (db.account()) m_account = db.id().value_or("");
    if (m_share) {
        // The store looks up each message's file by message id; without an
        // index every lookup would read all files stored so far.
        db.ensure_internal_schema();
        db.connection().exec("CREATE INDEX IF NOT EXISTS " + std::string(SHARE_INDEX) +
                             " ON _shared_files_ (msg_id)");
        m_files.emplace(db);
    }
}

// Drops the import's helper index, which exists only when sharing is on. The scope is ended first
// so that no transaction of the import is still open, and errors are swallowed because a
// destructor must not throw.
SkypeExport::Reader::~Reader() {
    if (!m_share) return;
    try {
        m_scope.reset();
        m_db.connection().exec("DROP INDEX IF EXISTS " + std::string(SHARE_INDEX));
    } catch (...) {
    }
}

// Ends the open transaction, if there is one, and starts the row count anew. The next
// begin_write() opens another, so callers may commit between any two finished writes.
void SkypeExport::Reader::commit() {
    if (m_scope) m_scope->commit();
    m_scope.reset();
    // The store keeps each stored file's row; an import has no use for
    // them. Only those go: a whole refresh would count every table's rows,
    // reading the whole file at every commit.
    if (m_files_cached) m_db.clear_cache_rows("_shared_files_");
    m_files_cached = false;
    m_batch = 0;
}

// Keeps what was imported before a failure: the half-read chat is closed like a complete one, so
// its row gets its identity or is removed, and then everything is committed. A second failure on
// the way is dropped, since the first is the one to report.
void SkypeExport::Reader::abort() noexcept {
    try {
        if (m_chat) end_chat();
        commit();
    } catch (...) {
    }
}

// report() speaks up only for new chats and every tenth message, so the final totals are sent once
// more here, unless the import was stopped.
void SkypeExport::Reader::finish() {
    commit();
    if (m_progress && !m_stopped) m_progress(counts_record());
}

// Applies the batches in the order they were queued until pop() yields none. False means the
// progress callback asked to stop; the rest of the batch at hand is then left unapplied.
bool SkypeExport::Reader::write(Channel<ReadBatch>& channel) {
    while (auto batch = channel.pop())
        for (ReadEvent& event : *batch)
            if (!apply(event)) return false;
    return true;
}

// Must come before every write: it opens the transaction lazily and counts the write towards the
// commit limits. The prepared inserts do not pass through execute(), so their callers call this
// themselves.
void SkypeExport::Reader::begin_write() {
    if (!m_scope) m_scope.emplace(m_db);
    ++m_batch;
}

// Called once a write is complete, so that a commit falls between writes and not between
// begin_write() and its statement.
void SkypeExport::Reader::after_write() {
    if (m_batch >= BATCH_ROWS) commit();
}

std::optional<Cursor> SkypeExport::Reader::execute(const std::string& sql, std::vector<Value> params) {
    begin_write();
    return m_db.execute(sql, params, m_log_sql);
}

WorkRecord SkypeExport::Reader::counts_record() const {
    std::map<std::string, int64_t> counts{{"chats", m_chats}, {"messages", m_message_count}};
    if (m_shared_files) counts["shared_files"] = m_shared_files;
    WorkRecord record;
    record.set("counts", counts);
    if (!m_skipped.empty()) record.set("skipped", m_skipped);
    return record;
}

// Reports after a change of the counts; false to stop.
bool SkypeExport::Reader::report(bool new_chat) {
    // Without a callback nobody can ask to stop, so the import goes on.
    if (!m_progress) return true;
    // A new chat is always reported, messages only when the total is a multiple of ten: 10 and 20
    // are, 11 is not.
    if (!new_chat && (m_message_count == 0 || m_message_count % 10 != 0)) return true;
    if (m_progress(counts_record())) return true;
    // Stopping keeps the work done so far: the open chat is closed and committed before false
    // travels up through apply() to write(). The flag keeps finish() from calling back again.
    m_stopped = true;
    if (m_chat) end_chat();
    commit();
    return false;
}

// The account's own identity counts as known, so ensure_contact() never makes a contact of the
// user.
bool SkypeExport::Reader::is_known(const std::string& identity) const {
    return identity == m_account || m_contacts.count(identity) > 0;
}

void SkypeExport::Reader::ensure_contact(const std::string& identity,
                                         const std::optional<std::string>& name) {
    if (identity.empty() || is_known(identity)) return;
    std::vector<std::string> columns = {"skypename", "is_permanent"};
    std::vector<Value> values = {Value(identity), Value(1)};
    if (identity.rfind("28:", 0) == 0) {
        columns.push_back("type");
        values.emplace_back(10);
    }
    if (name && !name->empty()) {
        columns.push_back("displayname");
        values.emplace_back(*name);
    }
    // One mark per value, "?, ?, ?" for three; columns and values grow together above, so their
    // counts agree.
    std::string marks;
    for (size_t i = 0; i < values.size(); ++i) marks += i ? ", ?" : "?";
    execute("INSERT INTO Contacts (" + write::quoted_list(columns) + ") VALUES (" + marks + ")",
            std::move(values))
        ->run();
    // Remembers that this import made the contact and whether it has a name yet, so finalize() can
    // fill in the name from a later message.
    m_contacts[identity] = {m_db.connection().last_insert_rowid(), true, name && !name->empty()};
    after_write();
}

// The chat's own set of identities prevents duplicate rows, so it is cheap to call for every
// message's author.
void SkypeExport::Reader::ensure_participant(Chat& chat, const std::string& identity) {
    if (identity.empty() || chat.participants.count(identity)) return;
    begin_write();
    m_participants->insert({Value(1), Value(chat.id), Value(identity)});
    chat.participants.insert(identity);
    after_write();
}

// The chat events other than Message use m_chat unchecked, so a ChatStart has to come before them
// and ChatEnd after. Only start_chat() and end_message() can return false, both by way of
// report().
bool SkypeExport::Reader::apply(ReadEvent& event) {
    const Scalar& value = event.value;
    switch (event.kind) {
        case ReadEvent::Kind::Account:
            set_account(value.text);
            break;
        case ReadEvent::Kind::ChatStart:
            return start_chat();
        case ReadEvent::Kind::ChatId:
            chat_id(value);
            break;
        case ReadEvent::Kind::ChatName:
            if (value.is_text()) m_chat->displayname = value.text;
            break;
        case ReadEvent::Kind::Topic:
            if (value.is_text()) m_chat->topic = value.text;
            break;
        case ReadEvent::Kind::Members:
            chat_members(value);
            break;
        case ReadEvent::Kind::MessageList:
            // Participants of a single chat are known once its id and name are.
            if (m_chat->type == 1) single_members();
            break;
        case ReadEvent::Kind::Message:
            return end_message(event.message);
        case ReadEvent::Kind::ChatEnd:
            end_chat();
            break;
    }
    return true;
}

// Chats handled from here on compare their authors and members with the new m_account.
void SkypeExport::Reader::set_account(const std::string& id) {
    std::string identity = id_to_identity(id);
    Row account;
    account.set("skypename", Value(identity));
    account.set("is_permanent", Value(1));
    begin_write();
    m_db.insert_account(account);
    m_account = identity;
    after_write();
}

// The conversation row is inserted nearly empty because messages and participants need its id at
// once. end_chat() fills it in or deletes it.
bool SkypeExport::Reader::start_chat() {
    m_chat.emplace();
    execute("INSERT INTO Conversations (is_permanent) VALUES (1)", {})->run();
    m_chat->id = m_db.connection().last_insert_rowid();
    after_write();
    ++m_chats;
    return report(true);
}

void SkypeExport::Reader::chat_id(const Scalar& value) {
    Chat& chat = *m_chat;
    if (!value.is_text()) {
        log::error("Error parsing chat identity {} for {}.", value.repr(), m_db.m_archive);
        // A skipped chat stays open until ChatEnd: its messages are passed over and end_chat()
        // removes its rows.
        chat.skip = true;
        return;
    }
    const std::string& id = value.text;
    if (id.rfind("48:", 0) == 0) chat.skip = chat.service = true;
    chat.identity = id;
    chat.type = 2;
    // Ids starting with "19:" keep type 2 and their whole text; all others become type 1. There a
    // numeric prefix is cut, so "8:anna" becomes "anna", while "28:helper" and "live:anna" stay
    // whole, the first by the check below and the second for having no leading digits.
    if (id.rfind("19:", 0) != 0) {
        chat.type = 1;
        if (id.rfind("28:", 0) != 0) {
            size_t i = 0;
            while (i < id.size() && std::isdigit(static_cast<unsigned char>(id[i]))) ++i;
            if (i < id.size() && id[i] == ':') chat.identity = id.substr(i + 1);
        }
    }
}

void SkypeExport::Reader::chat_members(const Scalar& value) {
    Chat& chat = *m_chat;
    if (chat.skip) return;
    // For a type 1 chat the listed members are not read; the account and the chat's identity are
    // the two participants.
    if (chat.type == 1) {
        single_members();
        return;
    }
    std::vector<std::string> members;
    if (value.is_text()) {
        // The member list is itself JSON inside a string, so it is parsed a second time, and
        // entries without an identity are left out. Null counts as an empty list, but any other
        // form makes the chat skipped.
        auto list = parse_json(value.text);
        if (!list || !list->is_array()) {
            log::error("Error parsing chat members from {} for {}.", value.repr(), m_db.m_archive);
            chat.skip = true;
            return;
        }
        for (const auto& item : *list)
            if (auto identity = id_to_identity(item)) members.push_back(*identity);
    } else if (value.kind != Scalar::Kind::Null) {
        log::error("Error parsing chat members from {} for {}.", value.repr(), m_db.m_archive);
        chat.skip = true;
        return;
    }
    chat.members_done = true;
    add_members(members);
}

// Called at several points because the identity and name may arrive in any order. It does nothing
// until the identity is known, and members_done makes it act once.
void SkypeExport::Reader::single_members() {
    Chat& chat = *m_chat;
    if (chat.skip || chat.members_done || chat.identity.empty()) return;
    chat.members_done = true;
    add_members({m_account, chat.identity});
}

void SkypeExport::Reader::add_members(const std::vector<std::string>& members) {
    Chat& chat = *m_chat;
    for (const auto& identity : members) {
        if (identity.empty()) continue;
        // The chat's display name belongs to the partner alone; other contacts start unnamed and
        // may get a name from their messages.
        bool partner = chat.type == 1 && identity == chat.identity;
        ensure_contact(identity, partner ? chat.displayname : std::nullopt);
        ensure_participant(chat, identity);
    }
}

void SkypeExport::Reader::end_chat() {
    Chat& chat = *m_chat;
    // A conversation without an id cannot be told apart from any other.
    if (chat.identity.empty()) chat.skip = true;
    if (chat.skip) {
        try {
            // Messages read before the chat turned out to be skipped may already be stored, so
            // they are deleted and taken out of the totals: 120 messages in all with 20 from this
            // chat become 100.
            execute("DELETE FROM messages WHERE convo_id = ?", {Value(chat.id)})->run();
            execute("DELETE FROM participants WHERE convo_id = ?", {Value(chat.id)})->run();
            execute("DELETE FROM conversations WHERE id = ?", {Value(chat.id)})->run();
            m_message_count -= chat.messages;
            --m_chats;
            ++m_skipped[chat.service ? "service_chats" : "unreadable_chats"];
            if (chat.service) m_skipped["service_chat_messages"] += chat.service_messages;
        } catch (const std::exception& e) {
            // A storage failure ends the import; any other error costs only this chat's cleanup or
            // update and is logged.
            if (is_storage_failure(e)) throw;
            log::exception(fmt::format("Error dropping from database chat {}.", quote_repr(chat.identity)),
                           e);
        }
    } else {
        try {
            // The topic stands in for a missing display name, and is still stored as meta_topic as
            // well.
            if (chat.topic && !chat.displayname) chat.displayname = chat.topic;
            single_members();
            ensure_participant(chat, m_account);
            execute(
                "UPDATE conversations SET identity = ?, type = ?, displayname = ?, meta_topic = ? "
                "WHERE id = ?",
                {Value(chat.identity), Value(chat.type),
                 chat.displayname ? Value(*chat.displayname) : Value(),
                 chat.topic ? Value(*chat.topic) : Value(), Value(chat.id)})
                ->run();
        } catch (const std::exception& e) {
            if (is_storage_failure(e)) throw;
            log::exception(fmt::format("Error updating chat {}.", quote_repr(chat.identity)), e);
        }
    }
    m_chat.reset();
    // A lower limit than mid-chat, since a chat's end is a good place to commit. Chats of 4000
    // rows each commit at the end of the third, with 12000 counted.
    if (m_batch >= CHAT_COMMIT_ROWS) commit();
}

// Stores one message, or counts why it was not stored. Returns false only when report() is told to
// stop; a message that is skipped, dropped or failed returns true and sends no report.
bool SkypeExport::Reader::end_message(ParsedMessage& m) {
    if (!m_chat) return true;
    if (m_chat->skip) {
        if (m_chat->service) ++m_chat->service_messages;
        return true;
    }
    // Logged before the skip test, since a message carrying an error is usually the one about to
    // be skipped.
    if (!m.error.empty()) log::error("{} for chat {}.", m.error, m_chat->identity);
    if (m.skip) {
        ++m_skipped["unreadable_messages"];
        return true;
    }
    if (!m.logs.empty()) log::write(m.logs);
    int64_t stored = 0;
    try {
        bool kept = m.row.has_value();
        auto row = finalize(m);
        if (!row) {
            // finalize() returns nothing in both cases. A row that was there means its message was
            // another version of a stored one; no row means prepare_row dropped it.
            ++m_skipped[kept ? "edit_versions" : "other_events"];
            return true;
        }
        stored = insert_message(*row);
        if (!stored) return true;
        // A quick text search spares most bodies the full parse that store_file() does.
        if (m_share && row->body &&
            (contains_nocase(*row->body, "uriobject") || contains_nocase(*row->body, "<files")))
            store_file(*row);
    } catch (const std::exception& e) {
        // A message that cannot be made is skipped; a file that cannot
        // take it ends the import.
        if (is_storage_failure(e)) throw;
        log::exception(fmt::format("Error finalizing and inserting message {}.", quote_repr(m.id_text)), e);
        ++m_skipped["unreadable_messages"];
        return true;
    }
    return report(false);
}

// The row to store, or absent when the message is dropped or was a
// version of one already stored.
std::optional<MessageRow> SkypeExport::Reader::finalize(ParsedMessage& m) {
    // A failure from the reading thread is thrown again here, so that end_message() handles it
    // like one of its own.
    if (m.failure) std::rethrow_exception(m.failure);
    if (!m.row) return std::nullopt;
    Chat& chat = *m_chat;
    MessageRow row = std::move(*m.row);
    // The partner is the other side of the chat: the chat's identity for the account's own
    // messages, otherwise the author.
    if (chat.type == 1) row.dialog_partner = row.author == m_account ? chat.identity : row.author;

    // insert_message() remembers edited rows by author and time. A later message with the same
    // pair is taken as a version of that row: it hands over only its pk_id and guid, and its text
    // is not stored.
    auto key = std::make_pair(row.author, row.millis);
    if (auto it = chat.edits.find(key); it != chat.edits.end()) {
        execute("UPDATE messages SET pk_id = ?, guid = ? WHERE id = ?",
                {row.pk_id ? Value(*row.pk_id) : Value(), row.guid ? Value::blob(*row.guid) : Value(),
                 Value(it->second)})
            ->run();
        after_write();
        return std::nullopt;
    }

    ensure_contact(row.author);
    ensure_participant(chat, row.author);
    // Only a contact made by this import and still unnamed gets a name, from the first message
    // that carries one.
    if (auto it = m_contacts.find(row.author);
        it != m_contacts.end() && it->second.created && !it->second.named && row.from_dispname) {
        execute("UPDATE contacts SET displayname = ? WHERE id = ?",
                {Value(*row.from_dispname), Value(it->second.id)})
            ->run();
        it->second.named = true;
        after_write();
    }
    return row;
}

// Inserts the row; its id (0 for none).
int64_t SkypeExport::Reader::insert_message(MessageRow& row) {
    Chat& chat = *m_chat;
    auto text = [](const std::optional<std::string>& v) { return v ? Value(*v) : Value(); };
    begin_write();
    // The values are matched by position, so their order has to follow MESSAGE_COLUMNS.
    row.id = m_messages->insert({Value(1), Value(chat.id), row.pk_id ? Value(*row.pk_id) : Value(),
                                 row.guid ? Value::blob(*row.guid) : Value(), Value(row.author),
                                 text(row.from_dispname), text(row.body), Value(row.timestamp),
                                 Value(row.millis), row.edited ? Value(*row.edited) : Value(),
                                 text(row.edited_by), text(row.dialog_partner), Value(row.chatmsg_type),
                                 Value(row.type), text(row.identities)});
    ++m_message_count;
    ++chat.messages;
    // Only edited rows are remembered, which keeps the map small; unedited messages with equal
    // author and time are all stored.
    if (row.edited) chat.edits[{row.author, row.millis}] = row.id;
    after_write();
    return row.id;
}

void SkypeExport::Reader::store_file(const MessageRow& row) {
    try {
        // A new message has no stored file; only an id that a dropped
        // chat's message had before may.
        bool prior = m_db.get_shared_file(row.id).has_value();
        if (prior) {
            // The lookup found a stored file, so commit() has to clear the cached rows of
            // _shared_files_.
            m_files_cached = true;
            if (auto path = m_db.get_shared_file_path(row.id)) {
                std::error_code ec;
                if (fs::exists(*path, ec)) return;
            }
        }
        auto data = make_message_share_data(*row.body);
        if (!data || data->docid.empty()) return;
        auto media = m_media.lookup(data->docid);
        if (!media) return;
        const Json& meta = media->first;
        // The archive's metadata overrides the file name and type read from the body. Each level
        // is checked, so {"contents": {"1": {"type": "image/png"}}} sets the type, while a missing
        // level leaves the earlier value.
        if (auto it = meta.find("filename"); it != meta.end() && it->is_string())
            data->filename = it->get<std::string>();
        if (auto contents = meta.find("contents"); contents != meta.end() && contents->is_object())
            if (auto one = contents->find("1"); one != contents->end() && one->is_object())
                if (auto type = one->find("type"); type != one->end() && type->is_string())
                    data->mimetype = type->get<std::string>();
        Row message;
        message.set("id", Value(row.id));
        message.set("convo_id", Value(m_chat->id));
        message.set("author", Value(row.author));
        message.set("timestamp", Value(row.timestamp));
        begin_write();
        // An id that already has a file row goes through the database's general store; a new one
        // uses the import's own.
        if (prior ? m_db.store_shared_file(message, media->second, *data)
                  : m_files->store(message, media->second, *data))
            ++m_shared_files;
        after_write();
    } catch (const std::exception& e) {
        // A file that cannot be processed leaves its message in place; only a storage failure goes
        // further up.
        if (is_storage_failure(e)) throw;
        log::exception(fmt::format("Error processing shared file for message #{}.", row.id), e);
    }
}

}  // namespace parlaverse::live
