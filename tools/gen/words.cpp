/*
 * Holds the fixed word lists that the generated people, chats and messages are made of. Each
 * function builds its list in a local static on the first call and returns a const reference, so
 * nothing is copied and pointers to entries stay good while the program runs. Callers choose
 * entries by a random index, so adding, removing or moving an entry can change what an existing
 * seed produces. The language codes tie the lists together: a person's code selects the sentences
 * that person writes.
 */
#include "words.h"

#include <map>

namespace parlaverse::gen {

// PeopleMaker::named() takes the first name from one entry and the last name from an entry with
// the same language, so entries sharing a code must fit together: Anna may become Anna Wójcik. The
// handles are mixed in the same way, cut at the first dot or underscore, so each needs one;
// without it the whole handle would stand for both halves. The language must also be a key in
// sentences(), or the person gets English lines.
const std::vector<PersonName>& person_names() {
    static const std::vector<PersonName> names = {
        {"Anna", "Kowalska", "anna.kowalska", "pl", "pl", "Kraków"},
        {"Łukasz", "Wójcik", "lukasz.wojcik", "pl", "pl", "Gdańsk"},
        {"Mari", "Tamm", "mari.tamm", "ee", "et", "Tallinn"},
        {"Jüri", "Õunapuu", "jyri.ounapuu", "ee", "et", "Tartu"},
        {"Jürgen", "Weiß", "juergen.weiss", "de", "de", "München"},
        {"Sophie", "Müller", "sophie_mueller", "de", "de", "Köln"},
        {"José", "Núñez", "jose.nunez", "es", "es", "Sevilla"},
        {"Lucía", "Fernández", "lucia.fernandez", "es", "es", "Madrid"},
        {"Emma", "Johnson", "emma.johnson", "us", "en", "Portland"},
        {"Oliver", "Smith", "oliver.smith", "gb", "en", "Leeds"},
        {"François", "Lefèvre", "francois.lefevre", "fr", "fr", "Lyon"},
        {"Søren", "Kjærgaard", "soren.kjaergaard", "dk", "da", "Aarhus"},
        {"Иван", "Петров", "ivan.petrov", "ru", "ru", "Москва"},
        {"Ольга", "Смирнова", "olga.smirnova", "ru", "ru", "Санкт-Петербург"},
        {"Дмитро", "Коваленко", "dmytro.kovalenko", "ua", "ru", "Київ"},
        {"Γιώργος", "Παπαδόπουλος", "giorgos.papadopoulos", "gr", "el", "Αθήνα"},
        {"Ελένη", "Νικολάου", "eleni.nikolaou", "gr", "el", "Θεσσαλονίκη"},
        {"محمد", "العلي", "mohammed.alali", "sa", "ar", "الرياض"},
        {"فاطمة", "الزهراء", "fatima.zahra", "eg", "ar", "القاهرة"},
        {"דוד", "כהן", "david.cohen", "il", "he", "תל אביב"},
        {"נועה", "לוי", "noa.levi", "il", "he", "חיפה"},
        {"伟", "王", "wang.wei", "cn", "zh", "北京"},
        {"娜", "李", "li.na88", "cn", "zh", "上海"},
        {"宏", "田中", "tanaka.hiroshi", "jp", "ja", "東京"},
        {"花子", "佐藤", "sato_hanako", "jp", "ja", "大阪"},
        {"민준", "김", "kim.minjun", "kr", "ko", "서울"},
        {"서연", "이", "lee.seoyeon", "kr", "ko", "부산"},
        {"राहुल", "शर्मा", "rahul.sharma", "in", "hi", "दिल्ली"},
        {"प्रिया", "पटेल", "priya.patel", "in", "hi", "मुंबई"},
        {"สมชาย", "ใจดี", "somchai.jaidee", "th", "th", "กรุงเทพมหานคร"},
        {"ნინო", "ბერიძე", "nino.beridze", "ge", "ka", "თბილისი"},
        {"Mehmet", "Yılmaz", "mehmet.yilmaz", "tr", "tr", "İzmir"},
        {"Ana", "Popescu", "ana.popescu", "ro", "ro", "Cluj-Napoca"},
        {"Nguyễn", "Văn An", "nguyen.van.an", "vn", "vi", "Hà Nội"},
    };
    return names;
}

// Kept by hand beside the map in sentences(), with the same 20 codes. A code added only here would
// still yield text, but English text, through the fallback there. The order is this list's own:
// the map sorts its keys and would start with ar, not en.
const std::vector<std::string>& sentence_languages() {
    static const std::vector<std::string> languages = {"en", "et", "de", "es", "pl", "fr", "da",
                                                       "ru", "el", "ar", "he", "zh", "ja", "ko",
                                                       "hi", "th", "ka", "tr", "ro", "vi"};
    return languages;
}

// The lists differ in length, from three Georgian sentences to 24 English ones, so an index drawn
// for one language does not fit another. None may be empty, because Rng::pick() indexes without a
// check.
const std::vector<std::string>& sentences(const std::string& language) {
    static const std::map<std::string, std::vector<std::string>> by_language = {
        {"en",
         {"hi there",
          "are you around?",
          "yt?",
          "I'll call you in five minutes",
          "sounds good to me",
          "did you get the file I sent yesterday?",
          "can't make it today, sorry",
          "see you on Friday then",
          "that's hilarious",
          "let me check and get back to you",
          "running late, start without me",
          "happy birthday!",
          "what time works for you tomorrow?",
          "ok",
          "thanks a lot",
          "the meeting moved to 3 pm",
          "I'm on the train, bad connection",
          "good night",
          "did you see the news this morning?",
          "we should do this more often",
          "brb",
          "lol",
          "I'll bring the slides on a memory stick",
          "my microphone isn't working again"}},
        {"et",
         {"tere!", "kas sa oled arvuti taga?", "helistan sulle kohe", "jõudsin koju", "aitäh, väga tore",
          "homme kell kümme sobib", "vabandust, jäin hiljaks", "head ööd", "näeme reedel"}},
        {"de",
         {"Hallo, wie geht's?", "Bist du heute Abend da?", "Ich rufe dich später an",
          "Alles Gute zum Geburtstag!", "Das klingt gut", "Ich bin gleich zurück", "Schöne Grüße aus München",
          "Bis morgen!"}},
        {"es",
         {"¡Hola! ¿Qué tal?", "¿Estás ahí?", "Te llamo en cinco minutos", "¡Feliz cumpleaños!",
          "Nos vemos mañana", "Perdón, llego tarde", "¡Qué bueno!", "Buenas noches"}},
        {"pl",
         {"Cześć, jak się masz?", "Zadzwonię za chwilę", "Dzięki, wszystko w porządku", "Do zobaczenia jutro",
          "Żółta łódź płynie po jeziorze", "Wszystkiego najlepszego!"}},
        {"fr",
         {"Salut, ça va ?", "Je t'appelle dans cinq minutes", "À demain !", "Joyeux anniversaire !",
          "C'était génial hier soir", "Désolé, je suis en retard"}},
        {"da", {"Hej, hvordan går det?", "Vi ses i morgen", "Tak for sidst", "Jeg ringer senere"}},
        {"ru",
         {"Привет! Как дела?", "Ты сегодня будешь онлайн?", "Перезвоню через пять минут", "С днём рождения!",
          "Спасибо, всё получил", "Увидимся в пятницу", "Доброй ночи", "Я опаздываю, начинайте без меня"}},
        {"el", {"Γεια σου! Τι κάνεις;", "Θα σε πάρω τηλέφωνο αργότερα", "Χρόνια πολλά!", "Τα λέμε αύριο"}},
        {"ar", {"مرحبا، كيف حالك؟", "سأتصل بك بعد قليل", "عيد ميلاد سعيد!", "أراك غدا", "شكرا جزيلا"}},
        {"he", {"שלום, מה שלומך?", "אתקשר אליך עוד מעט", "יום הולדת שמח!", "נתראה מחר", "תודה רבה"}},
        {"zh", {"你好！最近怎么样？", "我五分钟后给你打电话", "生日快乐！", "明天见", "谢谢你的文件"}},
        {"ja",
         {"こんにちは！元気？", "あとで電話するね", "誕生日おめでとう！", "また明日", "ファイル届いたよ"}},
        {"ko", {"안녕하세요! 잘 지내요?", "조금 있다가 전화할게요", "생일 축하해요!", "내일 봐요"}},
        {"hi", {"नमस्ते, आप कैसे हैं?", "मैं थोड़ी देर में फ़ोन करूँगा", "जन्मदिन मुबारक हो!", "कल मिलते हैं"}},
        {"th", {"สวัสดีครับ สบายดีไหม", "เดี๋ยวโทรกลับนะ", "สุขสันต์วันเกิด!", "เจอกันพรุ่งนี้"}},
        {"ka", {"გამარჯობა, როგორ ხარ?", "მოგვიანებით დაგირეკავ", "გილოცავ დაბადების დღეს!"}},
        {"tr", {"Merhaba, nasılsın?", "Birazdan ararım", "İyi ki doğdun!", "Yarın görüşürüz"}},
        {"ro", {"Salut, ce faci?", "Te sun în cinci minute", "La mulți ani!", "Ne vedem mâine"}},
        {"vi",
         {"Chào bạn, khỏe không?", "Mình sẽ gọi lại sau", "Chúc mừng sinh nhật!", "Hẹn gặp lại ngày mai"}},
    };
    // An unknown code gets English instead of an empty list. find() is needed because the map is
    // const and operator[] would have to insert. at("en") would throw if the English entry were
    // removed.
    auto it = by_language.find(language);
    return it != by_language.end() ? it->second : by_language.at("en");
}

// Each entry is one visible symbol but often several code points, so it has to be used whole, and
// its length in bytes says nothing about its width. The Estonian flag is two regional indicators
// of four UTF-8 bytes each, eight in all; cut in the middle, it is no longer a flag.
const std::vector<std::string>& emoji() {
    static const std::vector<std::string> list = {
        "😀",
        "😂",
        "👍",
        "🎉",
        "❤️",
        "🙈",
        "🤔",
        "😴",
        "🍕",
        "☕",
        "🇪🇪",
        "🇯🇵",
        "👨‍👩‍👧",  // a family: joined with zero-width joiners
        "🤦🏽‍♂️",   // skin tone and gender modifiers
        "✌🏻",
        "🔥",
        "🥳",
        "💩",
    };
    return list;
}

// The typed form cannot be worked out from the key: like is (y) and laugh is :D, while wave is
// simply (wave). Both are therefore stored, and must be taken from the same row.
const std::vector<Emoticon>& emoticons() {
    static const std::vector<Emoticon> list = {
        {"smile", ":)"},        {"sad", ":("},
        {"laugh", ":D"},        {"wink", ";)"},
        {"tongueout", ":P"},    {"wave", "(wave)"},
        {"like", "(y)"},        {"heart", "(heart)"},
        {"coffee", "(coffee)"}, {"facepalm", "(facepalm)"},
        {"cool", "(cool)"},     {"happy", "(happy)"},
        {"cwl", "(cwl)"},       {"hug", "(hug)"},
        {"surprised", ":O"},    {"beer", "(beer)"},
    };
    return list;
}

// Some entries hold a raw ampersand, as in the map link's &z=15, and two end in letters outside
// ASCII. The ampersand has to be escaped when a link goes into markup; storing it escaped here
// would make that happen twice.
const std::vector<std::string>& links() {
    static const std::vector<std::string> list = {
        "https://en.wikipedia.org/wiki/Tallinn",
        "https://www.youtube.com/watch?v=aqz-KE-bpKQ",
        "http://www.example.com/recipes/pancakes.html",
        "https://maps.google.com/?q=59.437,24.7536&z=15",
        "https://github.com/search?q=sqlite&type=repositories",
        "https://docs.google.com/document/d/1a2B3c4D5e6F7g8H9i0J/edit",
        "https://www.dropbox.com/s/3t95y5d8j64azsj/Recipes.docx",
        "http://news.bbc.co.uk/2/hi/technology/default.stm",
        "https://ja.wikipedia.org/wiki/東京",
        "https://ru.wikipedia.org/wiki/Москва",
    };
    return list;
}

// The type is stored beside the name and not derived from the extension, which is in capitals for
// one entry. Spaces, an ampersand and Cyrillic and Japanese letters all occur, so code that builds
// markup or paths from a name has to cope with each.
const std::vector<FileName>& file_names() {
    static const std::vector<FileName> list = {
        {"secret-project.pdf", "application/pdf"},
        {"Recipes.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"holiday photos.zip", "application/zip"},
        {"run.bat", "application/x-msdos-program"},
        {"budget 2012.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"IMG_2041.JPG", "image/jpeg"},
        {"отчёт.txt", "text/plain"},
        {"会議メモ.txt", "text/plain"},
        {"notes & ideas.txt", "text/plain"},
        {"presentation_final_FINAL.pptx",
         "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"song.mp3", "audio/mpeg"},
        {"screenshot.png", "image/png"},
    };
    return list;
}

// ChatMaker draws from these 16 topics with replacement, so several chats may bear the same title
// and a topic cannot serve as a key. One entry contains <beta> & as plain characters, which need
// escaping inside markup.
const std::vector<std::string>& chat_topics() {
    static const std::vector<std::string> list = {
        "Friday football",   "Project Nightingale", "Family",           "Семья",
        "Book club 📚",       "Hiking trip 2013",    "Wedding planning", "東京旅行",
        "Band rehearsals 🎸", "Kursusekaaslased",    "Δουλειά",          "Apartment hunt",
        "Game night",        "Startup <beta> & co", "Reunion '98",      "חברים",
    };
    return list;
}

// Work and friends each appear in more than one language. These are separate entries, told apart
// by the exact string and not by meaning.
const std::vector<std::string>& group_names() {
    static const std::vector<std::string> list = {"Family", "Work", "Работа", "Friends", "Sõbrad", "友達"};
    return list;
}

}  // namespace parlaverse::gen
