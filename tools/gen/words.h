#pragma once
// Word lists the generated people and messages are made of: names and
// sentences in several scripts, emoji, typed emoticons, links and file names.

#include <string>
#include <vector>

namespace parlaverse::gen {

struct PersonName {
    std::string first;
    std::string last;
    std::string handle;    // ASCII form for the Skype name
    std::string country;   // two-letter code, lower case as the client stores it
    std::string language;  // language code
    std::string city;
};

/// Names in Latin, Cyrillic, Greek, Arabic, Hebrew, CJK, Korean, Devanagari,
/// Thai and Georgian script, with an ASCII handle each.
const std::vector<PersonName>& person_names();

/// Sentences, a list per language; every language of person_names() has one.
const std::vector<std::string>& sentences(const std::string& language);
/// Every sentence language, English first.
const std::vector<std::string>& sentence_languages();

const std::vector<std::string>& emoji();

struct Emoticon {
    std::string key;    // the emoticon table's name, as in <ss type="...">
    std::string typed;  // what the user typed
};
const std::vector<Emoticon>& emoticons();

/// Addresses people paste into chats (plain text, not escaped).
const std::vector<std::string>& links();

struct FileName {
    std::string name;
    std::string mimetype;
};
const std::vector<FileName>& file_names();

const std::vector<std::string>& chat_topics();
const std::vector<std::string>& group_names();

}  // namespace parlaverse::gen
