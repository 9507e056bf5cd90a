#pragma once
// Small helpers the parts of the "Databases" tab share: text conversions,
// formatting, the delayed settings save and logged status texts.

#include <fmt/format.h>
#include <wx/string.h>

#include <exception>
#include <string>

#include "core/conf.h"
#include "core/util.h"
#include "gui/app/page_text.h"
#include "gui/frame/guibase.h"

namespace parlaverse::gui::dblist {

inline const char* const DB_WILDCARD = "SQLite database (*.db)|*.db|All files|*.*";

inline wxString wx(const std::string& text) { return wxString::FromUTF8(text); }
inline std::string utf8(const wxString& text) { return text.utf8_string(); }

/// fmt-style formatting that never throws: a text that does not format
/// shows as it is.
template <typename... Args>
std::string format(const std::string& text, Args&&... args) {
    try {
        return fmt::vformat(text, fmt::make_format_args(args...));
    } catch (const std::exception&) {
        return text;
    }
}

/// The program's title, as messages name it.
inline std::string title() { return conf::get_string("Title"); }

/// Saves the settings soon, once for many changes.
inline void save_settings_later() {
    run_once("save-settings", [] { conf::save(); });
}

/// Why an action on the file is refused while an archive import fills it.
inline std::string importing_refusal(const std::string& filename, const char* action) {
    return format("{} is currently being imported to, cannot {}.", filename, action);
}

// The page's own: a logged status text, counts with thousands separators.
using page_text::commas;
using page_text::status_logged;

}  // namespace parlaverse::gui::dblist
