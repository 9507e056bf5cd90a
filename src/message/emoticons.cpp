/*
 * Looks up emoticons by key or by character sequence and loads their pictures from the archive.
 * The look-up maps are built from emoticon_table on first use and not changed afterwards. A
 * picture goes from emoticon_image to LazyFileImage::GetData, which on its first call asks
 * ZipLoader::read for the bytes and keeps them as Base64 text. GetData takes the image's lock
 * before the archive's, and read takes no image lock, so the two cannot deadlock.
 */
#include "message/emoticons.h"

#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "core/conf.h"
#include "core/log.h"
#include "core/text.h"

namespace parlaverse {

const EmoticonEntry* find_emoticon(const std::string& key) {
    // The map points into emoticon_table, whose entries must therefore stay in place; of two
    // entries with one key the first wins.
    static const std::map<std::string, const EmoticonEntry*> index = [] {
        std::map<std::string, const EmoticonEntry*> m;
        for (const auto& e : emoticon_table()) m.emplace(e.key, &e);
        return m;
    }();
    auto it = index.find(key);
    return it == index.end() ? nullptr : it->second;
}

const std::map<std::string, std::string>& emoticon_strings() {
    static const std::map<std::string, std::string> map = [] {
        std::map<std::string, std::string> m;
        for (const auto& e : emoticon_table())
            for (const auto& s : e.strings) m.insert_or_assign(s, e.key);
        return m;
    }();
    return map;
}

namespace {

// State shared by reset and read, which both hold the mutex while they touch it.
struct Archive {
    std::mutex mutex;
    bool opened = false;
    bool failed = false;
    std::string bytes;  // the whole archive; small, and read once
};

Archive& archive_state() {
    static Archive state;
    return state;
}

}  // namespace

void ZipLoader::reset() {
    auto& a = archive_state();
    std::lock_guard lock(a.mutex);
    a.opened = a.failed = false;
    a.bytes.clear();
}

std::optional<std::string> ZipLoader::read(const std::string& filename) {
    auto& a = archive_state();
    std::lock_guard lock(a.mutex);
    if (!a.opened) {
        // Set before the attempt, so a missing or empty file is logged once and not tried again
        // until reset.
        a.opened = true;
        std::string path = (conf::get_path("ResourceDirectory") / "emoticons.zip").string();
        std::ifstream in(path, std::ios::binary);
        std::ostringstream buffer;
        if (in) buffer << in.rdbuf();
        if (!in || buffer.str().empty()) {
            a.failed = true;
            log::error("Error loading emoticons from {}.", path);
        } else {
            a.bytes = buffer.str();
        }
    }
    if (a.failed) return std::nullopt;

    // Each call walks the archive afresh from its first entry, over the bytes kept in memory.
    std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
    archive_read_support_format_zip(reader.get());
    if (archive_read_open_memory(reader.get(), a.bytes.data(), a.bytes.size()) != ARCHIVE_OK) return std::nullopt;
    archive_entry* entry = nullptr;
    while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
        const char* name = archive_entry_pathname(entry);
        if (!name || filename != name) {
            archive_read_data_skip(reader.get());
            continue;
        }
        std::string data;
        char chunk[16384];
        la_ssize_t n;
        while ((n = archive_read_data(reader.get(), chunk, sizeof chunk)) > 0) data.append(chunk, static_cast<size_t>(n));
        // A negative count is a read error: the part read so far is dropped, not returned.
        if (n < 0) return std::nullopt;
        return data;
    }
    return std::nullopt;
}

std::string LazyFileImage::GetData() {
    std::lock_guard lock(m_mutex);
    if (!m_loaded) {
        m_loaded = true;
        auto bytes = ZipLoader::read(m_filename);
        if (bytes)
            m_data = b64encode(*bytes);
        else
            log::error("Error loading emoticon {}.", m_filename);
    }
    return m_data;
}

bool LazyFileImage::loaded() const {
    std::lock_guard lock(m_mutex);
    return m_loaded;
}

LazyFileImage* emoticon_image(const std::string& key) {
    // The pointers handed out stay valid because the map is not changed once built.
    static std::map<std::string, std::unique_ptr<LazyFileImage>> images = [] {
        std::map<std::string, std::unique_ptr<LazyFileImage>> m;
        for (const auto& e : emoticon_table()) m.emplace(e.key, std::make_unique<LazyFileImage>(e.image_name));
        return m;
    }();
    auto it = images.find(key);
    return it == images.end() ? nullptr : it->second.get();
}

}  // namespace parlaverse
