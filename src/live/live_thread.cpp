/*
 * Turns each queued record into one blocking call on the login session, chosen by the record's
 * action name. A standard exception from the call becomes error text in the result instead of
 * leaving the worker. Success and failure then share one closing path, which echoes the options,
 * sets the end flags and posts the result unless results are being dropped.
 */
#include "live/live_thread.h"

#include "core/error.h"
#include "core/log.h"
#include "live/session.h"

namespace parlaverse::live {

void LiveThread::process(WorkRecord& item) {
    const std::string action = item.value_or<std::string>("action", "");
    // A missing key, or a value of another type, gives an empty list.
    auto list = [&](const char* key) {
        const auto* values = item.get<std::vector<std::string>>(key);
        return values ? *values : std::vector<std::string>{};
    };
    WorkRecord result;
    result.set("action", action);
    try {
        if (action == "login") {
            const auto* password = item.get<std::string>("password");
            m_login.login(std::nullopt, password ? std::optional<std::string>(*password) : std::nullopt);
        } else if (action == "populate") {
            m_login.populate(list("chats"));
        } else if (action == "account") {
            m_login.populate_account();
        } else if (action == "contacts") {
            m_login.populate_contacts(list("contacts"));
        } else if (action == "history") {
            m_login.populate_chats(list("chats"));
        } else if (action == "chats") {
            m_login.populate_chats(list("chats"), false);
        } else if (action == "shared_files") {
            m_login.populate_files(list("chats"));
        }
    } catch (const std::exception& e) {
        log::exception("Error working with Skype online service.", e);
        result.set("error", format_trace(e));
        result.set("error_short", format_exc(e));
    }
    // The action goes back as it came, less the password.
    WorkRecord opts;
    for (const auto& [key, value] : item.values())
        if (key != "password") opts.set(key, value);
    result.set("opts", opts);
    result.set("end", true);
    // Read after the action has run, so work queued or a stop requested meanwhile is taken into
    // account.
    if (!has_waiting_items()) result.set("done", true);
    if (!working()) result.set("stop", true);
    if (!dropping_results()) postback(std::move(result));
}

}  // namespace parlaverse::live
