#include "core/log.h"

#include <memory>
#include <mutex>

#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "core/error.h"

namespace parlaverse::log {

// Adds a record to the thread's deferral.
void keep(Record record);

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

thread_local Deferral* t_deferral = nullptr;

spdlog::level::level_enum level_of(Record::Level level) {
    switch (level) {
        case Record::Level::Debug:
            return spdlog::level::debug;
        case Record::Level::Info:
            return spdlog::level::info;
        case Record::Level::Warning:
            return spdlog::level::warn;
        case Record::Level::Error:
            break;
    }
    return spdlog::level::err;
}

void log_at(Record::Level level, std::string_view message) {
    if (t_deferral) {
        keep({level, std::string(message)});
        return;
    }
    std::lock_guard lock(sinks_mutex());
    if (logger().sinks().empty()) return;
    logger().log(level_of(level), message);
}

}  // namespace

void debug(std::string_view message) { log_at(Record::Level::Debug, message); }
void info(std::string_view message) { log_at(Record::Level::Info, message); }
void warning(std::string_view message) { log_at(Record::Level::Warning, message); }
void error(std::string_view message) { log_at(Record::Level::Error, message); }

void exception(std::string_view message, const std::exception& e) {
    std::string text(message);
    text += "\n";
    text += format_trace(e);
    log_at(Record::Level::Error, text);
}

void keep(Record record) { t_deferral->m_records.push_back(std::move(record)); }

Deferral::Deferral() : m_outer(t_deferral) { t_deferral = this; }
Deferral::~Deferral() { t_deferral = m_outer; }

void write(const std::vector<Record>& records) {
    for (const Record& record : records) log_at(record.level, record.text);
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

