#pragma once
// Writes a planned world into a new SQLite file in the client's layout.

#include <cstdint>
#include <filesystem>

#include "world.h"

namespace parlaverse::gen {

/// The database of a world to write: the first, or the second of a pair.
enum class Variant { First, Second };

struct WriteCounts {
    int64_t messages = 0;
    int64_t chats = 0;
    int64_t contacts = 0;
};

/// Writes the world into a new file at path (an existing file is replaced).
WriteCounts write_database(const World& world, const std::filesystem::path& path, Variant variant);

}  // namespace parlaverse::gen
