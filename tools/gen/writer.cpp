/*
 * Turns a planned world into a SQLite database file in the layout of the old or the newer client.
 * write_database starts from an empty file, creates the tables, lets DatabaseWriter fill them
 * inside one transaction, then builds the indexes and derives the chat columns that depend on the
 * stored messages. DatabaseWriter goes from account to contacts to chats to messages, taking row
 * ids from one shared counter; messages must come after chats, because they look up the ids noted
 * there. Its rows pass through Inserter, which drops what the layout lacks, so the writing code
 * names the columns of both layouts without asking which one is in use.
 */
#include "writer.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "bodies.h"
#include "db/sqlite.h"
#include "layout.h"
#include "random.h"
#include "words.h"

namespace fs = std::filesystem;

namespace parlaverse::gen {

namespace {

// The column is a bare pointer and is not copied, which suits the string literals used here. The
// value lives in the caller's braced list until insert returns, and the binding without copies in
// Inserter::bind relies on that.
struct Field {
    const char* column;
    Value value;
};

// Empty text becomes NULL, so this fits columns where empty means not given.
Value opt(const std::string& text) { return text.empty() ? Value() : Value(text); }
// Here an absent value alone becomes NULL; a string that is present but empty is passed on as a
// value, unlike in the overload above.
Value opt(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }
Value opt(const std::optional<int>& v) { return v ? Value(*v) : Value(); }
// Takes 0 as not given, so it must not be used where 0 is a real value. For example, a gender of 0
// becomes NULL in Contacts, while write_account passes the number itself and stores 0.
Value opt_int(int64_t v) { return v ? Value(v) : Value(); }
Value blob(const std::string& bytes) { return bytes.empty() ? Value() : Value::blob(bytes); }

// Changes A to Z and leaves other bytes alone, so the result does not depend on the locale.
std::string lower(const char* s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Inserts rows with prepared statements kept per table and column list:
// Connection's Statement cannot be reset, and a million rows want one
// statement each, not one per row. Columns the layout lacks are left out.
class Inserter {
public:
    // Neither the handle nor the layout is owned: both the connection and the layout must outlive
    // this object.
    Inserter(const Connection& connection, const Layout& layout)
        : m_db(connection.handle()), m_layout(layout) {}
    // The statements have to be finalized before the connection closes. An entry for a table the
    // layout lacks holds a null statement, which sqlite3_finalize accepts and ignores.
    ~Inserter() {
        for (auto& [key, p] : m_prepared) sqlite3_finalize(p.stmt);
    }
    // A copy would hold the same statement pointers and finalize them a second time.
    Inserter(const Inserter&) = delete;
    Inserter& operator=(const Inserter&) = delete;

    // Finds or prepares the statement for this table and column list, binds the kept values, runs
    // it and makes it ready for the next row. The values may differ from call to call; a different
    // set or order of columns gets a statement of its own, as with the two kinds of ContactGroups
    // rows. Throws when SQLite refuses the row.
    void insert(const char* table, std::initializer_list<Field> fields) {
        std::string key = table;
        // The key is the table followed by its columns, such as "DbMeta,key,value". Columns the
        // layout lacks are part of it too, since the keep flags follow the caller's full list.
        for (const auto& f : fields) (key += ',') += f.column;
        auto it = m_prepared.find(key);
        // A missing table is remembered as well, with a null statement, so the layout is asked
        // about it once and not for each row.
        if (it == m_prepared.end()) it = m_prepared.emplace(key, prepare(table, fields)).first;
        Prepared& p = it->second;
        if (!p.stmt) return;  // the layout has no such table
        int index = 0;
        size_t i = 0;
        for (const auto& f : fields) {
            // Two counters run here: i follows the caller's list, index follows the placeholders,
            // which SQLite numbers from 1. With three fields of which the layout lacks the second,
            // keep is true, false, true, so the first value goes to placeholder 1 and the third to
            // placeholder 2.
            if (!p.keep[i++]) continue;
            bind(p.stmt, ++index, f.value);
        }
        int rc = sqlite3_step(p.stmt);
        if (rc != SQLITE_DONE)
            throw std::runtime_error(std::string("insert into ") + table + ": " + sqlite3_errmsg(m_db));
        // A statement that has run must be reset before it can be bound again. The reset keeps the
        // bindings, so they are cleared separately; otherwise the cached statement would hold
        // pointers to values that are gone once the caller's list ends.
        sqlite3_reset(p.stmt);
        sqlite3_clear_bindings(p.stmt);
    }

private:
    // The statement stays null when the layout has no such table, which insert takes as a sign to
    // skip the row.
    struct Prepared {
        sqlite3_stmt* stmt = nullptr;
        // One flag for each field of the caller's list, in its order: whether the layout has that
        // column.
        std::vector<bool> keep;
    };

    // Builds the INSERT from the columns the layout has. Table and column names go into the SQL
    // unquoted, so they must be plain names from the code, not data. At least one column of the
    // list has to exist in a table that exists, because an empty column list is not valid SQL and
    // would end in the exception below.
    Prepared prepare(const char* table, std::initializer_list<Field> fields) {
        Prepared p;
        std::string lower_table = lower(table);
        if (!m_layout.has_table(lower_table)) return p;
        std::string columns, marks;
        for (const auto& f : fields) {
            bool keep = m_layout.has_column(lower_table, f.column);
            p.keep.push_back(keep);
            if (!keep) continue;
            columns += (columns.empty() ? "" : ", ") + std::string(f.column);
            marks += marks.empty() ? "?" : ", ?";
        }
        std::string sql = std::string("INSERT INTO ") + table + " (" + columns + ") VALUES (" + marks + ")";
        // The persistent flag tells SQLite that the statement will be kept and reused many times,
        // which fits a cache that lives as long as the writer.
        if (sqlite3_prepare_v3(m_db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &p.stmt, nullptr) !=
            SQLITE_OK)
            throw std::runtime_error(sql + ": " + sqlite3_errmsg(m_db));
        return p;
    }

    // Text and blobs are bound without a copy, so the Value must stay alive and unchanged until
    // the statement has been stepped. Binding from a temporary made inside this function would
    // break that.
    static void bind(sqlite3_stmt* stmt, int index, const Value& v) {
        switch (v.type()) {
            case Value::Type::Null:
                sqlite3_bind_null(stmt, index);
                break;
            case Value::Type::Integer:
                sqlite3_bind_int64(stmt, index, v.integer());
                break;
            case Value::Type::Real:
                sqlite3_bind_double(stmt, index, v.real());
                break;
            case Value::Type::Text:
                sqlite3_bind_text64(stmt, index, v.bytes().data(), v.bytes().size(), SQLITE_STATIC,
                                    SQLITE_UTF8);
                break;
            case Value::Type::Blob:
                sqlite3_bind_blob64(stmt, index, v.bytes().data(), v.bytes().size(), SQLITE_STATIC);
                break;
        }
    }

    sqlite3* m_db;
    const Layout& m_layout;
    std::unordered_map<std::string, Prepared> m_prepared;
};

// Writes one database of a pair and is meant for a single run: the id counter, the counts and the
// chat ids start empty and are not reset. World and layout are held by reference and must outlive
// it.
class DatabaseWriter {
public:
    // This generator serves contacts and chats; messages use generators of their own. It does not
    // depend on the variant, so both databases of a pair get the same contact and chat values. The
    // draws are taken in sequence, so adding or removing one shifts the values drawn after it.
    DatabaseWriter(const World& w, const Connection& c, const Layout& layout, Variant variant)
        : m_world(w),
          m_layout(layout),
          m_insert(c, layout),
          m_variant(variant),
          m_rng(Rng::derive(w.options.seed, "rows")) {}

    WriteCounts run() {
        write_meta();
        write_account();
        write_contacts();
        write_chats();
        write_messages();
        return m_counts;
    }

private:
    // One counter serves the whole database, so an id is unique across tables and not just within
    // its own. It is drawn before insert looks at the layout, so a row for a missing table still
    // uses up a number and leaves a gap.
    int64_t next_id() { return ++m_last_id; }

    void write_meta() {
        m_insert.insert("AppSchemaVersion",
                        {{"ClientVersion", m_layout.old_client() ? "0/6.6.0.106//_checksum_3768521794"
                                                                 : "0/7.41.0.101//_checksum_1722916712"},
                         {"SQLiteSchemaVersion", m_layout.old_client() ? 66 : 205},
                         {"SchemaUpdateType", 3}});
        m_insert.insert("DbMeta", {{"key", "cur_schema_name"}, {"value", "base 1.0"}});
    }

    // Runs first among the methods that draw ids, so the account gets id 1 and the eight fixed
    // groups of write_contacts get 2 to 9. The contact count is the one asked for in the options,
    // not a count of rows written.
    void write_account() {
        const Person& a = m_world.account();
        m_insert.insert("Accounts", {{"id", next_id()},
                                     {"is_permanent", 1},
                                     {"status", 7},
                                     {"commitstatus", 1},
                                     {"cblsyncstatus", 0},
                                     {"avatar_policy", 2},
                                     {"registration_timestamp", 22920322},
                                     {"flamingo_xmpp_status", 0},
                                     {"cobrand_id", 0},
                                     {"liveid_membername", m_world.alias},
                                     {"skypename", a.skypename},
                                     {"fullname", a.fullname},
                                     {"birthday", opt_int(a.birthday)},
                                     {"gender", a.gender},
                                     {"languages", opt(a.language)},
                                     {"country", opt(a.country)},
                                     {"province", opt(a.province)},
                                     {"city", opt(a.city)},
                                     {"phone_mobile", opt(a.phone_mobile)},
                                     {"phone_home", opt(a.phone_home)},
                                     {"emails", m_world.alias},
                                     {"homepage", opt(a.homepage)},
                                     {"about", opt(a.about)},
                                     {"mood_text", opt(a.mood_text)},
                                     {"profile_timestamp", a.profile_timestamp},
                                     {"timezone", a.timezone},
                                     {"ipcountry", opt(a.country)},
                                     {"nrof_authed_buddies", m_world.options.contacts},
                                     {"availability", 2},
                                     {"set_availability", 2},
                                     {"skypeout_balance_currency", "EUR"},
                                     {"skypeout_balance", 1250},
                                     {"skypeout_precision", 2},
                                     {"avatar_image", blob(a.avatar)},
                                     {"avatar_timestamp", a.avatar_timestamp},
                                     {"signin_name", m_world.alias},
                                     {"uses_jcs", 1}});
    }

    // Writes the fixed groups, then a row for each person marked as a contact, then the user's own
    // groups. The last step needs the identities gathered during the second.
    void write_contacts() {
        // The client's fixed groups come first, without member lists.
        for (int type = 1; type <= 8; ++type)
            m_insert.insert("ContactGroups", {{"id", next_id()},
                                              {"is_permanent", 1},
                                              {"type", type},
                                              {"nrofcontacts", m_world.options.contacts},
                                              {"nrofcontacts_online", 0}});
        const auto& people = m_world.people;
        // Identities of ordinary contacts in the order of the people list, at most 40; the groups
        // below are cut from it.
        std::vector<std::string> grouped;
        // Starts at 1 because person 0 is the account, which has its row in Accounts.
        for (size_t i = 1; i < people.size(); ++i) {
            const Person& p = people[i];
            // Such people can still take part in chats; they appear there by identity, without a
            // Contacts row to match.
            if (!p.is_contact) continue;
            m_person_ids[i] = next_id();
            ++m_counts.contacts;
            m_insert.insert("Contacts",
                            {{"id", m_person_ids[i]},
                             {"is_permanent", 1},
                             {"type", p.type},
                             {"skypename", opt(p.skypename)},
                             {"pstnnumber", opt(p.pstnnumber)},
                             {"fullname", opt(p.fullname)},
                             {"displayname", opt(p.displayname)},
                             {"given_displayname", opt(p.given_displayname)},
                             {"firstname", opt(p.firstname)},
                             {"lastname", opt(p.lastname)},
                             {"birthday", opt_int(p.birthday)},
                             {"gender", opt_int(p.gender)},
                             {"languages", opt(p.language)},
                             {"country", opt(p.country)},
                             {"province", opt(p.province)},
                             {"city", opt(p.city)},
                             {"phone_home", opt(p.phone_home)},
                             {"phone_office", opt(p.phone_office)},
                             {"phone_mobile", opt(p.phone_mobile)},
                             {"emails", opt(p.emails)},
                             {"homepage", opt(p.homepage)},
                             {"about", opt(p.about)},
                             {"avatar_image", blob(p.avatar)},
                             {"avatar_timestamp", opt_int(p.avatar_timestamp)},
                             {"mood_text", opt(p.mood_text)},
                             {"rich_mood_text", opt(p.rich_mood_text)},
                             {"timezone", opt_int(p.timezone)},
                             {"profile_timestamp", opt_int(p.profile_timestamp)},
                             {"lastonline_timestamp", p.profile_timestamp + m_rng.between(0, 2000) * 86400},
                             {"availability", 2},
                             {"given_authlevel", 1},
                             {"buddystatus", p.blocked ? 1 : 3},
                             {"isauthorized", p.blocked ? 0 : 1},
                             {"isblocked", p.blocked ? 1 : 0},
                             {"popularity_ord", static_cast<int64_t>(i)},
                             {"is_mobile", p.type == CONTACT_TYPE_PHONE ? 1 : 0},
                             {"avatar_url", p.avatar.empty() ? Value()
                                                             : Value("https://avatar.skype.com/v1/avatars/" +
                                                                     p.identity() + "/public")}});
            if (p.type == CONTACT_TYPE_NORMAL && grouped.size() < 40) grouped.push_back(p.identity());
        }
        // Groups the user made, with their members by Skype name.
        const auto& names = group_names();
        // Group g starts at position g * 3 and takes 2 + g % 3 names: group 0 takes positions 0
        // and 1, group 1 takes 3 to 5, group 2 takes 6 to 9, group 3 takes 9 and 10. So position 2
        // is in no group and position 9 is in two. The loop ends once a start lies past the list,
        // so no group is empty; the last may be cut short.
        for (size_t g = 0; g < names.size() && g * 3 < grouped.size(); ++g) {
            std::string members;
            for (size_t k = g * 3; k < std::min(grouped.size(), g * 3 + 2 + g % 3); ++k)
                members += (members.empty() ? "" : " ") + grouped[k];
            // The member count is the number of spaces plus one, which holds because the list has
            // at least one name and as long as no identity contains a space.
            m_insert.insert(
                "ContactGroups",
                {{"id", next_id()},
                 {"is_permanent", 1},
                 {"type", 10},
                 {"custom_group_id", static_cast<int64_t>(g + 1)},
                 {"given_displayname", names[g]},
                 {"nrofcontacts", static_cast<int64_t>(std::count(members.begin(), members.end(), ' ') + 1)},
                 {"members", members},
                 {"given_sortorder", static_cast<int64_t>(g)}});
        }
    }

    // Joins the members' identities with single spaces, in member order; an empty member list
    // gives empty text.
    std::string identities_of(const Chat& chat) const {
        std::string text;
        for (uint32_t m : chat.members) text += (text.empty() ? "" : " ") + m_world.people[m].identity();
        return text;
    }

    // Writes for each chat its conversation, its participants, and one older-style chat row per
    // session with that session's members. A chat with 5 members and 3 sessions gives 1
    // Conversations, 5 Participants, 3 Chats and 15 ChatMembers rows.
    void write_chats() {
        const auto& chats = m_world.chats;
        m_chat_ids.resize(chats.size());
        for (size_t i = 0; i < chats.size(); ++i) {
            const Chat& c = chats[i];
            // Kept under the chat's index in the world, which is how a planned message refers to
            // its chat.
            int64_t id = m_chat_ids[i] = next_id();
            ++m_counts.chats;
            const Person& creator = m_world.people[c.creator];
            m_insert.insert(
                "Conversations",
                {{"id", id},
                 {"is_permanent", 1},
                 {"identity", c.identity},
                 {"type", c.type},
                 {"is_bookmarked", c.bookmarked ? 1 : 0},
                 {"given_displayname", opt(c.given_displayname)},
                 {"displayname", opt(c.displayname)},
                 {"meta_topic", opt(c.meta_topic)},
                 {"meta_picture", blob(c.meta_picture)},
                 {"alt_identity", opt(c.alt_identity)},
                 {"creator", creator.identity()},
                 {"creation_timestamp", c.start - m_rng.between(60, 7200)},
                 {"my_status", c.type == CHATS_TYPE_SINGLE ? 8 : 5},
                 {"dialog_partner",
                  c.type == CHATS_TYPE_SINGLE ? Value(m_world.people[c.partner].identity()) : Value()},
                 {"unconsumed_normal_messages", 0},
                 {"unconsumed_elevated_messages", 0},
                 {"opt_joining_enabled", c.type == CHATS_TYPE_SINGLE ? Value() : Value(1)},
                 {"extprop_profile_height", 160},
                 {"extprop_new_in_inbox", 0}});
            for (uint32_t m : c.members) {
                const Person& p = m_world.people[m];
                // Person 0 is the account, so the comparisons with 0 tell the user's own row from
                // the others. Rank 1 goes to the creator of a chat with several people; in a
                // single chat both sides get 3.
                m_insert.insert("Participants",
                                {{"id", next_id()},
                                 {"is_permanent", 1},
                                 {"convo_id", id},
                                 {"identity", p.identity()},
                                 {"rank", m == c.creator && c.type != CHATS_TYPE_SINGLE ? 1 : 3},
                                 {"text_status", 2},
                                 {"voice_status", 0},
                                 {"video_status", 0},
                                 {"adder", c.type == CHATS_TYPE_SINGLE ? Value() : Value(creator.identity())},
                                 {"is_multiparty_video_capable", m == 0 ? Value() : Value(1)},
                                 {"live_type", m == 0 ? Value(2) : Value()}});
            }
            // The client's per-session chat rows.
            std::string members = identities_of(c);
            for (size_t s = 0; s < c.sessions.size(); ++s) {
                const std::string& name = c.sessions[s];
                // The sessions of one chat share its conversation through conv_dbid and differ by
                // name, which ChatMembers and Messages use to refer to them. The type column here
                // has its own codes: 2 for a single chat and 4 otherwise, not the 1 and 2 of
                // Conversations. session_starts must have an entry for each session.
                m_insert.insert(
                    "Chats",
                    {{"id", next_id()},
                     {"is_permanent", 1},
                     {"name", name},
                     {"timestamp", c.session_starts[s]},
                     {"adder", c.type == CHATS_TYPE_SINGLE ? Value() : Value(creator.identity())},
                     {"type", c.type == CHATS_TYPE_SINGLE ? 2 : 4},
                     {"posters", members},
                     {"participants", members},
                     {"activemembers", members},
                     {"friendlyname", opt(c.displayname)},
                     {"topic", opt(c.meta_topic)},
                     {"dialog_partner",
                      c.type == CHATS_TYPE_SINGLE ? Value(m_world.people[c.partner].identity()) : Value()},
                     {"mystatus", 2},
                     {"myrole", 4},
                     {"activity_timestamp", c.session_starts[s]},
                     {"last_change", c.session_starts[s]},
                     {"pk_type", c.type == CHATS_TYPE_SINGLE ? 1 : 2},
                     {"dbpath", m_rng.hex(16) + ".dat"},
                     {"conv_dbid", id}});
                for (uint32_t m : c.members)
                    m_insert.insert("ChatMembers", {{"id", next_id()},
                                                    {"is_permanent", 1},
                                                    {"chatname", name},
                                                    {"identity", m_world.people[m].identity()},
                                                    {"role", m == c.creator ? 2 : 3},
                                                    {"is_active", 1},
                                                    {"cur_activities", 0},
                                                    {"adder", creator.identity()}});
            }
        }
    }

    // A message on both sides passes for either variant; the first drops those that exist on the
    // right alone, the second those on the left alone.
    bool included(const PlannedMessage& m) const {
        return m_variant == Variant::First ? m.side != Side::RightOnly : m.side != Side::LeftOnly;
    }

    // Writes the messages of this variant in plan order, together with the rows that hang on them:
    // calls, transfers and SMS. A message left out uses up no id, so the row id of a shared
    // message can differ between the two databases of a pair.
    void write_messages() {
        const auto& w = m_world;
        // Numbers of the calls that already have their Calls row.
        std::set<uint32_t> calls_written;
        for (const auto& m : w.messages) {
            if (!included(m)) continue;
            const Chat& chat = w.chats[m.chat];
            const Person& author = w.people[m.author];
            bool alias = m_variant == Variant::First ? m.alias : m.right_alias;
            // The alias counts for the account's messages alone, and the two variants have
            // separate flags for it. The chosen name goes into the author column and also to
            // compose, so the body is made with the same one.
            std::string author_id = m.author == 0 && alias ? w.alias : author.identity();
            // Only the second database moves the time: a shift of -2 takes 7200 seconds off. The
            // rows written for the message use this moved time, while the choice of session below
            // keeps the planned one.
            int64_t ts = m.timestamp + (m_variant == Variant::Second ? m.shift_hours * 3600LL : 0);
            int64_t chat_id = m_chat_ids[m.chat];
            Composed c = compose(w, m, author_id);
            // Identifiers follow the message, so that both databases of a pair agree on them.
            Rng rng = Rng::derive(w.options.seed, "row", m.seq);
            // These three are drawn before anything that depends on the variant. Whether a call
            // row is written here can differ between the databases, and that takes further draws
            // from the same generator; drawing guid, pk_id or crc after it would make them
            // disagree.
            std::string guid = rng.bytes(32);
            int64_t pk_id = rng.between(100'000'000, 4'000'000'000LL);
            int64_t crc = rng.between(0, 4'294'967'295LL);

            std::string call_guid;
            // The start and the end of a call share its number, so the first of them that this
            // database holds writes the row and the other just carries the call's guid. If the
            // start is in the other database alone, the end message writes it, with its own time
            // and author.
            if (c.type == 30 || c.type == 39) {
                CallPlan call = plan_call(w, m);
                call_guid = call.guid;
                if (calls_written.insert(m.call).second)
                    write_call(m, chat, call, ts, chat_id, author_id, rng);
            }

            // The session of the message's time; chats of bots leave it out.
            Value chatname;
            if (w.people[chat.partner].type != CONTACT_TYPE_BOT || chat.type != CHATS_TYPE_SINGLE) {
                // Finds the last session that had begun by the message's time. With starts 100,
                // 200 and 300, a message at 250 takes the second; one before 100 takes the first.
                // Chats that reach this point need at least one session.
                size_t s = 0;
                while (s + 1 < chat.session_starts.size() && chat.session_starts[s + 1] <= m.timestamp) ++s;
                chatname = chat.sessions[s];
            }
            bool mine = m.author == 0;
            int64_t id = next_id();
            // The draws in this list happen in the order written, as C++ evaluates a braced list
            // from left to right, so moving a column that draws changes the values of others. A
            // removed message is marked as edited too, 5 to 900 seconds after it was sent. For the
            // account's own messages remote_id repeats pk_id; for others it is a number of its
            // own.
            m_insert.insert(
                "Messages",
                {{"id", id},
                 {"is_permanent", 1},
                 {"convo_id", chat_id},
                 {"chatname", chatname},
                 {"author", author_id},
                 {"from_dispname",
                  author.fullname.empty() ? opt(author.displayname) : Value(author.fullname)},
                 {"author_was_live", mine ? Value() : Value(1)},
                 {"guid", Value::blob(guid)},
                 {"dialog_partner",
                  chat.type == CHATS_TYPE_SINGLE ? Value(w.people[chat.partner].identity()) : Value()},
                 {"timestamp", ts},
                 {"type", c.type},
                 {"sending_status", mine ? Value(2) : Value()},
                 {"consumption_status", 0},
                 {"edited_by", m.edited || m.removed ? Value(author_id) : Value()},
                 {"edited_timestamp", m.edited || m.removed ? Value(ts + rng.between(5, 900)) : Value()},
                 {"body_xml", opt(c.body)},
                 {"identities", opt(c.identities)},
                 {"leavereason", opt(c.leavereason)},
                 {"participant_count", static_cast<int64_t>(chat.members.size())},
                 {"chatmsg_type", opt(c.chatmsg_type)},
                 {"chatmsg_status", mine ? 2 : 4},
                 {"body_is_rawxml", c.type == 61 ? Value(1) : Value()},
                 {"pk_id", pk_id},
                 {"crc", crc},
                 {"remote_id", mine ? Value(pk_id) : Value(rng.between(1'000'000'000, 2'000'000'000))},
                 {"call_guid", opt(call_guid)},
                 {"timestamp__ms", ts >= MILLIS_SINCE ? Value(ts * 1000 + m.millis) : Value()}});
            ++m_counts.messages;
            // The files of one message share its guid, and the index in each plan tells them
            // apart. The same generator goes on from file to file, so their order affects the
            // values drawn.
            for (const auto& f : c.files) write_transfer(m, chat, f, guid, ts, chat_id, author_id, rng);
            if (c.sms) write_sms(*c.sms, ts, id);
        }
    }

    // Writes the call and its members, and a video row when the call has video. The message's
    // author is taken as the caller: the call is incoming unless that is the account.
    void write_call(const PlannedMessage& m, const Chat& chat, const CallPlan& call, int64_t ts,
                    int64_t chat_id, const std::string& host, Rng& rng) {
        const auto& w = m_world;
        int64_t id = next_id();
        bool incoming = m.author != 0;
        // The name made from the start time links the member rows to the call, next to call_db_id,
        // which holds the id of the Calls row.
        std::string name = "1-" + std::to_string(ts);
        const Person& partner = w.people[chat.partner];
        // A missed call keeps its begin time but has 0 as start_timestamp. It is marked unseen
        // only when it was incoming, so the account's own unanswered calls are not.
        m_insert.insert(
            "Calls",
            {{"id", id},
             {"is_permanent", 1},
             {"begin_timestamp", ts},
             {"topic", opt(chat.meta_topic)},
             {"is_muted", 0},
             {"is_unseen_missed", call.missed && incoming ? 1 : 0},
             {"host_identity", host},
             {"mike_status", 0},
             {"duration", call.duration},
             {"active_members", 0},
             {"is_active", 0},
             {"name", name},
             {"is_incoming", incoming ? 1 : 0},
             {"is_conference", chat.type == CHATS_TYPE_SINGLE ? 0 : 1},
             {"is_on_hold", 0},
             {"start_timestamp", call.missed ? 0 : ts},
             {"premium_video_status", 0},
             {"type", incoming ? 1 : 2},
             {"status", call.missed ? 13 : 6},
             {"partner_handle", chat.type == CHATS_TYPE_SINGLE ? Value(partner.identity()) : Value()},
             {"partner_dispname", chat.type == CHATS_TYPE_SINGLE ? Value(partner.name()) : Value()},
             {"conv_dbid", chat_id}});
        // The index is needed because durations run parallel to members. The account is skipped
        // but still counts as a position, so the debug text for i == 1 goes to the first other
        // person when the account heads the list.
        for (size_t i = 0; i < call.members.size(); ++i) {
            const Person& p = w.people[call.members[i]];
            if (call.members[i] == 0) continue;
            m_insert.insert(
                "CallMembers",
                {{"id", next_id()},
                 {"is_permanent", 1},
                 {"identity", p.identity()},
                 {"dispname", p.name()},
                 {"languages", opt(p.language)},
                 {"call_duration", call.durations[i]},
                 {"type", 1},
                 {"status", call.missed ? 13 : 6},
                 {"soundlevel", 0},
                 {"debuginfo", i == 1 ? Value("ObjID: " + std::to_string(id) +
                                              "\nCodec: SILK\nJitter: " + std::to_string(rng.between(5, 60)) +
                                              "\nRoundtrip: " + std::to_string(rng.between(20, 300)) + " ms")
                                      : Value()},
                 {"videostatus", call.video ? 2 : 1},
                 {"call_name", name},
                 {"guid", call.guid},
                 {"real_identity", p.identity()},
                 {"start_timestamp", ts},
                 {"creation_timestamp", ts + 3},
                 {"is_conference", chat.type == CHATS_TYPE_SINGLE ? 0 : 1},
                 {"country", opt(p.country)},
                 {"call_db_id", id}});
        }
        if (call.video)
            m_insert.insert("Videos", {{"id", next_id()},
                                       {"is_permanent", 0},
                                       {"status", 1},
                                       {"dimensions", "640x480"},
                                       {"media_type", 1},
                                       {"duration_hqv", call.duration},
                                       {"timestamp", ts},
                                       {"hq_present", 1},
                                       {"convo_id", id},
                                       {"device_path",
                                        "@device:pnp:\\\\?\\usb#vid_046d&pid_0825&mi_00#6&2b1b3a7&0&0000"}});
    }

    // Writes one file of a message. The draws come from the message's generator and are taken
    // whatever the outcome, the folder included, so that a cancelled file uses as many numbers as
    // a completed one.
    void write_transfer(const PlannedMessage& m, const Chat& chat, const FilePlan& f, const std::string& guid,
                        int64_t ts, int64_t chat_id, const std::string& author_id, Rng& rng) {
        const auto& w = m_world;
        bool outbound = m.author == 0;
        // The other side of an incoming file is its author. For an outgoing file it is the partner
        // of a single chat; in a group, the last member stands for the receivers, since the row
        // has room for one.
        const Person& other =
            outbound ? w.people[chat.type == CHATS_TYPE_SINGLE ? chat.partner : chat.members.back()]
                     : w.people[m.author];
        uint64_t roll = rng.below(100);
        int status = roll < 85 ? 8 : roll < 95 ? 7 : 9;  // completed, cancelled, failed
        // An unfinished file stops at a third of its size: 900,000 bytes give 300,000 transferred.
        int64_t done = status == 8 ? f.size : f.size / 3;
        std::string folder = rng.percent(60)
                                 ? "C:\\Users\\" + w.account().skypename.substr(0, 8) + "\\Downloads\\"
                                 : "/Users/" + w.account().skypename.substr(0, 8) + "/Downloads/";
        // The finish time assumes 500,000 bytes a second plus one second, so even a tiny file ends
        // after it starts: 2,000,000 bytes take 5 seconds. Files that did not complete get 0 there
        // and no path. The two byte counts are stored as text.
        m_insert.insert("Transfers", {{"id", next_id()},
                                      {"is_permanent", 1},
                                      {"type", outbound ? TRANSFER_TYPE_OUTBOUND : TRANSFER_TYPE_INBOUND},
                                      {"partner_handle", outbound ? other.identity() : author_id},
                                      {"partner_dispname", other.name()},
                                      {"status", status},
                                      {"failurereason", status == 8   ? 0
                                                        : status == 7 ? 2
                                                                      : 5},
                                      {"starttime", ts},
                                      {"finishtime", status == 8 ? ts + f.size / 500'000 + 1 : 0},
                                      {"accepttime", ts + 2},
                                      {"filepath", status == 8 ? Value(folder + f.filename) : Value()},
                                      {"filename", f.filename},
                                      {"filesize", std::to_string(f.size)},
                                      {"bytestransferred", std::to_string(done)},
                                      {"bytespersecond", 0},
                                      {"chatmsg_guid", Value::blob(guid)},
                                      {"chatmsg_index", f.index},
                                      {"convo_id", chat_id},
                                      {"pk_id", rng.between(100'000, 99'999'999)},
                                      {"offer_send_list", outbound ? Value(other.identity()) : Value()},
                                      {"flags", status == 8 ? Value(8) : Value()}});
    }

    // Tied to its message by chatmsg_id, so it must be called after that message's id is known.
    // The target number must not be empty: substr(1), which drops its first character, throws on
    // empty text.
    void write_sms(const SmsPlan& sms, int64_t ts, int64_t message_id) {
        m_insert.insert("SMSes", {{"id", next_id()},
                                  {"is_permanent", 1},
                                  {"type", 2},
                                  {"outgoing_reply_type", 1},
                                  {"status", sms.status},
                                  {"failurereason", sms.failurereason},
                                  {"is_failed_unseen", sms.status == 8 ? 1 : 0},
                                  {"timestamp", ts},
                                  {"price", sms.price},
                                  {"price_precision", 3},
                                  {"price_currency", "EUR"},
                                  {"target_numbers", sms.target},
                                  {"body", sms.text},
                                  {"chatmsg_id", message_id},
                                  {"extprop_extended", sms.target.substr(1)}});
    }

    // Compared with the time as stored, in seconds, after the shift. From here on timestamp__ms is
    // the time times 1000 plus the planned milliseconds, so 1400000000 with 250 gives
    // 1400000000250; earlier messages get NULL.
    static constexpr int64_t MILLIS_SINCE = 1388534400;  // 2014-01-01: the clients that kept milliseconds

    const World& m_world;
    const Layout& m_layout;
    Inserter m_insert;
    Variant m_variant;
    Rng m_rng;
    int64_t m_last_id = 0;
    // Row ids of contacts by index in the people list; the account and people who are not contacts
    // have no entry.
    std::map<size_t, int64_t> m_person_ids;
    // Conversation ids in the order of the world's chats, filled by write_chats and read by
    // write_messages.
    std::vector<int64_t> m_chat_ids;
    WriteCounts m_counts;
};

}  // namespace

// Replaces whatever file is at the path and returns the counts of contacts, chats and messages
// written. Errors from SQLite during the inserts arrive as exceptions.
WriteCounts write_database(const World& world, const fs::path& path, Variant variant) {
    std::error_code ec;
    // Removal reports through the error code and not by throwing, because on a first run there is
    // no file to remove.
    fs::remove(path, ec);
    // SQLite could take a journal left behind by an earlier file of the same name for that of the
    // new one and play it back into it.
    fs::remove(path.string() + "-journal", ec);
    // A bare file name has no parent path, and there is then no folder to create.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());

    Layout layout(world.options.old_client);
    Connection connection(path, Connection::Mode::Create);
    // Nothing to protect while the file is made: no journal, no syncing.
    connection.exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA cache_size = -65536");
    WriteCounts counts;
    {
        // One transaction covers tables and rows; without it SQLite would commit after each
        // insert, which is far slower.
        Transaction transaction(connection);
        for (const auto& sql : layout.create_statements()) connection.exec(sql);
        // The writer is a temporary that ends with this statement, so its prepared statements are
        // finalized before the commit and before the connection closes.
        counts = DatabaseWriter(world, connection, layout, variant).run();
        transaction.commit();
    }
    // Built after the rows, so that the inserts need not keep indexes up to date, and before the
    // updates, which look up messages chat by chat. In the first update, a chat without messages
    // in this database takes its creation time as last activity, while inbox_timestamp and
    // consumption_horizon become NULL, as MAX over no rows is NULL.
    for (const auto& sql : layout.index_statements()) connection.exec(sql);
    // Chat times and last messages, from the messages as written.
    connection.exec(
        "UPDATE Conversations SET last_activity_timestamp = COALESCE((SELECT MAX(timestamp) FROM Messages m "
        "WHERE m.convo_id = Conversations.id), creation_timestamp), inbox_timestamp = (SELECT MAX(timestamp) "
        "FROM Messages m WHERE m.convo_id = Conversations.id AND m.author != (SELECT skypename FROM "
        "Accounts)), "
        "consumption_horizon = (SELECT MAX(timestamp) FROM Messages m WHERE m.convo_id = Conversations.id)");
    // This SQL bypasses Inserter, so a column the layout lacks has to be checked for here or the
    // update would fail. Among messages with the same latest time the higher id wins, which is the
    // one written later.
    if (layout.has_column("conversations", "last_message_id"))
        connection.exec(
            "UPDATE Conversations SET last_message_id = (SELECT id FROM Messages m WHERE m.convo_id = "
            "Conversations.id ORDER BY timestamp DESC, id DESC LIMIT 1)");
    connection.exec("PRAGMA journal_mode = DELETE");
    return counts;
}

}  // namespace parlaverse::gen
