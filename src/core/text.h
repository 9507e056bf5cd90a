#pragma once
// Text helpers the whole program shares: byte decoding, Base64, quoting.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlaverse {

/// Whether the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

/// Each byte as one character (Latin-1), written as UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

/// UTF-8 text as Latin-1 bytes; absent when a character lies beyond Latin-1.
std::optional<std::string> utf8_to_latin1(std::string_view text);

/// Bytes from a file as text: UTF-8 when valid, else Latin-1 (nothing is lost).
std::string decode_text(std::string_view bytes);

/// Standard Base64 of the bytes.
std::string b64encode(std::string_view bytes);
/// The bytes of standard Base64 text; absent when it does not decode.
std::optional<std::string> b64decode(std::string_view text);

/// A text quoted for messages the way %r shows it: 'text', with quotes and
/// control characters escaped.
std::string quote_repr(std::string_view text);

/// Text lower-cased by ASCII rules only (for names and keywords).
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

/// The text without leading and trailing blanks (space, tab, line breaks).
std::string_view trim(std::string_view text);
/// The items with sep between them.
std::string join(const std::vector<std::string>& items, std::string_view sep);

}  // namespace parlaverse
