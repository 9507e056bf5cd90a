#pragma once
// Generated databases and the hostile-input corpus for tests: the built
// generator run as a process, its tiny database made once and copied per
// test, and the corpus inputs of tests/data built on demand.

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace parlaverse::test {

/// The built parlaverse-gen.
std::filesystem::path generator_path();

/// Runs parlaverse-gen with the arguments.
ProcessResult run_generator(const std::vector<std::string>& args);

/// A fresh copy of the "tiny" database of seed 1, written into folder under
/// name. The generator runs once per build; later calls copy its file.
std::filesystem::path tiny_database(const std::filesystem::path& folder, const std::string& name = "tiny.db");
/// The same with the SQL script run on it: made once per script (cached
/// beside the tiny database) and copied into the folder for each test.
std::filesystem::path tiny_database_with(const std::filesystem::path& folder, const std::string& sql,
                                         const std::string& name = "tiny.db");

/// The corpus folder, tests/data.
std::filesystem::path corpus_dir();

/// The names of the corpus inputs: one per file of tests/data (README.md
/// aside), with ".sql" scripts named by the database they make
/// ("hostile-bodies.sql" gives "hostile-bodies.db"), plus "truncated.db".
std::vector<std::string> corpus_names();

/// One corpus input made in folder: a script's database (run on a copy of
/// the tiny database when its first line reads "-- base: tiny", else on an
/// empty file), a copy of a plain file, or "truncated.db": the tiny database
/// cut to its first 40 %.
std::filesystem::path corpus_file(const std::string& name, const std::filesystem::path& folder);

}  // namespace parlaverse::test
