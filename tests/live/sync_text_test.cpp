// What a window shows of a running sync: the progress label, the gauge, the
// status text and the rows of synchronised chats made from progress records,
// the texts of the work's end, and the cuts of chat titles.

#include "live/sync_text.h"

#include <gtest/gtest.h>

#include "core/value.h"

namespace parlaverse::live {
namespace {

// The fields shared by the progress records of a sync step; each case chains its own start, end
// and counts onto the returned copy.
WorkRecord populate(const std::string& table) {
    WorkRecord record;
    record.set("action", "populate").set("table", table);
    return record;
}

// The three values are the bare title, shown in the row of a synchronised chat, the title as it
// reads inside a sentence, used in labels and status lines, and whether the chat is a group.
const SyncChatName ALICE{"Alice", "chat with Alice", false};
const SyncChatName LONG_GROUP{"Weekend trip planning with everyone",
                              "group chat \"Weekend trip planning with everyone\"", true};

// One progress record and everything the window should show for it. An empty optional is an
// expectation too: the view must then leave that part unset, as a text record does with the label
// and the gauge.
struct ProgressCase {
    const char* name;
    WorkRecord record;
    // Empty when the chat is not in the database yet; the label then falls back to the identity in
    // the record, as in "Synchronizing messages in carol."
    std::optional<SyncChatName> chat;
    std::optional<std::string> label;
    std::optional<int> gauge;
    // Lines for the status text. An empty string among them stands for a blank line that sets the
    // next part apart.
    std::vector<std::string> lines;
    std::optional<SyncedChatRow> row;
};

// GoogleTest finds this overload by the type of its argument and prints the case's name on a
// failure instead of dumping the bytes of the struct.
void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }

class SyncTextProgress : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(SyncTextProgress, GivesTheLabelGaugeLinesAndRow) {
    const ProgressCase& c = GetParam();
    // A new object for each case, because SyncTexts remembers earlier records: done() builds its
    // report from them.
    SyncTexts texts;
    SyncView view = texts.progress(c.record, c.chat);
    // Counts in a label are grouped by thousands, as in 12,345. New and updated counts of zero are
    // left out, while the processed count stays even at 0.
    EXPECT_EQ(view.label, c.label);
    EXPECT_EQ(view.gauge, c.gauge);
    EXPECT_EQ(view.lines, c.lines);
    // Has to be an ASSERT: the comparisons below dereference view.row, which must not happen when
    // it is empty.
    ASSERT_EQ(view.row.has_value(), c.row.has_value());
    if (c.row) {
        EXPECT_EQ(view.row->identity, c.row->identity);
        EXPECT_EQ(view.row->title, c.row->title);
        // The number of changes in the chat: 5 new and 2 updated messages make 7, and for shared
        // files it is the number saved. A chat that ends without changes gets no row at all.
        EXPECT_EQ(view.row->updates, c.row->updates);
        // The record's first and last times are cut to the day, so "2024-01-01 10:00:00" becomes
        // "2024-01-01".
        EXPECT_EQ(view.row->from, c.row->from);
        EXPECT_EQ(view.row->until, c.row->until);
    }
}

// Expected wherever a record has no position within a known total. Step records get it even when
// they carry a count, since that says how many were processed and not how many there are.
const int PULSE = SyncView::PULSE;

// Some expected values are derived. Position 3 of 7 is 42.86 percent and rounds up to 43. The long
// group title is cut after 35 characters, counting the words group chat and the opening quote: 12
// characters of lead-in and 23 of the topic, then two dots and the closing quote. The end of the
// chats step mentions messages only if the record has message counts, but then names the new ones
// even when there are none. The last argument turns each case's name into the test's name, so
// names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Records, SyncTextProgress,
    ::testing::Values(
        ProgressCase{"InfoWithPosition",
                     WorkRecord()
                         .set("action", "info")
                         .set("message", "Querying contacts..")
                         .set("index", 3)
                         .set("count", 7),
                     {},
                     "Querying contacts..",
                     43,
                     {},
                     {}},
        ProgressCase{"InfoLastOfMany",
                     WorkRecord()
                         .set("action", "info")
                         .set("message", "Querying selected chats..")
                         .set("index", 9)
                         .set("count", 9),
                     {},
                     "Querying selected chats..",
                     100,
                     {},
                     {}},
        ProgressCase{"InfoWithoutPositionPulses",
                     WorkRecord().set("action", "info").set("message", "Querying recent chats.."),
                     {},
                     "Querying recent chats..",
                     PULSE,
                     {},
                     {}},
        ProgressCase{
            "TextAfterAnEmptyLine",
            WorkRecord().set("action", "text").set("message", "Received empty response from server."),
            {},
            {},
            {},
            {"", "Received empty response from server."},
            {}},
        ProgressCase{"AccountStart",
                     populate("accounts").set("start", true),
                     {},
                     "Synchronizing account.",
                     PULSE,
                     {},
                     {}},
        ProgressCase{"AccountEnd",
                     populate("accounts").set("end", true).set("identities", std::vector<std::string>{"me"}),
                     {},
                     "Synchronizing account.",
                     PULSE,
                     {"Synchronized account."},
                     {}},
        ProgressCase{"ContactsEnd",
                     populate("contacts").set("end", true).set("count", 3).set("new", 1),
                     {},
                     "Synchronizing contacts, 3 processed, 1 new.",
                     PULSE,
                     {"Synchronized contacts."},
                     {}},
        ProgressCase{"MessagesOfALongGroupTitle",
                     populate("messages")
                         .set("chat", "19:trip@thread.skype")
                         .set("count", 12)
                         .set("new", 5)
                         .set("updated", 2),
                     LONG_GROUP,
                     "Synchronizing messages in group chat \"Weekend trip planning w..\", 12 processed, 5 "
                     "new, 2 updated.",
                     PULSE,
                     {},
                     {}},
        ProgressCase{
            "MessagesThousands",
            populate("messages").set("chat", "alice").set("count", 12345).set("new", 12345).set("updated", 0),
            ALICE,
            "Synchronizing messages in chat with Alice, 12,345 processed, 12,345 new.",
            PULSE,
            {},
            {}},
        ProgressCase{"MessagesOfAChatNotKnownYet",
                     populate("messages").set("chat", "carol").set("start", true),
                     {},
                     "Synchronizing messages in carol.",
                     PULSE,
                     {},
                     {}},
        ProgressCase{"MessagesEndWithChanges",
                     populate("messages")
                         .set("chat", "alice")
                         .set("count", 9)
                         .set("new", 5)
                         .set("updated", 2)
                         .set("first", "2024-01-01 10:00:00")
                         .set("last", "2024-01-02 11:30:00")
                         .set("end", true),
                     ALICE,
                     "Synchronizing messages in chat with Alice, 9 processed, 5 new, 2 updated.",
                     PULSE,
                     {"Synchronized messages in chat with Alice: 5 new, 2 updated."},
                     SyncedChatRow{"alice", "Alice", 7, "2024-01-01", "2024-01-02"}},
        ProgressCase{"MessagesEndUnchangedAddsNoLine",
                     populate("messages")
                         .set("chat", "alice")
                         .set("count", 1)
                         .set("new", 0)
                         .set("updated", 0)
                         .set("end", true),
                     ALICE,
                     "Synchronizing messages in chat with Alice, 1 processed.",
                     PULSE,
                     {},
                     {}},
        ProgressCase{"ChatsEnd",
                     populate("chats")
                         .set("end", true)
                         .set("count", 3)
                         .set("new", 1)
                         .set("message_count_new", 10)
                         .set("message_count_updated", 2)
                         .set("contact_count_new", 1)
                         .set("contact_count_updated", 2)
                         .set("shared_files", 4),
                     {},
                     "Synchronizing chats, 3 processed, 1 new.",
                     PULSE,
                     {"Synchronized 3 chats (1 new): 10 new messages in total, 2 updated.",
                      "1 new contact, 2 contacts updated.", "", "Stored 4 shared files locally."},
                     {}},
        ProgressCase{"ChatsEndNothingNew",
                     populate("chats")
                         .set("end", true)
                         .set("count", 0)
                         .set("new", 0)
                         .set("message_count_new", 0)
                         .set("message_count_updated", 0),
                     {},
                     "Synchronizing chats, 0 processed.",
                     PULSE,
                     {"Synchronized chats: 0 new messages in total."},
                     {}},
        ProgressCase{"ChatsEndWithoutMessages",
                     populate("chats").set("end", true).set("count", 1).set("new", 0),
                     {},
                     "Synchronizing chats, 1 processed.",
                     PULSE,
                     {"Synchronized 1 chat."},
                     {}},
        ProgressCase{"SharedFilesOfAChat",
                     populate("shared_files").set("chat", "alice").set("count", 40).set("saved", 2),
                     ALICE,
                     "Synchronizing shared files in chat with Alice, 40 messages processed, 2 files saved.",
                     PULSE,
                     {},
                     {}},
        ProgressCase{"SharedFilesOfAChatEnd",
                     populate("shared_files")
                         .set("chat", "alice")
                         .set("count", 40)
                         .set("saved", 2)
                         .set("first", "2023-05-01 08:00:00")
                         .set("last", "2023-06-01 09:00:00")
                         .set("end", true),
                     ALICE,
                     "Synchronizing shared files in chat with Alice, 40 messages processed, 2 files saved.",
                     PULSE,
                     {"Synchronized shared files in chat with Alice: 2 files stored."},
                     SyncedChatRow{"alice", "Alice", 2, "2023-05-01", "2023-06-01"}},
        ProgressCase{"SharedFilesStepEnd",
                     populate("shared_files").set("saved", 5).set("end", true),
                     {},
                     "Synchronizing shared files, 5 files saved.",
                     PULSE,
                     {"Synchronized shared files, stored 5 shared files."},
                     {}}),
    [](const ::testing::TestParamInfo<ProgressCase>& param) { return std::string(param.param.name); });

// One SyncTexts goes through several endings in turn. The order matters in the second half, where
// the failure report depends on the progress record passed in just before it.
TEST(SyncText, EndOfWorkSaysHowItEnded) {
    SyncTexts texts;
    WorkRecord done;
    done.set("action", "populate").set("done", true);
    SyncView complete = texts.done(done);
    EXPECT_EQ(complete.label, "Synchronization complete.");
    EXPECT_EQ(complete.gauge, 100);

    WorkRecord stopped = done;
    // The record still says done, so the stop flag has to take precedence over the message that
    // the sync is complete.
    stopped.set("stop", true);
    SyncView stop = texts.done(stopped);
    EXPECT_EQ(stop.label, "Stopped by user.");
    // Compared after joining, so the check holds whether or not the lines begin with an empty one.
    EXPECT_EQ(append_status("", stop.lines), "Stopped by user.");
    // No gauge value is given, unlike the 100 of a completed sync, as the work did not get to its
    // end.
    EXPECT_FALSE(stop.gauge);

    // A failure says where the work got to; what came before is kept.
    texts.progress(populate("messages").set("chat", "alice").set("count", 120).set("new", 40), ALICE);
    WorkRecord failed = done;
    // The line break and the indentation inside the error must come through unchanged.
    failed.set("error", "LiveError: connection reset\n  in messages of 8:alice");
    // The failed record says nothing about chats or counts. The closing sentence takes them from
    // the last progress record, here 120 processed and 40 new in Alice's chat; no updated count
    // was set there, so none is mentioned.
    SyncView error = texts.done(failed);
    EXPECT_EQ(error.label, "Error syncing from Skype online service.");
    EXPECT_EQ(append_status("Earlier line.", error.lines),
              "Earlier line.\n\nError syncing from Skype online service:\n\nLiveError: connection reset\n  "
              "in messages "
              "of 8:alice\n\nThe sync stopped while synchronizing messages in chat with Alice, 120 "
              "processed, 40 new. "
              "What it saved until then is kept.");

    // A chat's row being written names the chat.
    texts.progress(populate("chats").set("chat", "19:trip@thread.skype").set("start", true), LONG_GROUP);
    // The newer chats record has replaced the messages one as the place where work stopped. It has
    // no counts, so none appear, and the title is given in full here although a label would cut it
    // after 35 characters.
    EXPECT_EQ(
        texts.done(failed).lines.back(),
        "The sync stopped while synchronizing group chat \"Weekend trip planning with everyone\". What it "
        "saved until then is kept.");
}

// Covers a queue of several actions in which an early one fails and the last one succeeds. The
// final record carries no error of its own, so SyncTexts must remember the failure until reset()
// is called.
TEST(SyncText, AFailedStepBeforeOthersIsNotReportedAsComplete) {
    SyncTexts texts;
    WorkRecord failed;
    failed.set("action", "account").set("error", "LiveError: 500");
    // failed() is for a step that has others after it, so its record is not marked done.
    SyncView shown = texts.failed(failed);
    EXPECT_EQ(shown.label, "Error syncing from Skype online service.");
    WorkRecord last;
    last.set("action", "history").set("done", true);
    SyncView end = texts.done(last);
    EXPECT_EQ(end.label, "Error syncing from Skype online service.");
    // The error was already reported by failed(), so the end adds nothing more to the status text.
    EXPECT_TRUE(end.lines.empty());
    // Forgets the failure, so that the next run can be reported as complete again.
    texts.reset();
    EXPECT_EQ(texts.done(last).label, "Synchronization complete.");
}

// Rounding up means that any progress shows: 1 of 1000 is 0.1 percent and gives 1, and 1 of 3
// gives 34.
TEST(SyncText, GaugePercentRoundsUpAndStaysInRange) {
    struct Case {
        int64_t index, count;
        int percent;
    };
    // The edges are an index past the count, where 5 of 3 would be 167 percent and is held at 100,
    // and a count of zero, which must give 0 and not divide by it.
    for (const Case& c :
         {Case{1, 3, 34}, Case{3, 3, 100}, Case{5, 3, 100}, Case{0, 10, 0}, Case{1, 0, 0}, Case{1, 1000, 1}})
        EXPECT_EQ(sync_gauge_percent(c.index, c.count), c.percent) << c.index << "/" << c.count;
}

// Turns a table name into the words used in labels. The accounts table becomes singular, as a sync
// deals with one account, and the underscore of shared_files becomes a space.
TEST(SyncText, StepWords) {
    EXPECT_EQ(sync_step_word("accounts"), "account");
    EXPECT_EQ(sync_step_word("contacts"), "contacts");
    EXPECT_EQ(sync_step_word("shared_files"), "shared files");
}

// A leading empty line separates new lines from earlier text, so it is dropped when there is no
// earlier text. Elsewhere each line is joined by a single line break, and an empty one in the
// middle therefore leaves a blank line.
TEST(SyncText, StatusLinesJoinWithoutALeadingEmptyLine) {
    EXPECT_EQ(append_status("", {"", "First."}), "First.");
    EXPECT_EQ(append_status("First.", {"", "Second."}), "First.\n\nSecond.");
    EXPECT_EQ(append_status("First.", {"Second.", "Third."}), "First.\nSecond.\nThird.");
    EXPECT_EQ(append_status("", {"One.", "", "Two."}), "One.\n\nTwo.");
}

// Builds a chat record without a database, filling just the fields that the title and order
// functions are tested with. The type decides the wording: the long title starts with a capital
// for use on its own, and the lc form is for the middle of a sentence.
ChatPtr chat(int64_t id, int64_t type, const std::string& identity, const std::string& title) {
    auto record = std::make_shared<ChatRecord>();
    record->id = id;
    record->type = type;
    record->identity = identity;
    record->title = title;
    record->title_long = type == CHATS_TYPE_SINGLE ? "Chat with " + title : "Group chat \"" + title + "\"";
    record->title_long_lc = type == CHATS_TYPE_SINGLE ? "chat with " + title : "group chat \"" + title + "\"";
    return record;
}

TEST(SyncText, ChatTitlesCutForLabelsAndTheChoice) {
    // At 15 characters this is below the limit of 35 and stays whole. The next title is cut after
    // its 35th character and the two dots come on top of that; for a group the closing quote is
    // put back after the dots.
    EXPECT_EQ(cut_chat_title("chat with Alice", false, 35), "chat with Alice");
    EXPECT_EQ(cut_chat_title("chat with Bartholomew Fitzgerald-Smythe III", false, 35),
              "chat with Bartholomew Fitzgerald-Sm..");
    // Characters, not bytes: a title in Cyrillic is cut at the same place.
    EXPECT_EQ(cut_chat_title("group chat \"Встреча выпускников две тысячи десятого\"", true, 35),
              "group chat \"Встреча выпускников две..\"");

    // The identity follows in brackets to tell apart people with the same name. It is left out
    // where the title is already the identity, and for groups, whose identity means nothing to a
    // reader.
    EXPECT_EQ(sync_choice_title(*chat(1, CHATS_TYPE_SINGLE, "alice", "Alice Adams")), "Alice Adams (alice)");
    EXPECT_EQ(sync_choice_title(*chat(2, CHATS_TYPE_SINGLE, "bob", "bob")), "bob");
    EXPECT_EQ(sync_choice_title(*chat(3, CHATS_TYPE_GROUP, "19:t@thread.skype", "Team")),
              "Group chat \"Team\"");
    // Longer than the choice allows: its limit is 60 characters, of which the lead-in with the
    // opening quote takes 12, leaving 48 of the 70 before the dots.
    std::string topic(70, 'x');
    EXPECT_EQ(sync_choice_title(*chat(4, CHATS_TYPE_GROUP, "19:x@thread.skype", topic)),
              "Group chat \"" + std::string(48, 'x') + "..\"");

    // One-to-one chats come before groups, and each kind is sorted by title without regard to
    // case: amy, Zed, then Alpha, beta. A plain byte comparison would put Zed before amy, and so
    // would sorting by identity or id, so the expected 4, 2, 3, 1 rules those out.
    auto ordered =
        sync_choice_order({chat(1, CHATS_TYPE_GROUP, "g", "beta"), chat(2, CHATS_TYPE_SINGLE, "b", "Zed"),
                           chat(3, CHATS_TYPE_GROUP, "a", "Alpha"), chat(4, CHATS_TYPE_SINGLE, "c", "amy")});
    std::vector<int64_t> ids;
    for (const auto& c : ordered) ids.push_back(c->id);
    EXPECT_EQ(ids, (std::vector<int64_t>{4, 2, 3, 1}));
}

}  // namespace
}  // namespace parlaverse::live
