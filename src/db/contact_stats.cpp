// Contact statistics, the database summary, profile field formatting and
// contact pictures.
#include "db/contact_stats.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/conf.h"
#include "core/dates.h"
#include "core/log.h"
#include "core/sql_name.h"
#include "core/text.h"
#include "db/skype_database.h"

namespace parlaverse {

namespace {

// Keeps a null apart from a real time of 0, which matters when the earliest and latest times are
// compared later.
Timestamp stamp_of(const Value& v) {
    if (v.is_null()) return std::nullopt;
    return v.integer();
}

// Without a format argument, to_chars writes the fewest digits that read back as the same number,
// at most 24 characters, so the buffer suffices.
std::string shortest_decimal(double value) {
    char buf[64];
    auto result = std::to_chars(buf, buf + sizeof buf, value);
    std::string text(buf, result.ptr);
    // Whole numbers get a decimal part: 5 becomes "5.0", while "12.5" and "1e+20" stay as they
    // are. The letter n catches "nan" and "inf".
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

// The order of the pairs is the order of the lines in profile_text, and the first of each pair is
// the column name that format_contact_field reads.
const std::vector<std::pair<std::string, std::string>>& contact_field_titles() {
    static const std::vector<std::pair<std::string, std::string>> titles = {
        {"skypename", "Skype name"},       {"displayname", "Display name"},
        {"given_displayname", "Given display name"}, {"type", "Contact type"},
        {"phone_mobile", "Mobile phone"},  {"phone_home", "Home phone"},
        {"phone_office", "Office phone"},  {"pstnnumber", "Phone"},
        {"emails", "Emails"},              {"homepage", "Website"},
        {"about", "About me"},             {"mood_text", "Mood"},
        {"birthday", "Birth date"},        {"gender", "Gender"},
        {"city", "City"},                  {"province", "State/Province"},
        {"country", "Country/Region"},     {"languages", "Languages"},
    };
    return titles;
}

const std::vector<std::pair<std::string, std::string>>& account_field_titles() {
    static const std::vector<std::pair<std::string, std::string>> titles = {
        {"skypename", "Skype name"},       {"liveid_membername", "Skype name alias"},
        {"fullname", "Full name"},         {"given_displayname", "Given display name"},
        {"phone_mobile", "Mobile phone"},  {"phone_home", "Home phone"},
        {"phone_office", "Office phone"},  {"emails", "E-mails"},
        {"homepage", "Website"},           {"mood_text", "Mood"},
        {"birthday", "Birth date"},        {"gender", "Gender"},
        {"city", "City"},                  {"province", "State/Province"},
        {"country", "Country/Region"},     {"languages", "Languages"},
        {"about", "About me"},             {"skypeout_balance", "SkypeOut balance"},
    };
    return titles;
}

// Each special field builds its own text; anything left empty, such as an unknown type or gender
// code, ends as absent rather than as an empty string. Callers can therefore skip a field by
// testing the result alone.
std::optional<std::string> format_contact_field(const Row& record, const std::string& field) {
    const Value& value = record.get(field);
    std::string text;
    if (field == "type") {
        auto code = value.to_int();
        if (code == CONTACT_TYPE_PHONE) text = "phone number";
        else if (code == CONTACT_TYPE_BOT) text = "bot";
    } else if (field == "gender") {
        auto code = value.to_int();
        if (code == 1) text = "male";
        else if (code == 2) text = "female";
    } else if (field == "emails") {
        // A blob is taken as Latin-1 and converted, because the result has to be UTF-8.
        std::string all = value.is_blob() ? latin1_to_utf8(value.bytes()) : value.text();
        size_t pos = 0;
        // Splits on runs of whitespace and joins with commas, so "one  two" becomes "one, two".
        // Trailing whitespace ends the loop through the npos check.
        while (pos < all.size()) {
            size_t start = all.find_first_not_of(" \t\r\n", pos);
            if (start == std::string::npos) break;
            size_t end = all.find_first_of(" \t\r\n", start);
            if (end == std::string::npos) end = all.size();
            text += (text.empty() ? "" : ", ") + all.substr(start, end - start);
            pos = end;
        }
    } else if (field == "birthday") {
        std::string digits = value.is_null() ? "" : value.text();
        if (!digits.empty()) {
            // Cuts by position: "19840215" gives "1984-02-15", "198402" gives "1984-02" and "1984"
            // stays as it is. The size checks also keep substr from starting past the end, which
            // would throw.
            text = digits.substr(0, 4);
            if (digits.size() > 4) text += "-" + digits.substr(4, 2);
            if (digits.size() > 6) text += "-" + digits.substr(6);
        }
    } else if (field == "skypeout_balance") {
        if (!value.is_null() && !value.text().empty()) {
            const Value& precision_value = record.get("skypeout_precision");
            // The balance is stored as a scaled number, and the precision says how many decimal
            // places to shift. A balance of 1250 with precision 2 and currency EUR gives "12.5
            // EUR". A missing or unreadable precision counts as 2.
            int64_t precision = precision_value.is_null() || precision_value.text().empty()
                                    ? 2 : precision_value.to_int().value_or(2);
            double amount = (value.is_number() ? value.real() : std::strtod(value.text().c_str(), nullptr)) /
                            std::pow(10.0, static_cast<double>(precision));
            const Value& currency = record.get("skypeout_balance_currency");
            text = shortest_decimal(amount) + " " + (currency.is_null() ? "" : currency.text());
        }
    } else if (value.is_blob()) {
        text = latin1_to_utf8(value.bytes());
    } else if (!value.is_null()) {
        text = value.text();
    }
    // Also removes the space left after the amount when there is no currency.
    std::string stripped(trim(text));
    if (stripped.empty()) return std::nullopt;
    return stripped;
}

std::optional<std::string> format_contact_field(const ContactRecord& record, const std::string& field) {
    return format_contact_field(record.row, field);
}

// The first column with any bytes wins, so profile_attachments is consulted only when avatar_image
// is null or empty. An empty result means no picture.
std::string get_avatar_data(const Row& record) {
    for (const char* field : {"avatar_image", "profile_attachments"}) {
        const Value& v = record.get(field);
        if (!v.is_null() && !v.bytes().empty()) return std::string(v.bytes());
    }
    return "";
}

// Finds where the picture really begins. Bytes in front of a JPEG or PNG signature are cut off;
// data with neither signature is repaired only if it starts with a zero byte, and otherwise
// returned unchanged.
std::string fix_image_raw(const std::string& data) {
    // The explicit length is needed because the signature contains a zero byte, at which a plain C
    // string would end.
    static const std::string jfif("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10);
    static const std::string png("\x89PNG\r\n\x1A\n", 8);
    if (auto pos = data.find(jfif); pos != std::string::npos) return data.substr(pos);
    if (auto pos = data.find(png); pos != std::string::npos) return data.substr(pos);
    if (!data.empty() && data[0] == '\0') {
        std::string out = data.substr(1);
        // Data starting 00 00 D8 loses its first byte and has the second replaced, giving FF D8,
        // the start of a JPEG.
        if (!out.empty() && out[0] == '\0') out[0] = '\xFF';
        return out;
    }
    return data;
}

// Absent means there is no picture data at all. If recoding throws, the error is logged and the
// repaired bytes are returned, so the result may then have neither the requested format nor the
// requested size.
std::optional<std::string> get_avatar_raw(const Row& record, const std::optional<ImageSize>& size,
                                          bool keep_aspect, const std::string& format) {
    std::string raw = fix_image_raw(get_avatar_data(record));
    if (raw.empty()) return std::nullopt;
    try {
        return img_recode(raw, format, size, keep_aspect);
    } catch (const std::exception& e) {
        log::exception(fmt::format("Error creating avatar for {}.", record.get("skypename").text()), e);
        return raw;
    }
}

// Fills the statistics of the given contacts in place. Messages are first grouped in SQL by chat
// and author, then each contact takes its own rows, merges those of older linked chats, adds empty
// rows for chats it belongs to without having written, and sums up the totals. Chats need their
// participants, links and message counts filled in beforehand, since all three are read here.
void SkypeDatabase::get_contacts_stats(const std::vector<ContactPtr>& contacts, const std::vector<ChatPtr>& chats,
                                       std::optional<bool> log_opt) {
    bool log_on = log_opt.value_or(conf::get_bool("LogSQL"));
    if (log_on && !contacts.empty()) log::info("Contact statistics collection starting ({}).", m_filename);

    std::map<int64_t, ChatPtr> chat_map;    // given chats and their older entries, by id
    std::map<int64_t, int64_t> newer_of;    // older entry's id to its newer chat's id
    std::map<std::string, int64_t> single_of;  // one-to-one chat identity to chat id
    for (const auto& chat : chats) {
        // Assignment here and emplace for the linked entry below mean that a chat given directly
        // takes precedence over a linked entry with the same id, whichever comes first.
        chat_map[chat->id] = chat;
        if (chat->type == CHATS_TYPE_SINGLE) single_of.emplace(chat->identity, chat->id);
        if (chat->linked_chat) {
            chat_map.emplace(chat->linked_chat->id, chat->linked_chat);
            newer_of[chat->linked_chat->id] = chat->id;
        }
    }

    // Author to chat id to the author's statistics there.
    std::map<std::string, std::map<int64_t, ContactChatStats>> stats;
    if (!contacts.empty() && get_table("contacts") && get_table("messages") && get_table("conversations")) {
        std::string where = "type IN (" + message_types_sql() + ")";
        std::vector<Value> params;
        // One contact is filtered in SQL. For several, the query covers every author, and the
        // contact loop picks out the ones it needs by identity.
        if (contacts.size() == 1) {
            where += " AND author = ?";
            params.emplace_back(contacts[0]->identity);
        }
        std::string sql = "SELECT convo_id AS id, author AS identity, COUNT(*) AS message_count, "
                          "MIN(timestamp) AS first_message_timestamp, MAX(timestamp) AS last_message_timestamp "
                          "FROM messages WHERE " + where + " GROUP BY convo_id, author";
        if (auto cursor = execute(sql, params, log_on))
            while (auto row = cursor->next()) {
                int64_t id = row->get("id").integer();
                // Messages of chats outside the given list and their linked entries are left out
                // of the statistics.
                if (!chat_map.count(id)) continue;
                ContactChatStats s;
                s.id = id;
                s.identity = row->get("identity").text();
                s.message_count = row->get("message_count").integer();
                s.first_message_timestamp = stamp_of(row->get("first_message_timestamp"));
                s.last_message_timestamp = stamp_of(row->get("last_message_timestamp"));
                // Copied before the record is moved from, so that the map key does not depend on
                // the moved record.
                std::string identity = s.identity;
                stats[identity].emplace(id, std::move(s));
            }
        // A bare column beside a single MIN or MAX comes from the row holding
        // that minimum or maximum, which gives each author's first and last
        // message per chat.
        for (const char* fn : {"MIN", "MAX"}) {
            bool first = std::string(fn) == "MIN";
            std::string q = std::string("SELECT id AS message_id, convo_id AS id, author AS identity, ") + fn +
                            "(timestamp) AS stamp FROM messages WHERE " + where + " GROUP BY convo_id, author";
            // Only adds message ids to entries made by the first query, so both must use the same
            // condition and parameters. Rows without such an entry are passed over.
            if (auto cursor = execute(q, params, log_on))
                while (auto row = cursor->next()) {
                    auto a = stats.find(row->get("identity").text());
                    if (a == stats.end()) continue;
                    auto c = a->second.find(row->get("id").integer());
                    if (c == a->second.end()) continue;
                    (first ? c->second.first_message_id : c->second.last_message_id) =
                        row->get("message_id").integer();
                }
        }
    }

    // Participant identity to the given chats that list it, in chat order.
    std::map<std::string, std::vector<int64_t>> chats_of;
    for (const auto& chat : chats) {
        // Guards against a participant listed twice in one chat, which would otherwise repeat the
        // chat id.
        std::set<std::string> seen;
        for (const auto& p : chat->participants) {
            std::string identity = p.identity();
            if (seen.insert(identity).second) chats_of[identity].push_back(chat->id);
        }
    }

    bool share_on = conf::get_bool("ShareDirectoryEnabled");
    for (const auto& contact : contacts) {
        // Clears the results of an earlier run first, because the loop below adds to the
        // conversations and compares against the stored times.
        contact->first_message_datetime.reset();
        contact->last_message_datetime.reset();
        contact->message_count_single = 0;
        contact->message_count_group = 0;
        contact->conversations.clear();
        contact->shared_files_count.reset();

        auto listed = chats_of.find(contact->identity);
        const std::vector<int64_t> member_of =
            listed == chats_of.end() ? std::vector<int64_t>{} : listed->second;
        // Set before the early exit below, so a contact without chats or messages still gets its
        // file count. With sharing off the count stays absent, which differs from 0.
        if (share_on) contact->shared_files_count = get_shared_files_count({contact});

        auto found = stats.find(contact->identity);
        if (member_of.empty() && found == stats.end()) continue;
        // A copy, so merging and moving rows for this contact leaves the collected statistics
        // untouched.
        std::map<int64_t, ContactChatStats> rows;
        if (found != stats.end()) rows = found->second;

        // Older entries fold into their newer chat's row, or take its id.
        for (auto it = rows.begin(); it != rows.end();) {
            // Suppose chat 5 is the older entry of chat 10. Rows of 3 messages in 5 and 7 in 10
            // become one row of 10 messages under id 10; with a row for 5 only, that row is moved
            // to id 10 with its 3 messages.
            auto newer = newer_of.find(it->first);
            if (newer == newer_of.end()) {
                ++it;
                continue;
            }
            // The row has to be moved out before the erase destroys it. The erase returns the next
            // position, so the loop must not advance on its own.
            ContactChatStats older = std::move(it->second);
            it = rows.erase(it);
            auto target = rows.find(newer->second);
            if (target == rows.end()) {
                older.id = newer->second;
                rows.emplace(older.id, std::move(older));
                continue;
            }
            ContactChatStats& t = target->second;
            t.message_count += older.message_count;
            // Time and message id are replaced together so that they keep describing the same
            // message. An absent time in the older row changes nothing, while an absent one in the
            // target gives way.
            if (older.first_message_timestamp &&
                (!t.first_message_timestamp || *older.first_message_timestamp < *t.first_message_timestamp)) {
                t.first_message_timestamp = older.first_message_timestamp;
                t.first_message_id = older.first_message_id;
            }
            if (older.last_message_timestamp &&
                (!t.last_message_timestamp || *older.last_message_timestamp > *t.last_message_timestamp)) {
                t.last_message_timestamp = older.last_message_timestamp;
                t.last_message_id = older.last_message_id;
            }
        }
        // Runs after the merge, when rows are already under the newer chat's id; doing it earlier
        // would add a zero row that the merge then has to find.
        for (int64_t id : member_of)
            if (!rows.count(id)) {
                ContactChatStats empty;
                empty.id = id;
                empty.identity = contact->identity;
                rows.emplace(id, std::move(empty));
            }

        // The account takes part in other people's one-to-one chats, so for it the chat's type
        // decides. For anyone else only the one-to-one chat bearing the contact's own identity
        // counts as single, and the rest counts as group.
        bool own = contact->is_account || (m_id && contact->identity == *m_id);
        auto single = single_of.find(contact->identity);
        int64_t count_single = 0, count_group = 0;
        for (auto& [id, row] : rows) {
            auto chat = chat_map.find(id);
            if (chat != chat_map.end()) {
                row.chat = chat->second;
                // A percentage of the chat's messages: 25 of 200 gives 12.5. An absent or zero
                // chat count leaves the ratio unset and avoids dividing by zero.
                if (chat->second->message_count && *chat->second->message_count)
                    row.ratio = 100.0 * static_cast<double>(row.message_count) /
                                static_cast<double>(*chat->second->message_count);
            }
            row.first_message_datetime = row.first_message_timestamp;
            row.last_message_datetime = row.last_message_timestamp;
            bool is_single = own ? (chat != chat_map.end() && chat->second->type == CHATS_TYPE_SINGLE)
                                 : (single != single_of.end() && id == single->second);
            (is_single ? count_single : count_group) += row.message_count;
            // Widens the contact's overall time span by this row; rows without messages have no
            // times and leave it alone.
            if (row.first_message_datetime &&
                (!contact->first_message_datetime || *row.first_message_datetime < *contact->first_message_datetime))
                contact->first_message_datetime = row.first_message_datetime;
            if (row.last_message_datetime &&
                (!contact->last_message_datetime || *row.last_message_datetime > *contact->last_message_datetime))
                contact->last_message_datetime = row.last_message_datetime;
            // Moves the row away, so everything read from it has to come before. The map's order
            // makes the list run by ascending chat id.
            contact->conversations.push_back(std::move(row));
        }
        contact->message_count_single = count_single;
        contact->message_count_group = count_group;
    }
    if (log_on && !contacts.empty()) log::info("Contact statistics collected ({}).", m_filename);
}

// Gathers the database summary as named values. A key is left out when its source yields nothing,
// so readers must allow for missing keys. The full form adds transfers, the first message, counts
// by direction and shares, at the cost of further queries.
GeneralStatistics SkypeDatabase::get_general_statistics(bool full) {
    GeneralStatistics result;
    auto& values = result.values;
    if (m_account) {
        values["name"] = m_account->get("name");
        if (m_id) values["skypename"] = Value(*m_id);
        if (m_username) values["username"] = Value(*m_username);
    }
    std::vector<std::string> tables = {"Messages", "Contacts"};
    if (full) tables.push_back("Transfers");
    for (const auto& table : tables) {
        // The keys are the lower-cased table names, such as "messages".
        if (auto cursor = execute("SELECT COUNT(*) AS count FROM " + format_sql_name(table)))
            if (auto row = cursor->next()) values[ascii_lower(table)] = row->get("count");
    }

    // Chats with a display name, less the older entries of linked chats.
    std::vector<ChatPtr> chats;
    {
        // Column names are looked up first because naming a column the table lacks would make the
        // query fail. Without alt_identity a null stands in under the same name; without
        // displayname the filter is dropped and all rows count.
        auto columns = column_names("conversations");
        std::string sql = std::string("SELECT id, identity, ") +
                          (columns.count("alt_identity") ? "alt_identity" : "NULL AS alt_identity") + ", type, " +
                          make_title_col("conversations") + " AS title FROM conversations" +
                          (columns.count("displayname") ? " WHERE displayname IS NOT NULL" : "");
        if (auto cursor = execute(sql))
            while (auto row = cursor->next()) chats.push_back(chat_from_row(std::move(*row)));
    }
    auto older = populate_conversation_links(chats);
    // With 12 rows of which 2 are older entries, the summary reports 10 chats. The older ones stay
    // in the list, so the message lookup below can still find them by id.
    int64_t older_count = 0;
    for (const auto& chat : chats) older_count += older.count(chat->identity) ? 1 : 0;
    values["chats"] = Value(static_cast<int64_t>(chats.size()) - older_count);

    // The same loop serves both ends of the history: the prefix starts the keys, and the sort
    // direction with LIMIT 1 picks the newest or the oldest message.
    std::vector<std::pair<std::string, std::string>> ends = {{"lastmessage_", "DESC"}};
    if (full) ends.emplace_back("firstmessage_", "ASC");
    for (const auto& [prefix, order] : ends) {
        auto cursor = execute("SELECT author, from_dispname, convo_id, timestamp FROM Messages WHERE type IN (" +
                              message_types_sql() + ") ORDER BY timestamp " + order + " LIMIT 1");
        std::optional<Row> row = cursor ? cursor->next() : std::nullopt;
        if (!row) continue;
        MessageRecord message;
        // Copied rather than moved, because the row is read again below.
        message.row = *row;
        std::string author = row->get("author").text();
        // The account's own messages take the account's contact record; other authors are looked
        // up by identity.
        ContactPtr contact = (m_id && author == *m_id) ? account_contact() : get_contact(author);
        if (!row->get("timestamp").is_null())
            values[prefix + "dt"] = Value(format_local(row->get("timestamp").integer(), "%Y-%m-%d %H:%M"));
        values[prefix + "from"] = Value(get_author_name(message, contact));
        values[prefix + "skypename"] = Value(author);
        int64_t convo_id = row->get("convo_id").integer();
        auto chat = std::find_if(chats.begin(), chats.end(), [&](const ChatPtr& c) { return c->id == convo_id; });
        // A chat that the title query filtered out is not found here, and then the two chat keys
        // are not set.
        if (chat != chats.end()) {
            values[prefix + "chat"] = Value((*chat)->type == CHATS_TYPE_SINGLE ? "chat with " + (*chat)->title
                                                                               : "\"" + (*chat)->title + "\"");
            values[prefix + "chattype"] = Value((*chat)->type);
        }
    }

    if (full) {
        std::map<std::string, Value> params = {{"skypename", Value(m_account ? m_id.value_or("") : std::string())}};
        // The operator is completed by the "=" in the query text, giving "!=" for messages by
        // others and "==" for the account's own; SQLite accepts both.
        for (const auto& [key, op] : std::vector<std::pair<std::string, std::string>>{{"messages_to", "!"},
                                                                                    {"messages_from", "="}}) {
            if (auto cursor = execute("SELECT COUNT(*) AS count FROM Messages WHERE author " + op +
                                          "= :skypename AND type IN (" + message_types_sql() + ")",
                                      params))
                if (auto row = cursor->next()) values[key] = row->get("count");
        }
        // Counts messages whose body opens with a URIObject element that is also closed, whatever
        // their message type.
        if (auto cursor = execute("SELECT COUNT(*) AS count FROM Messages WHERE body_xml LIKE '<URIObject%</URIObject>%'"))
            if (auto row = cursor->next()) values["shares"] = row->get("count");
        if (conf::get_bool("ShareDirectoryEnabled")) values["shared_files"] = Value(get_shared_files_count());
    }
    return result;
}

}  // namespace parlaverse
