#pragma once
// The SQL window's statements: telling a query from an action, and running
// a script of several statements as one change of the database.

#include <string>
#include <string_view>
#include <vector>

namespace parlaverse {

class SkypeDatabase;

/// Whether the statement reads rows to show (it starts with "select",
/// "pragma" or "explain", case ignored) rather than being run as an action.
bool is_query_statement(std::string_view sql);

/// The statements of a script, each trimmed with its semicolon left off,
/// split at semicolons outside quotes, bracketed names, comments and
/// trigger bodies; blank ones dropped.
std::vector<std::string> split_sql_script(std::string_view script);

/// Runs the script's statements in order as one transaction, after the
/// backup copy when backups are on: a failing statement leaves the database
/// as it was before the script, and the error names the statement (its
/// number and text). BEGIN, COMMIT and END are passed over, the script being
/// one transaction already; a ROLLBACK that would end it is refused.
void run_sql_script(SkypeDatabase& db, std::string_view script);

}  // namespace parlaverse
