/*
 * Turns a stored message into a tree of elements, and the tree into HTML or plain text. parse
 * returns the tree kept on the message or has parse_message_dom build one, which also fills the
 * message's attached files and call durations. parse_html works on a copy of the tree:
 * highlighting first, then dom_to_html, where render_children swaps the message's own tags for
 * displayable ones. parse_text flattens the tree and may wrap the result. A parser made for
 * statistics collects on each parse, so a message parsed twice is collected twice;
 * get_collected_stats comes after the last parse.
 */
#include "message/parser.h"

#include <algorithm>
#include <filesystem>
#include <array>

#include "core/conf.h"
#include "core/dates.h"
#include "core/regex.h"
#include "core/text.h"
#include "core/unicode.h"
#include "core/util.h"
#include "db/skype_database.h"
#include "identifiers/identifiers.h"
#include "core/log.h"
#include "message/emoticons.h"
#include "message/render.h"

namespace fs = std::filesystem;

namespace parlaverse {

namespace {

// A match that overlaps one of these is no emoticon: in "&quot;)" the characters ";)" begin inside
// the entity.
const std::vector<std::string> COMMON_ENTITIES = {"&quot;", "&lt;", "&gt;", "&amp;", "&apos;", "&#39;"};

// Cheap test before the full scan. An emoticon string with none of these five characters goes
// unmarked in a text that has none of them either, so the set must grow with the table.
bool has_emoticon_chars(std::string_view text) { return text.find_first_of(":|()/") != std::string_view::npos; }

// The emoticon strings in a trie over bytes. Each string keeps its place in
// the one ordered list of all strings (entries in table order, each entry's
// strings in their listed order): at a position, the matching string with the
// earliest place wins, as the first alternative of an alternation would.
class EmoticonTrie {
public:
    EmoticonTrie() {
        m_root.fill(0);
        m_nodes.emplace_back();
        size_t order = 0;
        const auto& keys = emoticon_strings();
        for (const auto& e : emoticon_table()) {
            for (const auto& s : e.strings) {
                size_t node = 0;
                for (unsigned char c : s) {
                    auto it = m_nodes[node].next.find(c);
                    if (it == m_nodes[node].next.end()) {
                        // Growing the vector may move the nodes, which is why links are indexes
                        // and the iterator is taken again here.
                        m_nodes.emplace_back();
                        it = m_nodes[node].next.emplace(c, m_nodes.size() - 1).first;
                    }
                    node = it->second;
                }
                if (!s.empty()) m_root[static_cast<unsigned char>(s[0])] = 1;
                // For a string listed twice, say at places 3 and 9, the place is the first one, 3,
                // while the key comes from emoticon_strings and is that of the last entry.
                if (!m_nodes[node].order) {
                    m_nodes[node].order = order;
                    m_nodes[node].key = keys.at(s);
                }
                ++order;
            }
        }
    }

    // The key points into a node of the trie and is valid as long as the trie is; the length is in
    // bytes.
    struct Found {
        size_t length = 0;
        const std::string* key = nullptr;
    };

    /// The winning string that starts at pos, if any.
    std::optional<Found> match(std::string_view text, size_t pos) const {
        // Most positions start no emoticon at all: one table look-up decides.
        if (pos >= text.size() || !m_root[static_cast<unsigned char>(text[pos])]) return std::nullopt;
        std::optional<Found> best;
        size_t best_order = 0;
        size_t node = 0;
        for (size_t i = pos; i < text.size(); ++i) {
            auto it = m_nodes[node].next.find(static_cast<unsigned char>(text[i]));
            if (it == m_nodes[node].next.end()) break;
            node = it->second;
            const Node& n = m_nodes[node];
            // The earliest place wins, not the longest string: with ":)" at place 5 and ":))" at
            // place 9, the text ":))" gives a length of 2; with the places swapped it gives 3. The
            // walk therefore has to go on after a hit.
            if (n.order && (!best || *n.order < best_order)) {
                best = Found{i + 1 - pos, &n.key};
                best_order = *n.order;
            }
        }
        return best;
    }

    /// Lengths of every string that starts at pos.
    void lengths_at(std::string_view text, size_t pos, std::vector<size_t>& out) const {
        if (pos >= text.size() || !m_root[static_cast<unsigned char>(text[pos])]) return;
        size_t node = 0;
        for (size_t i = pos; i < text.size(); ++i) {
            auto it = m_nodes[node].next.find(static_cast<unsigned char>(text[i]));
            if (it == m_nodes[node].next.end()) break;
            node = it->second;
            if (m_nodes[node].order) out.push_back(i + 1 - pos);
        }
    }

private:
    // A node that is merely a prefix of longer strings has no order, and its key is then empty.
    struct Node {
        std::map<unsigned char, size_t> next;
        std::optional<size_t> order;
        std::string key;
    };
    std::vector<Node> m_nodes;
    std::array<unsigned char, 256> m_root;  // bytes that start some string
};

const EmoticonTrie& emoticon_trie() {
    static const EmoticonTrie trie;
    return trie;
}

bool is_space_at(std::string_view text, size_t pos) {
    // \G ties the match to pos itself; without it the search would accept whitespace further on.
    // The caller makes sure that pos is inside the text.
    static const Regex space("\\G\\s");
    unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
    return space.search(text, pos).has_value();
}

// Whether the text at pos reads: further emoticon strings, closing
// punctuation, then whitespace or the end. Positions already decided are
// remembered, so a long run of emoticons is walked once.
bool follows_well(std::string_view text, size_t start, std::vector<signed char>& memo) {
    // The punctuation may be absent. In ":)!? ok", starting behind the emoticon, this passes over
    // "!?" and finds the blank.
    auto punct_then_space = [&](size_t pos) {
        while (pos < text.size() && std::string_view(".,;:?!'\"").find(text[pos]) != std::string_view::npos) ++pos;
        return pos == text.size() || is_space_at(text, pos);
    };
    // Positions only grow along a path, so a depth-first walk with an
    // explicit stack needs no cycle check.
    struct Frame {
        size_t pos;
        bool expanded;
    };
    // A frame is visited twice: first to test its position and push those reachable through a
    // further emoticon, then, once these are decided, to combine their results. For ":):)" from
    // position 2, with ":)" in the table, position 4 is the end and gets 1, which makes position 2
    // a 1 as well.
    std::vector<Frame> stack{{start, false}};
    std::vector<size_t> lengths;
    while (!stack.empty()) {
        Frame& f = stack.back();
        size_t pos = f.pos;
        // Two paths can push the same position before it is decided; the later frame finds the
        // answer here.
        if (memo[pos] >= 0) {
            stack.pop_back();
            continue;
        }
        lengths.clear();
        emoticon_trie().lengths_at(text, pos, lengths);
        if (!f.expanded) {
            if (punct_then_space(pos)) {
                memo[pos] = 1;
                stack.pop_back();
                continue;
            }
            // Set before the pushes, which may reallocate the stack and invalidate f.
            f.expanded = true;
            for (size_t n : lengths)
                if (memo[pos + n] < 0) stack.push_back({pos + n, false});
            continue;
        }
        memo[pos] = 0;
        for (size_t n : lengths)
            if (memo[pos + n] == 1) memo[pos] = 1;
        stack.pop_back();
    }
    return memo[start] == 1;
}

// Characters, not bytes, count for the entity window.
size_t back_chars(std::string_view text, size_t pos, size_t count) {
    while (count > 0 && pos > 0) {
        --pos;
        while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
        --count;
    }
    return pos;
}

// Mirror of back_chars; pos must stand at the start of a character.
size_t forward_chars(std::string_view text, size_t pos, size_t count) {
    while (count > 0 && pos < text.size()) {
        ++pos;
        while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
        --count;
    }
    return pos;
}

// Whether the text, put between tags, parses to exactly itself: no markup,
// no entity, no line end that parsing would normalise, no "]]>", and only
// characters XML allows, in valid UTF-8.
bool is_plain_xml_text(std::string_view text) {
    // One pass: bytes that can end plainness are rare, and only text beyond
    // ASCII needs the UTF-8 check.
    static constexpr auto stops = [] {
        std::array<bool, 256> table{};
        // A carriage return ends plainness too, since an XML parser turns it into a line feed; tab
        // and line feed come through unchanged.
        for (int c = 0; c < 0x20; ++c) table[static_cast<size_t>(c)] = c != '\t' && c != '\n';
        for (int c = 0x80; c < 0x100; ++c) table[static_cast<size_t>(c)] = true;
        table['<'] = table['&'] = table[']'] = true;
        return table;
    }();
    bool ascii = true;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!stops[c]) continue;
        if (c == ']') {
            if (text.substr(i, 3) == "]]>") return false;
        } else if (c >= 0x80) {
            ascii = false;
            // These are U+FFFE and U+FFFF: well-formed UTF-8, but not characters of XML 1.0, so
            // they need a test of their own.
            if (c == 0xEF && (text.substr(i, 3) == "\xEF\xBF\xBE" || text.substr(i, 3) == "\xEF\xBF\xBF")) return false;
        } else {
            return false;
        }
    }
    return ascii || is_valid_utf8(text);
}

// Makes control characters visible: the byte 0x07 becomes the four characters \x07. Tab, line feed
// and carriage return stay; 0x7F is escaped although XML would accept it.
std::string escape_control_chars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char buf[8];
    for (unsigned char c : text) {
        if ((c <= 0x08) || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) || c == 0x7F) {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    if (from.empty()) return text;
    size_t pos = 0;
    // The search resumes behind the inserted text, so replacing "&" with "&amp;" does not find its
    // own ampersand again.
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
    return text;
}

// Appends children "b" per name with ", " between them; the last tail is closing.
void append_names(Element& dom, const std::vector<std::string>& names, const std::string& closing) {
    // The names A and B with the closing "." read "A, B." with both names bold. An empty list adds
    // nothing, not even the closing.
    for (size_t i = 0; i < names.size(); ++i) {
        Element& b = dom.append(Element("b", names[i]));
        b.tail = i + 1 < names.size() ? ", " : closing;
    }
}

// For "a  b", with two blanks, keep_empty gives "a", "" and "b", otherwise "a" and "b". An empty
// text gives one empty item with keep_empty and none without.
std::vector<std::string> split_blanks(const std::string& text, bool keep_empty) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (true) {
        auto next = text.find(' ', pos);
        std::string item = text.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        if (keep_empty || !item.empty()) out.push_back(item);
        if (next == std::string::npos) break;
        pos = next + 1;
    }
    return out;
}

bool all_digits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Moves a removed child's tail to the kept sibling before it, or to the parent's text.
void keep_tail(Element& parent, size_t index, const std::string& tail) {
    if (tail.empty()) return;
    if (index > 0)
        parent.children[index - 1].tail += tail;
    else
        parent.text += tail;
}

void sanitize_children(Element& parent, const std::set<std::string>& known, size_t depth) {
    size_t i = 0;
    while (i < parent.children.size()) {
        Element& child = parent.children[i];
        if (!known.count(child.tag)) {
            child.attrib.clear();
            child.tag = "span";
        }
        if (depth < 512) sanitize_children(child, known, depth + 1);
        if (child.text.empty() && child.children.empty()) {
            // Copied before the erase destroys child. keep_tail then gets the index of the gap, so
            // index - 1 is the sibling before it.
            std::string tail = child.tail;
            parent.children.erase(parent.children.begin() + static_cast<long>(i));
            keep_tail(parent, i, tail);
            continue;  // the next child now stands at i
        }
        ++i;
    }
}

}  // namespace

// Keys are the codes in an SMS body's failurereason element; a code not listed here leaves the
// status without a reason.
const std::map<std::string, std::string>& MessageParser::FAILURE_REASONS() {
    static const std::map<std::string, std::string> reasons = {{"1", "Failed"}, {"4", "Not enough Skype Credit."}};
    return reasons;
}

MessageParser::MessageParser(SkypeDatabase& db, ChatPtr chat, bool stats,
                             std::function<std::string(const std::string&)> wrapper)
    : m_db(db), m_chat(std::move(chat)), m_stats(stats), m_wrapper(std::move(wrapper)) {
    // A configured length below 1 is raised to 1 before the cast to an unsigned type, in which a
    // negative one would become huge.
    m_statistics.cloudcounter = GroupCounter(static_cast<size_t>(std::max<int64_t>(1, conf::get_int("WordCloudLengthMin"))));
    // Default handler for shared media, called by parse_message_dom for trees with a URIObject.
    // When it gives no sentence, the caller falls back to sanitize. Entries are keyed by message
    // id, so parsing a message again overwrites its entry.
    share_sentence = [](MessageParser& parser, MessageRecord& message, const Element& dom,
                        const ParseOptions& options) -> std::optional<Element> {
        SharedMediaEntry entry;
        auto sentence = make_share_sentence(parser.m_db, message, dom, options, parser.m_stats ? &entry : nullptr);
        if (sentence && parser.m_stats) parser.m_statistics.shared_media[message.id()] = entry;
        return sentence;
    };
}

Element MessageParser::make_xml(std::string_view text) {
    // Most bodies are plain text, which expat would hand back unchanged as
    // the root's text; creating a parser for them costs more than the rest
    // of the message's parse.
    if (is_plain_xml_text(text)) return Element("xml", std::string(text));
    auto wrap = [](std::string_view body) { return "<xml>" + std::string(body) + "</xml>"; };
    if (auto dom = parse_xml(wrap(text))) return std::move(*dom);
    std::string escaped = escape_control_chars(text);
    if (auto dom = parse_xml(wrap(escaped))) return std::move(*dom);
    // A text such as "a & b" gets through here. Entities already in it are escaped too, so "&lt;"
    // then shows as those four characters.
    if (auto dom = parse_xml(wrap(replace_all(escaped, "&", "&amp;")))) return std::move(*dom);
    // Last resort, for example for an unclosed tag: the text is kept as literal characters, markup
    // included.
    return Element("xml", escaped);
}

// Wraps each accepted emoticon in an ss element whose type is its key and copies the rest as it
// is. The text must hold no tags, as the scan does not tell them from words. The variable copied
// marks how far the input has been written out: in "hi :) x" a match of ":)" at 3 moves it to 5,
// and " x" follows after the loop.
std::string MessageParser::mark_emoticons(std::string_view text) {
    const EmoticonTrie& trie = emoticon_trie();
    // One answer per position, -1 for undecided; the extra slot is for the end of the text, where
    // an emoticon may stop. The matches share it, so what one has decided the next need not walk
    // again.
    std::vector<signed char> memo(text.size() + 1, -1);
    std::string out;
    out.reserve(text.size());
    size_t pos = 0, copied = 0;
    while (pos < text.size()) {
        auto found = trie.match(text, pos);
        if (!found) {
            ++pos;
            continue;
        }
        size_t end = pos + found->length;
        bool mark = follows_well(text, end, memo);
        for (const auto& entity : COMMON_ENTITIES) {
            if (!mark) break;
            // One character less than the entity on either side: "&quot;" has 6, so 5 are taken,
            // and an entity that merely touches the match does not fit. A hit therefore shares at
            // least one character with the match.
            size_t span = entity.size() - 1;  // entities are ASCII
            size_t from = back_chars(text, pos, span);
            size_t to = forward_chars(text, end, span);
            if (text.substr(from, to - from).find(entity) != std::string_view::npos) mark = false;
        }
        if (mark) {
            out.append(text.substr(copied, pos - copied));
            out += "<ss type=\"" + *found->key + "\">";
            out.append(text.substr(pos, found->length));
            out += "</ss>";
            copied = end;
        }
        pos = end;  // matches never overlap, marked or not
    }
    out.append(text.substr(copied));
    return out;
}

void MessageParser::sanitize(Element& dom, const std::set<std::string>& known_tags) {
    // Children are cleaned before their parent looks at them, so a parent
    // left empty by the removals goes in turn.
    sanitize_children(dom, known_tags, 0);
    // Takes away wrappers that add nothing: a root whose sole content is a span holding "x"
    // becomes a root holding "x", and nested spans go the same way. Text before or after the span
    // ends the loop, since it would be lost.
    while (dom.text.empty() && dom.children.size() == 1 && dom.children[0].tag == "span" &&
           dom.children[0].tail.empty()) {
        // Moved out first, because the span lives inside dom and is destroyed when dom is
        // overwritten.
        Element only = std::move(dom.children[0]);
        only.tag = "xml";
        only.tail.clear();
        dom = std::move(only);
    }
}

// Breaks the text at whitespace to keep lines within TEXT_MAXWIDTH characters and joins them with
// CR LF. Existing line ends (CR, LF or the pair) remain breaks, and blank lines are dropped.
std::string MessageParser::wrap_text(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (end == std::string::npos)
            pos = text.size() + 1;
        else
            pos = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
        if (trim(line).empty()) continue;
        // Break only at whitespace; a longer word stays whole on its own line.
        std::string current;
        size_t i = 0;
        while (i < line.size()) {
            size_t ws = i;
            while (ws < line.size() && (line[ws] == ' ' || line[ws] == '\t')) ++ws;
            size_t word_end = ws;
            while (word_end < line.size() && line[word_end] != ' ' && line[word_end] != '\t') ++word_end;
            std::string spaces = line.substr(i, ws - i);
            std::string word = line.substr(ws, word_end - ws);
            if (current.empty() && out.size() > 0 && i > 0) spaces.clear();  // whitespace at a break is dropped
            // Counted in characters, not bytes: "ab", a blank and "cd" make 5. The blanks before
            // the word go with the break, since the new line starts from the word alone.
            if (!current.empty() && char_count(current) + char_count(spaces) + char_count(word) > TEXT_MAXWIDTH) {
                out.push_back(current);
                current = word;
            } else {
                current += spaces + word;
            }
            i = word_end;
        }
        std::string_view kept = current;
        while (!kept.empty() && (kept.back() == ' ' || kept.back() == '\t')) kept.remove_suffix(1);
        if (!kept.empty()) out.emplace_back(kept);
    }
    std::string joined;
    for (size_t i = 0; i < out.size(); ++i) joined += (i ? "\r\n" : "") + out[i];
    return joined;
}

// For a merge the identity itself stands in for the name, so the result does not depend on what
// names m_db holds.
std::string MessageParser::contact_name(const std::string& identity, const ParseOptions& options) {
    return options.merge ? identity : m_db.get_contact_name(identity);
}

std::string MessageParser::author_name(const MessageRecord& message, const ParseOptions& options) {
    return options.merge ? message.row.get("author").text() : m_db.get_author_name(message);
}

std::shared_ptr<const Element> MessageParser::parse(MessageRecord& message, const ParseOptions& options) {
    // Statistics need collect_message_stats on each call, which an early return of the kept tree
    // would skip. Merge trees carry identities in place of names, so one kept on the message would
    // show them in a later normal view.
    bool cacheable = !m_stats && !options.merge && !(options.for_export && options.format == "html");
    if (cacheable && message.dom) return message.dom;
    auto dom = std::make_shared<const Element>(parse_message_dom(message, options));
    if (cacheable) message.dom = dom;
    if (m_stats) collect_message_stats(m_statistics, m_db, message, *dom);
    return dom;
}

ChatStatistics& MessageParser::get_collected_stats() {
    if (m_stats) summarise_stats(m_statistics);
    return m_statistics;
}

std::pair<std::vector<TimelineEntry>, std::vector<std::string>> MessageParser::get_timeline_stats() {
    return take_timeline(m_statistics);
}

std::string MessageParser::parse_html(MessageRecord& message, const ParseOptions& options, const Regex* highlight) {
    ParseOptions html = options;
    html.format = "html";
    Element dom = *parse(message, html);  // a copy: the cached tree stays as it is
    if (html.for_export)
        if (auto shared = render_export_share(*this, message, html)) return *shared;
    // Done before the tree becomes markup, so that the pattern meets the message's text and not
    // its tags. A rendered export share has been returned by now, without highlighting.
    if (highlight) highlight_text(dom, *highlight);
    return dom_to_html(std::move(dom), html, message);
}

std::string MessageParser::parse_text(MessageRecord& message, const ParseOptions& options) {
    ParseOptions text_options = options;
    text_options.format = "text";
    std::string text = dom_to_text(*parse(message, text_options));
    return options.wrap ? wrap_text(text) : text;
}

namespace {

// Percent escapes decoded as UTF-8 and written again in one canonical form.
std::optional<std::string> normalise_href(const std::string& href) {
    // Decoding first keeps an existing %20 from being escaped again to %2520. An href such as
    // "%FF" decodes to invalid UTF-8 and gives no result, and the caller then keeps the original.
    std::string decoded = url_unquote(href);
    if (!is_valid_utf8(decoded)) return std::nullopt;
    return url_quote(decoded, ":/=?&#");
}

void render_children(Element& e, const ParseOptions& options, const std::string& grey_tag,
                     const std::pair<std::string, std::string>& grey_attr,
                     const std::function<std::string(const std::string&)>& wrapper, size_t depth) {
    for (size_t i = 0; i < e.children.size();) {
        Element& child = e.children[i];
        const std::string tag = child.tag;
        if (tag == "quote") {
            // The frame's markup seldom changes: it is parsed again only when it does.
            std::string markup(trim(replace_all(quote_frame_markup(options.for_export), "\n", " ")));
            // Kept per thread, so no lock is needed; the tree is copied below before the quote is
            // put into it.
            thread_local std::optional<std::pair<std::string, Element>> parsed;
            if (!parsed || parsed->first != markup) parsed.emplace(markup, MessageParser::make_xml(markup));
            Element frame = parsed->second;
            Element table = frame.children.empty() ? Element("table") : std::move(frame.children[0]);
            Element* row = table.find("tr");
            Element* cell = row && !row->children.empty() ? &row->children.back() : nullptr;
            if (cell) {
                std::string footer;
                for (size_t k = 0; k < child.children.size(); ++k)
                    if (child.children[k].tag == "quotefrom") {
                        footer = child.children[k].text;
                        child.children.erase(child.children.begin() + static_cast<long>(k));
                        break;
                    }
                // The footer must be placed before the quote's own children are inserted in front:
                // they can include the same tag, and the first one found gets the footer.
                for (auto& grey : cell->children)
                    if (grey.tag == grey_tag) {
                        grey.text += footer;
                        break;
                    }
                cell->text = child.text;
                cell->children.insert(cell->children.begin(), std::make_move_iterator(child.children.begin()),
                                      std::make_move_iterator(child.children.end()));
            }
            // child still refers to slot i, so the tail, which is the text after the quote, must
            // be taken before the slot is overwritten.
            table.tail = child.tail;
            e.children[i] = std::move(table);
        } else if (tag == "ss") {
            // Outside an export the ss element keeps its tag. In an export the tooltip joins title
            // and first string, "Smile" and ":)" to "Smile :)", unless they are equal; an unknown
            // type leaves a plain span with the same text.
            if (options.for_export) {
                Element span("span", child.text);
                span.tail = child.tail;
                auto type = child.get("type");
                if (const EmoticonEntry* entry = type ? find_emoticon(*type) : nullptr) {
                    std::string first = entry->strings.empty() ? "" : entry->strings.front();
                    span.set("title", entry->title != first ? entry->title + " " + first : entry->title);
                    span.set("class", "emoticon " + entry->key);
                }
                e.children[i] = std::move(span);
            }
        } else if (tag == "msgstatus" || tag == "bodystatus") {
            child.tag = grey_tag;
            child.attrib.clear();
            child.set(grey_attr.first, grey_attr.second);
            child.tail = " " + child.tail;
        } else if (tag == "b" || tag == "i" || tag == "s") {
            child.attrib.clear();
        } else if (tag == "at") {
            child.tag = "b";
            child.attrib.clear();
            if (child.text.rfind('@', 0) != 0) child.text = "@" + child.text;
        } else if (tag == "a") {
            child.set("target", "_blank");
            if (options.for_export) {
                if (auto href = child.get("href"))
                    if (auto normal = normalise_href(*href)) child.set("href", *normal);
            } else {
                // The link's content moves into a font element, which carries the colour. child is
                // emptied only after its text and children have been taken over, and the recursion
                // below reaches them one level down.
                Element font("font", child.text);
                font.set("color", conf::get_string("SkypeLinkColour"));
                font.children = std::move(child.children);
                child.children.clear();
                child.text.clear();
                child.children.push_back(std::move(font));
            }
        } else if (tag == "blink" || tag == "font" || tag == "span" || tag == "table" || tag == "tr" || tag == "td" ||
                   tag == "br") {
            // shown as they are
        } else if (child.text.empty() && child.tail.empty() && child.children.empty()) {
            // An element with an unlisted tag and nothing in it goes. The index stays, because the
            // next child now stands at i.
            e.children.erase(e.children.begin() + static_cast<long>(i));
            continue;
        } else {
            child.tag = "span";
            child.attrib.clear();
        }
        if (depth < 512) render_children(e.children[i], options, grey_tag, grey_attr, wrapper, depth + 1);
        ++i;
    }
    // A call wraps the text and tail of its own element; a child's tail is dealt with in the
    // child's call, after any blank was put before it.
    if (wrapper) {
        if (!e.text.empty()) e.text = wrapper(e.text);
        if (!e.tail.empty()) e.tail = wrapper(e.tail);
    }
}

}  // namespace

// The tree is taken by value because rendering rewrites it. The order matters: render_children
// produces the final tags, make_safe_html then goes over that result, and only then is it written
// out as text.
std::string MessageParser::dom_to_html(Element dom, const ParseOptions& options, const MessageRecord& message) {
    std::string grey_tag = options.for_export ? "span" : "font";
    std::pair<std::string, std::string> grey_attr =
        options.for_export ? std::make_pair(std::string("class"), std::string("gray"))
                           : std::make_pair(std::string("color"), conf::get_string("HistoryGreyColour"));
    std::string html;
    try {
        render_children(dom, options, grey_tag, grey_attr, m_wrapper, 0);
        make_safe_html(dom);
        html = inner_xml(dom);
    } catch (const std::exception& e) {
        log::exception(fmt::format("Failed to parse the message \"{}\" from {}.", message.row.get("body_xml").text(),
                                   message.row.get("author").text()),
                       e);
        // Only the angle brackets are escaped: the stored body is XML, and its entities would turn
        // into visible text if "&" were escaped too.
        html = replace_all(replace_all(message.row.get("body_xml").text(), "<", "&lt;"), ">", "&gt;");
    }
    // Put in after serialising, which would escape the ampersand of an entity, or the brackets of
    // a line break, placed in the tree as text.
    html = replace_all(std::move(html), "{EMDASH}", "&mdash;");
    return replace_all(std::move(html), "\n", "<br />");
}

// Builds the tree in stages: the body is parsed, a branch chosen by message type may replace the
// result with a sentence, then shared media and quotes are dealt with. A type without a branch
// keeps its parsed body. Branches that clear dom must first copy what they need from it, since the
// pointers they get from find and find_all_path lead into the tree.
Element MessageParser::parse_message_dom(MessageRecord& message, const ParseOptions& options) {
    const Row& row = message.row;
    int64_t type = row.get("type").integer();
    // Lets the apostrophe count as closing punctuation after an emoticon; as an entity, its "&"
    // would keep the emoticon from being marked.
    std::string body = replace_all(row.get("body_xml").text(), "&apos;", "'");

    if (type == MESSAGE_TYPE_MESSAGE && body.find('<') == std::string::npos && has_emoticon_chars(body))
        body = mark_emoticons(body);
    Element dom = make_xml(body);
    // Only the parser marks links to local files it made itself.
    dom.for_each_descendant([](Element& e) {
        if (!e.attrib.empty()) e.erase(LOCAL_LINK_ATTRIBUTE);
    });

    if (type == MESSAGE_TYPE_SMS || (type == MESSAGE_TYPE_INFO && body.find("<sms") != std::string::npos)) {
        // Stays the whole body when there is no sms element. Otherwise the first source present
        // wins: encoded_body, then the chunks, then the alt attribute.
        std::string text = body;
        if (const Element* sms = dom.find("sms")) {
            auto encoded = dom.find_all_path("*/encoded_body");
            if (!encoded.empty()) {
                text = inner_xml(*encoded[0]);
            } else if (auto chunks = sms->find_all_path("body/chunk"); !chunks.empty()) {
                // Chunk ids are compared as numbers, so 2 comes before 10; a missing or unreadable
                // id counts as 0, and equal ids keep their order in the body.
                std::stable_sort(chunks.begin(), chunks.end(), [](const Element* a, const Element* b) {
                    return to_int(a->get("id").value_or("")).value_or(0) < to_int(b->get("id").value_or("")).value_or(0);
                });
                text.clear();
                for (const Element* c : chunks) text += c->text;
            } else {
                text = sms->get("alt").value_or("");
            }
        }
        if (text.find('<') == std::string::npos && has_emoticon_chars(text)) text = mark_emoticons(text);
        std::string status = " SMS";
        auto reasons = dom.find_all_path("*/failurereason");
        if (!reasons.empty()) {
            auto it = FAILURE_REASONS().find(reasons[0]->text);
            if (it != FAILURE_REASONS().end()) status += ": " + it->second;
        }
        // The pointers into the old tree are finished with by now; this assignment destroys that
        // tree.
        dom = make_xml("<msgstatus>" + xml_escape_text(status) + "</msgstatus>" + text);
    } else if (type == MESSAGE_TYPE_FILE || (type == MESSAGE_TYPE_INFO && body.find("<files") != std::string::npos)) {
        // Files by their index within the message, which also sets the order they are listed in.
        std::map<int64_t, Row> transfers;
        if (!row.get("guid").is_null()) {
            for (auto& t : m_db.get_message_transfers(row.get("guid").bytes()))
                transfers.insert_or_assign(t.get("chatmsg_index").integer(), std::move(t));
        }
        std::map<int64_t, Row> from_body;
        std::string author = author_name(message, options);
        // One header for every file row the bodies give, instead of one per column added.
        static const auto file_header = std::make_shared<const RowHeader>(std::vector<std::string>{
            "filename", "filepath", "filesize", "url", "partner_handle", "partner_dispname", "starttime", "type"});
        for (const Element* f : dom.find_all_path("*/file")) {
            auto size = to_int(f->get("size").value_or(""));
            Row file(file_header,
                     {Value(f->text), Value(""), Value(size.value_or(0)),
                      Value(identifiers::make_content_url(f->get("url").value_or(""), "file",
                                                          conf::get_strings("SharedContentHosts"))),
                      row.get("author"), Value(author), row.get("timestamp"),
                      Value(int64_t{TRANSFER_TYPE_OUTBOUND})});
            // A missing index counts as 0, and a later file with the same index replaces an
            // earlier one.
            from_body.insert_or_assign(to_int(f->get("index").value_or("")).value_or(0), std::move(file));
        }
        if (!options.for_export && !options.merge && !from_body.empty()) {
            // A stored copy of the file takes the place of the body's address.
            auto stored = m_db.get_shared_file(message.id());
            auto path = stored ? m_db.get_shared_file_path(message.id()) : std::nullopt;
            std::error_code ec;
            if (stored && path && fs::is_regular_file(*path, ec))
                for (auto& [index, file] : from_body) {
                    file.set("filepath", Value(path->string()));
                    file.set("filesize", stored->get("filesize"));
                    file.set("url", Value(""));
                }
        }
        // Transfer rows take precedence over the body's files, but borrow path, size and address
        // from the body's file of the same index, which is where a stored copy was entered.
        std::map<int64_t, Row> files = transfers.empty() ? from_body : transfers;
        if (!transfers.empty())
            for (auto& [index, t] : files)
                if (auto it = from_body.find(index); it != from_body.end())
                    for (const char* key : {"filepath", "filesize", "url"}) t.set(key, it->second.get(key));
        // Emptied first, so parsing the same message again does not list its files twice.
        message.attached_files.clear();
        for (auto& [index, f] : files) message.attached_files.push_back(f);
        dom.clear();
        dom.text = std::string(type == MESSAGE_TYPE_INFO ? "sent " : "Sent ") + (files.size() == 1 ? "file" : "files") + " ";
        size_t i = 0;
        for (const auto& f : message.attached_files) {
            std::string path = f.get("filepath").text();
            Element link(path.empty() ? "span" : "a", f.get("filename").text());
            // A file without a path stays a span with its name. Two files, the first with a path,
            // read "Sent files a.txt, b.txt." with only a.txt linked.
            if (!path.empty()) {
                link.set("href", path_to_url(path));
                // Must come after the sweep above that erases this attribute from the parsed body.
                link.set(LOCAL_LINK_ATTRIBUTE, "1");
            }
            link.tail = ++i < message.attached_files.size() ? ", " : ".";
            dom.append(std::move(link));
        }
    } else if (type == MESSAGE_TYPE_INFO && body.find("<location") != std::string::npos) {
        if (const Element* a = dom.find_descendant("a")) {
            auto href = a->get("href");
            if (href && !a->text.empty()) {
                // Copied out of the tree before dom.clear() destroys a. Without a link that has
                // both text and address, the body stays as it was parsed.
                Element link("a", a->text);
                link.set("href", *href);
                dom.clear();
                dom.text = "has shared a location: ";
                dom.append(std::move(link));
            }
        }
    } else if (type == MESSAGE_TYPE_CONTACTS) {
        // Done at most once per parser, and not for a merge, where contact_name does without the
        // database.
        if (!options.merge && !m_contacts_loaded) {
            m_db.get_contacts();
            m_contacts_loaded = true;
        }
        std::vector<std::string> names;
        for (const Element* c : dom.find_all_path("*/c")) {
            std::string id = c->get("f").value_or("");
            if (id.empty()) id = c->get("s").value_or("");
            names.push_back(contact_name(id, options));
        }
        std::sort(names.begin(), names.end());
        dom.clear();
        dom.text = std::string("Sent ") + (names.size() == 1 ? "contact" : "contacts") + " ";
        append_names(dom, names, ".");
    } else if (type == MESSAGE_TYPE_TOPIC) {
        std::string topic = dom.text;
        if (m_stats) {
            const Element* value = dom.find_descendant("value");
            // A value of "URL@x" gives "x"; without a picture no entry is recorded.
            std::string picture = value ? replace_all(value->text, "URL@", "") : "";
            if (!picture.empty()) {
                SharedMediaEntry entry;
                entry.data.url =
                    identifiers::make_content_url(picture, "avatar", conf::get_strings("SharedContentHosts"));
                entry.data.category = "avatar";
                entry.author = row.get("author").text();
                entry.author_name = author_name(message, options);
                entry.datetime = message.datetime ? message.datetime : Timestamp(message.timestamp());
                m_statistics.shared_media[message.id()] = entry;
            }
        }
        dom.clear();
        dom.text = topic.empty() ? "Changed the conversation picture."
                                 : "Changed the conversation topic to \"" + topic + "\".";
    } else if (type == MESSAGE_TYPE_CALL || type == MESSAGE_TYPE_CALL_END) {
        const Element* partlist = dom.find("partlist");
        std::string kind = partlist ? partlist->get("type").value_or("") : "";
        // A call end has its durations read only when the part list says "ended"; a call has them
        // read whatever the list says.
        if (type == MESSAGE_TYPE_CALL || kind == "ended") {
            static const Regex leading_number("^\\d+:");
            for (const Element* part : dom.descendants()) {
                if (part->tag != "part") continue;
                auto identity = part->get("identity");
                const Element* duration = part->find("duration");
                if (!identity || !duration || duration->text.empty()) continue;
                try {
                    size_t used = 0;
                    double seconds = std::stod(duration->text, &used);
                    // stod stops at the first character it cannot use, so "12s" would pass as 12
                    // without this test.
                    if (used != duration->text.size()) continue;
                    // A leading number is cut off, so "8:abc" is kept under "abc"; a later part
                    // with the same identity overwrites the duration.
                    message.call_durations[leading_number.replace(*identity, "", 1)] = seconds;
                } catch (const std::exception&) {
                    // not a number: skipped
                }
            }
        }
        std::string status = type == MESSAGE_TYPE_CALL ? " Call" : " Call ended";
        if (kind == "missed") status = " Call missed";
        dom.clear();
        dom.append(Element("msgstatus", status));
    } else if (type == MESSAGE_TYPE_LEAVE) {
        dom.clear();
        dom.append(Element("b", author_name(message, options))).tail = " has left the conversation.";
    } else if (type == MESSAGE_TYPE_INTRO) {
        std::string remembered = dom.text;
        dom.clear();
        std::string tail = " would like to add you on Skype";
        if (!remembered.empty()) tail += "\n\n" + remembered;
        dom.append(Element("b", author_name(message, options))).tail = tail;
    } else if (type == MESSAGE_TYPE_PARTICIPANTS || type == MESSAGE_TYPE_GROUP || type == MESSAGE_TYPE_BLOCK ||
               type == MESSAGE_TYPE_REMOVE || type == MESSAGE_TYPE_SHARE_DETAIL) {
        std::vector<std::string> names;
        for (const auto& id : split_blanks(row.get("identities").text(), false)) names.push_back(contact_name(id, options));
        std::sort(names.begin(), names.end());
        dom.clear();
        // The sentence is opening, with_names, the names and closing. A group with A and B reads
        // "Created a group conversation with A, B."; without names with_names is left out, which
        // gives "Created a group conversation."
        std::string opening, with_names, closing = ".";
        if (type == MESSAGE_TYPE_PARTICIPANTS) opening = "Added ";
        if (type == MESSAGE_TYPE_GROUP) opening = "Created a group conversation", with_names = " with ";
        if (type == MESSAGE_TYPE_BLOCK) opening = "Blocked ";
        if (type == MESSAGE_TYPE_REMOVE) opening = "Removed ", closing = " from this conversation.";
        if (type == MESSAGE_TYPE_SHARE_DETAIL) opening = "Has shared contact details", with_names = " with ";
        if (names.empty()) {
            dom.text = type == MESSAGE_TYPE_REMOVE ? "Removed  from this conversation." : opening + ".";
        } else {
            dom.text = opening + with_names;
            append_names(dom, names, closing);
        }
    } else if ((type == MESSAGE_TYPE_INFO || type == MESSAGE_TYPE_MESSAGE || type == MESSAGE_TYPE_SHARE_PHOTO ||
                type == MESSAGE_TYPE_SHARE_VIDEO || type == MESSAGE_TYPE_SHARE_VIDEO2) &&
               !row.get("edited_timestamp").is_null() && row.get("edited_timestamp").integer() != 0 &&
               body.empty()) {
        // An empty body with an edit time other than 0 counts as a removed message. The test
        // stands before the SHARE_VIDEO branch, so a removed video ends here.
        dom.append(Element("bodystatus", MESSAGE_REMOVED_TEXT));
    } else if (type == MESSAGE_TYPE_SHARE_VIDEO) {
        std::string author = author_name(message, options);
        for (auto& child : dom.children) {
            if (child.tag != "videomessage") continue;
            child.tag = "span";
            child.text = author + " has shared a video with you";
            if (auto link = child.get("publiclink")) {
                child.text += " - ";
                Element a("a", *link);
                a.set("href", *link);
                child.append(std::move(a));
            } else if (auto sid = child.get("sid")) {
                child.text += " - code " + *sid;
            }
        }
    } else if (type == MESSAGE_TYPE_UPDATE_NEED || type == MESSAGE_TYPE_UPDATE_DONE) {
        std::vector<std::string> names;
        // Empty items are kept, unlike in the branches above: without identities the list still
        // has one item, and append_names writes its closing text.
        for (const auto& id : split_blanks(row.get("identities").text(), true)) names.push_back(contact_name(id, options));
        std::sort(names.begin(), names.end());
        dom.clear();
        append_names(dom, names,
                     type == MESSAGE_TYPE_UPDATE_NEED ? " needs to update Skype to participate in this chat."
                                                      : " can now participate in this chat.");
    }

    // Looked for after the type branches, so this step is skipped when a branch has rebuilt the
    // tree without the element.
    if (dom.find_descendant("URIObject")) {
        std::optional<Element> sentence;
        if (share_sentence) sentence = share_sentence(*this, message, dom, options);
        if (sentence)
            dom = std::move(*sentence);
        else
            sanitize(dom, {"a", "b", "i", "s", "ss", "quote", "span"});
    }

    for (auto& quote : dom.children) {
        if (quote.tag != "quote") continue;
        for (size_t i = 0; i < quote.children.size();) {
            if (quote.children[i].tag == "legacyquote") {
                // The legacyquote goes with its own text; what follows it belongs to the quote and
                // is kept.
                quote.text += quote.children[i].tail;
                quote.children.erase(quote.children.begin() + static_cast<long>(i));
            } else {
                ++i;
            }
        }
        std::string footer =
            options.merge ? quote.get("author").value_or("") : quote.get("authorname").value_or("");
        std::string stamp = quote.get("timestamp").value_or("");
        // The digit test turns away signs and blanks. to_int can still give nothing, and the
        // footer then has the author alone.
        if (all_digits(stamp)) {
            if (auto seconds = to_int(stamp)) {
                if (!footer.empty()) footer += ", ";
                footer += format_local(*seconds, "%d.%m.%Y %H:%M");
            }
        }
        // An element of its own, which render_children later lifts out and adds to the frame's
        // grey text. The attributes have been read by now and can be cleared.
        if (!footer.empty()) quote.append(Element("quotefrom", footer));
        quote.attrib.clear();
    }
    return dom;
}

// Makes the helper from the unnamed namespace callable from other files.
std::string escape_control_characters(std::string_view text) { return escape_control_chars(text); }

}  // namespace parlaverse
