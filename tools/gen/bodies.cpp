#include "bodies.h"

#include <algorithm>

#include "core/json.h"
#include "core/text.h"
#include "words.h"

namespace parlaverse::gen {

namespace {

std::string two(int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); }

std::string sentence(Rng& rng, const Person& author) {
    const std::string& language = author.language.empty() || rng.percent(30) ? "en" : author.language;
    return rng.pick(sentences(language));
}

// A member of the chat other than the author, else the author.
const Person& someone_else(Rng& rng, const World& w, const Chat& chat, uint32_t author) {
    std::vector<uint32_t> others;
    for (uint32_t m : chat.members)
        if (m != author) others.push_back(m);
    return w.people[others.empty() ? author : rng.pick(others)];
}

std::string join_identities(const World& w, const std::vector<uint32_t>& people) {
    std::string text;
    for (uint32_t p : people) text += (text.empty() ? "" : " ") + w.people[p].identity();
    return text;
}

std::string files_body(const std::vector<FilePlan>& files, bool with_alt, Rng& rng) {
    std::string body = "<files";
    if (with_alt) {
        body += " alt=\"";
        body += files.size() == 1 ? xml_escape("sent file \"" + files[0].filename + "\"")
                                  : "sent " + std::to_string(files.size()) + " files";
        body += "\"";
    }
    body += ">";
    for (const auto& f : files)
        body += "<file size=\"" + std::to_string(f.size) + "\" index=\"" + std::to_string(f.index) +
                "\" tid=\"" + std::to_string(rng.between(100000000, 4294967295LL)) + "\">" +
                xml_escape(f.filename) + "</file>";
    return body + "</files>";
}

std::vector<FilePlan> some_files(Rng& rng, size_t count) {
    std::vector<FilePlan> files;
    for (size_t i = 0; i < count; ++i) {
        const auto& name = rng.pick(file_names());
        files.push_back({static_cast<int>(i), name.name, name.mimetype, rng.between(97, 25'000'000)});
    }
    return files;
}

std::string sms_body(const SmsPlan& sms, int64_t timestamp, bool chunked) {
    std::string text = xml_escape(sms.text);
    std::string body = "<sms alt=\"" + text + "\"><type>2</type><status>" + std::to_string(sms.status) +
                       "</status><failurereason>" + std::to_string(sms.failurereason) +
                       "</failurereason><targets><target status=\"" + std::to_string(sms.status) + "\">" +
                       sms.target + "</target></targets><price>" + std::to_string(sms.price / 1000) + "." +
                       std::to_string(1000 + sms.price % 1000).substr(1) + " EUR</price><body>";
    if (chunked) {
        // Split on characters, not bytes, so that each chunk stays valid UTF-8.
        size_t pos = 0, id = 0;
        while (pos < sms.text.size()) {
            size_t end = pos, chars = 0;
            while (end < sms.text.size() && chars < 70) {
                ++end;
                while (end < sms.text.size() && (static_cast<unsigned char>(sms.text[end]) & 0xC0) == 0x80)
                    ++end;
                ++chars;
            }
            body += "<chunk id=\"" + std::to_string(id++) + "\">" +
                    xml_escape(sms.text.substr(pos, end - pos)) + "</chunk>";
            pos = end;
        }
        body += "<untilnext>0</untilnext></body>";
    } else {
        body += "<chunk id=\"0\">" + text + "</chunk><untilnext>" +
                std::to_string(160 - std::min<size_t>(160, sms.text.size())) +
                "</untilnext></body><encoded_body>" + text + "</encoded_body>";
    }
    return body + "<sendtimestamp>" + std::to_string(timestamp) + "</sendtimestamp></sms>";
}

std::string uri_object(const SharePlan& s, const std::string& type, bool with_duration) {
    std::string body = "<URIObject type=\"" + type + "\" uri=\"" + s.url + "\" url_thumbnail=\"" + s.url +
                       "/views/imgt1\" doc_id=\"" + s.docid + "\">";
    std::string go = "https://login.skype.com/login/sso?go=xmmfallback?pic=" + s.docid;
    if (s.category == "image")
        body += "To view this shared photo, go to: ";
    else if (s.category == "video")
        body +=
            "<Title>Title: </Title><Description>Description: </Description>To view this video message, go "
            "to: ";
    else if (s.category == "audio")
        body += "<Title>Title: </Title>To view this voice message, go to: ";
    else
        body += "<Title>Title: " + xml_escape(s.filename) + "</Title>To view this file, go to: ";
    body += "<a href=\"" + xml_escape(go) + "\">" + xml_escape(go) + "</a>";
    body += "<OriginalName v=\"" + xml_escape(s.filename) + "\"/>";
    body += "<FileSize v=\"" + std::to_string(s.size) + "\"/>";
    if (with_duration) body += "<Duration v=\"" + std::to_string(s.size / 4000 + 1) + "\"/>";
    if (s.category == "image")
        body += "<meta type=\"photo\" originalName=\"" + xml_escape(s.filename) + "\"/>";
    return body + "</URIObject>";
}

std::string card_body(Rng& rng) {
    auto [url, docid] = media_object(rng);
    Json card = {
        {"type", "message/card"},
        {"attachments", Json::array({{{"contentType", "application/vnd.microsoft.card.hero"},
                                      {"content",
                                       {{"title", "Tallinn"},
                                        {"subtitle", "☀ 21°C, wind 3 m/s"},
                                        {"images", Json::array({{{"url", url + "/views/imgpsh_fullsize"},
                                                                 {"alt", "weather"},
                                                                 {"type", "image/png"}}})}}}}})}};
    std::string link = "https://www.example.com/weather/tallinn";
    return "<URIObject type=\"SWIFT.1\"><Swift b64=\"" + b64encode(card.dump()) +
           "\"/>Weather for Tallinn: <a href=\"" + link + "\">" + link + "</a></URIObject>";
}

std::string quote_body(Rng& rng, const World& w, const Chat& chat, const PlannedMessage& m,
                       std::string& plain) {
    const Person& quoted = someone_else(rng, w, chat, m.author);
    int64_t when = m.timestamp - rng.between(60, 3 * 86400);
    std::string text = xml_escape(sentence(rng, quoted));
    std::string comment = sentence(rng, w.people[m.author]);
    plain = comment;
    std::string name = xml_escape(quoted.name());
    std::string body;
    if (!chat.thread) {
        int64_t secs = when % 86400;
        std::string clock = two(secs / 3600 % 12 == 0 ? 12 : secs / 3600 % 12) + ":" + two(secs / 60 % 60) +
                            ":" + two(secs % 60) + (secs < 43200 ? " AM" : " PM");
        // The client kept what was pasted: now and then an unescaped "<<<".
        std::string tail = rng.percent(10) ? "\n\n<<< " : "\n\n&lt;&lt;&lt; ";
        body = "<quote author=\"" + xml_escape(quoted.identity()) + "\" authorname=\"" + name +
               "\" conversation=\"" + xml_escape(chat.sessions.front()) + "\" guid=\"x" + rng.hex(32) +
               "\" timestamp=\"" + std::to_string(when) + "\"><legacyquote>[" + clock + "] " + name +
               ": </legacyquote>" + text + "<legacyquote>" + tail + "</legacyquote></quote>";
    } else {
        body = "<quote author=\"" + xml_escape(quoted.identity()) + "\" authorname=\"" + name +
               "\" timestamp=\"" + std::to_string(when) + "\" conversation=\"" + xml_escape(chat.identity) +
               "\" messageid=\"" + std::to_string(when * 1000 + rng.between(0, 999)) + "\" cuid=\"" +
               std::to_string(rng.next() % 100000000000000000ULL) + "\"><legacyquote>[" +
               std::to_string(when) + "] " + name + ": </legacyquote>" + text +
               "<legacyquote>\n\n&lt;&lt;&lt; </legacyquote></quote>";
    }
    return body + xml_escape(comment);
}

std::string partlist(const World& w, const CallPlan& call, const char* type, bool with_durations, Rng& rng) {
    bool pretty = rng.percent(30);
    bool prefixed = rng.percent(30);
    std::string nl = pretty ? "\n  " : "";
    std::string body = std::string("<partlist type=\"") + type + "\" alt=\"\">";
    for (size_t i = 0; i < call.members.size(); ++i) {
        const Person& p = w.people[call.members[i]];
        body += nl + "<part identity=\"" + (prefixed ? "8:" : "") + xml_escape(p.identity()) + "\">" + nl +
                "  <name>" + xml_escape(p.name()) + "</name>";
        if (with_durations) body += nl + "  <duration>" + std::to_string(call.durations[i]) + "</duration>";
        body += nl + "</part>";
    }
    return body + (pretty ? "\n" : "") + "</partlist>";
}

}  // namespace

std::string xml_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::pair<std::string, std::string> media_object(Rng& rng) {
    static const std::vector<std::string> regions = {"weu", "neu", "eus", "sa"};
    std::string docid =
        "0-" + rng.pick(regions) + "-d" + std::to_string(rng.between(1, 9)) + "-" + rng.hex(32);
    return {"https://api.asm.skype.com/v1/objects/" + docid, docid};
}

CallPlan plan_call(const World& w, const PlannedMessage& m) {
    Rng rng = Rng::derive(w.options.seed, "call", m.call);
    const Chat& chat = w.chats[m.chat];
    CallPlan call;
    call.members = chat.members;
    if (call.members.size() > 6) call.members.resize(6);
    call.missed = m.kind == Kind::CallMissed;
    call.video = m.call == 1 || rng.percent(30);  // the first call always had video
    call.duration = call.missed ? 0 : rng.between(6, 5400);
    for (size_t i = 0; i < call.members.size(); ++i)
        call.durations.push_back(
            call.missed ? 0
                        : std::max<int64_t>(1, call.duration - rng.between(0, 30) * static_cast<int64_t>(i)));
    // Drawn from the call's own stream, so that its start and end agree.
    call.guid = w.account().identity() + "-" + (chat.type == CHATS_TYPE_SINGLE ? chat.identity : "conf") +
                "-" + std::to_string(rng.between(1'200'000'000, 1'600'000'000)) + "-1";
    return call;
}

Composed compose(const World& w, const PlannedMessage& m, const std::string& author) {
    Rng rng = Rng::derive(w.options.seed, "body", m.seq);
    const Chat& chat = w.chats[m.chat];
    const Person& me = w.people[m.author];
    Composed c;
    auto text = [&](std::string plain) {
        c.plain = plain;
        c.body = xml_escape(plain);
    };
    auto share = [&](const std::string& category, const FileName& file, int64_t size) {
        auto [url, docid] = media_object(rng);
        c.share = SharePlan{docid, url, category, file.name, file.mimetype, size};
        c.type = 201;
        c.chatmsg_type = 7;
        return *c.share;
    };

    switch (m.kind) {
        case Kind::Text:
            text(sentence(rng, me));
            break;
        case Kind::Emoji: {
            std::string s = sentence(rng, me) + " " + rng.pick(emoji());
            if (rng.percent(40)) s = rng.pick(emoji()) + rng.pick(emoji());
            text(s);
            break;
        }
        case Kind::TypedEmoticons: {
            const auto& e = rng.pick(emoticons());
            switch (rng.below(4)) {
                case 0:
                    text(sentence(rng, me) + " " + e.typed);
                    break;
                case 1:
                    text(e.typed + " " + sentence(rng, me));
                    break;
                case 2:
                    text(e.typed + e.typed + "!");
                    break;
                default:
                    text(sentence(rng, me) + " " + e.typed + " " + rng.pick(emoticons()).typed);
                    break;
            }
            break;
        }
        case Kind::EmoticonMarkup: {
            const auto& e = rng.pick(emoticons());
            c.plain = sentence(rng, me);
            c.body = xml_escape(c.plain) + " <ss type=\"" + e.key + "\">" + xml_escape(e.typed) + "</ss>";
            break;
        }
        case Kind::Link: {
            std::string url = rng.pick(links());
            std::string a = "<a href=\"" + xml_escape(url) + "\">" + xml_escape(url) + "</a>";
            c.plain = url;
            c.body = rng.percent(50) ? a : "look at this: " + a;
            break;
        }
        case Kind::Mention: {
            const Person& who = someone_else(rng, w, chat, m.author);
            c.plain = who.name() + " " + sentence(rng, me);
            c.body = "<at id=\"8:" + xml_escape(who.identity()) + "\">" + xml_escape(who.name()) + "</at> " +
                     xml_escape(sentence(rng, me));
            break;
        }
        case Kind::Formatting: {
            static const char* forms[][3] = {{"b", "*", "*"}, {"i", "_", "_"}, {"s", "~", "~"}};
            const auto& f = forms[rng.below(3)];
            std::string inner = sentence(rng, me);
            c.plain = inner;
            c.body = std::string("<") + f[0] + " raw_pre=\"" + f[1] + "\" raw_post=\"" + f[2] + "\">" +
                     xml_escape(inner) + "</" + f[0] + ">";
            if (rng.percent(50)) c.body = "note: " + *c.body + " <b raw_pre=\"*\" raw_post=\"*\">really</b>";
            break;
        }
        case Kind::Quote:
            c.body = quote_body(rng, w, chat, m, c.plain);
            break;
        case Kind::Entities: {
            static const std::vector<std::string> list = {"Tom & Jerry <3", "5 > 3 and 2 < 4",
                                                          "she said \"hi\"", "it's done & dusted",
                                                          "R&D budget < 10%"};
            text(rng.pick(list));
            break;
        }
        case Kind::Multiline: {
            std::string s = sentence(rng, me);
            for (int i = 0, n = static_cast<int>(rng.between(1, 3)); i < n; ++i)
                s += "\n" + sentence(rng, me);
            text(s);
            break;
        }
        case Kind::LongText: {
            std::string s;
            while (s.size() < 3000 + rng.below(5000))
                s += sentence(rng, me) + (rng.percent(20) ? ".\n\n" : ". ");
            text(s);
            break;
        }
        case Kind::Card:
            c.body = card_body(rng);
            c.plain = "Weather for Tallinn";
            break;
        case Kind::Topic: {
            c.type = 2;
            c.chatmsg_type = 5;
            text(chat.meta_topic && rng.percent(50) ? *chat.meta_topic : rng.pick(chat_topics()));
            break;
        }
        case Kind::Picture: {
            auto [url, docid] = media_object(rng);
            c.type = 2;
            c.chatmsg_type = 15;
            c.body = "<pictureupdate><eventtime>" + std::to_string(m.timestamp * 1000 + m.millis) +
                     "</eventtime><initiator>8:" + xml_escape(author) + "</initiator><value>URL@" + url +
                     "/views/avatar_fullsize</value></pictureupdate>";
            break;
        }
        case Kind::GroupCreated: {
            c.type = 4;
            c.chatmsg_type = 2;
            std::vector<uint32_t> others;
            for (uint32_t p : chat.members)
                if (p != m.author) others.push_back(p);
            c.identities = join_identities(w, others);
            c.body.reset();
            break;
        }
        case Kind::Added:
        case Kind::Removed: {
            c.type = m.kind == Kind::Added ? 10 : 12;
            c.chatmsg_type = m.kind == Kind::Added ? 1 : 11;
            std::vector<uint32_t> named = {};
            for (uint32_t p : chat.members)
                if (p != m.author && p != 0 && named.size() < (m.kind == Kind::Added ? 2u : 1u) &&
                    rng.percent(60))
                    named.push_back(p);
            c.identities = join_identities(w, named);  // may stay empty: the client wrote such rows too
            break;
        }
        case Kind::Left:
            c.type = 13;
            c.chatmsg_type = 4;
            c.leavereason = 6;
            break;
        case Kind::UpdateDone:
        case Kind::UpdateNeed:
            c.type = m.kind == Kind::UpdateDone ? 8 : 9;
            c.chatmsg_type = 18;
            c.identities = me.identity();
            break;
        case Kind::CallStarted:
        case Kind::CallEnded:
        case Kind::CallMissed: {
            CallPlan call = plan_call(w, m);
            c.type = m.kind == Kind::CallStarted ? 30 : 39;
            c.chatmsg_type = 18;
            c.body = m.kind == Kind::CallStarted ? partlist(w, call, "started", false, rng)
                     : m.kind == Kind::CallEnded ? partlist(w, call, "ended", true, rng)
                                                 : partlist(w, call, "missed", false, rng);
            break;
        }
        case Kind::Intro:
            c.type = 50;
            c.chatmsg_type.reset();
            c.body = "Hi " + xml_escape(w.account().name()) + ", I&apos;d like to add you as a contact. " +
                     xml_escape(me.name());
            if (rng.percent(20)) c.body = "";
            break;
        case Kind::IntroAccepted:
            c.type = 50;
            c.chatmsg_type = 6;
            c.body.reset();
            break;
        case Kind::ShareDetail:
            c.type = 51;
            c.chatmsg_type = 18;
            c.identities = w.account().identity();
            c.body.reset();
            break;
        case Kind::Blocked:
            c.type = 53;
            c.chatmsg_type = 18;
            c.identities = w.people[chat.partner].identity();
            c.body.reset();
            break;
        case Kind::Location: {
            static const std::vector<std::tuple<std::string, std::string, std::string, int64_t, int64_t>>
                places = {{"Vabaduse väljak, Tallinn", "Tallinn", "Estonia", 59436961, 24753575},
                          {"Rynek Główny, Kraków", "Kraków", "Poland", 50061698, 19937353},
                          {"渋谷駅, 東京", "東京", "Japan", 35658034, 139701636},
                          {"Plaza de España, Sevilla", "Sevilla", "Spain", 37377045, -5986852}};
            const auto& [address, city, country, lat, lon] = places[rng.below(places.size())];
            std::string coords =
                std::to_string(lat / 1e6).substr(0, 9) + "~" + std::to_string(lon / 1e6).substr(0, 9);
            std::string href =
                "https://www.bing.com/maps/default.aspx?cp=" + coords + "&dir=0&lvl=15&where1=" + city;
            c.type = 60;
            c.chatmsg_type = 7;
            c.plain = address;
            c.body = "<location isUserLocation=\"0\" latitude=\"" + std::to_string(lat) + "\" longitude=\"" +
                     std::to_string(lon) + "\" timeStamp=\"" + std::to_string(m.timestamp * 1000) +
                     "\" locality=\"" + xml_escape(city) + "\" countryRegion=\"" + country + "\" address=\"" +
                     xml_escape(address) + "\"><a href=\"" + xml_escape(href) + "\">" + xml_escape(address) +
                     "</a></location>";
            break;
        }
        case Kind::Contacts: {
            c.type = 63;
            c.chatmsg_type = 8;
            std::string list;
            size_t count = 1 + rng.below(3);
            for (size_t i = 1; i < w.people.size() && count; ++i) {
                const Person& p = w.people[1 + rng.below(w.people.size() - 1)];
                if (p.skypename.empty() || p.type == CONTACT_TYPE_BOT) continue;
                list += "<c t=\"s\" s=\"" + xml_escape(p.skypename) + "\"";
                if (rng.percent(60)) list += " f=\"" + xml_escape(p.name()) + "\"";
                list += "/>";
                --count;
            }
            c.body = "<contacts>" + list + "</contacts>";
            break;
        }
        case Kind::InfoFiles:
            c.type = 60;
            c.chatmsg_type = 7;
            c.body = files_body(some_files(rng, 1), true, rng);
            break;
        case Kind::InfoSms:
        case Kind::Sms:
        case Kind::SmsChunks:
        case Kind::SmsFailed:
        case Kind::SmsPlain: {
            const Person& partner = w.people[chat.partner];
            SmsPlan sms;
            sms.target = !partner.pstnnumber.empty()     ? partner.pstnnumber
                         : !partner.phone_mobile.empty() ? partner.phone_mobile
                                                         : "+3725550101";
            sms.text = sentence(rng, me);
            if (m.kind == Kind::SmsChunks)
                while (sms.text.size() < 200) sms.text += " " + sentence(rng, me);
            sms.price = static_cast<int>(rng.between(60, 180));
            if (m.kind == Kind::SmsFailed) {
                sms.status = 8;
                sms.failurereason = rng.percent(50) ? 1 : 4;
            }
            c.type = m.kind == Kind::InfoSms ? 60 : 64;
            c.chatmsg_type = 7;
            c.identities = sms.target;
            c.plain = sms.text;
            c.body = m.kind == Kind::SmsPlain ? xml_escape(sms.text)
                                              : sms_body(sms, m.timestamp, m.kind == Kind::SmsChunks);
            c.sms = sms;
            break;
        }
        case Kind::FileTransfer:
        case Kind::FileTransferMany:
        case Kind::FileBodyOnly: {
            c.type = 68;
            c.chatmsg_type = 7;
            auto files = some_files(rng, m.kind == Kind::FileTransferMany ? 2 + rng.below(3) : 1);
            if (m.kind == Kind::FileBodyOnly) {
                // The newer form: an address per file and no Transfers row.
                auto [url, docid] = media_object(rng);
                c.body = "<files><file index=\"0\" size=\"" + std::to_string(files[0].size) + "\" url=\"" +
                         url + "\">" + xml_escape(files[0].filename) + "</file></files>";
                c.share = SharePlan{docid, url, "file", files[0].filename, files[0].mimetype, files[0].size};
            } else {
                c.body = files_body(files, true, rng);
                c.files = files;
            }
            break;
        }
        case Kind::VideoMessage: {
            std::string sid = rng.hex(32);
            c.type = 70;
            c.chatmsg_type = 7;
            std::string link = "https://video.skype.com/v/" + sid.substr(0, 16);
            c.body = rng.percent(50) ? "<videomessage sid=\"" + sid + "\" publiclink=\"" + link + "\">" +
                                           xml_escape(me.name()) + " has shared a video message with you - " +
                                           link + "</videomessage>"
                                     : "<videomessage sid=\"" + sid + "\"></videomessage>";
            break;
        }
        case Kind::Birthday:
            c.type = 110;
            c.chatmsg_type = 18;
            c.identities = me.identity();
            c.body.reset();
            break;
        case Kind::SharedImage: {
            FileName file =
                rng.percent(50)
                    ? FileName{"IMG_" + std::to_string(rng.between(1000, 9999)) + ".jpg", "image/jpeg"}
                    : FileName{"screenshot.png", "image/png"};
            if (rng.percent(10)) file.name.clear();  // shares without a file name happen
            c.body = uri_object(share("image", file, rng.between(20'000, 4'000'000)), "Picture.1", false);
            break;
        }
        case Kind::SharedFile: {
            const auto& file = rng.pick(file_names());
            c.body = uri_object(share("file", file, rng.between(1'000, 20'000'000)), "File.1", false);
            break;
        }
        case Kind::SharedSticker: {
            auto s = share("sticker", {"sticker.png", "image/png"}, rng.between(5'000, 60'000));
            c.body = "<URIObject type=\"Sticker\" uri=\"" + s.url + "\" url_thumbnail=\"" + s.url +
                     "/views/thumbnail\"><Title/><Description/>Sticker</URIObject>";
            break;
        }
        case Kind::SharedVideo: {
            auto s = share("video", {"video.mp4", "video/mp4"}, rng.between(200'000, 50'000'000));
            c.type = 253;
            c.chatmsg_type = 3;
            c.body = uri_object(s, "Video.1/Message.1", false);
            break;
        }
        case Kind::SharedAudio: {
            auto s = share("audio", {"AudioMessage.m4a", "audio/mp4"}, rng.between(20'000, 900'000));
            c.type = 253;
            c.chatmsg_type = 3;
            c.body = uri_object(s, "Audio.1/Message.1", true);
            break;
        }
        case Kind::Count:
            break;
    }
    if (m.removed) c.body = "";
    return c;
}

}  // namespace parlaverse::gen
