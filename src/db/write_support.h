#pragma once
// What the write operations of SkypeDatabase share: the transaction scope of
// one operation and the statement builders that keep names from a file
// quoted and values in generated parameters. Not part of the public API.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/skype_database.h"
#include "db/sqlite.h"

namespace parlaverse {

/// One write operation. The outermost scope makes the backup and begins a
/// transaction; a scope opened while another is active (an operation called
/// by another) becomes a savepoint inside it. Without commit() the scope
/// rolls back its statements and the database re-reads what the caches may
/// have taken from them. Holds the database's write lock throughout, so
/// operations from different threads never share a transaction.
class SkypeDatabase::WriteScope {
public:
    explicit WriteScope(SkypeDatabase& db);
    ~WriteScope();
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;

    /// Commits (the outermost scope) or releases the savepoint, and stamps
    /// the database's last-modified time.
    void commit();

private:
    SkypeDatabase& m_db;
    std::unique_lock<std::recursive_mutex> m_lock;
    std::optional<Transaction> m_transaction;
    std::optional<Savepoint> m_savepoint;
    bool m_committed = false;
};

namespace write {

/// ":p0, :p1, ..." for count parameters starting at first.
std::string placeholders(size_t count, size_t first = 0);
/// ":p<index>".
std::string placeholder(size_t index);
/// The names quoted for SQL where needed, joined by ", ".
std::string quoted_list(const std::vector<std::string>& names);
/// Whether two names are the same to SQLite: equal but for ASCII case.
bool same_name(std::string_view a, std::string_view b);
/// Whether a declared column type is BLOB (case ignored).
bool is_blob_type(std::string_view type);
/// Text as the bytes it was read from (Latin-1 where it fits, else UTF-8),
/// as a BLOB; other values and empty text unchanged.
Value to_binary(const Value& value);
/// The value of a record's column: by exact name, else by name without
/// regard to ASCII case (SQLite's own rule for column names); NULL when absent.
const Value& lookup(const Row& record, const std::string& name);
/// A row in printed form for log lines: {'name': value, ...}.
std::string row_repr(const Row& row);

/// An INSERT of fixed columns, prepared once and run for many rows. Text
/// bound to a BLOB column is converted as blobs_to_binary does.
class RowInserter {
public:
    /// table_sql is the table name ready for SQL; columns are the table's
    /// table-information rows; names the columns to fill, in order.
    RowInserter(const Connection& connection, const std::string& table_sql, std::vector<std::string> names,
                const std::vector<Row>& columns, bool log);
    /// Inserts one row of values given in the order of names(); the new row id.
    int64_t insert(std::vector<Value> values);
    /// The same for values that the caller keeps: bound where they are,
    /// without copying their text.
    int64_t insert(const std::vector<const Value*>& values);
    /// The same for views (of another statement's current row, say), bound
    /// as they lie; text is written as the values row() reads would be:
    /// bytes that are not UTF-8 decoded as Latin-1, text bound to a BLOB
    /// column converted.
    int64_t insert(const std::vector<ValueView>& values);
    /// The same, converting the caller's views in place instead of copying
    /// them first; they are left as bound.
    int64_t insert_in_place(std::vector<ValueView>& values);
    const std::vector<std::string>& names() const { return m_names; }

private:
    int64_t run();
    int64_t run_views();

    const Connection& m_connection;
    std::vector<std::string> m_names;
    std::vector<bool> m_blob;
    std::vector<Value> m_converted;  // BLOB columns' values as bound
    std::vector<const Value*> m_bound;
    std::vector<ValueView> m_views;
    const std::vector<ValueView>* m_bound_views = nullptr;
    std::string m_sql;
    Statement m_statement;
    bool m_log;
};

/// Logs a statement as SkypeDatabase::execute does.
void log_statement(const std::string& sql, const Params& params);

}  // namespace write

}  // namespace parlaverse
