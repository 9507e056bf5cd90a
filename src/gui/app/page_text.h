#pragma once
// Small text helpers of a database page and its tabs' messages.

#include <wx/string.h>

#include <string>

#include "core/util.h"
#include "gui/frame/guibase.h"

namespace parlaverse::gui::page_text {

inline wxString u(const std::string& text) { return wxString::FromUTF8(text); }

/// Long texts in message boxes: cut to 500 characters plus "..".
inline std::string cut(const std::string& text, size_t limit = 500) {
    std::wstring wide = u(text).ToStdWstring();
    if (wide.size() <= limit) return text;
    return wxString(wide.substr(0, limit)).utf8_string() + "..";
}

/// Counts with thousands separators.
inline PluralOptions commas() {
    PluralOptions options;
    options.sep = true;
    return options;
}

/// A status bar message that also goes into the log.
inline void status_logged(const std::string& text) { status_text(text, true, true); }

}  // namespace parlaverse::gui::page_text
