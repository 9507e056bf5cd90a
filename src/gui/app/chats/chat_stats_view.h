#pragma once
// The statistics view of the chats tab: the open chat's statistics page,
// from the STATS_HTML template, with its pictures in the in-memory file
// system.

#include <wx/image.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "db/records.h"
#include "gui/controls/html_windows.h"

class wxHtmlLinkEvent;

namespace parlaverse {
class SkypeDatabase;
}

namespace parlaverse::gui {

class ChatContentSTC;
class ChatsTabHost;

/// The statistics of the messages the history view shows, as a page: counts,
/// word clouds, emoticons, shared media, the participants with their
/// pictures, and hour and day histograms whose bars link to their first
/// message. The pictures go into the in-memory file system under names the
/// host's page keeps. Its links sort and expand the page, open contacts,
/// focus messages, search words, save the chat's picture, and open only the
/// files the statistics list.
class ChatStatsView : public ScrollingHtmlWindow {
public:
    /// The statistics are those of the view; `show_history` brings the view
    /// back in place of this page before a link acts on it.
    ChatStatsView(wxWindow* parent, ChatsTabHost& host, ChatContentSTC* view,
                  std::function<void()> show_history);

    /// The open chat's record (a fresher one of the same chat, or null).
    void set_chat(const ChatPtr& chat);
    /// Renders the page of the open chat from the view's statistics, keeping
    /// the scroll position; empty when no chat is open or the view has none.
    void populate();
    /// Empties the page.
    void clear();
    /// The page last rendered.
    const wxString& html() const { return m_html; }
    /// Acts on a link as a click does.
    void open_link(const std::string& href);

private:
    void on_link(wxHtmlLinkEvent& event);
    void save_chat_picture();
    /// Puts a picture (as PNG) or a file's bytes into the in-memory file
    /// system, replacing what the name held, and notes the name for the host's page.
    void register_image(const std::string& name, const wxImage& image);
    void register_bytes(const std::string& name, const std::string& bytes);
    void make_room(const std::string& name);

    ChatsTabHost& m_host;
    std::shared_ptr<SkypeDatabase> m_db;
    ChatContentSTC* m_view;
    std::function<void()> m_show_history;
    ChatPtr m_chat;
    wxString m_html;
    std::string m_sort = "name";
    std::map<std::string, bool> m_expand{{"clouds", false}, {"emoticons", false}, {"shared_media", false}};
    std::set<std::string> m_files;  // files the statistics list, the only ones its links open
    std::map<int64_t, std::optional<wxImage>> m_chat_pictures;  // decoded once per chat
    std::set<int64_t> m_chat_pictures_read;
};

}  // namespace parlaverse::gui
