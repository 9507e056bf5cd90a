#pragma once
// The export archive as a TAR: the stream of its messages.json member and
// the index of its media files. Shared by the stages of the archive import.

#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

struct archive;

namespace parlaverse::live {

// The data of the current TAR member as a stream buffer.
class ArchiveBuf : public std::streambuf {
public:
    explicit ArchiveBuf(archive* a);
    ~ArchiveBuf() override;
    ArchiveBuf(const ArchiveBuf&) = delete;
    ArchiveBuf& operator=(const ArchiveBuf&) = delete;

protected:
    int_type underflow() override;

private:
    archive* m_archive;
    std::vector<char> m_buffer;
};

// The current TAR member as a stream; what export_open gives for a TAR.
class ArchiveStream : public std::istream {
public:
    explicit ArchiveStream(archive* a) : std::istream(nullptr), m_buf(a) { rdbuf(&m_buf); }

private:
    ArchiveBuf m_buf;
};

// The files of the archive's media folder by name: for a TAR its members,
// found by one pass over the headers and read straight from the TAR file
// where their bytes lie; for a plain JSON file the folder "media" beside it.
// Names from the archive are keys only, never paths.
class MediaIndex {
public:
    MediaIndex(std::filesystem::path archive, bool tar);
    ~MediaIndex();
    MediaIndex(const MediaIndex&) = delete;
    MediaIndex& operator=(const MediaIndex&) = delete;

    /// The metadata map and content of a content id; absent when any piece is missing.
    std::optional<std::pair<Json, std::string>> lookup(const std::string& docid);

private:
    // One file: its name in one buffer for all names (an archive may hold
    // tens of thousands), and where its content is.
    struct Entry {
        uint32_t offset, size;
        uint32_t member;   // place among the TAR's headers
        bool sparse;       // a sparse member's bytes do not lie in one piece
        int64_t data = 0;  // where the content starts in the TAR
        int64_t length = 0;
    };

    std::string_view name_of(const Entry& e) const;
    std::vector<Entry>::const_iterator first_from(std::string_view name) const;
    void add(std::string_view name, Entry entry);
    std::string read(const Entry& e);
    static std::string read_file(const std::filesystem::path& path);
    std::string read_member(uint32_t member);
    void build();
    void list_folder();
    void list_members();

    std::filesystem::path m_archive;
    bool m_tar;
    bool m_built = false;
    int m_fd = -1;
    std::string m_names;
    std::vector<Entry> m_entries;
};

}  // namespace parlaverse::live
