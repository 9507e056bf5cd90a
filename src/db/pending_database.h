#pragma once
// A new database file made under a temporary name beside its final one and
// given the final name only when complete, so that a run killed part-way
// (a signal, a power cut) leaves either no file under that name or a
// finished one, never a half-made database that looks whole.

#include <filesystem>

namespace parlaverse {

class PendingDatabase {
public:
    /// Prepares to make target: the database is written at path() ("NAME.part"
    /// beside it), its shared files folder wherever the settings put it for
    /// that name. A leftover of an earlier run under the temporary name is
    /// removed, with its journal and that folder.
    explicit PendingDatabase(std::filesystem::path target);
    /// Discards the temporary file unless committed.
    ~PendingDatabase();
    PendingDatabase(const PendingDatabase&) = delete;
    PendingDatabase& operator=(const PendingDatabase&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    const std::filesystem::path& target() const { return m_target; }

    /// Gives the closed database its final name, and first its shared files
    /// folder when the temporary name has one of its own. Throws
    /// FileExistsError when a final name is taken (replace allows replacing
    /// the target file, never a folder), OSError when renaming fails; the
    /// temporary file is then kept for discard().
    void commit(bool replace = false);
    /// Removes the temporary database, its journals and its own shared files
    /// folder; nothing under the final names is touched.
    void discard() noexcept;
    /// Whether the shared files of the temporary database go into a folder
    /// of its own (false when the settings give every database one folder).
    bool has_own_share_folder() const { return m_share != m_target_share; }

private:
    std::filesystem::path m_target, m_path;
    std::filesystem::path m_share, m_target_share;
    bool m_committed = false;
};

}  // namespace parlaverse
