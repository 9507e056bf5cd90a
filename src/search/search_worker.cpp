/*
 * Runs one search request on a worker thread and posts its hits back as rendered rows. process()
 * reads the request into a SearchRun, parses the query and hands the run to the search for the
 * requested category. Chats and contacts are matched in memory against lower-cased words, while
 * messages and table rows are selected by SQL made from the query. Each search counts a hit before
 * rendering it, takes the count back if rendering fails, and gives the row to the run, which
 * gathers rows into chunks and posts them. A record marked done ends the search, after an error
 * too.
 */
#include "search/search_worker.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "core/conf.h"
#include "core/dates.h"
#include "core/error.h"
#include "core/log.h"
#include "core/regex.h"
#include "core/unicode.h"
#include "core/util.h"
#include "db/contact_stats.h"
#include "db/skype_database.h"
#include "export/record_objects.h"
#include "export/template.h"
#include "export/template_texts.h"
#include "message/parser.h"
#include "search/search_parser.h"

namespace parlaverse {

namespace {

// Puts a backslash before ASCII characters that are neither letter nor digit, so "a.b" becomes
// "a\.b" and the dot matches only itself. Letters and digits stay bare because a backslash would
// give many of them a special meaning, as in "\d".
std::string regex_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up belong to multi-byte UTF-8 characters; a backslash between them would
        // split the character. The unsigned copy also keeps isalnum within its valid argument
        // range.
        if (u < 0x80 && !std::isalnum(u)) out += '\\';
        out += c;
    }
    return out;
}

// A table cell as the results show it: empty for NULL, control characters
// as escapes, so that a hit never writes raw control bytes to a terminal.
std::string cell_text(const Value& value) {
    if (value.is_null()) return {};
    return escape_control_characters(value.text());
}

// Sets row only when it returns true. The pointer is borrowed from the script object, so it must
// not be used after that object is gone.
bool is_table_row_object(const ScriptValue& value, const Row*& row) {
    if (!value.is_object()) return false;
    const auto* object = dynamic_cast<const RowObject*>(value.as_object().get());
    if (!object) return false;
    row = &object->row();
    return true;
}

// The pieces of a word around its "*" wildcards, empty ones included.
std::vector<std::string> wildcard_pieces(const std::string& word) {
    std::vector<std::string> pieces;
    size_t start = 0;
    // The result has one piece more than the word has stars: "ab*c" gives "ab" and "c", "ab*"
    // gives "ab" and an empty piece, and an empty word gives one empty piece. Callers can rely on
    // at least one piece.
    while (true) {
        size_t star = word.find('*', start);
        pieces.push_back(word.substr(start, star == std::string::npos ? std::string::npos : star - start));
        if (star == std::string::npos) return pieces;
        start = star + 1;
    }
}

}  // namespace

// Only the text is lower-cased here, so the words must arrive in lower case already. They may
// occur in any order and may overlap. An empty word list matches every text, which is why
// process() skips the chat and contact searches when there are no words.
bool match_all(std::string_view text, const std::vector<std::string>& words) {
    std::string lower = unicode_lower(text);
    return std::all_of(words.begin(), words.end(),
                       [&](const std::string& word) { return lower.find(word) != std::string::npos; });
}

// Builds one group of alternatives, one for each word, with wildcards as ".*": the words "Foo" and
// "ba*r" give "(foo|ba.*r)". Returns an empty string when nothing is left to highlight, and
// process() then sets no pattern at all.
std::string make_highlight_pattern(const std::vector<std::string>& words) {
    std::string pattern;
    for (const auto& word : words) {
        std::string alternative;
        for (const auto& piece : wildcard_pieces(unicode_lower(word)))
            alternative += regex_escape(piece) + ".*";
        // The cut cannot underflow, since wildcard_pieces() returns at least one piece and each
        // adds two characters for its ".*".
        alternative.resize(alternative.size() - 2);  // no run after the last piece
        // An empty alternative would match at every position of a text, so an empty word is left
        // out.
        if (alternative.empty()) continue;
        pattern += (pattern.empty() ? "" : "|") + alternative;
    }
    return pattern.empty() ? pattern : "(" + pattern + ")";
}

// The state of one search, as the row templates see it.
struct SearchRun {
    // Both are references: the thread and the request must outlive the run.
    SearchThread& worker;
    WorkRecord& request;
    std::shared_ptr<SkypeDatabase> db;
    bool html = true;
    std::string text, category;
    bool reverse = false;
    // A limit of 0 means no limit. The chunk is the number of pending hits at which add_row()
    // posts.
    int64_t offset = 0, limit = 0, chunk = 50;
    std::optional<Regex> pattern;
    std::vector<std::string> words;

    int64_t result_count = 0;  // hits shown in the whole search
    int64_t skipped = 0;       // hits passed over for the offset
    std::string output;
    // What each link in the pending output leads to, keyed by texts such as "chat:12"; it is
    // posted and emptied together with the output.
    std::map<std::string, WorkRecord> map;
    int64_t pending = 0;  // hits in output not yet posted
    bool at_limit = false;
    // Where a search for the window stopped at a size limit, for its last line.
    bool stopped_at_limit = false;
    std::string limit_name;
    int64_t limit_value = 0;

    SearchRun(SearchThread& owner, WorkRecord& item) : worker(owner), request(item) {}

    // Marks a match with bold tags for HTML and with double asterisks for plain text.
    std::string wrap_b(const std::string& match) const { return html ? "<b>" + match + "</b>" : "**" + match + "**"; }

    // Without a pattern the value comes back unchanged. For HTML the value must be escaped
    // beforehand, because escaping afterwards would turn the inserted bold tags into visible text.
    std::string highlight(const std::string& value) const {
        if (!pattern) return value;
        return pattern->replace(value, [this](const Regex::Match& m) { return wrap_b(m.group()); });
    }

    // The values every row gets alike, made once per search.
    ScriptValue search_value, pattern_replace_fn, wrap_b_fn;

    // Text and category are copied here, so they must be set before this call. The two functions
    // keep a plain pointer to this run and read its pattern and mode when called; the run must
    // therefore stay at its address for as long as a template may call them.
    void make_shared_values() {
        const SearchRun* self = this;
        search_value = ScriptValue::map({{"text", text}, {"table", category}});
        pattern_replace_fn = ScriptValue::function([self](ScriptArgs args) -> ScriptValue {
            return self->highlight(args.empty() ? std::string() : args[0].text());
        });
        wrap_b_fn = ScriptValue::function([self](ScriptArgs args) -> ScriptValue {
            return self->wrap_b(args.empty() ? std::string() : args[0].text());
        });
    }

    // The caller's count runs within the current category or table, while result_count covers the
    // whole search. Both must already include the hit when the row is built, so the searches
    // increment them first.
    ScriptMap base_values(int64_t count) const {
        ScriptMap values;
        // Room for these five values and the ones a search adds, at most five more, so that the
        // list does not grow while a row is built.
        values.reserve(12);
        values.emplace_back("search", search_value);
        values.emplace_back("count", count);
        values.emplace_back("result_count", result_count);
        values.emplace_back("pattern_replace", pattern_replace_fn);
        values.emplace_back("wrap_b", wrap_b_fn);
        return values;
    }

    // The output mode picks the template text: "SEARCH_ROW_CHAT" becomes "SEARCH_ROW_CHAT_HTML" or
    // "SEARCH_ROW_CHAT_TXT". Whitespace is stripped for HTML, and for plain text only when
    // strip_always is set.
    Template make_template(const std::string& name, bool strip_always = false) const {
        std::string full = name + (html ? "_HTML" : "_TXT");
        return Template(template_text(full), html || strip_always, html);
    }

    // Asked before each further item is looked at, so a cancelled search ends between items and a
    // reached limit costs no further read.
    bool should_stop() {
        if (!worker.working()) return true;
        if (limit > 0 && result_count >= limit) {
            at_limit = true;
            return true;
        }
        return false;
    }

    /// Counts a hit; false when it falls within the offset and is passed over.
    bool take_hit() {
        // With an offset of 2 the first two hits only raise skipped to 2, and the third is the
        // first one taken. Call this only for real hits, or items that do not match would use up
        // the offset.
        if (skipped < offset) {
            ++skipped;
            return false;
        }
        return true;
    }

    // The caller must have counted the hit already, because a chunk posted from here carries the
    // current result_count. An empty link adds the row without a target, and a link already in the
    // pending map keeps its first target.
    void add_row(std::string row, std::string link, WorkRecord target, bool post_every) {
        output += row;
        if (!link.empty()) map.emplace(std::move(link), std::move(target));
        ++pending;
        if (post_every || pending >= chunk) post_chunk();
    }

    // Hands over everything gathered so far and starts an empty chunk. The searches call it once
    // more at their end, as the last rows seldom fill a chunk.
    void post_chunk() {
        // When results are being dropped the rows are discarded here, yet result_count still
        // includes them.
        if (worker.dropping_results()) {
            output.clear();
            map.clear();
            pending = 0;
            return;
        }
        if (output.empty() && !pending) return;
        WorkRecord record;
        record.set("output", std::move(output));
        record.set("map", std::move(map));
        record.set("search", request);
        // This is the running total of the search, not the size of this chunk.
        record.set("count", result_count);
        worker.postback(std::move(record));
        // A moved-from string or map has an unspecified content, so both are cleared before they
        // are filled again.
        output.clear();
        map.clear();
        pending = 0;
    }
};

SearchThread::SearchThread(Callback callback) : WorkerThread(std::move(callback)) {}

// Shuts the worker down while this class's part of the object, to which process() belongs, still
// exists; by the time the base destructor runs it would be gone.
SearchThread::~SearchThread() { shutdown(); }

namespace {

std::string database_name(const SkypeDatabase& db) { return db.filename(); }

// The database's chats in title order and by id (a linked older chat's id
// leading to its newer one).
struct SearchChats {
    std::vector<ChatPtr> list;
    std::map<int64_t, ChatPtr> by_id;
    bool read = false;

    void read_from(SkypeDatabase& db, bool reverse) {
        // A flag rather than a test for an empty list, so that a database without chats is not
        // read again for every message.
        if (read) return;
        read = true;
        list = db.get_conversations();
        // The reverse order swaps the operands instead of negating the result: a negated "less"
        // would be true for equal titles, which a sort comparison must never be. Chats of equal
        // title keep the order the database gave them.
        std::stable_sort(list.begin(), list.end(), [&](const ChatPtr& a, const ChatPtr& b) {
            return reverse ? b->title < a->title : a->title < b->title;
        });
        for (const auto& chat : list) {
            by_id[chat->id] = chat;
            // A message stored under the older chat's id thereby finds the newer chat, and its
            // result row shows and links to that one.
            if (chat->linked_chat) by_id[chat->linked_chat->id] = chat;
        }
    }
};

// What tells chats of one title apart: their kind and people, and how many
// messages they hold over which days. The statistics go into a copy, as the
// record may be shared with the window.
std::pair<std::string, std::string> chat_summary(SkypeDatabase& db, const ChatPtr& chat) {
    auto copy = std::make_shared<ChatRecord>(*chat);
    db.get_conversations_stats({copy}, false);
    const std::string account = db.id().value_or("");
    std::set<std::string> seen;
    std::vector<std::string> names;
    for (const auto& participant : chat->participants) {
        std::string identity = participant.identity();
        // The identity goes into seen before the account is left out, so the participant total
        // below includes the account's owner while the list of names does not. Repeated
        // participants count once.
        if (!seen.insert(identity).second || identity == account) continue;
        const ContactPtr& contact = participant.contact;
        names.push_back(contact && !contact->name.empty() ? contact->name : identity);
    }
    constexpr size_t SHOWN = 3;
    std::string people;
    // Two names read "A and B", three "A, B and C". With five, the loop gives "A, B, C" and the
    // line after it adds " and 2 more".
    for (size_t i = 0; i < names.size() && i < SHOWN; ++i)
        people += (i ? (i + 1 == names.size() ? " and " : ", ") : "") + names[i];
    if (names.size() > SHOWN) people += " and " + std::to_string(names.size() - SHOWN) + " more";
    std::string kind;
    if (chat->type == CHATS_TYPE_SINGLE)
        kind = "Single chat" + (people.empty() ? std::string() : " with " + people);
    else
        kind = (chat->type == CHATS_TYPE_CONFERENCE ? "Conference" : "Group") + std::string(" chat, ") +
               plural("participant", static_cast<int64_t>(seen.size())) +
               (people.empty() ? "" : ": " + people);
    std::string span = "No messages";
    PluralOptions thousands;
    thousands.sep = true;
    // The span is written only when the chat has messages and both dates are known; otherwise "No
    // messages" stands.
    if (copy->message_count.value_or(0) > 0 && copy->first_message_datetime && copy->last_message_datetime)
        span = plural("message", *copy->message_count, thousands) + ", " +
               format_local(*copy->first_message_datetime, "%d.%m.%Y") + " to " +
               format_local(*copy->last_message_datetime, "%d.%m.%Y");
    return {kind, span};
}

// Chats whose title or a participant's name holds every word.
void search_chats(SearchRun& run, const std::vector<ChatPtr>& chats,
                  const std::vector<std::string>& match_words) {
    SkypeDatabase& db = *run.db;
    Template row_template = run.make_template("SEARCH_ROW_CHAT");
    int64_t count = 0;
    for (const auto& chat : chats) {
        if (run.should_stop()) break;
        bool title_matches = match_all(chat->title, match_words);
        ScriptList matching;
        std::set<std::string> seen;
        for (const auto& participant : chat->participants) {
            const ContactPtr& contact = participant.contact;
            std::string identity = participant.identity();
            // A participant listed twice is examined once, so it cannot appear twice among the
            // matching authors.
            if (!seen.insert(identity).second) continue;
            std::vector<std::string> names{identity};
            if (contact) {
                names.push_back(contact->name);
                for (const char* field : {"fullname", "displayname"})
                    names.push_back(contact->row.get(field).text());
            }
            // A single name must hold every word: with the words "ann" and "lee", a participant
            // matches if one of the names holds both, not if the words are spread over two names.
            bool hit = std::any_of(names.begin(), names.end(),
                                   [&](const std::string& n) { return match_all(n, match_words); });
            if (!hit) continue;
            std::string fullname = contact ? contact->row.get("fullname").text() : std::string();
            std::string displayname = contact ? contact->row.get("displayname").text() : std::string();
            ScriptMap entry{{"identity", identity}};
            if (!fullname.empty()) entry.emplace_back("fullname", fullname);
            if (!displayname.empty()) entry.emplace_back("displayname", displayname);
            matching.push_back(ScriptValue::map(std::move(entry)));
        }
        if (!title_matches && matching.empty()) continue;
        // Asked only after the chat is known to match, so the offset counts matching chats.
        if (!run.take_hit()) continue;
        ++run.result_count;
        ++count;
        try {
            ScriptMap values = run.base_values(count);
            values.emplace_back("chat", script_chat(chat));
            auto [kind, span] = chat_summary(db, chat);
            values.emplace_back("chat_kind", kind);
            values.emplace_back("chat_span", span);
            values.emplace_back("title_matches", title_matches);
            values.emplace_back("matching_authors", ScriptValue::list(std::move(matching)));
            std::string row = row_template.expand({}, values);
            WorkRecord target;
            target.set("chat", chat);
            run.add_row(std::move(row), "chat:" + std::to_string(chat->id), std::move(target), false);
        } catch (const std::exception& e) {
            log::exception(fmt::format("Error formatting search result for chat {} in {}.", chat->title,
                                       database_name(db)),
                           e);
            // Takes back the count made before rendering, so a chat that cannot be shown leaves no
            // gap in the numbering and does not count towards the limit. The search then goes on
            // with the next chat.
            --run.result_count;
            --count;
        }
    }
    run.post_chunk();
}

// Contacts with a shown field that holds every word.
void search_contacts(SearchRun& run, const std::vector<std::string>& match_words) {
    SkypeDatabase& db = *run.db;
    Template row_template = run.make_template("SEARCH_ROW_CONTACT");
    std::vector<ContactPtr> contacts = db.get_contacts();
    if (run.reverse) std::reverse(contacts.begin(), contacts.end());
    int64_t count = 0;
    for (const auto& contact : contacts) {
        if (run.should_stop()) break;
        ScriptList fields;
        bool hit = false;
        // Every filled field is gathered, not just the matching ones, since the row shows the
        // contact as a whole. The contact is a hit when one field alone holds all the words.
        for (const auto& [field, title] : contact_field_titles()) {
            std::optional<std::string> formatted = format_contact_field(*contact, field);
            if (!formatted || formatted->empty()) continue;
            const std::string& value = *formatted;
            bool matches = match_all(value, match_words);
            hit = hit || matches;
            // Escaping comes before highlighting, so that the bold tags added by the next step
            // remain tags.
            std::string shown = run.html ? escape_html(value) : value;
            if (matches) shown = run.highlight(shown);
            fields.push_back(ScriptValue::list({title, shown}));
        }
        if (!hit) continue;
        if (!run.take_hit()) continue;
        ++run.result_count;
        ++count;
        try {
            ScriptMap values = run.base_values(count);
            values.emplace_back("contact", script_contact(contact));
            values.emplace_back("fields_filled", ScriptValue::list(std::move(fields)));
            std::string row = row_template.expand({}, values);
            WorkRecord target;
            target.set("contact", contact);
            run.add_row(std::move(row), "contact:" + contact->row.get("id").text(), std::move(target), false);
        } catch (const std::exception& e) {
            log::exception(fmt::format("Error formatting search result for contact {} in {}.", contact->name,
                                       database_name(db)),
                           e);
            --run.result_count;
            --count;
        }
    }
    run.post_chunk();
}

// Messages that the query's SQL selects.
void search_messages(SearchRun& run, const ParsedQuery& parsed, int64_t max_messages) {
    SkypeDatabase& db = *run.db;
    MessageParser parser(db);
    ParseOptions html_options, text_options;
    html_options.format = "html";
    text_options.format = "text";
    // The chats are read when first needed: a message search without hits
    // never pays for them.
    SearchChats chats;
    // A message row strips its whitespace in both modes.
    Template row_template = run.make_template("SEARCH_ROW_MESSAGE", true);
    MessageQuery query;
    query.ascending = run.reverse;
    query.additional_sql = parsed.sql;
    query.additional_params = parsed.params;
    query.use_cache = false;
    query.read_ahead = true;  // few rows pass the filter: reading dominates
    // The query gets a limit only when one was asked for, as 0 stands for no limit in the run.
    if (run.limit > 0) query.limit = run.limit;
    // An offset without a limit skips that many and returns the rest.
    if (run.offset > 0) query.offset = run.offset;
    // The query itself skips the offset, so it is marked as used up here, and the loop below does
    // not call take_hit().
    run.skipped = run.offset;
    const std::string account = db.username().value_or("");
    int64_t count = 0;
    MessageStream stream = db.get_messages(query);
    while (!run.should_stop()) {
        // This size limit holds for HTML output only; a plain text search is bounded by the
        // request's own limit alone. A configured value of 0 turns it off.
        if (run.html && max_messages > 0 && count >= max_messages) {
            run.stopped_at_limit = true;
            run.limit_name = "messages";
            run.limit_value = max_messages;
            break;
        }
        std::optional<MessageRecord> next = stream.next();
        if (!next) break;
        auto message = std::make_shared<MessageRecord>(std::move(*next));
        chats.read_from(db, run.reverse);
        auto chat_it = chats.by_id.find(message->row.get("convo_id").integer());
        // A message whose chat is not in the list is passed over before it is counted, as the row
        // needs the chat for its content and its link.
        if (chat_it == chats.by_id.end()) continue;
        const ChatPtr& chat = chat_it->second;
        ++run.result_count;
        ++count;
        try {
            std::string body;
            if (run.html) {
                // The HTML parser receives the pattern and is left to apply it, null when there is
                // nothing to highlight. Plain text is highlighted after parsing instead.
                body = parser.parse_html(*message, html_options, run.pattern ? &*run.pattern : nullptr);
            } else {
                body = run.highlight(parser.parse_text(*message, text_options));
            }
            std::string author = db.get_author_name(*message);
            bool from_account = message->row.get("author").text() == account;
            ScriptMap values = run.base_values(count);
            values.emplace_back("chat", script_chat(chat));
            values.emplace_back("m", script_message(message));
            values.emplace_back("body", body);
            values.emplace_back("author", author);
            values.emplace_back("from_account", from_account);
            std::string row = row_template.expand({}, values);
            WorkRecord target;
            target.set("chat", chat);
            target.set("message", message->id());
            // In plain text mode every message is posted as soon as it is rendered; HTML rows wait
            // until a chunk is full.
            run.add_row(std::move(row), "message:" + std::to_string(message->id()), std::move(target),
                        !run.html);
        } catch (const std::exception& e) {
            log::exception(fmt::format("Error formatting search result for message {} in {}.", message->id(),
                                       database_name(db)),
                           e);
            --run.result_count;
            --count;
        }
    }
    run.post_chunk();
}

// What a search of every table says of the tables searched.
struct TablesSummary {
    std::string info;  // each table with its number of hits
    int64_t searched = 0;
};

// Rows of every table that the query, translated for each table's columns,
// selects.
TablesSummary search_tables(SearchRun& run, SearchQueryParser& query_parser, int64_t max_table_rows) {
    SkypeDatabase& db = *run.db;
    TablesSummary summary;
    Template header_template = run.make_template("SEARCH_ROW_TABLE_HEADER");
    Template row_template = run.make_template("SEARCH_ROW_TABLE");
    std::vector<TableInfo> tables = db.get_tables();
    std::sort(tables.begin(), tables.end(), [&](const TableInfo& a, const TableInfo& b) {
        return run.reverse ? b.name < a.name : a.name < b.name;
    });
    // Counts rows over all tables, because the size limit applies to the search as a whole and not
    // to one table.
    int64_t table_row_total = 0;
    for (const auto& table : tables) {
        if (run.should_stop()) break;
        if (run.html && max_table_rows > 0 && table_row_total >= max_table_rows) {
            run.stopped_at_limit = true;
            run.limit_name = "table row";
            run.limit_value = max_table_rows;
            break;
        }
        std::vector<Row> column_rows = db.get_table_columns(table.name);
        SearchTable search_table = SearchTable::from_rows(table.name, column_rows);
        // The query is translated anew for every table, since the statement depends on the table's
        // columns. An empty statement means the table is skipped, and it then appears neither in
        // the summary nor in the number of tables searched.
        ParsedQuery table_query = query_parser.parse(run.text, search_table);
        if (table_query.sql.empty()) continue;
        // Only a statement that sorts can take the added word; at the end of one without ORDER BY
        // it would be a syntax error.
        if (run.reverse && table_query.sql.find(" ORDER BY ") != std::string::npos)
            table_query.sql += " DESC";
        ++summary.searched;
        ScriptList column_names;
        for (const auto& column : search_table.columns) column_names.emplace_back(column.name);
        ScriptValue table_value =
            ScriptValue::map({{"name", table.name}, {"columns", ScriptValue::list(column_names)}});
        const ScriptValue cell_fn = ScriptValue::function([](ScriptArgs args) -> ScriptValue {
            const Row* row = nullptr;
            if (args.size() < 2 || !is_table_row_object(args[0], row)) return std::string();
            // Templates count columns from 1, so column 1 reads index 0. A column out of range or
            // a first argument that is not a row gives an empty cell instead of an error.
            int64_t index = args[1].as_int() - 1;
            if (index < 0 || index >= static_cast<int64_t>(row->size())) return std::string();
            return cell_text(row->values()[static_cast<size_t>(index)]);
        });

        int64_t count = 0;
        std::optional<Cursor> cursor = db.execute(table_query.sql, Params(table_query.params));
        while (cursor && !run.should_stop()) {
            if (run.html && max_table_rows > 0 && table_row_total >= max_table_rows) {
                run.stopped_at_limit = true;
                run.limit_name = "table row";
                run.limit_value = max_table_rows;
                break;
            }
            std::optional<Row> row = cursor->next();
            if (!row) break;
            if (!run.take_hit()) continue;
            // The header waits for the first hit that is shown, so a table without hits, or with
            // all of them inside the offset, gets none. It goes straight into the output and does
            // not count as a pending hit.
            if (count == 0) {
                ScriptMap header_values = run.base_values(0);
                header_values.emplace_back("table", table_value);
                run.output += header_template.expand({}, header_values);
            }
            ++run.result_count;
            ++count;
            ++table_row_total;
            try {
                ScriptMap values = run.base_values(count);
                values.emplace_back("table", table_value);
                values.emplace_back("row", script_object(*row));
                values.emplace_back("cell_text", cell_fn);
                std::string rendered = row_template.expand({}, values);
                WorkRecord target;
                target.set("table", table.name);
                target.set("row", *row);
                // The position among the shown rows makes the link unique within a table, so no
                // primary key is needed.
                std::string link = "table:" + table.name + ":" + std::to_string(count);
                run.add_row(std::move(rendered), std::move(link), std::move(target), false);
            } catch (const std::exception& e) {
                log::exception(
                    fmt::format("Error formatting search result for row {} in {}.", count, database_name(db)),
                    e);
                --run.result_count;
                --count;
                --table_row_total;
            }
        }
        cursor.reset();
        if (count > 0 && run.html) run.output += "</table>";
        // Posted at the end of each table, so one chunk never mixes rows of two tables.
        run.post_chunk();
        if (!summary.info.empty()) summary.info += ", ";
        summary.info += count > 0 && run.html ? "<b>" + escape_html(table.name) + "</b>"
                                              : (run.html ? escape_html(table.name) : table.name);
        std::string hits = plural("result", count);
        if (count > 0 && run.html) {
            // For 3 hits the text is "3 results": the number becomes a link to the table's anchor,
            // and cutting one character off the front leaves " results" to follow it. This needs
            // the text to begin with the plain number, without separators.
            std::string number = std::to_string(count);
            hits = "<a href=\"#" + escape_html(table.name) + "\">" + number + "</a>" +
                   hits.substr(number.size());
        }
        summary.info += " (" + hits + ")";
    }
    // Covers the case where the loops ended for another reason on the very row that filled the
    // size limit. With a request limit and a size limit of 500 each, should_stop() ends the loop
    // after row 500, before its own size check can run.
    if (max_table_rows > 0 && run.html && table_row_total >= max_table_rows && !run.stopped_at_limit) {
        run.stopped_at_limit = true;
        run.limit_name = "table row";
        run.limit_value = max_table_rows;
    }
    return summary;
}

}  // namespace

// Handles one request from start to end. An empty request is ignored without any reply; for
// others, the record marked done tells the receiver that no more rows follow.
void SearchThread::process(WorkRecord& item) {
    if (item.empty()) return;
    SearchRun run(*this, item);
    auto db_ptr = item.get<std::shared_ptr<SkypeDatabase>>("db");
    run.text = item.value_or<std::string>("text", "");
    run.category = item.value_or<std::string>("table", "messages");
    // HTML is the default: only the exact value "text" selects plain text.
    run.html = item.value_or<std::string>("output", "") != "text";
    run.reverse = item.value_or<bool>("reverse", false);
    run.offset = std::max<int64_t>(0, item.value_or<int64_t>("offset", 0));
    run.limit = std::max<int64_t>(0, item.value_or<int64_t>("limit", 0));
    // At least 1, so that a configured zero or negative value still posts row by row.
    run.chunk = std::max<int64_t>(1, conf::get_int("SearchResultsChunk"));
    const int64_t max_messages = conf::get_int("MaxSearchMessages");
    const int64_t max_table_rows = conf::get_int("MaxSearchTableRows");

    std::string final_text;
    TablesSummary tables;
    try {
        // Checks both that the request names a database and that the pointer is set. Throwing
        // inside the try block lets the missing database be reported like any other failure.
        if (!db_ptr || !*db_ptr) throw Error("ValueError", "no database to search");
        run.db = *db_ptr;
        SkypeDatabase& db = *run.db;
        log::info("Searching \"{}\" in {} ({}).", run.text, run.category, database_name(db));

        SearchQueryParser query_parser;
        ParsedQuery parsed = query_parser.parse(run.text);
        for (const auto& word : parsed.words) run.words.push_back(unicode_lower(word));
        // "*" joins the pieces of a word: each piece must occur.
        std::vector<std::string> match_words;
        // The word "foo*bar" yields "foo" and "bar", which chats and contacts must both hold, in
        // any order; "foo*" yields only "foo", as empty pieces are dropped.
        for (const auto& word : run.words)
            for (auto& piece : wildcard_pieces(word))
                if (!piece.empty()) match_words.push_back(std::move(piece));
        std::string pattern_text = make_highlight_pattern(parsed.words);
        // Matches regardless of case, because the pattern is made of lower-cased words while the
        // shown texts keep their own case.
        if (!pattern_text.empty()) run.pattern.emplace(pattern_text, Regex::CASELESS);
        // Comes after text and category are filled in and before any search starts, since every
        // row uses these values.
        run.make_shared_values();

        if (run.category == "conversations") {
            SearchChats chats;
            chats.read_from(db, run.reverse);
            // Without words every chat would match, so a query that holds none finds nothing here;
            // the contact search follows the same rule.
            if (!match_words.empty()) search_chats(run, chats.list, match_words);
        } else if (run.category == "contacts") {
            if (!match_words.empty()) search_contacts(run, match_words);
        } else if (run.category == "messages") {
            search_messages(run, parsed, max_messages);
        } else if (run.category == "all tables") {
            tables = search_tables(run, query_parser, max_table_rows);
        }

        if (run.result_count == 0) {
            final_text = "No matches found.";
        } else if (run.category == "all tables") {
            final_text = "Finished searching " + std::string(tables.searched == 1 ? "table" : "tables") +
                         ": " + tables.info;
            if (tables.searched > 1) final_text += "; " + plural("result", run.result_count) + " in total";
            final_text += ".";
        } else {
            final_text = "Finished searching " + run.category + ".";
        }
        // A cancelled search reports only that, even if a size limit was reached as well. Reaching
        // the limit given in the request adds no remark.
        if (!working()) {
            final_text += " Stopped by user.";
        } else if (run.stopped_at_limit) {
            final_text += " Stopped at " + run.limit_name + " limit " + std::to_string(run.limit_value) + ".";
        }
        WorkRecord final_record;
        // In plain text mode the closing summary is left empty, so the output ends with the last
        // row.
        final_record.set("output", run.html ? "</table><br /><br />" + final_text + "</font>" : std::string());
        final_record.set("search", item);
        final_record.set("count", run.result_count);
        final_record.set("done", true);
        if (!dropping_results()) final_record.set("map", std::map<std::string, WorkRecord>{});
        log::info("Search found {} results.", run.result_count);
        postback(std::move(final_record));
    } catch (const std::exception& e) {
        // The failure may have come before run.db was set, so the name is looked up only when
        // there is a database.
        log::exception(fmt::format("Error searching {}.", run.db ? database_name(*run.db) : std::string()), e);
        WorkRecord final_record;
        final_record.set("search", item);
        // Rows posted before the failure remain with the receiver, so the count reached so far is
        // sent along with the error.
        final_record.set("count", run.result_count);
        final_record.set("done", true);
        final_record.set("error", format_trace(e));
        final_record.set("error_short", format_exc(e));
        postback(std::move(final_record));
    }
}

}  // namespace parlaverse
