#pragma once
// The table definitions of the client's database layout, run as they stand
// when the program creates tables, and the program's own internal tables.

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace parlaverse {

/// Lower-case table name to its CREATE statement, in creation order.
const std::vector<std::pair<std::string_view, std::string_view>>& create_statements();

/// The program's own tables: "_options_" and "_shared_files_".
const std::vector<std::pair<std::string_view, std::string_view>>& internal_create_statements();

/// The statement of one table (Skype or internal) by lower-case name.
std::optional<std::string_view> create_statement(std::string_view lower_name);

}  // namespace parlaverse
