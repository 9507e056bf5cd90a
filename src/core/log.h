#pragma once
// The program logger. Every unit logs through these functions; which handlers
// receive the records (standard error, the log file, the log window) is set up
// once by the command-line frame. With no handler, records are discarded.

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace parlaverse::log {

void debug(std::string_view message);
void info(std::string_view message);
void warning(std::string_view message);
void error(std::string_view message);
/// Logs at error level, followed by the error's trace on the next lines.
void exception(std::string_view message, const std::exception& e);

template <typename... Args>
void info(fmt::format_string<Args...> f, Args&&... args) {
    info(std::string_view(fmt::format(f, std::forward<Args>(args)...)));
}
template <typename... Args>
void warning(fmt::format_string<Args...> f, Args&&... args) {
    warning(std::string_view(fmt::format(f, std::forward<Args>(args)...)));
}
template <typename... Args>
void error(fmt::format_string<Args...> f, Args&&... args) {
    error(std::string_view(fmt::format(f, std::forward<Args>(args)...)));
}

/// A record held back by a Deferral.
struct Record {
    enum class Level { Debug, Info, Warning, Error } level;
    std::string text;
};

/// While it lives, what the thread that made it logs is kept here in order
/// instead of written: work moved onto a helper thread is then logged by
/// the thread it was moved from (`write`), in the order one thread would
/// have logged it. Made and used on one thread; deferrals nest.
class Deferral {
public:
    Deferral();
    ~Deferral();
    Deferral(const Deferral&) = delete;
    Deferral& operator=(const Deferral&) = delete;

    /// The records kept since the last call.
    std::vector<Record> take() { return std::exchange(m_records, {}); }

private:
    friend void keep(Record record);
    std::vector<Record> m_records;
    Deferral* m_outer;
};

/// Logs records that a Deferral kept.
void write(const std::vector<Record>& records);

/// Adds a handler writing to standard error.
void add_stderr_handler();
/// Adds a handler appending to the file; throws when the file cannot be opened.
void add_file_handler(const std::filesystem::path& path);
/// Removes every handler.
void remove_handlers();
/// Writes out what the handlers hold buffered.
void flush();

}  // namespace parlaverse::log
