/*
 * Keeps the list of database files in step with three sources: the names in the DBFiles setting,
 * the size and time on disk, and a map of records keyed by path. Rows are built from the records,
 * and a changed row is shown by filling the list again rather than by editing it. Row 0 is "Home",
 * so file rows start at 1 and the code that looks for files tests for an index above 0. Details
 * read from a database live in the record and are carried over only while the file's size and time
 * stay the same. Filter text, sorting, dragging and keys end in settings or in the hooks.
 */
#include "gui/app/dblist/file_list.h"

#include <wx/sizer.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/conf.h"
#include "core/database_files.h"
#include "core/dates.h"
#include "core/util.h"
#include "gui/app/dblist/common.h"
#include "gui/controls/colour_manager.h"
#include "gui/controls/control_util.h"
#include "gui/controls/sortable_list.h"
#include "gui/controls/text_controls.h"
#include "gui/images/images.h"

namespace fs = std::filesystem;

namespace parlaverse::gui {

using namespace dblist;

namespace {

// Gives size and modification time, or nothing when the path is not a regular file or either
// reading fails. The error-code calls are used throughout so that a file vanishing between two of
// them gives an empty result instead of an exception.
std::optional<std::pair<int64_t, std::time_t>> file_info(const std::string& filename) {
    std::error_code ec;
    fs::path path(filename);
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    auto time = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    auto system = std::chrono::file_clock::to_sys(time);
    // The time is cut to whole seconds, so a change that keeps the size and falls within the same
    // second is not noticed by same_file_info.
    return std::pair<int64_t, std::time_t>(static_cast<int64_t>(size),
                                           std::chrono::system_clock::to_time_t(system));
}

// This is the test for "unchanged on disk": the content is not looked at, only the two values that
// file_info supplies.
bool same_file_info(const Row& a, const Row& b) {
    return a.get("size") == b.get("size") && a.get("last_modified") == b.get("last_modified");
}

}  // namespace

// The header must exist before build(), which makes the "Home" row with it. Rows share this one
// header, and values are given in its order, so a new field needs a value in the "Home" row and in
// make_record as well.
DatabaseFileList::DatabaseFileList(wxWindow* parent, Hooks hooks)
    : wxPanel(parent), m_hooks(std::move(hooks)) {
    m_header = std::make_shared<RowHeader>(
        std::vector<std::string>{"name", "last_modified", "size", "account", "chats", "messages"});
    build();
    m_filter_timer.SetOwner(this);
    // The wanted text is read when the timer fires, not when it was started, so the latest text
    // typed is the one applied.
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { apply_filter(m_filter_wanted); });
}

// ---------------------------------------------------------------- layout

void DatabaseFileList::build() {
    m_label_count = new wxStaticText(this, wxID_ANY, "");
    m_filter = new HintedTextCtrl(this, "Filter list", true, false, wxID_ANY, "", wxDefaultPosition,
                                  wxSize(FromDIP(150), -1));
    m_filter->SetToolTip(wx(format("Filter database list ({}-F)", KEYS::NAME_CTRL)));
    m_list = new SortableUltimateListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_SINGLE_SEL);
    m_list->SetMinSize(wxSize(FromDIP(400), -1));
    m_list->SetColumns({{"name", "Name"}, {"last_modified", "Modified"}, {"size", "Size"}});
    // The name column has no formatter on purpose to keep: its cell text is the full path, which
    // populate, shown_files and selected_files read back as the key of the file. Formatting it
    // would break those lookups.
    m_list->SetColumnFormatters({
        {"last_modified",
         [](const Row& row, const std::string&) {
             const Value& v = row.get("last_modified");
             return v.is_null() ? std::string() : format_local(v.integer(), "%Y-%m-%d %H:%M:%S");
         }},
        {"size",
         [](const Row& row, const std::string&) {
             const Value& v = row.get("size");
             return v.is_null() ? std::string() : format_bytes(static_cast<double>(v.integer()));
         }},
    });
    m_list->SetColumnAlignment(2, wxLIST_FORMAT_RIGHT);
    wxSize icon = FromDIP(wxSize(16, 16));
    // The order gives the image numbers used elsewhere: 0 for the "Home" row and 1 for the file
    // rows passed to Populate and AppendRow.
    m_list->AssignImages({resize_img(images::bitmap("ButtonHome"), icon),
                          resize_img(images::bitmap("ButtonListDatabase"), icon)});
    m_list->SetTopRow(Row(m_header, {Value("Home"), Value(), Value(), Value(), Value(), Value()}), {0});
    ColourManager::Manage(m_list, "ForegroundColour", std::string("DBListForegroundColour"));
    ColourManager::Manage(m_list, "BackgroundColour", std::string("DBListBackgroundColour"));

    auto* top = new wxBoxSizer(wxHORIZONTAL);
    top->Add(m_label_count, wxSizerFlags(1).CentreVertical());
    top->Add(m_filter, wxSizerFlags().CentreVertical());
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(top, wxSizerFlags().Expand().Border(wxALL, FromDIP(5)));
    sizer->Add(m_list, wxSizerFlags(1).Expand());
    SetSizer(sizer);

    m_filter->Bind(wxEVT_TEXT_ENTER,
                   [this](wxCommandEvent& event) { on_filter_text(utf8(event.GetString())); });
    // A selection moving from row to row deselects one and selects another:
    // the tab hears once, when both have passed.
    auto on_select = [this](wxListEvent& event) {
        event.Skip();
        if (m_selection_pending) return;
        m_selection_pending = true;
        CallAfter([this] {
            m_selection_pending = false;
            if (m_hooks.selection_changed) m_hooks.selection_changed();
        });
    };
    m_list->Bind(wxEVT_LIST_ITEM_SELECTED, on_select);
    m_list->Bind(wxEVT_LIST_ITEM_DESELECTED, on_select);
    m_list->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent& event) {
        // Activating "Home" at index 0 opens nothing.
        if (event.GetIndex() > 0 && m_hooks.open) m_hooks.open();
    });
    m_list->Bind(wxEVT_KEY_DOWN, &DatabaseFileList::on_key, this);
    m_list->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        // Put off until the size event has been handled, so that the client width measured is the
        // new one.
        CallAfter([this] { fit_columns(); });
    });
    // The list sorts in its own handler of the same click, which runs after
    // this one: the state is stored once the sort is done.
    m_list->Bind(wxEVT_LIST_COL_CLICK, [this](wxListEvent& event) {
        event.Skip();
        CallAfter([this] {
            conf::set("DBSort", Json::array({m_list->GetSortColumn(), m_list->IsSortAscending()}));
            save_settings_later();
        });
    });
    // Likewise a drag is done when the button comes up.
    m_list->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& event) {
        event.Skip();
        CallAfter([this] { store_files_order(); });
    });
}

// The name column gives way so that the time and size columns show whole.
void DatabaseFileList::fit_columns() {
    int others = m_list->GetColumnWidth(1) + m_list->GetColumnWidth(2);
    int available = m_list->GetClientSize().x - others;
    // The name column takes the room the others leave, no more and no less:
    // widths measured while the list was still small would cut the paths.
    if (available > FromDIP(150) && m_list->GetColumnWidth(0) != available)
        m_list->SetColumnWidth(0, available);
}

void DatabaseFileList::reset_column_widths() { m_list->ResetColumnWidths(); }

// ---------------------------------------------------------------- records

Row DatabaseFileList::make_record(const std::string& filename, const std::optional<Row>& previous) const {
    Row record(m_header, {Value(filename), Value(), Value(), Value(), Value(), Value()});
    if (auto info = file_info(filename)) {
        record.set("size", Value(info->first));
        record.set("last_modified", Value(static_cast<int64_t>(info->second)));
    }
    if (previous && same_file_info(*previous, record)) {
        for (const char* key : {"account", "chats", "messages"}) record.set(key, previous->get(key));
    }
    return record;
}

std::optional<Row> DatabaseFileList::record(const std::string& filename) const {
    auto it = m_records.find(filename);
    if (it == m_records.end()) return std::nullopt;
    return it->second;
}

// Null "messages" is the sign that details are not read. In that case the new record is stored,
// even for a file that had none, because set_details ignores a file without a record. If the
// details were carried over, size and time are unchanged and the stored record already holds them.
Row DatabaseFileList::refresh_record(const std::string& filename) {
    auto it = m_records.find(filename);
    // Taken out of the map before the record is overwritten below, since the comparison afterwards
    // needs the old size and time.
    Row previous = it != m_records.end() ? it->second : make_record(filename);
    Row record = make_record(filename, previous);
    // Details read stay in the record as they are; the others are kept for
    // the details to be read into. A listed file that changed on disk shows
    // its new size and time in its row too.
    if (record.get("messages").is_null()) {
        bool listed = it != m_records.end();
        m_records[filename] = record;
        if (listed && !same_file_info(previous, record)) refill();
    }
    return record;
}

void DatabaseFileList::set_details(const std::string& filename, const std::string& account,
                                   const std::string& chats, const std::string& messages) {
    auto it = m_records.find(filename);
    // The file may have no record, for example after its removal from the list; what was read is
    // then dropped rather than bringing the file back.
    if (it == m_records.end()) return;
    Row record = it->second;
    record.set("account", Value(account));
    record.set("chats", Value(chats));
    // Filling this field marks the details as read, so later refreshes keep them until the file
    // changes on disk.
    record.set("messages", Value(messages));
    it->second = record;
}

// ---------------------------------------------------------------- filling

std::string DatabaseFileList::populate() {
    m_records.clear();
    std::vector<Row> rows;
    for (const std::string& filename : conf::get_strings("DBFiles")) {
        // A path named twice in the setting gets one row, at its first place.
        if (m_records.contains(filename)) continue;
        Row record = make_record(filename);
        m_records[filename] = record;
        rows.push_back(record);
    }
    m_list->Populate(rows, {1});
    Json sort = conf::get("DBSort");
    // The setting is a pair of column and direction: [2, false] sorts by size, descending. A
    // negative column means no sort, so the order of DBFiles stands, and a value of another shape
    // is ignored.
    if (sort.is_array() && sort.size() >= 2 && sort[0].is_number_integer() && sort[0].get<int>() >= 0)
        m_list->SortListItems(sort[0].get<int>(), sort[1].is_boolean() ? sort[1].get<bool>() : true);
    if (!m_filter_text.empty()) m_list->SetFilter(m_filter_text);
    std::vector<std::string> selected = conf::get_strings("LastSelectedFiles");
    for (long i = m_list->GetFirstSelected(); i >= 0; i = m_list->GetNextSelected(i))
        m_list->Select(i, false);
    long first = -1;
    for (const std::string& filename : selected) {
        long index = m_list->FindItem(filename);
        // Index 0 is "Home" and a negative index means no such row, as for a file that is no
        // longer listed or that the filter hides.
        if (index <= 0) continue;
        m_list->Select(index);
        if (first < 0) first = index;
    }
    std::string shown;
    if (first >= 0) {
        m_list->EnsureVisible(first);
        m_list->SetFocus();
        shown = m_list->GetCellText(first, 0);
    } else {
        // With none of the remembered files in view "Home" is selected, and the returned name
        // stays empty to tell the caller so.
        select_home();
    }
    update_count();
    fit_columns();
    return shown;
}

// The selection is read before the rows are replaced and is looked up again by path afterwards, as
// indexes may have moved.
void DatabaseFileList::reload(bool home_if_none) {
    std::vector<std::string> selected = selected_files();
    std::map<std::string, Row> previous = std::move(m_records);
    // A map that was moved from is valid but its content is not specified, so it is cleared before
    // new records go in.
    m_records.clear();
    std::vector<Row> rows;
    for (const std::string& filename : conf::get_strings("DBFiles")) {
        if (m_records.contains(filename)) continue;
        auto it = previous.find(filename);
        // Handing over the old record is what lets the details of an unchanged file survive the
        // reload.
        Row record =
            make_record(filename, it == previous.end() ? std::nullopt : std::optional<Row>(it->second));
        m_records[filename] = record;
        rows.push_back(record);
    }
    int sort_col = m_list->GetSortColumn();
    bool sort_asc = m_list->IsSortAscending();
    m_list->Populate(rows, {1});
    if (sort_col >= 0) m_list->SortListItems(sort_col, sort_asc);
    for (const std::string& filename : selected) {
        long index = m_list->FindItem(filename);
        if (index > 0) m_list->Select(index);
    }
    if (selected.empty() && home_if_none) m_list->Select(0);
    update_count();
}

// A new file is appended as a row, one whose size or time changed brings a refill, and an
// unchanged one leaves the rows alone and returns false. The settings are saved later only if the
// file was added to them.
bool DatabaseFileList::update_file(const std::string& filename) {
    if (database_files::add(filename)) save_settings_later();
    auto it = m_records.find(filename);
    bool is_new = it == m_records.end();
    Row record = make_record(filename, is_new ? std::nullopt : std::optional<Row>(it->second));
    // The test for a new file must come first, as the iterator then points to no record and must
    // not be followed.
    bool changed = is_new || !same_file_info(it->second, record);
    if (changed) {
        m_records[filename] = record;
        // Rows are not changed in place: a changed one comes with a refill.
        if (is_new)
            m_list->AppendRow(record, {1});
        else
            refill();
    }
    update_count();
    return changed;
}

// Works from the records in memory without reading the disk. A path of DBFiles without a record
// gets no row, and a repeated path gets one, so both the setting and the records decide what is
// listed.
void DatabaseFileList::refill() {
    std::vector<std::string> selected = selected_files();
    // Noted separately because selected_files leaves "Home" out.
    bool home = m_list->IsSelected(0);
    std::vector<Row> rows;
    std::set<std::string> seen;
    for (const std::string& path : conf::get_strings("DBFiles")) {
        auto it = m_records.find(path);
        if (it != m_records.end() && seen.insert(path).second) rows.push_back(it->second);
    }
    int sort_col = m_list->GetSortColumn();
    bool sort_asc = m_list->IsSortAscending();
    m_list->Populate(rows, {1});
    if (sort_col >= 0) m_list->SortListItems(sort_col, sort_asc);
    if (home) m_list->Select(0);
    for (const std::string& path : selected) {
        long index = m_list->FindItem(path);
        if (index > 0) m_list->Select(index);
    }
}

// ---------------------------------------------------------------- removing

void DatabaseFileList::remove_row(const std::string& filename) {
    // The record goes first, since refill makes rows from the records and would otherwise bring
    // the file back.
    bool listed = m_records.erase(filename) > 0;
    long index = m_list->FindItem(filename);
    if (index > 0)
        m_list->DeleteItem(index);
    else if (listed)
        refill();  // a row the filter hides
}

// The names leave the settings before the rows go, so that a refill on the way does not find them
// there. The save and the count are done once for the whole set.
void DatabaseFileList::remove_files(const std::set<std::string>& filenames) {
    database_files::remove(filenames);
    for (const std::string& filename : filenames) remove_row(filename);
    save_settings_later();
    update_count();
}

int64_t DatabaseFileList::remove_all() {
    // Counted before clearing, and from the records, so files hidden by the filter are included.
    auto count = static_cast<int64_t>(m_records.size());
    m_list->Populate({}, {1});
    m_records.clear();
    database_files::clear();
    save_settings_later();
    update_count();
    return count;
}

// ---------------------------------------------------------------- selection

std::vector<std::string> DatabaseFileList::shown_files() const {
    std::vector<std::string> files;
    // Starts at 1 to pass over "Home".
    for (long i = 1; i < m_list->GetItemCount(); ++i) files.push_back(m_list->GetCellText(i, 0));
    return files;
}

std::vector<std::string> DatabaseFileList::selected_files() const {
    std::vector<std::string> files;
    for (long i = m_list->GetFirstSelected(); i >= 0; i = m_list->GetNextSelected(i)) {
        if (i > 0) files.push_back(m_list->GetCellText(i, 0));
    }
    return files;
}

bool DatabaseFileList::is_home_selected() const { return m_list->IsSelected(0); }

// The full count takes in hidden rows and "Home", hence more than one.
bool DatabaseFileList::has_files() const { return m_list->GetItemCountFull() > 1; }

void DatabaseFileList::select_file(const std::string& filename) {
    long index = m_list->FindItem(filename);
    // Returns before the selection is touched, so asking for a file without a row keeps what was
    // selected.
    if (index <= 0) return;
    for (long i = m_list->GetFirstSelected(); i >= 0; i = m_list->GetNextSelected(i))
        m_list->Select(i, false);
    m_list->Select(index);
    m_list->EnsureVisible(index);
}

void DatabaseFileList::select_home() {
    for (long i = m_list->GetFirstSelected(); i >= 0; i = m_list->GetNextSelected(i))
        m_list->Select(i, false);
    m_list->Select(0);
    m_list->EnsureVisible(0);
}

// Runs after each release of the left button, whether or not a row was dragged; the answer of
// reorder decides if the settings need saving. While a column is sorted the order on screen is not
// the person's own, so it must not overwrite DBFiles.
void DatabaseFileList::store_files_order() {
    if (m_list->GetSortColumn() >= 0) return;
    std::vector<std::string> order;
    // These indexes start at 0 and stop one short of the full count, unlike the loops over cells,
    // which start at 1.
    for (long i = 0; i < m_list->GetItemCountFull() - 1; ++i) order.push_back(m_list->GetItemTextFull(i));
    if (database_files::reorder(order)) save_settings_later();
}

// "Home" is taken off both counts. With 13 rows in full and 5 shown, total is 12 and shown is 4,
// so the label says that 4 are visible and gives 12 as the total. With no files the label is
// empty.
void DatabaseFileList::update_count() {
    long total = m_list->GetItemCountFull() - 1;
    long shown = m_list->GetItemCount() - 1;
    std::string text;
    if (total > 0) {
        text = plural("file", shown, commas());
        if (shown < total) text += format(" visible ({} in total)", format_thousands(total));
    }
    m_label_count->SetLabel(wx(text));
    Layout();
}

// ---------------------------------------------------------------- filter and keys

void DatabaseFileList::on_filter_text(const std::string& value) {
    std::string text = value;
    // For text of blanks only, the search finds nothing and this erases the whole string; the next
    // line then computes position 0 and has nothing left to erase.
    text.erase(0, text.find_first_not_of(" \t\r\n"));
    text.erase(text.find_last_not_of(" \t\r\n") + 1);
    // The same text again, such as a trailing space added, neither restarts the timer nor filters
    // anew.
    if (text == m_filter_wanted) return;
    m_filter_wanted = text;
    m_filter_timer.Stop();
    // Clearing the filter acts at once, while other text waits 200 ms, and a further change in
    // that time starts the wait over.
    if (text.empty())
        apply_filter(text);
    else
        m_filter_timer.StartOnce(200);
}

void DatabaseFileList::apply_filter(const std::string& text) {
    if (text != m_filter_wanted) return;  // overtaken by a later change
    m_filter_text = text;
    m_list->SetFilter(text);
    update_count();
}

void DatabaseFileList::on_key(wxKeyEvent& event) {
    int key = event.GetKeyCode();
    if (key == WXK_F5) {
        if (m_hooks.reload) m_hooks.reload();
    } else if (event.GetModifiers() == wxMOD_CMD && key == 'F') {
        m_filter->SetFocus();
    } else if (KEYS::contains(KEYS::ENTER, key) && !event.AltDown()) {
        // The key is not passed on, even with no file selected, which keeps the list from sending
        // its own activation for Enter and opening the file twice. Alt with Enter falls through to
        // the end and is passed on.
        if (!selected_files().empty() && m_hooks.open) m_hooks.open();
    } else if (KEYS::contains(KEYS::DELETE, key)) {
        if (!selected_files().empty() && m_hooks.remove) m_hooks.remove();
    } else {
        event.Skip();
    }
}

}  // namespace parlaverse::gui
