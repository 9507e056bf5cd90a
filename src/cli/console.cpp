/*
 * Writes program text to standard output, reads a password from the terminal with echo off, and
 * keeps a one-line progress bar redrawn in place. A started bar has its own thread, which repaints
 * at a fixed interval while callers change value, label or mode through the setters. Both sides
 * share that state under one mutex, and update_locked, which builds and prints the bar, expects
 * its caller to hold it. stop() must end the thread before the bar goes away, so the destructor
 * calls it.
 */
#include "cli/console.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/error.h"
#include "core/log.h"
#include "core/text.h"

namespace parlaverse::cli {

namespace {

// Four frames, matching the modulo 4 that advances m_spinner.
constexpr const char* SPINNER = "-\\|/";

// Characters of UTF-8 text, for cutting and padding the bar by character.
size_t char_length(const std::string& text) {
    size_t n = 0;
    // UTF-8 continuation bytes (10xxxxxx) are skipped, so a two-byte "é" counts once.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// A zero or negative count gives an empty string, which very narrow bars rely on.
std::string repeat(const std::string& unit, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += unit;
    return out;
}

// Under the default rounding mode ties go to the even number: 2.5 gives 2, 3.5 gives 4.
int round_even(double x) { return static_cast<int>(std::nearbyint(x)); }

// Reads one line from the terminal with echo off; falls back to standard input.
// Echo goes off before the prompt shows, so that nothing typed in answer to
// the prompt can ever be echoed (or thrown away with the typeahead).
std::optional<std::string> read_line_hidden(const std::string& prompt) {
    // Opening the terminal directly lets the prompt be answered even when standard input is
    // redirected.
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY);
    bool own = fd >= 0;
    if (!own) fd = STDIN_FILENO;
    termios old_attrs{};
    // Fails when the input is no terminal, such as a pipe; then there is no echo to switch off or
    // restore.
    bool restore = ::tcgetattr(fd, &old_attrs) == 0;
    if (restore) {
        termios attrs = old_attrs;
        attrs.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(fd, TCSAFLUSH, &attrs);
    }
    output(prompt, "");
    std::string line;
    bool got = false;
    char c;
    while (true) {
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Set even for a bare newline, so an empty line differs from end of input, which returns
        // nullopt.
        got = true;
        if (c == '\n') break;
        line += c;
    }
    if (restore) {
        ::tcsetattr(fd, TCSADRAIN, &old_attrs);
        // The user's Enter was not echoed, so the line break is written here.
        if (own) (void)!::write(fd, "\n", 1);
    }
    if (own) ::close(fd);
    if (!got) return std::nullopt;
    return line;
}

}  // namespace

void output(const std::string& text, const std::string& end) {
    std::string line = text + end;
    std::fwrite(line.data(), 1, line.size(), stdout);
    if (std::fflush(stdout) != 0) {
        if (errno == EPIPE || errno == EINVAL) {
            // The reader of the pipe has gone, which counts as a normal end. _Exit skips
            // destructors and exit handlers, so the log is flushed first.
            log::flush();
            std::_Exit(0);
        }
        throw Error("OSError", "could not write to standard output");
    }
}

std::string get_password(const std::string& username, const std::optional<std::string>& prompt) {
    std::string text = prompt ? *prompt : "Enter Skype password for '" + username + "': ";
    while (true) {
        auto line = read_line_hidden(text);
        // Blank answers are asked again, but end of input must throw or the loop would never
        // finish.
        if (!line) throw Error("EOFError", "no password given");
        std::string answer(trim(*line));
        if (!answer.empty()) return answer;
    }
}

ProgressBar::ProgressBar(Options options) : m_opt(std::move(options)) {
    m_bar = m_opt.foreword + "[" + (m_opt.pulse ? m_opt.backchar : m_opt.forechar) +
            repeat(m_opt.backchar, m_opt.width - 3) + "]" + m_opt.afterword;
    // A static bar prints its text here; a percentage bar only computes its first state, without
    // drawing.
    if (m_opt.is_static || !m_opt.pulse) {
        std::lock_guard lock(m_mutex);
        update_locked(m_opt.value, m_opt.is_static);
    }
}

ProgressBar::~ProgressBar() { stop(); }

void ProgressBar::start() {
    std::lock_guard lock(m_mutex);
    if (m_opt.is_static || m_thread.joinable()) return;
    m_stopping = false;
    m_thread = std::thread([this] { run(); });
}

void ProgressBar::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    // The mutex is released by now: run() needs it to leave its wait, so joining while holding it
    // would deadlock. A thread cannot join itself either, hence the id check.
    m_wake.notify_all();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

void ProgressBar::run() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (!m_pause) update_locked(m_value, true);
        // Waiting releases the mutex for the setters and stop(); the predicate ends the wait early
        // once stopping.
        m_wake.wait_for(lock, std::chrono::duration<double>(m_opt.interval), [this] { return m_stopping; });
    }
}

void ProgressBar::update(std::optional<double> value, bool draw) {
    std::lock_guard lock(m_mutex);
    update_locked(value, draw);
}

void ProgressBar::update_locked(std::optional<double> value, bool draw) {
    if (m_opt.is_static) {
        std::string text(trim(m_opt.afterword));
        if (!text.empty()) output(text);
        return;
    }
    if (value) m_value = std::clamp(*value, m_opt.min, m_opt.max);
    int inner = m_opt.width - 2;
    std::string bar;
    if (m_opt.pulse) {
        if (!m_pulse_pos) {
            bar = m_opt.foreword + "[" + repeat(m_opt.forechar, inner) + "]" + m_opt.afterword;
        } else {
            // The dash slides in from the left and out at the right. With width 30 it is 4 cells:
            // p=2 lights cells 1-2, p=10 lights 7-10, p=31 only 28, then p wraps to 0.
            int p = *m_pulse_pos;
            int dash = std::max(1, inner / 7);
            if (p < dash) {
                dash = p;
            } else if (p >= m_opt.width - 1) {
                dash = std::max(0, std::min(dash, m_opt.width + 2 - p));
            }
            int end = std::min(m_opt.width - 1, p + 1);
            int start = std::max(0, end - dash);
            std::string cells;  // the bracketed bar, by cell
            for (int i = 0; i < m_opt.width; ++i) {
                if (i == 0)
                    cells += "[";
                else if (i == m_opt.width - 1)
                    cells += "]";
                else
                    cells += (i >= start && i < end) ? m_opt.forechar : m_opt.backchar;
            }
            bar = m_opt.foreword + cells + m_opt.afterword;
            m_pulse_pos = (p + 1) % (m_opt.width + 2);
        }
    } else {
        double v = m_value.value_or(0);
        double max = m_opt.max == 0 ? 1 : m_opt.max;
        int percent = round_even(100.0 * v / max);
        // Rounding must not announce completion early: 997 of 1000 rounds to 100 but shows 99.
        if (percent >= 100 && v < m_opt.max) percent = 99;
        m_percent = percent;
        // Counts the head cell too, so at least one is filled: width 30 at 50% gives 14, 13 plain
        // and one head.
        int filled = std::max(1, round_even(percent / 100.0 * inner));
        filled = std::min(filled, inner);
        std::string last = (draw && v < m_opt.max) ? std::string(1, SPINNER[m_spinner]) : m_opt.forechar;
        if (draw && v < m_opt.max) m_spinner = (m_spinner + 1) % 4;
        // Cells as single characters, so the label can overwrite by position.
        std::vector<std::string> cells;
        for (char c : m_opt.foreword) cells.emplace_back(1, c);
        size_t fore_len = cells.size();
        cells.emplace_back("[");
        for (int i = 0; i < filled - 1; ++i) cells.push_back(m_opt.forechar);
        cells.push_back(last);
        for (int i = filled; i < inner; ++i) cells.push_back(m_opt.backchar);
        cells.emplace_back("]");
        char label[16];
        std::snprintf(label, sizeof label, " %2d%% ", percent);
        size_t label_len = std::char_traits<char>::length(label);
        // Centres the label over the bar: with width 30, " 50% " starts 13 cells after the opening
        // bracket's index.
        size_t at = fore_len + static_cast<size_t>(m_opt.width / 2) - label_len / 2;
        for (size_t i = 0; i < label_len && at + i < cells.size(); ++i) cells[at + i] = std::string(1, label[i]);
        for (const auto& c : cells) bar += c;
        bar += m_opt.afterword;
    }

    size_t previous = char_length(m_bar);
    size_t length = char_length(bar);
    // Spaces wipe what a longer previous bar left behind; the second output then puts the cursor
    // back just after the shorter text.
    std::string line = bar + std::string(previous > length ? previous - length : 0, ' ');
    if (draw && bar != m_bar) {
        output("\r" + line + " ", "");
        if (previous > length) output("\r" + bar + " ", "");
    }
    m_bar = bar;
}

void ProgressBar::set_value(double value) {
    std::lock_guard lock(m_mutex);
    // Stored unclamped; the thread's next redraw passes it through update_locked, which limits it
    // to min and max.
    m_value = value;
}
void ProgressBar::set_max(double max) {
    std::lock_guard lock(m_mutex);
    m_opt.max = max;
}
void ProgressBar::set_afterword(std::string text) {
    std::lock_guard lock(m_mutex);
    m_opt.afterword = std::move(text);
}
void ProgressBar::set_pulse(bool pulse) {
    std::lock_guard lock(m_mutex);
    m_opt.pulse = pulse;
}
void ProgressBar::set_pulse_pos(std::optional<int> pos) {
    std::lock_guard lock(m_mutex);
    // Without a position, a pulsing bar is drawn completely filled.
    m_pulse_pos = pos;
}
void ProgressBar::set_pause(bool pause) {
    std::lock_guard lock(m_mutex);
    // Holds back only the thread's redraws; a direct update() still draws.
    m_pause = pause;
}
std::string ProgressBar::text() const {
    std::lock_guard lock(m_mutex);
    return m_bar;
}
std::optional<int> ProgressBar::percent() const {
    std::lock_guard lock(m_mutex);
    // Set only in percentage mode, so pulsing leaves the last figure in place.
    return m_percent;
}

}  // namespace parlaverse::cli
