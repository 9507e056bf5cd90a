#pragma once
// The profile view of the contacts tab: the open profile as a page from
// the CONTACT_HTML template, with its picture in the in-memory file system.

#include <wx/image.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "db/records.h"
#include "gui/controls/html_windows.h"

class wxHtmlLinkEvent;

namespace parlaverse {
class SkypeDatabase;
}

namespace parlaverse::gui {

class ContactsTabHost;

/// A profile as a page: its picture, its fields, its message counts and its
/// chats with theirs, sortable by column. The pictures go into the
/// in-memory file system under names the host's page keeps. Its links save
/// the picture, sort the chats, export a chat and open a chat at a message.
class ContactView : public ScrollingHtmlWindow {
public:
    ContactView(wxWindow* parent, ContactsTabHost& host);

    /// Renders the profile, keeping the scroll position; null empties the page.
    void show(const ContactPtr& contact);
    /// The page last rendered.
    const wxString& html() const { return m_html; }
    /// The field the profile's chats are sorted by, descending.
    const std::string& sort_field() const { return m_sort; }
    /// Acts on a link as a click does.
    void open_link(const std::string& href);

private:
    /// A profile's picture, decoded once.
    struct Picture {
        std::string bytes;             // the stored picture, repaired
        std::string format;            // its extension: "png", "jpg", ...
        std::optional<wxImage> image;  // absent when the bytes make no picture
    };
    void on_link(wxHtmlLinkEvent& event);
    const Picture* picture_of(const ContactPtr& contact);
    void save_picture();
    /// Puts bytes into the in-memory file system under the name, replacing
    /// what it held, and notes the name for the host's page.
    void register_file(const std::string& name, const void* data, size_t size);

    ContactsTabHost& m_host;
    std::shared_ptr<SkypeDatabase> m_db;
    ContactPtr m_contact;
    wxString m_html;
    std::string m_sort = "last_message_datetime";
    std::map<std::string, Picture> m_pictures;  // by "account" or the contact's identity
};

}  // namespace parlaverse::gui
