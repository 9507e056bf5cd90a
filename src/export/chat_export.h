#pragma once
// Export files: chats as HTML, text, CSV or workbooks (one file per chat, or
// one workbook with a sheet per chat), contact lists, and the rows of a
// table or query. HTML and text go through the templates; CSV and workbooks
// through the writers. Everything streams: messages are read one at a time,
// the message part of a document goes through a temporary file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.h"
#include "db/records.h"

namespace parlaverse {

class Connection;
class SkypeDatabase;

/// File-dialog filters and extensions of the export formats.
extern const std::string CHAT_WILDCARD;
extern const std::vector<std::string> CHAT_EXTS;
extern const std::string CHAT_WILDCARD_SINGLEFILE;
extern const std::vector<std::string> CHAT_EXTS_SINGLEFILE;
extern const std::string CONTACT_WILDCARD;
extern const std::vector<std::string> CONTACT_EXTS;
extern const std::string DATA_WILDCARD;
extern const std::vector<std::string> DATA_EXTS;
extern const std::string IMAGE_WILDCARD;
extern const std::vector<std::string> IMAGE_EXTS;

/// The format of an entry of CHAT_WILDCARD (an index out of range is taken
/// as the nearest), and whether it is the HTML entry that copies shared files.
struct ChatFormatChoice {
    std::string format;
    bool files_folder = false;
};
ChatFormatChoice chat_format_choice(int filter_index);

/// Messages handed out one at a time; absent at the end.
using MessagePull = std::function<std::optional<MessageRecord>()>;

struct ChatExportOptions {
    bool multi = false;         // every chat into its own file under a folder
    bool files_folder = false;  // HTML: shared files copied into a folder beside each file
    Timestamp start, end;       // exclusive bounds, UTC seconds
    std::optional<std::vector<MessageRecord>> messages;  // instead of querying
    bool noskip = false;                                 // export chats without messages too
    /// Messages exported so far. Chats are exported on several threads at
    /// once; the calls come one at a time, from any of them.
    std::function<void(int64_t)> progress;
    /// Reads the chats' messages through this connection to the database's
    /// file instead of the database's own (an export thread's reader).
    const Connection* reader = nullptr;
    /// Threads to export many chats on: 0 for one per core (at most 4).
    size_t threads = 0;
};

struct ChatExportResult {
    std::vector<std::filesystem::path> files;
    int64_t chats = 0;
    int64_t messages = 0;
};

/// Exports chats as "html", "txt", "csv" or "xlsx"; path is a folder with
/// multi, else a file (for "xlsx" without multi: one workbook of all chats).
ChatExportResult export_chats(const std::vector<ChatPtr>& chats, const std::filesystem::path& path,
                              const std::string& format, SkypeDatabase& db,
                              const ChatExportOptions& options = {});

/// One chat as HTML (file name ending ".html") or text; (1 when a message
/// was exported else 0, messages exported).
std::pair<int64_t, int64_t> export_chat_template(const ChatPtr& chat, const std::filesystem::path& filename,
                                                 SkypeDatabase& db, MessagePull messages,
                                                 const ChatExportOptions& options = {});
/// One chat as CSV: (1, messages exported).
std::pair<int64_t, int64_t> export_chat_csv(const ChatPtr& chat, const std::filesystem::path& filename,
                                            SkypeDatabase& db, MessagePull messages,
                                            const ChatExportOptions& options = {});
/// Chats as sheets of one workbook: (chats with messages, messages exported).
std::pair<int64_t, int64_t> export_chats_xlsx(const std::vector<ChatPtr>& chats,
                                              const std::filesystem::path& filename, SkypeDatabase& db,
                                              const ChatExportOptions& options = {});

/// Contacts with their statistics as "html", "txt", "csv" or "xlsx".
void export_contacts(const std::vector<ContactPtr>& contacts, const std::filesystem::path& filename,
                     const std::string& format, SkypeDatabase& db);

/// The rows of a table or query: format by the file's extension (".html",
/// ".csv", ".sql", ".xlsx"). Returns true when done.
struct GridSource {
    std::vector<std::string> columns;
    std::function<std::optional<Row>()> next;  // rows one at a time
    int64_t row_count = 0;
};
bool export_grid(GridSource grid, const std::filesystem::path& filename, const std::string& title,
                 SkypeDatabase& db, const std::string& sql_query = "", const std::string& table = "");

/// Every carriage return, line feed and CR LF pair as newline.
std::string convert_lf(std::string_view text, std::string_view newline = "\n");

/// A name template such as "Export from %(name)s" filled from values
/// (missing names as empty text, "%%" as "%").
std::string fill_name_template(const std::string& pattern, const std::map<std::string, std::string>& values);

/// The chat's fields by name, for filling name templates.
std::map<std::string, std::string> chat_name_fields(const ChatRecord& chat);

/// Installs the export's markup (quote frame, shared files and media) into
/// the message renderer; safe to call any number of times.
void install_markup_hooks();

}  // namespace parlaverse
