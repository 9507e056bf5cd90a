/*
 * Helpers that turn database bytes, settings and titles into what the chats tab's widgets can
 * show.
 */
#include "gui/app/chats/chats_common.h"

#include <wx/log.h>
#include <wx/mstream.h>

#include "core/conf.h"
#include "gui/controls/drawn.h"

namespace parlaverse::gui {

std::optional<wxImage> decode_picture(const std::string& bytes) {
    if (bytes.empty()) return std::nullopt;
    // A broken picture is simply not shown: no toolkit message box about it.
    wxLogNull quiet;
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    wxImage image;
    if (!image.LoadFile(stream, wxBITMAP_TYPE_ANY) || !image.IsOk()) return std::nullopt;
    return image;
}

wxSize setting_size(const char* name, wxSize fallback) {
    Json value = conf::get(name);
    // [300, 200] gives 300 by 200; elements after the second are ignored, and fewer than two give
    // the fallback.
    if (!value.is_array() || value.size() < 2) return fallback;
    return wxSize(value[0].get<int>(), value[1].get<int>());
}

wxString label_text(const std::string& text) {
    wxString label = wxString::FromUTF8(text);
    // "Q&A" becomes "Q&&A", which shows as "Q&A".
    label.Replace("&", "&&");
    label.Replace("\n", " ");
    label.Replace("\r", " ");
    return label;
}

BusyScope::BusyScope(wxWindow* parent, const std::string& label)
    : m_panel(new BusyPanel(parent, wxString::FromUTF8(label))) {}

// Runs when an exception leaves the scope too, so the panel does not stay up after a failure.
BusyScope::~BusyScope() { m_panel->Close(); }

}  // namespace parlaverse::gui
