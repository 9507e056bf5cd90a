/*
 * Cuts a text of SQL into single statements and runs them against the database as one change. The
 * script runner opens a write group, looks at the first keyword of each piece to pass over or
 * refuse transaction control, and executes the others in order. The group is committed after the
 * last piece; an exception leaves before that call. The same keyword scan tells a query from an
 * action.
 */
#include "db/sql_script.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <cctype>

#include "core/error.h"
#include "core/text.h"
#include "core/util.h"
#include "db/skype_database.h"
#include "db/sqlite.h"

namespace parlaverse {

namespace {

// The first keyword of a statement, lower-cased, past blanks and comments.
std::string first_keyword(std::string_view sql, size_t* end = nullptr) {
    size_t i = 0;
    while (i < sql.size()) {
        if (std::isspace(static_cast<unsigned char>(sql[i]))) {
            ++i;
        } else if (sql.substr(i, 2) == "--") {
            size_t nl = sql.find('\n', i);
            i = nl == std::string_view::npos ? sql.size() : nl + 1;
        } else if (sql.substr(i, 2) == "/*") {
            size_t close = sql.find("*/", i + 2);
            i = close == std::string_view::npos ? sql.size() : close + 2;
        } else {
            break;
        }
    }
    size_t start = i;
    while (i < sql.size() && (std::isalpha(static_cast<unsigned char>(sql[i])) || sql[i] == '_')) ++i;
    // The offset just past the word lets a caller scan on from there: 8 for "rollback to x".
    if (end) *end = i;
    return ascii_lower(sql.substr(start, i - start));
}

}  // namespace

bool is_query_statement(std::string_view sql) {
    std::string word = first_keyword(sql);
    return word == "select" || word == "pragma" || word == "explain";
}

std::vector<std::string> split_sql_script(std::string_view script) {
    std::vector<std::string> statements;
    auto add = [&](std::string_view text) {
        std::string_view trimmed = trim(text);
        if (!trimmed.empty()) statements.emplace_back(trimmed);
    };
    size_t start = 0;
    for (size_t i = script.find(';'); i != std::string_view::npos; i = script.find(';', i + 1)) {
        // SQLite's own test of a complete statement knows quotes, comments
        // and the semicolons inside a trigger's body.
        std::string candidate(script.substr(start, i + 1 - start));
        // In "SELECT 'a;b';" the first semicolon stands in an open quote, so start stays put and
        // the second one ends the statement.
        if (!sqlite3_complete(candidate.c_str())) continue;
        add(script.substr(start, i - start));
        start = i + 1;
    }
    // The last statement may lack a semicolon, and text with an unclosed quote ends up here whole.
    add(script.substr(start));
    return statements;
}

void run_sql_script(SkypeDatabase& db, std::string_view script) {
    std::vector<std::string> statements = split_sql_script(script);
    // The backup is made, and the transaction begun, before the first statement.
    SkypeDatabase::WriteGroup group(db);
    for (size_t i = 0; i < statements.size(); ++i) {
        const std::string& sql = statements[i];
        auto failed = [&](const std::string& kind, const std::string& why) {
            return Error(kind, fmt::format("Error in statement {} of {}, \"{}\": {}", i + 1,
                                           statements.size(), ellipsize(sql, 200), why));
        };
        size_t end = 0;
        std::string word = first_keyword(sql, &end);
        // END is SQLite's other word for COMMIT; run here, either would close the group's
        // transaction in the middle of the script.
        if (word == "begin" || word == "commit" || word == "end") continue;
        if (word == "rollback") {
            // ROLLBACK [TRANSACTION] TO a savepoint stays inside the script.
            std::string_view rest = std::string_view(sql).substr(end);
            // This offset counts from rest, not from sql.
            size_t next = 0;
            std::string after = first_keyword(rest, &next);
            if (after == "transaction") after = first_keyword(rest.substr(next));
            if (after != "to")
                throw failed("OperationalError",
                             "a script runs as one transaction, which a ROLLBACK cannot end");
        }
        try {
            if (auto cursor = db.execute(sql)) cursor->run();
        } catch (const std::exception& e) {
            // The new error keeps the kind of the caught one and adds the statement's number,
            // counted from 1.
            throw failed(error_kind(e), e.what());
        }
    }
    group.commit();
}

}  // namespace parlaverse
