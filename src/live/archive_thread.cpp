/*
 * Runs one archive import per work record and posts its progress records and then one closing
 * result through the worker's callback. Stopping works through the progress function, whose false
 * answer ends the import; a failure is caught and travels in the result as text.
 */
#include "live/archive_thread.h"

#include "core/error.h"
#include "core/log.h"
#include "live/skype_export.h"

namespace parlaverse::live {

void SkypeArchiveThread::process(WorkRecord& item) {
    WorkRecord result;
    std::string action = item.value_or<std::string>("action", "");
    result.set("action", action);
    SkypeExport* const* db = item.get<SkypeExport*>("db");
    if (action == "parse" && db && *db) {
        auto progress = [this](const WorkRecord& record) {
            if (!record.empty() && !dropping_results()) postback(record);
            return working();
        };
        try {
            (*db)->export_read(progress);
        } catch (const std::exception& e) {
            log::exception(fmt::format("Error parsing Skype export {}.", (*db)->archive_path()), e);
            result.set("error", format_trace(e));
            result.set("error_short", format_exc(e));
        }
    }
    // Reached after success, failure and an unusable record alike.
    result.set("done", true);
    if (!working()) result.set("stop", true);
    result.set("opts", item);
    if (!dropping_results()) postback(std::move(result));
}

}  // namespace parlaverse::live
