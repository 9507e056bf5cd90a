#pragma once
// The menu of one or more chats, shared by the chat list and the open
// chat's "&Actions..." button.

#include <functional>
#include <vector>

#include "db/records.h"

class wxMenu;

namespace parlaverse::gui {

class ChatsTabHost;

/// The chat menu for the chats (at least one): the full one of the list,
/// with opening and the exports, or the short one of the open chat. Its
/// entries copy titles and names, and rename, synchronise, export and
/// delete through the host; "Open" calls open. The caller owns the menu.
wxMenu* make_chat_menu(const std::vector<ChatPtr>& chats, bool full, ChatsTabHost& host,
                       std::function<void(const ChatPtr&)> open);

}  // namespace parlaverse::gui
