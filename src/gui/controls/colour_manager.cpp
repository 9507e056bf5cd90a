/*
 * Keeps colour settings, controls and console editors in step with the system theme. Init fills
 * the maps and binds the window's colour event; that event leads to Refresh, which rewrites the
 * settings, then recolours the managed controls, then runs the console restyle functions. Settings
 * must come first, because a control's colour may be a setting's name that is looked up on each
 * update. Windows are held by weak references, so destroyed ones drop out at the next refresh. The
 * static state has no lock.
 */
#include "gui/controls/colour_manager.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/conf.h"

namespace parlaverse::gui {

ColourManager::ColourMap ColourManager::s_colourmap;
ColourManager::ColourMap ColourManager::s_darkcolourmap;
// Setting values from before the first theme write, put back whenever the theme is light.
std::map<std::string, std::string> ColourManager::s_starting;
std::vector<ColourManager::Managed> ColourManager::s_managed;
std::vector<ColourManager::Console> ColourManager::s_consoles;
wxWeakRef<wxWindow> ColourManager::s_window;

namespace {

// A named function serves both Bind and Unbind, because Unbind finds a handler by comparing it
// with the one that was bound.
void on_sys_colour(wxSysColourChangedEvent& event) { ColourManager::OnSysColourChange(event); }

}  // namespace

ColourManager::ColourMap ColourManager::default_colourmap() {
    return {
        {"FgColour", wxSYS_COLOUR_BTNTEXT},        {"BgColour", wxSYS_COLOUR_WINDOW},
        {"DisabledColour", wxSYS_COLOUR_GRAYTEXT}, {"MainBgColour", wxSYS_COLOUR_WINDOW},
        {"WidgetColour", wxSYS_COLOUR_BTNFACE},
    };
}

// Applied on top of the standard map when the theme is dark. MainBgColour is in both: a dark theme
// first gives it the window colour, then the button face colour, which stays.
ColourManager::ColourMap ColourManager::default_darkcolourmap() {
    return {
        {"DBListForegroundColour", wxSYS_COLOUR_BTNTEXT},
        {"DBListBackgroundColour", wxSYS_COLOUR_WINDOW},
        {"LinkColour", wxSYS_COLOUR_HOTLIGHT},
        {"SkypeLinkColour", wxSYS_COLOUR_HOTLIGHT},
        {"MessageTextColour", wxSYS_COLOUR_BTNTEXT},
        {"MainBgColour", wxSYS_COLOUR_BTNFACE},
        {"HelpCodeColour", wxSYS_COLOUR_HIGHLIGHT},
        {"HelpBorderColour", wxSYS_COLOUR_ACTIVEBORDER},
        {"MergeHtmlBackgroundColour", wxSYS_COLOUR_WINDOW},
    };
}

void ColourManager::Init(wxWindow* window, const ColourMap& colourmap, const ColourMap& darkcolourmap) {
    // Without this, a second Init would leave the former window triggering refreshes too. Its map
    // entries do stay, unless the new maps name them again.
    if (s_window) s_window->Unbind(wxEVT_SYS_COLOUR_CHANGED, &on_sys_colour);
    for (const auto& [name, ref] : colourmap) s_colourmap[name] = ref;
    for (const auto& [name, ref] : darkcolourmap) s_darkcolourmap[name] = ref;
    // Must run before UpdateContainer overwrites these settings. A name already remembered is
    // skipped, so a later Init cannot take a dark theme's colour for the starting value.
    for (const auto& [name, ref] : s_darkcolourmap) {
        if (!s_starting.contains(name) && conf::has(name)) s_starting[name] = conf::get_string(name);
    }
    UpdateContainer();
    s_window = window;
    if (window) window->Bind(wxEVT_SYS_COLOUR_CHANGED, &on_sys_colour);
}

void ColourManager::Manage(wxWindow* ctrl, const std::string& prop, const ColourRef& colour) {
    if (!ctrl) return;
    auto it = std::find_if(s_managed.begin(), s_managed.end(),
                           [&](const Managed& m) { return m.ctrl.get() == ctrl; });
    if (it == s_managed.end()) {
        s_managed.push_back({ctrl, {}});
        // push_back may move the vector's storage, so the iterator is taken afresh.
        it = s_managed.end() - 1;
    }
    auto prop_it = std::find_if(it->props.begin(), it->props.end(), [&](const auto& p) { return p.first == prop; });
    if (prop_it == it->props.end()) {
        it->props.emplace_back(prop, colour);
    } else {
        prop_it->second = colour;
    }
    UpdateControlColour(ctrl, prop, colour);
}

void ColourManager::Register(wxWindow* console, std::function<void()> restyle) {
    // Called before the move below, which would leave the function unusable here.
    if (restyle) restyle();
    s_consoles.push_back({console, std::move(restyle)});
}

void ColourManager::OnSysColourChange(wxSysColourChangedEvent& event) {
    // Lets the event go on to the window's other handlers and wx's own processing.
    event.Skip();
    Refresh();
}

void ColourManager::Refresh() {
    UpdateContainer();
    UpdateControls();
    // Dead consoles go first, so that no restyle function runs for a destroyed editor. A restyle
    // must not call Register, which could move the vector during the loop.
    std::erase_if(s_consoles, [](const Console& c) { return !c.ctrl; });
    for (const Console& c : s_consoles) {
        if (c.restyle) c.restyle();
    }
}

std::string ColourManager::ColourHex(const ColourRef& colour) {
    wxColour c = GetColour(colour);
    return fmt::format("#{:02X}{:02X}{:02X}", c.Red(), c.Green(), c.Blue());
}

wxColour ColourManager::GetColour(const ColourRef& colour) {
    if (const auto* name = std::get_if<std::string>(&colour)) {
        wxColour c(wxString::FromUTF8(conf::get_string(*name)));
        // Covers setting text that wx cannot read as a colour.
        return c.IsOk() ? c : *wxBLACK;
    }
    if (const auto* sys = std::get_if<wxSystemColour>(&colour)) return wxSystemSettings::GetColour(*sys);
    return std::get<wxColour>(colour);
}

wxColour ColourManager::Adjust(const wxColour& c1, const wxColour& c2, double ratio) {
    auto channel = [ratio](int a, int b) {
        // The step is cut towards zero before it is subtracted: from 255 to 0 at 0.5 it is 127,
        // giving 128. A negative ratio can overshoot, as 240 against 100 at -0.5 gives 310,
        // clamped to 255.
        int v = a - static_cast<int>(std::trunc((a - b) * ratio));
        return static_cast<unsigned char>(std::clamp(v, 0, 255));
    };
    return wxColour(channel(c1.Red(), c2.Red()), channel(c1.Green(), c2.Green()),
                    channel(c1.Blue(), c2.Blue()));
}

// An exact test: a window colour of #FEFEFE already counts as dark.
bool ColourManager::IsDark() { return ColourHex(wxSYS_COLOUR_WINDOW) != "#FFFFFF"; }

void ColourManager::UpdateContainer() {
    for (const auto& [name, ref] : s_colourmap) conf::set(name, ColourHex(ref));
    bool dark = IsDark();
    for (const auto& [name, ref] : s_darkcolourmap) {
        if (dark) {
            // In a light theme a name without a starting value is left as it stands.
            conf::set(name, ColourHex(ref));
        } else if (auto it = s_starting.find(name); it != s_starting.end()) {
            conf::set(name, it->second);
        }
    }
}

void ColourManager::UpdateControls() {
    std::erase_if(s_managed, [](const Managed& m) { return !m.ctrl; });
    // SetColourProperty runs inside this loop, so it must not call Manage, which could grow the
    // vector being walked.
    for (const Managed& m : s_managed) {
        for (const auto& [prop, ref] : m.props) UpdateControlColour(m.ctrl.get(), prop, ref);
    }
}

void ColourManager::UpdateControlColour(wxWindow* ctrl, const std::string& prop, const ColourRef& colour) {
    wxColour c = GetColour(colour);
    // The control's own properties take precedence; a false answer falls through to the two plain
    // wx colours, and any other name is ignored without a repaint.
    if (auto* props = dynamic_cast<ColourProperties*>(ctrl); props && props->SetColourProperty(prop, c)) {
        ctrl->Refresh();
        return;
    }
    if (prop == "ForegroundColour") {
        ctrl->SetForegroundColour(c);
    } else if (prop == "BackgroundColour") {
        ctrl->SetBackgroundColour(c);
    } else {
        return;
    }
    ctrl->Refresh();
}

void ColourManager::Reset() {
    // The settings keep the colours last written to them; just the manager's own state is cleared.
    if (s_window) s_window->Unbind(wxEVT_SYS_COLOUR_CHANGED, &on_sys_colour);
    s_window = nullptr;
    s_colourmap.clear();
    s_darkcolourmap.clear();
    s_starting.clear();
    s_managed.clear();
    s_consoles.clear();
}

}  // namespace parlaverse::gui
