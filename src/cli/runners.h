#pragma once
// The command runners. Each returns the program's exit status and prints its
// own errors; an error escaping one ends the program with status 1.

#include <string>
#include <vector>

#include "cli/arguments.h"

namespace parlaverse::cli {

int run_export(const std::vector<std::string>& files, const Arguments& args);
int run_contacts(const std::vector<std::string>& files, const Arguments& args);
int run_search(const std::vector<std::string>& files, const Arguments& args);
int run_sync(const std::vector<std::string>& files, const Arguments& args);
int run_create(const std::vector<std::string>& files, const Arguments& args);
int run_merge(const std::vector<std::string>& files, const Arguments& args);
int run_diff(const std::string& file1, const std::string& file2, const Arguments& args);

/// Whether this build has the graphical program.
bool gui_available();
int run_gui(const std::vector<std::string>& files);

}  // namespace parlaverse::cli
