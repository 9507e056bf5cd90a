#pragma once
// The export of every chat of a database from the "Databases" tab, on a
// connection of the export's own (a page of the same file may close
// meanwhile): the person chooses a folder of files or one workbook, and the
// export runs through start_chat_export as an Operation.

#include <exception>
#include <functional>
#include <string>

#include "gui/app/operation.h"

class wxWindow;

namespace parlaverse::gui {

class WindowState;

/// One whole-database export at a time.
class WholeDatabaseExport {
public:
    /// host: the window that the dialogs, busy panel and progress window
    /// belong to, and that the outcome comes back to; it must outlive this
    /// object. running_changed hears when an export starts and when it ends.
    WholeDatabaseExport(wxWindow* host, WindowState& state,
                        std::function<void(bool running)> running_changed);

    /// Asks where to, and starts exporting every chat of the file: into
    /// separate files in a new folder, or into one workbook. Refused in
    /// words while an import fills the file or another export runs.
    void start(const std::string& filename, bool single_workbook);
    /// Whether an export runs.
    bool running() const { return m_operation.running(); }
    /// Stops the export and undoes it.
    void stop() { m_operation.stop(); }

private:
    void failed(const std::exception& e);

    wxWindow* m_host;
    WindowState& m_state;
    std::function<void(bool running)> m_running_changed;
    Operation m_operation;
};

}  // namespace parlaverse::gui
