/*
 * Runs the main frame: a notebook with the database list, an optional log tab and one page per
 * open database, along with the menus, tray icon and saved window placement. Files from the menu,
 * a drop or the recent list go through open_files to load_database_page, which reuses an open page
 * or opens the database and registers the page as its consumer. Closing takes the reverse path
 * through close_page and forget_page, and a database is closed with its last consumer. Real paths
 * are the keys for databases and imports, and the list panel is reached only through the callbacks
 * in m_list.
 */
#include "gui/app/main_window.h"

#include <fmt/format.h>
#include <unistd.h>
#include <wx/aui/tabart.h>
#include <wx/display.h>
#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>
#include <wx/utils.h>

#include <algorithm>
#include <filesystem>

#include "core/conf.h"
#include "core/database_files.h"
#include "core/error.h"
#include "core/log.h"
#include "core/util.h"
#include "db/skype_database.h"
#include "gui/app/about_dialog.h"
#include "gui/controls/ask.h"
#include "gui/app/database_list.h"
#include "gui/app/database_page.h"
#include "gui/app/events.h"
#include "gui/app/options.h"
#include "gui/app/page_console.h"
#include "gui/app/recent_files.h"
#include "gui/controls/text_controls.h"
#include "gui/frame/console.h"
#include "gui/images/images.h"
#include "live/archive_thread.h"
#include "search/detection.h"

namespace fs = std::filesystem;

namespace parlaverse::gui {

namespace {

// The ids start above the toolkit's own range. ID_TAB_1 takes nine values in a row for Ctrl+1 to
// Ctrl+9, and the recent files start 20 further on, so new ids must not be put into that gap
// without checking both ranges.
enum {
    ID_NEW_BLANK = wxID_HIGHEST + 100,
    ID_NEW_ONLINE,
    ID_NEW_EXPORT,
    ID_OPTIONS,
    ID_TO_TRAY,
    ID_HOMEPAGE,
    ID_SHOW_LOG,
    ID_SHOW_CONSOLE,
    ID_TRAY_ICON,
    ID_CLOSE_TAB,
    ID_TRAY_SEARCH,
    ID_TRAY_TOGGLE,
    ID_TAB_1,  // .. ID_TAB_1 + 8
    ID_RECENT_1 = ID_TAB_1 + 20,
};

wxString title() { return wxString::FromUTF8(conf::get_string("Title")); }

wxString u(const std::string& text) { return wxString::FromUTF8(text); }

// A file name may hold line breaks and other control characters; a title
// shows them as spaces so that it stays one line.
std::string one_line(std::string text) {
    // The cast matters: where char is signed, the bytes of a multi-byte UTF-8 character are
    // negative and would all count as control characters.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return text;
}

// Absolute, links resolved: the key of a database and of its settings.
std::string real_path(const std::string& filename) {
    // The file need not exist: weakly_canonical resolves the part of the path that does and tidies
    // the rest. If resolving fails, the absolute path serves as the key instead.
    std::error_code ec;
    fs::path absolute = fs::absolute(filename, ec);
    fs::path real = fs::weakly_canonical(absolute, ec);
    return (ec ? absolute : real).string();
}

// Names joined by ", " in lines of at most width characters.
std::string wrap_names(const std::vector<std::string>& names, size_t width) {
    // With width 6 the names aa, bb, cc give "aa," on the first line, as "aa, bb," would take 7
    // characters, and "bb, cc" on the second, which is exactly 6. A single name longer than the
    // width is not cut and gets a line to itself.
    std::string text, line;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string item = names[i] + (i + 1 < names.size() ? "," : "");
        if (!line.empty() && line.size() + 1 + item.size() > width) {
            text += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + item;
    }
    return text + line;
}

// Reads a pair of whole numbers from the settings, for positions as well as sizes; anything of
// another shape counts as not stored. The pair -1, -1 passes and means a maximised window where
// place_window reads it.
std::optional<wxSize> stored_size(const Json& value) {
    if (!value.is_array() || value.size() != 2 || !value[0].is_number_integer() ||
        !value[1].is_number_integer())
        return std::nullopt;
    return wxSize(value[0].get<int>(), value[1].get<int>());
}

// The icon in the notification area: a double click hides or restores the window, a single click
// shows or hides the quick search, and the right button brings up the menu. It holds a plain
// pointer to the window, which owns it and so outlives it.
class TrayIcon : public wxTaskBarIcon {
public:
    explicit TrayIcon(MainWindow* window) : m_window(window) {
        Bind(wxEVT_TASKBAR_LEFT_DCLICK, [this](wxTaskBarIconEvent&) {
            if (m_window->is_hidden_to_tray())
                m_window->restore_from_tray();
            else
                m_window->hide_to_tray();
        });
        Bind(wxEVT_TASKBAR_LEFT_UP, [this](wxTaskBarIconEvent&) {
            if (EntryDialog* dialog = m_window->quick_search_window()) dialog->Show(!dialog->IsShown());
        });
    }

protected:
    // The toolkit asks for a new menu at each opening and deletes it afterwards, so labels and
    // check marks are taken from the state of the moment and need no updating.
    wxMenu* CreatePopupMenu() override {
        auto* menu = new wxMenu;
        // GTK menus take no fonts: the entry cannot be bold there.
        menu->Append(ID_TRAY_SEARCH, "&Search for...");
        menu->Append(ID_TRAY_TOGGLE,
                     wxString(m_window->is_hidden_to_tray() ? "Restore from" : "Minimize to") + " &tray");
        menu->AppendSeparator();
        // This menu opens from the icon itself, so the entry starts out checked and choosing it
        // can only mean switching the icon off.
        menu->AppendCheckItem(ID_TRAY_ICON, "Show &icon in notification area")->Check(true);
        menu->AppendCheckItem(ID_SHOW_CONSOLE, "Show Lua &console")
            ->Check(m_window->GetConsole() && m_window->GetConsole()->IsShown());
        menu->AppendSeparator();
        menu->Append(wxID_EXIT, wxString::Format("E&xit %s", title()));
        menu->Bind(wxEVT_MENU, [this](wxCommandEvent& event) {
            switch (event.GetId()) {
                case ID_TRAY_SEARCH:
                    // Deferred until the menu's own event is finished, so that the dialog does not
                    // appear while the popup is still closing. The window pointer is copied into
                    // the inner function because the menu may be gone by then.
                    m_window->CallAfter([w = m_window] {
                        if (EntryDialog* dialog = w->quick_search_window()) dialog->Show();
                    });
                    break;
                case ID_TRAY_TOGGLE:
                    if (m_window->is_hidden_to_tray())
                        m_window->restore_from_tray();
                    else
                        m_window->hide_to_tray();
                    break;
                case ID_TRAY_ICON:
                    // Unchecked here: the icon goes.
                    conf::set("TrayIconEnabled", false);
                    m_window->set_tray_icon(false);
                    break;
                case ID_SHOW_CONSOLE:
                    m_window->on_showhide_console();
                    break;
                case wxID_EXIT:
                    // Exit removes the icon this menu belongs to, so it waits until the menu event
                    // has returned.
                    m_window->CallAfter([w = m_window] { w->Close(); });
                    break;
                default:
                    event.Skip();
            }
        });
        return menu;
    }

private:
    MainWindow* m_window;
};

}  // namespace

// Makes the list panel and hands the window a set of callbacks to it, so that the window needs no
// knowledge of the panel's class. They hold a plain pointer to the panel and may be called only
// while it exists.
wxWindow* make_databases_tab(wxWindow* parent, WindowState& state) {
    auto* panel = new DatabaseListPanel(parent, state);
    DatabaseListActions actions;
    // An empty name stands for the whole list, any other for the row of that one file.
    actions.update_database_list = [panel](const std::string& filename) {
        if (filename.empty())
            panel->populate();
        else
            panel->update_database_list(filename);
    };
    actions.select_file = [panel](const std::string& filename) { panel->select_file(filename); };
    // The selection is stored first because the answer is read back from the settings.
    actions.selected_files = [panel] {
        panel->store_selection();
        return conf::get_strings("LastSelectedFiles");
    };
    actions.new_blank = [panel] { panel->create_blank_database(); };
    actions.new_from_online = [panel] { panel->create_from_online(); };
    actions.new_from_export = [panel] { panel->create_from_archive(); };
    actions.refresh_colours = [panel] { panel->Refresh(); };
    actions.is_exporting = [panel] { return panel->is_exporting(); };
    actions.stop_export = [panel] { panel->stop_export(); };
    state.set_list_actions(std::move(actions));
    return panel;
}

void show_about(wxWindow* parent) {
    AboutDialog dialog(parent, [] { return about_html(); });
    dialog.ShowModal();
}

// ------------------------------------------------------------------ TabStrip

TabStrip::TabStrip(wxWindow* parent, long style)
    : wxAuiNotebook(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, style) {}

// Lets ColourManager set the strip's colours by name. Two names reach the tab art, three more are
// accepted and only cause a repaint, and false tells the caller that the name is unknown. With an
// art provider of another class the cast gives null and the colours are left alone.
bool TabStrip::SetColourProperty(const std::string& prop, const wxColour& colour) {
    auto* art = dynamic_cast<wxAuiGenericTabArt*>(GetArtProvider());
    if (prop == "TabAreaColour") {
        if (art) art->SetColour(colour);
    } else if (prop == "ActiveTabColour") {
        if (art) art->SetActiveColour(colour);
    } else if (prop != "TabTextColour" && prop != "GradientBorderColour" && prop != "GradientEndColour") {
        return false;
    }
    Refresh();
    return true;
}

// True tells the toolkit that the drop was taken, even if some file is then refused; open_files
// reports such files one by one.
bool FileDrop::OnDropFiles(wxCoord, wxCoord, const wxArrayString& filenames) {
    std::vector<std::string> files;
    for (const auto& name : filenames) files.push_back(name.utf8_string());
    m_window->open_files(files);
    return true;
}

// ---------------------------------------------------------------- MainWindow

MainWindow::MainWindow()
    : TemplateFrameMixIn(nullptr, wxID_ANY, title(), wxDefaultPosition,
                         stored_size(conf::get("WindowSize")).value_or(wxSize(1080, 710))) {
    // The colour manager has to know the window before the Manage calls below, and before
    // fill_memory_images asks it for the background colour.
    ColourManager::Init(this, ColourManager::default_colourmap(), ColourManager::default_darkcolourmap());
    if (auto minimum = stored_size(conf::get("MinWindowSize"))) SetMinSize(*minimum);

    SetIcons(images::icon_bundle());
    if (GetConsole()) GetConsole()->SetIcons(images::icon_bundle());
    m_tray_available = wxTaskBarIcon::IsAvailable();
    if (m_tray_available) {
        m_tray = std::make_unique<TrayIcon>(this);
        if (conf::get_bool("TrayIconEnabled")) set_tray_icon(true);
    } else {
        // Without a notification area there would be no icon to bring the window back, so a stored
        // hidden state is dropped and the window is shown as usual.
        conf::set("WindowIconized", false);
    }

    // The tab strip: close marks only where a page may close, and no focus
    // for the tabs themselves.
    m_notebook = new TabStrip(this, wxAUI_NB_TOP | wxAUI_NB_SCROLL_BUTTONS | wxAUI_NB_WINDOWLIST_BUTTON);
    ColourManager::Manage(m_notebook, "ActiveTabColour", wxSYS_COLOUR_WINDOW);
    ColourManager::Manage(m_notebook, "TabTextColour", wxSYS_COLOUR_BTNTEXT);
    ColourManager::Manage(m_notebook, "TabAreaColour", wxSYS_COLOUR_BTNFACE);
    ColourManager::Manage(m_notebook, "GradientBorderColour", wxSYS_COLOUR_BTNSHADOW);
    ColourManager::Manage(m_notebook, "GradientEndColour", wxSYS_COLOUR_ACTIVECAPTION);
    // This call also fills m_list through set_list_actions; the menu and the deferred list update
    // further down rely on it.
    m_databases_tab = make_databases_tab(m_notebook, *this);
    m_notebook->AddPage(m_databases_tab, "Databases", true);
    m_visited.push_back(m_databases_tab);
    m_log_panel = create_log_panel(m_notebook);
    // The log panel joins the notebook and leaves it again at once: it stays a child window that
    // toggle_log_tab can add at any time, but it is not a tab yet. A removed page is still a
    // window of the notebook, so it has to be hidden separately.
    m_notebook->AddPage(m_log_panel, "Log");
    m_notebook->RemovePage(m_notebook->GetPageIndex(m_log_panel));
    m_log_panel->Hide();
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_notebook, wxSizerFlags(1).Expand());
    SetSizer(sizer);

    create_menu();
    std::vector<wxString> choices;
    std::string last;
    // Blank entries are left out of the choices, while the last entry of the history becomes the
    // text the dialog starts with.
    for (const auto& text : conf::get_strings("SearchHistory")) {
        if (!text.empty()) choices.push_back(u(text));
        last = text;
    }
    m_quick_search = new EntryDialog(this, wxString::Format("Find in %s", title()), "Search:", u(last),
                                     "Find in last database...", "Find in last database...", choices);
    m_quick_search->SetIcons(images::icon_bundle());
    m_quick_search->Bind(wxEVT_TEXT_ENTER,
                         [this](wxCommandEvent&) { quick_search(m_quick_search->GetValue().utf8_string()); });

    fill_memory_images();
    adapt_grid_colours();

    Bind(wxEVT_AUINOTEBOOK_PAGE_CHANGED, &MainWindow::on_page_changed, this);
    Bind(wxEVT_AUINOTEBOOK_PAGE_CLOSE, [this](wxAuiNotebookEvent& event) {
        // The page is closed by close_page or not at all.
        event.Veto();
        wxWindow* page = m_notebook->GetPage(static_cast<size_t>(event.GetSelection()));
        // The page is remembered by pointer and not by index, since other tabs may come, go or
        // move before the deferred call runs. Closing here directly would delete a page while the
        // notebook is still handling its event.
        CallAfter([this, page] { close_page(page); });
    });
    Bind(wxEVT_AUINOTEBOOK_TAB_MIDDLE_UP, [this](wxAuiNotebookEvent& event) {
        if (event.GetSelection() < 0) return;
        wxWindow* page = m_notebook->GetPage(static_cast<size_t>(event.GetSelection()));
        CallAfter([this, page] { close_page(page); });
    });
    Bind(EVT_OPEN_DATABASE, &MainWindow::on_open_database, this);
    Bind(wxEVT_SIZE, &MainWindow::on_size, this);
    Bind(wxEVT_MOVE, &MainWindow::on_move, this);
    Bind(wxEVT_SYS_COLOUR_CHANGED, &MainWindow::on_sys_colour_change, this);

    // Keys of the tab strip: Ctrl+W and Ctrl+F4 close, Ctrl+1..9 select.
    std::vector<wxAcceleratorEntry> keys = {{wxACCEL_CMD, 'W', ID_CLOSE_TAB},
                                            {wxACCEL_CMD, WXK_F4, ID_CLOSE_TAB}};
    // The character codes of the digits are consecutive, so i = 0 gives Ctrl+1 with ID_TAB_1 and i
    // = 8 gives Ctrl+9 with ID_TAB_1 + 8.
    for (int i = 0; i < 9; ++i) keys.emplace_back(wxACCEL_CMD, '1' + i, ID_TAB_1 + i);
    m_notebook->SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(keys.size()), keys.data()));
    m_notebook->Bind(wxEVT_MENU, [this](wxCommandEvent& event) {
        if (event.GetId() == ID_CLOSE_TAB) {
            if (wxWindow* page = m_notebook->GetCurrentPage()) CallAfter([this, page] { close_page(page); });
        } else if (event.GetId() >= ID_TAB_1 && event.GetId() < ID_TAB_1 + 9) {
            // Ctrl+3 arrives as ID_TAB_1 + 2 and selects index 2, the third tab. A number beyond
            // the last tab does nothing.
            size_t index = static_cast<size_t>(event.GetId() - ID_TAB_1);
            if (index < m_notebook->GetPageCount()) m_notebook->SetSelection(index);
        } else {
            event.Skip();
        }
    });

    m_drop = new FileDrop(this);
    SetDropTarget(m_drop);
    // A window owns and deletes its drop target, so the notebook gets an object of its own and
    // must not share the frame's.
    m_notebook->SetDropTarget(new FileDrop(this));

    // Comes before the hidden state is reset below, because place_window reads WindowIconized to
    // decide whether to move the window.
    place_window();
    if (conf::get_bool("WindowIconized")) {
        // Cleared first and set again by hide_to_tray, which runs once the event loop does.
        conf::set("WindowIconized", false);
        CallAfter([this] { hide_to_tray(); });
    } else {
        Show();
    }
    // The list is filled after the constructor has returned, so reading it does not delay the
    // window's first appearance.
    CallAfter([this] {
        if (m_list.update_database_list) m_list.update_database_list("");
    });
    update_notebook_header();
}

MainWindow::~MainWindow() {
    if (m_tray) m_tray->RemoveIcon();
}

// Builds the menu bar and one handler for its entries. It needs m_tray_available to be set
// already, as the tray entries exist only where there is a notification area; their pointers
// otherwise stay null and are tested before use.
void MainWindow::create_menu() {
    auto* bar = new wxMenuBar;
    auto* file = new wxMenu;
    auto* create = new wxMenu;
    create->Append(ID_NEW_BLANK, "&Blank with username",
                   "Create a blank Skype database, populated with username only");
    create->Append(ID_NEW_ONLINE, "From Skype on&line",
                   "Create a new Skype database, by logging in to Skype online service and downloading chat history");
    create->Append(ID_NEW_EXPORT, "From Skype &export",
                   "Create a new Skype database from a Skype chat history export archive");
    file->AppendSubMenu(create, "&New database...");
    file->Append(wxID_OPEN, "&Open database...\tCtrl-O", "Choose a database file to open.");
    auto* recent = new wxMenu;
    file->AppendSubMenu(recent, "&Recent databases", "Recently opened databases.");
    // RecentFiles fills this menu with ids from ID_RECENT_1 upwards. Opening is deferred, since it
    // changes the recent list and so the very menu whose event is being handled.
    m_recent = std::make_unique<RecentFiles>(recent, ID_RECENT_1, [this](const std::string& path) {
        CallAfter([this, path] { open_files({path}); });
    });
    file->AppendSeparator();
    file->Append(ID_OPTIONS, "&Advanced options", "Edit advanced program options");
    if (m_tray_available)
        m_menu_to_tray = file->Append(ID_TO_TRAY, "Minimize to &tray",
                                      wxString::Format("Minimize %s window to notification area", title()));
    file->Append(wxID_EXIT, "E&xit\tAlt-X", "Exit");

    auto* help = new wxMenu;
    help->Append(ID_HOMEPAGE, "Go to &homepage",
                 wxString::Format("Open the %s homepage, %s", title(), u(conf::get_string("HomeURL"))));
    help->AppendSeparator();
    m_menu_log = help->AppendCheckItem(ID_SHOW_LOG, "Show &log window", "Show/hide the log messages window");
    m_menu_console =
        help->AppendCheckItem(ID_SHOW_CONSOLE, "Show Lua &console\tCtrl-E", "Show/hide a Lua console window");
    if (m_tray_available) {
        help->AppendSeparator();
        m_menu_tray = help->AppendCheckItem(ID_TRAY_ICON, "Display &icon in notification area",
                                            wxString::Format("Show/hide %s icon in system tray", title()));
        m_menu_tray->Check(conf::get_bool("TrayIconEnabled"));
    }
    help->AppendSeparator();
    help->Append(wxID_ABOUT, wxString::Format("&About %s", title()),
                 "Show program information and copyright");
    bar->Append(file, "&File");
    bar->Append(help, "&Help");
    SetMenuBar(bar);

    // Ids that are not handled here are skipped, so that other handlers still get them. The
    // actions in m_list are tested before each call because an empty std::function throws when
    // called.
    Bind(wxEVT_MENU, [this](wxCommandEvent& event) {
        switch (event.GetId()) {
            case ID_NEW_BLANK:
                if (m_list.new_blank) m_list.new_blank();
                break;
            case ID_NEW_ONLINE:
                if (m_list.new_from_online) m_list.new_from_online();
                break;
            case ID_NEW_EXPORT:
                if (m_list.new_from_export) m_list.new_from_export();
                break;
            case wxID_OPEN:
                // Made on first use and kept: the toolkit's file chooser
                // reads mounts and icons as it is made, too slow for the start.
                if (!m_open_dialog)
                    m_open_dialog = new wxFileDialog(this, "Open database", "", "",
                                                     "SQLite database (*.db)|*.db|All files|*.*",
                                                     wxFD_FILE_MUST_EXIST | wxFD_OPEN | wxRESIZE_BORDER);
                if (m_open_dialog->ShowModal() == wxID_OK)
                    open_files({m_open_dialog->GetPath().utf8_string()});
                break;
            case ID_OPTIONS:
                show_options();
                break;
            case ID_TO_TRAY:
                hide_to_tray();
                break;
            case wxID_EXIT:
                Close();
                break;
            case ID_HOMEPAGE:
                wxLaunchDefaultBrowser(u(conf::get_string("HomeURL")));
                break;
            case ID_SHOW_LOG:
                toggle_log_tab();
                break;
            case ID_SHOW_CONSOLE:
                on_showhide_console();
                // The check mark is set from the console's real state after the switch, not from
                // the click, so the two agree even if the console did not open.
                m_menu_console->Check(GetConsole() && GetConsole()->IsShown());
                break;
            case ID_TRAY_ICON:
                conf::set("TrayIconEnabled", event.IsChecked());
                set_tray_icon(event.IsChecked());
                break;
            case wxID_ABOUT:
                show_about(this);
                break;
            default:
                event.Skip();
        }
    });
}

// Shrinks first and moves afterwards; the size limit keeps the upper bound of each clamp from
// falling below the lower one. In an area of 1920 by 1040 at 0, 0 a window of 1080 by 1200 at
// 2500, 100 becomes 1080 by 1040 at 840, 0: GetRight is the last pixel, 1919, so x may be at most
// 1919 + 1 - 1080 = 840.
wxRect fit_into(wxRect wanted, const wxRect& area) {
    wanted.width = std::min(wanted.width, area.width);
    wanted.height = std::min(wanted.height, area.height);
    wanted.x = std::clamp(wanted.x, area.x, area.GetRight() + 1 - wanted.width);
    wanted.y = std::clamp(wanted.y, area.y, area.GetBottom() + 1 - wanted.height);
    return wanted;
}

// Needs both a stored position and a stored size to restore the placement. If either is missing,
// the size from the constructor is fitted to the screen and the window is centred from left to
// right.
void MainWindow::place_window() {
    auto position = stored_size(conf::get("WindowPosition"));
    auto size = stored_size(conf::get("WindowSize"));
    // A size or place saved on a larger screen is brought into this one's work area.
    auto work_area = [](wxPoint at) {
        // A point on a screen that is no longer connected belongs to no display; the first one is
        // used then.
        int index = wxDisplay::GetFromPoint(at);
        return wxDisplay(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index)).GetClientArea();
    };
    if (position && size) {
        if (*size == wxSize(-1, -1)) {
            Maximize();
        } else {
            wxPoint at(position->x, position->y);
            wxRect placed = fit_into(wxRect(at, *size), work_area(at));
            SetSize(placed.GetSize());
            // A window that is about to start in the tray gets its size but is not moved.
            if (!conf::get_bool("WindowIconized")) SetPosition(placed.GetPosition());
        }
    } else {
        wxRect placed = fit_into(GetRect(), work_area(GetPosition()));
        SetSize(placed.GetSize());
        Center(wxHORIZONTAL);
    }
}

// ------------------------------------------------------------------ databases

std::shared_ptr<SkypeDatabase> MainWindow::find_database(const std::string& filename) const {
    // The lookup goes by real path, so a link and its target, or a relative and an absolute name,
    // find the same open database.
    auto it = m_databases.find(real_path(filename));
    return it == m_databases.end() ? nullptr : it->second;
}

// Returns the open database for the file or opens it; null means that the reason has already been
// shown, so callers add no message of their own. The checks go from existence over read access to
// the file's kind, and the database object is made only after all of them.
std::shared_ptr<SkypeDatabase> MainWindow::load_database(const std::string& filename) {
    std::string path = real_path(filename);
    // An open database is shared rather than opened twice, and still moves up in the recent list.
    if (auto db = find_database(path)) {
        m_recent->add(path);
        return db;
    }
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        ask(wxString::Format("Nonexistent file: %s.", u(path)), wxOK | wxICON_ERROR, this);
        return nullptr;
    }
    if (::access(path.c_str(), R_OK) != 0) {
        ask(wxString::Format("Could not open %s.\n\nSome other process may be using the file.", u(path)),
            wxOK | wxICON_ERROR, this);
        return nullptr;
    }
    // A file of another kind is refused before anything opens it for writing.
    if (auto why = foreign_database_reason(path)) {
        log::error("{}", *why);
        ask(u(*why), wxOK | wxICON_ERROR, this);
        return nullptr;
    }
    std::shared_ptr<SkypeDatabase> db;
    try {
        // An empty file skips the content test and is handed to SkypeDatabase as it is. The error
        // is thrown inside the try block so that a wrong database and one that fails to open end
        // in the same message.
        if (fs::file_size(path, ec) > 0 && !is_skype_database(path, std::nullopt, false))
            throw Error("DatabaseError", "not a Skype database");
        db = std::make_shared<SkypeDatabase>(path);
    } catch (const std::exception& e) {
        log::exception(fmt::format("Error opening {}.", path), e);
        ask(wxString::Format("Could not open %s.\n\nNot a valid SQLITE database?", u(path)),
            wxOK | wxICON_ERROR, this);
        return nullptr;
    }
    log::info("Opened {} ({}).", db->filename(), format_bytes(static_cast<double>(db->filesize())));
    status("Reading database file {}.", db->filename());
    // The map keeps the database open although it has no consumer yet; the caller registers one
    // with add_consumer, and release_consumer closes it after the last.
    m_databases[db->filename()] = db;
    m_recent->add(db->filename());
    return db;
}

// Gives each database at most one page: an existing page is brought to the front and returned.
// Null means that the file is being imported to or could not be loaded, and the person has been
// told.
wxWindow* MainWindow::load_database_page(const std::string& filename) {
    std::string path = real_path(filename);
    for (DatabasePage* page : m_database_pages) {
        if (page->db()->filename() == path) {
            m_notebook->SetSelection(static_cast<size_t>(m_notebook->GetPageIndex(page)));
            return page;
        }
    }
    // Tested before loading, because the import thread is still writing to this file.
    if (is_importing(path)) {
        ask(wxString::Format("%s is currently being imported to, cannot open.", u(path)),
            wxOK | wxICON_WARNING, this);
        return nullptr;
    }
    auto db = load_database(path);
    if (!db) return nullptr;
    status("Opening database file {}.", db->filename());
    std::string tab_title = get_unique_tab_title(db->filename());
    auto* page = new DatabasePage(m_notebook, *this, tab_title, db);
    m_database_pages.push_back(page);
    m_latest_page = page;
    // Registered before anything else uses the page, so that another consumer letting go of the
    // database cannot close it underneath.
    add_consumer(db, page);
    // The console's `page` and `db` are the newest page's.
    if (ConsoleWindow* console = GetConsole()) {
        // Both names are bound first, as the script line below copies them into the program table.
        console->bind("page", page_script_value(*page));
        console->bind("db", database_script_value(db));
        run_console("program.page, program.db = page, db");
    }
    // The newest page comes right after "Databases".
    m_notebook->InsertPage(1, page, u(tab_title), true, images::bitmap("ButtonListDatabase"));
    UpdateAccelerators();
    if (m_list.select_file) m_list.select_file(db->filename());
    update_notebook_header();
    return page;
}

// The map entry is written again, so a consumer may also bring a database that did not come
// through load_database. The consumer is only an address used as an identity, and release_consumer
// must get the same one.
void MainWindow::add_consumer(const std::shared_ptr<SkypeDatabase>& db, const void* consumer) {
    m_databases[db->filename()] = db;
    db->register_consumer(consumer);
}

// An unknown file is ignored, so releasing after the database has gone does no harm.
void MainWindow::release_consumer(const std::string& filename, const void* consumer) {
    auto it = m_databases.find(real_path(filename));
    if (it == m_databases.end()) return;
    // A copy of the shared pointer, not a reference: the map entry is erased below, and the log
    // line still needs the object.
    auto db = it->second;
    db->unregister_consumer(consumer);
    if (!db->has_consumers()) {
        db->close();
        m_databases.erase(it);
        log::info("Closed database {}.", db->filename());
    }
}

bool MainWindow::has_page(const std::string& filename) const {
    std::string path = real_path(filename);
    return std::any_of(m_database_pages.begin(), m_database_pages.end(),
                       [&](DatabasePage* page) { return page->db()->filename() == path; });
}

bool MainWindow::is_importing(const std::string& filename) const {
    return m_imports.count(real_path(filename)) > 0;
}

void MainWindow::update_recent_menu() { m_recent->update_menu(); }

void MainWindow::set_list_actions(DatabaseListActions actions) { m_list = std::move(actions); }

// Names are compared as they are, without real_path, so the caller must pass the name in the form
// the database itself reports.
void MainWindow::sync_new_database(const std::string& filename, const std::string& password) {
    for (DatabasePage* page : m_database_pages)
        if (page->db()->filename() == filename) page->start_sync_after_login(password);
}

// The map shares ownership of the worker, which keeps it alive for the stop and join at exit.
// While the entry exists, load_database_page refuses the file; remove_import lifts that.
void MainWindow::add_import(const std::string& filename, std::shared_ptr<live::SkypeArchiveThread> worker) {
    m_imports[real_path(filename)] = std::move(worker);
}

void MainWindow::remove_import(const std::string& filename) { m_imports.erase(real_path(filename)); }

void MainWindow::add_to_list(const std::vector<std::string>& files) {
    for (const auto& file : files) {
        std::string path = real_path(file);
        if (database_files::add(path) && m_list.update_database_list) m_list.update_database_list(path);
    }
}

void MainWindow::open_files(const std::vector<std::string>& files) {
    // A file joins the list once it opened: one that is not a database was
    // refused with its reason, and a list entry would only look like one.
    for (const auto& file : files) {
        // A file already in the list is opened without being added again. For the others a
        // non-null page is the proof that they opened.
        if (database_files::is_listed(real_path(file))) {
            load_database_page(file);
            continue;
        }
        if (load_database_page(file)) add_to_list({file});
    }
}

void MainWindow::on_open_database(OpenDatabaseEvent& event) { open_files({real_path(event.file)}); }

// ----------------------------------------------------------------------- tabs

std::string MainWindow::get_unique_tab_title(const std::string& title) const {
    // At least one character is kept, even if the setting is zero or negative.
    size_t most = static_cast<size_t>(std::max<int64_t>(1, conf::get_int("MaxTabTitleLength")));
    // Counted in wide characters, because cutting the UTF-8 bytes could split a letter in two.
    std::wstring wide = wxString::FromUTF8(one_line(title)).ToStdWstring();
    // The end of the path tells more than its start, so the start is cut. With a limit of 10,
    // "/home/a/main.db" becomes "../a/main.db": the ten last characters, with the two dots on top
    // of the limit.
    if (wide.size() > most) wide = L".." + wide.substr(wide.size() - most);
    std::string base = wxString(wide).utf8_string(), result = base;
    auto taken = [this](const std::string& text) {
        for (size_t i = 0; i < m_notebook->GetPageCount(); ++i)
            if (m_notebook->GetPageText(i).utf8_string() == text) return true;
        return false;
    };
    // The first free number wins: if "main.db" is taken, the next title is "main.db (1)", then
    // "main.db (2)". The suffix is not counted against the length limit.
    for (int n = 1; taken(result); ++n) result = base + " (" + std::to_string(n) + ")";
    return result;
}

// Shows the file with its nearest folder: "/home/a/main.db" gives "a/main.db". A file directly
// under the root has a folder without a name, so the folder itself is used and the result is
// "/main.db".
std::string MainWindow::subtitle(wxWindow* page) const {
    if (auto* db_page = dynamic_cast<DatabasePage*>(page)) {
        fs::path file(db_page->db()->filename());
        fs::path folder = file.parent_path();
        fs::path shown = folder.filename().empty() ? folder : folder.filename();
        return (shown / file.filename()).string();
    }
    if (page && page == m_log_panel) return "Log";
    return "";
}

// The log may be closed at any time, a database page once it says it is ready, and nothing else,
// so the list of databases stays. A null page gives false.
bool MainWindow::is_closable(wxWindow* page) const {
    if (page == m_log_panel) return true;
    auto* db_page = dynamic_cast<DatabasePage*>(page);
    return db_page && db_page->is_ready_to_close();
}

// Brings title, close mark and log entry in line with the current page. It has to be called after
// every change of page, and again when a page's readiness to close may have changed.
void MainWindow::update_notebook_header() {
    wxWindow* page = m_notebook->GetCurrentPage();
    std::string sub = one_line(subtitle(page));
    SetTitle(sub.empty() ? title() : title() + " - " + u(sub));
    long style = m_notebook->GetWindowStyleFlag();
    long closing =
        is_closable(page) ? style | wxAUI_NB_CLOSE_ON_ACTIVE_TAB : style & ~wxAUI_NB_CLOSE_ON_ACTIVE_TAB;
    // The style is set only when it differs, so that the notebook is not restyled at each change
    // of page.
    if (closing != style) m_notebook->SetWindowStyleFlag(closing);
    if (m_menu_log) m_menu_log->Check(m_notebook->GetPageIndex(m_log_panel) != wxNOT_FOUND);
    // Tabs take no keyboard focus: keys go to the pages.
    for (wxWindow* child : m_notebook->GetChildren())
        if (auto* tabs = dynamic_cast<wxAuiTabCtrl*>(child)) tabs->DisableFocusFromKeyboard();
}

void MainWindow::on_page_changed(wxAuiNotebookEvent& event) {
    event.Skip();
    wxWindow* page = m_notebook->GetCurrentPage();
    // The list keeps the order of visits with the latest at the back, and a page may occur several
    // times but not twice in a row. close_page uses it to go back, forget_page to find the latest
    // database page.
    if (page && (m_visited.empty() || m_visited.back() != page)) m_visited.push_back(page);
    update_notebook_header();
}

// One entry serves three cases: a missing log tab is added and selected, one in the background
// comes to the front, and one already in front is closed.
void MainWindow::toggle_log_tab() {
    int index = m_notebook->GetPageIndex(m_log_panel);
    if (index == wxNOT_FOUND) {
        m_notebook->AddPage(m_log_panel, "Log", true);
    } else if (m_notebook->GetSelection() != index) {
        m_notebook->SetSelection(static_cast<size_t>(index));
    } else {
        close_page(m_log_panel);
    }
    update_notebook_header();
}

// Returns whether the page was closed. All questions come before the first step that cannot be
// taken back, so a refusal leaves the page open and working.
bool MainWindow::close_page(wxWindow* page) {
    int index = m_notebook->GetPageIndex(page);
    // Closing is often deferred, so the page may have been closed by an earlier request in the
    // meantime. The pointer is only compared here, not followed.
    if (index == wxNOT_FOUND) return false;
    if (page == m_log_panel) {
        // RemovePage takes the tab away but keeps the window, unlike DeletePage below, so the log
        // goes on collecting and can be shown again.
        m_notebook->RemovePage(static_cast<size_t>(index));
        m_log_panel->Hide();
        forget_page(page);
        return true;
    }
    auto* db_page = dynamic_cast<DatabasePage*>(page);
    if (!db_page || !db_page->is_ready_to_close()) return false;
    if (db_page->is_syncing() && ask("Live syncing is currently in progress.\n\nClose anyway?",
                                     wxOK | wxCANCEL | wxICON_WARNING, this) != wxOK)
        return false;
    // Closing stops the operation; what it had half made is undone.
    if (std::string running = db_page->running_operation();
        !running.empty() &&
        ask(wxString::Format("%s is currently in progress.\n\nStop it and close?", u(running)),
            wxOK | wxCANCEL | wxICON_WARNING, this) != wxOK)
        return false;
    auto unsaved = db_page->unsaved_tables();
    if (!unsaved.empty()) {
        std::sort(unsaved.begin(), unsaved.end());
        std::string names;
        for (const auto& name : unsaved) names += (names.empty() ? "" : ", ") + name;
        int answer =
            ask(wxString::Format("Some tables in %s have unsaved data (%s).\n\nSave changes before closing?",
                                 u(db_page->db()->filename()), u(names)),
                wxYES_NO | wxCANCEL | wxICON_WARNING, this);
        if (answer == wxCANCEL) return false;
        // If saving fails the page stays open, so the changes are not lost with it.
        if (answer == wxYES && !db_page->save_unsaved()) return false;
    }
    std::string filename = db_page->db()->filename();
    Json pages = conf::get("LastActivePage");
    if (!pages.is_object()) pages = Json::object();
    // Index 0 is what a page opens with when nothing is stored, so it is removed from the settings
    // instead of being written.
    if (int active = db_page->active_page_index())
        pages[filename] = active;
    else
        pages.erase(filename);
    conf::set("LastActivePage", pages);
    // The workers stop before forget_page, which may close the database they read from.
    db_page->stop_workers();
    db_page->save_page_conf();
    status_text(fmt::format("Closed database tab for {}.", filename), true, true);
    // Has to come before DeletePage, since it still reads the page's database and uses the page as
    // the consumer's identity.
    forget_page(page);
    m_notebook->DeletePage(static_cast<size_t>(m_notebook->GetPageIndex(page)));
    // Goes back to the page visited before this one, or to the first tab when no visit is left.
    wxWindow* next = m_visited.empty() ? m_notebook->GetPage(0) : m_visited.back();
    int next_index = m_notebook->GetPageIndex(next);
    if (next_index != wxNOT_FOUND) m_notebook->SetSelection(static_cast<size_t>(next_index));
    UpdateAccelerators();
    update_notebook_header();
    return true;
}

void MainWindow::forget_page(wxWindow* page) {
    // Closing A in the visits list, A, list first leaves list, list, and the next step reduces
    // that to one entry. Both steps are needed to keep the rule of on_page_changed.
    std::erase(m_visited, page);
    // No two entries in a row for one page once the page between them is gone.
    m_visited.erase(std::unique(m_visited.begin(), m_visited.end()), m_visited.end());
    auto* db_page = dynamic_cast<DatabasePage*>(page);
    if (!db_page) return;
    std::erase(m_database_pages, db_page);
    release_consumer(db_page->db()->filename(), db_page);
    if (m_latest_page == db_page) {
        m_latest_page = nullptr;
        // Searched from the back, so the database page seen most recently takes over as the
        // latest; with none left it stays null.
        for (auto it = m_visited.rbegin(); it != m_visited.rend() && !m_latest_page; ++it)
            m_latest_page = dynamic_cast<DatabasePage*>(*it);
    }
}

// ----------------------------------------------------------------------- exit

void MainWindow::on_exit(wxCommandEvent& event) {
    // A second close request while the exit is under way would stop workers and close databases
    // again.
    if (m_exiting) return;
    if (!m_imports.empty() && ask("Import is currently in progress.\n\nExit anyway?",
                                  wxOK | wxCANCEL | wxICON_WARNING, this) != wxOK)
        return;
    // Everything is gathered before asking, so that each kind of work leads to one question for
    // all pages and not one per page.
    std::vector<std::string> syncing, working;
    std::vector<DatabasePage*> unsaved;
    if (m_list.is_exporting && m_list.is_exporting()) working.push_back("Export");
    for (DatabasePage* page : m_database_pages) {
        if (std::string running = page->running_operation(); !running.empty())
            working.push_back(fmt::format("{} in {}", running, page->db()->filename()));
        if (page->is_syncing()) syncing.push_back(page->db()->filename());
        if (!page->unsaved_tables().empty()) unsaved.push_back(page);
    }
    if (!working.empty()) {
        std::string list;
        for (const auto& item : working) list += "\n  " + item;
        if (ask(wxString::Format("Work is currently in progress:%s\n\nStop it and exit?", u(list)),
                wxOK | wxCANCEL | wxICON_WARNING, this) != wxOK)
            return;
    }
    if (!syncing.empty()) {
        if (ask(wxString::Format("Live syncing is currently in progress in %s.\n\nExit anyway?",
                                 u(wrap_names(syncing, 70))),
                wxOK | wxCANCEL | wxICON_WARNING, this) != wxOK)
            return;
    }
    if (!unsaved.empty()) {
        std::string names;
        for (DatabasePage* page : unsaved) names += (names.empty() ? "" : ", ") + page->db()->filename();
        int answer =
            ask(wxString::Format("There are unsaved changes in data grids\n(%s).\n\nSave changes before "
                                 "closing?",
                                 u(names)),
                wxYES_NO | wxCANCEL | wxICON_WARNING, this);
        if (answer == wxCANCEL) return;
        if (answer == wxYES) {
            bool saved = true;
            // save_unsaved stands first in the condition, so every page is saved even after one
            // has failed; turned round, the first failure would skip the rest.
            for (DatabasePage* page : unsaved) saved = page->save_unsaved() && saved;
            if (!saved) return;
        }
    }
    // No question follows from here on. The flag also keeps on_size and on_move from writing the
    // changes of a closing window into the settings.
    m_exiting = true;
    // All imports are told to stop before any is waited for; the joins come near the end, so the
    // workers wind down side by side.
    for (auto& [name, worker] : m_imports) worker->stop(false);
    if (m_list.stop_export) m_list.stop_export();

    Json pages = conf::get("LastActivePage");
    if (!pages.is_object()) pages = Json::object();
    // Walks over a copy, because forget_page erases each page from m_database_pages and would
    // invalidate the loop.
    for (DatabasePage* page : std::vector<DatabasePage*>(m_database_pages)) {
        const std::string filename = page->db()->filename();
        if (int active = page->active_page_index())
            pages[filename] = active;
        else
            pages.erase(filename);
        page->save_page_conf();
        // As in close_page, the workers stop before forget_page lets the database go.
        page->stop_workers();
        forget_page(page);
    }
    conf::set("LastActivePage", pages);
    // What is left are databases held without a page; those of the pages went with their last
    // consumer.
    for (auto& [name, db] : m_databases) db->close();
    m_databases.clear();
    if (m_list.selected_files) conf::set("LastSelectedFiles", Json(m_list.selected_files()));
    // A hidden or minimised window has no meaningful position, so the one stored earlier is kept.
    if (!m_hidden_to_tray && !IsIconized())
        conf::set("WindowPosition", Json::array({GetPosition().x, GetPosition().y}));
    conf::set("WindowSize", IsMaximized() ? Json::array({-1, -1}) : Json::array({GetSize().x, GetSize().y}));
    // Written after the last setting above is in place, so everything the pages and the list
    // stored goes to disk together.
    conf::save();
    if (m_tray) m_tray->RemoveIcon();
    // Joined before the frame goes, so that no import thread is still running when the objects it
    // reports to are destroyed.
    for (auto& [name, worker] : m_imports) worker->join();
    m_imports.clear();
    if (m_quick_search) m_quick_search->Destroy();
    m_quick_search = nullptr;
    TemplateFrameMixIn::on_exit(event);
}

// ----------------------------------------------------------- size, position

void MainWindow::on_size(wxSizeEvent& event) {
    event.Skip();
    if (m_exiting) return;
    // A maximised window is stored as -1, -1 rather than its real size, and place_window maximises
    // it again at the next start.
    conf::set("WindowSize", IsMaximized() ? Json::array({-1, -1}) : Json::array({GetSize().x, GetSize().y}));
}

void MainWindow::on_move(wxMoveEvent& event) {
    event.Skip();
    // Moves reported while the window is hidden, minimised or not shown yet would replace the last
    // real position with a useless one.
    if (m_exiting || IsIconized() || m_hidden_to_tray || !IsShown()) return;
    conf::set("WindowPosition", Json::array({GetPosition().x, GetPosition().y}));
}

// ----------------------------------------------------------------------- tray

void MainWindow::set_tray_icon(bool on) {
    if (!m_tray) return;
    if (on)
        m_tray->SetIcon(images::icon_bundle().GetIcon(wxSize(24, 24)), title());
    else
        m_tray->RemoveIcon();
    // The entry is still null when the constructor calls this, since the menu is made later;
    // create_menu then sets the mark from the settings.
    if (m_menu_tray) m_menu_tray->Check(on);
    // With the icon gone there would be no way back to a hidden window, so it is shown again.
    if (!on && m_hidden_to_tray) restore_from_tray();
}

void MainWindow::hide_to_tray() {
    if (m_quick_search) m_quick_search->Hide();
    conf::set("WindowIconized", true);
    // Set before the window is minimised and hidden, so that on_move ignores the moves this
    // causes. The position is taken just below, while the window is still shown.
    m_hidden_to_tray = true;
    if (IsShown()) conf::set("WindowPosition", Json::array({GetPosition().x, GetPosition().y}));
    Iconize();
    Hide();
    // A hidden window needs an icon to return by, so the icon is switched on even if the setting
    // had it off, and the setting follows.
    if (m_tray && !m_tray->IsIconInstalled()) {
        conf::set("TrayIconEnabled", true);
        set_tray_icon(true);
    }
}

void MainWindow::restore_from_tray() {
    conf::set("WindowIconized", false);
    m_hidden_to_tray = false;
    // The minimised state is lifted before the window is shown and raised, undoing the steps of
    // hide_to_tray.
    Iconize(false);
    Show();
    Raise();
}

// --------------------------------------------------------------- quick search

void MainWindow::quick_search(const std::string& text) {
    // A text of blanks alone is ignored, and the dialog stays open.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return;
    if (m_quick_search) m_quick_search->Hide();
    if (m_hidden_to_tray || !IsShown()) restore_from_tray();
    DatabasePage* page = m_latest_page;
    if (!page) {
        // Without a database page, databases that are already open are tried first, then the
        // recent files. Each failure shows its own message and the loop goes on to the next,
        // stopping at the first page it gets.
        std::vector<std::string> candidates;
        for (const auto& [name, db] : m_databases) candidates.push_back(name);
        for (const auto& name : m_recent->paths()) candidates.push_back(name);
        for (const auto& name : candidates) {
            // Skipped here to avoid the warning load_database_page would show for a file being
            // imported to.
            if (is_importing(name)) continue;
            page = dynamic_cast<DatabasePage*>(load_database_page(name));
            if (page) break;
        }
    }
    if (!page) {
        ask("No database to search from.", wxOK | wxICON_WARNING, this);
        return;
    }
    m_notebook->SetSelection(static_cast<size_t>(m_notebook->GetPageIndex(page)));
}

void MainWindow::clear_search_history() {
    if (ask("Clear search history?", wxOK | wxCANCEL | wxICON_QUESTION, this) != wxOK) return;
    conf::set("SearchHistory", Json::array());
    // The open dialog holds its own copy of the choices from the start, so it is emptied too.
    if (m_quick_search) m_quick_search->SetChoices({});
}

// ------------------------------------------------------------ images, theme

void MainWindow::fill_memory_images() {
    // Handlers are registered for the whole program, not for one window, and this method runs
    // again at each change of colours, so the handler is added only once.
    static bool handler_added = false;
    if (!handler_added) {
        wxFileSystem::AddHandler(new wxMemoryFSHandler);
        handler_added = true;
    }
    // The pictures of the last run are removed first: the memory file system does not replace a
    // file of the same name but reports an error.
    for (const auto& name : m_memory_images) wxMemoryFSHandler::RemoveFile(u(name));
    m_memory_images.clear();
    // The program icon, the blank pixel and the help pictures tinted by the
    // background colour of the moment.
    wxColour bg = ColourManager::GetColour(std::string("BgColour"));
    for (auto& [name, image] : images::store_images(conf::get_string("Title"), bg)) {
        // Another window (the about text) may have put the same name there.
        {
            // Removing a name that is not there is an error as well, so its presence is tested by
            // opening it. The inner block closes the file again before the new one is added.
            wxFileSystem fs;
            std::unique_ptr<wxFSFile> present(fs.OpenFile("memory:" + u(name)));
            if (present) wxMemoryFSHandler::RemoveFile(u(name));
        }
        if (name.ends_with(".gif")) {
            // The bytes may go at the end of the block, as the memory file system keeps its own
            // copy.
            std::string gif = images::bytes("TransparentPixel");
            wxMemoryFSHandler::AddFile(u(name), gif.data(), gif.size());
        } else {
            wxMemoryFSHandler::AddFile(u(name), image, wxBITMAP_TYPE_PNG);
        }
        m_memory_images.push_back(name);
    }
}

// Shifts the grid's marking colours to suit the system's background, so that they stay visible in
// light and dark themes.
void MainWindow::adapt_grid_colours() {
    wxColour window = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
    wxColour text = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT);
    auto brightness = [](const wxColour& c) { return c.Red() + c.Green() + c.Blue(); };
    // There is no direct question for a dark theme here: text brighter than the window's
    // background counts as one.
    bool dark = brightness(text) > brightness(window);
    for (const char* name : {"GridRowInsertedColour", "GridRowChangedColour", "GridCellChangedColour"}) {
        // Starts from the built-in default and not from the current setting, which holds the
        // result of the last run; otherwise each change of theme would shift the colours further.
        wxColour base(
            u(conf::get_default(name).is_string() ? conf::get_default(name).get<std::string>() : ""));
        if (!base.IsOk()) continue;
        auto channel = [dark](unsigned char system, unsigned char colour) {
            // The default's distance from white is taken off a light background or added to a dark
            // one. A channel of 200 has a distance of 55: on a background of 255 it gives 200
            // again, on a background of 30 it gives 85. The clamp keeps the sum within a byte.
            int delta = 255 - colour;
            return static_cast<unsigned char>(std::clamp(dark ? system + delta : system - delta, 0, 255));
        };
        wxColour adapted(channel(window.Red(), base.Red()), channel(window.Green(), base.Green()),
                         channel(window.Blue(), base.Blue()));
        conf::set(name, ColourManager::ColourHex(adapted));
    }
}

void MainWindow::on_sys_colour_change(wxSysColourChangedEvent& event) {
    event.Skip();
    adapt_grid_colours();
    // The pictures are tinted with a managed colour, so they are remade after the event has
    // reached the other handlers, which Skip above allows, and the colour manager can have taken
    // up the new theme.
    CallAfter([this] {
        fill_memory_images();
        if (m_list.refresh_colours) m_list.refresh_colours();
    });
}

void MainWindow::show_options() {
    PropertyDialog* dialog = make_options_dialog(this);
    // The values are read from the dialog itself, so they are applied before it is destroyed.
    if (dialog->ShowModal() == wxID_OK) apply_options(*dialog, this);
    dialog->Destroy();
}

}  // namespace parlaverse::gui
