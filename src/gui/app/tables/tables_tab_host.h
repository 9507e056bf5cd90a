#pragma once
// What the data tables and SQL window tabs reach beyond themselves: the
// database page that hosts them, with its database, its one long operation
// at a time (exports, SQL actions) and its tab title.

#include <wx/string.h>

#include <functional>
#include <memory>
#include <string>

#include "gui/app/operation.h"

namespace parlaverse {
class SkypeDatabase;
}

namespace parlaverse::gui {

class TablesTabHost {
public:
    virtual ~TablesTabHost() = default;
    virtual std::shared_ptr<SkypeDatabase> db() const = 0;
    /// Says so and returns true while the page's operation runs.
    virtual bool refuse_while_busy(const std::string& what) = 0;
    /// Starts an operation of the page under a busy panel; false when another runs.
    virtual bool begin_operation(const std::string& label, const wxString& busy_text, Operation::Work work,
                                 Operation::Done done, std::function<void()> stopped) = 0;
    /// Whether any table grid holds unsaved changes may have changed (the
    /// page's tab title carries a "*" while one does).
    virtual void tables_changed() = 0;
};

}  // namespace parlaverse::gui
