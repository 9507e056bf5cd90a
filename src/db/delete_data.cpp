// Deleting chats and contacts with every row that refers to them.
#include <algorithm>

#include "core/log.h"
#include "core/text.h"
#include "core/unicode.h"
#include "core/util.h"
#include "db/write_support.h"

namespace parlaverse {

namespace {

// One way rows depend on a table: each related column holds values of this key. A table referred
// to by more than one key has an entry for each, as Conversations has for id and identity.
struct Relation {
    const char* table;
    const char* key;
    std::vector<std::pair<const char*, const char*>> related;  // table, column
};

// Which rows refer to a row of a table by which of its keys. The first three
// start deletions; the others are the second hop.
const std::vector<Relation>& relations() {
    static const std::vector<Relation> table = {
        {"Conversations",
         "id",
         {{"Calls", "conv_dbid"},
          {"Chats", "conv_dbid"},
          {"Messages", "convo_id"},
          {"MediaDocuments", "convo_id"},
          {"Participants", "convo_id"},
          {"Transfers", "convo_id"},
          {"Videos", "convo_id"},
          {"Voicemails", "convo_id"}}},
        {"Conversations", "identity", {{"SMSes", "convo_name"}}},
        {"Contacts",
         "identity",
         {{"Alerts", "partner_name"},
          {"CallMembers", "identity"},
          {"Calls", "host_identity"},
          {"ChatMembers", "identity"},
          {"MessageAnnotations", "author"},
          {"Messages", "author"},
          {"Participants", "identity"},
          {"SMSes", "convo_name"},
          {"SMSes", "TRIM(target_numbers)"},
          {"Transfers", "partner_handle"},
          {"VideoMessages", "author"},
          {"Voicemails", "partner_handle"}}},
        {"Messages", "id", {{"MessageAnnotations", "message_id"}, {"SMSes", "chatmsg_id"}}},
        {"Chats", "name", {{"ChatMembers", "chatname"}}},
        {"Calls",
         "id",
         {{"CallMembers", "call_db_id"}, {"ContentSharings", "call_id"}, {"LightWeightMeetings", "call_id"}}},
        {"Calls", "name", {{"CallMembers", "call_name"}}},
        {"CallMembers", "call_db_id", {{"Calls", "id"}}},
        {"CallMembers", "call_name", {{"Calls", "name"}}},
    };
    return table;
}

// One way from the deleted rows to the rows to delete with them: the table
// the deletion starts in, then up to two hops.
struct DeletePath {
    // Contacts to Messages to MessageAnnotations, for example, has columns {author, message_id}
    // and keys {identity, id}: columns[i] in tables[i + 1] holds values of keys[i] in tables[i].
    std::vector<std::string> tables;   // first, then each hop's table
    std::vector<std::string> columns;  // per hop: the column holding the values
    std::vector<std::string> keys;     // the key of each table a hop leaves
    size_t length() const { return tables.size(); }
    const std::string& last_table() const { return tables.back(); }
    std::string last_column() const { return columns.empty() ? "id" : columns.back(); }
    // These paths delete nothing themselves; add_paths turns them into conditions for finding call
    // ids.
    bool ends_in_calls() const { return length() > 1 && last_table() == "Calls"; }
};

// The column name inside a relation's column expression, "TRIM(x)" giving x.
std::string bare_column(const std::string& expression) {
    auto open = expression.find('(');
    if (open == std::string::npos) return ascii_lower(expression);
    // For "TRIM(target_numbers)" the parentheses are at 4 and 19, so the 14 characters from 5 on
    // are taken.
    return ascii_lower(expression.substr(open + 1, expression.find(')') - open - 1));
}

// Runs of blanks and blanks at either end give no empty words: "a  b " yields "a" and "b".
std::vector<std::string> split_blanks(const std::string& text) {
    std::vector<std::string> words;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

}  // namespace

// Builds all SQL first, then collects call ids while the rows leading to them still exist, and
// only then deletes: shared files, dependent rows, calls, and group memberships. Cached copies are
// pruned last. The result maps table names to deleted row counts, with shared files under
// "_shared_files_"; it is empty when the database is closed or both lists are empty.
std::map<std::string, int64_t> SkypeDatabase::delete_data(const std::vector<ChatPtr>& chats_in,
                                                          const std::vector<ContactPtr>& contacts_in) {
    std::map<std::string, int64_t> result;
    if (!is_open() || (chats_in.empty() && contacts_in.empty())) return result;
    // Covers every change down to scope.commit(); an exception on the way leaves this function
    // without reaching the commit.
    WriteScope scope(*this);

    // Null entries are dropped here because everything below dereferences the pointers unchecked.
    std::vector<ChatPtr> chats;
    for (const auto& c : chats_in)
        if (c) chats.push_back(c);
    std::vector<ContactPtr> contacts;
    for (const auto& c : contacts_in)
        if (c) contacts.push_back(c);
    // Orders the titles for the log line regardless of case; equal titles stay in the order given.
    std::stable_sort(chats.begin(), chats.end(), [](const ChatPtr& a, const ChatPtr& b) {
        return unicode_lower(a->title_long) < unicode_lower(b->title_long);
    });
    std::stable_sort(contacts.begin(), contacts.end(), [](const ContactPtr& a, const ContactPtr& b) {
        return unicode_lower(a->name) < unicode_lower(b->name);
    });

    // Takes a column expression too: for "TRIM(target_numbers)" it is target_numbers that must
    // exist.
    auto has_column = [&](const std::string& table, const std::string& column) {
        return column_names(table).count(bare_column(column)) > 0;
    };
    auto exists = [&](const std::string& table) { return get_table(table).has_value(); };

    // Paths from a starting table, only through tables and columns this
    // database has.
    auto build_paths = [&](const std::string& start) {
        std::vector<DeletePath> paths;
        if (!exists(start)) return paths;
        for (const auto& first : relations()) {
            if (first.table != start) continue;
            // The path without a hop deletes the starting rows themselves. It is added once per
            // relation of the start, so twice for Conversations; the repeated SQL is skipped when
            // the statements run.
            paths.push_back({{start}, {}, {first.key}});
            // A contact's identity is its Skype name or phone number.
            if (start != "Contacts" && !has_column(start, first.key)) continue;
            for (const auto& [table2, column2] : first.related) {
                if (!exists(table2) || !has_column(table2, column2)) continue;
                paths.push_back({{start, table2}, {column2}, {first.key}});
                for (const auto& second : relations()) {
                    // table2 is a plain character pointer, as is second.table; without the
                    // std::string the two addresses would be compared instead of the text.
                    if (second.table != std::string(table2) || !has_column(table2, second.key)) continue;
                    for (const auto& [table3, column3] : second.related) {
                        if (!exists(table3) || !has_column(table3, column3)) continue;
                        paths.push_back(
                            {{start, table2, table3}, {column2, column3}, {first.key, second.key}});
                    }
                }
            }
        }
        // Longest paths first, since a statement of two hops selects keys from the middle table:
        // annotations are found through Messages rows, which must not be gone yet. The starting
        // rows come last because the shorter paths may still read identities from them.
        std::stable_sort(paths.begin(), paths.end(), [](const DeletePath& a, const DeletePath& b) {
            if (a.length() != b.length()) return a.length() > b.length();
            if (a.ends_in_calls() != b.ends_in_calls()) return !a.ends_in_calls();
            if (a.last_table() != b.last_table()) return a.last_table() < b.last_table();
            return a.last_column() < b.last_column();
        });
        return paths;
    };

    std::vector<std::pair<std::string, std::string>> statements;  // table, SQL
    std::vector<std::string> call_conditions;
    std::set<std::string> reached;  // lower-case names of tables a path ends in
    auto add_paths = [&](const std::string& start, const std::string& ids, const std::string& identity_sql) {
        for (const auto& path : build_paths(start)) {
            if (path.length() == 1) {
                statements.emplace_back(path.tables[0],
                                        "DELETE FROM " + path.tables[0] + " WHERE id IN (" + ids + ")");
                continue;
            }
            // The first key is either id, whose values are known numbers, or identity, whose
            // values a subquery reads from the starting table when the statement runs.
            std::string values = path.keys[0] == "id" ? ids : identity_sql;
            // For chat 5 by way of Messages to MessageAnnotations, values becomes "SELECT id FROM
            // Messages WHERE convo_id IN (5)", and the deletion then matches message_id against
            // it.
            if (path.length() == 3)
                values = "SELECT " + path.keys[1] + " FROM " + path.tables[1] + " WHERE " + path.columns[0] +
                         " IN (" + values + ")";
            // Starting tables are not recorded here: their cached rows are removed one by one,
            // while tables in this set lose their whole cache.
            reached.insert(ascii_lower(path.last_table()));
            if (path.ends_in_calls()) {
                call_conditions.push_back(path.last_column() + " in (" + values + ")");
            } else {
                statements.emplace_back(path.last_table(), "DELETE FROM " + path.last_table() + " WHERE " +
                                                               path.last_column() + " IN (" + values + ")");
            }
        }
    };

    // A linked chat is deleted along with the one given. The set keeps ids unique: if 5 links to 9
    // and both are given, the list is still 5, 9.
    std::vector<std::string> chat_ids;
    std::set<int64_t> deleted_chats;
    for (const auto& c : chats)
        for (const auto& entry : {c, c->linked_chat})
            if (entry && deleted_chats.insert(entry->id).second)
                chat_ids.push_back(std::to_string(entry->id));
    std::vector<std::string> contact_ids;
    std::set<int64_t> deleted_contacts;
    std::set<std::string> deleted_identities;
    for (const auto& c : contacts) {
        int64_t id = c->row.get("id").integer();
        if (deleted_contacts.insert(id).second) contact_ids.push_back(std::to_string(id));
        // Kept as text because group member lists and the contact index go by identity, not by id.
        deleted_identities.insert(c->identity);
    }

    if (!chats.empty()) {
        std::vector<std::string> titles;
        for (const auto& c : chats) titles.push_back(c->title_long_lc);
        log::info("Deleting {}: {}.", plural("conversation", static_cast<int64_t>(chats.size())),
                  join(titles, ", "));
        std::string ids = join(chat_ids, ", ");
        add_paths("Conversations", ids, "SELECT identity FROM Conversations WHERE id IN (" + ids + ")");
    }
    if (!contacts.empty()) {
        std::vector<std::string> names;
        for (const auto& c : contacts) names.push_back(c->name);
        log::info("Deleting {}: {}.", plural("contact", static_cast<int64_t>(contacts.size())),
                  join(names, ", "));
        auto columns = column_names("contacts");
        std::vector<std::string> parts;
        // COALESCE takes the first value that is not NULL, so pstnnumber counts only for a contact
        // without a skypename. A column this database lacks would make the SQL fail.
        for (const char* name : {"skypename", "pstnnumber"})
            if (columns.count(name)) parts.emplace_back(name);
        // SQLite's COALESCE needs at least two arguments; this supplies the second when only one
        // of the columns exists.
        parts.emplace_back("''");
        std::string ids = join(contact_ids, ", ");
        add_paths(
            "Contacts", ids,
            "SELECT COALESCE(" + join(parts, ", ") + ") FROM Contacts WHERE id IN (" + ids + ")");
    }

    // Calls are found through rows deleted on the way, so they are looked up
    // before anything is deleted and deleted last.
    // The ids are values of the file (text in a hostile one): they go in as
    // parameters, as they were read, never into the SQL.
    std::vector<Value> call_ids;
    if (!call_conditions.empty()) {
        // Joining the conditions with OR in one query returns a call once even when several paths
        // lead to it.
        if (auto cursor = execute("SELECT id FROM Calls WHERE " + join(call_conditions, " OR "),
                                  std::vector<Value>{}, true))
            while (auto row = cursor->next()) call_ids.push_back(row->get("id"));
    }

    int64_t files = delete_shared_files(
        [&] {
            // chats holds only the entries given, so linked ones, whose rows are deleted too, are
            // added for the file deletion.
            std::vector<ChatPtr> all = chats;
            for (const auto& c : chats)
                if (c->linked_chat) all.push_back(c->linked_chat);
            return all;
        }(),
        contacts);
    if (files) result["_shared_files_"] = files;

    // Adds up, since several statements can delete from one table: 3 rows and then 2 are reported
    // as 5. Tables that lost nothing get no entry.
    auto count_deleted = [&](const std::string& table, int64_t count) {
        if (!count) return;
        auto info = get_table(table);
        std::string name = info ? info->name : table;
        log::info("Deleted from {}: {}.", name, plural("row", count));
        result[name] += count;
    };
    std::set<std::string> done;
    for (const auto& [table, sql] : statements) {
        if (!done.insert(sql).second) continue;
        execute(sql, std::vector<Value>{}, true)->run();
        // Has to be read straight after the statement, as SQLite's change count refers to the
        // latest one completed.
        count_deleted(table, m_connection.changes());
    }
    // In chunks within SQLite's smallest limit of parameters per statement.
    constexpr size_t CHUNK = 999;
    int64_t calls = 0;
    // 2000 ids go in three statements of 999, 999 and 2; the counts are summed so that Calls is
    // logged once.
    for (size_t at = 0; at < call_ids.size(); at += CHUNK) {
        size_t n = std::min(CHUNK, call_ids.size() - at);
        std::vector<Value> chunk(call_ids.begin() + static_cast<ptrdiff_t>(at),
                                 call_ids.begin() + static_cast<ptrdiff_t>(at + n));
        execute("DELETE FROM Calls WHERE id IN (" + write::placeholders(n) + ")", chunk, true)->run();
        calls += m_connection.changes();
    }
    count_deleted("Calls", calls);

    if (!deleted_identities.empty() && exists("ContactGroups") && has_column("contactgroups", "members")) {
        // All groups are read before the first UPDATE, so no query is still stepping through the
        // table while it changes.
        std::vector<Row> groups;
        if (auto cursor = execute("SELECT id, members FROM ContactGroups WHERE members IS NOT NULL"))
            groups = cursor->fetch_all();
        for (const auto& g : groups) {
            std::vector<std::string> kept;
            bool changed = false;
            for (const auto& member : split_blanks(g.get("members").text()))
                if (deleted_identities.count(member))
                    changed = true;
                else
                    kept.push_back(member);
            // Only groups that lost a member are written: "a b c" without b becomes "a c". A group
            // left with no members keeps its row.
            if (changed)
                execute("UPDATE ContactGroups SET members = :p0 WHERE id = :p1",
                        std::vector<Value>{Value(join(kept, " ")), g.get("id")})
                    ->run();
        }
        reached.insert("contactgroups");
    }

    {
        std::lock_guard lock(m_cache_mutex);
        if (m_chats)
            std::erase_if(*m_chats, [&](const ChatPtr& c) { return deleted_chats.count(c->id) > 0; });
        if (m_contacts)
            std::erase_if(*m_contacts, [&](const ContactPtr& c) {
                return deleted_contacts.count(c->row.get("id").integer()) > 0;
            });
        for (const auto& identity : deleted_identities) m_contacts_index.erase(identity);
        // Removes just the deleted ids from a table's cached rows and objects, leaving the other
        // entries usable.
        auto drop_rows = [&](const std::string& table, const std::set<int64_t>& ids) {
            if (auto it = m_table_rows.find(table); it != m_table_rows.end())
                std::erase_if(it->second, [&](const Row& r) { return ids.count(r.get("id").integer()) > 0; });
            if (auto it = m_table_objects.find(table); it != m_table_objects.end())
                for (int64_t id : ids) it->second.erase(Value(id));
        };
        drop_rows("conversations", deleted_chats);
        drop_rows("contacts", deleted_contacts);
        for (const auto& table : reached) drop_table_cache(table);
        for (int64_t id : deleted_chats) m_message_cache.erase(id);
        // Messages may also have been deleted by author, in chats that stay, so dropping the
        // deleted chats' lists alone would leave stale ones.
        if (reached.count("messages")) m_message_cache.clear();
        m_shared_files.clear();
    }
    get_tables(true);
    scope.commit();
    return result;
}

}  // namespace parlaverse
