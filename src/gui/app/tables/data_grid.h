#pragma once
// The grid both data tabs show: over a SqliteGridBase, or one cell of
// affected rows. Cells in the system's window colours and labels in its
// button face, long texts clipped, columns at least 100 pixels wide with
// labels that fit; a double-click on a column header sorts by it, a right
// click asks for its filter, and hovering a cell shows its value.

#include <wx/grid.h>

#include <functional>
#include <string>

#include "gui/controls/colour_manager.h"

namespace parlaverse::gui {

class SqliteGridBase;

class DataGrid : public wxGrid, public ColourProperties {
public:
    explicit DataGrid(wxWindow* parent);
    ~DataGrid() override;

    /// Shows the model, which the caller keeps; null shows an empty grid.
    void show_model(SqliteGridBase* model);
    /// Shows one cell labelled "Affected rows" holding the text.
    void show_affected_rows(const std::string& count);
    SqliteGridBase* model() const { return m_model; }
    /// Columns at least 100 pixels wide, labels sized to fit.
    void fit_columns();

    /// Sorts by the column, keeping the scroll position.
    void sort_by(int col);
    /// Asks for the column's filter: a text filters, an empty one removes it.
    void ask_filter(int col);
    /// Forgets the sort and every filter: the rows take their loaded order.
    void reset_filter_sort();
    /// The hover text last set (for the cell under the pointer).
    wxString tooltip() const { return m_tip; }

    /// Called after sorting or filtering changed the rows shown.
    void set_on_rows_changed(std::function<void()> call) { m_on_rows_changed = std::move(call); }

    bool SetColourProperty(const std::string& prop, const wxColour& colour) override;

private:
    void on_motion(wxMouseEvent& event);
    void rows_changed();

    SqliteGridBase* m_model = nullptr;
    std::function<void()> m_on_rows_changed;
    wxGridCellCoords m_tip_cell;
    wxString m_tip;
};

}  // namespace parlaverse::gui
