/*
 * Turns XML text into a tree of Element values and back, and searches and edits such trees.
 * Parsing first tries a hand-written reader that gives up on whatever it is not sure of, then
 * expat, whose callbacks build the tree through a ParseState. Text before the first child goes to
 * an element's text, later text to the tail of the child it follows; both readers, the writer and
 * itertext depend on that split. Children are held by value, so a pointer to an element holds only
 * while the vector containing it is not changed. The expat parser is shared by all parses on a
 * thread, its hash salt by the whole process.
 */
#include "core/xml.h"

#include <expat.h>

#include <array>
#include <cstring>
#include <random>

namespace parlaverse {

// Gives a copy, so the result stays good when attrib changes later. Nothing in the vector itself
// prevents a name from being stored twice; the first entry then wins.
std::optional<std::string> Element::get(std::string_view name) const {
    for (const auto& [k, v] : attrib)
        if (k == name) return v;
    return std::nullopt;
}

// A known name keeps its place and a new one goes to the end, so document order survives edits
// when the element is written out again.
void Element::set(std::string_view name, std::string value) {
    for (auto& [k, v] : attrib)
        if (k == name) {
            v = std::move(value);
            return;
        }
    attrib.emplace_back(std::string(name), std::move(value));
}

void Element::erase(std::string_view name) {
    std::erase_if(attrib, [&](const auto& kv) { return kv.first == name; });
}

// The pointer leads into children and goes stale once that vector grows or is cleared.
Element* Element::find(std::string_view child_tag) {
    for (auto& c : children)
        if (c.tag == child_tag) return &c;
    return nullptr;
}

const Element* Element::find(std::string_view child_tag) const {
    for (const auto& c : children)
        if (c.tag == child_tag) return &c;
    return nullptr;
}

std::vector<const Element*> Element::find_all_path(std::string_view path) const {
    std::vector<const Element*> level{this};
    size_t pos = 0;
    // The test includes the end of the path, so an empty path or one ending in a slash still
    // yields a last, empty part. That part matches only children with an empty tag, so "a/" does
    // not mean the same as "a".
    while (pos <= path.size()) {
        auto slash = path.find('/', pos);
        std::string_view part = path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
        std::vector<const Element*> next;
        for (const auto* e : level)
            for (const auto& c : e->children)
                if (part == "*" || c.tag == part) next.push_back(&c);
        level = std::move(next);
        if (slash == std::string_view::npos) break;
        pos = slash + 1;
    }
    return level;
}

std::vector<const Element*> Element::descendants() const {
    std::vector<const Element*> out;
    std::vector<const Element*> stack;
    // Children are pushed last to first, so that the first is popped first. With children a and b,
    // and c inside a, the list comes out as a, c, b.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(&*it);
    while (!stack.empty()) {
        const Element* e = stack.back();
        stack.pop_back();
        out.push_back(e);
        for (auto it = e->children.rbegin(); it != e->children.rend(); ++it) stack.push_back(&*it);
    }
    return out;
}

std::vector<Element*> Element::descendants() {
    std::vector<Element*> out;
    // Casting const away is sound here, since this method is only called on an element that is not
    // const itself.
    for (const Element* e : static_cast<const Element*>(this)->descendants()) out.push_back(const_cast<Element*>(e));
    return out;
}

Element* Element::find_descendant(std::string_view tag_name) {
    return const_cast<Element*>(static_cast<const Element*>(this)->find_descendant(tag_name));
}

namespace {

// Visits the descendants of root depth first in document order, as
// descendants() lists them, without making the list; stops when visit
// returns true and gives that element, else null.
template <typename E, typename Visit>
E* walk_descendants(E* root, Visit&& visit) {
    // A parent to come back to, with the index of the child to go on with. The element being
    // walked now is kept in current and next, outside the stack.
    struct Frame {
        E* e;
        size_t next;
    };
    std::vector<Frame> stack;
    E* current = root;
    size_t next = 0;
    while (true) {
        if (next < current->children.size()) {
            E& child = current->children[next];
            // The visit comes before the look at the child's own children, and the walk keeps
            // pointers into the tree across visits, so a visitor must not add or remove children.
            if (visit(child)) return &child;
            // A childless element needs no frame, so a root whose children are all leaves is
            // walked without the stack allocating anything.
            if (child.children.empty()) {
                ++next;
            } else {
                // Stores the index after this child; storing next itself would visit the child
                // again on the way back, without end.
                stack.push_back({current, next + 1});
                current = &child;
                next = 0;
            }
        } else if (stack.empty()) {
            return nullptr;
        } else {
            current = stack.back().e;
            next = stack.back().next;
            stack.pop_back();
        }
    }
}

}  // namespace

const Element* Element::find_descendant(std::string_view tag_name) const {
    // Most trees hold one or two elements: no list of them is made.
    return walk_descendants(this, [&](const Element& e) { return e.tag == tag_name; });
}

void Element::for_each_descendant(const std::function<void(Element&)>& fn) {
    // The visitor always returns false, as true would end the walk at the first element.
    walk_descendants(this, [&](Element& e) {
        fn(e);
        return false;
    });
}

void Element::clear() {
    text.clear();
    children.clear();
    attrib.clear();
}

// The reference holds until children changes again: a further append may move all siblings to new
// storage. Elements deeper down keep their addresses in such a move, as their vectors hand over
// their storage.
Element& Element::append(Element child) {
    children.push_back(std::move(child));
    return children.back();
}

std::string Element::itertext() const {
    std::string out = text;
    // Iterative, so that deep trees cannot exhaust the stack.
    struct Frame {
        const Element* e;
        size_t next;
    };
    std::vector<Frame> stack{{this, 0}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next < f.e->children.size()) {
            // The index is advanced before the push below, which may move the frames and leave f
            // dangling. The child c lives in the tree and is not affected.
            const Element& c = f.e->children[f.next++];
            out += c.text;
            stack.push_back({&c, 0});
        } else {
            // A tail follows everything inside its element, so it is added when the frame is left.
            // The bottom frame is the starting element, whose tail belongs to its parent's text.
            // For a p with text "a" and a child b with text "x" and tail "c", the result is "axc".
            if (stack.size() > 1) out += f.e->tail;
            stack.pop_back();
        }
    }
    return out;
}

namespace {

// What the expat callbacks share during one parse, passed to them as user data. It lives in
// parse_xml_expat, so it must not be used after that returns.
struct ParseState {
    Element root;
    // The open elements, outermost first. The pointers stay good because only the innermost open
    // element gains children, and its earlier children are closed by then and no longer on the
    // stack.
    std::vector<Element*> stack;
    bool has_root = false;
    size_t max_depth = 256;
    bool too_deep = false;
    // Needed by on_start, which must stop the parser itself.
    XML_Parser parser = nullptr;
};

// Expat may deliver one stretch of text in several calls, so pieces are appended, never assigned.
// The first piece after a child's end lands in that child's tail, as children is no longer empty.
void append_text(ParseState& s, const XML_Char* data, int length) {
    if (s.stack.empty()) return;
    Element* current = s.stack.back();
    std::string_view piece(data, static_cast<size_t>(length));
    if (current->children.empty())
        current->text.append(piece);
    else
        current->children.back().tail.append(piece);
}

void XMLCALL on_start(void* user, const XML_Char* name, const XML_Char** atts) {
    auto& s = *static_cast<ParseState*>(user);
    // The size counts the elements already open: with a limit of 256 the 256th nested element is
    // accepted and the 257th stops the parse.
    if (s.stack.size() >= s.max_depth) {
        s.too_deep = true;
        XML_StopParser(s.parser, XML_FALSE);
        return;
    }
    Element e{name};
    // Expat passes names and values in turn, ended by a null name.
    for (int i = 0; atts[i]; i += 2) e.attrib.emplace_back(atts[i], atts[i + 1]);
    if (s.stack.empty()) {
        s.root = std::move(e);
        s.has_root = true;
        s.stack.push_back(&s.root);
    } else {
        // The address is taken after the append, from the element's final place in the tree; the
        // local e has been moved from.
        Element& child = s.stack.back()->append(std::move(e));
        s.stack.push_back(&child);
    }
}

void XMLCALL on_end(void* user, const XML_Char*) {
    auto& s = *static_cast<ParseState*>(user);
    // After a stop in on_start expat may still report the end of an empty element that was never
    // pushed. The extra pop does no harm, because a tree that is too deep is discarded.
    if (!s.stack.empty()) s.stack.pop_back();
}

void XMLCALL on_text(void* user, const XML_Char* data, int length) {
    append_text(*static_cast<ParseState*>(user), data, length);
}

void append_escaped(std::string& out, std::string_view text, bool attribute);

void write(const Element& e, std::string& out) {
    // Iterative for the same reason as itertext.
    struct Frame {
        const Element* e;
        size_t next;
    };
    // Writes the start tag and leading text, and tells whether an end tag is still owed. An
    // element with neither text nor children closes itself and gets no frame.
    auto open = [&](const Element& el) {
        out += '<';
        out += el.tag;
        for (const auto& [k, v] : el.attrib) {
            out += ' ';
            out += k;
            out += "=\"";
            append_escaped(out, v, true);
            out += '"';
        }
        if (el.text.empty() && el.children.empty()) {
            out += " />";
            return false;
        }
        out += '>';
        append_escaped(out, el.text, false);
        return true;
    };
    std::vector<Frame> stack;
    if (open(e)) stack.push_back({&e, 0});
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next < f.e->children.size()) {
            const Element& c = f.e->children[f.next++];
            if (open(c)) {
                stack.push_back({&c, 0});
            } else {
                // A self-closed child has no frame to write its tail later, so it is written here.
                append_escaped(out, c.tail, false);
            }
        } else {
            out += "</";
            out += f.e->tag;
            out += '>';
            // Copied out first, as f dangles once its frame is popped.
            const Element* done = f.e;
            stack.pop_back();
            // The outermost element's tail is left out; callers add it when they want it.
            if (!stack.empty()) append_escaped(out, done->tail, false);
        }
    }
}

// Expat draws a new hash salt from the system for each parser, a system call
// that costs more than parsing a short body. One salt drawn per process keeps
// the names of crafted markup from colliding all the same.
unsigned long hash_salt() {
    static const unsigned long salt = [] {
        std::random_device device;
        unsigned long value = (static_cast<unsigned long>(device()) << 32) ^ device();
        // Expat takes a salt of zero as none set and would draw its own, so zero is replaced.
        return value ? value : 1UL;
    }();
    return salt;
}


// Creating and freeing an expat parser costs as much as parsing a typical
// body, so each thread keeps one and resets it between documents.
XML_Parser thread_parser() {
    // Frees the parser when its thread ends. As all parses on a thread share it, one must be
    // finished before the next begins, so the expat callbacks must not parse.
    struct Owner {
        XML_Parser parser = XML_ParserCreate("UTF-8");
        ~Owner() {
            if (parser) XML_ParserFree(parser);
        }
    };
    thread_local Owner owner;
    return owner.parser;
}

}  // namespace

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// ASCII names only. The colon counts as an ordinary name character, so a prefix stays part of the
// tag, as it does with the expat parser created here without namespace handling.
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

bool is_xml_char(uint32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Expects a code point already accepted by is_xml_char; it does not check for surrogates or values
// that are too large. U+20AC gives the bytes E2 82 AC.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Byte classes for scanning runs of text: std::string_view::find_first_of
// calls memchr over its set for every byte, which costs more than the rest
// of reading a short body.
struct ByteSet {
    std::array<bool, 256> member{};
    constexpr explicit ByteSet(std::string_view bytes) {
        // Without the cast, bytes from 0x80 up could become negative indexes where char is signed.
        for (char c : bytes) member[static_cast<unsigned char>(c)] = true;
    }
};
// The bracket is a stop only because "]]>" is not allowed in text. Tab and line feed stop the scan
// of attribute values because XML reads them there as spaces.
constexpr ByteSet TEXT_STOPS("<&]");
constexpr ByteSet DOUBLE_QUOTED_STOPS("\"<&\t\n");
constexpr ByteSet SINGLE_QUOTED_STOPS("'<&\t\n");

// The first byte at or after pos in the set, or npos.
size_t scan_to(std::string_view text, size_t pos, const ByteSet& stops) {
    const char* data = text.data();
    for (size_t n = text.size(); pos < n; ++pos)
        if (stops.member[static_cast<unsigned char>(data[pos])]) return pos;
    return std::string_view::npos;
}

// Valid UTF-8 of XML characters only (no C0 controls but tab and line feed,
// no surrogates, no U+FFFE or U+FFFF; carriage returns are left to expat).
bool is_simple_text(std::string_view text) {
    constexpr uint64_t high = 0x8080808080808080ULL, spaces = 0x2020202020202020ULL;
    size_t i = 0;
    while (i < text.size()) {
        // Eight printable ASCII bytes at a time: no high bit, none below 0x20.
        if (i + 8 <= text.size()) {
            uint64_t w;
            std::memcpy(&w, text.data() + i, 8);
            // Subtracting 0x20 from each byte sets the high bit of one below it: 0x0A becomes
            // 0xEA. A borrow can only start at such a byte, so clean blocks are never refused. A
            // block with a tab, line feed or non-ASCII byte falls through to the single-character
            // path.
            if (!(w & high) && !((w - spaces) & ~w & high)) {
                i += 8;
                continue;
            }
        }
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n') return false;
            ++i;
            continue;
        }
        // The lead byte gives the sequence length. Zero covers stray continuation bytes and C0 and
        // C1, which could only start overlong forms.
        size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        if (!n || c > 0xF4 || i + n > text.size()) return false;
        // The shifted mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for two, three or
        // four bytes. C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
        uint32_t cp = c & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Refuses longer encodings of values that fit in fewer bytes; for two bytes the lead byte
        // test has done that already.
        if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || !is_xml_char(cp)) return false;
        i += n;
    }
    return true;
}

// A reference after "&" at pos, appended decoded; false when it is anything
// but a predefined entity or a character reference to an XML character.
bool read_reference(std::string_view text, size_t& pos, std::string& out) {
    size_t semi = text.find(';', pos);
    // Bounds the reference's length. A longer one, such as a number with many leading zeros, may
    // still be valid and is left to expat.
    if (semi == std::string_view::npos || semi - pos > 12) return false;
    std::string_view ref = text.substr(pos + 1, semi - pos - 1);
    if (ref == "lt") out += '<';
    else if (ref == "gt") out += '>';
    else if (ref == "amp") out += '&';
    else if (ref == "quot") out += '"';
    else if (ref == "apos") out += '\'';
    else if (ref.size() > 1 && ref[0] == '#') {
        bool hex = ref[1] == 'x';
        std::string_view digits = ref.substr(hex ? 2 : 1);
        if (digits.empty()) return false;
        uint32_t cp = 0;
        for (char c : digits) {
            int v = c >= '0' && c <= '9' ? c - '0'
                    : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                  : -1;
            if (v < 0) return false;
            cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(v);
            // Tested after every digit, so cp never exceeds 0x10FFFF before the next
            // multiplication and cannot wrap around to a valid value.
            if (cp > 0x10FFFF) return false;
        }
        if (!is_xml_char(cp)) return false;
        append_utf8(out, cp);
    } else {
        return false;
    }
    // The position moves past the semicolon only on success.
    pos = semi + 1;
    return true;
}

}  // namespace

// Reads in one pass with pos as the only cursor; each turn of the main loop takes a run of text,
// an end tag or a start tag. A tree is returned only where the root closes and nothing but white
// space follows. Absent means undecided, not malformed.
std::optional<Element> parse_simple_xml(std::string_view text, size_t max_depth) {
    if (text.empty() || text[0] != '<' || !is_simple_text(text)) return std::nullopt;
    Element root;
    std::vector<Element*> stack;
    size_t pos = 0;
    auto read_name = [&](std::string& name) {
        if (pos >= text.size() || !is_name_start(text[pos])) return false;
        size_t start = pos;
        while (pos < text.size() && is_name_char(text[pos])) ++pos;
        // A name running on into other bytes (non-ASCII) is for expat to judge.
        if (pos < text.size() && static_cast<unsigned char>(text[pos]) >= 0x80) return false;
        name.assign(text.substr(start, pos - start));
        return true;
    };
    auto skip_space = [&] {
        size_t start = pos;
        while (pos < text.size() && is_space(text[pos])) ++pos;
        return pos > start;
    };
    while (pos < text.size()) {
        if (text[pos] != '<') {
            if (stack.empty()) return std::nullopt;  // text outside the root
            Element& current = *stack.back();
            // The target is chosen once for the whole run, as no element is added before the next
            // tag.
            std::string& out = current.children.empty() ? current.text : current.children.back().tail;
            while (pos < text.size() && text[pos] != '<') {
                size_t stop = scan_to(text, pos, TEXT_STOPS);
                if (stop == std::string_view::npos) stop = text.size();
                out.append(text.substr(pos, stop - pos));
                pos = stop;
                if (pos >= text.size() || text[pos] == '<') break;
                if (text[pos] == ']') {
                    // Brackets are taken one at a time, so "]]]>" is caught too, at its second
                    // bracket.
                    if (text.substr(pos, 3) == "]]>") return std::nullopt;
                    out += ']';
                    ++pos;
                } else if (!read_reference(text, pos, out)) {
                    return std::nullopt;
                }
            }
            continue;
        }
        ++pos;
        if (pos < text.size() && text[pos] == '/') {
            ++pos;
            std::string name;
            if (stack.empty() || !read_name(name) || name != stack.back()->tag) return std::nullopt;
            skip_space();
            if (pos >= text.size() || text[pos] != '>') return std::nullopt;
            ++pos;
            stack.pop_back();
            if (stack.empty()) {
                skip_space();
                if (pos != text.size()) return std::nullopt;
                return root;
            }
            continue;
        }
        // The same depth test as in on_start, so both readers draw the line at the same level.
        if (stack.size() >= max_depth || (stack.empty() && !root.tag.empty())) return std::nullopt;
        Element element;
        if (!read_name(element.tag)) return std::nullopt;
        bool empty = false;
        while (true) {
            // Space is required before an attribute but optional before the closing bracket, so
            // two attributes written without a gap are refused.
            bool spaced = skip_space();
            if (pos >= text.size()) return std::nullopt;
            if (text[pos] == '>') {
                ++pos;
                break;
            }
            if (text[pos] == '/') {
                if (pos + 1 >= text.size() || text[pos + 1] != '>') return std::nullopt;
                pos += 2;
                empty = true;
                break;
            }
            std::string name;
            if (!spaced || !read_name(name)) return std::nullopt;
            skip_space();
            if (pos >= text.size() || text[pos] != '=') return std::nullopt;
            ++pos;
            skip_space();
            if (pos >= text.size() || (text[pos] != '"' && text[pos] != '\'')) return std::nullopt;
            char quote = text[pos++];
            std::string value;
            while (true) {
                size_t stop = scan_to(text, pos, quote == '"' ? DOUBLE_QUOTED_STOPS : SINGLE_QUOTED_STOPS);
                // No stop means the quote is never closed, and a bare "<" is not allowed in a
                // value.
                if (stop == std::string_view::npos || text[stop] == '<') return std::nullopt;
                value.append(text.substr(pos, stop - pos));
                pos = stop;
                if (text[pos] == quote) {
                    ++pos;
                    break;
                }
                if (text[pos] == '&') {
                    // The decoded character goes straight into value, so a line feed written as a
                    // reference stays one, while a literal one becomes a space below.
                    if (!read_reference(text, pos, value)) return std::nullopt;
                } else {  // a literal tab or line feed reads as a space
                    value += ' ';
                    ++pos;
                }
            }
            // A repeated attribute name is not well-formed, so it is not accepted here.
            for (const auto& [k, v] : element.attrib)
                if (k == name) return std::nullopt;
            element.attrib.emplace_back(std::move(name), std::move(value));
        }
        Element* placed;
        if (stack.empty()) {
            root = std::move(element);
            placed = &root;
        } else {
            placed = &stack.back()->append(std::move(element));
        }
        if (empty) {
            // A self-closed root is a whole document. A self-closed child is not pushed, so the
            // text after it becomes its tail.
            if (stack.empty()) {
                skip_space();
                if (pos != text.size()) return std::nullopt;
                return root;
            }
        } else {
            stack.push_back(placed);
        }
    }
    return std::nullopt;  // unclosed elements
}

std::optional<Element> parse_xml(std::string_view text, size_t max_depth) {
    // Malformed input is judged only after both readers have refused it.
    if (auto quick = parse_simple_xml(text, max_depth)) return quick;
    return parse_xml_expat(text, max_depth);
}

std::optional<Element> parse_xml_expat(std::string_view text, size_t max_depth) {
    ParseState state;
    state.max_depth = max_depth;
    XML_Parser parser = thread_parser();
    // The parser still holds the previous document's state, so the reset comes first; handlers,
    // user data and salt have to be set again after it.
    if (!parser || !XML_ParserReset(parser, "UTF-8")) return std::nullopt;
    // A reset clears the handlers and the salt along with the document.
    XML_SetHashSalt(parser, hash_salt());
    state.parser = parser;
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(parser, on_start, on_end);
    XML_SetCharacterDataHandler(parser, on_text);
    // Passed as the final piece, so a document that ends with open elements is an error.
    bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
    // The parser outlives state, so it must not keep a pointer to it.
    XML_SetUserData(parser, nullptr);
    // After a failure root may hold a half-built tree, which is never handed out.
    if (!ok || state.too_deep || !state.has_root) return std::nullopt;
    return std::move(state.root);
}

namespace {

// Appends text escaped for XML: runs without special characters are copied
// whole, so the usual text costs one scan and one copy.
void append_escaped(std::string& out, std::string_view text, bool attribute) {
    static constexpr auto special = [] {
        std::array<bool, 256> table{};
        table['&'] = table['<'] = table['>'] = true;
        return table;
    }();
    // Line breaks and tabs are escaped in attributes because a parser would read them back as
    // spaces. Quotes matter only here, as values are written between double quotes.
    static constexpr auto attribute_special = [] {
        std::array<bool, 256> table{};
        table['&'] = table['<'] = table['>'] = table['"'] = table['\n'] = table['\r'] = table['\t'] = true;
        return table;
    }();
    const auto& stops = attribute ? attribute_special : special;
    // Start of the part not yet copied. For "a<b" the stop at index 1 copies "a", adds the escape
    // and sets run to 2; the append after the loop copies "b".
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (!stops[static_cast<unsigned char>(c)]) continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            default: out += "&#09;"; break;  // tab
        }
    }
    out.append(text.data() + run, text.size() - run);
}

}  // namespace

std::string xml_escape_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_escaped(out, text, false);
    return out;
}

std::string xml_escape_attribute(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_escaped(out, text, true);
    return out;
}

// For an element b with text "x" and tail "c", the tail "c" is written after the end tag only with
// with_tail.
std::string to_xml(const Element& element, bool with_tail) {
    std::string out;
    write(element, out);
    if (with_tail) append_escaped(out, element.tail, false);
    return out;
}

std::string inner_xml(const Element& element) {
    std::string out;
    append_escaped(out, element.text, false);
    // The children's tails are part of this element's content and are added here, since write
    // leaves out the tail of the element it is given.
    for (const auto& c : element.children) {
        write(c, out);
        append_escaped(out, c.tail, false);
    }
    return out;
}

}  // namespace parlaverse
