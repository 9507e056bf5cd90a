/*
 * Turns a profile record into an HTML page and acts on the links in that page. Rendering works on
 * a copy of the record, puts the images into wxWidgets' in-memory file system first, then expands
 * the template and sets the page. Clicks come back as hrefs whose prefix selects the action; a
 * sort link stores the new field and renders the same profile again. The current profile, the sort
 * field and the decoded pictures are kept between renderings.
 */
#include "gui/app/contacts/contact_view.h"

#include <fmt/format.h>
#include <wx/clipbrd.h>
#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/mstream.h>

#include <algorithm>

#include "core/conf.h"
#include "core/log.h"
#include "core/media.h"
#include "core/util.h"
#include "db/contact_changes.h"
#include "db/contact_stats.h"
#include "db/skype_database.h"
#include "export/export_objects.h"
#include "export/record_objects.h"
#include "export/template.h"
#include "export/template_texts.h"
#include "gui/app/chats/chats_common.h"
#include "gui/app/contacts/contacts_tab_host.h"
#include "gui/controls/ask.h"
#include "gui/controls/colour_manager.h"
#include "gui/frame/guibase.h"
#include "gui/images/images.h"

namespace parlaverse::gui {

namespace {

wxString u(const std::string& text) { return wxString::FromUTF8(text); }
std::string s(const wxString& text) { return text.ToStdString(wxConvUTF8); }

// The whole text has to be a number: "12" gives 12, but "12x" stops after two of three characters
// and gives nothing. Empty or overflowing text makes stoll throw, which also ends as absent.
std::optional<int64_t> to_id(const std::string& text) {
    try {
        size_t used = 0;
        int64_t id = std::stoll(text, &used);
        if (used == text.size()) return id;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

}  // namespace

ContactView::ContactView(wxWindow* parent, ContactsTabHost& host)
    : ScrollingHtmlWindow(parent), m_host(host), m_db(host.db()) {
    // File system handlers are registered for the whole program, so a second view must not add
    // another one. AddHandler takes ownership.
    if (!wxFileSystem::HasHandlerForPath("memory:x")) wxFileSystem::AddHandler(new wxMemoryFSHandler);
    ColourManager::Manage(this, "BackgroundColour", wxSYS_COLOUR_WINDOW);
    Bind(wxEVT_HTML_LINK_CLICKED, &ContactView::on_link, this);
    // A right click, on a link or not, offers copying the selection and selecting all.
    Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent&) {
        wxMenu menu;
        // Read before the menu opens and copied into the handler, so the entry copies what was
        // selected at the click.
        wxString selection = SelectionToText();
        menu.Append(wxID_COPY, "&Copy selection")->Enable(!selection.empty());
        menu.Append(wxID_SELECTALL, "&Select all");
        menu.Bind(
            wxEVT_MENU,
            [selection](wxCommandEvent&) {
                if (wxTheClipboard->Open()) {
                    wxTheClipboard->SetData(new wxTextDataObject(selection));
                    wxTheClipboard->Close();
                }
            },
            wxID_COPY);
        menu.Bind(
            wxEVT_MENU, [this](wxCommandEvent&) { SelectAll(); }, wxID_SELECTALL);
        // PopupMenu returns only after the menu has closed, which is why a menu on the stack is
        // enough.
        PopupMenu(&menu);
    });
}

void ContactView::register_file(const std::string& name, const void* data, size_t size) {
    // A name already there (this page's, or another page's of the same file) is replaced.
    {
        // The name is probed first because wxMemoryFSHandler reports an error both for adding a
        // name it already holds and for removing one it lacks.
        wxFileSystem files;
        std::unique_ptr<wxFSFile> present(files.OpenFile("memory:" + u(name)));
        if (present) wxMemoryFSHandler::RemoveFile(u(name));
    }
    // AddFile copies the bytes, so the caller's buffer may go afterwards.
    wxMemoryFSHandler::AddFile(u(name), data, size);
    // Each rendering registers the same names again; the host's list takes a name once, so that
    // the page removes it once.
    auto& names = m_host.memory_images();
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

// Null when the profile has no picture or its bytes cannot be decoded. The pointer leads into
// m_pictures and stays valid when others are added, as a std::map does not move its entries.
const ContactView::Picture* ContactView::picture_of(const ContactPtr& contact) {
    std::string raw = get_avatar_data(contact->row);
    if (raw.empty()) return nullptr;
    std::string bytes = fix_image_raw(raw);
    // Decoded once per profile, and again only when its picture changed.
    Picture& picture = m_pictures[(contact->is_account ? "account:" : "contact:") + contact->identity];
    // An empty format marks an entry just created by the lookup; the code below never leaves it
    // empty. Undecodable bytes are remembered too and not tried again until they change.
    if (picture.bytes != bytes || picture.format.empty()) {
        picture.bytes = bytes;
        picture.image = decode_picture(bytes);
        std::string format = get_file_type(bytes, "image");
        // A type of "image/png" is cut to "png" and "image/jpeg" to "jpeg", which becomes "jpg".
        // An unknown type ends as "jpg" as well.
        if (auto slash = format.find('/'); slash != std::string::npos) format = format.substr(slash + 1);
        if (format == "jpeg" || format.empty() || format == "image") format = "jpg";
        picture.format = format;
    }
    return picture.image ? &picture : nullptr;
}

void ContactView::show(const ContactPtr& contact) {
    m_contact = contact;
    if (!contact) {
        SetPage("");
        m_html.clear();
        return;
    }
    // A copy whose chats are the page's own (their titles as renamed) in the chosen order.
    auto shown = std::make_shared<ContactRecord>(*contact);
    // The record itself is shared with the profile list, so only the copy is changed. A chat the
    // page does not have keeps the object it came with.
    for (auto& row : shown->conversations) {
        const auto& chats = m_host.chats();
        auto it = std::find_if(chats.begin(), chats.end(), [&](const ChatPtr& c) { return c->id == row.id; });
        if (it != chats.end()) row.chat = *it;
    }
    sort_profile_chats(shown->conversations, m_sort);

    wxImage large = images::image("AvatarDefaultLarge");
    {
        wxMemoryOutputStream out;
        large.SaveFile(out, wxBITMAP_TYPE_PNG);
        std::string png(out.GetLength(), '\0');
        out.CopyTo(png.data(), png.size());
        register_file("avatar__default__large.png", png.data(), png.size());
    }
    {
        // The template's spacer: one transparent pixel.
        wxImage pixel(1, 1);
        // The first call creates the alpha channel, which the second needs in order to set the
        // pixel's value.
        pixel.SetAlpha();
        pixel.SetAlpha(0, 0, 0);
        wxMemoryOutputStream out;
        pixel.SaveFile(out, wxBITMAP_TYPE_PNG);
        std::string png(out.GetLength(), '\0');
        out.CopyTo(png.data(), png.size());
        register_file("transparent.png", png.data(), png.size());
    }
    ScriptMap values{{"contact", script_contact(shown)}, {"db", script_database(*m_db)}, {"sort_by", m_sort}};
    if (const Picture* picture = picture_of(contact)) {
        auto q = [](const std::string& part) { return url_quote(part, ""); };
        // Identity and database file name together keep apart the pictures of pages showing
        // different databases.
        std::string name =
            q(contact->identity) + "_" + q(m_db->filename()) + "_fullsize." + q(picture->format);
        // Has to be in the store before SetPage, which loads the images while it parses the page.
        register_file(name, picture->bytes.data(), picture->bytes.size());
        values.emplace_back("avatar", name);
        values.emplace_back("avatar_size", ScriptValue::map({{"width", picture->image->GetWidth()},
                                                             {"height", picture->image->GetHeight()}}));
    } else {
        // Both names are defined even without a picture, as null, so the template can test them.
        values.emplace_back("avatar", ScriptValue());
        values.emplace_back("avatar_size", ScriptValue());
    }
    try {
        // The colours are written into the page as text, so a changed theme shows only after
        // rendering again.
        m_html = u(fmt::format("<body bgcolor=\"{}\" text=\"{}\">",
                               ColourManager::ColourHex(wxSYS_COLOUR_WINDOW), conf::get_string("FgColour")) +
                   Template(std::string(template_text("CONTACT_HTML")), true, true).expand({}, values) +
                   "</body>");
    } catch (const std::exception& e) {
        // A failing template is logged and leaves an empty page instead of the previous profile.
        log::exception("Error rendering the profile of " + contact->name + ".", e);
        m_html.clear();
    }
    // SetPage goes back to the top. The position is in scroll units, which Scroll takes as well,
    // and freezing hides the jump between the two.
    wxPoint pos = GetViewStart();
    Freeze();
    SetPage(m_html);
    Scroll(pos.x, pos.y);
    Thaw();
}

void ContactView::on_link(wxHtmlLinkEvent& event) { open_link(s(event.GetLinkInfo().GetHref())); }

void ContactView::open_link(const std::string& href) {
    if (href == "avatar") {
        save_picture();
    } else if (href.starts_with("sort://")) {
        m_sort = href.substr(7);
        show(m_contact);
    } else if (href.starts_with("export://")) {
        auto id = to_id(href.substr(9));
        const auto& chats = m_host.chats();
        // An href without a valid id matches no chat, and nothing happens.
        auto it =
            std::find_if(chats.begin(), chats.end(), [&](const ChatPtr& c) { return id && c->id == *id; });
        if (it != chats.end()) {
            ChatPtr chat = *it;
            // The export's dialogs open after the click has been handled.
            CallAfter([this, chat] { m_host.export_chats({chat}, false, false, false, ""); });
        }
    } else if (href.starts_with("chat://")) {
        std::string rest = href.substr(7);
        auto slash = rest.find('/');
        auto chat = to_id(rest.substr(0, slash));
        std::optional<int64_t> message;
        if (slash != std::string::npos) message = to_id(rest.substr(slash + 1));
        if (chat) m_host.open_chat_at(*chat, message);
    }
}

void ContactView::save_picture() {
    if (!m_contact) return;
    const Picture* picture = picture_of(m_contact);
    if (!picture) return;
    auto path = m_host.ask_image_save_path(safe_filename(m_contact->name), picture->format);
    if (!path) return;
    status("Exporting \"{}\".", *path);
    log::info("Exporting \"{}\".", *path);
    // Silences wxWidgets' own error messages until the function returns; a failed save is told in
    // the status line instead.
    wxLogNull quiet;
    // The format follows the file's extension.
    if (picture->image->SaveFile(u(*path)))
        open_file(*path);
    else
        status("Error saving {}.", *path);
}

}  // namespace parlaverse::gui
