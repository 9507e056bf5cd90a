/*
 * Writes a name for use in SQL text, adding double quotes only where the name needs them. A name
 * stays bare when it is valid UTF-8, is no keyword, and consists of letters, underscores and,
 * after the first character, numbers. Everything else is quoted, so an unusual character costs
 * only a pair of quotes.
 */
#include "core/sql_name.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>

#include "core/text.h"

namespace parlaverse {

namespace {

// SQLite's documented keyword list, sorted for binary search.
constexpr std::array<std::string_view, 147> KEYWORDS = {
    "ABORT", "ACTION", "ADD", "AFTER", "ALL", "ALTER", "ALWAYS", "ANALYZE", "AND", "AS", "ASC",
    "ATTACH", "AUTOINCREMENT", "BEFORE", "BEGIN", "BETWEEN", "BY", "CASCADE", "CASE", "CAST",
    "CHECK", "COLLATE", "COLUMN", "COMMIT", "CONFLICT", "CONSTRAINT", "CREATE", "CROSS",
    "CURRENT", "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "DATABASE", "DEFAULT",
    "DEFERRABLE", "DEFERRED", "DELETE", "DESC", "DETACH", "DISTINCT", "DO", "DROP", "EACH",
    "ELSE", "END", "ESCAPE", "EXCEPT", "EXCLUDE", "EXCLUSIVE", "EXISTS", "EXPLAIN", "FAIL",
    "FILTER", "FIRST", "FOLLOWING", "FOR", "FOREIGN", "FROM", "FULL", "GENERATED", "GLOB",
    "GROUP", "GROUPS", "HAVING", "IF", "IGNORE", "IMMEDIATE", "IN", "INDEX", "INDEXED",
    "INITIALLY", "INNER", "INSERT", "INSTEAD", "INTERSECT", "INTO", "IS", "ISNULL", "JOIN",
    "KEY", "LAST", "LEFT", "LIKE", "LIMIT", "MATCH", "MATERIALIZED", "NATURAL", "NO", "NOT",
    "NOTHING", "NOTNULL", "NULL", "NULLS", "OF", "OFFSET", "ON", "OR", "ORDER", "OTHERS",
    "OUTER", "OVER", "PARTITION", "PLAN", "PRAGMA", "PRECEDING", "PRIMARY", "QUERY", "RAISE",
    "RANGE", "RECURSIVE", "REFERENCES", "REGEXP", "REINDEX", "RELEASE", "RENAME", "REPLACE",
    "RESTRICT", "RETURNING", "RIGHT", "ROLLBACK", "ROW", "ROWS", "SAVEPOINT", "SELECT", "SET",
    "TABLE", "TEMP", "TEMPORARY", "THEN", "TIES", "TO", "TRANSACTION", "TRIGGER", "UNBOUNDED",
    "UNION", "UNIQUE", "UPDATE", "USING", "VACUUM", "VALUES", "VIEW", "VIRTUAL", "WHEN",
    "WHERE", "WINDOW", "WITH", "WITHOUT",
};

// Combining marks are not among these categories, so an "e" followed by a separate U+0301 accent
// makes a name quoted, while the single character U+00E9 does not.
bool is_letter(utf8proc_category_t c) {
    return c == UTF8PROC_CATEGORY_LU || c == UTF8PROC_CATEGORY_LL || c == UTF8PROC_CATEGORY_LT ||
           c == UTF8PROC_CATEGORY_LM || c == UTF8PROC_CATEGORY_LO;
}

bool is_number(utf8proc_category_t c) {
    return c == UTF8PROC_CATEGORY_ND || c == UTF8PROC_CATEGORY_NL || c == UTF8PROC_CATEGORY_NO;
}

// "log_2024" stays bare; "2024_log" is quoted for its leading digit, "my table" for its space and
// "order" as a keyword. An empty name must be quoted to be visible in the SQL at all.
bool needs_quoting(std::string_view name) {
    if (name.empty() || is_sql_keyword(name)) return true;
    auto* p = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(name.size());
    bool first = true;
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        auto n = utf8proc_iterate(p, left, &cp);
        // A negative count means malformed UTF-8; returning here also keeps the loop from running
        // on without advancing.
        if (n <= 0) return true;
        auto cat = utf8proc_category(cp);
        bool ok = cp == '_' || is_letter(cat) || (!first && is_number(cat));
        if (!ok) return true;
        first = false;
        p += n;
        left -= n;
    }
    return false;
}

}  // namespace

bool is_sql_keyword(std::string_view name) {
    // The binary search would miss words in an unsorted list, so a keyword added out of order
    // stops the build.
    static_assert(std::is_sorted(KEYWORDS.begin(), KEYWORDS.end()));
    // The list is in upper case, so the name is raised first: "Order" is found as "ORDER".
    return std::binary_search(KEYWORDS.begin(), KEYWORDS.end(), ascii_upper(name));
}

std::string format_sql_name(std::string_view name) {
    if (!needs_quoting(name)) return std::string(name);
    std::string out = "\"";
    for (char c : name) {
        // A quote inside the name is doubled, as SQL requires, so that it does not end the name:
        // a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace parlaverse
