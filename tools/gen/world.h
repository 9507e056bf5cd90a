#pragma once
// What a generated database holds, decided before anything is written: the
// account, the people, the chats and the plan of every message. The plan is
// all the database writer and the archive writer read, so both show the same
// history, and the second database of a pair differs only where the plan says.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace parlaverse::gen {

struct GenOptions {
    uint64_t seed = 1;
    int64_t messages = 400;
    int64_t chats = 20;
    int64_t contacts = 24;
    bool old_client = false;
    // Percent of the first database's messages that the second database of
    // a pair also has; the second gets as many of its own as the first lacks.
    int64_t pair_overlap = 95;
};

/// The options of a preset: "tiny", "demo" or "bench"; throws for another name.
GenOptions preset_options(const std::string& preset);

// Type codes of the client's tables.
inline constexpr int CHATS_TYPE_SINGLE = 1;
inline constexpr int CHATS_TYPE_GROUP = 2;
inline constexpr int CHATS_TYPE_CONFERENCE = 4;
inline constexpr int CONTACT_TYPE_NORMAL = 1;
inline constexpr int CONTACT_TYPE_PHONE = 2;
inline constexpr int CONTACT_TYPE_BOT = 10;
inline constexpr int TRANSFER_TYPE_OUTBOUND = 1;
inline constexpr int TRANSFER_TYPE_INBOUND = 2;

struct Person {
    bool is_account = false;
    bool is_contact = false;  // has a Contacts row
    int type = CONTACT_TYPE_NORMAL;
    std::string skypename;  // empty for a phone-only contact
    std::string pstnnumber;
    std::string fullname;
    std::string displayname;
    std::string given_displayname;
    std::string firstname, lastname;
    std::string language, country, province, city;
    std::string phone_home, phone_office, phone_mobile;
    std::string emails, homepage, about, mood_text, rich_mood_text;
    int64_t birthday = 0;  // YYYYMMDD, 0 when not given
    int gender = 0;
    int64_t timezone = 0;  // 86400 plus the offset from UTC in seconds
    std::string avatar;    // stored form, with the client's junk byte; empty for none
    int64_t avatar_timestamp = 0;
    int64_t profile_timestamp = 0;
    bool blocked = false;

    /// skypename, else pstnnumber.
    const std::string& identity() const { return skypename.empty() ? pstnnumber : skypename; }
    /// The name the client shows: given name, full name, display name, identity.
    const std::string& name() const;
};

struct Chat {
    int type = CHATS_TYPE_SINGLE;
    std::string identity;
    std::optional<std::string> displayname;
    std::optional<std::string> given_displayname;
    std::optional<std::string> meta_topic;
    std::optional<std::string> alt_identity;
    std::string meta_picture;       // stored form; empty for none
    std::vector<uint32_t> members;  // people indices, the account first
    uint32_t creator = 0;
    uint32_t partner = 0;        // single chats: the other person
    int64_t start = 0, end = 0;  // span of its messages
    bool bookmarked = false;
    bool thread = false;                   // a newer "19:" chat
    std::optional<uint32_t> linked_older;  // a newer entry: its older entry
    /// Names of the client's chat sessions (Chats rows), oldest first; a
    /// message takes the session of its time.
    std::vector<std::string> sessions;
    std::vector<int64_t> session_starts;
};

/// What a planned message is; the body writer turns each into markup.
enum class Kind : uint8_t {
    // ordinary messages (type 61)
    Text,
    Emoji,
    TypedEmoticons,
    EmoticonMarkup,
    Link,
    Mention,
    Formatting,
    Quote,
    Entities,
    Multiline,
    LongText,
    Card,
    // events
    Topic,
    Picture,
    GroupCreated,
    Added,
    Removed,
    Left,
    UpdateDone,
    UpdateNeed,
    CallStarted,
    CallEnded,
    CallMissed,
    Intro,
    IntroAccepted,
    ShareDetail,
    Blocked,
    Location,
    InfoFiles,
    InfoSms,
    Contacts,
    Sms,
    SmsChunks,
    SmsFailed,
    SmsPlain,
    FileTransfer,
    FileTransferMany,
    FileBodyOnly,
    VideoMessage,
    Birthday,
    SharedImage,
    SharedFile,
    SharedSticker,
    SharedVideo,
    SharedAudio,
    Count
};

/// Which database of a pair holds a message.
enum class Side : uint8_t { Both, LeftOnly, RightOnly };

struct PlannedMessage {
    int64_t timestamp = 0;
    uint32_t seq = 0;  // stable number of the message in the plan: seeds its body
    uint32_t chat = 0;
    uint32_t author = 0;
    uint32_t call = 0;  // call messages: number of their call (a start and its end share it)
    uint16_t millis = 0;
    Kind kind = Kind::Text;
    Side side = Side::Both;
    int8_t shift_hours = 0;  // second database of a pair: its time moved by whole hours
    bool edited = false;
    bool removed = false;
    bool alias = false;        // by the account, under its e-mail alias
    bool right_alias = false;  // the same in the second database of a pair
};

struct World {
    GenOptions options;
    std::string alias;           // the account's e-mail login
    std::vector<Person> people;  // the account first, then contacts, then others
    std::vector<Chat> chats;
    std::vector<PlannedMessage> messages;  // in the order the client stored them

    const Person& account() const { return people[0]; }
};

/// Decides everything from the options; the same options give the same world.
World plan_world(const GenOptions& options);

}  // namespace parlaverse::gen
