/*
 * Wraps SQLite connections, prepared statements, transactions and savepoints in owning types that
 * turn failed calls into exceptions. A connection prepares a statement or takes it from its cache;
 * the statement is bound, stepped and read, and its release gives it back for the next use of the
 * same text. Connection and statements share one lock, while a statement refers to the cache only
 * weakly, so one that outlives the cache is finalised instead. A thread's stop flag reaches
 * running statements through the progress handler. Transactions and savepoints roll back when
 * destroyed before they were finished.
 */
#include "db/sqlite.h"

#include <sqlite3.h>

#include <cstdio>
#include <list>
#include <map>
#include <mutex>
#include <system_error>

#include "core/text.h"

namespace fs = std::filesystem;

namespace parlaverse {

namespace {

// The low byte of a result code is its primary code and the higher bits add detail: 2067, a broken
// UNIQUE constraint, gives 19, which is SQLITE_CONSTRAINT.
std::string kind_for(int code) {
    switch (code & 0xFF) {
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT: return "DatabaseError";
        case SQLITE_CONSTRAINT: return "IntegrityError";
        default: return "OperationalError";
    }
}

// The connection's error for a failed call; the caller holds the connection's lock.
[[noreturn]] void fail(sqlite3* db, int rc) {
    // The message belongs to the connection and the next call on it may replace it, so it is
    // copied into a string here. Without a connection only the general text for the code is left.
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw SqliteError(rc, message);
}

void check(sqlite3* db, int rc) {
    if (rc != SQLITE_OK) fail(db, rc);
}

}  // namespace

// SQLite's own per-connection mutex is off (multi-thread mode), so this lock
// is what keeps two threads out of one connection: every call on the
// connection or its statements, and the reading of the error message it
// left, happens while holding it. Recursive, as SQLite's own mutex was. A
// thread holding it may take a statement cache's mutex, never the reverse.
struct ConnectionLock {
    std::recursive_mutex mutex;
};

namespace {

using DbLock = std::lock_guard<std::recursive_mutex>;

// With SQLITE_TRANSIENT SQLite copies text and blob bytes before the call returns. With
// SQLITE_STATIC it reads the caller's memory, which must then stay unchanged until the parameter
// is bound again or cleared. The index counts from 1.
void bind_value(sqlite3* db, sqlite3_stmt* stmt, int index, const Value& value,
                sqlite3_destructor_type keep = SQLITE_TRANSIENT) {
    int rc = SQLITE_OK;
    switch (value.type()) {
        case Value::Type::Null: rc = sqlite3_bind_null(stmt, index); break;
        case Value::Type::Integer: rc = sqlite3_bind_int64(stmt, index, value.integer()); break;
        case Value::Type::Real: rc = sqlite3_bind_double(stmt, index, value.real()); break;
        case Value::Type::Text:
            rc = sqlite3_bind_text64(stmt, index, value.bytes().data(), value.bytes().size(), keep,
                                     SQLITE_UTF8);
            break;
        case Value::Type::Blob:
            rc = sqlite3_bind_blob64(stmt, index, value.bytes().data(), value.bytes().size(), keep);
            break;
    }
    check(db, rc);
}

}  // namespace

using ParameterNames = std::shared_ptr<const std::vector<std::string>>;

// Each parameter's name without its ":" (or "@", "$"); empty for "?".
ParameterNames read_parameter_names(sqlite3_stmt* stmt) {
    auto names = std::make_shared<std::vector<std::string>>();
    int count = sqlite3_bind_parameter_count(stmt);
    names->reserve(static_cast<size_t>(count));
    for (int i = 1; i <= count; ++i) {
        const char* name = sqlite3_bind_parameter_name(stmt, i);
        // ":id" becomes "id", so that it matches the keys of a parameter map; a plain "?" has a
        // null name.
        names->emplace_back(name && *name ? name + 1 : "");
    }
    return names;
}

// Reset statements by their key (the SQL text and how it was prepared), the
// most recently returned first; the oldest go beyond CAPACITY.
struct StatementCache {
    static constexpr size_t CAPACITY = 32;
    std::mutex mutex;
    std::list<std::pair<std::string, sqlite3_stmt*>> entries;
    // Once set, returned statements are finalised rather than stored, and no more names are kept.
    bool closed = false;
    // Parameter names of the statements prepared through the cache, read
    // once per statement: SQLite finds a parameter's name by a linear
    // search, so reading every name for each binding of a long IN list
    // costs the square of its length.
    std::map<sqlite3_stmt*, ParameterNames> names;

    ParameterNames parameter_names(sqlite3_stmt* stmt) {
        {
            std::lock_guard lock(mutex);
            if (auto it = names.find(stmt); it != names.end()) return it->second;
        }
        ParameterNames read = read_parameter_names(stmt);
        std::lock_guard lock(mutex);
        if (!closed) names.emplace(stmt, read);
        return read;
    }

    // The entry leaves the list, so no two users hold the same statement at once. Two statements
    // with equal text can be out together and both come back; the key then stands twice and the
    // more recent is taken first.
    sqlite3_stmt* take(const std::string& key) {
        std::lock_guard lock(mutex);
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (it->first == key) {
                sqlite3_stmt* stmt = it->second;
                entries.erase(it);
                return stmt;
            }
        return nullptr;
    }

    // The caller holds the connection's lock.
    void give_back(std::string key, sqlite3_stmt* stmt) noexcept {
        // A reset statement holds no read open and no values of the last run.
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        // Starts as the returned statement itself, so that it is finalised below when the cache is
        // closed or the list cannot grow, instead of leaking.
        sqlite3_stmt* evicted = stmt;
        {
            std::lock_guard lock(mutex);
            if (!closed) {
                try {
                    entries.emplace_front(std::move(key), stmt);
                    evicted = nullptr;
                    // With 32 entries stored, the returned one makes 33 and the one at the back
                    // goes.
                    if (entries.size() > CAPACITY) {
                        evicted = entries.back().second;
                        entries.pop_back();
                    }
                    // The names must go before the statement is finalised: a later statement could
                    // get the same address and would find the wrong names.
                    if (evicted) names.erase(evicted);
                } catch (...) {
                }
            }
        }
        if (evicted) {
            if (evicted == stmt) {
                std::lock_guard lock(mutex);
                names.erase(stmt);
            }
            sqlite3_finalize(evicted);
        }
    }

    // The caller holds the connection's lock.
    void close() noexcept {
        // The entries are moved out under the mutex and finalised after it is let go. Statements
        // in use at this time are not in the list and are finalised when they are released.
        std::list<std::pair<std::string, sqlite3_stmt*>> old;
        {
            std::lock_guard lock(mutex);
            closed = true;
            old.swap(entries);
            names.clear();
        }
        for (auto& entry : old) sqlite3_finalize(entry.second);
    }
};

// ValueView

ValueView ValueView::of(const Value& value) {
    ValueView view;
    view.type = value.type();
    switch (view.type) {
        case Value::Type::Integer: view.integer = value.integer(); break;
        case Value::Type::Real: view.real = value.real(); break;
        case Value::Type::Text:
        // The view only borrows these bytes and is usable no longer than they are.
        case Value::Type::Blob: view.bytes = value.bytes(); break;
        case Value::Type::Null: break;
    }
    return view;
}

// Text is decoded here and not when the view is made, so views handed from one statement to
// another carry the stored bytes unchanged.
Value ValueView::value() const {
    switch (type) {
        case Value::Type::Integer: return Value(integer);
        case Value::Type::Real: return Value(real);
        case Value::Type::Text: return Value(decode_text(bytes));
        case Value::Type::Blob: return Value::blob(bytes);
        case Value::Type::Null: break;
    }
    return Value();
}

namespace {

// The stop flag of the innermost InterruptScope of this thread. SQLite calls
// the progress handler on the thread that runs the statement, so each worker
// sees its own flag only.
thread_local const std::atomic<bool>* t_stop = nullptr;

// Checked every few thousand virtual machine steps: cheap beside the work.
constexpr int INTERRUPT_CHECK_STEPS = 4000;

// A nonzero result makes SQLite stop the running statement with SQLITE_INTERRUPT, which step()
// throws and is_interrupted recognises. Relaxed order is enough, as no other data is read on the
// strength of the flag.
int check_interrupt(void*) { return t_stop && t_stop->load(std::memory_order_relaxed) ? 1 : 0; }

}  // namespace

// Scopes nest: each remembers the flag it replaces and puts it back at its end. They must
// therefore end in reverse order on the thread that made them, and the flag must outlive its
// scope.
InterruptScope::InterruptScope(const std::atomic<bool>& stop) noexcept : m_previous(t_stop) {
    t_stop = &stop;
}

InterruptScope::~InterruptScope() { t_stop = m_previous; }

bool is_interrupted(const std::exception& e) {
    auto* sqlite = dynamic_cast<const SqliteError*>(&e);
    return sqlite && (sqlite->code() & 0xFF) == SQLITE_INTERRUPT;
}

SqliteError::SqliteError(int code, const std::string& message)
    : Error(kind_for(code), message), m_code(code) {}

// Tells trouble with the file or its locks from errors in the SQL or the data. It looks at the
// exception itself first and then at those nested in it, so a general error wrapped around a full
// disk still counts.
bool is_storage_failure(const std::exception& e) {
    if (auto* sqlite = dynamic_cast<const SqliteError*>(&e)) {
        switch (sqlite->code() & 0xFF) {
            case SQLITE_FULL:
            case SQLITE_IOERR:
            case SQLITE_READONLY:
            case SQLITE_CORRUPT:
            case SQLITE_NOTADB:
            case SQLITE_BUSY:
            case SQLITE_LOCKED:
            case SQLITE_CANTOPEN:
                return true;
            default:
                break;
        }
    } else if (auto* os = dynamic_cast<const OsError*>(&e)) {
        if (is_storage_errno(os->code())) return true;
    } else if (auto* system = dynamic_cast<const std::system_error*>(&e)) {
        // On POSIX the value is an errno in these two categories; in another one the same number
        // could mean something else.
        if (system->code().category() == std::generic_category() ||
            system->code().category() == std::system_category())
            if (is_storage_errno(system->code().value())) return true;
    }
    try {
        // Does nothing when no exception is nested, and the function then ends with false.
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        return is_storage_failure(inner);
    } catch (...) {
    }
    return false;
}

// Statement

Statement::Statement(sqlite3* db, sqlite3_stmt* stmt, std::shared_ptr<ConnectionLock> lock,
                     std::weak_ptr<StatementCache> cache, std::string key)
    : m_db(db), m_stmt(stmt), m_lock(std::move(lock)), m_cache(std::move(cache)), m_key(std::move(key)) {}

Statement::Statement(Statement&& other) noexcept
    : m_db(other.m_db),
      m_stmt(other.m_stmt),
      m_lock(std::move(other.m_lock)),
      m_header(std::move(other.m_header)),
      m_done(other.m_done),
      m_clean(other.m_clean),
      m_stepped(other.m_stepped),
      m_held(std::move(other.m_held)),
      m_held_known(other.m_held_known),
      m_cache(std::move(other.m_cache)),
      m_key(std::move(other.m_key)) {
    // A null statement marks the moved-from object, whose destructor then has nothing to release.
    other.m_stmt = nullptr;
    other.m_db = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // The statement held so far must be returned or finalised before its pointer is
        // overwritten.
        release();
        m_db = other.m_db;
        m_stmt = other.m_stmt;
        m_lock = std::move(other.m_lock);
        m_header = std::move(other.m_header);
        m_done = other.m_done;
        m_clean = other.m_clean;
        m_stepped = other.m_stepped;
        m_held = std::move(other.m_held);
        m_held_known = other.m_held_known;
        m_cache = std::move(other.m_cache);
        m_key = std::move(other.m_key);
        other.m_stmt = nullptr;
        other.m_db = nullptr;
    }
    return *this;
}

Statement::~Statement() { release(); }

void Statement::release() noexcept {
    if (!m_stmt) return;
    // Held for both ways out, since resetting and finalising are calls on the connection. The
    // shared lock object stays alive through this statement even when the Connection is gone.
    DbLock lock(m_lock->mutex);
    if (auto cache = m_cache.lock())
        cache->give_back(std::move(m_key), m_stmt);
    else
        sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
}

namespace {

// Too many values are refused as well as too few.
void check_binding_count(int count, size_t supplied) {
    if (static_cast<int>(supplied) != count)
        throw Error("ProgrammingError", "Incorrect number of bindings supplied. The current statement uses " +
                                            std::to_string(count) + ", and there are " + std::to_string(supplied) +
                                            " supplied.");
}

}  // namespace

// Takes values by position or by name. A list must match the parameter count exactly, while names
// in a map that the statement does not use are ignored. A statement that has been stepped must be
// reset first, or SQLite refuses the binding.
void Statement::bind(const Params& params) {
    if (!m_stmt) return;
    DbLock lock(m_lock->mutex);
    m_clean = false;
    // Only rebind_views keeps track of which parameters hold a value, so after this its record no
    // longer fits.
    m_held_known = false;
    int count = sqlite3_bind_parameter_count(m_stmt);
    if (auto* list = std::get_if<std::vector<Value>>(&params)) {
        check_binding_count(count, list->size());
        for (int i = 0; i < count; ++i) bind_value(m_db, m_stmt, i + 1, (*list)[static_cast<size_t>(i)]);
        return;
    }
    const auto& map = std::get<std::map<std::string, Value>>(params);
    auto cache = m_cache.lock();
    // Once the connection is closed the cache is gone, and the names are read from the statement
    // directly.
    ParameterNames names = cache ? cache->parameter_names(m_stmt) : read_parameter_names(m_stmt);
    for (int i = 1; i <= count; ++i) {
        const std::string& name = (*names)[static_cast<size_t>(i - 1)];
        if (name.empty())
            throw Error("ProgrammingError", "Binding " + std::to_string(i) + " has no name, but you supplied a map.");
        auto it = map.find(name);
        if (it == map.end())
            throw Error("ProgrammingError", std::string("You did not supply a value for binding parameter ") +
                                                sqlite3_bind_parameter_name(m_stmt, i) + ".");
        bind_value(m_db, m_stmt, i, it->second);
    }
}

namespace {

// Binds a view that is not NULL without copying its bytes.
int bind_view(sqlite3_stmt* stmt, int index, const ValueView& v) {
    switch (v.type) {
        // The caller deals with NULL itself, as it may be able to skip the call.
        case Value::Type::Null: break;
        case Value::Type::Integer: return sqlite3_bind_int64(stmt, index, v.integer);
        case Value::Type::Real: return sqlite3_bind_double(stmt, index, v.real);
        case Value::Type::Text:
            return sqlite3_bind_text64(stmt, index, v.bytes.data(), v.bytes.size(), SQLITE_STATIC, SQLITE_UTF8);
        case Value::Type::Blob: return sqlite3_bind_blob64(stmt, index, v.bytes.data(), v.bytes.size(), SQLITE_STATIC);
    }
    return SQLITE_OK;
}

}  // namespace

// Binds a row over the previous one and leaves out NULLs that are already there. After (5, NULL,
// "a") comes (6, NULL, NULL): the first parameter is bound, the second skipped and the third set
// to NULL. The bytes are not copied, so they must last until the statement has run and been bound
// again or cleared.
void Statement::rebind_views(const std::vector<ValueView>& values) {
    if (!m_stmt) return;
    DbLock lock(m_lock->mutex);
    m_clean = false;
    int count = sqlite3_bind_parameter_count(m_stmt);
    check_binding_count(count, values.size());
    // When the old bindings are unknown, each parameter is taken to hold a value, so every NULL is
    // bound explicitly.
    if (!m_held_known) m_held.assign(static_cast<size_t>(count), true);
    m_held_known = false;  // until every parameter is bound
    for (int i = 0; i < count; ++i) {
        const ValueView& v = values[static_cast<size_t>(i)];
        size_t at = static_cast<size_t>(i);
        if (v.type != Value::Type::Null) {
            check(m_db, bind_view(m_stmt, i + 1, v));
            m_held[at] = true;
        } else if (m_held[at]) {
            check(m_db, sqlite3_bind_null(m_stmt, i + 1));
            m_held[at] = false;
        }
    }
    m_held_known = true;
}

// Makes the statement ready to run again with its values in place, which lets rebind_views skip
// repeated NULLs. As m_clean stays false, a later reset() still clears them.
void Statement::reset_keeping_bindings() {
    if (!m_stmt) return;
    m_header.reset();
    if (!m_stepped) return;
    DbLock lock(m_lock->mutex);
    sqlite3_reset(m_stmt);
    m_done = false;
    m_stepped = false;
}

// Passes over NULLs, so the statement must come from a full reset; after reset_keeping_bindings an
// old value would remain where the new one is NULL. The pointers must not be null, and the values
// must outlive the run.
void Statement::bind_static(const std::vector<const Value*>& values) {
    if (!m_stmt) return;
    DbLock lock(m_lock->mutex);
    m_clean = false;
    m_held_known = false;
    int count = sqlite3_bind_parameter_count(m_stmt);
    check_binding_count(count, values.size());
    // A reset statement holds NULL in every parameter; most of a copied
    // row's columns are NULL, and each binding takes the connection's mutex.
    for (int i = 0; i < count; ++i)
        if (!values[static_cast<size_t>(i)]->is_null())
            bind_value(m_db, m_stmt, i + 1, *values[static_cast<size_t>(i)], SQLITE_STATIC);
}

bool Statement::step() {
    // Without the test of m_done, another step after the end would make SQLite start the statement
    // again, and an INSERT would insert twice.
    if (!m_stmt || m_done) return false;
    DbLock lock(m_lock->mutex);
    m_clean = false;
    m_stepped = true;
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return true;
    // Set before a failure is thrown too, so after an error further steps return false until the
    // statement is reset.
    m_done = true;
    if (rc == SQLITE_DONE) return false;
    fail(m_db, rc);
}

// Built on first use and shared by the rows of a run, so the column names are not copied for each
// row. A statement without SQL gets an empty header.
const std::shared_ptr<const RowHeader>& Statement::header() {
    if (!m_header) {
        std::vector<std::string> names;
        if (m_stmt) {
            DbLock lock(m_lock->mutex);
            int n = sqlite3_column_count(m_stmt);
            for (int i = 0; i < n; ++i) {
                const char* name = sqlite3_column_name(m_stmt, i);
                names.emplace_back(name ? decode_text(name) : std::string());
            }
        }
        m_header = std::make_shared<RowHeader>(std::move(names));
    }
    return m_header;
}

// Valid only after a step that returned true, as the column values belong to the current row.
Row Statement::row() {
    const auto& h = header();
    std::vector<Value> values;
    values.reserve(h->size());
    // Each column's value is read through its sqlite3_value (one call on the
    // statement per column), all under one hold of the lock.
    DbLock lock(m_lock->mutex);
    for (int i = 0; i < static_cast<int>(h->size()); ++i) {
        sqlite3_value* v = sqlite3_column_value(m_stmt, i);
        switch (sqlite3_value_type(v)) {
            case SQLITE_INTEGER: values.emplace_back(static_cast<int64_t>(sqlite3_value_int64(v))); break;
            case SQLITE_FLOAT: values.emplace_back(sqlite3_value_double(v)); break;
            case SQLITE_TEXT: {
                // The text must be asked for before its length: the call may convert the value to
                // UTF-8, and the bytes are counted after that.
                auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
                int n = sqlite3_value_bytes(v);
                // As decode_text, without a string made on the way.
                std::string_view bytes(p ? p : "", static_cast<size_t>(n));
                // SQLite does not check that stored text is valid UTF-8; bytes that are not are
                // read as Latin-1.
                if (is_valid_utf8(bytes))
                    values.emplace_back(bytes);
                else
                    values.emplace_back(latin1_to_utf8(bytes));
                break;
            }
            case SQLITE_BLOB: {
                auto* p = static_cast<const char*>(sqlite3_value_blob(v));
                int n = sqlite3_value_bytes(v);
                // An empty blob comes back as a null pointer, which is turned into an empty view.
                values.push_back(Value::blob(std::string_view(p ? p : "", static_cast<size_t>(n))));
                break;
            }
            default: values.emplace_back(); break;
        }
    }
    return Row(h, std::move(values));
}

std::optional<Row> Statement::next() {
    if (!m_stmt) return std::nullopt;
    // One hold of the lock for the step and the reading of its row.
    DbLock lock(m_lock->mutex);
    // step() and row() lock again inside this hold, which works because the mutex is recursive.
    if (!step()) return std::nullopt;
    return row();
}

// Reads a row without copying its text and blobs. The views point into SQLite's memory and hold
// only until this statement is stepped, reset or released. The caller can pass the same vector for
// each row and so reuse its storage.
bool Statement::next_views(std::vector<ValueView>& out) {
    out.clear();
    if (!m_stmt) return false;
    DbLock lock(m_lock->mutex);
    if (!step()) return false;
    int n = sqlite3_column_count(m_stmt);
    // The vector was emptied above, so these are new views, and a NULL column cannot show the
    // value of the row before.
    out.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        sqlite3_value* v = sqlite3_column_value(m_stmt, i);
        ValueView& view = out[static_cast<size_t>(i)];
        switch (sqlite3_value_type(v)) {
            case SQLITE_INTEGER:
                view.type = Value::Type::Integer;
                view.integer = sqlite3_value_int64(v);
                break;
            case SQLITE_FLOAT:
                view.type = Value::Type::Real;
                view.real = sqlite3_value_double(v);
                break;
            case SQLITE_TEXT: {
                auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
                view.type = Value::Type::Text;
                view.bytes = std::string_view(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(v)));
                break;
            }
            case SQLITE_BLOB: {
                auto* p = static_cast<const char*>(sqlite3_value_blob(v));
                view.type = Value::Type::Blob;
                view.bytes = std::string_view(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(v)));
                break;
            }
            default: break;
        }
    }
    return true;
}

std::vector<Row> Statement::fetch_all() {
    // The lock is taken anew for each row, so other threads can use the connection between two of
    // them.
    std::vector<Row> rows;
    while (auto r = next()) rows.push_back(std::move(*r));
    return rows;
}

// Steps to the end and drops the rows; an error comes out of step() as an exception.
void Statement::run() {
    while (step()) {
    }
}

// Brings the statement back to its state before binding. Clearing matters for values bound without
// a copy as well, as the statement would otherwise keep pointers to memory the caller may have
// freed.
void Statement::reset() {
    if (!m_stmt) return;
    // The next run may see a changed schema (SQLite prepares again by itself).
    m_header.reset();
    // A statement reset after each run (as RowInserter does) would otherwise
    // clear every parameter twice per row.
    if (m_clean) return;
    DbLock lock(m_lock->mutex);
    // The result of the last step was already reported by step().
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    m_done = false;
    m_stepped = false;
    // From here until the next bind or step, every parameter is NULL, which bind_static counts on.
    m_clean = true;
    m_held_known = false;
}

// Connection

Connection::Connection(const fs::path& path, Mode mode) {
    // Multi-thread mode: SQLite's per-call mutex is replaced by m_lock.
    int flags = SQLITE_OPEN_NOMUTEX;
    switch (mode) {
        case Mode::ReadWrite: flags |= SQLITE_OPEN_READWRITE; break;
        case Mode::ReadOnly: flags |= SQLITE_OPEN_READONLY; break;
        case Mode::Create: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    // A failed open usually still yields a handle, which carries the message and has to be closed;
    // it is null when there was no memory for one.
    if (rc != SQLITE_OK) {
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        throw SqliteError(rc, message + ": " + path.string());
    }
    m_db = db;
    m_lock = std::make_shared<ConnectionLock>();
    m_cache = std::make_shared<StatementCache>();
    sqlite3_extended_result_codes(m_db, 0);
    // Installed once for the connection. The handler looks up the flag of whichever thread runs
    // the statement, so it needs no argument.
    sqlite3_progress_handler(m_db, INTERRUPT_CHECK_STEPS, check_interrupt, nullptr);
    try {
        // With this off, functions not marked innocuous cannot be called from views and triggers
        // stored in the database.
        exec("PRAGMA trusted_schema = OFF");
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the handle is
        // closed here.
        close();
        throw;
    }
}

Connection::Connection(Connection&& other) noexcept
    : m_db(other.m_db), m_lock(std::move(other.m_lock)), m_cache(std::move(other.m_cache)) {
    other.m_db = nullptr;
}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        m_db = other.m_db;
        m_lock = std::move(other.m_lock);
        m_cache = std::move(other.m_cache);
        other.m_db = nullptr;
    }
    return *this;
}

Connection::~Connection() { close(); }

// May be called twice: the second call finds neither cache nor handle. Cached statements are
// finalised first, as they would otherwise keep the connection open.
void Connection::close() noexcept {
    // A moved-from connection has no lock and nothing to close.
    if (!m_lock) return;
    DbLock lock(m_lock->mutex);
    if (m_cache) {
        m_cache->close();
        m_cache.reset();
    }
    if (m_db) {
        // A statement still being read keeps the connection until it is finalised.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

Statement Connection::prepare(std::string_view sql) const { return prepare_cached(sql, false); }

Statement Connection::prepare_single(std::string_view sql) const { return prepare_cached(sql, true); }

// Looks in the cache first and prepares only when the text is not there. The key starts with "1"
// or "0" because the plain way ignores text after the first statement: "A; B" accepted by it must
// not pass later as a single statement.
Statement Connection::prepare_cached(std::string_view sql, bool single) const {
    if (!m_db) throw SqliteError(SQLITE_MISUSE, "Cannot operate on a closed database.");
    // The same text prepared the same way was checked when first prepared.
    std::string key = (single ? "1" : "0") + std::string(sql);
    // Taking from the cache needs only the cache's own mutex. A statement found there was reset
    // and cleared when it came back.
    if (m_cache)
        if (sqlite3_stmt* cached = m_cache->take(key))
            return Statement(m_db, cached, m_lock, m_cache, std::move(key));
    DbLock lock(m_lock->mutex);
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        fail(m_db, rc);
    }
    if (single) {
        // SQLite sets tail just past the first statement. For "SELECT 1; SELECT 2" that is offset
        // 9, and the "S" found in the rest is refused; blanks and further semicolons are let
        // through.
        std::string_view rest = tail ? sql.substr(static_cast<size_t>(tail - sql.data())) : std::string_view();
        for (char c : rest)
            if (c != ';' && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
                sqlite3_finalize(stmt);
                throw Error("ProgrammingError", "You can only execute one statement at a time.");
            }
        // Text of only blanks or comments prepares without an error but yields no statement.
        if (!stmt) throw Error("ProgrammingError", "No statement to execute.");
    }
    // An empty statement is allowed here: binding it does nothing and stepping it returns false.
    if (!stmt) return Statement(m_db, nullptr, m_lock);
    return Statement(m_db, stmt, m_lock, m_cache, std::move(key));
}

// Runs every statement in the text, not just the first, which the savepoint's rollback needs.
void Connection::exec(const std::string& sql) const {
    if (!m_db) throw SqliteError(SQLITE_MISUSE, "Cannot operate on a closed database.");
    DbLock lock(m_lock->mutex);
    char* error = nullptr;
    int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errstr(rc);
        // SQLite allocated the message, so it is copied above and freed with SQLite's own
        // function.
        sqlite3_free(error);
        throw SqliteError(rc, message);
    }
}

// Only prepares and binds; the SQL runs when the caller steps the result. The values are copied in
// binding, so params need not outlive this call.
Statement Connection::execute(std::string_view sql, const Params& params) const {
    Statement stmt = prepare(sql);
    stmt.bind(params);
    return stmt;
}

// Counts the rows of the latest INSERT, UPDATE or DELETE on the connection, whichever thread ran
// it, so it should be read before another one follows. A closed connection gives 0.
int64_t Connection::changes() const {
    if (!m_db) return 0;
    DbLock lock(m_lock->mutex);
    return sqlite3_changes64(m_db);
}

int64_t Connection::last_insert_rowid() const {
    if (!m_db) return 0;
    DbLock lock(m_lock->mutex);
    return sqlite3_last_insert_rowid(m_db);
}

bool Connection::in_transaction() const {
    if (!m_db) return false;
    DbLock lock(m_lock->mutex);
    // SQLite leaves autocommit mode at BEGIN, and also at a SAVEPOINT opened outside a
    // transaction.
    return !sqlite3_get_autocommit(m_db);
}

// Copies the database to a file beside the target, "x.db.partial" for "x.db", and renames it when
// complete. A copy that fails halfway leaves an existing target as it was.
void Connection::backup_to(const fs::path& path) const {
    if (!m_db) throw SqliteError(SQLITE_MISUSE, "Cannot operate on a closed database.");
    fs::path temp = path;
    temp += ".partial";
    std::error_code ec;
    // Clears what an interrupted earlier backup may have left; the error is ignored, as there is
    // usually no such file.
    fs::remove(temp, ec);
    // The target is this thread's alone; the source is read under its lock,
    // let go only while waiting for another connection's write to end.
    sqlite3* dest = nullptr;
    int rc = sqlite3_open_v2(temp.c_str(), &dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK) {
        std::unique_lock lock(m_lock->mutex);
        sqlite3_backup* backup = sqlite3_backup_init(dest, "main", m_db, "main");
        if (!backup) {
            // SQLite leaves the reason for a failed start on the destination, not on the source.
            rc = sqlite3_errcode(dest);
        } else {
            do {
                // -1 asks for all remaining pages in one step; SQLITE_DONE ends the loop.
                rc = sqlite3_backup_step(backup, -1);
                if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
                    lock.unlock();
                    sqlite3_sleep(50);
                    lock.lock();
                }
            } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
            // Finishing frees the backup and returns SQLITE_OK after a full copy, or the error
            // that stopped it.
            rc = sqlite3_backup_finish(backup);
        }
    }
    // Read before the close below, which ends the life of the handle and its message.
    std::string message = dest ? sqlite3_errmsg(dest) : sqlite3_errstr(rc);
    sqlite3_close_v2(dest);
    if (rc != SQLITE_OK) {
        fs::remove(temp, ec);
        throw SqliteError(rc, "backup to " + path.string() + " failed: " + message);
    }
    // Both names are in the same directory, so the rename stays within it.
    fs::rename(temp, path, ec);
    if (ec) {
        fs::remove(temp, ec);
        throw Error("OSError", "could not write " + path.string() + ": " + ec.message());
    }
}

// Transaction

Transaction::Transaction(const Connection& connection) : m_connection(connection) {
    // BEGIN fails inside an open transaction, so these do not nest; a Savepoint does. If it
    // throws, the destructor does not run and no ROLLBACK is sent.
    m_connection.exec("BEGIN");
}

Transaction::~Transaction() {
    if (!m_done) {
        try {
            // SQLite may have rolled back by itself after a serious error, which makes this fail.
            // The exception is swallowed because one leaving a destructor would end the program.
            m_connection.exec("ROLLBACK");
        } catch (...) {
        }
    }
}

void Transaction::commit() {
    m_connection.exec("COMMIT");
    // Set only once COMMIT has succeeded; if it throws, the destructor still rolls back.
    m_done = true;
}

// Savepoint

Savepoint::Savepoint(const Connection& connection, std::string name)
    : m_connection(connection), m_name(std::move(name)) {
    // The name goes into the SQL unquoted, so it has to be a plain identifier.
    m_connection.exec("SAVEPOINT " + m_name);
}

Savepoint::~Savepoint() {
    if (!m_done) {
        try {
            // ROLLBACK TO undoes the changes but leaves the savepoint open, so RELEASE must follow
            // to remove it.
            m_connection.exec("ROLLBACK TO " + m_name + "; RELEASE " + m_name);
        } catch (...) {
        }
    }
}

void Savepoint::release() {
    // Releasing a savepoint inside a transaction leaves the final say to that transaction;
    // releasing one that was opened outside any transaction commits.
    m_connection.exec("RELEASE " + m_name);
    m_done = true;
}

}  // namespace parlaverse
