#pragma once
// The database's records as template values: every raw column by name, and
// the derived fields of the record (titles, times, participants...) beside
// them. Times are UTC seconds, as the records keep them; templates format
// them with format_local.

#include <memory>

#include "db/records.h"
#include "export/script_value.h"

namespace parlaverse {

/// A chat: its Conversations columns and id, identity, type, title,
/// title_long, title_long_lc, type_name, created_datetime,
/// last_activity_datetime, participants (a list of participants), people,
/// linked_chat, message_count, first_message_datetime, last_message_datetime.
ScriptValue script_chat(const ChatPtr& chat);
/// A contact: its Contacts columns and identity, name, phone, is_account,
/// first_message_datetime, last_message_datetime, message_count_single,
/// message_count_group, shared_files_count, fields (the filled profile
/// fields as {title, text} pairs in display order, the account's for the
/// account) and conversations (its chats in the contact statistics: id,
/// chat, title_long, message_count, ratio, first and last message times
/// and ids).
ScriptValue script_contact(const ContactPtr& contact);
/// A participant: its Participants columns, identity and contact.
ScriptValue script_participant(const ParticipantRecord& participant);
/// A message: its Messages columns and datetime. The record is shared, so
/// fields the parser adds later are seen too.
ScriptValue script_message(std::shared_ptr<const MessageRecord> message);

}  // namespace parlaverse
