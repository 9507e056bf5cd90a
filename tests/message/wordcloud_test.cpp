/*
 * Checks how words are counted per author and which of them make up a cloud. add_text files words
 * in lower case under their author; counts gives them back, common words included, while cloud
 * drops the common words of the language that fits the text best and gives the rest a size.
 */
#include "message/wordcloud.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace parlaverse {
namespace {

TEST(GroupCounter, CommonWordsOfTheChatsLanguageAreLeftOut) {
    GroupCounter counter(2);
    counter.add_text("The cat and the dog, you and the bird. OK ok 12:30 2020 x1 Tere", "alice");
    counter.add_text("The cat sat. The cat ran and you saw it.", "bob");
    auto cloud = counter.cloud();
    std::vector<std::string> words;
    for (const auto& w : cloud) words.push_back(w.word);
    // "cat" is used three times across both authors; "dog" and "bird", used once, do not reach the
    // cloud with the default options.
    EXPECT_EQ(words, std::vector<std::string>{"cat"});  // "the", "and", "you", "ok" are common; digits never count
    EXPECT_EQ(counter.counts("alice").count("12"), 0u);
    EXPECT_EQ(counter.counts("alice").at("x1"), 1);
    EXPECT_EQ(counter.counts("alice").at("ok"), 2);
    EXPECT_EQ(counter.counts("bob").count("dog"), 0u);  // only words bob used
    // The second argument narrows the result to the given words; "dog", which bob never used, is
    // left out rather than given as 0.
    EXPECT_EQ(counter.counts("bob", std::set<std::string>{"cat", "dog"}), (std::map<std::string, int64_t>{{"cat", 2}}));
}

TEST(GroupCounter, SizesAndOrder) {
    GroupCounter counter(2);
    for (int i = 0; i < 5; ++i) counter.add_text("zebra", "a");
    counter.add_text("beta alpha beta alpha", "a");
    CloudOptions options;
    auto cloud = counter.cloud("a", options);
    ASSERT_EQ(cloud.size(), 3u);
    EXPECT_EQ(cloud[0], (CloudWord{"zebra", 5, 7}));
    EXPECT_EQ(cloud[1].word, "alpha");  // equal counts in character order
    EXPECT_EQ(cloud[2].word, "beta");
    // The smallest count gets 3 and one near the largest already gets 7. With no spread between
    // smallest and largest the size is 7 as well, which is the case for a cloud of a single word.
    EXPECT_EQ(GroupCounter::get_size(2, 2, 100, options), 3);
    EXPECT_EQ(GroupCounter::get_size(98, 2, 100, options), 7);
    EXPECT_EQ(GroupCounter::get_size(4, 4, 4, options), 7);
    GroupCounter single(2);
    for (int i = 0; i < 5; ++i) single.add_text("solo", "x");
    EXPECT_EQ(single.cloud(), (std::vector<CloudWord>{{"solo", 5, 7}}));
}

TEST(GroupCounter, LanguageChoice) {
    // With no word in common with a known language, nothing is treated as common.
    EXPECT_TRUE(GroupCounter::find_commons({"zebra"}).empty());
    auto estonian = GroupCounter::find_commons({"ja", "ei", "the", "kas"});
    EXPECT_TRUE(estonian.count("kas"));
    EXPECT_FALSE(estonian.count("zebra"));
    auto russian = GroupCounter::find_commons({"да", "нет", "это", "the"});
    EXPECT_TRUE(russian.count("да"));
}

// Texts in each language: words are lower-cased Unicode word runs, and the
// language sharing most words with the chat decides what is left out.
TEST(GroupCounter, CountsAndChoosesByText) {
    struct Case {
        const char* text;
        std::vector<std::string> cloud;
    };
    const Case cases[] = {
        {"The cat and the dog. The CAT and you. Cat, cat!", {"cat", "dog"}},
        {"Tere! Kas sa tuled homme? Jah, ma tulen homme. Kas KOER tuleb ka? Koer tuleb.", {"koer", "tulen", "tuled"}},
        {"Привет, это КОТ. Да, это кот и собака! Кот да собака.", {"кот", "собака"}},
    };
    for (const auto& c : cases) {
        GroupCounter counter(2);
        counter.add_text(c.text, "a");
        std::vector<std::string> words;
        // A count_min of 1 lets in words used once, such as "dog".
        for (const auto& w : counter.cloud("a", CloudOptions{.count_min = 1, .words_max = 100, .fontsize_min = 0,
                                                             .fontsize_max = 7, .scale = std::nullopt}))
            words.push_back(w.word);
        std::sort(words.begin(), words.end());
        auto expected = c.cloud;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(words, expected) << c.text;
    }
}

}  // namespace
}  // namespace parlaverse
