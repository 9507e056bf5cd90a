/*
 * Each operation reads a setting through conf, edits the copy in memory and stores the result
 * under the same name; nothing is cached between calls. DBFiles, RecentFiles and LastSelectedFiles
 * are plain lists of paths, while the other settings are objects keyed by path, so removal uses
 * without() for the first kind and drop_keys() for the second. Paths are compared as exact strings
 * throughout.
 */
#include "core/database_files.h"

#include <algorithm>

#include "core/conf.h"

namespace parlaverse::database_files {

namespace {

std::vector<std::string> without(std::vector<std::string> list, const std::set<std::string>& drop) {
    std::erase_if(list, [&](const std::string& item) { return drop.count(item) > 0; });
    return list;
}

// A setting that maps database paths to values, without the keys.
void drop_keys(const char* name, const std::set<std::string>& keys) {
    // A setting that is unset or of another type is left as it is, and one that held none of the
    // keys is not written again.
    Json value = conf::get(name);
    if (!value.is_object()) return;
    bool changed = false;
    for (const std::string& key : keys) changed |= value.erase(key) > 0;
    if (changed) conf::set(name, value);
}

}  // namespace

std::vector<std::string> listed() { return conf::get_strings("DBFiles"); }

bool is_listed(const std::string& filename) {
    auto files = listed();
    return std::find(files.begin(), files.end(), filename) != files.end();
}

bool add(const std::string& filename) {
    auto files = listed();
    // Two spellings of one path count as two files here, since nothing is normalised.
    if (std::find(files.begin(), files.end(), filename) != files.end()) return false;
    files.push_back(filename);
    conf::set("DBFiles", files);
    return true;
}

void remove(const std::set<std::string>& filenames) {
    for (const char* name : {"DBFiles", "RecentFiles", "LastSelectedFiles"})
        conf::set(name, without(conf::get_strings(name), filenames));
    drop_keys("LastSearchResults", filenames);
    drop_keys("Login", filenames);
}

void clear() {
    // Login is not touched, so a stored login outlives clear() but not remove().
    for (const char* name : {"DBFiles", "LastSelectedFiles", "RecentFiles"}) conf::set(name, Json::array());
    conf::set("LastSearchResults", Json::object());
}

void copy_settings(const std::string& from, const std::string& to) {
    for (const char* name : {"LastActivePage", "LastSearchResults", "Login", "SQLWindowTexts"}) {
        Json value = conf::get(name);
        // A setting without an entry for the source is skipped, so an entry the target already has
        // stays; otherwise it is overwritten.
        if (!value.is_object() || !value.contains(from)) continue;
        Json entry = value[from];  // a copy: inserting may move the entries
        value[to] = std::move(entry);
        conf::set(name, value);
    }
}

bool reorder(const std::vector<std::string>& order) {
    auto files = listed();
    // With A, B, C listed, the order C, X, C, A gives C, A, B: X is unknown, the second C is a
    // duplicate, and B is appended by the second loop.
    std::vector<std::string> result;
    for (const auto& filename : order)
        if (std::find(files.begin(), files.end(), filename) != files.end() &&
            std::find(result.begin(), result.end(), filename) == result.end())
            result.push_back(filename);
    for (const auto& filename : files)
        if (std::find(result.begin(), result.end(), filename) == result.end()) result.push_back(filename);
    if (result == files) return false;
    conf::set("DBFiles", result);
    return true;
}

}  // namespace parlaverse::database_files
