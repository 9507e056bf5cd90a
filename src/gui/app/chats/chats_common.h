#pragma once
// Small pieces the parts of the chats tab share: pictures decoded from a
// database's bytes, sizes from the settings, titles as labels, and a busy
// panel for the length of a scope.

#include <wx/gdicmn.h>
#include <wx/image.h>
#include <wx/string.h>

#include <optional>
#include <string>

class wxWindow;

namespace parlaverse::gui {

class BusyPanel;

/// The picture of stored bytes (PNG, JPEG, ...); absent when there are none
/// or they make no picture.
std::optional<wxImage> decode_picture(const std::string& bytes);

/// A size setting ([width, height]), or the fallback when it holds none.
wxSize setting_size(const char* name, wxSize fallback);

/// A title as a label or menu entry: ampersands doubled so that they show
/// rather than mark mnemonics, line breaks as spaces.
wxString label_text(const std::string& text);

/// A busy panel over the window for the length of a scope.
class BusyScope {
public:
    BusyScope(wxWindow* parent, const std::string& label);
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    BusyPanel* m_panel;
};

}  // namespace parlaverse::gui
