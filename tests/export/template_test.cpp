/*
 * Exercises the template engine end to end: text is translated to Lua when a `Template` is built,
 * then run by `expand` for one string or by `stream` for chunks handed to a sink. Two
 * parameterized suites pin the syntax, one by exact output and one by exact error text with its
 * line. The later tests cover what surrounds a run: stripping, chunk sizes, encodings, name lookup
 * order, lasting options, shared translations, errors crossing between C++ and Lua, and the
 * release of values. Syntax errors surface in the constructor, run-time errors in `expand` or
 * `stream`.
 */
#include "export/template.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/error.h"
#include "core/text.h"

namespace parlaverse {
namespace {

using List = ScriptValue::List;

// The namespace every syntax case runs with.
ScriptMap syntax_namespace() {
    // The cases lean on these exact values: `n` is 3 so that the second branch of Elif is taken,
    // `whole` is a float that must print without a fraction, and `q` holds the five characters
    // that escaping changes. `nothing` is bound to an empty value, while `never_bound` in the
    // cases is left out on purpose; both must print as nothing.
    return {
        {"name", "Ann"},
        {"n", 3},
        {"half", 2.5},
        {"whole", 2.0},
        {"yes", true},
        {"no", false},
        {"nothing", ScriptValue()},
        {"xs", ScriptValue::list({1, 2, 3})},
        {"q", "a\"b<c>&'d"},
        {"pairs_list", ScriptValue::list({ScriptValue::list({"a", 1}), ScriptValue::list({"b", 2})})},
    };
}

// Expected text of the output with stripping off, so line feeds show exactly.
struct SyntaxCase {
    // Becomes part of the test's name, so it must be unique within the suite and made of letters,
    // digits or underscores, as GoogleTest requires.
    std::string name;
    std::string text;
    std::string expected;
    // Goes to the constructor, since escaping is decided when the text is translated and not when
    // it is expanded.
    bool escape = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const SyntaxCase& c, std::ostream* os) { *os << c.name; }

class TemplateSyntax : public testing::TestWithParam<SyntaxCase> {};

TEST_P(TemplateSyntax, ExpandsToExpectedText) {
    const auto& c = GetParam();
    Template tpl(c.text, /*strip=*/false, c.escape);
    // The generated Lua is added to a failure because a wrong result usually starts in the
    // translation.
    EXPECT_EQ(tpl.expand(syntax_namespace()), c.expected) << "Lua:\n" << tpl.lua_code();
}

// A line holding only a block head or end leaves no output line, and a statement takes just one
// line feed after it: "<% m = n * 2 %>\n\n{{ m }}\n" gives "\n6\n", so the second line feed
// survives. An expression keeps the line feed behind it. In the invalid-bytes case the lone 0xFF
// and the cut-off pair 0xE2 0x82 each become one U+FFFD, with the x between them intact.
INSTANTIATE_TEST_SUITE_P(
    Forms, TemplateSyntax,
    testing::Values(
        SyntaxCase{"PlainText", "Hello, world.\n  indented\n", "Hello, world.\n  indented\n"},
        SyntaxCase{"Expression", "Hi {{ name }}!", "Hi Ann!"},
        SyntaxCase{"ExpressionKeepsItsLineFeed", "{{ n }}\nnext\n", "3\nnext\n"},
        SyntaxCase{"StatementSwallowsOneLineFeed", "<% m = n * 2 %>\n\n{{ m }}\n", "\n6\n"},
        SyntaxCase{"StatementOverLines", "<%\nlocal a = 1\nlocal b = 2\necho(a + b)\n%>\nend", "3end"},
        SyntaxCase{"Numbers",
                   "{{ n }} {{ half }} {{ whole }} {{ 7 / 2 }} {{ 10 // 2 }} {{ 2^0.5 }} {{ 1e20 }}",
                   "3 2.5 2 3.5 5 1.4142135623730951 1e+20"},
        SyntaxCase{"BooleansAndNil", "[{{ yes }}|{{ no }}|{{ nothing }}|{{ never_bound }}]",
                   "[true|false||]"},
        SyntaxCase{"EscapedExpression", "{{ q }}", "a&quot;b&lt;c&gt;&amp;&#39;d", true},
        SyntaxCase{"RawExpressionNeverEscaped", "{{! q }}|{{ ! q }}", "a\"b<c>&'d|a\"b<c>&'d", true},
        SyntaxCase{"NoEscapingWhenOff", "{{ q }}", "a\"b<c>&'d"},
        SyntaxCase{"EscapeFunction", "{{ escape('<b> & \"x\"') }}", "&lt;b&gt; &amp; &quot;x&quot;"},
        SyntaxCase{"EchoFunction", "<% echo(name) echo(' ') echo(n) %>!", "Ann 3!"},
        SyntaxCase{"IfTrue", "%if yes:\nshown\n%endif\nafter\n", "shown\nafter\n"},
        SyntaxCase{"IfFalseLeavesNoLines", "%if no:\nhidden\n%endif\nafter\n", "after\n"},
        SyntaxCase{"Elif", "%if n == 1:\none\n%elif n == 3:\nthree\n%else:\nother\n%endif\n", "three\n"},
        SyntaxCase{"Else", "%if no:\na\n%elif no:\nb\n%else:\nc\n%endif\n", "c\n"},
        SyntaxCase{"IndentedBlockLines", "  %if yes:\n\t%if yes:\nx\n  %endif\n%endif\n", "x\n"},
        SyntaxCase{"TextAfterHeadColonStays", "%if yes: tail\nline\n%endif\n", " tail\nline\n"},
        SyntaxCase{"ForOverList", "%for x in xs:\n{{ x }},\n%endfor\n", "1,\n2,\n3,\n"},
        SyntaxCase{"ForUnpacksPairs", "%for k, v in pairs_list:\n{{ k }}={{ v }}\n%endfor\n", "a=1\nb=2\n"},
        SyntaxCase{"NumericFor", "%for i = 1, 3:\n{{ i }}\n%endfor\n", "1\n2\n3\n"},
        SyntaxCase{"ForOverCharacters", "%for c in 'aé':\n[{{ c }}]\n%endfor\n", "[a]\n[é]\n"},
        SyntaxCase{"Enumerate", "%for i, x in enumerate(xs):\n{{ i }}:{{ x }}\n%endfor\n", "1:1\n2:2\n3:3\n"},
        SyntaxCase{"While", "<% i = 0 %>\n%while i < 3:\n<% i = i + 1 %>\n{{ i }}\n%endwhile\n", "1\n2\n3\n"},
        SyntaxCase{
            "TryExcept",
            "<% try: %>\nbefore\n<% error('boom', 0) %>\nnot shown\n%except e:\ncaught {{ e }}\n%endtry\n",
            "before\ncaught boom\n"},
        SyntaxCase{"TryExceptAs",
                   "%try :\n<% error('x', 0) %>\n%except Exception as err:\n{{ err }}\n%endtry\n", "x\n"},
        SyntaxCase{"TryFinally", "<% try: %>\nok\n%except:\nno\n%finally:\nfin\n%endtry\n", "ok\nfin\n"},
        SyntaxCase{"TryElse", "<% try: %>\nbody\n%except:\nno\n%else:\nelse\n%endtry\n", "body\nelse\n"},
        SyntaxCase{"LocalFunctionBlock",
                   "<% local function greet(who): %>\nHello, {{ who }}!\n<%:end%>\n"
                   "<% greet('Ann') greet('Bob') %>\n",
                   "Hello, Ann!\nHello, Bob!\n"},
        SyntaxCase{"EscapedBraces", "\\{\\{ name \\}\\}", "{{ name }}"},
        SyntaxCase{"BackslashBeforeFirstBrace", "\\{{ name }}", "{{ name }}"},
        SyntaxCase{"EscapedPercentLine", "\\%if yes:\n", "%if yes:\n"},
        SyntaxCase{"EscapedDelimiters", "<\\% x %\\>", "<% x %>"},
        SyntaxCase{"TryDirectlyFollowedByColonIsText", "%try:\n", "%try:\n"},
        SyntaxCase{"CommentInStatement", "<% x = 1 -- one %>{{ x }}", "1"},
        SyntaxCase{"InvalidBytesBecomeReplacement", "{{ '\\xff' .. 'x' .. '\\xe2\\x82' }}",
                   "\xEF\xBF\xBDx\xEF\xBF\xBD"},
        SyntaxCase{"MethodCallAndFormat", "{{ name:upper() }} {{ ('%05.1f'):format(half) }}", "ANN 002.5"}),
    [](const testing::TestParamInfo<SyntaxCase>& p) { return p.param.name; });

struct ErrorCase {
    std::string name;
    std::string text;
    // Compared in full, so the line number counts as part of the contract.
    std::string message;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class TemplateSyntaxError : public testing::TestWithParam<ErrorCase> {};

TEST_P(TemplateSyntaxError, FailsAtConstruction) {
    const auto& c = GetParam();
    try {
        Template tpl(c.text);
        // Reached only when construction succeeds; `FAIL()` then returns from the test, so the
        // handler below is not involved.
        FAIL() << "no error for:\n" << c.text;
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), "TemplateSyntaxError");
        EXPECT_EQ(std::string(e.what()), c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, TemplateSyntaxError,
    testing::Values(
        ErrorCase{"LoneEnd", "%endif\n", "Line 1: unexpected block ending"},
        ErrorCase{"EndAfterClosedBlock", "%if yes:\n%endif\n%endfor\n", "Line 3: unexpected block ending"},
        ErrorCase{"EndAfterText", "one\ntwo {{ x }}\nthree\n\n%endif\n", "Line 5: unexpected block ending"},
        ErrorCase{"ContinuationOutsideBlock", "<% :else: %>", "Line 1: unexpected block ending"},
        ErrorCase{"UnclosedIf", "text\n%if yes:\nx\n", "Line 2: Reached EOF before closing block"},
        ErrorCase{"UnclosedNested", "%for x in xs:\n%if x:\n{{ x }}\n%endif\n",
                  "Line 1: Reached EOF before closing block"},
        ErrorCase{"UnclosedAfterText", "a\nb {{ x }}\n<% if x: %>\n%for y in ys:\n%endfor\n",
                  "Line 3: Reached EOF before closing block"},
        ErrorCase{"ExceptAfterFinally", "<% try: %>\nx\n%finally:\ny\n%except:\nz\n%endtry\n",
                  "Line 5: misplaced except"},
        ErrorCase{"LuaThatDoesNotCompile", "line one\n{{ name + }}\n",
                  "template:2: unexpected symbol near ')'"}),
    [](const testing::TestParamInfo<ErrorCase>& p) { return p.param.name; });

TEST(TemplateSyntaxError, NothingIsCachedForAFailedTranslation) {
    // The second round is the real check: had the first failure left an entry in the cache, the
    // same text might then build without throwing.
    for (int i = 0; i < 2; ++i) EXPECT_THROW(Template("%if x:\n"), Error);
}

// Part of the program's own templates: quote frames, search rows.
TEST(Template, StripsByDefault) {
    // Runs of blanks shrink to one, blanks beside line feeds go, a blank line between texts stays,
    // and whitespace at both ends is dropped.
    Template tpl("  Title  \n\n    indented   text  here  \n   \nnext\n   \n\n\n");
    EXPECT_EQ(tpl.expand(), "Title\n\nindented text here\n\nnext");
}

TEST(Template, KeepsTextUnchangedWithStripOff) {
    std::string text = "  Title  \n\n    indented   text  here  \n   \n\n\n";
    EXPECT_EQ(Template(text, false).expand(), text);
}

struct StripCase {
    std::string text;
    std::string final_form;
    // The result for a piece that more output may follow: trailing whitespace shrinks to one
    // character instead of vanishing, so that words in neighbouring chunks do not run together.
    std::string chunk_form;
};

TEST(StripOutput, FinalAndChunkForms) {
    // In "abc  \n\n" the trailing run begins with a blank, so the chunk form ends in a blank;
    // "\n\n" begins with a line feed and leaves "\n". The text with "\r\n" stays unchanged because
    // the carriage return stands between the blank and the line feed.
    const StripCase cases[] = {
        {"abc  \n\n", "abc", "abc "}, {"  x  y  ", "x y", "x y "},
        {"\n\r\nabc", "abc", "abc"},  {"a\n \t \nb", "a\n\nb", "a\n\nb"},
        {"a \t b", "a b", "a b"},     {"abc \r\nd", "abc \r\nd", "abc \r\nd"},
        {"\n\n", "", "\n"},           {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strip_output(c.text, true), c.final_form) << quote_repr(c.text);
        EXPECT_EQ(strip_output(c.text, false), c.chunk_form) << quote_repr(c.text);
    }
}

// Records one string per call of the sink, so tests can see where the output was cut as well as
// what it says. The bytes are copied because a `string_view` does not own them.
std::vector<std::string> stream_chunks(Template& tpl, const ScriptMap& ns, int64_t buffer_size,
                                       std::string_view encoding = "utf-8") {
    std::vector<std::string> chunks;
    tpl.stream([&](std::string_view bytes) { chunks.emplace_back(bytes); }, ns, encoding, buffer_size);
    return chunks;
}

TEST(TemplateStream, StripsEachChunkOnItsOwn) {
    Template tpl("  a  \n{{ x }}\n");
    // Every echo is a chunk: the text piece, the value, the line feed.
    EXPECT_EQ(stream_chunks(tpl, {{"x", "b"}}, 0), (std::vector<std::string>{"a ", "b", "\n"}));
    // With room for everything, the three echoes are joined to "  a  \nb\n" before stripping. The
    // line feed between a and b is then seen in context and kept, and the last one is dropped as
    // the end of the text.
    EXPECT_EQ(stream_chunks(tpl, {{"x", "b"}}, 100), (std::vector<std::string>{"a\nb"}));
}

// Yields `count` values, cycling through five words of mixed character widths. The sequence can be
// read once only, so each run needs a new one.
std::shared_ptr<ScriptSequence> message_sequence(int count) {
    const char* words[] = {"日本語", "Zoë", "😀 emoji", "plain", "é"};
    // The counter is shared because a non-mutable lambda cannot change what it captured by value,
    // but it can change what a captured pointer points to.
    auto i = std::make_shared<int>(0);
    return make_sequence([=]() -> std::optional<ScriptValue> {
        if (*i >= count) return std::nullopt;
        return ScriptValue(words[(*i)++ % 5]);
    });
}

TEST(TemplateStream, ChunksJoinToTheExpandedTextWithStripOff) {
    const std::string text =
        "<html>\n  <body>\n%for m in messages:\n    <div>{{ m }} — ok</div>\n%endfor\n  </body>\n</html>\n";
    // Stripping is off because it works per chunk and would make the joined text depend on the
    // buffer size.
    Template tpl(text, false, true);
    const std::string whole = tpl.expand({{"messages", message_sequence(23)}});
    // Makes sure the reference text really holds multi-byte characters next to each other's
    // pieces; otherwise the UTF-8 check below would prove little.
    ASSERT_NE(whole.find("😀 emoji — ok"), std::string::npos);
    // Sizes below 1 are checked just for content and valid UTF-8. The largest exceeds the whole
    // text, which then leaves as a single chunk.
    for (int64_t size : {-1, 0, 1, 2, 3, 5, 8, 13, 100, 65536}) {
        auto chunks = stream_chunks(tpl, {{"messages", message_sequence(23)}}, size);
        std::string joined;
        for (size_t i = 0; i < chunks.size(); ++i) {
            joined += chunks[i];
            // Chunks end after whole echoes, so never inside a character.
            EXPECT_TRUE(is_valid_utf8(chunks[i])) << "size " << size << " chunk " << i;
            // The last chunk is exempt, since it carries whatever remains when the run ends.
            if (size >= 1 && i + 1 < chunks.size()) {
                size_t chars = 0;
                // UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes
                // counts characters.
                for (unsigned char c : chunks[i]) chars += (c & 0xC0) != 0x80;
                EXPECT_GT(static_cast<int64_t>(chars), size);
            }
        }
        EXPECT_EQ(joined, whole) << "buffer size " << size;
    }
}

TEST(TemplateStream, BufferSizeCountsCharactersNotBytes) {
    Template tpl("{{! a }}{{! b }}", false);
    // "éé" is two characters in four bytes: not more than two, so it waits.
    EXPECT_EQ(stream_chunks(tpl, {{"a", "éé"}, {"b", "x"}}, 2), (std::vector<std::string>{"ééx"}));
    // Three characters exceed the limit of two, so the first echo is written at once and x follows
    // in a chunk of its own.
    EXPECT_EQ(stream_chunks(tpl, {{"a", "ééé"}, {"b", "x"}}, 2), (std::vector<std::string>{"ééé", "x"}));
}

TEST(TemplateStream, EncodesChunks) {
    Template tpl("{{! s }}", false);
    // In Latin-1 é is the single byte 0xE9, where UTF-8 needs two.
    EXPECT_EQ(stream_chunks(tpl, {{"s", "café"}}, 10, "latin-1"), (std::vector<std::string>{"caf\xE9"}));
    EXPECT_EQ(stream_chunks(tpl, {{"s", "café"}}, 10, ""), (std::vector<std::string>{"café"}));
    try {
        // The euro sign has no code in Latin-1, so encoding must fail and not substitute another
        // character.
        stream_chunks(tpl, {{"s", "5 €"}}, 10, "latin-1");
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), "UnicodeEncodeError");
    }
    try {
        stream_chunks(tpl, {{"s", "x"}}, 10, "no-such-encoding");
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), "LookupError");
    }
}

TEST(TemplateStream, ReadsSequencesLazily) {
    std::vector<std::string> events;
    auto i = std::make_shared<int>(0);
    // Logs each item as it is pulled, in the same list as the writes, so the list shows how
    // reading and writing interleave.
    auto sequence = make_sequence([&events, i]() -> std::optional<ScriptValue> {
        if (*i >= 3) return std::nullopt;
        events.push_back("next");
        return ScriptValue(++*i);
    });
    // With a buffer size of 1, "1" alone is not more than one character and waits; the line feed
    // makes it two, and "1\n" is written before the next item is pulled. Reading the sequence
    // ahead would put the three "next" entries first.
    Template tpl("%for x in xs:\n{{ x }}\n%endfor\n", false);
    tpl.stream([&](std::string_view bytes) { events.push_back("write " + std::string(bytes)); },
               {{"xs", sequence}}, "utf-8", 1);
    EXPECT_EQ(events,
              (std::vector<std::string>{"next", "write 1\n", "next", "write 2\n", "next", "write 3\n"}));
}

TEST(TemplateStream, AFailedWriteEndsTheRunEvenInsideTry) {
    std::vector<std::string> written;
    ByteSink sink = [&](std::string_view bytes) {
        // The first write succeeds and the second fails, which puts the error in the middle of the
        // run.
        if (!written.empty()) throw Error("OSError", "disk full");
        written.emplace_back(bytes);
    };
    // "line " is written, then the echo of 1 fails inside the template's try block. The except
    // branch must not handle it: the error has to reach the caller of `stream` with its kind and
    // message, and "swallowed" must not be written.
    Template tpl("<% try: %>\n%for i = 1, 5:\nline {{ i }}\n%endfor\n%except:\nswallowed\n%endtry\n", false);
    try {
        tpl.stream(sink, {}, "utf-8", 0);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(format_exc(e), "OSError: disk full");
    }
    EXPECT_EQ(written, (std::vector<std::string>{"line "}));
}

TEST(TemplateNamespace, BuiltinsOverrideCallerValuesWhichFurtherValuesOverride) {
    Template tpl("<% echo('ok') %>{{ x }}{{ escape('<') }}");
    // The first map tries to replace `echo` and `escape` and loses to the built-ins, while its `x`
    // loses to the second map. Hence "ok", then 2, then the escaped "<".
    EXPECT_EQ(tpl.expand({{"echo", "mine"}, {"escape", "mine"}, {"x", 1}}, {{"x", 2}}), "ok2&lt;");
}

TEST(TemplateNamespace, RegisteredValuesLieBelowCallerValues) {
    // Registration reaches beyond this template and nothing here undoes it, so the name should
    // stay unlike those other tests use.
    register_template_global("test_greeting", "hello");
    Template tpl("{{ test_greeting }}");
    EXPECT_EQ(tpl.expand(), "hello");
    EXPECT_EQ(tpl.expand({{"test_greeting", "hi"}}), "hi");
    // The template already built must see the new value, which shows that registered values are
    // looked up per run and not fixed at translation.
    register_template_global("test_greeting", "hey");
    EXPECT_EQ(tpl.expand(), "hey");
}

TEST(TemplateNamespace, IsdefAndGet) {
    // A name counts as defined once it is bound, even to nil: `gone` and `bound_nil` give true,
    // and `get('bound_nil', 'dflt')` gives the bound nil, printed as nothing, instead of the
    // default. `plural` is defined without being passed in.
    Template tpl(
        "<% late = 1 ; gone = nil %>"
        "{{ isdef('late') }} {{ isdef('gone') }} {{ isdef('bound_nil') }} {{ isdef('given') }} "
        "{{ isdef('missing') }} {{ isdef('plural') }}|{{ get('missing', 'dflt') }} {{ get('given', 0) }} "
        "{{ get('bound_nil', 'dflt') }} {{ get('late') }} {{ get('missing') }}|",
        false);
    EXPECT_EQ(tpl.expand({{"bound_nil", ScriptValue()}}, {{"given", 5}}),
              "true true true true false true|dflt 5  1 |");
}

TEST(TemplateNamespace, JsonScriptSortsKeysAndEscapesMarkup) {
    // Keys come out sorted at both levels whatever order Lua walks the table in. Markup characters
    // are escaped in keys as well as values, and `json_null` writes a null where a plain Lua nil
    // would remove the entry.
    Template tpl("<% v = {z = 1, a = {'<b>', 2.5, true}, m = {k = json_null, ['&'] = 'x'} } %>{{! json_script(v) }}");
    EXPECT_EQ(tpl.expand(), R"({"a": ["\u003cb\u003e", 2.5, true], "m": {"\u0026": "x", "k": null}, "z": 1})");
    // A map of thousands of entries (a long chat's timeline) stays ordered and whole.
    Template big("<% t = {} ; for i = 1, 3000 do t['k' .. i] = i end %>{{! json_script(t) }}");
    const std::string text = big.expand();
    // Keys sort as text, not by number, so k10 follows k1 directly and k999 comes last.
    EXPECT_EQ(text.substr(0, 20), R"({"k1": 1, "k10": 10,)");
    EXPECT_NE(text.find(R"("k3000": 3000, ")"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 12), R"("k999": 999})");
    // Each entry holds exactly one colon, so this counts the entries.
    EXPECT_EQ(std::count(text.begin(), text.end(), ':'), 3000);
    // JSON made in C++ passes through as it is; its strings are quoted the same way.
    Template made("{{! json_script(v) }}");
    std::string json = "{" + ScriptJson::quote("</script>&") + ": [" + ScriptJson::quote("é") + "]}";
    EXPECT_EQ(made.expand({{"v", ScriptValue(std::make_shared<ScriptJson>(json))}}),
              R"({"\u003c/script\u003e\u0026": ["\u00e9"]})");
}

TEST(TemplateNamespace, TheLibraryIsFenced) {
    // The fenced names read as nil and print nothing, so the part before the bar is empty. The
    // last expression shows that `string` itself is still usable.
    Template tpl(
        "{{ os }}{{ io }}{{ require }}{{ load }}{{ loadfile }}{{ dofile }}{{ string.dump }}"
        "{{ collectgarbage }}{{ print }}{{ _G }}{{ debug }}{{ package }}|{{ type(string.format) }}");
    EXPECT_EQ(tpl.expand(), "|function");
}

TEST(TemplateOptions, SetoptFromTheTemplateLasts) {
    // The option is set while the template runs and already applies to that run's output, because
    // stripping happens after the echo.
    Template tpl("<% setopt('strip', false) %>  a  \n");
    EXPECT_TRUE(tpl.options().strip);
    EXPECT_EQ(tpl.expand(), "  a  \n");
    EXPECT_FALSE(tpl.options().strip);
}

TEST(TemplateOptions, PostprocessFromAProgramFunction) {
    auto upper = ScriptValue::function([](ScriptArgs args) { return ascii_upper(args[0].as_string()); });
    Template tpl("%if set:\n<% setopt('postprocess', upper) %>\n%endif\nabc {{ x }}\n");
    // The first run installs the function. The next run leaves `set` unbound and so skips the
    // `setopt`, yet its output is still upper-cased, because the option stays with the template
    // object.
    EXPECT_EQ(tpl.expand({{"set", true}, {"upper", upper}, {"x", "d"}}), "ABC D");
    EXPECT_EQ(tpl.expand({{"x", "e"}}), "ABC E");
    EXPECT_EQ(tpl.options().postprocess.size(), 1u);
    // An empty value clears the list of functions.
    tpl.setopt("postprocess", ScriptValue());
    EXPECT_EQ(tpl.expand({{"x", "e"}}), "abc e");
}

TEST(TemplateOptions, PostprocessRunsAfterStrippingInOrder) {
    // Stripping comes first, or the brackets would enclose the blanks; the functions then run in
    // list order, or the result would be "[a!]".
    Template tpl("  a  \n", true, false,
                 std::vector<PostProcess>{[](std::string s) { return "[" + s + "]"; },
                                          [](std::string s) { return s + "!"; }});
    EXPECT_EQ(tpl.expand(), "[a]!");
}

TEST(TemplateOptions, PostprocessRefusesTemplateFunctions) {
    // A Lua function is refused as a postprocessor, unlike the program function in the test above.
    Template tpl("<% setopt('postprocess', function(s) return s end) %>");
    try {
        tpl.expand();
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), "TemplateError");
        EXPECT_NE(std::string(e.what()).find("not template code"), std::string::npos) << e.what();
    }
}

TEST(TemplateOptions, EscapeIsFixedAtTranslation) {
    // The option is recorded, but the expression was already translated to unescaped output, so
    // neither this run nor the next one escapes.
    Template tpl("<% setopt('escape', true) %>{{ q }}");
    EXPECT_EQ(tpl.expand({{"q", "<"}}), "<");
    EXPECT_TRUE(tpl.options().escape);
    EXPECT_EQ(tpl.expand({{"q", "<"}}), "<");
    EXPECT_THROW(tpl.setopt("colour", true), Error);
}

TEST(TemplateCache, EqualTextsShareOneTranslation) {
    // The addresses of the Lua code show what is shared: `a` and `b` differ only in stripping,
    // which does not affect the translation, while escaping changes the generated call and needs
    // an entry of its own.
    Template a("shared {{ x }}"), b("shared {{ x }}", false), c("shared {{ x }}", true, true);
    EXPECT_EQ(&a.lua_code(), &b.lua_code());
    EXPECT_NE(&a.lua_code(), &c.lua_code());
    EXPECT_NE(c.lua_code().find("__oe("), std::string::npos);
}

TEST(TemplateCache, ThreadsShareTheCaches) {
    const std::vector<std::string> texts = {"a {{ v }}", "b {{ v }}", "%for i = 1, v:\n{{ i }}\n%endfor\n",
                                            "{{ escape(v) }}"};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // `t` is captured by value because the loop changes it while the threads run; the rest
        // outlives them thanks to the join below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // In any given round the four threads pick different texts, but over the rounds
                // each thread visits all four, mixing first translations with cache hits.
                size_t k = static_cast<size_t>(i + t) % texts.size();
                // A template of its own per thread too, new on every round.
                std::string own = "t" + std::to_string(t) + " {{ v }}";
                std::string expected[] = {"a 2", "b 2", "1\n2", "2"};
                if (Template(texts[k]).expand({{"v", 2}}) != expected[k]) ++failures;
                if (Template(own).expand({{"v", 2}}) != "t" + std::to_string(t) + " 2") ++failures;
            }
        });
    }
    // Must come before the check: the threads use locals of this test, and the count is final only
    // once they have ended.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(TemplateErrors, LuaErrorsNameTheTemplateLine) {
    Template tpl("first\n{{ missing.field }}\n");
    try {
        tpl.expand();
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(format_exc(e),
                  "TemplateError: template:2: attempt to index a nil value (global 'missing')");
    }
}

TEST(TemplateErrors, HelperExceptionsKeepTheirKind) {
    // Thrown in C++ below a running Lua call, the error has to cross the Lua code and come out
    // with its kind, not as a general TemplateError.
    auto failing =
        ScriptValue::function([](ScriptArgs) -> ScriptValue { throw Error("DatabaseError", "gone"); });
    try {
        Template("{{ f() }}").expand({{"f", failing}});
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(format_exc(e), "DatabaseError: gone");
    }
    // Caught in the template, the error reads as "Kind: message".
    EXPECT_EQ(Template("<% try: %>\n{{ f() }}\n%except e:\n{{ e }} / {{ e.kind }}\n%endtry\n")
                  .expand({{"f", failing}}),
              "DatabaseError: gone / DatabaseError");
}

TEST(TemplateRun, TemplatesExpandTemplatesFromHelpers) {
    // Builds and runs a second template while the outer one is still in the middle of its own run,
    // so a run must not disturb the state of the one around it.
    auto inner = ScriptValue::function([](ScriptArgs args) {
        return Template("[{{ v }}]").expand({{"v", args.empty() ? ScriptValue() : args[0]}});
    });
    EXPECT_EQ(Template("{{ inner(1) }}{{ inner('é') }}").expand({{"inner", inner}}), "[1][é]");
}

// Counts nothing itself; the test reads the reference count of the `shared_ptr` that holds it.
class CountingObject : public ScriptObject {
public:
    std::optional<ScriptValue> field(std::string_view name) const override {
        if (name == "name") return ScriptValue("obj");
        return std::nullopt;
    }
};

TEST(TemplateRun, ValuesHandedToARunAreReleasedWhenItEnds) {
    auto object = std::make_shared<CountingObject>();
    auto sequence = make_sequence(std::vector<ScriptValue>{1, 2});
    // Storing the object in the `string` table tries to carry it past the run, since that table is
    // still there for the next template.
    Template keep("<% string.kept = obj %>{{ obj.name }}");
    EXPECT_EQ(keep.expand({{"obj", object}, {"seq", sequence}}), "obj");
    // One owner is left, the test's own pointer: the argument map died with the statement above,
    // and the run gave up its references despite the kept value.
    EXPECT_EQ(object.use_count(), 1);
    EXPECT_EQ(sequence.use_count(), 1);
    // What a template kept past its run no longer reaches the object.
    try {
        Template("{{ string.kept.name }}").expand();
        FAIL();
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("no longer available"), std::string::npos) << e.what();
    }
    // Clears the entry, which would otherwise stay visible to later templates.
    Template("<% string.kept = nil %>").expand();
}

TEST(TemplateRecords, RowsJsonAndSequences) {
    auto header = std::make_shared<RowHeader>(std::vector<std::string>{"id", "author", "body"});
    Row row(header, {Value(7), Value("ann"), Value(nullptr)});
    // The callback supplies names beyond the row's columns. `title` can be read this way but is
    // not counted by `#m` nor visited by the loop, which both see just the three columns.
    auto message = script_object(row, [](std::string_view name) -> std::optional<ScriptValue> {
        if (name == "title") return ScriptValue("Derived");
        return std::nullopt;
    });
    // Object keys are walked in the order written: name, items, z. List items count from 1 in the
    // template, so `items[3]` is the nested object, and it reaches Lua as userdata, not as a
    // table.
    Json data = Json::parse(R"({"name": "chat", "items": [1, "two", {"k": true}], "z": null})");
    Template tpl(
        "{{ m.id }} {{ m.author }} [{{ m.body }}] [{{ m.nope }}] {{ m.title }} {{ #m }}\n"
        "%for k, v in m:\n{{ k }}={{ v }};\n%endfor\n"
        "{{ data.name }} {{ #data.items }} {{ data.items[3].k }}\n"
        "%for x in data.items:\n{{ type(x) }}\n%endfor\n"
        "%for k in data:\n{{ k }}\n%endfor\n",
        false);
    EXPECT_EQ(tpl.expand({{"m", message}, {"data", script_value(data)}}),
              "7 ann [] [] Derived 3\nid=7;\nauthor=ann;\nbody=;\n"
              "chat 3 true\nnumber\nstring\nuserdata\nname\nitems\nz\n");
}

TEST(EscapeHtml, EscapesTheFiveCharacters) {
    EXPECT_EQ(escape_html("<a href=\"x\">Tom & Jerry's</a>"),
              "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;");
    // Values other than strings are turned to text by the same rules as in expressions: the float
    // 2.0 gives "2" and an empty value gives nothing.
    EXPECT_EQ(escape_html(ScriptValue(2.0)), "2");
    EXPECT_EQ(escape_html(ScriptValue()), "");
}

}  // namespace
}  // namespace parlaverse
