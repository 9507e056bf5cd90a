<%
local previous_day = nil
%>
%for m in messages:
<%
local stamp = m.timestamp or 0
-- One local time per message; the day and the clock time are parts of it.
local when = format_local(stamp, "%Y-%m-%d %H:%M")
local day, hours = when:match("^(%S+) (%d+:%d+)")
local author = db.get_author_name(m)
local text = parser.parse(m, nil, {format="text", wrap=true}) or ""
%>
%if day ~= previous_day:
<% previous_day = day %>

{{ locale_day_date(stamp) }}
{{ string.rep("-", 40) }}

%endif
%if m.type == 60:
{{ hours }}
{{ author }} {{ text }}
%else:
{{ hours }} {{ author }}:
{{ text }}
%endif

%endfor
