#pragma once
// Rendering of message trees: HTML fragments for exports and the window,
// plain text, and highlighting of search matches.

#include <string>

#include "core/regex.h"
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

/// The attribute the parser puts on links it made to local files; stripped
/// from anything a message body carries.
inline constexpr const char* LOCAL_LINK_ATTRIBUTE = "data-parlaverse-local";

/// The quote frame markup for exports or for the window.
std::string quote_frame_markup(bool for_export);

}  // namespace parlaverse
