<%
local function ulen(s) return utf8.len(s) or #s end
local function ljust(s, n) return s .. string.rep(" ", n - ulen(s)) end
local function rjust(s, n) return string.rep(" ", n - ulen(s)) .. s end
local account_id = db.id

local function is_account(c) return c.is_account or (account_id ~= nil and c.identity == account_id) end

-- Newest last message first, contacts without messages last, ties in the given order.
local ordered = {}
for i, c in enumerate(contacts) do ordered[#ordered + 1] = {c, i} end
table.sort(ordered, function(a, b)
    local ta, tb = a[1].last_message_datetime, b[1].last_message_datetime
    if ta and tb and ta ~= tb then return ta > tb end
    if (ta ~= nil) ~= (tb ~= nil) then return ta ~= nil end
    return a[2] < b[2]
end)

local account_count, phone_count, bot_count = 0, 0, 0
for _, item in ipairs(ordered) do
    local c = item[1]
    if is_account(c) then account_count = account_count + 1
    elseif c.type == 2 then phone_count = phone_count + 1
    elseif c.type == 10 then bot_count = bot_count + 1 end
end
local kinds = {}
if account_count > 0 then kinds[#kinds + 1] = plural("database account", account_count) end
if phone_count > 0 then kinds[#kinds + 1] = plural("phone number contact", phone_count) end
if bot_count > 0 then kinds[#kinds + 1] = plural("bot contact", bot_count) end
%>
Skype contacts
==============

Source: {{ db.filename }}
{{ #ordered }} {{ #ordered == 1 and "entry" or "entries" }} in total.
%if #kinds > 0:
{{ table.concat(kinds, ", ") }}.
%endif
Exported with {{ conf.Title }} on {{ format_local(now(), "%d.%m.%Y %H:%M") }}.
%for _, item in ipairs(ordered):
<%
local c = item[1]
local own = is_account(c)
local titles = own and ACCOUNT_FIELD_TITLES or CONTACT_FIELD_TITLES
local width = 0
for _, pair in ipairs(titles) do width = math.max(width, ulen(pair[2]) + 1) end
local indent = string.rep(" ", width + 2)
local word = own and "account" or "contact"
%>



%if own:
## Database account ##
%endif
%for _, pair in ipairs(titles):
<% local value = format_contact_field(c, pair[1]) %>
%if value:
%for i, line in enumerate(wrap_text(value, 80)):
%if i == 1:
{{ ljust(pair[2] .. ":", width) }}  {{ line }}
%elif line == "":

%else:
{{ indent }}{{ line }}
%endif
%endfor
%endif
%endfor
<% local chats = c.conversations %>
%if chats and #chats > 0:
<%
local single, group = c.message_count_single or 0, c.message_count_group or 0
local stats = {
    {"Messages in total:", format_thousands(single + group)},
    {"Messages in 1:1 chat:", format_thousands(single)},
    {"Messages in group chats:", format_thousands(group)},
    {"Chats:", format_thousands(#chats)},
}
if (c.shared_files_count or 0) > 0 then stats[#stats + 1] = {"Shared files:", format_thousands(c.shared_files_count)} end
local numwidth = 0
for _, s in ipairs(stats) do numwidth = math.max(numwidth, ulen(s[2])) end

local rows = {}
for i, conv in enumerate(chats) do rows[#rows + 1] = {conv, i} end
table.sort(rows, function(a, b)
    local ta, tb = a[1].last_message_datetime, b[1].last_message_datetime
    if ta and tb and ta ~= tb then return ta > tb end
    if (ta ~= nil) ~= (tb ~= nil) then return ta ~= nil end
    return a[2] < b[2]
end)
local headers = {"Chat", "Messages from " .. word, "Message ratio", "First message", "Last message"}
local cells = {}
for _, r in ipairs(rows) do
    local conv = r[1]
    local chat = conv.chat
    local title = conv.title_long or (chat and chat.title_long) or tostring(conv.id)
    cells[#cells + 1] = {
        ellipsize(title, 80),
        format_thousands(conv.message_count or 0),
        conv.ratio and (string.format("%.0f", conv.ratio) .. "%") or "",
        conv.first_message_datetime and format_local(conv.first_message_datetime, "%Y-%m-%d %H:%M") or "",
        conv.last_message_datetime and format_local(conv.last_message_datetime, "%Y-%m-%d %H:%M") or "",
    }
end
local widths = {}
for i, h in ipairs(headers) do
    widths[i] = ulen(h)
    for _, row in ipairs(cells) do widths[i] = math.max(widths[i], ulen(row[i])) end
end
local total = 2 * (#widths - 1)
for _, w in ipairs(widths) do total = total + w end
local head = {}
for i, h in ipairs(headers) do head[i] = i < #headers and ljust(h, widths[i]) or h end
%>

%for _, s in ipairs(stats):
{{ ljust(s[1], 25) }}{{ rjust(s[2], numwidth) }}
%endfor

{{ table.concat(head, "  ") }}
{{ string.rep("-", total) }}
%for _, row in ipairs(cells):
<%
local out = {}
for i, v in ipairs(row) do out[i] = i == 1 and ljust(v, widths[i]) or rjust(v, widths[i]) end
%>
{{ table.concat(out, "  ") }}
%endfor
%endif
%endfor
