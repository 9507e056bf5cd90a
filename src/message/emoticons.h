#pragma once
// Emoticons: the table of keys, titles and the character sequences that
// stand for them, and their pictures, loaded lazily from "emoticons.zip" in
// the resource folder.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace parlaverse {

struct EmoticonEntry {
    std::string key;
    std::string title;
    std::vector<std::string> strings;  // in their fixed order
    std::string image_name;            // entry name in the archive
};

/// Every emoticon, ordered by key.
const std::vector<EmoticonEntry>& emoticon_table();
/// The entry of a key, or null.
const EmoticonEntry* find_emoticon(const std::string& key);
/// Character sequence to key; a sequence listed by several entries belongs
/// to the last of them in table order.
const std::map<std::string, std::string>& emoticon_strings();

/// Reads entries of the emoticon archive; the archive is opened once per run.
class ZipLoader {
public:
    /// The bytes of one entry, or absent.
    static std::optional<std::string> read(const std::string& filename);
    /// Forgets the opened archive (for tests that point the resource folder elsewhere).
    static void reset();
};

/// One emoticon picture, read from the archive on first use and kept; a
/// failed load is remembered and never retried.
class LazyFileImage {
public:
    explicit LazyFileImage(std::string filename) : m_filename(std::move(filename)) {}
    /// Base64 text of the picture file, empty when it cannot be loaded.
    std::string GetData();
    /// Whether a load was attempted.
    bool loaded() const;

private:
    std::string m_filename;
    mutable std::mutex m_mutex;
    bool m_loaded = false;
    std::string m_data;
};

/// The picture of a key, or null for an unknown key.
LazyFileImage* emoticon_image(const std::string& key);

}  // namespace parlaverse
