/*
 * Shows the database's tables and their columns as a tree under one root, the open table in bold
 * and changed ones in colour. The model owns the nodes and the control's items are plain pointers
 * to them, so whoever replaces the nodes must call Cleared afterwards to make the control forget
 * the old items. The open and changed marks are kept by lower-cased name apart from the nodes, so
 * they outlast a refill and can be set before the table is there. Smaller updates alter a node or
 * a mark and send ItemChanged, which makes the control ask again.
 */
#include "gui/app/tables/table_tree.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "core/text.h"
#include "gui/app/page_text.h"
#include "gui/controls/colour_manager.h"

namespace parlaverse::gui {

using namespace page_text;

// The nodes: the root, its tables, their columns. Items point at nodes,
// which live until the tree is filled anew.
class TableTree::Model : public wxDataViewModel {
public:
    // Each child is allocated on its own, so its address, which items and the parent pointers rely
    // on, stays the same when the vector grows.
    struct Node {
        std::string name, info;
        bool table = false;
        Node* parent = nullptr;
        std::vector<std::unique_ptr<Node>> children;
    };

    Model() { m_root.name = "Loading data.."; }

    unsigned GetColumnCount() const override { return 2; }
    wxString GetColumnType(unsigned) const override { return "string"; }
    void GetValue(wxVariant& value, const wxDataViewItem& item, unsigned col) const override {
        const Node* node = of(item);
        value = node ? u(col == 0 ? node->name : node->info) : wxString();
    }
    bool SetValue(const wxVariant&, const wxDataViewItem&, unsigned) override { return false; }
    wxDataViewItem GetParent(const wxDataViewItem& item) const override {
        const Node* node = of(item);
        // An invalid item stands for the invisible top above m_root, so m_root itself answers with
        // one.
        return node && node->parent ? wxDataViewItem(node->parent) : wxDataViewItem();
    }
    bool IsContainer(const wxDataViewItem& item) const override {
        const Node* node = of(item);
        // The invisible top and m_root count as containers even when empty; a table does only when
        // its columns are known, and a column does not.
        return !node || !node->children.empty() || node == &m_root;
    }
    // By default the control shows only the first column of a container. Without this the row
    // counts of tables with columns would stay hidden.
    bool HasContainerColumns(const wxDataViewItem&) const override { return true; }
    unsigned GetChildren(const wxDataViewItem& item, wxDataViewItemArray& children) const override {
        // The control asks for the top level with an invalid item, whose only child is m_root.
        if (!item.IsOk()) {
            children.Add(wxDataViewItem(const_cast<Node*>(&m_root)));
            return 1;
        }
        const Node* node = of(item);
        for (const auto& child : node->children) children.Add(wxDataViewItem(child.get()));
        return static_cast<unsigned>(node->children.size());
    }
    bool GetAttr(const wxDataViewItem& item, unsigned, wxDataViewItemAttr& attr) const override {
        const Node* node = of(item);
        if (!node || !node->table) return false;
        std::string key = ascii_lower(node->name);
        // The result tells the control whether attr holds anything to apply. A table both open and
        // changed gets both marks.
        bool any = false;
        if (key == m_open) {
            attr.SetBold(true);
            any = true;
        }
        if (m_changed.count(key)) {
            // The setting's colour, lightened against a dark background to stay legible.
            wxColour colour = ColourManager::GetColour(std::string("DBTableChangedColour"));
            wxColour text = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT),
                     window = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
            auto brightness = [](const wxColour& c) { return c.Red() + c.Green() + c.Blue(); };
            // The sums run from 0 to 765. White text on black compares 765 with 0, so the colour
            // is moved towards the text colour; black on white leaves it alone.
            if (brightness(text) > brightness(window)) colour = ColourManager::Adjust(colour, text, 0.4);
            attr.SetColour(colour);
            any = true;
        }
        return any;
    }

    const Node* of(const wxDataViewItem& item) const { return static_cast<const Node*>(item.GetID()); }
    // Ignores case, as SQLite does in table names, and gives null for an unknown table.
    Node* table_node(const std::string& table) {
        std::string key = ascii_lower(table);
        for (auto& child : m_root.children)
            if (ascii_lower(child->name) == key) return child.get();
        return nullptr;
    }

    Node m_root;
    std::string m_open;               // lower-cased
    std::set<std::string> m_changed;  // lower-cased
};

namespace {

// One row gives "1 row " with a space in place of the s, so that in the right-aligned column the
// number stays roughly in line with those above "rows".
std::string rows_text(int64_t rows) { return fmt::format("{} row{}", rows, rows == 1 ? " " : "s"); }

}  // namespace

TableTree::TableTree(wxWindow* parent)
    : wxDataViewCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxDV_SINGLE) {
    m_model = new Model;
    AssociateModel(m_model);
    // AssociateModel took a reference of its own. Giving up the first one leaves the model to the
    // control, and m_model remains valid as long as the control keeps it.
    m_model->DecRef();
    AppendTextColumn("Table", 0, wxDATAVIEW_CELL_INERT, FromDIP(180), wxALIGN_LEFT);
    AppendTextColumn("Info", 1, wxDATAVIEW_CELL_INERT, FromDIP(70), wxALIGN_RIGHT);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        // Put off until the resize has been handled, so that the widths are worked out from the
        // new client size.
        CallAfter([this] { fit_columns(); });
    });
    Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [this](wxDataViewEvent& event) {
        auto* node = m_model->of(event.GetItem());
        // Activating the root or a column does nothing.
        if (node && node->table && m_on_activate) m_on_activate(node->name);
    });
}

void TableTree::set_loading() {
    m_model->m_root.name = "Loading data..";
    // From here until Cleared the control's items point at freed nodes, so nothing may ask the
    // model in between.
    m_model->m_root.children.clear();
    m_model->Cleared();
}

void TableTree::set_tables(const std::vector<TableInfo>& tables) {
    Model::Node& root = m_model->m_root;
    root.name = "SQLITE";
    root.children.clear();
    for (const auto& info : tables) {
        auto node = std::make_unique<Model::Node>();
        node->name = info.name;
        node->table = true;
        node->parent = &root;
        // A table whose count is not known yet reads "0 rows" until set_count brings the number.
        node->info = rows_text(info.rows.value_or(0));
        if (info.columns)
            for (const Row& column : *info.columns) {
                auto child = std::make_unique<Model::Node>();
                child->name = column.get("name").text();
                child->info = column.get("type").text();
                // The pointer stays right after the node is moved into the root's list, as only
                // its owner changes.
                child->parent = node.get();
                node->children.push_back(std::move(child));
            }
        root.children.push_back(std::move(node));
    }
    m_model->Cleared();
    wxDataViewItem top(&root);
    Expand(top);
    fit_columns();
    for (const auto& child : root.children) Collapse(wxDataViewItem(child.get()));
}

void TableTree::fit_columns() {
    // The counts as wide as the widest, the names in the rest (room for a
    // scroll bar kept), as wide as they are when the rest is too narrow.
    int info = FromDIP(40), names = GetTextExtent(u(m_model->m_root.name)).x;
    for (const auto& child : m_model->m_root.children) {
        info = std::max(info, GetTextExtent(u(child->info)).x + FromDIP(12));
        names = std::max(names, GetTextExtent(u(child->name)).x + GetIndent());
    }
    int rest = GetClientSize().x - info - FromDIP(20);
    // At normal scale a client width of 300 with counts of 70 leaves 210 for the names. At 150
    // only 60 would be left, so names 80 wide with an indent of 16 get 126 instead, and the view
    // scrolls sideways. That fallback is capped at 150.
    GetColumn(0)->SetWidth(std::max(rest, std::min(names + GetIndent() + FromDIP(30), FromDIP(150))));
    GetColumn(1)->SetWidth(info);
}

void TableTree::set_count(const std::string& table, int64_t rows) {
    if (Model::Node* node = m_model->table_node(table)) {
        node->info = rows_text(rows);
        m_model->ItemChanged(wxDataViewItem(node));
    }
}

void TableTree::set_open(const std::string& table) {
    // The previous table is remembered because it has to be redrawn as well, to lose its bold
    // type. An empty name finds no node and is passed over.
    std::string before = m_model->m_open;
    m_model->m_open = ascii_lower(table);
    for (const std::string& name : {before, m_model->m_open})
        if (Model::Node* node = m_model->table_node(name)) m_model->ItemChanged(wxDataViewItem(node));
}

void TableTree::set_changed(const std::string& table, bool changed) {
    std::string key = ascii_lower(table);
    // An unchanged mark causes no redraw, which keeps repeated calls cheap.
    if (changed == (m_model->m_changed.count(key) > 0)) return;
    if (changed)
        m_model->m_changed.insert(key);
    else
        m_model->m_changed.erase(key);
    if (Model::Node* node = m_model->table_node(table)) m_model->ItemChanged(wxDataViewItem(node));
}

// Climbs from a column to its table. The root is no table and has no parent, so it ends with no
// value, as an invalid item does.
std::optional<std::string> TableTree::table_at(const wxDataViewItem& item) const {
    const Model::Node* node = m_model->of(item);
    while (node && !node->table) node = node->parent;
    if (!node) return std::nullopt;
    return node->name;
}

wxDataViewItem TableTree::item_of(const std::string& table) const {
    // An unknown table gives a null pointer and with it an invalid item, which callers can test
    // with IsOk.
    return wxDataViewItem(m_model->table_node(table));
}

std::string TableTree::root_text() const { return m_model->m_root.name; }

std::string TableTree::info_of(const std::string& table) const {
    const Model::Node* node = m_model->table_node(table);
    return node ? node->info : "";
}

std::vector<std::string> TableTree::tables() const {
    std::vector<std::string> names;
    for (const auto& child : m_model->m_root.children) names.push_back(child->name);
    return names;
}

bool TableTree::is_open(const std::string& table) const {
    // While no table is open m_open is empty, and without the first test an empty name would count
    // as open.
    return !table.empty() && ascii_lower(table) == m_model->m_open;
}

bool TableTree::is_changed(const std::string& table) const {
    return m_model->m_changed.count(ascii_lower(table)) > 0;
}

}  // namespace parlaverse::gui
