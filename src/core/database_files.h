#pragma once
// The files of the "Databases" list, as the setting DBFiles remembers them
// in list order: the one place that writes it, for the list and the window
// alike.

#include <set>
#include <string>
#include <vector>

namespace parlaverse::database_files {

/// The listed files, in list order.
std::vector<std::string> listed();
bool is_listed(const std::string& filename);
/// Adds the file at the end; false when it was listed already.
bool add(const std::string& filename);
/// Takes the files out of the list, out of the recent and the last selected
/// files, and out of the settings that remember their last search results
/// and their online login by path.
void remove(const std::set<std::string>& filenames);
/// Forgets every listed, recent and last selected file, and every file's
/// last search results.
void clear();
/// Gives a copy of a file what the settings remember of the file by path:
/// its last page, search results, online login and SQL window texts.
void copy_settings(const std::string& from, const std::string& to);
/// Puts the list in the given order; listed files the order lacks keep their
/// place at the end, files it names that are not listed are left out.
/// Whether the order changed.
bool reorder(const std::vector<std::string>& order);

}  // namespace parlaverse::database_files
