#include "db/write_support.h"

#include <ctime>
#include <map>

#include "core/conf.h"
#include "core/log.h"
#include "core/sql_name.h"
#include "core/text.h"

namespace parlaverse {

SkypeDatabase::WriteScope::WriteScope(SkypeDatabase& db) : m_db(db), m_lock(db.m_write_mutex) {
    if (m_db.m_write_depth == 0) {
        // The copy is taken before the transaction begins, so it never holds
        // half of this operation.
        m_db.ensure_backup();
        m_transaction.emplace(m_db.m_connection);
    } else {
        // A statement that failed badly (disk full, I/O error) may have made
        // SQLite roll the whole transaction back; a savepoint begun now would
        // start a transaction of its own and commit on release, outside the
        // group that the caller still believes in.
        if (!m_db.m_connection.in_transaction())
            throw Error("OperationalError", "the enclosing transaction of " + m_db.m_filename +
                                                " was rolled back; write operations refused until it ends");
        m_savepoint.emplace(m_db.m_connection, "write_" + std::to_string(m_db.m_write_depth));
    }
    ++m_db.m_write_depth;
}

SkypeDatabase::WriteScope::~WriteScope() {
    --m_db.m_write_depth;
    if (m_committed) return;
    // Rolls back on destruction of the transaction or savepoint.
    m_savepoint.reset();
    m_transaction.reset();
    m_db.reload_after_rollback();
}

void SkypeDatabase::WriteScope::commit() {
    if (m_savepoint) {
        m_savepoint->release();
    } else {
        m_transaction->commit();
    }
    m_committed = true;
    m_db.m_last_modified = std::time(nullptr);
}

struct SkypeDatabase::WriteGroup::State {
    explicit State(SkypeDatabase& db) : scope(db) {}
    WriteScope scope;
};

SkypeDatabase::WriteGroup::WriteGroup(SkypeDatabase& db) : m_state(std::make_unique<State>(db)) {}

SkypeDatabase::WriteGroup::~WriteGroup() = default;

void SkypeDatabase::WriteGroup::commit() { m_state->scope.commit(); }

void SkypeDatabase::reload_after_rollback() noexcept {
    try {
        {
            std::lock_guard lock(m_cache_mutex);
            clear_cached_records();
            if (!is_open()) return;
            if (m_tables_list) {
                read_table_list(std::nullopt);
            } else {
                m_tables.clear();
                auto cursor =
                    m_connection.execute("SELECT name, sql FROM sqlite_master WHERE type = 'table'");
                while (auto row = cursor.next()) {
                    TableInfo info{row->get("name").text(), row->get("sql").text(), std::nullopt,
                                   std::nullopt};
                    m_tables[ascii_lower(info.name)] = std::move(info);
                }
            }
        }
        update_accountinfo(false);
    } catch (...) {
        // The caches were emptied; the next read starts afresh.
    }
}

std::string SkypeDatabase::table_sql_name(const std::string& table) const {
    auto info = get_table(table);
    return format_sql_name(info ? info->name : table);
}

namespace write {

std::string placeholder(size_t index) { return ":p" + std::to_string(index); }

std::string placeholders(size_t count, size_t first) {
    std::string out;
    out.reserve(count * 7);
    for (size_t i = 0; i < count; ++i) {
        if (i) out += ", ";
        out += ":p";
        out += std::to_string(first + i);
    }
    return out;
}

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x == y) continue;
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string quoted_list(const std::vector<std::string>& names) {
    // Each copy operation prepares its statements again, with the same long
    // column lists; quoting them costs more than a short copied chat.
    thread_local std::map<std::vector<std::string>, std::string> recent;
    if (auto it = recent.find(names); it != recent.end()) return it->second;
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + format_sql_name(names[i]);
    if (recent.size() >= 64) recent.clear();
    recent.emplace(names, out);
    return out;
}

bool is_blob_type(std::string_view type) { return same_name(trim(type), "BLOB"); }

Value to_binary(const Value& value) {
    if (!value.is_text() || value.bytes().empty()) return value;
    // Bytes that were not UTF-8 arrived decoded as Latin-1; encoding back
    // gives exactly what was read.
    if (auto latin1 = utf8_to_latin1(value.bytes())) return Value::blob(std::move(*latin1));
    return Value::blob(value.bytes());
}

const Value& lookup(const Row& record, const std::string& name) {
    if (record.contains(name)) return record.get(name);
    std::string lower = ascii_lower(name);
    for (const auto& n : record.names())
        if (ascii_lower(n) == lower) return record.get(n);
    return record.get(name);
}

std::string row_repr(const Row& row) {
    std::string out = "{";
    for (size_t i = 0; i < row.size(); ++i)
        out += (i ? ", " : "") + quote_repr(row.names()[i]) + ": " + row.values()[i].repr();
    return out + "}";
}

void log_statement(const std::string& sql, const Params& params) {
    bool has_params = std::visit([](const auto& p) { return !p.empty(); }, params);
    log::info(has_params ? "SQL: " + sql + "\nParameters: " + params_repr(params) : "SQL: " + sql);
}

RowInserter::RowInserter(const Connection& connection, const std::string& table_sql,
                         std::vector<std::string> names, const std::vector<Row>& columns, bool log)
    : m_connection(connection), m_names(std::move(names)), m_log(log) {
    // Made for every copied chat: names are compared in place, no lower-case
    // copies made. The names mostly follow the columns' order, so each search
    // starts after the column found last.
    std::vector<std::pair<std::string_view, bool>> table;  // name, whether BLOB
    table.reserve(columns.size());
    for (const auto& c : columns) table.emplace_back(c.get("name").bytes(), is_blob_type(c.get("type").bytes()));
    m_blob.reserve(m_names.size());
    size_t next = 0;
    for (const auto& name : m_names) {
        bool blob = false;
        for (size_t k = 0; k < table.size(); ++k) {
            size_t i = (next + k) % table.size();
            if (same_name(table[i].first, name)) {
                blob = table[i].second;
                next = i + 1;
                break;
            }
        }
        m_blob.push_back(blob);
    }
    m_sql = m_names.empty() ? "INSERT INTO " + table_sql + " DEFAULT VALUES"
                            : "INSERT INTO " + table_sql + " (" + quoted_list(m_names) + ") VALUES (" +
                                  placeholders(m_names.size()) + ")";
    m_statement = m_connection.prepare_single(m_sql);
}

int64_t RowInserter::insert(std::vector<Value> values) {
    for (size_t i = 0; i < values.size() && i < m_blob.size(); ++i)
        if (m_blob[i]) values[i] = to_binary(values[i]);
    m_bound.clear();
    for (const auto& v : values) m_bound.push_back(&v);
    return run();
}

int64_t RowInserter::insert(const std::vector<const Value*>& values) {
    m_bound = values;
    m_converted.resize(m_blob.size());
    for (size_t i = 0; i < m_bound.size() && i < m_blob.size(); ++i)
        if (m_blob[i] && m_bound[i]->is_text() && !m_bound[i]->bytes().empty()) {
            m_converted[i] = to_binary(*m_bound[i]);
            m_bound[i] = &m_converted[i];
        }
    return run();
}

int64_t RowInserter::insert(const std::vector<ValueView>& values) {
    m_views = values;
    return insert_in_place(m_views);
}

int64_t RowInserter::insert_in_place(std::vector<ValueView>& values) {
    m_converted.resize(m_blob.size());
    for (size_t i = 0; i < values.size() && i < m_blob.size(); ++i) {
        ValueView& v = values[i];
        if (v.type != Value::Type::Text) continue;
        bool blob = m_blob[i] && !v.bytes.empty();
        if (!blob && is_valid_utf8(v.bytes)) continue;
        m_converted[i] = blob ? to_binary(v.value()) : v.value();
        v = ValueView::of(m_converted[i]);
    }
    m_bound_views = &values;
    return run_views();
}

int64_t RowInserter::run_views() {
    if (m_log) {
        std::vector<Value> params;
        for (const auto& v : *m_bound_views) params.push_back(v.value());
        log_statement(m_sql, params);
    }
    // The bindings stay between rows, each replaced by the next row's (a
    // NULL only where the last row had a value): clearing all of them after
    // every row cost more than binding. They are cleared when the statement
    // goes back to the connection's cache.
    m_statement.reset_keeping_bindings();
    m_statement.rebind_views(*m_bound_views);
    m_statement.run();
    int64_t id = m_connection.last_insert_rowid();
    m_statement.reset_keeping_bindings();
    m_bound_views = nullptr;
    return id;
}

int64_t RowInserter::run() {
    if (m_log) {
        std::vector<Value> params;
        for (const Value* v : m_bound) params.push_back(*v);
        log_statement(m_sql, params);
    }
    m_statement.reset();
    // The values outlive the statement's run; none of their text is copied.
    m_statement.bind_static(m_bound);
    m_statement.run();
    int64_t id = m_connection.last_insert_rowid();
    // Nothing may point at the caller's values once they are gone.
    m_statement.reset();
    m_bound.clear();
    return id;
}

}  // namespace write

}  // namespace parlaverse
