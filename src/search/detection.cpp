/*
 * Walks folder trees, picks out the Skype databases and reports them from a background worker.
 * DetectDatabaseThread::process() reads the sequence made by detect_databases(); each read resumes
 * one shared Detection, which opens a place, takes folder after folder from its FolderWalk, prunes
 * the subfolders and returns as soon as a folder has hits. A candidate is settled by
 * is_skype_database(), which opens it read-only and queries it. find_databases() runs on the same
 * walk but settles for the file name and header. The walk advances only inside a read, so a caller
 * that stops reading also stops the disk access.
 */
#include "search/detection.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <set>

#include "core/conf.h"
#include "core/error.h"
#include "core/log.h"
#include "core/text.h"
#include "core/util.h"
#include "db/sqlite.h"

namespace fs = std::filesystem;

namespace parlaverse {

namespace {

// The length is given because the literal holds a NUL: built from the pointer alone, the view
// would end before it with 15 characters, and the comparison with 16 bytes read from a file would
// fail.
constexpr std::string_view SQLITE_HEADER{"SQLite format 3\0", 16};

// A folder tree walked top-down, depth first, names in sorted order.
// Subfolders are entered only when the caller passes them to descend(), so
// that it can prune; links to folders are never entered, so the walk ends
// even on trees with link cycles. Folders that cannot be read are passed over.
class FolderWalk {
public:
    struct Folder {
        fs::path path;
        std::vector<std::string> folders;
        std::vector<std::string> files;  // regular files (links followed)
    };

    explicit FolderWalk(fs::path root) { m_stack.push_back(std::move(root)); }

    // Returns one folder with its direct contents, or nothing once the stack is empty. The caller
    // has to pass the subfolders to descend() before the next call, otherwise the walk goes on
    // without them.
    std::optional<Folder> next() {
        while (!m_stack.empty()) {
            Folder folder;
            folder.path = std::move(m_stack.back());
            m_stack.pop_back();
            std::error_code ec;
            fs::directory_iterator it(folder.path, fs::directory_options::skip_permission_denied, ec);
            // Folders without read permission come back as empty listings through the option
            // above; other errors, such as a folder that has vanished since it was listed, land
            // here and the loop tries the next one.
            if (ec) continue;
            for (; it != fs::directory_iterator(); it.increment(ec)) {
                // A failure midway ends the listing, but the names gathered so far are still
                // returned.
                if (ec) break;
                std::error_code type_ec;
                std::string name = it->path().filename().string();
                if (it->is_directory(type_ec)) {
                    // is_directory() follows links, so a link to a folder gets this far and is
                    // dropped here, listed neither as a folder nor as a file.
                    if (!it->is_symlink(type_ec)) folder.folders.push_back(std::move(name));
                } else if (it->is_regular_file(type_ec)) {
                    // Only regular files: opening a pipe or device would block.
                    folder.files.push_back(std::move(name));
                }
            }
            // The order in which the system lists a folder is unspecified; sorting makes runs over
            // the same tree repeatable.
            std::sort(folder.folders.begin(), folder.folders.end());
            std::sort(folder.files.begin(), folder.files.end());
            return folder;
        }
        return std::nullopt;
    }

    void descend(const fs::path& parent, const std::vector<std::string>& names) {
        // Pushed last to first because the stack is read from its back: for "a" and "b", "b" goes
        // in first and "a" is walked next, with its whole subtree before "b".
        for (auto it = names.rbegin(); it != names.rend(); ++it) m_stack.push_back(parent / *it);
    }

private:
    std::vector<fs::path> m_stack;
};

bool has_sqlite_header(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::string head(SQLITE_HEADER.size(), '\0');
    // A file shorter than the header makes the read fail and counts as having none, as does one
    // that cannot be opened.
    if (!file.read(head.data(), static_cast<std::streamsize>(head.size()))) return false;
    return head == SQLITE_HEADER;
}

// One file reached by two routes gives one string here, which is what lets process() recognise it
// as already found. If the links cannot be resolved, the plain absolute path stands in.
std::string resolved(const fs::path& path) {
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    if (ec) real = fs::absolute(path, ec);
    return real.string();
}

// HOME wins when it is set and not empty; otherwise the folder comes from the user database.
// Absent when neither yields one.
std::optional<fs::path> home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() returns -1 when the system states no limit, hence the fallback size. The strings
    // of the entry point into this buffer, so the path has to be built before it goes out of
    // scope.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result &&
        result->pw_dir)
        return fs::path(result->pw_dir);
    return std::nullopt;
}

// The detection's progress through its places: one root or the working
// folder at a time, one folder per step.
class Detection {
public:
    Detection(std::function<bool()> progress, DetectionPlaces places)
        : m_progress(std::move(progress)), m_places(std::move(places)) {}

    // Runs until a folder yields hits, the places are used up or progress answers false. All
    // position is kept in members, so the next call continues with the following folder.
    std::optional<std::vector<std::string>> next() {
        while (!m_stopped) {
            if (!m_walk && !start_next_place()) return std::nullopt;
            if (!m_progress()) {
                m_stopped = true;
                break;
            }
            auto folder = m_walk->next();
            if (!folder) {
                // The tree is finished; without a walk, the next round moves on to the next place.
                m_walk.reset();
                continue;
            }
            std::string lower = ascii_lower(folder->path.filename().string());
            // Has to run before descend(), since only names still listed are walked. Under
            // "Roaming" with the subfolders "Mozilla" and "Skype", just "Skype" remains.
            if (m_restricted && (lower == "application data" || lower == "roaming"))
                std::erase_if(folder->folders,
                              [](const std::string& name) { return ascii_lower(name) != "skype"; });
            m_walk->descend(folder->path, folder->folders);

            std::vector<std::string> hits;
            for (const auto& name : folder->files) {
                if (m_restricted && ascii_lower(name) != "main.db") continue;
                if (!m_progress()) {
                    // Only the file loop ends here: hits already made in this folder are still
                    // returned below, and the call after that finds m_stopped set and reports the
                    // end.
                    m_stopped = true;
                    break;
                }
                fs::path path = folder->path / name;
                // Any file of the working folder may be a database; those
                // without the SQLite header are known not to be, unopened.
                if (!m_restricted && !has_sqlite_header(path)) continue;
                // The last argument turns error logging off in the working folder, where an SQLite
                // file of some other program is an ordinary find rather than a failure.
                if (is_skype_database(path, std::nullopt, m_restricted)) hits.push_back(resolved(path));
            }
            if (!hits.empty()) return hits;
        }
        return std::nullopt;
    }

private:
    // Opens a walk on the next place that exists and sets the restriction to match it. The index
    // runs one past the roots: with two roots, 0 and 1 are roots and 2 is the working folder.
    bool start_next_place() {
        while (m_place <= m_places.roots.size()) {
            size_t index = m_place++;
            bool is_root = index < m_places.roots.size();
            const fs::path& folder = is_root ? m_places.roots[index] : m_places.working_folder;
            std::error_code ec;
            // Places that are unset or missing are passed over silently; m_place has already moved
            // on, so they are not tried again.
            if (folder.empty() || !fs::is_directory(folder, ec)) continue;
            log::info("Looking for Skype databases under {}.", folder.string());
            m_walk.emplace(folder);
            m_restricted = is_root;
            return true;
        }
        return false;
    }

    std::function<bool()> m_progress;
    DetectionPlaces m_places;
    size_t m_place = 0;  // the next root to walk; roots.size(): the working folder
    std::optional<FolderWalk> m_walk;
    bool m_restricted = true;
    bool m_stopped = false;
};

}  // namespace

DetectionPlaces DetectionPlaces::defaults() {
    DetectionPlaces places;
    if (auto home = home_folder()) places.roots.push_back(*home);
    // The home folder often lies below "/home" and is then walked twice; process() drops the
    // repeated paths.
    places.roots.emplace_back("/home");
    std::error_code ec;
    // On failure the path comes back empty, which start_next_place() skips.
    places.working_folder = fs::current_path(ec);
    return places;
}

LazySequence<std::vector<std::string>> detect_databases(std::function<bool()> progress,
                                                        DetectionPlaces places) {
    // Shared ownership, because std::function needs a copyable target and the Detection must
    // outlive this call. Copies of the sequence's function therefore advance one common walk.
    auto detection = std::make_shared<Detection>(std::move(progress), std::move(places));
    return LazySequence<std::vector<std::string>>([detection] { return detection->next(); });
}

LazySequence<fs::path> find_databases(const fs::path& folder) {
    struct State {
        FolderWalk walk;
        std::vector<fs::path> pending;  // hits of the current folder, last first
    };
    auto state = std::make_shared<State>(State{FolderWalk(folder), {}});
    return LazySequence<fs::path>([state]() -> std::optional<fs::path> {
        while (state->pending.empty()) {
            auto current = state->walk.next();
            if (!current) return std::nullopt;
            state->walk.descend(current->path, current->folders);
            // Filled backwards so that taking from the back hands the files out in name order. The
            // subfolders are already on the stack by now, but pending hits are used up before the
            // walk moves on.
            for (auto it = current->files.rbegin(); it != current->files.rend(); ++it)
                if (is_sqlite_file(*it, current->path)) state->pending.push_back(current->path / *it);
        }
        fs::path path = std::move(state->pending.back());
        state->pending.pop_back();
        return path;
    });
}

bool is_skype_database(const fs::path& file, const std::optional<fs::path>& folder, bool log_errors) {
    fs::path path = folder ? *folder / file : file;
    try {
        Connection connection(path, Connection::Mode::ReadOnly);
        // Only a query that fails rules the file out. The row itself is ignored, so a database
        // whose tables are all empty still passes.
        for (const char* table : {"Accounts", "Conversations", "Messages"})
            connection.execute(std::string("SELECT id FROM ") + table + " LIMIT 1").next();
        return true;
    } catch (const std::exception& e) {
        if (log_errors) log::exception("Error checking file " + path.string() + ".", e);
        return false;
    }
}

std::optional<std::string> foreign_database_reason(const std::string& path) {
    std::error_code ec;
    // file_size() reports an error as a huge number, not as 0, so ec has to be looked at after it.
    if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) == 0 || ec) return std::nullopt;
    if (is_skype_database(path, std::nullopt, false)) return std::nullopt;
    std::vector<std::string> tables;
    try {
        Connection connection(path, Connection::Mode::ReadOnly);
        auto cursor = connection.execute("SELECT name FROM sqlite_master WHERE type = 'table'");
        while (auto row = cursor.next()) tables.push_back(ascii_lower(row->values()[0].text()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // A database without tables gets no objection, so that it can still be filled.
    if (tables.empty()) return std::nullopt;
    std::string shown = fs::absolute(path).lexically_normal().string();
    // The newer client keeps versioned tables (messagesv12, conversationsv14)
    // with JSON in nsp_data: nothing of it maps onto the old tables.
    for (const auto& table : tables)
        if (table.starts_with("messagesv") || table.starts_with("conversationsv"))
            return shown +
                   " is a database of the newer Skype client, which cannot be read; the account's history "
                   "can be read from the service's export archive with: create -i ARCHIVE NEW.db";
    return shown + " is not a Skype database (it lacks the Accounts, Conversations and Messages tables).";
}

bool is_sqlite_file(const fs::path& file, const std::optional<fs::path>& folder) {
    fs::path path = folder ? *folder / file : file;
    // The name is checked first because it costs no disk access.
    if (!ascii_lower(path.filename().string()).ends_with(".db")) return false;
    try {
        std::error_code ec;
        if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) == 0 || ec) return false;
        return has_sqlite_header(path);
    } catch (...) {
        return false;
    }
}

fs::path make_db_path(const std::string& username, const std::optional<fs::path>& folder) {
    fs::path directory = folder ? *folder : conf::get_path("VarDirectory");
    return directory / (user_file_stem(username) + ".main.db");
}

DetectDatabaseThread::DetectDatabaseThread(Callback callback, std::optional<DetectionPlaces> places)
    : WorkerThread(std::move(callback)), m_places(std::move(places)) {}

// shutdown() is called here and not left to the base class: process() reads m_places, which is
// already destroyed when the base destructor runs.
DetectDatabaseThread::~DetectDatabaseThread() { shutdown(); }

// Reads the detection folder by folder and posts what is new. The closing record is posted outside
// the try block, so it goes out after a normal end, a stop and an exception alike.
void DetectDatabaseThread::process(WorkRecord&) {
    std::set<std::string> found;
    WorkRecord last;
    try {
        auto detection = detect_databases([this] { return working(); },
                                          m_places ? *m_places : DetectionPlaces::defaults());
        while (auto paths = detection.next()) {
            std::vector<std::string> fresh;
            for (auto& path : *paths)
                if (found.insert(path).second) fresh.push_back(std::move(path));
            // Paths enter the found set before this test, so "count" includes those whose posting
            // was dropped.
            if (!fresh.empty() && !dropping_results())
                postback(WorkRecord().set("filenames", std::move(fresh)));
            if (!working()) break;
        }
    } catch (const std::exception& e) {
        log::exception("Error detecting databases.", e);
        last.set("error", format_trace(e)).set("error_short", format_exc(e));
    }
    postback(std::move(last.set("done", true).set("count", found.size())));
}

}  // namespace parlaverse
