#pragma once
// What the chat export templates work with besides plain records: the
// database and the message parser as objects with methods, and messages as
// objects the parser can take back (parsing fills in the record).

#include <memory>

#include "db/records.h"
#include "export/script_value.h"

namespace parlaverse {

class SkypeDatabase;
class MessageParser;

/// A message record that templates read by name (its Messages columns,
/// datetime, body_txt) and hand back to parser.parse.
class MessageObject : public ScriptObject {
public:
    explicit MessageObject(std::shared_ptr<MessageRecord> record) : m_record(std::move(record)) {}
    std::optional<ScriptValue> field(std::string_view name) const override;
    std::vector<std::string> keys() const override { return m_record->row.names(); }
    std::string text() const override;
    /// A message row of some forty values and the tree its body is parsed
    /// into, counted generously: a long chat must not leave thousands of them
    /// waiting for the collector.
    size_t held_bytes() const override { return 65536; }
    MessageRecord& record() const { return *m_record; }

private:
    std::shared_ptr<MessageRecord> m_record;
};

/// The database: filename, id (the account's identity), username, and the
/// methods get_author_name(message) and get_contact_name(identity).
ScriptValue script_database(SkypeDatabase& db);
/// The parser: parse(message, dom, options) gives the message's HTML with
/// options.format "html", its text with "text" (wrapped with options.wrap),
/// and otherwise its plain text; options.export and options.files_folder as
/// the parse options. The parser must outlive the run.
ScriptValue script_parser(MessageParser& parser);
/// The image catalogue: name to Base64 PNG.
ScriptValue script_images();

}  // namespace parlaverse
