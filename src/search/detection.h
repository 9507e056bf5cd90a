#pragma once
// Finding Skype databases on disk: the detection that walks the usual places,
// the search of one folder for SQLite files, the checks of single files, the
// name of a new database file, and the worker that runs the detection in the
// background.

#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/worker.h"

namespace parlaverse {

/// A sequence computed one value at a time as it is read: next(), or a
/// range for. Reading it on one thread at a time is the caller's part.
template <typename T>
class LazySequence {
public:
    using Next = std::function<std::optional<T>()>;
    explicit LazySequence(Next next) : m_next(std::move(next)) {}

    /// The next value, or absent at the end.
    std::optional<T> next() {
        if (m_done) return std::nullopt;
        std::optional<T> value = m_next();
        if (!value) m_done = true;
        return value;
    }

    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        explicit iterator(LazySequence* sequence) : m_sequence(sequence), m_value(sequence->next()) {}
        const T& operator*() const { return *m_value; }
        const T* operator->() const { return &*m_value; }
        iterator& operator++() {
            m_value = m_sequence->next();
            return *this;
        }
        void operator++(int) { ++*this; }
        bool operator==(std::default_sentinel_t) const { return !m_value.has_value(); }

    private:
        LazySequence* m_sequence = nullptr;
        std::optional<T> m_value;
    };
    iterator begin() { return iterator(this); }
    std::default_sentinel_t end() { return {}; }

private:
    Next m_next;
    bool m_done = false;
};

/// Where detection looks.
struct DetectionPlaces {
    /// Walked in order; in folders named "application data" or "roaming" only
    /// subfolders named "skype" go on, and only files named "main.db" are tested.
    std::vector<std::filesystem::path> roots;
    /// Walked last, without restriction: every file is tested.
    std::filesystem::path working_folder;

    /// The user's home folder, then "/home"; the current working folder.
    static DetectionPlaces defaults();
};

/// Lists of absolute paths (links resolved) of the Skype databases found,
/// one list per folder that holds any. progress is asked before every folder
/// and every file tested; a false answer ends the detection.
LazySequence<std::vector<std::string>> detect_databases(std::function<bool()> progress,
                                                        DetectionPlaces places = DetectionPlaces::defaults());

/// Paths (folder joined with name) of the SQLite files below folder.
LazySequence<std::filesystem::path> find_databases(const std::filesystem::path& folder);

/// Whether the file (inside folder, when given) opens as a Skype database:
/// Accounts, Conversations and Messages all answer a query on their "id".
/// A failure logs "Error checking file %s." unless log_errors is false.
bool is_skype_database(const std::filesystem::path& file,
                       const std::optional<std::filesystem::path>& folder = std::nullopt,
                       bool log_errors = true);

/// Why an SQLite file is not a Skype database of the layout this program
/// reads (the newer client's, another program's): one sentence naming the
/// file, as the commands and the window show it. Absent for a Skype
/// database, a missing or empty file, one without tables (to be made or
/// filled), and a file that is not SQLite at all (opening it says why).
std::optional<std::string> foreign_database_reason(const std::string& path);

/// Whether the file (inside folder, when given) is named "*.db", is not empty
/// and starts with the SQLite file header.
bool is_sqlite_file(const std::filesystem::path& file,
                    const std::optional<std::filesystem::path>& folder = std::nullopt);

/// The default path of a new database of the user: the name made safe for
/// file names (with "_" and the name's hash appended when that changed it)
/// and ".main.db", in folder or else in the setting VarDirectory.
std::filesystem::path make_db_path(const std::string& username,
                                   const std::optional<std::filesystem::path>& folder = std::nullopt);

/// Runs the detection for every work item (any item will do). Posts
/// "filenames" (std::vector<std::string>: the paths not posted before in this
/// run, one folder's worth at a time) unless results are dropped, and at the
/// end "done" with "count" (distinct paths found), also when stopped. An
/// unexpected failure adds "error" and "error_short" to that last record.
class DetectDatabaseThread final : public WorkerThread {
public:
    /// Looks in places when given, else in DetectionPlaces::defaults() as
    /// they are when each item starts.
    explicit DetectDatabaseThread(Callback callback, std::optional<DetectionPlaces> places = std::nullopt);
    ~DetectDatabaseThread() override;

protected:
    void process(WorkRecord& item) override;

private:
    const std::optional<DetectionPlaces> m_places;
};

}  // namespace parlaverse
