/*
 * Runs Lua code and carries values and errors between it and C++. C++ objects, sequences,
 * functions and exceptions travel as userdata boxes that hold shared ownership, told apart by
 * metatables stored in the registry; other values are copied. Host code enters Lua through
 * protect_impl, which turns Lua errors into C++ exceptions, while raise_kept sends an exception
 * the other way. Boxes pushed while tracking is on are linked into a list, so release_tracked can
 * drop what they hold even if scripts still refer to them. Using such an emptied box gives the
 * released error.
 */
#include "export/lua_host.h"

#include <algorithm>
#include <lua.hpp>
#include <new>
#include <string>
#include <vector>

#include "core/error.h"

namespace parlaverse {

// One userdata block. Only the member of its kind is set; an empty box is a
// released one.
struct LuaState::Box {
    Box* next = nullptr;
    Box** pprev = nullptr;  // where the pointer to this box is kept, while tracked
    // These owners sit in memory managed by Lua, which knows nothing of destructors. box_gc has to
    // destroy them, or the reference counts would not drop when the collector frees the block.
    std::shared_ptr<const ScriptObject> object;
    std::shared_ptr<ScriptSequence> sequence;
    std::shared_ptr<const ScriptFunction> function;
    std::exception_ptr error;
};

namespace {

using Box = LuaState::Box;

// Registry keys of the metatables: the addresses are what matters.
const char OBJECT_MT = 0;
const char SEQUENCE_MT = 0;
const char FUNCTION_MT = 0;
const char ERROR_MT = 0;

// The outermost table has depth 0, so 101 nested levels pass and the next one is refused. This is
// also what stops the conversion of a table that contains itself.
constexpr int MAX_TABLE_DEPTH = 100;
// Bytes held outside the script's heap by objects pushed between two
// collection steps.
constexpr size_t HELD_PER_COLLECTION = 4 * 1024 * 1024;

Error released_error() {
    return Error("ScriptError", "the value is no longer available: the run that received it has ended");
}

// Identifies a box by comparing its metatable with the one registered under key, so foreign
// userdata gives null instead of being cast to Box. It leaves the stack as it was and does not
// check whether the box is empty; callers do that.
Box* test_box(lua_State* L, int index, const void* key) {
    if (lua_type(L, index) != LUA_TUSERDATA) return nullptr;
    if (!lua_getmetatable(L, index)) return nullptr;
    lua_rawgetp(L, LUA_REGISTRYINDEX, key);
    bool same = lua_rawequal(L, -1, -2);
    lua_pop(L, 2);
    return same ? static_cast<Box*>(lua_touserdata(L, index)) : nullptr;
}

// The reference is borrowed from the box and is good only while the box still holds the object.
const ScriptObject& live_object(lua_State* L, int index) {
    Box* box = test_box(L, index, &OBJECT_MT);
    if (!box) throw Error("ScriptError", "an object was expected");
    if (!box->object) throw released_error();
    return *box->object;
}

void ensure_stack(lua_State* L, int n) {
    // lua_checkstack reports failure by its result and does not raise a Lua error, so the failure
    // can be thrown as a C++ exception that runs destructors.
    if (!lua_checkstack(L, n)) throw Error("MemoryError", "Lua stack overflow");
}

// Leaves a new box on the stack with the metatable of key. Allocation comes
// first, so an allocation error leaves nothing half-made.
Box* new_box(lua_State* L, const void* key) {
    void* memory = lua_newuserdatauv(L, sizeof(Box), 0);
    // The box is constructed before the metatable is attached, because from then on the collector
    // may call box_gc, which must find a valid Box.
    Box* box = new (memory) Box{};
    lua_rawgetp(L, LUA_REGISTRYINDEX, key);
    lua_setmetatable(L, -2);
    return box;
}

int box_gc(lua_State* L) {
    auto* box = static_cast<Box*>(lua_touserdata(L, 1));
    if (!box) return 0;
    // A tracked box can be collected before release_tracked runs. Without taking it out here, the
    // list would keep a pointer into freed memory.
    if (box->pprev) {
        *box->pprev = box->next;
        if (box->next) box->next->pprev = box->pprev;
    }
    box->~Box();
    // An empty box again, in case a finalizer elsewhere brings it back.
    new (box) Box{};
    return 0;
}

// Objects

int object_index(lua_State* L) {
    const ScriptObject& object = live_object(L, 1);
    std::optional<ScriptValue> value;
    // Tests the actual type, since lua_isstring would also accept numbers. Strings go to field()
    // and integers to item(); other keys, including a float such as 1.0, give nil.
    if (lua_type(L, 2) == LUA_TSTRING) {
        size_t size = 0;
        const char* name = lua_tolstring(L, 2, &size);
        value = object.field(std::string_view(name, size));
    } else if (lua_isinteger(L, 2)) {
        value = object.item(lua_tointeger(L, 2));
    }
    if (value)
        LuaState::push(L, *value);
    else
        lua_pushnil(L);
    return 1;
}

int object_newindex(lua_State*) { throw Error("ScriptError", "the fields of an object cannot be set"); }

int object_len(lua_State* L) {
    auto length = live_object(L, 1).length();
    if (!length) throw Error("ScriptError", "the object has no length");
    lua_pushinteger(L, *length);
    return 1;
}

int object_tostring(lua_State* L) {
    // The text lives in the state and not in a local string, so a memory error raised by
    // lua_pushlstring skips no destructor.
    std::string& text = LuaState::from(L).scratch();
    text = live_object(L, 1).text();
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

int object_eq(lua_State* L) {
    Box* a = test_box(L, 1, &OBJECT_MT);
    Box* b = test_box(L, 2, &OBJECT_MT);
    // Each push makes a new userdata, so the same object can sit in different boxes; comparing the
    // shared pointers makes those equal. Two different boxes that have been emptied are not equal.
    lua_pushboolean(L, a && b && a->object && a->object == b->object);
    return 1;
}

// Iterator of pairs(object): upvalues are the key table and the position.
int object_next_key(lua_State* L) {
    // The position is kept in the upvalue, so the control variable passed by the loop is ignored.
    // With keys a and b the calls read positions 1 and 2, and position 3 finds nil, which ends the
    // loop.
    lua_Integer position = lua_tointeger(L, lua_upvalueindex(2)) + 1;
    lua_pushinteger(L, position);
    lua_copy(L, -1, lua_upvalueindex(2));
    lua_pop(L, 1);
    if (lua_rawgeti(L, lua_upvalueindex(1), position) == LUA_TNIL) return 1;
    size_t size = 0;
    const char* name = lua_tolstring(L, -1, &size);
    auto value = live_object(L, 1).field(std::string_view(name, size));
    // A key whose field is absent is still visited, with nil as its value.
    if (value)
        LuaState::push(L, *value);
    else
        lua_pushnil(L);
    return 2;
}

// Iterator of pairs(object) for list-like objects: upvalue is the position.
int object_next_item(lua_State* L) {
    const ScriptObject& object = live_object(L, 1);
    lua_Integer position = lua_tointeger(L, lua_upvalueindex(1)) + 1;
    // The length is asked again at each step. An object without a length counts as empty, and a
    // missing item ends the loop early.
    auto value = position <= object.length().value_or(0) ? object.item(position) : std::nullopt;
    if (!value) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushinteger(L, position);
    lua_copy(L, -1, lua_upvalueindex(1));
    LuaState::push(L, *value);
    return 2;
}

int object_pairs(lua_State* L) {
    const ScriptObject& object = live_object(L, 1);
    // The names are copied into a Lua table once, when the loop starts. An object that reports no
    // names is walked by position instead.
    std::vector<std::string> keys = object.keys();
    if (!keys.empty()) {
        ensure_stack(L, 4);
        lua_createtable(L, static_cast<int>(keys.size()), 0);
        for (size_t i = 0; i < keys.size(); ++i) {
            lua_pushlstring(L, keys[i].data(), keys[i].size());
            lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
        }
        lua_pushinteger(L, 0);
        lua_pushcclosure(L, lua_guarded<object_next_key>, 2);
    } else {
        lua_pushinteger(L, 0);
        lua_pushcclosure(L, lua_guarded<object_next_item>, 1);
    }
    // A generic for expects the iterator, its state and the first control value. The object is the
    // state, so both iterators find it as argument 1.
    lua_pushvalue(L, 1);
    lua_pushnil(L);
    return 3;
}

// Sequences: calling one gives its next item, so it serves a generic for.
int sequence_call(lua_State* L) {
    Box* box = test_box(L, 1, &SEQUENCE_MT);
    if (!box) throw Error("ScriptError", "a sequence was expected");
    if (!box->sequence) throw released_error();
    auto value = box->sequence->next();
    // Both an exhausted sequence and an item that is itself nil push nil, and either one ends a
    // generic for.
    if (value)
        LuaState::push(L, *value);
    else
        lua_pushnil(L);
    return 1;
}

// Functions: a C closure whose one upvalue is the box.
int call_function(lua_State* L) {
    auto* box = static_cast<Box*>(lua_touserdata(L, lua_upvalueindex(1)));
    if (!box || !box->function) throw released_error();
    // A reference of its own keeps the function alive while it runs, even if the box is emptied
    // during the call.
    std::shared_ptr<const ScriptFunction> function = box->function;
    int count = lua_gettop(L);
    std::vector<ScriptValue> args;
    args.reserve(static_cast<size_t>(count));
    // Arguments keep their positions, with nil converted like other values. Tables are converted
    // to lists or maps, so changes made by the callee do not reach the script's table.
    for (int i = 1; i <= count; ++i) args.push_back(LuaState::to_value(L, i));
    ScriptValue result = (*function)(args);
    LuaState::push(L, result);
    return 1;
}

// Naming the instantiation once lets push create closures with it and to_value_at recognise them
// by comparing the pointer.
constexpr lua_CFunction CALL_FUNCTION = lua_guarded<call_function>;

// Errors carrying a C++ exception.

int error_tostring(lua_State* L) {
    Box* box = test_box(L, 1, &ERROR_MT);
    std::string& text = LuaState::from(L).scratch();
    text.clear();
    if (box && box->error) {
        try {
            // Rethrowing makes the stored exception the current one, which is what
            // format_current_exc works on.
            std::rethrow_exception(box->error);
        } catch (...) {
            text = format_current_exc();
        }
    }
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

int error_index(lua_State* L) {
    Box* box = test_box(L, 1, &ERROR_MT);
    const char* name = lua_tostring(L, 2);
    std::string& text = LuaState::from(L).scratch();
    // Returning no values makes the indexing expression give nil, as it does for names other than
    // kind and message on a standard exception.
    if (!box || !box->error || !name) return 0;
    try {
        std::rethrow_exception(box->error);
    } catch (const std::exception& e) {
        if (std::string_view(name) == "kind")
            text = error_kind(e);
        else if (std::string_view(name) == "message")
            text = e.what();
        else
            return 0;
    } catch (...) {
        text = "unknown error";
    }
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

// No C++ objects here: luaL_tolstring may run metamethods that raise.
int error_concat(lua_State* L) {
    // Either operand may be the error, so both are turned into text first; an error box gets there
    // through its __tostring.
    luaL_tolstring(L, 1, nullptr);
    luaL_tolstring(L, 2, nullptr);
    lua_concat(L, 2);
    return 1;
}

void make_metatable(lua_State* L, const void* key, const char* name, const luaL_Reg* functions) {
    lua_newtable(L);
    // The functions, __gc among them, must be in the table before a box receives it: Lua marks a
    // userdata for finalization when the metatable is set, and a __gc added later would be missed.
    luaL_setfuncs(L, functions, 0);
    lua_pushstring(L, name);
    lua_setfield(L, -2, "__name");
    // getmetatable() in scripts sees only this name, not the table.
    lua_pushstring(L, name);
    lua_setfield(L, -2, "__metatable");
    lua_rawsetp(L, LUA_REGISTRYINDEX, key);
}

void open_fenced_libraries(lua_State* L) {
    const luaL_Reg libraries[] = {
        {LUA_GNAME, luaopen_base},       {LUA_TABLIBNAME, luaopen_table}, {LUA_STRLIBNAME, luaopen_string},
        {LUA_MATHLIBNAME, luaopen_math}, {LUA_UTF8LIBNAME, luaopen_utf8}, {LUA_COLIBNAME, luaopen_coroutine},
    };
    for (const auto& library : libraries) {
        // The call registers the library as a global and also leaves it on the stack, hence the
        // pop. Opening has to come before the removals below, since it is what creates those
        // globals.
        luaL_requiref(L, library.name, library.func, 1);
        lua_pop(L, 1);
    }
    // Scripts insert data; they neither read files nor compile code.
    lua_pushglobaltable(L);
    for (const char* name : {"dofile", "loadfile", "load", "require", "collectgarbage", "print"}) {
        lua_pushnil(L);
        lua_setfield(L, -2, name);
    }
    lua_getfield(L, -1, LUA_STRLIBNAME);
    lua_pushnil(L);
    lua_setfield(L, -2, "dump");
    lua_pop(L, 2);
    // The shared string metatable stays as it is.
    lua_pushliteral(L, "");
    // Strings share one metatable, so an empty string is enough to reach it. With this field set,
    // getmetatable on a string returns the word "string" in place of the table.
    lua_getmetatable(L, -1);
    lua_pushliteral(L, "string");
    lua_setfield(L, -2, "__metatable");
    lua_pop(L, 2);
}

void make_metatables(lua_State* L) {
    const luaL_Reg object_functions[] = {
        {"__index", lua_guarded<object_index>},
        {"__newindex", lua_guarded<object_newindex>},
        {"__len", lua_guarded<object_len>},
        {"__tostring", lua_guarded<object_tostring>},
        {"__eq", object_eq},
        {"__pairs", lua_guarded<object_pairs>},
        {"__gc", box_gc},
        {nullptr, nullptr},
    };
    const luaL_Reg sequence_functions[] = {
        {"__call", lua_guarded<sequence_call>},
        {"__gc", box_gc},
        {nullptr, nullptr},
    };
    // Scripts do not meet a function box directly, as it is an upvalue of the closure, so it needs
    // nothing but its finalizer.
    const luaL_Reg function_functions[] = {
        {"__gc", box_gc},
        {nullptr, nullptr},
    };
    const luaL_Reg error_functions[] = {
        {"__tostring", lua_guarded<error_tostring>},
        {"__index", lua_guarded<error_index>},
        {"__concat", error_concat},
        {"__gc", box_gc},
        {nullptr, nullptr},
    };
    make_metatable(L, &OBJECT_MT, "object", object_functions);
    make_metatable(L, &SEQUENCE_MT, "sequence", sequence_functions);
    make_metatable(L, &FUNCTION_MT, "function box", function_functions);
    make_metatable(L, &ERROR_MT, "error", error_functions);
}

ScriptValue table_to_value(lua_State* L, int index, int depth);

ScriptValue to_value_at(lua_State* L, int index, int depth) {
    switch (lua_type(L, index)) {
        case LUA_TNONE:
        case LUA_TNIL:
            return {};
        case LUA_TBOOLEAN:
            return static_cast<bool>(lua_toboolean(L, index));
        case LUA_TNUMBER:
            // Integers and floats stay distinct: 3 becomes an int64 and 3.0 a double.
            if (lua_isinteger(L, index)) return static_cast<int64_t>(lua_tointeger(L, index));
            return static_cast<double>(lua_tonumber(L, index));
        case LUA_TSTRING: {
            size_t size = 0;
            const char* text = lua_tolstring(L, index, &size);
            return std::string(text, size);
        }
        case LUA_TTABLE:
            return table_to_value(L, index, depth);
        case LUA_TUSERDATA: {
            if (Box* box = test_box(L, index, &OBJECT_MT)) {
                if (!box->object) throw released_error();
                // Shares ownership, so the resulting value stays usable after the box is emptied
                // or collected.
                return ScriptValue(std::shared_ptr<const ScriptObject>(box->object));
            }
            if (Box* box = test_box(L, index, &SEQUENCE_MT)) {
                if (!box->sequence) throw released_error();
                return ScriptValue(box->sequence);
            }
            if (Box* box = test_box(L, index, &ERROR_MT)) {
                std::string text;
                if (box->error) {
                    try {
                        std::rethrow_exception(box->error);
                    } catch (...) {
                        text = format_current_exc();
                    }
                }
                return text;
            }
            break;
        }
        case LUA_TFUNCTION:
            // Only closures made by push pass this test, and their first upvalue is the box.
            // Functions written in Lua and library functions are refused, because they could not
            // be called without this state.
            if (lua_tocfunction(L, index) == CALL_FUNCTION) {
                lua_getupvalue(L, index, 1);
                auto* box = static_cast<Box*>(lua_touserdata(L, -1));
                lua_pop(L, 1);
                if (!box || !box->function) throw released_error();
                ScriptFunction copy = *box->function;
                return ScriptValue::function(std::move(copy));
            }
            throw Error("ScriptError", "a Lua function cannot be handed to the program");
        default:
            break;
    }
    throw Error("ScriptError",
                std::string("a ") + luaL_typename(L, index) + " value cannot be handed to the program");
}

ScriptValue table_to_value(lua_State* L, int index, int depth) {
    if (depth > MAX_TABLE_DEPTH) throw Error("ScriptError", "a table is nested too deeply (or holds itself)");
    // The pushes below would shift a relative index, so it is made absolute first.
    index = lua_absindex(L, index);
    ensure_stack(L, 4);
    auto length = static_cast<int64_t>(lua_rawlen(L, index));
    int64_t count = 0;
    lua_pushnil(L);
    while (lua_next(L, index)) {
        ++count;
        lua_pop(L, 1);
    }
    // A table whose entry count equals its raw length becomes a list: {10, 20} has 2 and 2. {10, x
    // = 1} has length 1 but 2 entries and becomes a map with the keys "1" and "x". An empty table
    // has 0 and 0 and so becomes an empty list, not an empty map.
    if (count == length) {
        ScriptValue::List items;
        items.reserve(static_cast<size_t>(length));
        for (int64_t i = 1; i <= length; ++i) {
            lua_rawgeti(L, index, i);
            items.push_back(to_value_at(L, -1, depth + 1));
            lua_pop(L, 1);
        }
        return ScriptValue::list(std::move(items));
    }
    ScriptValue::Map entries;
    lua_pushnil(L);
    while (lua_next(L, index)) {
        std::string key;
        // Number keys are formatted separately and not passed to lua_tolstring, which would
        // convert the key on the stack to a string in place and confuse the following lua_next.
        if (lua_type(L, -2) == LUA_TSTRING) {
            size_t size = 0;
            const char* text = lua_tolstring(L, -2, &size);
            key.assign(text, size);
        } else if (lua_isinteger(L, -2)) {
            key = std::to_string(lua_tointeger(L, -2));
        } else if (lua_type(L, -2) == LUA_TNUMBER) {
            key = format_number(lua_tonumber(L, -2));
        } else {
            lua_pop(L, 2);
            throw Error("ScriptError", "a table key must be a string or a number");
        }
        entries.emplace_back(std::move(key), to_value_at(L, -1, depth + 1));
        lua_pop(L, 1);
    }
    return ScriptValue::map(std::move(entries));
}

}  // namespace

LuaState::LuaState() {
    m_L = luaL_newstate();
    if (!m_L) throw std::bad_alloc();
    *static_cast<LuaState**>(lua_getextraspace(m_L)) = this;
    // Generational: a template's loop drops an object per message, and
    // young collections free those without walking the whole heap.
    lua_gc(m_L, LUA_GCGEN, 0, 0);
    try {
        // Setup can raise Lua errors, for instance on lack of memory, and outside a protected call
        // those would end in Lua's panic handler. The state pointer is stored earlier because
        // protect_trampoline may need it through from().
        protect([](lua_State* L) {
            open_fenced_libraries(L);
            make_metatables(L);
        });
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the state is
        // closed here.
        lua_close(m_L);
        throw;
    }
}

LuaState::~LuaState() {
    // Empties the tracked boxes first; lua_close then finalizes the remaining ones, including
    // those that set_global left untracked.
    release_tracked();
    lua_close(m_L);
}

// Works from coroutines too, since Lua starts a new thread's extra space as a copy of the main
// thread's. The stored address means a LuaState must stay where it was constructed.
LuaState& LuaState::from(lua_State* L) { return **static_cast<LuaState**>(lua_getextraspace(L)); }

void LuaState::protect_impl(void* fn, void (*call)(void*, lua_State*)) {
    struct Thunk {
        void* fn;
        void (*call)(void*, lua_State*);
    } thunk{fn, call};
    lua_State* L = m_L;
    int top = lua_gettop(L);
    if (!lua_checkstack(L, 2)) throw Error("MemoryError", "Lua stack overflow");
    // Pushing a function without upvalues and a light pointer allocates nothing, so neither can
    // raise an error before lua_pcall gives protection.
    lua_pushcfunction(L, protect_trampoline);
    lua_pushlightuserdata(L, &thunk);
    int status = lua_pcall(L, 1, 0, 0);
    // Failures arrive in two ways. A C++ exception was kept in m_pending and the call returned
    // normally, whereas a Lua error gives a bad status with its value on top of the stack. Taking
    // the kept one out also leaves the slot empty for the next call.
    std::exception_ptr pending = std::exchange(m_pending, nullptr);
    if (status != LUA_OK && !pending) {
        try {
            lua_throw_error(L, -1, status == LUA_ERRMEM ? "MemoryError" : "ScriptError");
        } catch (...) {
            pending = std::current_exception();
        }
    }
    // The error value has been read by now, so the stack can be restored before the exception
    // leaves.
    lua_settop(L, top);
    if (pending) std::rethrow_exception(pending);
}

int LuaState::protect_trampoline(lua_State* L) {
    // Must keep the same members as the struct in protect_impl, since the pointer arrives untyped.
    struct Thunk {
        void* fn;
        void (*call)(void*, lua_State*);
    };
    auto* thunk = static_cast<Thunk*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    try {
        thunk->call(thunk->fn, L);
    } catch (...) {
        from(L).m_pending = std::current_exception();
    }
    return 0;
}

int LuaState::raise_kept(lua_State* L) {
    LuaState& self = from(L);
    // Boxing the exception itself preserves its type: a script may catch the error with pcall, and
    // if it gets out, lua_throw_error rethrows the original. Error boxes are not linked, so
    // release_tracked leaves them alone.
    new_box(L, &ERROR_MT)->error = std::exchange(self.m_pending, nullptr);
    return lua_error(L);
}

ScriptValue LuaState::run(std::string_view code, std::string_view chunkname) {
    ScriptValue result;
    std::string name(chunkname);
    protect([&](lua_State* L) {
        // The mode "t" accepts source text and rejects precompiled chunks. Compiling and running
        // are checked separately so that they report different kinds of error.
        if (luaL_loadbufferx(L, code.data(), code.size(), name.c_str(), "t") != LUA_OK)
            lua_throw_error(L, -1, "ScriptSyntaxError");
        if (lua_pcall(L, 0, 1, 0) != LUA_OK) lua_throw_error(L, -1, "ScriptError");
        // Conversion can fail as well, so it stays inside protect. The call asks for exactly one
        // result: a script that returns nothing gives nil, and extra results are dropped.
        result = to_value(L, -1);
    });
    return result;
}

void LuaState::set_global(std::string_view name, const ScriptValue& value) {
    // With tracking off, the boxes made for this value, nested ones included, stay out of the list
    // and survive release_tracked. The former setting is restored on both paths.
    bool tracking = std::exchange(m_tracking, false);
    try {
        protect([&](lua_State* L) {
            lua_pushglobaltable(L);
            lua_set_field_raw(L, -1, name, value);
            lua_pop(L, 1);
        });
    } catch (...) {
        m_tracking = tracking;
        throw;
    }
    m_tracking = tracking;
}

// pprev holds the address of whichever pointer leads to the box, either m_tracked or the next of
// the box before it, so removal needs no search and no special case for the head. After linking A
// and then B, m_tracked is B and A.pprev is &B.next; unlinking B writes A into m_tracked and
// points A.pprev at it.
void LuaState::link(Box* box) {
    box->next = m_tracked;
    box->pprev = &m_tracked;
    if (m_tracked) m_tracked->pprev = &box->next;
    m_tracked = box;
}

void LuaState::unlink(Box* box) {
    if (!box->pprev) return;
    *box->pprev = box->next;
    if (box->next) box->next->pprev = box->pprev;
    box->next = nullptr;
    box->pprev = nullptr;
}

void LuaState::release_tracked() {
    while (Box* box = m_tracked) {
        // Taking the box out first moves the head on and leaves the list consistent while the
        // resets below run destructors. The userdata itself remains until Lua collects it.
        unlink(box);
        box->object.reset();
        box->sequence.reset();
        box->function.reset();
    }
}

void LuaState::push(lua_State* L, const ScriptValue& value) {
    // Each level of recursion reserves its own slots; a map needs three, for the table, the key
    // and the item. Whatever the value, exactly one result is left on the stack.
    ensure_stack(L, 3);
    LuaState& state = from(L);
    auto boxed = [&](const void* key) {
        Box* box = new_box(L, key);
        if (state.m_tracking) state.link(box);
        return box;
    };
    if (value.is_nil()) {
        lua_pushnil(L);
    } else if (value.is_bool()) {
        lua_pushboolean(L, value.as_bool());
    } else if (value.is_int()) {
        lua_pushinteger(L, value.as_int());
    } else if (value.is_double()) {
        lua_pushnumber(L, value.as_double());
    } else if (value.is_string()) {
        const std::string& text = value.as_string();
        lua_pushlstring(L, text.data(), text.size());
    } else if (value.is_object()) {
        if (!value.as_object()) {
            lua_pushnil(L);
            return;
        }
        boxed(&OBJECT_MT)->object = value.as_object();
        // The collector sees only the box: what the object holds outside
        // the script's heap is counted here, and every few megabytes of it
        // a young collection frees the objects a loop has dropped.
        if (size_t held = value.as_object()->held_bytes()) {
            // The sum counts pushes since the last step and is not lowered when objects are freed.
            // A MessageObject reports 65536 bytes, so the 64th one reaches 4 MiB and triggers a
            // step. The new box is already on the stack and cannot be collected by it.
            state.m_held += held;
            if (state.m_held >= HELD_PER_COLLECTION) {
                state.m_held = 0;
                lua_gc(L, LUA_GCSTEP, 0);
            }
        }
    } else if (value.is_sequence()) {
        if (!value.as_sequence()) {
            lua_pushnil(L);
            return;
        }
        boxed(&SEQUENCE_MT)->sequence = value.as_sequence();
    } else if (value.is_function()) {
        if (!value.as_function()) {
            lua_pushnil(L);
            return;
        }
        boxed(&FUNCTION_MT)->function = value.as_function();
        // Takes the box off the stack and makes it the closure's upvalue, so it lives as long as
        // the closure does.
        lua_pushcclosure(L, CALL_FUNCTION, 1);
    } else if (value.is_list()) {
        const auto& items = value.as_list();
        lua_createtable(L, static_cast<int>(items.size()), 0);
        for (size_t i = 0; i < items.size(); ++i) {
            push(L, items[i]);
            // A nil item leaves a hole at its position, and a nil value in a map below leaves its
            // key absent.
            lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
        }
    } else if (value.is_map()) {
        const auto& entries = value.as_map();
        lua_createtable(L, 0, static_cast<int>(entries.size()));
        for (const auto& [key, item] : entries) {
            lua_pushlstring(L, key.data(), key.size());
            push(L, item);
            lua_rawset(L, -3);
        }
    } else {
        lua_pushnil(L);
    }
}

ScriptValue LuaState::to_value(lua_State* L, int index) { return to_value_at(L, index, 0); }

// Produces output text, which differs from Lua's tostring in places: nil adds nothing, and an
// object appends its own text directly. Strings pass through append_utf8_replacing, as they may
// hold arbitrary bytes.
void LuaState::append_text(lua_State* L, int index, std::string& out) {
    switch (lua_type(L, index)) {
        case LUA_TNONE:
        case LUA_TNIL:
            return;
        case LUA_TBOOLEAN:
            out += lua_toboolean(L, index) ? "true" : "false";
            return;
        case LUA_TNUMBER:
            if (lua_isinteger(L, index))
                out += std::to_string(lua_tointeger(L, index));
            else
                out += format_number(lua_tonumber(L, index));
            return;
        case LUA_TSTRING: {
            size_t size = 0;
            const char* text = lua_tolstring(L, index, &size);
            append_utf8_replacing(out, std::string_view(text, size));
            return;
        }
        case LUA_TUSERDATA:
            if (Box* box = test_box(L, index, &OBJECT_MT)) {
                if (!box->object) throw released_error();
                box->object->append_text(out);
                return;
            }
            if (test_box(L, index, &SEQUENCE_MT)) {
                out += "<sequence>";
                return;
            }
            break;
        default:
            break;
    }
    size_t size = 0;
    // Reached by tables, functions and error boxes, among others. This may run a __tostring
    // metamethod and pushes its result, which is copied to out before the pop.
    const char* text = luaL_tolstring(L, index, &size);
    append_utf8_replacing(out, std::string_view(text, size));
    lua_pop(L, 1);
}

// Null means the value is not an object, while an emptied box throws. The pointer is borrowed and
// needs the box to stay alive and filled; sequence_at follows the same rules.
const ScriptObject* LuaState::object_at(lua_State* L, int index) {
    Box* box = test_box(L, index, &OBJECT_MT);
    if (box && !box->object) throw released_error();
    return box ? box->object.get() : nullptr;
}

ScriptSequence* LuaState::sequence_at(lua_State* L, int index) {
    Box* box = test_box(L, index, &SEQUENCE_MT);
    if (box && !box->sequence) throw released_error();
    return box ? box->sequence.get() : nullptr;
}

void lua_throw_error(lua_State* L, int index, const char* kind) {
    // Does not return. A boxed exception is rethrown with its own type and kind is ignored; kind
    // applies to plain Lua errors. An error value that is neither a string nor a number, such as a
    // table, gets the fallback message.
    if (Box* box = test_box(L, index, &ERROR_MT); box && box->error) std::rethrow_exception(box->error);
    const char* message = lua_tostring(L, index);
    throw Error(kind, message ? message : "error object is not a string");
}

void lua_set_field_raw(lua_State* L, int index, std::string_view name, const ScriptValue& value) {
    // The value at index must be a table. Its position is fixed before the pushes, and the raw set
    // bypasses metamethods and removes both key and value.
    index = lua_absindex(L, index);
    ensure_stack(L, 2);
    lua_pushlstring(L, name.data(), name.size());
    LuaState::push(L, value);
    lua_rawset(L, index);
}

}  // namespace parlaverse
