/*
 * Shows rows of named values in a wxWidgets virtual report list that can be filtered, sorted,
 * copied and, in one variant, reordered by dragging. The control itself holds no texts, just an
 * item count, and asks for cells, colours and images by index while painting. Rows live in m_full
 * in their own sequence, each under a numeric id; m_shown lists the ids that pass the filter in
 * display order, and m_index_of leads from an id back to its place in m_full. RefreshRows rebuilds
 * m_shown, then sorts it, then restores the selection, in that order. Selections, attributes and
 * images are kept by id, because indexes change with each filter or sort.
 */
#include "gui/controls/sortable_list.h"

#include <wx/clipbrd.h>
#include <wx/dcmemory.h>
#include <wx/settings.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <numeric>
#include <unordered_set>

#include "core/unicode.h"
#include "gui/controls/control_util.h"

namespace parlaverse::gui {

namespace {

// Ascending is marked by the down arrow and descending by the up arrow, the same pairing as the
// header images in update_sort_marks.
constexpr const char* MARK_ASC = " \u2193";
constexpr const char* MARK_DESC = " \u2191";

// Lower case; plain ASCII (most list texts) without the Unicode tables.
std::string lower_text(std::string_view text) {
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
    // for ASCII.
    bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) return unicode_lower(text);
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The collation key of the lower-cased text; in the C locale the text itself.
std::string collation_key(const std::string& text) {
    std::string lower = lower_text(text);
    // setlocale with a null locale just queries the current setting and changes nothing.
    if (std::string_view collate = std::setlocale(LC_COLLATE, nullptr) ? std::setlocale(LC_COLLATE, nullptr) : "C";
        collate == "C" || collate == "POSIX") {
        return lower;
    }
    // The first strxfrm call returns the length needed without the terminator. The second needs
    // room for that terminator, which the final resize drops again. Comparing two such keys byte
    // by byte gives the order of the locale.
    size_t n = std::strxfrm(nullptr, lower.c_str(), 0);
    std::string key(n + 1, '\0');
    std::strxfrm(key.data(), lower.c_str(), n + 1);
    key.resize(n);
    return key;
}

std::string text_form(const Value& v) { return v.is_blob() ? std::string(v.bytes()) : v.text(); }

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool c_collation() {
    // Worked out on the first call and kept from then on, so the locale has to be set before the
    // first comparison.
    static const bool plain = [] {
        const char* collate = std::setlocale(LC_COLLATE, nullptr);
        return !collate || std::string_view(collate) == "C" || std::string_view(collate) == "POSIX";
    }();
    return plain;
}

// Touches A to Z alone, so it neither depends on the locale nor changes the length of a text.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A value prepared for many comparisons. Plain ASCII text under the C
// collation is compared in place, folding case on the way, so that sorting a
// long list copies no texts; anything else gets its collation key.
struct SortKey {
    int kind;  // 0 null, 1 number, 2 text or bytes
    double number = 0;
    std::string owned;
    // A view into the bytes of the value the key was made from; that value must stay alive and
    // unchanged as long as the key is used.
    std::string_view raw;
    // Tells which of raw and owned holds the text. When set, the bytes are not folded yet, so
    // whoever reads them through text() has to apply fold.
    bool in_place = false;
    uint64_t prefix = 0, prefix2 = 0;  // the first sixteen compared bytes, big-endian: most comparisons end here
    std::string_view text() const { return in_place ? raw : std::string_view(owned); }
};

// Packs the bytes with the first one highest, so that comparing two integers gives the same answer
// as comparing the bytes in turn. "Ab" in place becomes 0x6162000000000000 in prefix and 0 in
// prefix2.
void set_prefix(SortKey& key) {
    std::string_view t = key.text();
    for (size_t i = 0; i < 16; ++i) {
        // Padding with zeros puts "ab" before "abc". A text that really ends in zero bytes ties
        // with the shorter one here, and compare_text settles that by length.
        unsigned char c = i < t.size() ? static_cast<unsigned char>(key.in_place ? fold(t[i]) : t[i]) : 0;
        uint64_t& part = i < 8 ? key.prefix : key.prefix2;
        part = (part << 8) | c;
    }
}

SortKey text_key(std::string_view text, int kind, double number) {
    SortKey key{kind, number, {}, {}, false};
    if (c_collation() && is_ascii(text)) {
        key.raw = text;
        key.in_place = true;
    } else {
        // Keys of both forms can meet in one sort: under the C collation the collation key is the
        // lower-cased text itself, which matches what folding in place yields.
        key.owned = collation_key(std::string(text));
    }
    set_prefix(key);
    return key;
}

// With mixed set, a number also carries its text key, which compare_keys needs when the other side
// is text. A column of numbers alone skips that cost.
SortKey key_of(const Value& v, bool mixed) {
    if (v.is_null()) return {0, 0, {}, {}, false};
    if (v.is_number()) {
        if (!mixed) return {1, v.real(), {}, {}, false};
        SortKey key{1, v.real(), collation_key(v.text()), {}, false};
        set_prefix(key);
        return key;
    }
    return text_key(v.bytes(), 2, 0);
}

int compare_text(const SortKey& a, const SortKey& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
    if (a.prefix2 != b.prefix2) return a.prefix2 < b.prefix2 ? -1 : 1;
    std::string_view x = a.text(), y = b.text();
    size_t n = std::min(x.size(), y.size());
    // The prefixes have already proved the first sixteen bytes equal, so the loop starts after
    // them. With fewer than sixteen common bytes it does not run at all and the length decides.
    for (size_t i = std::min<size_t>(16, n); i < n; ++i) {
        unsigned char cx = static_cast<unsigned char>(a.in_place ? fold(x[i]) : x[i]);
        unsigned char cy = static_cast<unsigned char>(b.in_place ? fold(y[i]) : y[i]);
        if (cx != cy) return cx < cy ? -1 : 1;
    }
    return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
}

int compare_keys(const SortKey& a, const SortKey& b) {
    // Nulls come before numbers and texts, and two nulls are equal.
    if (a.kind == 0 || b.kind == 0) return a.kind == b.kind ? 0 : a.kind == 0 ? -1 : 1;
    if (a.kind == 1 && b.kind == 1) return a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
    return compare_text(a, b);
}

// Whether the text holds the lower-cased needle, ignoring case.
bool contains_folded(std::string_view text, std::string_view needle) {
    if (needle.empty()) return true;
    // The needle has to be lower case already, since folding is applied to the text alone. Texts
    // beyond ASCII are lower-cased as a whole first, as their case pairs may differ in length.
    if (!is_ascii(text)) return lower_text(text).find(needle) != std::string::npos;
    auto it = std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                          [](char a, char b) { return fold(a) == b; });
    return it != text.end();
}

std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        // Trailing blanks lead here with i equal to start, so no empty word is added; a text of
        // blanks gives an empty list.
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

// A 16 by 16 arrow, black on transparent, pointing up or down.
wxBitmap arrow_bitmap(bool up, const wxColour& colour) {
    wxImage img(16, 16);
    // InitAlpha makes an image without a mask fully opaque, so the pixels are cleared to
    // transparent before the arrow is drawn.
    img.InitAlpha();
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) img.SetAlpha(x, y, 0);
    }
    // Five rows widen from 2 to 10 pixels: row 0 covers x 7 to 8, row 4 covers x 3 to 12. Pointing
    // up, the tip is at y 5 and the base at y 9; pointing down, the tip is at y 10 and the base at
    // y 6.
    for (int row = 0; row < 5; ++row) {
        int y = up ? 5 + row : 10 - row;
        for (int x = 7 - row; x <= 8 + row; ++x) {
            img.SetRGB(x, y, colour.Red(), colour.Green(), colour.Blue());
            img.SetAlpha(x, y, 255);
        }
    }
    return wxBitmap(img);
}

}  // namespace

int compare_values(const Value& a, const Value& b) {
    // A null beside a number also counts as mixed here, which does no harm because compare_keys
    // decides on the null first.
    bool mixed = a.is_number() != b.is_number();
    return compare_keys(key_of(a, mixed), key_of(b, mixed));
}

SortableListBase::SortableListBase(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                                   long style, bool ultimate)
    : wxListView(parent, id, pos, size, style | wxLC_REPORT | wxLC_VIRTUAL), m_ultimate(ultimate) {
    SetItemCount(0);
    Bind(wxEVT_LIST_COL_CLICK, [this](wxListEvent& event) {
        int col = event.GetColumn();
        if (col < 0) return;
        // Repeated clicks on one column of the ultimate list go through ascending, descending and
        // unsorted.
        if (m_ultimate) {
            if (col != m_sort_col) {
                SortListItems(col, true);
            } else if (m_sort_asc) {
                SortListItems(col, false);
            } else {
                // The column is reset before RefreshRows so that it skips sorting; m_shown then
                // follows the sequence of m_full again.
                m_sort_col = -1;
                m_sort_flags.clear();
                RefreshRows();
                update_sort_marks();
            }
        } else {
            // The plain list remembers a direction for each column: after sorting column 0
            // ascending and then column 1, a click on column 0 sorts it descending.
            auto it = m_sort_flags.find(col);
            bool asc = it == m_sort_flags.end() ? true : !it->second;
            SortListItems(col, asc);
        }
    });
    Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) {
        int key = event.GetKeyCode();
        bool insert = key == WXK_INSERT || key == WXK_NUMPAD_INSERT;
        if (event.GetModifiers() == wxMOD_CONTROL && (key == 'C' || insert)) {
            CopySelection();
        } else if (!m_ultimate && event.GetModifiers() == wxMOD_CONTROL && key == 'A') {
            for (long i = 0; i < GetItemCount(); ++i) Select(i);
        } else {
            // Without Skip the keys not handled here, such as the arrows, would never reach the
            // control's own navigation.
            event.Skip();
        }
    });
}

void SortableListBase::SetColumns(const Columns& columns) {
    ClearAll();
    // The cache goes by column position, and cell() renews it by itself just when the number of
    // columns differs, so it must be emptied for new columns of the same count.
    m_cell_cache.clear();
    m_columns = columns;
    // The rows stay in m_full and come back into view with the next RefreshRows.
    m_shown.clear();
    SetItemCount(m_top ? 1 : 0);
    for (size_t i = 0; i < columns.size(); ++i) {
        wxString label = wxString::FromUTF8(columns[i].second) + "  ";
        int width = GetTextExtent(label).x + COL_PADDING;
        // A width known from before can widen the column but not make it narrower than its header.
        if (auto it = m_widths.find(static_cast<int>(i)); it != m_widths.end()) width = std::max(width, it->second);
        InsertColumn(static_cast<long>(i), label, wxLIST_FORMAT_LEFT, width);
        if (m_ultimate) m_widths[static_cast<int>(i)] = width;
    }
}

void SortableListBase::SetColumnFormatters(const Formatters& formatters) {
    // This repaints without filtering anew, although matches() searches the formatted texts; the
    // next RefreshRows takes the new formatters into account.
    m_formatters = formatters;
    Refresh();
}

void SortableListBase::Populate(const std::vector<Row>& rows) {
    // The plain list numbers its rows from 1 again, so attributes kept under the old ids have to
    // go or they would colour the new rows. The ultimate list keeps counting and does not reuse
    // ids.
    if (!m_ultimate) {
        m_counter = 0;
        m_widths.clear();
        m_row_attrs.clear();
    } else if (!rows.empty()) {
        // Empty widths make RefreshRows measure the new contents. Without rows there is nothing to
        // measure, so the former widths stay.
        m_widths.clear();
    }
    m_full.clear();
    m_index_of.clear();
    m_full.reserve(rows.size());
    m_index_of.reserve(rows.size());
    for (const Row& row : rows) {
        long id = ++m_counter;
        m_index_of[id] = m_full.size();
        m_full.push_back({id, row});
    }
    // m_shown still holds the former ids at this point, and RefreshRows reads the selection from
    // it. In the plain list the same numbers occur again, so a selected third row leads to the new
    // row with that id being selected.
    RefreshRows();
}

void SortableListBase::AppendRow(const Row& row) {
    long id = ++m_counter;
    m_index_of[id] = m_full.size();
    m_full.push_back({id, row});
    // A row hidden by the filter stays in m_full and can appear once the filter changes.
    if (!matches(m_full.back())) return;
    m_shown.push_back(id);
    SetItemCount(static_cast<long>(m_shown.size()) + first_row_index());
    long index = static_cast<long>(m_shown.size()) - 1 + first_row_index();
    for (size_t col = 1; col < m_columns.size(); ++col) {
        int width = GetTextExtent(shown_text(display_text(row, col))).x + COL_PADDING;
        // A maximum of 0 or less means no limit.
        if (m_col_maxwidth > 0) width = std::min(width, m_col_maxwidth);
        auto it = m_widths.find(static_cast<int>(col));
        // Columns only grow here, and those without a stored width are left alone. The class's own
        // SetColumnWidth stores the new width too.
        if (it != m_widths.end() && width > it->second) SetColumnWidth(static_cast<int>(col), width);
    }
    if (m_sort_col >= 0) sort_shown();
    RefreshItem(index);
}

void SortableListBase::SetFilter(const std::string& text, bool force_refresh) {
    if (text == m_filter && !force_refresh) return;
    // Dropping the widths makes RefreshRows measure the columns again for the rows that pass.
    if (force_refresh) m_widths.clear();
    m_filter = text;
    // With no rows there is nothing to rebuild, but the stored filter still applies to rows added
    // later.
    if (!m_full.empty() || force_refresh) RefreshRows();
}

bool SortableListBase::matches(Entry& entry) {
    if (m_filter.empty()) return true;
    // The prepared words are kept until the filter text changes, so a pass over a long list splits
    // and lower-cases the filter once.
    if (m_match_filter != m_filter) {
        m_match_filter = m_filter;
        // The ultimate list looks for each word separately, the plain one for the filter as one
        // piece including its blanks. "bar foo" thus finds "Foo and Bar" in the ultimate list but
        // not in the plain one.
        m_match_words = m_ultimate ? split_words(lower_text(m_filter)) : std::vector<std::string>{lower_text(m_filter)};
    }
    // Declared outside the branch because text may be a view into it.
    std::string scratch;
    for (size_t col = 0; col < m_columns.size(); ++col) {
        // Texts without a formatter are searched in place.
        const std::string& name = m_columns[col].first;
        std::string_view text;
        auto formatter = m_formatters.find(name);
        const Value* value = cell(entry.row, col);
        if ((formatter == m_formatters.end() || !formatter->second) && value && (value->is_text() || value->is_blob())) {
            text = value->bytes();
        } else {
            scratch = display_text(entry.row, col);
            text = scratch;
        }
        // The words must all occur in the same column; one word in each of two columns is no
        // match. A filter of blanks gives the ultimate list no words, and this test then holds at
        // the first column.
        if (std::all_of(m_match_words.begin(), m_match_words.end(),
                        [&](const std::string& w) { return contains_folded(text, w); })) {
            return true;
        }
    }
    return false;
}

// The raw value of a column, or null when the row lacks it. Rows of one
// query share their header, so the column's place is looked up once.
const Value* SortableListBase::cell(const Row& row, size_t col) const {
    if (m_cell_cache.size() != m_columns.size()) m_cell_cache.assign(m_columns.size(), {nullptr, std::nullopt});
    auto& [header, index] = m_cell_cache[col];
    // Headers are compared by address, so a run of rows sharing one header costs a single lookup
    // by name. A name the header lacks is remembered as well, as an empty index.
    if (header != row.header().get()) {
        header = row.header().get();
        index = header ? header->index(m_columns[col].first) : std::nullopt;
    }
    // A row can have fewer values than its header has names. The pointer returned below leads into
    // the row and is valid only as long as the row's values are.
    if (!index || *index >= row.values().size()) return nullptr;
    return &row.values()[*index];
}

std::string SortableListBase::display_text(const Row& row, size_t col) const {
    const std::string& name = m_columns[col].first;
    // A formatter gets the whole row and takes precedence, so it can show a text even where the
    // column is missing or null.
    if (auto it = m_formatters.find(name); it != m_formatters.end() && it->second) return it->second(row, name);
    const Value* value = cell(row, col);
    if (!value) return "";
    const Value& v = *value;
    return v.is_null() ? std::string() : text_form(v);
}

long SortableListBase::id_at(long index) const {
    long i = index - first_row_index();
    // Gives -1 for the top row and 0 for an index without a row. Row ids come from incrementing
    // the counter first, so callers test for id > 0 to mean an ordinary row.
    if (i < 0 || i >= static_cast<long>(m_shown.size())) return m_top && index == 0 ? -1 : 0;
    return m_shown[static_cast<size_t>(i)];
}

const Row* SortableListBase::row_at(long index) const {
    if (m_top && index == 0) return &*m_top;
    long id = id_at(index);
    auto it = m_index_of.find(id);
    // The pointer leads into m_full, so adding, deleting or moving rows can invalidate it.
    return it == m_index_of.end() ? nullptr : &m_full[it->second].row;
}

const Row* SortableListBase::GetItemMappedData(long index) const { return row_at(index); }

std::string SortableListBase::GetCellText(long index, int col) const {
    const Row* row = row_at(index);
    if (!row || col < 0 || col >= static_cast<int>(m_columns.size())) return "";
    return display_text(*row, static_cast<size_t>(col));
}

wxString SortableListBase::OnGetItemText(long item, long column) const {
    return shown_text(GetCellText(item, static_cast<int>(column)));
}

wxItemAttr* SortableListBase::OnGetItemAttr(long item) const {
    auto it = m_row_attrs.find(id_at(item));
    if (it != m_row_attrs.end()) return const_cast<wxItemAttr*>(&it->second);
    if (!m_ultimate) return nullptr;
    // wxWidgets gets a pointer that must outlive this call, hence a member rather than a local;
    // the next call overwrites it.
    m_attr = wxItemAttr(GetForegroundColour(), GetBackgroundColour(), wxNullFont);
    return &m_attr;
}

std::vector<long> SortableListBase::selected_ids() const {
    std::vector<long> ids;
    for (long i = GetFirstSelected(); i >= 0; i = GetNextSelected(i)) ids.push_back(id_at(i));
    return ids;
}

void SortableListBase::select_ids(const std::vector<long>& ids) {
    // Adds to the present selection without clearing it, so callers deselect first. Ids not shown
    // now are passed over, and the list scrolls to the first one found.
    if (ids.empty()) return;
    std::unordered_set<long> wanted(ids.begin(), ids.end());
    long first = -1;
    if (m_top && wanted.contains(-1)) {
        Select(0);
        first = 0;
    }
    for (size_t i = 0; i < m_shown.size(); ++i) {
        if (!wanted.contains(m_shown[i])) continue;
        long index = static_cast<long>(i) + first_row_index();
        Select(index);
        if (first < 0) first = index;
    }
    if (first >= 0) EnsureVisible(first);
}

void SortableListBase::RefreshRows() {
    // A filter that hid every row keeps the selection from before it.
    if (GetItemCount() > first_row_index()) m_kept_selection = selected_ids();
    std::vector<long> selected = m_kept_selection;
    // The ultimate list reports each selected row as deselected by events handled on the spot,
    // before m_shown is rebuilt and the indexes get a new meaning.
    if (m_ultimate) {
        for (long i = GetFirstSelected(); i >= 0; i = GetNextSelected(i)) {
            wxListEvent event(wxEVT_LIST_ITEM_DESELECTED, GetId());
            event.SetEventObject(this);
            event.m_itemIndex = i;
            GetEventHandler()->ProcessEvent(event);
        }
    }
    long top = GetTopItem();
    Freeze();
    // The control remembers selection by index, so without this the same positions would stay
    // selected with other rows in them.
    for (long i = GetFirstSelected(); i >= 0; i = GetNextSelected(i)) Select(i, false);
    m_shown.clear();
    for (Entry& e : m_full) {
        if (matches(e)) m_shown.push_back(e.id);
    }
    SetItemCount(static_cast<long>(m_shown.size()) + first_row_index());
    // Widths are measured only while none are stored. The plain list does not store measured ones
    // and so measures at each refresh with rows, until SetColumnWidth sets one.
    if (!m_shown.empty() && m_widths.empty()) {
        measure_widths(m_ultimate);
    } else {
        for (const auto& [col, width] : m_widths) wxListView::SetColumnWidth(col, width);
    }
    // Sorting has to come before select_ids, which turns ids into indexes by their place in
    // m_shown.
    if (m_sort_col >= 0) sort_shown();
    select_ids(selected);
    // Asking for the last row of the former page brings back about the same view. With top 20, 10
    // rows a page and 25 items this asks for row min(29, 24) = 24.
    if (!m_ultimate && top > 0 && top < GetItemCount()) EnsureVisible(std::min<long>(top + GetCountPerPage() - 1, GetItemCount() - 1));
    Thaw();
    Refresh();
}

// Widths from the display texts: the longest texts of each column by
// characters are measured, which finds the widest in practice without
// measuring every row of a long list.
void SortableListBase::measure_widths(bool store) {
    constexpr size_t MEASURED = 40;
    for (size_t col = 0; col < m_columns.size(); ++col) {
        std::vector<std::pair<size_t, long>> lengths;
        lengths.reserve(m_shown.size());
        const std::string& name = m_columns[col].first;
        // A formatter that is present but empty counts as none, as in display_text.
        bool plain = !m_formatters.contains(name) || !m_formatters.at(name);
        for (long id : m_shown) {
            const Row& row = m_full[m_index_of[id]].row;
            // Texts are measured by their bytes without copying them.
            const Value* value = cell(row, col);
            size_t length;
            if (plain && value && (value->is_text() || value->is_blob())) {
                length = value->bytes().size();
            } else if (plain && value && value->is_integer()) {
                int64_t n = value->integer();
                length = n < 0 ? 2 : 1;
                // Counts the digits without building a text: -345 starts at 2 for the sign and one
                // digit, then 34 and 3 make it 4. Dividing before negating keeps the lowest 64-bit
                // integer from overflowing.
                for (n = n < 0 ? -(n / 10) : n / 10; n; n /= 10) ++length;
            } else {
                length = display_text(row, col).size();
            }
            lengths.emplace_back(length, id);
        }
        size_t n = std::min(MEASURED, lengths.size());
        // Only the first n places need to be in order, which is cheaper than sorting the lengths
        // of a long list in full.
        std::partial_sort(lengths.begin(), lengths.begin() + static_cast<long>(n), lengths.end(),
                          [](const auto& a, const auto& b) { return a.first > b.first; });
        int measured = 0;
        for (size_t i = 0; i < n; ++i) {
            wxString text = shown_text(display_text(m_full[m_index_of[lengths[i].second]].row, col));
            measured = std::max(measured, GetTextExtent(text).x + COL_PADDING);
        }
        int header = GetTextExtent(wxString::FromUTF8(m_columns[col].second) + "  ").x + COL_PADDING;
        // The limit also applies to the header: with a limit of 200, texts of 350 and a header of
        // 80 give a column of 200.
        if (m_col_maxwidth > 0) {
            measured = std::min(measured, m_col_maxwidth);
            header = std::min(header, m_col_maxwidth);
        }
        int width = std::max(measured, header);
        // Calls the base class directly, since the class's own SetColumnWidth would store the
        // width whatever store says.
        wxListView::SetColumnWidth(static_cast<int>(col), width);
        if (store) m_widths[static_cast<int>(col)] = width;
    }
}

bool SortableListBase::SetColumnWidth(int col, int width) {
    // The stored width is applied again by RefreshRows, and its presence keeps that method from
    // measuring the columns.
    m_widths[col] = width;
    return wxListView::SetColumnWidth(col, width);
}

void SortableListBase::ResetColumnWidths() {
    m_widths.clear();
    RefreshRows();
}

void SortableListBase::DeleteItem(long index) {
    long id = id_at(index);
    auto it = m_index_of.find(id);
    // The top row has id -1 and an invalid index gives 0; neither is in the map, so both are
    // ignored.
    if (it == m_index_of.end()) return;
    m_full.erase(m_full.begin() + static_cast<long>(it->second));
    // Rows behind the deleted one have moved up by one place, so the positions are numbered anew.
    // The iterator is invalid from here on.
    m_index_of.clear();
    for (size_t i = 0; i < m_full.size(); ++i) m_index_of[m_full[i].id] = i;
    // The id came out of m_shown through id_at, so the search cannot come up empty.
    m_shown.erase(std::find(m_shown.begin(), m_shown.end(), id));
    m_row_attrs.erase(id);
    for (long i = GetFirstSelected(); i >= 0; i = GetNextSelected(i)) Select(i, false);
    SetItemCount(static_cast<long>(m_shown.size()) + first_row_index());
    Refresh();
}

void SortableListBase::DeleteAllItems() {
    m_full.clear();
    m_index_of.clear();
    m_shown.clear();
    m_row_attrs.clear();
    for (long i = GetFirstSelected(); i >= 0; i = GetNextSelected(i)) Select(i, false);
    // The top row, if set, stays, as do the columns, the filter and the sort order.
    SetItemCount(first_row_index());
    Refresh();
}

void SortableListBase::SortListItems(int col, bool ascending) {
    if (col < 0 || col >= static_cast<int>(m_columns.size())) return;
    m_sort_col = col;
    m_sort_asc = ascending;
    m_sort_flags[col] = ascending;
    // The selection is taken as ids before the order changes, and put back at the new indexes
    // afterwards.
    std::vector<long> selected = selected_ids();
    for (long i = GetFirstSelected(); i >= 0; i = GetNextSelected(i)) Select(i, false);
    sort_shown();
    select_ids(selected);
    update_sort_marks();
    Refresh();
}

// Reorders m_shown and leaves m_full as it is, which is what lets the ultimate list return to the
// unsorted sequence. It needs a valid m_sort_col, and it compares the raw values, not the texts
// formatters make of them.
void SortableListBase::sort_shown() {
    std::vector<const Value*> values;
    values.reserve(m_shown.size());
    // Stands in for missing cells; static because pointers to it are kept beyond the loop.
    static const Value null;
    bool any_number = false, any_text = false;
    for (long id : m_shown) {
        const Row& row = m_full[m_index_of[id]].row;
        const Value* v = cell(row, static_cast<size_t>(m_sort_col));
        if (!v) v = &null;
        any_number |= v->is_number();
        any_text |= !v->is_number() && !v->is_null();
        values.push_back(v);
    }
    std::vector<SortKey> keys;
    keys.reserve(values.size());
    for (const Value* v : values) keys.push_back(key_of(*v, any_number && any_text));
    // Sorting positions instead of the keys avoids moving the large SortKey objects about.
    std::vector<size_t> order(m_shown.size());
    std::iota(order.begin(), order.end(), 0);
    bool asc = m_sort_asc;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        int c = compare_keys(keys[a], keys[b]);
        // Equal values are ordered by id, which makes the result definite although std::sort is
        // not stable. Descending turns this round too: equal rows 3 and 5 then appear as 5, 3.
        if (c == 0) c = m_shown[a] < m_shown[b] ? -1 : m_shown[a] > m_shown[b] ? 1 : 0;
        return asc ? c < 0 : c > 0;
    });
    std::vector<long> sorted;
    sorted.reserve(order.size());
    for (size_t i : order) sorted.push_back(m_shown[i]);
    m_shown = std::move(sorted);
}

void SortableListBase::update_sort_marks() {
    for (size_t col = 0; col < m_columns.size(); ++col) {
        wxListItem item;
        // The mask limits the change to the label and, in the ultimate list, the image, so widths
        // and alignment stay as they are.
        item.SetMask(wxLIST_MASK_TEXT | (m_ultimate ? wxLIST_MASK_IMAGE : 0));
        wxString label = wxString::FromUTF8(m_columns[col].second) + "  ";
        bool sorted = static_cast<int>(col) == m_sort_col;
        if (!m_ultimate && sorted) label += wxString::FromUTF8(m_sort_asc ? MARK_ASC : MARK_DESC);
        item.SetText(label);
        // The ultimate list shows arrow images: 1 down for ascending, 0 up for descending.
        item.SetImage(m_ultimate && sorted ? (m_sort_asc ? 1 : 0) : -1);
        SetColumn(static_cast<int>(col), item);
    }
}

std::string SortableListBase::SelectionText() const {
    std::string out;
    for (long i = GetFirstSelected(); i >= 0; i = GetNextSelected(i)) {
        if (!out.empty()) out += '\n';
        for (size_t col = 0; col < m_columns.size(); ++col) {
            if (col) out += '\t';
            out += GetCellText(i, static_cast<int>(col));
        }
    }
    return out;
}

void SortableListBase::CopySelection() {
    std::string text = SelectionText();
    // A selected row whose cells are blank is still copied; without a selection the clipboard
    // keeps its contents.
    if (text.empty() && GetFirstSelected() < 0) return;
    wxClipboardLocker lock;
    if (!lock) return;
    // The clipboard takes ownership of the data object, so it must not be deleted here.
    wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(text)));
    // Flush lets the text remain on the clipboard after the program exits.
    wxTheClipboard->Flush();
}

bool SortableListBase::SetColourProperty(const std::string& prop, const wxColour& colour) {
    if (prop == "HeaderTextColour") {
        wxItemAttr attr;
        attr.SetTextColour(colour);
        SetHeaderAttr(attr);
        return true;
    }
    return false;
}

SortableListView::SortableListView(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                                   long style)
    : SortableListBase(parent, id, pos, size, style, false) {}

void SortableListView::SetItemTextColour(long index, const wxColour& colour) {
    // Kept by id, so the colour follows the row through sorting and filtering. The test leaves out
    // the top row and invalid indexes.
    if (long id = id_at(index); id > 0) m_row_attrs[id].SetTextColour(colour);
    RefreshItem(index);
}

void SortableListView::SetItemBackgroundColour(long index, const wxColour& colour) {
    if (long id = id_at(index); id > 0) m_row_attrs[id].SetBackgroundColour(colour);
    RefreshItem(index);
}

void SortableListView::SetItemFont(long index, const wxFont& font) {
    if (long id = id_at(index); id > 0) m_row_attrs[id].SetFont(font);
    RefreshItem(index);
}

void SortableUltimateListCtrl::SetItemFont(long index, const wxFont& font) {
    if (long id = id_at(index); id > 0) m_row_attrs[id].SetFont(font);
    RefreshItem(index);
}

void SortableUltimateListCtrl::SetItemImages(long index, const std::vector<int>& imageIds) {
    long id = id_at(index);  // -1 for the top row
    if (id == 0) return;
    if (imageIds.empty())
        m_image_ids.erase(id);
    else
        m_image_ids[id] = imageIds;
    RefreshItem(index);
}

SortableUltimateListCtrl::SortableUltimateListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                                                   const wxSize& size, long style)
    : SortableListBase(parent, id, pos, size, style, true) {
    // Creates the image list before anything can ask for a row image, as composite_image adds to
    // it.
    rebuild_sort_images();
    Bind(wxEVT_SYS_COLOUR_CHANGED, [this](wxSysColourChangedEvent& event) {
        event.Skip();
        rebuild_sort_images();
        RefreshRows();
    });
    Bind(wxEVT_LIST_BEGIN_DRAG, [this](wxListEvent& event) {
        long index = event.GetIndex();
        if (m_sort_col >= 0 || (m_top && index == 0)) return;  // not allowed: the drag never starts
        m_drag_start = index;
        // With the mouse captured, the release of the button arrives here even when it happens
        // outside the list.
        CaptureMouse();
    });
    Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& event) {
        event.Skip();
        if (m_drag_start < 0) return;
        if (HasCapture()) ReleaseMouse();
        // The position is relative to the window that sent the event, so it goes through screen
        // coordinates to become one of this control.
        wxWindow* from = static_cast<wxWindow*>(event.GetEventObject());
        long start = std::exchange(m_drag_start, -1);
        long drop = item_at(ScreenToClient(from->ClientToScreen(event.GetPosition())));
        // A release away from the rows counts as one on the last row.
        if (drop < 0) drop = GetItemCount() - 1;
        MoveRows(start, drop);
    });
    // When the system takes the capture away, the drag is dropped; wxWidgets also expects a window
    // that captures the mouse to handle this event.
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { m_drag_start = -1; });
}

// The image list anew: the sort arrows first (black, or in the button-text
// colour where that is not black: dark themes), then the row images that
// were made, at their former indexes.
void SortableUltimateListCtrl::rebuild_sort_images() {
    wxColour colour = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT);
    // An image list has one size for its images, so it is at least as large as the 16 pixel
    // arrows.
    int w = std::max(m_list_width, 16), h = std::max(m_list_height, 16);
    auto padded = [w, h](const wxBitmap& bmp) {
        wxImage img = bmp.ConvertToImage();
        // Keeps the arrow at the left and centres it vertically: at a height of 24 it moves down
        // by 4. The colour of -1 leaves the added border transparent.
        img.Resize(wxSize(w, h), wxPoint(0, (h - img.GetHeight()) / 2), -1, -1, -1);
        return wxBitmap(img);
    };
    m_imagelist = new wxImageList(w, h, true);
    // The order of these two is fixed: update_sort_marks refers to up as 0 and down as 1.
    m_imagelist->Add(padded(arrow_bitmap(true, colour)));
    m_imagelist->Add(padded(arrow_bitmap(false, colour)));
    // The control takes ownership of the new list and deletes the one assigned before.
    AssignImageList(m_imagelist, wxIMAGE_LIST_SMALL);
    std::vector<std::pair<int, std::vector<int>>> made;
    for (const auto& [ids, index] : m_composites) made.emplace_back(index, ids);
    // Adding in the order of the former indexes gives each combination its old index again,
    // starting at 2 after the arrows.
    std::sort(made.begin(), made.end());
    // Must be empty before the redraw, or composite_image would find the old entry and return
    // without adding an image.
    m_composites.clear();
    for (const auto& [index, ids] : made) composite_image(ids);
}

void SortableUltimateListCtrl::AssignImages(const std::vector<wxBitmap>& bitmaps) {
    // New bitmaps go behind the earlier ones, so image ids already given to rows keep their
    // meaning.
    m_images.insert(m_images.end(), bitmaps.begin(), bitmaps.end());
    if (!m_images.empty()) m_image_size = m_images.front().GetHeight();
    // Combinations are drawn again on demand, because an id that had no bitmap before may have one
    // now.
    m_composites.clear();
    rebuild_sort_images();
}

// The images of one row drawn side by side into one image of the list, made
// once for each combination the rows use.
int SortableUltimateListCtrl::composite_image(const std::vector<int>& ids) const {
    if (ids.empty() || m_images.empty()) return -1;
    if (auto it = m_composites.find(ids); it != m_composites.end()) return it->second;
    int size = m_image_size;
    int width = static_cast<int>(ids.size()) * size;
    auto* self = const_cast<SortableUltimateListCtrl*>(this);
    // Three images of 16 pixels need a width of 48; if the list has 16, it is rebuilt at 48 and
    // earlier combinations are redrawn at that width. This combination is not in m_composites yet,
    // so the rebuild leaves it to the code below.
    if (width > m_list_width || size != m_list_height) {
        // The image list holds images of one size: the widest combination sets it.
        m_list_width = std::max(width, m_list_width);
        m_list_height = size;
        self->rebuild_sort_images();
    }
    wxImage canvas(m_list_width, m_list_height);
    canvas.InitAlpha();
    std::fill(canvas.GetAlpha(), canvas.GetAlpha() + m_list_width * m_list_height, 0);
    for (size_t i = 0; i < ids.size(); ++i) {
        // An unknown id leaves its place transparent, and the images after it keep their
        // positions.
        if (ids[i] < 0 || ids[i] >= static_cast<int>(m_images.size())) continue;
        wxImage img = m_images[static_cast<size_t>(ids[i])].ConvertToImage();
        if (!img.HasAlpha()) img.InitAlpha();
        // Larger images are cut off at the slot of size by size pixels; smaller ones leave the
        // rest transparent.
        for (int y = 0; y < std::min(size, img.GetHeight()); ++y) {
            for (int x = 0; x < std::min(size, img.GetWidth()); ++x) {
                int cx = static_cast<int>(i) * size + x;
                canvas.SetRGB(cx, y, img.GetRed(x, y), img.GetGreen(x, y), img.GetBlue(x, y));
                canvas.SetAlpha(cx, y, img.GetAlpha(x, y));
            }
        }
    }
    int index = m_imagelist->Add(wxBitmap(canvas));
    m_composites[ids] = index;
    return index;
}

int SortableUltimateListCtrl::OnGetItemColumnImage(long item, long column) const {
    // Images are made when a row is first drawn with them, not when they are set.
    if (column != 0) return -1;
    auto it = m_image_ids.find(m_top && item == 0 ? -1 : id_at(item));
    return it == m_image_ids.end() ? -1 : composite_image(it->second);
}

void SortableUltimateListCtrl::SetTopRow(const Row& row, const std::vector<int>& imageIds) {
    bool had = m_top.has_value();
    m_top = row;
    m_image_ids[-1] = imageIds;
    // The item count grows only the first time; a later call replaces the row in place.
    if (!had) SetItemCount(GetItemCount() + 1);
    RefreshItem(0);
}

void SortableUltimateListCtrl::InsertRow(long index, const Row& row, const std::vector<int>& imageIds) {
    index = std::clamp<long>(index, 0, GetItemCount());
    // With a top row, index 0 becomes negative here and is clamped to 0, so nothing is inserted
    // above the top row.
    long place = std::clamp(index - first_row_index(), 0L, static_cast<long>(m_full.size()));
    long id = ++m_counter;
    m_full.insert(m_full.begin() + place, {id, row});
    m_index_of.clear();
    for (size_t i = 0; i < m_full.size(); ++i) m_index_of[m_full[i].id] = i;
    m_image_ids[id] = imageIds;
    if (matches(m_full[static_cast<size_t>(place)])) {
        long shown_at = std::clamp(index - first_row_index(), 0L, static_cast<long>(m_shown.size()));
        m_shown.insert(m_shown.begin() + shown_at, id);
        SetItemCount(static_cast<long>(m_shown.size()) + first_row_index());
        // In a sorted list the value decides where the row appears, not the given index.
        if (m_sort_col >= 0) sort_shown();
    }
    Refresh();
}

void SortableUltimateListCtrl::AppendRow(const Row& row, const std::vector<int>& imageIds) {
    InsertRow(GetItemCount(), row, imageIds);
}

void SortableUltimateListCtrl::PopulateWithImages(const std::vector<Row>& rows,
                                                  const std::vector<std::vector<int>>& rowImageIds) {
    // Populate hands out consecutive ids: with the counter at 7, three rows get 8, 9 and 10, and
    // rowImageIds[0] belongs to 8. Rows beyond the end of rowImageIds stay without images.
    long first = m_counter + 1;
    Populate(rows, std::vector<int>{});
    for (long id = first; id <= m_counter; ++id) {
        auto i = static_cast<size_t>(id - first);
        if (i < rowImageIds.size() && !rowImageIds[i].empty()) m_image_ids[id] = rowImageIds[i];
    }
    Refresh();
}

void SortableUltimateListCtrl::Populate(const std::vector<Row>& rows, const std::vector<int>& imageIds) {
    std::map<long, std::vector<int>> kept;
    // Images of the former rows are dropped, while those of the top row, under -1, survive.
    if (auto it = m_image_ids.find(-1); it != m_image_ids.end()) kept[-1] = it->second;
    m_image_ids = std::move(kept);
    long first = m_counter + 1;
    SortableListBase::Populate(rows);
    if (!imageIds.empty()) {
        for (long id = first; id <= m_counter; ++id) m_image_ids[id] = imageIds;
    }
}

long SortableUltimateListCtrl::FindItem(const std::string& text) const {
    // Compares the displayed text of the first column exactly, case included. It covers the top
    // row and skips rows hidden by the filter.
    for (long i = 0; i < GetItemCount(); ++i) {
        if (GetCellText(i, 0) == text) return i;
    }
    return -1;
}

void SortableUltimateListCtrl::RefreshRow(long index) {
    if (GetItemCount() == 0) return;
    // Negative indexes count from the end, so -1 is the last item.
    if (index < 0) index += GetItemCount();
    if (index < 0 || index >= GetItemCount() || !row_at(index)) return;
    RefreshItem(index);
}

std::string SortableUltimateListCtrl::GetItemTextFull(long position) const {
    // The position is one in m_full, so it counts hidden rows, ignores sorting and leaves out the
    // top row.
    if (position < 0 || position >= static_cast<long>(m_full.size())) return "";
    return display_text(m_full[static_cast<size_t>(position)].row, 0);
}

void SortableUltimateListCtrl::SetColumnAlignment(int column, wxListColumnFormat align) {
    wxListItem item;
    item.SetMask(wxLIST_MASK_FORMAT);
    item.SetAlign(align);
    SetColumn(column, item);
    Refresh();
}

// The shown item under a point of the control, by the item rectangles
// (which count the header in, as the point does).
long SortableUltimateListCtrl::item_at(const wxPoint& point) const {
    long top = std::max(GetTopItem(), 0L);
    // The two extra rows cover those that are partly visible at the edge of the page.
    for (long i = top; i < std::min<long>(GetItemCount(), top + GetCountPerPage() + 2); ++i) {
        wxRect rect;
        if (const_cast<SortableUltimateListCtrl*>(this)->GetItemRect(i, rect) && point.y >= rect.GetTop() &&
            point.y <= rect.GetBottom()) {
            return i;
        }
    }
    return -1;
}

void SortableUltimateListCtrl::MoveRows(long start, long drop) {
    // A sorted list takes its order from the values, so moving rows by hand is refused.
    if (m_sort_col >= 0 || start < 0) return;
    drop = std::max(drop, 1L);
    if (drop == start) return;
    std::vector<long> moved;
    for (long i = GetFirstSelected(); i > 0 || (i == 0 && !m_top); i = GetNextSelected(i)) {
        if (i < first_row_index()) break;
        moved.push_back(id_at(i));
    }
    long target;
    if (moved.empty() || (m_top && GetFirstSelected() == 0)) {
        moved = {id_at(start)};
        target = GetItemCount() - 1;
    } else {
        // The target counts without the moved rows. In A B C D E, dragging B from 1 to 4 gives 4 -
        // 1 = 3, and B put at 3 in A C D E makes A C D B E. Dragging D from 3 to 1 keeps 1 and
        // makes A D B C E.
        target = start > drop ? drop : drop - static_cast<long>(moved.size());
    }
    if (m_top && start == 0) return;
    Freeze();
    for (long i = GetFirstSelected(); i >= 0; i = GetNextSelected(i)) Select(i, false);
    // The slots of the shown rows in the full sequence keep holding shown
    // rows; they take the new order.
    std::vector<size_t> slots;
    for (long id : m_shown) slots.push_back(m_index_of[id]);
    // Ascending slots make the sequence of the shown rows in m_full equal to their new display
    // order. With A x B C and x hidden, the slots are 0, 2 and 3, and moving C to the front gives
    // C x A B.
    std::sort(slots.begin(), slots.end());
    std::vector<long> order;
    for (long id : m_shown) {
        if (std::find(moved.begin(), moved.end(), id) == moved.end()) order.push_back(id);
    }
    long at = std::clamp(target - first_row_index(), 0L, static_cast<long>(order.size()));
    order.insert(order.begin() + at, moved.begin(), moved.end());
    // The rows are copied out first, since writing straight into the slots would overwrite rows
    // still to be read.
    std::vector<Entry> entries;
    for (long id : order) entries.push_back(m_full[m_index_of[id]]);
    for (size_t i = 0; i < slots.size(); ++i) m_full[slots[i]] = std::move(entries[i]);
    m_index_of.clear();
    for (size_t i = 0; i < m_full.size(); ++i) m_index_of[m_full[i].id] = i;
    m_shown = order;
    // The moved rows now stand together from at onwards, so their new indexes follow without a
    // search.
    for (size_t i = 0; i < moved.size(); ++i) Select(at + static_cast<long>(i) + first_row_index());
    Thaw();
    Refresh();
}

}  // namespace parlaverse::gui
