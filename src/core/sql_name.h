#pragma once

#include <string>
#include <string_view>

namespace parlaverse {

/// A table or column name ready for SQL text: quoted as an identifier when it
/// is an SQLite keyword or holds anything but letters, digits and underscores.
std::string format_sql_name(std::string_view name);

/// Whether the upper-cased name is one of SQLite's documented keywords.
bool is_sql_keyword(std::string_view name);

}  // namespace parlaverse
