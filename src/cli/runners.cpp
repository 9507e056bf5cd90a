#include "cli/runners.h"

#include <cstdio>

namespace parlaverse::cli {

namespace {

// Commands whose runner is not part of this build yet say so in one line.
int unavailable(const std::string& command) {
    std::fprintf(stderr, "The %s command is not available in this build.\n", command.c_str());
    return 1;
}

}  // namespace


bool gui_available() { return false; }
int run_gui(const std::vector<std::string>&) { return unavailable("gui"); }

}  // namespace parlaverse::cli
