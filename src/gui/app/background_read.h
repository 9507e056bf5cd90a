#pragma once
// A read whose result a window shows, made beside the window thread: the
// page's lists, its statistics, its summary and its checksums. The read runs
// on a thread of its own with a stop flag, which also stops the database's
// long queries on that thread, and its result reaches the owner's queue.
// Starting again stops the earlier read first; the result of a stopped read
// is dropped, so that nothing late lands on a page that has moved on.

#include <sys/resource.h>
#include <unistd.h>
#include <wx/event.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "core/log.h"
#include "db/sqlite.h"

namespace parlaverse::gui {

/// Puts the calling thread below the window thread in the scheduler's eyes,
/// for reads that take seconds while the person goes on using the window:
/// on a machine of two cores they would otherwise take the window's turns.
/// Not for what the person waits on.
inline void read_at_low_priority() { setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10); }

template <typename Result>
class BackgroundRead {
public:
    /// The read, on its own thread, given the flag that asks it to stop; it
    /// reads only copies or what it owns, and handles its own errors.
    using Read = std::function<Result(const std::atomic<bool>& stop)>;
    /// Called on the window thread with the result of a read that was not stopped.
    using Show = std::function<void(Result)>;

    BackgroundRead() = default;
    ~BackgroundRead() { stop(); }
    BackgroundRead(const BackgroundRead&) = delete;
    BackgroundRead& operator=(const BackgroundRead&) = delete;

    /// Stops an earlier read, then starts this one. The owner must outlive
    /// this object (make it a member declared after what show touches).
    void start(wxEvtHandler* owner, Read read, Show show) {
        stop();
        auto flag = std::make_shared<std::atomic<bool>>(false);
        m_stop = flag;
        m_thread = std::thread([owner, flag, read = std::move(read), show = std::move(show)]() mutable {
            std::shared_ptr<Result> result;
            {
                InterruptScope interruptible(*flag);
                try {
                    result = std::make_shared<Result>(read(*flag));
                } catch (const std::exception& e) {
                    if (!*flag) log::exception("A background read failed.", e);
                    return;
                }
            }
            if (*flag) return;
            owner->CallAfter([flag, result, show = std::move(show)] {
                if (!*flag) show(std::move(*result));
            });
        });
    }

    /// Asks the read to stop and waits for its thread; its result is dropped.
    void stop() {
        if (m_stop) *m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }

private:
    std::shared_ptr<std::atomic<bool>> m_stop;
    std::thread m_thread;
};

}  // namespace parlaverse::gui
