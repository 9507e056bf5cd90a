// The kind table: the row's type codes, and what some kinds carry in their
// bodies. Pure, so the reading thread runs it.
#include "live/archive_kinds.h"

#include <optional>
#include <set>
#include <string>

#include "core/log.h"
#include "core/text.h"
#include "core/value.h"
#include "identifiers/html_body.h"
#include "identifiers/identifiers.h"

namespace parlaverse::live {

using identifiers::HtmlBody;
using identifiers::id_to_identity;
using identifiers::make_file_body;
using identifiers::process_message_edit;

namespace {

// Joins the identities of the target elements with single spaces, so x and y give "x y". A target
// whose identity comes out empty is left out; with none left the result is absent, not an empty
// string.
std::optional<std::string> target_identities(const HtmlBody& html) {
    std::string out;
    for (const GumboNode* node : html.all("target")) {
        std::string identity = id_to_identity(std::string(trim(HtmlBody::text(node))));
        if (identity.empty()) continue;
        out += (out.empty() ? "" : " ") + identity;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// Sets the two type codes by kind and, for some kinds, takes author, body or identities from the
// body's markup. A kind without a branch here, such as Text or RichText/Media_Card, keeps the 3
// and 61 that MessageRow starts with. Where markup lacks an element, the row is still kept with
// its codes.
void apply_kind(MessageRow& row, const std::string& kind) {
    // The kinds below may replace row.body while reading it, so they read
    // a copy; plain text, nearly every message, needs none.
    static const std::string NONE;
    const std::string body = row.body && kind != "Text" && kind != "RichText" ? *row.body : NONE;
    // Tells whether an initiator element exists, not whether it changed anything: one whose
    // identity comes out empty still gives true and leaves row.author as the message had it.
    auto author_from = [&](const HtmlBody& html) {
        const GumboNode* initiator = html.first("initiator");
        if (!initiator) return false;
        std::string author = id_to_identity(std::string(trim(HtmlBody::text(initiator))));
        if (!author.empty()) row.author = author;
        return true;
    };
    if (kind == "Event/Call") {
        row.chatmsg_type = 18;
        // Only an explicit ended marker gives 39; a call body without it, or no body at all, gives
        // 30.
        row.type = body.find("type=\"ended\"") != std::string::npos ? 39 : 30;
    } else if (kind == "RichText/Contacts") {
        row.chatmsg_type = 7, row.type = 63;
    } else if (kind == "RichText/UriObject") {
        row.chatmsg_type = 7, row.type = 201;
    } else if (kind == "RichText/Media_GenericFile") {
        row.chatmsg_type = 7, row.type = 68;
        if (body.empty()) return;  // a deleted file message has nothing to rebuild
        HtmlBody html(body);
        const GumboNode* uri = html.first("uriobject");
        auto url = HtmlBody::attribute(uri, "url");
        if (!url) url = HtmlBody::attribute(uri, "uri");
        // Without the element or an address the codes 7 and 68 stay, and so does the message's own
        // body.
        if (!uri || !url) {
            log::error("Error parsing file from {}.", body);
            return;
        }
        std::string name = HtmlBody::attribute(html.first("originalname"), "v").value_or("");
        std::string size = HtmlBody::attribute(html.first("filesize"), "v").value_or("0");
        row.body = make_file_body(size, *url, name);
    } else if (kind == "ThreadActivity/TopicUpdate") {
        row.chatmsg_type = 5, row.type = 2;
        HtmlBody html(body);
        author_from(html);
        const GumboNode* value = html.first("value");
        if (!value) {
            log::error("Error parsing topic from {}.", body);
            return;
        }
        row.body = HtmlBody::text(value);
    } else if (kind == "ThreadActivity/AddMember") {
        row.chatmsg_type = 8, row.type = 10;
        HtmlBody html(body);
        if (!author_from(html)) log::error("Error parsing author from {}.", body);
        if (auto targets = target_identities(html))
            row.identities = *targets;
        else
            log::error("Error parsing identities from {}.", body);
    } else if (kind == "ThreadActivity/DeleteMember") {
        HtmlBody html(body);
        if (!author_from(html)) log::error("Error parsing author from {}.", body);
        auto targets = target_identities(html);
        if (!targets) log::error("Error parsing identities from {}.", body);
        // author_from has run by now, so row.author is the initiator if the body named one.
        // Initiator x with the single target x is someone leaving, 4 and 13; targets "x y" or
        // another person are a removal, 11 and 12, and so is a body without targets.
        bool leaving = targets && *targets == row.author;
        row.chatmsg_type = leaving ? 4 : 11;
        row.type = leaving ? 13 : 12;
        if (!leaving && targets) row.identities = *targets;
    } else if (kind == "RichText/Location") {
        row.chatmsg_type = 7, row.type = 60;
    } else if (kind == "ThreadActivity/PictureUpdate") {
        row.chatmsg_type = 15, row.type = 2;
        HtmlBody html(body);
        if (!author_from(html)) log::error("Error parsing author from {}.", body);
    } else if (kind == "RichText/Media_Video" || kind == "RichText/Media_AudioMsg") {
        row.chatmsg_type = 3, row.type = 253;
    }
}

// Gate for prepare_row: a kind not listed here yields no row at all, so a new branch in apply_kind
// has no effect until its kind is listed here too.
bool known_kind(const std::string& kind) {
    static const std::set<std::string> KINDS = {"Event/Call",
                                                "RichText/Contacts",
                                                "RichText/UriObject",
                                                "RichText/Media_GenericFile",
                                                "ThreadActivity/TopicUpdate",
                                                "ThreadActivity/AddMember",
                                                "ThreadActivity/DeleteMember",
                                                "RichText/Location",
                                                "ThreadActivity/PictureUpdate",
                                                "RichText/Media_Video",
                                                "RichText/Media_AudioMsg",
                                                "Text",
                                                "RichText",
                                                "InviteFreeRelationshipChanged/Initialized",
                                                "RichText/Media_Card"};
    return KINDS.count(kind) > 0;
}

}  // namespace

void prepare_row(ParsedMessage& m) {
    // Returning early leaves m.row absent, which the writer counts under other_events.
    if (!m.kind || !known_kind(*m.kind)) return;
    if (!m.author || !m.millis) return;
    MessageRow row;
    if (m.has_ids) {
        row.pk_id = m.ids.pk_id;
        row.guid = m.ids.guid;
    }
    row.author = std::move(*m.author);
    row.from_dispname = std::move(m.from_dispname);
    row.body = std::move(m.body);
    row.millis = *m.millis;
    row.edited = m.edited;
    apply_kind(row, *m.kind);
    // Has to follow apply_kind, which may have replaced the author.
    if (row.edited) row.edited_by = row.author;
    // Tests the body as apply_kind left it. A generated message with no text is dropped unless it
    // was edited.
    if (m.generated && row.body.value_or("").empty() && !row.edited) return;

    // Rounds down to whole seconds on both sides of zero, where plain division would round toward
    // zero: 1999 gives 1, -1 gives -1 and -1500 gives -2.
    int64_t timestamp = row.millis >= 0 ? row.millis / 1000 : -((-row.millis + 999) / 1000);
    // process_message_edit works on a generic Row, so the fields it may change are copied into one
    // and read back afterwards.
    if (row.body && row.body->find("<e_m") != std::string::npos) {
        Row r;
        r.set("body_xml", Value(*row.body));
        r.set("author", Value(row.author));
        r.set("timestamp", Value(timestamp));
        r.set("timestamp__ms", Value(row.millis));
        r.set("edited_timestamp", row.edited ? Value(*row.edited) : Value());
        r.set("edited_by", row.edited_by ? Value(*row.edited_by) : Value());
        process_message_edit(r);
        row.body = r.get("body_xml").text();
        timestamp = r.get("timestamp").integer();
        row.millis = r.get("timestamp__ms").integer();
        // A null coming back does not erase anything: the edit time and editor set above then
        // stay.
        if (!r.get("edited_timestamp").is_null()) row.edited = r.get("edited_timestamp").integer();
        if (!r.get("edited_by").is_null()) row.edited_by = r.get("edited_by").text();
    }
    row.timestamp = timestamp;
    m.row = std::move(row);
}

}  // namespace parlaverse::live
