#pragma once
// Records the queries hand out: the raw row with every column by name, plus
// typed derived fields. Chats and contacts are shared objects: the cached
// record is the one callers complete in place (statistics, linked entries).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/value.h"

namespace parlaverse {

// Code tables of the client's schema.
inline constexpr int CHATS_TYPE_SINGLE = 1;
inline constexpr int CHATS_TYPE_GROUP = 2;
inline constexpr int CHATS_TYPE_CONFERENCE = 4;
inline constexpr int TRANSFER_TYPE_OUTBOUND = 1;
inline constexpr int TRANSFER_TYPE_INBOUND = 2;
inline constexpr int CONTACT_TYPE_NORMAL = 1;
inline constexpr int CONTACT_TYPE_PHONE = 2;
inline constexpr int CONTACT_TYPE_BOT = 10;
inline constexpr const char* ID_PREFIX_SINGLE = "8:";
inline constexpr const char* ID_PREFIX_GROUP = "19:";
inline constexpr const char* ID_PREFIX_BOT = "28:";
inline constexpr const char* ID_PREFIX_SPECIAL = "48:";
inline constexpr int CHATMSG_TYPE_PARTICIPANTS = 1;
inline constexpr int CHATMSG_TYPE_PARTICIPANTS2 = 2;
inline constexpr int CHATMSG_TYPE_MESSAGE = 3;
inline constexpr int CHATMSG_TYPE_LEAVE = 4;
inline constexpr int CHATMSG_TYPE_TOPIC = 5;
inline constexpr int CHATMSG_TYPE_ACCEPT = 6;
inline constexpr int CHATMSG_TYPE_SPECIAL = 7;
inline constexpr int CHATMSG_TYPE_CONTACTS = 8;
inline constexpr int CHATMSG_TYPE_REMOVE = 11;
inline constexpr int CHATMSG_TYPE_PICTURE = 15;
inline constexpr int CHATMSG_TYPE_SPECIAL2 = 18;
inline const std::vector<std::string> AUTHORS_SPECIAL = {"sys"};

inline constexpr int MESSAGE_TYPE_TOPIC = 2;
inline constexpr int MESSAGE_TYPE_GROUP = 4;
inline constexpr int MESSAGE_TYPE_UPDATE_DONE = 8;
inline constexpr int MESSAGE_TYPE_UPDATE_NEED = 9;
inline constexpr int MESSAGE_TYPE_PARTICIPANTS = 10;
inline constexpr int MESSAGE_TYPE_REMOVE = 12;
inline constexpr int MESSAGE_TYPE_LEAVE = 13;
inline constexpr int MESSAGE_TYPE_CALL = 30;
inline constexpr int MESSAGE_TYPE_CALL_END = 39;
inline constexpr int MESSAGE_TYPE_INTRO = 50;
inline constexpr int MESSAGE_TYPE_SHARE_DETAIL = 51;
inline constexpr int MESSAGE_TYPE_BLOCK = 53;
inline constexpr int MESSAGE_TYPE_INFO = 60;
inline constexpr int MESSAGE_TYPE_MESSAGE = 61;
inline constexpr int MESSAGE_TYPE_CONTACTS = 63;
inline constexpr int MESSAGE_TYPE_SMS = 64;
inline constexpr int MESSAGE_TYPE_FILE = 68;
inline constexpr int MESSAGE_TYPE_SHARE_VIDEO = 70;
inline constexpr int MESSAGE_TYPE_BIRTHDAY = 110;
inline constexpr int MESSAGE_TYPE_SHARE_PHOTO = 201;
inline constexpr int MESSAGE_TYPE_SHARE_VIDEO2 = 253;
/// Message types that count as messages everywhere (all but 110).
inline const std::vector<int> MESSAGE_TYPES_MESSAGE = {2,  4,  8,  9,  10, 12, 13, 30, 39, 50,
                                                       51, 53, 60, 61, 63, 64, 68, 70, 201, 253};
/// MESSAGE_TYPES_MESSAGE as SQL: "2, 4, 8, ...".
const std::string& message_types_sql();
inline constexpr const char* MESSAGE_REMOVED_TEXT = "This message has been removed.";
/// "Single", "Group", "Conference", else "Unknown (n)".
std::string chat_type_name(int64_t type);

/// Times are UTC seconds; they are shown in local time.
using Timestamp = std::optional<int64_t>;

struct ChatRecord;

/// One chat of a contact in the contact statistics: the contact's messages
/// there (an older linked entry counted under its newer chat).
struct ContactChatStats {
    int64_t id = 0;            // the chat's id (the newer chat's for a linked entry)
    std::string identity;      // the contact's
    int64_t message_count = 0;
    Timestamp first_message_timestamp, last_message_timestamp;
    std::optional<int64_t> first_message_id, last_message_id;
    std::optional<double> ratio;  // percent of the chat's messages; absent without a chat count
    Timestamp first_message_datetime, last_message_datetime;
    // The chat record of id, for titles. Weak, as the chat's participants
    // hold their contacts: a strong link would keep both alive for ever.
    std::weak_ptr<ChatRecord> chat;
};

struct ContactRecord {
    Row row;  // every Contacts column, with identity, phone and name
    std::string identity;
    std::string name;
    std::optional<std::string> phone;
    bool is_account = false;
    // Per-chat message statistics, filled by the contact statistics.
    Timestamp first_message_datetime, last_message_datetime;
    std::optional<int64_t> message_count_single, message_count_group;
    std::vector<ContactChatStats> conversations;
    std::optional<int64_t> shared_files_count;  // only with the setting ShareDirectoryEnabled
};
using ContactPtr = std::shared_ptr<ContactRecord>;

struct ParticipantRecord {
    Row row;  // the Participants row
    ContactPtr contact;
    std::string identity() const { return row.get("identity").text(); }
};

struct ChatRecord {
    Row row;  // every Conversations column, with title
    int64_t id = 0;
    std::string identity;
    int64_t type = 0;
    std::string title, title_long, title_long_lc, type_name;
    Timestamp created_datetime, last_activity_datetime;
    std::vector<ParticipantRecord> participants;
    std::string people;
    std::shared_ptr<ChatRecord> linked_chat;
    // Filled by the chat statistics.
    std::optional<int64_t> message_count;
    Timestamp first_message_datetime, last_message_datetime;
};
using ChatPtr = std::shared_ptr<ChatRecord>;
/// A chat record from a Conversations row read with its "title" column.
ChatPtr chat_from_row(Row row);

struct Element;

struct MessageRecord {
    Row row;  // every Messages column
    Timestamp datetime;
    // Added by the message parser, in memory only.
    std::shared_ptr<const Element> dom;              // the cached message tree
    std::vector<Row> attached_files;                 // file-transfer messages
    std::map<std::string, double> call_durations;    // call messages: identity to seconds
    std::optional<std::string> body_txt;             // set by statistics
    int64_t id() const { return row.get("id").integer(); }
    int64_t timestamp() const { return row.get("timestamp").integer(); }
};

/// What is known of one shared file when it is handed to the shared files
/// store: read from a message body by the content reader, or taken from a
/// stored "_shared_files_" row when files are copied between databases.
/// Empty texts mean unknown.
struct ShareMetadata {
    std::string url;       // the content's address on the online service
    std::string docid;     // the service's content id
    std::string category;  // "image", "audio", "video", "file", "sticker", ...
    std::string filename;  // the name the sender's file had
    std::string mimetype;
    std::optional<int64_t> filesize;

    /// The metadata columns of a "_shared_files_" row (or any row with those names).
    static ShareMetadata from_row(const Row& row);
};

}  // namespace parlaverse
