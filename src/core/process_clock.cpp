#include "core/process_clock.h"

#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace parlaverse {

double ms_since_process_start() {
    // Field 22 of /proc/self/stat is the start in clock ticks since boot;
    // the command name before it may hold spaces, so count after its ')'.
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    long ticks = sysconf(_SC_CLK_TCK);
    timespec now{};
    if (field.empty() || ticks <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return 0;
    double started_ms = std::stod(field) * 1000.0 / static_cast<double>(ticks);
    double now_ms = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
    return now_ms - started_ms;
}

}  // namespace parlaverse
