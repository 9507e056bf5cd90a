/*
 * Runs one table of small documents through parse_simple_xml, parse_xml_expat and parse_xml,
 * taking expat's result as the reference. A row says whether the quick parser should answer; when
 * it does, its tree must serialise to the same XML and yield the same text as expat's. parse_xml
 * must then succeed exactly when expat does, with the same tree. A second test nests elements past
 * the default depth limit.
 */
#include "core/xml.h"

#include <gtest/gtest.h>

#include <string>

namespace parlaverse {
namespace {

// The quick reading must give expat's tree whenever it answers, and leave
// everything it is unsure of to expat.
TEST(XmlTest, QuickReadingAgreesWithExpatOrStepsAside) {
    struct Case {
        std::string text;
        bool quick;  // whether the quick reading answers
    };
    const Case cases[] = {
        {"<xml>plain</xml>", true},
        {"<xml/>", true},
        {"<xml></xml>  \n", true},
        {"<xml>a <b>bold</b> tail <i x='1' y=\"2\">it</i>.</xml>", true},
        {"<xml>&lt;&gt;&amp;&quot;&apos;&#65;&#x42;&#x1F600;</xml>", true},
        {"<xml><a href=\"x?a=1&amp;b=2\" t=\"tab\there\nline &#10; &#9;\">l</a></xml>", true},
        {"<xml>grüße ≥ 😀 a > b ]] ]></xml>", true},
        {"<xml><quote author=\"a\" timestamp=\"1\"><legacyquote>[1]</legacyquote>q</quote>after</xml>", true},
        {"<xml><ss type=\"smile\">:)</ss><ss type='wink' >;)</ss ></xml>", true},
        {"<xml>a\r\nb</xml>", false},                     // line ends: expat's
        {"<xml><!-- c --></xml>", false},                 // comment
        {"<xml><![CDATA[x]]></xml>", false},              // CDATA
        {"<xml><?pi x?></xml>", false},                   // processing instruction
        {"<xml>&nbsp;</xml>", false},                     // undefined entity
        {"<xml>&#0;</xml>", false},                       // not an XML character
        {"<xml>&#xD800;</xml>", false},
        {"<xml>a ]]> b</xml>", false},
        {"<xml><a></b></xml>", false},                    // mismatched
        {"<xml><a x=\"1\" x=\"2\"/></xml>", false},       // attribute twice
        {"<xml><a x=\"1\"y=\"2\"/></xml>", false},        // no space between
        {"<xml><a x=\"<\"/></xml>", false},
        {"<xml><a x=1/></xml>", false},
        {"<xml>\x01</xml>", false},
        {"<xml>\xC3\x28</xml>", false},                   // not UTF-8
        {"<xml>\xEF\xBF\xBE</xml>", false},               // U+FFFE
        {"<xml><é/></xml>", false},                       // name outside ASCII
        {"<xml>a</xml><xml/>", false},                    // two roots
        {"<xml>a</xml>b", false},
        {"<xml><a>", false},                              // unclosed
        {"<xml>a & b</xml>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto quick = parse_simple_xml(c.text);
        auto expat = parse_xml_expat(c.text);
        // An empty quick result does not mean bad XML: the comment and CDATA rows are well formed.
        // So expat's success is asserted only where the quick reading answered.
        EXPECT_EQ(quick.has_value(), c.quick);
        if (quick) {
            ASSERT_TRUE(expat.has_value());
            EXPECT_EQ(to_xml(*quick), to_xml(*expat));
            EXPECT_EQ(quick->itertext(), expat->itertext());
        }
        auto chosen = parse_xml(c.text);
        // ASSERT leaves the whole test, so a mismatch here also skips the later rows. It guards
        // the dereference of expat below.
        ASSERT_EQ(chosen.has_value(), expat.has_value());
        if (chosen) {
            EXPECT_EQ(to_xml(*chosen), to_xml(*expat));
        }
    }
}

TEST(XmlTest, DepthLimitHoldsOnBothPaths) {
    std::string deep;
    // 300 levels lie above the default limit and below 400, so the same text is refused and then
    // accepted: depth decides, not the markup.
    for (int i = 0; i < 300; ++i) deep += "<a>";
    for (int i = 0; i < 300; ++i) deep += "</a>";
    EXPECT_FALSE(parse_xml(deep).has_value());
    EXPECT_TRUE(parse_xml(deep, 400).has_value());
    EXPECT_FALSE(parse_simple_xml(deep).has_value());
}

}  // namespace
}  // namespace parlaverse
