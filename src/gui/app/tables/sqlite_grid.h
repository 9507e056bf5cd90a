#pragma once
// The grid table behind the data grids: a thin adapter that serves a
// TableEditor (db/table_editor.h) to a wxGrid, colours cells by their change
// state and keeps the view in step with the rows. Rows the view reaches
// beyond those held are read beside the window thread when many are
// missing (a jump to the end of a million rows), a few at once otherwise;
// their cells show empty until they arrive.

#include <wx/event.h>
#include <wx/grid.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/table_editor.h"

namespace parlaverse {
class SkypeDatabase;
}

namespace parlaverse::gui {

class SqliteGridBase : public wxGridTableBase {
public:
    /// Rows the view may ask for beyond those held that are read at once.
    static constexpr int64_t SYNC_ROWS = 1000;

    /// A table grid (sql empty) or a query grid, whose first chunk is read
    /// beside the window thread. Throws when the SQL fails.
    SqliteGridBase(std::shared_ptr<SkypeDatabase> db, const std::string& table = "",
                   const std::string& sql = "");
    ~SqliteGridBase() override;

    TableEditor& editor() { return *m_editor; }
    const TableEditor& editor() const { return *m_editor; }
    const std::string& table() const { return m_editor->table(); }
    bool is_query() const { return m_editor->is_query(); }
    /// Called after the grid's editor changed a cell.
    void set_on_change(std::function<void()> on_change) { m_on_change = std::move(on_change); }
    /// Called after rows arrived from a read beside the window thread.
    void set_on_rows(std::function<void()> on_rows) { m_on_rows = std::move(on_rows); }

    // The grid table interface.
    int GetNumberRows() override;
    int GetNumberCols() override;
    wxString GetColLabelValue(int col) override;
    wxString GetValue(int row, int col) override;
    void SetValue(int row, int col, const wxString& value) override;
    bool IsEmptyCell(int, int) override { return false; }
    bool CanHaveAttributes() override { return true; }
    wxGridCellAttr* GetAttr(int row, int col, wxGridCellAttr::wxAttrKind kind) override;
    /// Inserts empty rows at the top, whatever the position asked.
    bool InsertRows(size_t pos = 0, size_t count = 1) override;
    bool DeleteRows(size_t pos = 0, size_t count = 1) override;

    /// Reads a chunk beyond the rows held, or everything, beside the window thread.
    void SeekAhead(bool to_end = false);
    /// Reads until the row at this position is held, at once.
    void SeekToRow(int row);
    /// The row at a position (columns by name), absent when not held.
    std::optional<Row> GetRow(int row) const { return m_editor->row(row); }
    /// Calls then once every row is held: at once when few are missing,
    /// else after reading them beside the window thread.
    void ReadAll(std::function<void()> then);
    /// Whether rows are being read beside the window thread.
    bool IsReading() const;

    bool IsChanged() const { return m_editor->is_changed(); }
    std::string GetChangedInfo() const { return m_editor->changed_info(); }
    /// Saves every change in one transaction; a failure is reported (status,
    /// log, message) and returned as false, the changes kept.
    bool SaveChanges();
    /// Undoes the changes (after reading every row when deleted rows are to
    /// come back at the end), then calls then.
    void UndoChanges(std::function<void()> then = nullptr);
    /// Filters (after reading every row); false for a number filter on text
    /// that is no number.
    bool AddFilter(int col, const std::string& text, std::function<void()> then = nullptr);
    void RemoveFilter(int col, std::function<void()> then = nullptr);
    void ClearFilter(bool refresh = true, std::function<void()> then = nullptr);
    /// Sorts by the column (after reading every row), then calls then.
    void SortColumn(int col, std::function<void()> then = nullptr);
    void ClearSort() { m_editor->clear_sort(); }
    /// Drops the cell colours, built anew from the settings, and repaints.
    void ClearAttrs();
    /// The rows for an export (see TableEditor::export_rows).
    GridRows GetRowIterator() const { return m_editor->export_rows(); }
    /// Stops reading and closes the cursor: no more rows are read.
    void Close();
    /// Stops a read beside the window thread and waits for it.
    void StopReading();

    /// Brings the view's row count in step with the model's and repaints;
    /// given the rows held before new ones arrived, only when some of the
    /// new ones are in view.
    void SyncView(int held_before = -1);

private:
    struct Fetch;
    /// Reads beside the window thread until the cursor has given goal rows.
    void fetch(int64_t goal, std::function<void()> then = nullptr);
    void rows_arrived();
    void fetch_ended();
    /// Makes sure the row at this position is held or on its way.
    void ensure_row(int row);

    std::shared_ptr<TableEditor> m_editor;
    std::function<void()> m_on_change, m_on_rows;
    std::map<int, wxGridCellAttr*> m_attrs;  // by change state and BLOB column
    std::unique_ptr<Fetch> m_fetch;
};

}  // namespace parlaverse::gui
