#pragma once
// The tables a generated database gets: the full layout the program itself
// creates, or the older client's subset of tables and columns (with the few
// columns that client had and later ones dropped), plus the client's indexes.

#include <map>
#include <set>
#include <string>
#include <vector>

namespace parlaverse::gen {

class Layout {
public:
    explicit Layout(bool old_client);

    bool old_client() const { return m_old_client; }
    /// CREATE TABLE statements in creation order.
    const std::vector<std::string>& create_statements() const { return m_creates; }
    /// CREATE INDEX statements of the client, for the tables and columns this layout has.
    std::vector<std::string> index_statements() const;

    bool has_table(const std::string& lower_table) const { return m_columns.count(lower_table) > 0; }
    bool has_column(const std::string& lower_table, const std::string& column) const;

private:
    bool m_old_client;
    std::vector<std::string> m_creates;
    std::map<std::string, std::set<std::string>> m_columns;
};

}  // namespace parlaverse::gen
