/*
 * Turns a message tree into plain text, and prepares one for HTML by marking search matches,
 * cutting attributes down to a fixed table and testing link targets. An element's text stands
 * before its children and its tail after them, and the text output and the highlighting both
 * depend on that order. highlight_text and make_safe_html change the tree in place, while
 * dom_to_text only reads it. make_safe_html and link_action share is_safe_href as their scheme
 * test. The installed markup hooks are the only changeable state and last for the whole process.
 */
#include "message/render.h"

#include <map>
#include <set>

#include "core/conf.h"
#include "core/text.h"
#include "core/util.h"

namespace parlaverse {

namespace {

// Appends the element's text form to out: one string for the whole tree
// instead of one per element.
void append_text(const Element& element, std::string& out) {
    const std::string& tag = element.tag;
    // The closing quotation mark comes from the quotefrom child: a quote with the text hi and a
    // quotefrom child Ann gives "hi", a line break, Ann and another line break.
    if (tag == "quote") {
        out += '"';
        out += element.text;
    } else if (tag == "quotefrom") {
        out += "\"\r\n";
        out += element.text;
        out += "\r\n";
    } else if (tag == "msgstatus") {
        out += '[';
        out += trim(element.text);
        out += "]\r\n";
    } else if (tag == "at") {
        if (element.text.rfind('@', 0) != 0) out += '@';
        out += element.text;
    } else if (tag == "b" || tag == "i" || tag == "s") {
        std::string_view marker = tag == "b" ? "*" : tag == "i" ? "_" : "~";
        // Each side can carry its own marker from the tree; an absent or empty one falls back to
        // the standard marker for that side alone.
        auto pre = element.get("raw_pre");
        auto post = element.get("raw_post");
        out += pre && !pre->empty() ? std::string_view(*pre) : marker;
        out += element.text;
        for (const auto& child : element.children) append_text(child, out);
        // The closing marker has to come after the children but before the tail, so this branch
        // walks the children itself and returns early.
        out += post && !post->empty() ? std::string_view(*post) : marker;
        out += element.tail;
        return;
    } else {
        out += element.text;
    }
    for (const auto& child : element.children) append_text(child, out);
    out += element.tail;
}

}  // namespace

std::string dom_to_text(const Element& element) {
    std::string out;
    append_text(element, out);
    return out;
}

namespace {

// Splits text at the matches: the text before the first match, then each
// match with the text that follows it.
std::vector<std::pair<std::string, std::string>> split_matches(const std::string& text, const Regex& pattern,
                                                               std::string& before) {
    std::vector<std::pair<std::string, std::string>> out;
    auto matches = pattern.find_all(text);
    // A pattern such as x* also matches between characters, and those empty matches would become
    // empty "b" elements.
    std::erase_if(matches, [](const Regex::Match& m) { return m.start() == m.end(); });
    if (matches.empty()) return out;
    // Written only when something matched, so callers check the result for emptiness before using
    // it. For "xaby" and the pattern ab, before becomes "x" and the one pair is "ab" with "y".
    before = text.substr(0, matches[0].start());
    for (size_t i = 0; i < matches.size(); ++i) {
        size_t next = i + 1 < matches.size() ? matches[i + 1].start() : text.size();
        out.emplace_back(matches[i].group(), text.substr(matches[i].end(), next - matches[i].end()));
    }
    return out;
}

// Each match moves into a "b" whose tail holds the text up to the next match, so the tree still
// reads the same from start to end.
void highlight(Element& e, const Regex& pattern, size_t depth) {
    // The element's own text: matches become its first children.
    std::string before;
    auto parts = split_matches(e.text, pattern, before);
    size_t created = parts.size();
    if (!parts.empty()) {
        std::vector<Element> bold;
        for (auto& [match, after] : parts) {
            Element b("b", match);
            b.tail = after;
            bold.push_back(std::move(b));
        }
        e.text = before;
        e.children.insert(e.children.begin(), std::make_move_iterator(bold.begin()), std::make_move_iterator(bold.end()));
    }
    // Starts behind the elements just inserted, which would otherwise be taken for original
    // children.
    for (size_t i = created; i < e.children.size(); ++i) {
        Element& child = e.children[i];
        if (child.tag == "b") continue;
        // The limit bounds the recursion; below it a subtree stays as it is, though the child's
        // own tail is still searched.
        if (depth < 512) highlight(child, pattern, depth + 1);
        // The child's tail: matches follow the child inside this element.
        std::string tail_before;
        auto tail_parts = split_matches(child.tail, pattern, tail_before);
        if (tail_parts.empty()) continue;
        e.children[i].tail = tail_before;
        std::vector<Element> bold;
        for (auto& [match, after] : tail_parts) {
            Element b("b", match);
            b.tail = after;
            bold.push_back(std::move(b));
        }
        size_t count = bold.size();
        // The insertion may reallocate the children and leave the reference child dangling, so it
        // must not be used from here on.
        e.children.insert(e.children.begin() + static_cast<long>(i) + 1, std::make_move_iterator(bold.begin()),
                          std::make_move_iterator(bold.end()));
        // With the child at index 2 and three matches in its tail, the new elements take 3 to 5, i
        // becomes 5 and the loop goes on at 6.
        i += count;  // the new "b" elements are not visited
    }
}

const std::map<std::string, std::set<std::string>>& allowed_attributes() {
    static const std::map<std::string, std::set<std::string>> allowed = {
        {"a", {"href", "title", "class", "target"}},
        {"span", {"title", "class"}},
        {"font", {"color", "size", "face"}},
        {"td", {"colspan", "rowspan", "align", "valign"}},
        {"th", {"colspan", "rowspan", "align", "valign"}},
        {"table", {"class", "cellpadding", "cellspacing"}},
        {"ss", {"type"}},
    };
    return allowed;
}

void make_safe(Element& e, size_t depth) {
    // Has to be read before the attributes are filtered, because the marker is not in the table
    // and goes with the rest. A second pass over the same tree would therefore drop links to local
    // files.
    bool local = e.get(LOCAL_LINK_ATTRIBUTE).has_value();
    const auto& allowed = allowed_attributes();
    auto it = allowed.find(e.tag);
    // A tag without an entry in the table loses all its attributes.
    std::erase_if(e.attrib, [&](const auto& kv) { return it == allowed.end() || !it->second.count(kv.first); });
    if (e.tag == "a") {
        auto href = e.get("href");
        if (href && !is_safe_href(*href, local)) e.erase("href");
    }
    if (depth < 512)
        for (auto& c : e.children) make_safe(c, depth + 1);
}

}  // namespace

void highlight_text(Element& dom, const Regex& pattern) {
    if (dom.tag == "b") return;
    highlight(dom, pattern, 0);
}

bool is_safe_href(const std::string& href, bool program_made) {
    std::string_view h = trim(href);
    auto colon = h.find(':');
    if (colon == std::string_view::npos) return false;  // relative addresses lead nowhere from an export
    // Control characters and blanks inside a scheme are how filters get fooled.
    std::string scheme = ascii_lower(h.substr(0, colon));
    for (char c : scheme)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return false;
    static const std::set<std::string> SAFE = {"http", "https", "ftp", "mailto", "tel", "skype", "callto"};
    if (SAFE.count(scheme)) return true;
    return scheme == "file" && program_made;
}

void make_safe_html(Element& dom) { make_safe(dom, 0); }

LinkAction link_action(const std::string& href,
                       const std::function<bool(const std::string& path)>& is_stored_file) {
    std::string h(trim(href));
    if (h.empty()) return {};
    if (h.front() == '#') return {LinkAction::Anchor, h.substr(1)};
    // Without the added scheme such an address has no colon and would end up as a Word below.
    if (h.size() > 4 && ascii_lower(h.substr(0, 4)) == "www.") h = "http://" + h;
    auto colon = h.find(':');
    if (colon == std::string::npos) return {LinkAction::Word, url_unquote(h)};
    if (ascii_lower(h.substr(0, colon)) == "file") {
        // Decoded twice where a UTF-8 path was once read as Latin-1 and encoded again.
        std::string path = url_to_path(h, true);
        // Without a callback no file can be confirmed as stored, so the link does nothing.
        if (path.empty() || !is_stored_file || !is_stored_file(path)) return {};
        return {LinkAction::File, path};
    }
    if (is_safe_href(h, false)) return {LinkAction::Address, h};
    return {};
}

namespace {

// Being local to the function, the storage is built on first use, so hooks can be installed even
// during static initialisation.
MarkupHooks& hooks_storage() {
    static MarkupHooks hooks;
    return hooks;
}

}  // namespace

// Replaces the whole set: a hook left unset in the new one is gone, even if it was installed
// before.
void set_markup_hooks(MarkupHooks hooks) { hooks_storage() = std::move(hooks); }

const MarkupHooks& markup_hooks() { return hooks_storage(); }

std::string quote_frame_markup(bool for_export) {
    if (const auto& hook = markup_hooks().quote_frame) return hook(for_export);
    if (for_export)
        return "<table class=\"quote\"><tr><td><span>&#8223;</span></td>"
               "<td><br /><span class=\"gray\">{EMDASH} </span></td></tr></table>";
    // Read at each call, so a changed setting shows in the next frame. Like the export form, this
    // one leaves {EMDASH} in the markup as literal text.
    std::string colour = conf::get_string("DisabledColour");
    return "<table cellpadding=\"0\" cellspacing=\"0\"><tr><td valign=\"top\"><font color=\"" + colour +
           "\" size=\"7\">&quot;|</font></td><td><br /><font color=\"" + colour + "\">{EMDASH} </font></td></tr></table>";
}

}  // namespace parlaverse
