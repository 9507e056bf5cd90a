#pragma once
// Unicode-aware text operations: characters are code points, case mapping and
// categories come from utf8proc.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace parlaverse {

/// Bytes of the valid UTF-8 sequence at the start of text, 0 when invalid.
size_t utf8_sequence_length(std::string_view text);
/// The characters of UTF-8 text, each as its own string.
std::vector<std::string> utf8_chars(std::string_view text);
/// Number of characters of UTF-8 text.
size_t char_count(std::string_view text);
/// The first count characters of the text (all of it when shorter).
std::string utf8_prefix(std::string_view text, size_t count);
/// Lower-cased text, for comparing without regard to case.
std::string unicode_lower(std::string_view text);
std::string unicode_upper(std::string_view text);
/// Whether text contains needle, both compared without regard to case.
bool contains_nocase(std::string_view text, std::string_view needle);
/// Whether a code point is a letter or a digit (any script).
bool is_alnum(char32_t cp);
/// Calls fn for each run of word characters (letters, numbers and "_", as
/// "\\w" matches them in Unicode mode), with whether the run is all decimal
/// digits. Bytes that are not UTF-8 end a run.
void for_each_word(std::string_view text, const std::function<void(std::string_view word, bool digits)>& fn);
/// The words that for_each_word finds in unicode_lower(text), in one pass
/// without lower-casing the whole text first, each with its length in
/// characters.
void for_each_lower_word(std::string_view text,
                         const std::function<void(std::string_view word, bool digits, size_t chars)>& fn);

/// The text wrapped in Unicode's first-strong isolate (U+2068 ... U+2069):
/// a right-to-left name shown beside other text then keeps to itself, and
/// the parentheses and words around it stay in their places.
std::string isolate(std::string_view text);
/// "name (identity)" as the window shows it, the name isolated; the identity
/// alone when the name is empty or the same.
std::string name_with_identity(std::string_view name, std::string_view identity);

}  // namespace parlaverse
