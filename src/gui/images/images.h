#pragma once
// The program's own pictures by catalogue name: the window icons, the
// buttons of the start and detail panels, the page tabs, the toolbars, the
// help illustrations and the markers of exported chats. Pictures are made
// once, on first use, and kept for the run.

#include <string>
#include <string_view>
#include <vector>

#include <wx/bitmap.h>
#include <wx/iconbndl.h>
#include <wx/image.h>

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

/// The twelve window icons, 16 to 64 pixels.
wxIconBundle icon_bundle();

}  // namespace parlaverse::gui::images
