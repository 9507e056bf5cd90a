// parlaverse-gui-page-bench: the database page jobs, in the application
// window on the window thread's own event loop. Needs a display with the
// XTest extension (the bench/gui_page, bench/gui_stats and
// bench/gui_checksums scripts start Xvfb).
//
//   page       opens the database's page: until the chat list is filled and
//              the window idle, until the statistics are in (the page may
//              close) and until the information tab is complete (checksums
//              included); meanwhile a thread moves the pointer through XTest
//              over a small window of the same thread every 10 ms, and the
//              longest any move waited for the window thread is reported.
//   stats      the statistics view of the largest chat: opening the chat,
//              then rendering and showing its statistics until drawn; the
//              resident memory with the chat shown.
//   close      the page's reads stopped while its statistics and summary
//              read every message, as closing the page or the program
//              stops them: the time until every thread has been joined.
//   checksums  the information tab's SHA-1 and MD5 of the file against
//              sha1sum and md5sum run one after the other, the file read
//              once beforehand so that every reader finds it in the cache.
//   table      the Messages table in the data tables tab: until its first
//              screen is drawn, then from a jump to its last row until that
//              row is drawn (every row read), against sqlite3 reading the
//              same rows; the resident memory each row read takes, against
//              its size in the file; and the longest input waited meanwhile.
//   sql        "SELECT * FROM Messages" in the SQL window: until its first
//              screen is drawn, then from scrolling to the end until every
//              row is read and the last one drawn, against sqlite3; memory
//              per row and the longest input wait as for table.
//   sync       the online tab logs in (the password from PARLAVERSE_PASSWORD)
//              and synchronises the database from the service the settings
//              file CONFIG names, while the pointer moves as for page: the
//              time from the login until "Synchronization complete." and
//              the longest wait of a move meanwhile (bench/gui_sync).
//
// Usage: parlaverse-gui-page-bench page|stats|close|checksums|table|sql DB
//        parlaverse-gui-page-bench sync DB CONFIG

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <wx/app.h>
#include <wx/eventfilter.h>
#include <wx/thread.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/panel.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/conf.h"
#include "core/dates.h"
#include "core/util.h"
#include "db/skype_database.h"
#include "gui/app/chats_tab.h"
#include "gui/app/database_page.h"
#include "gui/app/main_window.h"
#include "gui/app/online_tab.h"
#include "live/session.h"
#include "gui/app/sql_tab.h"
#include "gui/app/tables/data_grid.h"
#include "gui/app/tables/sqlite_grid.h"
#include "gui/app/tables_tab.h"
#include "gui/chat/chat_view.h"
#include "gui/controls/control_util.h"
#include "gui/controls/html_windows.h"
#include "gui/controls/sortable_list.h"
#include "gui_bench_support.h"

using namespace parlaverse;
using namespace parlaverse::gui;
using namespace parlaverse::bench;
using Clock = std::chrono::steady_clock;

namespace {

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    if (values.empty()) return 0;
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Pointer moves made by a thread of its own through XTest (a display
// connection of its own) over a small window of the window thread; each
// move's place encodes its number, so the window thread knows which moves
// an arriving one answers. Moves are merged by the toolkit while the thread
// is busy, so a move answers every earlier one too: the wait that counts is
// the oldest unanswered move's.
class InputProbe {
public:
    static constexpr int SIDE = 240, MARGIN = 5, CODES = SIDE * SIDE;

    explicit InputProbe(wxWindow* target) : m_target(target) {
        m_origin = target->ClientToScreen(wxPoint(0, 0));
        target->Bind(wxEVT_MOTION, [this](wxMouseEvent& event) { answered(event.GetPosition()); });
    }
    ~InputProbe() { stop(); }

    bool start() {
        Display* display = XOpenDisplay(nullptr);
        int event_base, error_base, major, minor;
        if (!display || !XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
            if (display) XCloseDisplay(display);
            return false;
        }
        m_thread = std::thread([this, display] {
            auto begin = Clock::now();
            for (int64_t n = 0; !m_stop; ++n) {
                m_sent_at[n % CODES] = Clock::now().time_since_epoch().count();
                m_sent = n;
                int code = static_cast<int>(n % CODES);
                XTestFakeMotionEvent(display, -1, m_origin.x + MARGIN + code % SIDE,
                                     m_origin.y + MARGIN + code / SIDE, CurrentTime);
                XFlush(display);
                std::this_thread::sleep_until(begin + std::chrono::milliseconds(10) * (n + 1));
            }
            XCloseDisplay(display);
        });
        return true;
    }
    void stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    /// Counts waits from now on.
    void measure_from(Clock::time_point start) {
        m_start = start;
        m_measuring = true;
        m_longest = 0;
        m_answers = 0;
    }
    /// Ends the measuring; a move still unanswered counts with its wait so far.
    void finish() {
        int64_t sent = m_sent;
        if (sent > m_last) account(m_last + 1, Clock::now());
        m_measuring = false;
    }
    double longest_ms() const { return m_longest; }
    double longest_at_ms() const { return m_longest_at; }
    int64_t answers() const { return m_answers; }
    int64_t sent() const { return m_sent + 1; }

private:
    void answered(wxPoint at) {
        int x = at.x - MARGIN, y = at.y - MARGIN;
        if (x < 0 || y < 0 || x >= SIDE || y >= SIDE) return;
        int64_t sent = m_sent, code = y * SIDE + x;
        if (sent < 0) return;
        int64_t number = sent - ((sent - code) % CODES + CODES) % CODES;
        if (number <= m_last) return;
        if (m_measuring) {
            account(m_last + 1, Clock::now());
            ++m_answers;
        }
        m_last = number;
    }
    void account(int64_t oldest, Clock::time_point now) {
        auto sent = Clock::time_point(Clock::duration(m_sent_at[oldest % CODES].load()));
        sent = std::max(sent, m_start);
        double wait = ms_between(sent, now);
        if (wait > m_longest) {
            m_longest = wait;
            m_longest_at = ms_between(m_start, sent);
        }
    }

    wxWindow* m_target;
    wxPoint m_origin;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int64_t> m_sent{-1};
    std::unique_ptr<std::array<std::atomic<Clock::rep>, CODES>> m_sent_at_store =
        std::make_unique<std::array<std::atomic<Clock::rep>, CODES>>();
    std::array<std::atomic<Clock::rep>, CODES>& m_sent_at = *m_sent_at_store;
    int64_t m_last = -1;  // window thread only, as the rest below
    bool m_measuring = false;
    Clock::time_point m_start;
    double m_longest = 0, m_longest_at = 0;
    int64_t m_answers = 0;
};

// With PARLAVERSE_BENCH_TRACE set, every event the window thread handles is
// stamped as it starts; at the end the longest gaps between two starts are
// printed with the event that began each gap, which is where input waited.
class EventTrace : public wxEventFilter {
public:
    int FilterEvent(wxEvent& event) override {
        if (!wxThread::IsMain()) return Event_Skip;
        auto now = Clock::now();
        wxEventType type = event.GetEventType();
        std::string what = type == wxEVT_TIMER                ? "timer"
                           : type == wxEVT_ASYNC_METHOD_CALL ? "queued call"
                           : type == wxEVT_PAINT             ? "paint"
                           : type == wxEVT_SIZE              ? "size"
                           : type == wxEVT_IDLE              ? "idle"
                                                             : std::to_string(type);
        if (auto* object = event.GetEventObject()) what += std::string(" ") + object->GetClassInfo()->GetClassName();
        if (!m_last_what.empty()) {
            double gap = std::chrono::duration<double, std::milli>(now - m_last).count();
            if (gap > 40) m_gaps.emplace_back(gap, m_last_what);
        }
        m_last = now;
        m_last_what = what;
        return Event_Skip;
    }
    void print() const {
        auto gaps = m_gaps;
        std::sort(gaps.begin(), gaps.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (size_t i = 0; i < gaps.size() && i < 15; ++i)
            std::printf("trace: %8.1f ms after event %s\n", gaps[i].first, gaps[i].second.c_str());
    }

private:
    Clock::time_point m_last;
    std::string m_last_what;
    std::vector<std::pair<double, std::string>> m_gaps;
};

class BenchApp : public wxApp {
public:
    bool OnInit() override {
        if (argc < 3) {
            std::fprintf(stderr, "usage: parlaverse-gui-page-bench page|stats|close|checksums|table|sql|sync DB\n");
            return false;
        }
        m_job = argv[1].utf8_string();
        std::error_code error;
        m_path = std::filesystem::canonical(argv[2].utf8_string(), error).string();
        if (error) {
            std::fprintf(stderr, "parlaverse-gui-page-bench: %s: %s\n", argv[2].utf8_string().c_str(),
                         error.message().c_str());
            return false;
        }
        if (m_job != "page" && m_job != "stats" && m_job != "close" && m_job != "checksums" && m_job != "table" &&
            m_job != "sql" && m_job != "sync") {
            std::fprintf(stderr, "parlaverse-gui-page-bench: unknown job %s\n", m_job.c_str());
            return false;
        }
        patch_wx();
        wxLog::SetLogLevel(wxLOG_Error);
        wxInitAllImageHandlers();
        if (m_job == "sync" && argc < 4) {
            std::fprintf(stderr, "usage: parlaverse-gui-page-bench sync DB CONFIG\n");
            return false;
        }
        // HOME is a folder of the run's own; the sync's settings name the service.
        if (m_job == "sync")
            conf::load(std::filesystem::path(argv[3].utf8_string()));
        else
            conf::load();
        conf::set("LogToFile", false);
        live::register_login();  // as the program does: every database's online login

        m_window = new MainWindow;
        SetTopWindow(m_window);
        m_window->SetSize(0, 0, 1000, 760);
        m_window->Show();
        // The probe window beside it, on the same thread.
        m_probe_frame = new wxFrame(nullptr, wxID_ANY, "probe", wxPoint(1010, 0), wxSize(260, 280));
        m_probe_panel = new wxPanel(m_probe_frame, wxID_ANY, wxPoint(0, 0), wxSize(260, 260));
        m_probe_frame->Show();

        Bind(wxEVT_IDLE, [this](wxIdleEvent& event) {
            event.Skip();
            m_idle = true;
        });
        m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { step(); });
        m_timer.Start(2);
        if (m_job == "page") plan_page();
        if (m_job == "stats") plan_stats();
        if (m_job == "checksums") plan_checksums();
        if (m_job == "close") plan_close();
        if (m_job == "sync") plan_sync();
        if (m_job == "table" || m_job == "sql") plan_grid(m_job == "sql");
        if (std::getenv("PARLAVERSE_BENCH_TRACE")) {
            m_trace = std::make_unique<EventTrace>();
            wxEvtHandler::AddFilter(m_trace.get());
        }
        return true;
    }

    int OnRun() override {
        int status = wxApp::OnRun();
        return m_failed ? 1 : status;
    }

    int OnExit() override {
        if (m_input) m_input->stop();
        if (m_trace) {
            wxEvtHandler::RemoveFilter(m_trace.get());
            m_trace->print();
        }
        return wxApp::OnExit();
    }

private:
    using Step = std::function<bool()>;

    void step() {
        // A step that lets events run (the page's busy panel does) may meet the timer again.
        if (m_in_step || m_failed) return;
        m_in_step = true;
        run_steps();
        m_in_step = false;
    }

    void run_steps() {
        while (m_next < m_steps.size()) {
            if (!m_steps[m_next]()) return;
            ++m_next;
        }
        m_timer.Stop();
        if (m_input) m_input->stop();
        m_probe_frame->Destroy();
        // The page goes with the window, stopping its threads first; the
        // loop ends with the last window.
        m_window->Destroy();
    }

    // Waits for the windows to show; common first steps.
    void plan_start() {
        m_steps.push_back([this] { return m_window->IsShownOnScreen() && m_probe_frame->IsShownOnScreen(); });
        m_steps.push_back([this] {
            m_shown_at = Clock::now();
            return true;
        });
        m_steps.push_back([this] { return ms_since(m_shown_at) > 300; });  // the start's own work ends
    }

    DatabasePage* page() const {
        for (DatabasePage* page : m_window->database_pages())
            if (page->db()->filename() == m_path) return page;
        return nullptr;
    }

    // Opens the page; for stats and checksums it then waits for everything
    // the page loads in the background.
    void plan_open(bool wait_for_all) {
        m_steps.push_back([this] {
            std::printf("resident memory before opening %.1f MiB\n", rss_mib());
            m_open_at = Clock::now();
            if (m_input) m_input->measure_from(m_open_at);
            m_window->open_files({m_path});
            m_opened_ms = ms_since(m_open_at);
            m_idle = false;
            if (!page()) {
                std::fprintf(stderr, "parlaverse-gui-page-bench: the page did not open\n");
                m_failed = true;
                Exit();
                return false;
            }
            return true;
        });
        if (!wait_for_all) return;
        m_steps.push_back([this] { return page()->is_ready_to_close() && page()->is_info_ready(); });
    }

    void plan_page() {
        plan_start();
        m_steps.push_back([this] {
            m_input = std::make_unique<InputProbe>(m_probe_panel);
            if (!m_input->start()) {
                std::fprintf(stderr, "parlaverse-gui-page-bench: the display has no XTest extension\n");
                m_input.reset();
            }
            return true;
        });
        m_steps.push_back([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the first moves arrive
            return true;
        });
        plan_open(false);
        m_steps.push_back([this] {
            DatabasePage* p = page();
            if (!p->chat_list()) return false;  // the tabs are made a turn after the page
            bool filled = p->chat_list()->GetItemCount() == static_cast<long>(p->chats().size()) &&
                          !p->chats().empty();
            if (!filled || !m_idle) return false;
            m_usable_ms = ms_since(m_open_at);
            // The opening's own wait, then the waits while the rest loads.
            if (m_input) {
                m_input->finish();
                m_open_wait_ms = m_input->longest_ms();
                m_input->measure_from(Clock::now());
            }
            return true;
        });
        m_steps.push_back([this] {
            if (!m_ready_ms && page()->is_ready_to_close()) m_ready_ms = ms_since(m_open_at);
            if (!m_info_ms && page()->is_info_ready()) m_info_ms = ms_since(m_open_at);
            return m_ready_ms && m_info_ms;
        });
        m_steps.push_back([this] {
            if (m_input) m_input->finish();
            DatabasePage* p = page();
            std::printf("gui_page: %s, %s messages, %zu chats, %s\n", m_path.c_str(),
                        p->info_value("Messages").c_str(), p->chats().size(), p->info_value("File size").c_str());
            std::printf("%-48s %8.1f ms\n", "page made (open_files returned)", m_opened_ms);
            std::printf("%-48s %8.1f ms   (target 1500 ms)\n", "chat list filled and the window idle",
                        m_usable_ms);
            std::printf("%-48s %8.1f ms\n", "chat and contact statistics in (closable)", *m_ready_ms);
            std::printf("%-48s %8.1f ms\n", "information tab complete (checksums)", *m_info_ms);
            if (m_input) {
                std::printf("%-48s %8.1f ms   (target 100 ms)\n", "input's longest wait while the page opened",
                            m_open_wait_ms);
                std::printf("%-48s %8.1f ms   (target 100 ms; %.0f ms after the list; %lld moves answered)\n",
                            "input's longest wait after, until complete", m_input->longest_ms(),
                            m_input->longest_at_ms(), static_cast<long long>(m_input->answers()));
            }
            std::printf("%-48s %8.1f MiB\n", "resident memory with the page open", rss_mib());
            std::fflush(stdout);
            return true;
        });
    }

    void plan_stats() {
        plan_start();
        plan_open(true);
        m_steps.push_back([this] {
            DatabasePage* p = page();
            ChatPtr largest;
            for (const auto& chat : p->chats())
                if (!largest || chat->message_count.value_or(0) > largest->message_count.value_or(0))
                    largest = chat;
            if (!largest) {
                std::fprintf(stderr, "parlaverse-gui-page-bench: no chats\n");
                return true;
            }
            p->select_tab(PageTab::Chats);
            settle();
            ChatsTab* tab = p->chats_tab();
            auto start = Clock::now();
            tab->load_chat(largest);
            settle();
            double open_ms = ms_since(start);
            start = Clock::now();
            tab->show_stats(true);
            tab->populate_chat_statistics();
            settle();
            tab->stats_view()->Update();
            double stats_ms = ms_since(start);
            size_t shown = tab->chat_view()->GetMessages().size();
            double first_rss = rss_mib();
            // The statistics follow the messages shown: then over the whole chat.
            start = Clock::now();
            tab->chat_view()->ApplyFilter(DateRange{date_of(*largest->first_message_datetime),
                                                    date_of(*largest->last_message_datetime)});
            settle();
            double filter_ms = ms_since(start), filter_rss = rss_mib();
            start = Clock::now();
            tab->populate_chat_statistics();
            settle();
            tab->stats_view()->Update();
            double whole_ms = ms_since(start);
            std::printf("gui_stats: largest chat %s, %s messages\n", largest->title.c_str(),
                        format_thousands(largest->message_count.value_or(0)).c_str());
            std::printf("%-52s %8.1f ms\n", "chat opened (history and statistics)", open_ms);
            std::printf("%-52s %8.1f ms   (target 1500 ms; %zu messages)\n",
                        "statistics view rendered and drawn", stats_ms, shown);
            std::printf("%-52s %8.1f MiB\n", "resident memory, chat shown", first_rss);
            std::printf("%-52s %8.1f ms   (%.1f MiB)\n", "date filter over the whole chat", filter_ms, filter_rss);
            std::printf("%-52s %8.1f ms   (target 1500 ms; %zu messages)\n",
                        "statistics view of the whole chat rendered and drawn", whole_ms,
                        tab->chat_view()->GetMessages().size());
            std::printf("%-52s %8.1f MiB  (target 300 MB = %.1f MiB)\n", "resident memory, whole chat shown",
                        rss_mib(), 300e6 / 1048576);
            std::fflush(stdout);
            return true;
        });
    }

    void plan_close() {
        plan_start();
        plan_open(false);
        m_steps.push_back([this] {
            DatabasePage* p = page();
            if (!p->chat_list() || p->chats().empty() ||
                p->chat_list()->GetItemCount() != static_cast<long>(p->chats().size()))
                return false;
            m_listed_at = Clock::now();
            return true;
        });
        // The statistics start 100 ms after the list, the summary 500 ms after it.
        m_steps.push_back([this] { return ms_since(m_listed_at) > 1500; });
        m_steps.push_back([this] {
            DatabasePage* p = page();
            bool busy = !p->is_ready_to_close() || !p->is_info_ready();
            auto start = Clock::now();
            p->stop_workers();
            double stop_ms = ms_since(start);
            std::printf("gui_close: %s\n", m_path.c_str());
            std::printf("%-52s %8.1f ms   (target 200 ms)%s\n", "page's reads stopped during its statistics",
                        stop_ms, busy ? "" : "  (they had already ended)");
            std::fflush(stdout);
            return true;
        });
    }

    void plan_checksums() {
        // Read once before anything, so that every reader finds the file in the cache.
        {
            std::ifstream file(m_path, std::ios::binary);
            std::vector<char> block(1 << 20);
            while (file.read(block.data(), static_cast<std::streamsize>(block.size())) || file.gcount() > 0) {
            }
        }
        plan_start();
        plan_open(true);
        for (int round = 0; round < ROUNDS; ++round) {
            m_steps.push_back([this] {
                m_info_start = Clock::now();
                page()->update_info_page(false);
                return true;
            });
            // The summary comes first, read beside the window thread; the
            // checksums' thread starts as it is shown.
            m_steps.push_back([this] {
                if (page()->info_value("Messages").empty()) return false;
                m_hash_start = Clock::now();
                return true;
            });
            m_steps.push_back([this] {
                std::string sha1 = page()->info_value("SHA-1 checksum");
                if (sha1 == "Analyzing...") return false;
                m_page_ms.push_back(ms_since(m_hash_start));
                m_info_ms_all.push_back(ms_since(m_info_start));
                m_sha1 = sha1;
                m_md5 = page()->info_value("MD5 checksum");
                return true;
            });
        }
        m_steps.push_back([this] {
            std::string quoted = "'" + m_path + "'";
            for (int round = 0; round < ROUNDS; ++round) {
                auto start = Clock::now();
                int a = std::system(("sha1sum " + quoted + " > /dev/null").c_str());
                int b = std::system(("md5sum " + quoted + " > /dev/null").c_str());
                if (a != 0 || b != 0) std::fprintf(stderr, "parlaverse-gui-page-bench: sha1sum or md5sum failed\n");
                m_tools_ms.push_back(ms_since(start));
            }
            double page_ms = median(m_page_ms), tools_ms = median(m_tools_ms);
            std::printf("gui_checksums: %s, %s\n", m_path.c_str(), page()->info_value("File size").c_str());
            std::printf("SHA-1 %s  MD5 %s\n", m_sha1.c_str(), m_md5.c_str());
            std::printf("%-44s %8.1f ms  (median of %d: %s)\n", "information tab's SHA-1 and MD5", page_ms, ROUNDS,
                        list(m_page_ms).c_str());
            std::printf("%-44s %8.1f ms  (median of %d: %s)\n", "sha1sum, then md5sum", tools_ms, ROUNDS,
                        list(m_tools_ms).c_str());
            std::printf("%-44s %8.1f ms  (median of %d: %s)\n", "the whole information tab (summary first)",
                        median(m_info_ms_all), ROUNDS, list(m_info_ms_all).c_str());
            std::printf("%-44s %8.2f     (target 1.30)\n", "ratio", page_ms / tools_ms);
            std::fflush(stdout);
            return true;
        });
    }

    void plan_sync() {
        plan_start();
        plan_open(true);
        m_steps.push_back([this] {
            m_input = std::make_unique<InputProbe>(m_probe_panel);
            if (!m_input->start()) {
                std::fprintf(stderr, "parlaverse-gui-page-bench: the display has no XTest extension\n");
                m_input.reset();
            }
            return true;
        });
        m_steps.push_back([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the first moves arrive
            return true;
        });
        m_steps.push_back([this] {
            OnlineTab* tab = page()->online_tab();
            const char* password = std::getenv("PARLAVERSE_PASSWORD");
            if (!tab || !tab->is_available() || !password) {
                std::fprintf(stderr, "parlaverse-gui-page-bench: no online tab, or no PARLAVERSE_PASSWORD\n");
                m_failed = true;
                Exit();
                return false;
            }
            page()->select_tab(PageTab::Online);
            m_sync_start = Clock::now();
            if (m_input) m_input->measure_from(m_sync_start);
            tab->password_field()->ChangeValue(wxString::FromUTF8(password));
            tab->login(true);
            return true;
        });
        m_steps.push_back([this] {
            OnlineTab* tab = page()->online_tab();
            // The worker idles a moment before its last records reach the
            // window thread: the label says when the work has ended.
            std::string label = tab->progress_label();
            bool ended = label == "Synchronization complete." || label == "Stopped by user." ||
                         label.rfind("Error", 0) == 0;
            if (tab->is_working() || !ended) return false;
            double sync_ms = ms_since(m_sync_start);
            if (m_input) m_input->finish();
            std::printf("gui_sync: %s\n", m_path.c_str());
            std::printf("window sync: %.0f ms (%s; %s)\n", sync_ms, label.c_str(),
                        tab->login_status().c_str());
            if (m_input)
                std::printf("%-48s %8.1f ms   (target 100 ms; %.0f ms after the login; %lld moves answered)\n",
                            "input's longest wait during the sync", m_input->longest_ms(),
                            m_input->longest_at_ms(), static_cast<long long>(m_input->answers()));
            std::fflush(stdout);
            if (label != "Synchronization complete.") m_failed = true;
            return true;
        });
    }

    // The Messages table's rows in the data tables tab, or a query of them in
    // the SQL window: the first screen, then every row read and the last drawn.
    void plan_grid(bool query) {
        plan_start();
        m_steps.push_back([this] {
            m_input = std::make_unique<InputProbe>(m_probe_panel);
            if (!m_input->start()) m_input.reset();
            return true;
        });
        plan_open(true);
        m_steps.push_back([this] { return page()->tables_tab() && page()->tables_tab()->is_loaded(); });
        m_steps.push_back([this, query] {
            DatabasePage* p = page();
            p->select_tab(query ? PageTab::SQL : PageTab::Tables);
            settle();
            m_rss_before = rss_mib();
            m_grid_start = Clock::now();
            if (query)
                p->sql_tab()->execute_sql(SQL_ALL);
            else
                p->open_table("Messages");
            return true;
        });
        m_steps.push_back([this, query] {
            DataGrid* grid = query ? page()->sql_tab()->grid() : page()->tables_tab()->grid();
            if (!grid->model() || grid->GetNumberRows() < 30) return false;
            grid->Update();
            if (grid->GetCellValue(0, 0).empty()) return false;
            m_first_ms = ms_since(m_grid_start);
            m_grid = grid;
            return true;
        });
        m_steps.push_back([this, query] {
            if (m_input) m_input->measure_from(Clock::now());
            m_grid_start = Clock::now();
            if (query) {
                // Scrolled to the end as a person drags the bar: the window reads everything.
                m_grid->Scroll(0, m_grid->GetScrollRange(wxVERTICAL));
                wxScrollWinEvent event(wxEVT_SCROLLWIN_THUMBRELEASE, m_grid->GetScrollPos(wxVERTICAL), wxVERTICAL);
                event.SetEventObject(m_grid);
                m_grid->ProcessWindowEvent(event);
            } else {
                m_grid->MakeCellVisible(m_grid->GetNumberRows() - 1, 0);
            }
            return true;
        });
        m_steps.push_back([this, query] {
            TableEditor& editor = m_grid->model()->editor();
            if (!editor.exhausted()) return false;
            int last = m_grid->GetNumberRows() - 1;
            if (query) m_grid->MakeCellVisible(last, 0);
            m_grid->Update();
            if (m_grid->GetCellValue(last, 0).empty()) return false;
            m_last_ms = ms_since(m_grid_start);
            if (m_input) m_input->finish();
            m_rows = editor.rows_read();
            m_rss_after = rss_mib();
            return true;
        });
        m_steps.push_back([this, query] {
            std::string quoted = "'" + m_path + "'";
            std::string sql = query ? SQL_ALL : "SELECT rowid AS r, * FROM Messages";
            std::vector<double> tool;
            for (int round = 0; round < ROUNDS; ++round) {
                auto start = Clock::now();
                if (std::system(("sqlite3 -readonly " + quoted + " \"" + sql + "\" > /dev/null").c_str()) != 0)
                    std::fprintf(stderr, "parlaverse-gui-page-bench: sqlite3 failed\n");
                tool.push_back(ms_since(start));
            }
            double payload = sqlite_number(
                "SELECT sum(payload) * 1.0 / (SELECT COUNT(*) FROM Messages) FROM dbstat WHERE name = 'Messages'");
            double pages = sqlite_number(
                "SELECT sum(pgsize) * 1.0 / (SELECT COUNT(*) FROM Messages) FROM dbstat WHERE name = 'Messages'");
            double per_row = (m_rss_after - m_rss_before) * 1048576.0 / static_cast<double>(std::max<size_t>(m_rows, 1));
            double sqlite_ms = median(tool);
            std::printf("gui_%s: %s, %s rows of Messages\n", query ? "sql" : "table", m_path.c_str(),
                        format_thousands(static_cast<int64_t>(m_rows)).c_str());
            std::printf("%-50s %8.1f ms   (target 300 ms)\n", "first screen drawn", m_first_ms);
            std::printf("%-50s %8.1f ms\n", query ? "scrolled to the end: every row read, last drawn"
                                                   : "jumped to the last row: every row read, drawn",
                        m_last_ms);
            std::printf("%-50s %8.1f ms   (median of %d: %s)\n", "sqlite3 reading the same rows", sqlite_ms, ROUNDS,
                        list(tool).c_str());
            std::printf("%-50s %8.2f     (target 1.20)\n", "ratio", m_last_ms / sqlite_ms);
            std::printf("%-50s %8.1f B    (%.1f MiB for all rows)\n", "resident memory per row read", per_row,
                        m_rss_after - m_rss_before);
            std::printf("%-50s %8.1f B    (%.1f B with page overhead)\n", "a row's size in the file (payload)", payload,
                        pages);
            std::printf("%-50s %8.2f     (target 2.00)\n", "ratio", per_row / payload);
            if (m_input)
                std::printf("%-50s %8.1f ms   (%lld moves answered)\n", "input's longest wait while reading",
                            m_input->longest_ms(), static_cast<long long>(m_input->answers()));
            std::fflush(stdout);
            return true;
        });
    }

    double sqlite_number(const std::string& sql) const {
        std::string command = "sqlite3 -readonly '" + m_path + "' \"" + sql + "\"";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return 0;
        char buffer[128] = {0};
        double value = 0;
        if (std::fgets(buffer, sizeof buffer, pipe)) value = std::atof(buffer);
        pclose(pipe);
        return value;
    }

    static constexpr const char* SQL_ALL = "SELECT * FROM Messages";

    static std::string list(const std::vector<double>& values) {
        std::string text;
        for (double value : values) text += (text.empty() ? "" : ", ") + std::to_string(std::lround(value));
        return text;
    }

    static constexpr int ROUNDS = 3;
    std::string m_job, m_path;
    MainWindow* m_window = nullptr;
    wxFrame* m_probe_frame = nullptr;
    wxPanel* m_probe_panel = nullptr;
    std::unique_ptr<InputProbe> m_input;
    std::unique_ptr<EventTrace> m_trace;
    wxTimer m_timer;
    std::vector<Step> m_steps;
    size_t m_next = 0;
    bool m_idle = false, m_in_step = false, m_failed = false;
    Clock::time_point m_shown_at, m_open_at, m_hash_start, m_info_start, m_listed_at, m_grid_start, m_sync_start;
    DataGrid* m_grid = nullptr;
    double m_first_ms = 0, m_last_ms = 0, m_rss_before = 0, m_rss_after = 0;
    size_t m_rows = 0;
    double m_opened_ms = 0, m_usable_ms = 0, m_open_wait_ms = 0;
    std::optional<double> m_ready_ms, m_info_ms;
    std::vector<double> m_page_ms, m_tools_ms, m_info_ms_all;
    std::string m_sha1, m_md5;
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv) { return wxEntry(argc, argv); }
