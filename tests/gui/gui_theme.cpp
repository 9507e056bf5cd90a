/*
 * Sets the GTK theme of the running process, then runs the event loop until the system window
 * colour has turned dark or light to match.
 */
#include "gui_theme.h"

#include <gtk/gtk.h>

#include <wx/settings.h>

#include "gui_test.h"

namespace parlaverse::gui::test {

void set_dark_theme(bool dark) {
    GtkSettings* settings = gtk_settings_get_default();
    g_object_set(settings, "gtk-theme-name", "Adwaita", "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE,
                 nullptr);
    pump_until([dark] {
        wxColour window = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
        // Red below 128 counts as dark.
        return (window.Red() < 128) == dark;
    });
    pump(std::chrono::milliseconds(50));
}

}  // namespace parlaverse::gui::test
