#pragma once
// "&Export to file" of the data grids: the save-grid dialog, then the rows
// written beside the window thread as the page's operation, reported in the
// status bar and opened when the settings say so.

#include <wx/string.h>

#include <string>

class wxWindow;

namespace parlaverse::gui {

class SqliteGridBase;
class TablesTabHost;

/// Asks where to save the grid's rows (title made safe for file names as
/// the proposed name, HTML preselected) and exports them with the title, the
/// SQL (for a query) and the table name; whether the export started.
bool export_grid_rows(TablesTabHost& host, wxWindow* parent, const SqliteGridBase& model,
                      const std::string& title, const wxString& message, const std::string& sql = "");

}  // namespace parlaverse::gui
