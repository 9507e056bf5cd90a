#pragma once
// The search query language: words with "*" as wildcard, quoted phrases, OR,
// brackets, exclusion with a leading "-", and the keywords from:, chat:,
// date: and table:. A query becomes an SQL condition for the message query
// (aliases m, c and cn) or a statement over every column of one table. Text
// from the query reaches SQL only as named parameters; table and column
// names only as quoted identifiers.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"

namespace parlaverse {

/// The escape character of the LIKE patterns made from queries.
inline constexpr char ESCAPE_CHAR = '\\';

/// A column of a table to search.
struct SearchColumn {
    std::string name;
    int pk = 0;  // place in the primary key (from 1), 0 when not part of it
};

/// A table to search every column of.
struct SearchTable {
    std::string name;
    std::vector<SearchColumn> columns;

    /// From a table's name and its table-information rows ("name", "pk").
    static SearchTable from_rows(std::string name, const std::vector<Row>& columns);
};

/// What a query translates into.
struct ParsedQuery {
    /// Message search: a condition (empty when the query holds nothing).
    /// Table search: a whole statement (empty when the table is skipped).
    std::string sql;
    /// Values of the named parameters in sql, by name without the colon.
    std::map<std::string, Value> params;
    /// Words and phrases as typed, outside exclusions, in query order: what
    /// results highlight.
    std::vector<std::string> words;
};

/// Receives one line per translation step: on entry the depth, the kind of
/// element and its query text; on return the depth, the kind and its SQL.
using QueryTrace = std::function<void(const std::string& line)>;

/// A trace writing every line to the program log at debug level.
QueryTrace make_sql_logger();

class SearchQueryParser {
public:
    SearchQueryParser() = default;

    /// A condition on messages; table: keywords are dropped.
    ParsedQuery parse(std::string_view query) const;
    /// A statement selecting the matching rows of the table; keywords other
    /// than table: are dropped. The SQL is empty when table: keywords
    /// exclude the table, and when the query holds no words and no table:
    /// keyword names the table.
    ParsedQuery parse(std::string_view query, const SearchTable& table) const;

    /// Traces every translation step (null: no tracing). Set it before the
    /// parser is shared: parse() itself is safe to call from several threads.
    void set_trace(QueryTrace trace) { m_trace = std::move(trace); }

private:
    ParsedQuery translate(std::string_view query, const SearchTable* table) const;

    QueryTrace m_trace;
};

}  // namespace parlaverse
