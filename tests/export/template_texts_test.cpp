/*
 * Compares each template text built into the program with the .tpl file of the same name in the
 * source tree, then expands the quote template both ways. The tree is found through
 * PARLAVERSE_SOURCE_DIR, so the sources must be at that path when the test runs.
 */
#include "export/template_texts.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/conf.h"
#include "core/error.h"
#include "export/template.h"
#include "support/test_support.h"

namespace parlaverse {
namespace {

TEST(TemplateTexts, AreTheTemplateFilesByteForByte) {
    auto names = template_names();
    ASSERT_TRUE(std::is_sorted(names.begin(), names.end()));
    // Without a known name here, an empty list would pass the loop below unchecked.
    ASSERT_NE(std::find(names.begin(), names.end(), "MESSAGE_QUOTE"), names.end());
    for (auto name : names) {
        auto path = std::filesystem::path(PARLAVERSE_SOURCE_DIR) / "src" / "export" / "templates" /
                    (std::string(name) + ".tpl");
        EXPECT_EQ(template_text(name), test::read_file(path)) << name;
    }
    EXPECT_THROW(template_text("NO_SUCH_TEMPLATE"), Error);
}

TEST(TemplateTexts, QuoteFrames) {
    conf::reset();
    Template quote(template_text("MESSAGE_QUOTE"));
    // The whole output is compared, white space included, and {EMDASH} must come through
    // unexpanded.
    EXPECT_EQ(quote.expand({{"export", true}}),
              "<table class=\"quote\"><tr><td><span>&#8223;</span></td>"
              "<td><br /><span class=\"gray\">{EMDASH} </span></td></tr></table>");
    EXPECT_EQ(quote.expand({{"export", false}}),
              "<table cellpadding=\"0\" cellspacing=\"0\"><tr><td valign=\"top\">"
              "<font color=\"#808080\" size=\"7\">&quot;|</font></td>"
              "<td><br /><font color=\"#808080\">{EMDASH} </font></td></tr></table>");
}

}  // namespace
}  // namespace parlaverse
