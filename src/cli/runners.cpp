/*
 * Starts the window program on the given files through an entry point looked up in a separately
 * loaded module. gui_available and run_gui share that one cached lookup, so whichever runs first
 * pays for the loading.
 */
#include "cli/runners.h"

#include <cstdio>
#include <fmt/format.h>
#include <cstdlib>

#include "core/log.h"
#include "core/module.h"
#include "core/process_clock.h"

namespace parlaverse::cli {

namespace {

using RunGui = int (*)(int, const char* const*);

// The window program lives in a module of its own, loaded only here, so
// that no command pays for loading the window toolkit.
RunGui gui_entry() {
    static RunGui entry = [] {
        try {
            return reinterpret_cast<RunGui>(module_entry("libparlaverse_gui.so", "parlaverse_run_gui", "GuiError"));
        } catch (const std::exception&) {
            // A failed load is cached as null too and not tried again in this process.
            return static_cast<RunGui>(nullptr);
        }
    }();
    return entry;
}

}  // namespace

bool gui_available() { return gui_entry() != nullptr; }

int run_gui(const std::vector<std::string>& files) {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // An empty variable counts as unset; checking here avoids loading the module without a
    // display.
    if ((!x11 || !*x11) && (!wayland || !*wayland)) {
        std::fputs("parlaverse: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set).\n",
                   stderr);
        return 1;
    }
    log::debug(
        fmt::format("Window start: the window module is to be loaded at {:.0f} ms.", ms_since_process_start()));
    RunGui entry = gui_entry();
    if (!entry) {
        std::fputs("parlaverse: the graphical program is not available in this build.\n", stderr);
        return 1;
    }
    // The pointers borrow from files, which outlives the call; there is no closing null, only the
    // count.
    std::vector<const char*> paths;
    for (const auto& file : files) paths.push_back(file.c_str());
    return entry(static_cast<int>(paths.size()), paths.data());
}

}  // namespace parlaverse::cli
