// parlaverse-gui-chat-bench: the gui_chat job. Opens the largest chat of a
// database in the chat history view in a shown window: its newest messages,
// "Scroll back more." twice, then a date filter over the whole chat;
// printing each step's time (drawing included) and the resident memory,
// and the memory after closing and reopening the chat ten times. Needs a
// display (bench/gui_chat starts Xvfb). Usage: parlaverse-gui-chat-bench DB

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/sizer.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "core/conf.h"
#include "core/dates.h"
#include "db/skype_database.h"
#include "gui/chat/chat_view.h"
#include "gui/controls/colour_manager.h"
#include "gui_bench_support.h"

using namespace parlaverse;
using namespace parlaverse::gui;
using namespace parlaverse::bench;

namespace {

class BenchApp : public wxApp {
public:
    bool OnInit() override {
        if (argc < 2) {
            std::fprintf(stderr, "usage: parlaverse-gui-chat-bench DB\n");
            return false;
        }
        conf::load(std::filesystem::path("/nonexistent/parlaverse.ini"));
        auto* frame = new wxFrame(nullptr, wxID_ANY, "gui_chat", wxPoint(0, 0), wxSize(1000, 800));
        ColourManager::Init(frame, ColourManager::default_colourmap(),
                            ColourManager::default_darkcolourmap());
        auto* view = new ChatContentSTC(frame, wxID_ANY, wxDefaultPosition, wxSize(1000, 800));
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(view, wxSizerFlags(1).Expand());
        frame->SetSizer(sizer);
        frame->Show();
        settle();

        std::printf("gui_chat: resident memory at start %.1f MiB\n", rss_mib());
        SkypeDatabase db(argv[1].utf8_string());
        auto chats = db.get_conversations();
        db.get_conversations_stats(chats);
        ChatPtr chat;
        for (const auto& c : chats)
            if (!chat || c->message_count.value_or(0) > chat->message_count.value_or(0)) chat = c;
        if (!chat) return false;
        std::printf("largest chat: %lld messages; resident memory with the database open %.1f MiB\n",
                    static_cast<long long>(chat->message_count.value_or(0)), rss_mib());

        auto start = std::chrono::steady_clock::now();
        view->Populate(chat, &db);
        settle();
        std::printf("%-34s %8.1f ms  (%zu shown)  %.1f MiB\n", "newest messages on screen", ms_since(start),
                    view->GetMessages().size(), rss_mib());
        for (int i = 1; i <= 2; ++i) {
            start = std::chrono::steady_clock::now();
            view->RetrieveMoreMessages();
            settle();
            std::printf("%-34s %8.1f ms  (%zu shown)  %.1f MiB\n",
                        i == 1 ? "Scroll back more. (first)" : "Scroll back more. (second)", ms_since(start),
                        view->GetMessages().size(), rss_mib());
        }
        start = std::chrono::steady_clock::now();
        view->ApplyFilter(
            DateRange{date_of(*chat->first_message_datetime), date_of(*chat->last_message_datetime)});
        settle();
        std::printf("%-34s %8.1f ms  (%zu shown)  %.1f MiB\n", "date filter over the whole chat",
                    ms_since(start), view->GetMessages().size(), rss_mib());

        for (int i = 1; i <= 10; ++i) {
            view->Populate(nullptr, nullptr);
            settle();
            view->Populate(chat, &db);
            settle();
            // Twice, so that a growth from one round to the next shows.
            if (i == 5 || i == 10)
                std::printf("%-34s %8s     (%zu shown)  %.1f MiB\n",
                            i == 5 ? "closed and reopened five times" : "closed and reopened ten times", "",
                            view->GetMessages().size(), rss_mib());
        }
        view->Populate(nullptr, nullptr);
        frame->Destroy();
        return false;
    }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv) { return wxEntry(argc, argv); }
