#pragma once
// The program's own pictures by catalogue name: the window icons, the
// buttons of the start and detail panels, the page tabs, the toolbars, the
// help illustrations and the markers of exported chats. Pictures are made
// once, on first use, and kept for the run.

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/iconbndl.h>
#include <wx/image.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parlaverse::gui::images {

/// Every catalogue name, in catalogue order.
const std::vector<std::string>& names();
/// Whether the catalogue has the name.
bool has(std::string_view name);

/// The picture of a catalogue name ("ButtonOpen", "Icon48x48_32bit", ...);
/// an unknown name throws Error "KeyError".
wxImage image(std::string_view name);
wxBitmap bitmap(std::string_view name);
/// The picture's file bytes as embedded (PNG, or GIF for TransparentPixel).
std::string bytes(std::string_view name);

/// The window icons, 16 to 64 pixels (the 32-bit forms, one per size).
wxIconBundle icon_bundle();

/// The picture tinted by the background colour, as the help illustrations
/// are: each of red, green, blue and alpha multiplied by (4 times the
/// matching channel of bg, modulo 256) divided by 255. A picture without
/// alpha keeps none.
wxImage tinted(const wxImage& picture, const wxColour& bg);

/// What the window's in-memory image store starts with, name to picture:
/// the 48-pixel program icon as the lower-cased title plus ".png",
/// "blank.gif", and the help illustrations ("HelpSearch.png", ...) tinted by
/// bg (the setting BgColour).
std::vector<std::pair<std::string, wxImage>> store_images(const std::string& title, const wxColour& bg);

}  // namespace parlaverse::gui::images
