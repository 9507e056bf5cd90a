#include "gui/app/operation.h"

#include "core/error.h"
#include "db/sqlite.h"

namespace parlaverse::gui {

struct Operation::Run {
    std::string label;
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::thread thread;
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
    run->stopped = std::move(stopped);
    m_run = run;
    auto finish = [this, run, done = std::move(done)](std::exception_ptr error) {
        if (run->discarded) return;
        if (run->thread.joinable()) run->thread.join();
        m_run.reset();
        done(error);
    };
    run->thread = std::thread([owner, stop = run->stop, work = std::move(work), finish]() mutable {
        std::exception_ptr error;
        try {
            InterruptScope scope(*stop);
            work(*stop);
        } catch (...) {
            error = std::current_exception();
        }
        // Queued while the owner lives: stop() joins this thread before the
        // owner goes, and a call still queued then is dropped with it.
        owner->CallAfter([finish = std::move(finish), error]() mutable { finish(error); });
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
    if (run->stopped) run->stopped();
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
