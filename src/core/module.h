#pragma once
// The program's own modules: shared libraries in the program's folder that
// wrap a third-party library with many dependencies, loaded on first use so
// that a run which never needs them never loads them.

#include <string>

namespace parlaverse {

/// The address of the entry point `symbol` in the module `file_name`, loaded
/// once per process and kept. Looked for beside the program, then in the
/// build's bin folder (for programs of the build tree that live elsewhere,
/// such as the tests). Throws Error(kind) naming what failed.
void* module_entry(const std::string& file_name, const std::string& symbol, const std::string& kind);

}  // namespace parlaverse
