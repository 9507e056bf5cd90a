/*
 * Renders the open chat's statistics as an HTML page and acts on its links. Populating collects
 * the participants, avatars, histograms, emoticons and chat picture, puts the pictures into the
 * in-memory file system, and expands a template that refers to them by name. A click comes back
 * through the link handler, which changes the sorting or expansion and renders again, or passes
 * the action to the host or the history view. The chat must be set before populating, and the
 * numbers are those the history view holds at that moment.
 */
#include "gui/app/chats/chat_stats_view.h"

#include <fmt/format.h>
#include <wx/clipbrd.h>
#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/log.h>
#include <wx/menu.h>

#include <algorithm>
#include <filesystem>

#include "core/conf.h"
#include "core/dates.h"
#include "core/log.h"
#include "core/media.h"
#include "core/text.h"
#include "core/util.h"
#include "db/contact_stats.h"
#include "db/skype_database.h"
#include "export/export_objects.h"
#include "export/record_objects.h"
#include "export/stats_objects.h"
#include "export/template.h"
#include "export/template_texts.h"
#include "gui/app/chats/chats_common.h"
#include "gui/app/chats/chats_tab_host.h"
#include "gui/chat/chat_view.h"
#include "gui/controls/ask.h"
#include "gui/controls/colour_manager.h"
#include "gui/controls/control_util.h"
#include "gui/controls/drawn.h"
#include "gui/frame/guibase.h"
#include "gui/images/images.h"
#include "message/emoticons.h"
#include "message/render.h"

namespace parlaverse::gui {

namespace {

wxString u(const std::string& text) { return wxString::FromUTF8(text); }
std::string s(const wxString& text) { return text.ToStdString(wxConvUTF8); }

}  // namespace

ChatStatsView::ChatStatsView(wxWindow* parent, ChatsTabHost& host, ChatContentSTC* view,
                             std::function<void()> show_history)
    : ScrollingHtmlWindow(parent),
      m_host(host),
      m_db(host.db()),
      m_view(view),
      m_show_history(std::move(show_history)) {
    // Handlers are registered for the whole program, so the check keeps a second view from adding
    // another one. The file system owns the handler from then on.
    if (!wxFileSystem::HasHandlerForPath("memory:x")) wxFileSystem::AddHandler(new wxMemoryFSHandler);
    // The page's text takes the theme's colours: its background must too.
    ColourManager::Manage(this, "BackgroundColour", std::string("BgColour"));
    Bind(wxEVT_HTML_LINK_CLICKED, &ChatStatsView::on_link, this);
    // A right click, on a link or not, offers copying the selection and selecting all.
    Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent&) {
        wxMenu menu;
        // The selection is taken when the menu opens, so the entry's enabled state and the text
        // copied come from the same moment.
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
        PopupMenu(&menu);
    });
}

// Stores the record without rendering; the page changes at the next populate or clear.
void ChatStatsView::set_chat(const ChatPtr& chat) { m_chat = chat; }

// The sort order, the expanded sections and the decoded chat pictures are kept, so the next page
// shown starts with the same choices.
void ChatStatsView::clear() {
    SetPage("");
    m_html.clear();
}

// ------------------------------------------------------------- the pictures

void ChatStatsView::make_room(const std::string& name) {
    // A name already there (this page's, or another page's of the same file) is replaced.
    {
        // The memory handler refuses to add a file under a name it already holds, so the old one
        // has to go first. The lookup is also the way to learn whether it is there.
        wxFileSystem fs;
        std::unique_ptr<wxFSFile> present(fs.OpenFile("memory:" + u(name)));
        if (present) wxMemoryFSHandler::RemoveFile(u(name));
    }
    auto& names = m_host.memory_images();
    // The name is noted once however often the page is rendered, so the host's list does not grow
    // with each sort or expand click.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

// The stored data is PNG whatever the name ends in, including the avatar and chat picture names
// that end in ".bmp".
void ChatStatsView::register_image(const std::string& name, const wxImage& image) {
    make_room(name);
    wxMemoryFSHandler::AddFile(u(name), image, wxBITMAP_TYPE_PNG);
}

void ChatStatsView::register_bytes(const std::string& name, const std::string& bytes) {
    make_room(name);
    wxMemoryFSHandler::AddFile(u(name), bytes.data(), bytes.size());
}

// ----------------------------------------------------------------- the page

void ChatStatsView::populate() {
    // Without a chat the view is not asked at all; without statistics the old page is cleared
    // rather than left standing for another chat.
    ChatStatistics* stats = m_chat ? m_view->GetStatisticsData() : nullptr;
    if (!stats || !m_chat) {
        clear();
        return;
    }
    // The database path becomes part of the picture names, which keeps the same author or chat in
    // two open databases apart in the shared memory store.
    std::string dbpath = m_db->filename();
    auto q = [](const std::string& part) { return url_quote(part, ""); };
    // Rebuilt at each rendering from shared media and file transfers, so links are checked against
    // the statistics now on the page. The set drops paths found in both.
    m_files.clear();
    for (const auto& [id, entry] : stats->shared_media)
        if (entry.filepath) m_files.insert(entry.filepath->string());
    for (const Row& transfer : stats->transfers)
        if (std::string path = transfer.get("filepath").text(); !path.empty()) m_files.insert(path);

    // The participants: every author and every member of the chat.
    ScriptList people;
    std::set<std::string> seen;
    std::map<std::string, ContactPtr> contacts;
    // Adds a person once. The contact comes from the chat's participants, then from the database,
    // and failing both is made up with the identity as its name, so that the template has a
    // contact for every author.
    auto add = [&](const std::string& identity) {
        if (!seen.insert(identity).second) return;
        ContactPtr contact;
        for (const auto& p : m_chat->participants)
            if (p.identity() == identity) contact = p.contact;
        if (!contact) contact = m_db->get_contact(identity);
        if (!contact) {
            contact = std::make_shared<ContactRecord>();
            contact->identity = identity;
            contact->name = identity;
        }
        contacts[identity] = contact;
        people.push_back(script_contact(contact));
    };
    // Authors go first and members after, so people who wrote but are no longer members appear, as
    // do members who wrote nothing.
    for (const auto& author : stats->authors) add(author);
    for (const auto& p : m_chat->participants) add(p.identity());

    // Avatars.
    wxSize avatar_size = setting_size("AvatarImageSize", wxSize(32, 32));
    // The default avatar goes under a fixed name without the database path, since the picture is
    // the same for all pages.
    register_image("avatar__default.png", resize_img(images::image("AvatarDefault"), avatar_size));
    using Entries = std::map<std::string, ScriptValue>;
    auto as_map = [](const Entries& entries) {
        return ScriptValue::map(ScriptMap(entries.begin(), entries.end()));
    };
    Entries authorimages, authormaps;
    std::map<std::string, Entries> author_images;
    for (const auto& [identity, contact] : contacts) {
        std::string avatar = "avatar__default.png";
        // A contact made up above was given no database row, so there is no avatar to look for.
        // Missing or undecodable bytes leave the default picture in place.
        if (contact->row.size() > 0) {
            auto raw = get_avatar_raw(contact->row, ImageSize{avatar_size.x, avatar_size.y});
            if (auto picture = raw ? decode_picture(*raw) : std::nullopt) {
                avatar = q(identity) + "_" + q(dbpath) + ".bmp";
                register_image(avatar, resize_img(*picture, avatar_size));
            }
        }
        author_images[identity]["avatar"] = avatar;
    }

    // Histograms of hours and days on the chat's scale, each bar linking to its first message.
    Entries chat_images, chat_maps;
    Entries peaks;
    const auto& bins = stats->totalhist.days;
    // The width of a bar in days, taken from the first two bins: starts on 1 March and 8 March
    // give 7. With fewer than two bins there is nothing to measure and 1 is used.
    peaks["day_bin_days"] =
        bins.size() > 1 ? days_from_civil(bins[1].first) - days_from_civil(bins[0].first) : 1;
    std::map<std::string, Entries> author_maps;
    for (const std::string type : {"hours", "days"}) {
        bool days = type == "days";
        wxSize unit = setting_size(days ? "PlotDaysUnitSize" : "PlotHoursUnitSize",
                                   days ? wxSize(13, 30) : wxSize(4, 30));
        wxColour colour(u(conf::get_string(days ? "PlotDaysColour" : "PlotHoursColour")));
        // Returns two lists with matching indexes: the labelled counts, and the id of each bar's
        // first message. A bin without a known first message still gets an empty entry, or the
        // later bars would link to the wrong messages.
        auto data_of = [&](const parlaverse::Histogram& hist) {
            std::vector<std::pair<std::string, double>> data;
            std::vector<std::optional<int64_t>> firsts;
            if (days) {
                for (const auto& [date, count] : hist.days) {
                    data.emplace_back(format_date(date), static_cast<double>(count));
                    auto it = hist.days_firsts.find(date);
                    firsts.push_back(it == hist.days_firsts.end() ? std::nullopt : std::optional(it->second));
                }
            } else {
                for (const auto& [hour, count] : hist.hours) {
                    data.emplace_back(std::to_string(hour), static_cast<double>(count));
                    auto it = hist.hours_firsts.find(hour);
                    firsts.push_back(it == hist.hours_firsts.end() ? std::nullopt
                                                                   : std::optional(it->second));
                }
            }
            return std::make_pair(data, firsts);
        };
        auto [total_data, total_firsts] = data_of(stats->totalhist);
        // The peak is taken from the whole chat and reused for each author, so that their plots
        // can be compared: with a chat peak of 40, an author whose busiest hour has 10 messages is
        // still drawn against 40.
        double maxval = 0;
        for (const auto& [label, value] : total_data) maxval = std::max(maxval, value);
        // With no data for this kind of plot, neither a peak, a picture nor an image map is set
        // for it.
        if (total_data.empty()) continue;
        peaks[type + "_peak"] = static_cast<int64_t>(maxval);
        // Draws and registers one plot and returns its image map as pairs of coordinates and link.
        // A bar from 0,0 to 4,30 whose first message is 17 gives "0,0,4,30" and "message:17", the
        // form that open_link reads back.
        auto draw = [&](const std::vector<std::pair<std::string, double>>& data,
                        const std::vector<std::optional<int64_t>>& firsts, const std::string& name) {
            auto hist = BuildHistogram(data, unit, colour, maxval);
            register_image(name, hist.bitmap.ConvertToImage());
            ScriptList areas;
            for (size_t i = 0; i < hist.bars.size() && i < firsts.size(); ++i) {
                // The bar stays in the picture but gets no clickable area.
                if (!firsts[i]) continue;
                const auto& bar = hist.bars[i];
                areas.push_back(ScriptValue::list({fmt::format("{},{},{},{}", bar.x1, bar.y1, bar.x2, bar.y2),
                                                   fmt::format("message:{}", *firsts[i])}));
            }
            return ScriptValue::list(std::move(areas));
        };
        std::string chat_name = q(m_chat->identity) + "_" + type + "_" + q(dbpath) + ".png";
        chat_maps[type] = draw(total_data, total_firsts, chat_name);
        chat_images[type] = chat_name;
        for (const auto& [identity, hist] : stats->hists) {
            auto [data, firsts] = data_of(hist);
            if (data.empty()) continue;
            // An author's plot covers this chat alone, so the chat's identity is part of the name;
            // otherwise the same author's plots from two chats would replace each other.
            std::string name =
                q(identity) + "_" + type + "_" + q(m_chat->identity) + "_" + q(dbpath) + ".png";
            author_maps[identity][type] = draw(data, firsts, name);
            author_images[identity][type] = name;
        }
    }
    for (auto& [identity, entries] : author_images) authorimages[identity] = as_map(entries);
    for (auto& [identity, entries] : author_maps) authormaps[identity] = as_map(entries);

    // Emoticons used, and the chat's picture (its own, else its linked chat's), decoded once per chat.
    register_bytes("emoticon_transparent.gif", images::bytes("TransparentPixel"));
    for (const auto& [key, counts] : stats->emoticons) {
        // An emoticon without a picture, or whose data does not decode to any bytes, is passed
        // over.
        if (auto* picture = emoticon_image(key))
            if (auto gif = b64decode(picture->GetData()); gif && !gif->empty())
                register_bytes("emoticon_" + key + ".gif", *gif);
    }
    // Looking the chat up creates an empty entry, which by itself cannot tell "not read yet" from
    // "has no picture". The set of read ids makes that difference, so a missing or broken picture
    // is not tried again at each rendering.
    std::optional<wxImage>& chat_picture = m_chat_pictures[m_chat->id];
    if (!m_chat_pictures_read.count(m_chat->id)) {
        m_chat_pictures_read.insert(m_chat->id);
        std::string raw(m_chat->row.get("meta_picture").bytes());
        if (raw.empty() && m_chat->linked_chat) raw = m_chat->linked_chat->row.get("meta_picture").bytes();
        if (!raw.empty()) chat_picture = decode_picture(fix_image_raw(raw));
    }
    std::string chat_image;
    if (chat_picture) {
        chat_image = q(std::to_string(m_chat->id)) + "_" + q(dbpath) + ".bmp";
        register_image(chat_image, *chat_picture);
    }

    Entries expand;
    // The page gets the present expansion state as values, so a change made by a link shows once
    // the page is rendered again.
    for (const auto& [name, on] : m_expand) expand[name] = on;
    ScriptMap values{{"db", script_database(*m_db)},          {"participants", ScriptValue::list(people)},
                     {"chat", script_chat(m_chat)},           {"sort_by", m_sort},
                     {"stats", script_statistics(*stats)},    {"images", as_map(chat_images)},
                     {"authorimages", as_map(authorimages)},  {"imagemaps", as_map(chat_maps)},
                     {"authorimagemaps", as_map(authormaps)}, {"expand", as_map(expand)}};
    // Peaks are added as top-level values: "hours_peak", "days_peak" and "day_bin_days". A peak is
    // missing when its plot had no data.
    for (auto& [name, value] : peaks) values.emplace_back(name, value);
    // The picture's name and size are passed only when there is one, so the template has to allow
    // for both being absent.
    if (chat_picture) {
        values.emplace_back("chat_image", chat_image);
        values.emplace_back("chat_image_size", ScriptValue::map({{"width", chat_picture->GetWidth()},
                                                                 {"height", chat_picture->GetHeight()}}));
    }
    try {
        // The page's own colours follow the theme, as its texts' do.
        m_html =
            u(fmt::format("<body bgcolor=\"{}\" text=\"{}\">", conf::get_string("BgColour"),
                          conf::get_string("FgColour")) +
              Template(std::string(template_text("STATS_HTML")), true, true).expand({}, values) + "</body>");
    } catch (const std::exception& e) {
        // A failed expansion is logged and leaves an empty page, which is still set below so that
        // the previous chat's page does not remain.
        log::exception("Error rendering the statistics of " + m_chat->title_long_lc + ".", e);
        m_html.clear();
    }
    // The position must be read before the page is set, because setting a page goes back to its
    // top. Freezing hides that jump until the scroll is restored.
    wxPoint pos = GetViewStart();
    Freeze();
    SetPage(m_html);
    Scroll(pos.x, pos.y);
    Thaw();
}

// ---------------------------------------------------------------- the links

void ChatStatsView::on_link(wxHtmlLinkEvent& event) { open_link(s(event.GetLinkInfo().GetHref())); }

void ChatStatsView::open_link(const std::string& href) {
    if (href.starts_with("sort://")) {
        m_sort = href.substr(7);
        populate();
    } else if (href.starts_with("expand://")) {
        // A section not in the map yet counts as collapsed, so its first click expands it.
        m_expand[href.substr(9)] = !m_expand[href.substr(9)];
        populate();
    } else if (href.starts_with("contact:")) {
        m_host.open_contact(href.substr(8));
    } else if (href.starts_with("message:")) {
        int64_t id = 0;
        try {
            // Text that is no number, or one too large for the type, throws, and the click is then
            // ignored before the view is switched.
            id = std::stoll(href.substr(8));
        } catch (const std::exception&) {
            return;
        }
        // The history is brought back first, so that the message is focused in a view that is
        // shown.
        m_show_history();
        m_view->FocusMessage(id);
    } else if (href == "picture") {
        save_chat_picture();
    } else {
        // The page's own files are those of the chat's statistics.
        LinkAction action =
            link_action(href, [this](const std::string& path) { return m_files.count(path) > 0; });
        switch (action.kind) {
            case LinkAction::Anchor:
                LoadPage(u(href));  // scrolls there
                break;
            case LinkAction::File:
                // With the error code, a path that cannot be examined counts as not existing and
                // ends in the message below instead of an exception. The target is UTF-8, hence
                // the explicit conversion to a path.
                if (std::error_code ec; std::filesystem::exists(std::filesystem::u8path(action.target), ec))
                    open_file(action.target);
                else
                    tell_quietly(
                        u(fmt::format("The file \"{}\" cannot be found on this computer.", action.target)),
                        "Information", wxOK | wxICON_INFORMATION);
                break;
            case LinkAction::Address:
                open_address(action.target);
                break;
            case LinkAction::Word:
                // The word is searched in the history itself, as a whole word, with the search bar
                // made visible so that the person sees what was looked for.
                m_show_history();
                m_view->SetSearchBarVisible(true);
                m_view->Search(u(action.target), SearchableStyledTextCtrl::WHOLE_WORD);
                m_view->SetFocusSearch(false);
                break;
            case LinkAction::None:
                status("Not opening \"{}\".", href);
                break;
        }
    }
}

// Writes the picture decoded by populate; the raw bytes serve only to find the format to suggest.
// They are chosen in the same order as there, the chat's own before the linked chat's, so that
// format and picture belong together. Without a rendered picture nothing happens.
void ChatStatsView::save_chat_picture() {
    if (!m_chat) return;
    std::string raw(m_chat->row.get("meta_picture").bytes());
    if (raw.empty() && m_chat->linked_chat) raw = m_chat->linked_chat->row.get("meta_picture").bytes();
    auto it = m_chat_pictures.find(m_chat->id);
    if (raw.empty() || it == m_chat_pictures.end() || !it->second) return;
    std::string format = get_file_type(fix_image_raw(raw), "image");
    // "image/jpeg" becomes "jpeg" and then "jpg". An empty type, or a bare "image", falls back to
    // "png".
    if (auto slash = format.find('/'); slash != std::string::npos) format = format.substr(slash + 1);
    if (format.empty() || format == "image") format = "png";
    if (format == "jpeg") format = "jpg";
    auto path = m_host.ask_image_save_path(safe_filename(m_chat->title_long), format);
    if (!path) return;
    status("Exporting \"{}\".", *path);
    log::info("Exporting \"{}\".", *path);
    // Silences the toolkit's own error box while saving; a failure is told in the status bar
    // instead.
    wxLogNull quiet;
    // The format follows the file's extension.
    if (it->second->SaveFile(u(*path)))
        open_file(*path);
    else
        status("Error saving {}.", *path);
}

}  // namespace parlaverse::gui
