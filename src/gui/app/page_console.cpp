/*
 * Builds two script maps whose entries are functions acting on a database page or an open
 * database. Each function is made by a small wrapper that holds a weak reference, resolves it anew
 * at each call and returns an empty value if the target is gone. Lists are built as fresh script
 * values, so a script can keep them after the page or database closes.
 */
#include "gui/app/page_console.h"

#include <wx/weakref.h>

#include <algorithm>
#include <string>

#include "db/skype_database.h"
#include "gui/app/database_page.h"

namespace parlaverse::gui {

namespace {

// Positions must match the values of PageTab and the page's tab indexes, since the array is used
// both ways: "Chats" at 1 selects PageTab 1, and active index 1 reads back "Chats".
const char* const TAB_NAMES[] = {"Search", "Chats", "Contacts", "Information", "Data tables", "SQL window", "Online"};

}  // namespace

ScriptValue page_script_value(DatabasePage& page) {
    // wxWeakRef turns null by itself when the window is destroyed. Each function below captures
    // its own copy.
    wxWeakRef<DatabasePage> ref(&page);
    auto with_page = [ref](auto fn) {
        return ScriptValue::function([ref, fn](ScriptArgs args) -> ScriptValue {
            if (!ref) return ScriptValue();
            return fn(*ref.get(), args);
        });
    };
    return ScriptValue::map({
        {"title", with_page([](DatabasePage& p, ScriptArgs) { return ScriptValue(p.title()); })},
        {"tab", with_page([](DatabasePage& p, ScriptArgs args) {
             // The name must match exactly, including case. An unknown one switches nothing, and
             // the return below then names the tab that was already showing.
             if (!args.empty()) {
                 std::string name = script_text(args[0]);
                 for (size_t i = 0; i < std::size(TAB_NAMES); ++i)
                     if (name == TAB_NAMES[i]) p.select_tab(static_cast<PageTab>(i));
             }
             return ScriptValue(TAB_NAMES[p.active_page_index()]);
         })},
        {"chats", with_page([](DatabasePage& p, ScriptArgs) {
             ScriptValue::List rows;
             for (const auto& chat : p.chats())
                 rows.push_back(ScriptValue::map({{"id", chat->id}, {"title", chat->title}}));
             return ScriptValue::list(std::move(rows));
         })},
        {"contacts", with_page([](DatabasePage& p, ScriptArgs) {
             ScriptValue::List rows;
             for (const auto& contact : p.contacts())
                 rows.push_back(ScriptValue::map({{"identity", contact->identity}, {"name", contact->name}}));
             return ScriptValue::list(std::move(rows));
         })},
        {"open_chat", with_page([](DatabasePage& p, ScriptArgs args) {
             // Other argument types are ignored without an error, and the answer is nil either
             // way.
             if (!args.empty() && args[0].is_int()) p.open_chat(args[0].as_int());
             return ScriptValue();
         })},
    });
}

ScriptValue database_script_value(const std::shared_ptr<SkypeDatabase>& db) {
    // Capturing the shared pointer itself would keep the database open for as long as a script
    // holds one of these functions.
    std::weak_ptr<SkypeDatabase> weak = db;
    auto with_db = [weak](auto fn) {
        return ScriptValue::function([weak, fn](ScriptArgs args) -> ScriptValue {
            // The lock holds the database for the whole call, so it cannot be destroyed while a
            // query is reading rows.
            auto open = weak.lock();
            if (!open) return ScriptValue();
            return fn(*open, args);
        });
    };
    return ScriptValue::map({
        {"filename", with_db([](SkypeDatabase& d, ScriptArgs) { return ScriptValue(d.filename()); })},
        {"id", with_db([](SkypeDatabase& d, ScriptArgs) { return d.id() ? ScriptValue(*d.id()) : ScriptValue(); })},
        {"username",
         with_db([](SkypeDatabase& d, ScriptArgs) { return d.username() ? ScriptValue(*d.username()) : ScriptValue(); })},
        {"tables", with_db([](SkypeDatabase& d, ScriptArgs) {
             // The row count is optional: a table without one gets nil, which a script can tell
             // from 0.
             ScriptValue::List rows;
             for (const auto& table : d.get_tables())
                 rows.push_back(ScriptValue::map(
                     {{"name", table.name}, {"rows", table.rows ? ScriptValue(*table.rows) : ScriptValue()}}));
             return ScriptValue::list(std::move(rows));
         })},
        // The console's user runs SQL of their own choosing against their own file.
        {"query", with_db([](SkypeDatabase& d, ScriptArgs args) {
             if (args.empty()) return ScriptValue();
             // A limit of -3 becomes 0, which gives an empty list although the statement is still
             // passed to execute. A second argument that is not an integer means 1000.
             int64_t limit = args.size() > 1 && args[1].is_int() ? std::max<int64_t>(args[1].as_int(), 0) : 1000;
             ScriptValue::List rows;
             auto cursor = d.execute(script_text(args[0]));
             // Nil here means there was no cursor, while a query without rows gives an empty list.
             if (!cursor) return ScriptValue();
             // The limit is tested before the next row is fetched, so a large table is not read
             // beyond it.
             while (static_cast<int64_t>(rows.size()) < limit) {
                 auto row = cursor->next();
                 if (!row) break;
                 rows.push_back(ScriptValue(script_object(std::move(*row))));
             }
             return ScriptValue::list(std::move(rows));
         })},
    });
}

}  // namespace parlaverse::gui
