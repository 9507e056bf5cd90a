#pragma once
// Small helpers of the control library: key code groups, the controls of a
// window tree, file dialog paths, toolbar tool places, key state and image
// resizing, and the start-up adjustments to the toolkit.

#include <optional>
#include <string>
#include <vector>

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/filedlg.h>
#include <wx/gdicmn.h>
#include <wx/image.h>
#include <wx/toolbar.h>
#include <wx/window.h>

namespace parlaverse::gui {

/// Key codes in groups, each key with its numeric-keypad twin where one exists.
struct KEYS {
    static const std::vector<int> UP, DOWN, LEFT, RIGHT, PAGEUP, PAGEDOWN, ENTER, INSERT, DELETE, HOME, END,
        SPACE, TAB, BACKSPACE, ESCAPE, ARROW, PAGING, NAVIGATION, COMMAND;
    /// "Ctrl" ("Cmd" on macOS), for tooltips such as "Filter database list (Ctrl-F)".
    static const char* const NAME_CTRL;
    static bool contains(const std::vector<int>& group, int key);
};

/// Combo boxes are this much wider on GTK, where the button takes more room.
inline constexpr double COMBO_WIDTH_FACTOR = 1.5;

/// Text for showing: UTF-8 as it is; other bytes (a file name in another
/// encoding) through the toolkit's file-name conversion, or with the bytes
/// it cannot convert written as octal escapes, never blank.
wxString shown_text(const std::string& text);

/// Every control nested in the window, breadth first (the window itself not included).
std::vector<wxWindow*> get_controls(wxWindow* window);

/// The dialog's chosen path; in a save dialog, the selected filter's first
/// plain extension is appended when the name does not end in one of its
/// extensions.
std::string get_dialog_path(const wxFileDialog& dialog);
/// The same rule for a path, a filter list ("label|*.a;*.b|...") and the
/// selected filter's index, as the dialog applies it.
std::string dialog_path_for(const std::string& path, const std::string& wildcard, int filter_index, bool save);

/// Whether the key is held down; false where the platform cannot tell.
bool get_key_state(wxKeyCode key);

/// The area of a toolbar tool, computed from the tools before it (for
/// opening a drop-down menu under a tool).
wxRect get_tool_rect(wxToolBar* toolbar, int id);

/// The image brought to the size: returned unchanged without a size or at the
/// same size; smaller both ways: centred on a canvas of the size; else scaled
/// (keeping the aspect ratio when asked) and centred. The free canvas takes
/// the background colour, transparent when none is given.
wxImage resize_img(const wxImage& image, const wxSize& size, bool aspect_ratio = true,
                   const std::optional<wxColour>& bg = std::nullopt);
wxBitmap resize_img(const wxBitmap& bitmap, const wxSize& size, bool aspect_ratio = true,
                    const std::optional<wxColour>& bg = std::nullopt);

/// Start-up adjustments to the toolkit; safe to call more than once.
void patch_wx();

}  // namespace parlaverse::gui
