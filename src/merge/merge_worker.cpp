/*
 * Finds what the left database has and the right one lacks, and copies it over. process() chooses
 * by the item's type: scan() pairs the chats and compares them one by one, reporting or at once
 * merging each difference, while merge() applies differences handed to it. Both write through
 * merge_chat(), one transaction per chat, and keep running totals for the closing text. Results
 * leave through postback() as records, the last one marked "done", unless results are being
 * dropped. A stop is noticed between messages while comparing and between chats while merging.
 */
#include "merge/merge_worker.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/conf.h"
#include "core/error.h"
#include "core/log.h"
#include "core/unicode.h"
#include "core/util.h"
#include "db/skype_database.h"
#include "export/record_objects.h"
#include "export/template.h"
#include "export/template_texts.h"
#include "message/parser.h"

namespace fs = std::filesystem;

namespace parlaverse {

// Two times match when they lie within the window and their distance is at most a little more than
// a whole number of hours, so a copy shifted by whole hours is still found. With a slack of 180,
// times 3700 seconds apart leave 100 and match, while 5400 leave 1800 and do not. An unknown time
// matches nothing, not even another unknown one.
bool match_time(std::optional<double> time1, std::optional<double> time2, double slack) {
    if (!time1 || !time2) return false;
    double d = std::fabs(*time2 - *time1);
    if (d > MergeThread::MATCH_WINDOW) return false;
    // Some whole number of hours h with d - h * 3600 below the slack.
    return std::fmod(d, 3600.0) < slack;
}

namespace {

using Clock = std::optional<int64_t>;

// Days since 1970-01-01 of a civil date.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    // January and February count as months of the year before, so that years start in March and a
    // leap day falls at the end.
    y -= m <= 2;
    // Division rounds towards zero, so negative years are shifted first to get the 400-year era
    // rounded down; yoe then stays within 0 to 399.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    // The day within the March-based year: 1 March gives 0, and 1 January gives (153 * 10 + 2) / 5
    // = 306.
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days, and the last number moves day 0 to 1970-01-01. For that date era is
    // 4, yoe 369 and doe 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// The local calendar day of a time, as a day number. Every time zone's
// offset and change falls on a quarter hour, so a day is the same for all
// times of one quarter hour: messages in time order convert once per quarter.
class LocalDay {
public:
    int64_t operator()(int64_t timestamp) {
        // Rounds down for negative times too: -1 and -900 both fall in quarter -1, and -901 in
        // quarter -2. Plain division would put the quarters on both sides of 0 into one.
        int64_t quarter = timestamp >= 0 ? timestamp / 900 : -((-timestamp + 899) / 900);
        if (quarter != m_quarter) {
            std::tm tm = SkypeDatabase::stamp_to_date(timestamp);
            m_day = days_from_civil(tm.tm_year + 1900LL, tm.tm_mon + 1LL, tm.tm_mday);
            m_quarter = quarter;
        }
        return m_day;
    }

private:
    // A value no timestamp divided by 900 can reach, so the first call converts.
    int64_t m_quarter = std::numeric_limits<int64_t>::min();
    int64_t m_day = 0;
};

// The Messages columns a comparison reads: the time, the author and what
// the merge-mode text is made of (the body parser reads no other column of
// a message in that mode).
const std::vector<std::string>& compared_columns() {
    static const std::vector<std::string> columns = {"id",         "timestamp",        "author", "type",
                                                     "body_xml",   "identities",       "guid",
                                                     "edited_timestamp"};
    return columns;
}

// A message as the comparison holds it: its author as a number (every name
// of the account the same one), the fields its merge-mode text is made of,
// and that text once it was needed. body and identities point into the
// row's values, which nothing changes once they are taken. The row alone is
// kept, not a whole record: a chat's right side is held in memory.
struct Compared {
    Row row;
    int64_t id = 0;
    int64_t time = 0;
    // 0 is the account under any of its names; other authors are numbered from 1.
    uint32_t author = 0;
    int64_t type = 0;
    bool removed = false;
    bool plain = false;  // the text follows from the fields alone
    const Value* body = nullptr;
    const Value* identities = nullptr;
    std::optional<std::string> text;
};

// Reads the compared fields of a result's rows by position: the names are
// looked up once per result instead of once per row.
class FieldReader {
public:
    // The order must be that of NAMES below, and FIELDS stays last as it is the number of fields.
    enum Field { AUTHOR, TYPE, BODY, IDENTITIES, EDITED, FIELDS };

    const Value& operator()(const Row& row, Field field) {
        // Rows of one result are expected to share a header, so comparing the pointers tells when
        // the positions have to be looked up again.
        if (row.header() != m_header) {
            static const char* const NAMES[FIELDS] = {"author", "type", "body_xml", "identities",
                                                      "edited_timestamp"};
            // Holding the header keeps its address from being used by another one, which would
            // make the comparison above take old positions for valid.
            m_header = row.header();
            for (int i = 0; i < FIELDS; ++i) m_at[i] = m_header->index(NAMES[i]);
        }
        // Static, because Compared keeps pointers to what is returned here, and an absent column
        // must give one that outlives the reader.
        static const Value null;
        const auto& at = m_at[field];
        return at && *at < row.size() ? row.values()[*at] : null;
    }

private:
    std::shared_ptr<const RowHeader> m_header;
    std::optional<size_t> m_at[FIELDS];
};

// Whether the merge-mode text of a message is a function of its type,
// body, identities, removal mark and (already equal) author alone: not for
// files and SMS, which read the database's transfers or nested markup, nor
// for shared content, which reads the database's stored files.
bool is_plain(int64_t type, std::string_view body) {
    if (type == MESSAGE_TYPE_FILE || type == MESSAGE_TYPE_SMS) return false;
    // The markup of files and SMS is looked for in info messages alone, while a URIObject below
    // rules out a message of any type.
    if (type == MESSAGE_TYPE_INFO &&
        (body.find("<files") != std::string_view::npos || body.find("<sms") != std::string_view::npos))
        return false;
    return body.find("URIObject") == std::string_view::npos;
}

// Whether two plain messages have the same fields, and so the same text.
bool same_fields(const Compared& a, const Compared& b) {
    return a.type == b.type && a.removed == b.removed && *a.body == *b.body && *a.identities == *b.identities;
}

// A right message's bucket: its local day and author.
struct BucketKey {
    int64_t day;
    uint32_t author;
    bool operator==(const BucketKey&) const = default;
};

struct BucketHash {
    size_t operator()(const BucketKey& key) const noexcept {
        // Neighbouring days are nearly the same number; multiplying by a large odd constant
        // spreads them over the 64 bits before the author is mixed into the low ones. The cast
        // makes days before 1970 wrap around in unsigned arithmetic, where a signed overflow would
        // be undefined.
        return std::hash<uint64_t>{}(static_cast<uint64_t>(key.day) * 0x9E3779B97F4A7C15ULL ^ key.author);
    }
};

// Whether the participant's contact is a real Contacts row (the account's
// record is an Accounts row and never one).
bool has_contact_row(const ContactPtr& contact) {
    return contact && !contact->is_account && !contact->row.get("id").is_null();
}

// Whether the right participant needs no richer contact: it has a Contacts
// row, or it is the right database's own account.
bool has_own_record(const ContactPtr& contact) {
    return contact && (contact->is_account || has_contact_row(contact));
}

// Store rows of a chat whose file is on disk, by message id. The chat's
// messages include those of its linked older entry, and so do its files.
std::map<int64_t, Row> shared_files_of(SkypeDatabase& db, const ChatPtr& chat) {
    std::map<int64_t, Row> files;
    // A chat that is new to the right database arrives here as null and has no files.
    if (!chat || !db.get_table("_shared_files_")) return files;
    std::vector<Row> rows;
    std::map<std::string, Value> params{{"id", Value(chat->id)}};
    // Without a linked chat both parameters carry the same id, so one query serves both cases.
    params["id2"] = chat->linked_chat ? Value(chat->linked_chat->id) : Value(chat->id);
    if (auto cursor = db.execute("SELECT * FROM _shared_files_ WHERE convo_id IN (:id, :id2)", params))
        rows = cursor->fetch_all();
    for (auto& row : rows) {
        int64_t msg_id = row.get("msg_id").integer();
        auto path = db.get_shared_file_path(msg_id);
        // With an error code the check does not throw: a path that cannot be examined counts as a
        // file that is not there. If a message has several rows with a file, the first one is
        // kept.
        std::error_code ec;
        if (path && fs::is_regular_file(*path, ec)) files.emplace(msg_id, std::move(row));
    }
    return files;
}

// The texts of one chat's line in a report: the message, shared-file and
// participant parts.
std::string message_part(const ComparedChat& chat, const ChatDiff& diff) {
    // "new" is said only for a chat the right database has. For a new chat everything is new, and
    // the callers mark the chat itself instead. This is why they must take care to pass the state
    // from before the merge.
    std::string prefix = chat.c2 ? "new " : "";
    if (diff.messages.empty() && diff.shared_files.empty()) return ", no messages";
    return ", " + plural(prefix + "message", static_cast<int64_t>(diff.messages.size()));
}

std::string files_part(const ComparedChat& chat, const ChatDiff& diff) {
    if (diff.shared_files.empty()) return "";
    std::string prefix = chat.c2 ? "new " : "";
    return ", " + plural(prefix + "shared file", static_cast<int64_t>(diff.shared_files.size()));
}

std::string participants_part(const ComparedChat& chat, const ChatDiff& diff) {
    std::string prefix = chat.c2 ? "new " : "";
    return ", " + plural(prefix + "participant", static_cast<int64_t>(diff.participants.size()));
}

// Participants alone make a difference only if the left chat has messages, so an empty left chat
// that differs just in its participants is neither reported nor merged.
bool is_differing(const ComparedChat& chat, const ChatDiff& diff) {
    return !diff.messages.empty() || !diff.shared_files.empty() ||
           (chat.messages1 != 0 && !diff.participants.empty());
}

// Totals over all chats merged in one run. text() leaves out the zero ones and joins the rest, so
// 3 messages and 2 participants read "3 new messages and 2 new participants"; callers test empty()
// first, as the text would then be blank.
struct MergeCounts {
    int64_t messages = 0, files = 0, participants = 0;

    bool empty() const { return !messages && !files && !participants; }
    std::string text() const {
        PluralOptions sep;
        sep.sep = true;
        std::vector<std::string> parts;
        if (messages) parts.push_back(plural("new message", messages, sep));
        if (files) parts.push_back(plural("new shared file", files, sep));
        if (participants) parts.push_back(plural("new participant", participants, sep));
        std::string text;
        for (const auto& part : parts) text += (text.empty() ? "" : " and ") + part;
        return text;
    }
};

// Copies one chat's difference into db2 in one transaction, creating the
// chat when it is new there; chat.c2 is the right chat afterwards.
void merge_chat(ComparedChat& chat, const ChatDiff& diff, SkypeDatabase& db1, SkypeDatabase& db2,
                MergeCounts& counts) {
    SkypeDatabase::WriteGroup group(db2);
    ChatPtr target = chat.c2;
    // Identities the right chat has or is about to get. Adding to it in the loop below keeps a
    // participant listed twice in the difference from being inserted twice.
    std::set<std::string> present;
    if (target) {
        for (const auto& p : target->participants) present.insert(p.identity());
    } else {
        auto id = db2.insert_conversation(chat.c1, db1);
        if (!id)
            throw Error("DatabaseError",
                        "could not create chat " + chat.c1->title_long_lc + " in " + db2.filename());
        // A copy, so that the left chat's record stays as it is. It takes the new id, and its
        // participants, linked chat and message count are cleared because they describe the left
        // database.
        target = std::make_shared<ChatRecord>(*chat.c1);
        target->id = *id;
        target->row.set("id", Value(*id));
        target->participants.clear();
        target->linked_chat.reset();
        target->message_count = 0;
    }

    // A participant the right chat already has differs only by its richer
    // contact: the contact is copied, never a second participant row.
    std::vector<ParticipantRecord> participants;
    std::vector<ContactPtr> contacts;
    std::set<std::string> contact_ids;
    for (const auto& p : diff.participants) {
        std::string identity = p.identity();
        if (!present.count(identity)) {
            participants.push_back(p);
            present.insert(identity);
            continue;
        }
        // From here on the participant is already in the chat, so just the contact is of interest.
        // Without a Contacts row on the left or an identity there is nothing to copy.
        if (!has_contact_row(p.contact) || identity.empty()) continue;
        // The right database's own account needs no contact, and one that is there already is not
        // inserted again.
        if ((db2.id() && identity == *db2.id()) || db2.get_contact(identity)) continue;
        if (contact_ids.insert(identity).second) contacts.push_back(p.contact);
    }
    if (!participants.empty()) db2.insert_participants(target, participants, db1);
    if (!contacts.empty()) db2.insert_contacts(contacts, db1);

    // Files with msg_id2 belong to a message the right chat already has, as get_chat_diff_left()
    // found it. The others belong to messages being copied now, so they are handed to
    // insert_messages() together with those.
    std::vector<Row> with_message, with_copy;
    for (const auto& file : diff.shared_files)
        (file.contains("msg_id2") && !file.get("msg_id2").is_null() ? with_message : with_copy)
            .push_back(file);
    std::vector<int64_t> copied;
    if (!diff.messages.empty())
        copied = db2.insert_messages(target, diff.messages, db1, chat.c1, with_copy, &WorkerThread::yield_ui,
                                     MergeThread::REFRESH_COUNT);
    if (!with_message.empty())
        db2.insert_shared_files(target, with_message, db1, &WorkerThread::yield_ui,
                                MergeThread::REFRESH_COUNT);
    // The chat and the totals change only after the commit. If anything above throws, counts still
    // covers just the chats that were committed, which is what the callers report beside the
    // error.
    group.commit();

    chat.c2 = target;
    counts.messages += static_cast<int64_t>(copied.size());
    counts.files += static_cast<int64_t>(diff.shared_files.size());
    counts.participants += static_cast<int64_t>(diff.participants.size());
}

// Throws both for an absent entry and for a null pointer. The callers ask inside their try block,
// so a bad work item ends as an error record.
std::shared_ptr<SkypeDatabase> database_of(const WorkRecord& item, const char* key) {
    auto db = item.get<std::shared_ptr<SkypeDatabase>>(key);
    if (!db || !*db) throw Error("ValueError", std::string("work item without database ") + key);
    return *db;
}

}  // namespace

MergeThread::MergeThread(Callback callback) : WorkerThread(std::move(callback)) {}

MergeThread::~MergeThread() { shutdown(); }

// Pairs each left chat with its right counterpart and returns the pairs in order of the left
// titles. A left chat without a counterpart keeps an empty c2, which the rest of the code reads as
// a new chat. Right chats that no left chat matches do not appear, and an unknown message count
// becomes 0.
std::vector<ComparedChat> MergeThread::pair_chats(const std::vector<ChatPtr>& left,
                                                  const std::vector<ChatPtr>& right) {
    std::map<std::string, ChatPtr> by_identity;
    // Own identities go in before linked ones. emplace() does not replace an entry, so a chat's
    // own identity wins over another chat's link to the same one.
    for (const auto& c : right) by_identity.emplace(c->identity, c);
    for (const auto& c : right)
        if (c->linked_chat) by_identity.emplace(c->linked_chat->identity, c);
    std::vector<ComparedChat> result;
    for (const auto& c : left) {
        ComparedChat cc;
        cc.c1 = c;
        auto it = by_identity.find(c->identity);
        // The left chat's linked identity is tried only when its own finds nothing.
        if (it == by_identity.end() && c->linked_chat) it = by_identity.find(c->linked_chat->identity);
        if (it != by_identity.end()) cc.c2 = it->second;
        cc.messages1 = c->message_count.value_or(0);
        cc.messages2 = cc.c2 ? cc.c2->message_count.value_or(0) : 0;
        result.push_back(std::move(cc));
    }
    // Titles are lowered once here and not at every comparison. The sort then moves indexes, and
    // the pairs themselves are moved a single time at the end.
    std::vector<std::string> titles;
    std::vector<size_t> order(result.size());
    for (size_t i = 0; i < result.size(); ++i) {
        order[i] = i;
        titles.push_back(unicode_lower(result[i].c1->title));
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return titles[a] < titles[b]; });
    std::vector<ComparedChat> sorted;
    sorted.reserve(result.size());
    for (size_t i : order) sorted.push_back(std::move(result[i]));
    return sorted;
}

// Collects the left chat's participants, messages and files that the right one lacks. An empty
// left chat needs no message work, an empty or absent right chat takes everything, and otherwise
// the messages are matched by author, time and text. With stop_test set, a stop gives back an
// incomplete difference, so the caller has to test working() before using it, as scan() does.
ChatDiff MergeThread::get_chat_diff_left(const ComparedChat& chat, SkypeDatabase& db1, SkypeDatabase& db2,
                                         WorkRecord* progress, bool stop_test) {
    ChatDiff diff;
    // The count goes on from where the last chat ended, as scan() carries the index from one
    // progress record to the next.
    int64_t index = progress ? progress->value_or<int64_t>("index", 0) : 0;
    auto stopped = [&] { return stop_test && !working(); };
    auto tick = [&](int64_t position) {
        // 0 is a multiple of every interval, so without this the first message would trigger both
        // a yield and a postback.
        if (position <= 0) return;
        if (position % REFRESH_COUNT == 0) yield_ui();
        if (progress && position % POSTBACK_COUNT == 0 && !dropping_results()) {
            progress->set("index", index);
            postback(*progress);
        }
    };

    // Participants the right chat lacks, or has only without a contact row.
    std::map<std::string, const ParticipantRecord*> right_participants;
    if (chat.c2)
        for (const auto& p : chat.c2->participants) right_participants.emplace(p.identity(), &p);
    for (const auto& p : chat.c1->participants) {
        auto it = right_participants.find(p.identity());
        if (it == right_participants.end() ||
            (has_contact_row(p.contact) && !has_own_record(it->second->contact)))
            diff.participants.push_back(p);
    }

    std::map<int64_t, Row> files1, files2;
    if (conf::get_bool("ShareDirectoryEnabled")) {
        files1 = shared_files_of(db1, chat.c1);
        files2 = shared_files_of(db2, chat.c2);
    }

    // The names of both accounts together: a message the user wrote may carry one name on the left
    // and another on the right, and has to count as the same author.
    std::set<std::string> account_names;
    for (SkypeDatabase* db : {&db1, &db2})
        for (const auto* name : {&db->id(), &db->username()})
            if (*name && !(*name)->empty()) account_names.insert(**name);

    MessageQuery query1;
    query1.chat = chat.c1;
    query1.use_cache = false;

    if (chat.messages1 == 0) {
        // The right messages are not read but are part of the total, so they are counted as done
        // here.
        index += chat.messages2;
    } else if (chat.messages2 == 0 || !chat.c2) {
        // There is nothing to compare with, so the ids are enough.
        query1.columns = {"id"};
        auto stream = db1.get_messages(query1);
        int64_t position = 0;
        for (auto message = stream.next(); message; message = stream.next(), ++position) {
            if (stopped()) break;
            diff.messages.push_back(message->id());
            ++index;
            tick(position);
        }
        // These rows carry no msg_id2, which tells merge_chat() that they go along with copied
        // messages.
        for (auto& [id, row] : files1) diff.shared_files.push_back(row);
    } else {
        ParseOptions options;
        options.format = "text";
        options.merge = true;
        // Shared by both passes; it remembers one quarter hour, which suits streams that come in
        // time order.
        LocalDay local_day;
        // The account's messages read alike under any of its names: a text
        // that shows the author (a contact request) gets one name for all,
        // as a copy made under the other database's name must still match.
        const std::string own_name = account_names.empty() ? std::string() : *account_names.begin();
        std::unordered_map<std::string, uint32_t> authors;
        // Takes the message apart for comparing. It reads the time unchecked, so callers have to
        // skip messages without one first.
        auto compared = [&](MessageRecord&& message, FieldReader& field) {
            Compared c;
            c.time = *message.datetime;
            std::string author = field(message.row, FieldReader::AUTHOR).text();
            if (account_names.count(author)) {
                // Must happen before the row is moved and pointers into it are taken, as it
                // changes the row's values.
                if (author != own_name) message.row.set("author", Value(own_name));
            } else {
                // A name seen before keeps its number; a new one gets the size before the
                // insertion plus 1, so the first is 1 and none collides with the account's 0. Both
                // sides use the same map, so equal numbers mean equal names.
                c.author = authors.try_emplace(std::move(author), static_cast<uint32_t>(authors.size() + 1))
                               .first->second;
            }
            c.id = message.id();
            // The row moves into its final holder before body and identities are taken, or they
            // would point into the message that is about to go.
            c.row = std::move(message.row);
            const Row& row = c.row;
            c.type = field(row, FieldReader::TYPE).integer();
            c.body = &field(row, FieldReader::BODY);
            c.identities = &field(row, FieldReader::IDENTITIES);
            const Value& edited = field(row, FieldReader::EDITED);
            // Null and 0 both mean no mark.
            c.removed = !edited.is_null() && edited.integer() != 0;
            c.plain = is_plain(c.type, c.body->bytes());
            return c;
        };
        // Texts are made only for messages whose author, day and time
        // already agree with a candidate's, and at most once each; most
        // comparisons need no parser at all.
        std::optional<MessageParser> parser1, parser2;
        auto text_of = [&](Compared& c, std::optional<MessageParser>& parser, SkypeDatabase& db,
                           const ChatPtr& c_chat) -> const std::string& {
            // One parser for each side, made when the first text is needed and bound to that
            // side's database and chat.
            if (!parser) parser.emplace(db, c_chat);
            // A right message can be a candidate for several left ones, so its text is kept with
            // it after the first parse.
            if (!c.text) {
                MessageRecord record;
                record.row = c.row;
                record.datetime = c.time;
                c.text = parser->parse_text(record, options);
            }
            return *c.text;
        };
        auto same_text = [&](Compared& left, Compared& right) {
            // Equal fields settle the matter without parsing. Different fields do not: their texts
            // may still be the same, so those pairs go on to the parser.
            if (left.plain && right.plain && same_fields(left, right)) return true;
            return text_of(left, parser1, db1, chat.c1) == text_of(right, parser2, db2, chat.c2);
        };

        // Right messages in time order, their positions bucketed by local
        // day and author.
        std::vector<Compared> right;
        // Positions and not pointers, because right still grows while the buckets are filled and
        // may move its elements.
        std::unordered_map<BucketKey, std::vector<uint32_t>, BucketHash> buckets;
        {
            MessageQuery query2;
            query2.chat = chat.c2;
            query2.use_cache = false;
            query2.columns = compared_columns();
            auto stream = db2.get_messages(query2);
            FieldReader field;
            int64_t position = 0;
            for (auto message = stream.next(); message; message = stream.next(), ++position) {
                // Without the complete right side nothing can be called missing, so a stop here
                // returns before the left messages are looked at.
                if (stopped()) return diff;
                // A message without a time cannot be placed in a bucket. The left pass skips such
                // messages as well, so they are not reported as missing.
                if (!message->datetime) continue;
                right.push_back(compared(std::move(*message), field));
                const Compared& c = right.back();
                buckets[{local_day(c.time), c.author}].push_back(static_cast<uint32_t>(right.size() - 1));
                ++index;
                tick(position);
            }
        }

        std::vector<std::pair<int64_t, int64_t>> missing;  // time, id
        query1.columns = compared_columns();
        auto stream = db1.get_messages(query1);
        FieldReader field;
        int64_t position = 0;
        for (auto message = stream.next(); message; message = stream.next(), ++position) {
            if (stopped()) break;
            if (!message->datetime) continue;
            Compared left = compared(std::move(*message), field);
            int64_t id = left.id;
            int64_t day = local_day(left.time);
            const Compared* match = nullptr;
            // Matching times can lie on different sides of midnight: 23:59:50 and 00:00:10 are 20
            // seconds apart but in neighbouring buckets.
            for (int64_t d : {day - 1, day, day + 1}) {
                auto bucket = buckets.find({d, left.author});
                if (bucket == buckets.end()) continue;
                for (uint32_t i : bucket->second) {
                    Compared& candidate = right[i];
                    // The time is tested first because it is cheap, while same_text() may have to
                    // run the parser. The matched candidate stays in its bucket and can match a
                    // later left message too.
                    if (match_time(static_cast<double>(left.time), static_cast<double>(candidate.time),
                                   TIME_SLACK) &&
                        same_text(left, candidate)) {
                        match = &candidate;
                        break;
                    }
                }
                if (match) break;
            }
            if (!match) missing.emplace_back(left.time, id);
            // The file of a missing message travels with it. For a matched message the file is
            // wanted only if the right one has none on disk, and msg_id2 then says which right
            // message it belongs to.
            if (auto file = files1.find(id); file != files1.end()) {
                if (!match) {
                    diff.shared_files.push_back(file->second);
                } else if (!files2.count(match->id)) {
                    Row row = file->second;
                    row.set("msg_id2", Value(match->id));
                    diff.shared_files.push_back(std::move(row));
                }
            }
            ++index;
            tick(position);
        }
        // Restores time order across the stream; messages of the same time keep the order in which
        // they were read.
        std::stable_sort(missing.begin(), missing.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [time, id] : missing) diff.messages.push_back(id);
    }
    if (progress) progress->set("index", index);
    return diff;
}

void MergeThread::process(WorkRecord& item) {
    std::string type = item.value_or<std::string>("type", "");
    if (type == "diff_left")
        scan(item, false);
    else if (type == "diff_merge_left")
        scan(item, true);
    else if (type == "merge_left")
        merge(item);
}

// Compares all pairs and posts one record per chat. With merging set, a differing chat is also
// copied before the next one is compared.
void MergeThread::scan(WorkRecord& item, bool merging) {
    const std::string type = item.value_or<std::string>("type", "");
    MergeCounts counts;
    // Declared outside the try block so that the handler can name the databases; they are still
    // empty if opening the item failed.
    std::string db1_name, db2_name;
    try {
        auto db1 = database_of(item, "db1");
        auto db2 = database_of(item, "db2");
        db1_name = db1->filename();
        db2_name = db2->filename();
        std::vector<ChatPtr> left;
        if (const auto* given = item.get<std::vector<ChatPtr>>("chats"))
            left = *given;
        else
            left = db1->get_conversations();
        std::vector<ChatPtr> right = db2->get_conversations();

        // Counts the caller left out are read here.
        std::vector<ChatPtr> uncounted;
        // pair_chats() takes an unknown count for 0, and the comparison would then treat the chat
        // as empty and skip its messages.
        for (const auto& c : left)
            if (!c->message_count) uncounted.push_back(c);
        if (!uncounted.empty()) db1->get_conversations_stats(uncounted);
        uncounted.clear();
        for (const auto& c : right)
            if (!c->message_count) uncounted.push_back(c);
        if (!uncounted.empty()) db2->get_conversations_stats(uncounted);

        std::vector<ComparedChat> compared = pair_chats(left, right);
        int64_t total = 0;
        // Both sides are counted because the comparison advances the index for left and right
        // messages alike: chats with 30 and 20 messages make 50 steps.
        for (const auto& cc : compared) total += cc.messages1 + cc.messages2;
        Template item_template(template_text("DIFF_RESULT_ITEM"), true, true);
        const bool share_enabled = conf::get_bool("ShareDirectoryEnabled");

        WorkRecord result;
        result.set("type", type);
        result.set("output", std::string());
        if (merging)
            result.set("chats", std::vector<ComparedChat>{});
        else
            result.set("chats", std::vector<DiffEntry>{});
        result.set("count", total);
        result.set("index", int64_t{0});
        result.set("chatindex", int64_t{0});
        result.set("chatcount", static_cast<int64_t>(compared.size()));
        result.set("params", item);

        for (size_t i = 0; i < compared.size(); ++i) {
            ComparedChat& cc = compared[i];
            result.set("chatindex", static_cast<int64_t>(i));
            WorkRecord progress;
            // Progress records sent during a comparison carry just the counters and status, so the
            // receiver does not get the output and chats a second time.
            for (const auto& [key, value] : result.values())
                if (key != "output" && key != "chats" && key != "params") progress.set(key, value);
            ChatDiff diff = get_chat_diff_left(cc, *db1, *db2, &progress, true);
            // After a stop the difference may be incomplete and must not be merged or reported.
            if (!working()) break;
            if (!share_enabled) diff.shared_files.clear();

            std::string output;
            if (is_differing(cc, diff)) {
                if (merging) {
                    // Has to be read before merge_chat(), which fills in c2 for a new chat.
                    bool is_new = !cc.c2;
                    merge_chat(cc, diff, *db1, *db2, counts);
                    output = "Merged " + cc.c1->title_long_lc + (is_new ? " - new chat" : "");
                    // The texts depend on c2, so they get a copy in which a new chat still looks
                    // new. cc itself keeps the right chat for the list below.
                    ComparedChat shown = cc;
                    if (is_new) shown.c2.reset();
                    output += message_part(shown, diff) + files_part(shown, diff) +
                              participants_part(shown, diff) + ".";
                    result.set("diff", diff);
                } else {
                    output = item_template.expand({}, {{"chat", script_chat(cc.c1)}});
                    if (!cc.c2) output += " - new chat";
                    output += message_part(cc, diff) + files_part(cc, diff);
                    if (cc.c2) output += participants_part(cc, diff);
                    output += ".<br />";
                    auto chats = *result.get<std::vector<DiffEntry>>("chats");
                    chats.push_back({cc, diff});
                    result.set("chats", std::move(chats));
                }
            }
            // A merge lists every chat it went through, differing or not; a comparison lists the
            // differing ones alone.
            if (merging) {
                auto chats = *result.get<std::vector<ComparedChat>>("chats");
                chats.push_back(cc);
                result.set("chats", std::move(chats));
            }
            result.set("output", result.value_or<std::string>("output", "") + output);
            result.set("index", progress.value_or<int64_t>("index", 0));
            if (!dropping_results()) {
                if (i + 1 < compared.size())
                    result.set("status", "Scanning " + compared[i + 1].c1->title_long_lc + ".");
                postback(result);
                // What was posted is emptied, so the next record brings only the next chat's
                // output and entries. While results are dropped nothing is posted, and this is
                // left as it is.
                result.set("output", std::string());
                if (merging)
                    result.set("chats", std::vector<ComparedChat>{});
                else
                    result.set("chats", std::vector<DiffEntry>{});
            }
            // Rebuilds the record without "diff", or a chat without differences would be posted
            // with the difference of the one before.
            WorkRecord cleared;
            for (const auto& [key, value] : result.values())
                if (key != "diff") cleared.set(key, value);
            result = std::move(cleared);
        }

        if (dropping_results()) return;
        if (merging) {
            // Every chat was posted in its own record already, so the last one has an empty list
            // and just the summary. It is also sent when the loop ended early, with the totals
            // reached by then.
            WorkRecord final_record;
            final_record.set("type", type);
            final_record.set("done", true);
            final_record.set("params", item);
            final_record.set("chats", std::vector<ComparedChat>{});
            final_record.set("output",
                             counts.empty()
                                 ? fmt::format("Nothing new to merge from {} to {}.", db1_name, db2_name)
                                 : fmt::format("Merged {}\n\nto {}.", counts.text(), db2_name));
            postback(std::move(final_record));
        } else {
            result.set("done", true);
            postback(std::move(result));
        }
    } catch (const std::exception& e) {
        log::exception(
            fmt::format("Error {} {} and {}.", merging ? "merging" : "comparing", db1_name, db2_name), e);
        if (dropping_results()) return;
        WorkRecord final_record;
        final_record.set("type", type);
        final_record.set("done", true);
        final_record.set("params", item);
        // Chats merged before the error are committed, so they are still reported next to it.
        final_record.set("output", merging && !counts.empty()
                                       ? fmt::format("Merged {}\n\nto {}.", counts.text(), db2_name)
                                       : std::string());
        if (merging)
            final_record.set("chats", std::vector<ComparedChat>{});
        else
            final_record.set("chats", std::vector<DiffEntry>{});
        final_record.set("error", format_trace(e));
        final_record.set("error_short", format_exc(e));
        postback(std::move(final_record));
    }
}

// Applies differences found earlier, without comparing again. The entries are copied from the
// item, so the changes made here, such as clearing files or filling in c2, do not reach the item
// that goes back as "params".
void MergeThread::merge(WorkRecord& item) {
    const std::string type = item.value_or<std::string>("type", "");
    MergeCounts counts;
    std::string db2_name;
    // The last record: what was merged, or the given text when nothing was.
    auto final_record = [&](const std::string& nothing) {
        // counts, db2_name and item are captured by reference, so the text shows the totals at the
        // time of the call and not at its definition.
        WorkRecord record;
        record.set("type", type);
        record.set("done", true);
        record.set("params", item);
        record.set("output", counts.empty() ? nothing : fmt::format("Merged {}\n\n to {}.", counts.text(), db2_name));
        return record;
    };
    try {
        auto db1 = database_of(item, "db1");
        auto db2 = database_of(item, "db2");
        db2_name = db2->filename();
        std::vector<DiffEntry> entries;
        if (const auto* given = item.get<std::vector<DiffEntry>>("chats")) entries = *given;
        int64_t total = 0;
        // Progress is measured in messages: entries of 30 and 10 messages report 30 of 40 and then
        // 40 of 40. An entry with only files or participants does not move it.
        for (const auto& e : entries) total += static_cast<int64_t>(e.diff.messages.size());
        const bool share_enabled = conf::get_bool("ShareDirectoryEnabled");

        int64_t index = 0;
        // A stop takes effect between chats; one that was begun is merged to its end.
        for (size_t i = 0; i < entries.size() && working(); ++i) {
            DiffEntry& entry = entries[i];
            if (!share_enabled) entry.diff.shared_files.clear();
            ComparedChat& cc = entry.chat;
            // Built before merge_chat() sets c2, as a new chat would otherwise be described like
            // an existing one.
            std::string output = "Merged " + cc.c1->title_long_lc + (cc.c2 ? "" : " - new chat") +
                                 message_part(cc, entry.diff) + files_part(cc, entry.diff) + ".";
            merge_chat(cc, entry.diff, *db1, *db2, counts);
            index += static_cast<int64_t>(entry.diff.messages.size());
            // Dropping results silences the records but does not end the merging.
            if (dropping_results()) continue;
            WorkRecord result;
            result.set("type", type);
            result.set("output", std::move(output));
            result.set("chats", std::vector<ComparedChat>{cc});
            result.set("params", item);
            result.set("count", total);
            result.set("index", index);
            result.set("chatindex", static_cast<int64_t>(i));
            result.set("chatcount", static_cast<int64_t>(entries.size()));
            if (i + 1 < entries.size())
                result.set("status", "Merging " + entries[i + 1].chat.c1->title_long_lc + ".");
            postback(std::move(result));
        }
        if (dropping_results()) return;
        postback(final_record("Nothing to merge."));
    } catch (const std::exception& e) {
        log::exception(fmt::format("Error merging into {}.", db2_name), e);
        if (dropping_results()) return;
        // Empty text when nothing was merged, since the error then says it; otherwise the summary
        // of what was committed before the failure.
        WorkRecord record = final_record("");
        record.set("error", format_trace(e));
        record.set("error_short", format_exc(e));
        postback(std::move(record));
    }
}

}  // namespace parlaverse
