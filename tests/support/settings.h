#pragma once
// Settings isolated in a test's own folder, so that no test reads or writes
// the user's files or leaks a setting into the next test.

#include <filesystem>
#include <optional>

namespace parlaverse::test {

class IsolatedSettings {
public:
    /// Points the per-user configuration and data folders into folder
    /// ("config", "data") and starts the settings from their defaults with
    /// program_dir (else folder) as the program's folder; with load, reads
    /// the settings file as a run would.
    explicit IsolatedSettings(const std::filesystem::path& folder,
                              const std::optional<std::filesystem::path>& program_dir = std::nullopt,
                              bool load = true);
    /// Resets the settings to their defaults.
    ~IsolatedSettings();
    IsolatedSettings(const IsolatedSettings&) = delete;
    IsolatedSettings& operator=(const IsolatedSettings&) = delete;
};

}  // namespace parlaverse::test
