/*
 * Logs an unexpected exception and, while the setting allows it, tells the user in one box at a
 * time. except_hook queues the text and schedules show_next on the main loop only if the queue was
 * empty; show_next takes a text off only after its box closes, then schedules itself for the rest.
 * A non-empty queue therefore means that a showing is already under way.
 */
#include "gui/app/unexpected_errors.h"

#include <wx/app.h>
#include <wx/richmsgdlg.h>

#include <deque>
#include <mutex>
#include <stdexcept>

#include "core/conf.h"
#include "core/error.h"
#include "core/log.h"

namespace parlaverse::gui {

namespace {

struct PopupQueue {
    std::mutex mutex;
    std::deque<wxString> texts;
    ErrorPopupFunction show;
};

PopupQueue& queue() {
    static PopupQueue q;
    return q;
}

bool show_popup(const wxString& text, bool offer_stop) {
    // Copied out under the lock and called without it: a modal box runs events, and except_hook
    // called from one of them would lock the same mutex.
    ErrorPopupFunction show;
    {
        std::lock_guard lock(queue().mutex);
        show = queue().show;
    }
    if (show) return show(text, offer_stop);
    wxRichMessageDialog dialog(wxTheApp ? wxTheApp->GetTopWindow() : nullptr, text,
                               wxString::FromUTF8(conf::get_string("Title")), wxOK | wxICON_ERROR);
    if (offer_stop) dialog.ShowCheckBox("&Do not pop up further errors");
    dialog.ShowModal();
    return offer_stop && dialog.IsCheckBoxChecked();
}

// Shows the first queued text; the next one follows once this box is closed,
// so two boxes never show at once.
void show_next() {
    wxString text;
    {
        std::lock_guard lock(queue().mutex);
        if (queue().texts.empty()) return;
        text = queue().texts.front();
    }
    // except_hook counts an error before queuing it, so the checkbox comes with a count of 3 or
    // more.
    bool offer_stop = conf::get_int("UnexpectedErrorCount") > 2;
    bool stop = show_popup(text, offer_stop);
    bool more = false;
    {
        std::lock_guard lock(queue().mutex);
        // Stopping also drops the texts that queued up while the box was open.
        if (stop)
            queue().texts.clear();
        else if (!queue().texts.empty())
            queue().texts.pop_front();
        more = !queue().texts.empty();
    }
    if (stop) {
        conf::set("PopupUnexpectedErrors", false);
        conf::save();
    }
    if (more && wxTheApp) wxTheApp->CallAfter([] { show_next(); });
}

}  // namespace

void except_hook(const std::exception& e) {
    log::error("An unexpected error has occurred:\n\n" + format_trace(e));
    if (!conf::get_bool("PopupUnexpectedErrors")) return;
    conf::set("UnexpectedErrorCount", conf::get_int("UnexpectedErrorCount") + 1);
    wxString text = "An unexpected error has occurred:\n\n" + wxString::FromUTF8(format_exc(e)) +
                    "\n\nSee log for full details.";
    bool first = false;
    {
        std::lock_guard lock(queue().mutex);
        first = queue().texts.empty();
        queue().texts.push_back(text);
    }
    if (first && wxTheApp) wxTheApp->CallAfter([] { show_next(); });
}

// To be called from within a catch block only: rethrowing without a current exception ends the
// program.
bool report_exception_in_main_loop() {
    try {
        throw;
    } catch (const std::exception& e) {
        except_hook(e);
    } catch (...) {
        except_hook(std::runtime_error(format_current_exc()));
    }
    return true;
}

void set_error_popup_function(ErrorPopupFunction function) {
    std::lock_guard lock(queue().mutex);
    queue().show = std::move(function);
}

}  // namespace parlaverse::gui
