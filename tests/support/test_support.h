#pragma once
// Helpers the tests share: temporary folders, running the built program as a
// process, and files of the real-data folder.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace parlaverse::test {

/// A fresh folder removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

struct ProcessResult {
    int status = -1;
    std::string out;
    std::string err;
};

/// Runs a program with arguments, extra environment and standard input, and
/// waits for it; the environment entries replace or add to the current one.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env = {},
                          const std::string& input = "",
                          const std::optional<std::filesystem::path>& cwd = std::nullopt);

/// Kills the program with SIGKILL after the given milliseconds unless it
/// ended before (its output discarded); true when it was killed.
bool run_and_kill(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                  int after_ms, const std::optional<std::filesystem::path>& cwd = std::nullopt);

/// Runs a program in a pseudo-terminal (output and errors together in out),
/// answering prompts: each time the next prompt text shows in the output,
/// its answer and a line end are typed. A program still running after the
/// timeout is killed.
ProcessResult run_in_terminal(const std::vector<std::string>& argv,
                              const std::map<std::string, std::string>& env,
                              const std::vector<std::pair<std::string, std::string>>& answers,
                              int timeout_seconds = 120);

/// Writes text into a file, creating folders.
void write_file(const std::filesystem::path& path, const std::string& text);
std::string read_file(const std::filesystem::path& path);

/// The folder of real client files: the environment's PARLAVERSE_REAL_DATA,
/// else the build's PARLAVERSE_REAL_DATA_DIR (by default ../shared/data/real
/// beside the repository, which CI has and a lone clone does not).
std::filesystem::path real_data_dir();

/// Why a test of the real data file cannot run (the file is missing), or
/// absent when it can.
std::optional<std::string> real_data_missing(const std::string& name);

/// Copies a real data file into a folder (they are never opened in place).
std::filesystem::path copy_real_file(const std::string& name, const std::filesystem::path& folder);

}  // namespace parlaverse::test

/// Skips the current test when the real data file is missing.
#define PARLAVERSE_REQUIRE_REAL_FILE(name)                                         \
    do {                                                                           \
        if (auto parlaverse_missing = ::parlaverse::test::real_data_missing(name)) \
            GTEST_SKIP() << *parlaverse_missing;                                   \
    } while (false)
