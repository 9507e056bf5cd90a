#pragma once

namespace parlaverse::cli {

/// The program: parses the command line, loads the settings, sets up logging
/// and runs one command or the graphical program. Returns the exit status.
/// With no_gui, the graphical program is never started.
int run(int argc, char** argv, bool no_gui = false);

}  // namespace parlaverse::cli
