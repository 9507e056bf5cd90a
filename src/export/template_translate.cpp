#include "export/template_translate.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "core/error.h"
#include "core/regex.h"

namespace parlaverse::template_detail {

namespace {

// Block lines: "%if ...:", "%for ...:", "%while ...:", "%try ...:" open a
// block (at least one character between the keyword and the last colon);
// "%else...:", "%elif...:", "%except...:", "%finally...:" and "%endword"
// continue or close one.
const Regex& block_open_line() {
    static const Regex rx(R"((*LF)^[ \t]*%((?:if|for|while|try).+:))", Regex::MULTILINE);
    return rx;
}
const Regex& block_close_line() {
    static const Regex rx(R"((*LF)^[ \t]*%((?:else|elif|except|finally).*:|end\w+))", Regex::MULTILINE);
    return rx;
}
// Expressions: never spanning lines; a backslash before the braces makes
// them literal braces.
const Regex& raw_expression() {
    static const Regex rx(R"((?<!\\)\{\{[ \t]*!(.*?)\}\})");
    return rx;
}
const Regex& expression() {
    static const Regex rx(R"((?<!\\)\{\{(.*?)\}\})");
    return rx;
}

const Regex& for_in_head() {
    static const Regex rx(R"(^for\s+([A-Za-z_][A-Za-z0-9_]*(?:\s*,\s*[A-Za-z_][A-Za-z0-9_]*)*)\s+in\s(.*)$)",
                          Regex::DOTALL);
    return rx;
}
const Regex& keyword_head(std::string_view keyword) {
    static const Regex if_rx(R"(^if\b(.*)$)", Regex::DOTALL);
    static const Regex elif_rx(R"(^elif\b(.*)$)", Regex::DOTALL);
    static const Regex for_rx(R"(^for\b(.*)$)", Regex::DOTALL);
    static const Regex while_rx(R"(^while\b(.*)$)", Regex::DOTALL);
    static const Regex except_rx(R"(^except\b(.*)$)", Regex::DOTALL);
    if (keyword == "if") return if_rx;
    if (keyword == "elif") return elif_rx;
    if (keyword == "for") return for_rx;
    if (keyword == "while") return while_rx;
    return except_rx;
}
const Regex& except_binding() {
    // "except name" or "except anything as name": the error is bound to name.
    static const Regex rx(R"(^(?:\s*([A-Za-z_][A-Za-z0-9_]*)|.*\sas\s+([A-Za-z_][A-Za-z0-9_]*))\s*$)",
                          Regex::DOTALL);
    return rx;
}

constexpr std::string_view BLANKS = " \t\r\n\f\v";

std::string_view rstrip(std::string_view s) {
    auto end = s.find_last_not_of(BLANKS);
    return end == std::string_view::npos ? std::string_view() : s.substr(0, end + 1);
}
std::string_view lstrip(std::string_view s) {
    auto start = s.find_first_not_of(BLANKS);
    return start == std::string_view::npos ? std::string_view() : s.substr(start);
}

// A marker for the line feed that follows each expression piece and is
// always swallowed with it: a control character the text does not hold, so
// that the template's own line feeds stay countable.
std::string pick_marker(std::string_view text) {
    for (char c = 1; c < 32; ++c) {
        if (c == '\t' || c == '\n' || c == '\r') continue;
        if (text.find(c) == std::string_view::npos) return std::string(1, c);
    }
    for (char a = 1; a < 32; ++a)
        for (char b = 1; b < 32; ++b) {
            std::string marker{a, b, a};
            if (text.find(marker) == std::string_view::npos) return marker;
        }
    throw Error("TemplateSyntaxError", "the template text holds too many control characters");
}

std::string regex_quote(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x{%02x}", c);
        out += buf;
    }
    return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

// "<\%" and "%\>" first, then a backslash before %, { or }.
std::string unescape(std::string text) {
    replace_all(text, "<\\%", "<%");
    replace_all(text, "%\\>", "%>");
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() &&
            (text[i + 1] == '%' || text[i + 1] == '{' || text[i + 1] == '}'))
            continue;
        out += text[i];
    }
    return out;
}

void append_lua_string(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\\n";
                break;  // a real line break keeps Lua's line count
            case '\r':
                out += "\\r";
                break;
            case '\0':
                out += "\\000";
                break;
            default:
                out += c;
        }
    }
    out += '"';
}

size_t count_lines(std::string_view text) {
    size_t n = 0;
    for (char c : text)
        if (c == '\n') ++n;
    return n;
}

struct Piece {
    std::string text;
    bool code = false;
    size_t line = 1;  // template line where the piece starts
};

// Steps 1 to 4: block lines and expressions become code pieces, the text is
// cut into alternating text and code pieces, escapes are undone.
std::vector<Piece> split_pieces(std::string_view source, bool escape) {
    std::string text(source);
    text = block_open_line().replace(text, [](const Regex::Match& m) { return "<%" + m.group(1) + "%>"; });
    text = block_close_line().replace(text, [](const Regex::Match& m) { return "<%:" + m.group(1) + "%>"; });

    std::string marker = pick_marker(text);
    text = raw_expression().replace(
        text, [&](const Regex::Match& m) { return "<%__o(" + m.group(1) + ")%>" + marker; });
    const char* echo = escape ? "<%__oe(" : "<%__o(";
    text =
        expression().replace(text, [&](const Regex::Match& m) { return echo + m.group(1) + ")%>" + marker; });

    // Shortest "<% ... %>", possibly over lines, with one line feed after it.
    Regex code_piece("(?s)<%(.*?)%>(?:\\n|" + regex_quote(marker) + ")?");
    std::vector<Piece> pieces;
    size_t pos = 0, line = 1;
    auto add = [&](size_t start, size_t end, bool code) {
        std::string piece = text.substr(start, end - start);
        replace_all(piece, marker, "\n");  // a marker left inside a piece was a line feed
        pieces.push_back({unescape(std::move(piece)), code, line});
    };
    auto lines_to = [&](size_t from, size_t to) {
        return count_lines(std::string_view(text).substr(from, to - from));
    };
    for (const auto& m : code_piece.find_all(text)) {
        size_t code_start = m.spans[1]->first, code_end = m.spans[1]->second;
        add(pos, m.start(), false);
        line += lines_to(pos, code_start);
        add(code_start, code_end, true);
        line += lines_to(code_start, m.end());
        pos = m.end();
    }
    add(pos, text.size(), false);
    return pieces;
}

// Steps 5 to 7, writing Lua.
class Writer {
public:
    std::string finish(const std::vector<Piece>& pieces) {
        m_out = std::string(CHUNK_HEADER);
        for (const Piece& piece : pieces) {
            m_piece_line = piece.line;
            if (!piece.code && piece.text.empty()) continue;
            move_to_line(piece.line);
            if (piece.code)
                code_piece(piece.text);
            else
                text_piece(piece.text);
        }
        // The innermost block left open is where the reader must look.
        if (!m_blocks.empty())
            throw Error("TemplateSyntaxError", "Line " + std::to_string(m_blocks.back().line) +
                                                   ": Reached EOF before closing block");
        return std::move(m_out);
    }

private:
    enum class Kind { If, Loop, Try, Other };
    enum class Phase { Body, Except, Else, Finally };
    struct Block {
        Kind kind;
        int id = 0;  // try blocks: the number in their variable names
        Phase phase = Phase::Body;
        bool handled = false;  // try blocks: an except clause catches the error
        size_t line = 0;       // template line of the piece that opened it
    };

    void open_block(Block block) {
        block.line = m_piece_line;
        m_blocks.push_back(block);
    }

    void move_to_line(size_t line) {
        while (m_line < line) {
            m_out += '\n';
            ++m_line;
        }
    }

    void emit(std::string_view lua) {
        m_out += lua;
        m_line += count_lines(lua);
    }

    // Every piece ends a statement; a piece holding a line comment ends with
    // a line break, so that the comment cannot swallow what follows.
    void end_statement(std::string_view piece) {
        if (piece.find("--") != std::string_view::npos)
            emit("\n");
        else
            emit(" ; ");
    }

    void text_piece(const std::string& text) {
        m_out += "__o(";
        append_lua_string(m_out, text);
        m_out += ") ; ";
        m_line += count_lines(text);
    }

    void code_piece(const std::string& piece_text) {
        std::string_view piece = rstrip(piece_text);
        std::string_view stripped = lstrip(piece);
        if (!stripped.starts_with(':')) {
            statement(piece);
            end_statement(piece);
            return;
        }
        if (m_blocks.empty())
            throw Error("TemplateSyntaxError",
                        "Line " + std::to_string(m_piece_line) + ": unexpected block ending");
        Block block = m_blocks.back();
        m_blocks.pop_back();
        if (piece.starts_with(":end")) {
            emit(close(block));
            emit(" ; ");
            return;
        }
        std::string_view rest = stripped.substr(1);
        if (rest.find('\n') == std::string_view::npos && continuation(block, lstrip(rest))) {
            end_statement(rest);
            return;
        }
        emit(close(block));
        emit(" ; ");
        statement(rest);
        end_statement(rest);
    }

    // Text after the colon of a closing piece: elif, else, except, finally
    // or end (with blanks before the colon). False for anything else.
    bool continuation(const Block& block, std::string_view text) {
        auto head = [&](std::string_view keyword) -> std::optional<std::string> {
            if (!text.ends_with(':')) return std::nullopt;
            auto m = keyword_head(keyword).search(text.substr(0, text.size() - 1));
            if (!m) return std::nullopt;
            return m->group(1);
        };
        if (auto condition = head("elif")) {
            emit("elseif" + *condition + " then");
            open_block({Kind::If});
            return true;
        }
        if (rstrip(text) == "else:") {
            if (block.kind == Kind::Try) return try_else(block);
            emit("else");
            m_blocks.push_back(block);
            return true;
        }
        if (auto rest = head("except")) return try_except(block, *rest);
        if (rstrip(text) == "finally:") return try_finally(block);
        if (text.starts_with("end") &&
            text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") ==
                std::string_view::npos) {
            emit(close(block));
            return true;
        }
        return false;
    }

    // A piece that is not a block ending: Lua as written, or, when it ends
    // with a colon, statements with a block head on the last line.
    void statement(std::string_view piece) {
        if (!piece.ends_with(':')) {
            emit(piece);
            return;
        }
        size_t cut = piece.rfind('\n');
        std::string_view prefix =
            cut == std::string_view::npos ? std::string_view() : piece.substr(0, cut + 1);
        std::string_view head = lstrip(piece.substr(prefix.size()));
        head = rstrip(head.substr(0, head.size() - 1));
        emit(prefix);
        open(head);
    }

    void open(std::string_view head) {
        if (auto m = keyword_head("if").search(head)) {
            emit("if" + m->group(1) + " then");
            open_block({Kind::If});
        } else if (auto f = for_in_head().search(head)) {
            std::string names = f->group(1);
            size_t count = 1;
            for (char c : names)
                if (c == ',') ++count;
            emit("for " + names + " in __iter(" + std::to_string(count) + ", " + f->group(2) + ") do");
            open_block({Kind::Loop});
        } else if (auto numeric = keyword_head("for").search(head)) {
            emit("for" + numeric->group(1) + " do");
            open_block({Kind::Loop});
        } else if (auto w = keyword_head("while").search(head)) {
            emit("while" + w->group(1) + " do");
            open_block({Kind::Loop});
        } else if (head == "try") {
            int id = ++m_tries;
            std::string n = std::to_string(id);
            emit("do local __ok" + n + ", __err" + n + " = __pcall(function()");
            open_block({Kind::Try, id});
        } else {
            // Any other head, such as "local function name(args)": its
            // block ends with "end".
            emit(head);
            open_block({Kind::Other});
        }
    }

    static std::string reraise(const Block& block) {
        std::string n = std::to_string(block.id);
        return block.handled ? "" : " if not __ok" + n + " then __error(__err" + n + ", 0) end";
    }

    std::string close(const Block& block) {
        if (block.kind != Kind::Try) return "end";
        switch (block.phase) {
            case Phase::Body:
                return "end)" + reraise(block) + " end";
            case Phase::Except:
            case Phase::Else:
                return "end" + reraise(block) + " end";
            case Phase::Finally:
                return reraise(block) + " end";
        }
        return "end";
    }

    void misplaced(std::string_view clause) {
        throw Error("TemplateSyntaxError",
                    "Line " + std::to_string(m_piece_line) + ": misplaced " + std::string(clause));
    }

    bool try_except(Block block, const std::string& rest) {
        if (block.kind != Kind::Try || block.phase == Phase::Else || block.phase == Phase::Finally)
            misplaced("except");
        std::string n = std::to_string(block.id);
        std::string bind;
        if (auto m = except_binding().search(rest)) {
            std::string name = m->matched(1) ? m->group(1) : m->group(2);
            if (!name.empty()) bind = " local " + name + " = __err" + n;
        }
        // Errors carry no type here: the first except takes every error.
        if (block.phase == Phase::Body)
            emit("end) if not __ok" + n + " then" + bind);
        else
            emit("elseif false then" + bind);
        block.phase = Phase::Except;
        block.handled = true;
        m_blocks.push_back(block);
        return true;
    }

    bool try_else(Block block) {
        if (block.phase == Phase::Else || block.phase == Phase::Finally) misplaced("else");
        std::string n = std::to_string(block.id);
        emit(block.phase == Phase::Body ? "end) if __ok" + n + " then" : std::string("else"));
        block.phase = Phase::Else;
        m_blocks.push_back(block);
        return true;
    }

    bool try_finally(Block block) {
        if (block.kind != Kind::Try || block.phase == Phase::Finally) misplaced("finally");
        emit(block.phase == Phase::Body ? "end)" : "end");
        block.phase = Phase::Finally;
        m_blocks.push_back(block);
        return true;
    }

    std::string m_out;
    size_t m_line = 1;
    size_t m_piece_line = 1;  // template line of the piece being written
    int m_tries = 0;
    std::vector<Block> m_blocks;
};

}  // namespace

std::string translate(std::string_view text, bool escape) {
    return Writer().finish(split_pieces(text, escape));
}

}  // namespace parlaverse::template_detail
