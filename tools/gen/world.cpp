/*
 * Turns the options into a World: an in-memory plan of people, chats and messages from which the
 * output files are written. Chats refer to people by index, and messages refer to chats and
 * authors by index, so people and chats must keep their places once a later stage has used them;
 * only the messages are sorted at the end. Person 0 is the account itself. Each stage draws from
 * its own generator, derived from the seed and a name, so extra draws in one stage do not shift
 * the random stream of another.
 */
#include "world.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <stdexcept>

#include "core/text.h"
#include "images.h"
#include "random.h"
#include "words.h"

namespace parlaverse::gen {

namespace {

// Start of a year, seconds since 1970 UTC.
constexpr int64_t year_start(int year) {
    // Counts whole years from 1970 with the Gregorian leap rule: 2000 has 366 days, 2100 has 365.
    // year_start(1971) is 365 * 86400 = 31,536,000.
    int64_t days = 0;
    for (int y = 1970; y < year; ++y) days += (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 366 : 365;
    return days * 86400;
}

constexpr int64_t DAY = 86400;
// From this many chats on, some are left without messages.
constexpr size_t EMPTY_CHAT_FROM = 10;

// The values serve as column numbers into KindInfo::weight, through the cast in weighted_kind(),
// so their order must match the order of the weights in KINDS.
enum class ChatClass { Single, Phone, Bot, Group };

// A weight counts only against the others in its column and is no percentage. The phone column
// adds up to 530, so Sms with 400 makes up about three quarters of the random filling there. A row
// forgotten in KINDS would still compile, as a zero-filled one, and its kind would never be drawn.
struct KindInfo {
    Kind kind;
    // Weights of the kind in random filling, by chat class: single, phone, bot, group.
    std::array<int, 4> weight;
};

// Every kind and how often it comes up in each class of chat. A kind of
// weight 0 gets into a chat only where it is placed once on purpose (see
// required_kinds: every kind appears at least once in every database).
constexpr std::array<KindInfo, static_cast<size_t>(Kind::Count)> KINDS = {{
    {Kind::Text, {500, 20, 40, 500}},
    {Kind::Emoji, {60, 0, 10, 60}},
    {Kind::TypedEmoticons, {80, 0, 5, 70}},
    {Kind::EmoticonMarkup, {40, 0, 10, 40}},
    {Kind::Link, {40, 0, 10, 40}},
    {Kind::Mention, {0, 0, 0, 30}},
    {Kind::Formatting, {20, 0, 0, 20}},
    {Kind::Quote, {20, 0, 0, 25}},
    {Kind::Entities, {20, 0, 0, 20}},
    {Kind::Multiline, {30, 0, 0, 30}},
    {Kind::LongText, {3, 0, 0, 3}},
    {Kind::Card, {2, 0, 20, 1}},
    {Kind::Topic, {0, 0, 0, 8}},
    {Kind::Picture, {0, 0, 0, 3}},
    {Kind::GroupCreated, {0, 0, 0, 0}},
    {Kind::Added, {0, 0, 0, 6}},
    {Kind::Removed, {0, 0, 0, 2}},
    {Kind::Left, {0, 0, 0, 3}},
    {Kind::UpdateDone, {0, 0, 0, 1}},
    {Kind::UpdateNeed, {0, 0, 0, 1}},
    {Kind::CallStarted, {20, 0, 0, 10}},
    {Kind::CallEnded, {5, 0, 0, 3}},
    {Kind::CallMissed, {8, 0, 0, 3}},
    {Kind::Intro, {0, 0, 0, 0}},
    {Kind::IntroAccepted, {0, 0, 0, 0}},
    {Kind::ShareDetail, {1, 0, 0, 0}},
    {Kind::Blocked, {0, 0, 0, 0}},
    {Kind::Location, {3, 0, 0, 3}},
    {Kind::InfoFiles, {2, 0, 0, 1}},
    {Kind::InfoSms, {0, 20, 0, 0}},
    {Kind::Contacts, {3, 0, 0, 2}},
    {Kind::Sms, {2, 400, 0, 0}},
    {Kind::SmsChunks, {0, 60, 0, 0}},
    {Kind::SmsFailed, {0, 20, 0, 0}},
    {Kind::SmsPlain, {0, 10, 0, 0}},
    {Kind::FileTransfer, {15, 0, 0, 10}},
    {Kind::FileTransferMany, {4, 0, 0, 4}},
    {Kind::FileBodyOnly, {4, 0, 0, 4}},
    {Kind::VideoMessage, {2, 0, 0, 0}},
    {Kind::Birthday, {1, 0, 0, 0}},
    {Kind::SharedImage, {20, 0, 2, 20}},
    {Kind::SharedFile, {6, 0, 0, 6}},
    {Kind::SharedSticker, {5, 0, 0, 5}},
    {Kind::SharedVideo, {4, 0, 0, 4}},
    {Kind::SharedAudio, {4, 0, 0, 3}},
}};

ChatClass chat_class(const World& w, const Chat& chat) {
    if (chat.type != CHATS_TYPE_SINGLE) return ChatClass::Group;
    const Person& partner = w.people[chat.partner];
    if (partner.type == CONTACT_TYPE_PHONE) return ChatClass::Phone;
    if (partner.type == CONTACT_TYPE_BOT) return ChatClass::Bot;
    return ChatClass::Single;
}

// Messages whose type counts as an ordinary message; only those get edited.
bool is_ordinary(Kind kind) { return kind <= Kind::Card; }
// Stickers are not in this list, so they are never marked removed. is_ordinary() compares enum
// values, which means a kind declared before Card becomes editable and removable by its position
// alone.
bool can_be_removed(Kind kind) {
    return is_ordinary(kind) || kind == Kind::SharedImage || kind == Kind::SharedFile ||
           kind == Kind::SharedVideo || kind == Kind::SharedAudio || kind == Kind::VideoMessage;
}

std::string lower_ascii(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Full name in the order the language writes it.
std::string full_name(const std::string& first, const std::string& last, const std::string& language) {
    if (language == "zh" || language == "ko") return last + first;
    if (language == "ja") return last + " " + first;
    return first + " " + last;
}

// Cuts at the first dot or underscore only: nguyen.van.an gives nguyen and van.an. A name with
// neither is returned whole for both halves.
std::string handle_part(const std::string& handle, bool first) {
    auto cut = handle.find_first_of("._");
    if (cut == std::string::npos) return handle;
    return first ? handle.substr(0, cut) : handle.substr(cut + 1);
}

std::string phone_number(Rng& rng, const std::string& country) {
    static const std::vector<std::pair<std::string, std::string>> codes = {
        {"ee", "372"}, {"pl", "48"}, {"de", "49"}, {"es", "34"}, {"us", "1"},
        {"gb", "44"},  {"ru", "7"},  {"jp", "81"}, {"in", "91"}, {"fr", "33"}};
    // A country without an entry, such as dk, keeps this default. Eight digits follow the code,
    // the first from 2 to 9, so none of these numbers has a zero there.
    std::string code = "372";
    for (const auto& [c, prefix] : codes)
        if (c == country) code = prefix;
    std::string number = "+" + code + std::to_string(rng.between(2, 9));
    for (int i = 0; i < 7; ++i) number += static_cast<char>('0' + rng.below(10));
    return number;
}

// The client's stored picture forms, taken in turn.
std::string avatar_for(Rng& rng, int turn) {
    switch (turn % 4) {
        case 0:
            return client_picture(make_jpeg(rng, true));
        case 1:
            return client_picture(make_png(rng, 24, 24));
        case 2:
            return client_picture_zeroed(make_jpeg(rng, false));
        default:
            return client_picture(make_gif(rng));
    }
}

// The local part of an e-mail address made from a Skype name.
std::string mail_name(std::string skypename) {
    // The prefixes come off in this order, so live:.cid.1a2b loses both; the other way round,
    // .cid. would not yet be at the start and would stay. live:anna_123 ends up as anna.
    for (const char* prefix : {"live:", ".cid."})
        if (skypename.rfind(prefix, 0) == 0) skypename = skypename.substr(std::string(prefix).size());
    return lower_ascii(handle_part(skypename, true));
}

std::string province_of(const std::string& country) {
    static const std::vector<std::pair<std::string, std::string>> provinces = {
        {"ee", "Harjumaa"}, {"pl", "Małopolskie"},        {"de", "Bayern"}, {"es", "Andalucía"},
        {"us", "Oregon"},   {"ru", "Московская область"}, {"jp", "東京都"}, {"in", "महाराष्ट्र"}};
    for (const auto& [c, name] : provinces)
        if (c == country) return name;
    return "";
}

// Makes people from one random stream and remembers every Skype name it gave out. One instance has
// to serve the whole cast, since names are unique only within m_used. The generator is the
// caller's, held by reference, so the order of calls decides what each person gets.
class PeopleMaker {
public:
    explicit PeopleMaker(Rng& rng) : m_rng(rng) {}

    Person named(bool live_style) {
        const auto& names = person_names();
        const PersonName& a = m_rng.pick(names);
        std::vector<const PersonName*> same;
        for (const auto& n : names)
            if (n.language == a.language) same.push_back(&n);
        const PersonName& b = *same[m_rng.below(same.size())];
        Person p;
        p.firstname = a.first;
        p.lastname = b.last;
        p.fullname = full_name(a.first, b.last, a.language);
        p.displayname = p.fullname;
        p.language = a.language;
        p.country = a.country;
        p.city = a.city;
        std::string first = handle_part(a.handle, true), last = handle_part(b.handle, false);
        std::string base;
        if (live_style)
            base = m_rng.percent(30) ? "live:.cid." + m_rng.hex(16)
                                     : "live:" + first + "_" + std::to_string(m_rng.between(1, 9999));
        else
            base = m_rng.percent(70) ? first + "." + last
                                     : first + "_" + last + std::to_string(m_rng.between(70, 99));
        p.skypename = unique(base);
        // A full day plus an offset of -8 to 9 hours, which keeps the value positive: +2 hours
        // gives 93,600, -8 hours gives 57,600.
        p.timezone = 86400 + 3600 * m_rng.between(-8, 9);
        p.profile_timestamp = m_rng.between(year_start(2008), year_start(2017));
        return p;
    }

    // Reserves the name as well as finding it, so repeated calls with one base give anna.kowalska,
    // anna.kowalska2, anna.kowalska3.
    std::string unique(std::string base) {
        std::string name = base;
        for (int n = 2; m_used.count(name); ++n) name = base + std::to_string(n);
        m_used.insert(name);
        return name;
    }

    void add_profile(Person& p) {
        if (m_rng.percent(60)) {
            int year = static_cast<int>(m_rng.between(1950, 2002));
            // Stored as the number yyyymmdd, 19850307 for 7 March 1985. Days stop at 28 so that
            // every month has them.
            p.birthday = year * 10000 + m_rng.between(1, 12) * 100 + m_rng.between(1, 28);
        }
        p.gender = static_cast<int>(m_rng.below(3));
        if (m_rng.percent(40)) p.phone_mobile = phone_number(m_rng, p.country);
        if (m_rng.percent(10)) p.phone_home = phone_number(m_rng, p.country);
        if (m_rng.percent(10)) p.phone_office = phone_number(m_rng, p.country);
        if (m_rng.percent(30)) p.emails = mail_name(p.skypename) + "@example.com";
        if (m_rng.percent(15)) p.homepage = "https://www.example.org/~" + mail_name(p.skypename);
        if (m_rng.percent(25)) p.about = m_rng.pick(sentences(p.language));
        if (m_rng.percent(35)) p.mood_text = m_rng.pick(sentences(p.language)) + " " + m_rng.pick(emoji());
        if (m_rng.percent(10)) p.rich_mood_text = "Back on <b>Monday</b> <ss type=\"sun\">(sun)</ss>";
        if (m_rng.percent(40)) p.province = province_of(p.country);
    }

    // A picture for about a third of the contacts; the first few get one
    // each, so that every stored form is there.
    void maybe_avatar(Person& p) {
        // The counter is tested first, so the first four calls always give a picture. It counts
        // pictures, not people, which moves avatar_for() on to its next form with each picture
        // given.
        if (m_avatars >= 4 && !m_rng.percent(30)) return;
        p.avatar = avatar_for(m_rng, m_avatars++);
        p.avatar_timestamp = p.profile_timestamp + m_rng.between(0, 400) * DAY;
    }

private:
    Rng& m_rng;
    std::set<std::string> m_used;
    int m_avatars = 0;
};

// Fills w.people in a fixed layout that later code relies on: the account at 0, the closest friend
// at 1, then the other contacts, and last the strangers. cast_of() tells them apart by this order,
// the contact mark, the type and the test service's name.
void make_people(World& w) {
    Rng rng = Rng::derive(w.options.seed, "people");
    PeopleMaker maker(rng);
    auto& people = w.people;

    Person account = maker.named(false);
    account.is_account = true;
    maker.add_profile(account);
    account.avatar = client_picture(make_jpeg(rng, true));
    account.avatar_timestamp = account.profile_timestamp;
    w.alias = mail_name(account.skypename) + "." + std::to_string(rng.between(1970, 1999)) + "@outlook.com";
    account.emails = w.alias;
    people.push_back(account);

    const int64_t contacts = w.options.contacts;
    // One contact in 20 is a phone number, but at least one: 24 contacts give 1, 150 give 7. They
    // follow the friend, the test service and the bot, so the minimum of 6 contacts leaves two
    // places for ordinary people.
    const int64_t phones = std::max<int64_t>(1, contacts / 20);
    for (int64_t i = 0; i < contacts; ++i) {
        Person p;
        if (i == 0) {
            p = maker.named(false);  // the closest friend: the biggest chat
        } else if (i == 1) {
            p.skypename = maker.unique("echo123");
            p.fullname = p.displayname = "Echo / Sound Test Service";
            p.language = "en";
            p.homepage = "http://www.skype.com/go/help";
            p.about = "Call me to check that your microphone and speakers work.";
            p.profile_timestamp = year_start(2011);
        } else if (i == 2) {
            p.type = CONTACT_TYPE_BOT;
            p.skypename = maker.unique("28:" + rng.hex(8) + "-" + rng.hex(4) + "-" + rng.hex(4) + "-" +
                                       rng.hex(4) + "-" + rng.hex(12));
            p.fullname = p.displayname = "Weather Bot ⛅";
            p.about = "Ask me about the weather anywhere.";
            p.language = "en";
            p.avatar = client_picture(make_png(rng, 32, 32));
            p.profile_timestamp = year_start(2017);
        } else if (i < 3 + phones) {
            p.type = CONTACT_TYPE_PHONE;
            const auto& name = rng.pick(person_names());
            p.country = name.country;
            p.language = name.language;
            p.pstnnumber = phone_number(rng, name.country);
            maker.unique(p.pstnnumber);
            if (rng.percent(70)) p.fullname = p.displayname = full_name(name.first, name.last, name.language);
            p.profile_timestamp = year_start(2010);
        } else {
            p = maker.named(rng.percent(15));
            maker.add_profile(p);
            maker.maybe_avatar(p);
        }
        if (p.type == CONTACT_TYPE_NORMAL && i > 1 && rng.percent(10)) {
            static const std::vector<std::string> nicknames = {
                "Mom", "Boss 😎", "Ivan (work)", "Grandpa", "Neighbour", "Ольга с работы", "Coach"};
            p.given_displayname = rng.pick(nicknames);
        }
        p.is_contact = true;
        people.push_back(std::move(p));
    }
    // The closest friend always has a picture and a full profile.
    maker.add_profile(people[1]);
    if (people[1].avatar.empty()) {
        people[1].avatar = client_picture(make_png(rng, 24, 24));
        people[1].avatar_timestamp = people[1].profile_timestamp;
    }

    // An eighth of the contacts, but at least three: 24 give 3, 150 give 18. is_contact is not set
    // for them, and cast_of() knows them by that.
    const int64_t strangers = std::max<int64_t>(3, contacts / 8);
    for (int64_t i = 0; i < strangers; ++i) {
        Person p = maker.named(rng.percent(20));
        if (i == 0) p.skypename = maker.unique("live:" + handle_part(p.skypename, false) + "_stranger");
        people.push_back(std::move(p));
    }
}

// Who is who among the people, by index.
struct Cast {
    uint32_t first_stranger = 1, end = 1;  // the people without a Contacts row
    // 0 in echo or bot means there is none, which works because 0 is the account and no chat
    // partner; make_chats() tests for it.
    uint32_t friend_ = 1, echo = 0, bot = 0;
    std::vector<uint32_t> phones, normal;
};

Cast cast_of(const World& w) {
    Cast c;
    c.end = static_cast<uint32_t>(w.people.size());
    for (uint32_t i = 1; i < c.end; ++i) {
        const Person& p = w.people[i];
        if (!p.is_contact) {
            // 1 stands for "not found yet", which works because person 1 is a contact. The
            // strangers run from this first hit to the end without gaps, since make_people() adds
            // them last.
            if (c.first_stranger == 1) c.first_stranger = i;
            continue;
        }
        if (p.type == CONTACT_TYPE_PHONE)
            c.phones.push_back(i);
        else if (p.type == CONTACT_TYPE_BOT)
            c.bot = i;
        else if (p.skypename.rfind("echo123", 0) == 0)
            c.echo = i;
        else
            c.normal.push_back(i);
    }
    c.friend_ = c.normal.empty() ? 1 : c.normal.front();
    return c;
}

std::string chat_session_name(Rng& rng, const std::string& a, const std::string& b) {
    return "#" + a + "/$" + b + ";" + rng.hex(16);
}

// Names up to three members, leaving out the account. The count is checked before a name is added,
// so the dots appear only when there is a fourth person: three others give three names, four give
// three names and ", ...".
std::string member_names(const World& w, const Chat& chat) {
    std::string text;
    int shown = 0;
    for (uint32_t m : chat.members) {
        if (m == 0) continue;
        if (shown == 3) return text + ", ...";
        text += (text.empty() ? "" : ", ") + w.people[m].name();
        ++shown;
    }
    return text;
}

// Builds chats and returns them by value; the caller decides where they go. The cast is worked out
// once, in the constructor, so the people must be complete by then and keep their places
// afterwards.
class ChatMaker {
public:
    ChatMaker(World& w, Rng& rng) : m_world(w), m_rng(rng), m_cast(cast_of(w)) {}

    Chat single(uint32_t partner, bool thread_era) {
        Chat c;
        c.type = CHATS_TYPE_SINGLE;
        c.partner = partner;
        c.members = {0, partner};
        c.creator = m_rng.percent(50) ? 0 : partner;
        const Person& p = m_world.people[partner];
        c.identity = p.identity();
        c.displayname = p.name();
        c.bookmarked = m_rng.percent(10);
        span(c, thread_era);
        const std::string& me = m_world.account().skypename;
        if (p.type == CONTACT_TYPE_BOT) {
            c.sessions = {c.identity};
        } else {
            int sessions = 1 + static_cast<int>(m_rng.below(3));
            for (int i = 0; i < sessions; ++i)
                c.sessions.push_back(m_rng.percent(50) ? chat_session_name(m_rng, me, c.identity)
                                                       : chat_session_name(m_rng, c.identity, me));
        }
        return c;
    }

    Chat group(int type, bool thread, size_t size, bool with_strangers) {
        Chat c;
        c.type = type;
        c.thread = thread;
        c.members = {0};
        // size counts the others, not the account, and is cut to the number of people available.
        // Each one drawn leaves the pool, so nobody is in a chat twice.
        std::vector<uint32_t> pool = m_cast.normal;
        if (with_strangers)
            for (uint32_t i = m_cast.first_stranger; i < m_cast.end; ++i) pool.push_back(i);
        size = std::min(size, pool.size());
        while (c.members.size() < size + 1 && !pool.empty()) {
            size_t k = m_rng.below(pool.size());
            c.members.push_back(pool[k]);
            pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(k));
        }
        // Picked before the identity, which carries the creator's name in the older form. The
        // second draw can hit the account too: with three others, it creates 0.4 + 0.6 / 4 = 55
        // percent of such groups.
        c.creator = m_rng.percent(40) ? 0 : c.members[m_rng.below(c.members.size())];
        const std::string& creator = m_world.people[c.creator].skypename;
        c.identity = thread ? "19:" + m_rng.hex(32) + "@thread.skype" : "#" + creator + "/$" + m_rng.hex(16);
        if (m_rng.percent(60)) {
            c.meta_topic = m_rng.pick(chat_topics());
            c.displayname = c.meta_topic;
        } else {
            c.displayname = member_names(m_world, c);
        }
        if (m_rng.percent(25)) c.meta_picture = client_picture(make_png(m_rng, 32, 32));
        c.bookmarked = m_rng.percent(15);
        span(c, thread);
        c.sessions = {c.identity};
        return c;
    }

    // Gives the chat the time span of its messages: older chats from the
    // years of the desktop client, newer ones from its last years.
    void span(Chat& c, bool late) {
        int64_t from = late ? year_start(2015) : year_start(2006);
        int64_t to = late ? year_start(2019) : year_start(2014);
        c.start = m_rng.between(from, to);
        // The latest start leaves about a year before the cap for late chats and two years for
        // early ones, and the shortest length is 30 days, so every span made here is at least that
        // long.
        c.end = std::min(c.start + m_rng.between(30, 4 * 365) * DAY,
                         late ? year_start(2020) - DAY : year_start(2016));
    }

    // An older group entry and the newer one that replaced it.
    std::pair<Chat, Chat> linked_pair(int form) {
        Chat older = group(CHATS_TYPE_GROUP, false, 2 + m_rng.below(5), false);
        span(older, false);
        Chat newer = older;
        newer.thread = true;
        span(newer, true);
        // Keeps the two entries apart in time: the newer starts at least a day after the older
        // ended, and its end moves along so that at least 30 days remain. The start has to be
        // settled first.
        newer.start = std::max(newer.start, older.end + DAY);
        newer.end = std::max(newer.end, newer.start + 30 * DAY);
        // Forms 0 and 1 carry the link inside the newer identity and differ only in its ending;
        // form 2 stores a random identity in the older entry. The identity must be final before
        // sessions copies it below.
        if (form == 2) {
            // Linked by the older entry's alt_identity.
            newer.identity = "19:" + m_rng.hex(32) + "@thread.skype";
            older.alt_identity = newer.identity;
        } else {
            // The newer identity carries the older one in Base64.
            newer.identity =
                "19:" + b64encode(older.identity) + (form == 1 ? "@p2p.thread.skype" : "@thread.skype");
        }
        newer.sessions = {newer.identity};
        // Someone joined after the move and someone of the old chat is gone.
        if (!m_cast.normal.empty()) {
            uint32_t joined = m_rng.pick(m_cast.normal);
            if (std::find(newer.members.begin(), newer.members.end(), joined) == newer.members.end())
                newer.members.push_back(joined);
        }
        // Index 0 must stay, since it is the account and pick_author() skips the first member to
        // find someone else. A chat of three or fewer loses nobody.
        if (newer.members.size() > 3) newer.members.erase(newer.members.begin() + 1);
        if (m_rng.percent(50)) newer.meta_topic = newer.displayname = m_rng.pick(chat_topics());
        return {older, newer};
    }

    const Cast& cast() const { return m_cast; }

private:
    World& m_world;
    Rng& m_rng;
    Cast m_cast;
};

// The first two chats are added without asking for room, which holds because plan_world() allows
// no fewer than 6. With 6, the list ends after the friend, a group, one linked pair, a conference
// and a phone number; from 17 on, every special chat is in.
void make_chats(World& w) {
    Rng rng = Rng::derive(w.options.seed, "chats");
    ChatMaker maker(w, rng);
    const Cast& cast = maker.cast();
    const auto total = static_cast<size_t>(w.options.chats);
    auto& chats = w.chats;
    auto room = [&](size_t n) { return chats.size() + n <= total; };
    auto add_pair = [&](int form) {
        auto [older, newer] = maker.linked_pair(form);
        chats.push_back(older);
        // Taken after the older entry went in and before the newer one does; at any other moment
        // the last index would not be the older entry's.
        newer.linked_older = static_cast<uint32_t>(chats.size() - 1);
        chats.push_back(newer);
    };

    // Every kind of chat once, most important first, as far as the count allows.
    std::set<uint32_t> partnered;
    auto add_single = [&](uint32_t partner, bool thread_era) {
        chats.push_back(maker.single(partner, thread_era));
        partnered.insert(partner);
    };
    add_single(cast.friend_, false);
    // Replaces the drawn span so that this chat runs from 2008 into 2019, across both eras.
    // Session starts are computed further down and follow the new span.
    chats.back().start = year_start(2008);
    chats.back().end = year_start(2019) + 200 * DAY;
    chats.push_back(maker.group(CHATS_TYPE_GROUP, false, 5, true));
    if (chats.back().meta_picture.empty()) chats.back().meta_picture = client_picture(make_png(rng, 32, 32));
    if (room(3)) add_pair(0);
    if (room(1)) chats.push_back(maker.group(CHATS_TYPE_CONFERENCE, false, 3, false));
    if (room(1) && !cast.phones.empty()) add_single(cast.phones.front(), false);
    if (room(1) && cast.bot) add_single(cast.bot, true);
    if (room(1)) {
        Chat nameless = maker.group(CHATS_TYPE_GROUP, false, 3, false);
        nameless.displayname.reset();
        nameless.meta_topic.reset();
        chats.push_back(nameless);
    }
    if (room(1)) {
        Chat renamed = maker.group(CHATS_TYPE_GROUP, false, 4, false);
        renamed.given_displayname = "Our little chat 🐱";
        chats.push_back(renamed);
    }
    if (room(1)) chats.push_back(maker.group(CHATS_TYPE_GROUP, true, 6, true));
    if (room(1)) add_single(cast.first_stranger, false);  // someone who never became a contact
    if (room(1) && cast.echo) add_single(cast.echo, false);
    // A pair never takes the last place, which is kept for a chat left empty.
    if (room(3)) add_pair(2);
    if (room(3)) add_pair(1);

    // The rest: mostly one-to-one chats, then groups of every era.
    std::vector<uint32_t> partners;
    for (uint32_t i : cast.normal)
        if (!partnered.count(i)) partners.push_back(i);
    for (uint32_t i : cast.phones)
        if (!partnered.count(i)) partners.push_back(i);
    size_t next_partner = 0;
    while (chats.size() < total) {
        uint64_t roll = rng.below(100);
        // Each turn adds at least one chat, and a pair only with room to spare, so the loop ends
        // exactly at total. While partners last, 55 in 100 turns give a one-to-one chat, 5 a pair,
        // 4 a conference and 36 a group; after that, rolls under 55 pass on to the pair branch.
        if (roll < 55 && next_partner < partners.size()) {
            add_single(partners[next_partner++], rng.percent(30));
        } else if (roll < 60 && room(3)) {
            add_pair(static_cast<int>(rng.below(3)));
        } else if (roll < 64) {
            chats.push_back(maker.group(CHATS_TYPE_CONFERENCE, false, 2 + rng.below(4), false));
        } else {
            size_t size = 2 + rng.below(rng.percent(10) ? 30 : 8);
            chats.push_back(maker.group(CHATS_TYPE_GROUP, rng.percent(40), size, rng.percent(30)));
        }
    }
    // Sessions split the chat's span evenly.
    for (auto& c : chats) {
        // The makers give every chat at least one session, so the divisor is not zero. A span of
        // 90 days with three sessions gives starts at days 0, 30 and 60.
        int64_t step = (c.end - c.start) / static_cast<int64_t>(c.sessions.size());
        for (size_t i = 0; i < c.sessions.size(); ++i)
            c.session_starts.push_back(c.start + step * static_cast<int64_t>(i));
    }
}

// The kinds every generated database holds at least once, with the class
// of chat each needs.
struct Required {
    Kind kind;
    ChatClass where;
};

// Reads the class off the weights, later tests overriding earlier ones. Mention has a weight only
// for groups and goes there, Sms weighs more for phones than for single chats, and Intro, with no
// weight at all, stays Single. GroupCreated has no weights either and Card has one for single
// chats, so these two are set by name.
std::vector<Required> required_kinds() {
    std::vector<Required> list;
    for (const auto& k : KINDS) {
        ChatClass where = ChatClass::Single;
        if (k.weight[0] == 0 && k.weight[3] > 0) where = ChatClass::Group;
        if (k.weight[1] > k.weight[0]) where = ChatClass::Phone;
        if (k.kind == Kind::GroupCreated) where = ChatClass::Group;
        if (k.kind == Kind::Card) where = ChatClass::Bot;
        list.push_back({k.kind, where});
    }
    return list;
}

// Subtracts each weight in turn until the roll falls inside one. In the phone column a roll of 35
// passes Text (20), leaves 15 and lands in InfoSms (20). A weight of 0 is never hit, and the final
// return is reached only if a whole column is 0.
Kind weighted_kind(Rng& rng, ChatClass cls) {
    size_t column = static_cast<size_t>(cls);
    uint64_t total = 0;
    for (const auto& k : KINDS) total += static_cast<uint64_t>(k.weight[column]);
    uint64_t roll = rng.below(total);
    for (const auto& k : KINDS) {
        auto wgt = static_cast<uint64_t>(k.weight[column]);
        if (roll < wgt) return k.kind;
        roll -= wgt;
    }
    return Kind::Text;
}

// Returns an index into the people, 0 for the account. Some kinds fix the side whatever the chat
// is: SMS and blocking belong to the account, introductions, birthdays and departures to someone
// else. With nobody else in the chat, the account stands in.
uint32_t pick_author(Rng& rng, const World& w, const Chat& chat, Kind kind) {
    auto other = [&]() {
        if (chat.members.size() < 2) return chat.members.front();
        return chat.members[1 + rng.below(chat.members.size() - 1)];
    };
    switch (kind) {
        case Kind::Intro:
        case Kind::IntroAccepted:
        case Kind::ShareDetail:
        case Kind::Birthday:
        case Kind::Left:
        case Kind::UpdateDone:
        case Kind::UpdateNeed:
            return other();
        case Kind::Blocked:
        case Kind::Sms:
        case Kind::SmsChunks:
        case Kind::SmsFailed:
        case Kind::SmsPlain:
        case Kind::InfoSms:
            return 0;
        default:
            break;
    }
    if (chat.type == CHATS_TYPE_SINGLE) {
        // Bots and phone numbers do not write in the account's history.
        const Person& partner = w.people[chat.partner];
        // A phone partner leaves every message to the account. Any other partner, a bot included,
        // writes 55 in 100.
        if (partner.type == CONTACT_TYPE_PHONE) return 0;
        return rng.percent(45) ? 0 : chat.partner;
    }
    return rng.percent(35) ? 0 : other();
}

// Allots the message count to the chats: a few large ones and a long tail, a
// floor of the kinds each must hold, and a couple of chats left empty.
std::vector<int64_t> message_counts(Rng& rng, const World& w, const std::vector<std::vector<Kind>>& forced) {
    const size_t n = w.chats.size();
    std::vector<double> weight(n);
    // The weight falls with the position in the list: the tenth chat gets about 0.16 of the first
    // and the hundredth 0.025, each times a random 0.5 to 1.49. The order of w.chats thus decides
    // which chats are big, and the friend's comes first.
    for (size_t i = 0; i < n; ++i)
        weight[i] = 1.0 / std::pow(static_cast<double>(i + 1), 0.8) * (0.5 + rng.below(100) / 100.0);
    // Empty chats: the last one (kept free of required kinds), and more
    // from the end of the list, never one that must hold a kind or one of a
    // linked pair.
    std::vector<bool> linked(n, false);
    for (size_t i = 0; i < n; ++i)
        if (w.chats[i].linked_older) linked[i] = linked[*w.chats[i].linked_older] = true;
    // No empty chats below 10, otherwise one plus one for each full hundred: 20 chats give 1, 120
    // give 2, 2,000 give 21. Fewer are emptied if too few qualify.
    size_t empties = n >= EMPTY_CHAT_FROM ? 1 + n / 100 : 0;
    for (size_t i = n; i-- > 0 && empties;) {
        if (!forced[i].empty() || linked[i]) continue;
        weight[i] = 0;
        --empties;
    }
    std::vector<int64_t> counts(n, 0);
    int64_t floor_total = 0;
    for (size_t i = 0; i < n; ++i) floor_total += static_cast<int64_t>(forced[i].size());
    // Only what the forced kinds leave over is shared out by weight: 340 of 400 messages if 60 are
    // forced. The forced ones are added back at the end, so no chat gets fewer messages than kinds
    // it must hold; the slot search in plan_messages() would not finish otherwise.
    int64_t rest = std::max<int64_t>(0, w.options.messages - floor_total);
    double sum = 0;
    for (double x : weight) sum += x;
    int64_t given = 0;
    for (size_t i = 0; i < n; ++i) {
        counts[i] = sum > 0 ? static_cast<int64_t>(static_cast<double>(rest) * weight[i] / sum) : 0;
        given += counts[i];
    }
    // Rounding down leaves a few messages over, handed out one each from the first chat on. Chats
    // of weight 0 are passed by, unless all are 0, when skipping them would loop for ever.
    for (size_t i = 0; given < rest; i = (i + 1) % n)
        if (weight[i] > 0 || sum == 0) {
            ++counts[i];
            ++given;
        }
    for (size_t i = 0; i < n; ++i) counts[i] += static_cast<int64_t>(forced[i].size());
    return counts;
}

// Sorted message times in the chat's span: bursts of quick replies, now and
// then two messages in the same second.
std::vector<int64_t> message_times(Rng& rng, const Chat& chat, size_t n) {
    std::vector<int64_t> times(n);
    int64_t span = std::max<int64_t>(chat.end - chat.start, 1);
    for (auto& t : times) t = chat.start + static_cast<int64_t>(rng.below(static_cast<uint64_t>(span)));
    std::sort(times.begin(), times.end());
    for (size_t k = 1; k < n; ++k) {
        // Each step builds on the time just set before it, so quick replies chain into bursts. A
        // chain can overtake the next unchanged time, which is why the list is sorted again, and
        // it may run past chat.end.
        if (rng.percent(75)) times[k] = times[k - 1] + rng.between(2, 400);
        if (rng.percent(2)) times[k] = times[k - 1];
    }
    std::sort(times.begin(), times.end());
    return times;
}

// Works in three passes: kinds that must appear are assigned to chats, message_counts() sizes the
// chats around them, then each chat is filled, timed and given authors. budget holds the forced
// kinds to the number of messages asked for, so a very small count leaves some kinds out.
void plan_messages(World& w) {
    const size_t n_chats = w.chats.size();
    std::vector<std::vector<Kind>> forced(n_chats);
    std::vector<ChatClass> classes(n_chats);
    for (size_t i = 0; i < n_chats; ++i) classes[i] = chat_class(w, w.chats[i]);

    // Each required kind goes to a chat of its class, spread over the chats
    // but for the last, which stays empty.
    int64_t budget = w.options.messages;
    const size_t usable = n_chats >= EMPTY_CHAT_FROM ? n_chats - 1 : n_chats;
    auto place = [&](Kind kind, ChatClass where, size_t start) {
        for (size_t k = 0; k < usable && budget > 0; ++k) {
            size_t i = (start + k) % usable;
            if (classes[i] != where) continue;
            // A stranger's chat takes no kind from here but Intro, and the search moves on to the
            // next chat. If none fits, the kind is dropped without a word.
            if (where == ChatClass::Single && w.chats[i].partner != 0 &&
                !w.people[w.chats[i].partner].is_contact && kind != Kind::Intro)
                continue;
            forced[i].push_back(kind);
            --budget;
            return;
        }
    };
    for (size_t i = 0; i < usable && budget > 0; ++i) {
        const Chat& c = w.chats[i];
        // Two positions in three qualify, so some groups show no creation. The newer entry of a
        // linked pair gets none here, as it carries on an older chat.
        if (c.type != CHATS_TYPE_SINGLE && !c.linked_older && i % 3 != 2) {
            forced[i].push_back(Kind::GroupCreated);
            --budget;
        }
        if (c.type == CHATS_TYPE_SINGLE && !w.people[c.partner].is_contact && budget > 0) {
            forced[i].push_back(Kind::Intro);  // strangers write first
            --budget;
        }
    }
    size_t spread = 0;
    // Each kind starts its search seven chats further on: with 19 usable chats at 0, 7, 14, then
    // 21 % 19 = 2. Starting all at 0 would pile them into the first fitting chat of each class.
    for (const auto& r : required_kinds()) place(r.kind, r.where, spread++ * 7);

    Rng counts_rng = Rng::derive(w.options.seed, "counts");
    std::vector<int64_t> counts = message_counts(counts_rng, w, forced);

    uint32_t seq = 0;
    uint32_t calls = 0;
    for (size_t ci = 0; ci < n_chats; ++ci) {
        const Chat& chat = w.chats[ci];
        Rng rng = Rng::derive(w.options.seed, "chat-messages", ci);
        auto n = static_cast<size_t>(counts[ci]);
        if (!n) continue;
        std::vector<int64_t> times = message_times(rng, chat, n);
        std::vector<Kind> kinds(n, Kind::Count);
        // Forced kinds take random places; a group's creation comes first.
        for (Kind k : forced[ci]) {
            // Kind::Count marks a free place. A taken one sends the search on to the next, round
            // the end if needed; it finishes because n is at least the number of forced kinds.
            size_t slot = (k == Kind::GroupCreated) ? 0 : rng.below(n);
            while (kinds[slot] != Kind::Count) slot = (slot + 1) % n;
            kinds[slot] = k;
        }
        for (size_t k = 0; k < n; ++k) {
            if (kinds[k] != Kind::Count) continue;
            kinds[k] = weighted_kind(rng, classes[ci]);
            // A started call usually ends in the next message.
            if (kinds[k] == Kind::CallStarted && k + 1 < n && kinds[k + 1] == Kind::Count) {
                kinds[k + 1] = Kind::CallEnded;
                times[k + 1] = times[k] + rng.between(15, 5400);
            }
        }
        std::vector<PlannedMessage> planned;
        for (size_t k = 0; k < n; ++k) {
            PlannedMessage m;
            // Numbered across all chats before the planned messages are sorted, so it identifies a
            // message but does not give its place in time.
            m.seq = seq++;
            m.chat = static_cast<uint32_t>(ci);
            m.kind = kinds[k];
            m.timestamp = times[k];
            m.millis = static_cast<uint16_t>(rng.below(1000));
            m.author = pick_author(rng, w, chat, m.kind);
            // A start, a missed call and an end not directly after a start open a new number; an
            // end right behind its start shares the start's. Started, ended, missed thus gives 1,
            // 1, 2. Other kinds just carry the latest number.
            if (m.kind == Kind::CallStarted || m.kind == Kind::CallMissed ||
                (m.kind == Kind::CallEnded && (k == 0 || kinds[k - 1] != Kind::CallStarted)))
                ++calls;
            m.call = calls;
            if (is_ordinary(m.kind) && rng.percent(3)) m.edited = true;
            if (can_be_removed(m.kind) && rng.percent(1)) m.removed = true;
            if (m.author == 0 && rng.percent(10)) m.alias = true;
            planned.push_back(m);
        }
        // A call's end may come after messages written during the call.
        std::stable_sort(
            planned.begin(), planned.end(),
            [](const PlannedMessage& a, const PlannedMessage& b) { return a.timestamp < b.timestamp; });
        w.messages.insert(w.messages.end(), planned.begin(), planned.end());
    }
    // Whoever the account blocked is marked so in the contacts.
    for (const auto& m : w.messages)
        if (m.kind == Kind::Blocked) w.people[w.chats[m.chat].partner].blocked = true;

    // Edits, removals and the account's alias each at least once.
    auto ensure = [&](auto has, auto set) {
        // has() tells whether the trait is there already; set() returns true once it has changed a
        // message, which ends the search. If no message suits, nothing changes. The setters for
        // edits and removals pass over messages that have the other trait.
        for (const auto& m : w.messages)
            if (has(m)) return;
        for (auto& m : w.messages)
            if (set(m)) return;
    };
    ensure([](const PlannedMessage& m) { return m.edited; },
           [](PlannedMessage& m) { return m.kind == Kind::Text && !m.removed ? (m.edited = true) : false; });
    ensure([](const PlannedMessage& m) { return m.removed; },
           [](PlannedMessage& m) { return m.kind == Kind::Text && !m.edited ? (m.removed = true) : false; });
    ensure([](const PlannedMessage& m) { return m.alias; },
           [](PlannedMessage& m) { return m.author == 0 && is_ordinary(m.kind) ? (m.alias = true) : false; });
}

// The second database of a pair: the same chats, a few messages only on one
// side, some moved by whole hours, some by the account under the other name.
void plan_pair(World& w) {
    Rng rng = Rng::derive(w.options.seed, "pair");
    // plan_messages() numbered from 0 without gaps, so the size is the next free number.
    uint32_t seq = static_cast<uint32_t>(w.messages.size());
    // An overlap of 95 makes this 5: rolls 0 to 4 stay in the first database only, 5 to 7 are in
    // both but one to three hours apart, and 8 to 99 keep their time. The clamp keeps the
    // difference from going below zero before it becomes unsigned.
    const auto left_only = static_cast<uint64_t>(100 - std::clamp<int64_t>(w.options.pair_overlap, 0, 100));
    for (auto& m : w.messages) {
        uint64_t roll = rng.below(100);
        if (roll < left_only)
            m.side = Side::LeftOnly;
        else if (roll < left_only + 3)
            m.shift_hours = static_cast<int8_t>(rng.percent(50) ? rng.between(1, 3) : -rng.between(1, 3));
        if (m.author == 0) m.right_alias = rng.percent(20) ? !m.alias : m.alias;
    }
    // Messages only the second database has, in chats that have messages.
    std::vector<int64_t> extra_per_chat(w.chats.size(), 0);
    std::vector<bool> has_messages(w.chats.size(), false);
    for (const auto& m : w.messages) has_messages[m.chat] = true;
    // 400 messages at 95 percent give 400 * 5 / 100 = 20 extras. Even at full overlap there is
    // one.
    int64_t extras = std::max<int64_t>(1, w.options.messages * static_cast<int64_t>(left_only) / 100);
    std::vector<PlannedMessage> added;
    for (int64_t i = 0; i < extras; ++i) {
        auto ci = static_cast<uint32_t>(rng.below(w.chats.size()));
        // Moves on to the next chat with messages, round the end of the list, so chats left empty
        // stay empty in the second database too. If no chat has any, nothing is added.
        for (size_t k = 0; k < w.chats.size() && !has_messages[ci]; ++k) ci = (ci + 1) % w.chats.size();
        if (!has_messages[ci]) break;
        const Chat& chat = w.chats[ci];
        PlannedMessage m;
        m.seq = seq++;
        m.chat = ci;
        m.kind = rng.percent(70) ? Kind::Text : Kind::Emoji;
        m.timestamp = chat.start + static_cast<int64_t>(rng.below(
                                       static_cast<uint64_t>(std::max<int64_t>(1, chat.end - chat.start))));
        m.millis = static_cast<uint16_t>(rng.below(1000));
        m.author = pick_author(rng, w, chat, m.kind);
        m.side = Side::RightOnly;
        added.push_back(m);
    }
    w.messages.insert(w.messages.end(), added.begin(), added.end());
}

// The order the client stored the messages in: by time over all chats, with
// now and then a message that arrived late.
void order_messages(World& w) {
    std::stable_sort(w.messages.begin(), w.messages.end(),
                     [](const PlannedMessage& a, const PlannedMessage& b) {
                         return a.timestamp != b.timestamp ? a.timestamp < b.timestamp : a.chat < b.chat;
                     });
    Rng rng = Rng::derive(w.options.seed, "order");
    auto& list = w.messages;
    // Until one swap has worked, every position tries a partner up to three places on; after that,
    // one position in 100 tries, up to 50 places on. Messages of a single chat are never swapped.
    bool late = false;
    for (size_t i = 0; i + 1 < list.size(); ++i) {
        // The first chance is taken for sure, so that every database has one.
        if (late && !rng.one_in(100)) continue;
        size_t j = std::min(list.size() - 1, i + 1 + rng.below(late ? 50 : 3));
        // Only across chats, so that the times within a chat keep their order.
        if (list[i].chat != list[j].chat && list[i].timestamp != list[j].timestamp) {
            std::swap(list[i], list[j]);
            late = true;
        }
    }
}

}  // namespace

// A nickname given by the account wins over the person's own names, also in the group titles from
// member_names(). A phone contact without a name falls through to identity(). The reference is
// good only while the person exists and the field is unchanged.
const std::string& Person::name() const {
    if (!given_displayname.empty()) return given_displayname;
    if (!fullname.empty()) return fullname;
    if (!displayname.empty()) return displayname;
    return identity();
}

// Sets only the three sizes; other options keep their defaults. The names are listed again in
// main()'s check of --preset, and both places have to change together.
GenOptions preset_options(const std::string& preset) {
    GenOptions o;
    if (preset == "tiny") {
        o.messages = 400, o.chats = 20, o.contacts = 24;
    } else if (preset == "demo") {
        o.messages = 20000, o.chats = 120, o.contacts = 150;
    } else if (preset == "bench") {
        o.messages = 1000000, o.chats = 2000, o.contacts = 1500;
    } else {
        throw std::invalid_argument("unknown preset \"" + preset + "\": use tiny, demo or bench");
    }
    return o;
}

// The minimums hold up the fixed places in make_people() and make_chats(); zero messages are
// allowed. The pair is planned whether or not a second file is wanted, so asking for one does not
// alter the plan of the first. Ordering comes last because it has to take in the messages
// plan_pair() appends.
World plan_world(const GenOptions& options) {
    World w;
    w.options = options;
    w.options.chats = std::max<int64_t>(options.chats, 6);
    w.options.contacts = std::max<int64_t>(options.contacts, 6);
    w.options.messages = std::max<int64_t>(options.messages, 0);
    make_people(w);
    make_chats(w);
    plan_messages(w);
    plan_pair(w);
    order_messages(w);
    return w;
}

}  // namespace parlaverse::gen
