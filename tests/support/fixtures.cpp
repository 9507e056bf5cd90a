/*
 * Makes test databases in two cached layers under PARLAVERSE_TEST_CACHE: the generator writes the
 * tiny database, and an SQL script run on a copy of it gives a derived one. A layer is remade when
 * it is missing or older than what it was made from, and tests get copies they can change freely.
 * Corpus inputs are not cached but built in the caller's folder from a script, a plain file or a
 * shortened tiny database. Generator and SQL failures come out as std::runtime_error.
 */
#include "support/fixtures.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <stdexcept>

namespace fs = std::filesystem;

namespace parlaverse::test {

namespace {

// The cached tiny database is current when it is newer than the generator
// that made it. Test processes run in parallel, so it is written under a
// name of its own and renamed into place.
fs::path cached_tiny() {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    fs::path cache = fs::path(PARLAVERSE_TEST_CACHE) / "tiny-seed1.db";
    std::error_code ec;
    auto made = fs::last_write_time(cache, ec);
    // A missing cache sets ec and leads on to generation instead of throwing.
    if (!ec && made >= fs::last_write_time(generator_path())) return cache;
    fs::create_directories(cache.parent_path());
    fs::path scratch = cache.string() + "." + std::to_string(::getpid()) + ".tmp";
    auto result = run_generator({"--preset", "tiny", "--seed", "1", "--quiet", "-o", scratch.string()});
    if (result.status != 0) throw std::runtime_error("parlaverse-gen failed: " + result.err);
    // Only a finished database reaches this rename, so a failed generator run leaves the old cache
    // as it was.
    fs::rename(scratch, cache);
    return cache;
}

void run_script(const fs::path& db_path, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open(db_path.c_str(), &db) != SQLITE_OK) {
        // SQLite can hand back a handle even when opening fails, so it is closed here too.
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + db_path.string());
    }
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    // The text belongs to SQLite and is copied before sqlite3_free releases it.
    std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error(db_path.filename().string() + ": " + message);
}

}  // namespace

fs::path generator_path() { return PARLAVERSE_GEN; }

ProcessResult run_generator(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {generator_path().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv);
}

fs::path tiny_database(const fs::path& folder, const std::string& name) {
    fs::path target = folder / name;
    fs::create_directories(folder);
    fs::copy_file(cached_tiny(), target, fs::copy_options::overwrite_existing);
    return target;
}

fs::path tiny_database_with(const fs::path& folder, const std::string& sql, const std::string& name) {
    static std::mutex mutex;
    fs::path cache;
    {
        // Taken before the lock inside cached_tiny, which never calls back here, so the two cannot
        // deadlock.
        std::lock_guard lock(mutex);
        fs::path tiny = cached_tiny();
        // The hash of the script is part of the name, so an edited script gets a new cache file.
        cache = fs::path(PARLAVERSE_TEST_CACHE) /
                ("tiny-seed1-" + std::to_string(std::hash<std::string>{}(sql)) + ".db");
        std::error_code ec;
        auto made = fs::last_write_time(cache, ec);
        if (ec || made < fs::last_write_time(tiny)) {
            fs::path scratch = cache.string() + "." + std::to_string(::getpid()) + ".tmp";
            fs::copy_file(tiny, scratch, fs::copy_options::overwrite_existing);
            run_script(scratch, sql);
            fs::rename(scratch, cache);
        }
    }
    fs::path target = folder / name;
    fs::create_directories(folder);
    fs::copy_file(cache, target, fs::copy_options::overwrite_existing);
    return target;
}

fs::path corpus_dir() { return fs::path(PARLAVERSE_SOURCE_DIR) / "tests" / "data"; }

std::vector<std::string> corpus_names() {
    std::vector<std::string> names = {"truncated.db"};
    for (const auto& entry : fs::directory_iterator(corpus_dir())) {
        fs::path file = entry.path().filename();
        if (file == "README.md") continue;
        names.push_back(file.extension() == ".sql" ? file.stem().string() + ".db" : file.string());
    }
    // Directory iteration has no fixed order; sorting gives the same list on each run.
    std::sort(names.begin(), names.end());
    return names;
}

fs::path corpus_file(const std::string& name, const fs::path& folder) {
    fs::create_directories(folder);
    fs::path target = folder / name;
    if (name == "truncated.db") {
        fs::path whole = tiny_database(folder, "whole.db");
        auto size = fs::file_size(whole);
        fs::rename(whole, target);
        // Multiplying first keeps the integer division exact enough: 100001 bytes give 200002 / 5
        // = 40000.
        fs::resize_file(target, size * 2 / 5);
        return target;
    }
    fs::path script = corpus_dir() / (fs::path(name).stem().string() + ".sql");
    if (fs::exists(script)) {
        std::string sql = read_file(script);
        // SQLite would open a leftover database and run the script on top of it; once removed, the
        // file starts empty.
        fs::remove(target);
        if (sql.rfind("-- base: tiny", 0) == 0) tiny_database(folder, name);
        run_script(target, sql);
        return target;
    }
    fs::copy_file(corpus_dir() / name, target, fs::copy_options::overwrite_existing);
    return target;
}

}  // namespace parlaverse::test
