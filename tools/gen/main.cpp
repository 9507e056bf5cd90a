// parlaverse-gen: writes realistic Skype databases (and export archives) from
// a seed and a size, the same bytes for the same arguments.

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>

#include "export_archive.h"
#include "world.h"
#include "writer.h"

namespace fs = std::filesystem;
using namespace parlaverse::gen;

int main(int argc, char** argv) {
    CLI::App app{
        "Writes a generated Skype database in the desktop client's layout, deterministic for a seed."};
    app.name("parlaverse-gen");
    std::string output, preset = "tiny", pair, archive;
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
        int status = app.exit(e);
        return status == 0 ? 0 : 2;
    }

    try {
        auto started = std::chrono::steady_clock::now();
        GenOptions options = preset_options(preset);
        options.seed = seed;
        options.old_client = old_client;
        if (messages) options.messages = *messages;
        if (chats) options.chats = *chats;
        if (contacts) options.contacts = *contacts;
        if (pair_overlap) options.pair_overlap = *pair_overlap;
        World world = plan_world(options);
        auto report = [&](const fs::path& path, const WriteCounts& counts) {
            if (quiet) return;
            double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            std::printf("%s: %lld messages, %lld chats, %lld contacts (%.2f s)\n", path.string().c_str(),
                        static_cast<long long>(counts.messages), static_cast<long long>(counts.chats),
                        static_cast<long long>(counts.contacts), seconds);
        };
        report(output, write_database(world, output, Variant::First));
        if (!pair.empty()) report(pair, write_database(world, pair, Variant::Second));
        if (!archive.empty()) {
            ArchiveCounts counts = write_export_archive(world, archive);
            if (!quiet)
                std::printf("%s: %lld conversations, %lld messages, %lld media files\n", archive.c_str(),
                            static_cast<long long>(counts.conversations),
                            static_cast<long long>(counts.messages), static_cast<long long>(counts.media));
        }
    } catch (const std::exception& e) {
        std::cerr << "parlaverse-gen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
