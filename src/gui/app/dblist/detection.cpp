/*
 * Searches for database files in two ways, a worker that detects them by itself and a walk through
 * a chosen folder, and passes what it finds to the hooks. Both searches run off the window thread
 * and touch no hook from there: the worker's records arrive as queued events in on_detection, the
 * folder walk posts its finds with CallAfter. This object is the event handler for both, so it has
 * to outlive them, which the destructor ensures.
 */
#include "gui/app/dblist/detection.h"

#include <atomic>
#include <filesystem>
#include <utility>

#include "core/log.h"
#include "core/util.h"
#include "gui/app/dblist/common.h"
#include "search/detection.h"

namespace fs = std::filesystem;

namespace parlaverse::gui {

using namespace dblist;

wxDEFINE_EVENT(EVT_DETECTION_WORKER, DetectionWorkerEvent);

DetectionWorkerEvent::DetectionWorkerEvent(WorkRecord record)
    : wxEvent(0, EVT_DETECTION_WORKER), result(std::move(record)) {}

DatabaseDetection::DatabaseDetection(Hooks hooks) : m_hooks(std::move(hooks)) {
    Bind(EVT_DETECTION_WORKER, &DatabaseDetection::on_detection, this);
}

DatabaseDetection::~DatabaseDetection() {
    m_detector.reset();  // stops and joins before the results' handler goes
    m_folder_scan.stop();
}

void DatabaseDetection::detect() {
    // The same call starts and stops: while the worker is busy, a second call ends the detection
    // instead of starting another.
    if (m_detector && m_detector->is_working()) {
        stop_detection();
        status_logged("Stopped detecting databases.");
        return;
    }
    status_logged("Searching local computer for Skype databases...");
    if (m_hooks.detecting) m_hooks.detecting(true);
    if (!m_detector) {
        // Runs on the worker's side, so it only queues an event; wxQueueEvent may be called from
        // another thread and takes ownership of the event.
        m_detector = std::make_unique<DetectDatabaseThread>(
            [this](WorkRecord result) { wxQueueEvent(this, new DetectionWorkerEvent(std::move(result))); });
    }
    m_detector->work(WorkRecord());
}

// Also reports the end when no worker exists, so the hook may hear false without a true before it.
void DatabaseDetection::stop_detection() {
    // A stopped worker is never restarted: the next detection makes a new one.
    if (m_detector) m_detector.reset();
    if (m_hooks.detecting) m_hooks.detecting(false);
}

void DatabaseDetection::on_detection(DetectionWorkerEvent& event) {
    const WorkRecord& result = event.result;
    // A record may carry file names, a count and the done mark in any combination, so each is
    // looked for separately.
    if (auto files = result.get<std::vector<std::string>>("filenames")) {
        for (const std::string& filename : *files) {
            if (m_hooks.add(filename)) log::info("Detected database {}.", filename);
        }
    }
    if (auto count = result.get<int64_t>("count")) {
        // A count of 3 is worded with "additional database", a count of 0 with plain "database".
        std::string word = *count ? "database" : "additional database";
        status_logged(format("Detected {}.", plural(word, *count, commas())));
    }
    if (result.value_or("done", false)) {
        if (m_hooks.detecting) m_hooks.detecting(false);
        if (m_hooks.detected) m_hooks.detected();
    }
}

void DatabaseDetection::scan_folder(const std::string& folder) {
    if (m_folder_scan.running()) return;
    if (m_hooks.scanning) m_hooks.scanning(true);
    status_logged(format("Detecting databases under {}.", folder));
    // Shared by the walk, the queued additions and the closing report, which all outlast this
    // call.
    auto count = std::make_shared<std::atomic<int64_t>>(0);
    // Found files come to the list one by one while the walk goes on.
    auto work = [this, folder, count](const std::atomic<bool>& stop) {
        for (const fs::path& path : find_databases(folder)) {
            // Tested once per file found, before it is queued.
            if (stop) return;
            std::string filename = real_path(path).string();
            CallAfter([this, filename, count] {
                // Tested when the addition runs, not when the file is found, so it sees earlier
                // additions too. Of 5 files found with 2 already listed, the report counts 3.
                if (m_hooks.is_listed(filename)) return;
                m_hooks.add(filename);
                log::info("Detected database {}.", filename);
                ++*count;
            });
        }
    };
    auto done = [this, folder, count](std::exception_ptr error) {
        // A failed walk is logged and still goes on to the closing report, so the scanning state
        // ends and the files added until then are counted.
        with_exception(error, [&](const std::exception& e) {
            log::exception(format("Error detecting databases under {}.", folder), e);
        });
        // After the additions queued before this call.
        CallAfter([this, folder, count] {
            if (m_hooks.scanning) m_hooks.scanning(false);
            status_logged(
                format("Detected {} under {}.", plural("new database", count->load(), commas()), folder));
        });
    };
    m_folder_scan.start(this, "Folder scan", std::move(work), std::move(done));
}

}  // namespace parlaverse::gui
