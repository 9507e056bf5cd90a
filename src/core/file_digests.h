#pragma once
// Digests of whole files, for the information a person checks a copy by.

#include <atomic>
#include <filesystem>
#include <string>

namespace parlaverse {

/// The lower-case hexadecimal SHA-1 and MD5 of a file, read once in 1 MiB
/// blocks into both; an error text instead when it cannot be read. Setting
/// stop ends the reading early (the digests are then of the part read).
struct FileDigests {
    std::string sha1, md5, error;
};
FileDigests file_digests(const std::filesystem::path& path, const std::atomic<bool>& stop);

}  // namespace parlaverse
