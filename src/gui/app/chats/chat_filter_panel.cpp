/*
 * Runs the panel that narrows a chat's messages by text, dates and participants, and exports the
 * narrowed set. build_filter reads the controls into a ChatFilter, which goes to the message view;
 * the view does the filtering and the drawing. The slider is the source for the dates and the two
 * boxes mirror it, while m_updating_dates and m_typing_side keep them from answering each other's
 * changes. For a new chat, set_chat comes first, then reset, then update_dates_from_view once the
 * view has its messages. m_start_range holds the dates that restoring goes back to.
 */
#include "gui/app/chats/chat_filter_panel.h"

#include <fmt/format.h>
#include <wx/button.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cmath>

#include "core/conf.h"
#include "core/dates.h"
#include "core/log.h"
#include "core/unicode.h"
#include "db/contact_stats.h"
#include "db/skype_database.h"
#include "export/chat_export.h"
#include "gui/app/chats/chats_common.h"
#include "gui/app/chats/chats_tab_host.h"
#include "gui/controls/ask.h"
#include "gui/controls/control_util.h"
#include "gui/controls/dialogs.h"
#include "gui/controls/range_slider.h"
#include "gui/frame/guibase.h"
#include "gui/images/images.h"

namespace parlaverse::gui {

namespace {

wxString u(const std::string& text) { return wxString::FromUTF8(text); }
std::string s(const wxString& text) { return text.ToStdString(wxConvUTF8); }

Date date_of(int64_t timestamp) {
    std::tm tm = local_time(timestamp);
    return Date{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

// The slider holds dates as UTC seconds of their midnight.
double date_value(const Date& date) { return static_cast<double>(days_from_civil(date)) * 86400.0; }
// floor keeps any moment of a day on that day, before 1970 too: 129600 is 1.5 days and gives
// 1970-01-02, and -1 gives 1969-12-31.
Date value_date(double value) { return civil_from_days(static_cast<int64_t>(std::floor(value / 86400.0))); }

// The date of the first eight digits of a text, when they make a valid "%Y%m%d".
std::optional<Date> digits_date(const std::string& text) {
    // Separators are ignored, so "2024-03-05" and "20240305" read alike; a date still being typed
    // has fewer than eight digits and gives nothing.
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9') digits += c;
    if (digits.size() < 8) return std::nullopt;
    Date date{std::stoi(digits.substr(0, 4)), std::stoi(digits.substr(4, 2)), std::stoi(digits.substr(6, 2))};
    if (date.month < 1 || date.month > 12 || date.day < 1) return std::nullopt;
    // Converting to a day number and back catches days the month lacks: 2023-02-30 comes back as
    // 2023-03-02 and is refused. The check above makes sure that the conversion gets a month from
    // 1 to 12.
    if (civil_from_days(days_from_civil(date)) != date) return std::nullopt;
    return date;
}

}  // namespace

ChatFilterPanel::ChatFilterPanel(wxWindow* parent, ChatsTabHost& host, ChatContentSTC* view, wxWindow* cover,
                                 std::function<void()> redrawn)
    : wxPanel(parent),
      m_host(host),
      m_db(host.db()),
      m_view(view),
      m_cover(cover),
      m_redrawn(std::move(redrawn)) {
    build();
}

void ChatFilterPanel::build() {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* text_label = new wxStaticText(this, wxID_ANY, "Find messages with &text:");
    m_text = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
    m_text->SetToolTip("Find messages containing the exact text");
    auto* date_label = new wxStaticText(this, wxID_ANY, "Show messages from time perio&d:");
    auto* dates = new wxBoxSizer(wxHORIZONTAL);
    wxSize date_size(FromDIP(static_cast<int>(90 * COMBO_WIDTH_FACTOR)), -1);
    m_date1 = new DatePickerCtrl(this, wxID_ANY, wxDefaultDateTime, wxDefaultPosition, date_size);
    m_date2 = new DatePickerCtrl(this, wxID_ANY, wxDefaultDateTime, wxDefaultPosition, date_size);
    for (auto* box : {m_date1, m_date2}) {
        box->SetFormat("%Y-%m-%d");
        box->SetToolTip("Date in the form YYYY-MM-DD");
    }
    m_date2->SetPopupAnchor(wxRIGHT);
    dates->Add(m_date1);
    dates->AddStretchSpacer();
    dates->Add(m_date2);
    m_slider = new RangeSlider(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "RangeSlider", {}, {},
                               RangeSlider::Kind::Date, "%Y-%m-%d");
    // Without a chat the slider has no range; update_dates_from_view gives it one.
    m_slider->SetRange(std::nullopt, std::nullopt);
    auto* people_label = new wxStaticText(this, wxID_ANY, "Sho&w messages from:");
    m_participants = new wxListView(this, wxID_ANY, wxDefaultPosition, FromDIP(wxSize(-1, 150)),
                                    wxLC_REPORT | wxLC_NO_HEADER | wxLC_SINGLE_SEL | wxLC_HRULES);
    m_participants->EnableCheckBoxes(true);
    m_participants->InsertColumn(0, "");
    auto* apply = new wxButton(this, wxID_ANY, "A&pply filter");
    apply->SetToolTip("Filters the conversation by the specified text, date range and participants.");
    auto* export_button = new wxButton(this, wxID_ANY, "Expo&rt filter");
    export_button->SetToolTip(
        "Exports filtered messages straight to file, without showing them (showing thousands of messages "
        "gets "
        "slow).");
    auto* restore = new wxButton(this, wxID_ANY, "Restore i&nitial");
    restore->SetToolTip("Restores filter controls to initial values and reapplies filter.");
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(apply);
    buttons->Add(export_button, wxSizerFlags().Border(wxLEFT, FromDIP(5)));
    buttons->AddStretchSpacer();
    buttons->Add(restore, wxSizerFlags().Border(wxLEFT, FromDIP(5)));

    sizer->Add(text_label, wxSizerFlags().Border(wxTOP | wxLEFT | wxRIGHT, FromDIP(5)));
    sizer->Add(m_text, wxSizerFlags().Expand().Border(wxALL, FromDIP(5)));
    sizer->Add(date_label, wxSizerFlags().Border(wxTOP | wxLEFT | wxRIGHT, FromDIP(5)));
    sizer->Add(dates, wxSizerFlags().Expand().Border(wxALL, FromDIP(5)));
    sizer->Add(m_slider, wxSizerFlags().Expand().Border(wxLEFT | wxRIGHT, FromDIP(5)));
    sizer->Add(people_label, wxSizerFlags().Border(wxTOP | wxLEFT | wxRIGHT, FromDIP(5)));
    sizer->Add(m_participants, wxSizerFlags(1).Expand().Border(wxALL, FromDIP(5)));
    sizer->Add(buttons, wxSizerFlags().Expand().Border(wxALL, FromDIP(5)));
    SetSizer(sizer);

    m_text->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { apply_filter(); });
    apply->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { apply_filter(); });
    export_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { export_filter(); });
    restore->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { restore_filter(); });
    m_date1->Bind(wxEVT_TEXT, [this](wxCommandEvent& e) {
        e.Skip();
        on_date_text(0);
    });
    m_date2->Bind(wxEVT_TEXT, [this](wxCommandEvent& e) {
        e.Skip();
        on_date_text(1);
    });
    m_slider->Bind(wxEVT_SLIDER, [this](wxCommandEvent&) { on_slider(); });
    // A click on a row toggles its check (the check box toggles by itself,
    // selecting nothing); rows show no selection.
    m_participants->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& e) {
        long item = e.GetIndex();
        m_participants->CheckItem(item, !m_participants->IsItemChecked(item));
        // A row left selected would send no selection event on the next click, so the toggle would
        // work only once.
        m_participants->Select(item, false);
    });
    // A quick second click comes as a double-click, which selects nothing.
    m_participants->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent& e) {
        m_participants->CheckItem(e.GetIndex(), !m_participants->IsItemChecked(e.GetIndex()));
    });
}

// ---------------------------------------------------------------- the chat

void ChatFilterPanel::set_chat(const ChatPtr& chat) { m_chat = chat; }

// Puts the filter back to the whole chat: no text, the chat's own dates and everyone. The start
// range and the list of people are rebuilt only for a different chat. The slider and the date
// boxes are not touched; update_dates_from_view sets them.
void ChatFilterPanel::reset(bool different) {
    if (!m_chat) return;
    m_text->ChangeValue("");
    m_filter.text.reset();
    DateRange range;
    if (m_chat->first_message_datetime) range.first = date_of(*m_chat->first_message_datetime);
    if (m_chat->last_message_datetime) range.last = date_of(*m_chat->last_message_datetime);
    m_filter.daterange = range;
    if (different) {
        m_start_range = range;
        fill_participants();
    }
    m_filter.participants = all_participants();
}

// Works with two spans: values, the dates of the messages in the view, and range, the dates of the
// whole chat. A chat from 2020 to 2024 of which the view holds 2024 gets a slider reaching over
// all five years with its ends set around 2024.
void ChatFilterPanel::update_dates_from_view(bool different) {
    auto messages = m_view->GetMessages();
    if (!m_chat) return;
    if (messages.empty() && !m_chat->first_message_datetime && !m_chat->last_message_datetime) {
        // A chat without messages has no dates: none of the chat shown before.
        m_start_range.reset();
        clear_dates();
        return;
    }
    // The chat has dates but the view holds nothing, for example when the filter matches no
    // message; the controls keep what they show.
    if (messages.empty()) return;
    // Takes the messages to be in time order, the oldest first.
    DateRange values{date_of(messages.front()->timestamp()), date_of(messages.back()->timestamp())};
    DateRange range = values;
    if (m_chat->first_message_datetime) range.first = date_of(*m_chat->first_message_datetime);
    if (m_chat->last_message_datetime) range.last = date_of(*m_chat->last_message_datetime);
    m_filter.daterange = range;
    // Kept through later refreshes of the same chat, so that restore_filter goes back to the dates
    // first shown and not to a narrowed range.
    if (!m_start_range || !m_start_range->first || !m_start_range->last || different) {
        m_start_range = values;
    }
    // The guard makes on_slider return at once for events caused by these two calls; the range is
    // set first so that the values fall inside it.
    m_updating_dates = true;
    m_slider->SetRange(date_value(*range.first), date_value(*range.last));
    m_slider->SetValues(date_value(*values.first), date_value(*values.last));
    m_updating_dates = false;
    // Written here too: a slider over a single day may hold no values.
    m_updating_dates = true;
    m_date1->ChangeValue(u(format_date(*values.first)));
    m_date2->ChangeValue(u(format_date(*values.last)));
    m_updating_dates = false;
    wxDateTime from(static_cast<time_t>(date_value(*range.first))),
        to(static_cast<time_t>(date_value(*range.last)));
    m_date1->SetRange(from, to);
    m_date2->SetRange(from, to);
    // Runs with the guard lowered, so that the boxes take over whatever dates the slider really
    // holds.
    on_slider();
}

void ChatFilterPanel::clear() {
    m_filter = {};
    m_start_range.reset();
    m_text->ChangeValue("");
    clear_dates();
    m_participants->DeleteAllItems();
    m_participant_ids.clear();
}

void ChatFilterPanel::clear_dates() {
    // Keeps the emptied boxes and slider from setting off on_date_text and on_slider.
    m_updating_dates = true;
    m_date1->ChangeValue("");
    m_date2->ChangeValue("");
    m_slider->Clear();
    m_updating_dates = false;
}

// ------------------------------------------------------------ participants

void ChatFilterPanel::fill_participants() {
    m_participants->DeleteAllItems();
    // Row i of the list and m_participant_ids[i] are the same person. The two must be cleared and
    // filled together, as the checks are read back by position.
    m_participant_ids.clear();
    if (!m_chat) return;
    wxSize size = FromDIP(setting_size("AvatarImageSize", wxSize(32, 32)));
    auto* images_list = new wxImageList(size.x, size.y, false);
    // The list control takes ownership of the image list.
    m_participants->AssignImageList(images_list, wxIMAGE_LIST_SMALL);
    // The first picture gets index 0, which rows without a readable avatar fall back on.
    images_list->Add(resize_img(images::bitmap("AvatarDefault"), size));
    long index = 0;
    for (const auto& p : m_chat->participants) {
        std::string identity = p.identity();
        int image = 0;
        if (p.contact) {
            auto raw = get_avatar_raw(p.contact->row, ImageSize{size.x, size.y});
            if (auto picture = raw ? decode_picture(*raw) : std::nullopt)
                image = images_list->Add(wxBitmap(resize_img(*picture, size)));
        }
        std::string name = p.contact ? p.contact->name : m_db->get_contact_name(identity);
        std::string text = name_with_identity(name, identity);
        std::replace(text.begin(), text.end(), '\n', ' ');
        m_participants->InsertItem(index, u(text), image);
        if (m_participants->GetItemText(index).empty() && !text.empty()) {
            // The list refused the text: keep word characters, spaces and punctuation.
            wxString safe;
            // A character outside those classes is written as its number, for example "#7" for
            // code 7.
            for (wxUniChar c : u(text))
                safe += (wxIsalnum(c) || wxIsspace(c) || wxIspunct(c))
                            ? wxString(c)
                            : wxString::Format("#%u", c.GetValue());
            m_participants->SetItemText(index, safe);
        }
        m_participants->CheckItem(index, true);
        m_participant_ids.push_back(identity);
        ++index;
    }
    m_participants->SetColumnWidth(0, wxLIST_AUTOSIZE);
}

void ChatFilterPanel::refill_participants() {
    // Remembered by identity, since the rows are built anew and may come in another order.
    std::set<std::string> checked = checked_participants();
    fill_participants();
    for (size_t i = 0; i < m_participant_ids.size(); ++i)
        m_participants->CheckItem(static_cast<long>(i), checked.count(m_participant_ids[i]) > 0);
}

std::set<std::string> ChatFilterPanel::all_participants() const {
    std::set<std::string> ids;
    if (m_chat)
        for (const auto& p : m_chat->participants) ids.insert(p.identity());
    return ids;
}

std::set<std::string> ChatFilterPanel::checked_participants() const {
    std::set<std::string> ids;
    for (size_t i = 0; i < m_participant_ids.size(); ++i)
        if (m_participants->IsItemChecked(static_cast<long>(i))) ids.insert(m_participant_ids[i]);
    return ids;
}

void ChatFilterPanel::check_all_participants() {
    for (long i = 0; i < m_participants->GetItemCount(); ++i) m_participants->CheckItem(i, true);
}

void ChatFilterPanel::fit_participant_column() {
    // The client width leaves out the scroll bar, so the column fills just the visible part.
    m_participants->SetColumnWidth(0, m_participants->GetClientSize().x);
}

// --------------------------------------------------------------- filtering

ChatFilter ChatFilterPanel::build_filter() const {
    ChatFilter filter;
    auto [left, right] = m_slider->GetValues();
    // The dates are read from the slider, not from the boxes; with either end missing the filter
    // has no date range at all.
    if (left && right) filter.daterange = DateRange{value_date(*left), value_date(*right)};
    filter.text = s(m_text->GetValue());
    filter.participants = checked_participants();
    return filter;
}

bool ChatFilterPanel::cmp_filter(const ChatFilter& filter) const {
    // An absent text equals an empty one and absent participants equal everyone, so the unset text
    // that reset leaves matches the "" that build_filter reads from an empty box.
    auto normal = [this](ChatFilter f) {
        if (!f.text) f.text = "";
        if (!f.participants) f.participants = all_participants();
        return f;
    };
    return normal(filter) == normal(m_view->GetFilter());
}

void ChatFilterPanel::apply_filter() {
    if (!m_chat) return;
    ChatFilter filter = build_filter();
    // Spares a redraw when the view already has this filter.
    if (cmp_filter(filter)) return;
    // Asked before the redraw, so that the message can be found again afterwards.
    auto [focused, selected] = m_view->GetFocusedMessage(true);
    {
        BusyScope busy(m_cover, "Filtering messages.");
        // Without dates from the slider, the range already in m_filter stays in force.
        if (filter.daterange) m_filter.daterange = filter.daterange;
        m_filter.text = filter.text;
        m_filter.participants = filter.participants;
        m_view->SetFilter(m_filter);
        m_view->RefreshMessages();
        if (m_redrawn) m_redrawn();
    }
    // The new filter may have hidden the message, in which case the focus is left alone.
    if (focused && selected && m_view->IsMessageShown(*focused)) m_view->FocusMessage(*focused, true);
}

void ChatFilterPanel::restore_filter() {
    if (!m_chat) return;
    m_text->ChangeValue("");
    if (m_start_range && m_start_range->first && m_start_range->last) {
        m_slider->SetValues(date_value(*m_start_range->first), date_value(*m_start_range->last));
    }
    check_all_participants();
    if (cmp_filter(build_filter())) return;
    // apply_filter brings back just a selected message; the focus is read here as well, so that
    // one not selected returns too.
    auto [focused, selected] = m_view->GetFocusedMessage();
    apply_filter();
    if (focused && m_view->IsMessageShown(*focused)) m_view->FocusMessage(*focused, selected);
}

void ChatFilterPanel::export_filter() {
    if (!m_chat) return;
    std::string name = fill_name_template(conf::get_string("ExportChatTemplate"), chat_name_fields(*m_chat));
    // The target is asked for before any filtering, and having none ends the export with the view
    // unchanged.
    auto target = m_host.ask_chat_save_target(m_chat, name);
    if (!target) return;
    std::vector<MessageRecord> messages;
    {
        BusyScope busy(m_cover, "Filtering and exporting \"" + m_chat->title_long_lc + "\".");
        ChatFilter former = m_view->GetFilter();
        // A copy, so that the panel's own filter stays as it was last applied; the view has the
        // export's filter only while the messages are picked out.
        ChatFilter filter = m_filter;
        ChatFilter built = build_filter();
        if (built.daterange) filter.daterange = built.daterange;
        filter.text = built.text;
        filter.participants = built.participants;
        m_view->SetFilter(filter);
        m_view->RetrieveMessagesIfNeeded();
        for (const auto& m : m_view->GetRetrievedMessages())
            if (!m_view->IsMessageFilteredOut(m)) messages.push_back(m);
        m_view->SetFilter(former);
        // The view's shown set went with the filter: draw the former one again.
        m_view->RefreshMessages();
    }
    if (messages.empty()) {
        tell_quietly("Current filter leaves no data to export.", "Information", wxOK | wxICON_INFORMATION);
        return;
    }
    status("Filtering and exporting to {}.", target->path);
    log::info("Filtering and exporting to {}.", target->path);
    m_host.export_chat_messages(m_chat, std::move(messages), *target);
}

// ------------------------------------------------------------------- dates

void ChatFilterPanel::on_date_text(int side) {
    if (m_updating_dates) return;
    DatePickerCtrl* box = date_box(side);
    std::string text = s(box->GetValue());
    auto date = digits_date(text);
    if (!date) return;
    double value = date_value(*date);
    auto current = m_slider->GetValue(side);
    // Also ends the round trip: a box rewritten to match the slider finds its date already there.
    if (current && *current == value) return;
    // While this is set, on_slider leaves the box being typed in alone and updates just the other
    // one.
    m_typing_side = side;
    m_slider->SetValue(side, value);
    m_typing_side = -1;
    auto now = m_slider->GetValue(side);
    // The slider may hold another date than the one typed. If its range ends on 2024-03-31 and it
    // stops there for a typed 2024-05-01, the box is rewritten to 2024-03-31.
    if (now && *now != value) {
        long from = 0, to = 0;
        box->GetSelection(&from, &to);
        m_updating_dates = true;
        box->ChangeValue(u(format_date(value_date(*now))));
        // Writing the text moves the caret, so the former selection is put back for the person
        // still typing.
        box->SetSelection(from, to);
        m_updating_dates = false;
    }
}

void ChatFilterPanel::on_slider() {
    if (m_updating_dates) return;
    auto values = m_slider->GetValues();
    for (int side : {0, 1}) {
        if (side == m_typing_side) continue;
        auto value = side == 0 ? values.first : values.second;
        DatePickerCtrl* box = date_box(side);
        if (!value || !box->IsEnabled()) continue;
        wxString text = u(format_date(value_date(*value)));
        if (box->GetValue() == text) continue;
        long from = 0, to = 0;
        box->GetSelection(&from, &to);
        m_updating_dates = true;
        box->ChangeValue(text);
        box->SetSelection(from, to);
        m_updating_dates = false;
    }
}

// ------------------------------------------------------- the view's changes

void ChatFilterPanel::set_date_range(const DateRange& range) {
    // Both ends are dereferenced below, so a range with one end missing is ignored whole.
    if (!range.first || !range.last) return;
    m_filter.daterange = range;
    // The guard stays down here, so a slider event from this change goes on to the date boxes.
    m_slider->SetValues(date_value(*range.first), date_value(*range.last));
}

void ChatFilterPanel::set_text(const std::string& text) {
    m_filter.text = text;
    // Only the panel's filter and the box are brought up to date; the view is not told, as the
    // change comes from it.
    m_text->ChangeValue(u(text));
}

// People in the list but not in the set lose their check; identities not in the list are kept in
// m_filter alone.
void ChatFilterPanel::set_participants(const std::set<std::string>& identities) {
    m_filter.participants = identities;
    for (size_t i = 0; i < m_participant_ids.size(); ++i)
        m_participants->CheckItem(static_cast<long>(i), identities.count(m_participant_ids[i]) > 0);
}

}  // namespace parlaverse::gui
