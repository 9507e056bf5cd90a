/*
 * Resolves and opens one SQLite file, reads its catalogue and then its account, and answers table,
 * column and row requests from caches filled on demand. Cache maps are keyed by the ASCII
 * lower-case table name, while SQL is built with the name stored in the schema. Column lists
 * depend on the table list, titles and the account on column lists, and row lookup by key on an
 * earlier full read of the table. The cache mutex is recursive because these steps call one
 * another while holding it. Recovery attaches a fresh file as schema "new" and rebuilds tables,
 * rows and indexes there in that order, collecting most errors instead of stopping.
 */
#include "db/skype_database.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "core/conf.h"
#include "core/error.h"
#include "core/log.h"
#include "core/sql_name.h"
#include "core/text.h"
#include "core/util.h"
#include "db/pending_database.h"
#include "db/write_support.h"

namespace fs = std::filesystem;

namespace parlaverse {

namespace {

// Reads one SQL identifier (bare, "quoted", [bracketed], `backticked` or
// 'literal') from the start of text; its unquoted form and its length.
std::optional<std::pair<std::string, size_t>> read_identifier(std::string_view text) {
    if (text.empty()) return std::nullopt;
    char open = text[0];
    // Only the square bracket closes with a different character; the three quote marks close with
    // themselves.
    char close = open == '[' ? ']' : open;
    if (open == '"' || open == '[' || open == '`' || open == '\'') {
        std::string name;
        for (size_t i = 1; i < text.size(); ++i) {
            if (text[i] == close) {
                // A doubled quote stands for one quote inside the name; brackets have no such
                // escape. So "a""b" yields the name a"b and the length 6, counted in source
                // characters with both outer quotes.
                if (close != ']' && i + 1 < text.size() && text[i + 1] == close) {
                    name += close;
                    ++i;
                    continue;
                }
                return std::make_pair(name, i + 1);
            }
            name += text[i];
        }
        // The closing mark was never found, so there is no identifier to return.
        return std::nullopt;
    }
    // A bare name also stops at a dot, which lets the caller see that a schema-qualified name
    // follows: main.Chats yields main with length 4.
    size_t n = 0;
    while (n < text.size() && text[n] != ' ' && text[n] != '\t' && text[n] != '\n' && text[n] != '\r' &&
           text[n] != '(' && text[n] != '.')
        ++n;
    if (n == 0) return std::nullopt;
    return std::make_pair(std::string(text.substr(0, n)), n);
}

// A CREATE TABLE or CREATE [UNIQUE] INDEX statement read from a file,
// rewritten to create the same object in the attached schema "new". Absent
// unless it is exactly such a statement for the named object.
std::optional<std::string> retarget_create(const std::string& sql, const std::string& name, bool index) {
    std::string_view text = trim(sql);
    // Upper-casing 32 characters is enough, as the longest prefix tested, "CREATE UNIQUE INDEX ",
    // has 20.
    std::string upper = ascii_upper(text.substr(0, 32));
    std::vector<std::string_view> prefixes;
    if (index) {
        prefixes = {"CREATE INDEX ", "CREATE UNIQUE INDEX "};
    } else {
        prefixes = {"CREATE TABLE "};
    }
    for (auto prefix : prefixes) {
        // The prefix must match word for word with single spaces, so CREATE VIRTUAL TABLE, a
        // trigger or a view falls through to the absent result.
        if (upper.rfind(prefix, 0) != 0) continue;
        std::string_view rest = text.substr(prefix.size());
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        auto ident = read_identifier(rest);
        // The statement has to create the very object its catalogue row names, ASCII case ignored;
        // a mismatch is refused, not corrected.
        if (!ident || ascii_lower(ident->first) != ascii_lower(name)) return std::nullopt;
        // A dot here means the statement already names a schema, and putting "new." in front of it
        // would not give a valid name.
        if (ident->second < rest.size() && rest[ident->second] == '.') return std::nullopt;
        // CREATE TABLE Chats (id) becomes CREATE TABLE new.Chats (id). For an index the schema
        // goes before the index name, not the table: CREATE INDEX new.i ON Chats (id).
        return std::string(text.substr(0, prefix.size())) + "new." + std::string(rest);
    }
    return std::nullopt;
}

std::string count_rows_sql(const std::string& name) {
    // The alias is the key under which read_table_list fetches the number.
    return "SELECT COUNT(*) AS count FROM " + format_sql_name(name);
}

}  // namespace

SkypeDatabase::SkypeDatabase(const fs::path& path, bool log_error, bool truncate, bool read_only) {
    // Resolved before anything can fail, since the error messages and close() use this name.
    m_filename = real_path(path).string();
    m_basefilename = fs::path(m_filename).filename().string();

    try {
        if (truncate) {
            if (fs::exists(m_filename)) log::info("Overwriting existing file {}.", m_filename);
            auto folder = fs::path(m_filename).parent_path();
            if (!folder.empty()) fs::create_directories(folder);
            // An empty file is a valid empty SQLite database. The stream closes at the end of this
            // block, before the connection opens the file.
            std::ofstream out(m_filename, std::ios::binary | std::ios::trunc);
            if (!out) throw Error("OSError", "could not create " + m_filename);
        }
        // Its stat throws for a missing path, so opening stops here before the connection is
        // attempted.
        update_fileinfo();
        // Truncating implies writing, so truncate overrides read_only.
        m_connection =
            Connection(m_filename, read_only && !truncate ? Connection::Mode::ReadOnly : Connection::Mode::ReadWrite);
        std::lock_guard lock(m_cache_mutex);
        // Only names and CREATE statements are read here; row counts and columns stay unset, and
        // m_tables_list stays absent so that the first get_tables call does the counting.
        auto cursor = m_connection.execute("SELECT name, sql FROM sqlite_master WHERE type = 'table'");
        while (auto row = cursor.next()) {
            TableInfo info{row->get("name").text(), row->get("sql").text(), std::nullopt, std::nullopt};
            m_tables[ascii_lower(info.name)] = std::move(info);
        }
    } catch (const std::exception& e) {
        if (log_error) log::exception(fmt::format("Error opening database {}.", m_filename), e);
        // The destructor does not run for an object whose constructor throws, so the cleanup is
        // done here. m_live is still null at this point, and close() allows for that.
        close();
        throw;
    }
    // A file just emptied has no Accounts table to read. For other files a failed lookup is caught
    // inside the call, so a database without an account still opens.
    if (!truncate) update_accountinfo(log_error);
    m_live = make_login(*this);
}

SkypeDatabase::~SkypeDatabase() {
    try {
        // In a destructor this virtual call reaches this class's close() and not an override, so a
        // derived class must run its own from its own destructor. Exceptions are swallowed because
        // one leaving a destructor would end the program.
        close();
    } catch (...) {
    }
}

std::string SkypeDatabase::make_title_col(const std::string& table, const std::optional<std::string>& alias) {
    // The order is the precedence: the first of these columns that the table has and that is not
    // blank in a row gives the title.
    static const std::vector<std::string> CANDIDATES = {
        "given_displayname", "fullname",  "displayname", "meta_topic",
        "liveid_membername", "skypename", "pstnnumber",  "identity",
    };
    std::string lower = ascii_lower(table);
    std::vector<std::string> used;
    auto columns = get_table_columns(lower);
    if (!columns.empty()) {
        std::set<std::string> names;
        for (const auto& c : columns) names.insert(ascii_lower(c.get("name").text()));
        for (const auto& name : CANDIDATES)
            if (names.count(name)) used.push_back(name);
    } else if (lower == "conversations" || lower == "chats") {
        // These fallbacks serve when no columns could be read, for instance for a table the file
        // lacks.
        used = {"identity"};
    } else if (lower == "accounts" || lower == "contacts") {
        used = {"skypename"};
    }
    // The prefix qualifies only the row id; the name columns appear in the expression unqualified.
    std::string prefix = alias ? *alias : table;
    if (used.empty()) return "'#' || " + prefix + ".id";
    std::string branches;
    for (const auto& name : used)
        branches += " WHEN COALESCE(TRIM(" + name + "), '') != '' THEN " + name;
    // Each branch starts with a space, and substr(1) drops the first one. With displayname alone,
    // the result is CASE WHEN COALESCE(TRIM(displayname), '') != '' THEN displayname ELSE '#' ||
    // conversations.id END.
    return "CASE " + branches.substr(1) + " ELSE '#' || " + prefix + ".id END";
}

void SkypeDatabase::update_accountinfo(bool log_error) {
    try {
        auto columns = get_table_columns("accounts");
        std::set<std::string> names;
        for (const auto& c : columns) names.insert(ascii_lower(c.get("name").text()));
        std::vector<std::string> phones;
        for (const char* name : {"pstnnumber", "phone_mobile", "phone_home", "phone_office"})
            if (names.count(name)) phones.push_back(name);
        // SQLite's COALESCE needs at least two arguments, so no column and one column are handled
        // apart. With pstnnumber and phone_home present the result is COALESCE(pstnnumber,
        // phone_home), which picks the first that is not NULL.
        std::string phone = phones.empty() ? "NULL"
                          : phones.size() == 1 ? phones[0]
                                               : "COALESCE(" + [&] {
                                                     std::string joined;
                                                     for (const auto& p : phones) joined += (joined.empty() ? "" : ", ") + p;
                                                     return joined;
                                                 }() + ")";
        std::string identity = names.count("skypename") ? "skypename" : "NULL";
        std::string sql = "SELECT *, " + phone + " AS phone, " + make_title_col("accounts") + " AS name, " +
                          identity + " AS identity FROM Accounts LIMIT 1";
        auto cursor = execute(sql);
        std::optional<Row> row = cursor ? cursor->next() : std::nullopt;
        // A closed database and an empty Accounts table both end here, and the handler below then
        // clears the account.
        if (!row) throw Error("LookupError", "no account row");
        m_account = row;
        const Value& skypename = row->get("skypename");
        m_id = skypename.is_null() ? std::nullopt : std::optional<std::string>(skypename.text());
        std::string member = row->get("liveid_membername").text();
        m_username = !member.empty() ? std::optional<std::string>(member) : m_id;
        std::lock_guard lock(m_cache_mutex);
        auto it = m_tables.find("accounts");
        // A count of zero or none contradicts the row just read, as when the tables were counted
        // before the account was inserted. The map and the list hold separate copies of the
        // record, so both are corrected.
        if (it != m_tables.end() && !it->second.rows.value_or(0)) {
            it->second.rows = 1;
            if (m_tables_list)
                for (auto& t : *m_tables_list)
                    if (ascii_lower(t.name) == "accounts") t.rows = 1;
        }
    } catch (const std::exception& e) {
        // All three are cleared together, so a failed refresh never leaves the previous account's
        // name or id behind.
        m_account.reset();
        m_id.reset();
        m_username.reset();
        if (log_error) log::exception(fmt::format("Error getting account information from {}.", m_filename), e);
    }
}

std::tm SkypeDatabase::stamp_to_date(int64_t timestamp) {
    std::time_t t = static_cast<std::time_t>(timestamp);
    std::tm tm{};
    // localtime_r writes into the caller's own struct, so threads do not share a result buffer.
    // The zone is the process's: stamp 0 reads 01:00 where local time is one hour ahead of UTC.
    localtime_r(&t, &tm);
    return tm;
}

// The pointers serve only as identities and are not dereferenced here. Registering one twice still
// counts once, so a single unregister removes it.
void SkypeDatabase::register_consumer(const void* consumer) { m_consumers.insert(consumer); }
void SkypeDatabase::unregister_consumer(const void* consumer) { m_consumers.erase(consumer); }
bool SkypeDatabase::has_consumers() const { return !m_consumers.empty(); }

void SkypeDatabase::close() {
    // May run more than once, as an explicit close followed by the destructor does; the steps
    // below find nothing left to clear. The account, id and username are kept after closing.
    m_connection.close();
    {
        std::lock_guard lock(m_cache_mutex);
        m_tables.clear();
        m_table_rows.clear();
        m_table_objects.clear();
        m_tables_list.reset();
        m_chats.reset();
        m_contacts.reset();
        m_contacts_index.clear();
        m_query_rows.clear();
        m_transfer_ids.reset();
        m_message_cache.clear();
        m_shared_files.clear();
    }
    // The login token file outlives the database object only if the login settings stored for this
    // file have "store" on. A failed removal goes into ec and is ignored.
    if (m_live && !conf::get_login(m_filename).value("store", false)) {
        if (auto token = m_live->token_path()) {
            std::error_code ec;
            fs::remove(*token, ec);
        }
    }
}

std::optional<Cursor> SkypeDatabase::execute(const std::string& sql, const Params& params, std::optional<bool> log) {
    if (!is_open()) return std::nullopt;
    // An explicit log argument wins over the setting in either direction.
    if (log.value_or(conf::get_bool("LogSQL"))) write::log_statement(sql, params);
    return m_connection.execute(sql, params);
}

Connection SkypeDatabase::open_reader() const {
    if (!is_open() || m_connection.in_transaction()) return Connection();
    try {
        return Connection(m_filename, Connection::Mode::ReadOnly);
    } catch (const std::exception& e) {
        // A failed open gives the same closed connection as the cases above, so callers have a
        // single result to test.
        log::warning("Could not open another reader of {}: {}", m_filename, e.what());
        return Connection();
    }
}

int64_t SkypeDatabase::execute_action(const std::string& sql) {
    if (!is_open()) return 0;
    // Its COMMIT must never end another thread's write operation halfway.
    std::lock_guard write_lock(m_write_mutex);
    // Must come before the statement, or the backup would already contain the change.
    ensure_backup();
    auto cursor = execute(sql);
    if (!cursor) return 0;
    cursor->run();
    int64_t count = m_connection.changes();
    // Statements run in autocommit mode unless the SQL opened a transaction
    // itself; inside a write group the group's commit decides.
    if (m_write_depth == 0 && m_connection.in_transaction()) m_connection.exec("COMMIT");
    // Taken from the clock, not the file; update_fileinfo reads the file's own time.
    m_last_modified = std::time(nullptr);
    return count;
}

// Callers hold m_cache_mutex. Without a name it rebuilds the whole map and list; with one it
// replaces that table's entries and leaves the others alone.
void SkypeDatabase::read_table_list(const std::optional<std::string>& table) {
    std::string sql = "SELECT name, sql FROM sqlite_master WHERE type = 'table' ";
    if (table) sql += "AND name = ? ";
    sql += "ORDER BY name COLLATE NOCASE";
    std::vector<Value> params;
    if (table) params.emplace_back(*table);
    auto cursor = execute(sql, params);
    if (!cursor) return;
    std::vector<TableInfo> found;
    while (auto row = cursor->next()) {
        TableInfo info{row->get("name").text(), row->get("sql").text(), std::nullopt, std::nullopt};
        try {
            auto count = m_connection.execute(count_rows_sql(info.name));
            auto r = count.next();
            info.rows = r ? r->get("count").integer() : 0;
        } catch (const std::exception& e) {
            // A table that cannot be counted stays listed with zero rows, so recover_into still
            // tries to copy it.
            info.rows = 0;
            log::exception(fmt::format("Error getting {} row count for {}.", info.name, m_filename), e);
        }
        found.push_back(std::move(info));
    }
    if (!table) {
        // Rebuilding the map also forgets the cached column lists, so a changed schema is picked
        // up on the next request.
        m_tables.clear();
        for (const auto& t : found) m_tables[ascii_lower(t.name)] = t;
        m_tables_list = std::move(found);
        return;
    }
    if (!m_tables_list) m_tables_list.emplace();
    std::string key = ascii_lower(*table);
    // The old entry goes first, or a refreshed table would be listed twice.
    std::erase_if(*m_tables_list, [&](const TableInfo& t) { return ascii_lower(t.name) == key; });
    for (auto& t : found) {
        m_tables[ascii_lower(t.name)] = t;
        m_tables_list->push_back(std::move(t));
    }
    std::sort(m_tables_list->begin(), m_tables_list->end(),
              [](const TableInfo& a, const TableInfo& b) { return a.name < b.name; });
}

std::vector<TableInfo> SkypeDatabase::get_tables(bool refresh, const std::optional<std::string>& table) {
    std::lock_guard lock(m_cache_mutex);
    if (is_open() && (refresh || !m_tables_list)) read_table_list(table);
    // A copy is returned, so callers can walk it without the lock. After close() the list is
    // absent and the result empty.
    return m_tables_list ? *m_tables_list : std::vector<TableInfo>{};
}

std::optional<TableInfo> SkypeDatabase::get_table(const std::string& table) const {
    std::lock_guard lock(m_cache_mutex);
    // Looks only at the cache and never reads the file, so rows and columns may still be unset in
    // the record returned.
    auto it = m_tables.find(ascii_lower(table));
    if (it == m_tables.end()) return std::nullopt;
    return it->second;
}

std::vector<Row> SkypeDatabase::get_table_columns(const std::string& table) {
    std::lock_guard lock(m_cache_mutex);
    std::string key = ascii_lower(table);
    if (!is_open()) return {};
    // Has to precede the lookup: a full read clears m_tables and would invalidate the iterator.
    if (!m_tables_list) read_table_list(std::nullopt);
    auto it = m_tables.find(key);
    if (it == m_tables.end()) return {};
    if (it->second.columns) return *it->second.columns;
    std::vector<Row> columns;
    try {
        auto cursor = m_connection.execute("PRAGMA table_info(" + format_sql_name(it->second.name) + ")");
        columns = cursor.fetch_all();
    } catch (const std::exception& e) {
        log::exception(fmt::format("Error getting {} column data for {}.", table, m_filename), e);
        columns.clear();
    }
    // After an error the empty list is cached too, so the query is not repeated until the table
    // list is refreshed.
    it->second.columns = columns;
    if (m_tables_list)
        for (auto& t : *m_tables_list)
            if (ascii_lower(t.name) == key) t.columns = columns;
    return columns;
}

std::vector<Row> SkypeDatabase::get_table_rows(const std::string& table, bool reload) {
    std::string key = ascii_lower(table);
    std::string name;
    {
        std::lock_guard lock(m_cache_mutex);
        auto it = m_tables.find(key);
        if (it == m_tables.end()) return {};
        // Messages are read from the file on each call instead of being kept as a row list, though
        // their index by key below is still filled.
        if (!reload && key != "messages") {
            auto cached = m_table_rows.find(key);
            if (cached != m_table_rows.end()) return cached->second;
        }
        name = it->second.name;
    }
    auto columns = get_table_columns(key);
    std::vector<std::string> pk;
    // The pk value is 0 for a column outside the primary key and otherwise its position in the
    // key, counted from 1.
    for (const auto& c : columns)
        if (c.get("pk").integer() > 0) pk.push_back(c.get("name").text());

    // Runs without the cache lock, which is held only around the lookups before and the stores
    // after.
    auto cursor = execute("SELECT * FROM " + format_sql_name(name));
    if (!cursor) return {};
    std::vector<Row> rows = cursor->fetch_all();

    std::lock_guard lock(m_cache_mutex);
    if (key != "messages") m_table_rows[key] = rows;
    auto& index = m_table_objects[key];
    index.clear();
    // Only a single-column key can index rows. A table with a composite key or none gets an empty
    // index, and get_table_object then finds nothing in it.
    if (pk.size() == 1)
        for (const auto& row : rows) index.insert_or_assign(row.get(pk[0]), row);
    return rows;
}

std::optional<Row> SkypeDatabase::get_table_object(const std::string& table, const Value& key) const {
    std::lock_guard lock(m_cache_mutex);
    // Filled by get_table_rows alone in this source, so without that earlier read the row is
    // absent here even if the file has it.
    auto it = m_table_objects.find(ascii_lower(table));
    if (it == m_table_objects.end()) return std::nullopt;
    auto row = it->second.find(key);
    if (row == it->second.end()) return std::nullopt;
    return row->second;
}

void SkypeDatabase::clear_cached_records() {
    // The table list and map are left alone, since they describe the schema and not records.
    m_table_rows.clear();
    m_table_objects.clear();
    m_chats.reset();
    m_contacts.reset();
    m_contacts_index.clear();
    m_query_rows.clear();
    m_transfer_ids.reset();
    m_message_cache.clear();
    m_shared_files.clear();
}

void SkypeDatabase::clear_cache() {
    std::lock_guard lock(m_cache_mutex);
    clear_cached_records();
    get_tables(true);
}

void SkypeDatabase::clear_cache_rows(const std::string& table, const std::optional<std::vector<Row>>& rows) {
    std::lock_guard lock(m_cache_mutex);
    std::string key = ascii_lower(table);
    // Done before the early returns, so the ids are dropped even when the row list given is empty.
    if (key == "transfers") m_transfer_ids.reset();
    if (!rows) {
        m_table_rows.erase(key);
        m_table_objects.erase(key);
        if (key == "_shared_files_") m_shared_files.clear();
        return;
    }
    // An empty list drops no rows, unlike an absent one, which drops them all.
    if (rows->empty()) return;
    // Whole rows are compared, so a cached row differing in a single value from the one given
    // stays. Each cached row is checked against the list in turn, which makes long lists slow.
    auto is_dropped = [&](const Row& r) { return std::find(rows->begin(), rows->end(), r) != rows->end(); };
    if (auto it = m_table_rows.find(key); it != m_table_rows.end()) std::erase_if(it->second, is_dropped);
    if (auto it = m_table_objects.find(key); it != m_table_objects.end())
        std::erase_if(it->second, [&](const auto& entry) { return is_dropped(entry.second); });
}

std::vector<std::string> SkypeDatabase::check_integrity() {
    std::vector<std::string> result;
    auto cursor = execute("PRAGMA integrity_check");
    if (!cursor) return result;
    while (auto row = cursor->next()) result.push_back(row->values().empty() ? "" : row->values()[0].text());
    // SQLite reports a sound file as one row reading "ok"; turning that into an empty list leaves
    // only problems in the result. A closed database gives an empty list as well.
    if (result.size() == 1 && ascii_lower(result[0]) == "ok") result.clear();
    return result;
}

std::vector<std::string> SkypeDatabase::recover_data(const fs::path& target) {
    std::vector<std::string> errors;
    auto folder = target.parent_path();
    // A bare file name has an empty parent, which is no folder to create.
    if (!folder.empty()) fs::create_directories(folder);
    // Written beside the target and renamed over it once whole, so that an
    // interrupted recovery never leaves a partial copy under its name.
    PendingDatabase pending(target);
    {
        std::ofstream out(pending.path(), std::ios::binary | std::ios::trunc);
        if (!out) throw Error("OSError", "could not create " + pending.path().string());
    }
    recover_into(pending.path(), errors);
    // Reached only when recover_into returned, by which time its guard has tried to detach the new
    // file. Errors collected on the way do not prevent the commit.
    pending.commit(true);
    return errors;
}

void SkypeDatabase::recover_into(const fs::path& target, std::vector<std::string>& errors) {
    auto tables = get_tables();
    // The path is bound as a value, so quotes or spaces in it need no escaping.
    m_connection.execute("ATTACH DATABASE ? AS new", std::vector<Value>{Value(target.string())}).run();

    // Detaches on each way out, exceptions included, so that the name "new" is free for the next
    // recovery. Its own failure is swallowed, as it may run during unwinding.
    struct Detach {
        const Connection& c;
        ~Detach() {
            try {
                c.exec("DETACH DATABASE new");
            } catch (...) {
            }
        }
    } detach{m_connection};

    std::vector<TableInfo> copied;
    for (const auto& table : tables) {
        // SQLite reserves names starting with sqlite_ for its internal tables and refuses to
        // create them by statement.
        if (table.sql.empty() || ascii_lower(table.name).rfind("sqlite_", 0) == 0) continue;
        auto sql = retarget_create(table.sql, table.name, false);
        if (!sql) {
            std::string text = "Skipped table " + table.name + ": its schema is not a single CREATE TABLE statement.";
            log::error(text);
            errors.push_back(text);
            continue;
        }
        // This call is outside any try, so a failure to create a table ends the recovery, whereas
        // a refused schema above or a failed copy below only adds an error.
        m_connection.prepare_single(*sql).run();
        copied.push_back(table);
    }
    for (const auto& table : copied) {
        try {
            std::string name = format_sql_name(table.name);
            // Both schemas are named because the table now exists in each. SELECT * fits since the
            // new table was made from the same CREATE statement and has the same column order.
            m_connection.exec("INSERT INTO new." + name + " SELECT * FROM main." + name);
        } catch (const std::exception& e) {
            errors.push_back(format_exc(e));
            log::exception(fmt::format("Error copying table {} from {} to {}.", table.name, m_filename,
                                       target.string()),
                           e);
        }
    }
    std::vector<Row> indexes;
    try {
        // Indexes come after the rows: a unique index that the data violates then fails alone,
        // instead of making the copying of its table fail.
        indexes = m_connection.execute("SELECT name, sql FROM main.sqlite_master WHERE type = 'index'").fetch_all();
    } catch (const std::exception& e) {
        errors.push_back(format_exc(e));
        log::exception(fmt::format("Error getting indexes from {}.", m_filename), e);
    }
    for (const auto& index : indexes) {
        std::string name = index.get("name").text();
        // Indexes that SQLite makes itself for PRIMARY KEY and UNIQUE constraints have no SQL;
        // they already came into being with their table.
        if (index.get("sql").is_null()) continue;
        try {
            auto sql = retarget_create(index.get("sql").text(), name, true);
            // Thrown so that a refused schema is recorded by the same handler as a failed
            // creation, and the loop goes on to the next index.
            if (!sql) throw Error("ValueError", "schema of index " + name + " is not a single CREATE INDEX statement");
            m_connection.prepare_single(*sql).run();
        } catch (const std::exception& e) {
            errors.push_back(format_exc(e));
            log::exception(fmt::format("Error creating index {} for {}.", name, target.string()), e);
        }
    }
}

void SkypeDatabase::ensure_backup() {
    if (!conf::get_bool("DBDoBackup")) return;
    // The suffix is appended, not substituted: main.db is copied to main.db.bak.
    fs::path backup = m_filename + ".bak";
    std::error_code ec;
    // One backup is made per database object, but another follows if the file has vanished since.
    // An error while checking counts as missing.
    if (m_backup_created && fs::exists(backup, ec)) return;
    m_connection.backup_to(backup);
    // Set only after the copy succeeded; if backup_to throws, the flag stays off and the next
    // change tries again.
    m_backup_created = true;
}

void SkypeDatabase::update_fileinfo() {
    struct stat st {};
    // On failure the size and time keep their earlier values, as both are assigned only below.
    if (::stat(m_filename.c_str(), &st) != 0)
        throw Error("FileNotFoundError", "No such file or directory: " + quote_repr(m_filename));
    m_filesize = static_cast<int64_t>(st.st_size);
    m_last_modified = st.st_mtime;
}

}  // namespace parlaverse
