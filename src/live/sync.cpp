// The sync flow: account, contacts, chats with their messages newest first
// (stopping where the database already has the history), and shared files
// of stored messages. Progress goes to the session's callback, whose answer
// decides whether the work goes on.

#include <algorithm>
#include <filesystem>

#include "core/conf.h"
#include "core/dates.h"
#include "core/text.h"
#include "core/util.h"
#include "identifiers/identifiers.h"
#include "live/session.h"
#include "message/share.h"

namespace fs = std::filesystem;

namespace parlaverse::live {

using identifiers::identity_to_id;

namespace {

// Starts each record that tells of work on one table. Callers add the chat, the counts and the
// start or end flags, which sync_changes later reads back to learn what was written.
WorkRecord populate_record(const std::string& table) {
    WorkRecord record;
    record.set("action", std::string("populate")).set("table", table);
    return record;
}

// Index and count are added only when there is more than one item, so a lone chat gives just the
// message, while the second of five gives index 2 and count 5.
WorkRecord info_record(const std::string& message, size_t index = 0, size_t count = 0) {
    WorkRecord record;
    record.set("action", std::string("info")).set("message", message);
    if (count > 1) record.set("index", static_cast<int64_t>(index)).set("count", static_cast<int64_t>(count));
    return record;
}

// The identity without a leading run of digits and colon: "8:name" is "name".
std::string strip_prefix(const std::string& id) {
    // The prefix goes only when at least one digit stands before the colon. "28:a:b" gives "a:b",
    // while "123" and ":name" come back whole.
    size_t i = 0;
    while (i < id.size() && id[i] >= '0' && id[i] <= '9') ++i;
    if (i > 0 && i < id.size() && id[i] == ':') return id.substr(i + 1);
    return id;
}

// Both ends stay empty until the first widen, so a span that saw no message adds neither key to a
// record. Times 50, 20 and 70 give first 20 and last 70, whatever their order.
struct TimeSpan {
    std::optional<int64_t> first, last;
    void widen(int64_t t) {
        first = first ? std::min(*first, t) : t;
        last = last ? std::max(*last, t) : t;
    }
    void add_to(WorkRecord& record) const {
        if (first) record.set("first", format_local(*first));
        if (last) record.set("last", format_local(*last));
    }
};

}  // namespace

// One instance serves a whole populate_chats run and is passed through every process_chat call. It
// therefore recognises a chat or message met again in a later batch, and gathers the identities
// for the closing record.
struct SkypeLogin::ChatState {
    std::set<std::string> processed;
    std::vector<std::string> updated;
    std::set<std::string> completed;
    std::set<std::string> message_ids;
};

// Runs the account step only when no chats are named, then the chats with their messages. Contacts
// as a step of their own are left to populate_contacts, which is not called from here.
void SkypeLogin::populate(const std::vector<std::string>& chats) {
    // A repeated run on the same object drops the live session and logs in again, so that it does
    // not go on with the session the earlier run used.
    if (m_populated) {
        m_skype.reset();
        login(std::nullopt, std::nullopt, true, false);
    }
    if (!m_db) init_db();
    // The schema has to be in place before the steps below, as they build their caches from the
    // database and save rows into it.
    m_db->ensure_schema();
    if (chats.empty()) populate_account();
    populate_chats(chats);
    m_populated = true;
}

void SkypeLogin::populate_account() {
    // A refusal here ends the step before the counts, the cache or the online service are touched.
    if (!ask(populate_record("accounts").set("start", true))) return;
    m_sync_counts.clear();
    build_cache({"accounts"});
    log::info("Synchronizing database account profile from live.");
    auto profile = request("profile", [&] { return m_skype->profile(); });
    auto [row, outcome] = save_account(*profile);
    WorkRecord end = populate_record("accounts");
    end.set("end", true);
    std::vector<std::string> identities;
    // The identity is listed only when the account row was inserted or changed. sync_changes takes
    // a non-empty list as the sign that the account was written, so an unchanged profile must
    // leave it empty.
    if ((outcome == SAVE::INSERT || outcome == SAVE::UPDATE) && m_db->id()) identities.push_back(*m_db->id());
    end.set("identities", identities);
    ask(end);
}

void SkypeLogin::populate_contacts(const std::vector<std::string>& contacts) {
    // The refresh comes first because both the total and the unfiltered list below are taken from
    // the session's contacts. The callback returns true merely to give request a result.
    request("contacts", [&] {
        m_skype->refresh_contacts();
        return true;
    });
    // Without names the work covers the session's whole contact list, otherwise just the names
    // given. The total is fixed here and bounds the loop in both cases.
    const size_t total = contacts.empty() ? m_skype->contact_count() : contacts.size();
    if (!ask(populate_record("contacts").set("start", true))) return;
    m_sync_counts.clear();
    build_cache({"contacts"});
    PluralOptions options;
    if (contacts.empty()) options.numbers = false;
    log::info("Synchronizing {} from live.", plural("contact profile", static_cast<int64_t>(total), options));
    std::vector<std::string> identities;
    for (size_t i = 0; i < total; ++i) {
        // The callback is asked once per ten contacts, not for each. With 25 contacts it hears
        // index 1, 11 and 21, and a refusal stops before the contact of that index.
        if (i % 10 == 0 && !ask(info_record("Querying contacts...", i + 1, total))) break;
        std::optional<LiveUser> user;
        if (contacts.empty()) {
            // The list is fetched anew on each round while the total was taken earlier, so the
            // index is checked against the present size before use.
            const auto& list = m_skype->contacts();
            if (i < list.size()) user = list[i];
        } else {
            // Contacts are looked up by bare name, so an identity such as "8:name" loses its
            // prefix first.
            user = find_user(strip_prefix(contacts[i]), false);
        }
        // A contact that was not found is passed over and adds nothing to the identities; the
        // remaining ones still get their turn.
        if (!user) continue;
        auto [row, outcome] = save_contact(*user);
        if (row && (outcome == SAVE::INSERT || outcome == SAVE::UPDATE))
            identities.push_back(row->get("skypename").text());
    }
    // This record is sent after a stop too, so a listener learns of the contacts already saved.
    // The identities hold only inserted or changed rows.
    WorkRecord end = populate_record("contacts");
    end.set("end", true)
        .set("count", m_sync_counts["contacts_updated"])
        .set("new", m_sync_counts["contacts_new"])
        .set("identities", identities);
    ask(end);
}

// With chats named, just those are looked up; otherwise the recent ones are walked batch by batch
// and then, if the settings ask for it, older ones known from the database. Each chat goes through
// process_chat, and a false from there ends the walk. With messages false only the chats' own rows
// are saved.
void SkypeLogin::populate_chats(const std::vector<std::string>& chats, bool messages) {
    std::string word;
    if (!chats.empty()) {
        PluralOptions options;
        options.numbers = false;
        word = plural("chat", static_cast<int64_t>(chats.size()), options) + " ";
    }
    log::info("Starting to sync {}in '{}' from Skype online service as '{}'.", word, m_db->filename(), m_username);
    if (!ask(populate_record("chats").set("start", true))) return;
    build_cache();
    // The counts start from zero here and run over all chats, including people saved along the
    // way, since the closing record reports totals for the step.
    m_sync_counts.clear();
    ChatState state;

    // Looks the chats up one at a time, each announced first; false when stopped.
    auto pass = [&](const std::vector<std::string>& identities, const std::string& kind) {
        for (size_t i = 0; i < identities.size(); ++i) {
            if (!ask(info_record("Querying " + kind + " chats...", i + 1, identities.size()))) return false;
            std::string id = identity_to_id(identities[i]);
            // A chat that cannot be had is skipped and the pass goes on; only a refusal from the
            // callback makes it return false.
            auto chat = request("chat " + id, [&] { return m_skype->chat(id); }, true, false, false);
            if (!chat) continue;
            if (!process_chat(*chat, messages, state)) return false;
        }
        return true;
    };

    if (!chats.empty()) {
        pass(chats, "selected");
    } else {
        // Each round asks for a further batch of recent chats. The loop ends on a refusal, on no
        // answer at all, or on an empty batch, and the last two are told apart below.
        while (true) {
            if (!ask(info_record("Querying recent chats..."))) break;
            auto batch = request("recent chats", [&] { return m_skype->recent_chats(); }, true, false);
            // No batch means the request failed, unlike an empty one, which means the recent chats
            // have run out. The user is told, and older chats are not tried.
            if (!batch) {
                WorkRecord text;
                text.set("action", std::string("text"))
                    .set("message", std::string("Received empty response from server.\n"
                                                "Possible rate limiting in effect, sync cancelled.\n"
                                                "Retry later."));
                ask(text);
                break;
            }
            if (batch->empty()) {
                // The older ones are the cached chats that this run has not processed. If the
                // cache holds A, B and C and the recent batches brought A and C, only B is looked
                // up.
                if (sync_older()) {
                    std::vector<std::string> older;
                    for (const auto& [key, entry] : m_cache["chats"])
                        if (!state.processed.count(key.text())) older.push_back(key.text());
                    if (!older.empty()) pass(older, "older");
                }
                break;
            }
            bool go_on = true;
            // The assignment inside the condition carries the refusal out of this inner loop, so
            // that the check after it can leave the outer one as well.
            for (auto& chat : *batch)
                if (!(go_on = process_chat(chat, messages, state))) break;
            if (!go_on) break;
        }
    }

    // Reached after a stop as well, so chats already written are still reported. This record
    // carries no "chat" key, which is how sync_changes and SyncReader tell the end of the step
    // from a record about one chat.
    WorkRecord end = populate_record("chats");
    end.set("end", true)
        .set("count", static_cast<int64_t>(state.updated.size()))
        .set("new", m_sync_counts["chats_new"])
        .set("identities", state.updated)
        .set("contact_count_new", m_sync_counts["contacts_new"])
        .set("contact_count_updated", m_sync_counts["contacts_updated"]);
    if (messages) {
        end.set("message_count_new", m_sync_counts["messages_new"])
            .set("message_count_updated", m_sync_counts["messages_updated"]);
    }
    if (m_sync_counts["shared_files"] > 0) end.set("shared_files", m_sync_counts["shared_files"]);
    ask(end);
    clear_cache();
    log::info("Finished syncing {}'{}'.", word, m_db->filename());
}

// Returns true when the caller should go on to the next chat, also for a chat that was passed
// over, and false when the callback asked to stop. The chat's row is written first where needed,
// then messages batch by batch, and last the conversation's summary columns.
bool SkypeLogin::process_chat(LiveChat& chat, bool full, ChatState& state) {
    const std::string self = self_id();
    // The three checks here pass over chats before they are marked as processed or announced: ids
    // starting with "48:", groups without members, and one-to-one chats with the user's own
    // account.
    if (chat.id.starts_with("48:")) return true;
    if (chat.group && chat_members(chat).empty()) return true;
    if (!chat.group && (chat.user_id == self || chat.user_id == m_username)) return true;

    const std::string identity = get_chat_identity(chat);
    // The same chat may come in more than one batch or be named twice. The identity is marked
    // before any work, so a second meeting returns at once.
    if (state.processed.count(identity)) return true;
    state.processed.insert(identity);
    if (!ask(populate_record("chats").set("chat", identity).set("start", true))) return false;

    int64_t count = 0, added = 0, updated = 0;
    TimeSpan span;
    bool stopped = false;
    // Called both when the chat's row is written and when messages were added, so the search keeps
    // an identity from being listed twice while preserving the order.
    auto note_updated = [&] {
        if (std::find(state.updated.begin(), state.updated.end(), identity) == state.updated.end())
            state.updated.push_back(identity);
    };
    auto save_chat_row = [&] {
        try {
            auto [row, outcome] = save_chat(chat);
            if (outcome == SAVE::INSERT || outcome == SAVE::UPDATE) note_updated();
        } catch (const std::exception& e) {
            // A storage failure would hit every following row too and so ends the sync. Other
            // errors cost only this chat's row and are logged.
            if (is_storage_failure(e)) throw;
            log::exception(fmt::format("Error saving chat {}.", quote_repr(chat.id)), e);
        }
        return ask(populate_record("chats").set("chat", identity));
    };
    // The counters are captured by reference, so each call reports their values at that moment.
    auto messages_record = [&] {
        return populate_record("messages").set("chat", identity).set("count", count).set("new", added).set(
            "updated", updated);
    };

    if (!full) {
        stopped = !save_chat_row();
    } else {
        bool first = true;
        while (!stopped) {
            std::vector<LiveMessage> batch;
            // The first batch is asked for up to three times while it comes back empty, later ones
            // once. An empty first answer is thus not taken at once to mean a chat without
            // messages, unless the session says they have ended.
            for (int attempt = 0; attempt < (first ? 3 : 1) && batch.empty(); ++attempt) {
                if (first && chat.messages_ended) break;
                auto got = request("messages of " + chat.id, [&] { return m_skype->messages(chat); }, true, false);
                if (got) batch = std::move(*got);
            }
            if (!batch.empty()) {
                // The chat's row is written ahead of its messages when the cache lacks the chat,
                // or when contacts are synced and its entry is still marked SKIP. An empty batch
                // writes no row here.
                auto cached = m_cache["chats"].find(Value(identity));
                bool refresh = cached == m_cache["chats"].end() ||
                               (sync_contacts() && cached->second->mark == SAVE::SKIP);
                if (refresh && !save_chat_row()) break;
            }
            // Built once per chat, after the row above had its chance to be written and before the
            // first message is saved.
            if (first) build_msg_cache(identity);
            // Only the first record for a chat carries start as true; later batches send it as
            // false.
            if (!ask(messages_record().set("start", first))) {
                stopped = true;
                break;
            }
            first = false;
            bool walk_end = false;
            // One transaction per batch instead of one per message; a
            // message that fails to save undoes only its own rows.
            SkypeDatabase::WriteGroup group(*m_db);
            for (const auto& message : batch) {
                std::pair<std::optional<Row>, SAVE> saved{std::nullopt, SAVE::SKIP};
                try {
                    saved = save_message(message, chat);
                } catch (const std::exception& e) {
                    // One message that cannot be saved is skipped; a file
                    // that takes no more rows ends the sync.
                    if (is_storage_failure(e)) throw;
                    log::exception(fmt::format("Error saving message {}.", quote_repr(message.id)), e);
                    if (!ask()) {
                        stopped = true;
                        break;
                    }
                    continue;
                }
                auto& [row, outcome] = saved;
                // Unchanged messages count as looked at, skipped ones do not. Two inserts, one
                // update, one unchanged and one skipped message give count 4, new 2 and updated 1.
                if (outcome != SAVE::SKIP) ++count;
                if (outcome == SAVE::INSERT) ++added;
                if (outcome == SAVE::UPDATE) ++updated;
                if (row && (outcome == SAVE::INSERT || outcome == SAVE::UPDATE))
                    span.widen(row->get("timestamp").integer());
                if (!ask(messages_record())) {
                    stopped = true;
                    break;
                }
                // Messages come newest first, so one the database already holds unchanged means
                // the older ones are there too, and the walk ends. A message this run has itself
                // handled also comes back unchanged when batches overlap, hence the check of the
                // ids seen.
                if (outcome == SAVE::NOCHANGE && !state.message_ids.count(message.id)) {
                    walk_end = true;
                    break;
                }
                state.message_ids.insert(message.id);
            }
            // The breaks above leave only the message loop, so the commit is reached after a stop
            // too and the messages saved until then are kept.
            group.commit();
            if (walk_end || batch.empty() || chat.messages_ended) break;
        }
    }

    if (added || updated) note_updated();
    // Looked up afresh, because a new chat may have entered the cache only when its row was saved
    // during the loop.
    auto cached = m_cache["chats"].find(Value(identity));
    if ((added || updated) && cached != m_cache["chats"].end() && m_db->is_open()) {
        // The latest message is taken explicitly: an aggregate query would
        // give the id of any row.
        Value convo_id = cached->second->row.get("id");
        std::map<std::string, Value> params{{"id", convo_id}};
        auto stats = m_db->execute(
            "SELECT MIN(timestamp) AS first, MAX(timestamp) AS last FROM messages WHERE convo_id = :id", params);
        auto latest = m_db->execute(
            "SELECT id FROM messages WHERE convo_id = :id ORDER BY timestamp DESC, id DESC LIMIT 1", params);
        auto stats_row = stats ? stats->next() : std::nullopt;
        auto latest_row = latest ? latest->next() : std::nullopt;
        if (stats_row && latest_row) {
            // The latest activity is overwritten, but a creation time already present is kept.
            // With messages from 100 to 900 and no creation time, the row gets 100 and 900.
            run_sql("UPDATE conversations SET last_message_id = :id, last_activity_timestamp = :last, "
                    "creation_timestamp = COALESCE(creation_timestamp, :first) WHERE id = :convo_id",
                    std::map<std::string, Value>{{"id", latest_row->get("id")},
                                                 {"last", stats_row->get("last")},
                                                 {"first", stats_row->get("first")},
                                                 {"convo_id", convo_id}});
            state.completed.insert(identity);
        }
    }
    // The stop is answered only after the summary columns are updated, so they match the messages
    // already stored.
    if (stopped) return false;
    if (full) {
        WorkRecord end = messages_record();
        span.add_to(end);
        end.set("end", true);
        return ask(end);
    }
    return ask(populate_record("chats").set("chat", identity));
}

// Finds the chats having messages whose body starts like a shared file, then goes through those
// messages by descending id and downloads what is not yet on disk. It works from the stored
// messages, so it finds files only for messages already synced.
void SkypeLogin::populate_files(const std::vector<std::string>& chats) {
    std::string what = chats.empty() ? "all chats" : plural("chat", static_cast<int64_t>(chats.size()));
    log::info("Starting to download shared files for {} in '{}' from Skype online service as '{}'.", what,
              m_db->filename(), m_username);
    if (!ask(populate_record("shared_files").set("start", true))) return;

    // Every chat by id, linked older entries under their newer chat.
    std::map<int64_t, ChatPtr> by_id;
    for (const auto& chat : m_db->get_conversations({}, {}, {}, true)) {
        by_id[chat->id] = chat;
        // The older entry's id leads to the newer chat, so that messages stored under either id
        // are reported as one chat.
        if (chat->linked_chat) by_id[chat->linked_chat->id] = chat;
    }
    std::vector<Value> ids;
    if (!chats.empty()) {
        for (const auto& chat : m_db->get_conversations({}, {}, chats, true)) {
            ids.emplace_back(chat->id);
            if (chat->linked_chat) ids.emplace_back(chat->linked_chat->id);
        }
        // None of the named chats was found. The impossible id keeps the IN list below from being
        // empty and lets the query match nothing.
        if (ids.empty()) ids.emplace_back(int64_t(-1));
    }
    std::string where;
    if (!chats.empty()) {
        std::string marks;
        // One placeholder per id, so three ids give "?, ?, ?". The count must match the ids passed
        // along with the query.
        for (size_t i = 0; i < ids.size(); ++i) marks += i ? ", ?" : "?";
        where += "convo_id IN (" + marks + ") AND ";
    }
    where += "(body_xml LIKE '<URIObject%' OR body_xml LIKE '<files>%') ";
    std::vector<ChatPtr> found;
    if (auto cursor = m_db->execute("SELECT convo_id FROM Messages WHERE " + where + "GROUP BY convo_id", ids)) {
        std::set<int64_t> seen;
        while (auto row = cursor->next()) {
            auto it = by_id.find(row->get("convo_id").integer());
            // A chat and its linked older entry can both have files and so give two rows. Ids 7
            // and 3 leading to the same chat add it once.
            if (it != by_id.end() && seen.insert(it->second->id).second) found.push_back(it->second);
        }
    }
    std::sort(found.begin(), found.end(),
              [](const ChatPtr& a, const ChatPtr& b) { return a->title_long_lc < b->title_long_lc; });
    if (!found.empty()) {
        int64_t candidates = 0;
        if (auto cursor = m_db->execute("SELECT COUNT(*) AS count FROM Messages WHERE " + where, ids))
            if (auto row = cursor->next()) candidates = row->get("count").integer();
        log::info("Checking {} in {} for potential shared files to download.", plural("message", candidates),
                  plural("chat", static_cast<int64_t>(found.size())));
    }

    int64_t total_saved = 0, total_messages = 0, cycle = 0;
    bool stopped = false;
    for (const auto& chat : found) {
        if (stopped) break;
        if (!ask(populate_record("shared_files").set("chat", chat->identity).set("start", true))) break;
        std::vector<Value> chat_ids{Value(chat->id)};
        if (chat->linked_chat) chat_ids.emplace_back(chat->linked_chat->id);
        std::string sql = "SELECT * FROM Messages WHERE convo_id IN (?" + std::string(chat_ids.size() > 1 ? ", ?" : "") +
                          ") AND (body_xml LIKE '<URIObject%' OR body_xml LIKE '<files>%') ORDER BY id DESC ";
        // The rows are read out in full first, so this query's cursor is gone before the loop
        // below stores files in the same database.
        std::vector<Row> rows;
        if (auto cursor = m_db->execute(sql, chat_ids))
            while (auto row = cursor->next()) rows.push_back(std::move(*row));
        int64_t looked = 0, saved = 0;
        TimeSpan span;
        for (const Row& row : rows) {
            // Messages whose file is already there skip the progress record below, so without this
            // check a long run of them could not be stopped. The counter runs on across chats.
            if (++cycle % 100 == 0 && !ask()) {
                stopped = true;
                break;
            }
            ++looked;
            ++total_messages;
            std::error_code ec;
            auto path = m_db->get_shared_file_path(row.get("id").integer());
            // A recorded path is not enough: the file must still exist, otherwise it is downloaded
            // again. The error code overload keeps an unreadable path from throwing.
            if (path && fs::exists(*path, ec)) continue;
            // Widened before the download, so the span covers messages that lacked a file, even
            // where none could be fetched.
            span.widen(row.get("timestamp").integer());
            auto metadata = make_message_share_data(row.get("body_xml").text());
            if (metadata && !metadata->url.empty()) {
                auto content =
                    download_content(metadata->url, metadata->category.empty() ? "file" : metadata->category);
                // Counted as saved only when the content arrived and the database stored it. A
                // failure of either leaves the message without a file and the loop goes on.
                if (content && m_db->store_shared_file(row, *content, *metadata)) {
                    ++saved;
                    ++total_saved;
                }
            }
            WorkRecord progress = populate_record("shared_files").set("chat", chat->identity).set("count", looked);
            if (saved) progress.set("saved", saved);
            if (!ask(progress)) {
                stopped = true;
                break;
            }
        }
        // Only a chat that gained files sends an end record. After a stop its count is the number
        // saved, otherwise the number of messages looked at.
        if (saved) {
            WorkRecord end = populate_record("shared_files").set("chat", chat->identity);
            end.set("count", stopped ? saved : looked).set("saved", saved);
            span.add_to(end);
            end.set("end", true);
            if (!ask(end) && !stopped) stopped = true;
        }
    }
    log::info("Finished downloading {} for {} from Skype online service as '{}'.", plural("shared file", total_saved),
              plural("message", total_messages), m_username);
    ask(populate_record("shared_files").set("saved", total_saved).set("end", true));
}

}  // namespace parlaverse::live
