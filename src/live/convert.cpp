// Service records into database rows, and saving them: new, an update of a
// row the caches know, or unchanged; with the rows that hang off them.

#include <algorithm>

#include "core/conf.h"
#include "core/regex.h"
#include "core/text.h"
#include "core/util.h"
#include "identifiers/html_body.h"
#include "identifiers/identifiers.h"
#include "live/session.h"
#include "message/parser.h"
#include "message/share.h"

namespace fs = std::filesystem;

namespace parlaverse::live {

using identifiers::date_to_integer;
using identifiers::HtmlBody;
using identifiers::id_to_identity;
using identifiers::make_file_body;
using identifiers::make_message_ids;
using identifiers::MessageIds;
using identifiers::process_message_edit;

namespace {

// Maps the cache's table keys to database tables. Chats are kept in Conversations; the table named
// Chats is a separate one that insert_chats fills. A key matching none of the three tests counts
// as messages.
const char* table_name(const std::string& table) {
    if (table == "accounts") return "Accounts";
    if (table == "contacts") return "Contacts";
    if (table == "chats") return "Conversations";
    return "Messages";
}

// The column whose value keys a row in m_cache. Accounts and contacts share skypename, the
// fallthrough case.
const char* key_column(const std::string& table) {
    if (table == "chats") return "identity";
    if (table == "messages") return "pk_id";
    return "skypename";
}

// Linear search by exact id, so a bot listed without "28:" is not found under its prefixed id. The
// result is a copy, independent of the client's list.
std::optional<LiveUser> find_user_in(const std::vector<LiveUser>& contacts, const std::string& id) {
    for (const auto& user : contacts)
        if (user.id == id) return user;
    return std::nullopt;
}

// Wants at least one character on both sides of the first "@": "a@b" passes, "@b" and "a@" do not.
bool is_email(const std::string& name) {
    size_t at = name.find('@');
    return at != std::string::npos && at > 0 && at + 1 < name.size();
}

// Events whose edits are not edits: a new id is a new event.
bool is_event_kind(LiveMessageKind kind) {
    return kind == LiveMessageKind::call || kind == LiveMessageKind::member_added ||
           kind == LiveMessageKind::member_removed || kind == LiveMessageKind::topic_change ||
           kind == LiveMessageKind::event;
}

// Type 68 is what convert_message gives a file. A file message whose type text is a video or audio
// one was given 253 there, so it fails this test and gets no Transfers row.
bool is_plain_file(const LiveMessage& message, const Row& row) {
    return message.kind == LiveMessageKind::file && message.file && row.get("type").integer() == 68;
}

}  // namespace

// Builds an Accounts or Contacts row from the same record. A column left unset here keeps its
// cached value when save_row merges the rows, whereas one set to null, as languages can be,
// replaces it.
std::optional<Row> SkypeLogin::convert_user(const LiveUser& user, bool account) {
    Row row;
    row.set("is_permanent", Value(1));
    std::string id = user.id;
    // Bots are stored with the prefix, so "helper" becomes "28:helper". The own account is exempt
    // whatever is_bot says of it.
    if (!account && is_bot(user) && !id.starts_with("28:")) id = "28:" + id;
    row.set("skypename", Value(id));
    row.set("languages", user.language ? Value(*user.language) : Value());
    if (user.name) {
        row.set("displayname", Value(user.name->text));
        row.set("fullname", Value(user.name->text));
    }
    if (auto date = date_to_integer(user.birthday)) row.set("birthday", Value(*date));
    if (user.location) {
        if (user.location->country) row.set("country", Value(*user.location->country));
        if (user.location->region) row.set("province", Value(*user.location->region));
        if (user.location->city) row.set("city", Value(*user.location->city));
    }
    for (const auto& phone : user.phones) {
        if (phone.type == "mobile") row.set("phone_mobile", Value(phone.number));
        if (phone.type == "work") row.set("phone_office", Value(phone.number));
        if (phone.type == "home") row.set("phone_home", Value(phone.number));
    }
    if (auto it = user.raw.find("homepage"); it != user.raw.end() && it->is_string() && !it->get<std::string>().empty())
        row.set("homepage", Value(it->get<std::string>()));
    if (auto it = user.raw.find("gender"); it != user.raw.end()) {
        if (it->is_number_integer()) {
            row.set("gender", Value(it->get<int64_t>()));
        } else if (it->is_string()) {
            // The gender may also arrive as text; text that is no number leaves the column unset.
            if (auto number = to_int(it->get<std::string>())) row.set("gender", Value(*number));
        }
    }
    if (auto it = user.raw.find("emails"); it != user.raw.end() && it->is_array()) {
        std::string emails;
        // Joins the addresses with single spaces and passes over entries that are not strings. An
        // array without strings gives an empty text, not a null.
        for (const auto& e : *it)
            if (e.is_string()) emails += (emails.empty() ? "" : " ") + e.get<std::string>();
        row.set("emails", Value(emails));
    }
    if (user.avatar) {
        // The image is stored behind one zero byte, so a reader of the column has to skip it. A
        // failed download leaves the column unset, and an avatar already cached survives the
        // merge.
        if (auto image = download_content(*user.avatar, "avatar"))
            row.set("avatar_image", Value::blob(std::string(1, '\0') + *image));
    }
    if (user.mood) row.set("mood_text", Value(user.mood->plain));
    if (account) {
        // The login name may be a plain user name, which does not belong in this column.
        if (is_email(m_username)) row.set("liveid_membername", Value(m_username));
    } else {
        // 10 marks a bot and 1 a person. save_row sets the same 10 when it matches an unprefixed
        // id to a known bot.
        row.set("type", Value(is_bot(user) ? 10 : 1));
        row.set("isblocked", Value(user.blocked ? 1 : 0));
        row.set("isauthorized", Value(user.authorised ? 1 : 0));
        if (user.name && user.name->first) row.set("firstname", Value(*user.name->first));
        if (user.name && user.name->last) row.set("lastname", Value(*user.name->last));
        if (user.mood) row.set("rich_mood_text", Value(user.mood->rich));
        if (user.avatar) row.set("avatar_url", Value(*user.avatar));
    }
    return row;
}

// Handles three cases: a single chat, a group that is really one-to-one, and a true group. The
// first two are stored as type 1 under the partner's identity, the last as type 2 under its own
// id. Partners are saved as contacts on the way.
std::optional<Row> SkypeLogin::convert_chat(LiveChat& chat) {
    Row row;
    row.set("identity", Value(chat.id));
    std::vector<std::string> members;
    // The two ids can differ: identity is the stored form, perhaps with "28:", while lookup is the
    // form the service is asked for. A failed lookup is swallowed, and the chat is still
    // converted.
    auto save_partner = [&](const std::string& identity, const std::string& lookup) {
        if (get_contact(identity)) return;
        if (auto user = find_user(lookup, false)) save_contact(*user);
    };
    if (!chat.group) {
        std::string identity = chat.id.starts_with("28:") ? chat.id : chat.user_id;
        row.set("identity", Value(identity));
        row.set("type", Value(1));
        save_partner(identity, chat.user_id);
        // Has to follow save_partner, so that the name can come from a contact saved just now.
        row.set("displayname", Value(get_contact_name(identity)));
        return row;
    }
    if (is_one_to_one(chat, members)) {
        const std::string self = self_id();
        // The own account may be listed under its user id or its login name, so both are tested.
        // The indexing relies on is_one_to_one having filled in two members whenever it returns
        // true.
        std::string other = members[0] == self || members[0] == m_username ? members[1] : members[0];
        std::string identity = other;
        if (chat.id.starts_with("28:") && !identity.starts_with("28:")) identity = "28:" + identity;
        row.set("identity", Value(identity));
        row.set("type", Value(1));
        save_partner(identity, other);
        row.set("displayname", Value(get_contact_name(identity)));
    } else {
        row.set("type", Value(2));
        row.set("meta_topic", Value(chat.topic));
        // Without a topic the displayname stays unset, which is the sign for save_row to compose a
        // name from the members.
        if (!chat.topic.empty()) row.set("displayname", Value(chat.topic));
    }
    std::string creator = chat.creator_id;
    // Takes what follows the last ";skypeid=" (nine characters), else what precedes the first
    // semicolon. "x;skypeid=ann" gives "ann", "ann;x" gives "ann", and a text without semicolons
    // is kept whole.
    if (size_t pos = creator.rfind(";skypeid="); pos != std::string::npos)
        creator = creator.substr(pos + 9);
    else if (size_t semi = creator.find(';'); semi != std::string::npos)
        creator = creator.substr(0, semi);
    if (!creator.empty()) row.set("creator", Value(creator));
    if (chat.picture && !chat.picture->empty()) {
        if (auto image = get_api_content(*chat.picture, "avatar"))
            row.set("meta_picture", Value::blob(std::string(1, '\0') + *image));
    }
    return row;
}

// Builds the Messages row, common columns first and then those of the message's kind. Returns
// nothing when the chat cannot be identified or the kind has no row form, which save_row turns
// into SKIP. It can write to the database itself, by saving a chat that is not cached yet.
std::optional<Row> SkypeLogin::convert_message(const LiveMessage& message, LiveChat& chat) {
    Row row;
    row.set("is_permanent", Value(1));
    row.set("timestamp__ms", Value(message.time_ms));
    // Rounds down, where integer division rounds toward zero: 1500 ms gives 1, and -1500 ms gives
    // -1 - 1 = -2. An exact -2000 has no remainder and stays -2.
    int64_t seconds = message.time_ms / 1000 - (message.time_ms % 1000 < 0 ? 1 : 0);
    row.set("timestamp", Value(seconds));
    MessageIds ids = make_message_ids(message.id);
    row.set("pk_id", Value(ids.pk_id));
    row.set("guid", Value::blob(ids.guid));
    row.set("author", Value(prefixify(message.user_id)));
    row.set("from_dispname", Value(get_contact_name(message.user_id)));
    row.set("body_xml", Value(message.content));

    std::string identity = get_chat_identity(chat);
    // The message needs the chat's row id for convo_id, so an unknown chat is saved first. The
    // lookup is then made afresh, because that save is what puts the chat in the cache.
    if (!identity.empty() && !m_cache["chats"].count(Value(identity))) save_chat(chat);
    auto found = identity.empty() ? m_cache["chats"].end() : m_cache["chats"].find(Value(identity));
    if (found == m_cache["chats"].end()) {
        log::warning("Failed to identify chat for message {} from {}.", message.id, message.user_id);
        return std::nullopt;
    }
    const Row& chat_row = found->second->row;
    row.set("convo_id", chat_row.get("id"));
    // Both ids go through the same hash into the same column. A message whose skypeeditedid equals
    // another's client_id therefore gets an equal remote_id, by which find_prior_message pairs the
    // two.
    if (message.skypeeditedid && !message.skypeeditedid->empty())
        row.set("remote_id", Value(static_cast<int64_t>(hash_string(*message.skypeeditedid))));
    else if (message.client_id && !message.client_id->empty())
        row.set("remote_id", Value(static_cast<int64_t>(hash_string(*message.client_id))));
    if (chat_row.get("type").integer() == 1) {
        std::string author = row.get("author").text();
        // In a one-to-one chat the partner of an own message is the chat's identity, and that of a
        // received one is its author. The own account is recognised by user id or login name.
        bool own = message.user_id == self_id() || message.user_id == m_username;
        row.set("dialog_partner", Value(own ? identity : author));
    }

    // An absent chatmsg_type leaves the column unset, as for video and audio messages.
    auto set_types = [&](std::optional<int> chatmsg_type, int type) {
        if (chatmsg_type) row.set("chatmsg_type", Value(*chatmsg_type));
        row.set("type", Value(type));
    };
    switch (message.kind) {
        case LiveMessageKind::text:
            set_types(3, 61);
            process_message_edit(row);
            return row;
        case LiveMessageKind::call:
            set_types(18, message.call_ended ? 39 : 30);
            return row;
        case LiveMessageKind::contact_card:
            set_types(7, 63);
            return row;
        case LiveMessageKind::topic_change:
            set_types(5, 2);
            // The content is replaced by the bare new topic.
            row.set("body_xml", Value(message.topic));
            return row;
        case LiveMessageKind::member_added:
            set_types(8, 10);
            row.set("identities", Value(prefixify(message.member_id)));
            return row;
        case LiveMessageKind::member_removed:
            // With nobody named as remover, or the member named, the member left on their own: 4
            // and 13, without identities. Otherwise someone else removed them, and identities
            // tells whom.
            if (message.by_id.empty() || message.by_id == message.member_id) {
                set_types(4, 13);
            } else {
                set_types(11, 12);
                row.set("identities", Value(prefixify(message.member_id)));
            }
            return row;
        case LiveMessageKind::location:
            set_types(7, 60);
            return row;
        default:
            break;
    }
    // The type text is tested before the image and file kinds below, so a video or audio message
    // that is also of kind file gets type 253 instead of 68.
    if (message.type == "ThreadActivity/PictureUpdate") {
        set_types(15, 2);
        HtmlBody html(message.content);
        // The person who changed the picture is named in the content, and replaces the sender set
        // above. If the element is missing the sender stays and the row is still saved.
        if (const GumboNode* initiator = html.first("initiator")) {
            std::string author = id_to_identity(std::string(trim(HtmlBody::text(initiator))));
            row.set("author", Value(author));
            row.set("from_dispname", Value(get_contact_name(author)));
        } else {
            log::warning("Error parsing author from message {}.", quote_repr(message.content));
        }
        return row;
    }
    if (message.type == "RichText/Media_Video" || message.type == "RichText/Media_AudioMsg") {
        set_types(std::nullopt, 253);
        return row;
    }
    if (message.kind == LiveMessageKind::image) {
        set_types(7, 201);
        return row;
    }
    if (message.kind == LiveMessageKind::file && message.file) {
        set_types(7, 68);
        const LiveFile& file = *message.file;
        // An unknown size is written as 0 in the body, while insert_transfers stores it as null.
        row.set("body_xml", Value(make_file_body(std::to_string(file.size.value_or(0)), file.url, file.name)));
        return row;
    }
    // Reached by kinds with no row form and by a file message without file details.
    return std::nullopt;
}

std::pair<std::optional<Row>, SAVE> SkypeLogin::save_account(const LiveUser& user) {
    return save_row("accounts", convert_user(user, true), nullptr, nullptr);
}

std::pair<std::optional<Row>, SAVE> SkypeLogin::save_contact(const LiveUser& user) {
    return save_row("contacts", convert_user(user, false), nullptr, nullptr);
}

// The conversion, with its lookups and downloads, is done before save_row calls lock_for_writing,
// since arguments are evaluated before the body runs. The same holds for the other save methods.
std::pair<std::optional<Row>, SAVE> SkypeLogin::save_chat(LiveChat& chat) {
    return save_row("chats", convert_chat(chat), nullptr, &chat);
}

std::pair<std::optional<Row>, SAVE> SkypeLogin::save_message(const LiveMessage& message, LiveChat& chat) {
    return save_row("messages", convert_message(message, chat), &message, &chat);
}

// Finds the cached row that this message is a version or a repeat of. It tries, in order, the same
// remote_id in the same chat, the same pk_id, and the same millisecond with equal type, author and
// identities. Candidates from the last step must also agree in body, or failing that in plain
// text.
SkypeLogin::EntryPtr SkypeLogin::find_prior_message(const Row& row, const LiveMessage& message) {
    auto& cache = m_cache["messages"];
    auto remote = row.get("remote_id").to_int();
    if (remote && !is_event_kind(message.kind) && !message.type.starts_with("ThreadActivity/")) {
        auto it = m_msg_remote.find(*remote);
        if (it != m_msg_remote.end())
            for (const auto& entry : it->second)
                if (entry->row.get("convo_id") == row.get("convo_id")) return entry;
    }
    if (auto it = cache.find(row.get("pk_id")); it != cache.end()) return it->second;
    auto ms = row.get("timestamp__ms").to_int();
    if (!ms) return nullptr;
    auto lookup = m_msg_lookups.find(*ms);
    if (lookup == m_msg_lookups.end()) return nullptr;
    std::vector<EntryPtr> candidates;
    for (const auto& entry : lookup->second) {
        const Row& r = entry->row;
        if (r.get("type") == row.get("type") && r.get("author") == row.get("author") &&
            r.get("identities") == row.get("identities"))
            candidates.push_back(entry);
    }
    // Identical markup settles it without parsing; the costlier plain-text comparison is left for
    // bodies whose markup alone differs.
    for (const auto& entry : candidates)
        if (entry->row.get("body_xml") == row.get("body_xml")) return entry;
    if (candidates.empty() || !m_msg_parser) return nullptr;
    ParseOptions options;
    options.format = "text";
    options.merge = true;
    auto plain = [&](const Row& r) {
        MessageRecord record;
        record.row = r;
        try {
            return m_msg_parser->parse_text(record, options);
        } catch (...) {
            return std::string();
        }
    };
    const std::string text = plain(row);
    for (const auto& entry : candidates)
        if (plain(entry->row) == text) return entry;
    return nullptr;
}

// Writes one converted row: finds the prior version, merges or inserts, updates the caches, then
// adds dependent rows. Returns the row as now cached, with its id, and the outcome for the
// caller's counts.
std::pair<std::optional<Row>, SAVE> SkypeLogin::save_row(const std::string& table, std::optional<Row> converted,
                                                         const LiveMessage* message, LiveChat* chat) {
    // Saving a chat can come back here through insert_participants and save_contact while these
    // locks are held, so they must allow the same thread to take them again.
    auto locks = lock_for_writing();
    if (!converted || !m_db) return {std::nullopt, SAVE::SKIP};
    Row row = std::move(*converted);
    const char* key_col = key_column(table);
    Value key = row.get(key_col);
    auto& cache = m_cache[table];
    EntryPtr prior;
    if (auto it = cache.find(key); it != cache.end()) prior = it->second;

    // A bot may be known with or without its prefix. Incoming "helper" with "28:helper" cached
    // takes over the prefixed key. Incoming "28:helper" with "helper" cached adopts that row,
    // which is renamed further down.
    if (table == "contacts" && !prior) {
        std::string id = key.text();
        if (!id.starts_with("28:")) {
            if (auto it = cache.find(Value("28:" + id)); it != cache.end()) {
                key = Value("28:" + id);
                row.set("skypename", key);
                row.set("type", Value(10));
                prior = it->second;
            }
        } else if (auto it = cache.find(Value(id.substr(3))); it != cache.end()) {
            prior = it->second;
        }
    }
    if (table == "messages" && message) {
        // Overrides a plain pk_id hit, because an edit can have its own pk_id and still belong to
        // an earlier row.
        if (auto found = find_prior_message(row, *message)) prior = found;
    }
    // A group without a topic keeps the name it has. Otherwise it is named after its first four
    // members: Ann, Bob, Cy, Di and Ed give "Ann, Bob, Cy, Di, ...".
    if (table == "chats" && row.get("type").integer() == 2 && row.get("displayname").text().empty()) {
        std::string name = prior ? prior->row.get("displayname").text() : "";
        if (name.empty() && chat) {
            auto members = chat_members(*chat);
            std::vector<std::string> names;
            for (size_t i = 0; i < members.size() && i < 4; ++i) {
                std::string member_name = get_contact_name(members[i]);
                // The service is asked about members who are not cached, or about all four when
                // contacts are being synced. If it gives no name, the one from get_contact_name
                // stands.
                if (!get_contact(members[i]) || sync_contacts()) {
                    if (auto user = find_user(members[i], false); user && user->name && !user->name->text.empty())
                        member_name = user->name->text;
                }
                names.push_back(member_name);
            }
            name = join(names, ", ") + (members.size() > 4 ? ", ..." : "");
        }
        if (!name.empty()) row.set("displayname", Value(name));
    }

    SAVE outcome = SAVE::SKIP;
    EntryPtr entry;
    std::optional<Row> prior_row;
    // A copy, because prior->row is overwritten below and insert_transfers still needs the guid
    // from before.
    if (prior) prior_row = prior->row;
    if (prior) {
        const Row& old = prior->row;
        row.set("id", old.get("id"));
        if (table == "messages" && message) {
            // An edit is the same non-null remote_id with another pk_id or body. A plain file with
            // the same pk_id and time is the same message even if its body differs, and must not
            // be marked as edited.
            bool same_remote = !row.get("remote_id").is_null() && row.get("remote_id") == old.get("remote_id");
            bool differs = row.get("pk_id") != old.get("pk_id") || row.get("body_xml") != old.get("body_xml");
            bool file_twin = is_plain_file(*message, row) && row.get("pk_id") == old.get("pk_id") &&
                             row.get("timestamp__ms") == old.get("timestamp__ms");
            if (same_remote && differs && !file_twin) {
                row.set("edited_by", row.get("author"));
                // The latest time known for any version. With an original at 100 already edited at
                // 160, a version from 130 arriving now leaves it at 160.
                int64_t edited = std::max({row.get("timestamp").integer(), old.get("timestamp").integer(),
                                           old.get("edited_timestamp").integer()});
                row.set("edited_timestamp", Value(edited));
                int64_t remote = row.get("remote_id").integer();
                int64_t ms = row.get("timestamp__ms").integer();
                auto [stamp, inserted] = m_msg_stamps.emplace(remote, ms);
                if (!inserted) stamp->second = std::max(stamp->second, ms);
                int64_t old_ms = old.get("timestamp__ms").integer();
                // Versions can arrive in either order, as batches come newest first. Time decides
                // which is later, and pk_id breaks a tie.
                bool later = ms > old_ms || (ms == old_ms && row.get("pk_id").integer() > old.get("pk_id").integer());
                if (later) {
                    // A later version supplies the body, but the row keeps the earlier ids and
                    // times and so its place in the chat.
                    for (const char* col : {"pk_id", "guid", "timestamp", "timestamp__ms"})
                        if (!old.get(col).is_null()) row.set(col, old.get(col));
                } else {
                    // An earlier version supplies ids and times, but the newer body stays. With an
                    // edit from 5000 ms stored, an original from 2000 ms moves the row to 2000 and
                    // leaves the edited text.
                    row.set("body_xml", old.get("body_xml"));
                }
            }
        }
        // Compares just the columns this conversion set; those it left out do not count as
        // changes.
        bool changed = false;
        for (const auto& name : row.names())
            if (row.get(name) != old.get(name)) changed = true;
        if (changed) m_db->update_row(table_name(table), row, old, old.get("id").to_int());
        std::string old_name = old.get("skypename").text();
        // Starts from the old row, so that columns missing from the new one keep their values in
        // the cache.
        Row merged = old;
        for (const auto& name : std::vector<std::string>(row.names())) merged.set(name, row.get(name));
        row = merged;
        // A contact stored without the prefix turned out to be a bot. Rows that refer to it by the
        // old name are renamed along with it, or they would no longer match the contact.
        if (table == "contacts" && key.text().starts_with("28:") && !old_name.starts_with("28:")) {
            std::map<std::string, Value> params{{"id", key}, {"id0", Value(old_name)}};
            run_sql("UPDATE participants SET identity = :id WHERE identity = :id0", params);
            run_sql("UPDATE transfers SET partner_handle = :id WHERE partner_handle = :id0", params);
            run_sql("UPDATE messages SET author = :id WHERE author = :id0", params);
            // The entry itself lives on through prior, and is cached again below under the new
            // key.
            cache.erase(Value(old_name));
        }
        entry = prior;
        // The row was already counted as new. A further change is written to the database but
        // neither counted nor reported as an update, and the INSERT mark stays.
        if (prior->mark == SAVE::INSERT) {
            outcome = SAVE::SKIP;
        } else {
            outcome = changed ? SAVE::UPDATE : SAVE::NOCHANGE;
            if (changed) count(table + "_updated");
            prior->mark = SAVE::UPDATE;
        }
        // The cache and the message indexes share this entry by pointer, so replacing its row in
        // place updates them together.
        prior->row = row;
    } else {
        auto id = m_db->insert_row(table_name(table), row);
        if (id) row.set("id", Value(*id));
        entry = std::make_shared<CacheEntry>();
        entry->row = row;
        entry->mark = SAVE::INSERT;
        count(table + "_new");
        outcome = SAVE::INSERT;
    }
    if (table == "accounts") m_db->update_accountinfo(false);

    if (table == "messages") {
        if (auto remote = row.get("remote_id").to_int()) {
            m_msg_stamps.emplace(*remote, row.get("timestamp__ms").integer());
            auto& list = m_msg_remote[*remote];
            // An entry is listed once per key however often it is saved. A message moved to an
            // earlier time is also listed under that time, and remains under the former one.
            if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(entry);
        }
        if (auto ms = row.get("timestamp__ms").to_int()) {
            auto& list = m_msg_lookups[*ms];
            if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(entry);
        }
    }
    if (!row.get(key_col).is_null()) cache_row(table, row.get(key_col), entry);

    if (table == "chats" && chat) {
        // The order matters: insert_chats reads the participants back from the database for its
        // lists of people.
        insert_participants(*chat, row);
        insert_chats(row);
        if (chat->group) {
            std::string other = id_to_identity(chat->id);
            // A one-to-one group is stored under its partner, not its own id. If a chat is cached
            // under the group's id as well, the save is reported as no change.
            if (other != row.get("identity").text() && m_cache["chats"].count(Value(other))) outcome = SAVE::NOCHANGE;
        }
    }
    if (table == "messages" && message) {
        if (is_plain_file(*message, row)) insert_transfers(*message, row, prior_row);
        // Calls rows are not checked for duplicates, so they are added just when the message
        // itself is new.
        if (message->kind == LiveMessageKind::call && outcome == SAVE::INSERT) insert_calls(*message, row);
        if (message->content.find("<URIObject") != std::string::npos) download_message_file(row);
    }
    return {row, outcome};
}

// Looks in the contact list, then among the answers remembered, then asks the service. With raise
// false a failed lookup gives an empty result; with raise true failures other than a 404 are
// thrown.
std::optional<LiveUser> SkypeLogin::find_user(const std::string& id, bool raise) {
    if (!m_skype) return std::nullopt;
    if (auto user = find_user_in(m_skype->contacts(), id)) return user;
    // Each user is looked up once per sync step: chats and messages ask again and again.
    if (auto known = m_user_lookups.find(id); known != m_user_lookups.end()) return known->second;
    try {
        return m_user_lookups[id] = lookup_user(id, true);
    } catch (const LiveError& e) {
        // A 404 is remembered as "no such user". Other failures are not, so the next request for
        // the same id tries again.
        if (e.status() == 404) return m_user_lookups[id] = std::nullopt;
        if (raise) throw;
    } catch (...) {
        if (raise) throw;
    }
    return std::nullopt;
}

// Adds the chat's missing participants and then saves their contacts. Participants who have left
// are not removed.
void SkypeLogin::insert_participants(LiveChat& chat, const Row& row) {
    try {
        const std::string self = self_id();
        std::vector<std::string> members = chat.group ? chat_members(chat) : std::vector<std::string>{self, chat.user_id};
        std::vector<std::string> identities;
        for (const auto& member : members) {
            // Raises on failure, so that an identity is not stored without knowing whether it
            // needs the bot prefix. All identities are resolved before the first insert, so a
            // failure here leaves no partial list.
            auto user = find_user(member, true);
            std::string identity = user ? user->id : member;
            if (identity != self && identity != m_username && !identity.starts_with("28:") &&
                ((user && is_bot(*user)) || chat.id.starts_with("28:")))
                identity = "28:" + identity;
            identities.push_back(identity);
        }
        std::set<std::string> existing;
        if (auto cursor = m_db->execute("SELECT identity FROM participants WHERE convo_id = :id",
                                        std::map<std::string, Value>{{"id", row.get("id")}}))
            while (auto r = cursor->next()) existing.insert(r->get("identity").text());
        for (const auto& identity : identities) {
            if (existing.count(identity)) continue;
            Row participant;
            participant.set("is_permanent", Value(1));
            participant.set("convo_id", row.get("id"));
            participant.set("identity", Value(identity));
            if (!chat.group && identity == row.get("creator").text()) participant.set("rank", Value(1));
            m_db->insert_row("Participants", participant);
            // Guards against a member listed twice in the same batch.
            existing.insert(identity);
        }
        for (const auto& member : members) {
            if (member == self || member == m_username) continue;
            std::string plain = member.starts_with("28:") ? member.substr(3) : member;
            auto cached = m_cache["contacts"].find(Value(member));
            if (cached == m_cache["contacts"].end()) cached = m_cache["contacts"].find(Value("28:" + plain));
            bool known = cached != m_cache["contacts"].end();
            // save_row marks an entry INSERT or UPDATE, even when nothing changed. A mark of SKIP
            // thus means the contact has not been saved since it was marked, and it is refreshed
            // if contacts are being synced.
            if (known && !(sync_contacts() && cached->second->mark == SAVE::SKIP)) continue;
            if (auto user = find_user(plain, false)) save_contact(*user);
        }
    } catch (const std::exception& e) {
        // Storage failures go on to the caller. Others are logged and cost just these dependent
        // rows, not the chat.
        if (is_storage_failure(e)) throw;
        log::exception(fmt::format("Error inserting Participants-rows for chat {}.", quote_repr(chat.id)), e);
    }
}

// Adds the Chats row that accompanies a conversation. An existing one is left as it is, even if
// the name or the participants have changed since.
void SkypeLogin::insert_chats(const Row& row) {
    try {
        std::map<std::string, Value> params{{"id", row.get("id")}};
        if (auto cursor = m_db->execute("SELECT 1 FROM chats WHERE conv_dbid = :id", params); cursor && cursor->next())
            return;
        std::vector<std::string> identities;
        if (auto cursor = m_db->execute("SELECT identity FROM participants WHERE convo_id = :id", params))
            while (auto r = cursor->next()) identities.push_back(r->get("identity").text());
        // Makes the list independent of the order in which the database returns the rows.
        std::sort(identities.begin(), identities.end());
        std::string people = join(identities, " ");
        Row chats;
        chats.set("is_permanent", Value(1));
        chats.set("name", row.get("identity"));
        chats.set("conv_dbid", row.get("id"));
        chats.set("posters", Value(people));
        chats.set("participants", Value(people));
        chats.set("activemembers", Value(people));
        chats.set("friendlyname", row.get("displayname"));
        m_db->insert_row("Chats", chats);
    } catch (const std::exception& e) {
        if (is_storage_failure(e)) throw;
        log::exception(
            fmt::format("Error inserting Chats-row for chat {}.", quote_repr(row.get("identity").text())), e);
    }
}

// Adds the file's Transfers row unless its message has one. Requires message.file, which
// is_plain_file has checked for the caller.
void SkypeLogin::insert_transfers(const LiveMessage& message, const Row& row, const std::optional<Row>& prior) {
    try {
        // Looks up by the ids the message was stored with before this save, since those are what
        // an earlier transfer refers to.
        const Row& source = prior ? *prior : row;
        Value guid = source.get("guid");
        // A guid held as text is turned into a blob, the type convert_message writes, so that the
        // query and the new row use one form.
        if (!guid.is_null() && !guid.is_blob()) guid = Value::blob(guid.text());
        std::map<std::string, Value> params{{"convo_id", source.get("convo_id")}, {"chatmsg_guid", guid}};
        if (auto cursor = m_db->execute(
                "SELECT 1 FROM transfers WHERE convo_id = :convo_id AND chatmsg_guid = :chatmsg_guid", params);
            cursor && cursor->next())
            return;
        Row transfer;
        transfer.set("is_permanent", Value(1));
        transfer.set("filename", Value(message.file->name));
        transfer.set("filesize", message.file->size ? Value(std::to_string(*message.file->size)) : Value());
        transfer.set("convo_id", row.get("convo_id"));
        transfer.set("starttime", row.get("timestamp"));
        transfer.set("chatmsg_guid", guid);
        transfer.set("chatmsg_index", Value(0));
        transfer.set("type", Value(1));
        transfer.set("partner_handle", Value(prefixify(message.user_id)));
        transfer.set("partner_dispname", Value(get_contact_name(message.user_id)));
        m_db->insert_row("Transfers", transfer);
    } catch (const std::exception& e) {
        if (is_storage_failure(e)) throw;
        log::exception(fmt::format("Error inserting Transfers-row for message {}.", quote_repr(message.id)),
                       e);
    }
}

void SkypeLogin::insert_calls(const LiveMessage& message, const Row& row) {
    // A call's start message has no duration to record; the row is made from the one that ends it.
    if (!message.call_ended) return;
    try {
        int64_t duration = 0;
        HtmlBody html(message.content);
        // Takes the longest duration given, passing over unreadable ones. Durations of 40 and 65
        // with the message at 1000 give a begin of 935 and the name "1-935". With none, the call
        // begins at the message's own time.
        for (const GumboNode* node : html.all("duration"))
            if (auto value = to_int(std::string(trim(HtmlBody::text(node))))) duration = std::max(duration, *value);
        int64_t begin = row.get("timestamp").integer() - duration;
        Row call;
        call.set("conv_dbid", row.get("convo_id"));
        call.set("begin_timestamp", Value(begin));
        call.set("name", Value("1-" + std::to_string(begin)));
        call.set("duration", Value(duration));
        m_db->insert_row("Calls", call);
    } catch (const std::exception& e) {
        if (is_storage_failure(e)) throw;
        log::exception(fmt::format("Error inserting Calls-row for message {}.", quote_repr(message.id)), e);
    }
}

// Fetches the shared file a message refers to, if the setting allows it. It needs the row's id, so
// a row whose insert returned none is passed over.
void SkypeLogin::download_message_file(const Row& row) {
    if (!conf::get_bool("LiveSyncAutoDownload")) return;
    auto id = row.get("id").to_int();
    if (!id) return;
    std::error_code ec;
    // A recorded path is not enough: if the file is gone from the disk it is downloaded again. The
    // error code keeps the check from throwing.
    if (auto path = m_db->get_shared_file_path(*id); path && fs::exists(*path, ec)) return;
    auto metadata = make_message_share_data(row.get("body_xml").text());
    if (!metadata || metadata->url.empty()) return;
    auto content = download_content(metadata->url, metadata->category.empty() ? "file" : metadata->category);
    if (!content) return;
    if (m_db->store_shared_file(row, *content, *metadata)) count("shared_files");
}

}  // namespace parlaverse::live
