#pragma once
// Templates: text with embedded Lua (docs/templates.md). A template is
// translated into one Lua chunk once per distinct text and escape option for
// the whole run (two process-wide caches, safe for concurrent use), then run
// against a namespace of values, collecting the output as one string or
// streaming it into a byte sink in chunks.
//
// A Template object is used by one thread at a time; any number of them, on
// any threads, may share a translation. Each run takes a Lua state of its
// own from a per-thread pool, so a template may expand another from within
// a helper it calls.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "export/script_value.h"

namespace parlaverse {

/// A callback applied to the output after stripping: text in, text out.
using PostProcess = std::function<std::string(std::string)>;
/// Where stream writes its chunks: bytes in the stream's encoding.
using ByteSink = std::function<void(std::string_view)>;

struct TemplateOptions {
    bool strip = true;    // remove blanks at line ends, runs of blanks, empty lines at the end
    bool escape = false;  // HTML-escape what "{{ ... }}" writes (fixed at translation)
    std::vector<PostProcess> postprocess;
};

class Template {
public:
    /// Translates the text, or takes the shared translation of an equal text
    /// and escape option. Throws Error("TemplateSyntaxError") here, never later,
    /// for block errors ("Line N: unexpected block ending", "Line N: Reached
    /// EOF before closing block") and for Lua that does not compile.
    explicit Template(std::string_view text, bool strip = true, bool escape = false,
                      std::vector<PostProcess> postprocess = {});
    Template(std::string_view text, bool strip, bool escape, PostProcess postprocess);

    /// Runs the template with the caller's map and further named values (which
    /// override the map); the whole output after post-processing.
    /// Errors raised in the template propagate: Lua errors as
    /// Error("TemplateError"), C++ exceptions from helpers unchanged.
    std::string expand(const ScriptMap& ns = {}, const ScriptMap& values = {});

    /// Runs the template and writes the output to sink in chunks of more than
    /// buffer_size characters (each chunk post-processed on its own), encoded
    /// in encoding ("utf-8" or "" as is, else through iconv). What was
    /// written before an error stays written.
    void stream(const ByteSink& sink, const ScriptMap& ns = {}, std::string_view encoding = "utf-8",
                int64_t buffer_size = 65536, const ScriptMap& values = {});
    void stream(std::ostream& out, const ScriptMap& ns = {}, std::string_view encoding = "utf-8",
                int64_t buffer_size = 65536, const ScriptMap& values = {});

    /// Sets "strip", "escape" (kept, but the translation stays as made) or
    /// "postprocess" (a function, a list of functions, or nil for none) for
    /// this and every later run, as templates do with setopt().
    void setopt(std::string_view name, const ScriptValue& value);
    const TemplateOptions& options() const { return m_options; }

    /// The Lua chunk the text translated to (shared by equal templates).
    const std::string& lua_code() const;

    struct Translation;
    struct Run;

private:
    std::string postprocess(std::string text, bool final) const;
    void run(Run& state, const ScriptMap& ns, const ScriptMap& values);

    const Translation* m_translation;
    TemplateOptions m_options;
};

/// HTML escaping as templates use it: &, <, >, " and ' as entities.
std::string escape_html(std::string_view text);
inline std::string escape_html(const std::string& text) { return escape_html(std::string_view(text)); }
inline std::string escape_html(const char* text) { return escape_html(std::string_view(text)); }
/// The value's text form (as templates write it), escaped.
std::string escape_html(const ScriptValue& value);

/// Makes a value visible to every template under name, below the caller's
/// values (which may hide it). The program's own helpers are registered
/// from the start: see docs/templates.md.
void register_template_global(std::string name, ScriptValue value);

/// The stripping of the strip option: "final" for a whole output, else the
/// form for a chunk that is not the last.
std::string strip_output(std::string_view text, bool final);

}  // namespace parlaverse
