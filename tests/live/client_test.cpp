// The HTTP client against the stand-in service, in process.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "core/conf.h"
#include "live/http_client.h"
#include "standin.h"
#include "support/fixtures.h"
#include "support/test_support.h"

namespace parlaverse::live {
namespace {

using standin::StandIn;
using standin::StandInOptions;

// Folds the outcome of a call into one value: empty when it threw nothing, 0 for a LiveError
// without a status, otherwise the HTTP status. Exceptions of other types pass through and fail the
// test.
std::optional<int> status_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const LiveError& e) {
        return e.status().value_or(0);
    }
    return std::nullopt;
}

// Gives 0 when the file cannot be read, so a missing file does not pass for one with mode 0600.
unsigned mode_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    // The mode also holds the file type; the mask keeps the nine permission bits.
    return st.st_mode & 0777;
}

class ClientTest : public ::testing::Test {
protected:
    explicit ClientTest(StandInOptions options = {}) : service(options) { service.apply_settings(); }
    // Settings outlive the fixture, so they are put back before the next test, when this service
    // is gone.
    ~ClientTest() override { conf::reset(); }

    std::unique_ptr<SkypeClient> login() { return connect_with_password("me", "secret", token_file); }

    test::TempDir dir;
    // Built from dir, so it must stay declared after it: members are initialised in the order they
    // are declared.
    std::filesystem::path token_file = dir / "me.token";
    StandIn service;
};

TEST_F(ClientTest, PasswordLoginSavesOwnerOnlyTokenThatResumes) {
    // An existing file readable by others is narrowed, not just rewritten.
    test::write_file(token_file, "old");
    ::chmod(token_file.c_str(), 0644);
    auto client = login();
    EXPECT_TRUE(client->connected());
    EXPECT_EQ(client->user_id(), "me");
    EXPECT_EQ(mode_of(token_file), 0600u);
    std::string saved = test::read_file(token_file);
    // The file keeps the token but not the password.
    EXPECT_EQ(saved.find("secret"), std::string::npos);

    auto resumed = connect_with_token(token_file);
    EXPECT_TRUE(resumed->connected());
    EXPECT_EQ(resumed->user_id(), "me");
    EXPECT_EQ(resumed->profile().id, "me");
    // Still one login request after two clients: the second used the saved token and sent no
    // password.
    EXPECT_EQ(service.request_count("/v1/login"), 1u);

    // With the file gone, the older login has to create it, and must give it the same narrow mode.
    std::filesystem::remove(token_file);
    auto older = connect_with_password_older("me", "secret", token_file);
    EXPECT_TRUE(older->connected());
    EXPECT_EQ(mode_of(token_file), 0600u);
}

TEST_F(ClientTest, RefusedLoginsFailWithTheirStatus) {
    EXPECT_EQ(status_of([&] { connect_with_password("me", "wrong", token_file); }), 401);
    EXPECT_EQ(status_of([&] { connect_with_password_older("me", "wrong", token_file); }), 401);
    // With the older method switched off the right password is refused as well, so the 401 comes
    // from the method.
    service.set_login_methods(true, false);
    EXPECT_EQ(status_of([&] { connect_with_password_older("me", "secret", token_file); }), 401);

    // Saved logins that cannot be used: no status when the service was not asked.
    EXPECT_EQ(status_of([&] { connect_with_token(dir / "missing.token"); }), 0);
    test::write_file(dir / "empty.token", "");
    EXPECT_EQ(status_of([&] { connect_with_token(dir / "empty.token"); }), 0);
    // The token is one the service issued; only its expiry, 1000 seconds after the start of 1970,
    // is past. The client sees that by itself, hence no status.
    write_token_file(dir / "expired.token", {service.issue_token(), 1000, "me", service.base_url()});
    EXPECT_EQ(status_of([&] { connect_with_token(dir / "expired.token"); }), 0);
    // A token of another service is not offered to this one.
    write_token_file(dir / "elsewhere.token",
                     {service.issue_token(), 4102444800, "me", "https://elsewhere.example"});
    EXPECT_EQ(status_of([&] { connect_with_token(dir / "elsewhere.token"); }), 0);
    // The expiry and the address pass the client's own checks, so the token is sent and the
    // service answers 401.
    write_token_file(dir / "forged.token", {"forged", 4102444800, "me", service.base_url()});
    EXPECT_EQ(status_of([&] { connect_with_token(dir / "forged.token"); }), 401);

    // A password never travels unencrypted to a host that is not this machine.
    conf::set("LiveLoginUrl", "http://login.example.invalid");
    // A status of 0 shows that the client gave up before the service could answer.
    EXPECT_EQ(status_of([&] { connect_with_password("me", "secret", token_file); }), 0);
    // Restores the login address, which the login below needs.
    service.apply_settings();

    // The client is dropped at once; what counts is the token file it leaves. That token is then
    // revoked, so resuming with it reaches the service and fails there.
    login();
    service.revoke_tokens();
    EXPECT_EQ(status_of([&] { connect_with_token(token_file); }), 401);
}

TEST_F(ClientTest, ProfileContactsAndLookups) {
    service.set_profile({{"displayname", "Me Myself"}, {"mood", "busy"}, {"rich_mood", "<b>busy</b>"}});
    service.add_user(
        {{"id", "8:alice"},
         {"displayname", "Alice A."},
         {"firstname", "Alice"},
         {"lastname", "Archer"},
         {"language", "en"},
         {"birthday", "1990-02-28"},
         {"country", "ee"},
         {"province", "Harju"},
         {"city", "Tallinn"},
         {"phones", {{{"type", "mobile"}, {"number", "+3725551"}}, {{"type", "fax"}, {"number", "1"}}}},
         {"homepage", "https://alice.example"},
         {"gender", 2},
         {"emails", {"a@example.com"}},
         {"avatar_url", "https://avatar.example/a"},
         {"blocked", true},
         {"authorized", true}});
    service.add_user({{"id", "28:bot-1"}, {"displayname", "Bot"}});
    // Known to the service but not listed as a contact, so the count below stays at 2.
    service.add_user({{"id", "carol"}, {"firstname", "Carol"}}, false);

    auto client = login();
    LiveUser me = client->profile();
    EXPECT_EQ(me.id, "me");
    // Stops here if either is missing, as the lines below read through them.
    ASSERT_TRUE(me.name && me.mood);
    EXPECT_EQ(me.name->text, "Me Myself");
    EXPECT_EQ(me.mood->plain, "busy");
    EXPECT_EQ(me.mood->rich, "<b>busy</b>");

    // Fills the list that contact_count() and contacts() read.
    client->refresh_contacts();
    ASSERT_EQ(client->contact_count(), 2u);
    const LiveUser& alice = client->contacts()[0];
    // The service's "8:alice" is held as "alice".
    EXPECT_EQ(alice.id, "alice");
    EXPECT_EQ(alice.name->first, "Alice");
    EXPECT_EQ(alice.name->last, "Archer");
    EXPECT_EQ(alice.language, "en");
    EXPECT_EQ(alice.birthday, (Date{1990, 2, 28}));
    EXPECT_EQ(alice.location->city, "Tallinn");
    // The service calls this field "province".
    EXPECT_EQ(alice.location->region, "Harju");
    // Two numbers were sent; the fax number is left out.
    ASSERT_EQ(alice.phones.size(), 1u);
    EXPECT_EQ(alice.phones[0].number, "+3725551");
    // These fields are read from the raw profile, where they keep the type they arrived with:
    // gender is still the number 2.
    EXPECT_EQ(alice.raw["homepage"], "https://alice.example");
    EXPECT_EQ(alice.raw["gender"], 2);
    EXPECT_EQ(alice.raw["emails"], Json::array({"a@example.com"}));
    EXPECT_EQ(alice.avatar, "https://avatar.example/a");
    EXPECT_TRUE(alice.blocked);
    EXPECT_TRUE(alice.authorised);
    EXPECT_FALSE(alice.bot);
    // The account with the 28: prefix is taken for a bot, and Alice's is not.
    EXPECT_TRUE(client->contacts()[1].bot);

    // The id may be given with its prefix, although the contact is held without it.
    EXPECT_EQ(client->contact("8:alice").name->text, "Alice A.");
    EXPECT_EQ(client->contact("carol").name->text, "Carol");  // not a contact: the service's profile
    EXPECT_EQ(status_of([&] { client->contact("nobody"); }), 404);
}

// The same fixture with a service that hands out at most two entries a page, so that longer lists
// need several requests.
class PagedClientTest : public ClientTest {
protected:
    PagedClientTest() : ClientTest(paged()) {}
    // Static because it runs to make the base class's argument, before any part of this object
    // exists.
    static StandInOptions paged() {
        StandInOptions options;
        options.page_limit = 2;
        return options;
    }
};

TEST_F(PagedClientTest, RecentChatsInBatchesToTheEnd) {
    const std::vector<std::string> ids = {"8:alice", "28:bot-1", "19:g1@thread.skype", "8:bob", "8:carol"};
    // Posting order decides how recent a chat is: 8:carol, written to last, must be listed first.
    for (const auto& id : ids) service.add_message(id, {{"content", "hello " + id}});
    service.add_chat("19:g1@thread.skype", {{"topic", "Plans"},
                                            {"creator", "8:me"},
                                            {"picture", "URL@https://api.asm.skype.com/v1/objects/0-x"},
                                            {"joiningenabled", true},
                                            {"members", {"8:me", "8:alice", "28:bot-1"}}});
    service.add_user({{"id", "bob"}, {"displayname", "Bob"}}, false);

    auto client = login();
    std::vector<std::string> seen;
    std::vector<size_t> sizes;
    // The client remembers how far it has read, so the same call gives the next batch until one
    // comes back empty.
    for (auto batch = client->recent_chats(); !batch.empty(); batch = client->recent_chats()) {
        sizes.push_back(batch.size());
        for (const auto& chat : batch) seen.push_back(chat.id);
    }
    EXPECT_EQ(seen, std::vector<std::string>(ids.rbegin(), ids.rend()));
    // Five chats at two a page make batches of 2, 2 and 1.
    EXPECT_EQ(sizes, (std::vector<size_t>{2, 2, 1}));
    // After the end the listing stays empty and does not start again from the newest chat.
    EXPECT_TRUE(client->recent_chats().empty());

    LiveChat group = client->chat("19:g1@thread.skype");
    EXPECT_TRUE(group.group);
    EXPECT_EQ(group.topic, "Plans");
    EXPECT_EQ(group.creator_id, "8:me");
    // The "URL@" in front of the address is removed.
    EXPECT_EQ(group.picture, "https://api.asm.skype.com/v1/objects/0-x");
    EXPECT_TRUE(group.open);
    // Members come back as identities: 8: is dropped, while the bot keeps its 28:.
    EXPECT_EQ(client->chat_members(group), (std::vector<std::string>{"me", "alice", "28:bot-1"}));

    LiveChat single = client->chat("8:bob");
    EXPECT_FALSE(single.group);
    // For a chat of two the other person's identity follows from the chat id.
    EXPECT_EQ(single.user_id, "bob");
    EXPECT_EQ(client->chat_partner(single).name->text, "Bob");
    EXPECT_EQ(client->chat("28:bot-1").user_id, "28:bot-1");
}

// One message as the service sends it, with the kind the client must make of it.
struct KindCase {
    std::string type;
    std::string content;
    LiveMessageKind kind;
};

TEST_F(PagedClientTest, MessagesNewestFirstAcrossBatchesWithKinds) {
    // Holds two different names, so the test can tell which one is used, and an escaped ampersand
    // that must be decoded.
    const std::string file_body =
        "<URIObject type=\"File.1\" uri=\"https://api.asm.skype.com/v1/objects/0-doc\"><Title>Title: "
        "a.pdf</Title>"
        "<OriginalName v=\"a &amp; b.pdf\"></OriginalName><FileSize v=\"1234\"></FileSize></URIObject>";
    // The checks further down pick messages by their place in this list, so a new case belongs at
    // the end. Type alone does not decide everything: the three calls differ in content, and that
    // tells whether the call has ended.
    const std::vector<KindCase> cases = {
        {"Text", "plain", LiveMessageKind::text},
        {"RichText", "<b>rich</b>", LiveMessageKind::text},
        {"Event/Call", "<partlist type=\"started\" alt=\"\"></partlist>", LiveMessageKind::call},
        {"Event/Call",
         "<partlist type=\"ended\" alt=\"\"><part identity=\"me\"><duration>95</duration></part></partlist>",
         LiveMessageKind::call},
        {"Event/Call", "<ended/>", LiveMessageKind::call},
        {"RichText/Contacts", "<contacts><c t=\"s\" s=\"alice\"/></contacts>", LiveMessageKind::contact_card},
        {"ThreadActivity/TopicUpdate",
         "<topicupdate><eventtime>1</eventtime><initiator>8:me</initiator><value>New &amp; "
         "topic</value></topicupdate>",
         LiveMessageKind::topic_change},
        {"ThreadActivity/AddMember",
         "<addmember><eventtime>1</eventtime><initiator>8:me</initiator><target>8:alice</target></addmember>",
         LiveMessageKind::member_added},
        {"ThreadActivity/DeleteMember",
         "<deletemember><eventtime>1</eventtime><initiator>8:me</initiator><target>28:bot-1</target></"
         "deletemember>",
         LiveMessageKind::member_removed},
        {"RichText/Location", "<location latitude=\"1\" longitude=\"2\"/>", LiveMessageKind::location},
        {"RichText/UriObject", "<URIObject type=\"Picture.1\" uri=\"https://x\"/>", LiveMessageKind::image},
        {"RichText/Media_GenericFile", file_body, LiveMessageKind::file},
        {"RichText/Media_Video", file_body, LiveMessageKind::file},
        {"RichText/Media_AudioMsg", file_body, LiveMessageKind::file},
        {"ThreadActivity/PictureUpdate", "<pictureupdate/>", LiveMessageKind::event},
        {"RichText/Media_Card", "<card/>", LiveMessageKind::other},
        {"Control/Typing", "", LiveMessageKind::other},
    };
    const std::string chat_id = "19:kinds@thread.skype";
    std::vector<std::string> added;
    // Even places are sent by the user, with the id at the end of a web address, and odd ones by
    // alice, so both forms of sender are read.
    for (size_t i = 0; i < cases.size(); ++i)
        added.push_back(service.add_message(
            chat_id, {{"messagetype", cases[i].type},
                      {"content", cases[i].content},
                      {"from", i % 2 ? "8:alice" : "https://h/v1/users/ME/contacts/8:me"}}));

    auto client = login();
    LiveChat chat = client->chat(chat_id);
    std::vector<LiveMessage> all;
    int batches = 0;
    // The position is kept in the chat object, which each call moves on; the counter goes up for
    // batches that held something.
    for (auto batch = client->messages(chat); !batch.empty(); batch = client->messages(chat), ++batches)
        all.insert(all.end(), batch.begin(), batch.end());
    EXPECT_TRUE(chat.messages_ended);
    // Seventeen messages at two a page are eight full batches and one of a single message.
    EXPECT_EQ(batches, 9);
    ASSERT_EQ(all.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        // The list runs backwards: case 0 is the oldest message and stands at all[16], case 16 at
        // all[0].
        const LiveMessage& m = all[cases.size() - 1 - i];  // newest first
        SCOPED_TRACE(cases[i].type + " " + cases[i].content);
        EXPECT_EQ(m.id, added[i]);
        EXPECT_EQ(m.type, cases[i].type);
        EXPECT_EQ(m.kind, cases[i].kind);
        EXPECT_EQ(m.user_id, i % 2 ? "alice" : "me");
        // The expression is true for types that do not begin with "ThreadActivity/"; messages
        // about the chat itself carry no client id.
        EXPECT_EQ(m.client_id.has_value(), cases[i].type.rfind("ThreadActivity/", 0) != 0);
    }
    // Finds the message of a case by its number in the list above, undoing the reversed order.
    auto at = [&](size_t i) { return all[cases.size() - 1 - i]; };
    // Case 2 is a call that has started; cases 3 and 4 are the two forms of an ended one.
    EXPECT_FALSE(at(2).call_ended);
    EXPECT_TRUE(at(3).call_ended);
    EXPECT_TRUE(at(4).call_ended);
    EXPECT_EQ(at(6).topic, "New & topic");
    EXPECT_EQ(at(7).member_id, "alice");
    EXPECT_EQ(at(8).member_id, "28:bot-1");
    // The initiator is the one who removed the member, kept apart from the member removed.
    EXPECT_EQ(at(8).by_id, "me");
    ASSERT_TRUE(at(11).file);
    // The original name wins over the title "a.pdf", with &amp; turned back into an ampersand.
    EXPECT_EQ(at(11).file->name, "a & b.pdf");
    EXPECT_EQ(at(11).file->size, 1234);
    // The message held the bare object address; the view for files was added to it.
    EXPECT_EQ(at(11).file->url, "https://api.asm.skype.com/v1/objects/0-doc/views/original");

    // An edit is a new version listed first, naming the message it replaces.
    std::string edited = service.edit_message(chat_id, added[0], "plain, corrected");
    // A new chat object is needed to read from the newest message again, since the first one has
    // reached its end.
    LiveChat again = client->chat(chat_id);
    auto first = client->messages(again);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[0].id, edited);
    EXPECT_EQ(first[0].content, "plain, corrected");
    // all.back() is the oldest message, the one that was edited. The new version has its own id
    // but shares the client id and time of the original, and that ties the two together.
    EXPECT_EQ(first[0].skypeeditedid, all.back().client_id);
    EXPECT_EQ(first[0].client_id, all.back().client_id);
    EXPECT_EQ(first[0].time_ms, all.back().time_ms);
    EXPECT_EQ(service.chat_messages(chat_id).front()["id"], edited);
}

TEST_F(ClientTest, ServiceFailuresCarryTheirStatus) {
    auto client = login();
    // Without a path the next request fails, whatever it asks for.
    service.fail_next(1, 429);
    EXPECT_EQ(status_of([&] { client->profile(); }), 429);
    // With a path the failure waits for a matching request: the profile call goes through, and the
    // chat listing then gets the 500.
    service.fail_next(1, 500, "/v1/users/ME/conversations");
    EXPECT_EQ(status_of([&] { client->profile(); }), std::nullopt);
    EXPECT_EQ(status_of([&] { client->recent_chats(); }), 500);
    service.fail_next(1, 503, "/v1/objects/");
    // Unlike the calls above, get() reports a refusal in its result and does not throw.
    HttpResult result = client->get(service.media_url("0-any"));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.status, 503);
}

TEST_F(ClientTest, TokenGoesOnlyToTheService) {
    // A second server of the same kind, with an address of its own. It records what it receives,
    // which shows whether the token came along.
    StandIn attacker;
    std::string picture = "\x89PNG\r\n\x1a\n-bytes";
    std::string url = service.add_media("0-pic", picture, "image/png");
    std::string foreign = attacker.add_media("0-pic", picture, "image/png");
    // The address is on the service, but its answer points to the other server.
    service.add_media_redirect("0-away", foreign);
    auto client = login();
    // Forgets the login requests, so the counts below cover the downloads alone.
    service.clear_requests();

    HttpResult own = client->get(url + "/views/imgpsh_fullsize");
    EXPECT_TRUE(own.ok);
    EXPECT_EQ(own.body, picture);
    EXPECT_EQ(own.content_type, "image/png");
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_TRUE(service.requests()[0].has_token);

    // Another origin: another port, or the same server by another host name.
    service.clear_requests();
    EXPECT_FALSE(client->get(foreign).ok);
    EXPECT_FALSE(client->get(service.media_url("0-away")).ok);  // redirected to the attacker
    std::string by_name = "http://localhost:" + std::to_string(service.port()) + "/v1/objects/0-pic";
    HttpResult renamed = client->get(by_name);
    // The server is the same one and has the picture, but the request came without a token and was
    // refused.
    EXPECT_EQ(renamed.status, 401);

    // One request came directly and one by following the redirect, so the token must also be left
    // off when an answer leads elsewhere.
    ASSERT_EQ(attacker.requests().size(), 2u);
    for (const auto& request : attacker.requests()) EXPECT_FALSE(request.has_token) << request.path;
    auto seen = service.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].has_token);   // the redirecting answer, on the service
    EXPECT_FALSE(seen[1].has_token);  // "localhost" is not the configured origin
}

TEST(MayAuthorise, OnlyTheServiceOriginsOverSecureTransport) {
    // The media store cases depend on the default settings, as those hosts are not among the bases
    // below.
    conf::reset();
    // Bases may carry a port and a path. The path plays no part: the third ends in /base/, yet
    // /v1/login on the same host and port is accepted.
    const std::vector<std::string> bases = {"https://api.example.com", "http://127.0.0.1:8080",
                                            "https://login.example.com:8443/base/"};
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://api.example.com/users/self/profile", true},
        {"https://API.example.com:443/x", true},
        {"http://api.example.com/x", false},       // not encrypted
        {"https://api.example.com:444/x", false},  // another port
        {"https://api.example.com.evil.net/x", false},
        {"https://evil.net/?https://api.example.com/", false},
        {"https://user:pw@api.example.com/x", false},
        {"https://api.example.com@evil.net/x", false},
        {"https://login.example.com:8443/v1/login", true},
        {"https://login.example.com/v1/login", false},
        {"http://127.0.0.1:8080/v1/objects/1", true},
        {"http://127.0.0.1:8081/v1/objects/1", false},
        {"http://localhost:8080/v1/objects/1", false},
        {"https://api.asm.skype.com/v1/objects/0-x/views/original", true},  // the media store
        {"https://eu-api.asm.skype.com/v1/objects/0-x", true},
        {"http://api.asm.skype.com/v1/objects/0-x", false},
        {"https://asm.skype.com.evil.net/v1/objects/0-x", false},
        {"ftp://api.example.com/x", false},
        {"file:///etc/passwd", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(may_authorise(url, bases), expected) << url;
}

TEST_F(ClientTest, ServesAnExportArchive) {
    // The generator writes a made-up export, so the client is tried on a whole archive and not
    // just on single messages.
    auto gen = test::run_generator(
        {"-o", (dir / "gen.db").string(), "--export-archive", (dir / "arch").string(), "-q"});
    // The generator's error output is shown if it fails; without its files nothing below can run.
    ASSERT_EQ(gen.status, 0) << gen.err;
    service.load_export(dir / "arch" / "export.tar");
    auto archive = parse_json(test::read_file(dir / "arch" / "messages.json"));
    ASSERT_TRUE(archive);
    // Cuts the two characters of the "8:" prefix, as the login takes the bare name.
    std::string user = (*archive)["userId"].get<std::string>().substr(2);

    auto client = connect_with_password(user, "secret", token_file);
    EXPECT_EQ(client->profile().id, user);
    client->refresh_contacts();
    EXPECT_GT(client->contact_count(), 0u);
    // The archive may list a chat more than once; the service has it once.
    std::set<std::string> expected, listed;
    for (const auto& conv : (*archive)["conversations"]) expected.insert(conv["id"].get<std::string>());
    // Counted beside the set, because a set would hide a chat listed twice.
    size_t chats = 0;
    for (auto batch = client->recent_chats(); !batch.empty(); batch = client->recent_chats())
        for (const auto& chat : batch) {
            listed.insert(chat.id);
            ++chats;
        }
    EXPECT_EQ(listed, expected);
    // Equal only if no chat came more than once.
    EXPECT_EQ(chats, expected.size());

    // A shared file's address now names the stand-in, which serves its bytes.
    bool fetched = false;
    for (const auto& conv : (*archive)["conversations"]) {
        LiveChat chat = client->chat(conv["id"].get<std::string>());
        // Stops asking for batches once one file has been fetched; a single download is enough.
        for (auto batch = client->messages(chat); !batch.empty() && !fetched; batch = client->messages(chat))
            for (const auto& m : batch)
                if (m.kind == LiveMessageKind::file && m.file && !m.file->url.empty()) {
                    EXPECT_EQ(m.file->url.rfind(service.base_url(), 0), 0u) << m.file->url;
                    HttpResult content = client->get(m.file->url);
                    EXPECT_TRUE(content.ok) << m.file->url;
                    EXPECT_FALSE(content.body.empty());
                    fetched = true;
                    break;
                }
        if (fetched) break;
    }
    // Without this the test would pass unnoticed on an archive with no shared file.
    EXPECT_TRUE(fetched);
}

}  // namespace
}  // namespace parlaverse::live
