#pragma once
// Thin RAII wrappers over the SQLite C library: connection, statement (also
// the cursor that yields rows), transaction and online backup. Every C call
// goes through one check that turns failures into SqliteError.
//
// Connections are opened in SQLite's multi-thread mode (no mutex of its own
// per connection): a connection and its statements may be used from several
// threads because every C call on them holds the connection's lock, shared
// by the connection and each of its statements.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace parlaverse {

/// An SQLite failure: kind "DatabaseError" (not a database, corrupt),
/// "IntegrityError" (constraints) or "OperationalError" (the rest), with the
/// SQLite result code kept.
class SqliteError : public Error {
public:
    SqliteError(int code, const std::string& message);
    int code() const noexcept { return m_code; }

private:
    int m_code;
};

/// Whether the error, or one nested in it, is a failure of the storage
/// rather than of the data: SQLite's full, I/O, read-only, corrupt, busy and
/// locked results, and the operating system's storage errors. Loops that
/// log a row's failure and go on stop at these, since every later row
/// would fail alike and the result would be reported as whole.
bool is_storage_failure(const std::exception& e);

/// A column of a statement's current row where SQLite holds it, or a value
/// kept elsewhere: nothing copied. Text is the stored bytes, not yet checked
/// for UTF-8. Valid until its statement steps again, is reset or released
/// (or, made by of(), while the value lives).
struct ValueView {
    Value::Type type = Value::Type::Null;
    int64_t integer = 0;
    double real = 0;
    std::string_view bytes;  // text or BLOB; never a null pointer

    static ValueView of(const Value& value);
    /// The value as Statement::row() reads it (text decoded as decode_text does).
    Value value() const;
};

/// Prepared statements of a connection kept for the next use of the same SQL
/// text (defined in sqlite.cpp).
struct StatementCache;

/// The lock of one connection, held around every C call on it and on its
/// statements (defined in sqlite.cpp). Outlives the connection while a
/// statement of it does.
struct ConnectionLock;

/// A prepared statement; stepping it yields rows. Move-only; finalises itself,
/// or goes back (reset) to its connection's cache when it came from one.
class Statement {
public:
    Statement() = default;
    Statement(sqlite3* db, sqlite3_stmt* stmt, std::shared_ptr<ConnectionLock> lock,
              std::weak_ptr<StatementCache> cache = {}, std::string key = {});
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    void bind(const Params& params);
    /// Binds values by position without copying text or BLOB bytes: each
    /// value must stay alive and unchanged until the statement is reset or
    /// bound again. For a fresh or reset statement only: NULL values are
    /// left as the reset made them. For rows written many times with one
    /// statement.
    void bind_static(const std::vector<const Value*>& values);
    /// For a statement run again and again with rows of the same columns:
    /// binds views by position without copying (each must stay valid until
    /// the statement is reset or bound again; text is bound as it lies), over
    /// the bindings of the last run that reset_keeping_bindings() left (a
    /// NULL bound only where a value was), so that no run pays for clearing
    /// every parameter.
    void rebind_views(const std::vector<ValueView>& values);
    /// Makes the statement ready to run again, keeping its bindings for
    /// rebind_views() to replace; they must not be used before that.
    void reset_keeping_bindings();
    /// Runs the statement to its next row; false when done.
    bool step();
    /// The current row.
    Row row();
    /// Steps and returns the next row, or absent when done.
    std::optional<Row> next();
    /// Steps and reads the next row's columns as views into the statement
    /// (see ValueView), under one hold of the lock; false when done. For
    /// readers that hand the values on before stepping again: no column is
    /// copied or decoded.
    bool next_views(std::vector<ValueView>& out);
    /// Every remaining row.
    std::vector<Row> fetch_all();
    /// Runs the statement to its end, ignoring rows.
    void run();
    /// Makes the statement ready to run again with new bindings.
    void reset();
    const std::shared_ptr<const RowHeader>& header();

private:
    void release() noexcept;

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
    std::shared_ptr<ConnectionLock> m_lock;
    std::shared_ptr<const RowHeader> m_header;
    bool m_done = false;
    // Neither stepped nor bound since it was prepared, taken from the cache
    // (which resets) or reset: a reset would change nothing.
    bool m_clean = true;
    bool m_stepped = false;  // since it was prepared or reset
    // Which parameters hold a value, as rebind_views() last left them; when
    // not known (other bindings since), every NULL is bound.
    std::vector<bool> m_held;
    bool m_held_known = false;
    std::weak_ptr<StatementCache> m_cache;
    std::string m_key;
};

/// Rows of an executed statement, one at a time.
using Cursor = Statement;

class Connection {
public:
    enum class Mode { ReadWrite, ReadOnly, Create };

    Connection() = default;
    /// Opens the file in multi-thread mode, calls guarded by the connection's
    /// own lock. ReadWrite and ReadOnly never
    /// create a file. Foreign files are opened with their schema untrusted, so
    /// that their triggers and views cannot call functions with side effects.
    Connection(const std::filesystem::path& path, Mode mode);
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    bool is_open() const { return m_db != nullptr; }
    void close() noexcept;

    Statement prepare(std::string_view sql) const;
    /// Prepares exactly one statement: fails when text other than blanks and
    /// a semicolon follows it.
    Statement prepare_single(std::string_view sql) const;
    /// Runs SQL text that may hold several statements and returns no rows.
    void exec(const std::string& sql) const;
    Statement execute(std::string_view sql, const Params& params = std::vector<Value>{}) const;
    int64_t changes() const;
    int64_t last_insert_rowid() const;
    bool in_transaction() const;

    /// Copies the whole database into the file at path with SQLite's online
    /// backup (consistent even for a database in use or in WAL mode), written
    /// beside the target and renamed over it.
    void backup_to(const std::filesystem::path& path) const;

    /// The raw handle, for code that uses the connection from one thread only
    /// (it bypasses the connection's lock).
    sqlite3* handle() const { return m_db; }

private:
    /// A cached statement for the key, or a new one prepared from sql;
    /// single: fail unless sql holds exactly one statement.
    Statement prepare_cached(std::string_view sql, bool single) const;

    sqlite3* m_db = nullptr;
    std::shared_ptr<ConnectionLock> m_lock;
    // Statements are prepared once per distinct SQL text and reused: a
    // chunked read or a per-message lookup runs the same SQL many times, and
    // preparing costs more than running. Finalised before the connection closes.
    std::shared_ptr<StatementCache> m_cache;
};

/// Begins a transaction; rolls back on destruction unless committed.
class Transaction {
public:
    explicit Transaction(const Connection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    const Connection& m_connection;
    bool m_done = false;
};

/// While it lives, SQL that this thread runs on any connection stops soon
/// after the flag is set (a statement fails with SQLite's interrupt result),
/// so a worker inside a long query can be stopped without waiting for the
/// query's end. Other threads' statements on the same connection go on.
/// Scopes nest; the flag must outlive the scope.
class InterruptScope {
public:
    explicit InterruptScope(const std::atomic<bool>& stop) noexcept;
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

private:
    const std::atomic<bool>* m_previous;
};

/// Whether the error is a statement stopped by an InterruptScope's flag.
bool is_interrupted(const std::exception& e);

/// A named savepoint inside an open transaction: released by release(),
/// rolled back to (and released) on destruction otherwise, so a failed inner
/// step undoes only its own statements.
class Savepoint {
public:
    Savepoint(const Connection& connection, std::string name);
    ~Savepoint();
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;
    void release();

private:
    const Connection& m_connection;
    std::string m_name;
    bool m_done = false;
};

}  // namespace parlaverse
