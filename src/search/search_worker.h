#pragma once
// The search worker: one search at a time on a background thread, results
// posted back in chunks, as HTML rows for the window or text for the
// command line.
//
// Work item keys: "text" (the query), "db" (std::shared_ptr<SkypeDatabase>),
// "table" ("messages", "conversations", "contacts" or "all tables"),
// "output" ("text" for text, else HTML), "width", "reverse" (bool),
// "offset", "limit" (int64_t, 0 for none). Other keys travel along.
//
// Result keys: "output", "map" (std::map<std::string, WorkRecord>: link to
// what it points at), "search" (the work item), "count" (hits so far),
// "done" (final record), "error" and "error_short" (after a failure).

#include <string>
#include <string_view>
#include <vector>

#include "core/worker.h"

namespace parlaverse {

class SearchThread final : public WorkerThread {
public:
    explicit SearchThread(Callback callback);
    ~SearchThread() override;

protected:
    void process(WorkRecord& item) override;

    friend struct SearchRun;
};

/// Whether the lower-cased text holds every one of the (lower-case) words.
bool match_all(std::string_view text, const std::vector<std::string>& words);

/// The pattern that highlights the words of a query: each word's pieces
/// around "*" joined by any run of characters, the words as alternatives
/// (to be compiled case-insensitively). Empty for no words.
std::string make_highlight_pattern(const std::vector<std::string>& words);

}  // namespace parlaverse
