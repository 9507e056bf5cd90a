// Adding the client's tables and columns, the internal tables and their options.
#include <algorithm>

#include "core/conf.h"
#include "core/error.h"
#include "core/log.h"
#include "core/sql_name.h"
#include "core/text.h"
#include "db/schema.h"
#include "db/write_support.h"

namespace parlaverse {

namespace {

// Brings a database's tables up to the definitions in create_statements() and
// internal_create_statements(), and keeps named option values in "_options_". ensure_schema
// compares the wanted statements with the tables present, adds missing columns and hands missing
// tables to create_table, which runs one statement and then enters the table in m_tables and
// m_tables_list. ensure_internal_schema does the like for the internal tables, and
// set_internal_option calls it before writing. ensure_schema and set_internal_option hold
// m_write_mutex from check to write, while m_cache_mutex guards the cached maps for short spells.
struct ColumnDefinition {
    std::string name;
    std::string definition;  // type and constraints
};

// The column definitions of one of our own CREATE TABLE statements: the text
// between the outer parentheses, split at commas (none of our definitions
// holds a comma of its own).
std::vector<ColumnDefinition> column_definitions(std::string_view sql) {
    std::vector<ColumnDefinition> result;
    auto open = sql.find('(');
    auto close = sql.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return result;
    // For "CREATE TABLE t (id INTEGER, name TEXT)" the body is "id INTEGER, name TEXT", which
    // gives id with INTEGER and name with TEXT. The last closing parenthesis ends the body, so
    // brackets inside a definition stay in it.
    std::string_view body = sql.substr(open + 1, close - open - 1);
    while (!body.empty()) {
        auto comma = body.find(',');
        std::string_view part = trim(body.substr(0, comma));
        body = comma == std::string_view::npos ? std::string_view() : body.substr(comma + 1);
        if (part.empty()) continue;
        auto blank = part.find_first_of(" \t\r\n");
        ColumnDefinition def;
        def.name = std::string(part.substr(0, blank));
        if (blank != std::string_view::npos) def.definition = std::string(trim(part.substr(blank)));
        result.push_back(std::move(def));
    }
    return result;
}

}  // namespace

void SkypeDatabase::create_table(const std::string& table, const std::optional<std::string>& create_sql) {
    if (!is_open()) return;
    std::string lower = ascii_lower(table);
    std::string sql;
    if (create_sql) {
        sql = *create_sql;
    } else if (auto known = create_statement(lower)) {
        sql = std::string(*known);
    } else {
        return;
    }
    // A given statement may come from another file's schema: it runs only
    // when it is one CREATE TABLE statement and nothing else.
    if (ascii_upper(trim(sql)).rfind("CREATE TABLE", 0) != 0)
        throw Error("ValueError", "Not a CREATE TABLE statement: " + quote_repr(sql));

    WriteScope scope(*this);
    auto statement = m_connection.prepare_single(sql);
    if (conf::get_bool("LogSQL")) write::log_statement(sql, std::vector<Value>{});
    statement.run();
    // The table is read back because the caches hold its name and SQL as SQLite stored them, and
    // their letter case may differ from the argument. If the statement made a table of another
    // name, no row is found and the caches stay as they were.
    auto row = m_connection
                   .execute("SELECT name, sql FROM sqlite_master WHERE type = 'table' AND LOWER(name) = ?",
                            std::vector<Value>{Value(lower)})
                   .next();
    scope.commit();
    if (!row) return;

    std::lock_guard lock(m_cache_mutex);
    TableInfo info{row->get("name").text(), row->get("sql").text(), 0, std::nullopt};
    m_tables[lower] = info;
    if (m_tables_list) {
        // An entry of the same name is dropped first so that the list holds the table once; the
        // sort then restores the name order that push_back breaks.
        std::erase_if(*m_tables_list, [&](const TableInfo& t) { return ascii_lower(t.name) == lower; });
        m_tables_list->push_back(std::move(info));
        std::sort(m_tables_list->begin(), m_tables_list->end(),
                  [](const TableInfo& a, const TableInfo& b) { return a.name < b.name; });
    }
}

// Everything missing is collected first and written afterwards, so a database that has it all
// opens no write scope. With create_only, existing tables keep the columns they have.
void SkypeDatabase::ensure_schema(bool create_only) {
    if (!is_open()) return;
    std::unique_lock write_lock(m_write_mutex);
    get_tables(true);

    struct AddColumn {
        std::string table_sql;
        ColumnDefinition column;
    };
    std::vector<AddColumn> columns;
    std::vector<std::string> tables;
    for (const auto& [name, sql] : create_statements()) {
        auto info = get_table(std::string(name));
        if (!info) {
            tables.emplace_back(name);
            continue;
        }
        if (create_only) continue;
        // SQLite compares column names without regard to ASCII case.
        auto existing = column_names(std::string(name));
        for (auto& def : column_definitions(sql))
            if (!existing.count(ascii_lower(def.name)))
                columns.push_back({format_sql_name(info->name), std::move(def)});
    }
    if (columns.empty() && tables.empty()) return;

    WriteScope scope(*this);
    for (const auto& add : columns)
        execute("ALTER TABLE " + add.table_sql + " ADD COLUMN " + format_sql_name(add.column.name) + " " +
                add.column.definition)
            ->run();
    for (const auto& name : tables) create_table(name);
    get_tables(true);
    scope.commit();
}

void SkypeDatabase::ensure_internal_schema() {
    if (!is_open()) return;
    // Looks just at m_tables, so a map that is not filled yet also reports the names as missing.
    // That is why the check runs again after get_tables().
    auto missing = [&] {
        std::vector<std::string> names;
        std::lock_guard lock(m_cache_mutex);
        for (const auto& [name, sql] : internal_create_statements())
            if (!m_tables.count(std::string(name))) names.emplace_back(name);
        return names;
    };
    if (missing().empty()) return;
    // set_internal_option already holds this mutex when it calls here, so m_write_mutex must let
    // the same thread lock it again.
    std::unique_lock write_lock(m_write_mutex);
    get_tables();
    auto names = missing();  // another thread may have created them meanwhile
    if (names.empty()) return;
    WriteScope scope(*this);
    for (const auto& name : names) create_table(name);
    scope.commit();
    for (const auto& name : names) get_tables(true, name);
}

std::optional<Value> SkypeDatabase::get_internal_option(const std::string& name, bool reload) {
    // Reading never changes the file: without the options table no option is set.
    if (!is_open() || !get_table("_options_")) return std::nullopt;
    bool loaded;
    {
        std::lock_guard lock(m_cache_mutex);
        loaded = m_table_rows.count("_options_") > 0;
    }
    if (reload || !loaded) get_table_rows("_options_", true);
    auto row = get_table_object("_options_", Value(name));
    if (!row) return std::nullopt;
    return row->get("value");
}

void SkypeDatabase::set_internal_option(const std::string& name, const std::optional<Value>& value) {
    if (!is_open()) return;
    std::unique_lock write_lock(m_write_mutex);
    ensure_internal_schema();
    auto current = get_internal_option(name, true);
    // This also covers absent against absent, so past this line a missing value means that
    // *current exists. Going from none to 5 inserts, from 5 to 6 updates and from 6 to none
    // deletes.
    if (current == value) return;
    auto make_row = [&](const Value& v) {
        Row row;
        row.set("name", Value(name));
        row.set("value", v);
        return row;
    };
    if (!value) {
        delete_row("_options_", make_row(*current));
    } else if (!current) {
        insert_row("_options_", make_row(*value));
    } else {
        update_row("_options_", make_row(*value), make_row(*current));
    }
    get_table_rows("_options_", true);
}

}  // namespace parlaverse
