#pragma once
// Rendering of message trees: HTML fragments for exports and the window,
// plain text, and highlighting of search matches.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/regex.h"
#include "core/value.h"
#include "core/xml.h"

namespace parlaverse {

/// Plain text of a tree or any of its elements.
std::string dom_to_text(const Element& element);

/// Wraps every match of the pattern in a "b" element, in place; text inside
/// existing "b" elements is left alone.
void highlight_text(Element& dom, const Regex& pattern);

/// Keeps only the attributes an element of the rendered HTML may carry, and
/// links only to safe schemes (or local files the program made itself).
void make_safe_html(Element& dom);

/// Whether an address may stay as a link target in rendered HTML.
bool is_safe_href(const std::string& href, bool program_made);

/// What a click on a link in one of the program's own HTML views does. The
/// one policy for every such view: a file opens only when it is one the
/// program stored or listed itself (is_stored_file), an address only with a
/// safe scheme; everything else does nothing.
struct LinkAction {
    enum Kind {
        None,     // refused or meaningless
        Anchor,   // "#name": a place in the same page
        File,     // a local file, target its path
        Address,  // an address for the web browser or its handler
        Word,     // text without a scheme: the view's own meaning (a search word)
    } kind = None;
    std::string target;
};
LinkAction link_action(const std::string& href,
                       const std::function<bool(const std::string& path)>& is_stored_file);

/// The attribute the parser puts on links it made to local files; stripped
/// from anything a message body carries.
inline constexpr const char* LOCAL_LINK_ATTRIBUTE = "data-parlaverse-local";

/// The quote frame markup for exports or for the window: the hook's when
/// one is installed, else the built-in form.
std::string quote_frame_markup(bool for_export);

struct MessageRecord;
struct SharedMediaEntry;

/// Markup that a module above this one makes from its templates. The export
/// module installs them; the message code calls them, so dependencies keep
/// pointing downwards. An unset hook means the built-in form (or none).
struct MarkupHooks {
    std::function<std::string(bool for_export)> quote_frame;
    /// A file transfer's content in an HTML export: its file records.
    std::function<std::string(const MessageRecord& message, const std::vector<Row>& files)> message_files;
    /// A share's content in an HTML export: the entry, its bytes and the
    /// stored media type.
    std::function<std::string(const MessageRecord& message, const SharedMediaEntry& entry, const std::string& content,
                              const std::optional<std::string>& mimetype)>
        message_media;
};
void set_markup_hooks(MarkupHooks hooks);
const MarkupHooks& markup_hooks();

}  // namespace parlaverse
