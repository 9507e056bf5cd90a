#pragma once
// Report lists of records with a live text filter, header-click sorting that
// copes with nulls and mixed types, automatic column widths, selection kept
// across refills, and copying of the selection. Both lists are virtual: the
// rows live in the model here and the control asks for the texts of the rows
// it draws, so a list of a hundred thousand rows creates nothing per row.
//
// SortableListView filters by a literal phrase and flips each column's
// direction on every header click; SortableUltimateListCtrl filters by words,
// cycles ascending, descending and unsorted, shows images in the first cell,
// keeps a fixed top row and lets rows be reordered by dragging.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <wx/imaglist.h>
#include <wx/listctrl.h>

#include "core/value.h"
#include "gui/controls/colour_manager.h"

namespace parlaverse::gui {

class SortableListBase : public wxListView, public ColourProperties {
public:
    using Columns = std::vector<std::pair<std::string, std::string>>;  // name, label
    using Formatter = std::function<std::string(const Row& row, const std::string& column)>;
    using Formatters = std::map<std::string, Formatter>;

    /// Added to every measured text width.
    static constexpr int COL_PADDING = 30;

    void SetColumns(const Columns& columns);
    void SetColumnFormatters(const Formatters& formatters);
    void Populate(const std::vector<Row>& rows);
    void AppendRow(const Row& row);
    void SetFilter(const std::string& text, bool force_refresh = false);
    const std::string& GetFilter() const { return m_filter; }
    void RefreshRows();
    void ResetColumnWidths();
    void DeleteItem(long index);
    void DeleteAllItems();
    virtual long GetItemCountFull() const { return static_cast<long>(m_full.size()); }
    void SetColumnsMaxWidth(int width) { m_col_maxwidth = width; }
    /// The row shown at the index, or null.
    const Row* GetItemMappedData(long index) const;
    void SortListItems(int col, bool ascending);
    /// Sets a column's width and keeps it across refills.
    bool SetColumnWidth(int col, int width) override;
    /// The display text of a shown cell.
    std::string GetCellText(long index, int col) const;
    /// Puts the selected rows on the clipboard: cells joined by tabs, rows by line feeds.
    void CopySelection();
    /// The selected rows as CopySelection writes them.
    std::string SelectionText() const;
    /// The sorted column, or -1.
    int GetSortColumn() const { return m_sort_col; }
    bool IsSortAscending() const { return m_sort_asc; }

    bool SetColourProperty(const std::string& prop, const wxColour& colour) override;

protected:
    SortableListBase(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                     bool ultimate);

    struct Entry {
        long id;
        Row row;
    };
    bool matches(Entry& entry);
    std::string display_text(const Row& row, size_t col) const;
    const Value* cell(const Row& row, size_t col) const;
    /// The index in the shown sequence of the first real row (after the top row).
    long first_row_index() const { return m_top ? 1 : 0; }
    long id_at(long index) const;
    const Row* row_at(long index) const;
    void sort_shown();
    void update_sort_marks();
    void select_ids(const std::vector<long>& ids);
    std::vector<long> selected_ids() const;
    void measure_widths(bool store);

    wxString OnGetItemText(long item, long column) const override;
    wxItemAttr* OnGetItemAttr(long item) const override;

    bool m_ultimate;
    Columns m_columns;
    Formatters m_formatters;
    std::vector<Entry> m_full;
    std::unordered_map<long, size_t> m_index_of;  // identifier to place in m_full
    std::vector<long> m_shown;          // identifiers shown, in order (top row not included)
    std::map<int, int> m_widths;
    int m_col_maxwidth = -1;
    std::string m_filter;
    long m_counter = 0;
    int m_sort_col = -1;
    bool m_sort_asc = true;
    std::map<int, bool> m_sort_flags;
    std::optional<Row> m_top;
    mutable wxItemAttr m_attr;
    std::map<long, wxItemAttr> m_row_attrs;
    std::vector<long> m_kept_selection;
    mutable std::vector<std::pair<const RowHeader*, std::optional<size_t>>> m_cell_cache;
    std::string m_match_filter;               // the filter m_match_words was made from
    std::vector<std::string> m_match_words;  // lower-cased: the phrase, or the words
};

class SortableListView : public SortableListBase {
public:
    SortableListView(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                     const wxSize& size = wxDefaultSize, long style = 0);
    /// Per-row colours and fonts, kept by the row across refills.
    void SetItemTextColour(long index, const wxColour& colour);
    void SetItemBackgroundColour(long index, const wxColour& colour);
    void SetItemFont(long index, const wxFont& font);
};

class SortableUltimateListCtrl : public SortableListBase {
public:
    SortableUltimateListCtrl(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                             const wxSize& size = wxDefaultSize, long style = 0);

    /// Appends images; callers count their image indexes from 0 in the order given.
    void AssignImages(const std::vector<wxBitmap>& bitmaps);
    void SetTopRow(const Row& row, const std::vector<int>& imageIds = {});
    void InsertRow(long index, const Row& row, const std::vector<int>& imageIds = {});
    void AppendRow(const Row& row, const std::vector<int>& imageIds = {});
    void Populate(const std::vector<Row>& rows, const std::vector<int>& imageIds = {});
    /// Populates with images of their own for each row (rowImageIds in row order).
    void PopulateWithImages(const std::vector<Row>& rows, const std::vector<std::vector<int>>& rowImageIds);
    /// The first shown item whose first-column text is the text, or -1.
    long FindItem(const std::string& text) const;
    /// Redraws one shown item (a negative index counts from the end).
    void RefreshRow(long index);
    std::string GetItemTextFull(long position) const;
    void SetColumnAlignment(int column, wxListColumnFormat align);
    /// A row's font, kept by the row across refills.
    void SetItemFont(long index, const wxFont& font);
    /// A shown item's images (indexes as AssignImages counts them).
    void SetItemImages(long index, const std::vector<int>& imageIds);
    long GetItemCountFull() const override { return SortableListBase::GetItemCountFull() + (m_top ? 1 : 0); }
    /// Moves rows as a drag from start to drop does.
    void MoveRows(long start, long drop);

protected:
    int OnGetItemColumnImage(long item, long column) const override;

private:
    void rebuild_sort_images();
    int composite_image(const std::vector<int>& ids) const;
    long item_at(const wxPoint& point) const;

    std::vector<wxBitmap> m_images;
    std::map<long, std::vector<int>> m_image_ids;  // identifier (-1 the top row) to image indexes
    mutable std::map<std::vector<int>, int> m_composites;
    mutable wxImageList* m_imagelist = nullptr;
    int m_image_size = 16;
    mutable int m_list_width = 16, m_list_height = 16;
    long m_drag_start = -1;
};

/// The comparison of two raw values as the lists sort them: null first,
/// texts by the locale's collation of their lower-cased form, numbers by
/// value, anything mixed by text form.
int compare_values(const Value& a, const Value& b);

}  // namespace parlaverse::gui
