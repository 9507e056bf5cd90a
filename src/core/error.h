#pragma once
// Failures are exceptions that carry a kind name ("DatabaseError",
// "FileNotFoundError", ...) besides their message, so that runners can print
// the one-line "Kind: message" form and the log can show the whole chain.

#include <exception>
#include <stdexcept>
#include <string>

namespace parlaverse {

class Error : public std::runtime_error {
public:
    Error(std::string kind, const std::string& message)
        : std::runtime_error(message), m_kind(std::move(kind)) {}
    const std::string& kind() const noexcept { return m_kind; }

private:
    std::string m_kind;
};

/// A failure of the operating system: kind "OSError", with its errno value
/// kept so that callers can tell a full disk from a missing file.
class OsError : public Error {
public:
    OsError(int code, const std::string& message) : Error("OSError", message), m_code(code) {}
    int code() const noexcept { return m_code; }

private:
    int m_code;
};

/// Whether an errno value says the storage itself failed: no room (disk or
/// quota), an input/output error, a read-only file system. A file too large
/// for its file system (EFBIG) is that file's failure alone.
bool is_storage_errno(int code) noexcept;

/// The kind name of any exception: an Error's own, else a readable type name.
std::string error_kind(const std::exception& e);

/// One-line text of an error: "Kind: message", or "Kind" when it has no message.
std::string format_exc(const std::exception& e);

/// The error and every error nested in it (std::throw_with_nested), one
/// "Kind: message" line each, outermost first: what the log shows as trace.
std::string format_trace(const std::exception& e);

/// format_exc and format_trace for the exception currently being handled.
std::string format_current_exc();
std::string format_current_trace();

}  // namespace parlaverse
