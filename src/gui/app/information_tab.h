#pragma once
// The "Information" tab of a database page: the account with its picture,
// the database's figures (read beside the window thread, the checksums
// after them), "Compare and merge", the integrity check with recovery into
// a new file, and the shared files folder. The figures are kept apart from
// the controls, which are made when the tab is first shown, so that a page
// opens without building what nobody looks at yet.

#include <wx/scrolwin.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/file_digests.h"
#include "db/skype_database.h"
#include "gui/app/background_read.h"
#include "gui/app/operation.h"
#include "gui/controls/drawn.h"

class wxSizer;

namespace parlaverse::gui {

class WindowState;

/// What the tab needs of its page: the database, the window's open files
/// (recovery refuses them), and the page's one operation at a time.
class InformationTabHost {
public:
    virtual ~InformationTabHost() = default;
    virtual std::shared_ptr<SkypeDatabase> db() const = 0;
    virtual WindowState& window_state() const = 0;
    /// Says so and returns true while the page's operation runs.
    virtual bool refuse_while_busy(const std::string& what) = 0;
    /// Starts an operation of the page under a busy panel; false when another runs.
    virtual bool begin_operation(const std::string& label, const wxString& busy_text, Operation::Work work,
                                 Operation::Done done, std::function<void()> stopped) = 0;
    /// "Compare and merge": the window's compare flow for this database, under the button.
    virtual void request_compare(wxWindow* button) = 0;
};

class InformationTab : public wxScrolledWindow {
public:
    InformationTab(wxWindow* parent, InformationTabHost& host);
    ~InformationTab() override;

    /// Reads the figures anew (reload: the file and account first); the
    /// checksums follow from a thread of their own.
    void update(bool reload = true);
    /// Rebuilds the account panel (a renamed or recoloured account).
    void update_account();
    /// Shows or hides the shared files row as the settings say.
    void show_share_path();
    /// The shown value of a row ("Messages", "SHA-1 checksum", ...); empty
    /// for an unknown label.
    std::string value(const std::string& label) const;
    /// Whether the figures have been read once, checksums included.
    bool is_ready() const { return m_ready; }
    /// Whether the controls have been made (the tab was shown).
    bool is_built() const { return m_built; }
    /// "Check for corruption": the integrity check, then recovery on request.
    void check_integrity();
    /// Recovers the data into target, after refusing the database itself and
    /// any file open in the program or being imported to; whether it started.
    bool recover_to(const std::string& target);
    /// "Set shared files path".
    void set_share_path();
    /// Stops the reads of figures and checksums and waits for them.
    void stop();

private:
    void build();
    void show_figures();
    void set(const std::string& label, const std::string& value);
    void show_summary(const GeneralStatistics& stats);
    void start_checksums();
    void update_buttons();
    void integrity_checked(const std::vector<std::string>& errors);

    InformationTabHost& m_host;
    std::shared_ptr<SkypeDatabase> m_db;
    bool m_built = false;
    bool m_ready = false;
    bool m_reading = false;
    std::map<std::string, std::string> m_figures;

    wxPanel* m_account_panel = nullptr;
    wxSizer* m_account_sizer = nullptr;
    std::map<std::string, wxWindow*> m_values;
    std::vector<wxWindow*> m_share_row;
    NoteButton* m_compare = nullptr;
    wxWindow* m_button_check = nullptr;
    wxWindow* m_button_share = nullptr;
    wxWindow* m_button_refresh = nullptr;

    // Last, so that they stop before anything their results touch goes.
    BackgroundRead<GeneralStatistics> m_summary;
    BackgroundRead<FileDigests> m_checksums;
};

}  // namespace parlaverse::gui
