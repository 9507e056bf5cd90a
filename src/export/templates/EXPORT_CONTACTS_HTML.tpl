<%
-- The program's pictures (Base64 PNG), when the caller gives them.
local images_ = isdef("images") and images or nil
local icon = images_ and images_.Icon16x16_8bit or nil
local default_avatar = images_ and images_.AvatarDefaultLarge or nil
local account_id = db.id
local function is_account(c) return c.is_account or (account_id ~= nil and c.identity == account_id) end
local function iso(t) return t and format_local(t, "%Y-%m-%dT%H:%M:%S") or json_null end
local function stamp(t) return t and format_local(t, "%Y-%m-%d %H:%M") or "" end
local function avatar_of(c)
    local data = c.avatar_image
    if data == nil or data == "" then data = c.profile_attachments end
    data = fix_image_raw(data or "")
    return data ~= "" and data or nil
end
local function later_first(list)
    local ordered = {}
    for i, x in ipairs(list) do ordered[#ordered + 1] = {x, i} end
    table.sort(ordered, function(a, b)
        local ta, tb = a[1].last_message_datetime, b[1].last_message_datetime
        if ta and tb and ta ~= tb then return ta > tb end
        if (ta ~= nil) ~= (tb ~= nil) then return ta ~= nil end
        return a[2] < b[2]
    end)
    local out = {}
    for i, item in ipairs(ordered) do out[i] = item[1] end
    return out
end

local given = {}
for _, c in enumerate(contacts) do given[#given + 1] = c end
local ordered = later_first(given)

-- Page ids: identities, made unique on the page.
local ids, used, data = {}, {}, {}
local has_avatars = false
local account_count, phone_count, bot_count = 0, 0, 0
for i, c in ipairs(ordered) do
    local base = c.identity or ""
    local pid, n = base, 2
    while used[pid] do pid = base .. "_" .. n; n = n + 1 end
    used[pid] = true
    ids[i] = pid
    local chats = c.conversations
    local messages, chat_count = 0, 0
    if chats then
        for _, conv in enumerate(chats) do
            messages = messages + (conv.message_count or 0)
            chat_count = chat_count + 1
        end
    end
    data[pid] = {name = c.name or "", skypename = c.identity or "", chats = chat_count,
                 messages = messages, first_message_datetime = iso(c.first_message_datetime),
                 last_message_datetime = iso(c.last_message_datetime)}
    if avatar_of(c) then has_avatars = true end
    if is_account(c) then account_count = account_count + 1
    elseif c.type == 2 then phone_count = phone_count + 1
    elseif c.type == 10 then bot_count = bot_count + 1 end
end
local kinds = {}
if account_count > 0 then kinds[#kinds + 1] = {account_count, plural("database account", account_count, {numbers=false})} end
if phone_count > 0 then kinds[#kinds + 1] = {phone_count, plural("phone number contact", phone_count, {numbers=false})} end
if bot_count > 0 then kinds[#kinds + 1] = {bot_count, plural("bot contact", bot_count, {numbers=false})} end

local CONTACT_SORTS = {
    {"name", "Name", "name"}, {"skypename", "Skype name", "Skype name"}, {"chats", "Chats", "chat count"},
    {"messages", "Messages", "message count"}, {"first_message_datetime", "First message", "first message date"},
    {"last_message_datetime", "Last message", "last message date"},
}
%>
<!DOCTYPE HTML><html lang="en">
<head>
  <meta http-equiv="Content-Type" content="text/html;charset=utf-8" />
  <meta name="Author" content="{{ conf.Title }} {{ conf.Version }}" />
  <meta name="generator" content="{{ conf.Title }} {{ conf.Version }}" />
  <title>Skype contacts</title>
%if icon:
  <link rel="shortcut icon" type="image/png" href="data:image/png;base64,{{ icon }}" />
%endif
  <style>
    body { font-family: {{ conf.HistoryFontName }}, sans-serif; font-size: 11px; background: {{ conf.HistoryBackgroundColour }}; margin: 0; }
    #body { padding: 10px; }
    #header { background: white; padding: 10px; border-radius: 5px; margin-bottom: 10px; }
    a, a.visited, .title { color: {{ conf.ExportLinkColour }}; }
    .title { font-size: 1.1em; font-weight: bold; }
    #darkmode { float: right; cursor: pointer; font-size: 1.5em; text-decoration: none; }
    #sorts a { margin-right: 8px; }
    #filter { margin-left: 10px; }
    .contact { background: white; border: 1px solid #3399FF; border-radius: 5px; padding: 10px; margin-bottom: 10px; overflow: auto; }
    .contact.account { border-color: green; }
    .contact .avatar { float: left; margin-right: 10px; }
    .contact .avatar img { max-width: 96px; max-height: 96px; }
    .contact .account_title { font-weight: bold; color: green; }
    table.fields td { vertical-align: top; padding: 1px 4px 1px 0; }
    table.fields td.field { color: #666666; white-space: nowrap; }
    table.chats { border-collapse: collapse; margin-top: 5px; clear: both; }
    table.chats th, table.chats td { padding: 2px 6px; text-align: left; }
    table.chats td.number { text-align: right; }
    table.chats th a { white-space: nowrap; }
    .hidden { display: none; }
    #footer { text-align: center; padding: 10px 0; color: #666666; }
    body.darkmode { background: black; color: white; }
    body.darkmode #header, body.darkmode .contact { background: #1E2224; }
    body.darkmode a, body.darkmode .title { color: #80FF74; }
%if has_avatars:
{{! template_text("LIGHTBOX_CSS") }}
%endif
  </style>
  <script>
    var CONTACTS = {{! json_script(data) }};
    var SORT_STATE = {"last_message_datetime": false};
    var filter_timer = null;

    function is_blank(v) { return v === null || v === undefined || v === "" || v === 0; }

    function compare_values(a, b, ascending) {
      var blank_a = is_blank(a), blank_b = is_blank(b);
      if (blank_a || blank_b) return blank_a == blank_b ? 0 : (blank_a ? 1 : -1);
      var result = String(a).toLowerCase().localeCompare(String(b).toLowerCase(), undefined, {numeric: true});
      return ascending ? result : -result;
    }

    function mark_link(link, ascending) {
      link.textContent = link.getAttribute("data-label") + " " + (ascending ? "\u2193" : "\u2191");
    }

    function sort_contacts(link, field) {
      var ascending = SORT_STATE[field] !== true;
      SORT_STATE[field] = ascending;
      mark_link(link, ascending);
      var list = document.getElementById("contacts");
      var boxes = Array.prototype.slice.call(list.querySelectorAll("div.contact"));
      boxes.sort(function(x, y) {
        var a = CONTACTS[x.getAttribute("data-id")] || {}, b = CONTACTS[y.getAttribute("data-id")] || {};
        return compare_values(a[field], b[field], ascending);
      });
      boxes.forEach(function(box) { list.appendChild(box); });
    }

    function sort_chats(link, column) {
      var table = link.closest("table");
      var key = "column" + column;
      var ascending = table.getAttribute("data-" + key) !== "asc";
      table.setAttribute("data-" + key, ascending ? "asc" : "desc");
      mark_link(link, ascending);
      var body = table.tBodies[0];
      var rows = Array.prototype.slice.call(body.rows);
      var value = function(row) {
        var cell = row.cells[column];
        var text = cell.getAttribute("title") || cell.textContent;
        return cell.classList.contains("number") && text !== "" ? parseFloat(text) : text;
      };
      rows.sort(function(x, y) { return compare_values(value(x), value(y), ascending); });
      rows.forEach(function(row) { body.appendChild(row); });
    }

    function apply_filter() {
      var words = document.getElementById("filter").value.toLowerCase().split(/\s+/).filter(Boolean);
      Array.prototype.forEach.call(document.querySelectorAll("div.contact"), function(box) {
        var show = !words.length || Array.prototype.some.call(box.querySelectorAll("td"), function(cell) {
          if (cell.children.length) return false;
          var text = cell.textContent.toLowerCase();
          return words.every(function(word) { return text.indexOf(word) >= 0; });
        });
        box.classList.toggle("hidden", !show);
      });
    }

    function on_filter_key(event) {
      if (event.key == "Escape") event.target.value = "";
      window.clearTimeout(filter_timer);
      filter_timer = window.setTimeout(apply_filter, event.key == "Escape" ? 0 : 200);
    }

    function toggle_chats(link, show) {
      var box = link.closest("div.contact");
      var hidden = show === undefined ? !box.querySelector("table.chats").classList.contains("hidden") : !show;
      Array.prototype.forEach.call(box.querySelectorAll("table.chats, hr.chats"), function(elem) {
        elem.classList.toggle("hidden", hidden);
      });
      var toggle = box.querySelector("a.toggle_chats");
      if (toggle) toggle.textContent = hidden ? "+" : "\u2013";
    }

    function toggle_all_chats() {
      var tables = document.querySelectorAll("div.contact table.chats");
      var show = Array.prototype.some.call(tables, function(t) { return t.classList.contains("hidden"); });
      Array.prototype.forEach.call(tables, function(t) { toggle_chats(t, show); });
    }
%if has_avatars:
{{! template_text("LIGHTBOX_JS") }}
%endif
  </script>
</head>
<body>
<div id="body">
<div id="header">
  <div class="title">Skype contacts</div>
  <a id="darkmode" href="javascript:;" onclick="document.body.classList.toggle('darkmode')" title="Click to toggle dark/light mode">&#x1F313;&#xFE0E;</a>
  <div>Source: <b>{{ db.filename }}</b>.</div>
  <div><b>{{ format_thousands(#ordered) }}</b> {{ #ordered == 1 and "entry" or "entries" }} in total.</div>
%if #kinds > 0:
  <div>
%for i, kind in ipairs(kinds):
<b>{{ format_thousands(kind[1]) }}</b> {{ kind[2] }}{{ i < #kinds and "," or "." }}
%endfor
  </div>
%endif
  <div id="sorts">Sort by:
%for _, sort in ipairs(CONTACT_SORTS):
    <a href="javascript:;" data-label="{{ sort[2] }}" onclick="sort_contacts(this, '{{ sort[1] }}')" title="Sort contacts by {{ sort[3] }}">{{ sort[2] }}{{ sort[1] == "last_message_datetime" and " \u{2191}" or "" }}</a>
%endfor
    <input type="search" id="filter" placeholder="Filter contacts" title="Show only contacts containing entered text" onkeyup="on_filter_key(event)" oninput="on_filter_key(event)" />
    <a href="javascript:;" onclick="toggle_all_chats()" title="Toggle chats of all contacts">Toggle chats</a>
  </div>
</div>
<div id="contacts">
%for i, c in ipairs(ordered):
<%
local pid = ids[i]
local own = is_account(c)
local titles = own and ACCOUNT_FIELD_TITLES or CONTACT_FIELD_TITLES
local word = own and "account" or "contact"
local avatar = avatar_of(c)
local caption = c.name or ""
if c.identity and c.identity ~= c.name then caption = caption .. " (" .. c.identity .. ")" end
local chats = c.conversations
local chat_list = {}
if chats then for _, conv in enumerate(chats) do chat_list[#chat_list + 1] = conv end end
chat_list = later_first(chat_list)
local single, group = c.message_count_single or 0, c.message_count_group or 0
%>
<div class="contact{{ own and " account" or "" }}" id="contact/{{ pid }}" data-id="{{ pid }}">
  <div class="avatar">
%if avatar:
    <img src="data:{{ get_mime_type(avatar, "image") or "image/png" }};base64,{{ b64encode(avatar) }}" title="{{ caption }}" alt="{{ caption }}" data-jslghtbx="" data-jslghtbx-group="avatars" data-jslghtbx-caption="{{ caption }}" />
%elif default_avatar:
    <img src="data:image/png;base64,{{ default_avatar }}" title="{{ caption }}" alt="{{ caption }}" />
%endif
  </div>
%if own:
  <div class="account_title">Database account</div>
%endif
  <table class="fields">
%for _, pair in ipairs(titles):
<% local value = format_contact_field(c, pair[1]) %>
%if value:
<%
local lines = {}
for line in string.gmatch(value .. "\n", "(.-)\r?\n") do lines[#lines + 1] = escape(line) end
%>
    <tr><td class="field">{{ pair[2] }}:</td><td>{{! table.concat(lines, "<br />") }}</td></tr>
%endif
%endfor
%if #chat_list > 0:
    <tr><td class="field">Messages in total:</td><td>{{ format_thousands(single + group) }}</td></tr>
    <tr><td class="field">Messages in 1:1 chat:</td><td>{{ format_thousands(single) }}</td></tr>
    <tr><td class="field">Messages in group chats:</td><td>{{ format_thousands(group) }}</td></tr>
    <tr><td class="field">Chats:</td><td>{{ format_thousands(#chat_list) }} <a class="toggle_chats" href="javascript:;" onclick="toggle_chats(this)" title="Show or hide the chats of this {{ word }}">{{! own and "+" or "&#x2013;" }}</a></td></tr>
%if (c.shared_files_count or 0) > 0:
    <tr><td class="field">Shared files:</td><td>{{ format_thousands(c.shared_files_count) }}</td></tr>
%endif
%endif
  </table>
%if #chat_list > 0:
  <hr class="chats{{ own and " hidden" or "" }}" />
  <table class="chats{{ own and " hidden" or "" }}">
    <thead><tr>
      <th><a href="javascript:;" data-label="Chat" onclick="sort_chats(this, 0)" title="Sort {{ word }} chats by chat name">Chat</a></th>
      <th><a href="javascript:;" data-label="Messages from {{ word }}" onclick="sort_chats(this, 1)" title="Sort {{ word }} chats by messages from {{ word }}">Messages from {{ word }}</a></th>
      <th><a href="javascript:;" data-label="Message ratio" onclick="sort_chats(this, 2)" title="Sort {{ word }} chats by message ratio">Message ratio</a></th>
      <th><a href="javascript:;" data-label="First message" onclick="sort_chats(this, 3)" title="Sort {{ word }} chats by first message date">First message</a></th>
      <th><a href="javascript:;" data-label="Last message" onclick="sort_chats(this, 4)" title="Sort {{ word }} chats by last message date">Last message</a></th>
    </tr></thead>
    <tbody>
%for _, conv in ipairs(chat_list):
<% local chat = conv.chat %>
    <tr>
      <td>{{ conv.title_long or (chat and chat.title_long) or conv.id }}</td>
      <td class="number">{{ conv.message_count or 0 }}</td>
%if conv.ratio:
      <td class="number" title="{{ string.format("%.2f", conv.ratio) }}">{{ string.format("%.0f", conv.ratio) }}%</td>
%else:
      <td class="number"></td>
%endif
      <td title="{{ conv.first_message_datetime and format_local(conv.first_message_datetime, "%Y-%m-%dT%H:%M:%S") or "" }}">{{ stamp(conv.first_message_datetime) }}</td>
      <td title="{{ conv.last_message_datetime and format_local(conv.last_message_datetime, "%Y-%m-%dT%H:%M:%S") or "" }}">{{ stamp(conv.last_message_datetime) }}</td>
    </tr>
%endfor
    </tbody>
  </table>
%endif
</div>
%endfor
</div>
</div>
<div id="footer">Exported with {{ conf.Title }} on {{ format_local(now(), "%d.%m.%Y %H:%M") }}.</div>
%if has_avatars:
<script>start_lightbox();</script>
%endif
</body>
</html>
