// The archive import's orchestration: the database made for it, and
// export_read running the reading stage on a thread of its own while this
// thread writes. The stages: archive_tar (the TAR and its media),
// archive_account, archive_events (the JSON reader), archive_kinds (the
// message kinds), archive_writer (the database writer).
#include "live/skype_export.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "core/error.h"
#include "core/log.h"
#include "core/read_ahead.h"
#include "live/archive_events.h"
#include "live/archive_tar.h"
#include "live/archive_writer.h"

namespace fs = std::filesystem;

namespace parlaverse::live {

// SkypeExport

fs::path SkypeExport::make_database_path(const std::optional<fs::path>& db_path) {
    if (db_path) return *db_path;
    std::string pattern = (fs::temp_directory_path() / "parlaverse_export_XXXXXX.db").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    int fd = mkstemps(buffer.data(), 3);
    if (fd < 0) throw Error("OSError", "could not create a temporary database file");
    ::close(fd);
    return fs::path(buffer.data());
}

SkypeExport::SkypeExport(const fs::path& archive, const std::optional<fs::path>& db_path)
    : SkypeDatabase(make_database_path(db_path), true, true), m_temporary(!db_path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(archive, ec);
    m_archive = (ec ? archive : absolute).string();
    try {
        ensure_schema();
        struct stat st {};
        if (::stat(m_archive.c_str(), &st) == 0) set_fileinfo(st.st_size, st.st_mtime);
    } catch (...) {
        close();
        throw;
    }
}

SkypeExport::~SkypeExport() {
    try {
        close();
    } catch (...) {
    }
}

void SkypeExport::close() {
    SkypeDatabase::close();
    if (m_temporary) {
        std::error_code ec;
        fs::remove(filename(), ec);
    }
}

void SkypeExport::export_read(const ExportProgress& progress) {
    log::info("Reading Skype export archive {} into {}.", m_archive, filename());
    struct Finally {
        SkypeExport& db;
        ~Finally() {
            db.clear_cache();
            db.m_read = true;
        }
    } finally{*this};
    auto stream = export_open(m_archive);
    bool tar = dynamic_cast<ArchiveStream*>(stream.get()) != nullptr;
    Reader reader(*this, progress, tar);
    // The JSON is read on a thread of its own while this one writes: the
    // parser's work and the writing's are about even. The connection, its
    // transaction and statements stay on this thread.
    Channel<ReadBatch> channel(READ_BATCHES);
    EventReader events(channel, m_archive);
    std::thread thread([&] { events.run(*stream); });
    // Cancelling releases a reading thread waiting for room, and stops it
    // at its next event.
    auto stop_reading = [&] {
        channel.cancel();
        thread.join();
    };
    bool whole = false;
    try {
        whole = reader.write(channel);
    } catch (...) {
        stop_reading();
        // What was read before the failure stays.
        reader.abort();
        throw;
    }
    stop_reading();
    if (whole)
        reader.finish();
    else
        reader.commit();
}

}  // namespace parlaverse::live
