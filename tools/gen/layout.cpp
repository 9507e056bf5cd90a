/*
 * Turns the program's own CREATE TABLE statements into the set a generated database should get,
 * either unchanged in content or cut back to the older client's tables and columns. The
 * constructor does all the table work by text editing: it splits each statement at its commas,
 * filters and extends the column list, and joins it again. While doing so it records the surviving
 * columns per table, and the table, column and index queries answer from that record. Index
 * statements are built on request and left out where the layout lacks a table or column they need.
 */
#include "layout.h"

#include <sstream>

#include "db/schema.h"

namespace parlaverse::gen {

namespace {

// Tables and columns of the older desktop client (the 6.6 generation): the
// tables it had, the columns later clients added, and its own columns that
// later clients dropped.
const std::set<std::string> OLD_TABLES = {
    "accounts",    "alerts",         "appschemaversion", "callmembers",  "calls",
    "chatmembers", "chats",          "contactgroups",    "contacts",     "conversations",
    "dbmeta",      "legacymessages", "messages",         "participants", "smses",
    "transfers",   "videomessages",  "videos",           "voicemails"};

// Column names separated by spaces, keyed by lower-case table name. Adjacent string literals are
// joined with nothing between them, so each piece but the last needs its trailing space; without
// it two names fuse into one that matches no column, and both columns stay. Names are matched
// exactly, including case, as in awareness_liveState.
const std::map<std::string, std::string> NEWER_COLUMNS = {
    {"accounts",
     "contactssyncstatus shortcircuit_sync signin_name read_receipt_optout hidden_expression_tabs msa_pmn "
     "forward_starttime"},
    {"calls",
     "is_hostless technology max_videoconfcall_participants optimal_remote_videos_in_conference message_id "
     "thread_id leg_id conversation_type datachannel_object_id endpoint_details caller_mri_identity "
     "member_count_changed transfer_status transfer_failure_reason is_server_muted "
     "forwarding_destination_type "
     "incoming_type onbehalfof_mri transferor_mri light_weight_meeting_count_changed"},
    {"callmembers",
     "fallback_in_progress ip_address is_video_codec_compatible group_calling_capabilities mri_identity "
     "is_seamlessly_upgraded_call voicechannel video_count_changed is_active_speaker dominant_speaker_rank "
     "participant_sponsor content_sharing_role endpoint_details light_weight_meeting_role capabilities "
     "endpoint_type accepted_by is_server_muted admit_failure_reason"},
    {"contactgroups", "abch_guid"},
    {"contacts",
     "is_auto_buddy group_membership is_mobile is_trusted avatar_url firstname lastname network_availability "
     "avatar_url_new avatar_hiresurl avatar_hiresurl_new profile_json profile_etag dirblob_last_search_time "
     "mutual_friend_count"},
    {"conversations",
     "live_is_hostless live_call_technology optimal_remote_videos_in_conference "
     "max_videoconfcall_participants "
     "is_blocked last_message_id consumption_horizon__ms opt_moderated migration_instructions_posted "
     "in_migrated_thread_since awareness_liveState join_url reaction_thread parent_thread "
     "consumption_horizon_rid consumption_horizon_crc consumption_horizon_bookmark client_id "
     "last_synced_message_id last_synced_message_version last_synced_days version endpoint_details "
     "extprop_translator_enabled extprop_translator_call_my_lang extprop_translator_call_other_lang "
     "extprop_translator_chat_my_lang extprop_translator_chat_other_lang "
     "extprop_conversation_first_unread_emote datachannel_object_id invite_status highlights_follow_pending "
     "highlights_follow_waiting highlights_add_pending highlights_add_waiting"},
    {"messages",
     "option_bits server_id annotation_version timestamp__ms language bots_settings reaction_thread "
     "content_flags"},
    {"participants",
     "sponsor livesession_fallback_in_progress live_ip_address is_video_codec_compatible "
     "group_calling_capabilities is_seamlessly_upgraded_call live_voicechannel read_horizon "
     "is_active_speaker "
     "dominant_speaker_rank endpoint_details messaging_mode adding_in_progress_since"},
    {"smses", "error_category"},
    {"videomessages", "type"},
    {"videos", "device_name participant_id rank"},
};

// Unlike the map above, these are full column definitions separated by commas, because they are
// pasted into the CREATE TABLE text as they stand.
const std::map<std::string, std::string> OLDER_COLUMNS = {
    {"accounts", "cbl_profile_blob BLOB"},
    {"contacts", "extprop_must_hide_avatar INTEGER"},
    {"participants", "video_status INTEGER, extprop_default_identity INTEGER"},
};

// The indexes the client creates, as table and columns.
const std::vector<std::pair<std::string, std::string>> CLIENT_INDEXES = {
    {"Contacts", "skypename"},
    {"Contacts", "buddystatus"},
    {"Calls", "name"},
    {"Calls", "begin_timestamp"},
    {"Accounts", "skypename"},
    {"Transfers", "partner_handle"},
    {"Transfers", "chatmsg_guid"},
    {"Chats", "name"},
    {"Chats", "activity_timestamp"},
    {"Messages", "convo_id, timestamp, consumption_status, sending_status"},
    {"Messages", "call_guid"},
    {"Messages", "timestamp, chatname"},
    {"Messages", "timestamp, convo_id, type"},
    {"Messages", "remote_id"},
    {"SMSes", "chatmsg_id"},
    {"CallMembers", "call_name"},
    {"CallMembers", "identity"},
    {"ChatMembers", "chatname"},
    {"Conversations", "type"},
    {"Conversations", "identity"},
    {"Participants", "convo_id"},
    {"Participants", "identity"},
};

std::set<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::set<std::string> out;
    for (std::string w; in >> w;) out.insert(w);
    return out;
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

Layout::Layout(bool old_client) : m_old_client(old_client) {
    for (const auto& [name, sql_view] : parlaverse::create_statements()) {
        std::string table(name);
        if (old_client && !OLD_TABLES.count(table)) continue;
        std::string sql(sql_view);
        // The first opening and the last closing parenthesis bound the column list, so a type with
        // parentheses of its own would not end it early. Text after the last one is not carried
        // over.
        size_t open = sql.find('('), close = sql.rfind(')');
        std::string head = sql.substr(0, open + 1);
        // Stays empty for the full layout, which therefore keeps every column.
        std::set<std::string> dropped;
        if (old_client)
            if (auto it = NEWER_COLUMNS.find(table); it != NEWER_COLUMNS.end()) dropped = words(it->second);
        // Column definitions hold no commas of their own, so a split at commas is exact.
        std::vector<std::string> kept;
        std::stringstream defs(sql.substr(open + 1, close - open - 1));
        for (std::string def; std::getline(defs, def, ',');) {
            // Pieces after the first begin with the space that followed the comma. A piece of
            // nothing but spaces would make substr throw std::out_of_range.
            size_t start = def.find_first_not_of(' ');
            def = def.substr(start);
            std::string column = def.substr(0, def.find(' '));
            if (dropped.count(column)) continue;
            kept.push_back(def);
            // This insertion also makes the table known to has_table, which only checks that the
            // key exists.
            m_columns[table].insert(column);
        }
        // The older client's own columns go after the kept ones. For participants the text splits
        // into "video_status INTEGER" and "extprop_default_identity INTEGER", and the first word
        // of each is recorded as the column name.
        if (old_client)
            if (auto it = OLDER_COLUMNS.find(table); it != OLDER_COLUMNS.end()) {
                std::stringstream extra(it->second);
                for (std::string def; std::getline(extra, def, ',');) {
                    def = def.substr(def.find_first_not_of(' '));
                    kept.push_back(def);
                    m_columns[table].insert(def.substr(0, def.find(' ')));
                }
            }
        std::string joined;
        for (const auto& def : kept) joined += (joined.empty() ? "" : ", ") + def;
        // The head already ends with the opening parenthesis, so only the closing one is added.
        m_creates.push_back(head + joined + ")");
    }
}

bool Layout::has_column(const std::string& lower_table, const std::string& column) const {
    // Uses find because operator[] would add an empty entry and cannot be called on a const map.
    // An unknown table gives false.
    auto it = m_columns.find(lower_table);
    return it != m_columns.end() && it->second.count(column) > 0;
}

std::vector<std::string> Layout::index_statements() const {
    std::vector<std::string> out;
    for (const auto& [table, columns] : CLIENT_INDEXES) {
        // The index list spells tables in mixed case, while the recorded keys are looked up in
        // lower case.
        if (!has_table(lower(table))) continue;
        // The name grows by one column per pass: Messages with "timestamp, chatname" becomes
        // IX_Messages_timestamp_chatname.
        std::string name = "IX_" + table;
        std::stringstream list(columns);
        bool ok = true;
        for (std::string c; std::getline(list, c, ',');) {
            c = c.substr(c.find_first_not_of(' '));
            ok = ok && has_column(lower(table), c);
            name += "_" + c;
        }
        // One missing column drops the whole index. The column list is used as written, which
        // keeps its order.
        if (ok) out.push_back("CREATE INDEX " + name + " ON " + table + " (" + columns + ")");
    }
    return out;
}

}  // namespace parlaverse::gen
