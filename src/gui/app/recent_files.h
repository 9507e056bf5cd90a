#pragma once
// The recently opened databases: the setting RecentFiles (latest first, at
// most MaxRecentFiles) and the menu that lists them.

#include <wx/menu.h>

#include <functional>
#include <string>
#include <vector>

namespace parlaverse::gui {

class RecentFiles {
public:
    /// Menu entries take the identifiers first_id onwards; choosing one calls on_open.
    RecentFiles(wxMenu* menu, int first_id, std::function<void(const std::string&)> on_open);

    /// Moves the path to the top of the setting and the menu.
    void add(const std::string& path);
    /// The paths, latest first.
    std::vector<std::string> paths() const;
    /// Rebuilds the menu from the setting.
    void update_menu();
    wxMenu* menu() const { return m_menu; }

private:
    wxMenu* m_menu;
    int m_first_id;
    std::function<void(const std::string&)> m_on_open;
    std::vector<std::string> m_shown;
};

}  // namespace parlaverse::gui
