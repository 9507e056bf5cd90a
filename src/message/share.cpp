/*
 * Finds out what a message shares, words it as a sentence and supplies the content to an HTML
 * export. make_message_share_data reads metadata from the tree; make_share_sentence prefers the
 * database's stored row to it and can fill a SharedMediaEntry. render_export_share later looks
 * that entry up by message id in the parser, so a share must have been collected before it can be
 * rendered there. It obtains the bytes from the store or the online service, passes them through
 * handle_shared_content and gives the result to an installed markup hook.
 */
#include "message/share.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "core/dates.h"
#include "core/conf.h"
#include "core/json.h"
#include "core/log.h"
#include "core/media.h"
#include "core/regex.h"
#include "core/text.h"
#include "core/util.h"
#include "db/skype_database.h"
#include "identifiers/identifiers.h"
#include "message/parser.h"
#include "message/render.h"

namespace fs = std::filesystem;

namespace parlaverse {

namespace {

// The first element with the tag in the tree, the root included.
const Element* first(const Element& dom, std::string_view tag) {
    if (dom.tag == tag) return &dom;
    return dom.find_descendant(tag);
}

// Treats an attribute that is present but empty like a missing one, so that the next source for a
// name gets its turn.
std::optional<std::string> non_empty(std::optional<std::string> v) {
    if (v && v->empty()) return std::nullopt;
    return v;
}

// Reads the card payload of a "Swift" element into the metadata.
void read_card(const Element& dom, ShareMetadata& data) {
    const Element* swift = first(dom, "Swift");
    std::string b64 = swift ? swift->get("b64").value_or("") : "";
    // Bad Base64, broken JSON and a missing attachment or image all end in the handler below,
    // which logs them and leaves the metadata read so far as it was. The category then stays
    // empty, and make_share_sentence shows it as "file".
    try {
        auto decoded = b64decode(b64);
        if (!decoded) throw Error("ValueError", "invalid Base64");
        Json card = Json::parse(decode_text(*decoded));
        if (card.value("type", "") != "message/card") return;
        const Json& image = card.at("attachments").at(0).at("content").at("images").at(0);
        if (image.contains("url") && image["url"].is_string()) data.url = image["url"].get<std::string>();
        std::string alt = image.contains("alt") && image["alt"].is_string() ? image["alt"].get<std::string>() : "";
        std::string type = image.contains("type") && image["type"].is_string() ? image["type"].get<std::string>() : "";
        if (type.find('/') != std::string::npos) {
            data.mimetype = type;
            // The second half of the media type serves as the extension: alt "Cat" with type
            // "image/gif" gives "Cat.gif".
            alt += "." + type.substr(type.find('/') + 1);
        }
        // Replaces a name already found elsewhere in the body, since the card is read after those.
        data.filename = alt;
        data.category = "card";
    } catch (const std::exception& e) {
        log::exception(fmt::format("Error parsing SWIFT message {}.", quote_repr(b64)), e);
    }
}

}  // namespace

std::optional<ShareMetadata> make_message_share_data(const std::string& body) {
    return make_message_share_data(MessageParser::make_xml(body));
}

// The address is looked for in falling order of reliability: the share element's own attribute,
// the first link, then the first web address in the plain text. Without one there is no share,
// whatever other metadata the body holds.
std::optional<ShareMetadata> make_message_share_data(const Element& dom) {
    const Element* uri = first(dom, "URIObject");
    const Element* files = first(dom, "files");
    if (!uri && !files) return std::nullopt;
    const Element* file = first(dom, "file");

    ShareMetadata data;
    std::string url;
    if (uri) url = uri->get("uri").value_or("");
    else if (file) url = file->get("url").value_or("");
    if (url.empty())
        if (const Element* a = first(dom, "a")) url = a->get("href").value_or("");
    if (url.empty()) {
        static const Regex address("https?://[^\\s<]+");
        std::string text = dom.itertext();
        if (auto m = address.search(text)) url = m->group();
    }
    if (url.empty()) return std::nullopt;
    data.url = url;
    // Taken from the address as the body gives it, before a card or the final rebuilding can
    // replace it.
    if (auto id = identifiers::get_content_id(url)) data.docid = *id;

    std::optional<std::string> name;
    if (const Element* original = first(dom, "OriginalName")) name = non_empty(original->get("v"));
    if (!name)
        if (const Element* meta = first(dom, "meta")) name = non_empty(meta->get("originalName"));
    if (!name && file && !file->text.empty()) name = file->text;
    if (name) data.filename = *name;

    if (const Element* size = first(dom, "FileSize")) data.filesize = to_int(size->get("v").value_or(""));
    // The file element's size counts only when FileSize gave none.
    if (!data.filesize && file) data.filesize = to_int(file->get("size").value_or(""));

    std::string type = uri ? ascii_lower(uri->get("type").value_or("")) : "";
    // Matched as part of the type, so "picture.1" counts as a picture. The first hit wins, and a
    // plain files list decides only when no type word matched.
    if (type.find("picture") != std::string::npos) data.category = "image";
    else if (type.find("audio") != std::string::npos) data.category = "audio";
    else if (type.find("video") != std::string::npos) data.category = "video";
    else if (type.find("file") != std::string::npos) data.category = "file";
    else if (type.find("sticker") != std::string::npos) data.category = "sticker";
    else if (type.find("swift") != std::string::npos) read_card(dom, data);
    else if (files) data.category = "file";

    // Comes last because the address depends on the category, and because a card may have put in
    // its own address.
    data.url =
        identifiers::make_content_url(data.url, data.category, conf::get_strings("SharedContentHosts"));
    return data;
}

std::optional<Element> make_share_sentence(SkypeDatabase& db, MessageRecord& message, const Element& dom,
                                           const ParseOptions& options, SharedMediaEntry* entry) {
    int64_t id = message.id();
    // A stored row wins over the body, which is parsed only when there is no row.
    std::optional<Row> stored = db.get_shared_file(id);
    ShareMetadata data;
    std::string store_path;
    if (stored) {
        data = ShareMetadata::from_row(*stored);
        store_path = stored->get("filepath").text();
    } else if (auto made = make_message_share_data(dom)) {
        data = *made;
    } else {
        return std::nullopt;
    }
    std::optional<fs::path> local;
    if (!store_path.empty())
        if (auto path = db.get_shared_file_path(id)) {
            std::error_code ec;
            // The error code overload reports an unreadable path as "not a file" instead of
            // throwing, and the sentence then goes without a link.
            if (fs::is_regular_file(*path, ec)) local = *path;
        }
    // Filled in before the entry is copied below, so statistics never see an empty category.
    if (data.category.empty()) data.category = "file";
    // Falls back from the name to the document id and then to the category, so there is always
    // something to show: an image with neither reads "Shared image image".
    std::string filename = !data.filename.empty() ? data.filename : !data.docid.empty() ? data.docid : data.category;

    Element tree("xml", "Shared " + data.category + " ");
    if (local) {
        Element a("a", filename);
        a.set("href", path_to_url(*local));
        // The same name as LOCAL_LINK_ATTRIBUTE in render.h. Without this mark make_safe_html
        // would remove the file address from the link.
        a.set("data-parlaverse-local", "1");
        tree.append(std::move(a));
    } else {
        tree.text += filename;
    }

    if (entry) {
        entry->data = data;
        entry->store_filepath = store_path;
        entry->author = message.row.get("author").text();
        // In a merge the identity stands in for the name, so that differing contact names do not
        // make equal messages look different.
        entry->author_name = options.merge ? entry->author : db.get_author_name(message);
        entry->success = local.has_value();
        entry->datetime = message.datetime ? message.datetime : Timestamp(message.timestamp());
        // Outside an export this is the real local file. In an export with a files folder it is
        // first the store's file name, which handle_shared_content replaces with the path of the
        // copy.
        if (!options.for_export)
            entry->filepath = local;
        else if (options.files_folder && !store_path.empty())
            entry->filepath = store_path;
    }
    return tree;
}

// Works in two modes. Given content is stored if the setting allows, and is returned even when the
// copy fails. Without content the message needs both a stored row and an existing file, or the
// result is absent.
std::optional<std::string> handle_shared_content(SkypeDatabase& db, const MessageRecord& message,
                                                 const ParseOptions& options, SharedMediaEntry& metadata,
                                                 const std::optional<std::string>& content) {
    int64_t id = message.id();
    if (content) {
        if (conf::get_bool("ShareDirectoryEnabled")) db.store_shared_file(message.row, *content, metadata.data);
    } else {
        auto path = db.get_shared_file_path(id);
        std::error_code ec;
        if (!db.get_shared_file(id) || !path || !fs::is_regular_file(*path, ec)) return std::nullopt;
    }
    std::optional<std::string> result = content;
    std::optional<fs::path> target;
    if (options.files_folder) {
        std::string name = metadata.data.filename;
        if (name.empty()) {
            std::string head;
            if (content) {
                // The first bytes are enough to detect a type for a share without a name: message
                // 42 with the detected type png becomes "42.png".
                head = content->substr(0, 100);
            } else if (auto path = db.get_shared_file_path(id)) {
                std::ifstream in(*path, std::ios::binary);
                char buf[100];
                in.read(buf, sizeof buf);
                // A file shorter than the buffer sets only the end and fail flags, not bad, and
                // gcount below tells how many bytes really arrived.
                if (in.bad()) {
                    log::error("Error reading local shared {}.", path->string());
                    return std::nullopt;
                }
                head.assign(buf, static_cast<size_t>(in.gcount()));
            }
            std::string category = metadata.data.category;
            if (auto row = db.get_shared_file(id)) category = row->get("category").text();
            name = std::to_string(id) + "." + get_file_type(head, category);
        }
        // The name must be free, because copy_file throws when its target already exists.
        target = unique_path(*options.files_folder / safe_filename(name));
        try {
            fs::create_directories(*options.files_folder);
            if (content) {
                std::ofstream out(*target, std::ios::binary);
                out.write(content->data(), static_cast<std::streamsize>(content->size()));
                if (!out) throw Error("OSError", "could not write " + target->string());
            } else {
                fs::copy_file(*db.get_shared_file_path(id), *target);
            }
        } catch (const std::exception& e) {
            log::exception(fmt::format("Error producing {}.", target->string()), e);
            // The filepath stays untouched after a failed copy. Given bytes can still be embedded,
            // while for a stored file this returns nothing.
            return content;
        }
    }
    // File transfers are linked, not embedded, so their bytes are not loaded. A stored transfer
    // thus returns nothing even on success, and its caller has to look at the filepath instead.
    if (!content && message.row.get("type").integer() != MESSAGE_TYPE_FILE) {
        auto bytes = db.get_shared_file_content(id);
        if (!bytes) {
            log::error("Error reading file {}.", db.get_shared_file_path(id).value_or("").string());
            return std::nullopt;
        }
        result = bytes;
    }
    if (target) metadata.filepath = *target;
    return result;
}

namespace {

// Whether the message is recent enough for the online service to still hold
// its content (the setting is local time).
bool downloadable_date(const MessageRecord& message) {
    std::string min_date = conf::get_string("SharedContentDownloadMinDate");
    std::tm tm{};
    // Three fields suffice: a bare date leaves the time at midnight. A setting with fewer readable
    // fields sets no limit.
    if (std::sscanf(min_date.c_str(), "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec) < 3)
        return true;
    // The C calendar counts years from 1900 and months from 0, so year 2017 and month 4 become 117
    // and 3. The -1 lets mktime work out daylight saving for that day.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    int64_t bound = static_cast<int64_t>(std::mktime(&tm));
    int64_t when = message.datetime ? *message.datetime : message.timestamp();
    return when >= bound;
}

}  // namespace

// Takes one of two ways: attached files go to the message_files hook as a list, any other share
// goes to message_media with its bytes. Without the matching hook the result is absent.
std::optional<std::string> render_export_share(MessageParser& parser, MessageRecord& message,
                                               const ParseOptions& options) {
    const MarkupHooks& hooks = markup_hooks();
    SkypeDatabase& db = parser.db();
    bool logged_in = db.live().is_logged_in();
    if (!message.attached_files.empty()) {
        if (!hooks.message_files) return std::nullopt;
        // A download is pointless without a files folder, since a transfer's content reaches the
        // page only as a link to its copy.
        bool download = conf::get_bool("SharedFileAutoDownload") && logged_in && options.files_folder &&
                        downloadable_date(message);
        bool stored = db.get_shared_file(message.id()).has_value();
        for (Row& file : message.attached_files) {
            SharedMediaEntry entry;
            entry.data = ShareMetadata::from_row(file);
            entry.data.category = "file";
            if (stored) {
                // The returned bytes are ignored on purpose; the outcome is whether entry.filepath
                // got set.
                handle_shared_content(db, message, options, entry, std::nullopt);
            } else if (download && !file.get("url").text().empty()) {
                if (auto bytes = db.live().get_api_content(file.get("url").text(), "file"))
                    handle_shared_content(db, message, options, entry, bytes);
            }
            // Written into the message's own row, which is how the hook learns where the copy is.
            // A file that could not be supplied keeps its row as it was.
            if (entry.filepath) file.set("filepath", Value(entry.filepath->string()));
        }
        return hooks.message_files(message, message.attached_files);
    }
    auto& media = parser.shared_media();
    auto it = media.find(message.id());
    if (it == media.end() || !hooks.message_media) return std::nullopt;
    // A reference into the parser's map, so the changes made below to success and filepath are
    // seen by later readers of the shared media.
    SharedMediaEntry& entry = it->second;
    // Looked up when called, not here: a download may only just have stored the row, so call it
    // after handle_shared_content.
    auto stored_type = [&]() -> std::optional<std::string> {
        auto row = db.get_shared_file(message.id());
        if (!row || row->get("mimetype").text().empty()) return std::nullopt;
        return row->get("mimetype").text();
    };
    if (entry.success) {
        if (auto bytes = handle_shared_content(db, message, options, entry, std::nullopt))
            return hooks.message_media(message, entry, *bytes, stored_type());
        return std::nullopt;
    }
    const std::string& category = entry.data.category;
    // Audio and video have a setting of their own; every other category, such as "file" or
    // "sticker", follows the image setting.
    bool enabled = category == "audio" || category == "video" ? conf::get_bool("SharedAudioVideoAutoDownload")
                                                              : conf::get_bool("SharedImageAutoDownload");
    if (!enabled || !logged_in || !downloadable_date(message)) return std::nullopt;
    bool picture = message.row.get("chatmsg_type").integer() == CHATMSG_TYPE_PICTURE;
    // A chat picture message is requested as "avatar", whatever category its entry has.
    auto bytes = db.live().get_api_content(entry.data.url, picture ? "avatar" : category);
    if (!bytes) return std::nullopt;
    auto content = handle_shared_content(db, message, options, entry, bytes);
    entry.success = true;
    return hooks.message_media(message, entry, content.value_or(*bytes), stored_type());
}

}  // namespace parlaverse
