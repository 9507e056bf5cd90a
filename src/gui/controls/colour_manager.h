#pragma once
// Colours that follow the system theme. The program's colour settings (HTML
// hex texts in the settings store) are kept in step with the system colours,
// and registered controls get their colours again whenever the theme changes.
// Class-wide state only: one manager for the whole program.

#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include <wx/colour.h>
#include <wx/settings.h>
#include <wx/weakref.h>
#include <wx/window.h>

namespace parlaverse::gui {

/// A colour named by a setting, a system colour, or given as it is.
using ColourRef = std::variant<std::string, wxSystemColour, wxColour>;

/// A control that has colour properties beyond the foreground and background
/// (for example a list's header text): it sets them by name.
class ColourProperties {
public:
    virtual ~ColourProperties() = default;
    /// Sets the named colour property; false when the control has no such property.
    virtual bool SetColourProperty(const std::string& prop, const wxColour& colour) = 0;
};

class ColourManager {
public:
    using ColourMap = std::map<std::string, ColourRef>;

    /// Starts managing: merges the maps, remembers the starting values of the
    /// dark-mapped settings, updates the settings, and listens to the window's
    /// system colour changes. A second call replaces the first.
    static void Init(wxWindow* window, const ColourMap& colourmap, const ColourMap& darkcolourmap);
    /// The program's standard maps (light and dark).
    static ColourMap default_colourmap();
    static ColourMap default_darkcolourmap();

    /// Manages one colour property of a control and applies it at once.
    /// Properties: "ForegroundColour", "BackgroundColour", or any a
    /// ColourProperties control knows.
    static void Manage(wxWindow* ctrl, const std::string& prop, const ColourRef& colour);
    /// Registers a console editor, restyled on every theme change.
    static void Register(wxWindow* console, std::function<void()> restyle);

    /// The theme changed: settings, managed controls, then consoles.
    static void OnSysColourChange(wxSysColourChangedEvent& event);
    /// Brings everything in step with the current system colours.
    static void Refresh();

    /// "#RRGGBB" of a colour (alpha dropped).
    static std::string ColourHex(const ColourRef& colour);
    /// The colour a reference stands for; an unknown setting gives black.
    static wxColour GetColour(const ColourRef& colour);
    /// Each channel moved from c1 towards c2 by the ratio (away for a negative one).
    static wxColour Adjust(const wxColour& c1, const wxColour& c2, double ratio = 0.5);
    /// Whether the system window colour is not pure white.
    static bool IsDark();

    static void UpdateContainer();
    static void UpdateControls();
    static void UpdateControlColour(wxWindow* ctrl, const std::string& prop, const ColourRef& colour);

    /// Forgets everything (tests, and the end of the program).
    static void Reset();

private:
    struct Managed {
        wxWeakRef<wxWindow> ctrl;
        std::vector<std::pair<std::string, ColourRef>> props;
    };
    struct Console {
        wxWeakRef<wxWindow> ctrl;
        std::function<void()> restyle;
    };
    static ColourMap s_colourmap;
    static ColourMap s_darkcolourmap;
    static std::map<std::string, std::string> s_starting;
    static std::vector<Managed> s_managed;
    static std::vector<Console> s_consoles;
    static wxWeakRef<wxWindow> s_window;
};

}  // namespace parlaverse::gui
