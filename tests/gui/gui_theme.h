#pragma once
// Switching the GTK theme of the test process between light and dark, as a
// person switching the desktop's theme would.

namespace parlaverse::gui::test {

/// Sets Adwaita light or dark and waits until the toolkit has taken it.
void set_dark_theme(bool dark);

}  // namespace parlaverse::gui::test
