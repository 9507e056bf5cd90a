// Read queries: chats, participants, contacts, messages and the other tables.
#include <algorithm>
#include <unordered_map>

#include "core/conf.h"
#include "core/dates.h"
#include "core/log.h"
#include "core/sql_name.h"
#include "core/text.h"
#include "core/unicode.h"
#include "db/chat_changes.h"
#include "db/skype_database.h"
#include "db/write_support.h"

namespace parlaverse {

namespace {

// NULL and 0 both mean that no time is known, so callers test one empty value and never treat 0 as
// a date.
Timestamp timestamp_of(const Value& v) {
    if (v.is_null()) return std::nullopt;
    int64_t t = v.integer();
    if (t == 0) return std::nullopt;
    return t;
}

// A LIKE pattern matching the text anywhere, with the pattern characters and
// the escape character itself escaped; whether escaping was needed.
std::pair<std::string, bool> like_pattern(const std::string& text) {
    // The text "5%_a" becomes the pattern "%5\%\_a%" and the flag is true; "abc" becomes "%abc%"
    // and the flag is false, so the caller can leave out the ESCAPE clause.
    std::string escaped;
    bool needed = false;
    for (char c : text) {
        if (c == '\\' || c == '%' || c == '_') {
            escaped += '\\';
            needed = true;
        }
        escaped += c;
    }
    return {"%" + escaped + "%", needed};
}

// COALESCE over those of the wanted columns the table has; NULL when none.
std::string coalesce_sql(const std::set<std::string>& have, const std::vector<std::string>& wanted,
                         const std::string& last = "") {
    // The names in have are lower case, so the wanted ones must be too. The last argument is added
    // as SQL text, not as a column: with skypename alone present and last given as '' in quotes,
    // the result is COALESCE(skypename, '').
    std::vector<std::string> used;
    for (const auto& w : wanted)
        if (have.count(w)) used.push_back(w);
    if (!last.empty()) used.push_back(last);
    if (used.empty()) return "NULL";
    // SQLite's COALESCE needs at least two arguments, so a lone column is returned bare.
    if (used.size() == 1) return used[0];
    return "COALESCE(" + join(used, ", ") + ")";
}

// The query behind the row must supply the columns identity, name and phone. They are read before
// the row is moved into the record, because phone refers to a value inside it.
ContactPtr make_contact(Row row) {
    auto c = std::make_shared<ContactRecord>();
    c->identity = row.get("identity").text();
    c->name = row.get("name").text();
    const Value& phone = row.get("phone");
    if (!phone.is_null()) c->phone = phone.text();
    c->row = std::move(row);
    return c;
}

// Stands in for a participant without a contact row. The name fields all hold the identity, so
// sorting by name and the author filter of get_conversations() still work on it.
ContactPtr placeholder_contact(const std::string& identity) {
    Row row;
    for (const char* field : {"skypename", "identity", "name", "fullname", "displayname"}) row.set(field, Value(identity));
    auto c = std::make_shared<ContactRecord>();
    c->row = std::move(row);
    c->identity = identity;
    c->name = identity;
    return c;
}

// Sorts by lower-cased contact name through a list of name and position pairs. A participant
// without a contact sorts as an empty name, so it comes first, and equal names keep their order.
void sort_participants(std::vector<ParticipantRecord>& list) {
    if (list.size() < 2) return;
    // Each name lower-cased once, not once per comparison.
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i)
        keys.emplace_back(unicode_lower(list[i].contact ? list[i].contact->name : ""), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ParticipantRecord> sorted;
    sorted.reserve(list.size());
    // Each position occurs once in keys, so no record is moved from twice.
    for (const auto& key : keys) sorted.push_back(std::move(list[key.second]));
    list = std::move(sorted);
}

// SQLite's order of values for MIN and MAX: numbers by value, then text,
// then BLOBs, each by its bytes.
bool sql_less(const Value& a, const Value& b) {
    // A NULL would fall in with the BLOBs here, so callers must leave NULLs out, as Tally::add()
    // does.
    auto rank = [](const Value& v) { return v.is_number() ? 0 : v.is_text() ? 1 : 2; };
    int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb;
    if (ra > 0) return a.bytes() < b.bytes();
    // Two integers are compared as integers, since a double cannot hold every value above 2^53
    // exactly and could make two different ones look equal.
    if (a.is_integer() && b.is_integer()) return a.integer() < b.integer();
    return a.real() < b.real();
}

// One chat's message count and its first and last time as MIN and MAX give
// them (NULL times left out).
struct Tally {
    // Rows are added one at a time and in no set order: times 30, 10 and 20 leave first at 10,
    // last at 30 and count at 3.
    int64_t count = 0;
    Value first, last;

    void add(const Value& time) {
        // Counted before the NULL test, so a message without a time still counts but does not move
        // first or last.
        ++count;
        if (time.is_null()) return;
        if (first.is_null() || sql_less(time, first)) first = time;
        if (last.is_null() || sql_less(last, time)) last = time;
    }
};

}  // namespace

// The list of type codes for an IN clause, built on the first call and shared after that. It holds
// nothing but numbers, so it can go into the statement text without parameters.
const std::string& message_types_sql() {
    static const std::string text = [] {
        std::vector<std::string> codes;
        for (int t : MESSAGE_TYPES_MESSAGE) codes.push_back(std::to_string(t));
        return join(codes, ", ");
    }();
    return text;
}

// A code outside the three known ones keeps its number in the name, so that it can still be told
// apart in the output.
std::string chat_type_name(int64_t type) {
    switch (type) {
        case CHATS_TYPE_SINGLE: return "Single";
        case CHATS_TYPE_GROUP: return "Group";
        case CHATS_TYPE_CONFERENCE: return "Conference";
        default: return "Unknown (" + std::to_string(type) + ")";
    }
}

// Needs a row from a query that adds a title column, as get_conversations() does. The fields are
// copied out before the row is moved; participants, links and statistics are filled in later by
// other methods.
ChatPtr chat_from_row(Row row) {
    auto chat = std::make_shared<ChatRecord>();
    chat->id = row.get("id").integer();
    chat->identity = row.get("identity").text();
    chat->type = row.get("type").integer();
    chat->title = row.get("title").text();
    chat->row = std::move(row);
    return chat;
}

// Names are lower-cased because SQLite ignores case in column names; look them up here in lower
// case. Other methods use this to leave out columns that the table at hand does not have.
std::set<std::string> SkypeDatabase::column_names(const std::string& table) {
    std::set<std::string> names;
    for (const auto& c : get_table_columns(table)) names.insert(ascii_lower(c.get("name").text()));
    return names;
}

// Makes a new record from a copy of the account row on each call, so changes to the record do not
// reach m_account. Returns null when no account is loaded.
ContactPtr SkypeDatabase::account_contact() {
    if (!m_account) return nullptr;
    auto c = std::make_shared<ContactRecord>();
    c->row = *m_account;
    c->identity = m_account->get("identity").text();
    c->name = m_account->get("name").text();
    const Value& phone = m_account->get("phone");
    if (!phone.is_null()) c->phone = phone.text();
    c->is_account = true;
    return c;
}

// Reads the participants, then all listed chats, links older chats to newer ones, applies the
// filters and finally merges the linked pairs. Values within one filter are alternatives, while
// different filters must all hold. Name and identity filters run in SQL; the author filter runs
// here, on the contacts of the participants.
std::vector<ChatPtr> SkypeDatabase::get_conversations(const std::vector<std::string>& chat_names,
                                                      const std::vector<std::string>& author_names,
                                                      const std::vector<std::string>& identities, bool reload,
                                                      std::optional<bool> log_opt) {
    bool filtered = !chat_names.empty() || !author_names.empty() || !identities.empty();
    {
        std::lock_guard lock(m_cache_mutex);
        // The copied list shares its chat records with the cache, so what a caller changes in a
        // chat, as get_conversations_stats() does, is seen by later callers too.
        if (!filtered && !reload && m_chats) return *m_chats;
    }
    if (!is_open() || !get_table("conversations")) return {};
    bool log_on = log_opt.value_or(conf::get_bool("LogSQL"));

    // Participants with their contacts, grouped by chat and sorted by name.
    std::map<int64_t, std::vector<ParticipantRecord>> participants;
    size_t contact_count = 0;
    if (get_table("contacts") && get_table("participants")) {
        if (log_on) log::info("Conversations and participants: retrieving all ({}).", m_filename);
        // Called for its effect on m_contacts_index, which the loop below reads. It takes the
        // cache lock itself, so it must run before the lock is taken here.
        get_contacts({}, reload);
        ContactPtr account = account_contact();
        std::vector<Row> participant_rows = get_table_rows("participants", reload);
        // The contact index is read in place, under the cache lock, rather
        // than copied.
        std::unique_lock lock(m_cache_mutex);
        contact_count = m_contacts ? m_contacts->size() : 0;
        for (auto& row : participant_rows) {
            ParticipantRecord p{std::move(row), nullptr};
            std::string identity = p.identity();
            // The account comes first, then the index, then a placeholder, so each participant
            // ends up with a contact. The index can hold a null for an identity that get_contact()
            // looked for in vain, hence the extra test of the pointer.
            if (account && m_id && identity == *m_id) {
                p.contact = account;
            } else if (auto it = m_contacts_index.find(identity); it != m_contacts_index.end() && it->second) {
                p.contact = it->second;
            } else {
                p.contact = placeholder_contact(identity);
            }
            // Read before p is moved into the list, since the move takes the row with it.
            int64_t convo_id = p.row.get("convo_id").integer();
            participants[convo_id].push_back(std::move(p));
        }
        // Sorting touches nothing but the local lists, so the cache is free for other threads
        // meanwhile.
        lock.unlock();
        for (auto& [id, list] : participants) sort_participants(list);
    }

    auto columns = column_names("conversations");
    // Without a displayname column the clause is still a WHERE that holds for every row, so that
    // the filters can be added with AND either way.
    std::string base_where = columns.count("displayname") ? "WHERE displayname IS NOT NULL " : "WHERE 1 ";
    std::string where = base_where;
    std::map<std::string, Value> params;
    if (!chat_names.empty()) {
        std::vector<std::string> clauses;
        for (size_t i = 0; i < chat_names.size(); ++i) {
            auto [pattern, escaped] = like_pattern(chat_names[i]);
            // The searched text is bound as name0, name1 and so on; just these generated keys
            // enter the statement.
            std::string key = "name" + std::to_string(i);
            params[key] = Value(pattern);
            clauses.push_back("title LIKE :" + key + (escaped ? " ESCAPE '\\'" : ""));
        }
        where += "AND (" + join(clauses, " OR ") + ") ";
    }
    if (!identities.empty()) {
        std::vector<std::string> clauses;
        for (size_t i = 0; i < identities.size(); ++i) {
            std::string key = "identity" + std::to_string(i);
            params[key] = Value(identities[i]);
            clauses.push_back("identity = :" + key);
        }
        where += "AND (" + join(clauses, " OR ") + ") ";
    }
    std::string order = columns.count("last_activity_timestamp") ? "last_activity_timestamp DESC" : "id DESC";
    // The NULL columns give each row the date fields by name, although the table does not store
    // them.
    std::string select = "SELECT *, " + make_title_col("conversations") +
                         " AS title, NULL AS created_datetime, NULL AS last_activity_datetime FROM conversations ";
    std::vector<ChatPtr> rows;
    {
        // Every listed chat is read, so that a chat matched by a filter still
        // finds its older or newer entry.
        auto cursor = execute(select + base_where + "ORDER BY " + order, std::vector<Value>{}, log_on);
        // A failed query returns before the cache is written, so a list cached earlier stays as it
        // was.
        if (!cursor) return {};
        while (auto row = cursor->next()) rows.push_back(chat_from_row(std::move(*row)));
    }
    // Must come before the filter, which looks at linked_chat. The returned identities are those
    // of the older chats, which are kept out of the result further down.
    auto older = populate_conversation_links(rows);
    if (!chat_names.empty() || !identities.empty()) {
        // The filter runs as a second query that yields ids alone, and the full list from the
        // first one is then cut down to them. This way links are found even to chats that the
        // filter does not match.
        std::set<int64_t> matched;
        if (auto cursor = execute("SELECT id FROM (" + select + where + ")", params, log_on))
            while (auto row = cursor->next()) matched.insert(row->get("id").integer());
        // An older entry that matched brings its newer chat, which carries it.
        std::erase_if(rows, [&](const ChatPtr& c) {
            return !matched.count(c->id) && !(c->linked_chat && matched.count(c->linked_chat->id));
        });
    }

    std::vector<std::string> authors;
    // Lower-cased once here, as each is compared with several fields of every participant.
    for (const auto& a : author_names) authors.push_back(unicode_lower(a));
    std::vector<ChatPtr> result;
    for (auto& chat : rows) {
        auto it = participants.find(chat->id);
        // Each chat takes its own list: no copy of every participant row.
        if (it != participants.end()) chat->participants = std::move(it->second);
        if (!authors.empty()) {
            bool match = false;
            for (const auto& p : chat->participants) {
                if (!p.contact) continue;
                // It is enough that one of the names occurs anywhere in one of these fields of one
                // participant, whatever the case.
                for (const char* field : {"given_displayname", "fullname", "displayname", "liveid_membername",
                                          "skypename", "pstnnumber"}) {
                    const Value& v = p.contact->row.get(field);
                    if (v.is_null()) continue;
                    std::string text = unicode_lower(v.text());
                    for (const auto& a : authors)
                        if (text.find(a) != std::string::npos) match = true;
                }
            }
            if (!match) continue;
        }
        set_long_titles(*chat);
        chat->created_datetime = timestamp_of(chat->row.get("creation_timestamp"));
        chat->last_activity_datetime = timestamp_of(chat->row.get("last_activity_timestamp"));
        chat->type_name = chat_type_name(chat->type);
        // The counts and message times stay unset until get_conversations_stats() fills them.
        chat->message_count.reset();
        chat->first_message_datetime.reset();
        chat->last_message_datetime.reset();
        // An older chat is not listed by itself, but it remains reachable through linked_chat of
        // the newer one.
        if (!older.count(chat->identity)) result.push_back(chat);
    }

    // A separate pass, because a newer chat can come before its older one in rows, and the older
    // one's participants are not set until its own turn above.
    for (auto& chat : result) {
        if (chat->linked_chat && !chat->linked_chat->participants.empty()) {
            // With participants a and b here and b and c in the older chat, order_seen becomes a,
            // b, c, and for b the older chat's record replaces the first one. The united list is
            // then sorted by name again.
            std::map<std::string, ParticipantRecord> united;
            std::vector<std::string> order_seen;
            for (const auto* list : {&chat->participants, &chat->linked_chat->participants})
                for (const auto& p : *list) {
                    if (!united.count(p.identity())) order_seen.push_back(p.identity());
                    united.insert_or_assign(p.identity(), p);
                }
            chat->participants.clear();
            for (const auto& id : order_seen) chat->participants.push_back(united.at(id));
            sort_participants(chat->participants);
        }
        std::vector<std::string> ids;
        // In a single chat the account's own identity is left out. With account me, a single chat
        // with a gives "a", while a group of me, a and b gives "3 (a, b, me)".
        for (const auto& p : chat->participants)
            if (chat->type != CHATS_TYPE_SINGLE || !m_id || p.identity() != *m_id) ids.push_back(p.identity());
        std::sort(ids.begin(), ids.end());
        chat->people = chat->type == CHATS_TYPE_SINGLE
                           ? join(ids, ", ")
                           : std::to_string(chat->participants.size()) + " (" + join(ids, ", ") + ")";
    }

    if (log_on)
        log::info("Conversations and participants retrieved ({} chats, {} contacts, {}).", result.size(),
                  contact_count, m_filename);
    // A filtered list must not be stored, as the next call without filters would return it as the
    // full one.
    if (!filtered) {
        std::lock_guard lock(m_cache_mutex);
        m_chats = result;
    }
    return result;
}

// Sets linked_chat on the newer chat of each pair and returns the identities of the older ones. A
// pair is recognised either by the alt_identity column or by an older identity encoded in the
// newer one, and both chats must be in the given list.
std::set<std::string> SkypeDatabase::populate_conversation_links(const std::vector<ChatPtr>& chats) {
    // If two chats share an identity, emplace keeps the first.
    std::map<std::string, ChatPtr> by_identity;
    for (const auto& c : chats) by_identity.emplace(c->identity, c);
    std::set<std::string> linked;
    for (const auto& a : chats) {
        const Value& alt = a->row.get("alt_identity");
        if (!alt.is_null()) {
            auto it = by_identity.find(alt.text());
            // A chat naming itself is passed over; otherwise it would count as its own older entry
            // and vanish from the list. In this branch the chat at hand is the older one and the
            // chat it names receives the link.
            if (it != by_identity.end() && it->second != a) {
                it->second->linked_chat = a;
                linked.insert(a->identity);
            }
        }
        if (a->identity.find("thread.skype") != std::string::npos) {
            // "19:" + Base64 of the older identity + "@thread.skype"
            auto colon = a->identity.find(':');
            auto at = a->identity.find('@');
            if (colon == std::string::npos || at == std::string::npos || at < colon) continue;
            auto decoded = b64decode(a->identity.substr(colon + 1, at - colon - 1));
            if (!decoded || decoded->empty()) continue;
            // The decoded bytes are taken as Latin-1 and turned into UTF-8 before the lookup. Here
            // the link goes the other way: the chat at hand is the newer one.
            auto it = by_identity.find(latin1_to_utf8(*decoded));
            if (it != by_identity.end() && it->second != a) {
                a->linked_chat = it->second;
                linked.insert(it->second->identity);
            }
        }
    }
    return linked;
}

// Fills in the message count and the times of the given chats, in the records themselves. A linked
// older chat is added to its newer one, so the numbers cover the whole conversation.
void SkypeDatabase::get_conversations_stats(const std::vector<ChatPtr>& chats, std::optional<bool> log_opt) {
    bool log_on = log_opt.value_or(conf::get_bool("LogSQL"));
    if (log_on && !chats.empty()) log::info("Statistics collection starting ({}).", m_filename);
    // Each chat's count and first and last time, tallied here from one scan
    // of the index of time, chat and type (which holds every column read):
    // a GROUP BY would have SQLite sort every message's entry by chat first.
    std::unordered_map<int64_t, Tally> stats;
    if (get_table("messages") && !chats.empty()) {
        std::string sql = "SELECT convo_id, timestamp FROM messages WHERE type IN (" + message_types_sql() + ")";
        std::vector<Value> params;
        // For one chat the scan is limited to its id and that of its older entry, which makes one
        // or two parameters. For several chats all messages are tallied, including those of chats
        // not asked for.
        if (chats.size() == 1) {
            params.emplace_back(chats[0]->id);
            if (chats[0]->linked_chat) params.emplace_back(chats[0]->linked_chat->id);
            sql += " AND convo_id IN (" + std::string(params.size() == 1 ? "?" : "?, ?") + ")";
        }
        if (auto cursor = execute(sql, params, log_on))
            while (auto row = cursor->next()) {
                const auto& values = row->values();
                if (values.size() < 2) continue;
                // Read by position, so this depends on the order of the two columns in the SELECT
                // above.
                stats[values[0].integer()].add(values[1]);
            }
    }
    for (const auto& chat : chats) {
        // Set before the lookup, so that a chat without messages shows 0 and not an unknown count.
        chat->message_count = 0;
        std::vector<std::pair<ChatPtr, const Tally*>> pairs;
        for (const auto& c : {chat, chat->linked_chat}) {
            if (!c) continue;
            auto it = stats.find(c->id);
            // Pointers into stats stay valid, as nothing is added to the map after the scan.
            if (it != stats.end()) pairs.emplace_back(c, &it->second);
        }
        // Without any tallied messages the chat keeps the creation and activity times it already
        // had.
        if (pairs.empty()) continue;
        Timestamp first, last, created, activity;
        int64_t count = 0;
        // An empty time is ignored, and any known time replaces an empty one. Creation times 100
        // and 40 of a linked pair thus give 40, and activity times 900 and 300 give 900 through
        // latest.
        auto earliest = [](Timestamp& into, Timestamp v) {
            if (v && (!into || *v < *into)) into = v;
        };
        auto latest = [](Timestamp& into, Timestamp v) {
            if (v && (!into || *v > *into)) into = v;
        };
        for (const auto& [c, tally] : pairs) {
            earliest(first, timestamp_of(tally->first));
            latest(last, timestamp_of(tally->last));
            count += tally->count;
            earliest(created, timestamp_of(c->row.get("creation_timestamp")));
            latest(activity, timestamp_of(c->row.get("last_activity_timestamp")));
        }
        chat->message_count = count;
        chat->first_message_datetime = first;
        chat->last_message_datetime = last;
        chat->created_datetime = created;
        chat->last_activity_datetime = activity;
        // The row is updated along with the fields, so that code reading either finds the same
        // times.
        chat->row.set("creation_timestamp", created ? Value(*created) : Value());
        chat->row.set("last_activity_timestamp", activity ? Value(*activity) : Value());
    }
    if (log_on && !chats.empty()) log::info("Statistics collected ({}).", m_filename);
}

// Returns a stream that hands out messages one by one, either from the cached list of the chat or
// from a query. Both ways treat the bounds, the direction, the offset and the limit alike.
MessageStream SkypeDatabase::get_messages(const MessageQuery& q) {
    MessageStream stream;
    // The stream starts as finished, so without an open database or a messages table the caller
    // gets an empty one and no error.
    stream.m_done = true;
    if (!is_open() || !get_table("messages")) return stream;
    stream.m_done = false;

    // Served from the chat's cached list: every bound, the offset and the
    // limit apply; additional SQL can only run against the file.
    if (q.use_cache && q.chat && q.additional_sql.empty()) {
        // Holding the list by shared pointer lets the lock go at once: if the cache entry is
        // replaced later, this stream still reads its own list to the end.
        std::shared_ptr<const std::vector<MessageRecord>> cached;
        {
            std::lock_guard lock(m_cache_mutex);
            auto it = m_message_cache.find(q.chat->id);
            if (it != m_message_cache.end()) cached = it->second;
        }
        if (cached) {
            std::vector<size_t> order;
            for (size_t i = 0; i < cached->size(); ++i) {
                int64_t ts = (*cached)[i].timestamp();
                // Both bounds are exclusive and follow the direction of reading. Ascending from
                // 100 to 200 keeps 101 to 199; descending, the same range is asked for as from 200
                // to 100.
                if (q.timestamp_from && !(q.ascending ? ts > *q.timestamp_from : ts < *q.timestamp_from)) continue;
                if (q.timestamp_to && !(q.ascending ? ts < *q.timestamp_to : ts > *q.timestamp_to)) continue;
                order.push_back(i);
            }
            // Positions are sorted instead of records, so the shared list is neither copied nor
            // changed.
            std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
                int64_t ta = (*cached)[a].timestamp(), tb = (*cached)[b].timestamp();
                return q.ascending ? ta < tb : ta > tb;
            });
            // A negative offset counts as 0 and one past the end leaves nothing. Of five messages,
            // offset 2 and limit 2 leave the third and fourth.
            size_t skip = static_cast<size_t>(std::max<int64_t>(q.offset.value_or(0), 0));
            order.erase(order.begin(), order.begin() + static_cast<long>(std::min(skip, order.size())));
            // A negative limit means no limit, as it does in SQLite.
            if (q.limit && *q.limit >= 0 && order.size() > static_cast<size_t>(*q.limit))
                order.resize(static_cast<size_t>(*q.limit));
            stream.m_cached = std::move(cached);
            stream.m_order = std::move(order);
            return stream;
        }
    }

    std::string sql = "SELECT ";
    if (q.columns.empty()) {
        sql += "m.*";
    } else {
        // Columns an older client's table lacks are left out: they read as
        // NULL, as they would from the whole row.
        auto have = column_names("messages");
        std::vector<std::string> selected;
        for (const auto& name : q.columns)
            if (have.count(ascii_lower(name))) selected.push_back("m." + format_sql_name(name));
        // When none of the wanted columns exists, the id keeps the statement valid and still gives
        // one row for each message.
        sql += selected.empty() ? "m.id" : join(selected, ", ");
    }
    sql += " FROM messages m ";
    // A table is joined when the additional SQL names its alias after a space, so conditions must
    // be written with a space before "c." or "cn.".
    if (q.additional_sql.find(" c.") != std::string::npos) sql += "LEFT JOIN conversations c ON m.convo_id = c.id ";
    if (q.additional_sql.find(" cn.") != std::string::npos) sql += "LEFT JOIN contacts cn ON m.author = cn.skypename ";
    sql += "WHERE m.type IN (" + message_types_sql() + ")";
    std::map<std::string, Value> params;
    if (q.chat) {
        std::vector<std::string> holders;
        std::vector<int64_t> ids = {q.chat->id};
        // Messages of the older entry are read together with those of the chat, in one order of
        // time.
        if (q.chat->linked_chat) ids.push_back(q.chat->linked_chat->id);
        for (size_t i = 0; i < ids.size(); ++i) {
            std::string key = "convo_id" + std::to_string(i);
            holders.push_back(":" + key);
            params[key] = Value(ids[i]);
        }
        sql += " AND m.convo_id IN (" + join(holders, ", ") + ")";
    }
    // Strict comparisons, matching those made on the cached list above.
    if (q.timestamp_from) {
        sql += std::string(" AND m.timestamp ") + (q.ascending ? ">" : "<") + " :timestamp_from";
        params["timestamp_from"] = Value(*q.timestamp_from);
    }
    if (q.timestamp_to) {
        sql += std::string(" AND m.timestamp ") + (q.ascending ? "<" : ">") + " :timestamp_to";
        params["timestamp_to"] = Value(*q.timestamp_to);
    }
    if (!q.additional_sql.empty()) {
        // The brackets keep an OR inside the additional SQL from undoing the conditions before it.
        sql += " AND (" + q.additional_sql + ")";
        // These overwrite parameters of the same name, so they must not reuse convo_id0,
        // convo_id1, timestamp_from or timestamp_to.
        for (const auto& [k, v] : q.additional_params) params[k] = v;
    }
    sql += std::string(" ORDER BY m.timestamp ") + (q.ascending ? "ASC" : "DESC");
    if (q.limit || q.offset) {
        // SQLite accepts OFFSET only after a LIMIT, and -1 stands for no limit: an offset of 20
        // alone gives "LIMIT -1 OFFSET 20".
        sql += " LIMIT " + std::to_string(q.limit.value_or(-1));
        if (q.offset) sql += " OFFSET " + std::to_string(*q.offset);
    }
    // Only a complete read of one chat alone may become its cache.
    if (q.use_cache && q.columns.empty() && q.chat && !q.chat->linked_chat && params.size() == 1 && !q.limit &&
        !q.offset) {
        // These two fields make next() collect what it reads and store it at the end. The stream
        // keeps a plain pointer, so the database object must outlive it.
        stream.m_db = this;
        stream.m_cache_chat = q.chat->id;
    }
    // The caller's connection is used directly and not through this class's execute(), so the
    // statement is logged here.
    if (q.connection && q.connection->is_open()) {
        if (conf::get_bool("LogSQL")) write::log_statement(sql, params);
        stream.m_cursor = q.connection->execute(sql, params);
    } else {
        stream.m_cursor = execute(sql, params);
    }
    stream.m_read_ahead = q.read_ahead;
    if (!stream.m_cursor) stream.m_done = true;
    return stream;
}

MessageRecord message_record(Row row) {
    MessageRecord record;
    record.row = std::move(row);
    record.datetime = timestamp_of(record.row.get("timestamp"));
    return record;
}

// Takes the next record from the cached list, the reader thread or the cursor, whichever the
// stream has. After the end it keeps returning nothing.
std::optional<MessageRecord> MessageStream::next() {
    if (m_done) return std::nullopt;
    if (m_cached) {
        if (m_position >= m_order.size()) {
            m_done = true;
            return std::nullopt;
        }
        return (*m_cached)[m_order[m_position++]];
    }
    // Short reads stay on this thread: a thread of their own would cost more
    // than it saves.
    constexpr size_t READ_HERE = 64;
    // The first 64 records are read here; the 65th call moves the cursor to the reader, which
    // carries on from the same row, so the order is unbroken.
    if (m_read_ahead && !m_ahead && m_cursor && m_read >= READ_HERE) {
        // From here on the reader alone uses the cursor, and the lambda's shared pointer keeps it
        // alive. m_cursor is reset so that nothing on this thread touches it.
        auto cursor = std::make_shared<Cursor>(std::move(*m_cursor));
        m_cursor.reset();
        m_ahead = std::make_unique<ReadAhead<MessageRecord>>(
            [cursor]() -> std::optional<MessageRecord> {
                auto row = cursor->next();
                if (!row) return std::nullopt;
                return message_record(std::move(*row));
            },
            64, 4);
    }
    std::optional<MessageRecord> record;
    if (m_ahead) {
        record = m_ahead->next();
    } else if (m_cursor) {
        if (auto row = m_cursor->next()) record = message_record(std::move(*row));
        ++m_read;
    }
    if (!record) {
        m_done = true;
        m_cursor.reset();
        m_ahead.reset();
        // Reached just when the stream has been read to its end, so one given up part-way leaves
        // no partial list in the cache.
        if (m_db && m_cache_chat) m_db->store_message_cache(*m_cache_chat, std::move(m_collected));
        return std::nullopt;
    }
    if (m_cache_chat) m_collected.push_back(*record);
    return record;
}

// Reads rows without building records. The returned vector is a member refilled by each call, so
// its values must be used or copied before the next one.
const std::vector<ValueView>* MessageStream::next_views() {
    if (m_done) return nullptr;
    // Views come straight from the cursor, past the cached list, the reader and the collecting for
    // the cache, so streams using any of these are refused.
    if (m_cached || m_read_ahead || m_cache_chat)
        throw Error("ProgrammingError", "This message stream cannot be read as views.");
    if (m_cursor && m_cursor->next_views(m_views)) return &m_views;
    m_done = true;
    m_cursor.reset();
    return nullptr;
}

// Ask for this before reading to the end: once the cursor is released or handed to the reader, and
// for a cached stream, the header has no columns.
std::shared_ptr<const RowHeader> MessageStream::header() {
    return m_cursor ? m_cursor->header() : std::make_shared<const RowHeader>(std::vector<std::string>{});
}

void SkypeDatabase::store_message_cache(int64_t chat_id, std::vector<MessageRecord> messages) {
    std::lock_guard lock(m_cache_mutex);
    // Tested under the lock, so a stream that finishes after the database was closed does not fill
    // the cache again.
    if (!is_open()) return;
    // The list is kept oldest first whatever direction it was read in; get_messages() orders its
    // positions anew for each stream.
    std::stable_sort(messages.begin(), messages.end(),
                     [](const MessageRecord& a, const MessageRecord& b) { return a.timestamp() < b.timestamp(); });
    // A new list replaces the old one and is never changed in place, since streams may still be
    // reading the old one.
    m_message_cache[chat_id] = std::make_shared<const std::vector<MessageRecord>>(std::move(messages));
}

bool SkypeDatabase::has_message_cache(int64_t chat_id) const {
    std::lock_guard lock(m_cache_mutex);
    // A chat whose cached list is empty counts as cached too.
    return m_message_cache.count(chat_id) > 0;
}

// Returns contacts with their identity, phone and name worked out in SQL, and keeps both a list
// and an index by identity. With reload the table is read again even if the list is cached.
std::vector<ContactPtr> SkypeDatabase::get_contacts(const std::vector<std::string>& identities, bool reload) {
    {
        std::lock_guard lock(m_cache_mutex);
        if (!reload && m_contacts) {
            if (identities.empty()) return *m_contacts;
            // The result follows the order of the cached list, not that of the identities asked
            // for.
            std::set<std::string> wanted(identities.begin(), identities.end());
            std::vector<ContactPtr> out;
            for (const auto& c : *m_contacts)
                if (wanted.count(c->identity)) out.push_back(c);
            return out;
        }
    }
    if (!is_open() || !get_table("contacts")) return {};
    auto columns = column_names("contacts");
    // The identity falls back to an empty text, while the phone may stay NULL, which
    // make_contact() leaves unset.
    std::string sql = "SELECT *, " + coalesce_sql(columns, {"skypename", "pstnnumber"}, "''") + " AS identity, " +
                      coalesce_sql(columns, {"pstnnumber", "phone_mobile", "phone_home", "phone_office"}) +
                      " AS phone, NULL AS first_message_datetime, NULL AS last_message_datetime, "
                      "NULL AS message_count_single, NULL AS message_count_group, " +
                      make_title_col("contacts") + " AS name FROM contacts";
    std::vector<Value> params;
    if (!identities.empty()) {
        // One placeholder for each identity, so three give "?, ?, ?", bound in the same order
        // below.
        std::vector<std::string> holders(identities.size(), "?");
        sql += " WHERE identity IN (" + join(holders, ", ") + ")";
        for (const auto& i : identities) params.emplace_back(i);
    }
    sql += " ORDER BY name COLLATE NOCASE";
    std::vector<ContactPtr> result;
    if (auto cursor = execute(sql, params))
        while (auto row = cursor->next()) result.push_back(make_contact(std::move(*row)));

    std::lock_guard lock(m_cache_mutex);
    if (identities.empty()) {
        // Clearing also drops the nulls left by get_contact(), so identities not found before are
        // looked up afresh.
        m_contacts_index.clear();
        for (const auto& c : result) m_contacts_index[c->identity] = c;
        m_contacts = result;
    } else {
        if (!m_contacts) m_contacts.emplace();
        for (const auto& c : result) {
            m_contacts_index[c->identity] = c;
            auto it = std::find_if(m_contacts->begin(), m_contacts->end(),
                                   [&](const ContactPtr& x) { return x->identity == c->identity; });
            if (it != m_contacts->end())
                *it = c;
            else
                m_contacts->push_back(c);
        }
        // Replaced contacts may have a new name and added ones sit at the end, so the list is put
        // in order again.
        std::stable_sort(m_contacts->begin(), m_contacts->end(), [](const ContactPtr& a, const ContactPtr& b) {
            return unicode_lower(a->name) < unicode_lower(b->name);
        });
    }
    return result;
}

// Looks in the index first and then queries for this one contact. Either the skypename or the
// pstnnumber may match.
ContactPtr SkypeDatabase::get_contact(const std::string& identity) {
    {
        std::lock_guard lock(m_cache_mutex);
        auto it = m_contacts_index.find(identity);
        if (it != m_contacts_index.end()) return it->second;
    }
    if (!is_open() || !get_table("contacts")) return nullptr;
    auto columns = column_names("contacts");
    std::vector<std::string> clauses;
    if (columns.count("skypename")) clauses.push_back("skypename = :identity");
    if (columns.count("pstnnumber")) clauses.push_back("pstnnumber = :identity");
    // With neither column there is nothing to search by, and nothing is put in the index.
    if (clauses.empty()) return nullptr;
    std::string sql = "SELECT *, " + coalesce_sql(columns, {"skypename", "pstnnumber"}, "''") + " AS identity, " +
                      coalesce_sql(columns, {"pstnnumber", "phone_mobile", "phone_home", "phone_office"}) +
                      " AS phone, NULL AS first_message_datetime, NULL AS last_message_datetime, "
                      "NULL AS message_count_single, NULL AS message_count_group, " +
                      make_title_col("contacts") + " AS name FROM contacts WHERE " + join(clauses, " OR ");
    ContactPtr found;
    if (auto cursor = execute(sql, std::map<std::string, Value>{{"identity", Value(identity)}}))
        if (auto row = cursor->next()) found = make_contact(std::move(*row));
    std::lock_guard lock(m_cache_mutex);
    // Stored under the identity asked for, which may differ from the contact's own: asking for
    // "555" can bring a contact whose identity is "abc". A null is stored too, so that an unknown
    // identity is not queried again, and readers of the index must test for it.
    m_contacts_index[identity] = found;
    return found;
}

// Runs a query once and then answers from the cache. The key alone selects the cached rows, so one
// key must always go with the same SQL. Callers get a copy which they may filter freely.
std::vector<Row> SkypeDatabase::cached_query(const std::string& key, const std::string& table, const std::string& sql) {
    {
        std::lock_guard lock(m_cache_mutex);
        auto it = m_query_rows.find(key);
        if (it != m_query_rows.end()) return it->second;
    }
    if (!is_open() || !get_table(table)) return {};
    std::vector<Row> rows;
    if (auto cursor = execute(sql)) rows = cursor->fetch_all();
    std::lock_guard lock(m_cache_mutex);
    m_query_rows[key] = rows;
    // Also indexes the rows by id, so the query must return an id column; of rows with the same id
    // the last one stays.
    auto& index = m_table_objects[key];
    index.clear();
    for (const auto& r : rows) index.insert_or_assign(r.get("id"), r);
    return rows;
}

std::vector<Row> SkypeDatabase::get_contactgroups() {
    // The query names this column, so a table without it gives no groups instead of a failed
    // statement.
    if (!column_names("contactgroups").count("members")) return {};
    return cached_query("contactgroups", "contactgroups",
                        "SELECT *, given_displayname AS name FROM contactgroups WHERE members IS NOT NULL ORDER BY id");
}

// Tries the account, the given contact and the contact index in turn, and falls back to the
// identity when the contact is missing or has no name.
std::string SkypeDatabase::get_contact_name(const std::string& identity, const ContactPtr& contact) {
    if (m_id && identity == *m_id && m_account) return m_account->get("name").text();
    ContactPtr c = contact;
    if (!c) {
        bool loaded;
        {
            std::lock_guard lock(m_cache_mutex);
            loaded = m_contacts.has_value();
        }
        // Called with the lock released, because get_contacts() takes it as well.
        if (!loaded) get_contacts();
        std::lock_guard lock(m_cache_mutex);
        auto it = m_contacts_index.find(identity);
        if (it != m_contacts_index.end()) c = it->second;
    }
    std::string name = c ? c->name : "";
    return name.empty() ? identity : name;
}

std::string SkypeDatabase::get_author_name(const MessageRecord& message, const ContactPtr& contact) {
    std::string author = message.row.get("author").text();
    std::string name = get_contact_name(author, contact);
    std::string dispname = message.row.get("from_dispname").text();
    // A name equal to the author means that no better one was found, so the display name stored
    // with the message is used. For author "abc" without a contact and a stored name "Abc D", the
    // result is "Abc D".
    if (name == author && !dispname.empty()) return dispname;
    return name;
}

std::vector<Row> SkypeDatabase::get_smses() { return cached_query("smses", "smses", "SELECT * FROM smses ORDER BY id"); }

std::vector<Row> SkypeDatabase::get_transfers() {
    return cached_query("transfers", "transfers", "SELECT * FROM transfers ORDER BY id");
}

// Finds the transfers of one message through a sorted list of guid hashes and row ids. The list is
// built on first use and holds no guid texts or whole rows, which are read from the file when
// asked for.
std::vector<Row> SkypeDatabase::get_message_transfers(std::string_view guid) {
    std::shared_ptr<const std::vector<std::pair<uint64_t, int64_t>>> index;
    {
        std::lock_guard lock(m_cache_mutex);
        index = m_transfer_ids;
    }
    // Building and searching must use the same hash. Its values may differ between program runs,
    // which does no harm as the list lives in memory only.
    auto hash = [](std::string_view bytes) { return static_cast<uint64_t>(std::hash<std::string_view>{}(bytes)); };
    auto by_hash = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!index) {
        if (!is_open() || !get_table("transfers") || !column_names("transfers").count("chatmsg_guid")) return {};
        auto ids = std::make_shared<std::vector<std::pair<uint64_t, int64_t>>>();
        if (auto cursor = execute("SELECT id, chatmsg_guid FROM transfers ORDER BY id"))
            while (auto row = cursor->next())
                ids->emplace_back(hash(row->get("chatmsg_guid").bytes()), row->get("id").integer());
        // Stable, so each guid's ids stay in id order.
        std::stable_sort(ids->begin(), ids->end(), by_hash);
        ids->shrink_to_fit();
        std::lock_guard lock(m_cache_mutex);
        m_transfer_ids = ids;
        index = ids;
    }
    // The 0 is a filler, since by_hash compares the hashes alone. In a list of (5, 1), (9, 2), (9,
    // 7) the hash 9 gives the ids 2 and 7.
    auto [from, to] = std::equal_range(index->begin(), index->end(), std::pair<uint64_t, int64_t>(hash(guid), 0), by_hash);
    if (from == to) return {};
    std::vector<Value> params;
    for (auto it = from; it != to; ++it) params.emplace_back(it->second);
    std::vector<std::string> holders(params.size(), "?");
    auto cursor = execute("SELECT * FROM transfers WHERE id IN (" + join(holders, ", ") + ") ORDER BY id", params);
    if (!cursor) return {};
    std::vector<Row> rows;
    // Another guid of the same hash may have brought its rows too.
    while (auto row = cursor->next())
        if (row->get("chatmsg_guid").bytes() == guid) rows.push_back(std::move(*row));
    return rows;
}

std::vector<Row> SkypeDatabase::get_videos(const ChatPtr& chat) {
    // Checked here because the query joins calls, while cached_query() checks just the one table
    // it is given.
    if (!get_table("calls")) return {};
    auto rows = cached_query("videos", "videos",
                             "SELECT videos.* FROM videos INNER JOIN calls ON videos.convo_id = calls.id "
                             "ORDER BY videos.id");
    if (!chat) return rows;
    std::erase_if(rows, [&](const Row& r) {
        int64_t id = r.get("convo_id").integer();
        return id != chat->id && !(chat->linked_chat && id == chat->linked_chat->id);
    });
    return rows;
}

std::vector<Row> SkypeDatabase::get_calls(const ChatPtr& chat) {
    // All calls are cached once under a single key, and the choice by chat is made on the returned
    // copy, so the cache stays complete.
    auto rows = cached_query("calls", "calls", "SELECT * FROM calls ORDER BY id");
    if (!chat) return rows;
    // Calls of the linked older chat are kept along with those of the chat itself.
    std::erase_if(rows, [&](const Row& r) {
        int64_t id = r.get("conv_dbid").integer();
        return id != chat->id && !(chat->linked_chat && id == chat->linked_chat->id);
    });
    return rows;
}

}  // namespace parlaverse
