/*
 * Turns template text into output by translating it to Lua code, compiling that to bytecode and
 * running it in a per-thread Lua state. Constructing a Template does the first two steps through
 * process-wide caches; expand and stream do the third through Template::run, which borrows a
 * runner, fills a fresh namespace and calls the chunk. Functions the chunk calls reach their
 * Template::Run through the Lua state's context and append to its pending text. That text passes
 * through postprocess once at the end (expand), or in chunks that are then encoded and handed to
 * the sink (stream).
 */
#include "export/template.h"

#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <lua.hpp>
#include <memory>
#include <mutex>
#include <ostream>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error.h"
#include "core/text.h"
#include "export/lua_host.h"
#include "export/template_helpers.h"
#include "export/template_translate.h"

namespace parlaverse {

namespace {

struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using NameSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;

// A compiled chunk: Lua bytecode, loaded once into each Lua state that runs it.
struct Compiled {
    // Key of the loaded chunk in each Lua state's table under FUNCS_KEY. Ids start at 1 and are
    // handed out under the cache lock, so two chunks cannot share one.
    uint64_t id;
    std::string bytecode;
};

}  // namespace

struct Template::Translation {
    std::string code;
    // Points into the compiled cache, which never drops an entry, so the pointer holds for the
    // life of the process. Texts that translate to the same Lua code share it.
    const Compiled* compiled;
};

namespace {

// The two process-wide caches: (text, escape) to translation, and Lua code
// to compiled chunk. Never emptied; entries never move.
struct Caches {
    std::shared_mutex mutex;
    std::unordered_map<std::string, std::unique_ptr<Template::Translation>, StringHash, std::equal_to<>>
        translations[2];
    std::unordered_map<std::string, std::unique_ptr<Compiled>, StringHash, std::equal_to<>> compiled;
    uint64_t next_id = 1;
};

Caches& caches() {
    static auto* instance = new Caches;  // lives as long as the process, like the templates
    return *instance;
}

// Values registered for every template; runners copy them when the version
// has moved on.
struct Globals {
    std::mutex mutex;
    // Starts at 1 while a new runner holds 0, so the first refresh in each runner always copies
    // the entries.
    std::atomic<uint64_t> version{1};
    ScriptMap entries = template_detail::default_globals();
};

Globals& globals() {
    static auto* instance = new Globals;
    return *instance;
}

// Registry keys.
const char FUNCS_KEY = 0;       // compiled id -> loaded chunk
// The registry is indexed by the address of these variables and their values are never read. Each
// needs its own variable, or two tables would overwrite each other.
const char NS_MT_KEY = 0;       // metatable of every namespace
const char INTERNALS_KEY = 0;   // the functions each chunk receives
const char CURRENT_NS_KEY = 0;  // the namespace of the running template
const char BASE_KEY = 0;        // registered values and the Lua library

// Lua side of for loops: "for x in xs" works on tables, objects, lazy
// sequences, strings (by character) and iterator functions alike.
constexpr std::string_view PRELUDE = R"lua(
local udkind, type, unpack, pairs, next, gmatch, charpattern, error = ...
local function iter(n, x, s, c)
  local t = type(x)
  if t == "function" then return x, s, c end
  if t == "table" then
    if x[1] == nil and next(x) ~= nil then return next, x, nil end
    local i = 0
    return function()
      i = i + 1
      local v = x[i]
      if n > 1 and type(v) == "table" then return unpack(v, 1, n) end
      return v
    end
  end
  if t == "userdata" then
    local kind = udkind(x)
    if kind == "sequence" then
      if n == 1 then return x end
      return function()
        local v = x()
        if type(v) == "table" then return unpack(v, 1, n) end
        return v
      end
    elseif kind == "map" then
      return pairs(x)
    elseif kind == "list" then
      local i, size = 0, #x
      return function()
        if i >= size then return nil end
        i = i + 1
        local v = x[i]
        if n > 1 and type(v) == "table" then return unpack(v, 1, n) end
        return v
      end
    end
  elseif t == "string" then
    return gmatch(x, charpattern)
  end
  error("cannot loop over a " .. t .. " value", 2)
end
local function enumerate(xs, start)
  local f, s, c = iter(1, xs)
  local i = (start or 1) - 1
  return function()
    local v = f(s, c)
    if v == nil then return nil end
    c = v
    i = i + 1
    return i, v
  end
end
return iter, enumerate
)lua";

// Works byte by byte, which suits UTF-8 because the bytes of a multi-byte character are all 0x80
// or higher and match no case. Text that is already escaped gets escaped again.
void append_escaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
}

// Counts the bytes that start a character by skipping UTF-8 continuation bytes, whose top two bits
// are 10. The three bytes 61 C3 A9 count as 2, because A9 is a continuation.
int64_t count_chars(std::string_view text) {
    int64_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Output encoding of stream: UTF-8 (or none) as it is, others through iconv.
class Encoder {
public:
    explicit Encoder(std::string_view encoding) : m_name(encoding) {
        std::string key;
        for (char c : ascii_lower(encoding))
            if (c != '-' && c != '_') key += c;
        if (key.empty() || key == "utf8") return;
        // iconv knows Latin-1 by its standard's name only.
        std::string name = key == "latin1" || key == "l1" ? "ISO-8859-1" : m_name;
        m_cd = iconv_open(name.c_str(), "UTF-8");
        if (m_cd == reinterpret_cast<iconv_t>(-1)) {
            m_cd = nullptr;
            throw Error("LookupError", "unknown encoding: " + m_name);
        }
    }
    ~Encoder() {
        if (m_cd) iconv_close(m_cd);
    }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // The returned view points at text itself or at m_out, so it holds only until the next call or
    // until text goes away.
    std::string_view encode(std::string_view text) {
        if (!m_cd) return text;
        m_out.resize(text.size() * 4 + 16);
        char* in = const_cast<char*>(text.data());
        size_t in_left = text.size();
        char* out = m_out.data();
        size_t out_left = m_out.size();
        // Puts the converter back in its initial state, since an earlier call may have stopped
        // halfway with an error.
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        while (in_left > 0) {
            if (iconv(m_cd, &in, &in_left, &out, &out_left) != static_cast<size_t>(-1)) continue;
            if (errno == E2BIG) {
                // iconv has already moved in and in_left past what it converted, so the loop goes
                // on from there. The output pointer must be rebuilt from the used count because
                // resize may move the buffer.
                size_t used = m_out.size() - out_left;
                m_out.resize(m_out.size() * 2);
                out = m_out.data() + used;
                out_left = m_out.size() - used;
                continue;
            }
            throw Error("UnicodeEncodeError", "the encoding " + m_name + " cannot write the character " +
                                                  describe(std::string_view(in, in_left)));
        }
        // The shift back to the initial state, for encodings that have one.
        if (iconv(m_cd, nullptr, nullptr, &out, &out_left) == static_cast<size_t>(-1))
            throw Error("UnicodeEncodeError", "the text does not end properly in the encoding " + m_name);
        m_out.resize(m_out.size() - out_left);
        return m_out;
    }

private:
    static std::string describe(std::string_view rest) {
        size_t n = 1;
        while (n < rest.size() && n < 4 && (static_cast<unsigned char>(rest[n]) & 0xC0) == 0x80) ++n;
        return quote_repr(rest.substr(0, n));
    }

    std::string m_name;
    iconv_t m_cd = nullptr;
    std::string m_out;
};

}  // namespace

// What one run of a template writes to, and the names it has bound.
struct Template::Run {
    explicit Run(Template* owner_) : owner(owner_) {}

    Template* owner;
    std::string pending;  // all output (expand), or what is not yet written (stream)
    int64_t pending_chars = 0;
    bool streaming = false;
    const ByteSink* sink = nullptr;
    // Counted in characters, not bytes. Below 1, every echo that leaves pending text is written at
    // once.
    int64_t buffer_size = 0;
    Encoder* encoder = nullptr;
    std::exception_ptr fatal;  // a failed write: no template code may catch it
    NameSet bound;             // names bound to nil by the caller, and names the template assigned
    // Held through pointers so that a reference from take_buffer stays valid when a second take
    // makes the vector grow, as can happen in escape_fn.
    std::vector<std::unique_ptr<std::string>> buffers;
    size_t buffers_used = 0;

    // Scratch strings owned here rather than by Lua frames, whose locals a
    // Lua error would skip; one not given back (an error in between) is
    // simply not reused in this run.
    std::string& take_buffer() {
        if (buffers_used == buffers.size()) buffers.push_back(std::make_unique<std::string>());
        std::string& buffer = *buffers[buffers_used++];
        buffer.clear();
        return buffer;
    }
    // Only the count goes down, so buffers come back in reverse order of taking and stay allocated
    // for the next take.
    void give_back_buffer() { --buffers_used; }

    void after_echo(size_t before) {
        // Only the part added by this echo is counted. With buffer_size 10, ten pending characters
        // wait and an eleventh sends all of them out.
        pending_chars += count_chars(std::string_view(pending).substr(before));
        if (pending.empty() || (buffer_size >= 1 && pending_chars <= buffer_size)) return;
        try {
            flush(false);
        } catch (...) {
            // Template code can catch errors with pcall, so the failure is kept here: echo_impl
            // throws it again on the next echo, and Template::run does so once the chunk has
            // returned.
            fatal = std::current_exception();
            throw;
        }
    }

    void flush(bool final) {
        // Post-processing sees UTF-8 text and comes before encoding. While streaming, each chunk
        // is processed alone, so a callback cannot count on seeing the whole output.
        std::string text = owner->postprocess(std::move(pending), final);
        pending = std::string();
        pending_chars = 0;
        if (text.empty()) return;
        (*sink)(encoder ? encoder->encode(text) : std::string_view(text));
    }
};

namespace {

Template::Run& current_run(lua_State* L) {
    auto* run = static_cast<Template::Run*>(LuaState::from(L).context());
    if (!run) throw Error("TemplateError", "no template is running");
    return *run;
}

int echo_impl(lua_State* L, bool escaped) {
    Template::Run& run = current_run(L);
    if (run.fatal) std::rethrow_exception(run.fatal);
    size_t before = run.pending.size();
    if (escaped) {
        std::string& text = run.take_buffer();
        LuaState::append_text(L, 1, text);
        append_escaped(run.pending, text);
        run.give_back_buffer();
    } else {
        LuaState::append_text(L, 1, run.pending);
    }
    if (run.streaming) run.after_echo(before);
    return 0;
}

int echo_fn(lua_State* L) { return echo_impl(L, false); }
int echo_escaped_fn(lua_State* L) { return echo_impl(L, true); }

int escape_fn(lua_State* L) {
    Template::Run& run = current_run(L);
    std::string& text = run.take_buffer();
    LuaState::append_text(L, 1, text);
    std::string& escaped = run.take_buffer();
    append_escaped(escaped, text);
    lua_pushlstring(L, escaped.data(), escaped.size());
    run.give_back_buffer();
    run.give_back_buffer();
    return 1;
}

bool is_bound(Template::Run& run, lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TSTRING) return false;
    size_t size = 0;
    const char* name = lua_tolstring(L, index, &size);
    return run.bound.contains(std::string_view(name, size));
}

// The value of name in the table under key in the registry, left on the stack.
int raw_lookup(lua_State* L, const void* key, int name) {
    lua_rawgetp(L, LUA_REGISTRYINDEX, key);
    lua_pushvalue(L, name);
    // Raw access skips the namespace's __index, which would otherwise find base values and hide
    // whether the name is set in the namespace itself.
    int type = lua_rawget(L, -2);
    lua_remove(L, -2);
    return type;
}

// get(name, default) looks in the namespace, then among names bound to nil, then in the base, and
// only then falls back to the default. If the caller passed title as nil, get("title", "x") gives
// nil, even when a registered value has that name.
int get_fn(lua_State* L) {
    Template::Run& run = current_run(L);
    lua_settop(L, 2);
    if (raw_lookup(L, &CURRENT_NS_KEY, 1) != LUA_TNIL) return 1;
    lua_pop(L, 1);
    if (is_bound(run, L, 1)) {
        lua_pushnil(L);
        return 1;
    }
    if (raw_lookup(L, &BASE_KEY, 1) != LUA_TNIL) return 1;
    lua_pop(L, 1);
    lua_pushvalue(L, 2);
    return 1;
}

int isdef_fn(lua_State* L) {
    Template::Run& run = current_run(L);
    lua_settop(L, 1);
    bool defined = is_bound(run, L, 1) || raw_lookup(L, &CURRENT_NS_KEY, 1) != LUA_TNIL ||
                   raw_lookup(L, &BASE_KEY, 1) != LUA_TNIL;
    lua_settop(L, 1);
    lua_pushboolean(L, defined);
    return 1;
}

int setopt_fn(lua_State* L) {
    Template::Run& run = current_run(L);
    if (lua_type(L, 1) != LUA_TSTRING)
        throw Error("TemplateError", "setopt: the option name must be a string");
    std::string name = lua_tostring(L, 1);
    ScriptValue value;
    try {
        value = LuaState::to_value(L, 2);
    } catch (const Error&) {
        // A function made by the template lives in one Lua state and one run;
        // the option outlives both.
        throw Error("TemplateError",
                    "setopt: " + name + " takes functions the program provides, not template code");
    }
    // The option is set on the Template, not on the run, so it stays for later runs. A new strip
    // or postprocess setting also reaches this run: expand applies it to the whole output, stream
    // from the next flush on.
    run.owner->setopt(name, value);
    return 0;
}

// Assignments to new names at the top level of a template land in its
// namespace; they are noted so that isdef sees even those set to nil.
int ns_newindex(lua_State* L) {
    Template::Run& run = current_run(L);
    if (lua_type(L, 2) == LUA_TSTRING) {
        size_t size = 0;
        const char* name = lua_tolstring(L, 2, &size);
        run.bound.emplace(name, size);
    }
    lua_settop(L, 3);
    // Lua calls __newindex only for keys the table lacks, so a plain set here would call this
    // function again without end.
    lua_rawset(L, 1);
    return 0;
}

// Names the kind of loop the prelude runs over a host value. An object that lists no keys counts
// as a list, so it is looped by position and length. Nil for anything else makes the prelude raise
// its error.
int udkind_fn(lua_State* L) {
    if (LuaState::sequence_at(L, 1)) {
        lua_pushliteral(L, "sequence");
    } else if (const ScriptObject* object = LuaState::object_at(L, 1)) {
        if (object->keys().empty())
            lua_pushliteral(L, "list");
        else
            lua_pushliteral(L, "map");
    } else {
        lua_pushnil(L);
    }
    return 1;
}

// Called by lua_dump from C code, which an exception must not cross. A failure becomes a nonzero
// result, which ends the dump and which compile turns into bad_alloc.
int dump_writer(lua_State*, const void* data, size_t size, void* out) noexcept {
    try {
        static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
        return 0;
    } catch (...) {
        return 1;
    }
}

void set_function(lua_State* L, int table, const char* name, lua_CFunction fn) {
    lua_pushstring(L, name);
    lua_pushcfunction(L, fn);
    lua_rawset(L, table);
}

// One Lua state prepared for templates.
class Runner {
public:
    Runner() {
        m_lua.protect([](lua_State* L) {
            lua_pushglobaltable(L);
            int base = lua_gettop(L);
            lua_pushnil(L);
            lua_setfield(L, base, "_G");  // the shared base stays out of reach of templates
            lua_pushvalue(L, base);
            lua_rawsetp(L, LUA_REGISTRYINDEX, &BASE_KEY);

            if (luaL_loadbufferx(L, PRELUDE.data(), PRELUDE.size(), "=prelude", "t") != LUA_OK)
                lua_throw_error(L, -1, "TemplateError");
            // The values pushed from here must match the order of the prelude's first local line:
            // eight arguments, ending with error. Each library table is removed once its member is
            // out, so that only arguments stay above the prelude.
            lua_pushcfunction(L, lua_guarded<udkind_fn>);
            lua_getfield(L, base, "type");
            lua_getfield(L, base, "table");
            lua_getfield(L, -1, "unpack");
            lua_remove(L, -2);
            lua_getfield(L, base, "pairs");
            lua_getfield(L, base, "next");
            lua_getfield(L, base, "string");
            lua_getfield(L, -1, "gmatch");
            lua_remove(L, -2);
            lua_getfield(L, base, "utf8");
            lua_getfield(L, -1, "charpattern");
            lua_remove(L, -2);
            lua_getfield(L, base, "error");
            if (lua_pcall(L, 8, 2, 0) != LUA_OK) lua_throw_error(L, -1, "TemplateError");
            int iter = lua_gettop(L) - 1;
            lua_setfield(L, base, "enumerate");

            // Positions 1 to 5 are the raw echo, the escaping echo, iter, pcall and error.
            // Template::run passes them to the chunk in this order, so a change here must be
            // matched in the translated code.
            lua_createtable(L, 5, 0);
            lua_pushcfunction(L, lua_guarded<echo_fn>);
            lua_rawseti(L, -2, 1);
            lua_pushcfunction(L, lua_guarded<echo_escaped_fn>);
            lua_rawseti(L, -2, 2);
            lua_pushvalue(L, iter);
            lua_rawseti(L, -2, 3);
            lua_getfield(L, base, "pcall");
            lua_rawseti(L, -2, 4);
            lua_getfield(L, base, "error");
            lua_rawseti(L, -2, 5);
            lua_rawsetp(L, LUA_REGISTRYINDEX, &INTERNALS_KEY);

            lua_createtable(L, 0, 2);
            lua_pushvalue(L, base);
            lua_setfield(L, -2, "__index");
            lua_pushcfunction(L, lua_guarded<ns_newindex>);
            lua_setfield(L, -2, "__newindex");
            lua_rawsetp(L, LUA_REGISTRYINDEX, &NS_MT_KEY);

            lua_newtable(L);
            lua_rawsetp(L, LUA_REGISTRYINDEX, &FUNCS_KEY);
        });
    }

    LuaState& lua() { return m_lua; }

    // Copies the registered values into the base when they changed.
    void refresh_globals() {
        Globals& g = globals();
        if (g.version.load(std::memory_order_acquire) == m_version) return;
        ScriptMap entries;
        uint64_t version = 0;
        {
            std::lock_guard lock(g.mutex);
            entries = g.entries;
            version = g.version.load();
        }
        // Tracked values are released when a run ends. These must stay in the base across runs, so
        // tracking is off while they go in.
        m_lua.set_tracking(false);
        m_lua.protect([&](lua_State* L) {
            lua_rawgetp(L, LUA_REGISTRYINDEX, &BASE_KEY);
            for (const auto& [name, value] : entries) lua_set_field_raw(L, -1, name, value);
            lua_pop(L, 1);
        });
        m_version = version;
    }

private:
    LuaState m_lua;
    uint64_t m_version = 0;
};

// Runners of this thread; runs nest (a helper may expand another template),
// and each nested run takes the next free runner.
class RunnerPool {
public:
    // Runners sit behind pointers, so the reference given to an outer run stays valid when a
    // nested run makes the vector grow.
    Runner& acquire() {
        if (m_used == m_runners.size()) m_runners.push_back(std::make_unique<Runner>());
        return *m_runners[m_used++];
    }
    void release() { --m_used; }

private:
    std::vector<std::unique_ptr<Runner>> m_runners;
    size_t m_used = 0;
};

RunnerPool& runner_pool() {
    thread_local RunnerPool pool;
    return pool;
}

class RunnerLease {
public:
    RunnerLease() : m_runner(runner_pool().acquire()) {}
    ~RunnerLease() { runner_pool().release(); }
    RunnerLease(const RunnerLease&) = delete;
    RunnerLease& operator=(const RunnerLease&) = delete;
    Runner& operator*() { return m_runner; }
    Runner* operator->() { return &m_runner; }

private:
    Runner& m_runner;
};

// Leaves the chunk on the stack, loading it into this state the first time.
void push_chunk(lua_State* L, const Compiled& compiled) {
    lua_rawgetp(L, LUA_REGISTRYINDEX, &FUNCS_KEY);
    auto id = static_cast<lua_Integer>(compiled.id);
    if (lua_rawgeti(L, -1, id) != LUA_TFUNCTION) {
        lua_pop(L, 1);
        if (luaL_loadbufferx(L, compiled.bytecode.data(), compiled.bytecode.size(), "=template", "b") !=
            LUA_OK)
            lua_throw_error(L, -1, "TemplateSyntaxError");
        lua_pushvalue(L, -1);
        lua_rawseti(L, -3, id);
    }
    lua_remove(L, -2);
}

std::string compile(const std::string& code) {
    std::string bytecode;
    RunnerLease runner;
    runner->lua().protect([&](lua_State* L) {
        if (luaL_loadbufferx(L, code.data(), code.size(), "=template", "t") != LUA_OK)
            lua_throw_error(L, -1, "TemplateSyntaxError");
        // Debug information stays: error messages name template lines.
        if (lua_dump(L, dump_writer, &bytecode, 0) != 0) throw std::bad_alloc();
        lua_pop(L, 1);
    });
    return bytecode;
}

// Looks the text up, then translates it, then looks the Lua code up, and compiles only when that
// is new too. Two texts with the same Lua code thus share one compiled chunk. A failed translation
// or compile throws before anything is stored, so the next try starts over.
const Template::Translation* translation_for(std::string_view text, bool escape) {
    Caches& c = caches();
    auto& translations = c.translations[escape ? 1 : 0];
    {
        std::shared_lock lock(c.mutex);
        auto it = translations.find(text);
        if (it != translations.end()) return it->second.get();
    }
    // Translating and compiling happen outside the lock; a thread that loses
    // the race to insert uses the winner's entry.
    std::string code = template_detail::translate(text, escape);
    const Compiled* compiled = nullptr;
    {
        std::shared_lock lock(c.mutex);
        auto it = c.compiled.find(code);
        if (it != c.compiled.end()) compiled = it->second.get();
    }
    if (!compiled) {
        std::string bytecode = compile(code);
        // This lock ends with the block. The mutex is not recursive, so keeping it until the
        // second exclusive lock below would deadlock.
        std::unique_lock lock(c.mutex);
        auto it = c.compiled.find(code);
        if (it == c.compiled.end()) {
            auto entry = std::make_unique<Compiled>(Compiled{c.next_id++, std::move(bytecode)});
            it = c.compiled.emplace(code, std::move(entry)).first;
        }
        compiled = it->second.get();
    }
    std::unique_lock lock(c.mutex);
    auto it = translations.find(text);
    if (it == translations.end()) {
        auto entry =
            std::make_unique<Template::Translation>(Template::Translation{std::move(code), compiled});
        it = translations.emplace(std::string(text), std::move(entry)).first;
    }
    return it->second.get();
}

// The lambda shares ownership of the script function, so it can outlive the value. The result is
// taken as text, and a callback that returns nil therefore empties the output.
PostProcess script_postprocess(const ScriptValue& value) {
    if (!value.is_function() || !value.as_function())
        throw Error("TemplateError", "setopt: postprocess takes a function, a list of functions, or nil");
    return [fn = value.as_function()](std::string text) {
        ScriptValue arg(std::move(text));
        return (*fn)(ScriptArgs(&arg, 1)).text();
    };
}

}  // namespace

Template::Template(std::string_view text, bool strip, bool escape, std::vector<PostProcess> postprocess)
    : m_translation(translation_for(text, escape)), m_options{strip, escape, std::move(postprocess)} {}

Template::Template(std::string_view text, bool strip, bool escape, PostProcess postprocess)
    : Template(text, strip, escape, std::vector<PostProcess>{std::move(postprocess)}) {}

const std::string& Template::lua_code() const { return m_translation->code; }

void Template::setopt(std::string_view name, const ScriptValue& value) {
    if (name == "strip") {
        m_options.strip = value.truthy();
    } else if (name == "escape") {
        m_options.escape = value.truthy();
    } else if (name == "postprocess") {
        // The new list is built completely before it replaces the old one, so a bad item throws
        // with the former callbacks still in place. Nil leaves the list empty and so removes them
        // all.
        std::vector<PostProcess> callbacks;
        if (value.is_list()) {
            for (const auto& item : value.as_list()) callbacks.push_back(script_postprocess(item));
        } else if (!value.is_nil()) {
            callbacks.push_back(script_postprocess(value));
        }
        m_options.postprocess = std::move(callbacks);
    } else {
        throw Error("TemplateError", "unknown template option " + quote_repr(name));
    }
}

std::string Template::postprocess(std::string text, bool final) const {
    if (m_options.strip) text = strip_output(text, final);
    for (const auto& callback : m_options.postprocess)
        if (callback) text = callback(std::move(text));
    return text;
}

void Template::run(Run& state, const ScriptMap& ns, const ScriptMap& values) {
    RunnerLease runner;
    runner->refresh_globals();
    LuaState& lua = runner->lua();
    lua.set_context(&state);
    lua.set_tracking(true);
    // Whatever the run handed to Lua is let go of when it ends, however it ends.
    struct Reset {
        // Reset is destroyed before the lease above, so the runner goes back to the pool with its
        // context already cleared.
        LuaState& lua;
        ~Reset() {
            lua.set_tracking(false);
            lua.release_tracked();
            lua.set_context(nullptr);
        }
    } reset{lua};

    const Compiled& compiled = *m_translation->compiled;
    lua.protect([&](lua_State* L) {
        if (!lua_checkstack(L, 12)) throw std::bad_alloc();
        push_chunk(L, compiled);
        lua_createtable(L, 0, static_cast<int>(ns.size() + values.size() + 5));
        const int table = lua_gettop(L);
        // The caller's map, the further values over it, then the builtins.
        for (const ScriptMap* map : {&ns, &values}) {
            for (const auto& [name, value] : *map) {
                // Setting nil removes the name, so a nil in values hides a value of that name in
                // ns. Because the table cannot record this, the name goes into bound for get and
                // isdef.
                lua_set_field_raw(L, table, name, value);
                if (value.is_nil()) state.bound.insert(name);
            }
        }
        // Set after the caller's values, so an entry named "echo" or "get" in those is replaced by
        // the builtin.
        set_function(L, table, "escape", lua_guarded<escape_fn>);
        set_function(L, table, "setopt", lua_guarded<setopt_fn>);
        set_function(L, table, "echo", lua_guarded<echo_fn>);
        set_function(L, table, "get", lua_guarded<get_fn>);
        set_function(L, table, "isdef", lua_guarded<isdef_fn>);
        lua_rawgetp(L, LUA_REGISTRYINDEX, &NS_MT_KEY);
        lua_setmetatable(L, table);
        lua_pushvalue(L, table);
        lua_rawsetp(L, LUA_REGISTRYINDEX, &CURRENT_NS_KEY);

        lua_rawgetp(L, LUA_REGISTRYINDEX, &INTERNALS_KEY);
        // table + 1 is the internals list, right above the namespace; once it is removed, the
        // stack holds the chunk, the namespace and the five functions, which makes six arguments.
        for (int i = 1; i <= 5; ++i) lua_rawgeti(L, table + 1, i);
        lua_remove(L, table + 1);
        int status = lua_pcall(L, 6, 0, 0);

        // The pcall above returns even after a Lua error, so the namespace is cleared then too and
        // does not stay reachable from the registry.
        lua_pushnil(L);
        lua_rawsetp(L, LUA_REGISTRYINDEX, &CURRENT_NS_KEY);
        // A failed write outranks the chunk's own result: the template may have caught it and
        // finished normally, or raised something else since.
        if (state.fatal) std::rethrow_exception(state.fatal);
        if (status != LUA_OK) lua_throw_error(L, -1, "TemplateError");
    });
}

std::string Template::expand(const ScriptMap& ns, const ScriptMap& values) {
    Run state(this);
    run(state, ns, values);
    return postprocess(std::move(state.pending), true);
}

void Template::stream(const ByteSink& sink, const ScriptMap& ns, std::string_view encoding,
                      int64_t buffer_size, const ScriptMap& values) {
    // Built before the run, so an unknown encoding throws before anything is written.
    Encoder encoder(encoding);
    Run state(this);
    state.streaming = true;
    state.sink = &sink;
    state.buffer_size = buffer_size;
    state.encoder = &encoder;
    run(state, ns, values);
    // Writes what the last echo left pending. When the run throws, this line is skipped, so chunks
    // already sent stay written and the rest is dropped.
    state.flush(true);
}

void Template::stream(std::ostream& out, const ScriptMap& ns, std::string_view encoding, int64_t buffer_size,
                      const ScriptMap& values) {
    ByteSink sink = [&out](std::string_view bytes) {
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw Error("OSError", "the output could not be written");
    };
    stream(sink, ns, encoding, buffer_size, values);
}

std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    append_escaped(out, text);
    return out;
}

std::string escape_html(const ScriptValue& value) { return escape_html(value.text()); }

void register_template_global(std::string name, ScriptValue value) {
    Globals& g = globals();
    std::lock_guard lock(g.mutex);
    bool replaced = false;
    for (auto& [key, existing] : g.entries) {
        if (key == name) {
            existing = value;
            replaced = true;
        }
    }
    if (!replaced) g.entries.emplace_back(std::move(name), std::move(value));
    // Raised after the entries changed and still under the lock. Runners compare it at the start
    // of a run, so a template already running keeps the old values.
    g.version.fetch_add(1, std::memory_order_release);
}

// Blanks at either end of a line go and a run inside a line shrinks to its first blank, so "a  \n
// b" becomes "a\nb" and "a  b" becomes "a b". Line breaks inside the text stay, while those at the
// start and end are dropped.
std::string strip_output(std::string_view text, bool final) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    auto space = [&](char c) { return blank(c) || c == '\r' || c == '\n'; };
    const size_t n = text.size();
    size_t tail = n;  // the whitespace at the end: gone, or its first character in a chunk
    while (tail > 0 && space(text[tail - 1])) --tail;

    std::string out;
    out.reserve(n);
    size_t i = 0;
    while (i < tail && (text[i] == '\r' || text[i] == '\n')) ++i;
    while (i < tail) {
        if (!blank(text[i])) {
            // The text up to the next blank goes over in one piece.
            size_t start = i;
            while (i < tail && !blank(text[i])) ++i;
            out.append(text.data() + start, i - start);
            continue;
        }
        size_t run_end = i;
        while (run_end < n && blank(text[run_end])) ++run_end;
        bool line_start = i == 0 || text[i - 1] == '\n';
        bool line_end = run_end == n || text[run_end] == '\n';
        if (!line_start && !line_end) out += text[i];  // a run inside a line keeps its first blank
        i = run_end;
    }
    // In a chunk that is not the last, one whitespace character must stay, or words on both sides
    // of the cut would join: "a \n" gives "a " here and "a" when final.
    if (!final && tail < n) out += text[tail];
    return out;
}

}  // namespace parlaverse
