/*
 * Exports all chats of one database file, either into a new folder of files or into a single xlsx
 * workbook. The start method runs on the window thread through the refusals, the opening of a
 * separate connection, the file dialog and the making of the folder, then hands a job to
 * start_chat_export. Until that hand-over succeeds, each early exit has to close the connection
 * and report the end of the run itself. Afterwards the callbacks given with the job take over
 * closing the connection.
 */
#include "gui/app/dblist/database_export.h"

#include <wx/window.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "core/conf.h"
#include "core/error.h"
#include "core/log.h"
#include "core/text.h"
#include "core/util.h"
#include "db/skype_database.h"
#include "export/chat_export.h"
#include "gui/app/dblist/common.h"
#include "gui/app/export_run.h"
#include "gui/app/window_state.h"
#include "gui/controls/ask.h"

namespace fs = std::filesystem;

namespace parlaverse::gui {

using namespace dblist;

WholeDatabaseExport::WholeDatabaseExport(wxWindow* host, WindowState& state,
                                         std::function<void(bool running)> running_changed)
    : m_host(host), m_state(state), m_running_changed(std::move(running_changed)) {}

void WholeDatabaseExport::start(const std::string& filename, bool single_workbook) {
    // Both refusals come before m_running_changed(true), so they return with nothing to undo.
    if (m_state.is_importing(filename)) {
        ask(wx(importing_refusal(filename, "export")), wxOK | wxICON_WARNING, m_host);
        return;
    }
    if (m_operation.running()) {
        ask("An export is currently in progress, cannot export.", wxOK | wxICON_WARNING, m_host);
        return;
    }
    // Called here and below without a test for an empty function, so the constructor must be given
    // a callable one.
    m_running_changed(true);
    auto restore = [&] { m_running_changed(false); };

    // A connection of the export's own, read beside the window thread: a
    // page of the same file may close meanwhile.
    std::shared_ptr<SkypeDatabase> db;
    std::map<std::string, std::string> fields;
    // The pointer is still null when the constructor of SkypeDatabase threw, hence the test.
    auto release = [&] {
        if (db) db->close();
    };
    try {
        db = std::make_shared<SkypeDatabase>(filename);
        if (db->account()) {
            const Row& account = *db->account();
            // Every account column becomes a text field under its own name, for the file name
            // template to draw on. A database without an account leaves only the field set below.
            for (size_t i = 0; i < account.size(); ++i)
                fields[account.names()[i]] = account.values()[i].text();
        }
    } catch (const std::exception& e) {
        ask(wx(format("Cannot export {}. Not a valid Skype database?", filename)), wxOK | wxICON_WARNING,
            m_host);
        release();
        restore();
        return;
    }
    // Set after the account's columns so that it replaces one of the same name: for /data/main.db
    // the template gets main.db.
    fields["skypename"] = fs::path(filename).filename().string();
    std::string export_name = safe_filename(fill_name_template(conf::get_string("ExportDbTemplate"), fields));

    FileRequest request;
    if (single_workbook) {
        request.message = "Save chats file";
        request.name = export_name;
        request.wildcard = CHAT_WILDCARD_SINGLEFILE;
        request.overwrite_prompt = true;
    } else {
        request.message = "Choose folder where to save chat files";
        request.overwrite_prompt = false;
        request.name = "Filename will be ignored";
        request.wildcard = CHAT_WILDCARD;
        // The dialog takes a position, not an extension, so CHAT_EXTS must keep the order of the
        // filters in CHAT_WILDCARD.
        request.filter_index =
            static_cast<int>(std::find(CHAT_EXTS.begin(), CHAT_EXTS.end(), "html") - CHAT_EXTS.begin());
    }
    auto answer = ask_file(request, m_host);
    // An empty path means the dialog was cancelled. Nothing has been written yet, so closing the
    // connection is enough.
    if (answer.path.empty()) {
        release();
        restore();
        return;
    }
    std::vector<TableInfo> tables = db->get_tables();
    // A file can open without error and still lack the chats table. Names are compared in lower
    // case, so Conversations matches.
    if (std::none_of(tables.begin(), tables.end(),
                     [](const TableInfo& t) { return ascii_lower(t.name) == "conversations"; })) {
        ask(wx(format("Cannot export {}. Not a valid Skype database?", filename)), wxOK | wxICON_WARNING,
            m_host);
        release();
        restore();
        return;
    }
    std::string format_name = single_workbook ? "xlsx" : chat_format_choice(answer.filter_index).format;
    ChatExportOptions options;
    options.multi = !single_workbook;
    options.files_folder = !single_workbook && chat_format_choice(answer.filter_index).files_folder;
    fs::path target = answer.path;
    if (!single_workbook) {
        // Only the folder of the answer counts, the name in the dialog is dropped: /out/anything
        // with the export name Chats leads to /out/Chats, passed through unique_path.
        target = unique_path(fs::path(answer.path).parent_path() / export_name);
        // This step stands outside the try blocks, so the overload that fills an error code is
        // used and the failure is handled here.
        std::error_code ec;
        fs::create_directories(target, ec);
        if (ec) {
            status(format("Failed to create directory {}: {}", target.string(), ec.message()));
            ask(wx(format("Failed to create directory {}:\n\n{}", target.string(), ec.message())),
                wxOK | wxICON_ERROR, m_host);
            release();
            restore();
            return;
        }
    }
    std::string upper = format_name;
    // The character is taken as unsigned because toupper is undefined for negative values. The
    // result serves the messages only; the job gets the format name in its original case.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    std::string message =
        format("Exporting all chats from \"{}\"\nas {} under {}.", filename, upper, target.string());
    try {
        // Read before the operation starts, so a failure here ends in the catch below and not in
        // the done callback.
        std::vector<ChatPtr> chats = db->get_conversations();
        db->get_conversations_stats(chats);
        ChatExportJob job{std::move(chats), target, format_name, db, std::move(options), wx(message), true};
        // Captures copies, since it can run after start has returned and its locals are gone. An
        // error means failure, a result means success, and neither means the export was cancelled.
        auto done = [this, db, filename, upper, target, single_workbook](
                        std::optional<ChatExportResult> result, std::exception_ptr error) {
            if (error) {
                with_exception(error, [&](const std::exception& e) { failed(e); });
            } else if (result) {
                status_logged(format(
                    "Exported {} and {} from {} as {} under {}.", plural("chat", result->chats, commas()),
                    plural("message", result->messages, commas()), filename, upper, target.string()));
                if (conf::get_bool("ExportFileAutoOpen")) open_file(target.string());
            } else {
                // Removing a folder that still holds files fails, and the error code swallows
                // that, so files already exported stay in place.
                std::error_code ec;
                if (!single_workbook)
                    fs::remove(target, ec);  // the folder made for the export, when left empty
                status_logged("Export cancelled.");
            }
            db->close();
            m_running_changed(false);
        };
        // Stopped with the tab: the database's own connection goes with it.
        auto stopped = [db] { db->close(); };
        // True means the callbacks now end the run, so start must not release anything. On false,
        // control falls to the release and restore at the end, as it does after an exception.
        if (start_chat_export(m_operation, m_host, std::move(job), std::move(done), std::move(stopped)))
            return;
    } catch (const std::exception& e) {
        failed(e);
    }
    release();
    restore();
}

// Only reports the error: a short form in the status bar, the trace in the dialog. Closing the
// connection and ending the running state stay with the callers, start and its done callback.
void WholeDatabaseExport::failed(const std::exception& e) {
    log::exception("Error exporting chats.", e);
    status(format("Error exporting chats: {}", format_exc(e)));
    ask(wx(format("Error exporting chats:\n\n{}", format_trace(e))), wxOK | wxICON_ERROR, m_host);
}

}  // namespace parlaverse::gui
