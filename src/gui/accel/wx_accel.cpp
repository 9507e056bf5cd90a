/*
 * Works out which Alt key belongs to which control of a window and installs an accelerator table
 * whose commands come back as menu events. accelerate drives it: it drops what an earlier call
 * left, has collect_shortcuts build the key map, binds clicks on text labels and gives the keys
 * fresh command identifiers. A key press and a label click both end in act_on, which picks the
 * first usable target. Two static maps hold the state between calls, one by window and one from
 * label to control; forget_window clears a window's part of both.
 */
#include "gui/accel/wx_accel.h"

#include "core/unicode.h"

#include <algorithm>
#include <deque>
#include <functional>

#include <wx/anybutton.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>
#include <wx/toolbar.h>
#include <wx/weakref.h>

namespace parlaverse::gui::accel {

namespace {

using Key = wxUniChar::value_type;

bool is_text_box(wxWindow* w) { return dynamic_cast<wxTextCtrl*>(w) || dynamic_cast<wxComboBox*>(w); }

// The key from "(Alt-X)" in a tool's short help.
std::optional<Key> alt_key_of(const wxString& help) {
    int at = help.Find("(Alt-");
    if (at == wxNOT_FOUND) return std::nullopt;
    // The offset of 5 is the length of "(Alt-". In "Find (Alt-F)" the marker is at 5, so the
    // letter is at 10 and the closing bracket must be at 11; a longer name such as "(Alt-F4)"
    // gives no key.
    size_t pos = static_cast<size_t>(at) + 5;
    if (pos + 1 >= help.size() || help[pos + 1] != ')') return std::nullopt;
    return static_cast<Key>(wxTolower(help[pos]));
}

// Children before their parent, depth first.
void walk(wxWindow* window, const std::function<void(wxWindow*)>& visit) {
    for (wxWindow* child : window->GetChildren()) {
        // A dialog or frame owned by this window is listed among its children but is a window of
        // its own, so its controls stay out of this map.
        if (child->IsTopLevel()) continue;
        walk(child, visit);
        visit(child);
    }
}

bool qualifies(wxWindow* w) {
    // Buttons are ruled out since they carry their own text. A disabled control passes, because it
    // may be enabled later and act_on checks again at the moment of use.
    return w && !dynamic_cast<wxAnyButton*>(w) && (!w->IsEnabled() || w->AcceptsFocus());
}

// Tries three guesses in order: the next sibling, the window whose identifier is one below the
// text's (104 for a text of 105), and the item after the text in its sizer. Each must pass
// qualifies, which also turns away null, as for a spacer.
wxWindow* labelled_by_heuristics(wxWindow* text) {
    if (wxWindow* next = text->GetNextSibling(); qualifies(next)) return next;
    if (wxWindow* after = wxWindow::FindWindowById(text->GetId() - 1, wxGetTopLevelParent(text));
        qualifies(after) && after != text) {
        return after;
    }
    if (wxSizer* sizer = text->GetContainingSizer()) {
        const wxSizerItemList& items = sizer->GetChildren();
        for (auto it = items.begin(); it != items.end(); ++it) {
            if ((*it)->GetWindow() != text) continue;
            if (++it != items.end() && qualifies((*it)->GetWindow())) return (*it)->GetWindow();
            break;
        }
    }
    return nullptr;
}

bool is_target(const ShortcutMap& map, wxWindow* ctrl) {
    for (const auto& [key, targets] : map) {
        for (const Target& t : targets) {
            if (t.ctrl == ctrl) return true;
        }
    }
    return false;
}

// A name with "label" taken off its start or end, with the joining
// characters beside it; empty when it has no such part.
wxString unlabelled(const wxString& name) {
    wxString lower = name.Lower();
    auto is_joint = [](wxUniChar c) { return c == '_' || c == ' ' || c == '/' || c == '.'; };
    if (lower.StartsWith("label")) {
        size_t i = 5;
        while (i < name.size() && is_joint(name[i])) ++i;
        return name.Mid(i);
    }
    if (lower.EndsWith("label")) {
        // "name.label" has ten characters, so end starts at 5, steps back over the dot to 4 and
        // leaves "name".
        size_t end = name.size() - 5;
        while (end > 0 && is_joint(name[end - 1])) --end;
        return name.Left(end);
    }
    return wxString();
}

// Per window: the command identifiers bound for its table, and the labels bound for clicks.
struct WindowState {
    std::map<int, std::pair<std::vector<Target>, Key>> actions;
    // Labels may be destroyed with their page before the window forgets
    // them: each is kept with a weak reference beside its address.
    std::vector<std::pair<wxWindow*, wxWeakRef<wxWindow>>> labels;
};
std::map<wxWindow*, WindowState>& states() {
    static std::map<wxWindow*, WindowState> s;
    return s;
}

void on_label_click(wxMouseEvent& event);

// The labels' targets, for clicks: label to (control, key).
std::map<wxWindow*, std::pair<wxWindow*, Key>>& label_targets() {
    static std::map<wxWindow*, std::pair<wxWindow*, Key>> s;
    return s;
}

void on_label_click(wxMouseEvent& event) {
    event.Skip();
    auto it = label_targets().find(static_cast<wxWindow*>(event.GetEventObject()));
    if (it == label_targets().end()) return;
    act_on({{it->second.first, it->first}}, it->second.second);
}

void forget_window(wxWindow* window) {
    auto it = states().find(window);
    if (it == states().end()) return;
    // NewControlId reserved these identifiers, and they have to be given back or each rebuild
    // would use up more of them.
    for (const auto& [id, action] : it->second.actions) wxWindow::UnreserveControlId(id);
    for (auto& [address, label] : it->second.labels) {
        if (label) label->Unbind(wxEVT_LEFT_UP, &on_label_click);
        label_targets().erase(address);
    }
    states().erase(it);
}

}  // namespace

std::optional<Key> parse_label(const wxString& text) {
    // "E&xit" splits into "E" and "xit", and the piece after the ampersand starts with the key.
    // Piece 0 lies before the first ampersand and is not looked at.
    wxArrayString pieces = wxSplit(text, '&', '\0');
    for (size_t i = 1; i < pieces.size(); ++i) {
        if (pieces[i].empty()) continue;
        wxUniChar c = pieces[i][0];
        if (c <= ' ') return std::nullopt;
        // Lower-cased by the program's own Unicode tables, whatever the locale.
        wxString lower = wxString::FromUTF8(unicode_lower(wxString(c).utf8_string()));
        return static_cast<Key>(lower.empty() ? c.GetValue() : lower[0].GetValue());
    }
    return std::nullopt;
}

std::map<Key, int> parse_shortcuts(wxWindow* ctrl) {
    std::map<Key, int> out;
    if (auto* toolbar = dynamic_cast<wxToolBar*>(ctrl)) {
        for (size_t i = 0; i < toolbar->GetToolsCount(); ++i) {
            const wxToolBarToolBase* tool = toolbar->GetToolByPos(static_cast<int>(i));
            for (auto key : {parse_label(tool->GetLabel()), alt_key_of(tool->GetShortHelp())}) {
                if (key) out.emplace(*key, tool->GetId());
            }
        }
        return out;
    }
    if (is_text_box(ctrl)) return out;
    if (auto key = parse_label(ctrl->GetLabel())) out.emplace(*key, ctrl->GetId());
    return out;
}

// Gathers in three passes: mnemonics of the controls themselves, then texts with a mnemonic
// matched by position, then texts matched by window name. The order matters because the later
// passes leave alone a control that is already a target.
ShortcutMap collect_shortcuts(wxWindow* window, bool use_heuristics) {
    ShortcutMap map;
    std::vector<std::pair<wxWindow*, Key>> texts;
    std::vector<wxWindow*> named_texts, named;
    walk(window, [&](wxWindow* w) {
        bool is_text = dynamic_cast<wxStaticText*>(w) != nullptr;
        if (is_text) {
            if (auto key = parse_label(w->GetLabel())) texts.emplace_back(w, *key);
            named_texts.push_back(w);
        } else {
            for (const auto& [key, id] : parse_shortcuts(w)) {
                auto& targets = map[key];
                if (std::find(targets.begin(), targets.end(), Target{w, nullptr}) == targets.end()) {
                    targets.push_back({w, nullptr});
                }
            }
            named.push_back(w);
        }
    });
    if (use_heuristics) {
        for (const auto& [text, key] : texts) {
            wxWindow* ctrl = labelled_by_heuristics(text);
            if (ctrl && !is_target(map, ctrl)) map[key].push_back({ctrl, text});
        }
    }
    // This pass runs with the heuristics off too: a text named "label_name" is paired with the
    // first control named "name" that is not yet a target, whatever the case of the letters.
    for (wxWindow* text : named_texts) {
        wxString base = unlabelled(text->GetName());
        if (base.empty()) continue;
        for (wxWindow* ctrl : named) {
            if (!ctrl->GetName().IsSameAs(base, false) || is_target(map, ctrl)) continue;
            auto key = parse_label(text->GetLabel());
            // A label without a key is bound to clicks only, under key 0.
            map[key.value_or(0)].push_back({ctrl, text});
            break;
        }
    }
    return map;
}

bool act_on(const std::vector<Target>& targets, Key key) {
    for (const Target& target : targets) {
        wxWindow* ctrl = target.ctrl;
        // Several controls may share a letter, for instance on different notebook pages; the first
        // one visible and enabled at this moment wins.
        if (!ctrl || !ctrl->IsShownOnScreen() || !ctrl->IsEnabled()) continue;
        if (auto* toggle = dynamic_cast<wxToggleButton*>(ctrl)) {
            // SetValue sends no event by itself, so the one a real click would cause is made by
            // hand. It is posted, not processed here, so handlers run after act_on has returned.
            toggle->SetValue(!toggle->GetValue());
            wxCommandEvent event(wxEVT_TOGGLEBUTTON, toggle->GetId());
            event.SetEventObject(toggle);
            event.SetInt(toggle->GetValue());
            wxPostEvent(toggle, event);
        } else if (auto* button = dynamic_cast<wxButton*>(ctrl)) {
            wxCommandEvent event(wxEVT_BUTTON, button->GetId());
            event.SetEventObject(button);
            wxPostEvent(button, event);
        } else if (auto* check = dynamic_cast<wxCheckBox*>(ctrl)) {
            if (check->Is3State()) {
                wxCheckBoxState next = check->Get3StateValue() == wxCHK_CHECKED         ? wxCHK_UNDETERMINED
                                       : check->Get3StateValue() == wxCHK_UNDETERMINED ? wxCHK_UNCHECKED
                                                                                       : wxCHK_CHECKED;
                check->Set3StateValue(next);
            } else {
                check->SetValue(!check->GetValue());
            }
            check->SetFocus();
            wxCommandEvent event(wxEVT_CHECKBOX, check->GetId());
            event.SetEventObject(check);
            event.SetInt(check->Get3StateValue());
            wxPostEvent(check, event);
        } else if (auto* toolbar = dynamic_cast<wxToolBar*>(ctrl)) {
            // The target names just the toolbar, so the tool is looked up again by its key, from
            // the labels as they are now.
            auto keys = parse_shortcuts(toolbar);
            auto it = keys.find(key);
            if (it == keys.end()) continue;
            bool state = !toolbar->GetToolState(it->second);
            wxCommandEvent event(wxEVT_TOOL, it->second);
            event.SetEventObject(toolbar);
            event.SetInt(state);
            wxPostEvent(toolbar, event);
            toolbar->ToggleTool(it->second, state);
        } else {
            ctrl->SetFocus();
            if (auto* text = dynamic_cast<wxTextCtrl*>(ctrl)) text->SelectAll();
        }
        return true;
    }
    return false;
}

Accelerated accelerate(wxWindow* window, bool use_heuristics, bool skipclicklabels,
                       const std::vector<wxAcceleratorEntry>& accelerators) {
    // The handlers are bound once per window: its entry in states is renewed by later calls and
    // goes for good when the window is destroyed.
    if (!states().contains(window)) {
        window->Bind(wxEVT_DESTROY, [window](wxWindowDestroyEvent& event) {
            event.Skip();
            // Destroy events of child windows travel up to here too and must not clear the state.
            if (event.GetEventObject() == window) forget_window(window);
        });
        window->Bind(wxEVT_MENU, [window](wxCommandEvent& event) {
            auto state = states().find(window);
            if (state == states().end()) return event.Skip();
            auto it = state->second.actions.find(event.GetId());
            // Other menu commands, and keys whose targets are all hidden or disabled, are passed
            // on to further handlers.
            if (it == state->second.actions.end() || !act_on(it->second.first, it->second.second)) event.Skip();
        });
    }
    // Has to come before the labels are bound, since a label still listed in label_targets would
    // be skipped below and keep its old control.
    forget_window(window);
    WindowState& state = states()[window];
    Accelerated out;
    out.shortcuts = collect_shortcuts(window, use_heuristics);
    if (!skipclicklabels) {
        for (const auto& [key, targets] : out.shortcuts) {
            for (const Target& t : targets) {
                if (!t.label || label_targets().contains(t.label)) continue;
                label_targets()[t.label] = {t.ctrl, key};
                t.label->Bind(wxEVT_LEFT_UP, &on_label_click);
                state.labels.emplace_back(t.label, wxWeakRef<wxWindow>(t.label));
            }
        }
    }
    out.entries = accelerators;
    for (const auto& [key, targets] : out.shortcuts) {
        // Key 0 stands for labels without a mnemonic, which react to clicks but must not enter the
        // table.
        if (key == 0) continue;
        int id = wxWindow::NewControlId();
        // The targets hold plain pointers to controls, so accelerate has to be called again after
        // controls are removed.
        state.actions[id] = {targets, key};
        // ASCII letters are entered in upper case, so 'x' (120) becomes 'X' (88); other characters
        // keep their code.
        int code = key < 128 ? static_cast<int>(wxToupper(static_cast<int>(key))) : static_cast<int>(key);
        out.entries.emplace_back(wxACCEL_ALT, code, id);
    }
    wxAcceleratorTable table(static_cast<int>(out.entries.size()), out.entries.data());
    window->SetAcceleratorTable(table);
    return out;
}

}  // namespace parlaverse::gui::accel
