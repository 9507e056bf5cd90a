#pragma once
// One long piece of work of a page or panel (an integrity check, a recovery,
// a deletion, an export), run on a thread of its own while the window
// thread goes on answering input. The work gets a stop flag, which also
// stops the database's long queries on its thread; it reads only copies or
// what it owns, and its outcome comes back to the window thread by a call
// queued on the owning window. Nothing yields the event loop.

#include <wx/event.h>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace parlaverse::gui {

class Operation {
public:
    /// The work, given the flag that asks it to stop.
    using Work = std::function<void(const std::atomic<bool>& stop)>;
    /// Called on the window thread when the work has ended by itself: with
    /// its error, or null.
    using Done = std::function<void(std::exception_ptr error)>;

    Operation() = default;
    /// Stops the work and waits for it.
    ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    /// Starts the work beside the window thread; done reaches owner's queue
    /// afterwards. The owner must outlive this object (make it a member).
    /// stopped, if given, is called instead of done when stop() ends the
    /// work (to undo what it left half made). False, starting nothing, while
    /// another work of this object runs.
    bool start(wxEvtHandler* owner, std::string label, Work work, Done done,
               std::function<void()> stopped = nullptr);
    /// Whether work runs (until its done has been called).
    bool running() const { return m_run != nullptr; }
    /// What runs, as given to start ("Deleting chats"); empty when idle.
    std::string label() const;
    /// Asks the work to stop and waits for its thread; its done is not
    /// called, its stopped is.
    void stop();
    /// The running work's stop flag (null when idle), for progress that
    /// offers Cancel.
    std::shared_ptr<std::atomic<bool>> stop_flag() const;

private:
    struct Run;
    std::shared_ptr<Run> m_run;
};

/// Calls handle with the error as a std::exception (anything else thrown as
/// an Error of kind "Error"); nothing for a null error.
void with_exception(const std::exception_ptr& error,
                    const std::function<void(const std::exception&)>& handle);

}  // namespace parlaverse::gui
