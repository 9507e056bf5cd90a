/*
 * Turns a search query into SQL, its bound parameters and the list of words searched for.
 * SearchQueryParser::translate() has Grammar build a tree of nodes and falls back to split_query()
 * when the grammar does not match the whole text. Translator walks that tree, writing parameters
 * and words into the ParsedQuery and setting keywords aside, so keywords_sql() and
 * keyword_values() have to be called after translate(). Without a table the result is a condition
 * on messages with the keywords added; with one it is a whole SELECT, or empty when the table is
 * ruled out.
 */
#include "search/search_parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/dates.h"
#include "core/log.h"
#include "core/sql_name.h"
#include "core/text.h"
#include "core/unicode.h"

namespace parlaverse {

namespace {

// Bracket nesting deeper than anyone types. Past it the grammar gives up and
// the query is split at whitespace, which keeps the recursion of parsing and
// translation bounded whatever the input.
constexpr int MAX_NESTING = 100;

// Lower case and without the dash: is_keyword_name() strips a dash but compares exactly, so names
// have to be lowered before they are looked up.
constexpr std::array<std::string_view, 4> KEYWORD_NAMES = {"chat", "from", "date", "table"};

// The prefixes are table aliases, so a condition built from these fields works only inside a
// statement that defines m, cn and c.
constexpr std::array<std::string_view, 7> AUTHOR_FIELDS = {
    "m.author",       "m.from_dispname", "cn.given_displayname", "cn.fullname",
    "cn.displayname", "cn.skypename",    "cn.pstnnumber"};
constexpr std::array<std::string_view, 4> CHAT_FIELDS = {"c.identity", "c.displayname", "c.given_displayname",
                                                         "c.meta_topic"};

// Word and AnyWord translate alike and differ only in how they are matched: AnyWord is the last
// resort, for text such as "--x" that fits no other rule.
enum class Kind { Query, Or, Group, Negation, Phrase, Word, AnyWord, Keyword };

const char* kind_name(Kind kind) {
    switch (kind) {
        case Kind::Query:
            return "query";
        case Kind::Or:
            return "or";
        case Kind::Group:
            return "group";
        case Kind::Negation:
            return "negation";
        case Kind::Phrase:
            return "phrase";
        case Kind::Word:
            return "word";
        case Kind::AnyWord:
            return "anyword";
        case Kind::Keyword:
            return "keyword";
    }
    return "?";
}

struct Node;
using NodePtr = std::shared_ptr<const Node>;

// One piece of the query. The grammar counts in code points, but begin and end are byte offsets,
// so that Translator::source_of() can cut the piece straight from the text.
struct Node {
    Kind kind = Kind::Query;
    size_t begin = 0, end = 0;  // bytes of the query text it stands for
    bool negated = false;       // a group with a leading "-"
    std::string text;           // a term's text; a keyword's whole text
    std::string name, value;    // a keyword's name as typed ("-" included) and value
    std::vector<NodePtr> children;
};

bool is_space(char32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Control characters other than the four blanks belong to no word. One standing outside a quoted
// phrase keeps the grammar from matching the whole query, which then goes to split_query().
bool is_word_char(char32_t c) { return !is_space(c) && c >= 0x20 && c != 0x7F; }
// Brackets and quotes end a plain word, so in "(a b)" the last word is "b" and the bracket is left
// for the group.
bool is_plain_char(char32_t c) { return is_word_char(c) && c != '(' && c != ')' && c != '"'; }
bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// What the fallback splits at: white space in the Unicode sense, as a
// generic split does, not only the grammar's four blanks.
bool is_split_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == ' ' || (c >= 0x1C && c <= 0x1F) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool is_keyword_name(std::string_view name) {
    if (!name.empty() && name.front() == '-') name.remove_prefix(1);
    return std::find(KEYWORD_NAMES.begin(), KEYWORD_NAMES.end(), name) != KEYWORD_NAMES.end();
}

// The query's code points with the byte offset of each (and of the end), so
// that matched pieces are cut from the text itself.
struct CodePoints {
    std::vector<char32_t> cp;
    std::vector<size_t> offset;

    // Expects valid UTF-8, which SearchQueryParser::translate() sees to. The lead byte gives the
    // length and each further byte adds six bits: C3 A9 has length 2, the mask 0x7F >> 2 leaves 3,
    // and 3 << 6 | 0x29 is U+00E9.
    explicit CodePoints(std::string_view text) {
        size_t i = 0;
        while (i < text.size()) {
            auto c = static_cast<unsigned char>(text[i]);
            size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            // Keeps the reads below inside the text if a sequence is cut off at its end.
            len = std::min(len, text.size() - i);
            char32_t value = len == 1 ? c : static_cast<char32_t>(c & (0x7F >> len));
            for (size_t k = 1; k < len; ++k)
                value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            cp.push_back(value);
            offset.push_back(i);
            i += len;
        }
        // The extra entry lets a piece that ends with the text be cut like any other: slice() and
        // make() look up the offset of the position after the last code point.
        offset.push_back(text.size());
    }
};

// The grammar, as an ordered-choice parser: alternatives are tried in order
// and the first that matches wins, with no backtracking into a choice once
// made. Results of the rules that alternatives retry at one position are
// remembered, so nested brackets parse in linear time.
class Grammar {
public:
    explicit Grammar(std::string_view text) : m_text(text), m_points(text), m_n(m_points.cp.size()) {}

    /// The query's tree, or null when the grammar does not match it whole.
    NodePtr parse() {
        std::vector<NodePtr> items;
        size_t pos = 0;
        // Each match consumes at least one code point, so this loop ends. Neighbouring items are
        // joined with AND later on.
        while (auto m = expression(pos)) {
            items.push_back(m->node);
            pos = m->end;
        }
        // Rejects a partial match: in "a) b" the word "a" matches, nothing matches at the bracket,
        // and the query is split into "a)" and "b" instead. An empty or blank query also ends
        // here, for want of items.
        if (m_too_deep || items.empty() || skip(pos) != m_n) return nullptr;
        return make(Kind::Query, 0, m_n, std::move(items));
    }

private:
    struct Match {
        NodePtr node;
        size_t end = 0;  // code point after the match
    };
    using Result = std::optional<Match>;
    // RULE_COUNT has to stay last, since remember() multiplies by it to keep the keys of
    // neighbouring positions apart.
    enum Rule : uint64_t { EXPRESSION, OPERAND, GROUP, WORD, ANY_WORD, RULE_COUNT };

    // Runs a rule once per position and keeps the outcome, failures included. The key is unique
    // for the pair: GROUP (2) at position 3 gives 3 * 5 + 2 = 17. Once the nesting limit is hit,
    // each rule that goes through here fails at once, so the parse unwinds quickly.
    template <typename F>
    Result remember(Rule rule, size_t pos, F&& parse_rule) {
        if (m_too_deep) return std::nullopt;
        uint64_t key = static_cast<uint64_t>(pos) * RULE_COUNT + rule;
        if (auto it = m_memo.find(key); it != m_memo.end()) return it->second;
        Result result = parse_rule();
        m_memo.emplace(key, result);
        return result;
    }

    std::string slice(size_t from, size_t to) const {
        return std::string(m_text.substr(m_points.offset[from], m_points.offset[to] - m_points.offset[from]));
    }
    std::shared_ptr<Node> make(Kind kind, size_t from, size_t to, std::vector<NodePtr> children = {}) const {
        auto node = std::make_shared<Node>();
        node->kind = kind;
        node->begin = m_points.offset[from];
        node->end = m_points.offset[to];
        node->children = std::move(children);
        return node;
    }
    std::shared_ptr<Node> make_term(Kind kind, size_t from, size_t to, std::string text) const {
        auto node = make(kind, from, to);
        node->text = std::move(text);
        return node;
    }

    // Answers 0 past the end, which is neither a blank nor a plain character, so looking ahead
    // needs no bounds check of its own.
    char32_t at(size_t p) const { return p < m_n ? m_points.cp[p] : 0; }
    size_t skip(size_t p) const {
        while (p < m_n && is_space(m_points.cp[p])) ++p;
        return p;
    }
    // "OR" in any case standing as a word of its own.
    bool or_at(size_t p) const {
        // The character after it decides: "order" is not an OR because "d" follows, while "or("
        // is, and so is "or" at the end of the text.
        if (p + 2 > m_n || (at(p) != 'o' && at(p) != 'O') || (at(p + 1) != 'r' && at(p + 1) != 'R'))
            return false;
        char32_t next = at(p + 2);
        return p + 2 == m_n || is_space(next) || next == '(' || next == ')' || next == '"';
    }

    // or_expression() has to come first: the other rules would take the first operand alone and
    // leave the "OR" behind as a word to search for.
    Result expression(size_t pos) {
        return remember(EXPRESSION, pos, [&]() -> Result {
            if (auto m = or_expression(pos)) return m;
            if (auto m = group(pos)) return m;
            if (auto m = word(pos)) return m;
            return any_word(pos);
        });
    }

    // OR binds tighter than standing side by side: in "a b OR c" no OR follows "a", so "a" becomes
    // an item of its own and the query means a AND (b OR c). A chain such as "a OR b OR c" gives
    // one node with three children.
    Result or_expression(size_t pos) {
        auto first = operand(pos);
        if (!first) return std::nullopt;
        std::vector<NodePtr> operands = {first->node};
        size_t end = first->end;
        for (;;) {
            size_t p = skip(end);
            if (!or_at(p)) break;
            auto next = operand(p + 2);
            // An OR with nothing after it is no operator. "a OR" fails here, and any_word() later
            // picks up "OR" as text to search for.
            if (!next) break;
            operands.push_back(next->node);
            end = next->end;
        }
        if (operands.size() < 2) return std::nullopt;
        // make() takes code point positions, but the start of the first operand is known only as a
        // byte offset in its node. The 0 is therefore a placeholder that the next line replaces.
        auto node = make(Kind::Or, 0, end, std::move(operands));
        node->begin = node->children.front()->begin;
        return Match{node, end};
    }

    Result operand(size_t pos) {
        return remember(OPERAND, pos, [&]() -> Result {
            if (auto m = word(pos)) return m;
            if (auto m = group(pos)) return m;
            return any_word(pos);
        });
    }

    // Brackets around any number of items, "()" included, which yields no condition. Blanks may
    // stand between the dash and the bracket, unlike in negation().
    Result group(size_t pos) {
        return remember(GROUP, pos, [&]() -> Result {
            size_t p = skip(pos), start = p;
            bool negated = at(p) == '-' && p < m_n;
            if (negated) p = skip(p + 1);
            if (p >= m_n || at(p) != '(') return std::nullopt;
            if (m_depth >= MAX_NESTING) {
                // Sets the flag that makes parse() give up altogether; returning no match alone
                // would let other alternatives carry on. A hundred open brackets are accepted, and
                // the next one inside them ends up here.
                m_too_deep = true;
                return std::nullopt;
            }
            ++m_depth;
            std::vector<NodePtr> items;
            p += 1;
            while (auto m = expression(p)) {
                items.push_back(m->node);
                p = m->end;
            }
            --m_depth;
            p = skip(p);
            if (p >= m_n || at(p) != ')') return std::nullopt;
            auto node = make(Kind::Group, start, p + 1, std::move(items));
            node->negated = negated;
            return Match{node, p + 1};
        });
    }

    // keyword() goes before negation() because "-from:bob" would otherwise match as a dash and the
    // plain word "from:bob".
    Result word(size_t pos) {
        return remember(WORD, pos, [&]() -> Result {
            if (auto m = keyword(pos)) return m;
            if (auto m = negation(pos)) return m;
            size_t p = skip(pos);
            if (auto m = phrase_at(p)) return m;
            return plain_word_at(p);
        });
    }

    Result keyword(size_t pos) {
        size_t p = skip(pos), start = p;
        if (at(p) == '-' && p < m_n) ++p;
        size_t letters = p;
        while (p < m_n && is_ascii_letter(at(p))) ++p;
        if (p == letters || p >= m_n || at(p) != ':') return std::nullopt;
        size_t colon = p++;
        std::string value;
        if (auto quoted = phrase_at(p)) {
            value = quoted->node->text;
            p = quoted->end;
        } else {
            size_t from = p;
            while (p < m_n && is_plain_char(at(p))) ++p;
            // Without a value right after the colon this is no keyword: "from: bob" becomes the
            // words "from:" and "bob".
            if (p == from) return std::nullopt;
            value = slice(from, p);
        }
        auto node = make_term(Kind::Keyword, start, p, slice(start, p));
        node->name = slice(start, colon);
        node->value = std::move(value);
        return Match{node, p};
    }

    // The term has to follow the dash directly, since the rules called here skip no blanks. A dash
    // before a bracket fails here and is left to group().
    Result negation(size_t pos) {
        size_t p = skip(pos);
        if (p >= m_n || at(p) != '-') return std::nullopt;
        auto inner = phrase_at(p + 1);
        if (!inner) inner = plain_word_at(p + 1);
        if (!inner) return std::nullopt;
        return Match{make(Kind::Negation, p, inner->end, {inner->node}), inner->end};
    }

    Result phrase_at(size_t p) {
        if (p >= m_n || at(p) != '"') return std::nullopt;
        size_t q = p + 1;
        while (q < m_n && at(q) != '"') ++q;
        // An unclosed quote and an empty pair are both refused, so a phrase has at least one
        // character.
        if (q >= m_n || q == p + 1) return std::nullopt;
        return Match{make_term(Kind::Phrase, p, q + 1, slice(p + 1, q)), q + 1};
    }

    Result plain_word_at(size_t p) {
        // A leading dash is left to negation(), and a standalone OR is refused so that it cannot
        // be taken for an operand while any_word() is still to be tried.
        if (p >= m_n || !is_plain_char(at(p)) || at(p) == '-' || or_at(p)) return std::nullopt;
        size_t q = p + 1;
        while (q < m_n && is_plain_char(at(q))) ++q;
        return Match{make_term(Kind::Word, p, q, slice(p, q)), q};
    }

    // Only the first character may not be a bracket; after that everything up to the next blank or
    // control character is taken, quotes and brackets included.
    Result any_word(size_t pos) {
        return remember(ANY_WORD, pos, [&]() -> Result {
            size_t p = skip(pos);
            if (p >= m_n || !is_word_char(at(p)) || at(p) == '(' || at(p) == ')') return std::nullopt;
            size_t q = p + 1;
            while (q < m_n && is_word_char(at(q))) ++q;
            return Match{make_term(Kind::AnyWord, p, q, slice(p, q)), q};
        });
    }

    std::string_view m_text;
    CodePoints m_points;
    size_t m_n;
    std::unordered_map<uint64_t, Result> m_memo;
    int m_depth = 0;
    bool m_too_deep = false;
};

// The query split at white space: keyword pieces become keywords (their
// names among the known four), everything else a word.
NodePtr split_query(std::string_view text) {
    CodePoints points(text);
    auto root = std::make_shared<Node>();
    root->kind = Kind::Query;
    root->end = text.size();
    size_t n = points.cp.size(), i = 0;
    while (i < n) {
        while (i < n && is_split_space(points.cp[i])) ++i;
        if (i >= n) break;
        size_t j = i;
        while (j < n && !is_split_space(points.cp[j])) ++j;
        size_t from = points.offset[i], to = points.offset[j];
        std::string piece(text.substr(from, to - from));
        auto node = std::make_shared<Node>();
        node->begin = from;
        node->end = to;
        node->text = piece;
        node->kind = Kind::AnyWord;
        // The first colon splits the piece, so a value may contain more of them. The name is
        // stored as typed and lowered again during translation.
        size_t colon = piece.find(':');
        if (colon != std::string::npos && colon + 1 < piece.size() &&
            is_keyword_name(ascii_lower(piece.substr(0, colon)))) {
            node->kind = Kind::Keyword;
            node->name = piece.substr(0, colon);
            node->value = piece.substr(colon + 1);
        }
        root->children.push_back(std::move(node));
        i = j;
    }
    return root;
}

// Conditions joined by sep: in brackets when more than one, bare when one,
// empty when none.
std::string join_conditions(const std::vector<std::string>& conditions, std::string_view sep) {
    std::vector<std::string> present;
    for (const auto& c : conditions)
        if (!c.empty()) present.push_back(c);
    if (present.empty()) return "";
    if (present.size() == 1) return present.front();
    return "(" + fmt::format("{}", fmt::join(present, sep)) + ")";
}

// NOT that also holds where the condition is NULL: a test on a NULL column
// (no contact row, an empty cell) must not hide the row from an exclusion.
std::string negate(const std::string& condition) {
    return condition.empty() ? "" : "NOT IFNULL(" + condition + ", 0)";
}

// LIKE pattern text matching text literally: the escape character itself is
// escaped too, so a backslash in a query matches a backslash.
std::string like_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == ESCAPE_CHAR || c == '%' || c == '_') out += ESCAPE_CHAR;
        out += c;
    }
    return out;
}

// SQLite's LIKE has no escape character by default, so an escaped pattern without this clause
// would look for the escape character itself.
std::string escape_clause() { return fmt::format(" ESCAPE '{}'", ESCAPE_CHAR); }

// A whole number of ASCII digits; huge ones saturate, so that limits apply.
std::optional<int64_t> parse_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Capping in each round also rules out overflow: the largest value before the cap is ten
        // times the limit plus 9, well within 64 bits.
        value = std::min<int64_t>(value * 10 + (c - '0'), 1'000'000'000'000LL);
    }
    return value;
}

// The last part keeps whatever is left: "2012-02-03-x" with three parts gives "2012", "02" and
// "03-x". At least one part is returned, possibly empty. The parts are views and live only as long
// as the text.
std::vector<std::string_view> split_dashes(std::string_view text, size_t max_parts) {
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < max_parts) {
        size_t dash = text.find('-');
        if (dash == std::string_view::npos) break;
        parts.push_back(text.substr(0, dash));
        text.remove_prefix(dash + 1);
    }
    parts.push_back(text);
    return parts;
}

// The month has to be within 1 to 12, as it indexes the table; date_sql() clamps it first. 2000
// has a leap day, 1900 has none.
int days_in_month(int64_t year, int64_t month) {
    static constexpr std::array<int, 12> DAYS = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : DAYS[static_cast<size_t>(month - 1)];
}

// Holds references to the trace, the result and the query text, so it must not outlive them. The
// text has to be the very one the tree was built from, since nodes refer to it by offset.
class Translator {
public:
    Translator(std::string_view source, const SearchTable* table, const QueryTrace& trace, ParsedQuery& out)
        : m_source(source), m_table(table), m_trace(trace), m_out(out) {}

    /// The condition of a node; words inside exclusions stay off the word list.
    std::string translate(const Node& node, bool excluded, int depth) {
        if (m_trace)
            m_trace(fmt::format("[{}] {} {}", depth, kind_name(node.kind), quote_repr(source_of(node))));
        std::string sql = condition(node, excluded, depth);
        if (m_trace) m_trace(fmt::format("[{}] {} -> {}", depth, kind_name(node.kind), quote_repr(sql)));
        return sql;
    }

    /// The conditions of from:, chat: and date: keywords, by name in order of
    /// first appearance.
    std::string keywords_sql() {
        if (m_trace) m_trace("[0] keywords");
        std::vector<std::string> parts;
        // Values of one name are alternatives, while different names must all hold: "from:ann
        // from:bob chat:work" becomes (ann OR bob) AND (work). Excluded names are entries of their
        // own, so "-from:ann -from:bob" rejects messages of either.
        for (const auto& [name, values] : m_keywords) {
            bool exclude = name.front() == '-';
            std::string base = exclude ? name.substr(1) : name;
            std::vector<std::string> conditions;
            for (const auto& value : values) {
                if (base == "from")
                    conditions.push_back(like_fields(value, "author_like", AUTHOR_FIELDS));
                else if (base == "chat")
                    conditions.push_back(like_fields(value, "chat_like", CHAT_FIELDS));
                else if (base == "date")
                    conditions.push_back(date_sql(value));
            }
            // Dates that cannot be read give no condition, and the names "table" and "-table" add
            // none at all, so such entries vanish here instead of leaving an empty bracket.
            std::erase(conditions, "");
            if (conditions.empty()) continue;
            std::string joined = fmt::format("{}", fmt::join(conditions, " OR "));
            parts.push_back(exclude ? negate(joined) : "(" + joined + ")");
        }
        std::string sql = fmt::format("{}", fmt::join(parts, " AND "));
        if (m_trace) m_trace(fmt::format("[0] keywords -> {}", quote_repr(sql)));
        return sql;
    }

    /// The values of a keyword name ("table", "-table", ...).
    std::vector<std::string> keyword_values(std::string_view name) const {
        for (const auto& [key, values] : m_keywords)
            if (key == name) return values;
        return {};
    }

private:
    std::string_view source_of(const Node& node) const {
        return m_source.substr(node.begin, node.end - node.begin);
    }

    std::string condition(const Node& node, bool excluded, int depth) {
        switch (node.kind) {
            case Kind::Query:
            case Kind::Group: {
                // Carried down to all levels below, so a word inside an exclusion stays off the
                // word list even when it is negated once more.
                bool inner_excluded = excluded || node.negated;
                std::vector<std::string> parts;
                for (const auto& child : node.children)
                    parts.push_back(translate(*child, inner_excluded, depth + 1));
                std::string sql = join_conditions(parts, " AND ");
                // The parts are joined before the negation: "-(a b)" excludes only rows that
                // contain both words, not those with just one.
                return node.negated ? negate(sql) : sql;
            }
            case Kind::Or: {
                std::vector<std::string> parts;
                for (const auto& child : node.children)
                    parts.push_back(translate(*child, excluded, depth + 1));
                return join_conditions(parts, " OR ");
            }
            case Kind::Negation:
                return negate(translate(*node.children.front(), true, depth + 1));
            case Kind::Phrase:
                return term(node.text, true, excluded);
            case Kind::Word:
            case Kind::AnyWord:
                return term(node.text, false, excluded);
            case Kind::Keyword: {
                std::string name = ascii_lower(node.name);
                // An unknown name means the piece was ordinary text with a colon in it, so it is
                // searched for whole.
                if (!is_keyword_name(name)) return term(node.text, false, excluded);
                // Keywords apply to the whole query, wherever they stand.
                auto it = std::find_if(m_keywords.begin(), m_keywords.end(),
                                       [&](const auto& entry) { return entry.first == name; });
                if (it == m_keywords.end()) it = m_keywords.insert(m_keywords.end(), {name, {}});
                it->second.push_back(node.value);
                // No condition at this place; join_conditions() drops it. In "from:bob OR hello"
                // the OR is left with "hello" alone, and the sender is added by keywords_sql().
                return "";
            }
        }
        return "";
    }

    // The number is the count of parameters stored so far, so a name is unique only if its value
    // is stored before the next one is asked for: first body_like0, then timestamp_1.
    std::string next_param(std::string_view prefix) const {
        return fmt::format("{}{}", prefix, m_out.params.size());
    }

    std::string term(const std::string& text, bool phrase, bool excluded) {
        if (!excluded) m_out.words.push_back(text);
        std::string pattern = like_escape(text);
        bool escaped = pattern.size() > text.size();
        // Comes after the escaping, so that a "*" turns into a live wildcard while a typed "%"
        // stays literal. In a phrase the "*" is left as it is.
        if (!phrase) std::replace(pattern.begin(), pattern.end(), '*', '%');
        std::string escape = escaped ? escape_clause() : "";

        std::vector<std::string> tests;
        // The text travels as a bound value and only its name enters the SQL. With a table, all
        // its columns share this one parameter.
        std::string param = next_param("body_like");
        if (!m_table) {
            tests.push_back("m.body_xml LIKE :" + param + escape);
        } else {
            std::string table = format_sql_name(m_table->name);
            for (const auto& column : m_table->columns)
                tests.push_back(table + "." + format_sql_name(column.name) + " LIKE :" + param + escape);
        }
        // A table without columns has nothing to test; returning before the value is stored leaves
        // no parameter that the SQL does not mention.
        if (tests.empty()) return "";
        m_out.params[param] = Value("%" + pattern + "%");
        return join_conditions(tests, " OR ");
    }

    // Returns the tests joined with OR but without brackets, which keywords_sql() adds. Here "*"
    // is no wildcard, unlike in term().
    template <size_t N>
    std::string like_fields(const std::string& value, std::string_view prefix,
                            const std::array<std::string_view, N>& fields) {
        std::string pattern = like_escape(value);
        std::string escape = pattern.size() > value.size() ? escape_clause() : "";
        std::string param = next_param(prefix);
        m_out.params[param] = Value("%" + pattern + "%");
        std::vector<std::string> tests;
        for (auto field : fields) tests.push_back(fmt::format("{} LIKE :{}{}", field, param, escape));
        return fmt::format("{}", fmt::join(tests, " OR "));
    }

    // Either end of a range may be left out. "2012-02..2013" runs from the first second of 1
    // February 2012 to the last second of 31 December 2013; "2012.." has a lower bound only. A
    // value without ".." goes to single_date_sql().
    std::string date_sql(std::string_view value) {
        size_t dots = value.find("..");
        if (dots == std::string_view::npos) return single_date_sql(value);
        std::vector<std::string> bounds;
        for (bool is_end : {false, true}) {
            std::string_view text = is_end ? value.substr(dots + 2) : value.substr(0, dots);
            if (text.empty()) continue;
            // The first three pieces, empty ones dropped after counting.
            std::vector<std::string_view> pieces;
            auto all = split_dashes(text, SIZE_MAX);
            // Dropping an empty piece moves the later ones up: "2012--05" is read as May 2012.
            for (size_t i = 0; i < all.size() && i < 3; ++i)
                if (!all[i].empty()) pieces.push_back(all[i]);
            if (pieces.empty()) continue;
            auto year = parse_number(pieces[0]);
            if (!year) continue;
            int64_t y = std::clamp<int64_t>(*year, 1, 9999);
            auto month = pieces.size() > 1 ? parse_number(pieces[1]) : std::nullopt;
            // A missing or unreadable month widens the range to the edge of the year, January at
            // the start and December at the end. The day below works likewise within its month.
            int64_t m = month ? std::clamp<int64_t>(*month, 1, 12) : (is_end ? 12 : 1);
            int last = days_in_month(y, m);
            auto day = pieces.size() > 2 ? parse_number(pieces[2]) : std::nullopt;
            // The clamp follows the actual month, so an end of "2013-02-31" becomes 28 February
            // instead of running into March.
            int64_t d = day ? std::clamp<int64_t>(*day, 1, last) : (is_end ? last : 1);
            int64_t seconds =
                days_from_civil(Date{static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)}) * 86400;
            if (is_end) seconds += 86399;  // the whole end day is included
            std::string param = next_param("timestamp_");
            m_out.params[param] = Value(seconds);
            bounds.push_back(fmt::format("m.timestamp {} :{}", is_end ? "<=" : ">=", param));
        }
        return fmt::format("{}", fmt::join(bounds, " AND "));
    }

    // "2012", "2012-02", "*-12-24": the given parts of the date compared as text.
    std::string single_date_sql(std::string_view value) {
        static constexpr std::array<const char*, 3> CODES = {"%Y", "%m", "%d"};
        auto parts = split_dashes(value, 3);
        std::vector<std::string> codes, texts;
        bool any_nonzero = false;
        for (size_t i = 0; i < parts.size(); ++i) {
            auto number = parse_number(parts[i]);
            // The index and not the count of numbers picks the code, so skipped parts keep the
            // others in place: "*-12-24" compares '%m-%d' with "12-24", and "2012-*-24" compares
            // '%Y-%d' with "2012-24".
            if (!number) continue;
            any_nonzero = any_nonzero || *number != 0;
            codes.push_back(CODES[i]);
            // Padded to the width STRFTIME produces, because the comparison is one of text:
            // "2012-2" has to become "2012-02" to match.
            texts.push_back(i == 0 ? fmt::format("{:04d}", *number) : fmt::format("{:02d}", *number));
        }
        if (!any_nonzero) return "";
        std::string param = next_param("timestamp_");
        m_out.params[param] = Value(fmt::format("{}", fmt::join(texts, "-")));
        // The format holds only the fixed codes above, never query text.
        return fmt::format("STRFTIME('{}', m.timestamp, 'unixepoch') = :{}", fmt::join(codes, "-"), param);
    }

    std::string_view m_source;
    const SearchTable* m_table;
    const QueryTrace& m_trace;
    ParsedQuery& m_out;
    // A list of pairs rather than a map, which keeps the names in order of first appearance. Names
    // are in lower case, with the dash kept for exclusions.
    std::vector<std::pair<std::string, std::vector<std::string>>> m_keywords;
};

bool same_name(const std::string& a, const std::string& b) { return unicode_lower(a) == unicode_lower(b); }

}  // namespace

SearchTable SearchTable::from_rows(std::string name, const std::vector<Row>& columns) {
    SearchTable table;
    table.name = std::move(name);
    for (const auto& row : columns) {
        SearchColumn column;
        column.name = row.get("name").text();
        column.pk = static_cast<int>(row.get("pk").integer());
        table.columns.push_back(std::move(column));
    }
    return table;
}

QueryTrace make_sql_logger() {
    return [](const std::string& line) { log::debug(line); };
}

ParsedQuery SearchQueryParser::parse(std::string_view query) const { return translate(query, nullptr); }

ParsedQuery SearchQueryParser::parse(std::string_view query, const SearchTable& table) const {
    return translate(query, &table);
}

// Shared by both parse() forms; a null table stands for a search of messages.
ParsedQuery SearchQueryParser::translate(std::string_view query, const SearchTable* table) const {
    std::string text = is_valid_utf8(query) ? std::string(query) : decode_text(query);
    NodePtr root = Grammar(text).parse();
    if (!root) root = split_query(text);

    ParsedQuery out;
    Translator translator(text, table, m_trace, out);
    std::string condition = translator.translate(*root, false, 0);

    if (!table) {
        std::string keywords = translator.keywords_sql();
        // With at most one of them filled, joining the strings gives just that one, or nothing at
        // all. Both sides are bracketed where needed, so the AND binds correctly.
        out.sql =
            condition.empty() || keywords.empty() ? condition + keywords : condition + " AND " + keywords;
        return out;
    }

    // For a table search only these two keywords count. Conditions from from:, chat: and date: are
    // not added, since they name columns of the message query.
    auto wanted = translator.keyword_values("table");
    auto unwanted = translator.keyword_values("-table");
    auto names_table = [&](const std::vector<std::string>& names) {
        return std::any_of(names.begin(), names.end(),
                           [&](const auto& n) { return same_name(n, table->name); });
    };
    // Skipped: not among the tables named, or named for exclusion; and a query
    // without words selects rows only of a table it names.
    if ((!wanted.empty() && !names_table(wanted)) || names_table(unwanted) ||
        (condition.empty() && wanted.empty())) {
        // The words of the query have already been bound, so the parameters are emptied to go with
        // the empty SQL.
        out.params.clear();
        return out;
    }
    out.sql = "SELECT * FROM " + format_sql_name(table->name);
    if (!condition.empty()) out.sql += " WHERE " + condition;
    const SearchColumn* key = nullptr;
    for (const auto& column : table->columns)
        if (column.pk > 0 && (!key || column.pk < key->pk)) key = &column;
    if (key) out.sql += " ORDER BY " + format_sql_name(key->name);
    return out;
}

}  // namespace parlaverse
