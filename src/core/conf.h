#pragma once
// The program's settings: identity and folders, the user settings saved in
// "parlaverse.ini", shared constants and run-time flags, all process-wide and
// addressed by name. Reads and writes go through one lock.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace parlaverse::conf {

/// The setting's value; null when the name is unknown or absent.
Json get(std::string_view name);
/// Whether the name has a value (absent values such as LicenseFile have none).
bool has(std::string_view name);
void set(std::string_view name, Json value);
void erase(std::string_view name);

// Typed reads. A value of another type (the file is not type-checked) falls
// back to the default; an unknown name gives the type's empty value.
bool get_bool(std::string_view name);
int64_t get_int(std::string_view name);
double get_double(std::string_view name);
std::string get_string(std::string_view name);
std::filesystem::path get_path(std::string_view name);
/// The texts of a list setting (items of other types left out); the default's
/// when the value is not a list.
std::vector<std::string> get_strings(std::string_view name);

/// The value of the name as taken by load (before the file is read).
Json get_default(std::string_view name);

/// Names saved always, in file order.
const std::vector<std::string>& file_directives();
/// Names saved only when different from their default, in file order.
const std::vector<std::string>& optional_file_directives();

/// Chooses the settings file (the given one alone, else the per-user file, then
/// the one in the program folder), takes the defaults and reads the file.
/// Never throws; a file that does not parse leaves every default.
void load(const std::optional<std::filesystem::path>& path = std::nullopt);

/// Writes the saved settings, replacing the file whole (written aside, then
/// renamed over it; mode 0600). Never throws; nothing is written when no
/// candidate file can be written.
void save(const std::optional<std::filesystem::path>& path = std::nullopt);

/// Restores every value to its built-in state, as at process start. The
/// application folder (where the executable lives) may be given.
void reset(const std::optional<std::filesystem::path>& application_directory = std::nullopt);

/// The per-user configuration and data folders of the program.
std::filesystem::path user_config_directory();
std::filesystem::path user_data_directory();

// Online login options of one database, keyed by its absolute path.

/// The database's `Login` entry: a map, empty when the database has none.
Json get_login(const std::string& db_path);
/// Sets one flag, keeping only values that differ from the assumed ones:
/// clearing "store" also drops "auto", "sync" and the remembered password,
/// clearing "auto" drops "sync", and an entry left empty is removed.
void set_login_option(const std::string& db_path, std::string_view key, bool value);

/// The password remembered for the database, or absent.
std::optional<std::string> get_stored_password(const std::string& db_path);
/// Puts the password into the credential store and sets "store"; throws
/// Error("CredentialStoreError") when no credential store takes it, and then
/// changes nothing.
void remember_password(const std::string& db_path, const std::string& password);
/// Removes the database's password from the credential store and any older
/// stored form from its entry.
void forget_password(const std::string& db_path);

/// A password in the older obfuscated settings form, decoded with the key of
/// the `LegacyPasswordKey` setting; empty when it does not decode.
std::string deobfuscate(std::string_view text);

}  // namespace parlaverse::conf
