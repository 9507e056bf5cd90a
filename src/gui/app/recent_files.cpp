/*
 * Keeps a list of paths in conf and mirrors it in a menu. Adding a path rewrites the setting and
 * rebuilds the menu, which also refills m_shown, the list that turns a chosen menu identifier back
 * into a path.
 */
#include "gui/app/recent_files.h"

#include <algorithm>

#include "core/conf.h"

namespace parlaverse::gui {

RecentFiles::RecentFiles(wxMenu* menu, int first_id, std::function<void(const std::string&)> on_open)
    : m_menu(menu), m_first_id(first_id), m_on_open(std::move(on_open)) {
    m_menu->Bind(wxEVT_MENU, [this](wxCommandEvent& event) {
        size_t index = static_cast<size_t>(event.GetId() - m_first_id);
        // With first identifier 100 and three entries, 102 opens index 2, while 99 and 103 are
        // passed on to other handlers.
        if (event.GetId() < m_first_id || index >= m_shown.size()) return event.Skip();
        // Copied, because the callback may call add, which replaces m_shown.
        std::string path = m_shown[index];
        if (m_on_open) m_on_open(path);
    });
    update_menu();
}

std::vector<std::string> RecentFiles::paths() const {
    size_t most = static_cast<size_t>(std::max<int64_t>(0, conf::get_int("MaxRecentFiles")));
    std::vector<std::string> result;
    for (const auto& path : conf::get_strings("RecentFiles")) {
        if (result.size() >= most) break;
        // Blanks and repeats are dropped without counting towards the maximum.
        if (!path.empty() && std::find(result.begin(), result.end(), path) == result.end())
            result.push_back(path);
    }
    return result;
}

void RecentFiles::add(const std::string& path) {
    std::vector<std::string> list = paths();
    // Removing first makes a reopened path move up: adding b to a, b, c gives b, a, c.
    std::erase(list, path);
    list.insert(list.begin(), path);
    size_t most = static_cast<size_t>(std::max<int64_t>(0, conf::get_int("MaxRecentFiles")));
    if (list.size() > most) list.resize(most);
    conf::set("RecentFiles", Json(list));
    update_menu();
}

void RecentFiles::update_menu() {
    while (m_menu->GetMenuItemCount()) m_menu->Destroy(m_menu->FindItemByPosition(0));
    m_shown = paths();
    for (size_t i = 0; i < m_shown.size(); ++i) {
        // An ampersand in a path is no mnemonic.
        wxString label = wxString::FromUTF8(m_shown[i]);
        label.Replace("&", "&&");
        if (i < 9) label = wxString::Format("&%zu %s", i + 1, label);
        m_menu->Append(m_first_id + static_cast<int>(i), label);
    }
}

}  // namespace parlaverse::gui
