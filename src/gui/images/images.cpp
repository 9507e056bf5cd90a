/*
 * Looks pictures up by name in the table built into the program, decodes them on first request and
 * hands out copies, so that a caller may change what it gets. image() is the centre: bitmap(),
 * icon_bundle() and store_images() go through it and share its cache, which one mutex guards.
 * bytes() goes past the cache and returns the file bytes undecoded. wxWidgets must have its PNG
 * and GIF handlers registered before pictures of those types are asked for, or loading fails with
 * a ValueError.
 */
#include "gui/images/images.h"

#include <wx/mstream.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "core/error.h"
#include "gui/images/picture_data.h"

namespace parlaverse::gui::images {

namespace {

const EmbeddedPicture& find(std::string_view name) {
    for (const auto& picture : embedded_pictures())
        if (picture.name == name) return picture;
    throw Error("KeyError", "No image named " + std::string(name));
}

wxImage decode(const EmbeddedPicture& picture) {
    wxMemoryInputStream in(picture.bytes.data(), picture.bytes.size());
    wxImage image;
    if (!image.LoadFile(in, picture.name == "TransparentPixel" ? wxBITMAP_TYPE_GIF : wxBITMAP_TYPE_PNG))
        throw Error("ValueError", "Cannot read the image " + std::string(picture.name));
    return image;
}

std::mutex g_mutex;
std::unordered_map<std::string, wxImage> g_images;

// Whole-number arithmetic, so that equal inputs always give equal pixels.
unsigned char scaled(unsigned char value, unsigned char factor) {
    // Adding 127 before the division rounds to the nearest: 128 by 127 gives 16383 / 255 = 64,
    // where 16256 / 255 would give 63. A factor of 255 leaves the value as it is.
    return static_cast<unsigned char>((value * factor + 127) / 255);
}

}  // namespace

const std::vector<std::string>& names() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> list;
        for (const auto& picture : embedded_pictures()) list.emplace_back(picture.name);
        return list;
    }();
    return all;
}

bool has(std::string_view name) {
    const auto& all = names();
    return std::find(all.begin(), all.end(), name) != all.end();
}

wxImage image(std::string_view name) {
    // Looked up before the cache is touched, so that an unknown name throws without leaving an
    // entry behind.
    const EmbeddedPicture& picture = find(name);
    std::lock_guard lock(g_mutex);
    auto [it, made] = g_images.try_emplace(std::string(name));
    if (made) it->second = decode(picture);
    // Plain wxImage copies share their pixels through a reference count that is not atomic. The
    // deep copy, made while the lock is held, keeps the cached picture apart from the caller's.
    return it->second.Copy();
}

wxBitmap bitmap(std::string_view name) { return wxBitmap(image(name)); }

std::string bytes(std::string_view name) { return std::string(find(name).bytes); }

wxIconBundle icon_bundle() {
    // A bundle keeps one icon per size, the last added: the 8-bit forms go
    // first, so that the 32-bit ones take their places where both fit.
    wxIconBundle bundle;
    for (const char* name : {"Icon16x16_8bit", "Icon16x16_32bit", "Icon24x24_8bit", "Icon24x24_32bit",
                             "Icon32x32_8bit", "Icon32x32_32bit", "Icon40x40_8bit", "Icon40x40_32bit",
                             "Icon48x48_8bit", "Icon48x48_32bit", "Icon64x64_8bit", "Icon64x64_32bit"}) {
        wxIcon icon;
        icon.CopyFromBitmap(bitmap(name));
        bundle.AddIcon(icon);
    }
    return bundle;
}

wxImage tinted(const wxImage& picture, const wxColour& bg) {
    // The factor of each channel: four times the background's, wrapped to a byte.
    auto factor = [](unsigned char channel) { return static_cast<unsigned char>((4 * channel) % 256); };
    // With a background red of 240, 960 wraps to 192, and a picture red of 255 comes out as 192. A
    // background channel of 255 gives 252, so under an opaque background full alpha drops to 252.
    unsigned char fr = factor(bg.Red()), fg = factor(bg.Green()), fb = factor(bg.Blue()),
                  fa = factor(bg.Alpha());
    // The loops below write straight into the pixel buffer, which a plain assignment would share
    // with the caller's picture.
    wxImage result = picture.Copy();
    unsigned char* rgb = result.GetData();
    size_t pixels = static_cast<size_t>(result.GetWidth()) * static_cast<size_t>(result.GetHeight());
    for (size_t i = 0; i < pixels; ++i) {
        rgb[3 * i] = scaled(rgb[3 * i], fr);
        rgb[3 * i + 1] = scaled(rgb[3 * i + 1], fg);
        rgb[3 * i + 2] = scaled(rgb[3 * i + 2], fb);
    }
    if (unsigned char* alpha = result.GetAlpha())
        for (size_t i = 0; i < pixels; ++i) alpha[i] = scaled(alpha[i], fa);
    return result;
}

std::vector<std::pair<std::string, wxImage>> store_images(const std::string& title, const wxColour& bg) {
    std::vector<std::pair<std::string, wxImage>> store;
    store.emplace_back(wxString::FromUTF8(title).Lower().utf8_string() + ".png", image("Icon48x48_32bit"));
    store.emplace_back("blank.gif", image("TransparentPixel"));
    for (const auto& name : names())
        if (name.starts_with("Help")) store.emplace_back(name + ".png", tinted(image(name), bg));
    return store;
}

}  // namespace parlaverse::gui::images
