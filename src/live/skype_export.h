#pragma once
// The online service's chat-history export archive read into a Skype
// database: a messages.json file, or a TAR holding it, with the shared media
// beside it. The JSON is read event by event, so any size reads in constant
// memory.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/worker.h"
#include "db/skype_database.h"

namespace parlaverse::live {

/// Receives progress records ("counts": std::map<std::string, int64_t> of
/// "chats", "messages" and, once any file was stored, "shared_files");
/// answers whether to go on.
using ExportProgress = std::function<bool(const WorkRecord&)>;

/// A Skype database filled from an export archive: a named new file, or a
/// temporary one that lives while the object does. Reports the archive's
/// size and time as its own; its text form is the archive path.
class SkypeExport : public SkypeDatabase {
public:
    /// Creates the database anew (an existing file is overwritten), or a
    /// temporary ".db" file without a path, with the full Skype schema.
    explicit SkypeExport(const std::filesystem::path& archive,
                         const std::optional<std::filesystem::path>& db_path = std::nullopt);
    ~SkypeExport() override;

    /// Reads the whole archive into the database. Rows read before a failure
    /// or a stop stay; the failure is thrown.
    void export_read(const ExportProgress& progress = nullptr);
    /// Closes the database, deleting it when temporary.
    void close() override;

    const std::string& archive_path() const { return m_archive; }
    const std::string& str() const override { return m_archive; }
    bool is_read() const { return m_read; }
    bool is_temporary() const { return m_temporary; }

private:
    class Reader;

    static std::filesystem::path make_database_path(const std::optional<std::filesystem::path>& db_path);

    std::string m_archive;
    bool m_read = false;
    bool m_temporary = false;
};

/// The archive's messages.json as a stream: the TAR member of that name, else
/// the file itself.
std::unique_ptr<std::istream> export_open(const std::filesystem::path& path);

/// Runs nlohmann's event-driven parser over the stream, handing the events to
/// sax; nothing of the stream is kept beyond the value being read. What
/// nlohmann's sax_parse returns: false when sax stopped.
bool export_parse(std::istream& stream, nlohmann::json_sax<nlohmann::json>& sax);

/// The account name from the archive's "userId", reading only until it; absent
/// when the archive has none. Throws for an unreadable file or broken JSON
/// before the key.
std::optional<std::string> export_get_account(const std::filesystem::path& path);

}  // namespace parlaverse::live
