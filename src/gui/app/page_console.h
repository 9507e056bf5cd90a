#pragma once
// What the interactive console reaches of the newest database page, as the
// global names `page` and `db`. Neither keeps its page or database alive:
// once they are gone, every call answers nil.

#include <memory>

#include "export/script_value.h"

namespace parlaverse {
class SkypeDatabase;
}

namespace parlaverse::gui {

class DatabasePage;

/// page.title(), page.tab([name]) (the shown side tab's name, or shows the
/// named one), page.chats() and page.contacts() (the lists as loaded:
/// id/identity and title/name), page.open_chat(id).
ScriptValue page_script_value(DatabasePage& page);
/// db.filename(), db.id(), db.username(), db.tables() (name and row count),
/// db.query(sql [, limit]) (at most limit rows, 1000 by default, as row
/// objects).
ScriptValue database_script_value(const std::shared_ptr<SkypeDatabase>& db);

}  // namespace parlaverse::gui
