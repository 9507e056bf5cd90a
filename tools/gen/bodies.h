#pragma once
// Message bodies as the client wrote them, and what goes with a body into
// other tables: file transfers, SMS rows, calls.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "random.h"
#include "world.h"

namespace parlaverse::gen {

/// A file of a file-transfer message (one Transfers row).
struct FilePlan {
    int index = 0;
    std::string filename;
    std::string mimetype;
    int64_t size = 0;
};

struct SmsPlan {
    std::string text;
    std::string target;
    int status = 6;         // delivered
    int failurereason = 0;  // 1 failed, 4 no credit
    int price = 0;          // thousandths of a euro
};

/// Content shared through the online service's media store.
struct SharePlan {
    std::string docid;
    std::string url;
    std::string category;  // image, file, sticker, video, audio
    std::string filename;
    std::string mimetype;
    int64_t size = 0;
};

/// Everything a planned message becomes in the Messages table and beside it.
struct Composed {
    int type = 61;
    std::optional<int> chatmsg_type = 3;
    std::optional<std::string> body;  // absent: NULL
    std::string identities;           // empty: NULL
    std::optional<int> leavereason;
    std::vector<FilePlan> files;     // Transfers rows
    std::optional<SmsPlan> sms;      // an SMSes row
    std::optional<SharePlan> share;  // media of the export archive
    std::string plain;               // the text typed, for the export archive
};

/// A call: who took part, for how long, with video or not.
struct CallPlan {
    std::vector<uint32_t> members;   // people indices
    std::vector<int64_t> durations;  // seconds, by member
    bool missed = false;
    bool video = false;
    int64_t duration = 0;
    std::string guid;
};

CallPlan plan_call(const World& w, const PlannedMessage& m);

/// The body and related rows of a message; author is the identity the row
/// names (the account's Skype name or alias).
Composed compose(const World& w, const PlannedMessage& m, const std::string& author);

/// Text escaped for XML text and attribute values, apostrophes as &apos;
/// the way the client wrote them.
std::string xml_escape(const std::string& text);

/// A media store address and its document id.
std::pair<std::string, std::string> media_object(Rng& rng);

}  // namespace parlaverse::gen
