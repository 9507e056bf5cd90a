#pragma once
// The online service's export archive of a world: messages.json with a
// media folder beside it, and the same as a TAR file.

#include <filesystem>

#include "world.h"

namespace parlaverse::gen {

struct ArchiveCounts {
    int64_t conversations = 0;
    int64_t messages = 0;
    int64_t media = 0;
};

/// Writes folder/messages.json, folder/media/ and folder/export.tar (which
/// holds messages.json and media/).
ArchiveCounts write_export_archive(const World& world, const std::filesystem::path& folder);

}  // namespace parlaverse::gen
