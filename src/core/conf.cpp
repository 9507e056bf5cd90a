/*
 * Keeps one process-wide table of named JSON values behind a mutex: built-in values first, then
 * those read from the settings file, later written back to it. The table is filled on first
 * access, so reads work before load; load then copies it as the defaults, which the typed reads
 * fall back to and save compares with. Helpers ending in _locked expect the caller to hold the
 * mutex, which is not recursive, so functions that take it themselves, such as get, must not be
 * called under it. Login flags live in the table, while passwords go to the credential store.
 */
#include "core/conf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "core/error.h"
#include "core/ini.h"
#include "core/log.h"
#include "core/secret_store.h"
#include "core/text.h"

#ifndef PARLAVERSE_VERSION
#define PARLAVERSE_VERSION "0.0.0"
#endif
#ifndef PARLAVERSE_VERSION_DATE
#define PARLAVERSE_VERSION_DATE "1970-01-01"
#endif

namespace fs = std::filesystem;

namespace parlaverse::conf {

namespace {

// Besides giving the order of lines in the file, this list and the next one limit what load
// accepts: a name found in the file but in neither list, such as Title, is ignored. A new saved
// setting therefore needs an entry here or below as well as a value in fill_builtin.
const std::vector<std::string> FILE_DIRECTIVES = {
    "ConsoleHistoryCommands", "DBDoBackup", "DBFiles", "DBSort", "LastActivePage",
    "LastSearchResults", "LastSelectedFiles", "LastUpdateCheck", "Login", "RecentFiles",
    "SearchHistory", "SearchInChatInfo", "SearchInContacts", "SearchInMessages",
    "SearchInTables", "SearchUseNewTab", "SQLWindowTexts", "TrayIconEnabled",
    "UpdateCheckAutomatic", "WindowIconized", "WindowPosition", "WindowSize",
};

// An unchanged value of these is left out of the file, so a later change of its built-in value
// reaches users who never set it themselves.
const std::vector<std::string> OPTIONAL_FILE_DIRECTIVES = {
    "ChatListShare", "EmoticonsPlotWidth", "ExportChatTemplate", "ExportContactsTemplate",
    "ExportDbTemplate", "ExportFileAutoOpen", "HistoryFontSize", "HistoryZoom", "LiveSyncAutoDownload",
    "LiveSyncAuthRateLimitDelay", "LiveSyncRateLimit", "LiveSyncRateWindow",
    "LiveSyncRetryDelay", "LiveSyncRetryLimit", "LogFile", "LogSQL", "LogToFile",
    "MaxConsoleHistory", "MaxHistoryInitialMessages", "MaxRecentFiles", "MaxSearchHistory",
    "MaxSearchMessages", "MaxSearchTableRows", "MinWindowSize", "PlotDaysColour",
    "PlotDaysUnitSize", "PlotHoursColour", "PlotHoursUnitSize", "PopupUnexpectedErrors",
    "SearchResultsChunk", "SharedAudioVideoAutoDownload", "SharedContentPromptAutoLogin",
    "SharedFileAutoDownload", "SharedImageAutoDownload", "ShareDirectoryEnabled",
    "ShareDirectoryTemplate", "StatisticsPlotWidth", "StatusFlashLength", "UpdateCheckInterval",
    "WordCloudCountMin", "WordCloudLengthMin", "WordCloudWordsAuthorMax", "WordCloudWordsMax",
    // Hosts of the online service's media object store.
    "SharedContentHosts",
    // Base addresses of the online service, so that a compatible service can stand in.
    "LiveLoginUrl", "LiveApiUrl", "LiveContactsUrl", "LiveMessagingUrl",
    // Key of the older obfuscated password form; only ever read.
    "LegacyPasswordKey",
};

constexpr const char* INI_NAME = "parlaverse.ini";
constexpr const char* LOG_NAME = "parlaverse.log";
constexpr const char* USER_FOLDER = "parlaverse";

// Declared ahead because the constructor of Store calls both.
void fill_builtin(std::map<std::string, Json, std::less<>>& v, const fs::path& app_dir);
fs::path executable_directory();

// The transparent comparator std::less<> lets the maps be searched with a string_view without
// building a string. An empty defaults map means that load has not run since the start or the last
// reset.
struct Store {
    Store() { fill_builtin(values, executable_directory()); }
    std::mutex mutex;
    std::map<std::string, Json, std::less<>> values;
    std::map<std::string, Json, std::less<>> defaults;
    bool loaded = false;
};

Store& store() {
    // Built on first use, so code running during static initialisation can read settings too; the
    // language makes this initialisation thread-safe.
    static Store instance;
    return instance;
}

fs::path executable_directory() {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    // When the link cannot be read, the current folder stands in, and should that fail as well the
    // path is empty.
    if (ec || exe.empty()) return fs::current_path(ec);
    return exe.parent_path();
}

fs::path env_folder(const char* variable, const char* fallback_under_home) {
    const char* value = std::getenv(variable);
    // A relative value is passed over like an unset one: with XDG_CONFIG_HOME=conf the result is
    // still .config under HOME.
    if (value && *value && fs::path(value).is_absolute()) return value;
    const char* home = std::getenv("HOME");
    // load and save catch this and go on without the per-user file; user_config_directory and
    // user_data_directory let it through to their callers.
    if (!home || !*home) throw Error("OSError", "no home folder");
    return fs::path(home) / fallback_under_home;
}

// Rebuilds the whole table, run-time flags included, so anything set before is lost. It takes no
// lock: the constructor of Store needs none, and reset already holds it.
void fill_builtin(std::map<std::string, Json, std::less<>>& v, const fs::path& app_dir) {
    v.clear();
    fs::path exe = app_dir;
    // Identity and folders.
    v["Title"] = "Parlaverse";
    v["Version"] = PARLAVERSE_VERSION;
    v["VersionDate"] = PARLAVERSE_VERSION_DATE;
    v["Frozen"] = false;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // /snap/parlaverse/bin passes, /home/snap/bin does not.
    v["Snapped"] = exe.string().rfind("/snap/", 0) == 0;
    v["ApplicationDirectory"] = app_dir.string();
    v["ResourceDirectory"] = (app_dir / "res").string();
    v["VarDirectory"] = (app_dir / "var").string();
    // The settings file in the program folder is the fallback for load and save; load replaces
    // this value only when it is given a path.
    v["ConfigFile"] = (app_dir / INI_NAME).string();
    v["ConfigFileStatic"] = false;
    v["FontXlsxFile"] = (app_dir / "res" / "Carlito.ttf").string();
    v["FontXlsxBoldFile"] = (app_dir / "res" / "CarlitoBold.ttf").string();
    // Outside a snap the name stays absent, so has("LicenseFile") is false and get gives null.
    if (v["Snapped"].get<bool>()) v["LicenseFile"] = (app_dir / "res" / "3rd-party licenses.txt").string();

    // Saved always.
    v["ConsoleHistoryCommands"] = Json::array();
    v["DBDoBackup"] = false;
    v["DBFiles"] = Json::array();
    v["DBSort"] = Json::array();
    v["LastActivePage"] = Json::object();
    v["LastSearchResults"] = Json::object();
    v["LastSelectedFiles"] = Json::array();
    v["LastUpdateCheck"] = nullptr;
    v["Login"] = Json::object();
    v["RecentFiles"] = Json::array();
    v["SearchHistory"] = Json::array();
    v["SearchInChatInfo"] = false;
    v["SearchInContacts"] = false;
    v["SearchInMessages"] = true;
    v["SearchInTables"] = false;
    v["SearchUseNewTab"] = true;
    v["SQLWindowTexts"] = Json::object();
    v["TrayIconEnabled"] = true;
    v["UpdateCheckAutomatic"] = true;
    v["WindowIconized"] = false;
    // Null here is a value: has("WindowPosition") is true although get returns null, and
    // get_string turns it into an empty text.
    v["WindowPosition"] = nullptr;
    v["WindowSize"] = Json::array({1080, 710});

    // Saved when changed.
    v["EmoticonsPlotWidth"] = 200;
    v["ExportChatTemplate"] = "Skype %(title_long_lc)s";
    v["ExportContactsTemplate"] = "Skype contacts for %(name)s";
    v["ExportDbTemplate"] = "Export from %(name)s";
    v["ExportFileAutoOpen"] = true;
    v["HistoryFontSize"] = 10;
    v["HistoryZoom"] = 1.0;
    v["LiveSyncAutoDownload"] = true;
    v["LiveSyncAuthRateLimitDelay"] = 20;
    v["LiveSyncRateLimit"] = 10;
    v["LiveSyncRateWindow"] = 60;
    v["LiveSyncRetryDelay"] = 20;
    v["LiveSyncRetryLimit"] = 3;
    v["LogFile"] = (app_dir / "var" / LOG_NAME).string();
    v["LogSQL"] = false;
    v["LogToFile"] = true;
    v["MaxConsoleHistory"] = 1000;
    v["MaxHistoryInitialMessages"] = 1500;
    v["MaxRecentFiles"] = 20;
    v["MaxSearchHistory"] = 500;
    v["MaxSearchMessages"] = 500;
    v["MaxSearchTableRows"] = 500;
    v["MinWindowSize"] = Json::array({600, 400});
    v["PlotDaysColour"] = "#2d8b57";
    v["PlotDaysUnitSize"] = Json::array({13, 30});
    v["PlotHoursColour"] = "#2d578b";
    v["PlotHoursUnitSize"] = Json::array({4, 30});
    v["PopupUnexpectedErrors"] = true;
    v["SearchResultsChunk"] = 50;
    v["SharedAudioVideoAutoDownload"] = true;
    v["SharedContentPromptAutoLogin"] = false;
    v["SharedFileAutoDownload"] = true;
    v["SharedImageAutoDownload"] = true;
    v["ShareDirectoryEnabled"] = true;
    v["ShareDirectoryTemplate"] = "%(filename)s files";
    v["StatisticsPlotWidth"] = 150;
    v["StatusFlashLength"] = 30000;
    v["UpdateCheckInterval"] = 7;
    v["WordCloudCountMin"] = 2;
    v["WordCloudLengthMin"] = 2;
    v["WordCloudWordsAuthorMax"] = 50;
    v["WordCloudWordsMax"] = 100;
    v["SharedContentHosts"] = Json::array({"api.asm.skype.com", "experimental.asm.skype.com"});
    v["LiveLoginUrl"] = "https://login.skype.com";
    v["LiveApiUrl"] = "https://api.skype.com";
    v["LiveContactsUrl"] = "https://contacts.skype.com";
    v["LiveMessagingUrl"] = "https://client-s.gateway.messenger.live.com";
    v["LegacyPasswordKey"] = "Q7#vLm2@pX9!dR4&kT8$wN1^zH6*bY3%";

    // Run-time state.
    v["IsCLI"] = false;
    v["IsCLIVerbose"] = false;
    v["IsCLINonTerminal"] = true;
    v["LogEnabled"] = true;
    v["UnexpectedErrorCount"] = 0;

    // Shared constants.
    v["DownloadURL"] = "https://parlaverse.net/download";
    v["ChangelogURL"] = "https://parlaverse.net/changelog";
    v["ReportURL"] = "https://parlaverse.net/feedback";
    v["HomeURL"] = "https://parlaverse.net";
    v["HelpURL"] = "https://parlaverse.net/help";
    v["ConsoleSize"] = Json::array({800, 300});
    // Reads Snapped back from the table, so it has to come after that value is set above.
    v["UpdateCheckEnabled"] = !v["Snapped"].get<bool>();
    v["MaxTabTitleLength"] = 60;
    v["HistoryFontName"] = "Tahoma";
    v["HistorySearchDescription"] = "Search for...";
    v["AvatarImageSize"] = Json::array({32, 32});
    v["AvatarImageLargeSize"] = Json::array({96, 96});
    v["SharedContentDownloadMinDate"] = "2017-04-01 00:00:00";

    // Colours.
    const std::pair<const char*, const char*> colours[] = {
        {"BgColour", "#FFFFFF"}, {"FgColour", "#000000"}, {"MainBgColour", "#FFFFFF"},
        {"WidgetColour", "#D4D0C8"}, {"MessageTextColour", "#202020"},
        {"GaugeColour", "#008000"}, {"DisabledColour", "#808080"},
        {"HelpBorderColour", "#D4D0C8"}, {"HelpCodeColour", "#006600"},
        {"LinkColour", "#0000FF"}, {"ExportLinkColour", "#3399FF"},
        {"DBListBackgroundColour", "#ECF4FC"}, {"DBListForegroundColour", "#000000"},
        {"HistoryBackgroundColour", "#8CBEFF"}, {"HistoryTimestampColour", "#999999"},
        {"PlotBgColour", "#DDDDDD"}, {"HistoryRemoteAuthorColour", "#3399FF"},
        {"HistoryLocalAuthorColour", "#999999"}, {"HistoryGreyColour", "#999999"},
        {"SkypeLinkColour", "#3399FF"}, {"HistoryLineColour", "#E4E8ED"},
        {"LabelErrorColour", "#CC3232"}, {"DBTableChangedColour", "blue"},
        {"GridRowChangedColour", "#FFCCCC"}, {"GridRowInsertedColour", "#88DDFF"},
        {"GridCellChangedColour", "#FF7777"}, {"MergeHtmlBackgroundColour", "#ECF4FC"},
        {"PlotMessagesColour", "#3399FF"}, {"PlotSMSesColour", "#FFB333"},
        {"PlotCallsColour", "#FF6C91"}, {"PlotFilesColour", "#33DD66"},
        {"PlotSharesColour", "#FFB333"},
    };
    for (const auto& [name, value] : colours) v[name] = value;
}

Json get_locked(Store& s, std::string_view name) {
    // find rather than operator[], so that asking for an unknown name does not add it to the
    // table.
    auto it = s.values.find(name);
    return it == s.values.end() ? Json() : it->second;
}

// Falls back to the current value when there is no snapshot entry, either because load has not run
// or because the name was set after it. Before load, then, every saved setting equals its default.
Json default_locked(Store& s, std::string_view name) {
    auto it = s.defaults.find(name);
    if (it != s.defaults.end()) return it->second;
    return get_locked(s, name);
}

std::string local_now_text() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // The text takes 19 characters and a closing null, so 32 bytes are enough.
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

std::optional<std::string> read_file(const fs::path& path) {
    std::error_code ec;
    // A folder or a missing file gives an absent result, which lets load go on to its next
    // candidate. An existing empty file gives an empty text instead, and that ends the search.
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

// Writes the content beside the target and renames it over the target, so
// that a crash mid-save never leaves a truncated settings file.
bool write_replacing(const fs::path& target, const std::string& content) {
    std::error_code ec;
    auto folder = target.parent_path();
    // A failure here is not looked at, since mkstemp then fails in the missing folder and the
    // function returns false.
    if (!folder.empty()) fs::create_directories(folder, ec);
    // The temporary file must be in the target's own folder: rename replaces a file in one step
    // only within a single file system. mkstemp overwrites the six X characters in place with a
    // unique ending, so temp holds the real name afterwards.
    std::string temp = (folder / (target.filename().string() + ".XXXXXX")).string();
    int fd = mkstemp(temp.data());  // mode 0600
    if (fd < 0) return false;
    const char* p = content.data();
    size_t left = content.size();
    bool ok = true;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            // A signal that interrupts the write before any byte is written is no failure; the
            // same bytes are tried again.
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        // write may take fewer bytes than asked. With 5000 bytes left and 4096 taken, the next
        // round starts 4096 further on and asks for 904.
        p += n;
        left -= static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename, or a power loss could leave the new name on
    // incomplete content. close can report a late write error, so it also has to succeed before
    // the old file is replaced.
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (ok && std::rename(temp.c_str(), target.c_str()) != 0) ok = false;
    // After any failure the old settings file is still in place, and only the temporary one is
    // removed.
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

// Moves passwords of the older stored form into the credential store for
// entries that remember their password, and drops that form from every entry:
// it is never written back.
void migrate_legacy_passwords(Json& login, const std::string& key_title) {
    if (!login.is_object()) return;
    for (auto& [path, entry] : login.items()) {
        if (!entry.is_object() || !entry.contains("password")) continue;
        if (entry.value("store", false)) {
            std::string password = entry["password"].is_string()
                                       ? deobfuscate(entry["password"].get<std::string>())
                                       : std::string();
            if (!password.empty()) {
                try {
                    secret_store::store(key_title, path, password);
                } catch (const std::exception& e) {
                    log::warning("Could not move the stored password of {} into the credential store: {}",
                                 path, format_exc(e));
                }
            }
        }
        entry.erase("password");
    }
}

}  // namespace

Json get(std::string_view name) {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    // The result is a copy made under the lock, so it stays valid when another thread changes the
    // setting, and changing it does not touch the table.
    return get_locked(s, name);
}

bool has(std::string_view name) {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    return s.values.find(name) != s.values.end();
}

void set(std::string_view name, Json value) {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    s.values.insert_or_assign(std::string(name), std::move(value));
}

void erase(std::string_view name) {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    if (auto it = s.values.find(name); it != s.values.end()) s.values.erase(it);
}

bool get_bool(std::string_view name) {
    Json v = get(name);
    if (v.is_boolean()) return v.get<bool>();
    // A number counts as true unless it is zero, so a file saying "LogSQL = 1" turns the setting
    // on. Text is not interpreted: a quoted "false" gives the default.
    if (v.is_number()) return v.get<double>() != 0;
    Json d = get_default(name);
    return d.is_boolean() ? d.get<bool>() : false;
}

int64_t get_int(std::string_view name) {
    Json v = get(name);
    if (v.is_number_integer()) return v.get<int64_t>();
    // The fraction is cut off, not rounded: 2.9 becomes 2.
    if (v.is_number_float()) return static_cast<int64_t>(v.get<double>());
    Json d = get_default(name);
    return d.is_number() ? d.get<int64_t>() : 0;
}

double get_double(std::string_view name) {
    Json v = get(name);
    if (v.is_number()) return v.get<double>();
    Json d = get_default(name);
    return d.is_number() ? d.get<double>() : 0.0;
}

std::string get_string(std::string_view name) {
    Json v = get(name);
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return {};
    // Other types do not fall back to the default here but are given as their JSON text, so the
    // number 500 reads as "500".
    return json_text(v);
}

fs::path get_path(std::string_view name) { return fs::path(get_string(name)); }

std::vector<std::string> get_strings(std::string_view name) {
    Json list = get(name);
    // Only a value that is no list at all brings in the default; an empty list is kept and gives
    // no texts. An unknown name leaves null, over which the loop below runs zero times.
    if (!list.is_array()) list = get_default(name);
    std::vector<std::string> out;
    for (const auto& item : list)
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

Json get_default(std::string_view name) {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    return default_locked(s, name);
}

const std::vector<std::string>& file_directives() { return FILE_DIRECTIVES; }
const std::vector<std::string>& optional_file_directives() { return OPTIONAL_FILE_DIRECTIVES; }

fs::path user_config_directory() { return env_folder("XDG_CONFIG_HOME", ".config") / USER_FOLDER; }
fs::path user_data_directory() { return env_folder("XDG_DATA_HOME", ".local/share") / USER_FOLDER; }

void reset(const std::optional<fs::path>& application_directory) {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    fill_builtin(s.values, application_directory ? *application_directory : executable_directory());
    s.defaults.clear();
    // Makes the next load without a path move VarDirectory and LogFile to the per-user data folder
    // again.
    s.loaded = false;
}

void load(const std::optional<fs::path>& path) {
    auto& s = store();
    std::vector<fs::path> candidates;
    {
        std::lock_guard lock(s.mutex);
        if (path) {
            s.values["ConfigFile"] = path->string();
            // Marks the file as chosen by the caller, so that save without a path writes to this
            // file alone.
            s.values["ConfigFileStatic"] = true;
            candidates.push_back(*path);
        } else {
            try {
                // Both folders are worked out before either is used, so a failure leaves the
                // candidates and the folder settings untouched.
                auto config = user_config_directory();
                auto data = user_data_directory();
                candidates.push_back(config / INI_NAME);
                // Done on the first load only, so that a later load does not overwrite values
                // changed in the meantime.
                if (!s.loaded) {
                    s.values["VarDirectory"] = data.string();
                    s.values["LogFile"] = (data / LOG_NAME).string();
                }
            } catch (const std::exception&) {
                // Without a home folder only the program folder's file is used.
            }
            candidates.push_back(get_locked(s, "ConfigFile").get<std::string>());
        }
        // The snapshot is taken after the folders are set and before the file is read. Taken
        // earlier, the per-user LogFile would look changed and be written by save; taken later,
        // values from the file would pass for defaults and save would leave them out.
        s.defaults = s.values;
        s.loaded = true;
    }

    for (const auto& candidate : candidates) {
        auto text = read_file(candidate);
        if (!text) continue;
        try {
            auto sections = ini::parse(*text);
            // Only the section named "*" counts, and when it occurs more than once the last value
            // of a name wins.
            std::map<std::string, std::string> found;
            for (const auto& section : sections)
                if (section.name == "*")
                    for (const auto& [name, value] : section.values) found[name] = value;
            std::lock_guard lock(s.mutex);
            for (const auto* names : {&FILE_DIRECTIVES, &OPTIONAL_FILE_DIRECTIVES}) {
                for (const auto& name : *names) {
                    auto it = found.find(name);
                    if (it == found.end()) continue;
                    auto parsed = parse_json(it->second);
                    // Text that is not valid JSON is kept as a plain string, so a hand-written
                    // path needs no quotes: "500" in the file becomes a number, while /tmp/a.log
                    // stays text. The type is not checked here; the typed reads deal with a
                    // mismatch.
                    s.values[name] = parsed ? std::move(*parsed) : Json(it->second);
                }
            }
        } catch (const std::exception&) {
            // A file that does not parse leaves the defaults; later files are not tried.
        }
        // The first file that can be read ends the search, so values from two files are never
        // mixed.
        break;
    }
}

void save(const std::optional<fs::path>& path) {
    auto& s = store();
    std::vector<fs::path> candidates;
    std::string content;
    try {
        // Working on copies taken under one lock gives the file a single consistent state and lets
        // the slow steps below run unlocked.
        std::map<std::string, Json> values;
        std::map<std::string, Json> defaults;
        std::string title;
        {
            std::lock_guard lock(s.mutex);
            for (const auto* names : {&FILE_DIRECTIVES, &OPTIONAL_FILE_DIRECTIVES})
                for (const auto& name : *names) {
                    values[name] = get_locked(s, name);
                    defaults[name] = default_locked(s, name);
                }
            title = get_locked(s, "Title").get<std::string>();
            if (path) {
                candidates.push_back(*path);
            } else if (get_locked(s, "ConfigFileStatic") == true) {
                candidates.push_back(get_locked(s, "ConfigFile").get<std::string>());
            } else {
                std::optional<fs::path> user_file;
                try {
                    user_file = user_config_directory() / INI_NAME;
                } catch (const std::exception&) {
                }
                std::error_code ec;
                // An existing per-user file is the one to update, since load reads it first.
                // Without one, the program folder's file is tried first, and the per-user file
                // serves when that folder cannot be written.
                if (user_file && fs::exists(*user_file, ec)) {
                    candidates.push_back(*user_file);
                } else {
                    candidates.push_back(get_locked(s, "ConfigFile").get<std::string>());
                    if (user_file) candidates.push_back(*user_file);
                }
            }
        }

        // The credential store is not called under the settings lock.
        Json& login = values["Login"];
        // Looking first means that an ordinary save does not touch the credential store or replace
        // the Login value in memory.
        bool had_legacy = false;
        if (login.is_object())
            for (auto& [p, entry] : login.items())
                if (entry.is_object() && entry.contains("password")) had_legacy = true;
        if (had_legacy) {
            migrate_legacy_passwords(login, title);
            std::lock_guard lock(s.mutex);
            // Puts the stripped entries back into the table, so that the next save finds nothing
            // to move.
            s.values["Login"] = login;
        }

        content = "# " + title + " configuration written on " + local_now_text() + ".\n";
        content += "[*]\n";
        auto write_line = [&](const std::string& name) {
            try {
                // The whole line is built before it is appended, so a value that throws leaves no
                // half-written line behind.
                content += name + " = " + json_text(values[name]) + "\n";
            } catch (const std::exception&) {
                // A value that cannot be written as JSON is left out.
            }
        };
        for (const auto& name : FILE_DIRECTIVES) write_line(name);
        // With the default of 500, a MaxSearchMessages of 800 is written; set back to 500, its
        // line disappears at the next save.
        for (const auto& name : OPTIONAL_FILE_DIRECTIVES)
            if (values[name] != defaults[name]) write_line(name);
        content += "\n";
    } catch (const std::exception&) {
        return;
    }

    // Stops at the first file written; the others are only for when that fails, and they are left
    // as they are.
    for (const auto& candidate : candidates)
        if (write_replacing(candidate, content)) return;
}

Json get_login(const std::string& db_path) {
    Json login = get("Login");
    if (login.is_object() && login.contains(db_path) && login[db_path].is_object()) return login[db_path];
    return Json::object();
}

void set_login_option(const std::string& db_path, std::string_view key_view, bool value) {
    std::string key(key_view);
    bool clear_secret = false;
    std::string title;
    {
        auto& s = store();
        std::lock_guard lock(s.mutex);
        Json& login = s.values["Login"];
        if (!login.is_object()) login = Json::object();
        // The entry is edited as a copy and put back below; an entry that is not a map is replaced
        // by a new one.
        Json entry = login.contains(db_path) && login[db_path].is_object() ? login[db_path] : Json::object();
        // sync_contacts and sync_older are assumed true when absent; the rest false.
        bool assumed = key == "sync_contacts" || key == "sync_older";
        // Setting sync_older to true erases the key, because absence already means true, while
        // false is stored. For store it is the reverse: true is stored and false erases.
        if (value == assumed) {
            entry.erase(key);
        } else {
            entry[key] = value;
        }
        // The other flags depend on a remembered password. From store, auto and sync all true,
        // clearing auto leaves store alone; clearing store then empties the entry, and the
        // database disappears from Login.
        if (key == "store" && !value) {
            entry.erase("auto");
            entry.erase("sync");
            entry.erase("password");
            clear_secret = true;
        }
        if (key == "auto" && !value) entry.erase("sync");
        if (entry.empty()) {
            login.erase(db_path);
        } else {
            login[db_path] = entry;
        }
        title = get_locked(s, "Title").get<std::string>();
    }
    // Runs after the lock is released, as the credential store may be slow. The flags are already
    // changed by then, so a failure here is only logged.
    if (clear_secret) {
        try {
            secret_store::clear(title, db_path);
        } catch (const std::exception& e) {
            log::warning("Could not remove the remembered password of {}: {}", db_path, format_exc(e));
        }
    }
}

std::optional<std::string> get_stored_password(const std::string& db_path) {
    Json entry = get_login(db_path);
    std::string title = get_string("Title");
    // The credential store is asked only when the entry has store set. If it has nothing or fails,
    // the older form in the entry is still tried below, which covers entries that save has not
    // moved yet.
    if (entry.value("store", false)) {
        try {
            if (auto secret = secret_store::lookup(title, db_path)) return secret;
        } catch (const std::exception& e) {
            log::warning("Could not read the remembered password of {}: {}", db_path, format_exc(e));
        }
    }
    if (entry.contains("password") && entry["password"].is_string()) {
        std::string password = deobfuscate(entry["password"].get<std::string>());
        if (!password.empty()) return password;
    }
    return std::nullopt;
}

void remember_password(const std::string& db_path, const std::string& password) {
    // The order matters: if storing throws, the flag is not set, so an entry does not claim a
    // password that was never stored.
    secret_store::store(get_string("Title"), db_path, password);
    set_login_option(db_path, "store", true);
}

void forget_password(const std::string& db_path) {
    try {
        secret_store::clear(get_string("Title"), db_path);
    } catch (const std::exception& e) {
        log::warning("Could not remove the remembered password of {}: {}", db_path, format_exc(e));
    }
    auto& s = store();
    std::lock_guard lock(s.mutex);
    Json& login = s.values["Login"];
    if (login.is_object() && login.contains(db_path) && login[db_path].is_object()) {
        login[db_path].erase("password");
        if (login[db_path].empty()) login.erase(db_path);
    }
}

std::string deobfuscate(std::string_view text) {
    // The stored text is UTF-8, but each of its characters stands for one byte, so it is brought
    // back to bytes before the Base64 step. Each step that fails ends in an empty result, which
    // callers treat as no password.
    auto raw = utf8_to_latin1(text);
    if (!raw) return {};
    auto bytes = b64decode(*raw);
    if (!bytes) return {};
    std::string key = get_string("LegacyPasswordKey");
    // An empty key would make the remainder below a division by zero.
    if (key.empty()) return {};
    std::string out;
    out.reserve(bytes->size());
    // The key repeats over the data: with a key of 3 bytes, byte 4 is combined with key byte 1.
    for (size_t i = 0; i < bytes->size(); ++i)
        out += static_cast<char>((*bytes)[i] ^ key[i % key.size()]);
    // Each decoded character is one Latin-1 character.
    return latin1_to_utf8(out);
}

}  // namespace parlaverse::conf
