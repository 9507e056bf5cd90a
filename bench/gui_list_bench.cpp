// parlaverse-gui-bench: the gui_list job. Fills a SortableUltimateListCtrl and
// a SortableListView with 100,000 chat-like rows in a shown window, then
// types a filter one key at a time, clears it and sorts by two columns,
// printing each step's time and the resident memory. Needs a display
// (bench/gui_list starts Xvfb). Usage: parlaverse-gui-bench [ROWS]

#include <chrono>
#include <cstdio>
#include <string>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/sizer.h>

#include "core/value.h"
#include "gui/controls/sortable_list.h"
#include "gui_bench_support.h"

using namespace parlaverse;
using namespace parlaverse::gui;
using namespace parlaverse::bench;

namespace {

// Chat-like rows: a title, a type, message and participant counts, a last
// message time, some nulls, from a fixed pseudo-random sequence.
std::vector<Row> make_rows(size_t count) {
    // Every row is built with this one header, and the values in make_rows must follow this order
    // of names, because run() sorts by column position.
    auto header = std::make_shared<const RowHeader>(
        std::vector<std::string>{"title", "type", "messages", "people", "last", "created"});
    const char* first[] = {"Alice", "Bob", "Carol", "Dave", "Eve", "Frank", "Grace", "Heidi", "Ivan", "Judy"};
    const char* second[] = {"project", "family", "book club", "weekend", "release", "school", "trip", "team"};
    // The seed is fixed so that each run measures the same rows. It must not be zero, since the
    // shifts and xors would then yield zero forever.
    uint64_t x = 88172645463325252ull;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    std::vector<Row> rows;
    rows.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // One draw feeds all the fields, each taking its own shift of the bits; the index at the
        // end keeps titles distinct when the words repeat.
        uint64_t r = next();
        std::string title = std::string(first[r % 10]) + " " + second[(r >> 8) % 8] + " " + std::to_string(i);
        // Falls in 1,500,000,000 to 1,699,999,999. The created time below subtracts at most
        // 99,999,999 from it, so it is never later than the last message.
        int64_t last = 1'500'000'000 + static_cast<int64_t>((r >> 16) % 200'000'000);
        // About a third of the rows are "Group", and about one in 17 has a null message count, so
        // the number sort meets nulls too.
        rows.emplace_back(header, std::vector<Value>{Value(title), Value(r % 3 ? "Single" : "Group"),
                                                     (r >> 24) % 17 ? Value(int64_t((r >> 28) % 50'000)) : Value(nullptr),
                                                     Value(int64_t(1 + (r >> 40) % 40)), Value(last),
                                                     Value(last - int64_t((r >> 44) % 100'000'000))});
    }
    return rows;
}

// List may be any control with the constructor and calls used here, so both lists go through
// identical steps.
template <typename List>
void run(const char* name, wxFrame* frame, const std::vector<Row>& rows) {
    // Read before the control exists, so the memory reported covers the control as well as its
    // rows.
    long before = rss_kib();
    auto* list = new List(frame, wxID_ANY, wxDefaultPosition, wxSize(900, 600));
    frame->GetSizer()->Add(list, wxSizerFlags(1).Expand());
    frame->Layout();
    list->SetColumns({{"title", "Chat"}, {"type", "Type"}, {"messages", "Messages"}, {"people", "People"},
                      {"last", "Last message"}, {"created", "Created"}});
    auto start = std::chrono::steady_clock::now();
    list->Populate(rows);
    // Both times count from the same start: 40 ms here and 100 ms after settle() would mean 60 ms
    // of drawing.
    double model = ms_since(start);
    settle();
    double populate = ms_since(start);
    // Taken before filtering and sorting, whose own allocations therefore stay out of the figure.
    long after = rss_kib();

    // One filter keystroke at a time, as a person types "team 1".
    std::string filter, typed = "team 1";
    double slowest_key = 0;
    for (char c : typed) {
        filter += c;
        start = std::chrono::steady_clock::now();
        list->SetFilter(filter);
        settle();
        slowest_key = std::max(slowest_key, ms_since(start));
    }
    // Has to be read before the filter is cleared, or it would give the full row count.
    size_t shown = static_cast<size_t>(list->GetItemCount());
    start = std::chrono::steady_clock::now();
    list->SetFilter("");
    settle();
    double clear = ms_since(start);

    start = std::chrono::steady_clock::now();
    // Column 2 is the message count and column 0 below is the title. Both sorts run with the
    // filter cleared.
    list->SortListItems(2, true);
    settle();
    double sort_number = ms_since(start);
    start = std::chrono::steady_clock::now();
    list->SortListItems(0, false);
    settle();
    double sort_text = ms_since(start);

    std::printf("%-26s populate %7.1f ms (%.1f ms before drawing)  filter key (slowest of %zu) %6.1f ms  (%zu shown)  "
                "clear %6.1f ms\n",
                name, populate, model, typed.size(), slowest_key, shown, clear);
    std::printf("%-26s sort by number %6.1f ms  sort by text %6.1f ms  memory for the rows %5.1f MiB\n", "",
                sort_number, sort_text, (after - before) / 1024.0);
    // Removes this list so that the next run's control does not share the frame with it.
    list->Destroy();
}

class BenchApp : public wxApp {
public:
    bool OnInit() override {
        size_t count = argc > 1 ? std::stoul(argv[1].ToStdString()) : 100'000;
        auto* frame = new wxFrame(nullptr, wxID_ANY, "gui_list", wxPoint(0, 0), wxSize(1000, 700));
        // run() adds its list through GetSizer(), so the sizer must be set first.
        frame->SetSizer(new wxBoxSizer(wxVERTICAL));
        frame->Show();
        settle();
        std::printf("gui_list: %zu rows, resident memory at start %.1f MiB\n", count, rss_kib() / 1024.0);
        long before = rss_kib();
        std::vector<Row> rows = make_rows(count);
        std::printf("%-26s %.1f MiB\n", "the rows themselves", (rss_kib() - before) / 1024.0);
        run<SortableUltimateListCtrl>("SortableUltimateListCtrl", frame, rows);
        run<SortableListView>("SortableListView", frame, rows);
        std::printf("resident memory at the end %.1f MiB\n", rss_kib() / 1024.0);
        frame->Destroy();
        // All the work is done by now; returning false makes wxWidgets quit without entering the
        // event loop.
        return false;
    }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv) {
    // The result is dropped because wxEntry reports an error code when OnInit returns false, which
    // happens here even after a complete run.
    wxEntry(argc, argv);
    return 0;
}
