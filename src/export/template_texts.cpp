/*
 * Finds built-in template texts by exact name in an embedded table, and lists its names.
 */
#include "export/template_texts.h"

#include <algorithm>
#include <string>

#include "core/error.h"

namespace parlaverse {

std::string_view template_text(std::string_view name) {
    auto texts = template_detail::embedded_texts();
    // The table must be sorted bytewise by name, or the binary search can miss present entries.
    auto it = std::lower_bound(texts.begin(), texts.end(), name,
                               [](const auto& entry, std::string_view key) { return entry.name < key; });
    // An absent name lands on the next greater one, or on the end.
    if (it == texts.end() || it->name != name)
        throw Error("TemplateError", "there is no built-in template " + std::string(name));
    return it->text;
}

std::vector<std::string_view> template_names() {
    std::vector<std::string_view> names;
    // Names keep the table's order.
    for (const auto& entry : template_detail::embedded_texts()) names.push_back(entry.name);
    return names;
}

}  // namespace parlaverse
