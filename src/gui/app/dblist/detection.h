#pragma once
// The search of the disk for databases that the "Databases" tab starts: the
// detection in the user's folders on its worker (DetectDatabaseThread), and
// the walk of a folder chosen by the person as an Operation. Found files go
// to the list one by one while the search goes on.

#include <wx/event.h>

#include <functional>
#include <memory>
#include <string>

#include "core/worker.h"
#include "gui/app/operation.h"

namespace parlaverse {
class DetectDatabaseThread;
}

namespace parlaverse::gui {

/// A result record of the detection worker, posted to the window thread.
class DetectionWorkerEvent : public wxEvent {
public:
    explicit DetectionWorkerEvent(WorkRecord record = {});
    wxEvent* Clone() const override { return new DetectionWorkerEvent(*this); }
    WorkRecord result;
};
wxDECLARE_EVENT(EVT_DETECTION_WORKER, DetectionWorkerEvent);

/// Detection and folder scans. The results of both are queued to this
/// object on the window thread; it stops and waits for both when it goes.
class DatabaseDetection : public wxEvtHandler {
public:
    /// What the searches hand to the tab.
    struct Hooks {
        /// Lists a file found; whether it was new or changed.
        std::function<bool(const std::string& filename)> add;
        /// Whether the list holds the file already (a folder scan passes it by).
        std::function<bool(const std::string& filename)> is_listed;
        /// A detection started, or ended or was stopped.
        std::function<void(bool running)> detecting;
        /// A folder scan started, or ended.
        std::function<void(bool running)> scanning;
        /// A detection came to its end by itself.
        std::function<void()> detected;
    };

    explicit DatabaseDetection(Hooks hooks);
    ~DatabaseDetection() override;
    DatabaseDetection(const DatabaseDetection&) = delete;
    DatabaseDetection& operator=(const DatabaseDetection&) = delete;

    /// Starts detecting databases in the user's folders, or stops the
    /// detection that runs.
    void detect();
    /// Stops a running detection.
    void stop_detection();
    /// Looks for databases under the folder, unless a folder scan runs.
    void scan_folder(const std::string& folder);

private:
    void on_detection(DetectionWorkerEvent& event);

    Hooks m_hooks;
    std::unique_ptr<DetectDatabaseThread> m_detector;
    // Last, so that it stops before anything it reports to goes.
    Operation m_folder_scan;
};

}  // namespace parlaverse::gui
