#pragma once
// The window's questions and messages to the user go through one
// replaceable function, so that tests can answer them without a modal loop.

#include <wx/string.h>
#include <wx/window.h>

#include <functional>

namespace parlaverse::gui {

/// Asks or tells in a message box (wxMessageBox's style flags); the answer
/// is wxOK, wxCANCEL, wxYES or wxNO. The caption is the program title.
using AskFunction = std::function<int(const wxString& message, long style, wxWindow* parent)>;

int ask(const wxString& message, long style = wxOK | wxICON_INFORMATION, wxWindow* parent = nullptr);
/// Replaces the function ask() calls (an empty one restores wxMessageBox).
void set_ask_function(AskFunction function);

}  // namespace parlaverse::gui
