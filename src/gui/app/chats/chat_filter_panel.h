#pragma once
// The filter panel of the chats tab: which messages of the open chat the
// history shows (text, a date range, participants), applied to the view or
// exported straight to a file.

#include <wx/panel.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/records.h"
#include "gui/chat/chat_view.h"

class wxListView;
class wxTextCtrl;

namespace parlaverse::gui {

class ChatsTabHost;
class DatePickerCtrl;
class RangeSlider;

/// The filter of the open chat's history: a text, two date boxes kept in
/// step with a range slider, the participants with their pictures to check,
/// and "A&pply filter", "Expo&rt filter" and "Restore i&nitial". It holds the
/// filter applied to the view and the range the chat showed when opened.
class ChatFilterPanel : public wxPanel {
public:
    /// The panel filters the view; the busy panels of its long steps cover
    /// `cover` (the tab). `redrawn` runs once the view shows a filter the
    /// panel applied, so that what reads the view follows.
    ChatFilterPanel(wxWindow* parent, ChatsTabHost& host, ChatContentSTC* view, wxWindow* cover,
                    std::function<void()> redrawn);

    /// The open chat's record (a fresher one of the same chat, or null).
    void set_chat(const ChatPtr& chat);
    /// For the chat being (re)loaded: no text, the chat's whole date range
    /// and every participant; a different chat also gets its participant
    /// rows, all checked, and that range as its start range.
    void reset(bool different);
    /// After the view loaded: the boxes and the slider show the dates of its
    /// messages within the chat's range; a different chat (or one without a
    /// start range yet) takes them as its start range. A chat without
    /// messages shows no dates.
    void update_dates_from_view(bool different);
    /// No chat open: an empty filter, no dates, no participants.
    void clear();
    /// The participant rows again (a contact was renamed), keeping their checks.
    void refill_participants();
    /// Every participant row checked.
    void check_all_participants();
    /// The participant column as wide as its list (when the panel shows again).
    void fit_participant_column();

    /// The filter of the controls.
    ChatFilter build_filter() const;
    /// Whether the filter equals the one applied in the view.
    bool cmp_filter(const ChatFilter& filter) const;
    /// Applies the controls' filter to the view ("A&pply filter"); nothing
    /// when it is the view's already.
    void apply_filter();
    /// The controls back to the chat's start, applied ("Restore i&nitial").
    void restore_filter();
    /// Exports the messages the controls' filter leaves, without showing
    /// them ("Expo&rt filter"); the view keeps what it showed.
    void export_filter();

    /// What the view changed itself (its date links, scrolling back, its
    /// own filters): the applied filter and the controls follow.
    void set_date_range(const DateRange& range);
    void set_text(const std::string& text);
    void set_participants(const std::set<std::string>& identities);

    /// The filter applied to the view, and the range the chat showed when opened.
    const ChatFilter& chat_filter() const { return m_filter; }
    const std::optional<DateRange>& start_range() const { return m_start_range; }

    wxTextCtrl* text() const { return m_text; }
    DatePickerCtrl* date_box(int side) const { return side == 0 ? m_date1 : m_date2; }
    RangeSlider* slider() const { return m_slider; }
    wxListView* participant_list() const { return m_participants; }

private:
    void build();
    void fill_participants();
    /// Empties the date boxes and the range slider.
    void clear_dates();
    void on_date_text(int side);
    void on_slider();
    std::set<std::string> all_participants() const;
    std::set<std::string> checked_participants() const;

    ChatsTabHost& m_host;
    std::shared_ptr<SkypeDatabase> m_db;
    ChatContentSTC* m_view;
    wxWindow* m_cover;
    std::function<void()> m_redrawn;
    ChatPtr m_chat;
    ChatFilter m_filter;
    std::optional<DateRange> m_start_range;
    std::vector<std::string> m_participant_ids;  // rows of the participant list
    bool m_updating_dates = false;
    int m_typing_side = -1;  // the date box being typed in

    wxTextCtrl* m_text = nullptr;
    DatePickerCtrl* m_date1 = nullptr;
    DatePickerCtrl* m_date2 = nullptr;
    RangeSlider* m_slider = nullptr;
    wxListView* m_participants = nullptr;
};

}  // namespace parlaverse::gui
