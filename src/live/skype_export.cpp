#include "live/skype_export.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "core/conf.h"
#include "core/error.h"
#include "core/json.h"
#include "core/log.h"
#include "core/read_ahead.h"
#include "core/sql_name.h"
#include "core/text.h"
#include "core/util.h"
#include "db/write_support.h"
#include "identifiers/html_body.h"
#include "identifiers/identifiers.h"
#include "message/share.h"

namespace fs = std::filesystem;

namespace parlaverse::live {

using identifiers::HtmlBody;
using identifiers::id_to_identity;
using identifiers::make_file_body;
using identifiers::make_message_ids;
using identifiers::MessageIds;
using identifiers::parse_service_time;
using identifiers::process_message_edit;

namespace {

constexpr const char* MESSAGES_MEMBER = "messages.json";
// Rows written before the open transaction is committed mid-chat, and the
// least a finished chat must have added before its end commits.
constexpr int64_t BATCH_ROWS = 50000;
constexpr int64_t CHAT_COMMIT_ROWS = 10000;

std::string archive_failure(archive* a, const std::string& what) {
    const char* why = archive_error_string(a);
    return what + (why ? std::string(": ") + why : std::string());
}

// Member names as the archive writes them, without a leading "./".
std::string member_name(archive_entry* entry) {
    const char* raw = archive_entry_pathname(entry);
    std::string name = raw ? raw : "";
    while (name.rfind("./", 0) == 0) name.erase(0, 2);
    return name;
}

// A plain TAR read with libarchive; no compression filters, so that nothing
// in an archive ever starts a decompressor program.
archive* open_tar(const fs::path& path) {
    archive* a = archive_read_new();
    if (!a) throw Error("MemoryError", "could not allocate archive reader");
    archive_read_support_format_tar(a);
    if (archive_read_open_filename(a, path.c_str(), 1 << 16) != ARCHIVE_OK) {
        archive_read_free(a);
        return nullptr;
    }
    return a;
}

bool next_header(archive* a, archive_entry** entry) {
    int rc = archive_read_next_header(a, entry);
    return rc == ARCHIVE_OK || rc == ARCHIVE_WARN;
}

// The data of the current TAR member as a stream buffer.
class ArchiveBuf : public std::streambuf {
public:
    explicit ArchiveBuf(archive* a) : m_archive(a), m_buffer(1 << 16) {}
    ~ArchiveBuf() override { archive_read_free(m_archive); }
    ArchiveBuf(const ArchiveBuf&) = delete;
    ArchiveBuf& operator=(const ArchiveBuf&) = delete;

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        la_ssize_t n = archive_read_data(m_archive, m_buffer.data(), m_buffer.size());
        if (n < 0) throw Error("OSError", archive_failure(m_archive, "Error reading archive"));
        if (n == 0) return traits_type::eof();
        setg(m_buffer.data(), m_buffer.data(), m_buffer.data() + n);
        return traits_type::to_int_type(*gptr());
    }

private:
    archive* m_archive;
    std::vector<char> m_buffer;
};

class ArchiveStream : public std::istream {
public:
    explicit ArchiveStream(archive* a) : std::istream(nullptr), m_buf(a) { rdbuf(&m_buf); }

private:
    ArchiveBuf m_buf;
};

// Whether text holds needle (lower-case ASCII) in any case. Compares only
// where the first character matches: run for every message body.
bool contains_nocase(const std::string& text, std::string_view needle) {
    if (needle.empty()) return true;
    if (needle.size() > text.size()) return false;
    const char lower = needle[0];
    const char upper = lower >= 'a' && lower <= 'z' ? static_cast<char>(lower - 'a' + 'A') : lower;
    for (size_t i = 0, last = text.size() - needle.size(); i <= last; ++i)
        if ((text[i] == lower || text[i] == upper) &&
            strncasecmp(text.data() + i + 1, needle.data() + 1, needle.size() - 1) == 0)
            return true;
    return false;
}

// A JSON scalar as the reader meets it.
struct Scalar {
    enum class Kind { Null, Bool, Integer, Float, Text } kind = Kind::Null;
    std::string text;  // the text, or the value's JSON form
    bool flag = false;
    int64_t integer = 0;

    bool is_text() const { return kind == Kind::Text; }
    /// %r form for log lines.
    std::string repr() const { return kind == Kind::Text ? quote_repr(text) : text; }
};

// The files of the archive's media folder by name: for a TAR its members,
// found by one pass over the headers and read straight from the TAR file
// where their bytes lie; for a plain JSON file the folder "media" beside it.
// Names from the archive are keys only, never paths.
class MediaIndex {
public:
    MediaIndex(fs::path archive, bool tar) : m_archive(std::move(archive)), m_tar(tar) {}
    ~MediaIndex() {
        if (m_fd >= 0) ::close(m_fd);
    }
    MediaIndex(const MediaIndex&) = delete;
    MediaIndex& operator=(const MediaIndex&) = delete;

    /// The metadata map and content of a content id; absent when any piece is missing.
    std::optional<std::pair<Json, std::string>> lookup(const std::string& docid) {
        if (docid.empty()) return std::nullopt;
        build();
        std::string meta_name = docid + ".json";
        auto meta = first_from(meta_name);
        if (meta == m_entries.end() || name_of(*meta) != meta_name) return std::nullopt;
        // The first name in order that starts with the prefix.
        std::string prefix = docid + ".1";
        auto content = first_from(prefix);
        if (content == m_entries.end() || name_of(*content).substr(0, prefix.size()) != prefix) return std::nullopt;
        auto json = parse_json(read(*meta));
        if (!json || !json->is_object() || json->empty()) return std::nullopt;
        return std::make_pair(std::move(*json), read(*content));
    }

private:
    // One file: its name in one buffer for all names (an archive may hold
    // tens of thousands), and where its content is.
    struct Entry {
        uint32_t offset, size;
        uint32_t member;   // place among the TAR's headers
        bool sparse;       // a sparse member's bytes do not lie in one piece
        int64_t data = 0;  // where the content starts in the TAR
        int64_t length = 0;
    };

    std::string_view name_of(const Entry& e) const {
        return std::string_view(m_names).substr(e.offset, e.size);
    }
    std::vector<Entry>::const_iterator first_from(std::string_view name) const {
        return std::lower_bound(m_entries.begin(), m_entries.end(), name,
                                [&](const Entry& e, std::string_view n) { return name_of(e) < n; });
    }
    void add(std::string_view name, Entry entry) {
        if (m_names.size() + name.size() > UINT32_MAX) throw Error("OSError", "too many media files in the archive");
        entry.offset = static_cast<uint32_t>(m_names.size());
        entry.size = static_cast<uint32_t>(name.size());
        m_entries.push_back(entry);
        m_names += name;
    }

    std::string read(const Entry& e) {
        if (!m_tar) return read_file(m_archive.parent_path() / "media" / std::string(name_of(e)));
        if (e.sparse) return read_member(e.member);
        if (m_fd < 0) {
            m_fd = ::open(m_archive.c_str(), O_RDONLY | O_CLOEXEC);
            if (m_fd < 0)
                throw Error("OSError", "could not open " + m_archive.string() + ": " + std::strerror(errno));
        }
        std::string out(static_cast<size_t>(e.length), '\0');
        size_t done = 0;
        while (done < out.size()) {
            ssize_t n =
                ::pread(m_fd, out.data() + done, out.size() - done, static_cast<off_t>(e.data + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                throw Error("OSError", "Error reading archive: " + m_archive.string() + " ends early");
            done += static_cast<size_t>(n);
        }
        return out;
    }

    static std::string read_file(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw Error("OSError", "could not read " + path.string());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // A member read through libarchive from the start: only for sparse
    // members, which no export holds.
    std::string read_member(uint32_t member) {
        archive* a = open_tar(m_archive);
        if (!a) throw Error("OSError", "could not open " + m_archive.string());
        std::string out;
        archive_entry* entry = nullptr;
        try {
            for (uint32_t i = 0; next_header(a, &entry); ++i) {
                if (i != member) {
                    archive_read_data_skip(a);
                    continue;
                }
                char chunk[1 << 16];
                la_ssize_t n;
                while ((n = archive_read_data(a, chunk, sizeof chunk)) > 0)
                    out.append(chunk, static_cast<size_t>(n));
                if (n < 0) throw Error("OSError", archive_failure(a, "Error reading archive"));
                break;
            }
        } catch (...) {
            archive_read_free(a);
            throw;
        }
        archive_read_free(a);
        return out;
    }

    void build() {
        if (m_built) return;
        m_built = true;
        if (m_tar)
            list_members();
        else
            list_folder();
        // Sorted by name; of a name given twice, the last one counts. Sorted
        // and thinned in place: an archive may hold tens of thousands of
        // media files, and a second copy would double the index's peak.
        std::sort(m_entries.begin(), m_entries.end(), [&](const Entry& a, const Entry& b) {
            int order = name_of(a).compare(name_of(b));
            return order != 0 ? order < 0 : a.member < b.member;
        });
        size_t kept = 0;
        for (size_t i = 0; i < m_entries.size(); ++i)
            if (i + 1 == m_entries.size() || name_of(m_entries[i]) != name_of(m_entries[i + 1]))
                m_entries[kept++] = m_entries[i];
        m_entries.resize(kept);
    }

    void list_folder() {
        fs::path folder = m_archive.parent_path() / "media";
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) return;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            // Links could lead anywhere on the disk; only real files count.
            std::error_code sec;
            if (!fs::is_regular_file(entry.symlink_status(sec))) continue;
            add(entry.path().filename().string(), {});
        }
    }

    // Headers only: the data is skipped (a seek in a plain file), and what
    // a lookup needs is read later from where it lies, never copied first.
    void list_members() {
        archive* a = open_tar(m_archive);
        if (!a) return;
        archive_entry* entry = nullptr;
        for (uint32_t member = 0; next_header(a, &entry); ++member) {
            std::string name = member_name(entry);
            // Only files directly in "media".
            if (archive_entry_filetype(entry) == AE_IFREG && name.rfind("media/", 0) == 0 &&
                name.find('/', 6) == std::string::npos && name.size() > 6) {
                Entry e{};
                e.member = member;
                e.sparse = archive_entry_sparse_count(entry) > 0;
                // With no filter, the bytes consumed so far end at the data.
                e.data = archive_filter_bytes(a, 0);
                e.length = archive_entry_size(entry);
                add(std::string_view(name).substr(6), e);
            }
            archive_read_data_skip(a);
        }
        archive_read_free(a);
    }

    fs::path m_archive;
    bool m_tar;
    bool m_built = false;
    int m_fd = -1;
    std::string m_names;
    std::vector<Entry> m_entries;
};

}  // namespace

// Opening and reading

std::unique_ptr<std::istream> export_open(const fs::path& path) {
    if (archive* a = open_tar(path)) {
        archive_entry* entry = nullptr;
        while (next_header(a, &entry)) {
            if (member_name(entry) == MESSAGES_MEMBER && archive_entry_filetype(entry) == AE_IFREG)
                return std::make_unique<ArchiveStream>(a);
            archive_read_data_skip(a);
        }
        archive_read_free(a);
    }
    auto file = std::make_unique<std::ifstream>(path, std::ios::binary);
    if (!*file) throw Error("FileNotFoundError", "No such file or directory: " + quote_repr(path.string()));
    return file;
}

namespace {

// Reads until the top-level "userId".
class AccountSax : public nlohmann::json_sax<nlohmann::json> {
public:
    std::optional<std::string> account;

    bool null() override { return scalar(nullptr); }
    bool boolean(bool) override { return scalar(nullptr); }
    bool number_integer(number_integer_t) override { return scalar(nullptr); }
    bool number_unsigned(number_unsigned_t) override { return scalar(nullptr); }
    bool number_float(number_float_t, const string_t&) override { return scalar(nullptr); }
    bool string(string_t& value) override { return scalar(&value); }
    bool binary(binary_t&) override { return scalar(nullptr); }
    bool start_object(std::size_t) override { return ++m_depth, true; }
    bool end_object() override { return --m_depth, true; }
    bool start_array(std::size_t) override { return ++m_depth, true; }
    bool end_array() override { return --m_depth, true; }
    bool key(string_t& value) override {
        m_key = value;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        throw Error("JSONDecodeError", e.what());
    }

private:
    bool scalar(const std::string* value) {
        if (m_depth != 1 || m_key != "userId") return true;
        if (value) account = id_to_identity(*value);
        m_found = true;
        return false;  // read no further
    }
    int m_depth = 0;
    std::string m_key;
    bool m_found = false;
};

}  // namespace

bool export_parse(std::istream& stream, nlohmann::json_sax<nlohmann::json>& sax) {
    // An input iterator over large blocks measured no cheaper than the
    // stream: the lexer's cost is its own per-character work.
    return nlohmann::json::sax_parse(stream, &sax);
}

std::optional<std::string> export_get_account(const fs::path& path) {
    auto stream = export_open(path);
    AccountSax sax;
    export_parse(*stream, sax);
    if (sax.account && sax.account->empty()) return std::nullopt;
    return sax.account;
}

// SkypeExport

fs::path SkypeExport::make_database_path(const std::optional<fs::path>& db_path) {
    if (db_path) return *db_path;
    std::string pattern = (fs::temp_directory_path() / "parlaverse_export_XXXXXX.db").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    int fd = mkstemps(buffer.data(), 3);
    if (fd < 0) throw Error("OSError", "could not create a temporary database file");
    ::close(fd);
    return fs::path(buffer.data());
}

SkypeExport::SkypeExport(const fs::path& archive, const std::optional<fs::path>& db_path)
    : SkypeDatabase(make_database_path(db_path), true, true), m_temporary(!db_path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(archive, ec);
    m_archive = (ec ? archive : absolute).string();
    try {
        ensure_schema();
        struct stat st {};
        if (::stat(m_archive.c_str(), &st) == 0) set_fileinfo(st.st_size, st.st_mtime);
    } catch (...) {
        close();
        throw;
    }
}

SkypeExport::~SkypeExport() {
    try {
        close();
    } catch (...) {
    }
}

void SkypeExport::close() {
    SkypeDatabase::close();
    if (m_temporary) {
        std::error_code ec;
        fs::remove(filename(), ec);
    }
}

namespace {

// The message row as written.
struct MessageRow {
    int64_t id = 0;
    std::optional<int64_t> pk_id;
    std::optional<std::string> guid;
    std::string author;
    std::optional<std::string> from_dispname, body, edited_by, dialog_partner, identities;
    int64_t millis = 0;
    int64_t timestamp = 0;
    std::optional<int64_t> edited;
    int chatmsg_type = 3;
    int type = 61;
};

// A message's values as read, before anything is made of them.
struct ParsedMessage {
    bool skip = false;
    bool generated = false;
    bool has_ids = false;
    MessageIds ids;
    std::string id_text;
    std::optional<std::string> author, from_dispname, body, kind;
    std::optional<int64_t> millis, edited;
    // Why a value made the message skipped; logged by the writing side with
    // the chat's identity, in the order the reading met it.
    std::string error;
    // Made on the reading thread for a message not skipped: the row, what
    // making it logged, and its failure, all for the writer to act on.
    std::optional<MessageRow> row;
    std::vector<log::Record> logs;
    std::exception_ptr failure;
};

// What the reading thread hands to the writing one, in the order read: the
// chat-level values as they come and each message whole.
struct ReadEvent {
    enum class Kind : uint8_t {
        Account,
        ChatStart,
        ChatId,
        ChatName,
        Topic,
        Members,
        MessageList,
        Message,
        ChatEnd
    };
    Kind kind = Kind::Account;
    Scalar value;  // of Account, ChatId, ChatName, Topic, Members
    ParsedMessage message;
};
using ReadBatch = std::vector<ReadEvent>;

// The kind table: the row's type codes, and what some kinds carry in their
// bodies. Pure, so the reading thread runs it.
std::optional<std::string> target_identities(const HtmlBody& html) {
    std::string out;
    for (const GumboNode* node : html.all("target")) {
        std::string identity = id_to_identity(std::string(trim(HtmlBody::text(node))));
        if (identity.empty()) continue;
        out += (out.empty() ? "" : " ") + identity;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

void apply_kind(MessageRow& row, const std::string& kind) {
    // The kinds below may replace row.body while reading it, so they read
    // a copy; plain text, nearly every message, needs none.
    static const std::string NONE;
    const std::string body = row.body && kind != "Text" && kind != "RichText" ? *row.body : NONE;
    auto author_from = [&](const HtmlBody& html) {
        const GumboNode* initiator = html.first("initiator");
        if (!initiator) return false;
        std::string author = id_to_identity(std::string(trim(HtmlBody::text(initiator))));
        if (!author.empty()) row.author = author;
        return true;
    };
    if (kind == "Event/Call") {
        row.chatmsg_type = 18;
        row.type = body.find("type=\"ended\"") != std::string::npos ? 39 : 30;
    } else if (kind == "RichText/Contacts") {
        row.chatmsg_type = 7, row.type = 63;
    } else if (kind == "RichText/UriObject") {
        row.chatmsg_type = 7, row.type = 201;
    } else if (kind == "RichText/Media_GenericFile") {
        row.chatmsg_type = 7, row.type = 68;
        if (body.empty()) return;  // a deleted file message has nothing to rebuild
        HtmlBody html(body);
        const GumboNode* uri = html.first("uriobject");
        auto url = HtmlBody::attribute(uri, "url");
        if (!url) url = HtmlBody::attribute(uri, "uri");
        if (!uri || !url) {
            log::error("Error parsing file from {}.", body);
            return;
        }
        std::string name = HtmlBody::attribute(html.first("originalname"), "v").value_or("");
        std::string size = HtmlBody::attribute(html.first("filesize"), "v").value_or("0");
        row.body = make_file_body(size, *url, name);
    } else if (kind == "ThreadActivity/TopicUpdate") {
        row.chatmsg_type = 5, row.type = 2;
        HtmlBody html(body);
        author_from(html);
        const GumboNode* value = html.first("value");
        if (!value) {
            log::error("Error parsing topic from {}.", body);
            return;
        }
        row.body = HtmlBody::text(value);
    } else if (kind == "ThreadActivity/AddMember") {
        row.chatmsg_type = 8, row.type = 10;
        HtmlBody html(body);
        if (!author_from(html)) log::error("Error parsing author from {}.", body);
        if (auto targets = target_identities(html))
            row.identities = *targets;
        else
            log::error("Error parsing identities from {}.", body);
    } else if (kind == "ThreadActivity/DeleteMember") {
        HtmlBody html(body);
        if (!author_from(html)) log::error("Error parsing author from {}.", body);
        auto targets = target_identities(html);
        if (!targets) log::error("Error parsing identities from {}.", body);
        bool leaving = targets && *targets == row.author;
        row.chatmsg_type = leaving ? 4 : 11;
        row.type = leaving ? 13 : 12;
        if (!leaving && targets) row.identities = *targets;
    } else if (kind == "RichText/Location") {
        row.chatmsg_type = 7, row.type = 60;
    } else if (kind == "ThreadActivity/PictureUpdate") {
        row.chatmsg_type = 15, row.type = 2;
        HtmlBody html(body);
        if (!author_from(html)) log::error("Error parsing author from {}.", body);
    } else if (kind == "RichText/Media_Video" || kind == "RichText/Media_AudioMsg") {
        row.chatmsg_type = 3, row.type = 253;
    }
}

bool known_kind(const std::string& kind) {
    static const std::set<std::string> KINDS = {"Event/Call",
                                                "RichText/Contacts",
                                                "RichText/UriObject",
                                                "RichText/Media_GenericFile",
                                                "ThreadActivity/TopicUpdate",
                                                "ThreadActivity/AddMember",
                                                "ThreadActivity/DeleteMember",
                                                "RichText/Location",
                                                "ThreadActivity/PictureUpdate",
                                                "RichText/Media_Video",
                                                "RichText/Media_AudioMsg",
                                                "Text",
                                                "RichText",
                                                "InviteFreeRelationshipChanged/Initialized",
                                                "RichText/Media_Card"};
    return KINDS.count(kind) > 0;
}

// What of a message's row depends on the message alone: its kind's codes,
// the body rebuilt, edit versions read; the rest depends on what was
// written before and is left to the writer. Leaves m.row absent when the
// message is dropped.
void prepare_row(ParsedMessage& m) {
    if (!m.kind || !known_kind(*m.kind)) return;
    if (!m.author || !m.millis) return;
    MessageRow row;
    if (m.has_ids) {
        row.pk_id = m.ids.pk_id;
        row.guid = m.ids.guid;
    }
    row.author = std::move(*m.author);
    row.from_dispname = std::move(m.from_dispname);
    row.body = std::move(m.body);
    row.millis = *m.millis;
    row.edited = m.edited;
    apply_kind(row, *m.kind);
    if (row.edited) row.edited_by = row.author;
    if (m.generated && row.body.value_or("").empty() && !row.edited) return;

    int64_t timestamp = row.millis >= 0 ? row.millis / 1000 : -((-row.millis + 999) / 1000);
    if (row.body && row.body->find("<e_m") != std::string::npos) {
        Row r;
        r.set("body_xml", Value(*row.body));
        r.set("author", Value(row.author));
        r.set("timestamp", Value(timestamp));
        r.set("timestamp__ms", Value(row.millis));
        r.set("edited_timestamp", row.edited ? Value(*row.edited) : Value());
        r.set("edited_by", row.edited_by ? Value(*row.edited_by) : Value());
        process_message_edit(r);
        row.body = r.get("body_xml").text();
        timestamp = r.get("timestamp").integer();
        row.millis = r.get("timestamp__ms").integer();
        if (!r.get("edited_timestamp").is_null()) row.edited = r.get("edited_timestamp").integer();
        if (!r.get("edited_by").is_null()) row.edited_by = r.get("edited_by").text();
    }
    row.timestamp = timestamp;
    m.row = std::move(row);
}

// Events per batch, and batches queued between the threads: a few thousand
// messages at most, so memory stays flat, and one lock per batch.
constexpr size_t READ_BATCH = 256;
constexpr size_t READ_BATCHES = 8;

// The reading side of an import: nlohmann's events turned into chat-level
// values and whole messages, queued in batches for the writing side. Runs
// on a thread of its own and touches no database and no log, so everything
// that depends on what was written stays with the writer.
class EventReader : public nlohmann::json_sax<nlohmann::json> {
public:
    EventReader(Channel<ReadBatch>& channel, const std::string& archive)
        : m_channel(channel), m_archive(archive) {
        m_batch.reserve(READ_BATCH);
    }

    /// Reads the stream to its end, then closes the channel; after a failure
    /// the events before it go first and the channel closes with the error.
    /// Returns early, queueing nothing more, once the writer cancels.
    void run(std::istream& stream) noexcept {
        log::Deferral deferral;
        m_deferral = &deferral;
        std::exception_ptr error;
        try {
            if (!export_parse(stream, *this)) return;
        } catch (...) {
            // Handed over only once this handler has ended, so that the
            // writer holds the error alone.
            error = std::current_exception();
        }
        try {
            if (!flush()) return;
        } catch (...) {
            if (!error) error = std::current_exception();
        }
        m_channel.close(std::move(error));
    }

    // SAX events. Values nobody keeps are dropped before anything is made
    // of them, and text is swapped rather than moved out of the parser, so
    // that its buffer keeps its size from one value to the next.
    bool null() override { return !wanted() || scalar(Scalar::Kind::Null, "", false, 0); }
    bool boolean(bool value) override {
        return !wanted() || scalar(Scalar::Kind::Bool, value ? "true" : "false", value, 0);
    }
    bool number_integer(number_integer_t value) override {
        return !wanted() || scalar(Scalar::Kind::Integer, std::to_string(value), false, value);
    }
    bool number_unsigned(number_unsigned_t value) override {
        return !wanted() ||
               scalar(Scalar::Kind::Integer, std::to_string(value), false, static_cast<int64_t>(value));
    }
    bool number_float(number_float_t, const string_t& text) override {
        return !wanted() || scalar(Scalar::Kind::Float, text, false, 0);
    }
    bool string(string_t& value) override {
        if (!wanted()) return true;
        m_value.kind = Scalar::Kind::Text;
        m_value.text.swap(value);
        return dispatch();
    }
    bool binary(binary_t&) override { return !wanted() || scalar(Scalar::Kind::Null, "", false, 0); }
    bool key(string_t& value) override {
        FrameState& f = m_frames.back();
        f.key = f.kind == Frame::Ignored ? Key::Other : key_of(value);
        return true;
    }
    bool start_object(std::size_t) override {
        Frame parent = m_frames.empty() ? Frame::None : m_frames.back().kind;
        Key key = m_frames.empty() ? Key::Other : m_frames.back().key;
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
        m_frames.push_back({frame, Key::Other});
        if (frame == Frame::Conversation) {
            m_in_chat = true;
            return emit(ReadEvent::Kind::ChatStart);
        }
        if (frame == Frame::Message) m_message.emplace();
        return true;
    }
    bool end_object() override {
        Frame frame = m_frames.back().kind;
        m_frames.pop_back();
        if (frame == Frame::Message) return end_message();
        if (frame == Frame::Conversation) {
            m_in_chat = false;
            return emit(ReadEvent::Kind::ChatEnd);
        }
        return true;
    }
    bool start_array(std::size_t) override {
        Frame parent = m_frames.empty() ? Frame::None : m_frames.back().kind;
        Key key = m_frames.empty() ? Key::Other : m_frames.back().key;
        Frame frame = Frame::Ignored;
        if (parent == Frame::Root && key == Key::Conversations)
            frame = Frame::Conversations;
        else if (parent == Frame::Conversation && key == Key::MessageList)
            frame = Frame::MessageList;
        m_frames.push_back({frame, Key::Other});
        if (frame == Frame::MessageList && m_in_chat) return emit(ReadEvent::Kind::MessageList);
        return true;
    }
    bool end_array() override {
        m_frames.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        std::string what = e.what();
        // nlohmann's "[json.exception.parse_error.101] " prefix says nothing to a reader.
        if (auto close = what.find("] "); what.rfind("[json.exception", 0) == 0 && close != std::string::npos)
            what.erase(0, close + 2);
        throw Error("JSONDecodeError", "Invalid JSON in " + m_archive + ": " + what);
    }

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

    // Queues an event; false once the writer wants no more.
    bool emit(ReadEvent::Kind kind) {
        m_batch.emplace_back().kind = kind;
        return m_batch.size() < READ_BATCH || flush();
    }
    bool emit(ReadEvent::Kind kind, const Scalar& value) {
        ReadEvent& event = m_batch.emplace_back();
        event.kind = kind;
        event.value = value;
        return m_batch.size() < READ_BATCH || flush();
    }
    bool flush() {
        if (m_batch.empty()) return true;
        if (!m_channel.push(std::exchange(m_batch, {}))) return false;
        m_batch.reserve(READ_BATCH);
        return true;
    }

    // The key, told apart by length first: every key of every message goes
    // through here.
    static Key key_of(const std::string& key) {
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
                return key == "deletetime"   ? Key::DeleteTime
                       : key == "properties" ? Key::Properties
                                             : Key::Other;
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
    bool wanted() const {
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
                return m_message && !m_message->skip && is_message_key(f.key);
            default:
                return false;
        }
    }
    static bool is_message_key(Key key) {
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

    bool scalar(Scalar::Kind kind, std::string_view text, bool flag, int64_t integer) {
        m_value.kind = kind;
        m_value.text.assign(text);
        m_value.flag = flag;
        m_value.integer = integer;
        return dispatch();
    }

    // Acts on the wanted value in m_value; its text is copied where kept.
    bool dispatch() {
        const FrameState& f = m_frames.back();
        const Scalar& value = m_value;
        switch (f.kind) {
            case Frame::Root:
                return !value.is_text() || emit(ReadEvent::Kind::Account, value);
            case Frame::Conversation:
                return emit(f.key == Key::Id ? ReadEvent::Kind::ChatId : ReadEvent::Kind::ChatName, value);
            case Frame::ThreadProps:
                return emit(f.key == Key::Topic ? ReadEvent::Kind::Topic : ReadEvent::Kind::Members, value);
            default:
                message_value(f.key, value);
                return true;
        }
    }

    void message_value(Key id, const Scalar& value) {
        ParsedMessage& m = *m_message;
        if (id == Key::Id) {
            if (value.is_text() || value.kind == Scalar::Kind::Integer) {
                m.id_text = value.text;
                m.ids = make_message_ids(value.text);
                m.has_ids = true;
            } else {
                m.error = "Error parsing message ID " + value.repr();
                m.skip = true;
            }
        } else if (id == Key::From) {
            if (!value.is_text()) {
                m.error = "Error parsing message author " + value.repr();
                m.skip = true;
                return;
            }
            m.author = id_to_identity(value.text);
            if (m.author->empty()) m.skip = true;
        } else if (id == Key::DisplayName) {
            if (value.is_text() && !value.text.empty()) m.from_dispname = value.text;
        } else if (id == Key::Content) {
            if (value.is_text()) m.body = value.text;
        } else if (id == Key::ArrivalTime) {
            try {
                if (!value.is_text()) throw Error("ValueError", "not a text");
                m.millis = parse_service_time(value.text);
            } catch (const std::exception&) {
                m.error = "Error parsing message timestamp " + value.repr();
                m.skip = true;
            }
        } else if (id == Key::EditTime || id == Key::DeleteTime) {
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
            if (value.kind == Scalar::Kind::Bool && value.flag) m.generated = true;
        } else if (id == Key::Type) {
            if (value.is_text()) m.kind = value.text;
        }
    }

    // A message goes over unless it was skipped without a reason to log.
    bool end_message() {
        ParsedMessage m = std::move(*m_message);
        m_message.reset();
        if (m.skip && m.error.empty()) return true;
        if (!m.skip) {
            try {
                prepare_row(m);
            } catch (...) {
                m.failure = std::current_exception();
            }
            m.logs = m_deferral->take();
        }
        ReadEvent& event = m_batch.emplace_back();
        event.kind = ReadEvent::Kind::Message;
        event.message = std::move(m);
        return m_batch.size() < READ_BATCH || flush();
    }

    Channel<ReadBatch>& m_channel;
    const std::string& m_archive;
    log::Deferral* m_deferral = nullptr;  // of the reading thread
    ReadBatch m_batch;
    std::vector<FrameState> m_frames;
    bool m_in_chat = false;
    std::optional<ParsedMessage> m_message;
    Scalar m_value;  // the value being read
};

}  // namespace

// The writing side of an import: the reading thread's events made into
// rows, contacts, participants and shared files, on the thread that runs
// export_read. One object per export_read.
class SkypeExport::Reader {
public:
    Reader(SkypeExport& db, const ExportProgress& progress, bool tar)
        : m_db(db),
          m_progress(progress),
          m_media(db.m_archive, tar),
          m_log_sql(conf::get_bool("LogSQL")),
          m_share(conf::get_bool("ShareDirectoryEnabled")) {
        // The rows only append to tables without indexes, so a page cache
        // of 8 MiB holds every page an insert touches; a larger one would
        // only fill with pages written before and grow with the archive.
        db.connection().exec("PRAGMA cache_size = -8192");
        auto columns = db.get_table_columns("messages");
        m_messages.emplace(db.connection(), format_sql_name("Messages"), MESSAGE_COLUMNS, columns, m_log_sql);
        m_participants.emplace(db.connection(), format_sql_name("Participants"),
                               std::vector<std::string>{"is_permanent", "convo_id", "identity"},
                               db.get_table_columns("participants"), m_log_sql);
        if (db.account()) m_account = db.id().value_or("");
        if (m_share) {
            // The store looks up each message's file by message id; without an
            // index every lookup would read all files stored so far.
            db.ensure_internal_schema();
            db.connection().exec("CREATE INDEX IF NOT EXISTS " + std::string(SHARE_INDEX) +
                                 " ON _shared_files_ (msg_id)");
            m_files.emplace(db);
        }
    }
    ~Reader() {
        if (!m_share) return;
        try {
            m_scope.reset();
            m_db.connection().exec("DROP INDEX IF EXISTS " + std::string(SHARE_INDEX));
        } catch (...) {
        }
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    /// Commits what was written so far.
    void commit() {
        if (m_scope) m_scope->commit();
        m_scope.reset();
        // The store keeps each stored file's row; an import has no use for
        // them. Only those go: a whole refresh would count every table's rows,
        // reading the whole file at every commit.
        if (m_files_cached) m_db.clear_cache_rows("_shared_files_");
        m_files_cached = false;
        m_batch = 0;
    }
    /// After a failure: the chat being read keeps what was read of it.
    void abort() noexcept {
        try {
            if (m_chat) end_chat();
            commit();
        } catch (...) {
        }
    }
    /// Ends the reading: the final counts to the callback.
    void finish() {
        commit();
        if (m_progress && !m_stopped) m_progress(counts_record());
    }

    /// Writes what the reading thread queues until it ends: false when the
    /// progress callback stopped the reading. The reading thread's failure
    /// is thrown after everything read before it is written.
    bool write(Channel<ReadBatch>& channel) {
        while (auto batch = channel.pop())
            for (ReadEvent& event : *batch)
                if (!apply(event)) return false;
        return true;
    }

private:
    struct ContactState {
        int64_t id = 0;
        bool created = false;  // by this reader
        bool named = false;
    };
    struct Chat {
        int64_t id = 0;
        bool skip = false;
        std::string identity;
        int type = 0;
        std::optional<std::string> displayname, topic;
        std::set<std::string> participants;
        bool members_done = false;
        int64_t messages = 0;
        std::map<std::pair<std::string, int64_t>, int64_t> edits;  // (author, time) to row id
    };
    static constexpr const char* SHARE_INDEX = "_parlaverse_import_shared_files_msg_id";
    static inline const std::vector<std::string> MESSAGE_COLUMNS = {
        "is_permanent",  "convo_id",       "pk_id",        "guid",          "author",
        "from_dispname", "body_xml",       "timestamp",    "timestamp__ms", "edited_timestamp",
        "edited_by",     "dialog_partner", "chatmsg_type", "type",          "identities"};

    // Writing

    void begin_write() {
        if (!m_scope) m_scope.emplace(m_db);
        ++m_batch;
    }
    void after_write() {
        if (m_batch >= BATCH_ROWS) commit();
    }
    std::optional<Cursor> execute(const std::string& sql, std::vector<Value> params) {
        begin_write();
        return m_db.execute(sql, params, m_log_sql);
    }

    WorkRecord counts_record() const {
        std::map<std::string, int64_t> counts{{"chats", m_chats}, {"messages", m_message_count}};
        if (m_shared_files) counts["shared_files"] = m_shared_files;
        WorkRecord record;
        record.set("counts", counts);
        return record;
    }
    // Reports after a change of the counts; false to stop.
    bool report(bool new_chat) {
        if (!m_progress) return true;
        if (!new_chat && (m_message_count == 0 || m_message_count % 10 != 0)) return true;
        if (m_progress(counts_record())) return true;
        m_stopped = true;
        if (m_chat) end_chat();
        commit();
        return false;
    }

    bool is_known(const std::string& identity) const {
        return identity == m_account || m_contacts.count(identity) > 0;
    }
    void ensure_contact(const std::string& identity, const std::optional<std::string>& name = std::nullopt) {
        if (identity.empty() || is_known(identity)) return;
        std::vector<std::string> columns = {"skypename", "is_permanent"};
        std::vector<Value> values = {Value(identity), Value(1)};
        if (identity.rfind("28:", 0) == 0) {
            columns.push_back("type");
            values.emplace_back(10);
        }
        if (name && !name->empty()) {
            columns.push_back("displayname");
            values.emplace_back(*name);
        }
        std::string marks;
        for (size_t i = 0; i < values.size(); ++i) marks += i ? ", ?" : "?";
        execute("INSERT INTO Contacts (" + write::quoted_list(columns) + ") VALUES (" + marks + ")",
                std::move(values))
            ->run();
        m_contacts[identity] = {m_db.connection().last_insert_rowid(), true, name && !name->empty()};
        after_write();
    }
    void ensure_participant(Chat& chat, const std::string& identity) {
        if (identity.empty() || chat.participants.count(identity)) return;
        begin_write();
        m_participants->insert({Value(1), Value(chat.id), Value(identity)});
        chat.participants.insert(identity);
        after_write();
    }

    // Events

    bool apply(ReadEvent& event) {
        const Scalar& value = event.value;
        switch (event.kind) {
            case ReadEvent::Kind::Account:
                set_account(value.text);
                break;
            case ReadEvent::Kind::ChatStart:
                return start_chat();
            case ReadEvent::Kind::ChatId:
                chat_id(value);
                break;
            case ReadEvent::Kind::ChatName:
                if (value.is_text()) m_chat->displayname = value.text;
                break;
            case ReadEvent::Kind::Topic:
                if (value.is_text()) m_chat->topic = value.text;
                break;
            case ReadEvent::Kind::Members:
                chat_members(value);
                break;
            case ReadEvent::Kind::MessageList:
                // Participants of a single chat are known once its id and name are.
                if (m_chat->type == 1) single_members();
                break;
            case ReadEvent::Kind::Message:
                return end_message(event.message);
            case ReadEvent::Kind::ChatEnd:
                end_chat();
                break;
        }
        return true;
    }

    void set_account(const std::string& id) {
        std::string identity = id_to_identity(id);
        Row account;
        account.set("skypename", Value(identity));
        account.set("is_permanent", Value(1));
        begin_write();
        m_db.insert_account(account);
        m_account = identity;
        after_write();
    }

    bool start_chat() {
        m_chat.emplace();
        execute("INSERT INTO Conversations (is_permanent) VALUES (1)", {})->run();
        m_chat->id = m_db.connection().last_insert_rowid();
        after_write();
        ++m_chats;
        return report(true);
    }

    void chat_id(const Scalar& value) {
        Chat& chat = *m_chat;
        if (!value.is_text()) {
            log::error("Error parsing chat identity {} for {}.", value.repr(), m_db.m_archive);
            chat.skip = true;
            return;
        }
        const std::string& id = value.text;
        if (id.rfind("48:", 0) == 0) chat.skip = true;
        chat.identity = id;
        chat.type = 2;
        if (id.rfind("19:", 0) != 0) {
            chat.type = 1;
            if (id.rfind("28:", 0) != 0) {
                size_t i = 0;
                while (i < id.size() && std::isdigit(static_cast<unsigned char>(id[i]))) ++i;
                if (i < id.size() && id[i] == ':') chat.identity = id.substr(i + 1);
            }
        }
    }

    void chat_members(const Scalar& value) {
        Chat& chat = *m_chat;
        if (chat.skip) return;
        if (chat.type == 1) {
            single_members();
            return;
        }
        std::vector<std::string> members;
        if (value.is_text()) {
            auto list = parse_json(value.text);
            if (!list || !list->is_array()) {
                log::error("Error parsing chat members from {} for {}.", value.repr(), m_db.m_archive);
                chat.skip = true;
                return;
            }
            for (const auto& item : *list)
                if (auto identity = id_to_identity(item)) members.push_back(*identity);
        } else if (value.kind != Scalar::Kind::Null) {
            log::error("Error parsing chat members from {} for {}.", value.repr(), m_db.m_archive);
            chat.skip = true;
            return;
        }
        chat.members_done = true;
        add_members(members);
    }

    void single_members() {
        Chat& chat = *m_chat;
        if (chat.skip || chat.members_done || chat.identity.empty()) return;
        chat.members_done = true;
        add_members({m_account, chat.identity});
    }

    void add_members(const std::vector<std::string>& members) {
        Chat& chat = *m_chat;
        for (const auto& identity : members) {
            if (identity.empty()) continue;
            bool partner = chat.type == 1 && identity == chat.identity;
            ensure_contact(identity, partner ? chat.displayname : std::nullopt);
            ensure_participant(chat, identity);
        }
    }

    void end_chat() {
        Chat& chat = *m_chat;
        // A conversation without an id cannot be told apart from any other.
        if (chat.identity.empty()) chat.skip = true;
        if (chat.skip) {
            try {
                execute("DELETE FROM messages WHERE convo_id = ?", {Value(chat.id)})->run();
                execute("DELETE FROM participants WHERE convo_id = ?", {Value(chat.id)})->run();
                execute("DELETE FROM conversations WHERE id = ?", {Value(chat.id)})->run();
                m_message_count -= chat.messages;
                --m_chats;
            } catch (const std::exception& e) {
                if (is_storage_failure(e)) throw;
                log::exception(
                    fmt::format("Error dropping from database chat {}.", quote_repr(chat.identity)), e);
            }
        } else {
            try {
                if (chat.topic && !chat.displayname) chat.displayname = chat.topic;
                single_members();
                ensure_participant(chat, m_account);
                execute(
                    "UPDATE conversations SET identity = ?, type = ?, displayname = ?, meta_topic = ? "
                    "WHERE id = ?",
                    {Value(chat.identity), Value(chat.type),
                     chat.displayname ? Value(*chat.displayname) : Value(),
                     chat.topic ? Value(*chat.topic) : Value(), Value(chat.id)})
                    ->run();
            } catch (const std::exception& e) {
                if (is_storage_failure(e)) throw;
                log::exception(fmt::format("Error updating chat {}.", quote_repr(chat.identity)), e);
            }
        }
        m_chat.reset();
        if (m_batch >= CHAT_COMMIT_ROWS) commit();
    }

    // Messages

    bool end_message(ParsedMessage& m) {
        if (!m_chat || m_chat->skip) return true;
        if (!m.error.empty()) log::error("{} for chat {}.", m.error, m_chat->identity);
        if (m.skip) return true;
        if (!m.logs.empty()) log::write(m.logs);
        int64_t stored = 0;
        try {
            auto row = finalize(m);
            if (!row) return true;
            stored = insert_message(*row);
            if (!stored) return true;
            if (m_share && row->body &&
                (contains_nocase(*row->body, "uriobject") || contains_nocase(*row->body, "<files")))
                store_file(*row);
        } catch (const std::exception& e) {
            // A message that cannot be made is skipped; a file that cannot
            // take it ends the import.
            if (is_storage_failure(e)) throw;
            log::exception(fmt::format("Error finalizing and inserting message {}.", quote_repr(m.id_text)),
                           e);
            return true;
        }
        return report(false);
    }

    // The row to store, or absent when the message is dropped or was a
    // version of one already stored.
    std::optional<MessageRow> finalize(ParsedMessage& m) {
        if (m.failure) std::rethrow_exception(m.failure);
        if (!m.row) return std::nullopt;
        Chat& chat = *m_chat;
        MessageRow row = std::move(*m.row);
        if (chat.type == 1) row.dialog_partner = row.author == m_account ? chat.identity : row.author;

        auto key = std::make_pair(row.author, row.millis);
        if (auto it = chat.edits.find(key); it != chat.edits.end()) {
            execute("UPDATE messages SET pk_id = ?, guid = ? WHERE id = ?",
                    {row.pk_id ? Value(*row.pk_id) : Value(), row.guid ? Value::blob(*row.guid) : Value(),
                     Value(it->second)})
                ->run();
            after_write();
            return std::nullopt;
        }

        ensure_contact(row.author);
        ensure_participant(chat, row.author);
        if (auto it = m_contacts.find(row.author);
            it != m_contacts.end() && it->second.created && !it->second.named && row.from_dispname) {
            execute("UPDATE contacts SET displayname = ? WHERE id = ?",
                    {Value(*row.from_dispname), Value(it->second.id)})
                ->run();
            it->second.named = true;
            after_write();
        }
        return row;
    }

    // Inserts the row; its id (0 for none).
    int64_t insert_message(MessageRow& row) {
        Chat& chat = *m_chat;
        auto text = [](const std::optional<std::string>& v) { return v ? Value(*v) : Value(); };
        begin_write();
        row.id = m_messages->insert({Value(1), Value(chat.id), row.pk_id ? Value(*row.pk_id) : Value(),
                                     row.guid ? Value::blob(*row.guid) : Value(), Value(row.author),
                                     text(row.from_dispname), text(row.body), Value(row.timestamp),
                                     Value(row.millis), row.edited ? Value(*row.edited) : Value(),
                                     text(row.edited_by), text(row.dialog_partner), Value(row.chatmsg_type),
                                     Value(row.type), text(row.identities)});
        ++m_message_count;
        ++chat.messages;
        if (row.edited) chat.edits[{row.author, row.millis}] = row.id;
        after_write();
        return row.id;
    }

    void store_file(const MessageRow& row) {
        try {
            // A new message has no stored file; only an id that a dropped
            // chat's message had before may.
            bool prior = m_db.get_shared_file(row.id).has_value();
            if (prior) {
                m_files_cached = true;
                if (auto path = m_db.get_shared_file_path(row.id)) {
                    std::error_code ec;
                    if (fs::exists(*path, ec)) return;
                }
            }
            auto data = make_message_share_data(*row.body);
            if (!data || data->docid.empty()) return;
            auto media = m_media.lookup(data->docid);
            if (!media) return;
            const Json& meta = media->first;
            if (auto it = meta.find("filename"); it != meta.end() && it->is_string())
                data->filename = it->get<std::string>();
            if (auto contents = meta.find("contents"); contents != meta.end() && contents->is_object())
                if (auto one = contents->find("1"); one != contents->end() && one->is_object())
                    if (auto type = one->find("type"); type != one->end() && type->is_string())
                        data->mimetype = type->get<std::string>();
            Row message;
            message.set("id", Value(row.id));
            message.set("convo_id", Value(m_chat->id));
            message.set("author", Value(row.author));
            message.set("timestamp", Value(row.timestamp));
            begin_write();
            if (prior ? m_db.store_shared_file(message, media->second, *data)
                      : m_files->store(message, media->second, *data))
                ++m_shared_files;
            after_write();
        } catch (const std::exception& e) {
            if (is_storage_failure(e)) throw;
            log::exception(fmt::format("Error processing shared file for message #{}.", row.id), e);
        }
    }

    SkypeExport& m_db;
    const ExportProgress& m_progress;
    MediaIndex m_media;
    bool m_log_sql;
    bool m_share;
    std::optional<SkypeDatabase::WriteScope> m_scope;
    int64_t m_batch = 0;
    std::optional<write::RowInserter> m_messages, m_participants;
    std::optional<SkypeDatabase::SharedFileWriter> m_files;

    std::string m_account;
    std::map<std::string, ContactState> m_contacts;
    std::optional<Chat> m_chat;
    int64_t m_chats = 0, m_message_count = 0, m_shared_files = 0;
    bool m_stopped = false;
    bool m_files_cached = false;
};

void SkypeExport::export_read(const ExportProgress& progress) {
    log::info("Reading Skype export archive {} into {}.", m_archive, filename());
    struct Finally {
        SkypeExport& db;
        ~Finally() {
            db.clear_cache();
            db.m_read = true;
        }
    } finally{*this};
    auto stream = export_open(m_archive);
    bool tar = dynamic_cast<ArchiveStream*>(stream.get()) != nullptr;
    Reader reader(*this, progress, tar);
    // The JSON is read on a thread of its own while this one writes: the
    // parser's work and the writing's are about even. The connection, its
    // transaction and statements stay on this thread.
    Channel<ReadBatch> channel(READ_BATCHES);
    EventReader events(channel, m_archive);
    std::thread thread([&] { events.run(*stream); });
    // Cancelling releases a reading thread waiting for room, and stops it
    // at its next event.
    auto stop_reading = [&] {
        channel.cancel();
        thread.join();
    };
    bool whole = false;
    try {
        whole = reader.write(channel);
    } catch (...) {
        stop_reading();
        // What was read before the failure stays.
        reader.abort();
        throw;
    }
    stop_reading();
    if (whole)
        reader.finish();
    else
        reader.commit();
}

}  // namespace parlaverse::live
