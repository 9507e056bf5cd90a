#include "gui/app/export_run.h"

#include <wx/timer.h>
#include <wx/weakref.h>

#include <atomic>
#include <memory>
#include <set>
#include <system_error>

#include "core/error.h"
#include "core/util.h"
#include "gui/app/operation.h"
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

bool start_chat_export(Operation& operation, wxWindow* parent, ChatExportJob job, ChatExportDone done,
                       std::function<void()> stopped) {
    if (operation.running()) return false;
    // What the window thread keeps of the export while it runs.
    struct State {
        std::unique_ptr<Cleanup> cleanup;
        wxWeakRef<ProgressWindow> window;
        wxWeakRef<BusyPanel> busy;
        wxTimer timer;
        std::atomic<int64_t> written{0};
        std::atomic<bool> cancelled{false};
        int64_t total = 0;
        std::optional<ChatExportResult> result;

        void close() {
            timer.Stop();
            if (window) window->Destroy();
            if (busy) busy->Close();
        }
    };
    auto state = std::make_shared<State>();
    state->cleanup = std::make_unique<Cleanup>(job.path, job.options.multi, job.format);
    for (const auto& chat : job.chats) state->total += chat->message_count.value_or(0);
    if (job.options.messages) state->total = static_cast<int64_t>(job.options.messages->size());
    // Copies: the window's statistics go on filling its own records meanwhile.
    for (auto& chat : job.chats) chat = std::make_shared<ChatRecord>(*chat);

    if (job.progress) {
        state->window = new ProgressWindow(wxGetTopLevelParent(parent), "Exporting", job.message, 100, true);
        state->window->Show();
    } else {
        state->busy = new BusyPanel(parent, job.message);
    }
    state->timer.Bind(wxEVT_TIMER, [state = state.get()](wxTimerEvent&) {
        if (!state->window) return;
        if (state->window->IsCancelled()) state->cancelled = true;
        if (state->total > 0)
            state->window->Update(
                static_cast<int>(std::min<int64_t>(100, state->written.load() * 100 / state->total)));
        else
            state->window->Pulse();
    });
    state->timer.Start(100);

    auto work = [state, job = std::move(job)](const std::atomic<bool>& stop) mutable {
        ChatExportOptions options = std::move(job.options);
        auto given = std::move(options.progress);
        options.progress = [&stop, state = state.get(), given](int64_t count) {
            state->written.store(count);
            if (given) given(count);
            if (stop.load() || state->cancelled.load()) throw Error("Cancelled", "export cancelled");
        };
        state->result = export_chats(job.chats, job.path, job.format, *job.db, options);
    };
    auto finished = [state, done = std::move(done)](std::exception_ptr error) {
        state->close();
        if (!error) {
            state->cleanup
                ->succeeded();  // a Cancel after the last chat ended comes too late to undo the work
            done(std::move(state->result), nullptr);
            return;
        }
        state->cleanup->undo();
        try {
            std::rethrow_exception(error);
        } catch (const Error& e) {
            if (state->cancelled.load() && e.kind() == "Cancelled") {
                done(std::nullopt, nullptr);
                return;
            }
        } catch (...) {
        }
        done(std::nullopt, error);
    };
    auto undo = [state, stopped = std::move(stopped)] {
        state->close();
        state->cleanup->undo();
        if (stopped) stopped();
    };
    return operation.start(parent, "Export", std::move(work), std::move(finished), std::move(undo));
}

}  // namespace parlaverse::gui
