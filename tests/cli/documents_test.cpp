// The manual page and the bash completion made at build time from the
// arguments table: every command and option is in the page, and the
// completion, run by bash, offers commands, options, choices and files.
#include <gtest/gtest.h>

#include "cli/arguments.h"
#include "support/test_support.h"

namespace parlaverse::cli {
namespace {

// The roff form of a flag: minus signs escaped.
std::string roff(std::string text) {
    for (size_t at = 0; (at = text.find('-', at)) != std::string::npos; at += 2) text.insert(at, "\\");
    return text;
}

TEST(Documents, ManualPageHasEveryCommandAndOption) {
    std::string page = test::read_file(PARLAVERSE_MAN_PAGE);
    ASSERT_EQ(page.rfind(".TH PARLAVERSE 1 ", 0), 0u) << page.substr(0, 200);
    for (const auto& command : ARGUMENTS().commands) {
        EXPECT_NE(page.find("\n.SS " + command.name + "\n"), std::string::npos) << command.name;
        for (const auto& argument : command.arguments)
            for (const auto& flag : argument.flags)
                EXPECT_NE(page.find(roff(flag)), std::string::npos) << command.name << " " << flag;
    }
    EXPECT_NE(page.find("\n.SH EXIT STATUS\n"), std::string::npos);
}

TEST(Documents, CompletionOffersCommandsOptionsChoicesAndFiles) {
    test::TempDir dir;
    test::write_file(dir / "chats.db", "");
    // Without the bash-completion package: the file's own fallbacks.
    std::string script = std::string("source \"") + PARLAVERSE_COMPLETION + "\"\n" + R"(
complete_words() {
    COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=()
    _parlaverse
    echo "${COMPREPLY[*]}"
}
complete_words parlaverse me
complete_words parlaverse search -t ""
complete_words parlaverse sync --no-c
complete_words parlaverse export ch
complete_words parlaverse --config-file ch
)";
    auto r = test::run_process({"/bin/bash", "-c", script}, {}, "", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "merge\n"
              "message contact chat table\n"
              "--no-contact-update --no-check-older\n"
              "chats.db\n"
              "chats.db\n");
}

}  // namespace
}  // namespace parlaverse::cli
