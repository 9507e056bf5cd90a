/*
 * Helpers for controls: key code groups, text for display, a walk over child windows, save paths
 * with the filter's extension, toolbar positions and image fitting. Most stand alone, but the
 * image functions build on each other: the bitmap form converts and calls the image form, which
 * scales by passing PNG data to the image module. That needs wx's PNG handler, so patch_wx has to
 * run before the first scaling.
 */
#include "gui/controls/control_util.h"

#include <wx/mstream.h>
#include <wx/strconv.h>
#include <wx/utils.h>

#include <algorithm>
#include <deque>
#include <filesystem>

#include "core/media.h"

namespace parlaverse::gui {

namespace {

std::vector<int> join(std::initializer_list<const std::vector<int>*> groups) {
    std::vector<int> out;
    for (const auto* g : groups) out.insert(out.end(), g->begin(), g->end());
    return out;
}

std::string lower(std::string text) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes above 127 would be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Keeps empty pieces, so "a||b" gives "a", "" and "b", and empty text gives one empty piece.
// dialog_path_for finds its pattern by position and would slip if they were dropped.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t pos = text.find(sep, start);
        out.push_back(text.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
        if (pos == std::string::npos) break;
        start = pos + 1;
    }
    return out;
}

}  // namespace

const std::vector<int> KEYS::UP = {WXK_UP, WXK_NUMPAD_UP};
const std::vector<int> KEYS::DOWN = {WXK_DOWN, WXK_NUMPAD_DOWN};
const std::vector<int> KEYS::LEFT = {WXK_LEFT, WXK_NUMPAD_LEFT};
const std::vector<int> KEYS::RIGHT = {WXK_RIGHT, WXK_NUMPAD_RIGHT};
const std::vector<int> KEYS::PAGEUP = {WXK_PAGEUP, WXK_NUMPAD_PAGEUP};
const std::vector<int> KEYS::PAGEDOWN = {WXK_PAGEDOWN, WXK_NUMPAD_PAGEDOWN};
const std::vector<int> KEYS::ENTER = {WXK_RETURN, WXK_NUMPAD_ENTER};
const std::vector<int> KEYS::INSERT = {WXK_INSERT, WXK_NUMPAD_INSERT};
const std::vector<int> KEYS::DELETE = {WXK_DELETE, WXK_NUMPAD_DELETE};
const std::vector<int> KEYS::HOME = {WXK_HOME, WXK_NUMPAD_HOME};
const std::vector<int> KEYS::END = {WXK_END, WXK_NUMPAD_END};
const std::vector<int> KEYS::SPACE = {WXK_SPACE, WXK_NUMPAD_SPACE};
const std::vector<int> KEYS::TAB = {WXK_TAB, WXK_NUMPAD_TAB};
const std::vector<int> KEYS::BACKSPACE = {WXK_BACK};
const std::vector<int> KEYS::ESCAPE = {WXK_ESCAPE};
// Statics in one source file are initialised in the order they are defined, so a joined group must
// stand below its parts; above them it would copy vectors that are not yet filled.
const std::vector<int> KEYS::ARROW = join({&KEYS::UP, &KEYS::DOWN, &KEYS::LEFT, &KEYS::RIGHT});
const std::vector<int> KEYS::PAGING = join({&KEYS::PAGEUP, &KEYS::PAGEDOWN});
const std::vector<int> KEYS::NAVIGATION = join({&KEYS::ARROW, &KEYS::PAGING, &KEYS::HOME, &KEYS::END, &KEYS::TAB});
const std::vector<int> KEYS::COMMAND =
    join({&KEYS::ENTER, &KEYS::INSERT, &KEYS::DELETE, &KEYS::SPACE, &KEYS::BACKSPACE, &KEYS::ESCAPE});
#ifdef __WXOSX__
const char* const KEYS::NAME_CTRL = "Cmd";
#else
const char* const KEYS::NAME_CTRL = "Ctrl";
#endif

bool KEYS::contains(const std::vector<int>& group, int key) {
    return std::find(group.begin(), group.end(), key) != group.end();
}

wxString shown_text(const std::string& text) {
    wxString result = wxString::FromUTF8(text);
    // FromUTF8 gives an empty string for invalid UTF-8, so an empty result from non-empty text
    // means failure. The file name encoding is tried next, and last a conversion that cannot fail
    // on bad bytes: it writes them in octal, 0xE9 as \351.
    if (!result.empty() || text.empty()) return result;
    result = wxString(text.c_str(), *wxConvFileName);
    if (!result.empty()) return result;
    static wxMBConvUTF8 escaping(wxMBConvUTF8::MAP_INVALID_UTF8_TO_OCTAL);
    return wxString(text.c_str(), escaping);
}

// Walks breadth first, so direct children come before grandchildren. The window itself is left out
// of the result, and it must not be null.
std::vector<wxWindow*> get_controls(wxWindow* window) {
    std::vector<wxWindow*> out;
    std::deque<wxWindow*> queue{window};
    while (!queue.empty()) {
        wxWindow* w = queue.front();
        queue.pop_front();
        for (wxWindow* child : w->GetChildren()) {
            out.push_back(child);
            queue.push_back(child);
        }
    }
    return out;
}

std::string dialog_path_for(const std::string& path, const std::string& wildcard, int filter_index, bool save) {
    if (!save) return path;
    std::vector<std::string> parts = split(wildcard, '|');
    // A wildcard alternates descriptions and patterns, so filter n has its pattern at 2n+1: in
    // "Text|*.txt|Images|*.png;*.jpg", filter 1 reads part 3, "*.png;*.jpg". A negative index
    // wraps in the cast, but the next line returns before it is used.
    size_t pattern_at = static_cast<size_t>(filter_index) * 2 + 1;
    if (filter_index < 0 || pattern_at >= parts.size()) return path;
    std::vector<std::string> exts;
    for (std::string pattern : split(parts[pattern_at], ';')) {
        // Leaves the bare extension, "*.png" becoming ".png"; a lone "*" becomes empty text, which
        // leaves the path as it is.
        if (!pattern.empty() && pattern[0] == '*') pattern.erase(0, 1);
        exts.push_back(lower(pattern));
    }
    std::string name = std::filesystem::path(path).filename().string();
    size_t dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? "" : lower(name.substr(dot));
    // With the extensions .png and .jpg, "photo.JPG" is kept, since both sides are in lower case,
    // while "photo" becomes "photo.png" and "notes.v2" becomes "notes.v2.png".
    if (std::find(exts.begin(), exts.end(), ext) != exts.end()) return path;
    for (const std::string& e : exts) {
        // The first extension without a wildcard is appended. "*.*" leaves ".*", which is passed
        // over, so "all files" adds nothing.
        if (e.find_first_of("*?") == std::string::npos) return path + e;
    }
    return path;
}

std::string get_dialog_path(const wxFileDialog& dialog) {
    return dialog_path_for(dialog.GetPath().utf8_string(), dialog.GetWildcard().utf8_string(),
                           dialog.GetFilterIndex(), dialog.HasFlag(wxFD_SAVE));
}

bool get_key_state(wxKeyCode key) {
    try {
        return wxGetKeyState(key);
    } catch (...) {
        return false;
    }
}

// Adds up the widths of the tools before the wanted one. With packing 2, a 16 pixel button and a
// separator put the next tool at 2+16+2+1 = 21. An unknown id gives the place after the last tool.
// The size is the toolbar's common tool size, not the tool's own.
wxRect get_tool_rect(wxToolBar* toolbar, int id) {
    int x = 0;
    int packing = toolbar->GetToolPacking();
    for (size_t i = 0; i < toolbar->GetToolsCount(); ++i) {
        const wxToolBarToolBase* tool = toolbar->GetToolByPos(static_cast<int>(i));
        if (tool->GetId() == id) break;
        x += packing;
        if (tool->IsSeparator()) {
            x += 1;
        } else if (tool->IsControl()) {
            x += tool->GetControl()->GetSize().GetWidth();
        } else {
            x += tool->GetNormalBitmap().GetWidth();
        }
    }
    return wxRect(wxPoint(x, 0), toolbar->GetToolSize());
}

wxImage resize_img(const wxImage& image, const wxSize& size, bool aspect_ratio, const std::optional<wxColour>& bg) {
    // An invalid image, an empty target size or an image that already fits exactly comes back
    // unchanged.
    if (!image.IsOk() || size.x <= 0 || size.y <= 0 || image.GetSize() == size) return image;
    wxImage img = image.Copy();
    // The copying loop below reads the alpha of each pixel, so the image must have an alpha
    // channel; a new one starts opaque.
    if (!img.HasAlpha()) img.InitAlpha();
    int w = img.GetWidth(), h = img.GetHeight();
    // With aspect_ratio set, an image that fits inside the size is not enlarged, just centred on
    // the canvas. Without it, the image is stretched to the exact size.
    if (w > size.x || h > size.y || !aspect_ratio) {
        int nw = size.x, nh = size.y;
        if (aspect_ratio) {
            if (w > h) {
                // Keeps at least one row: a 1000x1 image for 16x16 would otherwise come to 0.016,
                // cut to height 0.
                nh = std::max(1, static_cast<int>(size.y * static_cast<double>(h) / w));
            } else {
                nw = std::max(1, static_cast<int>(size.y * static_cast<double>(w) / h));
            }
        }
        // Scaling goes through the program's image module (Lanczos).
        wxMemoryOutputStream out;
        img.SaveFile(out, wxBITMAP_TYPE_PNG);
        std::string png(out.GetLength(), '\0');
        out.CopyTo(png.data(), png.size());
        std::string scaled = img_recode(png, "PNG", ImageSize{nw, nh}, false);
        wxMemoryInputStream in(scaled.data(), scaled.size());
        img = wxImage(in, wxBITMAP_TYPE_PNG);
        // The decoded result is a new image and may have come back without alpha.
        if (!img.HasAlpha()) img.InitAlpha();
        w = img.GetWidth();
        h = img.GetHeight();
    }
    if (img.GetSize() == size) return img;
    // Integer halves: a 50x25 image on a 50x50 canvas starts at y 12, leaving 12 rows above and 13
    // below.
    wxPoint at((size.x - w) / 2, (size.y - h) / 2);
    wxImage canvas(size);
    canvas.InitAlpha();
    // Without a background the margins are fully transparent.
    wxColour fill = bg.value_or(wxColour(0, 0, 0, 0));
    unsigned char* rgb = canvas.GetData();
    unsigned char* alpha = canvas.GetAlpha();
    for (int i = 0; i < size.x * size.y; ++i) {
        rgb[i * 3] = fill.Red();
        rgb[i * 3 + 1] = fill.Green();
        rgb[i * 3 + 2] = fill.Blue();
        alpha[i] = fill.Alpha();
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int cx = at.x + x, cy = at.y + y;
            if (cx < 0 || cy < 0 || cx >= size.x || cy >= size.y) continue;
            // Pixels replace the fill instead of blending with it, so a half-transparent pixel
            // keeps its own alpha even over an opaque background.
            canvas.SetRGB(cx, cy, img.GetRed(x, y), img.GetGreen(x, y), img.GetBlue(x, y));
            canvas.SetAlpha(cx, cy, img.GetAlpha(x, y));
        }
    }
    return canvas;
}

wxBitmap resize_img(const wxBitmap& bitmap, const wxSize& size, bool aspect_ratio, const std::optional<wxColour>& bg) {
    // The same test as in the image form, made here to spare the conversion to an image and back.
    if (!bitmap.IsOk() || size.x <= 0 || size.y <= 0 || bitmap.GetSize() == size) return bitmap;
    return wxBitmap(resize_img(bitmap.ConvertToImage(), size, aspect_ratio, bg));
}

// Can be called again without harm, as the handler is added just when none is found; wxImage then
// owns it and deletes it.
void patch_wx() {
    // PNG in and out for the images that pass through the image module.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
}

}  // namespace parlaverse::gui
