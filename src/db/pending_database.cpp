/*
 * Builds a database under a temporary name and moves it to its final name in one last step. The
 * constructor works out both names and clears leftovers, the caller then fills and closes the
 * file, and commit() renames the shared files folder first and the database last, so that the
 * final database name appears once its folder is in place. The m_committed flag tells the
 * destructor whether to discard.
 */
#include "db/pending_database.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "core/error.h"
#include "core/log.h"
#include "db/skype_database.h"

namespace fs = std::filesystem;

namespace parlaverse {

namespace {

// SQLite names its side files by adding a suffix to the database name; the empty suffix stands for
// the database itself. Errors land in ec and are dropped.
void remove_database_files(const fs::path& path) noexcept {
    std::error_code ec;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) fs::remove(path.string() + suffix, ec);
}

// symlink_status does not follow links, so a link to a missing file also counts as taken.
bool taken(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Renames from to to unless to exists, atomically where the file system
// allows it.
void rename_new(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    int code = errno;
    if (code == EEXIST) throw Error("FileExistsError", to.string() + " already exists");
    // These two codes mean that the kernel or file system lacks RENAME_NOREPLACE; the check and
    // the rename are then two separate steps.
    if (code != EINVAL && code != ENOSYS)
        throw OsError(
            code, "could not rename " + from.string() + " to " + to.string() + ": " + std::strerror(code));
    if (taken(to)) throw Error("FileExistsError", to.string() + " already exists");
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec)
        throw OsError(ec.value(),
                      "could not rename " + from.string() + " to " + to.string() + ": " + ec.message());
}

}  // namespace

PendingDatabase::PendingDatabase(fs::path target)
    : m_target(std::move(target)), m_path(m_target.string() + ".part") {
    m_share = SkypeDatabase::default_share_path(m_path.string());
    m_target_share = SkypeDatabase::default_share_path(m_target.string());
    // What an earlier run left under the temporary name was never finished.
    std::error_code ec;
    if (taken(m_path)) log::info("Removing unfinished {} left by an earlier run.", m_path.string());
    remove_database_files(m_path);
    if (has_own_share_folder()) fs::remove_all(m_share, ec);
}

PendingDatabase::~PendingDatabase() {
    if (!m_committed) discard();
}

void PendingDatabase::commit(bool replace) {
    std::error_code ec;
    bool moved_share = false;
    if (has_own_share_folder() && fs::is_directory(m_share, ec)) {
        // An empty folder under the final name holds nothing to keep.
        if (fs::is_directory(m_target_share, ec) && fs::is_empty(m_target_share, ec))
            fs::remove(m_target_share, ec);
        rename_new(m_share, m_target_share);
        moved_share = true;
    }
    try {
        if (replace) {
            fs::rename(m_path, m_target);
        } else {
            rename_new(m_path, m_target);
        }
    } catch (...) {
        // Puts the folder back so that discard() finds it; using ec keeps the first exception as
        // the one thrown on.
        if (moved_share) fs::rename(m_target_share, m_share, ec);
        throw;
    }
    m_committed = true;
}

void PendingDatabase::discard() noexcept {
    remove_database_files(m_path);
    std::error_code ec;
    if (has_own_share_folder()) fs::remove_all(m_share, ec);
}

}  // namespace parlaverse
