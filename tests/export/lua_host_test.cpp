/*
 * Runs short Lua scripts through LuaState and checks what crosses between Lua and the program in
 * both directions: results, arguments, errors, objects and sequences. Each LuaState test builds
 * its own state, so globals set in one are not seen in another. A script's result comes back as a
 * ScriptValue, and a failure as a C++ exception, which error_of turns into one line of text for
 * comparison. The last tests need no Lua and check how database values, JSON, numbers and broken
 * UTF-8 become script values or text.
 */
#include "export/lua_host.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include "core/error.h"

namespace parlaverse {
namespace {

// Returns "no error" when the code runs through, so a missing failure shows up as a plain text
// mismatch in the expectation.
std::string error_of(LuaState& lua, const std::string& code) {
    try {
        lua.run(code);
    } catch (const std::exception& e) {
        return format_exc(e);
    }
    return "no error";
}

class Fields : public ScriptObject {
public:
    // Mutable because field() is const. The count lets a test prove when, and how often, fields
    // are really read.
    mutable int reads = 0;
    std::optional<ScriptValue> field(std::string_view name) const override {
        ++reads;
        if (name == "name") return ScriptValue("Ann");
        if (name == "age") return ScriptValue(41);
        // An empty optional means there is no such field, which a script sees as nil and not as an
        // error.
        return std::nullopt;
    }
    std::vector<std::string> keys() const override { return {"name", "age"}; }
    std::string text() const override { return "<Ann>"; }
};

TEST(LuaState, RunsCodeAndConvertsResults) {
    LuaState lua;
    EXPECT_EQ(lua.run("return 1 + 2").as_int(), 3);
    EXPECT_EQ(lua.run("return 7 / 2").as_double(), 3.5);
    EXPECT_EQ(lua.run("return 'a' .. 'b'").as_string(), "ab");
    // A table with the keys 1 to 3 arrives as a list and one with named keys as a map. The list
    // counts from 0 on this side, so Lua's third element is at index 2.
    auto value = lua.run("return {1, 'x', {k = true}}");
    ASSERT_TRUE(value.is_list());
    ASSERT_EQ(value.as_list().size(), 3u);
    EXPECT_TRUE(value.as_list()[2].find("k")->as_bool());
    EXPECT_EQ(value.text(), "[1, x, {k: true}]");
    // A value left on the Lua stack would add up with every run, so the stack must be empty again
    // after results as well as after errors.
    EXPECT_EQ(lua_gettop(lua.get()), 0);
}

TEST(LuaState, ErrorsComeBackAsExceptionsWithTheStackBalanced) {
    LuaState lua;
    // Code that does not compile gets a kind of its own, apart from errors raised while running.
    // Both name the chunk and the line.
    EXPECT_EQ(error_of(lua, "return +"), "ScriptSyntaxError: script:1: unexpected symbol near '+'");
    EXPECT_EQ(error_of(lua, "error('boom')"), "ScriptError: script:1: boom");
    EXPECT_EQ(error_of(lua, "local t = nil; return t.x"),
              "ScriptError: script:1: attempt to index a nil value (local 't')");
    EXPECT_EQ(lua_gettop(lua.get()), 0);
}

TEST(LuaState, TheLibraryIsFenced) {
    LuaState lua;
    EXPECT_TRUE(lua.run("return os == nil and io == nil and require == nil and load == nil and dofile == nil"
                        " and loadfile == nil and string.dump == nil and debug == nil and print == nil")
                    .as_bool());
    // The real metatable of strings is shared by all strings, so a script gets only a word in its
    // place. Method calls such as ('x'):rep(3) must work all the same.
    EXPECT_EQ(lua.run("return getmetatable('')").as_string(), "string");
    EXPECT_EQ(lua.run("return ('x'):rep(3)").as_string(), "xxx");
}

TEST(LuaState, CallsProgramFunctions) {
    LuaState lua;
    lua.set_global("describe", ScriptValue::function([](ScriptArgs args) {
                       std::string out;
                       for (const auto& arg : args) out += "<" + arg.text() + ">";
                       return out;
                   }));
    // One argument of each kind. The nil in third place gives "<>" and must not cut off the
    // arguments after it.
    EXPECT_EQ(lua.run("return describe(1, 2.5, nil, true, 'é', {3, 4}, {a = 'b'})").as_string(),
              "<1><2.5><><true><é><[3, 4]><{a: b}>");
    EXPECT_EQ(error_of(lua, "return describe(function() end)"),
              "ScriptError: a Lua function cannot be handed to the program");
    // A table that holds itself would be converted without end, so the conversion stops at a depth
    // limit and reports an error.
    EXPECT_EQ(error_of(lua, "local t = {}; t[1] = t; return describe(t)"),
              "ScriptError: a table is nested too deeply (or holds itself)");
    // A program function handed back to the program stays callable.
    lua.set_global("call", ScriptValue::function([](ScriptArgs args) {
                       const auto& fn = args[0].as_function();
                       // The arguments are passed as a pointer and a count, so arg has to live
                       // until the call returns.
                       ScriptValue arg("again");
                       return (*fn)(ScriptArgs(&arg, 1));
                   }));
    EXPECT_EQ(lua.run("return call(describe)").as_string(), "<again>");
}

TEST(LuaState, ExceptionsCrossLuaUnchanged) {
    LuaState lua;
    lua.set_global("fail", ScriptValue::function([](ScriptArgs) -> ScriptValue {
                       throw Error("DatabaseError", "the file is gone");
                   }));
    EXPECT_EQ(error_of(lua, "return fail()"), "DatabaseError: the file is gone");
    // A Lua function between the throw and the caller must change neither kind nor message, and
    // must not add the "script:1:" that Lua's own errors carry.
    EXPECT_EQ(error_of(lua, "local function f() return fail() end; return f()"),
              "DatabaseError: the file is gone");
    // Caught in Lua, the error tells its kind and message.
    EXPECT_EQ(lua.run("local ok, e = pcall(fail); return tostring(e) .. '|' .. e.kind .. '|' .. e.message")
                  .as_string(),
              "DatabaseError: the file is gone|DatabaseError|the file is gone");
    // The caught error is an object and not a string, so joining it with ".." has to be supported
    // separately from tostring.
    EXPECT_EQ(lua.run("local ok, e = pcall(fail); return 'x: ' .. e").as_string(),
              "x: DatabaseError: the file is gone");
    EXPECT_EQ(lua_gettop(lua.get()), 0);
}

TEST(LuaState, ObjectsReadFieldsOnDemand) {
    LuaState lua;
    auto person = std::make_shared<Fields>();
    lua.set_global("p", person);
    // Handing the object over reads nothing. The script's two field accesses then make exactly two
    // reads.
    EXPECT_EQ(person->reads, 0);
    EXPECT_EQ(lua.run("return p.name .. ' ' .. p.age").as_string(), "Ann 41");
    EXPECT_EQ(person->reads, 2);
    EXPECT_TRUE(lua.run("return p.missing == nil").as_bool());
    EXPECT_EQ(lua.run("local s = '' for k, v in pairs(p) do s = s .. k .. '=' .. v .. ';' end return s")
                  .as_string(),
              "name=Ann;age=41;");
    EXPECT_EQ(lua.run("return tostring(p)").as_string(), "<Ann>");
    EXPECT_EQ(error_of(lua, "p.name = 'x'"), "ScriptError: the fields of an object cannot be set");
    EXPECT_TRUE(lua.run("return p == p").as_bool());
    // The same shared object comes back, not a copy of it.
    EXPECT_EQ(lua.run("return p").as_object(), person);
}

TEST(LuaState, SequencesServeGenericFor) {
    LuaState lua;
    int produced = 0;
    lua.set_global("numbers", make_sequence([&produced]() -> std::optional<ScriptValue> {
                       // The count stays at 4 once it gets there, so every later call also ends
                       // the sequence. The first loop adds 1 + 2 + 3 + 4 = 10, the second adds
                       // nothing.
                       if (produced == 4) return std::nullopt;
                       return ScriptValue(++produced);
                   }));
    EXPECT_EQ(lua.run("local s = 0 for x in numbers do s = s + x end return s").as_int(), 10);
    // Single pass: a second loop finds it empty.
    EXPECT_EQ(lua.run("local s = 0 for x in numbers do s = s + x end return s").as_int(), 0);
}

// Objects that hold much outside the script's heap are collected as a loop
// drops them, not only when the script's own small heap has grown enough.
TEST(LuaState, HeavyObjectsDroppedInALoopDoNotPileUp) {
    struct Heavy : ScriptObject {
        explicit Heavy(int& alive) : m_alive(alive) { ++m_alive; }
        ~Heavy() override { --m_alive; }
        std::optional<ScriptValue> field(std::string_view) const override { return ScriptValue(1); }
        // Tells the host of 64 KiB behind each object, which Lua's own accounting cannot see.
        // Unreleased, 20000 of them would stand for about 1.2 GiB.
        size_t held_bytes() const override { return 64 * 1024; }
        int& m_alive;
    };
    // Declared before the Lua state and so destroyed after it: objects still held when the state
    // closes count down alive in their destructors.
    int alive = 0, most = 0, left = 20000;
    LuaState lua;
    lua.set_global("items", make_sequence([&]() -> std::optional<ScriptValue> {
        // Measured before each new object is made, so it records how many earlier ones are still
        // waiting to be collected.
        most = std::max(most, alive);
        if (left-- == 0) return std::nullopt;
        return ScriptValue(std::make_shared<Heavy>(alive));
    }));
    EXPECT_EQ(lua.run("local n = 0 for x in items do n = n + x.v end return n").as_int(), 20000);
    EXPECT_LT(most, 200);
}

TEST(LuaState, TrackedValuesAreReleased) {
    LuaState lua;
    auto person = std::make_shared<Fields>();
    lua.set_tracking(true);
    // The raw Lua calls run inside protect. The final pop takes the globals table off again and
    // leaves the stack as it was.
    lua.protect([&](lua_State* L) {
        lua_pushglobaltable(L);
        lua_set_field_raw(L, -1, "p", person);
        lua_pop(L, 1);
    });
    lua.set_tracking(false);
    EXPECT_EQ(lua.run("return p.name").as_string(), "Ann");
    lua.release_tracked();
    // Only the test's own pointer is left. The global p still exists in Lua but no longer holds
    // the object, so using it gives a clear error instead of a nil.
    EXPECT_EQ(person.use_count(), 1);
    EXPECT_EQ(error_of(lua, "return p.name"),
              "ScriptError: the value is no longer available: the run that received it has ended");
}

TEST(ScriptValue, AdaptersForValuesAndJson) {
    EXPECT_TRUE(script_value(Value()).is_nil());
    EXPECT_EQ(script_value(Value(int64_t{5})).as_int(), 5);
    // The length is given because the second byte is zero, which would otherwise end the text. The
    // bytes come through unchanged although they are not valid UTF-8.
    EXPECT_EQ(script_value(Value::blob(std::string("\xFF\x00", 2))).as_string(), std::string("\xFF\x00", 2));
    auto json = script_value(Json::parse(R"({"a": [1, 2.5, "x"], "b": {"c": null}})"));
    ASSERT_TRUE(json.is_object());
    const auto& object = *json.as_object();
    EXPECT_EQ(object.keys(), (std::vector<std::string>{"a", "b"}));
    auto a = object.field("a");
    ASSERT_TRUE(a && a->is_object());
    EXPECT_EQ(a->as_object()->length(), 3);
    // Items count from 1 as in Lua, so item(2) is 2.5, and item(4) lies past the end of the three.
    EXPECT_EQ(a->as_object()->item(2)->as_double(), 2.5);
    EXPECT_FALSE(a->as_object()->item(4).has_value());
    EXPECT_EQ(json.text(), R"({"a": [1, 2.5, "x"], "b": {"c": null}})");
}

TEST(ScriptValue, TextForms) {
    EXPECT_EQ(format_number(2.0), "2");
    EXPECT_EQ(format_number(-0.5), "-0.5");
    // The sum is not exactly 0.3, and all 17 digits are needed to read the same number back. Whole
    // numbers such as 2.0 drop the fraction.
    EXPECT_EQ(format_number(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(format_number(1e16), "1e+16");
    std::string out;
    // The byte C3 asks for a continuation byte, but 28 is an ordinary "(", so only C3 is replaced
    // and the bracket stays. The sequence after it stops one byte short of four.
    append_utf8_replacing(out, "ok \xC3\x28 \xF0\x9F\x98 \xED\xA0\x80 end");
    // A broken sequence is one replacement; a surrogate's three bytes are three.
    EXPECT_EQ(out, "ok \xEF\xBF\xBD( \xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD end");
}

}  // namespace
}  // namespace parlaverse
