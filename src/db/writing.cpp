// Copying chats, messages, participants, contacts, contact groups and the
// account from another database, and the single-row operations.
#include <algorithm>
#include <limits>

#include "core/conf.h"
#include "core/dates.h"
#include "core/log.h"
#include "core/sql_name.h"
#include "core/text.h"
#include "core/unicode.h"
#include "core/util.h"
#include "db/write_support.h"

namespace parlaverse {

namespace {

using write::placeholder;
using write::same_name;

// The record's value of a column, by exact name or else without regard to
// ASCII case; null when the record lacks the column.
const Value* find_value(const Row& record, const std::string& name) {
    // The exact name is tried first, so a record holding both "Name" and "name" gives the one
    // asked for. The pointer leads into the record and must not outlive it.
    if (record.contains(name)) return &record.get(name);
    for (const auto& n : record.names())
        if (same_name(n, name)) return &record.get(n);
    // Null tells a column that the record lacks from one that holds NULL; update_row and
    // insert_row treat the two differently.
    return nullptr;
}

// The table-information row of a column, by exact name or else without
// regard to ASCII case.
const Row* find_column(const std::vector<Row>& columns, const std::string& name) {
    // Two full passes: an exact match further down the table must win over an earlier column that
    // differs only in case.
    for (const auto& c : columns)
        if (c.get("name").text() == name) return &c;
    for (const auto& c : columns)
        if (same_name(c.get("name").bytes(), name)) return &c;
    return nullptr;
}

// A null column counts as not BLOB, so the result of find_column can be passed straight in, even
// for a name the table lacks.
bool is_blob_column(const Row* column) { return column && write::is_blob_type(column->get("type").text()); }

// The names of the table's columns in schema order, without the skipped ones.
std::vector<std::string> column_list(const std::vector<Row>& columns,
                                     std::initializer_list<std::string_view> skip = {}) {
    std::vector<std::string> names;
    for (const auto& c : columns) {
        std::string_view name = c.get("name").bytes();
        // Skipped names are compared without regard to case, as a file's schema may write "ID"
        // where the caller says "id".
        if (std::none_of(skip.begin(), skip.end(), [&](std::string_view s) { return same_name(s, name); }))
            names.emplace_back(name);
    }
    return names;
}

// Gives names.size() when the name is not there. Callers therefore test the index against the size
// of their values before they write through it.
size_t index_of(const std::vector<std::string>& names, std::string_view lower_name) {
    for (size_t i = 0; i < names.size(); ++i)
        if (same_name(names[i], lower_name)) return i;
    return names.size();
}

// Takes the values of fixed columns out of records. Rows of one result share
// their header, so the places are looked up once per header.
class ColumnPicker {
public:
    explicit ColumnPicker(std::vector<std::string> names) : m_names(std::move(names)) {}

    // Copies the values out in the order of the picker's names. The absent value stands in only
    // for columns that the record lacks; a NULL in the record stays NULL.
    std::vector<Value> pick(const Row& record, const Value& absent) {
        places_for(record);
        std::vector<Value> values;
        values.reserve(m_names.size());
        // The second test covers a row that holds fewer values than its header has names.
        for (const auto& place : m_places)
            values.push_back(place && *place < record.size() ? record.values()[*place] : absent);
        return values;
    }

    /// The same values in place: pointers into the record (or at absent),
    /// valid while both live.
    const std::vector<const Value*>& refer(const Row& record, const Value& absent) {
        // The list returned is the picker's own and is refilled by the next call, so a caller that
        // wants to replace entries works on a copy.
        places_for(record);
        m_refs.clear();
        for (const auto& place : m_places)
            m_refs.push_back(place && *place < record.size() ? &record.values()[*place] : &absent);
        return m_refs;
    }

    /// Each name's column in rows of the header, absent where they lack it.
    const std::vector<std::optional<size_t>>& places(const std::shared_ptr<const RowHeader>& header) {
        places_for(header);
        return m_places;
    }

private:
    void places_for(const Row& record) { places_for(record.header()); }

    void places_for(const std::shared_ptr<const RowHeader>& header) {
        // Headers are compared by identity, not by content: a thousand rows of one result cost one
        // look-up. Keeping the shared pointer also keeps the old header alive, so a new header
        // can't turn up at the same address and be taken for it.
        if (header != m_header) {
            m_header = header;
            m_places.clear();
            for (const auto& name : m_names) {
                // The header's own look-up comes first; the slower scan without regard to case
                // runs just for names it does not find.
                std::optional<size_t> place = m_header->index(name);
                if (!place) {
                    for (size_t i = 0; i < m_header->size(); ++i)
                        if (same_name(m_header->names()[i], name)) {
                            place = i;
                            break;
                        }
                }
                // One entry is pushed per name, found or not, so that places stay parallel to
                // m_names.
                m_places.push_back(place);
            }
        }
    }

    std::vector<std::string> m_names;
    std::shared_ptr<const RowHeader> m_header;
    std::vector<std::optional<size_t>> m_places;
    std::vector<const Value*> m_refs;
};

// Message ids looked up per query by the SMS copy: each query's IN list is
// padded with NULLs (which match nothing) to this length, so one statement,
// prepared once, serves copies of any size. Lists of their full length took
// longer to prepare than to run for the few messages most chats have.
constexpr size_t LOOKUP_CHUNK = 64;

// Wants at least one character on each side of an "@". The search starts at position 1, so "@b"
// fails; "a@" finds it at 1, but 1 + 1 is not below the size 2; "a@b" passes with 2 < 3.
bool looks_like_email(const std::string& text) {
    auto at = text.find('@', 1);
    return at != std::string::npos && at + 1 < text.size();
}

}  // namespace

// Values

Row SkypeDatabase::blobs_to_binary(const Row& values, const std::vector<Row>& columns) {
    // Works on a copy with the same names in the same order; values of names that are not columns
    // of the table pass through as they are.
    Row result = values;
    for (size_t i = 0; i < values.size(); ++i)
        if (is_blob_column(find_column(columns, values.names()[i])))
            result.set(values.names()[i], write::to_binary(values.values()[i]));
    return result;
}

std::vector<Value> SkypeDatabase::blobs_to_binary(const std::vector<Value>& values,
                                                  const std::vector<std::string>& names,
                                                  const std::vector<Row>& columns) {
    std::vector<Value> result = values;
    // Names and values are matched by position, and the loop stops at the shorter of the two;
    // values beyond the names are returned unchanged.
    for (size_t i = 0; i < result.size() && i < names.size(); ++i)
        if (is_blob_column(find_column(columns, names[i]))) result[i] = write::to_binary(result[i]);
    return result;
}

Row SkypeDatabase::fill_missing_fields(const Row& record, const std::vector<std::string>& names) {
    Row result = record;
    // Fields already present keep their value, NULL or not; missing ones are added as NULL, so
    // that later reads by name find each of the names.
    for (const auto& name : names)
        if (!result.contains(name)) result.set(name, Value());
    return result;
}

// Single rows

std::optional<std::string> SkypeDatabase::row_key_clause(const std::vector<Row>& columns, const Row& record,
                                                         std::optional<int64_t> rowid,
                                                         std::vector<Value>& params) {
    // Parameters are appended to the caller's list and numbered by their place in it, so the
    // clause can follow others in one statement. After two SET values :p0 and :p1 the clause reads
    // "ROWID = :p2". A row id, when given, makes the key columns unnecessary.
    if (rowid) {
        params.emplace_back(*rowid);
        return "ROWID = " + placeholder(params.size() - 1);
    }
    std::vector<const Row*> keys;
    for (const auto& c : columns)
        if (c.get("pk").integer() > 0) keys.push_back(&c);
    // With neither a row id nor a primary key nothing identifies the row. The callers then return
    // false before they open a transaction.
    if (keys.empty()) return std::nullopt;
    // In SQLite's table information pk is the column's place within the primary key counted from
    // 1, and 0 outside it; sorting puts the parts of a composite key in key order.
    std::stable_sort(keys.begin(), keys.end(), [](const Row* a, const Row* b) {
        return a->get("pk").integer() < b->get("pk").integer();
    });
    std::vector<std::string> clauses;
    for (const Row* key : keys) {
        std::string name = key->get("name").text();
        const Value* value = find_value(record, name);
        // A key column that the record lacks is looked for as NULL.
        Value v = value ? *value : Value();
        // A key read as text from a BLOB column is turned back into a BLOB, since SQLite does not
        // hold a TEXT and a BLOB equal even when their bytes are.
        params.push_back(is_blob_column(key) ? write::to_binary(v) : v);
        // IS instead of =, because "= NULL" matches no row while "IS NULL" finds rows whose key
        // part is NULL.
        clauses.push_back(format_sql_name(name) + " IS " + placeholder(params.size() - 1));
    }
    return join(clauses, " AND ");
}

void SkypeDatabase::forget_transfer_ids(const std::string& table) {
    if (!same_name(table, "transfers")) return;
    // Takes the cache lock itself, unlike drop_table_cache, which leaves that to its caller.
    std::lock_guard lock(m_cache_mutex);
    m_transfer_ids.reset();
}

// Takes no lock: insert_messages calls it with m_cache_mutex held. The key is compared as it is,
// so it has to be the lower-case table name.
void SkypeDatabase::drop_table_cache(const std::string& key) {
    m_table_rows.erase(key);
    m_table_objects.erase(key);
    m_query_rows.erase(key);
    if (key == "transfers") m_transfer_ids.reset();
}

// Writes just the columns whose value differs from the original. The new values are gathered
// first, then the key clause is added behind them, and a transaction is opened only once there is
// something to write and a way to find the row.
bool SkypeDatabase::update_row(const std::string& table, const Row& values, const Row& original,
                               std::optional<int64_t> rowid, std::optional<bool> log_opt) {
    if (!is_open()) return false;
    auto columns = get_table_columns(table);
    std::vector<std::string> changed;
    std::vector<Value> params;
    for (size_t i = 0; i < values.size(); ++i) {
        const Row* column = find_column(columns, values.names()[i]);
        // Values that match no column of the table are passed over, so a row may carry extra
        // fields.
        if (!column) continue;
        // The schema's spelling is used from here on, so that "Name" and "name" in the values
        // count as one column.
        std::string name = column->get("name").text();
        // SQL should set a column once: after one spelling has gone into the list, a later one is
        // dropped.
        if (std::find(changed.begin(), changed.end(), name) != changed.end()) continue;
        // Both sides as they would be stored: text read from a BLOB equals
        // the BLOB it came from.
        bool blob = is_blob_column(column);
        Value value = blob ? write::to_binary(values.values()[i]) : values.values()[i];
        const Value* before = find_value(original, values.names()[i]);
        // A field missing from the original counts as changed unless the new value is NULL. With
        // an original {a: 1}, the values {a: 1, b: NULL} change nothing, while {a: 1, b: 2} write
        // b alone.
        if (!before ? value.is_null() : (blob ? write::to_binary(*before) : *before) == value) continue;
        changed.push_back(name);
        params.push_back(std::move(value));
    }
    // Nothing to write is success, and returning here avoids the backup and the transaction that a
    // WriteScope would begin.
    if (changed.empty()) return true;
    // The key comes from the original, not from the new values, so the row is found even when its
    // key is what was edited. This has to follow the loop above: the SET clause counts on the
    // changed values being parameters 0 to changed.size() - 1.
    auto where = row_key_clause(columns, original, rowid, params);
    if (!where) return false;

    // An explicit choice by the caller wins over the configured setting.
    bool log_on = log_opt.value_or(conf::get_bool("LogSQL"));
    auto info = get_table(table);
    if (log_on) log::info("Updating 1 row in table {}, {}.", info ? info->name : table, m_filename);
    std::vector<std::string> sets;
    for (size_t i = 0; i < changed.size(); ++i)
        sets.push_back(format_sql_name(changed[i]) + " = " + placeholder(i));
    WriteScope scope(*this);
    execute("UPDATE " + table_sql_name(table) + " SET " + join(sets, ", ") + " WHERE " + *where,
            params, log_on)
        ->run();
    // Without this call the scope's destructor would roll the update back; the same goes for an
    // exception thrown before it.
    scope.commit();
    forget_transfer_ids(table);
    return true;
}

std::optional<int64_t> SkypeDatabase::insert_row(const std::string& table, const Row& values,
                                                 std::optional<bool> log_opt) {
    if (!is_open()) return std::nullopt;
    auto columns = get_table_columns(table);
    std::vector<std::string> names;
    std::vector<Value> params;
    // Goes by the table's columns, not by the values: fields unknown to the table are dropped, and
    // columns without a field are left out of the statement so that SQLite gives them their
    // default. If no field matches, RowInserter writes DEFAULT VALUES.
    for (const auto& c : columns) {
        std::string name = c.get("name").text();
        if (const Value* v = find_value(values, name)) {
            names.push_back(name);
            // Pushed unconverted, because the inserter turns text for BLOB columns into BLOBs
            // itself.
            params.push_back(*v);
        }
    }
    bool log_on = log_opt.value_or(conf::get_bool("LogSQL"));
    auto info = get_table(table);
    if (log_on) log::info("Inserting 1 row into table {}, {}.", info ? info->name : table, m_filename);
    WriteScope scope(*this);
    // Declared after the scope and so destroyed before it: if the insert throws, the statement is
    // gone by the time the scope rolls back.
    write::RowInserter inserter(m_connection, table_sql_name(table), names, columns, log_on);
    int64_t id = inserter.insert(std::move(params));
    scope.commit();
    forget_transfer_ids(table);
    return id;
}

bool SkypeDatabase::delete_row(const std::string& table, const Row& values, std::optional<int64_t> rowid,
                               std::optional<bool> log_opt) {
    if (!is_open()) return false;
    auto columns = get_table_columns(table);
    std::vector<Value> params;
    // With a row id the values are not looked at; otherwise they must hold the primary key as it
    // is stored, since a missing part is searched for as NULL.
    auto where = row_key_clause(columns, values, rowid, params);
    if (!where) return false;
    bool log_on = log_opt.value_or(conf::get_bool("LogSQL"));
    auto info = get_table(table);
    if (log_on) log::info("Deleting 1 row from table {}, {}.", info ? info->name : table, m_filename);
    WriteScope scope(*this);
    execute("DELETE FROM " + table_sql_name(table) + " WHERE " + *where, params, log_on)->run();
    scope.commit();
    forget_transfer_ids(table);
    return true;
}

// Copies

void SkypeDatabase::ensure_account(SkypeDatabase& source) {
    // Acts only while this database has no account and the source has one. insert_account sets
    // m_account, so the copy operations can each call this and the account is still copied once.
    if (!m_account && source.account()) insert_account(*source.account());
}

void SkypeDatabase::insert_account(const Row& account) {
    if (!is_open()) return;
    WriteScope scope(*this);
    // The columns are read further down, so the table must exist before that.
    if (!get_table("accounts")) create_table("accounts");
    std::string skypename = account.get("skypename").text();
    log::info("Inserting account \"{}\" into {}.", skypename, m_filename);
    // Changes go to a copy, since the account may be the source database's own record.
    Row record = account;
    // An account with an e-mail address as its name and no member name gets that address as its
    // member name, which becomes m_username below.
    if (record.get("liveid_membername").text().empty() && looks_like_email(skypename))
        record.set("liveid_membername", Value(skypename));

    auto columns = get_table_columns("accounts");
    std::vector<std::string> names;
    std::vector<Value> values;
    // The id is left out, so that this database assigns its own instead of clashing with a row it
    // already has.
    for (const auto& name : column_list(columns, {"id"}))
        if (const Value* v = find_value(record, name)) {
            names.push_back(name);
            values.push_back(*v);
        }
    write::RowInserter inserter(m_connection, table_sql_name("accounts"), names, columns, false);
    inserter.insert(std::move(values));
    {
        // The table list is read again only if it had been loaded before, and under the lock that
        // guards the caches.
        std::lock_guard lock(m_cache_mutex);
        if (m_tables_list) read_table_list(m_tables.at("accounts").name);
    }
    // From here on the copied account is this database's own. The fields are set before the
    // commit; should that fail, the scope's destructor goes through reload_after_rollback, which
    // reads the account information again.
    m_account = record;
    const Value& name = record.get("skypename");
    m_id = name.is_null() ? std::nullopt : std::optional<std::string>(name.text());
    std::string member = record.get("liveid_membername").text();
    // The member name goes first and the skypename is the fallback, so m_username is unset only
    // when both are missing.
    m_username = member.empty() ? m_id : std::optional<std::string>(member);
    scope.commit();
}

std::optional<int64_t> SkypeDatabase::insert_conversation(const ChatPtr& chat, SkypeDatabase& source) {
    if (!is_open() || !chat) return std::nullopt;
    // Opened before the table and the account are made, so that these and the conversation are
    // written together or not at all. The scopes inside ensure_account become savepoints of this
    // one.
    WriteScope scope(*this);
    if (!get_table("conversations")) create_table("conversations");
    ensure_account(source);
    auto columns = get_table_columns("conversations");
    auto names = column_list(columns, {"id"});
    ColumnPicker picker(names);
    write::RowInserter inserter(m_connection, table_sql_name("conversations"), names, columns, false);
    // The chat's old id is not among the names, and columns that the source row lacks are written
    // as NULL. The new id is what the messages and participants copied later must point at.
    int64_t id = inserter.insert(picker.pick(chat->row, Value()));
    scope.commit();
    return id;
}

std::vector<int64_t> SkypeDatabase::insert_messages(const ChatPtr& chat, MessageSource messages,
                                                    SkypeDatabase& source, const ChatPtr& source_chat,
                                                    const std::vector<Row>& shared_files,
                                                    const std::function<void()>& heartbeat,
                                                    int64_t beat_count) {
    std::vector<int64_t> result;
    if (!is_open() || !chat) return result;
    WriteScope scope(*this);
    // Made up front, because the columns are read and the inserters prepared from these tables
    // below; create_table runs inside the scope, so it is undone with the rest.
    for (const char* table : {"messages", "transfers", "smses", "chats"})
        if (!get_table(table)) create_table(table);
    if (!shared_files.empty()) ensure_internal_schema();
    ensure_account(source);

    // Counted here because the list is moved into the iterator further down.
    size_t count = std::visit([](const auto& list) { return list.size(); }, messages);
    log::info("Merging {} ({}) into {}.", plural("chat message", static_cast<int64_t>(count)),
              chat->title_long_lc, m_filename);

    // Chats rows of the source chat and of its older entry, by name, and
    // whether this database already has a name. Looked up by name as
    // messages bring them (a message's chats are few, the tables large):
    // reading either table whole for every copied chat cost more than the
    // messages themselves.
    std::vector<Value> source_ids;
    auto has_column = [](const std::vector<Row>& columns, std::string_view name) {
        return find_column(columns, std::string(name)) != nullptr;
    };
    bool source_chats_named = false;
    // Names are looked up in the source only if it has a chats table with both columns; otherwise
    // source_ids stays empty and source_row finds nothing, without running a query.
    if (source_chat && source.get_table("chats")) {
        auto columns = source.get_table_columns("chats");
        source_chats_named = has_column(columns, "conv_dbid") && has_column(columns, "name");
    }
    if (source_chats_named) {
        source_ids.emplace_back(source_chat->id);
        // A chat may continue an older entry, and its earlier messages can carry names that belong
        // to that one.
        if (source_chat->linked_chat) source_ids.emplace_back(source_chat->linked_chat->id);
    }
    // A name matches as text, or as a BLOB of the bytes it was read from
    // (UTF-8, or Latin-1 where those bytes were not UTF-8).
    auto name_params = [](const std::string& name, std::vector<Value> params) {
        // Adds exactly three parameters behind those given, as the statements have three places
        // for them. For "é" these are the text, the BLOB C3 A9 and the BLOB E9.
        params.emplace_back(name);
        params.push_back(Value::blob(name));
        Value latin1 = write::to_binary(Value(name));
        // Empty text comes back from to_binary as text, and the plain BLOB then fills the third
        // place.
        params.push_back(latin1.is_blob() ? latin1 : Value::blob(name));
        return params;
    };
    // With two source ids the statement takes :p0 and :p1 for the ids and :p2 to :p4 for the name,
    // the order in which name_params lays them out.
    std::string source_sql = "SELECT * FROM chats WHERE conv_dbid IN (" +
                             write::placeholders(source_ids.size()) + ") AND name IN (" +
                             write::placeholders(3, source_ids.size()) + ")";
    std::map<std::string, std::optional<Row>> source_chats;  // by name; absent: none
    auto source_row = [&](const std::string& name) -> const std::optional<Row>& {
        auto it = source_chats.find(name);
        if (it != source_chats.end()) return it->second;
        std::optional<Row> found;
        if (!source_ids.empty())
            if (auto cursor = source.execute(source_sql, name_params(name, source_ids))) found = cursor->next();
        // A name without a row is remembered too, so it is not searched for again. The reference
        // stays good while more names are added, as a map does not move its entries.
        return source_chats.emplace(name, std::move(found)).first->second;
    };
    std::map<std::string, bool> chat_names;  // whether this database has the name
    auto has_chat_name = [&](const std::string& name) {
        auto it = chat_names.find(name);
        if (it != chat_names.end()) return it->second;
        auto cursor = execute("SELECT 1 FROM chats WHERE name IN (" + write::placeholders(3) + ") LIMIT 1",
                              name_params(name, {}));
        bool found = cursor && cursor->next();
        chat_names.emplace(name, found);
        return found;
    };

    std::map<int64_t, Row> files;
    // Keyed by the message id in the source. If a message has several rows, the last one is kept.
    for (const auto& f : shared_files) files.insert_or_assign(f.get("msg_id").integer(), f);

    auto message_columns = get_table_columns("messages");
    auto message_names = column_list(message_columns, {"id"});
    ColumnPicker message_picker(message_names);
    write::RowInserter message_inserter(m_connection, table_sql_name("messages"), message_names,
                                        message_columns, false);
    // Equal to the number of names when the table has no such column; the loop checks for that
    // before it replaces a value.
    size_t message_convo = index_of(message_names, "convo_id");
    size_t message_author = index_of(message_names, "author");

    auto chats_columns = get_table_columns("chats");
    // conv_dbid is taken out and put back at the end, so that the link to the new chat can be set
    // as the last value wherever the schema has the column.
    auto chats_names = column_list(chats_columns, {"id", "conv_dbid"});
    bool chats_link = has_column(chats_columns, "conv_dbid");
    if (chats_link) chats_names.emplace_back("conv_dbid");
    ColumnPicker chats_picker(chats_names);
    // Prepared when the first chats row has to be copied; many copies need none.
    std::optional<write::RowInserter> chats_inserter;

    int64_t chat_creation = source_chat ? source_chat->row.get("creation_timestamp").integer() : 0;
    // The lowest time seen so far. It starts from the source chat's creation time, or from the
    // largest integer when that is 0 or unknown, so that any timestamp is lower.
    int64_t earliest = chat_creation ? chat_creation : std::numeric_limits<int64_t>::max();
    // These constants live as long as the loop, because the rows are bound by pointer or view to
    // them and not by copy.
    const Value empty_text{std::string()};
    const Value own_id = m_id ? Value(*m_id) : Value();
    const Value chat_id{chat->id};
    const Value null_value;
    // Tells whether a message was written by the account under one of its other names: this
    // database's user name or the source's id or user name. m_id is not tested, since replacing it
    // with itself would change nothing. An empty author is nobody's.
    auto is_own = [&](std::string_view author) {
        return !author.empty() &&
               ((m_username && author == *m_username) || (source.id() && author == *source.id()) ||
                (source.username() && author == *source.username()));
    };

    // Transfers and SMSes are read for all copied messages at once, after
    // the messages: a few queries instead of one per message.
    std::vector<std::pair<Value, int64_t>> file_messages;   // guid, new message id
    std::vector<std::pair<int64_t, int64_t>> sms_messages;  // source message id, new message id

    auto iterator = source.message_iterator(std::move(messages));
    // Messages given by id go from the reading statement's columns straight
    // into the insert, with no record made of them: only the few columns
    // read here are decoded.
    bool direct = iterator.reads_ids();
    std::shared_ptr<const RowHeader> header;
    std::vector<std::optional<size_t>> places;  // of message_names in the read rows
    std::optional<size_t> id_at, type_at, guid_at, chatname_at, timestamp_at;
    std::vector<ValueView> bound;
    const ValueView chat_id_view = ValueView::of(chat_id), own_id_view = ValueView::of(own_id);
    // As Value::integer() reads the value: 0 unless a number.
    auto integer_of = [](const ValueView* v) -> int64_t {
        // Null stands for a column that the row lacks. A real number is cut towards zero, 12.9 to
        // 12, and text gives 0 even if it looks like a number.
        if (!v) return 0;
        if (v->type == Value::Type::Integer) return v->integer;
        if (v->type == Value::Type::Real) return static_cast<int64_t>(v->real);
        return 0;
    };
    // Whether the author is the account: text that is already UTF-8 is
    // compared as it lies, anything else as its decoded text.
    auto is_own_view = [&](const ValueView& v) {
        if (v.type == Value::Type::Text && is_valid_utf8(v.bytes)) return is_own(v.bytes);
        // The decoded value is a temporary, but it lives until the whole expression is done, so
        // the view that is_own takes of it holds long enough.
        return is_own(v.value().text());
    };
    // The messages of a chat mostly share one name, and a name seen before
    // needs nothing more: it is known here, or has been copied, or the
    // source has no row of it.
    Value::Type last_name_type = Value::Type::Null;
    std::string last_name;
    bool have_last_name = false;
    // Kept outside the loop body, because the insert binds pointers into this record's row.
    std::optional<MessageRecord> message;
    int64_t index = 0;
    while (true) {
        std::span<const ValueView> views;
        int64_t id = 0, type = 0, timestamp = 0;
        bool timestamp_null = true;
        Value guid_value, chatname_value;
        bool new_name = true;
        if (direct) {
            if ((views = iterator.next_views()).empty()) break;
            // A different header means the columns may lie elsewhere, so the places are worked out
            // again. The name seen last is forgotten with them, and the next one goes through the
            // full check.
            if (auto h = iterator.header(); h != header) {
                header = std::move(h);
                places = message_picker.places(header);
                id_at = header->index("id"), type_at = header->index("type"), guid_at = header->index("guid");
                chatname_at = header->index("chatname"), timestamp_at = header->index("timestamp");
                have_last_name = false;
            }
            // Read as a record's row would hold them, NULL for a column it
            // lacks; only what is used is decoded.
            auto at = [&](const std::optional<size_t>& i) { return i ? &views[*i] : nullptr; };
            id = integer_of(at(id_at));
            type = integer_of(at(type_at));
            // A timestamp of NULL is kept apart from 0: it takes no part in the search for the
            // earliest time.
            if (const ValueView* t = at(timestamp_at); t && t->type != Value::Type::Null) {
                timestamp_null = false;
                timestamp = integer_of(t);
            }
            // Only file messages are matched with transfers by guid, so for others it is not
            // decoded.
            if (type == MESSAGE_TYPE_FILE && guid_at) guid_value = views[*guid_at].value();
            const ValueView* name = at(chatname_at);
            if (name && name->type != Value::Type::Null) {
                // The type counts as well as the bytes, as the same bytes may read differently as
                // TEXT and as BLOB. A NULL name leaves new_name true, but chatname_value stays
                // NULL and the check below passes over it.
                new_name = !have_last_name || name->type != last_name_type || name->bytes != last_name;
                if (new_name) {
                    chatname_value = name->value();
                    last_name_type = name->type;
                    // Copied, since the view belongs to the reading statement's current row and
                    // the next step replaces that.
                    last_name.assign(name->bytes);
                    have_last_name = true;
                }
            }
        } else {
            if (!(message = iterator.next())) break;
            const Row& m = message->row;
            id = m.get("id").integer(), type = m.get("type").integer(), guid_value = m.get("guid");
            chatname_value = m.get("chatname");
            const Value& t = m.get("timestamp");
            timestamp_null = t.is_null();
            timestamp = t.integer();
        }

        std::string chatname = new_name ? chatname_value.text() : std::string();
        // A chats row is copied once per name, and only if this database has none: the test goes
        // from the cheapest to the dearest, and the source is asked last.
        if (new_name && !chatname_value.is_null() && !has_chat_name(chatname)) {
            const std::optional<Row>& found = source_row(chatname);
            if (found) {
                auto values = chats_picker.pick(*found, empty_text);
                // The last column is conv_dbid, as arranged above; the copied row now belongs to
                // this database's chat.
                if (chats_link) values.back() = Value(chat->id);
                if (!chats_inserter)
                    chats_inserter.emplace(m_connection, table_sql_name("chats"), chats_names, chats_columns,
                                           false);
                chats_inserter->insert(std::move(values));
                // Overwrites the remembered "no", so that a later message with this name doesn't
                // copy the row again.
                chat_names[chatname] = true;
            }
        }

        // Bound where the record (or the reading statement) holds them, but
        // for the two columns that change.
        int64_t new_id;
        if (direct) {
            bound.resize(places.size());
            // Refilled for each message, as insert_in_place leaves converted views behind. A
            // column that the source lacks gets a default view, which also replaces what the last
            // message left there.
            for (size_t i = 0; i < places.size(); ++i)
                bound[i] = places[i] && *places[i] < views.size() ? views[*places[i]] : ValueView();
            if (message_convo < bound.size()) bound[message_convo] = chat_id_view;
            // The place is tested too: if the source has no author column, there is nothing to
            // compare and the view stays as it is.
            if (message_author < bound.size() && m_id && places[message_author] &&
                is_own_view(bound[message_author]))
                bound[message_author] = own_id_view;
            new_id = message_inserter.insert_in_place(bound);
        } else {
            // A copy of the picker's list, so that the two pointers set below do not change the
            // list itself. The record's own values stay untouched.
            auto values = message_picker.refer(message->row, null_value);
            if (message_convo < values.size()) values[message_convo] = &chat_id;
            if (message_author < values.size() && m_id && is_own(values[message_author]->text()))
                values[message_author] = &own_id;
            new_id = message_inserter.insert(values);
        }

        // The old and new ids are noted now and used after the loop, when the transfers and SMSes
        // are fetched in bulk.
        if (type == MESSAGE_TYPE_FILE && !guid_value.is_null()) file_messages.emplace_back(guid_value, new_id);
        if (type == MESSAGE_TYPE_SMS) sms_messages.emplace_back(id, new_id);
        if (auto file = files.find(id); file != files.end()) {
            Row record = file->second;
            // msg_id still names the message in the source, where the content is read, and msg_id2
            // names the copy. insert_shared_files looks that copy up, so the message has to be
            // inserted before this.
            record.set("msg_id2", Value(new_id));
            insert_shared_files(chat, {record}, source);
        }

        if (!timestamp_null) earliest = std::min(earliest, timestamp);
        result.push_back(new_id);
        // The index counts from 0 and 0 itself is left out: with a beat count of 100 the first
        // call comes at index 100, after the 101st message.
        if (heartbeat && beat_count > 0 && index > 0 && index % beat_count == 0) heartbeat();
        ++index;
    }

    if (!file_messages.empty() && source.get_table("transfers")) copy_transfers(chat, file_messages, source);
    if (!sms_messages.empty() && source.get_table("smses")) copy_smses(sms_messages, source);

    int64_t created = chat->row.get("creation_timestamp").integer();
    // The creation time only ever moves back. With a chat created at 1000 and messages at 900 and
    // 950, earliest is 900 and is written. Without any time it is still the largest integer, and a
    // time of 0 is ignored, so neither changes the chat.
    if (earliest && created && created > earliest) {
        execute("UPDATE " + table_sql_name("conversations") + " SET creation_timestamp = " + placeholder(0) +
                    " WHERE id = " + placeholder(1),
                std::vector<Value>{Value(earliest), Value(chat->id)})
            ->run();
        // The caller's chat object is shared, so it is brought in line with the row just written.
        chat->row.set("creation_timestamp", Value(earliest));
        chat->created_datetime = earliest;
    }
    {
        // What was cached before the copy lacks the new rows. The lock is taken here, once, for
        // drop_table_cache as well.
        std::lock_guard lock(m_cache_mutex);
        m_message_cache.erase(chat->id);
        for (const char* table : {"chats", "transfers", "smses"}) drop_table_cache(table);
    }
    scope.commit();
    return result;
}

void SkypeDatabase::copy_transfers(const ChatPtr& chat,
                                   const std::vector<std::pair<Value, int64_t>>& messages,
                                   SkypeDatabase& source) {
    // Guids match as the bytes they hold, whether stored as BLOB or as text.
    std::map<std::string, std::vector<Row>, std::less<>> by_guid;
    std::vector<std::string> keys;
    // Brought down to bytes, so that a guid given as text and the same guid given as a BLOB become
    // one key.
    for (const auto& [guid, id] : messages) keys.emplace_back(write::to_binary(guid).bytes());
    std::sort(keys.begin(), keys.end());
    // Works on the sorted keys; a guid shared by two messages is asked for once, and its rows are
    // not read twice.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    // Unlike the SMS look-up, not split into short padded lists: a text guid
    // can equal the decoded text of two keys, and two such keys in different
    // queries bring its row twice.
    const size_t per_query = MESSAGE_ID_CHUNK / 2;  // two parameters per guid
    for (size_t start = 0; start < keys.size(); start += per_query) {
        std::vector<Value> params;
        for (size_t i = start; i < keys.size() && i < start + per_query; ++i) {
            // Each guid is sent in both forms, as a BLOB and as decoded text, because SQLite
            // compares by type and the source may hold either.
            params.push_back(Value::blob(keys[i]));
            params.emplace_back(decode_text(keys[i]));
        }
        std::string sql = "SELECT * FROM " + source.table_sql_name("transfers") + " WHERE chatmsg_guid IN (" +
                          write::placeholders(params.size()) + ") ORDER BY id";
        if (auto cursor = source.execute(sql, params))
            while (auto row = cursor->next())
                by_guid[std::string(write::to_binary(row->get("chatmsg_guid")).bytes())].push_back(std::move(*row));
    }
    if (by_guid.empty()) return;
    for (auto& [guid, list] : by_guid)
        std::stable_sort(list.begin(), list.end(), [](const Row& a, const Row& b) {
            return a.get("chatmsg_index").integer() < b.get("chatmsg_index").integer();
        });

    auto columns = get_table_columns("transfers");
    auto names = column_list(columns, {"id"});
    size_t convo = index_of(names, "convo_id");
    size_t partner = index_of(names, "partner_handle");
    ColumnPicker picker(names);
    write::RowInserter inserter(m_connection, table_sql_name("transfers"), names, columns, false);
    const Value empty_text{std::string()};
    // Goes by the messages and not by the groups: transfers are written in message order, and two
    // messages with the same guid each get their rows.
    for (const auto& [guid, id] : messages) {
        auto found = by_guid.find(write::to_binary(guid).bytes());
        if (found == by_guid.end()) continue;
        for (const auto& transfer : found->second) {
            auto values = picker.pick(transfer, empty_text);
            if (convo < values.size()) values[convo] = Value(chat->id);
            // Where the source's account was the partner, this database's account takes its place,
            // as it does for message authors.
            if (partner < values.size() && m_id && source.id() && values[partner].text() == *source.id())
                values[partner] = Value(*m_id);
            inserter.insert(std::move(values));
        }
    }
}

void SkypeDatabase::copy_smses(const std::vector<std::pair<int64_t, int64_t>>& messages,
                               SkypeDatabase& source) {
    std::map<int64_t, std::vector<Row>> by_message;
    for (size_t start = 0; start < messages.size(); start += LOOKUP_CHUNK) {
        std::vector<Value> params;
        for (size_t i = start; i < messages.size() && i < start + LOOKUP_CHUNK; ++i)
            params.emplace_back(messages[i].first);
        // Fills the list up with NULLs. For 130 messages there are three queries: two with 64 ids,
        // and one with 2 ids and 62 NULLs, all with the same SQL text.
        params.resize(LOOKUP_CHUNK);
        std::string sql = "SELECT * FROM " + source.table_sql_name("smses") + " WHERE chatmsg_id IN (" +
                          write::placeholders(params.size()) + ") ORDER BY id";
        if (auto cursor = source.execute(sql, params))
            while (auto row = cursor->next())
                by_message[row->get("chatmsg_id").integer()].push_back(std::move(*row));
    }
    if (by_message.empty()) return;
    auto columns = get_table_columns("smses");
    auto names = column_list(columns, {"id"});
    size_t link = index_of(names, "chatmsg_id");
    ColumnPicker picker(names);
    write::RowInserter inserter(m_connection, table_sql_name("smses"), names, columns, false);
    const Value empty_text{std::string()};
    for (const auto& [source_id, new_id] : messages) {
        auto found = by_message.find(source_id);
        if (found == by_message.end()) continue;
        for (const auto& sms : found->second) {
            auto values = picker.pick(sms, empty_text);
            // Points the copy at the new message; the source's message id means nothing in this
            // database.
            if (link < values.size()) values[link] = Value(new_id);
            inserter.insert(std::move(values));
        }
    }
}

std::vector<int64_t> SkypeDatabase::insert_shared_files(const ChatPtr& chat, const std::vector<Row>& files,
                                                        SkypeDatabase& source,
                                                        const std::function<void()>& heartbeat,
                                                        int64_t beat_count) {
    std::vector<int64_t> result;
    if (!is_open() || !chat) return result;
    WriteScope scope(*this);
    ensure_internal_schema();
    // Asked once before the loop. Without a messages table no file can be tied to a message, and
    // nothing is stored.
    bool have_messages = get_table("messages").has_value();
    for (size_t i = 0; i < files.size(); ++i) {
        const Row& file = files[i];
        auto content = source.get_shared_file_content(file.get("msg_id").integer());
        // A file whose content can't be had is logged and left out, and the others go on; the list
        // of ids returned can therefore be shorter than the list of files.
        if (!content) {
            log::warning("Failed to get content for file {}.", write::row_repr(file));
        } else if (have_messages) {
            auto cursor =
                execute("SELECT * FROM Messages WHERE id = ?", std::vector<Value>{file.get("msg_id2")});
            if (auto message = cursor ? cursor->next() : std::nullopt) {
                // The reading statement is let go before the file is stored, so it is not left
                // open on the table during the write. The message is a row of its own and stays
                // usable.
                cursor.reset();
                if (auto id = store_shared_file(*message, *content, ShareMetadata::from_row(file)))
                    result.push_back(*id);
            }
        }
        // Counts files gone through, stored or not, so the caller hears of progress even when
        // contents are missing.
        if (heartbeat && beat_count > 0 && i > 0 && static_cast<int64_t>(i) % beat_count == 0) heartbeat();
    }
    scope.commit();
    return result;
}

void SkypeDatabase::insert_participants(const ChatPtr& chat,
                                        const std::vector<ParticipantRecord>& participants,
                                        SkypeDatabase& source) {
    if (!is_open() || !chat) return;
    WriteScope scope(*this);
    for (const char* table : {"participants", "contacts"})
        if (!get_table(table)) create_table(table);
    ensure_account(source);
    log::info("Merging {} chat participants ({}) into {}.", participants.size(), chat->title_long_lc,
              m_filename);

    std::set<std::string> known;
    // Taken before anything is inserted: these are the contacts that need no copy.
    for (const auto& c : get_contacts()) known.insert(c->identity);
    auto columns = get_table_columns("participants");
    auto names = column_list(columns, {"id"});
    size_t convo = index_of(names, "convo_id");
    ColumnPicker picker(names);
    write::RowInserter inserter(m_connection, table_sql_name("participants"), names, columns, false);
    std::vector<ContactPtr> contacts;
    for (const auto& p : participants) {
        auto values = picker.pick(p.row, Value());
        if (convo < values.size()) values[convo] = Value(chat->id);
        // The participant row is written whether or not it has a contact; the tests that follow
        // decide only about the contact.
        inserter.insert(std::move(values));
        // The account is this database's own, never one of its contacts.
        const ContactPtr& c = p.contact;
        if (!c || c->identity.empty() || c->is_account || known.count(c->identity)) continue;
        // Neither this account nor the source's becomes a contact, even where the record is not
        // marked as an account.
        if ((m_id && c->identity == *m_id) || (source.id() && c->identity == *source.id())) continue;
        // Added at once, so that a person listed twice among the participants is copied as one
        // contact.
        known.insert(c->identity);
        contacts.push_back(c);
    }
    {
        std::lock_guard lock(m_cache_mutex);
        m_table_rows.erase("participants");
        m_table_objects.erase("participants");
    }
    // Runs after the cache lock is released, since insert_contacts takes it too. Its scope is a
    // savepoint here, so contacts and participants are kept or undone together.
    if (!contacts.empty()) insert_contacts(contacts, source);
    scope.commit();
}

void SkypeDatabase::insert_contacts(const std::vector<ContactPtr>& contacts, SkypeDatabase& source) {
    if (!is_open()) return;
    WriteScope scope(*this);
    if (!get_table("contacts")) create_table("contacts");
    ensure_account(source);
    if (!contacts.empty()) log::info("Merging {} contacts into {}.", contacts.size(), m_filename);
    auto columns = get_table_columns("contacts");
    auto names = column_list(columns, {"id"});
    ColumnPicker picker(names);
    write::RowInserter inserter(m_connection, table_sql_name("contacts"), names, columns, false);
    std::vector<ContactPtr> inserted;
    // Each contact given is inserted without a check for one of the same identity;
    // insert_participants has sorted those out before it calls.
    for (const auto& c : contacts) {
        if (!c) continue;
        int64_t id = inserter.insert(picker.pick(c->row, Value()));
        // The source's record is shared with other holders, so the new id and the cleared account
        // mark go to a copy.
        auto record = std::make_shared<ContactRecord>(*c);
        record->row.set("id", Value(id));
        record->is_account = false;
        inserted.push_back(std::move(record));
    }
    {
        std::lock_guard lock(m_cache_mutex);
        // The caches are brought up to date instead of being emptied, after the last insert has
        // succeeded. The full list is extended only if it had been loaded; if not, a later read
        // will find the new rows.
        for (const auto& c : inserted) {
            m_contacts_index[c->identity] = c;
            if (m_contacts) m_contacts->push_back(c);
        }
        // The new contacts were put at the end, so the list is sorted again by name without regard
        // to case.
        if (m_contacts)
            std::stable_sort(m_contacts->begin(), m_contacts->end(),
                             [](const ContactPtr& a, const ContactPtr& b) {
                                 return unicode_lower(a->name) < unicode_lower(b->name);
                             });
        m_table_rows.erase("contacts");
        m_table_objects.erase("contacts");
    }
    scope.commit();
}

void SkypeDatabase::replace_contactgroups(const std::vector<Row>& groups, SkypeDatabase& source) {
    if (!is_open()) return;
    WriteScope scope(*this);
    if (!get_table("contactgroups")) create_table("contactgroups");
    ensure_account(source);
    log::info("Merging {} contact groups into {}.", groups.size(), m_filename);
    auto columns = get_table_columns("contactgroups");
    std::string key;
    // Takes the first column that belongs to the primary key; the key stays empty if the table has
    // none.
    for (const auto& c : columns)
        if (key.empty() && c.get("pk").integer() > 0) key = c.get("name").text();
    auto names = column_list(columns);
    // The key is not copied: an updated group keeps its own, and an inserted one gets a new one
    // from this database.
    std::erase_if(names, [&](const std::string& n) { return n == key; });

    std::map<std::string, Row> existing;
    // Groups are matched by display name. Those without one can't be matched, and of several with
    // the same name emplace keeps the first.
    for (const auto& g : get_contactgroups())
        if (!g.get("given_displayname").is_null()) existing.emplace(g.get("given_displayname").text(), g);
    ColumnPicker picker(names);
    std::vector<std::string> sets;
    for (size_t i = 0; i < names.size(); ++i)
        sets.push_back(format_sql_name(names[i]) + " = " + placeholder(i));
    // The key comes behind the values: with three columns to set, they are :p0 to :p2 and the key
    // is :p3.
    std::string update = "UPDATE " + table_sql_name("contactgroups") + " SET " + join(sets, ", ") +
                         " WHERE " + format_sql_name(key) + " = " + placeholder(names.size());
    write::RowInserter inserter(m_connection, table_sql_name("contactgroups"), names, columns, false);
    for (const auto& group : groups) {
        auto values = picker.pick(group, Value());
        const Value& name = group.get("given_displayname");
        // A group without a name, or a table without a key to address the old row by, leads to an
        // insert.
        auto found = name.is_null() || key.empty() ? existing.end() : existing.find(name.text());
        if (found != existing.end()) {
            // Text for BLOB columns is converted here because this statement goes through execute;
            // in the other branch the inserter does it.
            values = blobs_to_binary(values, names, columns);
            // The existing row's key and not the source's; it must be the last value to meet its
            // placeholder.
            values.push_back(found->second.get(key));
            execute(update, values)->run();
        } else {
            inserter.insert(std::move(values));
        }
    }
    {
        std::lock_guard lock(m_cache_mutex);
        m_table_rows.erase("contactgroups");
        m_table_objects.erase("contactgroups");
        m_query_rows.erase("contactgroups");
    }
    scope.commit();
}

std::vector<int64_t> SkypeDatabase::sort_message_ids(const ChatPtr& chat,
                                                     const std::vector<std::vector<int64_t>>& id_lists) {
    std::vector<int64_t> result;
    if (!is_open() || !chat || !get_table("messages")) return result;
    std::set<int64_t> wanted;
    // The set merges the lists and drops ids given twice.
    for (const auto& list : id_lists) wanted.insert(list.begin(), list.end());
    // The order comes from the database and the set only picks: for the lists {5, 3} and {3, 9} in
    // a chat whose messages run 9, 4, 3, 5 by time, the result is 9, 3, 5. Ids of other chats fall
    // out.
    auto cursor = execute("SELECT id FROM Messages WHERE convo_id = :id ORDER BY timestamp ASC",
                          std::map<std::string, Value>{{"id", Value(chat->id)}});
    if (cursor)
        while (auto row = cursor->next())
            if (wanted.count(row->get("id").integer())) result.push_back(row->get("id").integer());
    return result;
}

ShareMetadata ShareMetadata::from_row(const Row& row) {
    ShareMetadata m;
    m.url = row.get("url").text();
    m.docid = row.get("docid").text();
    m.category = row.get("category").text();
    m.filename = row.get("filename").text();
    m.mimetype = row.get("mimetype").text();
    // Left unset for NULL, so that an unknown size is not taken for a file of 0 bytes.
    if (!row.get("filesize").is_null()) m.filesize = row.get("filesize").integer();
    return m;
}

}  // namespace parlaverse
