// Reading the export archive's TAR: the messages.json member streamed, and
// the media files found by one pass over the headers.
#include "live/archive_tar.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "core/error.h"
#include "core/text.h"
#include "live/skype_export.h"

namespace fs = std::filesystem;

namespace parlaverse::live {

namespace {

constexpr const char* MESSAGES_MEMBER = "messages.json";

std::string archive_failure(archive* a, const std::string& what) {
    const char* why = archive_error_string(a);
    return what + (why ? std::string(": ") + why : std::string());
}

// Member names as the archive writes them, without a leading "./".
std::string member_name(archive_entry* entry) {
    const char* raw = archive_entry_pathname(entry);
    std::string name = raw ? raw : "";
    while (name.rfind("./", 0) == 0) name.erase(0, 2);
    return name;
}

// A plain TAR read with libarchive; no compression filters, so that nothing
// in an archive ever starts a decompressor program.
archive* open_tar(const fs::path& path) {
    archive* a = archive_read_new();
    if (!a) throw Error("MemoryError", "could not allocate archive reader");
    archive_read_support_format_tar(a);
    if (archive_read_open_filename(a, path.c_str(), 1 << 16) != ARCHIVE_OK) {
        archive_read_free(a);
        return nullptr;
    }
    return a;
}

bool next_header(archive* a, archive_entry** entry) {
    int rc = archive_read_next_header(a, entry);
    return rc == ARCHIVE_OK || rc == ARCHIVE_WARN;
}

}  // namespace

ArchiveBuf::ArchiveBuf(archive* a) : m_archive(a), m_buffer(1 << 16) {}

ArchiveBuf::~ArchiveBuf() { archive_read_free(m_archive); }

ArchiveBuf::int_type ArchiveBuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    la_ssize_t n = archive_read_data(m_archive, m_buffer.data(), m_buffer.size());
    if (n < 0) throw Error("OSError", archive_failure(m_archive, "Error reading archive"));
    if (n == 0) return traits_type::eof();
    setg(m_buffer.data(), m_buffer.data(), m_buffer.data() + n);
    return traits_type::to_int_type(*gptr());
}

MediaIndex::MediaIndex(fs::path archive, bool tar) : m_archive(std::move(archive)), m_tar(tar) {}

MediaIndex::~MediaIndex() {
    if (m_fd >= 0) ::close(m_fd);
}

std::optional<std::pair<Json, std::string>> MediaIndex::lookup(const std::string& docid) {
    if (docid.empty()) return std::nullopt;
    build();
    std::string meta_name = docid + ".json";
    auto meta = first_from(meta_name);
    if (meta == m_entries.end() || name_of(*meta) != meta_name) return std::nullopt;
    // The first name in order that starts with the prefix.
    std::string prefix = docid + ".1";
    auto content = first_from(prefix);
    if (content == m_entries.end() || name_of(*content).substr(0, prefix.size()) != prefix)
        return std::nullopt;
    auto json = parse_json(read(*meta));
    if (!json || !json->is_object() || json->empty()) return std::nullopt;
    return std::make_pair(std::move(*json), read(*content));
}

std::string_view MediaIndex::name_of(const Entry& e) const {
    return std::string_view(m_names).substr(e.offset, e.size);
}

std::vector<MediaIndex::Entry>::const_iterator MediaIndex::first_from(std::string_view name) const {
    return std::lower_bound(m_entries.begin(), m_entries.end(), name,
                            [&](const Entry& e, std::string_view n) { return name_of(e) < n; });
}

void MediaIndex::add(std::string_view name, Entry entry) {
    if (m_names.size() + name.size() > UINT32_MAX)
        throw Error("OSError", "too many media files in the archive");
    entry.offset = static_cast<uint32_t>(m_names.size());
    entry.size = static_cast<uint32_t>(name.size());
    m_entries.push_back(entry);
    m_names += name;
}

std::string MediaIndex::read(const Entry& e) {
    if (!m_tar) return read_file(m_archive.parent_path() / "media" / std::string(name_of(e)));
    if (e.sparse) return read_member(e.member);
    if (m_fd < 0) {
        m_fd = ::open(m_archive.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0)
            throw Error("OSError", "could not open " + m_archive.string() + ": " + std::strerror(errno));
    }
    std::string out(static_cast<size_t>(e.length), '\0');
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::pread(m_fd, out.data() + done, out.size() - done, static_cast<off_t>(e.data + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw Error("OSError", "Error reading archive: " + m_archive.string() + " ends early");
        done += static_cast<size_t>(n);
    }
    return out;
}

std::string MediaIndex::read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("OSError", "could not read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A member read through libarchive from the start: only for sparse
// members, which no export holds.
std::string MediaIndex::read_member(uint32_t member) {
    archive* a = open_tar(m_archive);
    if (!a) throw Error("OSError", "could not open " + m_archive.string());
    std::string out;
    archive_entry* entry = nullptr;
    try {
        for (uint32_t i = 0; next_header(a, &entry); ++i) {
            if (i != member) {
                archive_read_data_skip(a);
                continue;
            }
            char chunk[1 << 16];
            la_ssize_t n;
            while ((n = archive_read_data(a, chunk, sizeof chunk)) > 0)
                out.append(chunk, static_cast<size_t>(n));
            if (n < 0) throw Error("OSError", archive_failure(a, "Error reading archive"));
            break;
        }
    } catch (...) {
        archive_read_free(a);
        throw;
    }
    archive_read_free(a);
    return out;
}

void MediaIndex::build() {
    if (m_built) return;
    m_built = true;
    if (m_tar)
        list_members();
    else
        list_folder();
    // Sorted by name; of a name given twice, the last one counts. Sorted
    // and thinned in place: an archive may hold tens of thousands of
    // media files, and a second copy would double the index's peak.
    std::sort(m_entries.begin(), m_entries.end(), [&](const Entry& a, const Entry& b) {
        int order = name_of(a).compare(name_of(b));
        return order != 0 ? order < 0 : a.member < b.member;
    });
    size_t kept = 0;
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (i + 1 == m_entries.size() || name_of(m_entries[i]) != name_of(m_entries[i + 1]))
            m_entries[kept++] = m_entries[i];
    m_entries.resize(kept);
}

void MediaIndex::list_folder() {
    fs::path folder = m_archive.parent_path() / "media";
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        // Links could lead anywhere on the disk; only real files count.
        std::error_code sec;
        if (!fs::is_regular_file(entry.symlink_status(sec))) continue;
        add(entry.path().filename().string(), {});
    }
}

// Headers only: the data is skipped (a seek in a plain file), and what
// a lookup needs is read later from where it lies, never copied first.
void MediaIndex::list_members() {
    archive* a = open_tar(m_archive);
    if (!a) return;
    archive_entry* entry = nullptr;
    for (uint32_t member = 0; next_header(a, &entry); ++member) {
        std::string name = member_name(entry);
        // Only files directly in "media".
        if (archive_entry_filetype(entry) == AE_IFREG && name.rfind("media/", 0) == 0 &&
            name.find('/', 6) == std::string::npos && name.size() > 6) {
            Entry e{};
            e.member = member;
            e.sparse = archive_entry_sparse_count(entry) > 0;
            // With no filter, the bytes consumed so far end at the data.
            e.data = archive_filter_bytes(a, 0);
            e.length = archive_entry_size(entry);
            add(std::string_view(name).substr(6), e);
        }
        archive_read_data_skip(a);
    }
    archive_read_free(a);
}

// Opening and reading

std::unique_ptr<std::istream> export_open(const fs::path& path) {
    if (archive* a = open_tar(path)) {
        archive_entry* entry = nullptr;
        while (next_header(a, &entry)) {
            if (member_name(entry) == MESSAGES_MEMBER && archive_entry_filetype(entry) == AE_IFREG)
                return std::make_unique<ArchiveStream>(a);
            archive_read_data_skip(a);
        }
        archive_read_free(a);
    }
    auto file = std::make_unique<std::ifstream>(path, std::ios::binary);
    if (!*file) throw Error("FileNotFoundError", "No such file or directory: " + quote_repr(path.string()));
    return file;
}

}  // namespace parlaverse::live
