#include "export_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>

#include "bodies.h"
#include "core/json.h"
#include "core/text.h"
#include "images.h"
#include "random.h"

namespace fs = std::filesystem;

namespace parlaverse::gen {

namespace {

std::string iso_time(int64_t millis) {
    std::time_t t = static_cast<std::time_t>(millis / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string ms = std::to_string(1000 + millis % 1000).substr(1);
    return std::string(text) + "." + ms + "Z";
}

// The service's id of a person: "8:" for Skype names, "4:" for phone
// numbers; bots carry their "28:" already.
std::string user_id(const Person& p) {
    if (p.type == CONTACT_TYPE_BOT) return p.skypename;
    if (p.skypename.empty()) return "4:" + p.pstnnumber;
    return "8:" + p.skypename;
}

std::string chat_id(const World& w, const Chat& c) {
    if (c.type == CHATS_TYPE_SINGLE) return user_id(w.people[c.partner]);
    if (c.identity.rfind("19:", 0) == 0) return c.identity;
    // Older group chats are known to the service by their Base64 form.
    return "19:" + b64encode(c.identity) + "@p2p.thread.skype";
}

struct ServiceMessage {
    std::string type;
    std::string content;
    std::string from;
    bool generated = false;
};

std::string activity(const char* tag, int64_t ms, const std::string& initiator, const std::string& inner) {
    return std::string("<") + tag + "><eventtime>" + std::to_string(ms) + "</eventtime><initiator>" +
           initiator + "</initiator>" + inner + "</" + tag + ">";
}

// What the service shows for a planned message; absent for what the service
// never had (SMS, local file transfers without an upload, ...).
std::optional<ServiceMessage> service_message(const World& w, const PlannedMessage& m, const Composed& c) {
    const Person& author = w.people[m.author];
    const Chat& chat = w.chats[m.chat];
    std::string from = user_id(author);
    int64_t ms = m.timestamp * 1000 + m.millis;
    std::string body = c.body.value_or("");
    auto targets = [&](const std::string& identities) {
        std::string out;
        size_t start = 0;
        while (start < identities.size()) {
            size_t end = identities.find(' ', start);
            if (end == std::string::npos) end = identities.size();
            std::string id = identities.substr(start, end - start);
            if (!id.empty()) out += "<target>" + (id.rfind("28:", 0) == 0 ? id : "8:" + id) + "</target>";
            start = end + 1;
        }
        return out;
    };
    switch (m.kind) {
        case Kind::Text:
        case Kind::TypedEmoticons:
            return ServiceMessage{"Text", body, from};
        case Kind::Emoji:
        case Kind::EmoticonMarkup:
        case Kind::Link:
        case Kind::Mention:
        case Kind::Formatting:
        case Kind::Quote:
        case Kind::Entities:
        case Kind::Multiline:
        case Kind::LongText:
            return ServiceMessage{"RichText", body, from};
        case Kind::Card:
            return ServiceMessage{"RichText/Media_Card", body, from};
        case Kind::Topic:
            return ServiceMessage{"ThreadActivity/TopicUpdate",
                                  activity("topicupdate", ms, from, "<value>" + body + "</value>"), from,
                                  true};
        case Kind::Picture:
            return ServiceMessage{"ThreadActivity/PictureUpdate", body, from, true};
        case Kind::GroupCreated:
        case Kind::Added:
            if (c.identities.empty()) return std::nullopt;
            return ServiceMessage{"ThreadActivity/AddMember",
                                  activity("addmember", ms, from, targets(c.identities)), from, true};
        case Kind::Removed:
            if (c.identities.empty()) return std::nullopt;
            return ServiceMessage{"ThreadActivity/DeleteMember",
                                  activity("deletemember", ms, from, targets(c.identities)), from, true};
        case Kind::Left:
            return ServiceMessage{"ThreadActivity/DeleteMember",
                                  activity("deletemember", ms, from, "<target>" + from + "</target>"), from,
                                  true};
        case Kind::UpdateDone:
        case Kind::UpdateNeed:
            // Kinds the archive reader does not know and drops.
            return ServiceMessage{"ThreadActivity/HistoryDisclosedUpdate",
                                  activity("historydisclosedupdate", ms, from, "<value>true</value>"), from,
                                  true};
        case Kind::CallStarted:
        case Kind::CallEnded:
        case Kind::CallMissed:
            return ServiceMessage{"Event/Call", body, from};
        case Kind::Intro:
            return ServiceMessage{"InviteFreeRelationshipChanged/Initialized", body, from};
        case Kind::Contacts:
            return ServiceMessage{"RichText/Contacts", body, from};
        case Kind::Location:
            return ServiceMessage{"RichText/Location", body, from};
        case Kind::SharedImage:
        case Kind::SharedFile:
        case Kind::SharedSticker:
            return ServiceMessage{"RichText/UriObject", body, from};
        case Kind::SharedVideo:
            return ServiceMessage{"RichText/Media_Video", body, from};
        case Kind::SharedAudio:
            return ServiceMessage{"RichText/Media_AudioMsg", body, from};
        case Kind::FileBodyOnly: {
            const SharePlan& s = *c.share;
            // The service's form of an uploaded file; "url" repeats "uri" for readers that take either.
            std::string go = "https://login.skype.com/login/sso?go=webclient.xmm&docid=" + s.docid;
            std::string content =
                "<URIObject type=\"File.1\" uri=\"" + s.url + "\" url=\"" + s.url + "\" url_thumbnail=\"" +
                s.url + "/views/thumbnail\"><Title>Title: " + xml_escape(s.filename) +
                "</Title><Description> Description: " + xml_escape(s.filename) + "</Description><a href=\"" +
                xml_escape(go) + "\">" + xml_escape(go) + "</a><OriginalName v=\"" + xml_escape(s.filename) +
                "\"></OriginalName><FileSize v=\"" + std::to_string(s.size) + "\"></FileSize></URIObject>";
            if (m.removed) content = "";
            return ServiceMessage{"RichText/Media_GenericFile", content, from};
        }
        default:
            (void)chat;
            return std::nullopt;
    }
}

// Small content for a shared file: a real picture for images, else bytes
// that at least begin the way such files begin.
std::pair<std::string, std::string> media_content(Rng& rng, const SharePlan& s) {
    if (s.mimetype == "image/png" || s.category == "sticker") return {make_png(rng, 20, 20), "png"};
    if (s.mimetype == "image/jpeg" || s.category == "image") return {make_jpeg(rng), "jpg"};
    if (s.category == "video")
        return {std::string("\0\0\0\x18"
                            "ftypmp42",
                            12) +
                    rng.bytes(64),
                "mp4"};
    if (s.category == "audio")
        return {std::string("\0\0\0\x18"
                            "ftypM4A ",
                            12) +
                    rng.bytes(64),
                "m4a"};
    auto dot = s.filename.rfind('.');
    std::string ext = dot == std::string::npos ? "bin" : s.filename.substr(dot + 1);
    return {"%generated content of " + s.filename + "\n" + rng.hex(64) + "\n", ext};
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("could not write " + path.string());
}

class TarWriter {
public:
    TarWriter(const fs::path& path, int64_t mtime) : m_archive(archive_write_new()), m_mtime(mtime) {
        archive_write_set_format_pax_restricted(m_archive);
        if (archive_write_open_filename(m_archive, path.c_str()) != ARCHIVE_OK) fail();
    }
    ~TarWriter() { archive_write_free(m_archive); }
    TarWriter(const TarWriter&) = delete;
    TarWriter& operator=(const TarWriter&) = delete;

    void folder(const std::string& name) { entry(name, "", AE_IFDIR, 0755); }
    void file(const std::string& name, const std::string& bytes) { entry(name, bytes, AE_IFREG, 0644); }
    void close() {
        if (archive_write_close(m_archive) != ARCHIVE_OK) fail();
    }

private:
    void entry(const std::string& name, const std::string& bytes, unsigned type, int mode) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_filetype(e, type);
        archive_entry_set_perm(e, static_cast<mode_t>(mode));
        archive_entry_set_size(e, static_cast<la_int64_t>(bytes.size()));
        archive_entry_set_mtime(e, m_mtime, 0);
        bool ok = archive_write_header(m_archive, e) == ARCHIVE_OK &&
                  (bytes.empty() || archive_write_data(m_archive, bytes.data(), bytes.size()) ==
                                        static_cast<la_ssize_t>(bytes.size()));
        archive_entry_free(e);
        if (!ok) fail();
    }
    [[noreturn]] void fail() {
        const char* why = archive_error_string(m_archive);
        throw std::runtime_error(std::string("TAR: ") + (why ? why : "write failed"));
    }
    archive* m_archive;
    int64_t m_mtime;
};

}  // namespace

ArchiveCounts write_export_archive(const World& w, const fs::path& folder) {
    fs::create_directories(folder / "media");
    ArchiveCounts counts;

    // Messages by chat, newest first as the service lists them.
    std::vector<std::vector<const PlannedMessage*>> by_chat(w.chats.size());
    int64_t last_ms = 0;
    for (const auto& m : w.messages)
        if (m.side != Side::RightOnly) {
            by_chat[m.chat].push_back(&m);
            last_ms = std::max(last_ms, m.timestamp * 1000 + m.millis);
        }
    std::map<std::string, std::string> media;  // name in media/ to bytes
    std::set<std::string> used_ids;
    auto message_id = [&](int64_t ms) {
        std::string id = std::to_string(ms);
        while (used_ids.count(id)) id = std::to_string(++ms);
        used_ids.insert(id);
        return id;
    };

    Json conversations = Json::array();
    bool versions_written = false;
    for (size_t ci = 0; ci < w.chats.size(); ++ci) {
        const Chat& chat = w.chats[ci];
        std::string cid = chat_id(w, chat);
        Json list = Json::array();
        auto& msgs = by_chat[ci];
        std::sort(msgs.begin(), msgs.end(), [](auto* a, auto* b) {
            return a->timestamp != b->timestamp ? a->timestamp > b->timestamp : a->seq > b->seq;
        });
        for (const PlannedMessage* m : msgs) {
            std::string author_id = w.people[m->author].identity();
            Composed c = compose(w, *m, author_id);
            auto sm = service_message(w, *m, c);
            if (!sm) continue;
            int64_t ms = m->timestamp * 1000 + m->millis;
            const Person& author = w.people[m->author];
            auto make = [&](const std::string& content, const Json& properties) {
                Json j;
                j["id"] = message_id(ms);
                j["displayName"] =
                    m->author == 0 || author.name().empty() ? Json(nullptr) : Json(author.name());
                j["originalarrivaltime"] = iso_time(ms);
                j["messagetype"] = sm->type;
                j["version"] = ms;
                j["content"] = content;
                j["conversationid"] = cid;
                j["from"] = sm->from;
                j["properties"] = properties;
                j["amsreferences"] = c.share && !m->removed ? Json::array({c.share->docid}) : Json(nullptr);
                return j;
            };
            Json properties = sm->generated ? Json{{"isserversidegenerated", true}} : Json(nullptr);
            if (m->removed) {
                properties = Json{{"deletetime", std::to_string(ms + 60'000)}};
                list.push_back(make("", properties));
            } else if (m->edited) {
                // Each version of an edited message is listed; the first one
                // edited in the archive comes in three versions.
                int versions = versions_written ? 2 : 3;
                versions_written = true;
                for (int v = versions; v >= 1; --v) {
                    std::string content = v == 1 ? sm->content
                                                 : "Edited previous message: " + sm->content +
                                                       "<e_m ts_ms=\"" + std::to_string(ms) + "\" a=\"" +
                                                       author_id + "\" t=\"61\"/>";
                    list.push_back(make(content, Json{{"edittime", std::to_string(ms + 30'000 * v)}}));
                }
            } else {
                list.push_back(make(sm->content, properties));
            }
            ++counts.messages;
            if (c.share && !m->removed) {
                Rng content_rng = Rng::derive(w.options.seed, "media", m->seq);
                auto [bytes, ext] = media_content(content_rng, *c.share);
                Json meta = {{"filename", c.share->filename},
                             {"contents", {{"1", {{"type", c.share->mimetype}, {"size", bytes.size()}}}}}};
                media["media/" + c.share->docid + ".json"] = meta.dump();
                media["media/" + c.share->docid + ".1." + ext] = bytes;
            }
        }
        Json conv;
        conv["id"] = cid;
        conv["displayName"] = chat.displayname ? Json(*chat.displayname) : Json(nullptr);
        conv["version"] = msgs.empty() ? chat.start * 1000 : msgs.front()->timestamp * 1000;
        conv["properties"] = {{"conversationblocked", false},
                              {"lastimreceivedtime",
                               iso_time(msgs.empty() ? chat.start * 1000 : msgs.front()->timestamp * 1000)}};
        if (chat.type == CHATS_TYPE_SINGLE) {
            conv["threadProperties"] = nullptr;
        } else {
            Json members = Json::array();
            for (uint32_t p : chat.members) members.push_back(user_id(w.people[p]));
            conv["threadProperties"] = {{"membercount", members.size()}, {"members", members.dump()}};
            if (chat.meta_topic) conv["threadProperties"]["topic"] = *chat.meta_topic;
        }
        conv["MessageList"] = list;
        conversations.push_back(conv);
        ++counts.conversations;
    }
    // The service's own chat of call records, which a reader skips.
    Json calllogs = {{"id", "48:calllogs"},
                     {"displayName", nullptr},
                     {"version", last_ms},
                     {"properties", nullptr},
                     {"threadProperties", nullptr},
                     {"MessageList", Json::array({{{"id", message_id(last_ms)},
                                                   {"displayName", nullptr},
                                                   {"originalarrivaltime", iso_time(last_ms)},
                                                   {"messagetype", "Text"},
                                                   {"version", last_ms},
                                                   {"content", "call log"},
                                                   {"conversationid", "48:calllogs"},
                                                   {"from", "8:" + w.account().skypename},
                                                   {"properties", nullptr},
                                                   {"amsreferences", nullptr}}})}};
    conversations.push_back(calllogs);
    ++counts.conversations;

    Json root;
    root["userId"] = "8:" + w.account().skypename;
    root["exportDate"] = iso_time(last_ms + 86'400'000);
    root["conversations"] = conversations;
    std::string json = root.dump(1);

    write_file(folder / "messages.json", json);
    for (const auto& [name, bytes] : media) write_file(folder / name, bytes);
    TarWriter tar(folder / "export.tar", last_ms / 1000 + 86400);
    tar.file("messages.json", json);
    tar.folder("media/");
    for (const auto& [name, bytes] : media) tar.file(name, bytes);
    tar.close();
    counts.media = static_cast<int64_t>(media.size() / 2);
    return counts;
}

}  // namespace parlaverse::gen
