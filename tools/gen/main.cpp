// parlaverse-gen: writes realistic Skype databases (and export archives) from
// a seed and a size, the same bytes for the same arguments.

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>

#include "db/records.h"
#include "db/skype_database.h"
#include "db/sqlite.h"
#include "export_archive.h"
#include "world.h"
#include "writer.h"

namespace fs = std::filesystem;
using namespace parlaverse::gen;

namespace {

std::string thousands(int64_t n) {
    // Walks the digits from the left and puts a comma wherever the number of digits still to come
    // is a multiple of three. For 12345 that happens at i = 2, with three digits left, giving
    // 12,345. The test on i keeps a comma from leading a number such as 123.
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// Only exactly 1 takes the singular, so 0 reads as "0 chats".
std::string counted(int64_t n, const std::string& one, const std::string& many) {
    return thousands(n) + " " + (n == 1 ? one : many);
}

// The file as Parlaverse shows it, which is not row for row: an older entry
// of a chat shows within its newer one, a chat without messages makes no
// export file, and rows of some events (birthday notices) are no messages.
std::string shown_by_program(const fs::path& path, const WriteCounts& written) {
    // Reads the finished file back, so it must run after write_database() has returned. The chat
    // figures come from SkypeDatabase and the event figures from a plain read-only connection;
    // only the total of message rows comes from the writer's own counts.
    parlaverse::SkypeDatabase db(path, false, false, true);
    auto chats = db.get_conversations();
    db.get_conversations_stats(chats, false);
    int64_t older = 0, with_messages = 0, messages = 0;
    for (const auto& chat : chats) {
        if (chat->linked_chat) ++older;
        if (chat->message_count.value_or(0) > 0) ++with_messages;
        messages += chat->message_count.value_or(0);
    }
    parlaverse::Connection c(path, parlaverse::Connection::Mode::ReadOnly);
    const std::string birthday = std::to_string(parlaverse::MESSAGE_TYPE_BIRTHDAY);
    // NOT IN gives NULL for a row without a type, so such a row is in neither of the two event
    // counts. Both queries cover the whole table, whatever conversation a row belongs to.
    auto row = c.execute("SELECT COUNT(*) FROM Messages WHERE type NOT IN (" +
                         parlaverse::message_types_sql() + ") AND type IS NOT " + birthday)
                   .next();
    int64_t other_events = row ? row->values().at(0).integer() : 0;
    row = c.execute("SELECT COUNT(*) FROM Messages WHERE type = " + birthday).next();
    int64_t birthdays = row ? row->values().at(0).integer() : 0;

    std::string text =
        "  as Parlaverse shows it: " + counted(static_cast<int64_t>(chats.size()), "chat", "chats");
    if (older)
        text += " (" + counted(older, "conversation is", "conversations are") +
                " an older entry of one, shown within it)";
    text += ", " + thousands(with_messages) + " of them with messages (one export file each); " +
            counted(messages, "message", "messages");
    std::vector<std::string> rest;
    if (birthdays) rest.push_back(counted(birthdays, "birthday notice", "birthday notices"));
    if (other_events) rest.push_back(counted(other_events, "other event", "other events"));
    // What remains after the listed chats and both event counts is put down to conversations the
    // list leaves out. With 400 rows, 380 messages, 3 birthdays and 10 other events, 7 remain.
    // Zero or less prints nothing.
    int64_t elsewhere = written.messages - messages - birthdays - other_events;
    if (elsewhere > 0) rest.push_back(counted(elsewhere, "row", "rows") + " in conversations not listed");
    if (!rest.empty()) {
        text += " (the other message rows: ";
        for (size_t i = 0; i < rest.size(); ++i) text += (i ? ", " : "") + rest[i];
        text += ")";
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Writes a generated Skype database in the desktop client's layout, deterministic for a seed."};
    app.name("parlaverse-gen");
    std::string output, preset = "tiny", pair, archive;
    // Empty unless given on the command line, so a preset's value is replaced only by a number the
    // user typed, zero included.
    std::optional<int64_t> messages, chats, contacts;
    uint64_t seed = 1;
    bool old_client = false, quiet = false;
    app.add_option("-o,--output", output, "database file to write (replaced when it exists)")->required();
    app.add_option("--preset", preset,
                   "size: tiny (every kind of row, a few hundred messages), demo (20,000 "
                   "messages), bench (1,000,000 messages in 2,000 chats)")
        ->check(CLI::IsMember({"tiny", "demo", "bench"}));
    app.add_option("--seed", seed, "seed of the generated content (default 1)");
    app.add_option("--messages", messages, "number of messages, instead of the preset's");
    app.add_option("--chats", chats, "number of chats (at least 6), instead of the preset's");
    app.add_option("--contacts", contacts, "number of contacts (at least 6), instead of the preset's");
    app.add_flag("--old-client", old_client, "the older client's subset of tables and columns");
    app.add_option("--pair", pair, "also write the overlapping second database of the same account here");
    std::optional<int64_t> pair_overlap;
    app.add_option("--pair-overlap", pair_overlap,
                   "percent of the first database's messages that the pair's second also has (default 95)")
        ->check(CLI::Range(0, 100));
    app.add_option("--export-archive", archive,
                   "also write the online service's export archive into this folder "
                   "(messages.json, media/ and export.tar)");
    app.add_flag("-q,--quiet", quiet, "print nothing on success");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // exit() prints the help text or the error and returns 0 for --help. Every other outcome
        // becomes 2, which keeps bad arguments apart from the 1 returned when generating fails.
        int status = app.exit(e);
        return status == 0 ? 0 : 2;
    }

    try {
        auto started = std::chrono::steady_clock::now();
        // The preset fills in the sizes first and the single options then replace them; the other
        // way round they would be lost. The demo preset with --chats 50 gives 20,000 messages in
        // 50 chats.
        GenOptions options = preset_options(preset);
        options.seed = seed;
        options.old_client = old_client;
        if (messages) options.messages = *messages;
        if (chats) options.chats = *chats;
        if (contacts) options.contacts = *contacts;
        if (pair_overlap) options.pair_overlap = *pair_overlap;
        World world = plan_world(options);
        // The clock starts once, before planning, so each printed time is the total so far: the
        // second database's time includes planning, writing the first file and reading it back.
        auto report = [&](const fs::path& path, const WriteCounts& counts) {
            if (quiet) return;
            double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            std::printf("%s: %s, %s, %s (%.2f s)\n", path.string().c_str(),
                        counted(counts.messages, "message row", "message rows").c_str(),
                        counted(counts.chats, "conversation", "conversations").c_str(),
                        counted(counts.contacts, "contact", "contacts").c_str(), seconds);
            std::printf("%s\n", shown_by_program(path, counts).c_str());
        };
        // The write is an argument, so it runs before report looks at the quiet flag, and -q
        // silences the output without skipping a file. All outputs come from the one World, which
        // is what makes the two databases of a pair overlap.
        report(output, write_database(world, output, Variant::First));
        if (!pair.empty()) report(pair, write_database(world, pair, Variant::Second));
        if (!archive.empty()) {
            ArchiveCounts counts = write_export_archive(world, archive);
            if (!quiet)
                std::printf("%s: %s, %s, %s (an import reports what it leaves out)\n", archive.c_str(),
                            counted(counts.conversations, "conversation", "conversations").c_str(),
                            counted(counts.messages, "message", "messages").c_str(),
                            counted(counts.media, "media file", "media files").c_str());
        }
    } catch (const std::exception& e) {
        std::cerr << "parlaverse-gen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
