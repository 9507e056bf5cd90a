// parlaverse-template-bench: micro-benchmarks of the template engine. The
// figure that matters: a small template made anew and expanded (a quote
// frame, a search row) costs a cache lookup and a run, a few microseconds.

#include <benchmark/benchmark.h>

#include <lua.hpp>
#include <string>
#include <vector>

#include "export/lua_host.h"
#include "export/template.h"
#include "export/template_texts.h"

namespace {

using namespace parlaverse;

// Three lines, one expression.
const char* const SMALL = "<div class=\"row\">\n  <b>{{ name }}</b>\n</div>\n";

void BM_ConstructAndExpand(benchmark::State& state) {
    ScriptMap ns{{"name", "Ann <ann@example.com>"}};
    Template(SMALL, true, true).expand(ns);  // the first translation, outside the timing
    for (auto _ : state) {
        Template tpl(SMALL, true, true);
        benchmark::DoNotOptimize(tpl.expand(ns));
    }
}
BENCHMARK(BM_ConstructAndExpand);

void BM_Expand(benchmark::State& state) {
    ScriptMap ns{{"name", "Ann <ann@example.com>"}};
    Template tpl(SMALL, true, true);
    for (auto _ : state) benchmark::DoNotOptimize(tpl.expand(ns));
}
BENCHMARK(BM_Expand);

void BM_ConstructCacheHit(benchmark::State& state) {
    Template first(SMALL, true, true);
    for (auto _ : state) {
        Template tpl(SMALL, true, true);
        benchmark::DoNotOptimize(&tpl);
    }
}
BENCHMARK(BM_ConstructCacheHit);

void BM_QuoteFrame(benchmark::State& state) {
    ScriptMap ns{{"export", false}};
    for (auto _ : state) benchmark::DoNotOptimize(Template(template_text("MESSAGE_QUOTE")).expand(ns));
}
BENCHMARK(BM_QuoteFrame);

// Translation and compilation of a text not seen before (each round a new
// one, so the caches grow by the number of rounds).
void BM_FirstTranslation(benchmark::State& state) {
    static int round = 0;  // across repetitions too: every text is new
    for (auto _ : state) {
        std::string text = std::string(SMALL) + "<!-- " + std::to_string(round++) + " -->\n";
        Template tpl(text, true, true);
        benchmark::DoNotOptimize(tpl.expand({{"name", "Ann"}}));
    }
}
BENCHMARK(BM_FirstTranslation)->Iterations(2000);

std::shared_ptr<ScriptSequence> rows(int count) {
    auto header =
        std::make_shared<RowHeader>(std::vector<std::string>{"id", "author", "body_xml", "timestamp"});
    auto i = std::make_shared<int>(0);
    return make_sequence([=]() -> std::optional<ScriptValue> {
        if (*i >= count) return std::nullopt;
        ++*i;
        Row row(header,
                {Value(*i), Value("author" + std::to_string(*i % 7)),
                 Value("Hello & welcome, message number " + std::to_string(*i)), Value(1600000000 + *i)});
        return ScriptValue(script_object(std::move(row)));
    });
}

// An export's message part: a lazy sequence of records streamed with
// stripping off into a sink that drops the bytes.
void BM_StreamMessages(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    Template tpl(
        "%for m in messages:\n"
        "<tr id=\"message:{{ m.id }}\"><td class=\"author\">{{ m.author }}</td>\n"
        "  <td class=\"message_content\">{{ m.body_xml }}</td><td>{{ m.timestamp }}</td></tr>\n"
        "%endfor\n",
        false, true);
    size_t bytes = 0;
    ByteSink sink = [&](std::string_view chunk) { bytes += chunk.size(); };
    for (auto _ : state) tpl.stream(sink, {{"messages", rows(count)}});
    state.SetItemsProcessed(state.iterations() * count);
    benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_StreamMessages)->Arg(10000)->Unit(benchmark::kMillisecond);

// Loading a chunk into a fresh Lua state from source or from bytecode: what
// each state pays once per template.
std::string big_template() {
    std::string text;
    for (int i = 0; i < 500; ++i)
        text +=
            "%if x > " + std::to_string(i) + ":\n<p>{{ x }} and {{ y }}</p>\n%else:\n<i>none</i>\n%endif\n";
    return text;
}

int writer(lua_State*, const void* data, size_t size, void* out) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
    return 0;
}

void load_chunk(benchmark::State& state, bool bytecode) {
    Template tpl(big_template());
    const std::string& code = tpl.lua_code();
    LuaState lua;
    std::string dumped;
    lua.protect([&](lua_State* L) {
        luaL_loadbufferx(L, code.data(), code.size(), "=template", "t");
        lua_dump(L, writer, &dumped, 0);
    });
    const std::string& chunk = bytecode ? dumped : code;
    bool loaded = true;
    for (auto _ : state) {
        lua.protect([&](lua_State* L) {
            loaded &= luaL_loadbufferx(L, chunk.data(), chunk.size(), "=template", bytecode ? "b" : "t") == LUA_OK;
            lua_pop(L, 1);
        });
    }
    if (!loaded) state.SkipWithError("the chunk did not load");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(code.size()));
}

void BM_LoadSource(benchmark::State& state) { load_chunk(state, false); }
void BM_LoadBytecode(benchmark::State& state) { load_chunk(state, true); }
BENCHMARK(BM_LoadSource)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadBytecode)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
