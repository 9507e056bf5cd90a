#pragma once
// Keyboard accelerators made from control labels. Labels mark a mnemonic
// letter with an ampersand ("E&xit") and toolbar tooltips name a shortcut as
// "(Alt-J)"; the toolkit underlines such letters but binds them only in
// menus, so these functions walk a window's controls and install a table in
// which Alt plus each letter acts on its control: pressing a button,
// toggling a check box or toggle button, firing a toolbar tool, or focusing
// a field. A click on a text label acts on the control it labels too.

#include <map>
#include <optional>
#include <variant>
#include <vector>

#include <wx/accel.h>
#include <wx/stattext.h>
#include <wx/string.h>
#include <wx/toplevel.h>
#include <wx/window.h>

namespace parlaverse::gui::accel {

/// One target of a key: a control, and the text label describing it, if any.
struct Target {
    wxWindow* ctrl = nullptr;
    wxWindow* label = nullptr;
    bool operator==(const Target&) const = default;
};

/// Lower-cased key to its targets, in collection order.
using ShortcutMap = std::map<wxUniChar::value_type, std::vector<Target>>;

/// The mnemonic key of a label ("E&xit" gives 'x'), if it has one.
std::optional<wxUniChar::value_type> parse_label(const wxString& text);

/// The keys of one control: for a toolbar each key maps to the first tool
/// claiming it (its label's mnemonic, or "(Alt-X)" in its short help);
/// for any other labelled control except text boxes, its mnemonic maps to
/// the control's own identifier.
std::map<wxUniChar::value_type, int> parse_shortcuts(wxWindow* ctrl);

/// The shortcut map of a window's control tree.
ShortcutMap collect_shortcuts(wxWindow* window, bool use_heuristics = true);

struct Accelerated {
    std::vector<wxAcceleratorEntry> entries;
    ShortcutMap shortcuts;
};

/// Installs the window's accelerator table (extra entries first), replacing
/// the one of an earlier call, and binds clicks on labels unless skipped.
Accelerated accelerate(wxWindow* window, bool use_heuristics = true, bool skipclicklabels = false,
                       const std::vector<wxAcceleratorEntry>& accelerators = {});

/// Acts on the first of the targets that is shown and enabled, as its key
/// would; false when none qualifies.
bool act_on(const std::vector<Target>& targets, wxUniChar::value_type key);

}  // namespace parlaverse::gui::accel

namespace parlaverse::gui {

/// A top-level window whose accelerators are made from its controls' labels:
/// rebuilt on every Show and whenever UpdateAccelerators is called (after
/// pages come or go).
template <typename TopLevel = wxFrame>
class AutoAcceleratorMixIn : public TopLevel {
public:
    using TopLevel::TopLevel;

    void UpdateAccelerators(bool use_heuristics = true) {
        m_use_heuristics = use_heuristics;
        accel::accelerate(this, use_heuristics);
    }
    bool Show(bool show = true) override {
        if (show) UpdateAccelerators(m_use_heuristics);
        return TopLevel::Show(show);
    }

private:
    bool m_use_heuristics = true;
};

}  // namespace parlaverse::gui
