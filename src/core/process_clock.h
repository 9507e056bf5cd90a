#pragma once
// How long the process has run, for timing a start by its stages.

namespace parlaverse {

/// Milliseconds since the process began (the kernel counts its start in
/// ticks of 10 ms); 0 when that cannot be read.
double ms_since_process_start();

}  // namespace parlaverse
