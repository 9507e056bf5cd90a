/*
 * Parses a body once, in the constructor, and lists its elements by name, so that later lookups
 * only walk that list. The nodes handed out belong to the parse tree and are valid only while the
 * HtmlBody lives, whereas attribute values and texts are returned as copies. Lookups answer null
 * or an empty list when nothing matches, and the static readers accept the null that first() may
 * give.
 */
#pragma once
// Element values of a service message body read with an HTML parser, which
// takes any markup the service sent without failing.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gumbo.h>

#include "core/text.h"

namespace parlaverse::identifiers {

// Element values of a body read with an HTML parser: element names in lower
// case, texts of all descendants.
class HtmlBody {
public:
    explicit HtmlBody(const std::string& body)
        : m_output(gumbo_parse_with_options(&kGumboDefaultOptions, body.data(), body.size())) {
        if (!m_output) return;
        std::vector<const GumboNode*> stack{m_output->root};
        while (!stack.empty()) {
            const GumboNode* node = stack.back();
            stack.pop_back();
            if (node->type != GUMBO_NODE_ELEMENT) continue;
            const GumboElement& el = node->v.element;
            // The name is taken now because name_of may read the caller's body, which need not
            // outlive the constructor.
            m_elements.emplace_back(name_of(el), node);
            // Pushed last to first, so that the stack gives the children back in document order;
            // first() and all() rely on that order.
            for (unsigned i = el.children.length; i > 0; --i)
                stack.push_back(static_cast<const GumboNode*>(el.children.data[i - 1]));
        }
    }
    ~HtmlBody() {
        if (m_output) gumbo_destroy_output(&kGumboDefaultOptions, m_output);
    }
    // A copy would destroy the same parse tree a second time.
    HtmlBody(const HtmlBody&) = delete;
    HtmlBody& operator=(const HtmlBody&) = delete;

    /// Elements of the lower-case name in document order.
    std::vector<const GumboNode*> all(const std::string& name) const {
        std::vector<const GumboNode*> out;
        for (const auto& [n, node] : m_elements)
            if (n == name) out.push_back(node);
        return out;
    }
    const GumboNode* first(std::string_view name) const {
        for (const auto& [n, node] : m_elements)
            if (n == name) return node;
        return nullptr;
    }
    static std::optional<std::string> attribute(const GumboNode* node, const char* name) {
        if (!node) return std::nullopt;
        // A non-null node must be an element, since this reads the element member of a union.
        const GumboAttribute* a = gumbo_get_attribute(&node->v.element.attributes, name);
        return a ? std::optional<std::string>(a->value) : std::nullopt;
    }
    static std::string text(const GumboNode* node) {
        std::string out;
        if (!node) return out;
        // A stack of its own instead of recursion, so that deeply nested markup cannot exhaust the
        // call stack.
        std::vector<const GumboNode*> stack{node};
        while (!stack.empty()) {
            const GumboNode* n = stack.back();
            stack.pop_back();
            if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE ||
                n->type == GUMBO_NODE_CDATA) {
                out += n->v.text.text;
            } else if (n->type == GUMBO_NODE_ELEMENT) {
                const GumboVector& children = n->v.element.children;
                for (unsigned i = children.length; i > 0; --i)
                    stack.push_back(static_cast<const GumboNode*>(children.data[i - 1]));
            }
        }
        return out;
    }

private:
    static std::string name_of(const GumboElement& el) {
        // The parser numbers the standard HTML tags; a name such as e_m is unknown to it and is
        // cut from the source text instead. An opening tag written E_M with attributes is first
        // reduced to "E_M", then lower-cased to "e_m".
        if (el.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(el.tag);
        GumboStringPiece name = el.original_tag;
        gumbo_tag_from_original_text(&name);
        return ascii_lower(std::string_view(name.data, name.length));
    }

    GumboOutput* m_output;
    std::vector<std::pair<std::string, const GumboNode*>> m_elements;
};

}  // namespace parlaverse::identifiers
