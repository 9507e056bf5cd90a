/*
 * Sends messages through one spdlog logger whose sinks are the handlers added at run time. The
 * level functions meet in log_at, which either stores the record in the calling thread's Deferral
 * or passes it to the sinks. sinks_mutex guards changes to the sink list and is held while a
 * record is written, so a handler cannot vanish halfway. Records kept by a Deferral reach the
 * sinks only when they are passed to write().
 */
#include "core/log.h"
#include "core/log_handlers.h"

#include <atomic>
#include <memory>
#include <mutex>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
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
        // spdlog starts at info, which would drop debug messages. Flushing at the same level
        // writes out each record at once.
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
    // Set before the sink joins the list, so that no record goes out in another layout.
    sink->set_pattern(PATTERN);
    std::lock_guard lock(sinks_mutex());
    logger().sinks().push_back(std::move(sink));
}

// The innermost Deferral of this thread, not owned; messages of other threads are unaffected by
// it.
thread_local Deferral* t_deferral = nullptr;

// Hands the bare message and its time to a function.
class CallbackSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    CallbackSink(Callback fn, int id) : m_fn(std::move(fn)), m_id(id) {}
    int id() const { return m_id; }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // Passes the payload without the pattern's time and tab. The view is valid only during the
        // call, so the callback must copy what it keeps.
        m_fn(std::string_view(msg.payload.data(), msg.payload.size()), msg.time);
    }
    void flush_() override {}

private:
    Callback m_fn;
    int m_id;
};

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
    // Error ends up here, as would a value outside the enumeration.
    return spdlog::level::err;
}

void log_at(Record::Level level, std::string_view message) {
    if (t_deferral) {
        keep({level, std::string(message)});
        return;
    }
    // The lock lasts through the sinks' work and is not recursive, so a callback must not add or
    // remove handlers, nor log without a Deferral on its thread.
    std::lock_guard lock(sinks_mutex());
    if (logger().sinks().empty()) return;
    // The message is not treated as a format string, so braces in it come out unchanged.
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

// Needs an active Deferral on this thread; log_at checks for one before calling.
void keep(Record record) { t_deferral->m_records.push_back(std::move(record)); }

// Deferrals nest by remembering the one before, so they must end in reverse order and on the
// thread that created them.
Deferral::Deferral() : m_outer(t_deferral) { t_deferral = this; }
Deferral::~Deferral() { t_deferral = m_outer; }

void write(const std::vector<Record>& records) {
    // Goes through log_at, so an active Deferral collects the records again. The sinks see the
    // time of this call, since only level and text are passed on.
    for (const Record& record : records) log_at(record.level, record.text);
}

void add_stderr_handler() { add_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>()); }

void add_file_handler(const std::filesystem::path& path) {
    try {
        // The false means append: an existing log is continued, not emptied.
        add_sink(std::make_shared<spdlog::sinks::basic_file_sink_mt>(path.string(), false));
    } catch (const spdlog::spdlog_ex& e) {
        throw Error("OSError", e.what());
    }
}

bool remove_file_handler(const std::filesystem::path& path) {
    std::lock_guard lock(sinks_mutex());
    auto& sinks = logger().sinks();
    auto before = sinks.size();
    std::erase_if(sinks, [&](const spdlog::sink_ptr& sink) {
        auto* file = dynamic_cast<spdlog::sinks::basic_file_sink_mt*>(sink.get());
        // Paths are compared as written, so a relative and an absolute path to one file do not
        // match.
        if (!file || std::filesystem::path(file->filename()) != path) return false;
        file->flush();
        return true;
    });
    return sinks.size() != before;
}

std::optional<std::filesystem::path> file_handler_path() {
    std::lock_guard lock(sinks_mutex());
    for (const auto& sink : logger().sinks()) {
        // With several file handlers, the one added first is reported.
        if (auto* file = dynamic_cast<spdlog::sinks::basic_file_sink_mt*>(sink.get())) return file->filename();
    }
    return std::nullopt;
}

int add_callback_handler(Callback fn) {
    static std::atomic<int> counter{0};
    // Ids start at 1, and the atomic counter keeps them distinct when threads add handlers at the
    // same time.
    int id = ++counter;
    add_sink(std::make_shared<CallbackSink>(std::move(fn), id));
    return id;
}

void remove_callback_handler(int id) {
    std::lock_guard lock(sinks_mutex());
    std::erase_if(logger().sinks(), [id](const spdlog::sink_ptr& sink) {
        // Sinks of other types give null here and stay.
        auto* cb = dynamic_cast<CallbackSink*>(sink.get());
        return cb && cb->id() == id;
    });
}

void remove_handlers() {
    std::lock_guard lock(sinks_mutex());
    // Flushed while the sinks are still listed, before they are let go.
    logger().flush();
    logger().sinks().clear();
}

void flush() { logger().flush(); }

}  // namespace parlaverse::log

