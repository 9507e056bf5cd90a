#pragma once
// Text written once and read back once, kept in memory while small and moved
// into a file once it grows past a limit, so memory stays bounded whatever
// its size. The file is created only then, and removed with the buffer.

#include <filesystem>
#include <fstream>
#include <istream>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>

namespace parlaverse {

class SpillBuffer final : public std::streambuf {
public:
    static constexpr size_t DEFAULT_LIMIT = size_t(4) << 20;

    /// spill_path: the file to use past limit bytes.
    explicit SpillBuffer(std::filesystem::path spill_path, size_t limit = DEFAULT_LIMIT);
    ~SpillBuffer() override;
    SpillBuffer(const SpillBuffer&) = delete;
    SpillBuffer& operator=(const SpillBuffer&) = delete;

    bool spilled() const { return m_spilled; }
    /// Ends the writing; throws Error("OSError") when the file could not be written.
    void finish();
    /// The text written, for reading once after finish.
    std::shared_ptr<std::istream> reader();

protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override;
    int_type overflow(int_type ch) override;

private:
    void spill();

    std::filesystem::path m_path;
    size_t m_limit;
    std::string m_memory;
    std::optional<std::ofstream> m_file;
    bool m_spilled = false;
};

}  // namespace parlaverse
