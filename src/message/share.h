#pragma once
// Content shared through the online service in messages: its metadata read
// out of a body, the sentence the message tree shows for it, and making it
// available to an HTML export (stored beside the database, copied into the
// export's files folder, or embedded).

#include <filesystem>
#include <optional>
#include <string>

#include "core/xml.h"
#include "db/records.h"

namespace parlaverse {

class SkypeDatabase;
class MessageParser;
struct ParseOptions;

/// A share as statistics keep it per message.
struct SharedMediaEntry {
    ShareMetadata data;
    std::string store_filepath;  // the store row's file name, when stored
    std::string author;
    std::string author_name;
    bool success = false;  // the content is available locally (or was embedded)
    Timestamp datetime;
    std::optional<std::filesystem::path> filepath;  // local file, or its copy in an export's files folder
};

/// The share metadata of a body, or absent when it shares nothing.
std::optional<ShareMetadata> make_message_share_data(const std::string& body);
std::optional<ShareMetadata> make_message_share_data(const Element& dom);

/// The "Shared ..." sentence for a tree holding shared content; absent when no
/// metadata can be had. With an entry given, fills it for statistics.
std::optional<Element> make_share_sentence(SkypeDatabase& db, MessageRecord& message, const Element& dom,
                                           const ParseOptions& options, SharedMediaEntry* entry);

/// Makes one share's content available for an HTML export: stores given
/// content, copies it (or the stored file) into the export's files folder,
/// and returns the bytes to embed. The metadata's filepath is set to the copy.
std::optional<std::string> handle_shared_content(SkypeDatabase& db, const MessageRecord& message,
                                                 const ParseOptions& options, SharedMediaEntry& metadata,
                                                 const std::optional<std::string>& content);

/// For an HTML export: a file transfer, or a share whose content is stored
/// or can be downloaded through the database's online login, as the markup
/// of the installed hooks (render.h); absent when the message renders as
/// usual.
std::optional<std::string> render_export_share(MessageParser& parser, MessageRecord& message,
                                               const ParseOptions& options);

}  // namespace parlaverse
