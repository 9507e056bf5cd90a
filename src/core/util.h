#pragma once
// Formatting, value, date, text and path helpers shared by the whole program.
// Their exact output reaches file names, exported documents, log lines and
// database rows.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ranges>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/value.h"

namespace parlaverse {

// Formatting

/// "1.5 KB" style text; without max_units "1,234,567 bytes".
std::string format_bytes(double size, int precision = 2, bool max_units = true);
/// The number, shortened with a unit letter when longer than length digits.
std::string format_count(int64_t number, int length = 3);
/// "25 hours, 1 minute, 1 second" style text; insert goes before the first unit.
std::string format_seconds(double seconds, const std::string& insert = "");

struct PluralOptions {
    bool numbers = true;        // put the count in front
    std::string single = "1";   // the number shown for one
    bool sep = false;           // commas between groups of three digits
    std::string pref, suf;      // texts before and after the number
};
/// The word in plural unless count is 1, with the count in front when given.
std::string plural(const std::string& word, std::optional<int64_t> count = std::nullopt,
                   const PluralOptions& options = {});
template <std::ranges::sized_range Container>
std::string plural(const std::string& word, const Container& items, const PluralOptions& options = {}) {
    return plural(word, static_cast<int64_t>(std::size(items)), options);
}

/// The text cut to limit characters with the ellipsis, keeping an enclosing
/// pair of quotes or brackets outside the cut.
std::string ellipsize(const std::string& text, size_t limit = 50, bool front = false, const std::string& ellipsis = "..");
/// The number rounded to decimals, in shortest form without trailing zeros.
std::string round_float(double value, int decimals = 1);
/// Weekday name and "%d. %B %Y" date in the current locale.
std::string get_locale_day_date(int year, int month, int day);
/// An SQLite literal that reads back as the same value.
std::string format_sql_value(const Value& value);
/// Thousands separated by commas: 12345 gives "12,345".
std::string format_thousands(int64_t number);

// Values

/// a ÷ b, or 0.0 when b is 0.
double safedivf(double a, double b);
/// The text as an integer, absent when it is not an integer text.
std::optional<int64_t> to_int(const std::string& text);
/// Bytes as text: UTF-8, with invalid bytes written as backslash escapes.
std::string to_unicode(const std::string& bytes);
/// Whether b has every key of a with an equal value.
bool cmp_dicts(const Json& a, const Json& b);
/// The value, or the value plus suffix (with a counter from counter up) that
/// is not among existing.
std::string make_unique(const std::string& value, const std::set<std::string>& existing,
                        const std::string& suffix = "_%s", int counter = 2, bool case_sensitive = true);
/// The list with item moved to or added at the start (side -1) or end (1), cut
/// to max_len from the other side.
template <typename T>
std::vector<T> add_unique(std::vector<T> list, const T& item, int side = 1, std::optional<size_t> max_len = {}) {
    std::erase(list, item);
    if (side < 0) {
        list.insert(list.begin(), item);
        if (max_len && list.size() > *max_len) list.resize(*max_len);
    } else {
        list.push_back(item);
        if (max_len && list.size() > *max_len) list.erase(list.begin(), list.end() - static_cast<long>(*max_len));
    }
    return list;
}
/// The classic multiplicative string hash of the UTF-8 text, signed 32-bit.
int32_t hash_string(const std::string& text);
/// The hash as it appears in file names: lower-case hex, "-" when negative.
std::string hash_hex(int32_t hash);
/// Calls fn; its result and true, or absent and false when it throws.
template <typename F>
auto try_ignore(F&& fn) -> std::pair<std::optional<decltype(fn())>, bool> {
    try {
        return {fn(), true};
    } catch (...) {
        return {std::nullopt, false};
    }
}

// Files and paths

/// The text without characters forbidden in file names, blanks collapsed.
std::string safe_filename(const std::string& text);
/// The name of a user's own files (default database, login token): the name
/// made safe, with "_" and the name's hash appended when that changed it, so
/// that two names never share a file.
std::string user_file_stem(const std::string& username);
/// The path made absolute with links resolved (only absolute when resolving fails).
std::filesystem::path real_path(const std::filesystem::path& path);
/// The path, or "name (2).ext" and upwards, the first that does not exist.
std::filesystem::path unique_path(const std::filesystem::path& path);
/// The same, also passing over the names taken says are in use (names
/// handed out for files not yet written).
std::filesystem::path unique_path(const std::filesystem::path& path,
                                  const std::function<bool(const std::filesystem::path&)>& taken);
/// Writes content into a new file at the path unique_path would give,
/// created exclusively (never over an existing file or link), and returns
/// that path. A failed write removes the new file again. One call, where
/// finding the name and then writing beside it would look up the folder three
/// times.
std::filesystem::path write_unique_file(const std::filesystem::path& path, std::string_view content);
/// Writes content as the whole of a file that only its owner may read or
/// write (mode 0600, also when it existed with a wider mode), for secrets
/// such as login tokens. Refuses a symbolic link at the path, so that
/// nothing is written through a link planted there; creates missing parent
/// folders. Throws OSError when the file cannot be written.
void write_private_file(const std::filesystem::path& path, std::string_view content);
/// Creates or empties the file, with missing parent folders.
void create_file(const std::filesystem::path& path);
/// Opens the file or folder with the desktop's default application.
std::pair<bool, std::string> start_file(const std::filesystem::path& path);
/// Opens the file's folder in the file manager.
std::pair<bool, std::string> select_file(const std::filesystem::path& path);
/// "file:" URL of the path, percent-encoded UTF-8.
std::string path_to_url(const std::filesystem::path& path);
/// The path of a "file:" URL; other URLs unchanged.
std::string url_to_path(const std::string& url, bool double_decode = false);
std::string longpath(const std::string& path);
std::string shortpath(const std::string& path);
bool is_os_64bit();

/// Percent-encoding and decoding of URL text.
std::string url_quote(const std::string& text, const std::string& safe = "/");
std::string url_unquote(const std::string& text);

// Deferred work

/// Schedules fn to run once about 100 ms later; a key already pending is not
/// added again, so a burst of calls runs it once.
void run_once(const std::string& key, std::function<void()> fn);
void run_once(void (*fn)());
/// Where scheduled runs execute: by default a timer thread of the scheduler's
/// own after 100 ms (joined at exit, dropping what is still due); the
/// graphical program hands the run to its window thread, which calls it
/// about 100 ms later.
void set_run_once_dispatcher(std::function<void(std::function<void()>)> dispatcher);

}  // namespace parlaverse
