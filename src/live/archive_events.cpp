// The JSON of an export archive read event by event into chat values and
// messages, on the reading thread of an import.
#include "live/archive_events.h"

#include <exception>
#include <utility>

#include "core/error.h"
#include "core/text.h"
#include "core/util.h"
#include "identifiers/identifiers.h"
#include "live/archive_kinds.h"
#include "live/skype_export.h"

namespace parlaverse::live {

using identifiers::id_to_identity;
using identifiers::make_message_ids;
using identifiers::parse_service_time;

// Returns false when one of the handler's callbacks returned false; a handler that throws from
// parse_error lets that error through to the caller.
bool export_parse(std::istream& stream, nlohmann::json_sax<nlohmann::json>& sax) {
    // An input iterator over large blocks measured no cheaper than the
    // stream: the lexer's cost is its own per-character work.
    return nlohmann::json::sax_parse(stream, &sax);
}

EventReader::EventReader(Channel<ReadBatch>& channel, const std::string& archive)
    : m_channel(channel), m_archive(archive) {
    m_batch.reserve(READ_BATCH);
}

// Nothing may escape from here: errors reach the writer through the closing of the channel.
void EventReader::run(std::istream& stream) noexcept {
    log::Deferral deferral;
    // Points at a local, so end_message() may use it only while run() is active.
    m_deferral = &deferral;
    std::exception_ptr error;
    try {
        // False comes from a refused push, meaning that the writer has stopped taking batches.
        // There is nobody left to flush or close for.
        if (!export_parse(stream, *this)) return;
    } catch (...) {
        // Handed over only once this handler has ended, so that the
        // writer holds the error alone.
        error = std::current_exception();
    }
    try {
        // Events read before an error still go over first, so the writer gets every complete
        // message ahead of the error.
        if (!flush()) return;
    } catch (...) {
        // The first error is the one reported; a failure of the flush does not cover it.
        if (!error) error = std::current_exception();
    }
    m_channel.close(std::move(error));
}

// SAX events. Values nobody keeps are dropped before anything is made
// of them, and text is swapped rather than moved out of the parser, so
// that its buffer keeps its size from one value to the next.
bool EventReader::null() { return !wanted() || scalar(Scalar::Kind::Null, "", false, 0); }

bool EventReader::boolean(bool value) {
    // An unwanted value answers true, which tells the parser to go on. Only a refused batch turns
    // the answer to false.
    return !wanted() || scalar(Scalar::Kind::Bool, value ? "true" : "false", value, 0);
}

bool EventReader::number_integer(number_integer_t value) {
    return !wanted() || scalar(Scalar::Kind::Integer, std::to_string(value), false, value);
}

bool EventReader::number_unsigned(number_unsigned_t value) {
    return !wanted() ||
           scalar(Scalar::Kind::Integer, std::to_string(value), false, static_cast<int64_t>(value));
}

bool EventReader::number_float(number_float_t, const string_t& text) {
    // Passes the number as the file has it, with the integer left at 0. The separate kind keeps
    // message_value() from taking it for an id or a time.
    return !wanted() || scalar(Scalar::Kind::Float, text, false, 0);
}

bool EventReader::string(string_t& value) {
    if (!wanted()) return true;
    m_value.kind = Scalar::Kind::Text;
    // Only kind and text are set here; flag and integer keep what an earlier value left, so check
    // the kind before reading them.
    m_value.text.swap(value);
    return dispatch();
}

bool EventReader::binary(binary_t&) { return !wanted() || scalar(Scalar::Kind::Null, "", false, 0); }

bool EventReader::key(string_t& value) {
    FrameState& f = m_frames.back();
    // The key stays in its frame until the next one, so that a value, object or array opened after
    // it can be placed. Inside ignored parts no key is classified.
    f.key = f.kind == Frame::Ignored ? Key::Other : key_of(value);
    return true;
}

bool EventReader::start_object(std::size_t) {
    Frame parent = m_frames.empty() ? Frame::None : m_frames.back().kind;
    Key key = m_frames.empty() ? Key::Other : m_frames.back().key;
    // Ignored unless parent and key say otherwise. No rule below has Ignored as parent, so
    // everything nested in an unknown object is ignored with it, whatever its keys are called.
    Frame frame = Frame::Ignored;
    if (parent == Frame::None)
        frame = Frame::Root;
    else if (parent == Frame::Conversations)
        frame = Frame::Conversation;
    else if (parent == Frame::Conversation && key == Key::ThreadProperties)
        frame = Frame::ThreadProps;
    else if (parent == Frame::MessageList)
        frame = Frame::Message;
    else if (parent == Frame::Message && key == Key::Properties)
        frame = Frame::MessageProps;
    // Ignored objects get a frame too, because each end event pops one.
    m_frames.push_back({frame, Key::Other});
    if (frame == Frame::Conversation) {
        m_in_chat = true;
        return emit(ReadEvent::Kind::ChatStart);
    }
    // Starts from an empty message, so nothing of the one before carries over.
    if (frame == Frame::Message) m_message.emplace();
    return true;
}

bool EventReader::end_object() {
    Frame frame = m_frames.back().kind;
    m_frames.pop_back();
    // A message is sent only at its end, since its keys may come in any order.
    if (frame == Frame::Message) return end_message();
    if (frame == Frame::Conversation) {
        m_in_chat = false;
        return emit(ReadEvent::Kind::ChatEnd);
    }
    return true;
}

bool EventReader::start_array(std::size_t) {
    Frame parent = m_frames.empty() ? Frame::None : m_frames.back().kind;
    Key key = m_frames.empty() ? Key::Other : m_frames.back().key;
    Frame frame = Frame::Ignored;
    if (parent == Frame::Root && key == Key::Conversations)
        frame = Frame::Conversations;
    else if (parent == Frame::Conversation && key == Key::MessageList)
        frame = Frame::MessageList;
    // An array at the outermost level also ends up as Ignored here, so such a file yields no
    // events.
    m_frames.push_back({frame, Key::Other});
    // Marks where the messages begin. Chat values that stand after the list in the file reach the
    // writer after its messages.
    if (frame == Frame::MessageList && m_in_chat) return emit(ReadEvent::Kind::MessageList);
    return true;
}

bool EventReader::end_array() {
    m_frames.pop_back();
    return true;
}

bool EventReader::parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    std::string what = e.what();
    // nlohmann's "[json.exception.parse_error.101] " prefix says nothing to a reader.
    if (auto close = what.find("] "); what.rfind("[json.exception", 0) == 0 && close != std::string::npos)
        what.erase(0, close + 2);
    throw Error("JSONDecodeError", "Invalid JSON in " + m_archive + ": " + what);
}

// Queues an event; false once the writer wants no more.
bool EventReader::emit(ReadEvent::Kind kind) {
    m_batch.emplace_back().kind = kind;
    // Until the batch is full this answers true without asking the channel, so a writer that has
    // stopped is noticed only at the next push.
    return m_batch.size() < READ_BATCH || flush();
}

bool EventReader::emit(ReadEvent::Kind kind, const Scalar& value) {
    ReadEvent& event = m_batch.emplace_back();
    event.kind = kind;
    event.value = value;
    return m_batch.size() < READ_BATCH || flush();
}

bool EventReader::flush() {
    if (m_batch.empty()) return true;
    // The exchange leaves a fresh empty vector, since the storage goes away with the batch; that
    // is why room is reserved again below.
    if (!m_channel.push(std::exchange(m_batch, {}))) return false;
    m_batch.reserve(READ_BATCH);
    return true;
}

// The key, told apart by length first: every key of every message goes
// through here.
EventReader::Key EventReader::key_of(const std::string& key) {
    // A new key must be added under its own length, or it is never recognised. Comparison is exact
    // in case: "messageList" is Other, "MessageList" is not.
    switch (key.size()) {
        case 2:
            return key == "id" ? Key::Id : Key::Other;
        case 4:
            return key == "from" ? Key::From : Key::Other;
        case 5:
            return key == "topic" ? Key::Topic : Key::Other;
        case 6:
            return key == "userId" ? Key::UserId : Key::Other;
        case 7:
            return key == "content" ? Key::Content : key == "members" ? Key::Members : Key::Other;
        case 8:
            return key == "edittime" ? Key::EditTime : Key::Other;
        case 10:
            return key == "deletetime" ? Key::DeleteTime : key == "properties" ? Key::Properties : Key::Other;
        case 11:
            return key == "displayName"   ? Key::DisplayName
                   : key == "messagetype" ? Key::Type
                   : key == "MessageList" ? Key::MessageList
                                          : Key::Other;
        case 13:
            return key == "conversations" ? Key::Conversations : Key::Other;
        case 16:
            return key == "threadProperties" ? Key::ThreadProperties : Key::Other;
        case 19:
            return key == "originalarrivaltime" ? Key::ArrivalTime : Key::Other;
        case 21:
            return key == "isserversidegenerated" ? Key::Generated : Key::Other;
        default:
            return Key::Other;
    }
}

// Whether a value at the current place is kept or acted on. A message's
// values are read even in a chat the writer drops, which it then
// ignores: only the writer knows which chats those are.
bool EventReader::wanted() const {
    // Without a frame the value is the whole document, as in a file holding just a number.
    if (m_frames.empty()) return false;
    const FrameState& f = m_frames.back();
    switch (f.kind) {
        case Frame::Root:
            return f.key == Key::UserId;
        case Frame::Conversation:
            return m_in_chat && (f.key == Key::Id || f.key == Key::DisplayName);
        case Frame::ThreadProps:
            return m_in_chat && (f.key == Key::Topic || f.key == Key::Members);
        case Frame::Message:
        case Frame::MessageProps:
            // Once a message is marked to be skipped its other values are dropped, so the first
            // error is the one that is kept. Message and properties share one key list, so
            // "edittime" counts in either place.
            return m_message && !m_message->skip && is_message_key(f.key);
        default:
            return false;
    }
}

// Has to list every key that message_value() handles; a key absent here is dropped by wanted()
// before it gets there.
bool EventReader::is_message_key(Key key) {
    switch (key) {
        case Key::Id:
        case Key::From:
        case Key::DisplayName:
        case Key::Content:
        case Key::ArrivalTime:
        case Key::EditTime:
        case Key::DeleteTime:
        case Key::Generated:
        case Key::Type:
            return true;
        default:
            return false;
    }
}

bool EventReader::scalar(Scalar::Kind kind, std::string_view text, bool flag, int64_t integer) {
    m_value.kind = kind;
    // Assigning into the kept string reuses its buffer from value to value.
    m_value.text.assign(text);
    m_value.flag = flag;
    m_value.integer = integer;
    return dispatch();
}

// Acts on the wanted value in m_value; its text is copied where kept.
bool EventReader::dispatch() {
    const FrameState& f = m_frames.back();
    const Scalar& value = m_value;
    switch (f.kind) {
        case Frame::Root:
            // A "userId" that is not text is passed over without an event.
            return !value.is_text() || emit(ReadEvent::Kind::Account, value);
        case Frame::Conversation:
            // wanted() lets just two keys through in this frame and in the next, so one comparison
            // tells them apart.
            return emit(f.key == Key::Id ? ReadEvent::Kind::ChatId : ReadEvent::Kind::ChatName, value);
        case Frame::ThreadProps:
            return emit(f.key == Key::Topic ? ReadEvent::Kind::Topic : ReadEvent::Kind::Members, value);
        default:
            // Message values only gather in m_message; nothing is sent yet, so the parser can go
            // on.
            message_value(f.key, value);
            return true;
    }
}

void EventReader::message_value(Key id, const Scalar& value) {
    // wanted() has made sure that there is a message.
    ParsedMessage& m = *m_message;
    if (id == Key::Id) {
        // A number is taken by its digits, so 1500000000123 and "1500000000123" give the same ids.
        if (value.is_text() || value.kind == Scalar::Kind::Integer) {
            m.id_text = value.text;
            m.ids = make_message_ids(value.text);
            m.has_ids = true;
        } else {
            m.error = "Error parsing message ID " + value.repr();
            // Skipped with an error text, the message still goes over so that the reason can be
            // logged.
            m.skip = true;
        }
    } else if (id == Key::From) {
        if (!value.is_text()) {
            m.error = "Error parsing message author " + value.repr();
            m.skip = true;
            return;
        }
        m.author = id_to_identity(value.text);
        // An empty author sets no error text, so end_message() drops the message silently.
        if (m.author->empty()) m.skip = true;
    } else if (id == Key::DisplayName) {
        if (value.is_text() && !value.text.empty()) m.from_dispname = value.text;
    } else if (id == Key::Content) {
        if (value.is_text()) m.body = value.text;
    } else if (id == Key::ArrivalTime) {
        // A value that is not text is thrown into the same handler as an unreadable time, so both
        // give one error text.
        try {
            if (!value.is_text()) throw Error("ValueError", "not a text");
            m.millis = parse_service_time(value.text);
        } catch (const std::exception&) {
            m.error = "Error parsing message timestamp " + value.repr();
            m.skip = true;
        }
    } else if (id == Key::EditTime || id == Key::DeleteTime) {
        // The time may be a JSON number or text with blanks around it; both count milliseconds.
        // 1500000000123 is kept as 1500000000 seconds.
        std::optional<int64_t> millis;
        if (value.kind == Scalar::Kind::Integer)
            millis = value.integer;
        else if (value.is_text())
            millis = to_int(std::string(trim(value.text)));
        if (!millis) {
            m.error = fmt::format("Error parsing message {} timestamp {}",
                                  id == Key::EditTime ? "edited" : "deleted", value.repr());
            m.skip = true;
            return;
        }
        m.edited = *millis / 1000;
        if (id == Key::DeleteTime) m.body = std::string();
    } else if (id == Key::Generated) {
        // Only a JSON true counts; the text "true" does not.
        if (value.kind == Scalar::Kind::Bool && value.flag) m.generated = true;
    } else if (id == Key::Type) {
        if (value.is_text()) m.kind = value.text;
    }
}

// A message goes over unless it was skipped without a reason to log.
bool EventReader::end_message() {
    ParsedMessage m = std::move(*m_message);
    // An empty m_message between messages makes wanted() refuse message values there.
    m_message.reset();
    if (m.skip && m.error.empty()) return true;
    if (!m.skip) {
        try {
            // Done on the reading thread, so the writer receives the row ready made.
            prepare_row(m);
        } catch (...) {
            // A failure belongs to its message and travels with it, so the reading of the archive
            // goes on.
            m.failure = std::current_exception();
        }
        // Collected after a failure too, so what was logged before it stays with the message.
        m.logs = m_deferral->take();
    }
    ReadEvent& event = m_batch.emplace_back();
    event.kind = ReadEvent::Kind::Message;
    event.message = std::move(m);
    return m_batch.size() < READ_BATCH || flush();
}

}  // namespace parlaverse::live
