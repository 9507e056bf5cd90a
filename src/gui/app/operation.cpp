#include "gui/app/operation.h"

#include "core/error.h"
#include "db/sqlite.h"

namespace parlaverse::gui {

struct Operation::Run {
    std::string label;
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::thread thread;
    // Touched on the window thread alone: they may hold window objects
    // (weak references register with their window, which is not thread-safe).
    Done done;
    std::function<void()> stopped;
    // Set by stop(): the queued outcome, if any, is dropped.
    bool discarded = false;
};

Operation::~Operation() { stop(); }

bool Operation::start(wxEvtHandler* owner, std::string label, Work work, Done done,
                      std::function<void()> stopped) {
    if (m_run) return false;
    auto run = std::make_shared<Run>();
    run->label = std::move(label);
    run->done = std::move(done);
    run->stopped = std::move(stopped);
    m_run = run;
    run->thread = std::thread([this, owner, run, work = std::move(work)]() mutable {
        std::exception_ptr error;
        try {
            InterruptScope scope(*run->stop);
            work(*run->stop);
        } catch (...) {
            error = std::current_exception();
        }
        // What the work held goes here, on its own thread, before the window
        // thread hears of the end.
        work = nullptr;
        // The queued call holds only what copies safely across threads. It is
        // posted while the owner lives: stop() joins this thread before the
        // owner goes, and a call still queued then is dropped with it.
        owner->CallAfter([this, run, error] {
            if (run->discarded) return;
            if (run->thread.joinable()) run->thread.join();
            Done finished = std::move(run->done);
            run->stopped = nullptr;
            m_run.reset();
            finished(error);
        });
    });
    return true;
}

std::string Operation::label() const { return m_run ? m_run->label : std::string(); }

void Operation::stop() {
    if (!m_run) return;
    std::shared_ptr<Run> run = std::move(m_run);
    run->discarded = true;
    *run->stop = true;
    if (run->thread.joinable()) run->thread.join();
    auto stopped = std::move(run->stopped);
    run->done = nullptr;
    if (stopped) stopped();
}

std::shared_ptr<std::atomic<bool>> Operation::stop_flag() const { return m_run ? m_run->stop : nullptr; }

void with_exception(const std::exception_ptr& error,
                    const std::function<void(const std::exception&)>& handle) {
    if (!error) return;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        handle(e);
    } catch (...) {
        handle(Error("Error", "an unknown error"));
    }
}

}  // namespace parlaverse::gui
