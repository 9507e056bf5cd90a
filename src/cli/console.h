#pragma once
// The console layer the command runners share: printing, progress bars and
// the password prompt.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace parlaverse::cli {

/// Prints text and the line end to standard output and flushes. When the
/// reader of a pipe has gone away, the program ends at once with status 0.
void output(const std::string& text = "", const std::string& end = "\n");

/// Asks for a password on the console without echo until a non-empty answer
/// comes; throws Error("EOFError") when the input ends first.
std::string get_password(const std::string& username, const std::optional<std::string>& prompt = std::nullopt);

/// A console progress bar redrawn in place by its own ticker thread; in static
/// mode (non-terminal output) it prints only its after-text, as lines, on
/// explicit updates.
class ProgressBar {
public:
    struct Options {
        double max = 100;
        double value = 0;
        double min = 0;
        int width = 30;
        std::string forechar = "-";
        std::string backchar = " ";
        std::string foreword;
        std::string afterword;
        double interval = 1.0;  // seconds between ticks
        bool pulse = false;
        bool is_static = false;
    };

    ProgressBar() : ProgressBar(Options{}) {}
    explicit ProgressBar(Options options);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    /// Starts the ticker thread (not in static mode).
    void start();
    /// Ends the ticker; callers print a line break after the final update.
    void stop();
    /// Redraws with an optional new value; draws only when draw is set.
    void update(std::optional<double> value = std::nullopt, bool draw = true);

    void set_value(double value);
    void set_max(double max);
    void set_afterword(std::string text);
    void set_pulse(bool pulse);
    void set_pulse_pos(std::optional<int> pos);
    void set_pause(bool pause);

    /// The text last made (what the line shows), for inspection.
    std::string text() const;
    std::optional<int> percent() const;

private:
    void update_locked(std::optional<double> value, bool draw);
    void run();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    Options m_opt;
    std::optional<double> m_value;
    std::optional<int> m_percent;
    std::optional<int> m_pulse_pos = 0;
    bool m_pause = false;
    bool m_stopping = false;
    int m_spinner = 0;
    std::string m_bar;
    std::thread m_thread;
};

}  // namespace parlaverse::cli
