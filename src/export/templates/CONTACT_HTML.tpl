<%
local who = contact.is_account and "account" or "contact"
local columns = {
    {"title_long", "Chat"},
    {"message_count", "Messages from " .. who},
    {"ratio", "Message ratio"},
    {"first_message_datetime", "First message"},
    {"last_message_datetime", "Last message"},
}
local chats = contact.conversations
local single = contact.message_count_single or 0
local group = contact.message_count_group or 0
local function when(stamp) return stamp and format_local(stamp, "%Y-%m-%d %H:%M") or "" end
-- A large picture is fitted into 300 pixels, a small one shown at 150 rather than as a dot.
local avatar_dims = ""
if isdef("avatar") and avatar and avatar_size and (avatar_size.width or 0) > 0 and (avatar_size.height or 0) > 0 then
    local w, h = avatar_size.width, avatar_size.height
    local side = math.max(w, h)
    local scale = w > 300 and 300 / w or (side < 150 and 150 / side or 1)
    if scale ~= 1 then
        avatar_dims = ' width="' .. math.floor(w * scale + 0.5) .. '" height="' .. math.floor(h * scale + 0.5) .. '"'
    end
end
%>
<font color="{{ conf.FgColour }}" face="{{ conf.HistoryFontName }}">
<table cellpadding="0" cellspacing="0"><tr>
<td valign="top">
%if isdef("avatar") and avatar:
<a href="avatar"><img src="memory:{{ avatar }}"{{! avatar_dims }} /></a><br />
<a href="avatar"><font color="{{ conf.LinkColour }}">Save image</font></a>
%else:
<img src="memory:avatar__default__large.png" />
%endif
<br /><img src="memory:transparent.png" width="1" height="100" />
</td>
<td width="10"></td>
<td valign="top">
<table cellpadding="2" cellspacing="0">
%if contact.is_account:
<tr><td colspan="2"><b>Database account</b></td></tr>
%endif
%for _, f in ipairs(contact.fields):
<tr><td valign="top" nowrap><b>{{ f[1] }}:</b></td><td>{{ f[2] }}</td></tr>
%endfor
%if #chats > 0:
<tr><td colspan="2">&nbsp;</td></tr>
<tr><td nowrap><b>Messages in total:</b></td><td>{{ format_thousands(single + group) }}</td></tr>
<tr><td nowrap><b>Messages in 1:1 chat:</b></td><td>{{ format_thousands(single) }}</td></tr>
<tr><td nowrap><b>Messages in group chats:</b></td><td>{{ format_thousands(group) }}</td></tr>
<tr><td nowrap><b>Chats:</b></td><td>{{ format_thousands(#chats) }}</td></tr>
%if contact.shared_files_count:
<tr><td nowrap><b>Shared files:</b></td><td>{{ format_thousands(contact.shared_files_count) }}</td></tr>
%endif
%endif
</table>
</td></tr></table>
%if #chats > 0:
<br />
<table cellpadding="2" cellspacing="0" width="100%">
<tr>
%for i, col in ipairs(columns):
<td valign="bottom"{{! (i == 2 or i == 3) and ' align="right"' or "" }}><b>
%if col[1] == get("sort_by", ""):
<font color="{{ conf.DisabledColour }}">{{ col[2] }}</font>
%else:
<a href="sort://{{ col[1] }}"><font color="{{ conf.LinkColour }}">{{ col[2] }}</font></a>
%endif
</b></td>
%endfor
<td></td>
</tr>
%for _, c in ipairs(chats):
<tr>
<td>{{ c.title_long or "" }} <a href="chat://{{ c.id }}"><font color="{{ conf.LinkColour }}">&gt;</font></a></td>
<td align="right">{{ format_thousands(c.message_count) }}</td>
<td align="right">{{ c.ratio and (round_float(c.ratio, 0) .. "%") or "" }}</td>
<td nowrap>{{ when(c.first_message_datetime) }}{{! c.first_message_id and (' <a href="chat://' .. c.id .. '/' .. c.first_message_id .. '"><font color="' .. escape(conf.LinkColour) .. '">&gt;</font></a>') or "" }}</td>
<td nowrap>{{ when(c.last_message_datetime) }}{{! c.last_message_id and (' <a href="chat://' .. c.id .. '/' .. c.last_message_id .. '"><font color="' .. escape(conf.LinkColour) .. '">&gt;</font></a>') or "" }}</td>
<td><a href="export://{{ c.id }}"><font color="{{ conf.LinkColour }}">Export</font></a></td>
</tr>
%endfor
</table>
%endif
</font>
