#pragma once
// Errors that escape a window handler or a queued call: logged with their
// trace and shown in a box, one box at a time, while the program goes on.

#include <wx/string.h>

#include <exception>
#include <functional>

namespace parlaverse::gui {

/// Logs an unexpected error with its trace and, while pop-ups are on, queues
/// its pop-up for the window thread. Callable on any thread.
void except_hook(const std::exception& e);

/// The application's answer to an exception escaping an event handler
/// (wxApp::OnExceptionInMainLoop): call it inside the catch block. Reports
/// the exception through except_hook and returns true, so the loop goes on.
bool report_exception_in_main_loop();

/// Shows one pop-up text in a modal box; with offer_stop the box carries
/// "&Do not pop up further errors". Returns whether that was ticked.
using ErrorPopupFunction = std::function<bool(const wxString& text, bool offer_stop)>;
/// Replaces the box (tests); an empty function restores it.
void set_error_popup_function(ErrorPopupFunction function);

}  // namespace parlaverse::gui
