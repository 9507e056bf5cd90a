#include "core/log.h"

#include <memory>
#include <mutex>

#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "core/error.h"

namespace parlaverse::log {

namespace {

// "YYYY-MM-DD HH:MM:SS,mmm<TAB>message", local time.
constexpr const char* PATTERN = "%Y-%m-%d %H:%M:%S,%e\t%v";

spdlog::logger& logger() {
    static auto instance = [] {
        auto l = std::make_shared<spdlog::logger>("parlaverse");
        l->set_level(spdlog::level::debug);
        l->flush_on(spdlog::level::debug);
        return l;
    }();
    return *instance;
}

std::mutex& sinks_mutex() {
    static std::mutex m;
    return m;
}

void add_sink(spdlog::sink_ptr sink) {
    sink->set_pattern(PATTERN);
    std::lock_guard lock(sinks_mutex());
    logger().sinks().push_back(std::move(sink));
}

void log_at(spdlog::level::level_enum level, std::string_view message) {
    std::lock_guard lock(sinks_mutex());
    if (logger().sinks().empty()) return;
    logger().log(level, message);
}

}  // namespace

void debug(std::string_view message) { log_at(spdlog::level::debug, message); }
void info(std::string_view message) { log_at(spdlog::level::info, message); }
void warning(std::string_view message) { log_at(spdlog::level::warn, message); }
void error(std::string_view message) { log_at(spdlog::level::err, message); }

void exception(std::string_view message, const std::exception& e) {
    std::string text(message);
    text += "\n";
    text += format_trace(e);
    log_at(spdlog::level::err, text);
}

void add_stderr_handler() { add_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>()); }

void add_file_handler(const std::filesystem::path& path) {
    try {
        add_sink(std::make_shared<spdlog::sinks::basic_file_sink_mt>(path.string(), false));
    } catch (const spdlog::spdlog_ex& e) {
        throw Error("OSError", e.what());
    }
}

void remove_handlers() {
    std::lock_guard lock(sinks_mutex());
    logger().flush();
    logger().sinks().clear();
}

void flush() { logger().flush(); }

}  // namespace parlaverse::log

