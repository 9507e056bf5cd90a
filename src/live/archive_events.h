#pragma once
// The reading side of an archive import: the JSON's events made into chat
// values and messages, on a thread of its own.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/log.h"
#include "core/read_ahead.h"
#include "live/archive_rows.h"

namespace parlaverse::live {

// Events per batch, and batches queued between the threads: a few thousand
// messages at most, so memory stays flat, and one lock per batch.
inline constexpr size_t READ_BATCH = 256;
inline constexpr size_t READ_BATCHES = 8;

// The reading side of an import: nlohmann's events turned into chat-level
// values and whole messages, queued in batches for the writing side. Runs
// on a thread of its own and touches no database and no log, so everything
// that depends on what was written stays with the writer.
class EventReader : public nlohmann::json_sax<nlohmann::json> {
public:
    EventReader(Channel<ReadBatch>& channel, const std::string& archive);

    /// Reads the stream to its end, then closes the channel; after a failure
    /// the events before it go first and the channel closes with the error.
    /// Returns early, queueing nothing more, once the writer cancels.
    void run(std::istream& stream) noexcept;
    bool null() override;
    bool boolean(bool value) override;
    bool number_integer(number_integer_t value) override;
    bool number_unsigned(number_unsigned_t value) override;
    bool number_float(number_float_t, const string_t& text) override;
    bool string(string_t& value) override;
    bool binary(binary_t&) override;
    bool key(string_t& value) override;
    bool start_object(std::size_t) override;
    bool end_object() override;
    bool start_array(std::size_t) override;
    bool end_array() override;
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override;

private:
    enum class Frame {
        None,
        Root,
        Conversations,
        Conversation,
        ThreadProps,
        MessageList,
        Message,
        MessageProps,
        Ignored
    };
    // The object keys the reader acts on; any other is Other.
    enum class Key {
        Other,
        UserId,
        Conversations,
        Id,
        DisplayName,
        ThreadProperties,
        MessageList,
        Topic,
        Members,
        Properties,
        From,
        Content,
        ArrivalTime,
        EditTime,
        DeleteTime,
        Generated,
        Type
    };
    struct FrameState {
        Frame kind;
        Key key;
    };

    bool emit(ReadEvent::Kind kind);
    bool emit(ReadEvent::Kind kind, const Scalar& value);
    bool flush();
    static Key key_of(const std::string& key);
    bool wanted() const;
    static bool is_message_key(Key key);
    bool scalar(Scalar::Kind kind, std::string_view text, bool flag, int64_t integer);
    bool dispatch();
    void message_value(Key id, const Scalar& value);
    bool end_message();

    Channel<ReadBatch>& m_channel;
    const std::string& m_archive;
    log::Deferral* m_deferral = nullptr;  // of the reading thread
    ReadBatch m_batch;
    std::vector<FrameState> m_frames;
    bool m_in_chat = false;
    std::optional<ParsedMessage> m_message;
    Scalar m_value;  // the value being read
};

}  // namespace parlaverse::live
