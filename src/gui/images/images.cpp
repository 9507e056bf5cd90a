#include "gui/images/images.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include <wx/dcmemory.h>
#include <wx/mstream.h>

#include "core/error.h"

namespace parlaverse::gui::images {

namespace {

// Placeholder pictures until the drawn catalogue lands: a rounded square in
// a colour of the name, at the size the role asks for.
const std::vector<std::string> kNames = {
    "Icon16x16_32bit", "Icon16x16_8bit", "Icon24x24_32bit", "Icon24x24_8bit", "Icon32x32_32bit", "Icon32x32_8bit",
    "Icon40x40_32bit", "Icon40x40_8bit", "Icon48x48_32bit", "Icon48x48_8bit", "Icon64x64_32bit", "Icon64x64_8bit",
    "AvatarDefault", "AvatarDefaultLarge",
    "ButtonOpenA", "ButtonDetect", "ButtonFolder", "ButtonNew", "ButtonNewImport", "ButtonClear",
    "ButtonOpen", "ButtonCompare", "ButtonExport", "ButtonSaveAs", "ButtonRemoveType", "ButtonDelete",
    "ButtonHome", "ButtonListDatabase",
    "ButtonLogin", "ButtonMergeLeftMulti", "ButtonMergeLeft", "ButtonMergeFile", "ButtonStop",
    "ButtonScanDiff", "MergeToRight", "PageMergeAll", "PageMergeChats", "PageMergeContacts",
    "PageInfo", "PageChats", "PageContacts", "PageSearch", "PageTables", "PageSQL", "PageOnline",
    "HelpSearch", "HelpChats", "HelpContacts", "HelpInfo", "HelpTables", "HelpSQL", "HelpOnline",
    "ToolbarInsert", "ToolbarDelete", "ToolbarCommit", "ToolbarRollback",
    "ToolbarTimeline", "ToolbarMaximize", "ToolbarText", "ToolbarStats", "ToolbarFilter",
    "ToolbarMessage", "ToolbarContact", "ToolbarTitle", "ToolbarTables", "ToolbarTabs", "ToolbarStop",
    "ToolbarStopped",
    "ExportClock", "ExportEdited", "ExportRemoved",
    "TransparentPixel",
};

wxSize size_of(std::string_view name) {
    if (name.starts_with("Icon")) {
        int side = std::stoi(std::string(name.substr(4, 2)));
        return {side, side};
    }
    if (name == "TransparentPixel") return {1, 1};
    if (name == "AvatarDefaultLarge") return {96, 96};
    if (name.starts_with("Help")) return {128, 96};
    if (name.starts_with("Button") || name == "AvatarDefault") return {32, 32};
    return {16, 16};
}

wxImage draw(std::string_view name) {
    wxSize size = size_of(name);
    wxImage image(size);
    image.InitAlpha();
    unsigned hash = 2166136261u;
    for (char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    auto r = static_cast<unsigned char>(hash), g = static_cast<unsigned char>(hash >> 8),
         b = static_cast<unsigned char>(hash >> 16);
    for (int y = 0; y < size.y; ++y)
        for (int x = 0; x < size.x; ++x) {
            image.SetRGB(x, y, r, g, b);
            bool corner = (x == 0 || x == size.x - 1) && (y == 0 || y == size.y - 1);
            image.SetAlpha(x, y, name == "TransparentPixel" || corner ? 0 : 255);
        }
    return image;
}

std::mutex g_mutex;
std::unordered_map<std::string, wxImage> g_images;

}  // namespace

const std::vector<std::string>& names() { return kNames; }

bool has(std::string_view name) { return std::find(kNames.begin(), kNames.end(), name) != kNames.end(); }

wxImage image(std::string_view name) {
    if (!has(name)) throw Error("KeyError", "No image named " + std::string(name));
    std::lock_guard lock(g_mutex);
    auto [it, made] = g_images.try_emplace(std::string(name));
    if (made) it->second = draw(name);
    return it->second.Copy();
}

wxBitmap bitmap(std::string_view name) { return wxBitmap(image(name)); }

std::string bytes(std::string_view name) {
    wxImage picture = image(name);
    wxMemoryOutputStream out;
    picture.SaveFile(out, name == "TransparentPixel" ? wxBITMAP_TYPE_GIF : wxBITMAP_TYPE_PNG);
    std::string data(out.GetSize(), '\0');
    out.CopyTo(data.data(), data.size());
    return data;
}

wxIconBundle icon_bundle() {
    wxIconBundle bundle;
    for (const char* name : {"Icon16x16_32bit", "Icon24x24_32bit", "Icon32x32_32bit", "Icon40x40_32bit",
                             "Icon48x48_32bit", "Icon64x64_32bit"}) {
        wxIcon icon;
        icon.CopyFromBitmap(bitmap(name));
        bundle.AddIcon(icon);
    }
    return bundle;
}

}  // namespace parlaverse::gui::images
