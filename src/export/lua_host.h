#pragma once
// Our binding to Lua 5.4 (its C API, no binding library). LuaState owns one
// lua_State with a fenced standard library: no os, io, package/require,
// debug, load, loadfile, dofile, print, collectgarbage or string.dump.
//
// Rules every C function given to Lua here follows:
// - it is wrapped by lua_guarded, so a C++ exception never crosses a Lua
//   frame: it is caught and raised as a Lua error that carries the exception,
//   and rethrown unchanged where C++ called into Lua;
// - while C++ objects with destructors are alive in it, it makes only Lua
//   calls that cannot raise an error (raw table access, pushes), because
//   lua_error leaves a frame by longjmp; an allocation failure inside Lua is
//   the one exception left, and costs at most a leak;
// - every call from C++ into Lua goes through protect (one lua_pcall), and
//   leaves the stack as it found it.
//
// Objects, sequences and functions reach Lua as full userdata (functions as
// C closures over one), each holding a shared_ptr. Those pushed while
// tracking is on are released by release_tracked(), so that a template run
// does not keep database records or cursors alive until the collector comes.

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>

#include "export/script_value.h"

struct lua_State;

namespace parlaverse {

class LuaState {
public:
    /// A fresh state with the fenced library subset.
    LuaState();
    ~LuaState();
    LuaState(const LuaState&) = delete;
    LuaState& operator=(const LuaState&) = delete;

    lua_State* get() const { return m_L; }
    /// The LuaState that owns L (or one of its coroutines).
    static LuaState& from(lua_State* L);

    /// Runs body(L) inside one protected call. A C++ exception from body, or
    /// a Lua error raised by the calls it makes, comes back here as an
    /// exception (Lua errors as Error "ScriptError", or "MemoryError"); the
    /// stack is reset to what it was.
    template <typename F>
    void protect(F&& body) {
        using Fn = std::remove_reference_t<F>;
        protect_impl(&body, [](void* fn, lua_State* L) { (*static_cast<Fn*>(fn))(L); });
    }

    /// Compiles and runs Lua code with the state's globals; the first result.
    /// Errors: Error("ScriptSyntaxError") for code that does not compile,
    /// Error("ScriptError") for errors raised by it, or the C++ exception a
    /// function it called threw.
    ScriptValue run(std::string_view code, std::string_view chunkname = "=script");
    /// Sets a global name of the state (pushed untracked: it stays).
    void set_global(std::string_view name, const ScriptValue& value);

    /// Pushes a value; objects, sequences and functions become userdata.
    static void push(lua_State* L, const ScriptValue& value);
    /// The value at a stack index: tables become lists (a proper sequence)
    /// or maps; our userdata give back their object, sequence or function.
    /// Throws Error("ScriptError") for Lua functions and other values C++
    /// cannot hold, and for tables nested deeper than 100 levels.
    static ScriptValue to_value(lua_State* L, int index);
    /// The text form of the value at index as templates write it (see
    /// script_text); other values as Lua's tostring gives them. May call a
    /// __tostring metamethod: only from a frame without live C++ objects.
    static void append_text(lua_State* L, int index, std::string& out);
    /// The object or sequence of our userdata at index, or null for any other
    /// value. Throws Error("ScriptError") for one whose run has ended.
    static const ScriptObject* object_at(lua_State* L, int index);
    static ScriptSequence* sequence_at(lua_State* L, int index);

    /// While on, userdata pushed are tracked, and release_tracked() drops
    /// what each holds (the userdata stays, and says so when used).
    void set_tracking(bool on) { m_tracking = on; }
    void release_tracked();

    /// A place for the owner's per-call data (a template run keeps its
    /// output there), reachable from C functions through from(L).
    void* context() const { return m_context; }
    void set_context(void* context) { m_context = context; }

    /// A string buffer for C functions, so that a text they build and push
    /// is not a local that an allocation error in Lua would skip.
    std::string& scratch() { return m_scratch; }

    // Used by lua_guarded.
    void keep_exception(std::exception_ptr e) noexcept { m_pending = std::move(e); }
    static int raise_kept(lua_State* L);

    struct Box;

private:
    void protect_impl(void* fn, void (*call)(void*, lua_State*));
    static int protect_trampoline(lua_State* L);
    void link(Box* box);
    static void unlink(Box* box);

    lua_State* m_L = nullptr;
    std::exception_ptr m_pending;
    bool m_tracking = false;
    Box* m_tracked = nullptr;  // head of the intrusive list of tracked boxes
    void* m_context = nullptr;
    std::string m_scratch;
    size_t m_held = 0;  // held_bytes of objects pushed since the last collection step
};

/// Wraps a C function body that may throw: its C++ exception becomes a Lua
/// error carrying it. Body returns its number of results, as a lua_CFunction.
template <int (*Body)(lua_State*)>
int lua_guarded(lua_State* L) noexcept {
    int results = -1;
    try {
        results = Body(L);
    } catch (...) {
        LuaState::from(L).keep_exception(std::current_exception());
    }
    // Nothing with a destructor is alive here, so the longjmp is harmless.
    if (results < 0) return LuaState::raise_kept(L);
    return results;
}

/// Throws what a failed Lua call left at index: the C++ exception it
/// carries, else Error(kind, Lua's message).
[[noreturn]] void lua_throw_error(lua_State* L, int index, const char* kind);

/// Sets the value of the field name of the table at index (raw, no metamethods).
void lua_set_field_raw(lua_State* L, int index, std::string_view name, const ScriptValue& value);

}  // namespace parlaverse
