/*
 * Reads a table or a query's result in batches and lets a grid show, filter, sort, edit and export
 * the rows. A Reader steps the cursor on whichever thread calls it and packs each row into the
 * Arena; absorb() then takes the batch over to the grid's side, where a row's key is its index in
 * m_records. m_loaded lists the keys taken in, m_current those in view after filter and sort.
 * Edits stay in memory, tracked by flags and by m_new, m_changed and m_deleted, until save()
 * writes them or undo() drops them.
 */
#include "db/table_editor.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <numeric>
#include <set>

#include "core/error.h"
#include "core/log.h"
#include "core/sql_name.h"
#include "core/text.h"
#include "core/unicode.h"
#include "db/skype_database.h"
#include "db/sqlite.h"

namespace parlaverse {

namespace {

// A row is packed as one tag byte per column, then the column's bytes:
// NULL nothing; an integer as a zigzag varint, or (0 to 250) in the tag
// itself; a real as its 8 bytes; text and BLOBs as a varint length and the
// bytes as SQLite gave them (text not yet checked for UTF-8). Packing is
// exact, so two packed columns are equal exactly when their values are.
enum Tag : uint8_t { T_NULL = 0, T_INT = 1, T_REAL = 2, T_TEXT = 3, T_BLOB = 4, T_SMALL = 5 };
// The largest integer that fits in the tag byte: 250 is stored as tag 255, while 251 needs T_INT
// and a varint.
constexpr uint64_t SMALL_MAX = 255 - T_SMALL;

// Seven bits go in each byte, lowest first, with the high bit set while more follow: 300 becomes
// 0xAC 0x02, and a value below 128 takes one byte.
void put_varint(std::string& out, uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7f) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

// Leaves p on the byte after the varint. No end is checked, so p must stand at the start of a
// whole varint from put_varint(); a uint64_t takes at most ten bytes there, which keeps the shift
// at 63 or below.
uint64_t get_varint(const char*& p) {
    uint64_t v = 0;
    int shift = 0;
    while (true) {
        auto byte = static_cast<uint8_t>(*p++);
        v |= static_cast<uint64_t>(byte & 0x7f) << shift;
        if (!(byte & 0x80)) return v;
        shift += 7;
    }
}

// Appends one column to out; a row is the columns' results joined without separators. There is no
// column index, so a column can only be found by unpacking those before it.
void pack(std::string& out, const ValueView& v) {
    switch (v.type) {
        case Value::Type::Null:
            out.push_back(static_cast<char>(T_NULL));
            break;
        case Value::Type::Integer:
            if (v.integer >= 0 && static_cast<uint64_t>(v.integer) <= SMALL_MAX) {
                out.push_back(static_cast<char>(T_SMALL + v.integer));
            } else {
                out.push_back(static_cast<char>(T_INT));
                // Zigzag keeps small negative numbers short by moving the sign to the lowest bit:
                // -1 becomes 1, and 251 becomes 502, stored as 0xF6 0x03.
                put_varint(out,
                           (static_cast<uint64_t>(v.integer) << 1) ^ static_cast<uint64_t>(v.integer >> 63));
            }
            break;
        case Value::Type::Real: {
            out.push_back(static_cast<char>(T_REAL));
            char bytes[8];
            std::memcpy(bytes, &v.real, 8);
            out.append(bytes, 8);
            break;
        }
        case Value::Type::Text:
        case Value::Type::Blob:
            out.push_back(static_cast<char>(v.type == Value::Type::Text ? T_TEXT : T_BLOB));
            put_varint(out, v.bytes.size());
            out.append(v.bytes);
            break;
    }
}

void pack(std::string& out, const Value& value) { pack(out, ValueView::of(value)); }

// The column at p, p moved past it.
ValueView unpack(const char*& p) {
    // Text and BLOB views point into the packed row itself, so the result is valid only while
    // those bytes are. The caller must not go past the row's last column, since nothing marks the
    // end.
    ValueView v;
    auto tag = static_cast<uint8_t>(*p++);
    switch (tag) {
        case T_NULL:
            break;
        case T_INT: {
            uint64_t z = get_varint(p);
            v.type = Value::Type::Integer;
            // Undoes the zigzag: z = 1 gives 0 ^ -1 = -1, and z = 502 gives 251 ^ 0 = 251.
            v.integer = static_cast<int64_t>(z >> 1) ^ -static_cast<int64_t>(z & 1);
            break;
        }
        case T_REAL:
            v.type = Value::Type::Real;
            // Copied rather than read through a double pointer, because p follows bytes of varying
            // length and may not be aligned.
            std::memcpy(&v.real, p, 8);
            p += 8;
            break;
        case T_TEXT:
        case T_BLOB: {
            size_t size = get_varint(p);
            v.type = tag == T_TEXT ? Value::Type::Text : Value::Type::Blob;
            v.bytes = std::string_view(p, size);
            p += size;
            break;
        }
        default:
            v.type = Value::Type::Integer;
            v.integer = tag - T_SMALL;
            break;
    }
    return v;
}

// The packed bytes of one column.
std::string_view column_bytes(std::string_view packed, size_t col) {
    // Walks over the columns before col, so the cost grows with col. The row must have more than
    // col columns. The result lies inside packed, which set_text() relies on to find the bytes
    // before and after it.
    const char* p = packed.data();
    for (size_t i = 0; i < col; ++i) unpack(p);
    const char* start = p;
    unpack(p);
    return {start, static_cast<size_t>(p - start)};
}

// Finds one column by unpacking those before it, with the same precondition as column_bytes(). To
// read a whole row, calling unpack() in turn as make_row() does avoids walking the start again for
// each column.
ValueView view_at(std::string_view packed, size_t col) {
    const char* p = packed.data();
    for (size_t i = 0; i < col; ++i) unpack(p);
    return unpack(p);
}

// An integer or a fractional number from typed text: a comma read as a dot,
// a dot making it fractional; absent for anything else.
std::optional<Value> parse_number(std::string_view typed) {
    // "1,5" gives the real 1.5 and "12" the integer 12. A comma is never a thousands separator, so
    // "1,234" gives 1.234.
    std::string text(trim(typed));
    std::replace(text.begin(), text.end(), ',', '.');
    if (text.empty()) return std::nullopt;
    // std::from_chars takes no leading plus sign, so one is skipped here; a second one makes the
    // text no number.
    const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
    const char* end = text.data() + text.size();
    if (begin == end || *begin == '+') return std::nullopt;
    if (text.find('.') != std::string::npos) {
        double d = 0;
        // The fixed format takes no exponent: on "1.5e3" parsing stops at the e, short of the end,
        // and the text is refused.
        auto [ptr, ec] = std::from_chars(begin, end, d, std::chars_format::fixed);
        if (ec != std::errc() || ptr != end || !std::isfinite(d)) return std::nullopt;
        return Value(d);
    }
    int64_t i = 0;
    // The whole text must be used up and fit 64 bits: "12a" and "9223372036854775808" both give no
    // value.
    auto [ptr, ec] = std::from_chars(begin, end, i);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return Value(i);
}

bool is_number(const ValueView& v) { return v.type == Value::Type::Integer || v.type == Value::Type::Real; }
// A common type lets an integer and a real be compared, so that 1 equals 1.0. Where long double
// has a 64-bit mantissa, as on x86-64 Linux, it holds an int64_t exactly, which a double does not
// beyond 2^53.
long double number_of(const ValueView& v) {
    return v.type == Value::Type::Integer ? static_cast<long double>(v.integer)
                                          : static_cast<long double>(v.real);
}

bool is_numeric(ColumnKind kind) { return kind == ColumnKind::Integer || kind == ColumnKind::Real; }

// The shown text of a value: escapes in a BLOB column.
std::string shown_text(const ValueView& v, bool blob) {
    // NULL is shown like an empty text, so text filters and text sorting cannot tell the two
    // apart.
    if (v.type == Value::Type::Null) return "";
    // Goes by the column, not the value: text stored in a BLOB column is escaped as well, since
    // set_text() reads whatever is typed there as escapes.
    if (blob && (v.type == Value::Type::Text || v.type == Value::Type::Blob)) return escape_blob(v.bytes);
    return v.value().text();
}

// The filters as a row is tested against them: numbers compared as
// numbers, text found in the shown text without regard to case.
struct FilterSet {
    struct Filter {
        size_t col = 0;
        bool numeric = false;
        bool blob = false;
        long double number = 0;
        std::string lower;
    };
    std::vector<Filter> filters;

    // The filter values are prepared once here, so that passes() does not convert them again for
    // every row. The columns' kinds decide how each is compared, so a set must be built after a
    // query's columns have been typed.
    FilterSet(const std::map<size_t, Value>& given, const std::vector<GridColumn>& columns) {
        for (const auto& [col, value] : given) {
            if (col >= columns.size()) continue;
            Filter f;
            f.col = col;
            f.numeric = is_numeric(columns[col].kind);
            f.blob = columns[col].kind == ColumnKind::Blob;
            if (f.numeric)
                f.number = number_of(ValueView::of(value));
            else
                f.lower = unicode_lower(value.text());
            filters.push_back(std::move(f));
        }
    }
    bool empty() const { return filters.empty(); }
    // A row must pass every filter; with none it passes.
    bool passes(std::string_view packed) const {
        for (const auto& f : filters) {
            ValueView v = view_at(packed, f.col);
            if (f.numeric) {
                // NULL and text cells never match a numeric filter, not even one for 0.
                if (!is_number(v) || number_of(v) != f.number) return false;
            } else if (unicode_lower(shown_text(v, f.blob)).find(f.lower) == std::string::npos) {
                return false;
            }
        }
        return true;
    }
};

bool is_abort(const std::exception& e) {
    auto* sqlite = dynamic_cast<const SqliteError*>(&e);
    // Extended result codes keep the primary code in their low byte, so the mask also catches
    // SQLITE_ABORT_ROLLBACK: 516 & 0xFF is 4, SQLITE_ABORT.
    return sqlite && (sqlite->code() & 0xFF) == SQLITE_ABORT;
}

}  // namespace

ColumnKind column_kind(std::string_view declared_type) {
    // SQLite's rules for a column's affinity, in its order.
    std::string type = ascii_upper(declared_type);
    // The order decides for types that match several rules: "FLOATING POINT" contains INT and so
    // counts as Integer, although FLOA would match further down.
    if (type.find("INT") != std::string::npos) return ColumnKind::Integer;
    if (type.find("CHAR") != std::string::npos || type.find("CLOB") != std::string::npos ||
        type.find("TEXT") != std::string::npos)
        return ColumnKind::Text;
    if (type.find("BLOB") != std::string::npos) return ColumnKind::Blob;
    if (type.find("REAL") != std::string::npos || type.find("FLOA") != std::string::npos ||
        type.find("DOUB") != std::string::npos)
        return ColumnKind::Real;
    // Types such as NUMERIC or BOOLEAN, and columns declared without a type, end here; the editor
    // then filters and edits them as text.
    return ColumnKind::Other;
}

// Gives printable ASCII that unescape_blob() turns back into the same bytes. The backslash is
// doubled so that it cannot be taken for the start of an escape. Bytes from 0x80 up are escaped
// one by one, so "é" in UTF-8 becomes \xc3\xa9.
std::string escape_blob(std::string_view bytes) {
    static const char* HEX = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c >= 0x20 && c < 0x7f) {
            out.push_back(ch);
        } else {
            out += "\\x";
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 0xf]);
        }
    }
    return out;
}

// The reverse of escape_blob(), but looser: unescaped characters of any kind pass as their bytes,
// and hex digits may be upper case. An unknown or cut-off escape makes the whole text absent, so
// that a typing slip does not store other bytes than meant.
std::optional<std::string> unescape_blob(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out.push_back(text[i]);
            continue;
        }
        // A backslash at the very end has nothing to escape.
        if (++i >= text.size()) return std::nullopt;
        switch (text[i]) {
            case '\\':
                out.push_back('\\');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'x': {
                // Here i stands on the x and both digits must follow: \x41 gives the byte 65,
                // while \x4 at the end of the text is refused.
                if (i + 2 >= text.size()) return std::nullopt;
                int high = hex(text[i + 1]), low = hex(text[i + 2]);
                if (high < 0 || low < 0) return std::nullopt;
                out.push_back(static_cast<char>(high * 16 + low));
                // Stops on the second digit; the loop's own step then moves past it.
                i += 2;
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return out;
}

std::string cell_tooltip(const Value& value, const std::string& column, bool blob) {
    // Only a large integer in a column whose name hints at a time is read as seconds and shown as
    // local time; the others are shown as they are.
    if (value.is_integer() && value.integer() > 100000000) {
        std::string name = unicode_lower(column);
        if (name.find("time") != std::string::npos || name.find("history") != std::string::npos) {
            std::time_t t = static_cast<std::time_t>(value.integer());
            std::tm tm{};
            char buffer[64];
            // Years beyond 9999 are not taken for dates: 1700000000000 read as seconds would land
            // tens of thousands of years ahead, so the plain number is shown.
            if (localtime_r(&t, &tm) && tm.tm_year + 1900 <= 9999 &&
                std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &tm))
                return buffer;
            return value.text();
        }
    }
    std::string text = shown_text(ValueView::of(value), blob);
    if (char_count(text) > 1000) text = utf8_prefix(text, 1000) + "..";
    return text;
}

// ------------------------------------------------------------------ storage

// Packed rows live in large blocks that are only ever appended to: a row
// edited is packed anew, its earlier bytes left in place, so a snapshot for
// an export may read them on another thread while the grid goes on.
struct TableEditor::Arena {
    // The usual block size, 1 MiB; a longer row gets a block of its own size.
    static constexpr size_t BLOCK = size_t(1) << 20;
    // Guards the blocks and the write position, since a reading thread stores rows while the
    // grid's thread stores edited ones.
    std::mutex mutex;
    std::vector<std::shared_ptr<char[]>> blocks;
    char* pos = nullptr;
    size_t left = 0;

    // Copies the bytes in and returns where they lie. The address holds for as long as the block
    // does, because blocks are never moved, even when the vector of pointers to them grows.
    std::string_view put(std::string_view bytes) {
        // The view for an empty row has a null pointer, so callers test for empty before they
        // unpack.
        if (bytes.empty()) return {};
        std::lock_guard lock(mutex);
        // A row is never split over two blocks. With 200 bytes left and 300 to store, a new block
        // is begun and the 200 stay unused.
        if (bytes.size() > left) {
            size_t size = std::max(BLOCK, bytes.size());
            blocks.emplace_back(new char[size]);
            pos = blocks.back().get();
            left = size;
        }
        char* start = pos;
        std::memcpy(start, bytes.data(), bytes.size());
        pos += bytes.size();
        left -= bytes.size();
        return {start, bytes.size()};
    }
    // Shares the blocks rather than copying their bytes. Whoever holds the result can read every
    // row stored so far, even after the editor is gone; later rows go to other bytes, so they do
    // not disturb that reading.
    std::vector<std::shared_ptr<char[]>> keep() {
        std::lock_guard lock(mutex);
        return blocks;
    }
};

// The cursor's side: read on whichever thread calls, the rows kept for the
// grid's thread to take in. A cursor stopped midway (an interrupted read, a
// rollback on the connection) is opened again after the last row read: by
// row id for a table, else by running the query again and skipping.
struct TableEditor::Reader {
    std::shared_ptr<SkypeDatabase> db;
    std::shared_ptr<Arena> arena;
    std::string sql;         // as first run
    std::string resume_sql;  // a table's rows after a row id; empty without row ids
    bool has_rowid = false;

    // Held for the whole of a batch. Where both mutexes are needed, this one is taken first and
    // pending_mutex second; keep that order, or two threads can deadlock.
    std::mutex mutex;  // the cursor and what follows
    std::optional<Cursor> cursor;
    bool broken = false;
    int64_t read = 0;                 // rows read from the cursor
    std::atomic<int64_t> fetched{0};  // the same, for other threads
    int64_t last_rowid = 0;

    // Held only for short moves of data, so that absorb() on the grid's thread need not wait for a
    // batch still being read.
    std::mutex pending_mutex;
    std::vector<Record> pending;
    bool done = false;  // under pending_mutex too: the cursor has ended or closed
    std::string error;  // under pending_mutex: why the cursor ended early

    // A cursor placed after the rows read so far.
    void reopen() {
        cursor.reset();
        // Before the first row last_rowid is still 0, and a table may hold negative row ids, so
        // the first statement is run again instead. Going on by row id relies on the cursor
        // yielding rows in rising row id order: after last_rowid 7310 the next row is the first
        // above it.
        if (has_rowid && read > 0) {
            cursor = db->execute(resume_sql, std::vector<Value>{Value(last_rowid)});
        } else {
            cursor = db->execute(sql);
            std::vector<ValueView> skipped;
            // Passes over the rows already delivered, so a late restart costs as much as reading
            // them again, and it relies on the query giving its rows in the same order.
            for (int64_t i = 0; cursor && i < read; ++i)
                if (!cursor->next_views(skipped)) break;
        }
        broken = false;
    }

    // The caller holds mutex. The cursor is dropped before done is set, so whoever sees done knows
    // that no statement is still open here.
    void finish() {
        cursor.reset();
        std::lock_guard lock(pending_mutex);
        done = true;
    }

    // Reads up to count rows into pending and tells whether to go on: false once the rows have
    // ended, failed or been interrupted. A batch filled by the very last row still gives true; the
    // next call then finds the end. Rows read before a failure or an interrupt are delivered all
    // the same.
    bool run(size_t count) {
        std::lock_guard lock(mutex);
        {
            std::lock_guard pending_lock(pending_mutex);
            if (done) return false;
        }
        std::vector<Record> batch;
        // Capped, because count is only an upper limit and may be far above the rows there are.
        batch.reserve(std::min<size_t>(count, 8192));
        std::vector<ValueView> views;
        std::string packed;
        bool retried = false;
        while (batch.size() < count) {
            try {
                if (!cursor || broken) reopen();
                if (!cursor || !cursor->next_views(views)) {
                    finish();
                    break;
                }
            } catch (const std::exception& e) {
                // An interrupt is not an error: the reader is only marked broken, and the next
                // run() opens the cursor again after the last row counted.
                if (is_interrupted(e)) {
                    broken = true;
                    break;
                }
                // A rollback on the connection ends its open reads; the rows
                // go on from where they were, once.
                if (is_abort(e) && !retried) {
                    retried = true;
                    broken = true;
                    continue;
                }
                // Any other failure ends the reading for good. The message waits in error for
                // absorb() to pass to the grid's side.
                log::exception("Error reading rows from " + db->filename() + ".", e);
                {
                    std::lock_guard pending_lock(pending_mutex);
                    error = e.what();
                }
                finish();
                break;
            }
            Record record;
            size_t first = 0;
            // The SELECT puts the row id first. It is kept in the record and left out of the
            // packed bytes, so that packed column i is m_columns[i].
            if (has_rowid && !views.empty()) {
                record.rowid = views[0].integer;
                record.flags = HAS_ROWID;
                last_rowid = record.rowid;
                first = 1;
            }
            packed.clear();
            for (size_t i = first; i < views.size(); ++i) pack(packed, views[i]);
            std::string_view stored = arena->put(packed);
            record.data = stored.data();
            record.size = static_cast<uint32_t>(stored.size());
            batch.push_back(record);
            // Counted only once the row is in the batch, so that reopen() neither skips nor
            // repeats one.
            ++read;
        }
        fetched = read;
        std::lock_guard pending_lock(pending_mutex);
        // Copying the records is enough, since the row bytes they point to stay in the arena.
        pending.insert(pending.end(), batch.begin(), batch.end());
        return !done && !broken;
    }

    // Waits for a run() under way on another thread. Later calls of run() return false at once.
    void close() {
        std::lock_guard lock(mutex);
        finish();
    }
};

// ------------------------------------------------------------------ GridRows

struct GridRows::State {
    std::vector<std::shared_ptr<char[]>> blocks;  // keeps the held rows alive
    // Views into blocks, in the grid's order, already filtered and sorted when the export was set
    // up.
    std::vector<std::string_view> held;
    size_t next_held = 0;
    std::shared_ptr<const RowHeader> header;
    std::vector<std::string> names;
    std::vector<GridColumn> columns;
    std::map<size_t, Value> filter_values;
    std::optional<FilterSet> filters;
    int64_t row_count = 0;
    // The rows not yet read, from a cursor of its own.
    std::optional<TableEditor::Reader> rest;
    // The packed form of the unread row being tested, reused from row to row; make() turns it into
    // values of its own before the next one overwrites it.
    std::string packed;
};

GridRows::GridRows(std::unique_ptr<State> state) : m_state(std::move(state)) {}
GridRows::GridRows(GridRows&&) noexcept = default;
GridRows& GridRows::operator=(GridRows&&) noexcept = default;
GridRows::~GridRows() = default;

const std::vector<std::string>& GridRows::columns() const { return m_state->names; }
int64_t GridRows::row_count() const { return m_state->row_count; }

// Yields the rows the grid held first, in its order, then the rest from a cursor of its own in
// that cursor's order, with the grid's filters applied. A read failure is thrown to the caller, so
// an export cut short is not taken for a whole one.
std::optional<Row> GridRows::next() {
    State& s = *m_state;
    auto make = [&](std::string_view packed) {
        std::vector<Value> values;
        values.reserve(s.names.size());
        const char* p = packed.data();
        for (size_t i = 0; i < s.names.size(); ++i)
            values.push_back(packed.empty() ? Value() : unpack(p).value());
        return Row(s.header, std::move(values));
    };
    if (s.next_held < s.held.size()) return make(s.held[s.next_held++]);
    if (!s.rest) return std::nullopt;
    if (!s.filters) s.filters.emplace(s.filter_values, s.columns);
    auto& r = *s.rest;
    std::vector<ValueView> views;
    while (true) {
        if (!r.cursor || r.broken) r.reopen();
        if (!r.cursor || !r.cursor->next_views(views)) {
            // Closes the cursor as soon as the rows end, rather than when the export object is
            // destroyed; later calls then return absent at once.
            s.rest.reset();
            return std::nullopt;
        }
        ++r.read;
        // The row is packed only because FilterSet tests packed rows, so that an export and the
        // grid judge a row by the same code.
        s.packed.clear();
        for (size_t i = r.has_rowid ? 1 : 0; i < views.size(); ++i) pack(s.packed, views[i]);
        if (r.has_rowid && !views.empty()) r.last_rowid = views[0].integer;
        if (s.filters->passes(s.packed)) return make(s.packed);
    }
}

// --------------------------------------------------------------- the editor

TableEditor::TableEditor(std::shared_ptr<SkypeDatabase> db, const std::string& table, const std::string& sql)
    : m_db(std::move(db)), m_arena(std::make_shared<Arena>()), m_reader(std::make_shared<Reader>()) {
    // Opens the cursor at once, so that a bad table name or bad SQL throws here, but steps no row
    // of it yet. A non-empty sql makes a read-only view of a query, and the table name is then not
    // looked at.
    if (!m_db || !m_db->is_open()) throw Error("DatabaseError", "The database is closed.");
    m_reader->db = m_db;
    m_reader->arena = m_arena;
    m_is_query = !sql.empty();
    // A result's columns carry no type here: all start as text, and take_in() types them by the
    // first row. The number of rows is not known either and grows as they are read.
    if (m_is_query) {
        m_sql = sql;
        auto cursor = m_db->execute(sql);
        if (!cursor) throw Error("DatabaseError", "The database is closed.");
        for (const auto& name : cursor->header()->names())
            m_columns.push_back(GridColumn{name, "TEXT", false, ColumnKind::Text});
        m_reader->sql = sql;
        m_reader->cursor = std::move(*cursor);
    } else {
        std::vector<Row> columns = m_db->get_table_columns(table);
        auto info = m_db->get_table(table);
        if (!info || columns.empty()) throw Error("DatabaseError", "no such table: " + table);
        m_table = info->name;
        std::set<std::string> names;
        for (const Row& c : columns) {
            GridColumn column{c.get("name").text(), c.get("type").text(), c.get("pk").integer() > 0};
            column.kind = column_kind(column.type);
            // Lowered because SQLite compares column names without regard to case: a column named
            // RowID hides the row id just as rowid does.
            names.insert(ascii_lower(column.name));
            m_columns.push_back(std::move(column));
        }
        std::string name = format_sql_name(m_table);
        // The row id under a name no column has; a table without row ids
        // (or with columns of all three names) is read by its columns alone.
        std::string rowid;
        for (const char* candidate : {"rowid", "_rowid_", "oid"})
            if (!names.count(candidate)) {
                rowid = candidate;
                break;
            }
        std::optional<Cursor> cursor;
        if (!rowid.empty()) {
            std::string alias = "ROWID" + std::to_string(static_cast<int64_t>(std::time(nullptr)));
            m_sql = "SELECT " + rowid + " AS " + alias + ", * FROM " + name;
            try {
                // Fails for a table without row ids, which is the reason for the catch below.
                // has_rowid is set only after success, so a failure leaves it false and the plain
                // SELECT takes over.
                cursor = m_db->execute(m_sql);
                m_reader->has_rowid = true;
                m_reader->resume_sql = m_sql + " WHERE " + rowid + " > ?";
            } catch (const std::exception&) {
                cursor.reset();
            }
        }
        if (!m_reader->has_rowid) {
            m_sql = "SELECT * FROM " + name;
            cursor = m_db->execute(m_sql);
        }
        if (!cursor) throw Error("DatabaseError", "The database is closed.");
        m_reader->sql = m_sql;
        // Lets the grid know its full height before the rows are read. The table may change
        // between this count and the reading, so on_exhausted() sets the number again at the end.
        auto count = m_db->execute("SELECT COUNT(*) AS rows FROM " + name);
        auto row = count ? count->next() : std::nullopt;
        m_row_count = row ? row->get("rows").integer() : 0;
        m_reader->cursor = std::move(*cursor);
    }
    std::vector<std::string> names;
    for (const auto& c : m_columns) names.push_back(c.name);
    // Shared by every row made. Typing a query's columns later changes their type and kind but not
    // their names, so the header stays right.
    m_header = std::make_shared<const RowHeader>(std::move(names));
}

TableEditor::~TableEditor() { close(); }

void TableEditor::close() {
    // Ends the reading, then takes in what was still pending. The rows loaded so far remain
    // usable, and with nothing more to come the row count falls to them.
    m_reader->close();
    absorb();
}

int64_t TableEditor::row_count() const {
    // Without a filter the rows not yet read are included. With one, only those found so far
    // count, since nobody knows how many of the rest will pass.
    return m_filters.empty() ? m_row_count : static_cast<int64_t>(m_current.size());
}

bool TableEditor::exhausted() const {
    std::lock_guard lock(m_reader->pending_mutex);
    // Both tests are needed: after the cursor has ended, its last rows may still wait for
    // absorb().
    return m_reader->done && m_reader->pending.empty();
}

// May run on a worker thread: it touches only the reader and the arena, never m_records or the
// lists of keys. The rows appear in the grid after absorb().
bool TableEditor::read_ahead(size_t count) { return m_reader->run(count); }

int64_t TableEditor::fetched() const { return m_reader->fetched; }

// For the grid's thread, which owns m_records and the key lists. Swapping under the lock keeps the
// reader waiting only for a moment. The first error is kept.
size_t TableEditor::absorb() {
    std::vector<Record> batch;
    bool done = false;
    {
        std::lock_guard lock(m_reader->pending_mutex);
        batch.swap(m_reader->pending);
        done = m_reader->done;
        if (m_error.empty()) m_error = m_reader->error;
    }
    size_t added = batch.size();
    if (!batch.empty()) take_in(std::move(batch));
    if (done) on_exhausted();
    return added;
}

void TableEditor::take_in(std::vector<Record> records) {
    // Must come before the filters are built, since they go by the columns' kinds. A NULL in the
    // first row leaves its column as text.
    if (m_is_query && !m_typed && !records.empty()) {
        // A query's columns are typed by its first row.
        m_typed = true;
        std::string_view first = records.front().packed();
        for (size_t i = 0; i < m_columns.size() && !first.empty(); ++i) {
            ValueView v = view_at(first, i);
            if (v.type == Value::Type::Integer) {
                m_columns[i].type = "INTEGER";
                m_columns[i].kind = ColumnKind::Integer;
            } else if (v.type == Value::Type::Real) {
                m_columns[i].type = "REAL";
                m_columns[i].kind = ColumnKind::Real;
            }
        }
    }
    std::optional<FilterSet> filters;
    if (!m_filters.empty()) filters.emplace(m_filters, m_columns);
    for (const Record& record : records) {
        // Counts the rows the grid has taken in, which can lag behind the reader's own count.
        // export_rows() starts its cursor from here, so that rows still pending are not lost.
        ++m_cursor_read;
        if (record.flags & HAS_ROWID) m_cursor_last_rowid = record.rowid;
        // m_records only grows, also when rows are deleted, so a key stays valid for the life of
        // the editor.
        auto key = static_cast<uint32_t>(m_records.size());
        m_records.push_back(record);
        m_loaded.push_back(key);
        if (!filters || filters->passes(record.packed())) m_current.push_back(key);
    }
    // A table's count already includes the rows not yet read, so only a query's count grows.
    if (m_is_query) m_row_count += static_cast<int64_t>(records.size());
}

void TableEditor::on_exhausted() {
    // The count read at the start may be out of date by now.
    m_row_count = static_cast<int64_t>(m_loaded.size() - m_deleted.size());
}

void TableEditor::read_sync(size_t count) {
    // Reads on the calling thread, first waiting for any worker's batch, and takes in that batch
    // as well.
    m_reader->run(count);
    absorb();
}

// Reads until the view holds the row. One batch may not be enough, since a filter can reject all
// of it.
void TableEditor::seek_to_row(int64_t row) {
    while (row >= static_cast<int64_t>(m_current.size()) && !exhausted()) {
        size_t before = m_loaded.size();
        // For row 250 with 100 rows in view, 151 are wanted. The loop's condition keeps the
        // subtraction above zero.
        size_t want = static_cast<size_t>(row + 1) - m_current.size();
        read_sync(std::max(want, CHUNK));
        // No new row and no end means the read was interrupted; going on would loop without
        // progress.
        if (m_loaded.size() == before && !exhausted()) break;  // stopped
    }
}

void TableEditor::seek_ahead(bool to_end) {
    if (to_end) {
        while (!exhausted()) {
            size_t before = m_loaded.size();
            read_sync(8192);
            if (m_loaded.size() == before && !exhausted()) break;
        }
        return;
    }
    seek_to_row(row_count() + static_cast<int64_t>(CHUNK) - 1);
}

uint32_t TableEditor::key_at(int64_t row) const {
    // UINT32_MAX stands for no row: one out of range, or not loaded or not matching yet.
    if (row < 0 || row >= static_cast<int64_t>(m_current.size())) return UINT32_MAX;
    return m_current[static_cast<size_t>(row)];
}

Value TableEditor::value(int64_t row, size_t col) const {
    uint32_t key = key_at(row);
    if (key == UINT32_MAX || col >= m_columns.size()) return Value();
    // Reads loaded rows only; for others the result is NULL, and no read is started from here.
    std::string_view packed = m_records[key].packed();
    if (packed.empty()) return Value();
    return view_at(packed, col).value();
}

std::string TableEditor::text(int64_t row, size_t col) const {
    uint32_t key = key_at(row);
    if (key == UINT32_MAX || col >= m_columns.size()) return "";
    std::string_view packed = m_records[key].packed();
    if (packed.empty()) return "";
    return shown_text(view_at(packed, col), m_columns[col].kind == ColumnKind::Blob);
}

std::string TableEditor::tooltip(int64_t row, size_t col) const {
    if (col >= m_columns.size()) return "";
    return cell_tooltip(value(row, col), m_columns[col].name, m_columns[col].kind == ColumnKind::Blob);
}

std::optional<Row> TableEditor::row(int64_t row) const {
    uint32_t key = key_at(row);
    if (key == UINT32_MAX) return std::nullopt;
    return make_row(m_records[key].packed());
}

bool TableEditor::is_new(int64_t row) const {
    uint32_t key = key_at(row);
    return key != UINT32_MAX && (m_records[key].flags & NEW);
}

bool TableEditor::is_changed(int64_t row) const {
    uint32_t key = key_at(row);
    return key != UINT32_MAX && (m_records[key].flags & CHANGED);
}

Row TableEditor::make_row(std::string_view packed) const {
    std::vector<Value> values;
    values.reserve(m_columns.size());
    // One pass over the packed row: each unpack() leaves p at the next column, so the columns must
    // be taken in order.
    const char* p = packed.data();
    for (size_t i = 0; i < m_columns.size(); ++i)
        values.push_back(packed.empty() ? Value() : unpack(p).value());
    return Row(m_header, std::move(values));
}

std::string_view TableEditor::store(const std::vector<Value>& values) {
    std::string packed;
    for (const auto& v : values) pack(packed, v);
    return m_arena->put(packed);
}

// Returns false, with the row untouched, when the text does not suit the column. The row in memory
// changes only; save() writes it.
bool TableEditor::set_text(int64_t row, size_t col, const std::string& text) {
    uint32_t key = key_at(row);
    if (m_is_query || key == UINT32_MAX || col >= m_columns.size()) return false;
    Record& record = m_records[key];
    const GridColumn& column = m_columns[col];
    ValueView current = view_at(record.packed(), col);
    Value value;
    if (is_numeric(column.kind)) {
        // Blank text in a numeric column means NULL, which is why value is left as it began.
        if (!trim(text).empty()) {
            auto number = parse_number(text);
            if (!number) return false;
            value = *number;
        }
    } else if (column.kind == ColumnKind::Blob) {
        auto bytes = unescape_blob(text);
        if (!bytes) return false;
        // Text stored in a BLOB column stays text.
        value =
            current.type == Value::Type::Text && is_valid_utf8(*bytes) ? Value(*bytes) : Value::blob(*bytes);
    } else {
        // In the other columns empty text is stored as empty text, not as NULL.
        value = Value(text);
    }
    std::string cell;
    pack(cell, value);
    std::string_view before = column_bytes(record.packed(), col);
    // Compared as packed bytes, type included: the integer 5 typed over the real 5.0 counts as an
    // edit.
    if (cell == before) return true;

    // The row packed anew: the other columns' bytes as they were.
    std::string packed;
    // The row (7, "ab", NULL) is 0C | 03 02 61 62 | 00. Putting "x" in the second column takes the
    // one byte before it, the new cell 03 01 78, and the one byte after it.
    packed.append(record.packed().data(), static_cast<size_t>(before.data() - record.packed().data()));
    packed += cell;
    const char* rest = before.data() + before.size();
    packed.append(rest, static_cast<size_t>(record.packed().data() + record.packed().size() - rest));
    // Only the first edit makes a backup, so it keeps the values as read through later edits. It
    // is just a view, good because the arena never overwrites a row. A new row has no stored
    // values to return to and gets none.
    if (!(record.flags & (NEW | CHANGED))) {
        m_backups[key] = record.packed();
        record.flags |= CHANGED;
        m_changed.push_back(key);
    }
    if ((record.flags & CHANGED) && packed == m_backups[key]) {
        // Every value back as it was: no change left.
        record.data = m_backups[key].data();
        record.size = static_cast<uint32_t>(m_backups[key].size());
        record.flags &= static_cast<uint8_t>(~CHANGED);
        m_backups.erase(key);
        std::erase(m_changed, key);
        return true;
    }
    // The earlier bytes stay where they are, perhaps still read by an export; the record now
    // points to the new ones.
    std::string_view stored = m_arena->put(packed);
    record.data = stored.data();
    record.size = static_cast<uint32_t>(stored.size());
    return true;
}

CellState TableEditor::state(int64_t row, size_t col) const {
    uint32_t key = key_at(row);
    if (key == UINT32_MAX || col >= m_columns.size()) return CellState::Plain;
    const Record& record = m_records[key];
    if (record.flags & NEW) return CellState::Inserted;
    if (!(record.flags & CHANGED)) return CellState::Plain;
    auto backup = m_backups.find(key);
    if (backup == m_backups.end()) return CellState::RowChanged;
    // Equal bytes mean that this cell is as it was and only another one in the row changed.
    return column_bytes(record.packed(), col) == column_bytes(backup->second, col) ? CellState::RowChanged
                                                                                   : CellState::CellChanged;
}

std::string TableEditor::column_label(size_t col) const {
    if (col >= m_columns.size()) return "";
    std::string label = m_columns[col].name;
    if (m_sort_col == col) label += m_descending ? " ↑" : " ↓";
    auto filter = m_filters.find(col);
    if (filter != m_filters.end()) {
        if (is_numeric(m_columns[col].kind))
            label += "\n= " + filter->second.text();
        else
            label += "\nlike \"" + filter->second.text() + "\"";
    }
    return label;
}

// ------------------------------------------------------------------ changes

void TableEditor::insert_rows(size_t count) {
    if (m_is_query) return;
    // T_NULL is a single byte, so a row of NULLs is one such byte per column: three for three
    // columns.
    std::string nulls(m_columns.size(), static_cast<char>(T_NULL));
    std::vector<uint32_t> keys;
    for (size_t i = 0; i < count; ++i) {
        std::string_view stored = m_arena->put(nulls);
        Record record;
        record.data = stored.data();
        record.size = static_cast<uint32_t>(stored.size());
        record.flags = NEW;
        keys.push_back(static_cast<uint32_t>(m_records.size()));
        m_records.push_back(record);
        m_new.push_back(keys.back());
    }
    // New rows go to the top of both lists, in the order they were made, and are shown whatever
    // the filter says. They did not come from the cursor, so m_cursor_read stays as it is.
    m_loaded.insert(m_loaded.begin(), keys.begin(), keys.end());
    m_current.insert(m_current.begin(), keys.begin(), keys.end());
    m_row_count += static_cast<int64_t>(count);
}

void TableEditor::delete_rows(int64_t row, size_t count) {
    if (m_is_query || row < 0 || count == 0) return;
    // Loads the rows to be deleted first, since only rows in the view can be; those past the end
    // are skipped.
    seek_to_row(row + static_cast<int64_t>(count) - 1);
    for (size_t i = 0; i < count && row < static_cast<int64_t>(m_current.size()); ++i) {
        // The index stays the same in each round, because erasing a key moves the next row into
        // its place.
        uint32_t key = m_current[static_cast<size_t>(row)];
        m_current.erase(m_current.begin() + row);
        Record& record = m_records[key];
        if (record.flags & CHANGED) {
            // Deleted by its values as they were before the edit.
            auto backup = m_backups.find(key);
            if (backup != m_backups.end()) {
                record.data = backup->second.data();
                record.size = static_cast<uint32_t>(backup->second.size());
                m_backups.erase(backup);
            }
            record.flags &= static_cast<uint8_t>(~CHANGED);
            std::erase(m_changed, key);
        }
        // A new row was never written, so it is forgotten: save() has nothing to delete and undo()
        // does not bring it back. Its record stays in m_records, since removing it would shift the
        // other keys.
        if (record.flags & NEW) {
            record.flags = DELETED;
            std::erase(m_new, key);
            std::erase(m_loaded, key);
        } else {
            // The key stays in m_loaded, where refilter() passes over it by its flag, and in
            // m_deleted for save() or undo().
            record.flags |= DELETED;
            m_deleted.push_back(key);
        }
        --m_row_count;
    }
}

bool TableEditor::is_changed() const { return !m_changed.empty() || !m_new.empty() || !m_deleted.empty(); }

std::string TableEditor::changed_info() const {
    std::vector<std::string> parts;
    for (const auto& [count, word] : {std::pair{m_new.size(), "new"}, std::pair{m_changed.size(), "changed"},
                                      std::pair{m_deleted.size(), "deleted"}})
        if (count) parts.push_back(fmt::format("{} {} row{}", count, word, count == 1 ? "" : "s"));
    return join(parts, ", ");
}

// Writes edits, new rows and deletions in one group and touches the grid's lists only after the
// commit. If anything throws before that, the flags, backups and lists are as they were, and the
// edits can be saved again or undone.
void TableEditor::save() {
    if (m_is_query || !is_changed()) return;
    auto rowid_of = [](const Record& r) {
        return r.flags & HAS_ROWID ? std::optional<int64_t>(r.rowid) : std::nullopt;
    };
    auto unaddressable = [&] {
        return Error("DatabaseError", "A row of table " + m_table +
                                          " cannot be addressed: it has no row id "
                                          "and no primary key.");
    };
    std::vector<std::pair<uint32_t, int64_t>> inserted;
    {
        SkypeDatabase::WriteGroup group(*m_db);
        for (uint32_t key : m_changed)
            if (!m_db->update_row(m_table, make_row(m_records[key].packed()), make_row(m_backups.at(key)),
                                  rowid_of(m_records[key])))
                throw unaddressable();
        for (uint32_t key : m_new) {
            // Only the values given: the table's defaults fill the rest.
            Row full = make_row(m_records[key].packed());
            std::vector<std::string> names;
            std::vector<Value> values;
            for (size_t i = 0; i < full.size(); ++i)
                if (!full.values()[i].is_null()) {
                    names.push_back(full.names()[i]);
                    values.push_back(full.values()[i]);
                }
            // The id is kept aside and put into the record only after the commit, so a failed save
            // leaves no row marked with an id it does not have.
            auto id = m_db->insert_row(m_table, Row(std::make_shared<const RowHeader>(names), values));
            if (!id) throw Error("DatabaseError", "The database is closed.");
            inserted.emplace_back(key, *id);
        }
        // An edited row got its first values back when it was deleted, so the values passed here
        // are the ones read from the database.
        for (uint32_t key : m_deleted)
            if (!m_db->delete_row(m_table, make_row(m_records[key].packed()), rowid_of(m_records[key])))
                throw unaddressable();
        group.commit();
    }
    m_db->clear_cache_rows(m_table);

    // Written: the grid takes what the database now holds.
    for (uint32_t key : m_changed) m_records[key].flags &= static_cast<uint8_t>(~CHANGED);
    m_changed.clear();
    m_backups.clear();
    std::vector<size_t> keys;
    for (size_t i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].pk) keys.push_back(i);
    for (const auto& [key, id] : inserted) {
        Record& record = m_records[key];
        // From now on the row is an ordinary one, and a later edit or deletion passes this id to
        // the database.
        record.flags = static_cast<uint8_t>((record.flags & ~NEW) | HAS_ROWID);
        record.rowid = id;
        // SQLite fills an INTEGER PRIMARY KEY left NULL with the new row id, so the grid shows
        // that id in the column without reading the row again.
        if (keys.size() == 1 && m_columns[keys[0]].kind == ColumnKind::Integer &&
            view_at(record.packed(), keys[0]).type == Value::Type::Null) {
            Row values = make_row(record.packed());
            std::vector<Value> filled = values.values();
            filled[keys[0]] = Value(id);
            std::string_view stored = store(filled);
            record.data = stored.data();
            record.size = static_cast<uint32_t>(stored.size());
        }
    }
    m_new.clear();
    // The rows are gone from the table now. m_row_count went down when they were deleted, and
    // taking them out of both lists keeps it equal to loaded minus deleted.
    std::set<uint32_t> gone(m_deleted.begin(), m_deleted.end());
    std::erase_if(m_loaded, [&](uint32_t key) { return gone.count(key) > 0; });
    m_deleted.clear();
}

void TableEditor::undo() {
    // Deleted rows come back at the end of the view: after every row.
    if (!m_deleted.empty()) seek_ahead(true);
    // The backups are views of the first values, so undoing an edit only points the record back at
    // them.
    for (uint32_t key : m_changed) {
        Record& record = m_records[key];
        auto backup = m_backups.find(key);
        if (backup != m_backups.end()) {
            record.data = backup->second.data();
            record.size = static_cast<uint32_t>(backup->second.size());
        }
        record.flags &= static_cast<uint8_t>(~CHANGED);
    }
    m_changed.clear();
    m_backups.clear();
    std::set<uint32_t> dropped(m_new.begin(), m_new.end());
    // The records stay because keys are indexes; only the lists forget them.
    for (uint32_t key : m_new) m_records[key].flags = DELETED;
    std::erase_if(m_current, [&](uint32_t key) { return dropped.count(key) > 0; });
    std::erase_if(m_loaded, [&](uint32_t key) { return dropped.count(key) > 0; });
    m_row_count -= static_cast<int64_t>(m_new.size());
    m_new.clear();
    std::optional<FilterSet> filters;
    if (!m_filters.empty()) filters.emplace(m_filters, m_columns);
    // These keys never left m_loaded, so it is enough to clear the flag, add the rows that pass
    // the filter to the view and count them again.
    for (uint32_t key : m_deleted) {
        Record& record = m_records[key];
        record.flags &= static_cast<uint8_t>(~DELETED);
        if (!filters || filters->passes(record.packed())) m_current.push_back(key);
        ++m_row_count;
    }
    m_deleted.clear();
}

// ---------------------------------------------------------- sort and filter

bool TableEditor::add_filter(size_t col, const std::string& text) {
    if (col >= m_columns.size()) return false;
    Value value(text);
    if (is_numeric(m_columns[col].kind)) {
        auto number = parse_number(text);
        if (!number) return false;
        value = *number;
    }
    m_filters[col] = value;
    refilter();
    return true;
}

// The same test as in add_filter(), without setting anything or reading rows.
bool TableEditor::takes_filter(size_t col, const std::string& text) const {
    return col < m_columns.size() && (!is_numeric(m_columns[col].kind) || parse_number(text));
}

void TableEditor::remove_filter(size_t col, bool refresh) {
    // Without refresh the view keeps its old rows until refilter() runs, so several filters can be
    // dropped at the cost of one pass.
    m_filters.erase(col);
    if (refresh) refilter();
}

void TableEditor::clear_filter(bool refresh) {
    m_filters.clear();
    if (refresh) refilter();
}

void TableEditor::refilter() {
    // Rows not yet read cannot be tested, so the whole table or query is loaded first.
    seek_ahead(true);
    std::optional<FilterSet> filters;
    if (!m_filters.empty()) filters.emplace(m_filters, m_columns);
    // Rebuilt from m_loaded, so without a sort column the rows return to the order of loading, new
    // rows first.
    m_current.clear();
    for (uint32_t key : m_loaded) {
        const Record& record = m_records[key];
        if (record.flags & DELETED) continue;
        if (!filters || filters->passes(record.packed())) m_current.push_back(key);
    }
    apply_sort();
}

void TableEditor::sort_column(size_t col) {
    if (col >= m_columns.size()) return;
    // Loaded to the end first, since sorting part of the rows would leave later ones appended out
    // of place.
    seek_ahead(true);
    // Flips at every call, also when another column is chosen.
    m_descending = !m_descending;
    m_sort_col = col;
    apply_sort();
}

void TableEditor::apply_sort() {
    // Without a sort column the view keeps the order it has.
    if (!m_sort_col) return;
    size_t col = *m_sort_col;
    std::vector<ValueView> views;
    views.reserve(m_current.size());
    bool numeric = true;
    for (uint32_t key : m_current) {
        std::string_view packed = m_records[key].packed();
        views.push_back(packed.empty() ? ValueView() : view_at(packed, col));
        // Decided by the values found, not by the declared type: one text or BLOB in the column
        // makes the whole of it sort as text, where "10" comes before "9". A column of NULLs alone
        // counts as numeric.
        if (views.back().type != Value::Type::Null && !is_number(views.back())) numeric = false;
    }
    std::vector<uint32_t> order(m_current.size());
    std::iota(order.begin(), order.end(), 0u);
    if (numeric) {
        // Numbers as numbers, NULL lowest.
        std::vector<std::pair<bool, long double>> keys;
        // The flag is compared before the number: NULL gives (false, 0), below (true, -5) and
        // (true, 3).
        keys.reserve(views.size());
        for (const auto& v : views)
            keys.emplace_back(v.type != Value::Type::Null, is_number(v) ? number_of(v) : 0);
        if (m_descending)
            std::stable_sort(order.begin(), order.end(),
                             [&](uint32_t a, uint32_t b) { return keys[b] < keys[a]; });
        else
            std::stable_sort(order.begin(), order.end(),
                             [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
    } else {
        // Lowered once per row, since a sort compares each key many times.
        std::vector<std::string> keys;
        keys.reserve(views.size());
        bool blob = m_columns[col].kind == ColumnKind::Blob;
        for (const auto& v : views) keys.push_back(unicode_lower(shown_text(v, blob)));
        // Swapping the operands instead of reversing an ascending result keeps equal rows in the
        // order they had.
        if (m_descending)
            std::stable_sort(order.begin(), order.end(),
                             [&](uint32_t a, uint32_t b) { return keys[b] < keys[a]; });
        else
            std::stable_sort(order.begin(), order.end(),
                             [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
    }
    std::vector<uint32_t> sorted;
    sorted.reserve(order.size());
    // The sort moved indexes into m_current, so that the keys could stay in place; here they are
    // turned back into row keys.
    for (uint32_t i : order) sorted.push_back(m_current[i]);
    m_current.swap(sorted);
}

// ------------------------------------------------------------------- export

GridRows TableEditor::export_rows() const {
    // Takes a snapshot on the grid's thread that another thread can then read. Later edits, sorts
    // and filters do not reach it, since it has its own lists and an edit never overwrites packed
    // bytes.
    auto state = std::make_unique<GridRows::State>();
    state->blocks = m_arena->keep();
    state->held.reserve(m_current.size());
    for (uint32_t key : m_current) state->held.push_back(m_records[key].packed());
    state->header = m_header;
    state->names = m_header->names();
    state->columns = m_columns;
    state->filter_values = m_filters;
    // May be an estimate while rows are unread: the table's count from the start or, with a
    // filter, only the matches so far.
    state->row_count = row_count();
    if (!exhausted()) {
        // The rest from a cursor of its own, opened where the grid's is.
        auto& rest = state->rest.emplace();
        rest.db = m_db;
        rest.sql = m_reader->sql;
        rest.resume_sql = m_reader->resume_sql;
        rest.has_rowid = m_reader->has_rowid;
        // The grid's position, not the reader's: with 5000 rows read but 4000 taken in, the export
        // goes on after row 4000, as the held rows end there.
        rest.read = m_cursor_read;
        rest.last_rowid = m_cursor_last_rowid;
        // Makes the first next() that needs it open the cursor, on the thread that runs the
        // export.
        rest.broken = true;
    }
    return GridRows(std::move(state));
}

}  // namespace parlaverse
