#include "gui/app/export_run.h"

#include <wx/evtloop.h>
#include <wx/utils.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <system_error>

#include "core/error.h"
#include "core/util.h"
#include "gui/controls/dialogs.h"
#include "gui/controls/drawn.h"

namespace fs = std::filesystem;

namespace parlaverse::gui {

namespace {

// What an export may create in its folder: its documents, their shared-files
// folders and the spill files of long chats. Other new names (a download
// landing meanwhile) are not the export's to remove.
bool export_made(const fs::path& name, const std::string& format) {
    std::string text = name.filename().string();
    auto ends = [&](const std::string& tail) {
        return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    };
    return ends("." + format) || ends("_files") || text.find(".messages") != std::string::npos;
}

// The folder's entries before the export, to tell its own new ones after.
class Cleanup {
public:
    Cleanup(const fs::path& path, bool multi, const std::string& format)
        : m_folder(multi ? path : path.parent_path()), m_format(format) {
        std::error_code ec;
        m_folder_existed = m_folder.empty() || fs::exists(m_folder, ec);
        if (m_folder_existed && !m_folder.empty())
            for (const auto& entry : fs::directory_iterator(m_folder, ec))
                m_before.insert(entry.path().filename());
        // A file the export replaces steps aside until the export has succeeded.
        if (!multi && fs::is_regular_file(path, ec)) {
            m_target = path;
            // Appended piece by piece: GCC 12 at -O2 warns of a false overflow
            // in the inlined concatenation of temporaries.
            std::string aside = ".";
            aside.append(path.filename().string()).append(".previous");
            m_aside = unique_path(m_folder / aside);
            fs::rename(path, *m_aside);
            m_before.insert(m_aside->filename());
        }
    }

    void succeeded() {
        std::error_code ec;
        if (m_aside) fs::remove(*m_aside, ec);
        m_aside.reset();
    }

    void undo() {
        std::error_code ec;
        if (!m_folder_existed) {
            fs::remove_all(m_folder, ec);
            return;
        }
        std::vector<fs::path> made;
        for (const auto& entry : fs::directory_iterator(m_folder, ec))
            if (!m_before.count(entry.path().filename()) && export_made(entry.path(), m_format))
                made.push_back(entry.path());
        for (const auto& path : made) fs::remove_all(path, ec);
        if (m_aside) fs::rename(*m_aside, *m_target, ec);
        m_aside.reset();
    }

private:
    fs::path m_folder;
    std::string m_format;
    bool m_folder_existed = true;
    std::set<fs::path> m_before;
    std::optional<fs::path> m_target, m_aside;
};

}  // namespace

std::optional<ChatExportResult> run_chat_export(wxWindow* parent, const std::vector<ChatPtr>& chats,
                                                const fs::path& path, const std::string& format,
                                                SkypeDatabase& db, ChatExportOptions options,
                                                const wxString& message, bool progress) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto written = std::make_shared<std::atomic<int64_t>>(0);
    auto given = options.progress;
    options.progress = [cancelled, written, given](int64_t count) {
        written->store(count);
        if (given) given(count);
        if (cancelled->load()) throw Error("Cancelled", "export cancelled");
    };
    int64_t total = 0;
    for (const auto& chat : chats) total += chat->message_count.value_or(0);
    if (options.messages) total = static_cast<int64_t>(options.messages->size());

    Cleanup cleanup(path, options.multi, format);
    ProgressWindow* window = nullptr;
    BusyPanel* busy = nullptr;
    std::optional<wxWindowDisabler> disabler;
    if (progress) {
        window = new ProgressWindow(wxGetTopLevelParent(parent), "Exporting", message, 100, true);
        window->Show();
        // Input reaches the progress window alone (its Cancel) while the export runs.
        disabler.emplace(window);
    } else {
        busy = new BusyPanel(parent, message);
    }
    auto close = [&] {
        disabler.reset();
        if (window) window->Destroy();
        if (busy) busy->Close();
        window = nullptr;
        busy = nullptr;
    };
    auto future =
        std::async(std::launch::async, [&] { return export_chats(chats, path, format, db, options); });
    while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
            loop->YieldFor(progress ? wxEVT_CATEGORY_ALL : wxEVT_CATEGORY_ALL & ~wxEVT_CATEGORY_USER_INPUT);
        if (!window) continue;
        if (window->IsCancelled()) *cancelled = true;
        if (total > 0)
            window->Update(static_cast<int>(std::min<int64_t>(100, written->load() * 100 / total)));
        else
            window->Pulse();
    }
    try {
        ChatExportResult result = future.get();
        close();
        cleanup.succeeded();  // a Cancel after the last chat ended comes too late to undo the work
        return result;
    } catch (const Error& e) {
        close();
        cleanup.undo();
        if (cancelled->load() && e.kind() == "Cancelled") return std::nullopt;
        throw;
    } catch (...) {
        close();
        cleanup.undo();
        throw;
    }
}

}  // namespace parlaverse::gui
