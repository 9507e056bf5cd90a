#pragma once
// Chat exports started from the window. The export is an Operation: it runs
// beside the window thread, which goes on answering input; work of many
// chats shows a progress window with Cancel, other work a busy panel. A
// cancelled, stopped or failed export leaves no file of its own behind, and
// a file it was to replace is put back.

#include <wx/string.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/records.h"
#include "export/chat_export.h"

class wxWindow;

namespace parlaverse {
class SkypeDatabase;
}

namespace parlaverse::gui {

class Operation;

/// What to export, as parlaverse::export_chats takes it.
struct ChatExportJob {
    std::vector<ChatPtr> chats;
    std::filesystem::path path;
    std::string format;
    std::shared_ptr<SkypeDatabase> db;
    ChatExportOptions options;
    /// Shown in the progress window or busy panel.
    wxString message;
    /// A progress window with Cancel over parent's window, else a busy panel over parent.
    bool progress = false;
};

/// Called on the window thread once the export has ended and been cleaned up
/// after: with its result, absent when cancelled, or with its error.
using ChatExportDone = std::function<void(std::optional<ChatExportResult> result, std::exception_ptr error)>;

/// Starts the export as the operation's work. The chats are copied, so the
/// window may go on changing its own records. done is not called when the
/// operation is stopped (the export is then undone as if cancelled). False,
/// starting nothing, while the operation runs other work; the clean-up's
/// own failures (a file that cannot step aside) are thrown.
/// stopped, if given, follows the undoing when the operation is stopped.
bool start_chat_export(Operation& operation, wxWindow* parent, ChatExportJob job, ChatExportDone done,
                       std::function<void()> stopped = nullptr);

}  // namespace parlaverse::gui
