#pragma once
// A small element tree in the manner of a minimal XML DOM: text lives on
// elements (leading text and tail) rather than in separate nodes. Parsed with
// expat (strict), serialised here.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parlaverse {

struct Element {
    std::string tag;
    std::vector<std::pair<std::string, std::string>> attrib;  // in document order
    std::string text;  // before the first child
    std::string tail;  // after the end tag, inside the parent
    std::vector<Element> children;

    Element() = default;
    explicit Element(std::string tag_name, std::string leading = {}) : tag(std::move(tag_name)), text(std::move(leading)) {}

    /// The attribute's value, or absent.
    std::optional<std::string> get(std::string_view name) const;
    void set(std::string_view name, std::string value);
    void erase(std::string_view name);

    /// The first child with the tag, or null.
    Element* find(std::string_view child_tag);
    const Element* find(std::string_view child_tag) const;
    /// Elements at a slash-separated path of child tags below this one.
    std::vector<const Element*> find_all_path(std::string_view path) const;
    /// The first element with the tag anywhere below this one (depth first), or null.
    Element* find_descendant(std::string_view tag_name);
    const Element* find_descendant(std::string_view tag_name) const;
    /// Every element below this one, depth first, in document order.
    std::vector<const Element*> descendants() const;
    std::vector<Element*> descendants();
    /// Calls fn on every element below this one, in the order of descendants();
    /// fn may change an element's attributes and text, not its children.
    void for_each_descendant(const std::function<void(Element&)>& fn);

    /// Removes text, children and attributes (the tag and tail stay).
    void clear();
    /// Appends a child and returns it.
    Element& append(Element child);
    /// All text inside, in document order (children's tails included, own tail not).
    std::string itertext() const;
};

/// Parses one XML document (whatever is not well-formed, or nests deeper than
/// max_depth, gives absent).
std::optional<Element> parse_xml(std::string_view text, size_t max_depth = 256);
/// The same, always through expat.
std::optional<Element> parse_xml_expat(std::string_view text, size_t max_depth = 256);
/// The quick reading of parse_xml: plain elements, attributes, character
/// and predefined entity references in valid UTF-8. It answers only when sure
/// that expat would give the same tree; anything else (comments, processing
/// instructions, CDATA, declarations, carriage returns, names outside ASCII,
/// any error) gives absent, for expat to decide.
std::optional<Element> parse_simple_xml(std::string_view text, size_t max_depth = 256);

/// The element as XML, with its tail when asked.
std::string to_xml(const Element& element, bool with_tail = false);
/// The element's content as XML: its text and its children, without its own tags.
std::string inner_xml(const Element& element);

/// Text and attribute values escaped for XML.
std::string xml_escape_text(std::string_view text);
std::string xml_escape_attribute(std::string_view text);

}  // namespace parlaverse
