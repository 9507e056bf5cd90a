/*
 * Saves a grid's rows to a file the user picks. The dialog and the gathering of the rows come
 * first; the writing and the report are then handed to the host as two callbacks of one operation.
 * The writing callback captures the rows, the database handle and the strings it needs, not the
 * model or the window.
 */
#include "gui/app/tables/grid_export.h"

#include <fmt/format.h>

#include <filesystem>
#include <memory>

#include "core/conf.h"
#include "core/error.h"
#include "core/log.h"
#include "core/text.h"
#include "core/util.h"
#include "db/skype_database.h"
#include "export/chat_export.h"
#include "gui/app/page_text.h"
#include "gui/app/tables/sqlite_grid.h"
#include "gui/app/tables/tables_tab_host.h"
#include "gui/controls/ask.h"

namespace fs = std::filesystem;

namespace parlaverse::gui {

using namespace page_text;

bool export_grid_rows(TablesTabHost& host, wxWindow* parent, const SqliteGridBase& model,
                      const std::string& title, const wxString& message, const std::string& sql) {
    // Checked before the dialog, so that nobody picks a file for an export that cannot start.
    if (host.refuse_while_busy("export")) return false;
    FileRequest request;
    request.message = message;
    request.name = safe_filename(title);
    request.wildcard = DATA_WILDCARD;
    request.filter_index = 2;  // HTML
    request.folder = fs::current_path().string();
    FileAnswer answer = ask_file(request, parent);
    if (answer.path.empty()) return false;
    // The rows are written in the chosen filter's format, which the file's extension names.
    size_t index =
        std::min<size_t>(static_cast<size_t>(std::max(answer.filter_index, 0)), DATA_EXTS.size() - 1);
    fs::path path = answer.path;
    // The extension is added, not replaced: with "html" chosen, "rows.txt" becomes
    // "rows.txt.html", while "rows.HTML" stays as it is.
    if (ascii_lower(path.extension().string()) != "." + DATA_EXTS[index]) path += "." + DATA_EXTS[index];
    std::string target = path.string();

    // Shared, because the work and the source's next function must advance the same iterator and a
    // std::function has to be copyable.
    auto rows = std::make_shared<GridRows>(model.GetRowIterator());
    std::shared_ptr<SkypeDatabase> db = host.db();
    std::string table = model.table();
    std::string text = fmt::format("Exporting \"{}\".", target);
    status(text);
    return host.begin_operation(
        "Export", u(text),
        [rows, db, target, title, sql, table](const std::atomic<bool>&) {
            GridSource source;
            source.columns = rows->columns();
            source.row_count = rows->row_count();
            source.next = [rows] { return rows->next(); };
            export_grid(std::move(source), target, title, *db, sql, table);
        },
        [target, parent = wxWeakRef<wxWindow>(parent)](std::exception_ptr error) {
            // An empty pointer means success. The window may have closed during the export, and
            // then the message box simply gets no parent.
            if (error) {
                with_exception(error, [&](const std::exception& e) {
                    status("Error saving {}: {}", target, format_exc(e));
                    log::exception("Error saving " + target + ".", e);
                    ask(u(fmt::format("Error saving {}:\n\n{}", target, format_trace(e))),
                        wxOK | wxICON_ERROR, parent.get());
                });
                return;
            }
            status_logged(fmt::format("Exported {}.", target));
            if (conf::get_bool("ExportFileAutoOpen")) (void)open_file(target);
        },
        nullptr);
}

}  // namespace parlaverse::gui
