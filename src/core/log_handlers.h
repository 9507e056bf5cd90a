#pragma once
// More handlers of the program logger (log.h), for the window program: a
// handler that calls a function with each record, and the file handler
// closed again when the log settings change.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace parlaverse::log {

/// Removes the file handler of that path, closing the file; whether there was one.
bool remove_file_handler(const std::filesystem::path& path);
/// The file of the active file handler, if any.
std::optional<std::filesystem::path> file_handler_path();

/// A handler that hands each record's text and time to a function (the log
/// window). It is called on the thread that logs, while the logger's lock is
/// held: it must not log itself.
using Callback = std::function<void(std::string_view text, std::chrono::system_clock::time_point time)>;
/// Adds the handler; the number returned removes it again.
int add_callback_handler(Callback fn);
void remove_callback_handler(int id);

}  // namespace parlaverse::log
