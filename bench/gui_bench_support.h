#pragma once
// What the window benchmarks share: the process's resident memory, elapsed
// milliseconds, letting the window draw, and a local calendar day.

#include <wx/app.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <string>

#include "core/dates.h"

namespace parlaverse::bench {

/// Resident memory in KiB (VmRSS of /proc/self/status); 0 when unknown.
inline long rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

inline double rss_mib() { return static_cast<double>(rss_kib()) / 1024.0; }

inline double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

/// Lets the window draw what changed, so that the times include painting.
inline void settle() {
    wxTheApp->ProcessPendingEvents();
    wxTheApp->Yield(true);
}

/// The local calendar day of a UTC timestamp.
inline Date date_of(int64_t timestamp) {
    std::tm tm = local_time(timestamp);
    return Date{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

}  // namespace parlaverse::bench
