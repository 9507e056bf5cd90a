<%
local previous_day, previous_author = nil, nil
local options = {format="html", export=true, files_folder=get("files_folder")}
local clock = images.ExportClock
local account = db.id
%>
%for m in messages:
<%
local stamp = m.timestamp or 0
-- One local time per message; the day and the clock time are parts of it.
local when = format_local(stamp, "%Y-%m-%d %H:%M:%S")
local day, hours = when:match("^(%S+) (%d+:%d+)")
local html = parser.parse(m, nil, options) or ""
local author = m.author or ""
local name = db.get_author_name(m)
local info = m.type == 60
local class = author == account and "local" or "remote"
local shifted = false
local first = html:find('class="emoticon ', 1, true)
if first then
  local plain = m.body_txt or html
  shifted = (not html:find("<br", 1, true) and (utf8.len(plain) or #plain) < 140) or first < 140
end
%>
%if day ~= previous_day:
<%
previous_day, previous_author = day, nil
local weekday, date = locale_day_date(stamp):match("^(.-), (.*)$")
%>
<tr><td class="t1"></td><td class="day t2" title="{{ day }}"></td><td class="day t3" title="{{ day }}"><img src="data:image/png;base64,{{ clock }}" alt="" /></td><td class="day" colspan="2"><span class="weekday">{{ weekday }}</span>, {{ date }}</td></tr>
%endif
<tr id="message:{{ m.id }}"{{! shifted and ' class="shifted"' or "" }}><td class="author {{ class }}" colspan="2" title="{{ author }}">{{ (not info and author ~= previous_author) and name or "" }}</td><td class="t3"></td><td class="message_content">{{! info and ('<span class="' .. class .. '">' .. escape(name) .. '</span> ') or "" }}{{! html }}</td><td class="timestamp" title="{{ when }}">{{ hours }}
%if m.edited_timestamp and m.edited_timestamp ~= 0:
<% local removed = (m.body_xml or "") == "" %>
<span class="{{ removed and "removed" or "edited" }}" title="{{ removed and "Removed " or "Edited " }}{{ format_local(m.edited_timestamp, "%H:%M:%S") }}">&nbsp;&nbsp;&nbsp;</span>
%endif
</td></tr>
<% previous_author = author %>
%endfor
