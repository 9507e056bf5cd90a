#pragma once
// "Advanced options": every optional setting in a property dialog, with its
// type, default and a line on what it does.

#include <string>
#include <string_view>
#include <vector>

#include "gui/controls/dialogs.h"

namespace parlaverse::gui {

/// The line on what a setting does; empty for a name without one.
std::string setting_description(std::string_view name);
/// The settings the dialog lists, in name order: the optional ones that have
/// a value or a default.
std::vector<std::string> option_names();
/// The dialog over those settings, laid out, not shown.
PropertyDialog* make_options_dialog(wxWindow* parent);
/// Takes the dialog's values (whole numbers at least 1): when any changed,
/// sets and saves them, applies a changed MinWindowSize to the window and
/// posts it a ConfigurationEvent with the values before and after. Whether
/// anything changed.
bool apply_options(const PropertyDialog& dialog, wxWindow* window);

}  // namespace parlaverse::gui
