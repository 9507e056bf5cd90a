#pragma once
// Chat exports started from the window. The export runs beside the window
// thread, which keeps painting; work of many chats shows a progress window
// with Cancel. A cancelled or failed export leaves no file of its own
// behind, and a file it was to replace is put back.

#include <wx/string.h>

#include <filesystem>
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

/// Exports as parlaverse::export_chats does. With progress, a progress
/// window over parent shows the share of messages written and offers
/// Cancel; without, a busy panel covers parent. Absent when cancelled;
/// failures are thrown after the clean-up.
std::optional<ChatExportResult> run_chat_export(wxWindow* parent, const std::vector<ChatPtr>& chats,
                                                const std::filesystem::path& path, const std::string& format,
                                                SkypeDatabase& db, ChatExportOptions options,
                                                const wxString& message, bool progress);

}  // namespace parlaverse::gui
