/*
 * Lists the optional settings in a property dialog and carries the edited values back into conf.
 * Names are gathered first, then each gets its stored value, default, description and an editor
 * type inferred from its JSON value. Applying reads the dialog back, compares it with what conf
 * holds at that moment, and on a difference stores, saves and tells the window through a queued
 * event. The two halves share no state of their own: the dialog and conf carry everything between
 * them.
 */
#include "gui/app/options.h"

#include <algorithm>
#include <map>

#include "core/conf.h"
#include "gui/frame/guibase.h"

namespace parlaverse::gui {

namespace {

// One line on each setting the dialog edits.
const std::map<std::string, std::string, std::less<>> DESCRIPTIONS = {
    {"EmoticonsPlotWidth", "Width in pixels of the emoticon bars in statistics."},
    {"ExportChatTemplate", "File name of an exported chat, filled from the chat record."},
    {"ExportContactsTemplate", "File name of a contacts export, filled from the account record."},
    {"ExportDbTemplate", "Folder or workbook name of a database export, filled from the account record."},
    {"ExportFileAutoOpen", "Open an exported file or folder after the graphical export."},
    {"HistoryFontSize", "Font size of the chat history view."},
    {"HistoryZoom", "Zoom of the chat history view, remembered when changed."},
    {"LiveSyncAutoDownload", "Download shared media while synchronising."},
    {"LiveSyncAuthRateLimitDelay",
     "Seconds to wait after the online service answers with the status code 429, too many requests."},
    {"LiveSyncRateLimit",
     "Most online requests within LiveSyncRateWindow; requests are also spaced by LiveSyncRateWindow divided "
     "by this number of seconds."},
    {"LiveSyncRateWindow", "The window in seconds of LiveSyncRateLimit."},
    {"LiveSyncRetryDelay", "Seconds between retries of a failed online request."},
    {"LiveSyncRetryLimit", "Retries of a failed online request."},
    {"LogFile", "Path of the log file."},
    {"LogSQL", "Log every SQL statement that a database executes."},
    {"LogToFile", "Write the log to LogFile."},
    {"MaxConsoleHistory", "Console commands remembered."},
    {"MaxHistoryInitialMessages", "Messages loaded at first when a chat opens in the history view."},
    {"MaxRecentFiles", "Entries of RecentFiles."},
    {"MaxSearchHistory", "Entries of SearchHistory."},
    {"MaxSearchMessages", "Messages shown per search in the graphical program."},
    {"MaxSearchTableRows", "Table rows shown per search in the graphical program."},
    {"MinWindowSize", "Smallest size of the main window."},
    {"PlotDaysColour", "Colour of the per-day activity plot."},
    {"PlotDaysUnitSize", "Width and height of one per-day plot bar."},
    {"PlotHoursColour", "Colour of the per-hour activity plot."},
    {"PlotHoursUnitSize", "Width and height of one per-hour plot bar."},
    {"PopupUnexpectedErrors", "Show unexpected errors in a pop-up."},
    {"SearchResultsChunk", "Search results posted back per chunk."},
    {"SharedAudioVideoAutoDownload", "Download shared audio and video into an HTML export when logged in."},
    {"SharedContentPromptAutoLogin",
     "Ask before an HTML export with shared files when no login is available."},
    {"SharedFileAutoDownload",
     "Download shared files other than media into the subfolder for files of an HTML export when logged in."},
    {"SharedImageAutoDownload", "Download shared images into an HTML export when logged in."},
    {"ShareDirectoryEnabled", "Keep downloaded shared files in a folder beside the database."},
    {"ShareDirectoryTemplate", "Name of that folder, filled with the database path as filename."},
    {"StatisticsPlotWidth", "Width in pixels of the statistics bars."},
    {"StatusFlashLength", "Milliseconds a status-bar message stays."},
    {"UpdateCheckInterval", "Days between automatic checks for a newer version."},
    {"WordCloudCountMin", "Least occurrences of a word in a word cloud."},
    {"WordCloudLengthMin", "Least length of a word in a word cloud."},
    {"WordCloudWordsAuthorMax", "Most words in a per-author word cloud."},
    {"WordCloudWordsMax", "Most words in a chat's word cloud."},

    {"SharedContentHosts", "Hosts of the online service's media store, to which logged-in downloads may go."},
    {"LiveLoginUrl", "Base address of the online service's login."},
    {"LiveApiUrl", "Base address of the online service's profile interface."},
    {"LiveContactsUrl", "Base address of the online service's contact interface."},
    {"LiveMessagingUrl", "Base address of the online service's messaging interface."},
    {"LegacyPasswordKey",
     "Key of the older stored form of passwords, for reading settings of earlier versions."},
};

// Integers are tested before numbers, because is_number is also true for an integer: 5 becomes
// Integer and 0.5 Number. What matches no test, such as a string, an object or null, is edited as
// Text.
PropertyDialog::Type type_of(const Json& value) {
    if (value.is_boolean()) return PropertyDialog::Type::Bool;
    if (value.is_number_integer()) return PropertyDialog::Type::Integer;
    if (value.is_number()) return PropertyDialog::Type::Number;
    if (value.is_array()) return PropertyDialog::Type::Sequence;
    return PropertyDialog::Type::Text;
}

// Whole numbers below 1 make no sense for any of these settings.
Json clamped(const Json& value) {
    // 0 and -5 become 1, and 7 stays. A fraction such as 0.5 passes unchanged, as does an array,
    // whose elements are not looked at.
    if (value.is_number_integer()) return Json(std::max<int64_t>(1, value.get<int64_t>()));
    return value;
}

}  // namespace

std::string setting_description(std::string_view name) {
    // The map's std::less<> allows the lookup by string_view without building a std::string.
    auto it = DESCRIPTIONS.find(name);
    return it == DESCRIPTIONS.end() ? std::string() : it->second;
}

std::vector<std::string> option_names() {
    std::vector<std::string> names;
    for (const auto& name : conf::optional_file_directives()) {
        // A stored value or a default is enough to be listed. A setting with neither is left out,
        // as there would be nothing to show or to infer a type from.
        if (conf::has(name) || !conf::get_default(name).is_null()) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

PropertyDialog* make_options_dialog(wxWindow* parent) {
    auto* dialog = new PropertyDialog(parent, "Advanced options");
    for (const auto& name : option_names()) {
        Json value = conf::get(name), default_value = conf::get_default(name);
        // The default decides the editor type, and the current value does so when there is no
        // default. A setting with default 5 is therefore edited as Integer even if text is stored
        // for it.
        dialog->AddProperty(name, value, setting_description(name), default_value,
                            type_of(default_value.is_null() ? value : default_value));
    }
    // Comes after the loop, so that the layout covers every property added.
    dialog->Realize();
    return dialog;
}

bool apply_options(const PropertyDialog& dialog, wxWindow* window) {
    Json before = Json::object(), after = Json::object();
    for (const auto& [name, value] : dialog.GetProperties()) {
        // Read from conf now and not when the dialog was filled, so the comparison and the event
        // describe what was stored just before the write.
        before[name] = conf::get(name);
        // Clamping comes before the comparison: typing 0 where 1 is stored gives 1 against 1,
        // which counts as no change.
        after[name] = clamped(value);
    }
    if (before == after) return false;
    // Once one value differs, all the dialog's settings are set again, the unchanged ones too, and
    // saved together after the loop.
    for (const auto& [name, value] : after.items()) conf::set(name, value);
    conf::save();
    // If the dialog does not list this setting, both lookups give null, compare equal and skip the
    // block.
    if (before["MinWindowSize"] != after["MinWindowSize"]) {
        Json size = after["MinWindowSize"];
        // The value comes from a free-form sequence, so its shape is checked before use. [800,
        // 600] sets that minimum, while [800] has been stored above but leaves the window's limit
        // as it was.
        if (window && size.is_array() && size.size() == 2 && size[0].is_number() && size[1].is_number())
            window->SetMinSize(wxSize(size[0].get<int>(), size[1].get<int>()));
    }
    // The queue takes ownership of the event and delivers it from the event loop later, hence the
    // heap allocation. Without a window the settings are still stored and the result is still
    // true.
    if (window) wxQueueEvent(window, new ConfigurationEvent(before, after));
    return true;
}

}  // namespace parlaverse::gui
