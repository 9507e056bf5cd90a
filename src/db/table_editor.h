#pragma once
// The rows of one table, or of one query, as a data grid shows and edits
// them: read from an open cursor only as far as asked, held compactly (each
// row packed into one run of bytes in a shared arena, so that a million rows
// take about what they take in the file), sorted and filtered in memory, and
// for a table, edited, inserted and deleted in memory until the changes are
// saved in one transaction or undone.
//
// Threads: every member is for one thread (the window's), except
// read_ahead(), which another thread may call while that thread works on
// the rows already taken in; what it reads waits until absorb() takes it in,
// in order. Typed text and filters never reach SQL but as bound values;
// table and column names only quoted.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"

namespace parlaverse {

class SkypeDatabase;

/// How a column takes typed text and filters, from its declared type as
/// SQLite gives a type its affinity; a query's columns are Text until their
/// first row is read, then Integer or Real where that row holds a number.
enum class ColumnKind { Integer, Real, Text, Blob, Other };

struct GridColumn {
    std::string name;
    std::string type;  // as declared, or "INTEGER", "REAL", "TEXT" for a query
    bool pk = false;
    ColumnKind kind = ColumnKind::Text;
};

/// The kind of a declared column type.
ColumnKind column_kind(std::string_view declared_type);

/// What a cell's colour shows: an inserted row, a changed row, a changed
/// cell in a changed row, or nothing.
enum class CellState { Plain, Inserted, RowChanged, CellChanged };

/// Bytes as a cell shows them in a BLOB column: printable ASCII as it is,
/// a backslash doubled, line ends and tabs as \n, \r, \t, every other byte
/// as \xHH.
std::string escape_blob(std::string_view bytes);
/// The bytes back from such text; absent when an escape cannot be read.
std::optional<std::string> unescape_blob(std::string_view text);

/// The hover text of a cell: the value as text, cut to 1000 characters plus
/// ".."; an integer above 100000000 in a column whose name holds "time" or
/// "history" as the local date and time it encodes ("%Y-%m-%d %H:%M:%S"),
/// or as the number when it encodes none.
std::string cell_tooltip(const Value& value, const std::string& column, bool blob = false);

/// Rows read back for an export, on any thread: the rows held when it was
/// made (as they were then), then the rows not yet read, from a cursor of
/// its own. Keeps what it reads alive by itself.
class GridRows {
public:
    GridRows(GridRows&&) noexcept;
    GridRows& operator=(GridRows&&) noexcept;
    ~GridRows();
    /// The next row (the grid's columns by name), or absent at the end.
    std::optional<Row> next();
    const std::vector<std::string>& columns() const;
    /// How many rows there are as far as known (the grid's row count).
    int64_t row_count() const;

private:
    friend class TableEditor;
    struct State;
    explicit GridRows(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

class TableEditor {
public:
    /// Rows a query reads at a time, and the rows read ahead of the last one asked for.
    static constexpr size_t CHUNK = 100;

    /// A grid of the table (sql empty), or of the query's result
    /// (read-only). A table grid counts its rows and opens its cursor; a
    /// query grid prepares its statement and reads nothing yet (see
    /// read_ahead). Throws when the SQL fails.
    TableEditor(std::shared_ptr<SkypeDatabase> db, const std::string& table, const std::string& sql = "");
    ~TableEditor();
    TableEditor(const TableEditor&) = delete;
    TableEditor& operator=(const TableEditor&) = delete;

    bool is_query() const { return m_is_query; }
    /// The table's name as the schema writes it (empty for a query).
    const std::string& table() const { return m_table; }
    /// The SQL that reads the rows.
    const std::string& sql() const { return m_sql; }
    const std::vector<GridColumn>& columns() const { return m_columns; }
    const std::shared_ptr<SkypeDatabase>& db() const { return m_db; }

    // Size and reading.

    /// The rows the grid has: for a table its count, kept up to date by
    /// changes; for a query the rows read so far; the shown rows while
    /// filters are set.
    int64_t row_count() const;
    /// The rows taken in, shown or not (deleted ones among them).
    size_t rows_read() const { return m_loaded.size(); }
    /// The rows held in shown order: positions below it need no reading.
    size_t rows_shown() const { return m_current.size(); }
    /// Rows read from the cursor so far, taken in or not; for any thread.
    int64_t fetched() const;
    /// Whether every row of the cursor has been taken in.
    bool exhausted() const;
    /// Reads until the row at this position is held (or the cursor ends).
    void seek_to_row(int64_t row);
    /// Reads a chunk beyond the row count, or everything.
    void seek_ahead(bool to_end = false);
    /// For another thread: reads up to count more rows and keeps them for
    /// absorb(); false once the cursor has ended. A read stopped by an
    /// InterruptScope leaves the cursor to be opened again where it was.
    bool read_ahead(size_t count);
    /// Takes in the rows read ahead; how many.
    size_t absorb();
    /// Closes the cursor: no more rows are read.
    void close();
    /// Why the cursor ended before its last row (a failing step), once taken in.
    const std::string& error() const { return m_error; }

    // Cells, by shown position.

    /// The value, NULL for a position not held.
    Value value(int64_t row, size_t col) const;
    /// The value as the cell shows it: empty for NULL, escapes in a BLOB column.
    std::string text(int64_t row, size_t col) const;
    /// Stores typed text (table grids only): a number or nothing for an
    /// Integer or Real column, escapes read back for a BLOB column, else the
    /// text. False, changing nothing, when refused. A row whose values are
    /// all back as they were is no longer changed.
    bool set_text(int64_t row, size_t col, const std::string& text);
    CellState state(int64_t row, size_t col) const;
    std::string tooltip(int64_t row, size_t col) const;
    /// The header: the name, " ↑" or " ↓" on the sorted column, and on a
    /// second line 'like "%s"' or "= %s" for a filtered one.
    std::string column_label(size_t col) const;
    /// The row at a position (columns by name), absent when not held.
    std::optional<Row> row(int64_t row) const;
    /// Markers of the row at a position.
    bool is_new(int64_t row) const;
    bool is_changed(int64_t row) const;

    // Changes (table grids).

    /// count empty rows at the top.
    void insert_rows(size_t count = 1);
    /// Removes count rows from the position: rows from the database are kept
    /// (as they were before any edit) to be deleted when saving, new ones
    /// forgotten.
    void delete_rows(int64_t row, size_t count = 1);
    bool is_changed() const;
    /// Rows deleted and not yet saved.
    size_t deleted_rows() const { return m_deleted.size(); }
    /// "1 new row, 2 changed rows, 3 deleted rows", the counts that are not 0.
    std::string changed_info() const;
    /// Writes every change in one transaction: changed rows, then new rows,
    /// then deleted rows. On failure nothing is written, the changes stay
    /// as they were, and the error is thrown.
    void save();
    /// Restores changed rows, drops new rows, brings deleted rows back at the
    /// end (reading every row first).
    void undo();

    // Sorting and filtering; both read every row first.

    /// A number for an Integer or Real column (a comma read as a dot), the
    /// text otherwise; false, changing nothing, for text that is no number.
    bool add_filter(size_t col, const std::string& text);
    /// Whether add_filter would take the text for the column.
    bool takes_filter(size_t col, const std::string& text) const;
    void remove_filter(size_t col, bool refresh = true);
    void clear_filter(bool refresh = true);
    const std::map<size_t, Value>& filters() const { return m_filters; }
    /// Flips the direction (descending the first time) and sorts by the column.
    void sort_column(size_t col);
    /// Forgets the sort; the loaded order returns at the next filtering.
    void clear_sort() { m_sort_col.reset(); }
    std::optional<size_t> sorted_column() const { return m_sort_col; }
    bool sort_descending() const { return m_descending; }

    /// The rows for an export: those held, filtered as shown, then the rest
    /// from a fresh cursor, passing the filters.
    GridRows export_rows() const;

    struct Arena;
    struct Reader;

private:
    struct Record {
        const char* data = nullptr;  // packed values in the arena
        uint32_t size = 0;
        uint8_t flags = 0;
        int64_t rowid = 0;
        std::string_view packed() const { return {data, size}; }
    };
    enum Flag : uint8_t { CHANGED = 1, NEW = 2, DELETED = 4, HAS_ROWID = 8 };

    void read_sync(size_t count);
    void take_in(std::vector<Record> records);
    void on_exhausted();
    uint32_t key_at(int64_t row) const;
    bool passes(const Record& record) const;
    void apply_sort();
    void refilter();
    Row make_row(std::string_view packed) const;
    std::string_view store(const std::vector<Value>& values);

    std::shared_ptr<SkypeDatabase> m_db;
    std::string m_table;
    std::string m_sql;
    bool m_is_query = false;
    std::vector<GridColumn> m_columns;
    std::shared_ptr<const RowHeader> m_header;
    bool m_typed = false;  // a query's column types set from its first row
    std::string m_error;

    std::shared_ptr<Arena> m_arena;
    std::shared_ptr<Reader> m_reader;

    int64_t m_row_count = 0;
    int64_t m_cursor_read = 0;        // rows taken in from the cursor
    int64_t m_cursor_last_rowid = 0;  // the row id of the last of them
    // By row key; a deque, so that a million rows grow it without ever
    // moving them all at once on the window thread.
    std::deque<Record> m_records;
    std::vector<uint32_t> m_loaded;   // keys in loaded order, inserted rows in front
    std::vector<uint32_t> m_current;  // keys shown, in shown order
    std::vector<uint32_t> m_changed, m_new, m_deleted;
    std::map<uint32_t, std::string_view> m_backups;
    std::map<size_t, Value> m_filters;
    std::optional<size_t> m_sort_col;
    bool m_descending = false;
};

}  // namespace parlaverse
