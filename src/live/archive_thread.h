#pragma once
// The background reader of export archives: reads one SkypeExport per
// "parse" action and posts the reader's progress and one result per action.

#include "core/worker.h"

namespace parlaverse::live {

/// Actions: {"action": "parse", "db": SkypeExport*}. Results: "action",
/// "opts" (the action record), "done", "stop" when stopped, and "error" and
/// "error_short" after a failure. Progress records ("counts") are posted as
/// they come.
class SkypeArchiveThread final : public WorkerThread {
public:
    explicit SkypeArchiveThread(Callback callback) : WorkerThread(std::move(callback)) {}
    ~SkypeArchiveThread() override { shutdown(); }
    SkypeArchiveThread(const SkypeArchiveThread&) = delete;
    SkypeArchiveThread& operator=(const SkypeArchiveThread&) = delete;

protected:
    void process(WorkRecord& item) override;
};

}  // namespace parlaverse::live
