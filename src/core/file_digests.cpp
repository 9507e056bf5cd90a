/*
 * Reads a file block by block and feeds each block to two GLib checksums, so both digests cost one
 * pass over the file. The outcome is either an error text with empty digests or both digests.
 */
#include "core/file_digests.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace parlaverse {

FileDigests file_digests(const std::filesystem::path& path, const std::atomic<bool>& stop) {
    FileDigests result;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        result.error = std::strerror(errno);
        return result;
    }
    GChecksum* sha1 = g_checksum_new(G_CHECKSUM_SHA1);
    GChecksum* md5 = g_checksum_new(G_CHECKSUM_MD5);
    std::vector<unsigned char> buffer(1048576);
    // The flag is looked at between blocks, so a read under way finishes first.
    while (!stop) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // Taken at once, before close() can change errno.
            result.error = std::strerror(errno);
            break;
        }
        if (got == 0) break;
        g_checksum_update(sha1, buffer.data(), got);
        g_checksum_update(md5, buffer.data(), got);
    }
    ::close(fd);
    if (result.error.empty()) {
        // The checksum owns the returned string, so it is copied into the result before the
        // checksum is freed.
        result.sha1 = g_checksum_get_string(sha1);
        result.md5 = g_checksum_get_string(md5);
    }
    g_checksum_free(sha1);
    g_checksum_free(md5);
    return result;
}

}  // namespace parlaverse
