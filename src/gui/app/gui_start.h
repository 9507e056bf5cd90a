#pragma once
// The graphical program's start: the application object, the main window,
// the log handler and the console, the files given, and the window loop.

#include <string>
#include <vector>

namespace parlaverse::gui {

/// Runs the window program until its main window closes; the files that
/// exist are opened once the loop runs. 1 after one line on standard error
/// when there is no display to show the window on.
int run_window_program(const std::vector<std::string>& files);

}  // namespace parlaverse::gui

/// The module's entry (libparlaverse_gui.so): run_window_program over count paths.
extern "C" int parlaverse_run_gui(int count, const char* const* files);
