/*
 * Serves a TableEditor's rows to wxGrid while a worker thread reads more. The worker reads in
 * batches and queues rows_arrived and fetch_ended to the window thread, where absorb takes the
 * batches in and SyncView tells the grid. Sorting, filtering and other work that needs every row
 * goes through ReadAll, which calls back once they are held. The worker shares only the editor,
 * the goal and the stop flag; the other reading state belongs to the window thread. Stopping is
 * final: after StopReading no worker starts again.
 */
#include "gui/app/tables/sqlite_grid.h"

#include <wx/generic/gridctrl.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <thread>

#include "core/error.h"
#include "core/log.h"
#include "db/sqlite.h"
#include "gui/app/page_text.h"
#include "gui/controls/ask.h"
#include "gui/controls/colour_manager.h"

namespace parlaverse::gui {

using namespace page_text;

namespace {

// Rows read at a time beside the window thread: a few milliseconds each, so
// that the window thread takes them in with many turns of its own between.
constexpr size_t BATCH = 4096;
// Rows missing that ReadAll still reads at once on the window thread.
constexpr int64_t READ_AT_ONCE = 20000;

}  // namespace

// A read beside the window thread: its batches are queued to a handler of
// the grid's own, which the grid outlives only after joining the thread.
struct SqliteGridBase::Fetch {
    // Calls still queued when this handler is destroyed are dropped with it, so none reaches a
    // grid that is gone.
    wxEvtHandler events;
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    // The total the cursor should have given, not a number of further rows. It may be raised while
    // the worker runs.
    std::shared_ptr<std::atomic<int64_t>> goal = std::make_shared<std::atomic<int64_t>>(0);
    std::thread thread;
    // Stays true until the window thread has handled the end of the read, so a little longer than
    // the worker itself works.
    bool running = false;
    std::vector<std::function<void()>> then;
};

SqliteGridBase::SqliteGridBase(std::shared_ptr<SkypeDatabase> db, const std::string& table,
                               const std::string& sql)
    : m_editor(std::make_shared<TableEditor>(std::move(db), table, sql)), m_fetch(std::make_unique<Fetch>()) {
    // A table grid starts no read here; its rows come as GetValue asks for them.
    if (m_editor->is_query()) fetch(TableEditor::CHUNK);
}

SqliteGridBase::~SqliteGridBase() {
    // The worker holds a plain pointer to this object and its event handler, so it must be joined
    // before anything is torn down.
    StopReading();
    for (auto& [key, attr] : m_attrs) attr->DecRef();
}

// ------------------------------------------------------------------ reading

void SqliteGridBase::fetch(int64_t goal, std::function<void()> then) {
    Fetch& f = *m_fetch;
    if (then) f.then.push_back(std::move(then));
    if (*f.stop) return;
    // The goal only grows: a request for one more chunk must not cut short a read to the end that
    // others wait for.
    if (f.goal->load() < goal) *f.goal = goal;
    // The worker looks at the goal before each batch, so raising it is enough.
    if (f.running) return;
    // With nothing left to read the waiting calls run right here, before fetch returns.
    if (m_editor->exhausted() || m_editor->fetched() >= *f.goal) {
        fetch_ended();
        return;
    }
    // Assigning to a std::thread that is still joinable would end the program.
    if (f.thread.joinable()) f.thread.join();
    f.running = true;
    f.thread = std::thread([this, editor = m_editor, stop = f.stop, goal_ptr = f.goal, events = &f.events] {
        {
            InterruptScope interruptible(*stop);
            while (!*stop) {
                int64_t have = editor->fetched();
                if (have >= *goal_ptr) break;
                // With a goal of 10000 the batches are 4096, 4096 and 1808 rows.
                bool more =
                    editor->read_ahead(static_cast<size_t>(std::min<int64_t>(*goal_ptr - have, BATCH)));
                // The call runs later in the window thread's event loop. The flag is tested again
                // there, as StopReading may have come in between.
                events->CallAfter([this, stop] {
                    if (!*stop) rows_arrived();
                });
                if (!more) break;
            }
        }
        events->CallAfter([this, stop] {
            if (!*stop) fetch_ended();
        });
    });
}

void SqliteGridBase::rows_arrived() {
    auto before = static_cast<int>(m_editor->rows_shown());
    // One absorb can take in several batches and leave the calls queued for them nothing to do. At
    // the cursor's end the view is synced even without new rows.
    if (m_editor->absorb() == 0 && !m_editor->exhausted()) return;
    // Rows read far from the view change nothing drawn but the scroll bar.
    SyncView(before);
    if (m_on_rows) m_on_rows();
}

void SqliteGridBase::fetch_ended() {
    Fetch& f = *m_fetch;
    if (f.thread.joinable()) f.thread.join();
    f.running = false;
    m_editor->absorb();
    // A goal raised while the thread was ending is read now.
    if (!*f.stop && !m_editor->exhausted() && m_editor->fetched() < *f.goal) {
        // The waiting calls stay in the list and run when this further read ends.
        fetch(*f.goal);
        return;
    }
    SyncView();
    if (m_on_rows) m_on_rows();
    std::vector<std::function<void()>> then;
    // A call may start another read and add to the list, so the loop runs over a list of its own.
    then.swap(f.then);
    for (auto& call : then) call();
}

void SqliteGridBase::StopReading() {
    *m_fetch->stop = true;
    if (m_fetch->thread.joinable()) m_fetch->thread.join();
    m_fetch->running = false;
    // Calls waiting for the rows are dropped without being run.
    m_fetch->then.clear();
}

bool SqliteGridBase::IsReading() const { return m_fetch->running; }

// Reads up to SYNC_ROWS missing rows at once and leaves more to the worker. With 5000 rows held
// and fetched, row 899999 misses 895000, so the goal becomes 900000 plus a chunk. While a worker
// is reading, even a few rows are left to it.
void SqliteGridBase::ensure_row(int row) {
    auto held = static_cast<int64_t>(m_editor->rows_shown());
    if (row < held || m_editor->exhausted()) return;
    int64_t missing = row + 1 - held;
    if (!m_fetch->running && missing <= SYNC_ROWS) {
        m_editor->seek_to_row(row);
        return;
    }
    fetch(m_editor->fetched() + missing + static_cast<int64_t>(TableEditor::CHUNK));
}

void SqliteGridBase::SeekAhead(bool to_end) {
    // No cursor gives INT64_MAX rows, so this goal means reading until the editor is exhausted.
    fetch(to_end ? INT64_MAX : m_editor->fetched() + static_cast<int64_t>(TableEditor::CHUNK));
}

void SqliteGridBase::SeekToRow(int row) {
    m_editor->seek_to_row(row);
    SyncView();
}

void SqliteGridBase::ReadAll(std::function<void()> then) {
    // Batches already read but not yet taken in must not count as missing.
    m_editor->absorb();
    bool few =
        !is_query() && m_editor->row_count() - static_cast<int64_t>(m_editor->rows_shown()) <= READ_AT_ONCE;
    // Here then runs before ReadAll returns; callers have to be ready for both orders. A query not
    // yet exhausted goes to the worker however few rows it has left.
    if (m_editor->exhausted() || (few && !m_fetch->running)) {
        m_editor->seek_ahead(true);
        SyncView();
        if (then) then();
        return;
    }
    fetch(INT64_MAX, std::move(then));
}

void SqliteGridBase::Close() {
    StopReading();
    // Only closed after the worker is joined, as it reads from the same cursor.
    m_editor->close();
}

void SqliteGridBase::SyncView(int held_before) {
    wxGrid* grid = GetView();
    if (!grid) return;
    int shown = grid->GetNumberRows(), now = GetNumberRows();
    if (now > shown) {
        wxGridTableMessage message(this, wxGRIDTABLE_NOTIFY_ROWS_APPENDED, now - shown);
        grid->ProcessTableMessage(message);
    } else if (now < shown) {
        // The surplus is taken off the end, whichever rows really went: with 120 shown and 100
        // left, 20 go from position 100. The repaint then draws every visible row anew.
        wxGridTableMessage message(this, wxGRIDTABLE_NOTIFY_ROWS_DELETED, now, shown - now);
        grid->ProcessTableMessage(message);
    }
    if (held_before >= 0) {
        wxWindow* window = grid->GetGridWindow();
        wxPoint top = grid->CalcUnscrolledPosition(wxPoint(0, 0));
        // The true makes positions beyond the rows give the nearest row instead of -1, so short
        // grids compare correctly.
        int first = grid->YToRow(top.y, true), last = grid->YToRow(top.y + window->GetClientSize().y, true);
        auto held = static_cast<int>(m_editor->rows_shown());
        // With 100 rows held before and 300 now, a view of rows 20 to 50 shows none of the new
        // ones and needs no repaint.
        if (last < held_before || first >= held) return;
    }
    grid->ForceRefresh();
}

// ------------------------------------------------------------ the interface

int SqliteGridBase::GetNumberRows() {
    return static_cast<int>(std::min<int64_t>(m_editor->row_count(), INT_MAX));
}

int SqliteGridBase::GetNumberCols() { return static_cast<int>(m_editor->columns().size()); }

wxString SqliteGridBase::GetColLabelValue(int col) {
    return u(m_editor->column_label(static_cast<size_t>(col)));
}

wxString SqliteGridBase::GetValue(int row, int col) {
    // Drawing a cell is what drives the reading: a row not yet held is read or requested here.
    ensure_row(row);
    return u(m_editor->text(row, static_cast<size_t>(col)));
}

void SqliteGridBase::SetValue(int row, int col, const wxString& value) {
    if (is_query() || row >= static_cast<int>(m_editor->rows_shown())) return;
    if (!m_editor->set_text(row, static_cast<size_t>(col), value.utf8_string())) return;
    // The whole row is repainted, since one changed cell can alter the colour of its neighbours
    // too.
    if (wxGrid* grid = GetView()) grid->RefreshBlock(row, 0, row, GetNumberCols() - 1);
    if (m_on_change) m_on_change();
}

wxGridCellAttr* SqliteGridBase::GetAttr(int row, int col, wxGridCellAttr::wxAttrKind) {
    if (col < 0 || col >= GetNumberCols()) return nullptr;
    CellState state = m_editor->state(row, static_cast<size_t>(col));
    bool blob = m_editor->columns()[static_cast<size_t>(col)].kind == ColumnKind::Blob;
    if (state == CellState::Plain && !blob) return nullptr;
    // One attribute serves all cells of the same look. State number 2 gives key 4, or 5 in a BLOB
    // column.
    int key = static_cast<int>(state) * 2 + (blob ? 1 : 0);
    wxGridCellAttr*& attr = m_attrs[key];
    if (!attr) {
        attr = new wxGridCellAttr;
        const char* colour = state == CellState::Inserted      ? "GridRowInsertedColour"
                             : state == CellState::RowChanged  ? "GridRowChangedColour"
                             : state == CellState::CellChanged ? "GridCellChangedColour"
                                                               : nullptr;
        if (colour) attr->SetBackgroundColour(ColourManager::GetColour(std::string(colour)));
        if (blob) attr->SetEditor(new wxGridCellAutoWrapStringEditor);
    }
    // The map keeps the reference from creation, and the caller gets one of its own to release.
    // Without it the grid's release would free an attribute the map still holds.
    attr->IncRef();
    return attr;
}

void SqliteGridBase::ClearAttrs() {
    for (auto& [key, attr] : m_attrs) attr->DecRef();
    m_attrs.clear();
    if (wxGrid* grid = GetView()) grid->ForceRefresh();
}

bool SqliteGridBase::InsertRows(size_t, size_t count) {
    if (is_query()) return false;
    m_editor->insert_rows(count);
    if (wxGrid* grid = GetView()) {
        wxGridTableMessage message(this, wxGRIDTABLE_NOTIFY_ROWS_INSERTED, 0, static_cast<int>(count));
        grid->ProcessTableMessage(message);
    }
    return true;
}

bool SqliteGridBase::DeleteRows(size_t pos, size_t count) {
    if (is_query()) return false;
    int before = GetNumberRows();
    m_editor->delete_rows(static_cast<int64_t>(pos), count);
    // The view is told what really went, not what was asked: if only 2 of 5 rows are removed, it
    // drops 2.
    int gone = before - GetNumberRows();
    if (wxGrid* grid = GetView(); grid && gone > 0) {
        wxGridTableMessage message(this, wxGRIDTABLE_NOTIFY_ROWS_DELETED, static_cast<int>(pos), gone);
        grid->ProcessTableMessage(message);
    }
    return gone > 0;
}

// ------------------------------------------------------------------ changes

bool SqliteGridBase::SaveChanges() {
    bool saved = true;
    try {
        m_editor->save();
    } catch (const std::exception& e) {
        saved = false;
        status("Error saving changes in {}.", table());
        log::exception("Error saving changes in " + table() + ".", e);
        ask(u(format_exc(e)), wxOK | wxICON_ERROR, GetView());
    }
    // Runs after a failure too, so the view matches whatever the editor then holds.
    SyncView();
    return saved;
}

void SqliteGridBase::UndoChanges(std::function<void()> then) {
    auto undo = [this, then = std::move(then)] {
        m_editor->undo();
        SyncView();
        if (then) then();
    };
    // Deleted rows come back after every row: those are read first.
    if (m_editor->deleted_rows() > 0)
        ReadAll(std::move(undo));
    else
        undo();
}

bool SqliteGridBase::AddFilter(int col, const std::string& text, std::function<void()> then) {
    // Text that is no number for a number column is refused before any reading.
    if (!m_editor->takes_filter(static_cast<size_t>(col), text)) return false;
    // Holding this without a guard works because the destructor drops the waiting calls. The text
    // is copied, as the call may come long after the caller's string is gone.
    ReadAll([this, col, text, then = std::move(then)] {
        m_editor->add_filter(static_cast<size_t>(col), text);
        SyncView();
        if (then) then();
    });
    return true;
}

void SqliteGridBase::RemoveFilter(int col, std::function<void()> then) {
    ReadAll([this, col, then = std::move(then)] {
        m_editor->remove_filter(static_cast<size_t>(col));
        SyncView();
        if (then) then();
    });
}

void SqliteGridBase::ClearFilter(bool refresh, std::function<void()> then) {
    m_editor->clear_filter(false);
    // Without a refresh no rows are read, the view is not synced and then is not called.
    if (!refresh) return;
    ReadAll([this, then = std::move(then)] {
        m_editor->clear_filter(true);
        SyncView();
        if (then) then();
    });
}

void SqliteGridBase::SortColumn(int col, std::function<void()> then) {
    // Sorting only the rows held so far would leave those read later out of order.
    ReadAll([this, col, then = std::move(then)] {
        m_editor->sort_column(static_cast<size_t>(col));
        SyncView();
        if (then) then();
    });
}

}  // namespace parlaverse::gui
