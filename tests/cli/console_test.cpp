/*
 * Checks what the command line shows and asks for: a progress bar drawn over itself on one line,
 * and a password prompt. The bar tests set options, move the bar with update, and compare either
 * text(), the bar as composed, or captured standard output, the bar as drawn. Capture has to start
 * before the call that prints and end after it, and a running ticker is stopped first. The
 * password test swaps standard input for a pipe and puts it back at the end.
 */
#include "cli/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/error.h"

namespace parlaverse::cli {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// Only the range and position are set, so the tests that use this rely on the default width of 30.
ProgressBar::Options value_bar(double max, double value) {
    ProgressBar::Options o;
    o.max = max;
    o.value = value;
    return o;
}

TEST(ProgressBar, PercentNeverReaches100BeforeTheEnd) {
    // 999 of 1000 is 99.9 percent, which rounding would show as 100.
    ProgressBar bar(value_bar(1000, 999));
    EXPECT_EQ(bar.percent(), 99);
    EXPECT_NE(bar.text().find(" 99% "), std::string::npos) << bar.text();
}

TEST(ProgressBar, ZeroOfZeroShowsZeroWithOneFilledCell) {
    // A maximum of 0 must not lead to a division by zero.
    ProgressBar bar(value_bar(0, 0));
    EXPECT_EQ(bar.percent(), 0);
    // "[" then one filled cell, then blanks up to the centred label.
    EXPECT_EQ(bar.text().substr(0, 3), "[- ");
    // 28 cells and the two brackets.
    EXPECT_EQ(bar.text().size(), 30u);
    EXPECT_NE(bar.text().find("  0% "), std::string::npos) << bar.text();
}

TEST(ProgressBar, DrawsInPlaceWithLabelAndAfterword) {
    auto o = value_bar(200, 0);
    o.foreword = "Exporting ";
    o.afterword = " chat 1 of 2";
    ProgressBar bar(o);
    CaptureStdout();
    bar.update(100);
    std::string printed = GetCapturedStdout();
    // 14 of 28 cells filled; the label " 50% " overwrites from 10 + 15 - 2.
    EXPECT_EQ(bar.text(), "Exporting [" + std::string(12, '-') + " 50% " + std::string(11, ' ') + "] chat 1 of 2");
    // A draw returns to the start of the line, writes the text and adds one blank, with no line
    // break.
    EXPECT_EQ(printed, "\r" + bar.text() + " ");
    CaptureStdout();
    bar.set_afterword("");
    bar.update(200, false);
    EXPECT_EQ(GetCapturedStdout(), "");  // not drawn without the draw flag
}

TEST(ProgressBar, ShorterTextWipesTheLongerOne) {
    auto o = value_bar(10, 0);
    o.afterword = " long afterword";
    ProgressBar bar(o);
    CaptureStdout();
    bar.update(1);
    bar.set_afterword("");
    bar.update(2);
    std::string printed = GetCapturedStdout();
    // The search starts at 1 to skip the first draw's own carriage return, so this is the second
    // draw.
    std::string second = printed.substr(printed.find('\r', 1));
    std::string text = bar.text();
    // The lost afterword is 15 characters long, so 15 blanks cover it, and the text is then
    // written again to leave the cursor behind it.
    EXPECT_EQ(second, "\r" + text + std::string(15, ' ') + " \r" + text + " ");
}

TEST(ProgressBar, PulseMovesADashAcross) {
    ProgressBar::Options o;
    o.pulse = true;
    o.width = 16;  // inner 14: dash of 2
    ProgressBar bar(o);
    std::vector<std::string> frames;
    // 19 updates take the dash once across: it enters cell by cell in frames 1 and 2, rests at the
    // right edge in 15 and 16, and leaves in 17 and 18.
    for (int i = 0; i < 19; ++i) {
        bar.update(std::nullopt, false);
        frames.push_back(bar.text());
    }
    EXPECT_EQ(frames[0], "[              ]");
    EXPECT_EQ(frames[1], "[-             ]");
    EXPECT_EQ(frames[2], "[--            ]");
    EXPECT_EQ(frames[8], "[      --      ]");
    EXPECT_EQ(frames[15], "[            --]");
    EXPECT_EQ(frames[16], "[            --]");
    EXPECT_EQ(frames[17], "[             -]");
    EXPECT_EQ(frames[18], "[              ]");  // wrapped to the start
    // Without a pulse position the whole bar is filled.
    bar.set_pulse_pos(std::nullopt);
    bar.update(std::nullopt, false);
    EXPECT_EQ(bar.text(), "[--------------]");
}

TEST(ProgressBar, StaticModePrintsOnlyAfterTextLines) {
    auto o = value_bar(10, 0);
    o.is_static = true;
    o.afterword = "  Starting  ";
    // Capture starts before the bar is built, so that output from the constructor would count too.
    CaptureStdout();
    ProgressBar bar(o);
    bar.start();  // no ticker in static mode
    bar.set_afterword("Chat 1 of 2");
    bar.update(1);
    // An afterword of blanks alone prints no line, not even an empty one.
    bar.set_afterword("   ");
    bar.update(2);
    bar.stop();
    EXPECT_EQ(GetCapturedStdout(), "Starting\nChat 1 of 2\n");
}

TEST(ProgressBar, TickerRedrawsUntilStopped) {
    auto o = value_bar(10, 1);  // the spinner cell is not under the label
    o.interval = 0.01;
    ProgressBar bar(o);
    CaptureStdout();
    bar.start();
    // 100 ms leaves room for about ten redraws at 10 ms; asking for two allows for a slow machine.
    usleep(100 * 1000);
    bar.stop();
    std::string printed = GetCapturedStdout();
    EXPECT_GE(std::count(printed.begin(), printed.end(), '\r'), 2);  // the spinner turned
}

TEST(GetPassword, AsksAgainUntilAnAnswerComes) {
    if (int fd = ::open("/dev/tty", O_RDWR); fd >= 0) {
        ::close(fd);
        GTEST_SKIP() << "a terminal is attached; the prompt would read from it";
    }
    // Keeps the real standard input, which is restored at the end for later tests.
    int saved = ::dup(0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The blank first line must bring a second prompt. The second line loses its outer blanks but
    // keeps the one inside.
    std::string input = "   \n  s3cret pass \n";
    // So short a text fits in the pipe's buffer, so the write does not wait for a reader. The
    // write end is then closed, so that reading past the text meets the end of input.
    ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(fds[1]);
    ::dup2(fds[0], 0);
    CaptureStdout();
    std::string password = get_password("jo");
    std::string printed = GetCapturedStdout();
    EXPECT_EQ(password, "s3cret pass");
    EXPECT_EQ(printed, "Enter Skype password for 'jo': Enter Skype password for 'jo': ");
    // At the end of input the call must throw rather than ask forever.
    EXPECT_THROW(get_password("jo", std::string("Again: ")), Error);  // input ended
    ::dup2(saved, 0);
    ::close(saved);
    ::close(fds[0]);
}

}  // namespace
}  // namespace parlaverse::cli
