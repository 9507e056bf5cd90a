/*
 * Turns exceptions into text in layers: error_kind picks the name, format_exc adds the message,
 * and append_chain repeats that for each nested exception to build a trace. The two functions for
 * the current exception rethrow it to get a typed reference and then use the same path.
 */
#include "core/error.h"

#include <cxxabi.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <typeinfo>

namespace parlaverse {

namespace {

std::string demangle(const char* name) {
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence the release through std::free.
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                               std::free);
    // A name that cannot be demangled is used raw.
    std::string text = (status == 0 && out) ? out.get() : name;
    // Keep the unqualified class name: "std::runtime_error" reads "runtime_error".
    auto pos = text.rfind("::");
    return pos == std::string::npos ? text : text.substr(pos + 2);
}

void append_chain(const std::exception& e, std::string& out) {
    if (!out.empty()) out += "\n";
    out += format_exc(e);
    try {
        // Does nothing when the exception carries no nested one, which ends the recursion.
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        append_chain(inner, out);
    } catch (...) {
        out += "\nunknown error";
    }
}

}  // namespace

bool is_storage_errno(int code) noexcept {
    switch (code) {
        case ENOSPC:
        case EDQUOT:
        case EIO:
        case EROFS:
            return true;
        default:
            return false;
    }
}

std::string error_kind(const std::exception& e) {
    // An Error names itself, so this test comes before those by type; filesystem errors share the
    // kind of OsError.
    if (auto* err = dynamic_cast<const Error*>(&e)) return err->kind();
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "MemoryError";
    if (dynamic_cast<const std::filesystem::filesystem_error*>(&e)) return "OSError";
    return demangle(typeid(e).name());
}

std::string format_exc(const std::exception& e) {
    std::string kind = error_kind(e);
    std::string message = e.what();
    // A message that merely repeats the raw type name would add nothing to the kind.
    if (message.empty() || message == typeid(e).name()) return kind;
    return kind + ": " + message;
}

std::string format_trace(const std::exception& e) {
    std::string out;
    append_chain(e, out);
    return out;
}

std::string format_current_exc() {
    try {
        // Call this only while an exception is being handled; a bare throw without one ends the
        // program through std::terminate.
        throw;
    } catch (const std::exception& e) {
        return format_exc(e);
    } catch (...) {
        return "unknown error";
    }
}

std::string format_current_trace() {
    try {
        throw;
    } catch (const std::exception& e) {
        return format_trace(e);
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace parlaverse
