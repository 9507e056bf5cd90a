#pragma once
// The table list of the data tables tab: a tree with the columns "Table"
// and "Info" (right-aligned) under one root, which reads "Loading data.."
// until filled and "SQLITE" after; each table a node with its row count,
// its columns below it with their declared types. The open table shows in
// bold, a table with unsaved changes in DBTableChangedColour.

#include <wx/dataview.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/skype_database.h"

namespace parlaverse::gui {

class TableTree : public wxDataViewCtrl {
public:
    explicit TableTree(wxWindow* parent);

    /// The root alone, reading "Loading data..".
    void set_loading();
    /// The tables in the given order, each with its count and columns; the
    /// root expanded, the tables collapsed.
    void set_tables(const std::vector<TableInfo>& tables);
    /// A table's row count anew.
    void set_count(const std::string& table, int64_t rows);
    /// The table shown in bold (every other in normal type); empty for none.
    void set_open(const std::string& table);
    void set_changed(const std::string& table, bool changed);

    /// The table of a node (a table's or one of its columns'), if any.
    std::optional<std::string> table_at(const wxDataViewItem& item) const;
    wxDataViewItem item_of(const std::string& table) const;
    /// What the nodes show, for tests: the root's text; a table's info.
    std::string root_text() const;
    std::string info_of(const std::string& table) const;
    std::vector<std::string> tables() const;
    bool is_open(const std::string& table) const;
    bool is_changed(const std::string& table) const;

    /// Called with the table's name when its node is activated.
    void set_on_activate(std::function<void(const std::string&)> call) { m_on_activate = std::move(call); }

private:
    class Model;
    void fit_columns();

    Model* m_model = nullptr;
    std::function<void(const std::string&)> m_on_activate;
};

}  // namespace parlaverse::gui
