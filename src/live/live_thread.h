#pragma once
// The background worker of the online service: runs login and sync actions
// of one session, one at a time, and posts one result per action. The sync's
// own progress goes through the session's progress callback on this thread.

#include "core/worker.h"

namespace parlaverse::live {

class SkypeLogin;

/// Actions ("action" and its options): "login" (password), "populate"
/// (chats), "account", "contacts" (contacts), "history" (chats), "chats"
/// (chats), "shared_files" (chats); chats and contacts as
/// std::vector<std::string>, the password as std::string. Results: "action",
/// "opts" (the action without its password), "end", "done" when nothing more
/// waits, "stop" when stopped, and "error" and "error_short" after a failure.
class LiveThread final : public WorkerThread {
public:
    LiveThread(Callback callback, SkypeLogin& login) : WorkerThread(std::move(callback)), m_login(login) {}
    ~LiveThread() override { shutdown(); }
    LiveThread(const LiveThread&) = delete;
    LiveThread& operator=(const LiveThread&) = delete;

protected:
    void process(WorkRecord& item) override;

private:
    SkypeLogin& m_login;
};

}  // namespace parlaverse::live
