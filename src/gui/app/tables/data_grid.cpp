/*
 * Turns clicks on headers and hovering over cells into calls on the model, and the model's answers
 * into repaints. Sorting and filtering finish through callbacks, since the model may first have to
 * read its remaining rows, and each callback goes through rows_changed, which refits the columns,
 * repaints and tells the owner. While no model is shown m_model is null and a plain string table
 * stands in, so sorting and filtering do nothing. The callbacks hold the grid weakly, because it
 * may be destroyed before a read ends.
 */
#include "gui/app/tables/data_grid.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/text.h"
#include "gui/app/page_text.h"
#include "gui/app/tables/sqlite_grid.h"
#include "gui/controls/ask.h"
#include "gui/controls/drawn.h"

namespace parlaverse::gui {

using namespace page_text;

DataGrid::DataGrid(wxWindow* parent) : wxGrid(parent, wxID_ANY) {
    CreateGrid(0, 0);
    SetDefaultCellOverflow(false);
    SetRowLabelSize(FromDIP(50));
    SetMargins(0, 0);
    ColourManager::Manage(this, "DefaultCellBackgroundColour", wxSYS_COLOUR_WINDOW);
    ColourManager::Manage(this, "DefaultCellTextColour", wxSYS_COLOUR_WINDOWTEXT);
    ColourManager::Manage(this, "LabelBackgroundColour", wxSYS_COLOUR_BTNFACE);
    ColourManager::Manage(this, "LabelTextColour", wxSYS_COLOUR_BTNTEXT);

    // A column header comes with row -1 and its own column. Row labels and the corner come with
    // column -1 and are skipped, which leaves them to wxGrid's own handling.
    Bind(wxEVT_GRID_LABEL_LEFT_DCLICK, [this](wxGridEvent& event) {
        if (event.GetRow() < 0 && event.GetCol() >= 0)
            sort_by(event.GetCol());
        else
            event.Skip();
    });
    // A second right click soon after the first comes as a double click.
    for (wxEventType type : {wxEVT_GRID_LABEL_RIGHT_CLICK, wxEVT_GRID_LABEL_RIGHT_DCLICK})
        Bind(wxEventTypeTag<wxGridEvent>(type), [this](wxGridEvent& event) {
            if (event.GetRow() < 0 && event.GetCol() >= 0)
                ask_filter(event.GetCol());
            else
                event.Skip();
        });
    // The cells are drawn in a child window of the grid, and that window is the one that gets the
    // mouse moves.
    GetGridWindow()->Bind(wxEVT_MOTION, &DataGrid::on_motion, this);
}

DataGrid::~DataGrid() {
    // The models are their owners'; nothing of them is touched from here on.
    if (m_model) SetTable(new wxGridStringTable(0, 0), true);
}

bool DataGrid::SetColourProperty(const std::string& prop, const wxColour& colour) {
    if (prop == "DefaultCellBackgroundColour")
        SetDefaultCellBackgroundColour(colour);
    else if (prop == "DefaultCellTextColour")
        SetDefaultCellTextColour(colour);
    else if (prop == "LabelBackgroundColour")
        SetLabelBackgroundColour(colour);
    else if (prop == "LabelTextColour")
        SetLabelTextColour(colour);
    else
        return false;
    return true;
}

void DataGrid::show_model(SqliteGridBase* model) {
    m_model = model;
    // Default coordinates match no cell, so the next mouse move sets the hover text anew even when
    // the pointer has not left its place.
    m_tip_cell = wxGridCellCoords();
    BeginBatch();
    if (model)
        SetTable(model, false);
    else
        SetTable(new wxGridStringTable(0, 0), true);
    EnableEditing(model && !model->is_query());
    fit_columns();
    EndBatch();
    Scroll(0, 0);
    ForceRefresh();
}

void DataGrid::show_affected_rows(const std::string& count) {
    auto* table = new wxGridStringTable(1, 1);
    table->SetColLabelValue(0, "Affected rows");
    table->SetValue(0, 0, u(count));
    // With no model, sorting and filtering ignore the count's header, and on_motion takes its text
    // from the cell itself.
    m_model = nullptr;
    m_tip_cell = wxGridCellCoords();
    BeginBatch();
    SetTable(table, true);
    EnableEditing(false);
    fit_columns();
    EndBatch();
    ForceRefresh();
}

void DataGrid::fit_columns() {
    BeginBatch();
    SetColLabelSize(wxGRID_AUTOSIZE);
    // Only the label is measured, not the cells: measuring cells would ask the model for their
    // values and so make it read rows.
    for (int col = 0; col < GetNumberCols(); ++col) {
        AutoSizeColLabelSize(col);
        if (GetColSize(col) < FromDIP(100)) SetColSize(col, FromDIP(100));
    }
    EndBatch();
}

void DataGrid::rows_changed() {
    fit_columns();
    ForceRefresh();
    if (m_on_rows_changed) m_on_rows_changed();
}

void DataGrid::sort_by(int col) {
    if (!m_model || col < 0 || col >= GetNumberCols()) return;
    // The position is taken before the sort and restored in the callback, which may run at once or
    // only after a long read.
    int x = 0, y = 0;
    GetViewStart(&x, &y);
    wxWeakRef<DataGrid> self(this);
    m_model->SortColumn(col, [self, x, y] {
        if (!self) return;
        self->rows_changed();
        self->Scroll(x, y);
    });
}

void DataGrid::ask_filter(int col) {
    if (!m_model || col < 0 || col >= GetNumberCols()) return;
    const auto& editor = m_model->editor();
    std::string name = editor.columns()[static_cast<size_t>(col)].name;
    auto current = editor.filters().find(static_cast<size_t>(col));
    auto answer =
        ask_text(u(fmt::format("Filter column \"{}\" by:", name)),
                 current == editor.filters().end() ? "" : u(current->second.text()), "Filter", this);
    // A cancelled dialog changes nothing, while an empty answer is a real one and removes the
    // filter.
    if (!answer) return;
    std::string text = answer->utf8_string();
    wxWeakRef<DataGrid> self(this);
    if (text.empty()) {
        m_model->RemoveFilter(col, [self] {
            if (self) self->rows_changed();
        });
        return;
    }
    // The panel has to exist before AddFilter is called, since done may run before that call
    // returns.
    wxWeakRef<BusyPanel> busy =
        new BusyPanel(GetParent(), u(fmt::format("Filtering column \"{}\" by \"{}\".", name, text)));
    auto done = [self, busy] {
        if (busy) busy->Close();
        if (self) self->rows_changed();
    };
    if (!m_model->AddFilter(col, text, done)) {
        // Text that is no number for a number column: nothing changes.
        if (busy) busy->Close();
    }
}

void DataGrid::reset_filter_sort() {
    if (!m_model) return;
    // ClearSort reports nothing back, so it goes first and the one callback of ClearFilter covers
    // both.
    m_model->ClearSort();
    wxWeakRef<DataGrid> self(this);
    m_model->ClearFilter(true, [self] {
        if (self) self->rows_changed();
    });
}

void DataGrid::on_motion(wxMouseEvent& event) {
    event.Skip();
    // The event's position counts from the visible corner, so the scrolled distance is added
    // before looking up the cell. Past the last row or column the lookup gives -1.
    wxPoint at = CalcUnscrolledPosition(event.GetPosition());
    wxGridCellCoords cell(YToRow(at.y), XToCol(at.x));
    if (cell.GetRow() < 0 || cell.GetCol() < 0) return;
    wxString text = m_model ? u(m_model->editor().tooltip(cell.GetRow(), static_cast<size_t>(cell.GetCol())))
                            : GetCellValue(cell);
    // The text is compared as well as the cell, because an edit, a sort or arriving rows can
    // change the value at the same position.
    if (cell == m_tip_cell && text == m_tip) return;
    m_tip_cell = cell;
    m_tip = text;
    GetGridWindow()->SetToolTip(text);
}

}  // namespace parlaverse::gui
