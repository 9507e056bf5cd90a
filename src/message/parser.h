#pragma once
// The message parser: turns a message record into the message tree, a small
// element tree with a fixed vocabulary that every consumer (chat view,
// exports, search, statistics, comparison) works on. Never fails on a body,
// whatever it holds.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/regex.h"
#include "message/share.h"
#include "message/statistics.h"
#include "core/xml.h"
#include "db/records.h"

namespace parlaverse {

class SkypeDatabase;

/// Output options of a parse.
struct ParseOptions {
    std::string format;  // "html", "text", or empty for the tree
    bool wrap = false;   // with "text": wrap long lines
    bool for_export = false;
    bool merge = false;  // names stay unresolved, so two databases read alike
    std::optional<std::filesystem::path> files_folder;
};

class MessageParser {
public:
    static constexpr size_t TEXT_MAXWIDTH = 79;
    static const std::map<std::string, std::string>& FAILURE_REASONS();

    /// A parser for one job over one database (and optionally one chat).
    explicit MessageParser(SkypeDatabase& db, ChatPtr chat = nullptr, bool stats = false,
                           std::function<std::string(const std::string&)> wrapper = {});

    /// The message tree; cached on the record when the options allow.
    std::shared_ptr<const Element> parse(MessageRecord& message, const ParseOptions& options = {});
    /// The message as an HTML fragment, with matches of the (case-insensitive)
    /// pattern highlighted.
    std::string parse_html(MessageRecord& message, const ParseOptions& options = {},
                           const Regex* highlight = nullptr);
    /// The message as plain text, wrapped when options.wrap is set.
    std::string parse_text(MessageRecord& message, const ParseOptions& options = {});

    /// HTML fragment of a tree (which the call may change: pass a copy).
    std::string dom_to_html(Element dom, const ParseOptions& options, const MessageRecord& message);

    /// Builds a fresh tree for the message.
    Element parse_message_dom(MessageRecord& message, const ParseOptions& options = {});

    /// Parses a markup fragment as the content of an "xml" element, repairing
    /// what it can; the fragment as literal text when nothing helps.
    static Element make_xml(std::string_view text);
    /// Unknown tags become plain "span" holders, empty holders go, and a lone
    /// span under the root becomes the root.
    static void sanitize(Element& dom, const std::set<std::string>& known_tags);
    /// Marks the emoticon sequences of plain text as "ss" elements.
    static std::string mark_emoticons(std::string_view text);
    /// Text wrapped at TEXT_MAXWIDTH columns, empty lines dropped, lines joined by CR LF.
    static std::string wrap_text(const std::string& text);

    bool stats() const { return m_stats; }
    /// Shares met while collecting statistics, by message id.
    std::map<int64_t, SharedMediaEntry>& shared_media() { return m_statistics.shared_media; }
    /// Whether statistics count words for the clouds (on by default).
    void set_word_clouds(bool on) { m_statistics.word_clouds = on; }
    /// Whether statistics keep each file's transfer row (on by default).
    void set_transfer_rows(bool on) { m_statistics.transfer_rows = on; }
    /// The statistics, summarised on the first call (empty without statistics).
    ChatStatistics& get_collected_stats();
    /// The timeline entries and units shown; a second call gives nothing.
    std::pair<std::vector<TimelineEntry>, std::vector<std::string>> get_timeline_stats();
    SkypeDatabase& db() { return m_db; }

    /// The seam where shared content (a "URIObject" in the body) becomes its
    /// sentence; absent when no share metadata can be had.
    std::function<std::optional<Element>(MessageParser&, MessageRecord&, const Element&, const ParseOptions&)>
        share_sentence;

private:
    std::string contact_name(const std::string& identity, const ParseOptions& options);
    std::string author_name(const MessageRecord& message, const ParseOptions& options);

    SkypeDatabase& m_db;
    ChatPtr m_chat;
    bool m_stats;
    std::function<std::string(const std::string&)> m_wrapper;
    bool m_contacts_loaded = false;
    ChatStatistics m_statistics;
};

/// The text with control characters other than tab and line breaks shown
/// as "\\xNN" escapes, as the markup repair does.
std::string escape_control_characters(std::string_view text);

}  // namespace parlaverse
