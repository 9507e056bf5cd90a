#pragma once
// The list side of the "Databases" tab: the files of the setting DBFiles in
// a virtual sortable list under a "Home" row, with a filter box and a count
// of the files shown, and the record of each file that the list and the
// detail panel show. What a person does with the rows (opening, removing,
// a changed selection) goes to the tab through the list's hooks.

#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/value.h"

namespace parlaverse::gui {

class HintedTextCtrl;
class SortableUltimateListCtrl;

/// The list of database files with its filter and count; it keeps the
/// order dragged and the sort clicked in the settings (DBFiles, DBSort).
class DatabaseFileList : public wxPanel {
public:
    /// What the list hands to the tab; each may be empty.
    struct Hooks {
        /// The selection settled after one or more changes.
        std::function<void()> selection_changed;
        /// A file's row was activated, or Enter pressed with files selected.
        std::function<void()> open;
        /// Delete pressed with files selected.
        std::function<void()> remove;
        /// F5 pressed: the files are to be read again.
        std::function<void()> reload;
    };

    /// An empty list; populate fills it.
    DatabaseFileList(wxWindow* parent, Hooks hooks);

    /// Fills the list from DBFiles, sorted by DBSort and with the filter
    /// applied, and selects LastSelectedFiles; the first of them listed, or
    /// empty when "Home" was selected instead.
    std::string populate();
    /// Reads every file's size and time again, keeping the details read of
    /// files that did not change, and fills the list anew with the same sort
    /// and selection; with nothing selected before, "Home" when home_if_none.
    void reload(bool home_if_none);
    /// Adds the file to DBFiles and the list, or refreshes its row when its
    /// size or time changed; whether it was new or changed.
    bool update_file(const std::string& filename);
    /// Takes the files out of the list and the settings that name them.
    void remove_files(const std::set<std::string>& filenames);
    /// Empties the list and forgets every file; how many were listed.
    int64_t remove_all();

    /// The file's record: name, size, last_modified and, once read,
    /// account, chats, messages.
    std::optional<Row> record(const std::string& filename) const;
    /// The file's record read afresh from the disk; the details read stay
    /// while the file's size and time are unchanged.
    Row refresh_record(const std::string& filename);
    /// Stores what was read of the file's database in its record.
    void set_details(const std::string& filename, const std::string& account, const std::string& chats,
                     const std::string& messages);

    /// The files the filter lets through, in list order.
    std::vector<std::string> shown_files() const;
    /// The selected files, "Home" left out.
    std::vector<std::string> selected_files() const;
    bool is_home_selected() const;
    /// Whether any file is listed, shown or not.
    bool has_files() const;
    /// The filter applied; empty when every file shows.
    const std::string& filter_text() const { return m_filter_text; }

    /// Selects the file's row alone and scrolls it into view.
    void select_file(const std::string& filename);
    /// Selects "Home" alone.
    void select_home();
    /// Measures the columns again on the texts now listed.
    void reset_column_widths();

    // The controls, for the tab's tests and the gallery.
    SortableUltimateListCtrl* list() const { return m_list; }
    HintedTextCtrl* filter_box() const { return m_filter; }
    wxStaticText* count_label() const { return m_label_count; }

private:
    void build();
    void fit_columns();
    void on_filter_text(const std::string& text);
    void apply_filter(const std::string& text);
    void on_key(wxKeyEvent& event);
    void update_count();
    void store_files_order();
    Row make_record(const std::string& filename, const std::optional<Row>& previous = std::nullopt) const;
    /// Fills the list anew from DBFiles and the records, keeping sort and selection.
    void refill();
    void remove_row(const std::string& filename);

    Hooks m_hooks;
    SortableUltimateListCtrl* m_list = nullptr;
    HintedTextCtrl* m_filter = nullptr;
    wxStaticText* m_label_count = nullptr;
    wxTimer m_filter_timer;
    std::string m_filter_text;    // the filter applied
    std::string m_filter_wanted;  // the filter the timer is to apply
    bool m_selection_pending = false;
    std::map<std::string, Row> m_records;
    std::shared_ptr<const RowHeader> m_header;
};

}  // namespace parlaverse::gui
