/*
 * Points the XDG folders into the test's folder before the settings are reset and, if asked,
 * loaded; destruction resets the settings but leaves those variables set.
 */
#include "support/settings.h"

#include <cstdlib>

#include "core/conf.h"

namespace parlaverse::test {

IsolatedSettings::IsolatedSettings(const std::filesystem::path& folder,
                                   const std::optional<std::filesystem::path>& program_dir, bool load) {
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    conf::reset(program_dir.value_or(folder));
    if (load) conf::load();
}

IsolatedSettings::~IsolatedSettings() { conf::reset(); }

}  // namespace parlaverse::test
