#pragma once
// Contact profile fields as shown and exported, and contact pictures. The
// contact statistics and the database summary are members of SkypeDatabase
// (contact_stats.cpp).

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/media.h"
#include "core/value.h"
#include "db/records.h"

namespace parlaverse {

/// Profile fields of a contact in display and export order, with titles.
const std::vector<std::pair<std::string, std::string>>& contact_field_titles();
/// The same for the database account.
const std::vector<std::pair<std::string, std::string>>& account_field_titles();

/// The field's display text (codes as words, e-mails joined by ", ",
/// birthdays as YYYY-MM-DD, balances with their currency), stripped; absent
/// when blank. Never throws.
std::optional<std::string> format_contact_field(const Row& record, const std::string& field);
std::optional<std::string> format_contact_field(const ContactRecord& record, const std::string& field);

/// The stored picture of a contact or account: avatar_image, else
/// profile_attachments, else empty (raw bytes).
std::string get_avatar_data(const Row& record);

/// The stored picture bytes with what the client puts in front removed:
/// anything before a JFIF JPEG start or a PNG signature, else a leading zero
/// byte (a second zero byte becoming FF).
std::string fix_image_raw(const std::string& data);

/// The record's picture re-encoded in format (fitted into size when given);
/// the repaired data unchanged when it cannot be converted, absent without a
/// picture. Never throws.
std::optional<std::string> get_avatar_raw(const Row& record, const std::optional<ImageSize>& size = std::nullopt,
                                          bool keep_aspect = true, const std::string& format = "PNG");

}  // namespace parlaverse
