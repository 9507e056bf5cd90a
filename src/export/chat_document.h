#pragma once
// The values of the chat HTML document beyond the message part: statistics,
// participants, timeline, shared media and file transfers, prepared for the
// CHAT_HTML template (internal to the export module).

#include "db/records.h"
#include "export/script_value.h"

namespace parlaverse {

class SkypeDatabase;
class MessageParser;

/// Values for CHAT_HTML after the message part was written with parser.
ScriptMap chat_html_namespace(SkypeDatabase& db, const ChatPtr& chat, MessageParser& parser);

}  // namespace parlaverse
