#pragma once
// The program's templates, built into the binary from the files
// src/export/templates/NAME.tpl, so that no template file is read at run time.

#include <span>
#include <string_view>
#include <vector>

namespace parlaverse {

/// The text of the built-in template NAME; throws Error("TemplateError") for
/// a name that has none.
std::string_view template_text(std::string_view name);

/// The names of all built-in templates, sorted.
std::vector<std::string_view> template_names();

namespace template_detail {
struct EmbeddedText {
    std::string_view name;
    std::string_view text;
};
/// Every built-in template, sorted by name (made at build time).
std::span<const EmbeddedText> embedded_texts();
}  // namespace template_detail

}  // namespace parlaverse
