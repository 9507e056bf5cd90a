#pragma once
// The menus of the contacts tab: the profile menu, shared by the profile
// list and the open profile's "&Actions..." button, and the two export
// menus of chats (of listed contacts, and of the open profile).

#include <functional>
#include <vector>

#include "db/records.h"

class wxMenu;
class wxWindow;

namespace parlaverse::gui {

class ContactsTabHost;

/// The profile menu for the profiles (at least one): the full one of the
/// list, with opening and the exports, or the short one of the open
/// profile. Its entries copy names, profiles and chat names, and rename,
/// synchronise, export and delete through the host; "Open" calls open.
/// Entries that open dialogs act on owner's next turn, after the menu has
/// closed. The caller owns the menu.
wxMenu* make_contact_menu(const std::vector<ContactPtr>& contacts, bool full, ContactsTabHost& host,
                          wxWindow* owner, std::function<void(const ContactPtr&)> open);

/// The chats export menu of the profile list: the chats of the selected or
/// of all shown profiles, into files or one workbook, optionally in a date range.
wxMenu* make_contacts_export_menu(const std::vector<ContactPtr>& selected,
                                  const std::vector<ContactPtr>& shown, ContactsTabHost& host,
                                  wxWindow* owner);

/// The export menu of one profile's chats.
wxMenu* make_contact_export_menu(const ContactPtr& contact, ContactsTabHost& host, wxWindow* owner);

}  // namespace parlaverse::gui
