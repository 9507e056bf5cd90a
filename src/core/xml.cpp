#include "core/xml.h"

#include <expat.h>

#include <memory>
#include <random>

namespace parlaverse {

std::optional<std::string> Element::get(std::string_view name) const {
    for (const auto& [k, v] : attrib)
        if (k == name) return v;
    return std::nullopt;
}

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
    for (const Element* e : static_cast<const Element*>(this)->descendants()) out.push_back(const_cast<Element*>(e));
    return out;
}

Element* Element::find_descendant(std::string_view tag_name) {
    for (Element* e : descendants())
        if (e->tag == tag_name) return e;
    return nullptr;
}

const Element* Element::find_descendant(std::string_view tag_name) const {
    for (const Element* e : descendants())
        if (e->tag == tag_name) return e;
    return nullptr;
}

void Element::clear() {
    text.clear();
    children.clear();
    attrib.clear();
}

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
            const Element& c = f.e->children[f.next++];
            out += c.text;
            stack.push_back({&c, 0});
        } else {
            if (stack.size() > 1) out += f.e->tail;
            stack.pop_back();
        }
    }
    return out;
}

namespace {

struct ParseState {
    Element root;
    std::vector<Element*> stack;
    bool has_root = false;
    size_t max_depth = 256;
    bool too_deep = false;
    XML_Parser parser = nullptr;
};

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
    if (s.stack.size() >= s.max_depth) {
        s.too_deep = true;
        XML_StopParser(s.parser, XML_FALSE);
        return;
    }
    Element e{name};
    for (int i = 0; atts[i]; i += 2) e.attrib.emplace_back(atts[i], atts[i + 1]);
    if (s.stack.empty()) {
        s.root = std::move(e);
        s.has_root = true;
        s.stack.push_back(&s.root);
    } else {
        Element& child = s.stack.back()->append(std::move(e));
        s.stack.push_back(&child);
    }
}

void XMLCALL on_end(void* user, const XML_Char*) {
    auto& s = *static_cast<ParseState*>(user);
    if (!s.stack.empty()) s.stack.pop_back();
}

void XMLCALL on_text(void* user, const XML_Char* data, int length) {
    append_text(*static_cast<ParseState*>(user), data, length);
}

void write(const Element& e, std::string& out) {
    // Iterative for the same reason as itertext.
    struct Frame {
        const Element* e;
        size_t next;
    };
    auto open = [&](const Element& el) {
        out += '<';
        out += el.tag;
        for (const auto& [k, v] : el.attrib) {
            out += ' ';
            out += k;
            out += "=\"";
            out += xml_escape_attribute(v);
            out += '"';
        }
        if (el.text.empty() && el.children.empty()) {
            out += " />";
            return false;
        }
        out += '>';
        out += xml_escape_text(el.text);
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
                out += xml_escape_text(c.tail);
            }
        } else {
            out += "</" + f.e->tag + ">";
            const Element* done = f.e;
            stack.pop_back();
            if (!stack.empty()) out += xml_escape_text(done->tail);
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
        return value ? value : 1UL;
    }();
    return salt;
}

}  // namespace

std::optional<Element> parse_xml(std::string_view text, size_t max_depth) {
    ParseState state;
    state.max_depth = max_depth;
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"),
                                                                                         XML_ParserFree);
    if (!parser) return std::nullopt;
    XML_SetHashSalt(parser.get(), hash_salt());
    state.parser = parser.get();
    XML_SetUserData(parser.get(), &state);
    XML_SetElementHandler(parser.get(), on_start, on_end);
    XML_SetCharacterDataHandler(parser.get(), on_text);
    if (XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE) != XML_STATUS_OK ||
        state.too_deep || !state.has_root)
        return std::nullopt;
    return std::move(state.root);
}

std::string xml_escape_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string xml_escape_attribute(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            case '\t': out += "&#09;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string to_xml(const Element& element, bool with_tail) {
    std::string out;
    write(element, out);
    if (with_tail) out += xml_escape_text(element.tail);
    return out;
}

std::string inner_xml(const Element& element) {
    std::string out = xml_escape_text(element.text);
    for (const auto& c : element.children) out += to_xml(c, true);
    return out;
}

}  // namespace parlaverse
