#pragma once
// Translations between the online service's identifiers and the database's:
// chat and user identities, message ids, times and media addresses.
// Pure functions: no state, no settings, no service calls. Below the
// database, so that the database, the parser and the online module share
// them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/dates.h"
#include "core/json.h"
#include "core/value.h"

namespace parlaverse::identifiers {

/// The database identity of a service id ("8:name" gives "name", a
/// "@p2p.thread.skype" id gives its decoded "#..." identity).
std::string id_to_identity(const std::string& id);
/// The same for a member record (its "MemberMri") or any JSON value; absent
/// for anything but text.
std::optional<std::string> id_to_identity(const Json& value);
/// The service id of a database identity.
std::string identity_to_id(const std::string& identity);

struct MessageIds {
    int64_t pk_id = 0;
    std::string guid;  // 32 bytes
};
/// Database ids of a service message id: the number itself when it fits,
/// else its string hash; the guid is that number packed and repeated.
MessageIds make_message_ids(const std::string& id);

/// Milliseconds since 1970 UTC of a "YYYY-MM-DDTHH:MM:SS.fffZ" time, as the
/// service writes them in archives and messages; throws ValueError for text
/// of another form.
int64_t parse_service_time(const std::string& text);

/// year * 10000 + month * 100 + day; absent for no date.
std::optional<int64_t> date_to_integer(const std::optional<Date>& date);

/// Reads the edit time out of an edited message's body: moves the row's time
/// to edited_timestamp and the original send time into timestamp. Rows
/// without an edit element are left alone.
void process_message_edit(Row& row);

/// Whether the URL points at the service's media object store, whose hosts
/// (setting SharedContentHosts) are given.
bool is_media_store_url(const std::string& url, const std::vector<std::string>& hosts);
/// The URL completed with the view path for the content category ("" for
/// none), where it points at the media store of the hosts.
std::string make_content_url(const std::string& url, const std::string& category,
                             const std::vector<std::string>& hosts);
/// The body the database keeps for a file shared through the service:
/// "<files><file index="0" size=".." url="..">name</file></files>", size and
/// URL percent-encoded (":" and "/" kept), the name ("file" when empty) with
/// its angle brackets escaped.
std::string make_file_body(const std::string& size, const std::string& url, const std::string& name);
/// The document id in a media URL, or absent.
std::optional<std::string> get_content_id(const std::string& url);

}  // namespace parlaverse::identifiers
